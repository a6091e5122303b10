/*
 * Maps a device's vendor and model ids to a firmware row, which holds a version word, an image
 * count and a list of image base names. findFirmwareEntry scans the rows in order and returns the
 * first row where both ids match, or null when none does. getFirmwareFile turns a base name into a
 * full path in the executable's folder.
 */
#include "firmware/FirmwareTable.h"

#include "BuildSettings.h"
#include "device/zhw.h"
#include "platform/Folders.h"

namespace
{
constexpr std::uint32_t maker = buildsettings::vendorIdMaker;
constexpr std::uint32_t guitarFirm = buildsettings::vendorIdGuitar;
constexpr std::uint32_t mixerFirm = buildsettings::vendorIdMixer;

// In every table row below, the count equals the length of that row's list. Keep the two in step
// when editing a list.
const char* const marrowickImages[] = {"Marrowick3", "marrowickfpga_302"};
const char* const kestrane8Images[] = {"kestrane8", "MarrowickARM"};
const char* const kestrane12Images[] = {"kestrane12", "MarrowickARM"};
const char* const marrowick8Images[] = {"bootstrap", "marrowick8", "kestrane12_E", "MarrowickARM"};
const char* const tessivImages[] = {"bootstrap", "tessiv", "tessiv_E", "tessiv_arm"};
const char* const vask4Images[] = {"vask4", "MarrowickARM", "bootstrap", "vask4_E"};
const char* const vask12Images[] = {"bootstrap", "Vask12_DSP", "vask12_E", "Vask12_ARM",
                                    "vaskfpga"};
const char* const kolmarImages[] = {"Marrowick3", "kolfpga"};
const char* const marrowick9Images[] = {"Marrowick3", "marrowickfpga_421"};
const char* const ambrellImages[] = {"Marrowick3", "ambrellfpga"};

// Keeps the table rows short. firmwareVersionWord builds each version from major, minor and patch.
constexpr std::uint32_t v(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    return firmwareVersionWord(major, minor, patch);
}
} // namespace

// Model 0xDCB2 appears under two vendors, so both ids are needed to tell those rows apart. Each
// vendor and model pair occurs only once.
const FirmwareEntry firmwareTable[firmwareTableRows] = {
    {maker, 0xDC2, v(5, 7, 3), 2, marrowickImages},
    {maker, 0xDC4, v(5, 7, 3), 2, marrowickImages},
    {maker, 0xDC8, v(5, 7, 0), 2, kestrane8Images},
    {maker, 0xDC12, v(5, 7, 3), 2, kestrane12Images},
    {maker, 0xDC12A, v(5, 5, 3), 2, kestrane12Images},
    {maker, 0xD8, v(5, 5, 3), 4, marrowick8Images},
    {maker, 0xDCD1, v(5, 5, 3), 4, tessivImages},
    {mixerFirm, 0x4D0, v(5, 7, 0), 4, vask4Images},
    {mixerFirm, 0x12D0, v(5, 5, 0), 5, vask12Images},
    {maker, 0xDCB2, v(5, 7, 3), 2, kolmarImages},
    {guitarFirm, 0xDCB2, v(5, 7, 3), 2, kolmarImages},
    {maker, 0xDC9, v(5, 7, 3), 2, marrowick9Images},
    {guitarFirm, 0xDCB9, v(5, 7, 3), 2, ambrellImages},
};

const FirmwareEntry* findFirmwareEntry(std::uint32_t vendorId, std::uint32_t modelId)
{
    for (const auto& row : firmwareTable)
        if (row.vendorId == vendorId && row.modelId == modelId)
            return &row;
    return nullptr;
}

const FirmwareEntry* findFirmwareEntry(const zhw& device)
{
    return findFirmwareEntry(device.getVendorId(), device.getModelId());
}

juce::String getFirmwareFile(const juce::String& baseName, const juce::String& extension)
{
    // Only joins names: ("name", "ext") gives name.ext in the executable's folder, whether or not
    // that file exists.
    return folders::executableFolder().getChildFile(baseName + "." + extension).getFullPathName();
}
