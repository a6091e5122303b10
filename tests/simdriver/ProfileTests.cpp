// The built-in profiles and the capability records encoded from them, read back with a
// decoder of the record's own, written from its layout.
#include "simdriver/Profiles.h"

#include "BuildSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
// Each field mirrors one 32-bit word, text field or group table of the 260-byte record;
// `unusedZero` summarises the bytes that carry nothing: the word at byte 172 and bytes 196 to 259.
struct Decoded
{
    std::uint32_t flags, uidHigh, uidLow, model, hwVersion, clockMask;
    std::string vendorName, modelName;
    std::uint32_t playSingle, recSingle, outs, ins, outGroupCount, inGroupCount;
    std::vector<std::pair<int, int>> outGroups, inGroups; // the 8 slots
    std::uint32_t midiOut, midiIn, maxRate, minRate, dsp, arm, mixerOuts, fpga;
    std::uint32_t playDouble, recDouble, playQuad, recQuad;
    bool unusedZero;
};

// Reads fixed offsets and never checks the size, so `r` must hold at least 260 bytes; the first
// test asserts that before decoding.
Decoded decode(const std::vector<std::uint8_t>& r)
{
    // `memcpy` reads a word at any offset without an aligned load, in host byte order.
    auto w = [&](std::size_t byte)
    {
        std::uint32_t v;
        std::memcpy(&v, r.data() + byte, 4);
        return v;
    };
    auto text = [&](std::size_t byte)
    {
        const char* p = reinterpret_cast<const char*>(r.data() + byte);
        // `strnlen` stops at 32, so a field with no terminator decodes as all 32 bytes instead of
        // running into the next field (vendor at 20..51, model at 52..83).
        return std::string(p, strnlen(p, 32));
    };
    auto groups = [&](std::size_t byte)
    {
        std::vector<std::pair<int, int>> g;
        // Eight slots of two bytes, kind then channels: out groups fill 108..123 right before the
        // in-group count at 124, and in groups fill 128..143.
        for (std::size_t i = 0; i < 8; ++i)
            g.emplace_back(r[byte + 2 * i], r[byte + 2 * i + 1]);
        return g;
    };
    Decoded d;
    d.flags = w(0);
    d.uidHigh = w(4);
    d.uidLow = w(8);
    d.model = w(12);
    d.hwVersion = w(16);
    d.vendorName = text(20);
    d.modelName = text(52);
    d.clockMask = w(84);
    d.playSingle = w(88);
    d.recSingle = w(92);
    d.outs = w(96);
    d.ins = w(100);
    d.outGroupCount = w(104);
    d.outGroups = groups(108);
    d.inGroupCount = w(124);
    d.inGroups = groups(128);
    d.midiOut = w(144);
    d.midiIn = w(148);
    d.maxRate = w(152);
    d.minRate = w(156);
    d.dsp = w(160);
    d.arm = w(164);
    d.mixerOuts = w(168);
    d.fpga = w(176);
    d.playDouble = w(180);
    d.recDouble = w(184);
    d.playQuad = w(188);
    d.recQuad = w(192);
    // Byte 172 lies between `mixerOuts` and `fpga` and holds no field, so it is checked together
    // with the tail.
    d.unusedZero = w(172) == 0;
    for (std::size_t b = 196; b < 260; ++b)
        d.unusedZero = d.unusedZero && r[b] == 0;
    return d;
}

