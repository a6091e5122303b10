/*
 * Reads the device capability record as little-endian words and small byte tables, and turns its
 * group tables into flat channel maps. setImage fills the raw record, and buildChannelMaps must
 * then run, since the map accessors read only the maps. Each count taken from the record is
 * bounded: group counts to maxIoGroups, other counts and rates to INT_MAX, and group and channel
 * indexes to the table sizes. Input out of range therefore reads as zero, an empty entry or a
 * generic name instead of past an array. Free functions format firmware version words and give the
 * display names of group kinds.
 */
#include "device/HwInfoCaps.h"

#include <algorithm>
#include <cstring>

// Indexed by ClockSourceId; getClockSourceName bounds the index before reading.
const char* const clockSourceNames[numClockSources] = {
    "Internal", "FireWire", "Word", "S/PDIF", "ADAT", "ADAT B", "Variable",
};

namespace
{
struct KindNames
{
    const char* inLong;
    const char* inShort;
    const char* outLong;
    const char* outShort;
};

// Indexed by the group kind byte of the record; each row gives the long and short names for an
// input group and for an output group.
constexpr KindNames kindNames[] = {
    {"Analog", "A", "Analog", "A"},   {"S/PDIF", "S", "S/PDIF", "S"},
    {"ADAT", "ADAT", "ADAT", "ADAT"}, {"Digital", "D", "Digital", "D"},
    {"Input", "In", "Output", "Out"}, {"Input", "In", "Headphones", "H"},
    {"Input", "", "Output", ""},      {"Guitar", "G", "Output", "Out"},
    {"Piezo", "P", "Output", "Out"},  {"String", "S", "Output", "Out"},
};
// For kinds past the table, including the 0xFF of an empty map entry or an out-of-range group.
constexpr KindNames otherKind = {"Input", "In", "Output", "Out"};

const KindNames& namesOf(int kind)
{
    if (kind >= 0 && kind < static_cast<int>(std::size(kindNames)))
        return kindNames[kind];
    return otherKind;
}

// Same bytes as the 0xFF fill of unused map slots, so callers cannot tell a bad channel number
// from an empty one.
constexpr ChannelMapEntry emptyEntry = {0xFF, 0xFF, 0xFF};

// Counts are unsigned words in the record; anything past the table is cut to it.
int boundedGroupCount(std::uint32_t count)
{
    // A count word of 12 yields 8 when maxIoGroups is 8.
    return static_cast<int>(std::min<std::uint32_t>(count, maxIoGroups));
}

// Words that the console uses as counts or rates; a word above INT_MAX would turn
// negative, so it is held at INT_MAX.
int asCount(std::uint32_t word)
{
    // 0x80000000 yields 2147483647 instead of a negative int.
    return static_cast<int>(std::min<std::uint32_t>(word, 0x7FFFFFFFu));
}
} // namespace

juce::String textFromBytes(const char* bytes, std::size_t maxLength)
{
    juce::String text;
    // Stops at the first zero byte or at maxLength, so an unterminated field is never read past;
    // each byte becomes the character with code 0..255.
    for (std::size_t i = 0; i < maxLength && bytes[i] != 0; ++i)
        text += static_cast<juce::juce_wchar>(static_cast<unsigned char>(bytes[i]));
    return text;
}

HwInfoCaps::HwInfoCaps()
{
    std::memset(image, 0, sizeof(image));
    // A record that is never read has no channels: its maps read as empty entries.
    std::memset(inputMap, 0xFF, sizeof(inputMap));
    std::memset(outputMap, 0xFF, sizeof(outputMap));
}

void HwInfoCaps::setImage(const void* data, std::size_t size)
{
    // Bytes past size keep their old content, and the maps stay as they were until
    // buildChannelMaps runs.
    std::memcpy(image, data, std::min<std::size_t>(size, sizeof(image)));
}

