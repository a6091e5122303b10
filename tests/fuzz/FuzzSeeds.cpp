// Writes the seed inputs of every fuzz target, made by our own code: the simulated
// driver's capability records and session image, requests from its command tables and the
// socket packets that carry them, DAT text in the updater's format, registry values and
// event-log entries.
//   fuzz_seeds FOLDER   (FOLDER/<target>/<seed> files)
#include "console/state/ConsoleState.h"
#include "simdriver/DeviceModel.h"
#include "simdriver/Profiles.h"
#include "simdriver/Protocol.h"
#include "simdriver/wire/VolumeWire.h"
#include "simdriver/wire/Wire.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Folder that receives every seed, set from the command line in main before any group is written;
// each target gets a subfolder under it.
std::string root;

// Creates the target's subfolder, ignoring the result of mkdir so an existing folder is fine, then
// writes the bytes as one file named after the seed. If the file cannot be opened, the error is
// printed and that seed is skipped without stopping the run.
void put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string folder = root + "/" + target;
    ::mkdir(folder.c_str(), 0755);
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (f == nullptr)
    {
        std::perror(folder.c_str());
        return;
    }
    // An empty seed skips the write and leaves an empty file.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Appends v low byte first, whatever the host order: 0x01020304 becomes 04 03 02 01.
