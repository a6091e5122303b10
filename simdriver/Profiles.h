// Readable device profiles; the simulated driver encodes the capability records from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{
// Capability flag bits as the record carries them.
namespace caps
{
constexpr std::uint32_t digitalModeA = 1u << 2;
constexpr std::uint32_t digitalModeB = 1u << 3;
constexpr std::uint32_t dsp = 1u << 4;
constexpr std::uint32_t fpga = 1u << 5;
constexpr std::uint32_t phantom = 1u << 6;
constexpr std::uint32_t isocMap = 1u << 7;
constexpr std::uint32_t digitalModeC = 1u << 9;
constexpr std::uint32_t digitalModeD = 1u << 10;
constexpr std::uint32_t inputNominal = 1u << 11;
constexpr std::uint32_t outputNominal = 1u << 12;
constexpr std::uint32_t softClip = 1u << 13;
constexpr std::uint32_t guitarMode = 1u << 14;
constexpr std::uint32_t guitarCharging = 1u << 15;
} // namespace caps

struct GroupSpec
{
    std::uint8_t kind; // 0 analog, 1 S/PDIF, 2 ADAT, 3 digital, 4.., 5 headphones, 6 I2S,
                       // 7 guitar, 8 piezo, 9 string
    std::uint8_t channels;
};

struct Profile
{
    std::string key;       // short name used by the control command ("kestrane12")
    std::string modelName; // record's model name
    std::string vendorName;
    std::uint32_t vendorId = 0; // 24-bit IEEE 1394 vendor id
    std::uint32_t modelId = 0;
    std::uint32_t hardwareVersion = 0;
    std::uint32_t flags = 0;     // caps:: bits
    std::uint32_t clockMask = 0; // bit n: clock source n
    std::uint32_t playbackSingle = 0, recordSingle = 0;
    std::uint32_t playbackDouble = 0, recordDouble = 0;
    std::uint32_t playbackQuad = 0, recordQuad = 0;
    std::uint32_t physicalOutputs = 0, physicalInputs = 0;
    std::uint32_t mixerOutputs = 0;
    std::vector<GroupSpec> outputGroups; // at most 8 are encoded
    std::vector<GroupSpec> inputGroups;
    std::uint32_t midiOut = 0, midiIn = 0;
    std::uint32_t minRate = 44100, maxRate = 96000;
    std::uint32_t dspVersion = 0, armVersion = 0, fpgaVersion = 0;
    std::uint32_t sessionBase = 0x8000;
    // Group counts written into the record; -1: the number of groups above. Lets a
    // profile carry counts larger than the group table (bad input for the readers).
    int outputGroupCountOverride = -1;
    int inputGroupCountOverride = -1;
};

// Every built-in profile: one per model of the firmware table, plus profiles for the
// capabilities the console branches on and for edge cases.
const std::vector<Profile>& profiles();
// Null when no profile has that key.
const Profile* findProfile(const std::string& key);

// A firmware version word from "major.minor.patch" (each 0..255; the low byte 0) or from a
// whole word in C notation ("0x0507030e"); false when the text is neither.
bool parseFirmwareVersion(const std::string& text, std::uint32_t& word);
// Sets the profile's "arm", "dsp" or "fpga" version from a text as above; false (and
// nothing changed) for another name or a text that does not parse.
bool setFirmwareVersion(Profile& profile, const std::string& which, const std::string& text);

// The unique id a device of this profile gets with this serial number: the vendor id in
// bits 63..40, the low byte of the model id in bits 39..32, the serial below.
std::uint64_t makeUniqueId(const Profile& profile, std::uint32_t serial);

// The 260-byte record the driver stores in "hwinfo_caps"; the first form carries the
// unique id of serial 0.
std::vector<std::uint8_t> encodeHwinfo(const Profile& profile);
std::vector<std::uint8_t> encodeHwinfo(const Profile& profile, std::uint64_t uniqueId);
} // namespace sim
