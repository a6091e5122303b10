// Packets as the simulated driver's sockets receive them from other processes: requests on
// a device socket (with or without a descriptor handed over), text commands on the control
// socket and requests of the OS-volume service, each read and answered by the driver's
// server threads. The input is a run of records: a selector byte, a 16-bit little-endian
// length, then that many bytes (fewer when the input ends first), each sent as one packet.
// Selector bits 0..1: 0 device socket, 1 control socket, 2 OS-volume socket, 3 device
// socket with an event descriptor attached.
#include "simdriver/SimDriver.h"
#include "simdriver/wire/VolumeWire.h"
#include "simdriver/wire/Wire.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Setup
{
    Setup()
    {
        root = fuzzsupport::scratchFolder() + "/socket-run";
        driver = std::make_unique<sim::SimDriver>(root);
        driver->setRequestLogLimit(64);
        const sim::DeviceId id = driver->plug(*sim::findProfile("kestrane12"));
        devicePath = driver->interfacePath(id) + "/" + simwire::deviceSocketName;
    }
    std::string root, devicePath;
    std::unique_ptr<sim::SimDriver> driver;
};

// Control commands that change nothing for good and never block: no plugging, no faults
// (a delay would hold the answer), no quit.
bool harmlessCommand(const std::vector<std::uint8_t>& packet)
{
    static const char* const allowed[] = {
        "help",       "list", "profiles", "meter",     "status",  "strict", "log",
        "violations", "dump", "os-list",  "os-volume", "os-mute", "event",  "clear-faults"};
    const std::string line(packet.begin(), packet.end());
    const std::string first = line.substr(0, line.find(' '));
    for (const char* name : allowed)
        if (first == name)
            return true;
    return false;
}

// One connection per socket for the length of an input, opened again when the driver
// closed it (it does so on a malformed packet).
class Connection
{
public:
    explicit Connection(std::string socketPath) : path(std::move(socketPath)) {}
    ~Connection() { reset(); }

    // Sends the packet and takes the answer, if one comes before the driver closes.
    void exchange(const std::vector<std::uint8_t>& packet, int handedFd)
    {
        if (fd < 0)
            fd = simwire::connectTo(path);
        if (fd < 0)
            return;
        const bool sent = handedFd >= 0 ? simwire::sendPacket(fd, packet, {handedFd})
                                        : simwire::sendPacket(fd, packet, {});
        std::vector<std::uint8_t> reply;
        std::vector<int> fds;
        const bool answered = sent && simwire::receivePacket(fd, reply, fds);
        for (int f : fds)
            ::close(f);
        fuzzsupport::keep(reply.size());
        if (!answered)
            reset();
    }

private:
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::string path;
    int fd = -1;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Destroyed at exit, which joins the threads of the connections closed meanwhile.
    static Setup instance;
    Setup* const setup = &instance;
    Connection device(setup->devicePath);
    Connection control(setup->root + "/" + simwire::controlSocketName);
    Connection volume(setup->root + "/" + simwire::volume::socketName);
    std::size_t at = 0;
    while (at + 3 <= size)
    {
        const std::uint8_t selector = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | std::size_t(data[at + 2]) << 8;
        at += 3;
        const std::size_t taken = std::min(length, size - at);
        std::vector<std::uint8_t> packet(data + at, data + at + taken);
        at += taken;
        switch (selector & 3)
        {
        case 0:
            device.exchange(packet, -1);
            break;
        case 1:
            if (harmlessCommand(packet))
                control.exchange(packet, -1);
            break;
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
                    break;
            }
            volume.exchange(packet, -1);
            break;
        }
        case 3:
        {
            const int event = ::eventfd(0, EFD_CLOEXEC);
            device.exchange(packet, event);
            if (event >= 0)
                ::close(event);
            break;
        }
        }
    }
    return 0;
}
