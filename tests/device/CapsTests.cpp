// Capability records of the simulated profiles, checked against a decoder written here
// from the record's layout rather than with the code under test.
#include "device/HwInfoCaps.h"

#include "simdriver/Profiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Holds the record as read here, independently of HwInfoCaps: all 65 little-endian words, the
// NUL-ended model name, up to 8 groups per direction as {kind, channels}, and the 64-entry channel
// maps those groups should produce.
struct Decoded
{
    // 65 words of 4 bytes cover the full 260-byte record, and word i is bytes 4i to 4i+3, so a
    // byte offset divided by 4 gives its word; for example, byte 104 is word 26.
    std::array<std::uint32_t, 65> words{};
    std::string modelName;
    std::vector<std::array<std::uint8_t, 2>> inGroups, outGroups; // kind, channels
    std::vector<std::array<int, 3>> inMap, outMap;                // kind, group, index
};

std::vector<std::array<int, 3>> expectedMap(const std::vector<std::array<std::uint8_t, 2>>& groups)
{
    std::vector<std::array<int, 3>> map;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (int k = 0; k < groups[g][1]; ++k)
            map.push_back({groups[g][0], static_cast<int>(g), k});
    // Channels past the 64th get no map entry, even inside a group that started before it;
    // ChannelsBeyondSixtyFourAreNotMapped depends on this.
    if (map.size() > 64)
        map.resize(64);
    // Padding with 0xFF triples means the test can compare every index from 0 to 63 against the
    // getters, including indexes beyond the last real channel.
    while (map.size() < 64)
        map.push_back({0xFF, 0xFF, 0xFF});
    return map;
}

// A wrong size is reported with EXPECT rather than ASSERT, so decoding still goes ahead and the
// other comparisons still run against the record.
Decoded decode(const std::vector<std::uint8_t>& record)
{
    Decoded d;
    EXPECT_EQ(260u, record.size());
    // The top byte is widened to uint32 before the 24-bit shift, because a uint8_t promotes to int
    // and a byte of 0x80 or more shifted into bit 31 would not fit a signed int.
    for (std::size_t i = 0; i < d.words.size() && 4 * i + 3 < record.size(); ++i)
        d.words[i] = record[4 * i] | record[4 * i + 1] << 8 | record[4 * i + 2] << 16 |
                     static_cast<std::uint32_t>(record[4 * i + 3]) << 24;
    // The name takes at most the 32 bytes from 52 to 83 and stops at the first NUL, so a name that
    // fills all 32 bytes is taken whole without a terminator.
    for (std::size_t i = 52; i < 84 && record[i] != 0; ++i)
        d.modelName += static_cast<char>(record[i]);
    // Each group is two bytes, kind then channel count, starting at offset `at`. The count word is
    // capped at 8 here, so a claimed count of 12 still reads only 16 bytes, from `at` to `at`+15.
    const auto groups = [&](std::uint32_t count, std::size_t at)
    {
        std::vector<std::array<std::uint8_t, 2>> list;
        for (std::uint32_t g = 0; g < std::min<std::uint32_t>(count, 8); ++g)
            list.push_back({record[at + 2 * g], record[at + 2 * g + 1]});
        return list;
    };
    // The output count sits in word 26 (byte 104) and the input count in word 31 (byte 124). Their
    // tables start at bytes 108 and 128, and each holds 8 two-byte groups.
    d.outGroups = groups(d.words[26], 108);
    d.inGroups = groups(d.words[31], 128);
    d.inMap = expectedMap(d.inGroups);
    d.outMap = expectedMap(d.outGroups);
    return d;
}

// Loads the raw image first and then builds the channel maps, so the map getters checked in these
// tests reflect this record.
HwInfoCaps capsOf(const std::vector<std::uint8_t>& record)
{
    HwInfoCaps caps;
    caps.setImage(record.data(), record.size());
    caps.buildChannelMaps();
    return caps;
}

