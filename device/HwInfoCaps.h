// The device's capability record ("hwinfo_caps", also the GetHwInfo reply) and the two
// channel maps built from it.
#pragma once

#include "device/HwInfoWords.h"

#include <juce_core/juce_core.h>

#include <cstdint>

enum ClockSourceId
{
    ClockInternal = 0,
    ClockFireWire = 1,
    ClockWord = 2,
    ClockSpdif = 3,
    ClockAdat = 4,
    ClockAdatB = 5,
    ClockVariable = 6,
};
constexpr int numClockSources = 7;
extern const char* const clockSourceNames[numClockSources];

// Where a flat channel number lives; all three bytes 0xFF mark an empty entry.
struct ChannelMapEntry
{
    std::uint8_t kind;
    std::uint8_t group;
    std::uint8_t index;
};
static_assert(sizeof(ChannelMapEntry) == 3, "map entry is three bytes");

// Everything in the record comes from the driver: counts and indexes are bounded here
// (groups to 8, map entries to 64, clock ids to 0..6) rather than trusted.
class HwInfoCaps
{
public:
    HwInfoCaps(); // record all zero, maps empty

    // Copies up to 260 bytes into the start of the record; the rest stays as it was.
    void setImage(const void* data, std::size_t size);
    // Each map from its group table, channel after channel in group order; entries past
    // the last channel stay empty, channels past the 64th are dropped.
    void buildChannelMaps();

    std::uint32_t getWord(int word) const; // 0 outside the record
    void setWord(int word, std::uint32_t value);
    const std::uint8_t* getImage() const { return image; }

    std::uint32_t getFlags() const { return getWord(hwinfo::flags); }
    std::uint32_t getModelId() const { return getWord(hwinfo::modelId); }
    std::uint32_t getClockMask() const { return getWord(hwinfo::clockMask); }

    int getRecordChannels() const; // at single rates
    int getMixerOutputs() const;
    // Single rates up to 50,000 Hz, quad rates above 100,000 Hz, double rates between.
    int getPlaybackChannels(int sampleRate) const;
    int getPhysicalOutputs() const;
    int getPhysicalInputs() const;
    juce::String getModelName() const;
    int getMinSampleRate() const; // Hz
    int getMaxSampleRate() const; // Hz
    int getNumMidiIn() const;
    int getNumMidiOut() const;
    std::uint32_t getDspVersion() const;
    std::uint32_t getArmVersion() const;
    std::uint32_t getFpgaVersion() const;

    // At most 8, whatever the record claims.
    int getNumInputGroups() const;
    int getNumOutputGroups() const;
    int getInputGroupSize(int group) const; // 0 for groups outside the table
    int getOutputGroupSize(int group) const;
    juce::String getInputGroupName(int group) const;
    juce::String getInputGroupShortName(int group) const;
    juce::String getOutputGroupName(int group) const;
    juce::String getOutputGroupShortName(int group) const;

    // Map accessors: channels outside 0..63 read as an empty entry (0xFF).
    int getInputKind(int channel) const;
    int getInputGroupIndex(int channel) const;
    int getInputIndexInGroup(int channel) const;
    int getOutputKind(int channel) const;
    int getOutputGroupIndex(int channel) const;
    int getOutputIndexInGroup(int channel) const;

    bool hasDigitalModes() const;
    bool hasSpdifOutput() const;   // an output group of kind S/PDIF or digital
    bool hasExternalClock() const; // a clock source other than internal, FireWire or variable
    bool supportsClock(int source) const;
    bool hasDsp() const;
    bool hasFpga() const;
    bool hasPhantomPower() const;
    bool hasIsocMap() const;
    bool hasSoftClip() const;
    bool hasGuitarMode() const;
    bool hasGuitarCharging() const;
    bool hasOutputNominal() const;
    bool hasInputNominal() const;

    // Empty text for ids outside 0..6.
    void getClockSourceName(int source, juce::String& name) const;

private:
    IoGroup inputGroup(int group) const;
    IoGroup outputGroup(int group) const;
    static ChannelMapEntry entry(const ChannelMapEntry* map, int channel);
    static void fillMap(ChannelMapEntry* map, const IoGroup* groups, int numGroups);

    alignas(4) std::uint8_t image[hwInfoImageBytes];
    ChannelMapEntry inputMap[maxMappedChannels];
    ChannelMapEntry outputMap[maxMappedChannels];
};

// "major.minor[.third][.fourth][E]" of a firmware version word.
void formatFirmwareVersion(juce::String& text, std::uint32_t version);

// Names of a group kind as the console shows them.
juce::String inputGroupKindName(int kind);
juce::String inputGroupKindShortName(int kind);
juce::String outputGroupKindName(int kind);
juce::String outputGroupKindShortName(int kind);

// 8-bit driver text (names, paths) taken byte for byte, so no byte can be rejected.
juce::String textFromBytes(const char* bytes, std::size_t maxLength);