std::uint32_t HwInfoCaps::getWord(int word) const
{
    if (word < 0 || word >= hwInfoImageWords)
        return 0;
    const std::uint8_t* b = image + 4 * word;
    // Little-endian: the bytes 00 00 00 01 read as 0x01000000.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void HwInfoCaps::setWord(int word, std::uint32_t value)
{
    if (word < 0 || word >= hwInfoImageWords)
        return;
    std::uint8_t* b = image + 4 * word;
    // Low byte first, the inverse of getWord.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

IoGroup HwInfoCaps::inputGroup(int group) const
{
    // An index outside the table gives kind 0xFF and size 0, so callers see an empty group with
    // the generic name.
    if (group < 0 || group >= maxIoGroups)
        return {0xFF, 0};
    const std::uint8_t* b = image + hwinfo::inputGroupsByte + 2 * group;
    return {b[0], b[1]};
}

IoGroup HwInfoCaps::outputGroup(int group) const
{
    if (group < 0 || group >= maxIoGroups)
        return {0xFF, 0};
    const std::uint8_t* b = image + hwinfo::outputGroupsByte + 2 * group;
    return {b[0], b[1]};
}

void HwInfoCaps::fillMap(ChannelMapEntry* map, const IoGroup* groups, int numGroups)
{
    // The whole map is cleared first, so a rebuild with fewer channels leaves no stale entries
    // from the last one.
    std::memset(map, 0xFF, sizeof(ChannelMapEntry) * maxMappedChannels);
    int n = 0;
    for (int g = 0; g < numGroups; ++g)
    {
        for (int k = 0; k < groups[g].channels; ++k)
        {
            if (n >= maxMappedChannels)
                return;
            // Groups {kind 0, 8 channels} then {kind 1, 2 channels} map channels 0..7 to
            // (0,0,0..7) and channel 8 to (1,1,0).
            map[n++] = {groups[g].kind, static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(k)};
        }
    }
}

void HwInfoCaps::buildChannelMaps()
{
    // All table slots are read, but fillMap walks only the bounded group count.
    IoGroup groups[maxIoGroups];
    for (int g = 0; g < maxIoGroups; ++g)
        groups[g] = inputGroup(g);
    fillMap(inputMap, groups, getNumInputGroups());
    for (int g = 0; g < maxIoGroups; ++g)
        groups[g] = outputGroup(g);
    fillMap(outputMap, groups, getNumOutputGroups());
}

int HwInfoCaps::getRecordChannels() const
{
    return asCount(getWord(hwinfo::recordSingle));
}

int HwInfoCaps::getMixerOutputs() const
{
    return asCount(getWord(hwinfo::mixerOutputs));
}

int HwInfoCaps::getPlaybackChannels(int sampleRate) const
{
    // 192000 Hz takes the quad word, 96000 the double word, and 48000 or 44100 the single word.
    if (sampleRate > 100000)
        return asCount(getWord(hwinfo::playbackQuad));
    if (sampleRate < 50001)
        return asCount(getWord(hwinfo::playbackSingle));
    return asCount(getWord(hwinfo::playbackDouble));
}

int HwInfoCaps::getPhysicalOutputs() const
{
    return asCount(getWord(hwinfo::physicalOutputs));
}

int HwInfoCaps::getPhysicalInputs() const
{
    return asCount(getWord(hwinfo::physicalInputs));
}

juce::String HwInfoCaps::getModelName() const
{
    return textFromBytes(reinterpret_cast<const char*>(image + hwinfo::modelNameByte),
                         hwinfo::modelNameBytes);
}

int HwInfoCaps::getMinSampleRate() const
{
    return asCount(getWord(hwinfo::minRate));
}

int HwInfoCaps::getMaxSampleRate() const
{
    return asCount(getWord(hwinfo::maxRate));
}

int HwInfoCaps::getNumMidiIn() const
{
    return asCount(getWord(hwinfo::midiIn));
}

int HwInfoCaps::getNumMidiOut() const
{
    return asCount(getWord(hwinfo::midiOut));
}

std::uint32_t HwInfoCaps::getDspVersion() const
{
    return getWord(hwinfo::dspVersion);
}

std::uint32_t HwInfoCaps::getArmVersion() const
{
    return getWord(hwinfo::armVersion);
}

std::uint32_t HwInfoCaps::getFpgaVersion() const
{
    return getWord(hwinfo::fpgaVersion);
}

int HwInfoCaps::getNumInputGroups() const
{
    return boundedGroupCount(getWord(hwinfo::numInputGroups));
}

int HwInfoCaps::getNumOutputGroups() const
{
    return boundedGroupCount(getWord(hwinfo::numOutputGroups));
}

int HwInfoCaps::getInputGroupSize(int group) const
{
    return inputGroup(group).channels;
}

int HwInfoCaps::getOutputGroupSize(int group) const
{
    return outputGroup(group).channels;
}

juce::String HwInfoCaps::getInputGroupName(int group) const
{
    return inputGroupKindName(inputGroup(group).kind);
}

juce::String HwInfoCaps::getInputGroupShortName(int group) const
{
    return inputGroupKindShortName(inputGroup(group).kind);
}

juce::String HwInfoCaps::getOutputGroupName(int group) const
{
    return outputGroupKindName(outputGroup(group).kind);
}

juce::String HwInfoCaps::getOutputGroupShortName(int group) const
{
    return outputGroupKindShortName(outputGroup(group).kind);
}

ChannelMapEntry HwInfoCaps::entry(const ChannelMapEntry* map, int channel)
{
    // Channels outside 0..63 never index the map.
    if (channel < 0 || channel >= maxMappedChannels)
        return emptyEntry;
    return map[channel];
}

int HwInfoCaps::getInputKind(int channel) const
{
    return entry(inputMap, channel).kind;
}

int HwInfoCaps::getInputGroupIndex(int channel) const
{
    return entry(inputMap, channel).group;
}

int HwInfoCaps::getInputIndexInGroup(int channel) const
{
    return entry(inputMap, channel).index;
}

int HwInfoCaps::getOutputKind(int channel) const
{
    return entry(outputMap, channel).kind;
}

int HwInfoCaps::getOutputGroupIndex(int channel) const
{
    return entry(outputMap, channel).group;
}

int HwInfoCaps::getOutputIndexInGroup(int channel) const
{
    return entry(outputMap, channel).index;
}

bool HwInfoCaps::hasDigitalModes() const
{
    return (getFlags() & CapDigitalModesMask) != 0;
}

bool HwInfoCaps::hasSpdifOutput() const
{
    // Only groups within the bounded count are checked.
    for (int g = 0; g < getNumOutputGroups(); ++g)
    {
        const auto kind = outputGroup(g).kind;
        if (kind == GroupSpdif || kind == GroupDigital)
            return true;
    }
    return false;
}

bool HwInfoCaps::hasExternalClock() const
{
    // Sources 0, 1 and 6 give the mask 0x43; any other bit set in the clock mask counts as an
    // external clock.
    const std::uint32_t internalOnly =
        (1u << ClockInternal) | (1u << ClockFireWire) | (1u << ClockVariable);
    return (getClockMask() & ~internalOnly) != 0;
}

bool HwInfoCaps::supportsClock(int source) const
{
    // Keeping source below 32 keeps the shift within the 32-bit word.
    return source >= 0 && source < 32 && (getClockMask() & (1u << source)) != 0;
}

bool HwInfoCaps::hasDsp() const
{
    return (getFlags() & CapDsp) != 0;
}

bool HwInfoCaps::hasFpga() const
{
    return (getFlags() & CapFpga) != 0;
}

bool HwInfoCaps::hasPhantomPower() const
{
    return (getFlags() & CapPhantom) != 0;
}

bool HwInfoCaps::hasIsocMap() const
{
    return (getFlags() & CapIsocMap) != 0;
}

bool HwInfoCaps::hasSoftClip() const
{
    return (getFlags() & CapSoftClip) != 0;
}

bool HwInfoCaps::hasGuitarMode() const
{
    return (getFlags() & CapGuitarMode) != 0;
}

bool HwInfoCaps::hasGuitarCharging() const
{
    return (getFlags() & CapGuitarCharging) != 0;
}

namespace
{
// Models whose nominal-level switches predate the capability bits.
bool hasNominalSwitchesByModel(std::uint32_t modelId)
{
    // These model ids count as having the switches whatever the flags say.
    switch (modelId)
    {
    case 0xDC2:
    case 0xDC4:
    case 0xDC8:
    case 0xDC9:
    case 0xDC12:
        return true;
    default:
        return false;
    }
}
} // namespace

bool HwInfoCaps::hasOutputNominal() const
{
    return hasNominalSwitchesByModel(getModelId()) || (getFlags() & CapOutputNominal) != 0;
}

bool HwInfoCaps::hasInputNominal() const
{
    return hasNominalSwitchesByModel(getModelId()) || (getFlags() & CapInputNominal) != 0;
}

void HwInfoCaps::getClockSourceName(int source, juce::String& name) const
{
    if (source >= 0 && source < numClockSources)
        name = clockSourceNames[source];
    else
        name = {};
}

void formatFirmwareVersion(juce::String& text, std::uint32_t version)
{
    // 0x0102003E formats as "1.2.3E": major 1, minor 2, third 0 skipped, fourth 3, low nibble 0xE.
    text = juce::String(static_cast<int>(version >> 24)) + "." +
           juce::String(static_cast<int>((version >> 16) & 0xFF));
    const std::uint32_t third = (version >> 8) & 0xFF;
    // A zero third or fourth field is left out of the text.
    if (third != 0)
        text << "." << static_cast<int>(third);
    const std::uint32_t fourth = (version >> 4) & 0xF;
    if (fourth != 0)
        text << "." << static_cast<int>(fourth);
    if ((version & 0xF) == 0xE)
        text << "E";
}

juce::String inputGroupKindName(int kind)
{
    // Kinds outside the table give the generic "Input"/"Output" names.
    return namesOf(kind).inLong;
}

juce::String inputGroupKindShortName(int kind)
{
    return namesOf(kind).inShort;
}

juce::String outputGroupKindName(int kind)
{
    return namesOf(kind).outLong;
}

juce::String outputGroupKindShortName(int kind)
{
    return namesOf(kind).outShort;
}