// Builds a 260-byte record that is all zero except the given words, each written little-endian at
// byte 4*w. For example, {21, 0x47} sets bytes 84..87 to 47 00 00 00. Group counts therefore stay
// 0 unless words 26 or 31 are given.
HwInfoCaps capsWithWords(const std::map<int, std::uint32_t>& words)
{
    std::vector<std::uint8_t> record(260, 0);
    for (const auto& [w, v] : words)
        for (int b = 0; b < 4; ++b)
            record[4 * w + b] = static_cast<std::uint8_t>(v >> (8 * b));
    return capsOf(record);
}

// Indexed by group kind 0..9, giving the expected {long, short} name. Kinds 10 and above are
// expected to fall back to "Input"/"In", as the loop below shows.
const char* const inNames[][2] = {
    {"Analog", "A"}, {"S/PDIF", "S"}, {"ADAT", "ADAT"}, {"Digital", "D"}, {"Input", "In"},
    {"Input", "In"}, {"Input", ""},   {"Guitar", "G"},  {"Piezo", "P"},   {"String", "S"}};
// The same as inNames for output groups, with a fallback of "Output"/"Out" for kinds 10 and above.
const char* const outNames[][2] = {
    {"Analog", "A"},     {"S/PDIF", "S"}, {"ADAT", "ADAT"},  {"Digital", "D"},  {"Output", "Out"},
    {"Headphones", "H"}, {"Output", ""},  {"Output", "Out"}, {"Output", "Out"}, {"Output", "Out"}};
} // namespace

