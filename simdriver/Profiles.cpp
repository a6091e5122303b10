/*
 * Builds the fixed catalogue of simulated device profiles and encodes each one into the hardware
 * info record the simulated device reports. buildProfiles lists one profile per row of the
 * firmware table, then a few edge-case profiles, and passes each through withCounts to fill the
 * channel counts that follow from its groups. profiles() builds the list once and findProfile
 * searches it by key. setFirmwareVersion parses a version string into one of a profile's firmware
 * words, and encodeHwinfo writes a profile, with a unique id made from its vendor, model and a
 * serial, into a zeroed record.
 */
#include "simdriver/Profiles.h"

#include "BuildSettings.h"
#include "simdriver/Protocol.h"

#include <algorithm>

namespace sim
{
namespace
{
// Packs a version as one byte each of major, minor and patch from the top down, leaving the low
// byte zero; 5.7.3 gives 0x05070300.
constexpr std::uint32_t version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    return major << 24 | minor << 16 | patch << 8;
}

// Clock sources by id: Internal, FireWire, Word, S/PDIF, ADAT, ADAT B, Variable.
constexpr std::uint32_t clkInternal = 1u << 0;
constexpr std::uint32_t clkFireWire = 1u << 1;
constexpr std::uint32_t clkWord = 1u << 2;
constexpr std::uint32_t clkSpdif = 1u << 3;
constexpr std::uint32_t clkAdat = 1u << 4;
constexpr std::uint32_t clkAdatB = 1u << 5;
constexpr std::uint32_t clkVariable = 1u << 6;

// Group kind codes, stored as the first byte of each two-byte group entry written by putGroups.
constexpr std::uint8_t analog = 0, spdif = 1, adat = 2, digital = 3, unnamed = 4, headphones = 5,
                       i2s = 6, guitar = 7, piezo = 8, string = 9;

// Sums the channels of all groups without a cap; withCounts applies the 64-channel cap.
std::uint32_t channelsOf(const std::vector<GroupSpec>& groups)
{
    std::uint32_t n = 0;
    for (const auto& g : groups)
        n += g.channels;
    return n;
}

// Sums only the channels of groups of one kind; withCounts uses it to count ADAT channels.
std::uint32_t channelsOfKind(const std::vector<GroupSpec>& groups, std::uint8_t kind)
{
    std::uint32_t n = 0;
    for (const auto& g : groups)
        if (g.kind == kind)
            n += g.channels;
    return n;
}

// Fills the counts that follow from the groups: every channel is a physical port, the
// mixer addresses every output, and ADAT channels halve at double rate and vanish at quad
// rate (S/MUX), as the hardware of the family does.
Profile withCounts(Profile p)
{
    // Totals are capped at 64. Wide64's 80 channels each way report 64, while its ADAT count below
    // stays uncapped at 48, so its double-rate playback is 64 - 24 = 40.
    const std::uint32_t outs = std::min<std::uint32_t>(channelsOf(p.outputGroups), 64);
    const std::uint32_t ins = std::min<std::uint32_t>(channelsOf(p.inputGroups), 64);
    // A nonzero physical count set by the profile is kept; wide64 sets 32, so only its stream
    // counts reach the cap.
    if (p.physicalOutputs == 0)
        p.physicalOutputs = outs;
    if (p.physicalInputs == 0)
        p.physicalInputs = ins;
    if (p.mixerOutputs == 0)
        p.mixerOutputs = p.physicalOutputs;
    p.playbackSingle = outs;
    p.recordSingle = ins;
    // Rate-dependent counts are only filled when the profile's top rate reaches that band. For
    // kestrane12, with 32 outputs of which 16 are ADAT and a top rate of 192000, this gives 24 at
    // double rate and 16 at quad rate.
    if (p.maxRate > 50000)
    {
        p.playbackDouble = outs - channelsOfKind(p.outputGroups, adat) / 2;
        p.recordDouble = ins - channelsOfKind(p.inputGroups, adat) / 2;
    }
    if (p.maxRate > 100000)
    {
        p.playbackQuad = outs - channelsOfKind(p.outputGroups, adat);
        p.recordQuad = ins - channelsOfKind(p.inputGroups, adat);
    }
    return p;
}

// Fills only the identity fields. The vendor name follows the vendor id, and any id other than the
// guitar and mixer firms gets the maker's name, so a profile with a foreign vendor id must set its
// own name afterwards.
Profile base(const char* key, const char* model, std::uint32_t vendorId, std::uint32_t modelId)
{
    Profile p;
    p.key = key;
    p.modelName = model;
    p.vendorId = vendorId;
    p.vendorName = vendorId == buildsettings::vendorIdGuitar  ? "Ambrell Guitars"
                   : vendorId == buildsettings::vendorIdMixer ? "Vask Audio"
                                                              : "Zumo";
    p.modelId = modelId;
    return p;
}

// The order of push_back is the order of profiles(). findProfile returns the first profile whose
// key matches.
std::vector<Profile> buildProfiles()
{
    using namespace caps;
    const std::uint32_t maker = buildsettings::vendorIdMaker;
    const std::uint32_t guitarFirm = buildsettings::vendorIdGuitar;
    const std::uint32_t mixerFirm = buildsettings::vendorIdMixer;
    std::vector<Profile> all;

    // One profile per row of the firmware table, in its order.
    {
        Profile p = base("marrowick2", "Marrowick 2", maker, 0xDC2);
        p.hardwareVersion = 0x00020001;
        p.flags = fpga | phantom | softClip;
        p.clockMask = clkInternal | clkFireWire | clkSpdif;
        p.outputGroups = {{analog, 2}, {spdif, 2}, {headphones, 2}};
        p.inputGroups = {{analog, 2}, {spdif, 2}};
        p.midiOut = 1;
        p.midiIn = 1;
        p.maxRate = 96000;
        p.armVersion = version(5, 7, 3);
        p.fpgaVersion = version(3, 2, 0);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("marrowick4", "Marrowick 4", maker, 0xDC4);
        p.hardwareVersion = 0x00020002;
        p.flags = digitalModeA | fpga | phantom | softClip;
        p.clockMask = clkInternal | clkFireWire | clkWord | clkSpdif;
        p.outputGroups = {{analog, 4}, {spdif, 2}, {headphones, 2}};
        p.inputGroups = {{analog, 4}, {spdif, 2}};
        p.midiOut = 1;
        p.midiIn = 1;
        p.maxRate = 96000;
        p.armVersion = version(5, 8, 0);
        p.fpgaVersion = version(3, 2, 0);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("kestrane8", "Kestrane 8", maker, 0xDC8);
        p.hardwareVersion = 0x00030001;
        p.flags = digitalModeA | digitalModeB | isocMap;
        p.clockMask = clkInternal | clkFireWire | clkWord | clkSpdif | clkAdat;
        p.outputGroups = {{analog, 8}, {spdif, 2}, {adat, 8}};
        p.inputGroups = {{analog, 8}, {spdif, 2}, {adat, 8}};
        p.midiOut = 1;
        p.midiIn = 1;
        p.maxRate = 192000;
        p.armVersion = version(5, 7, 0);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("kestrane12", "Kestrane 12", maker, 0xDC12);
        p.hardwareVersion = 0x00030002;
        p.flags = digitalModeC | digitalModeD | phantom | isocMap | softClip;
        p.clockMask =
            clkInternal | clkFireWire | clkWord | clkSpdif | clkAdat | clkAdatB | clkVariable;
        p.outputGroups = {{analog, 12}, {spdif, 2}, {adat, 8}, {adat, 8}, {headphones, 2}};
        p.inputGroups = {{analog, 12}, {spdif, 2}, {adat, 8}, {adat, 8}};
        p.midiOut = 2;
        p.midiIn = 2;
        p.maxRate = 192000;
        p.armVersion = version(5, 7, 3);
        p.sessionBase = 0x1F0000;
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("kestrane12a", "Kestrane 12A", maker, 0xDC12A);
        p.hardwareVersion = 0x00030003;
        p.flags = digitalModeC | dsp | phantom | isocMap;
        p.clockMask = clkInternal | clkFireWire | clkWord | clkSpdif | clkAdat | clkAdatB;
        p.outputGroups = {{analog, 12}, {spdif, 2}, {adat, 8}};
        p.inputGroups = {{analog, 12}, {spdif, 2}, {adat, 8}};
        p.midiOut = 1;
        p.midiIn = 1;
        p.maxRate = 96000;
        p.dspVersion = version(1, 4, 2);
        p.armVersion = version(5, 5, 3); // exactly the table's minimum
        p.sessionBase = 0x1F0000;
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("marrowick8", "Marrowick 8", maker, 0xD8);
        p.hardwareVersion = 0x00010008;
        p.flags = dsp | inputNominal | outputNominal;
        p.clockMask = clkInternal | clkFireWire | clkSpdif;
        p.outputGroups = {{analog, 8}, {digital, 2}};
        p.inputGroups = {{analog, 8}, {digital, 2}};
        p.maxRate = 96000;
        // OR-ing after version sets the low byte that version leaves zero. The dotted form of
        // parseFirmwareVersion cannot produce such a word, but the 0x form can.
        p.dspVersion = version(2, 0, 0) | 0x30;
        p.armVersion = version(5, 6, 1);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("tessiv", "Tessiv", maker, 0xDCD1);
        p.hardwareVersion = 0x00040001;
        p.flags = dsp | fpga;
        p.clockMask = clkInternal | clkFireWire | clkVariable;
        p.outputGroups = {{analog, 4}, {i2s, 2}, {unnamed, 2}};
        p.inputGroups = {{analog, 4}, {i2s, 2}, {unnamed, 2}};
        p.maxRate = 48000;
        p.dspVersion = version(1, 1, 0);
        p.armVersion = version(5, 5, 4);
        p.fpgaVersion = version(2, 0, 0) | 0x30;
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("vask4", "Vask 4", mixerFirm, 0x4D0);
        p.hardwareVersion = 0x00050001;
        p.flags = inputNominal | outputNominal;
        p.clockMask = clkInternal | clkFireWire;
        p.outputGroups = {{analog, 4}, {headphones, 2}};
        p.inputGroups = {{analog, 4}};
        p.midiOut = 1;
        p.maxRate = 48000;
        p.armVersion = version(5, 7, 0);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("vask12", "Vask 12", mixerFirm, 0x12D0);
        p.hardwareVersion = 0x00050002;
        p.flags = digitalModeB | dsp | fpga | inputNominal | outputNominal | softClip;
        p.clockMask = clkInternal | clkFireWire | clkWord | clkSpdif;
        p.outputGroups = {{analog, 12}, {spdif, 2}};
        p.inputGroups = {{analog, 12}, {spdif, 2}};
        p.midiOut = 1;
        p.midiIn = 1;
        p.maxRate = 96000;
        p.dspVersion = version(3, 1, 0);
        p.armVersion = version(5, 5, 0);
        p.fpgaVersion = version(1, 2, 1);
        p.sessionBase = 0x1F0000;
        all.push_back(withCounts(p));
    }
    // The same model under the maker's and the guitar firm's vendor ids.
    for (auto [key, vendor] : {std::pair{"kolmar", maker}, std::pair{"kolmarg", guitarFirm}})
    {
        Profile p = base(key, "Kolmar", vendor, 0xDCB2);
        p.hardwareVersion = 0x00060001;
        p.flags = fpga | guitarMode | guitarCharging;
        p.clockMask = clkInternal | clkFireWire;
        p.outputGroups = {{analog, 2}, {headphones, 2}};
        p.inputGroups = {{guitar, 1}, {piezo, 1}, {string, 6}};
        p.maxRate = 48000;
        p.armVersion = version(5, 7, 3);
        p.fpgaVersion = version(1, 0, 2);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("marrowick9", "Marrowick 9", maker, 0xDC9);
        p.hardwareVersion = 0x00020009;
        p.flags = digitalModeA | fpga | phantom;
        p.clockMask = clkInternal | clkFireWire | clkWord | clkSpdif;
        p.outputGroups = {{analog, 8}, {spdif, 2}, {headphones, 2}};
        p.inputGroups = {{analog, 8}, {spdif, 2}};
        p.midiOut = 1;
        p.midiIn = 1;
        p.maxRate = 192000;
        p.armVersion = version(5, 9, 0);
        p.fpgaVersion = version(4, 2, 1);
        all.push_back(withCounts(p));
    }
    {
        Profile p = base("ambrell", "Ambrell", guitarFirm, 0xDCB9);
        p.hardwareVersion = 0x00070001;
        p.flags = fpga | guitarMode | guitarCharging | softClip;
        p.clockMask = clkInternal | clkFireWire;
        p.outputGroups = {{analog, 2}, {headphones, 2}};
        p.inputGroups = {{string, 6}, {piezo, 1}, {analog, 2}};
        p.maxRate = 96000;
        p.armVersion = version(5, 7, 3);
        p.fpgaVersion = version(2, 1, 0);
        p.sessionBase = 0x1F0000;
        all.push_back(withCounts(p));
    }

    // Edge cases for the readers.
    {
        // Groups adding up to 80 channels each way: the maps stop at 64.
        Profile p = base("wide64", "Kestrane Wide", maker, 0xDC12);
        p.hardwareVersion = 0x00030004;
        p.flags = digitalModeA | isocMap;
        p.clockMask = clkInternal | clkFireWire | clkAdat | clkAdatB;
        p.outputGroups = {{analog, 16}, {adat, 8}, {adat, 8}, {adat, 8},
                          {adat, 8},    {adat, 8}, {adat, 8}, {spdif, 16}};
        p.inputGroups = p.outputGroups;
        p.physicalOutputs = 32;
        p.physicalInputs = 32;
        p.maxRate = 96000;
        p.armVersion = version(5, 7, 3);
        all.push_back(withCounts(p));
    }
    {
        // A vendor id matching none of the build settings, so base names it after the maker and
        // the next line overrides that. Its unique id upper word is 0x00F00D01.
        Profile p = base("foreign", "Fremdling 2", 0x00F00D, 0x0101);
        p.vendorName = "Fremdling";
        p.hardwareVersion = 0x00000001;
        p.clockMask = clkInternal;
        p.outputGroups = {{analog, 2}};
        p.inputGroups = {{analog, 2}};
        p.maxRate = 48000;
        p.armVersion = version(1, 0, 0);
        all.push_back(withCounts(p));
    }
    {
        // The group count words are overridden to 9 and 12, while only the two output groups and
        // one input group are actually written.
        Profile p = base("badgroups", "Marrowick 2", maker, 0xDC2);
        p.hardwareVersion = 0x00020001;
        p.clockMask = clkInternal | clkFireWire;
        p.outputGroups = {{analog, 2}, {spdif, 2}};
        p.inputGroups = {{analog, 2}};
        p.outputGroupCountOverride = 9;
        p.inputGroupCountOverride = 12;
        p.maxRate = 48000;
        p.armVersion = version(5, 7, 3);
        all.push_back(withCounts(p));
    }
    return all;
}

// Copies at most 31 bytes starting at byte offset at. The 32nd byte is only a terminator because
// the record starts zeroed, and the vendor field at 20 and the model field at 52 do not overlap.
void putText(std::vector<std::uint8_t>& record, std::size_t at, const std::string& text)
{
    // Zero-terminated within the 32-byte field.
    const std::size_t n = std::min<std::size_t>(text.size(), 31);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), record.begin() + at);
}

