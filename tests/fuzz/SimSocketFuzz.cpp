// Packets as the simulated driver's sockets receive them from other processes: requests on
// a device socket (with or without a descriptor handed over), text commands on the control
// socket and requests of the OS-volume service, each read and answered by the driver's
// server threads. The input is a run of records: a selector byte, a 16-bit little-endian
// length, then that many bytes (fewer when the input ends first), each sent as one packet.
// Selector bits 0..1: 0 device socket, 1 control socket, 2 OS-volume socket, 3 device
// socket with an event descriptor attached. Bit 2 clear: a device or OS-volume packet gets
// the magic word and the sizes of a well-formed one (padded or cut to its request size),
// so that mutations reach the requests; bit 2 set: sent as it is.
//
// One driver and one connection per socket serve the whole run: a connection costs a
// server thread. A run of records for one socket is sent at once and then answered, so a
// round trip serves the run. A connection the driver closes (on a malformed packet) is
// opened again for the packets behind that one.
// After each input the stream is released and what control commands set is put back;
// when an input changed what is plugged or Windows' volume, a fresh driver takes over.
#include "simdriver/Protocol.h"
#include "simdriver/SimDriver.h"
#include "simdriver/wire/VolumeWire.h"
#include "simdriver/wire/Wire.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* baseProfile = "kestrane12";
// Each plugged device keeps its flash for the driver's life.
constexpr int maxPlugsPerInput = 2;

struct Packet
{
    std::vector<std::uint8_t> bytes;
    bool handsEvent = false; // an event descriptor goes with it
};