// For each simulated profile, the encoded record is decoded here and every HwInfoCaps getter is
// checked against the word or byte it should come from.
TEST(HwInfoCaps, EveryProfileDecodesAsTheRecordSays)
{
    ASSERT_FALSE(sim::profiles().empty());
    for (const auto& profile : sim::profiles())
    {
        SCOPED_TRACE(profile.key);
        const auto record = sim::encodeHwinfo(profile);
        const Decoded d = decode(record);
        const HwInfoCaps caps = capsOf(record);

        EXPECT_EQ(d.words[3], caps.getModelId());
        EXPECT_EQ(juce::String(d.modelName), caps.getModelName());
        EXPECT_EQ(static_cast<int>(d.words[23]), caps.getRecordChannels());
        EXPECT_EQ(static_cast<int>(d.words[42]), caps.getMixerOutputs());
        // Playback channels come in three rate bands (words 22, 45 and 47);
        // RateBandsClocksAndNominalModels pins down the band edges.
        EXPECT_EQ(static_cast<int>(d.words[22]), caps.getPlaybackChannels(44100));
        EXPECT_EQ(static_cast<int>(d.words[45]), caps.getPlaybackChannels(96000));
        EXPECT_EQ(static_cast<int>(d.words[47]), caps.getPlaybackChannels(192000));
        EXPECT_EQ(static_cast<int>(d.words[39]), caps.getMinSampleRate());
        EXPECT_EQ(static_cast<int>(d.words[38]), caps.getMaxSampleRate());
        EXPECT_EQ(static_cast<int>(d.words[37]), caps.getNumMidiIn());
        EXPECT_EQ(static_cast<int>(d.words[36]), caps.getNumMidiOut());
        EXPECT_EQ(d.words[40], caps.getDspVersion());
        EXPECT_EQ(d.words[41], caps.getArmVersion());
        EXPECT_EQ(d.words[44], caps.getFpgaVersion());

        // ASSERT rather than EXPECT, so the loops below never index d.inGroups or d.outGroups past
        // their decoded size.
        ASSERT_EQ(static_cast<int>(d.inGroups.size()), caps.getNumInputGroups());
        ASSERT_EQ(static_cast<int>(d.outGroups.size()), caps.getNumOutputGroups());
        // Becomes true if any output group has kind 1 or 3; it is compared with hasSpdifOutput
        // after the loop.
        bool spdifOut = false;
        for (int g = 0; g < caps.getNumInputGroups(); ++g)
        {
            const int kind = d.inGroups[g][0];
            EXPECT_EQ(d.inGroups[g][1], caps.getInputGroupSize(g));
            EXPECT_EQ(juce::String(kind < 10 ? inNames[kind][0] : "Input"),
                      caps.getInputGroupName(g));
            EXPECT_EQ(juce::String(kind < 10 ? inNames[kind][1] : "In"),
                      caps.getInputGroupShortName(g));
        }
        for (int g = 0; g < caps.getNumOutputGroups(); ++g)
        {
            const int kind = d.outGroups[g][0];
            spdifOut = spdifOut || kind == 1 || kind == 3;
            EXPECT_EQ(d.outGroups[g][1], caps.getOutputGroupSize(g));
            EXPECT_EQ(juce::String(kind < 10 ? outNames[kind][0] : "Output"),
                      caps.getOutputGroupName(g));
            EXPECT_EQ(juce::String(kind < 10 ? outNames[kind][1] : "Out"),
                      caps.getOutputGroupShortName(g));
        }
        // All 64 entries are compared, including the 0xFF padding after the last real channel.
        for (int i = 0; i < 64; ++i)
        {
            EXPECT_EQ(d.inMap[i][0], caps.getInputKind(i)) << "input " << i;
            EXPECT_EQ(d.inMap[i][1], caps.getInputGroupIndex(i)) << "input " << i;
            EXPECT_EQ(d.inMap[i][2], caps.getInputIndexInGroup(i)) << "input " << i;
            EXPECT_EQ(d.outMap[i][0], caps.getOutputKind(i)) << "output " << i;
            EXPECT_EQ(d.outMap[i][1], caps.getOutputGroupIndex(i)) << "output " << i;
            EXPECT_EQ(d.outMap[i][2], caps.getOutputIndexInGroup(i)) << "output " << i;
        }

        const std::uint32_t flags = d.words[0];
        const std::uint32_t clocks = d.words[21];
        // The model ids in this list are expected to report both nominal capabilities whatever
        // flag bits 11 and 12 say.
        const bool nominalModel = d.words[3] == 0xDC2 || d.words[3] == 0xDC4 ||
                                  d.words[3] == 0xDC8 || d.words[3] == 0xDC9 ||
                                  d.words[3] == 0xDC12;
        // Expected true when any bit of 0x60C is set in word 0.
        EXPECT_EQ((flags & 0x60C) != 0, caps.hasDigitalModes());
        EXPECT_EQ((flags >> 4 & 1) != 0, caps.hasDsp());
        EXPECT_EQ((flags >> 5 & 1) != 0, caps.hasFpga());
        EXPECT_EQ((flags >> 6 & 1) != 0, caps.hasPhantomPower());
        EXPECT_EQ((flags >> 7 & 1) != 0, caps.hasIsocMap());
        EXPECT_EQ(nominalModel || (flags >> 11 & 1) != 0, caps.hasInputNominal());
        EXPECT_EQ(nominalModel || (flags >> 12 & 1) != 0, caps.hasOutputNominal());
        EXPECT_EQ((flags >> 13 & 1) != 0, caps.hasSoftClip());
        EXPECT_EQ((flags >> 14 & 1) != 0, caps.hasGuitarMode());
        EXPECT_EQ((flags >> 15 & 1) != 0, caps.hasGuitarCharging());
        EXPECT_EQ(spdifOut, caps.hasSpdifOutput());
        // An external clock is expected when any bit outside 0x43 is set. supportsClock(id) is
        // expected to mirror bit id of word 21 for ids 0..6.
        EXPECT_EQ((clocks & ~0x43u) != 0, caps.hasExternalClock());
        for (int id = 0; id < 7; ++id)
            EXPECT_EQ((clocks >> id & 1) != 0, caps.supportsClock(id)) << "clock " << id;
    }
}