void word(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

Bytes words(std::initializer_list<std::uint32_t> list)
{
    Bytes b;
    for (std::uint32_t v : list)
        word(b, v);
    return b;
}

void capabilityRecords()
{
    // One seed per simulated profile, named after its key and holding the record the simulator
    // encodes for it.
    for (const auto& p : sim::profiles())
        put("hwinfo_caps", p.key, sim::encodeHwinfo(p));
}

std::string datText(const std::vector<std::uint32_t>& header, std::size_t dataWords)
{
    // The text begins with this fixed prefix. Each quadlet after it is eight hex digits, with nine
    // quadlets to a line.
    std::string text = "1651 1 0 0 0";
    char hex[16];
    // The header is always padded to 64 quadlets, and dataWords quadlets follow it.
    for (std::size_t i = 0; i < 64 + dataWords; ++i)
    {
        // Given header words come first, then zeros up to index 63, then a pattern taken from the
        // index with 32-bit wraparound: i = 64 gives 0x40000000 ^ 0x5A5A = 0x40005A5A.
        const std::uint32_t q = i < header.size() ? header[i]
                                : i < 64          ? 0
                                                  : 0x01000000u * std::uint32_t(i) ^ 0x5A5A;
        // A newline goes before quadlets 0, 9, 18 and so on, so the first one starts a fresh line
        // after the prefix.
        std::snprintf(hex, sizeof hex, (i % 9 == 0) ? "\n%08x" : " %08x", q);
        text += hex;
    }
    return text + "\n";
}

void datImages()
{
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    put("dat_image", "arm", text(datText({1, 0x20000, 8, 0, 0, 0x05080000}, 8)));
    put("dat_image", "dsp", text(datText({3, 0x40000, 4, 0, 0, 0x01020304}, 4)));
    put("dat_image", "relocated", text(datText({1, 0x20000, 16, 0, 0, 0x0600, 0x30000, 16}, 16)));
    // Two seeds that give the parser little to read: one with a different first number, and one
    // with only two quadlets after the prefix.
    put("dat_image", "bad-magic", text("1650 1 0 0 0 00000001\n"));
    put("dat_image", "short", text("1651 1 0 0 0 00000001 00020000\n"));
}

void sessionFiles()
{
    const sim::Profile& profile = *sim::findProfile("kestrane12");
    sim::DeviceModel model(profile, 1, 0x1000);
    const Bytes image = model.defaultSessionImage();
    // A single leading byte of 4 (1 for the legacy seed) comes before the file bytes. The header
    // starts with the magic and the file size.
    Bytes current{4}; // the target puts the device's ids into the header
    word(current, SessionFileHeader::magic);
    word(current, SessionFileHeader::fileBytes);
    // Zero-pads the header so that it fills 64 bytes after the leading byte; the session image
    // follows it.
    current.resize(1 + 64, 0);
    current.insert(current.end(), image.begin(), image.end());
    put("session_file", "current", current);
    // Same seed with the bytes of each 4-byte group reversed, starting after the leading byte,
    // which keeps its place.
    Bytes swapped{4};
    for (std::size_t i = 1; i < current.size(); i += 4)
        for (int k = 3; k >= 0; --k)
            swapped.push_back(current[i + std::size_t(k)]);
    put("session_file", "current-other-order", swapped);
    Bytes legacy{1};
    word(legacy, 2048);
    word(legacy, 0);
    word(legacy, 256);
    // Three words, then zeros up to 8192 bytes after the leading byte.
    legacy.resize(1 + 8192, 0);
    put("session_file", "legacy", legacy);
}

void registryValues()
{
    // Each value file starts with one word and the payload follows. Here the payload is the text
    // with its terminating zero, and "type-only" has no payload.
    Bytes text = words({1});
    for (char c : std::string("Main Rack"))
        text.push_back(std::uint8_t(c));
    text.push_back(0);
    put("registry", "string", text);
    put("registry", "dword", words({4, 256}));
    put("registry", "binary", words({3, 0xDEADBEEF, 7}));
    put("registry", "type-only", words({1}));
}

void eventLogs()
{
    Bytes log;
    // Six entries of eight words in the layout the event-log target reads: word 0 is the
    // timestamp, word 2 the tick frequency, word 4 the type, word 5 the param and bits 8 to 15 of
    // word 6 the extra. For i = 2 that gives timestamp 1148, type 10, param 0xFD and extra 2.
    for (std::uint32_t i = 0; i < 6; ++i)
        for (std::uint32_t w :
             {1000 + 37 * i * i, 0u, 10000000u, 0u, i * 5 % 24, 0xFF - i, (i % 3) << 8, 0u})
            word(log, w);
    put("event_log", "six", log);
    Bytes ended = log;
    // Keeps the first two entries (64 bytes) and appends an entry whose type word is all ones. The
    // target stops reading at the first entry whose type word equals diag::endOfLog.
    ended.resize(64);
    for (std::uint32_t w : {0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0u, 0u, 0u})
        word(ended, w);
    put("event_log", "ended", ended);
}

// A poll reply and the session image as the simulated device answers them.
void deviceReplies()
{
    const sim::Profile& profile = *sim::findProfile("kestrane12");
    sim::DeviceModel model(profile, 1, 0x1000);
    // Leading byte 0 is even, so the target uses the rest as one poll reply. The frame names
    // category 0, command 1, the command that target replaces.
    Bytes poll{0};
    Bytes frame = words({0, 6, 0, 0, 0, 1, 0});
    const sim::Answer a = model.handle(0x1D2004, frame, 312);
    poll.insert(poll.end(), a.output.begin(), a.output.end());
    put("device_replies", "poll", poll);
    // Leading byte 1 is odd, so the rest is cut into 292-byte block replies.
    Bytes session{1};
    // 53 requests, one for each 64-byte step from 0 to 3328. Each reply is 292 bytes, the size the
    // target cuts the input into.
    for (std::uint32_t offset = 0; offset < 3348; offset += 64)
    {
        const sim::Answer r = model.handle(0x1D2004, words({0, 8, 0, 0, 0, 3, 0, offset, 64}), 292);
        session.insert(session.end(), r.output.begin(), r.output.end());
    }
    put("device_replies", "session", session);
    // Keeps the leading byte and the first three replies (877 bytes), so most of the blocks the
    // console asks for get no reply from the input.
    session.resize(1 + 292 * 3);
    put("device_replies", "session-short", session);
}

// Requests built from the simulated driver's own view of the protocol.
void wireRequests()
{
    struct Command
    {
        std::uint32_t category, command, length, request, reply;
    };
    // Each entry gives category, command, the length word, the request size in bytes and the reply
    // size.
    const Command commands[] = {
        {0, 0, 6, 28, 288}, {0, 1, 6, 28, 312}, {0, 3, 8, 36, 292},  {0, 4, 22, 92, 92},
        {1, 0, 7, 32, 308}, {1, 1, 8, 36, 308}, {1, 2, 72, 44, 308}, {1, 3, 8, 28, 308},
        {1, 4, 6, 28, 32},  {1, 5, 7, 32, 308}, {3, 0, 9, 40, 28},   {3, 1, 6, 28, 40},
        {3, 3, 8, 36, 28},  {3, 4, 6, 28, 32},  {3, 5, 6, 28, 28},   {4, 0, 8, 36, 36},
        {4, 9, 8, 36, 36},  {5, 8, 8, 36, 36},  {6, 4, 8, 36, 36},   {8, 6, 9, 40, 40},
        {8, 7, 9, 40, 40},  {9, 2, 7, 32, 28},  {9, 6, 76, 308, 28}, {9, 7, 76, 308, 308},
        {10, 7, 9, 40, 28}, {10, 8, 6, 28, 40},
    };
    for (const auto& c : commands)
    {
        // The leading byte marks the kind of record: 1 for commands, 2 for driver requests, 0 and
        // 3 for the bare records and 0xF0 for control lines. A 16-bit size follows, low byte
        // first.
        Bytes b{1, std::uint8_t(c.reply), std::uint8_t(c.reply >> 8)};
        Bytes frame = words({0, c.length, 0, 0, c.category, c.command, 0, 0x1F0000, 2, 0});
        // Cuts or pads the ten-word frame to the request size. For {0, 3, 8, 36, 292}, the 40
        // bytes lose their last word. For {9, 6, 76, 308, 28}, they are zero-padded to 308 bytes.
        frame.resize(c.request, 0);
        b.insert(b.end(), frame.begin(), frame.end());
        put("sim_wire", "command-" + std::to_string(c.category) + "." + std::to_string(c.command),
            b);
    }
    for (std::uint32_t code : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u, 15u, 16u, 17u, 19u})
    {
        Bytes b{2, 64, 0};
        // The second word is 2 only for code 1, and the fourth word is 0xFFFFFFFE only for code
        // 10. The block is padded to 64 bytes, the size given in the record's size field.
        Bytes block = words({0, code == 1 ? 2u : 0u, code, code == 10 ? 0xFFFFFFFEu : 1u});
        block.resize(64, 0);
        b.insert(b.end(), block.begin(), block.end());
        put("sim_wire", "request-" + std::to_string(code), b);
    }
    put("sim_wire", "version", Bytes{0, 4, 0});
    put("sim_wire", "output-ready", Bytes{3, 0, 0});
    for (const char* line :
         {"list", "meter 1 out 0 0x40000000", "fault 1 busy count=3 target=command:3.0",
          "status 1 3", "log 5", "dump 1", "os-list", "os-volume 1 2 -12", "violations"})
    {
        Bytes b{0xF0, 0, 0};
        b.insert(b.end(), line, line + std::strlen(line));
        // The seed name is the line with spaces, '=', ':' and '.' replaced: "fault 1 busy count=3
        // target=command:3.0" becomes "control-fault_1_busy_count_3_target_command_3_0".
        std::string name = std::string("control-") + line;
        for (char& ch : name)
            if (ch == ' ' || ch == '=' || ch == ':' || ch == '.')
                ch = '_';
        put("sim_wire", name, b);
    }
}