class Connection
{
public:
    // control: the replies are the control socket's, perhaps in parts.
    Connection(std::string socketPath, bool control)
        : path(std::move(socketPath)), controlReplies(control)
    {
    }
    ~Connection() { reset(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the packets in order, all at once, then takes their answers: one round trip
    // for a run of them. The packet the driver closes the connection on gets no answer;
    // those queued behind it are sent again on a new connection.
    void exchange(const std::vector<Packet>& packets)
    {
        std::size_t next = 0;
        while (next < packets.size())
        {
            if (fd < 0)
                fd = simwire::connectTo(path);
            if (fd < 0)
                return;
            std::size_t sent = next;
            while (sent < packets.size() && send(packets[sent]))
                ++sent;
            std::size_t answered = next;
            while (answered < sent && receive())
                ++answered;
            if (answered < sent)
            {
                reset();
                next = answered + 1;
            }
            else if (sent < packets.size())
            {
                reset();
                next = sent > next ? sent : sent + 1;
            }
            else
                next = sent;
        }
    }

    bool isOpen() const { return fd >= 0; }

private:
    bool send(const Packet& packet)
    {
        if (!packet.handsEvent)
            return simwire::sendPacket(fd, packet.bytes, {});
        const int event = ::eventfd(0, EFD_CLOEXEC);
        const bool sent = event >= 0 && simwire::sendPacket(fd, packet.bytes, {event});
        if (event >= 0)
            ::close(event);
        return sent;
    }

    bool receive()
    {
        if (controlReplies)
        {
            std::string reply;
            const bool answered =
                simwire::receiveControlReply(fd, reply, -1) == simwire::ReceiveResult::received;
            fuzzsupport::keep(reply.size());
            return answered;
        }
        std::vector<std::uint8_t> reply;
        std::vector<int> fds;
        const bool answered = simwire::receivePacket(fd, reply, fds);
        for (int f : fds)
            ::close(f);
        fuzzsupport::keep(reply.size());
        return answered;
    }

    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::string path;
    bool controlReplies;
    int fd = -1;
};

// The words of a control command, split as the driver splits them.
std::vector<std::string> commandWords(const std::vector<std::uint8_t>& packet)
{
    const std::string line(packet.begin(), packet.end());
    std::istringstream in(line);
    std::vector<std::string> words;
    if (line.find('\n') != std::string::npos)
    {
        for (std::string word; std::getline(in, word, '\n');)
            if (!word.empty())
                words.push_back(word);
    }
    else
    {
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

// What one input did, as far as the reset after it must know.
struct InputUse
{
    int plugs = 0;
    bool volumeChanged = false;
    bool streamMapped = false; // a device request asked for the stream block

    // False for a command left out: a delay fault (it holds answers for real time) and
    // plugs beyond the input's share.
    bool admit(const std::vector<std::uint8_t>& packet)
    {
        const auto words = commandWords(packet);
        if (words.empty())
            return true;
        const std::string& name = words[0];
        if (name == "fault" && words.size() > 2 && words[2] == "delay")
            return false;
        if (name == "plug" && ++plugs > maxPlugsPerInput)
            return false;
        if (name.rfind("os-", 0) == 0 && name != "os-list")
            volumeChanged = true;
        return true;
    }
};

class Setup
{
public:
    Setup() : root(fuzzsupport::scratchFolder() + "/socket-run") { start(); }

    void run(const std::uint8_t* data, std::size_t size)
    {
        InputUse use;
        // Runs of packets for one connection go together; the order across connections
        // is kept.
        Connection* target = nullptr;
        std::vector<Packet> batch;
        auto flush = [&]
        {
            if (target != nullptr && !batch.empty())
                target->exchange(batch);
            batch.clear();
        };
        std::size_t at = 0;
        while (at + 3 <= size)
        {
            const std::uint8_t selector = data[at];
            const std::size_t length = std::size_t(data[at + 1]) | std::size_t(data[at + 2]) << 8;
            at += 3;
            const std::size_t taken = std::min(length, size - at);
            Packet packet{{data + at, data + at + taken}, (selector & 3) == 3};
            at += taken;
            if ((selector & 4) == 0)
                wellFormed(selector & 3, packet.bytes);
            Connection* to = connectionFor(selector & 3, packet.bytes, use);
            if (to == nullptr)
                continue;
            if (to != target)
                flush();
            target = to;
            batch.push_back(std::move(packet));
        }
        flush();
        afterInput(use);
    }

private:
    void start()
    {
        driver = std::make_unique<sim::SimDriver>(root);
        driver->setRequestLogLimit(64);
        baseId = driver->plug(*sim::findProfile(baseProfile));
        device = std::make_unique<Connection>(
            driver->interfacePath(baseId) + "/" + simwire::deviceSocketName, false);
        control = std::make_unique<Connection>(root + "/" + simwire::controlSocketName, true);
        volume = std::make_unique<Connection>(root + "/" + simwire::volume::socketName, false);
    }

    static void wellFormed(int socket, std::vector<std::uint8_t>& packet)
    {
        if (socket == 0 || socket == 3)
        {
            simwire::RequestHeader header{};
            packet.resize(std::max(packet.size(), sizeof header));
            std::memcpy(&header, packet.data(), sizeof header);
            header.magic = simwire::requestMagic;
            header.inSize = std::uint32_t(packet.size() - sizeof header);
            std::memcpy(packet.data(), &header, sizeof header);
        }
        else if (socket == 2)
        {
            packet.resize(sizeof(simwire::volume::Request));
            const std::uint32_t magic = simwire::volume::requestMagic;
            std::memcpy(packet.data(), &magic, sizeof magic);
        }
    }

    // The connection that takes the packet; null for one left out.
    Connection* connectionFor(int socket, const std::vector<std::uint8_t>& packet, InputUse& use)
    {
        switch (socket)
        {
        case 1:
            return use.admit(packet) ? control.get() : nullptr;
        case 2:
        {
            // A subscription turns the connection into one of notifications with no
            // answer to wait for: those requests are left out.
            namespace vw = simwire::volume;
            if (packet.size() >= 8)
            {
                std::uint32_t op;
                std::memcpy(&op, packet.data() + 4, 4);
                if (op == vw::opSubscribeEndpoint || op == vw::opOpenMixer)
                    return nullptr;
            }
            return volume.get();
        }
        default:
            use.streamMapped = use.streamMapped || mapsStream(packet);
            return device.get();
        }
    }

    void afterInput(const InputUse& use)
    {
        if (use.volumeChanged || driver->devices() != std::vector<sim::DeviceId>{baseId})
        {
            device.reset();
            control.reset();
            volume.reset();
            driver.reset();
            start();
            return;
        }
        // A stream the input started stops with the block's release, as with the handle's
        // close.
        if (use.streamMapped && device->isOpen())
            device->exchange({{releaseRequest()}});
        driver->clearFaults(baseId);
        driver->setStrict(false);
        driver->clearViolations();
        driver->clearRequestLog();
        sim::SimDevice& d = driver->device(baseId);
        const sim::Profile& p = d.profile();
        d.setFirmwareVersions(p.dspVersion, p.armVersion, p.fpgaVersion);
        d.setPollStatus(0);
        for (std::uint32_t i = 0; i < p.physicalOutputs; ++i)
            d.setOutputMeter(int(i), 0);
        for (std::uint32_t i = 0; i < p.physicalInputs; ++i)
            d.setInputMeter(int(i), 0);
    }

    static bool mapsStream(const std::vector<std::uint8_t>& packet)
    {
        namespace sp = sim::proto;
        simwire::RequestHeader header;
        if (packet.size() < sizeof header + 12)
            return false;
        std::memcpy(&header, packet.data(), sizeof header);
        std::uint32_t request;
        std::memcpy(&request, packet.data() + sizeof header + 8, 4);
        return header.code == sp::ioctlDriverRequest && request == sp::reqMapStreamBlock;
    }

    static std::vector<std::uint8_t> releaseRequest()
    {
        namespace sp = sim::proto;
        std::vector<std::uint8_t> block(sp::driverRequestBytes, 0);
        sp::putWord(block, 2, sp::reqReleaseStreamBlock);
        const simwire::RequestHeader header{simwire::requestMagic,
                                            sp::ioctlDriverRequest,
                                            std::uint32_t(block.size()),
                                            std::uint32_t(block.size()),
                                            0,
                                            0};
        return simwire::makePacket(&header, sizeof header, block.data(), block.size());
    }

    std::string root;
    std::unique_ptr<sim::SimDriver> driver;
    sim::DeviceId baseId = 0;
    std::unique_ptr<Connection> device, control, volume;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Destroyed at exit, which joins the driver's threads.
    static Setup setup;
    setup.run(data, size);
    return 0;
}
