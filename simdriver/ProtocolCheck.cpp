/*
 * Checks each request a client sends to the simulated driver against the values the console is
 * known to send, appending one readable message per deviation to the caller's list, and turns log
 * entries into one-line descriptions. check dispatches on the control code: hardware command
 * frames go to checkCommand, driver requests to checkDriverRequest, and OUTPUT_READY only marks
 * the handle as the streaming client. A Sender holds per-handle state across calls: its kind, the
 * distinct version words recorded while the kind is unknown, and whether any request came before.
 * describe shares the name tables with the checks, so logged and reported names agree.
 */
#include "simdriver/ProtocolCheck.h"

#include "simdriver/Protocol.h"
#include "simdriver/SimDriver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace sim
{
using namespace proto;

namespace
{
// A parameter that may take only a few values, or has an upper bound.
struct ParamRule
{
    // category and command select the frame, and param indexes the parameter words, which start at
    // frame word 7.
    std::uint32_t category, command, param;
    const char* name;
    std::uint32_t maximum; // used when count is 0
    std::array<std::uint32_t, 3> oneOf;
    // Number of valid entries at the front of oneOf; 0 switches to the upper-bound test against
    // maximum.
    std::size_t count;
};

// Every rule matching a frame is applied, so one command may have several, as SetCharging does for
// p0 and p1. For example, SetDigitalMode with p0 = 1 is not in {0, 2, 3} and yields
// "SetDigitalMode p0 = 0x1, expected 0x0, 0x2 or 0x3".
constexpr ParamRule paramRules[] = {
    {catHwInfo, 3, 1, "ReadSessionBlock p1", 64, {}, 0},
    {catHwInfo, 4, 0, "Statistics p0", 0, {0, 0xFFFFFFFF}, 2},
    {catFlash, 1, 1, "Flash Read p1", 64, {}, 0},
    {catFlash, 5, 0, "Flash Lock p0", 0, {0, 1}, 2},
    {catDeviceControl, 0, 2, "SetClock p2", 0, {0}, 1},
    {catIoConfig, 2, 0, "SetDigitalMode p0", 0, {0, 2, 3}, 3},
    {catGuitar, 6, 0, "SetMode p0", 0, {0, 2}, 2},
    {catGuitar, 7, 0, "SetCharging p0", 0xFF, {}, 0},
    {catGuitar, 7, 1, "SetCharging p1", 0xFF, {}, 0},
};

// (bits to set, bits to clear) of ChangeFlags: the Settings page's start-up command, the
// S/PDIF format and input saturation.
constexpr std::pair<std::uint32_t, std::uint32_t> hwFlagPairs[] = {
    {1, 0}, {2, 0}, {0, 2}, {0x10000, 0}, {0, 0x10000},
};

// (mask to keep, flags to set) of ChangeDriverFlags: rate lock on and off, surround on
// and off.
constexpr std::pair<std::uint32_t, std::uint32_t> driverFlagPairs[] = {
    {0xFFFFFFFF, 1},
    {0xFFFFFFFE, 0},
    {0xFFFFFFFF, 2},
    {0xFFFFFFFD, 0},
};

struct RequestRule
{
    std::uint32_t code;
    const char* name;
    // Compared with request word 1.
    std::uint32_t subCode;
    // For example, SetBufferSize has one argument in word 3, so words 4 to 15 of the 64-byte
    // request must be zero.
    std::uint32_t arguments; // words from word 3 on; every later word is zero
};

constexpr RequestRule requestRules[] = {
    {reqMapStreamBlock, "MapStreamBlock", 2, 1},
    {reqReleaseStreamBlock, "ReleaseStreamBlock", 0, 0},
    {reqGetDriverInfo, "GetDriverInfo", 0, 0},
    {reqReserveChannel, "ReserveChannel", 0, 2},
    {reqStartStream, "StartStream", 0, 0},
    {reqStopStream, "StopStream", 0, 0},
    {reqMapStatisticsBlock, "MapStatisticsBlock", 0, 0},
    {reqResetStatistics, "ResetStatistics", 0, 0},
    {reqSetBufferSize, "SetBufferSize", 0, 1},
    {reqChangeDriverFlags, "ChangeDriverFlags", 0, 2},
    {reqGetCoreAudioRate, "GetCoreAudioRate", 0, 0},
    {reqSetCoreAudioRate, "SetCoreAudioRate", 0, 1},
    {reqSetStreamEvent, "SetStreamEvent", 0, 2},
    {reqReadEventLogEntry, "ReadEventLogEntry", 0, 1},
};

// Upper bound, exclusive, for the index in word 3 of ReadEventLogEntry.
constexpr std::uint32_t eventLogEntries = 16384;

// Linear search returning the first rule with the code. Null for an unknown code:
// checkDriverRequest reports it, and describe prints "request N" instead.
const RequestRule* findRequest(std::uint32_t code)
{
    for (const auto& r : requestRules)
        if (r.code == code)
            return &r;
    return nullptr;
}

struct CommandName
{
    std::uint32_t category, command;
    const char* name;
};

constexpr CommandName commandNames[] = {
    {catHwInfo, 0, "GetHwInfo"},
    {catHwInfo, 1, "Poll"},
    {catHwInfo, 3, "ReadSessionBlock"},
    {catHwInfo, 4, "Statistics"},
    {catFlash, 0, "Flash Erase"},
    {catFlash, 1, "Flash Read"},
    {catFlash, 2, "Flash Write"},
    {catFlash, 3, "Flash Status"},
    {catFlash, 4, "Flash SessionBase"},
    {catFlash, 5, "Flash Lock"},
    {catDeviceControl, 0, "SetClock"},
    {catDeviceControl, 1, "GetClock"},
    {catDeviceControl, 3, "ChangeFlags"},
    {catDeviceControl, 4, "GetFlags"},
    {catDeviceControl, 5, "Identify"},
    {catPhysOutput, 0, "Output SetGain"},
    {catPhysOutput, 1, "Output GetGain"},
    {catPhysOutput, 2, "Output SetMute"},
    {catPhysOutput, 3, "Output GetMute"},
    {catPhysOutput, 8, "Output SetNominal"},
    {catPhysOutput, 9, "Output GetNominal"},
    {catPhysInput, 8, "Input SetNominal"},
    {catPhysInput, 9, "Input GetNominal"},
    {catPlaybackMix, 0, "Playback SetGain"},
    {catPlaybackMix, 1, "Playback GetGain"},
    {catPlaybackMix, 2, "Playback SetMute"},
    {catPlaybackMix, 3, "Playback GetMute"},
    {catPlaybackMix, 4, "Playback SetSolo"},
    {catPlaybackMix, 5, "Playback GetSolo"},
    {catMonitorMix, 0, "Monitor SetGain"},
    {catMonitorMix, 1, "Monitor GetGain"},
    {catMonitorMix, 2, "Monitor SetMute"},
    {catMonitorMix, 3, "Monitor GetMute"},
    {catMonitorMix, 4, "Monitor SetSolo"},
    {catMonitorMix, 5, "Monitor GetSolo"},
    {catMonitorMix, 6, "Monitor SetPan"},
    {catMonitorMix, 7, "Monitor GetPan"},
    {catIoConfig, 2, "SetDigitalMode"},
    {catIoConfig, 3, "GetDigitalMode"},
    {catIoConfig, 4, "SetPhantom"},
    {catIoConfig, 5, "GetPhantom"},
    {catIoConfig, 6, "SetIsocMap"},
    {catIoConfig, 7, "GetIsocMap"},
    {catGuitar, 6, "Guitar SetMode"},
    {catGuitar, 7, "Guitar SetCharging"},
    {catGuitar, 8, "Guitar GetCharging"},
};

std::string hex(std::uint32_t v)
{
    // 16 bytes hold "0x", up to eight hex digits and the terminating NUL.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Unlisted pairs get a numeric name, e.g. category 4 command 5 gives "command 4.5".
std::string commandName(std::uint32_t category, std::uint32_t command)
{
    for (const auto& c : commandNames)
        if (c.category == category && c.command == command)
            return c.name;
    return "command " + std::to_string(category) + "." + std::to_string(command);
}

// Requests that mark the handle as the streaming client via becomeStreaming.
bool isStreamingRequest(std::uint32_t code)
{
    return code == reqMapStreamBlock || code == reqReleaseStreamBlock ||
           code == reqReserveChannel || code == reqStartStream || code == reqStopStream ||
           code == reqSetStreamEvent;
}

// For a known kind, the expected word is fixed and the function returns before recording anything.
// Only while the kind is unknown are distinct version words collected, so that becomeStreaming can
// later report the ones that were not 1.
void checkVersionWord(ProtocolCheck::Sender& sender, std::uint32_t version, const std::string& name,
                      std::vector<std::string>& found)
{
    using Kind = ProtocolCheck::Sender::Kind;
    switch (sender.kind)
    {
    case Kind::deviceObject:
        if (version != 0)
            found.push_back(name + " version word " + hex(version) +
                            " from a device object, expected 0");
        return;
    case Kind::streaming:
        if (version != 1)
            found.push_back(name + " version word " + hex(version) +
                            " from the streaming client, expected 1");
        return;
    case Kind::unknown:
        if (version > 1)
            found.push_back(name + " version word " + hex(version) + ", expected 0 or 1");
        // For example, frames with version 0 and then 1 report "version word 0x1 after 0x0 on the
        // same handle" once. Because 1 is then recorded, later frames with 0 or 1 raise no further
        // mismatch.
        if (!sender.versions.empty() && std::find(sender.versions.begin(), sender.versions.end(),
                                                  version) == sender.versions.end())
            found.push_back(name + " version word " + hex(version) + " after " +
                            hex(sender.versions.front()) + " on the same handle");
        break;
    }
    if (std::find(sender.versions.begin(), sender.versions.end(), version) == sender.versions.end())
        sender.versions.push_back(version);
}

// Returns at once when already streaming, so each earlier version word is reported at most once,
// at the switch.
void becomeStreaming(ProtocolCheck::Sender& sender, std::vector<std::string>& found)
{
    if (sender.kind == ProtocolCheck::Sender::Kind::streaming)
        return;
    for (std::uint32_t v : sender.versions)
        if (v != 1)
            found.push_back("command frames with version word " + hex(v) +
                            " on the streaming client's handle, expected 1");
    sender.kind = ProtocolCheck::Sender::Kind::streaming;
}

void checkCommand(ProtocolCheck::Sender& sender, const Profile& device,
                  const std::vector<std::uint8_t>& in, std::vector<std::string>& found)
{
    // A frame shorter than the 28-byte header gets no message here.
    if (in.size() < frameHeaderBytes)
        return; // the device model reports the size
    const std::uint32_t category = getWord(in, 4), command = getWord(in, 5);
    const std::string name = commandName(category, command);
    // Parameter i is frame word 7 + i. getWord gives 0 past the end, so parameters missing from a
    // short frame are checked as 0.
    auto p = [&](std::size_t i) { return getWord(in, 7 + i); };

    // Word 2 is the version word and word 3 the sequence word, which must be 0.
    checkVersionWord(sender, getWord(in, 2), name, found);
    if (getWord(in, 3) != 0)
        found.push_back(name + " sequence word " + hex(getWord(in, 3)) + ", expected 0");

    for (const auto& rule : paramRules)
    {
        if (rule.category != category || rule.command != command)
            continue;
        const std::uint32_t v = p(rule.param);
        // With count 0 the value passes if it is at most maximum. Otherwise it must equal one of
        // the first count entries of oneOf.
        const bool ok = rule.count == 0
                            ? v <= rule.maximum
                            : std::find(rule.oneOf.begin(), rule.oneOf.begin() + rule.count, v) !=
                                  rule.oneOf.begin() + rule.count;
        if (!ok)
        {
            // Builds the allowed text, e.g. "0x0, 0x2 or 0x3" for three values, or "at most 0x40"
            // for a bound.
            std::string allowed;
            if (rule.count == 0)
                allowed = "at most " + hex(rule.maximum);
            else
                for (std::size_t i = 0; i < rule.count; ++i)
                    allowed += (i == 0                ? ""
                                : i + 1 == rule.count ? " or "
                                                      : ", ") +
                               hex(rule.oneOf[i]);
            found.push_back(std::string(rule.name) + " = " + hex(v) + ", expected " + allowed);
        }
    }

    // p0 holds the bits to set and p1 the bits to clear, and the pair must match a table entry
    // exactly. For example (1, 2) is reported even though (1, 0) and (0, 2) are both listed.
    if (category == catDeviceControl && command == 3)
    {
        const std::pair<std::uint32_t, std::uint32_t> pair{p(0), p(1)};
        if (std::find(std::begin(hwFlagPairs), std::end(hwFlagPairs), pair) ==
            std::end(hwFlagPairs))
            found.push_back("ChangeFlags sets " + hex(pair.first) + " and clears " +
                            hex(pair.second) + ", not a pair the console sends");
    }
    // Sectors below 0x10000 are 0x2000 bytes and the rest 0x10000. So 0x4000 passes, while 0x12000
    // is reported because its sector starts at 0x10000.
    if (category == catFlash && command == 0 && p(0) != sectorStart(p(0)))
        found.push_back("Flash Erase of " + hex(p(0)) + ", not the start of a sector");
    // Reported whatever the parameters, whenever the profile has the DSP flag.
    if (category == catFlash && command == 5 && (device.flags & caps::dsp) != 0)
        found.push_back("Flash Lock sent to a device with a DSP");
}

void checkDriverRequest(ProtocolCheck::Sender& sender, const std::vector<std::uint8_t>& in,
                        std::vector<std::string>& found)
{
    // The length is not checked; missing words read as 0, so an empty input shows up as unknown
    // request 0.
    const std::uint32_t code = getWord(in, 2);
    const RequestRule* rule = findRequest(code);
    if (rule == nullptr)
    {
        found.push_back("unknown driver request " + std::to_string(code));
        return;
    }
    const std::string name = rule->name;
    // MapStatisticsBlock marks a device object only when it is the first request on the handle. A
    // later streaming request still overrides this through becomeStreaming.
    if (code == reqMapStatisticsBlock && !sender.anyRequest)
        sender.kind = ProtocolCheck::Sender::Kind::deviceObject;
    if (isStreamingRequest(code))
        becomeStreaming(sender, found);

    if (getWord(in, 0) != 0)
        found.push_back(name + " status word " + hex(getWord(in, 0)) + ", expected 0");
    if (getWord(in, 1) != rule->subCode)
        found.push_back(name + " sub-code " + std::to_string(getWord(in, 1)) + ", expected " +
                        std::to_string(rule->subCode));
    // Checks words from the end of the arguments up to word 15, but reports only the first nonzero
    // one.
    for (std::size_t w = 3 + rule->arguments; w < driverRequestBytes / 4; ++w)
        if (getWord(in, w) != 0)
        {
            found.push_back(name + " word " + std::to_string(w) + " = " + hex(getWord(in, w)) +
                            ", unused words are zero");
            break;
        }

    // Words 3 and 4 feed the per-code checks below. ChangeDriverFlags must send an exact listed
    // (keep mask, set flags) pair.
    const std::uint32_t w3 = getWord(in, 3), w4 = getWord(in, 4);
    switch (code)
    {
    case reqMapStreamBlock:
        if (w3 != 1)
            found.push_back(name + " word 3 = " + hex(w3) + ", expected 1");
        break;
    case reqReserveChannel:
        if (w3 > 1)
            found.push_back(name + " direction " + hex(w3) + ", expected 0 or 1");
        break;
    case reqChangeDriverFlags:
        if (std::find(std::begin(driverFlagPairs), std::end(driverFlagPairs),
                      std::make_pair(w3, w4)) == std::end(driverFlagPairs))
            found.push_back(name + " keeps " + hex(w3) + " and sets " + hex(w4) +
                            ", not a pair the console sends");
        break;
    case reqReadEventLogEntry:
        // For example, index 16384 is reported, while 16383 passes.
        if (w3 >= eventLogEntries)
            found.push_back(name + " index " + std::to_string(w3) + ", expected below " +
                            std::to_string(eventLogEntries));
        break;
    default:
        break;
    }
}
} // namespace

// anyRequest is set only after dispatch, so a handle's first request is still checked as first. It
// is set for every control code, including ones with no checks.
void ProtocolCheck::check(Sender& sender, const Profile& device, std::uint32_t controlCode,
                          const std::vector<std::uint8_t>& input, std::vector<std::string>& found)
{
    switch (controlCode)
    {
    case ioctlHwCommand:
        checkCommand(sender, device, input, found);
        break;
    case ioctlDriverRequest:
        checkDriverRequest(sender, input, found);
        break;
    case ioctlOutputReady:
        becomeStreaming(sender, found);
        break;
    default:
        break;
    }
    sender.anyRequest = true;
}

// Builds "process[pid] handle N device N: " followed by the request. A missing process name prints
// as "?".
std::string ProtocolCheck::describe(const LogEntry& e)
{
    std::string line = e.process.empty() ? std::string("?") : e.process;
    line += "[" + std::to_string(e.pid) + "] handle " + std::to_string(e.connection) + " device " +
            std::to_string(e.device) + ": ";
    // Prints hex input words in [from, to), stopping before any partial word at the end of the
    // input.
    auto words = [&](std::size_t from, std::size_t to)
    {
        std::string text;
        for (std::size_t i = from; i < to && 4 * i + 4 <= e.input.size(); ++i)
            text += " " + hex(e.inputWord(i));
        return text;
    };
    switch (e.controlCode)
    {
    case ioctlDriverVersion:
        line += "DRIVER_VERSION";
        break;
    case ioctlOutputReady:
        line += "OUTPUT_READY";
        break;
    case ioctlHwCommand:
    {
        line += commandName(e.inputWord(4), e.inputWord(5)) + " (" +
                std::to_string(e.inputWord(4)) + "." + std::to_string(e.inputWord(5)) +
                ") length " + std::to_string(e.inputWord(1)) + " version " +
                std::to_string(e.inputWord(2));
        // Shows at most eight parameter words (words 7 to 14). For example, a 20-word frame prints
        // those eight followed by " ...".
        const std::size_t shown = std::min<std::size_t>(e.input.size() / 4, 7 + 8);
        if (shown > 7)
            line += " params" + words(7, shown) + (e.input.size() / 4 > shown ? " ..." : "");
        // Input byte count against the output size the caller asked for.
        line += ", " + std::to_string(e.input.size()) + "/" + std::to_string(e.outSize) + " bytes";
        // Status and device result, word 6, appear only for a successful call whose output holds a
        // full header.
        if (e.succeeded && e.output.size() >= frameHeaderBytes)
            line +=
                ", status " + hex(e.outputWord(0)) + " result " + std::to_string(e.outputWord(6));
        break;
    }
    case ioctlDriverRequest:
    {
        const RequestRule* rule = findRequest(e.inputWord(2));
        line += rule != nullptr ? rule->name : "request " + std::to_string(e.inputWord(2));
        // Trailing zero words are left out. For example, arguments 1, 0, 5, 0 print words 3 to 5
        // as "0x1 0x0 0x5".
        std::size_t last = 3;
        for (std::size_t w = 3; w < e.input.size() / 4; ++w)
            if (e.inputWord(w) != 0)
                last = w + 1;
        if (last > 3)
            line += " args" + words(3, last);
        // Only the status word is printed for driver requests, and only when the call succeeded
        // with at least one output word.
        if (e.succeeded && e.output.size() >= 4)
            line += ", status " + hex(e.outputWord(0));
        break;
    }
    default:
        line += "control code " + hex(e.controlCode);
        break;
    }
    // Appended for every control code, after any status.
    if (!e.succeeded)
        line += ", call failed";
    return line;
}
} // namespace sim