// Runs of socket packets: a selector byte (0 device, 1 control, 2 OS volume, 3 device with
// a descriptor; plus 4: a device or OS-volume packet sent as it is, not made well-formed),
// a 16-bit length and the packet.
void addRecord(Bytes& run, std::uint8_t selector, const Bytes& packet)
{
    // The length is written low byte first.
    run.push_back(selector);
    run.push_back(std::uint8_t(packet.size()));
    run.push_back(std::uint8_t(packet.size() >> 8));
    run.insert(run.end(), packet.begin(), packet.end());
}

Bytes devicePacket(std::uint32_t code, const Bytes& input, std::uint32_t outSize,
                   std::uint32_t numFds = 0)
{
    // Field order: magic, request code, input size, expected output size, descriptor count, then a
    // zero.
    const simwire::RequestHeader header{
        simwire::requestMagic, code, std::uint32_t(input.size()), outSize, numFds, 0};
    return simwire::makePacket(&header, sizeof header, input.data(), input.size());
}

Bytes driverRequest(std::uint32_t code, std::initializer_list<std::uint32_t> args = {})
{
    // Word 1 is 2 only for the stream-block mapping request, and word 2 holds the code. The
    // arguments follow from word 3, and zeros pad the block to the driver's fixed request size.
    Bytes block = words({0, code == sim::proto::reqMapStreamBlock ? 2u : 0u, code});
    for (std::uint32_t a : args)
        word(block, a);
    block.resize(sim::proto::driverRequestBytes, 0);
    // The stream-event request declares one descriptor; the seed pairs it with selector 3 below.
    return devicePacket(sim::proto::ioctlDriverRequest, block, sim::proto::driverRequestBytes,
                        code == sim::proto::reqSetStreamEvent ? 1 : 0);
}

