/*
 * Provides the test side of the simulated driver's sockets: a temporary runtime folder exported
 * through an environment variable, a device server that answers requests through a handler, and an
 * event server that broadcasts to connected clients. Each server listens on a socket under a
 * folder that TempRuntime makes. Each runs an accept thread that polls the listening socket
 * together with a wake pipe, and its destructor stops that thread by writing a byte into the pipe.
 * FakeDevice gives each accepted connection its own thread, which decodes a request header, calls
 * the handler and encodes the reply along with any file descriptors to pass.
 */
#include "FakeDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformtest
{
// A fixed class GUID that the tests register for and send events under.
platform::Guid testClass()
{
    return {0xce673374, 0xf59e, 0x42bd, {0xb7, 0xf9, 0x91, 0x1e, 0x01, 0xb4, 0x0c, 0x3e}};
}

// A second GUID, distinct from testClass, for events that a registration must filter out.
platform::Guid otherClass()
{
    return {0x12345678, 0x9abc, 0xdef0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
}

// Falls back to /tmp when TMPDIR is unset or empty, then exports the new folder with overwrite so
// each instance replaces a previous value.
TempRuntime::TempRuntime()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zumo-platform-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, zero-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = buffer.data();
    ::setenv(simwire::runtimeDirVariable, root.c_str(), 1);
}

// FTW_DEPTH visits a folder's contents before the folder, so remove() finds each folder already
// empty. FTW_PHYS removes symbolic links themselves rather than following them; 16 caps the
// descriptors nftw keeps open.
TempRuntime::~TempRuntime()
{
    ::unsetenv(simwire::runtimeDirVariable);
    ::nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string TempRuntime::classFolder(const platform::Guid& g) const
{
    return simwire::classDir(root, platform::guidToString(g));
}

// mkdir on a folder that already exists fails and is ignored, so several interfaces of one class,
// or repeated calls, share the same parent folders.
std::string TempRuntime::addInterface(const platform::Guid& g, const std::string& name,
                                      const std::map<std::string, std::string>& values)
{
    ::mkdir(simwire::interfacesDir(root).c_str(), 0700);
    ::mkdir(classFolder(g).c_str(), 0700);
    std::string folder = classFolder(g) + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    // Each map entry becomes a file named by its key, holding its text as binary bytes.
    for (const auto& [valueName, content] : values)
        std::ofstream(folder + "/" + valueName, std::ios::binary) << content;
    return folder;
}

// ---------------------------------------------------------------------------------------

FakeDevice::FakeDevice(const std::string& folder, Handler h) : handler(std::move(h))
{
    listenFd = simwire::listenOn(folder + "/" + simwire::deviceSocketName);
    // The pipe exists only so the destructor can wake the accept thread out of its blocking poll.
    if (listenFd < 0 || ::pipe(wakeFds) != 0)
        throw std::runtime_error("fake device cannot listen");
    acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters: wake and join the acceptor so no connection is added, then shut down the open
// connections so their blocking reads end, then join their threads.
FakeDevice::~FakeDevice()
{
    [[maybe_unused]] auto written = ::write(wakeFds[1], "x", 1);
    acceptor.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Entries that serve already closed are -1, and shutdown on -1 just fails, so a reused
        // descriptor number is never touched.
        for (int fd : connectionFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections)
        t.join();
    ::close(listenFd);
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
}

// A failed poll, for example one interrupted by a signal, or a failed accept simply retries. The
// wake byte is never read, so the pipe stays readable.
void FakeDevice::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The descriptor and its thread are added under one lock so the destructor always sees
        // both lists in step.
        std::lock_guard<std::mutex> lock(mutex);
        connectionFds.push_back(fd);
        connections.emplace_back([this, fd] { serve(fd); });
    }
}

// Reads packets until the peer closes, a packet is too short for a header, the handler asks to
// hang up, or a send fails.
void FakeDevice::serve(int fd)
{
    std::vector<std::uint8_t> packet;
    std::vector<int> fds;
    while (simwire::receivePacket(fd, packet, fds))
    {
        // Descriptors sent with a request are closed at once because the handler never receives
        // them.
        for (int f : fds)
            ::close(f);
        FakeRequest request{};
        if (packet.size() < sizeof(request.header))
            break;
        std::memcpy(&request.header, packet.data(), sizeof(request.header));
        request.input.assign(packet.begin() + sizeof(request.header), packet.end());
        FakeReply reply = handler(request);
        if (reply.hangUp)
            break;
        std::vector<std::uint8_t> out = reply.raw;
        // Without a raw reply the packet is the ReplyHeader, one MapRecord per map, then the
        // output bytes; for example, 3 output bytes and 1 map give the header, one record and 3
        // bytes.
        if (out.empty())
        {
            simwire::ReplyHeader rh{simwire::replyMagic, reply.succeeded ? 1u : 0u,
                                    static_cast<std::uint32_t>(reply.output.size()),
                                    static_cast<std::uint32_t>(reply.maps.size())};
            out.resize(sizeof(rh));
            std::memcpy(out.data(), &rh, sizeof(rh));
            for (const auto& m : reply.maps)
            {
                simwire::MapRecord record{m.token, m.size};
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
                out.insert(out.end(), bytes, bytes + sizeof(record));
            }
            out.insert(out.end(), reply.output.begin(), reply.output.end());
        }
        // Map descriptors are passed even when a raw reply replaces the encoded one.
        std::vector<int> sendFds;
        for (const auto& m : reply.maps)
            sendFds.push_back(m.fd);
        bool sent = simwire::sendPacket(fd, out, sendFds);
        // The server owns each map's descriptor and closes it whether or not the send worked.
        for (int f : sendFds)
            ::close(f);
        if (!sent)
            break;
    }
    // Closing here is what the client sees as the driver vanishing.
    std::lock_guard<std::mutex> lock(mutex);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // The slot is marked -1 under the lock so the destructor does not shut down a number that a
    // later open may reuse.
    for (auto& c : connectionFds)
        if (c == fd)
            c = -1;
}

// ---------------------------------------------------------------------------------------

FakeEvents::FakeEvents(const std::string& root)
{
    listenFd = simwire::listenOn(root + "/" + simwire::eventSocketName);
    if (listenFd < 0 || ::pipe(wakeFds) != 0)
        throw std::runtime_error("fake events cannot listen");
    acceptor = std::thread([this] { acceptLoop(); });
}

// There are no per-client threads, so once the acceptor is joined the client sockets can simply be
// closed.
FakeEvents::~FakeEvents()
{
    [[maybe_unused]] auto written = ::write(wakeFds[1], "x", 1);
    acceptor.join();
    for (int fd : clients)
        ::close(fd);
    ::close(listenFd);
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
}

void FakeEvents::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            clients.push_back(fd);
        }
        // Waiters are notified after the lock is released so they can take it at once.
        cv.notify_all();
    }
}