TEST(Profiles, RecordsCarryEveryFieldAtItsPlace)
{
    for (const auto& p : sim::profiles())
    {
        SCOPED_TRACE(p.key);
        // The id splits into two words: 0x0A5E0112 at byte 4 and 0xDEADBEEF at byte 8, as the next
        // checks expect.
        const auto record = sim::encodeHwinfo(p, 0x0A5E0112DEADBEEFull);
        ASSERT_EQ(record.size(), 260u);
        const Decoded d = decode(record);
        EXPECT_EQ(d.flags, p.flags);
        EXPECT_EQ(d.uidHigh, 0x0A5E0112u);
        EXPECT_EQ(d.uidLow, 0xDEADBEEFu);
        EXPECT_EQ(d.model, p.modelId);
        EXPECT_EQ(d.hwVersion, p.hardwareVersion);
        EXPECT_EQ(d.vendorName, p.vendorName);
        EXPECT_EQ(d.modelName, p.modelName);
        EXPECT_LT(p.modelName.size(), 32u) << "zero-terminated within its field";
        EXPECT_EQ(d.clockMask, p.clockMask);
        EXPECT_EQ(d.playSingle, p.playbackSingle);
        EXPECT_EQ(d.recSingle, p.recordSingle);
        EXPECT_EQ(d.outs, p.physicalOutputs);
        EXPECT_EQ(d.ins, p.physicalInputs);
        for (std::size_t g = 0; g < 8; ++g)
        {
            // Slots past the profile's own groups are expected to encode as (0, 0).
            auto slot = [g](const std::vector<sim::GroupSpec>& groups)
            {
                return g < groups.size()
                           ? std::make_pair(int(groups[g].kind), int(groups[g].channels))
                           : std::make_pair(0, 0);
            };
            EXPECT_EQ(d.outGroups[g], slot(p.outputGroups));
            EXPECT_EQ(d.inGroups[g], slot(p.inputGroups));
        }
        EXPECT_EQ(d.midiOut, p.midiOut);
        EXPECT_EQ(d.midiIn, p.midiIn);
        EXPECT_EQ(d.maxRate, p.maxRate);
        EXPECT_EQ(d.minRate, p.minRate);
        EXPECT_EQ(d.dsp, p.dspVersion);
        EXPECT_EQ(d.arm, p.armVersion);
        EXPECT_EQ(d.fpga, p.fpgaVersion);
        EXPECT_EQ(d.mixerOuts, p.mixerOutputs);
        EXPECT_EQ(d.playDouble, p.playbackDouble);
        EXPECT_EQ(d.recDouble, p.recordDouble);
        EXPECT_EQ(d.playQuad, p.playbackQuad);
        EXPECT_EQ(d.recQuad, p.recordQuad);
        EXPECT_TRUE(d.unusedZero);
        // A profile with an override (`badgroups` encodes 9) writes a count that need not match
        // its group list, so the count is only compared when no override is set.
        if (p.outputGroupCountOverride < 0)
        {
            EXPECT_EQ(d.outGroupCount, p.outputGroups.size());
        }
        // The maker's vendor id sits in the upper 24 bits of the unique id's upper word.
        EXPECT_EQ(sim::makeUniqueId(p, 7) >> 40, p.vendorId);
        // The low 32 bits of the id carry the serial passed in unchanged.
        EXPECT_EQ(std::uint32_t(sim::makeUniqueId(p, 7)), 7u);
    }
}

TEST(Profiles, EveryFirmwareTableRowHasAProfileAtOrAboveItsMinimum)
{
    using namespace buildsettings;
    // Each row gives a vendor and model and the lowest ARM version a profile for it must report.
    const struct
    {
        std::uint32_t vendor, model, minimumArm;
    } rows[] = {
        {vendorIdMaker, 0xDC2, 0x05070300},   {vendorIdMaker, 0xDC4, 0x05070300},
        {vendorIdMaker, 0xDC8, 0x05070000},   {vendorIdMaker, 0xDC12, 0x05070300},
        {vendorIdMaker, 0xDC12A, 0x05050300}, {vendorIdMaker, 0xD8, 0x05050300},
        {vendorIdMaker, 0xDCD1, 0x05050300},  {vendorIdMixer, 0x4D0, 0x05070000},
        {vendorIdMixer, 0x12D0, 0x05050000},  {vendorIdMaker, 0xDCB2, 0x05070300},
        {vendorIdGuitar, 0xDCB2, 0x05070300}, {vendorIdMaker, 0xDC9, 0x05070300},
        {vendorIdGuitar, 0xDCB9, 0x05070300},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.model);
        const sim::Profile* found = nullptr;
        // Edge profiles are skipped so that a row is met by an ordinary profile; if several match,
        // the last one found is checked.
        for (const auto& p : sim::profiles())
            if (p.vendorId == row.vendor && p.modelId == row.model && p.key != "wide64" &&
                p.key != "badgroups")
                found = &p;
        ASSERT_NE(found, nullptr);
        EXPECT_GE(found->armVersion, row.minimumArm);
        // A low nibble of 0xE fails the row whatever the version number.
        EXPECT_NE(found->armVersion & 0xF, 0xEu) << "not a backup image";
    }
}