Bytes volumeRequest(std::uint32_t op, std::uint32_t key = 0)
{
    // Value-initialised so that every field not set here is zero before the struct's raw bytes are
    // copied out.
    simwire::volume::Request rq{};
    rq.magic = simwire::volume::requestMagic;
    rq.op = op;
    rq.key = key;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rq);
    return Bytes(bytes, bytes + sizeof rq);
}

void socketPackets()
{
    namespace sp = sim::proto;
    using Text = std::string;
    auto text = [](const Text& t) { return Bytes(t.begin(), t.end()); };
    // A poll frame: category catHwInfo, command 1.
    Bytes poll = words({0, 6, 0, 0, sp::catHwInfo, 1, 0});

    Bytes run;
    addRecord(run, 0, devicePacket(sp::ioctlDriverVersion, {}, 4));
    addRecord(run, 0, driverRequest(sp::reqGetDriverInfo));
    addRecord(run, 0, devicePacket(sp::ioctlHwCommand, poll, 312));
    put("sim_socket", "device-queries", run);

    run.clear();
    addRecord(run, 0, driverRequest(sp::reqSetBufferSize, {256}));
    addRecord(run, 0, driverRequest(sp::reqMapStreamBlock, {1}));
    // Selector 3 sends this request together with a descriptor, matching the count of 1 that
    // driverRequest sets for the stream-event code.
    addRecord(run, 3, driverRequest(sp::reqSetStreamEvent, {5, 0}));
    addRecord(run, 0, driverRequest(sp::reqReserveChannel, {1, 0}));
    addRecord(run, 0, driverRequest(sp::reqReserveChannel, {0, 1}));
    addRecord(run, 0, driverRequest(sp::reqStartStream));
    addRecord(run, 0, devicePacket(sp::ioctlOutputReady, {}, 0));
    addRecord(run, 0, driverRequest(sp::reqStopStream));
    addRecord(run, 0, driverRequest(sp::reqReleaseStreamBlock));
    put("sim_socket", "device-stream", run);

    run.clear();
    addRecord(run, 0, driverRequest(sp::reqMapStatisticsBlock));
    addRecord(run, 0, driverRequest(sp::reqReadEventLogEntry, {0}));
    addRecord(run, 0, driverRequest(sp::reqChangeDriverFlags, {0xFFFFFFFEu, 1}));
    addRecord(run, 0, driverRequest(sp::reqGetCoreAudioRate));
    put("sim_socket", "device-diagnostics", run);

    // Packets that are no requests: a wrong magic, a length that is not the input's, too
    // short for a header; each closes the connection, and the next opens it again.
    run.clear();
    Bytes wrongMagic = devicePacket(sp::ioctlDriverVersion, {}, 4);
    wrongMagic[0] ^= 0xFF;
    addRecord(run, 4, wrongMagic);
    Bytes wrongLength = driverRequest(sp::reqGetDriverInfo);
    // Overwrites one byte of the packet so that it no longer matches the input it carries.
    wrongLength[8] = 63;
    addRecord(run, 4, wrongLength);
    addRecord(run, 4, Bytes{1, 2, 3});
    addRecord(run, 0, driverRequest(sp::reqGetDriverInfo));
    put("sim_socket", "device-malformed", run);

    // Control commands, a group a seed, with device requests where they show the effect.
    const Bytes getHwInfo =
        devicePacket(sp::ioctlHwCommand, words({0, 6, 0, 0, sp::catHwInfo, 0, 0}), 288);
    const struct
    {
        const char* name;
        std::vector<Text> lines; // "@poll", "@hwinfo", "@bad": that device request
    } controlRuns[] = {
        {"control-read",
         {"help", "list", "profiles", "dump 1", "log 3", "violations", "os-list", "quit"}},
        {"control-meter-status",
         {"meter 1 out 0 0x40000000", "meter\n1\nin\n29\n7\n", "status 1 20000100", "@poll"}},
        {"control-fault",
         {"fault 1 refuse value=9 target=command:0.1 count=2", "@poll",
          "fault 1 short value=8 target=ioctl:1D2004", "@poll",
          "fault 1 status value=0xC0000001 target=request:3 ms=50", "fault 1 fewer-words value=2",
          "fault 1 busy target=any count=-1", "@poll", "clear-faults 1", "@poll"}},
        {"control-firmware", {"firmware 1 arm=5.7.3 dsp=0x0102030e fpga=1.2.3", "@hwinfo"}},
        {"control-plug",
         {"plug vask4 name=Desk uid=0a5e030000000042 arm=5.6.0 dsp=1.0.0 fpga=0x01000000 quiet",
          "plug\nmarrowick2\nname=Live Room\n", "list", "event 1 arrival name=other",
          "unplug 2 quiet", "unplug 3"}},
        {"control-os-volume",
         {"os-volume 1 0 -6.5", "os-mute 1 1 1", "os-list", "os-endpoint 1 disable",
          "os-foreign endpoint Speakers channels=2", "os-foreign mixer Line channels=4"}},
        {"control-log", {"@poll", "@hwinfo", "@poll", "log 2", "log 0", "log 4294967295"}},
        {"control-strict", {"strict on", "@bad", "violations", "strict off"}},
    };
    for (const auto& c : controlRuns)
    {
        run.clear();
        for (const Text& line : c.lines)
        {
            // Lines starting with '@' become device packets with selector 0, and any other line is
            // sent as control text with selector 1. "@bad" is a hardware command whose frame is
            // only four words long.
            if (line == "@poll")
                addRecord(run, 0, devicePacket(sp::ioctlHwCommand, poll, 312));
            else if (line == "@hwinfo")
                addRecord(run, 0, getHwInfo);
            else if (line == "@bad")
                addRecord(run, 0, devicePacket(sp::ioctlHwCommand, words({0, 9, 0, 0}), 64));
            else
                addRecord(run, 1, text(line));
        }
        put("sim_socket", c.name, run);
    }

    run.clear();
    namespace vw = simwire::volume;
    addRecord(run, 2, volumeRequest(vw::opOpenEnumerator));
    addRecord(run, 2, volumeRequest(vw::opListEndpoints));
    addRecord(run, 2, volumeRequest(vw::opActivateVolume, 1));
    addRecord(run, 2, volumeRequest(vw::opGetState, 1));
    addRecord(run, 2, volumeRequest(vw::opListMixers));
    // Selector 6 is 2 plus 4: four raw bytes sent on the OS-volume connection as they are, without
    // being made into a request.
    addRecord(run, 6, Bytes{0x51, 0x4F, 0x56, 0x5A});
    put("sim_socket", "volume", run);
}
} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the output folder; anything else exits with status 2.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    root = argv[1];
    ::mkdir(root.c_str(), 0755);
    capabilityRecords();
    datImages();
    sessionFiles();
    registryValues();
    eventLogs();
    wireRequests();
    socketPackets();
    deviceReplies();
    return 0;
}
