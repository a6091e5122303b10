// The layout of the capability record ("hwinfo_caps", also the GetHwInfo reply): 65
// little-endian words, their numbers and byte offsets, the capability flags and the group
// table entries. Free of JUCE, so that the ASIO driver reads the record by the same table
// as the console.
#pragma once

#include <cstdint>

constexpr int hwInfoImageBytes = 260;
constexpr int hwInfoImageWords = hwInfoImageBytes / 4;
constexpr int maxIoGroups = 8;
constexpr int maxMappedChannels = 64;

// Capability flag bits (record word 0).
constexpr std::uint32_t CapDigitalModesMask = 0x60C;
constexpr std::uint32_t CapDsp = 1u << 4;
constexpr std::uint32_t CapFpga = 1u << 5;
constexpr std::uint32_t CapPhantom = 1u << 6;
constexpr std::uint32_t CapIsocMap = 1u << 7;
constexpr std::uint32_t CapInputNominal = 1u << 11;
constexpr std::uint32_t CapOutputNominal = 1u << 12;
constexpr std::uint32_t CapSoftClip = 1u << 13;
constexpr std::uint32_t CapGuitarMode = 1u << 14;
constexpr std::uint32_t CapGuitarCharging = 1u << 15;

enum IoGroupKind : std::uint8_t
{
    GroupAnalog = 0,
    GroupSpdif = 1,
    GroupAdat = 2,
    GroupDigital = 3,
    GroupUnnamed = 4,
    GroupHeadphones = 5,
    GroupI2s = 6,
    GroupGuitar = 7,
    GroupPiezo = 8,
    GroupString = 9,
};

// One entry of a group table: two bytes, the kind and then the channel count.
struct IoGroup
{
    std::uint8_t kind; // IoGroupKind
    std::uint8_t channels;
};
static_assert(sizeof(IoGroup) == 2, "group entry is two bytes");

// Record word numbers, and byte offsets where a field is not a word.
namespace hwinfo
{
constexpr int flags = 0, uniqueIdHigh = 1, uniqueIdLow = 2, modelId = 3, hardwareVersion = 4;
constexpr int vendorNameByte = 20, vendorNameBytes = 32;
constexpr int modelNameByte = 52, modelNameBytes = 32;
constexpr int clockMask = 21, playbackSingle = 22, recordSingle = 23;
constexpr int physicalOutputs = 24, physicalInputs = 25;
constexpr int numOutputGroups = 26, outputGroupsByte = 108;
constexpr int numInputGroups = 31, inputGroupsByte = 128;
constexpr int midiOut = 36, midiIn = 37, maxRate = 38, minRate = 39;
constexpr int dspVersion = 40, armVersion = 41, mixerOutputs = 42, fpgaVersion = 44;
constexpr int playbackDouble = 45, recordDouble = 46, playbackQuad = 47, recordQuad = 48;

// Byte offsets of group g's entry and of its channel count.
constexpr int outputGroupByte(int g)
{
    return outputGroupsByte + 2 * g;
}
constexpr int inputGroupByte(int g)
{
    return inputGroupsByte + 2 * g;
}
constexpr int groupChannelsOffset = 1;

// The vendor id is the top 24 bits of the unique id's upper half.
constexpr std::uint32_t vendorIdShift = 8;

static_assert(outputGroupsByte == (numOutputGroups + 1) * 4, "output groups follow their count");
static_assert(inputGroupsByte == (numInputGroups + 1) * 4, "input groups follow their count");
static_assert(outputGroupByte(maxIoGroups) <= numInputGroups * 4, "output table fits");
static_assert(inputGroupByte(maxIoGroups) <= midiOut * 4, "input table fits");
static_assert(modelNameByte + modelNameBytes == clockMask * 4, "model name ends at the mask");
static_assert(recordQuad < hwInfoImageWords, "every word lies in the record");
} // namespace hwinfo