TEST(HwInfoCaps, MapsRunThroughTheGroupsInOrder)
{
    const HwInfoCaps caps = capsOf(sim::encodeHwinfo(*sim::findProfile("kestrane8")));
    // Inputs: Analog x 8, S/PDIF x 2, ADAT x 8.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ((std::array<int, 3>{0, 0, i}),
                  (std::array<int, 3>{caps.getInputKind(i), caps.getInputGroupIndex(i),
                                      caps.getInputIndexInGroup(i)}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ((std::array<int, 3>{1, 1, i}),
                  (std::array<int, 3>{caps.getInputKind(8 + i), caps.getInputGroupIndex(8 + i),
                                      caps.getInputIndexInGroup(8 + i)}));
    // Channel 17 is 8 analog plus 2 S/PDIF channels, plus index 7 of the third group, which is
    // kind 2 (ADAT).
    EXPECT_EQ(2, caps.getInputKind(17));
    EXPECT_EQ(7, caps.getInputIndexInGroup(17));
    for (int i = 18; i < 64; ++i)
        EXPECT_EQ(0xFF, caps.getInputKind(i)) << i;
}

TEST(HwInfoCaps, ChannelsBeyondSixtyFourAreNotMapped)
{
    // Outputs: Analog x 16, six ADAT x 8, S/PDIF x 16 = 80 channels.
    const HwInfoCaps caps = capsOf(sim::encodeHwinfo(*sim::findProfile("wide64")));
    // The first 16 + 6×8 = 64 channels fill the map, so entry 63 is the last channel of group 6,
    // the sixth ADAT group, and the 16 S/PDIF channels at 64..79 are dropped.
    EXPECT_EQ(2, caps.getOutputKind(63));
    EXPECT_EQ(6, caps.getOutputGroupIndex(63));
    EXPECT_EQ(7, caps.getOutputIndexInGroup(63));
    for (int i = 0; i < 64; ++i)
        EXPECT_NE(1, caps.getOutputKind(i)) << "the S/PDIF group lies past entry 63";
}

TEST(HwInfoCaps, OutOfRangeCountsAndIndexesAreBounded)
{
    // The record claims 12 input and 9 output groups; the table holds 8.
    const HwInfoCaps caps = capsOf(sim::encodeHwinfo(*sim::findProfile("badgroups")));
    // Claimed counts of 12 and 9 are both clamped to the 8-group table.
    EXPECT_EQ(8, caps.getNumInputGroups());
    EXPECT_EQ(8, caps.getNumOutputGroups());
    // A group index outside 0..7, such as 8, -1 or 200, gives size 0 and the fallback name instead
    // of reading past the table.
    EXPECT_EQ(0, caps.getInputGroupSize(8));
    EXPECT_EQ(0, caps.getOutputGroupSize(-1));
    EXPECT_EQ(juce::String("Input"), caps.getInputGroupName(200));

    // Even a count with the top bit set, which would be negative as an int32, or an all-ones count
    // still clamps to 8.
    const HwInfoCaps wild = capsWithWords({{31, 0xFFFFFFFFu}, {26, 0x80000000u}});
    EXPECT_EQ(8, wild.getNumInputGroups());
    EXPECT_EQ(8, wild.getNumOutputGroups());

    // Channels outside 0..63 answer 0xFF, the same as the map padding.
    for (int channel : {-1, 64, 1000})
    {
        EXPECT_EQ(0xFF, caps.getInputKind(channel));
        EXPECT_EQ(0xFF, caps.getInputGroupIndex(channel));
        EXPECT_EQ(0xFF, caps.getOutputIndexInGroup(channel));
    }

    // The name starts as "stale" so the checks show that getClockSourceName overwrites it: id 5
    // gives "ADAT B", and ids outside 0..6 leave it empty.
    juce::String name = "stale";
    caps.getClockSourceName(5, name);
    EXPECT_EQ(juce::String("ADAT B"), name);
    for (int id : {7, -1, 1000})
    {
        name = "stale";
        caps.getClockSourceName(id, name);
        EXPECT_TRUE(name.isEmpty()) << id;
    }
    // With every bit of word 21 set, id 32 still answers false, because a 32-bit word has no bit
    // 32.
    EXPECT_FALSE(capsWithWords({{21, 0xFFFFFFFFu}}).supportsClock(32));
}

TEST(HwInfoCaps, RateBandsClocksAndNominalModels)
{
    const HwInfoCaps caps = capsWithWords({{22, 2}, {45, 4}, {47, 8}});
    // The band edges are inclusive: 50000 is still in the low band and 50001 is in the middle one;
    // 100000 is in the middle band and 100001 is in the high one.
    EXPECT_EQ(2, caps.getPlaybackChannels(50000));
    EXPECT_EQ(4, caps.getPlaybackChannels(50001));
    EXPECT_EQ(4, caps.getPlaybackChannels(100000));
    EXPECT_EQ(8, caps.getPlaybackChannels(100001));

    // 0x43 alone counts as internal only; adding bit 2 (0x47) makes the clock external.
    EXPECT_FALSE(capsWithWords({{21, 0x43}}).hasExternalClock());
    EXPECT_TRUE(capsWithWords({{21, 0x47}}).hasExternalClock());

    // Only kind 3 among the output groups still counts as an S/PDIF output.
    std::vector<std::uint8_t> record(260, 0);
    // Byte 104 is the output group count (word 26). Bytes 108..111 hold groups {0,2} and {3,2}, so
    // with a count of 2 the kind-3 group counts as S/PDIF.
    record[104] = 2;
    record[108] = 0, record[109] = 2, record[110] = 3, record[111] = 2;
    EXPECT_TRUE(capsOf(record).hasSpdifOutput());
    record[104] = 1; // the digital group lies past the count
    EXPECT_FALSE(capsOf(record).hasSpdifOutput());

    for (std::uint32_t model : {0xDC2u, 0xDC4u, 0xDC8u, 0xDC9u, 0xDC12u})
    {
        const HwInfoCaps m = capsWithWords({{3, model}});
        EXPECT_TRUE(m.hasOutputNominal()) << std::hex << model;
        EXPECT_TRUE(m.hasInputNominal()) << std::hex << model;
    }
    // A model id outside the nominal list gets neither capability from the id; flag bit 12 alone
    // then turns on only the output side.
    EXPECT_FALSE(capsWithWords({{3, 0xDC12A}}).hasInputNominal());
    EXPECT_TRUE(capsWithWords({{3, 0xDC12A}, {0, 1u << 12}}).hasOutputNominal());
    EXPECT_FALSE(capsWithWords({{3, 0xDC12A}, {0, 1u << 12}}).hasInputNominal());

    // A default-constructed HwInfoCaps, with no image, reports no nominal support and no groups.
    const HwInfoCaps empty;
    EXPECT_FALSE(empty.hasInputNominal());
    EXPECT_EQ(0, empty.getNumInputGroups());
}

TEST(HwInfoCaps, FirmwareVersionText)
{
    const struct
    {
        std::uint32_t version;
        const char* text;
    } cases[] = {
        {0x03020100, "3.2.1"},    {0x05040000, "5.4"},   {0x0301001E, "3.1.1E"},
        {0x02000030, "2.0.3"},    {0x0000000E, "0.0E"},  {0xFFFFFFFF, "255.255.255.15"},
        {0x0A0B0C0D, "10.11.12"}, {0x05070300, "5.7.3"},
    };
    // The text starts as "stale" so each case also shows that the old contents are replaced. In
    // every case the top byte and the next byte are the first two numbers, and the rest follows
    // the table.
    for (const auto& c : cases)
    {
        juce::String text = "stale";
        formatFirmwareVersion(text, c.version);
        EXPECT_EQ(juce::String(c.text), text) << std::hex << c.version;
    }
}