// Writes up to eight two-byte entries, kind then channel count, at a byte offset; groups past the
// eighth are dropped.
void putGroups(std::vector<std::uint8_t>& record, std::size_t at,
               const std::vector<GroupSpec>& groups)
{
    for (std::size_t g = 0; g < groups.size() && g < 8; ++g)
    {
        record[at + 2 * g] = groups[g].kind;
        record[at + 2 * g + 1] = groups[g].channels;
    }
}
} // namespace

// Built on first use by a function-local static, so the returned reference and pointers from
// findProfile stay valid for the rest of the program.
const std::vector<Profile>& profiles()
{
    static const std::vector<Profile> all = buildProfiles();
    return all;
}

// Returns nullptr for an unknown key. The pointer refers into the shared list, so callers that
// want to change a profile copy it first.
const Profile* findProfile(const std::string& key)
{
    for (const auto& p : profiles())
        if (p.key == key)
            return &p;
    return nullptr;
}

// Accepts 0x or 0X followed by 1 to 8 hex digits, taken as the whole word, or exactly three
// dot-separated decimal parts of 1 to 3 digits, each at most 255. On false, word is left
// untouched.
bool parseFirmwareVersion(const std::string& text, std::uint32_t& word)
{
    auto digitsOnly = [](const std::string& t, const char* allowed)
    { return !t.empty() && t.find_first_not_of(allowed) == std::string::npos; };
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
    {
        // An empty remainder, as in "0x" alone, fails digitsOnly. The length limit keeps stoul's
        // result within 32 bits.
        const std::string hex = text.substr(2);
        if (!digitsOnly(hex, "0123456789abcdefABCDEF") || hex.size() > 8)
            return false;
        word = std::uint32_t(std::stoul(hex, nullptr, 16));
        return true;
    }
    std::uint32_t parts[3] = {};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        const std::size_t end = i < 2 ? text.find('.', at) : text.size();
        if (end == std::string::npos)
            return false;
        const std::string part = text.substr(at, end - at);
        // The digit check runs first, so stoul never sees an empty string or a non-digit and
        // cannot throw here.
        if (!digitsOnly(part, "0123456789") || part.size() > 3 || std::stoul(part) > 255)
            return false;
        parts[i] = std::uint32_t(std::stoul(part));
        at = end + 1;
    }
    word = version(parts[0], parts[1], parts[2]);
    return true;
}