// Returns the predicate's value: false when fewer than n clients connected within 5 seconds.
bool FakeEvents::waitForClients(std::size_t n)
{
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return clients.size() >= n; });
}

// The header is zeroed first, then the GUID's bytes are copied as they are. nameLength counts no
// terminator, and the name's bytes follow the header in one packet.
void FakeEvents::send(std::uint32_t event, const platform::Guid& g, const std::string& name)
{
    simwire::EventHeader header{};
    header.magic = simwire::eventMagic;
    header.event = event;
    std::memcpy(header.classGuid, &g, sizeof(header.classGuid));
    header.nameLength = static_cast<std::uint32_t>(name.size());
    auto packet = simwire::makePacket(&header, sizeof(header), name.data(), name.size());
    // Sending under the lock keeps a concurrent accept from changing the client list; send
    // failures are ignored and no descriptors are passed.
    std::lock_guard<std::mutex> lock(mutex);
    for (int fd : clients)
        simwire::sendPacket(fd, packet, {});
}

// Returns -1 when the memfd cannot be made or sized. The shared mapping writes straight into the
// memfd, and each byte is (i + seed) cut to 8 bits, so seed 250 at i = 10 gives 4.
int makeMemory(std::size_t size, std::uint8_t seed)
{
    int fd = ::memfd_create("platform-test", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return -1;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto* bytes = static_cast<std::uint8_t*>(p);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + seed);
    ::munmap(p, size);
    return fd;
}
} // namespace platformtest