TEST(Profiles, TogetherTheyCoverEveryCapabilityTheConsoleBranchesOn)
{
    std::uint32_t flags = 0;
    std::set<int> outKinds, inKinds;
    std::set<std::uint32_t> maxRates, sessionBases;
    std::uint32_t widest = 0, mostMidi = 0;
    bool dspWithoutFpga = false, externalClock = false, onlyInternalClocks = false;
    std::set<std::string> keys;
    // Each profile must have a unique key of lowercase letters and digits that `findProfile`
    // resolves to that very entry.
    for (const auto& p : sim::profiles())
    {
        EXPECT_TRUE(keys.insert(p.key).second) << "duplicate key " << p.key;
        for (char c : p.key)
            EXPECT_TRUE(std::islower(c) || std::isdigit(c)) << p.key;
        EXPECT_EQ(sim::findProfile(p.key), &p);
        flags |= p.flags;
        for (const auto& g : p.outputGroups)
            outKinds.insert(g.kind);
        for (const auto& g : p.inputGroups)
            inKinds.insert(g.kind);
        maxRates.insert(p.maxRate);
        sessionBases.insert(p.sessionBase);
        widest = std::max({widest, p.recordSingle, p.playbackSingle});
        mostMidi = std::max({mostMidi, p.midiIn, p.midiOut});
        // A clock mask with any bit outside 0x43 counts as external (0x47 does, through 0x04); a
        // nonzero mask entirely inside 0x43 counts as internal only (0x03). The set must contain
        // at least one of each.
        dspWithoutFpga |= (p.flags & sim::caps::dsp) && !(p.flags & sim::caps::fpga);
        externalClock |= (p.clockMask & ~0x43u) != 0;
        onlyInternalClocks |= p.clockMask != 0 && (p.clockMask & ~0x43u) == 0;
    }
    // OR-ing the flags of all profiles must set every bit of 0xFEFC; no single profile has to.
    EXPECT_EQ(flags & 0xFEFC, 0xFEFCu) << "every capability flag somewhere";
    std::set<int> allKinds(outKinds);
    allKinds.insert(inKinds.begin(), inKinds.end());
    // Group kinds 0 through 9 must each appear in at least one profile, as an input or an output.
    EXPECT_EQ(allKinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(outKinds.count(3)) << "a digital output group of kind 3";
    EXPECT_TRUE(inKinds.count(7) && inKinds.count(8) && inKinds.count(9));
    EXPECT_TRUE(maxRates.count(48000) && maxRates.count(96000) && maxRates.count(192000));
    EXPECT_TRUE(sessionBases.count(0x8000) && sessionBases.count(0x1F0000));
    EXPECT_EQ(widest, 64u);
    EXPECT_GE(mostMidi, 2u);
    EXPECT_TRUE(dspWithoutFpga && externalClock && onlyInternalClocks);
    EXPECT_EQ(sim::findProfile("nosuch"), nullptr);
}

TEST(Profiles, EdgeProfilesBreakTheRulesTheyAreFor)
{
    const sim::Profile* wide = sim::findProfile("wide64");
    ASSERT_NE(wide, nullptr);
    int total = 0;
    // `wide64` fills all eight input slots with more than 64 channels in total.
    for (const auto& g : wide->inputGroups)
        total += g.channels;
    EXPECT_GT(total, 64);
    EXPECT_EQ(wide->inputGroups.size(), 8u);

    const sim::Profile* foreign = sim::findProfile("foreign");
    ASSERT_NE(foreign, nullptr);
    // `foreign` must match none of the three vendor ids from the build settings.
    for (std::uint32_t accepted : {buildsettings::vendorIdMaker, buildsettings::vendorIdGuitar,
                                   buildsettings::vendorIdMixer})
        EXPECT_NE(foreign->vendorId, accepted);

    // The encoded counts (9 out, 12 in) exceed the eight slots, while the first out slot still
    // holds kind 0 with 2 channels.
    const Decoded bad = decode(sim::encodeHwinfo(*sim::findProfile("badgroups")));
    EXPECT_EQ(bad.outGroupCount, 9u);
    EXPECT_EQ(bad.inGroupCount, 12u);
    EXPECT_EQ(bad.outGroups[0], (std::pair<int, int>{0, 2}));
}
} // namespace
