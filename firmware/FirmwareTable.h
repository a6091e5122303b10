// The models the updater serves, the firmware images each one needs, and where the image
// files are found.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class zhw;

struct FirmwareEntry
{
    std::uint32_t vendorId;
    std::uint32_t modelId;
    std::uint32_t minimumArmVersion; // firmware version word
    int imageCount;
    const char* const* imageNames; // base names, in flash order
};

constexpr int firmwareTableRows = 13;
extern const FirmwareEntry firmwareTable[firmwareTableRows];

// "major.minor.patch" as a firmware version word.
constexpr std::uint32_t firmwareVersionWord(std::uint32_t major, std::uint32_t minor,
                                            std::uint32_t patch)
{
    return major << 24 | minor << 16 | patch << 8;
}

// The first row whose vendor id and model id both match, or null.
const FirmwareEntry* findFirmwareEntry(std::uint32_t vendorId, std::uint32_t modelId);
const FirmwareEntry* findFirmwareEntry(const zhw& device);

// baseName + "." + extension in the folder of the running executable.
juce::String getFirmwareFile(const juce::String& baseName, const juce::String& extension);