bool setFirmwareVersion(Profile& profile, const std::string& which, const std::string& text)
{
    // Only "arm", "dsp" and "fpga" name a target. Any other name, or text that does not parse,
    // returns false with the profile unchanged.
    std::uint32_t* target = which == "arm"    ? &profile.armVersion
                            : which == "dsp"  ? &profile.dspVersion
                            : which == "fpga" ? &profile.fpgaVersion
                                              : nullptr;
    std::uint32_t word = 0;
    if (target == nullptr || !parseFirmwareVersion(text, word))
        return false;
    *target = word;
    return true;
}

std::uint64_t makeUniqueId(const Profile& profile, std::uint32_t serial)
{
    // Only the low byte of the model id is kept, and the vendor id's top byte is shifted out.
    // Model 0xDC12 contributes 0x12, and the serial fills the low 32 bits.
    const std::uint32_t upper = (profile.vendorId << 8) | (profile.modelId & 0xFF);
    return std::uint64_t(upper) << 32 | serial;
}

std::vector<std::uint8_t> encodeHwinfo(const Profile& profile)
{
    // Uses serial 0.
    return encodeHwinfo(profile, makeUniqueId(profile, 0));
}

std::vector<std::uint8_t> encodeHwinfo(const Profile& p, std::uint64_t uniqueId)
{
    using proto::putWord;
    // The record starts zeroed, so any word or byte not written below stays zero. putText and
    // putGroups depend on this for their padding and terminators.
    std::vector<std::uint8_t> r(proto::hwinfoBytes, 0);
    putWord(r, 0, p.flags);
    putWord(r, 1, std::uint32_t(uniqueId >> 32));
    putWord(r, 2, std::uint32_t(uniqueId));
    putWord(r, 3, p.modelId);
    putWord(r, 4, p.hardwareVersion);
    putText(r, 20, p.vendorName);
    putText(r, 52, p.modelName);
    putWord(r, 21, p.clockMask);
    putWord(r, 22, p.playbackSingle);
    putWord(r, 23, p.recordSingle);
    putWord(r, 24, p.physicalOutputs);
    putWord(r, 25, p.physicalInputs);
    // An override of zero or more replaces the real count. Otherwise the count is capped at 8,
    // matching the entries that putGroups writes.
    putWord(r, 26,
            p.outputGroupCountOverride >= 0
                ? std::uint32_t(p.outputGroupCountOverride)
                : std::uint32_t(std::min<std::size_t>(p.outputGroups.size(), 8)));
    putGroups(r, 108, p.outputGroups);
    putWord(r, 31,
            p.inputGroupCountOverride >= 0
                ? std::uint32_t(p.inputGroupCountOverride)
                : std::uint32_t(std::min<std::size_t>(p.inputGroups.size(), 8)));
    putGroups(r, 128, p.inputGroups);
    putWord(r, 36, p.midiOut);
    putWord(r, 37, p.midiIn);
    putWord(r, 38, p.maxRate);
    // Written as the profile holds it; withCounts does not derive it.
    putWord(r, 39, p.minRate);
    putWord(r, 40, p.dspVersion);
    putWord(r, 41, p.armVersion);
    putWord(r, 42, p.mixerOutputs);
    putWord(r, 44, p.fpgaVersion);
    putWord(r, 45, p.playbackDouble);
    putWord(r, 46, p.recordDouble);
    putWord(r, 47, p.playbackQuad);
    putWord(r, 48, p.recordQuad);
    return r;
}
} // namespace sim
