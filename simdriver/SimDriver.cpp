/*
 * Runs a simulated device driver in user space: a private runtime folder holds Unix sockets that
 * stand in for device interfaces, plus a control socket, an event socket and the OS-volume
 * service's socket. One acceptor thread polls every listener and starts a thread for each accepted
 * connection that fits under the limit. Device connections carry request packets that serveRequest
 * admits, may alter with an injected fault, answers through the device's DeviceModel, checks
 * against the protocol and logs. Plugging builds an interface folder under a hidden name and
 * renames it into place; unplugging hides and removes it, shuts its connections and leaves closing
 * its listener to the acceptor. One mutex guards device records, connections, faults, the log and
 * event clients; setUp runs before the acceptor starts, and shutDown unplugs all devices, stops
 * the acceptor and joins the connection threads.
 */
#include "simdriver/SimDriver.h"

#include "BuildSettings.h"
#include "simdriver/DeviceModel.h"
#include "simdriver/OsVolume.h"
#include "simdriver/Protocol.h"
#include "simdriver/ProtocolCheck.h"
#include "simdriver/StreamClock.h"
#include "simdriver/wire/VolumeWire.h"
#include "simdriver/wire/Wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sim
{
using Clock = std::chrono::steady_clock;

// A target that matches every request sent with this control code, whatever its words.
FaultTarget FaultTarget::control(std::uint32_t code)
{
    FaultTarget t;
    t.kind = Kind::controlCode;
    t.controlCode = code;
    return t;
}

// Matches only driver requests whose word 2 equals requestCode (see targetMatches).
FaultTarget FaultTarget::request(std::uint32_t requestCode)
{
    FaultTarget t;
    t.kind = Kind::driverRequest;
    t.requestCode = requestCode;
    return t;
}

// Matches only hardware commands whose words 4 and 5 equal category and command.
FaultTarget FaultTarget::hwCommand(std::uint32_t category, std::uint32_t command)
{
    FaultTarget t;
    t.kind = Kind::command;
    t.category = category;
    t.command = command;
    return t;
}

// Word i of the request's input bytes, read with proto::getWord; outputWord below does the same
// for the reply.
std::uint32_t LogEntry::inputWord(std::size_t i) const
{
    return proto::getWord(input, i);
}

std::uint32_t LogEntry::outputWord(std::size_t i) const
{
    return proto::getWord(output, i);
}

namespace
{
// Creates every prefix of the path in turn, each with mode 0700; for "/a/b" it makes "/a/" and
// then "/a/b/". Folders that already exist are accepted, and empty parts from doubled slashes are
// skipped.
void makeDirs(const std::string& path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    // A leading slash is kept so an absolute path stays absolute; a relative path is built from
    // the current folder.
    if (!path.empty() && path[0] == '/')
        partial = "/";
    while (std::getline(parts, part, '/'))
    {
        if (part.empty())
            continue;
        partial += part + "/";
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + partial + ": " + std::strerror(errno));
    }
}

// The runtime folder stands where a kernel driver's device objects would: only this user
// may reach it.
void requirePrivateFolder(const std::string& path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below
    // instead of being checked through.
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error("runtime folder " + path + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw std::runtime_error("runtime folder " + path + " belongs to user " +
                                 std::to_string(st.st_uid) + ", not to this user");
    // Any group or other permission bit fails the check, so mode 0750 is refused just like 0777.
    if ((st.st_mode & 077) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw std::runtime_error("runtime folder " + path + " has mode " + mode +
                                 ": other users may reach it (expected 0700)");
    }
}

// Whoever may rename entries of the runtime folder's parent could swap the folder for one
// of their own after it was checked: the parent must be this user's or root's, and either
// closed to others' writes or sticky (entries renamed or removed only by their owners).
void requireSafeParent(const std::string& path)
{
    // Trailing slashes are dropped first, so "/run/x/sim/" gives parent "/run/x"; "sim" gives ".",
    // and "/sim" gives "/".
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const auto slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : folder.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0)
        throw std::runtime_error("cannot inspect " + parent + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error("runtime folder's parent " + parent + " is not a folder");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        throw std::runtime_error("runtime folder's parent " + parent + " belongs to user " +
                                 std::to_string(st.st_uid) + ", neither this user nor root");
    // 022 are the group and other write bits. A parent with mode 1777 passes because it is sticky;
    // 0777 fails.
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw std::runtime_error("runtime folder's parent " + parent + " has mode " + mode +
                                 ": other users may replace the runtime folder");
    }
}

// Name of a process as /proc shows it; empty when it cannot be read.
std::string processName(pid_t pid)
{
    std::string name;
    // /proc/<pid>/comm holds the name followed by a newline; at most 63 characters are read and
    // the newline is stripped below.
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r"))
    {
        char text[64] = {};
        if (std::fgets(text, sizeof text, f) != nullptr)
            name = text;
        std::fclose(f);
    }
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    // An empty vector writes nothing and still leaves an empty file behind.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

// Formats the interface GUID from the build settings in the usual braced text form, which is the
// name simwire::classDir gives the class folder.
std::string guidText()
{
    char text[64];
    const auto& d4 = buildsettings::interfaceGuidData4;
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  buildsettings::interfaceGuidData1, buildsettings::interfaceGuidData2,
                  buildsettings::interfaceGuidData3, d4[0], d4[1], d4[2], d4[3], d4[4], d4[5],
                  d4[6], d4[7]);
    return text;
}

// The GUID's binary layout: the first three fields little-endian byte by byte, then Data4's eight
// bytes as they stand. The events carry these bytes as their class GUID.
void guidBytes(std::uint8_t out[16])
{
    const std::uint32_t d1 = buildsettings::interfaceGuidData1;
    const std::uint16_t d2 = buildsettings::interfaceGuidData2,
                        d3 = buildsettings::interfaceGuidData3;
    out[0] = std::uint8_t(d1);
    out[1] = std::uint8_t(d1 >> 8);
    out[2] = std::uint8_t(d1 >> 16);
    out[3] = std::uint8_t(d1 >> 24);
    out[4] = std::uint8_t(d2);
    out[5] = std::uint8_t(d2 >> 8);
    out[6] = std::uint8_t(d3);
    out[7] = std::uint8_t(d3 >> 8);
    std::memcpy(out + 8, buildsettings::interfaceGuidData4, 8);
}

// Whether a fault of this kind can act on this request at all, apart from its target. Status
// faults need a hardware command or driver request, result faults need a hardware command, and
// word-count faults need a hardware command whose word 4 is catHwInfo and word 5 is 3. Every other
// kind applies to any request.
bool faultApplies(Fault::Kind kind, std::uint32_t code, const std::vector<std::uint8_t>& in)
{
    using K = Fault::Kind;
    switch (kind)
    {
    case K::driverTimeout:
    case K::driverBusy:
    case K::otherStatus:
        return code == proto::ioctlHwCommand || code == proto::ioctlDriverRequest;
    case K::deviceBusy:
    case K::deviceRefusal:
        return code == proto::ioctlHwCommand;
    case K::fewerWords:
    case K::claimWords:
        return code == proto::ioctlHwCommand && proto::getWord(in, 4) == proto::catHwInfo &&
               proto::getWord(in, 5) == 3;
    default:
        return true;
    }
}

// The 24-byte check comes first so that words 4 and 5 are read only when the input is long enough
// to hold them.
bool targetMatches(const FaultTarget& t, std::uint32_t code, const std::vector<std::uint8_t>& in)
{
    switch (t.kind)
    {
    case FaultTarget::Kind::any:
        return true;
    case FaultTarget::Kind::controlCode:
        return code == t.controlCode;
    case FaultTarget::Kind::driverRequest:
        return code == proto::ioctlDriverRequest && proto::getWord(in, 2) == t.requestCode;
    case FaultTarget::Kind::command:
        return code == proto::ioctlHwCommand && in.size() >= 24 &&
               proto::getWord(in, 4) == t.category && proto::getWord(in, 5) == t.command;
    }
    return false;
}
// Process-wide and read when each Impl is built, so it affects only drivers constructed after it
// is set.
std::atomic<void (*)(const std::string&)> startingHook{nullptr};
} // namespace

struct SimDriver::Impl
{
    // A fault waiting on a device: remaining counts the matching requests it has left, and until,
    // when set, makes it last by time instead of by count.
    struct ActiveFault
    {
        Fault fault;
        int remaining;
        std::optional<Clock::time_point> until;
    };

    // A present device, or an unplugged one still in use: while a request of it is in
    // flight, or for good once device() handed its model out.
    struct Device
    {
        DeviceId id = 0;
        std::shared_ptr<DeviceModel> model; // null once the device is unplugged
        std::string path;                   // interface path
        int listenFd = -1;
        bool present = true;
        // Once set the record and its model stay for the driver's life, because a caller holds a
        // plain reference to the model.
        bool handedOut = false; // device() gave its model to a caller: kept with it
        std::vector<ActiveFault> faults;
        bool sharedCallsClosed = false; // faults apply: calls through memory take the socket
        // Requests admitted and not yet recorded; while it is above zero the record cannot be
        // erased, which keeps raw Device pointers valid across a request.
        int inFlight = 0;
    };

    struct Connection
    {
        int fd = -1;
        DeviceId device = 0; // 0: a control connection (or the OS-volume service's)
        bool volume = false; // a connection of the OS-volume service
        std::uint64_t id = 0;
        std::int32_t pid = 0;
        std::string process;
        // Updated by ProtocolCheck::check from one request to the next, so what counts as a
        // departure can depend on the connection's earlier requests.
        ProtocolCheck::Sender sender; // touched only by the connection's own thread
        std::thread thread;
        // Set in finish once the socket is closed; reapLocked then joins the thread and drops the
        // record.
        std::atomic<bool> done{false};
    };

    SimDriver& owner;
    std::string root;
    std::string classPath;
    std::uint8_t guid[16];

    mutable std::mutex m;
    std::condition_variable wakeDelays; // delay faults end early when the driver stops
    // Counted by waitOutDelay and waited on by waitForHeldRequests, so a test can tell when its
    // delayed requests are actually parked.
    std::size_t heldRequests = 0;       // waiting out a delay fault
    mutable std::condition_variable requestHeld;
    mutable std::condition_variable connectionEnded;
    std::size_t connectionLimit = defaultConnectionLimit;
    bool stopping = false;
    int wakeFd = -1;
    int eventsListen = -1, controlListen = -1, volumeListen = -1;
    OsVolume volume;
    const std::shared_ptr<StreamClock> streamClock = std::make_shared<StreamClock>();
    std::vector<int> eventClients;
    std::map<DeviceId, std::unique_ptr<Device>> devs;
    // The unique id of every device plugged so far, by id - 1 (0: its plug failed). An
    // interface's path is made of its id and unique id: that is all a device that is gone
    // leaves behind, for events sent after its removal.
    std::vector<std::uint64_t> uniqueIds;
    std::list<std::unique_ptr<Connection>> connections;
    // Listeners of unplugged devices; the acceptor closes them at the top of its loop, outside
    // poll, so no fd it is watching is closed under it.
    std::vector<int> listenersToClose;
    std::thread acceptor;
    std::uint64_t nextConnection = 1;

    bool strict = false;
    std::vector<std::string> violations;
    std::deque<LogEntry> log;
    std::size_t logLimit = 0;
    std::function<void(const LogEntry&)> observer;
    std::function<void()> quitHandler;
    std::atomic<std::uint32_t> driverVersion{0x01020000};
    // Counts requests admitted while another request of the same device was already in flight.
    std::atomic<std::uint64_t> overlaps{0};

    // Order matters: the folder is created, then its parent and the folder itself are checked,
    // before anything is placed in it. Nothing is open yet if a check throws; if a socket fails,
    // closeAll releases what did open.
    Impl(SimDriver& o, const std::string& dir) : owner(o), root(dir)
    {
        guidBytes(guid);
        makeDirs(root);
        requireSafeParent(root);
        requirePrivateFolder(root);
        classPath = simwire::classDir(root, guidText());
        makeDirs(classPath);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        eventsListen = simwire::listenOn(root + "/" + simwire::eventSocketName);
        controlListen = simwire::listenOn(root + "/" + simwire::controlSocketName);
        volumeListen = simwire::listenOn(root + "/" + simwire::volume::socketName);
        if (wakeFd < 0 || eventsListen < 0 || controlListen < 0 || volumeListen < 0)
        {
            closeAll();
            throw std::runtime_error("cannot serve " + root);
        }
        // Event clients are accepted by whoever sends an event too, so never block there.
        ::fcntl(eventsListen, F_SETFL, ::fcntl(eventsListen, F_GETFL) | O_NONBLOCK);
        // Clients that connect from here on wait in the listeners' queues until start().
        if (auto* hook = startingHook.load())
            hook(root);
    }

    // Serving runs control commands through the owner: it starts once the owner is whole.
    void start()
    {
        try
        {
            // If the thread cannot be started, the listening sockets are closed before the error
            // goes on to the caller.
            acceptor = std::thread([this] { acceptLoop(); });
        }
        catch (...)
        {
            closeAll();
            throw;
        }
    }

    // Sets every fd to -1 after closing it, so a second call does nothing.
    void closeAll()
    {
        for (int fd : {wakeFd, eventsListen, controlListen, volumeListen})
            if (fd >= 0)
                ::close(fd);
        wakeFd = eventsListen = controlListen = volumeListen = -1;
    }

    // Makes the acceptor's poll return so it rebuilds its set of listeners, e.g. after a plug, an
    // unplug or a stop. The eventfd is non-blocking, so the write does not block even when the
    // count is full.
    void wake()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Interface folder names follow "1394#zumo#<id, 6 digits>#<unique id, 16 hex digits>": id 3
    // with unique id 0x1234 gives ".../1394#zumo#000003#0000000000001234".
    std::string pathOf(DeviceId id, std::uint64_t uniqueId) const
    {
        char folder[80];
        std::snprintf(folder, sizeof folder, "1394#zumo#%06d#%016llx", id,
                      static_cast<unsigned long long>(uniqueId));
        return classPath + "/" + folder;
    }

    // Throws std::out_of_range for an id that no device was given.
    std::string pathLocked(DeviceId id) const
    {
        // An id of 0, one past the ids handed out, or one whose plug failed (slot 0) all throw.
        // With slots {uid1, 0}, id 1 gives a path and id 2 throws.
        if (id < 1 || std::size_t(id) > uniqueIds.size() || uniqueIds[std::size_t(id) - 1] == 0)
            throw std::out_of_range("no simulated device " + std::to_string(id));
        return pathOf(id, uniqueIds[std::size_t(id) - 1]);
    }

    // The device's record; null when it is gone. Throws std::out_of_range for an id that no
    // device was given.
    Device* deviceLocked(DeviceId id)
    {
        // A device whose record is gone but whose id was once plugged gives null; pathLocked is
        // called only for its throw on ids never given out.
        auto it = devs.find(id);
        if (it != devs.end())
            return it->second.get();
        pathLocked(id);
        return nullptr;
    }

    // An unplugged device's record goes once nothing uses it.
    void forgetIfUnusedLocked(const Device& d)
    {
        // All three conditions must hold: unplugged, no request in flight, and never handed out by
        // device().
        if (!d.present && d.inFlight == 0 && !d.handedOut)
            devs.erase(d.id);
    }

    // --- accepting -----------------------------------------------------------------------

    void acceptEventClientsLocked()
    {
        // Accepts until the queue is empty (accept4 fails with EAGAIN on the non-blocking
        // listener). Event clients have their own count, capped by the same connectionLimit, and
        // those over it are closed at once.
        for (;;)
        {
            int fd = ::accept4(eventsListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            if (eventClients.size() >= connectionLimit)
                ::close(fd);
            else
                eventClients.push_back(fd);
        }
    }

    std::size_t openConnectionsLocked() const
    {
        // Connections that have finished but are not yet reaped do not count, so a freed slot is
        // usable before the acceptor reaps.
        return std::size_t(std::count_if(connections.begin(), connections.end(),
                                         [](const auto& c) { return !c->done.load(); }));
    }

    void startConnectionLocked(int fd, DeviceId device, bool volumeService = false)
    {
        // One thread per connection: beyond the limit a connection is refused, not queued.
        if (openConnectionsLocked() >= connectionLimit)
        {
            ::close(fd);
            return;
        }
        auto c = std::make_unique<Connection>();
        ucred peer{};
        socklen_t peerSize = sizeof peer;
        // The peer's pid and process name go into every log entry of this connection; if
        // SO_PEERCRED fails they stay 0 and empty.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0)
        {
            c->pid = peer.pid;
            c->process = processName(peer.pid);
        }
        c->fd = fd;
        c->device = device;
        c->volume = volumeService;
        c->id = nextConnection++;
        // The pointer stays valid after the move: list nodes never move and the unique_ptr owns
        // the Connection until reapLocked erases it.
        Connection* raw = c.get();
        connections.push_back(std::move(c));
        raw->thread = std::thread([this, raw] { serve(*raw); });
    }

    void reapLocked()
    {
        // Joining under the lock cannot deadlock: a thread sets done in finish, which is the last
        // place serve takes m, and then only returns.
        for (auto it = connections.begin(); it != connections.end();)
        {
            if ((*it)->done.load())
            {
                (*it)->thread.join();
                it = connections.erase(it);
            }
            else
                ++it;
        }
    }

    void acceptLoop()
    {
        for (;;)
        {
            // Three parts of one poll set: wake, events, control and volume at fixed indices 0 to
            // 3, device listeners from 4 up to firstClient, and event clients after them. owners
            // maps each index to its device id.
            std::vector<pollfd> fds;
            std::vector<DeviceId> owners; // device of each listener entry, 0 otherwise
            std::size_t firstClient;
            {
                std::lock_guard<std::mutex> g(m);
                if (stopping)
                    return;
                for (int fd : listenersToClose)
                    ::close(fd);
                listenersToClose.clear();
                reapLocked();
                fds.push_back({wakeFd, POLLIN, 0});
                fds.push_back({eventsListen, POLLIN, 0});
                fds.push_back({controlListen, POLLIN, 0});
                fds.push_back({volumeListen, POLLIN, 0});
                owners.assign(4, 0);
                for (auto& [id, d] : devs)
                    if (d->present && d->listenFd >= 0)
                    {
                        fds.push_back({d->listenFd, POLLIN, 0});
                        owners.push_back(id);
                    }
                firstClient = fds.size();
                for (int fd : eventClients)
                    fds.push_back({fd, POLLIN, 0});
            }
            // Polls without the lock so plugs, requests and events can proceed; any error other
            // than EINTR ends the acceptor.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;

            std::lock_guard<std::mutex> g(m);
            if (stopping)
                return;
            if (fds[0].revents != 0)
            {
                std::uint64_t count;
                // Drains the eventfd so the next poll blocks again until another wake.
                [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            }
            if (fds[1].revents != 0)
                acceptEventClientsLocked();
            if (fds[2].revents != 0)
            {
                int fd = ::accept4(controlListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    startConnectionLocked(fd, 0);
            }
            if (fds[3].revents != 0)
            {
                int fd = ::accept4(volumeListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    startConnectionLocked(fd, 0, true);
            }
            for (std::size_t i = 4; i < firstClient; ++i)
            {
                if (fds[i].revents == 0)
                    continue;
                // The device may have been unplugged while poll waited; its listener is still open
                // until the next loop top, so the accept works and the connection is then closed
                // at once.
                int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                auto it = devs.find(owners[i]);
                if (it == devs.end() || !it->second->present)
                    ::close(fd);
                else
                    startConnectionLocked(fd, owners[i]);
            }
            // Event clients only ever close; anything they send is ignored.
            for (std::size_t i = firstClient; i < fds.size(); ++i)
            {
                if (fds[i].revents == 0)
                    continue;
                // A failed event send may have closed and dropped this client meanwhile.
                const auto client = std::find(eventClients.begin(), eventClients.end(), fds[i].fd);
                if (client == eventClients.end())
                    continue;
                char buffer[256];
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                // End of stream or a hard error drops the client; data and EAGAIN keep it.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                {
                    ::close(fds[i].fd);
                    eventClients.erase(client);
                }
            }
        }
    }

    // --- serving -------------------------------------------------------------------------

    void finish(Connection& c)
    {
        // Closing under the lock pairs with unplugLocked and shutDown, which call shutdown only on
        // fds that are still >= 0 while holding m, so a closed descriptor is never shut down after
        // its number is reused.
        std::lock_guard<std::mutex> g(m);
        ::close(c.fd);
        c.fd = -1;
        c.done = true;
        connectionEnded.notify_all();
    }

    void serve(Connection& c)
    {
        // The OS-volume service's connection is run entirely by OsVolume and ends when that
        // returns.
        if (c.volume)
        {
            volume.serve(c.fd);
            finish(c);
            return;
        }
        std::vector<std::uint8_t> packet;
        std::vector<int> fds;
        while (simwire::receivePacket(c.fd, packet, fds))
        {
            if (c.device == 0)
            {
                // Control connections take no descriptors; any that arrive are closed straight
                // away.
                for (int fd : fds)
                    ::close(fd);
                const std::string reply =
                    owner.controlCommand(std::string(packet.begin(), packet.end()));
                const bool sent = simwire::sendControlReply(c.fd, reply);
                if (reply == "ok quit")
                {
                    // The handler is copied under the lock and called outside it, since it may
                    // stop or destroy things that need m.
                    std::function<void()> handler;
                    {
                        std::lock_guard<std::mutex> g(m);
                        handler = quitHandler;
                    }
                    if (handler)
                        handler();
                }
                // A client whose reply did not all leave would wait for the rest for ever.
                if (!sent)
                    break;
                continue;
            }
            // Only the first descriptor passed with a packet reaches the model; all of them are
            // closed afterwards.
            const bool keepGoing = serveRequest(c, packet, fds.empty() ? -1 : fds.front());
            // The model keeps its own copy of whatever it holds on to.
            for (int fd : fds)
                ::close(fd);
            if (!keepGoing)
                break;
        }
        // A stream block held through this handle is released with it. The model is let go
        // before the connection counts as ended: it may be the last reference to it.
        if (auto model = modelOf(c.device))
            model->connectionClosed(c.id);
        finish(c);
    }

    std::shared_ptr<DeviceModel> modelOf(DeviceId id)
    {
        std::lock_guard<std::mutex> g(m);
        auto it = devs.find(id);
        return it == devs.end() ? nullptr : it->second->model;
    }

    // Callers hold m. Nothing is recorded unless strict mode is on, but the request log keeps its
    // entries either way.
    void recordViolations(DeviceId id, const std::vector<std::string>& found)
    {
        if (!strict)
            return;
        for (const auto& v : found)
            violations.push_back("device " + std::to_string(id) + ": " + v);
    }

    // Answers one request; false when the connection must close (bad packet, device gone).
    bool serveRequest(Connection& c, const std::vector<std::uint8_t>& packet, int handedFd)
    {
        // Every path after admitRequest reaches recordRequest, which undoes the in-flight count
        // taken there; returning early in between would leave the record pinned.
        simwire::RequestHeader header;
        if (!readRequestHeader(c, packet, header))
            return false;
        LogEntry entry;
        entry.device = c.device;
        entry.connection = c.id;
        entry.pid = c.pid;
        entry.process = c.process;
        entry.controlCode = header.code;
        // The input is the packet after the header, already checked to be exactly header.inSize
        // bytes long.
        entry.input.assign(packet.begin() + sizeof header, packet.end());
        entry.outSize = header.outSize;

        std::shared_ptr<DeviceModel> model;
        std::optional<Fault> fault;
        if (!admitRequest(c, header.code, entry.input, model, fault))
            return false;
        if (fault && fault->kind == Fault::Kind::delay)
            waitOutDelay(c, fault->value);

        // An unplug fault leaves no answer: the device vanishes while the request is in flight.
        const bool vanish = fault && fault->kind == Fault::Kind::unplug;
        Answer answer;
        // A callFails fault never reaches the model: the request fails with no output. An unplug
        // fault leaves the default Answer, which is never sent.
        if (fault && fault->kind == Fault::Kind::callFails)
            answer.succeeded = false;
        else if (!vanish)
            answer = answerRequest(c, *model, header, entry.input, fault, handedFd);
        // Reply faults are applied before a failed answer's output is cleared, so a replaceReply
        // on a failing request still sends no bytes.
        if (fault)
            applyReplyFault(*fault, header.outSize, answer);
        if (!answer.succeeded)
            answer.output.clear();
        // Runs on every admitted request, faulted or not; model is non-null because admitRequest
        // took it from a present device.
        ProtocolCheck::check(c.sender, model->profile(), header.code, entry.input,
                             answer.violations);

        entry.succeeded = answer.succeeded && !vanish;
        entry.output = answer.output;
        // Recorded before an unplug fault acts, so the in-flight count is already back down when
        // unplugLocked decides whether to drop the record.
        const auto notify = recordRequest(c, entry, answer.violations);
        if (vanish)
        {
            // Unplugs with an event, as a real removal would, and then closes this connection
            // without a reply.
            owner.unplug(c.device, true);
            if (notify)
                notify(entry);
            return false;
        }

        std::vector<int> mapFds;
        const auto reply = replyPacket(answer, mapFds);
        // The observer runs before the reply leaves, so whatever it changes (a test's
        // virtual clock, say) is in place when the caller sees the answer.
        if (notify)
            notify(entry);
        return simwire::sendPacket(c.fd, reply, mapFds);
    }

    // False (and a violation) when the packet is no request of the wire protocol.
    bool readRequestHeader(const Connection& c, const std::vector<std::uint8_t>& packet,
                           simwire::RequestHeader& header)
    {
        // Too short for a header: the connection closes without any violation being recorded.
        if (packet.size() < sizeof header)
            return false;
        std::memcpy(&header, packet.data(), sizeof header);
        // Example: a header that says inSize 8 followed by 12 bytes counts as malformed, as does a
        // wrong magic.
        if (header.magic != simwire::requestMagic || packet.size() - sizeof header != header.inSize)
        {
            std::lock_guard<std::mutex> g(m);
            recordViolations(c.device, {"malformed request packet"});
            return false;
        }
        return true;
    }

    // Counts the request as in flight and takes the fault that applies to it, if any;
    // false when the device is gone.
    bool admitRequest(const Connection& c, std::uint32_t code, const std::vector<std::uint8_t>& in,
                      std::shared_ptr<DeviceModel>& model, std::optional<Fault>& fault)
    {
        std::lock_guard<std::mutex> g(m);
        Device* d = deviceLocked(c.device);
        if (d == nullptr || !d->present)
            return false;
        model = d->model;
        // The post-increment compares the count before this request, so the second of two
        // concurrent requests on one device adds 1 to overlaps.
        if (d->inFlight++ > 0)
            ++overlaps;
        fault = takeFaultLocked(*d, code, in);
        // Shared calls reopen here once the last fault has been used up or has expired, i.e. on
        // the first request after that, not at the moment it ran out.
        if (d->sharedCallsClosed && d->faults.empty())
        {
            d->sharedCallsClosed = false;
            d->model->setSharedCallsOpen(true);
        }
        return true;
    }

    // The first fault that applies to the request, which uses up one of its count; faults
    // whose time has run out go on the way.
    std::optional<Fault> takeFaultLocked(Device& d, std::uint32_t code,
                                         const std::vector<std::uint8_t>& in)
    {
        std::optional<Fault> fault;
        const auto now = Clock::now();
        // Every expired fault is removed on the way, even those after the one taken; only the
        // first fault that matches is taken.
        for (auto it = d.faults.begin(); it != d.faults.end();)
        {
            if (it->until && now >= *it->until)
            {
                it = d.faults.erase(it);
                continue;
            }
            if (!fault && targetMatches(it->fault.target, code, in) &&
                faultApplies(it->fault.kind, code, in))
            {
                fault = it->fault;
                // Timed faults are never counted down. A count of 2 matches two requests and is
                // then erased; a negative count is never decremented and lasts until clearFaults.
                if (!it->until && it->remaining > 0 && --it->remaining == 0)
                {
                    it = d.faults.erase(it);
                    continue;
                }
            }
            ++it;
        }
        return fault;
    }

    // Holds the request for `ms` (real time), or until the driver stops or the device goes.
    void waitOutDelay(const Connection& c, std::uint32_t ms)
    {
        // The record cannot be erased while this request is in flight, so the pointer stays valid
        // through the wait even though the lock is released during it.
        std::unique_lock<std::mutex> g(m);
        // The record stays while the request is in flight.
        const Device* d = deviceLocked(c.device);
        ++heldRequests;
        // Lets waitForHeldRequests see the new count; the count goes back down when the wait ends
        // for any reason.
        requestHeld.notify_all();
        // Real time: the wait ends early when the driver stops or the device is unplugged, since
        // both notify wakeDelays.
        wakeDelays.wait_for(g, std::chrono::milliseconds(ms),
                            [&] { return stopping || d == nullptr || !d->present; });
        --heldRequests;
    }

    // How a fault changes the device's answer to the request (none for the faults that act
    // around the answer).
    static AnswerOverride answerOverride(const Fault& fault)
    {
        using K = Fault::Kind;
        switch (fault.kind)
        {
        case K::driverTimeout:
            return {AnswerOverride::Kind::status, proto::statusTimeout};
        case K::driverBusy:
            return {AnswerOverride::Kind::status, proto::statusBusy};
        case K::otherStatus:
            return {AnswerOverride::Kind::status, fault.value};
        case K::deviceBusy:
            return {AnswerOverride::Kind::result, proto::resultBusy};
        case K::deviceRefusal:
            // A refusal value of 0 or resultBusy becomes resultUnknownCommand, so a refusal never
            // reads as busy; value 7 is passed on as 7.
            return {AnswerOverride::Kind::result,
                    fault.value == 0 || fault.value == proto::resultBusy
                        ? proto::resultUnknownCommand
                        : fault.value};
        case K::fewerWords:
            return {AnswerOverride::Kind::fewerWords, fault.value};
        case K::claimWords:
            return {AnswerOverride::Kind::claimWords, fault.value};
        default:
            return {};
        }
    }

    Answer answerRequest(const Connection& c, DeviceModel& model,
                         const simwire::RequestHeader& header, const std::vector<std::uint8_t>& in,
                         const std::optional<Fault>& fault, int handedFd)
    {
        // Every request except the driver version is answered by the device model, which receives
        // the result or word-count override, the handed descriptor and the connection id.
        if (header.code != proto::ioctlDriverVersion)
            return model.handle(header.code, in, header.outSize,
                                fault ? answerOverride(*fault) : AnswerOverride{}, handedFd, c.id);
        // The driver answers this one itself.
        Answer answer;
        // A wrongly sized version request is still answered but noted; outSize 2 gets only the
        // first 2 bytes of the word, and outSize 8 still gets just 4.
        if (!in.empty() || header.outSize != 4)
            answer.violations.push_back("driver version with " + std::to_string(in.size()) + "/" +
                                        std::to_string(header.outSize) + " bytes, expected 0/4");
        std::vector<std::uint8_t> word(4);
        proto::putWord(word, 0, driverVersion.load());
        word.resize(std::min<std::size_t>(4, header.outSize));
        answer.output = word;
        return answer;
    }

    // The faults that change the reply once it is made.
    static void applyReplyFault(const Fault& fault, std::uint32_t outSize, Answer& answer)
    {
        // Only shortens: with value 6, a 10-byte reply becomes 6 bytes and a 4-byte reply stays as
        // it is.
        if (fault.kind == Fault::Kind::shortReply && answer.output.size() > fault.value)
            answer.output.resize(fault.value);
        // The fault's bytes replace the reply, capped at the caller's outSize: 10 bytes with
        // outSize 4 give the first 4.
        if (fault.kind == Fault::Kind::replaceReply)
            answer.output.assign(fault.reply.begin(),
                                 fault.reply.begin() + std::ptrdiff_t(std::min<std::size_t>(
                                                           fault.reply.size(), outSize)));
    }

    // Logs the answered request and its violations; returns the observer to tell.
    std::function<void(const LogEntry&)> recordRequest(const Connection& c, const LogEntry& entry,
                                                       const std::vector<std::string>& found)
    {
        // The in-flight count drops before the entry is logged, so an unplugged device's record
        // may go here, as soon as its last request is done.
        std::lock_guard<std::mutex> g(m);
        if (Device* d = deviceLocked(c.device))
        {
            d->inFlight--;
            forgetIfUnusedLocked(*d);
        }
        recordViolations(c.device, found);
        log.push_back(entry);
        // A limit of 0 keeps every entry; otherwise the oldest entry is dropped once the log
        // passes the limit.
        if (logLimit > 0 && log.size() > logLimit)
            log.pop_front();
        // A copy of the observer is returned so the caller can run it after the lock is released.
        return observer;
    }

    // The reply packet: header, the map record when memory goes with it, and the output;
    // `mapFds` gets the descriptors to send along.
    static std::vector<std::uint8_t> replyPacket(const Answer& answer, std::vector<int>& mapFds)
    {
        // Succeeded is sent as 1 or 0, and the length is the output's final size after faults and
        // clearing.
        simwire::ReplyHeader rh{simwire::replyMagic, answer.succeeded ? 1u : 0u,
                                std::uint32_t(answer.output.size()), 0};
        // Memory goes with the reply only when the answer succeeded and the model produced a
        // descriptor; at most one map record is sent.
        if (answer.succeeded && answer.mapFd >= 0)
        {
            rh.numMaps = 1;
            mapFds.push_back(answer.mapFd);
        }
        // Layout: header, then numMaps records, then output. A successful mapped reply with 12
        // output bytes is sizeof header + sizeof MapRecord + 12 bytes.
        const std::size_t recordsBytes = rh.numMaps * sizeof(simwire::MapRecord);
        std::vector<std::uint8_t> reply(sizeof rh + recordsBytes + answer.output.size());
        std::memcpy(reply.data(), &rh, sizeof rh);
        if (rh.numMaps > 0)
        {
            simwire::MapRecord record{
                answer.mapToken,   answer.mapSize, answer.mapBaseSlot, answer.mapFastCode, 0,
                answer.mapFastSlot};
            std::memcpy(reply.data() + sizeof rh, &record, sizeof record);
        }
        if (!answer.output.empty())
            std::memcpy(reply.data() + sizeof rh + recordsBytes, answer.output.data(),
                        answer.output.size());
        return reply;
    }

    // --- interfaces and events -------------------------------------------------------------

    void sendEventLocked(std::uint32_t event, const std::string& name)
    {
        // Clients whose connections are still queued are accepted first, so a client that
        // connected just before the event still receives it.
        acceptEventClientsLocked();
        simwire::EventHeader h{};
        h.magic = simwire::eventMagic;
        h.event = event;
        std::memcpy(h.classGuid, guid, 16);
        h.nameLength = std::uint32_t(name.size());
        auto packet = simwire::makePacket(&h, sizeof h, name.data(), name.size());
        for (auto it = eventClients.begin(); it != eventClients.end();)
        {
            // A client whose socket buffer is full (EAGAIN) is kept and misses only this event;
            // any other failure closes and drops it.
            if (!simwire::sendPacket(*it, packet, {}) && errno != EAGAIN && errno != EWOULDBLOCK)
            {
                ::close(*it);
                it = eventClients.erase(it);
            }
            else
                ++it;
        }
    }

    void removeFolder(const std::string& folder)
    {
        // Removes only the entries plug creates; if anything else is inside, rmdir fails and the
        // folder stays.
        for (const char* name :
             {simwire::deviceSocketName, simwire::hwinfoValueName, simwire::uniqueNameValueName})
            ::unlink((folder + "/" + name).c_str());
        ::rmdir(folder.c_str());
    }

    // Returns the driver's reference to the model, to be dropped once the lock is released:
    // requests in flight hold their own and fail, connections end, the period clock has let
    // go of it, and clients keep only their own mappings of its memory. The record goes too
    // unless it is still in use.
    std::shared_ptr<DeviceModel> unplugLocked(Device& d)
    {
        // Marking it absent first makes new accepts and admitRequest refuse the device, and ends
        // the waits of its delayed requests.
        d.present = false;
        d.model->unplugged();
        volume.deviceRemoved(d.id);
        // Out of sight first, then gone.
        const std::string away = classPath + "/.gone-" + d.path.substr(classPath.size() + 1);
        if (::rename(d.path.c_str(), away.c_str()) == 0)
            removeFolder(away);
        else
            removeFolder(d.path);
        // The listener is not closed here, since the acceptor may be polling it; wake() below
        // makes it close it at the top of its next loop.
        if (d.listenFd >= 0)
            listenersToClose.push_back(d.listenFd);
        wakeDelays.notify_all();
        d.listenFd = -1;
        // Shutting the sockets down makes each device connection's receive fail, so its thread
        // leaves serve and finishes.
        for (auto& c : connections)
            if (c->device == d.id && c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
        wake();
        // Swapping with an empty vector releases the faults' storage too; the flag is reset
        // without reopening the model's shared calls.
        std::vector<ActiveFault>().swap(d.faults);
        d.sharedCallsClosed = false;
        std::shared_ptr<DeviceModel> model;
        // A handed-out model stays with its record; otherwise it is moved out so its last
        // reference can be dropped outside the lock.
        if (!d.handedOut)
            model = std::move(d.model);
        forgetIfUnusedLocked(d);
        return model;
    }
};

SimDriver::SimDriver(const std::string& runtimeDir) : SimDriver(runtimeDir, nullptr) {}

// setUp runs before the acceptor starts, so plugs and settings made in it are in place before any
// queued client is served; if it throws, everything built so far is taken down.
SimDriver::SimDriver(const std::string& runtimeDir, const std::function<void(SimDriver&)>& setUp)
    : impl(std::make_unique<Impl>(*this, runtimeDir))
{
    try
    {
        if (setUp)
            setUp(*this);
    }
    catch (...)
    {
        shutDown();
        throw;
    }
    impl->start();
}

SimDriver::~SimDriver()
{
    shutDown();
}

// Also used by the constructor when setUp fails; then no acceptor thread exists and that join is
// skipped.
void SimDriver::shutDown()
{
    // Every present device is unplugged with its removal event, while event clients are still
    // connected.
    for (DeviceId id : devices())
        unplug(id, true);
    {
        std::lock_guard<std::mutex> g(impl->m);
        impl->stopping = true;
        impl->wake();
        impl->wakeDelays.notify_all();
    }
    if (impl->acceptor.joinable()) // not when the set-up failed
        impl->acceptor.join();
    // Threads are joined outside the lock: each takes m in finish on its way out, so joining under
    // it would deadlock.
    std::list<std::unique_ptr<Impl::Connection>> connections;
    {
        std::lock_guard<std::mutex> g(impl->m);
        for (auto& c : impl->connections)
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
        connections.swap(impl->connections);
    }
    for (auto& c : connections)
        c->thread.join();
    // Listeners of unplugged devices that the acceptor had not yet closed.
    for (int fd : impl->listenersToClose)
        ::close(fd);
    for (int fd : impl->eventClients)
        ::close(fd);
    impl->closeAll();
    ::unlink((impl->root + "/" + simwire::eventSocketName).c_str());
    ::unlink((impl->root + "/" + simwire::controlSocketName).c_str());
    ::unlink((impl->root + "/" + simwire::volume::socketName).c_str());
    ::rmdir(impl->classPath.c_str());
    ::rmdir(simwire::interfacesDir(impl->root).c_str());
}

const std::string& SimDriver::runtimeDir() const
{
    return impl->root;
}

DeviceId SimDriver::plug(const Profile& profile)
{
    return plug(profile, PlugOptions{});
}

DeviceId SimDriver::plug(const Profile& profile, const PlugOptions& options)
{
    DeviceId id;
    {
        std::lock_guard<std::mutex> g(impl->m);
        // The id is reserved by its slot before anything can fail; if the plug then fails, the
        // slot stays 0 and the id reads as never given. Id 3 gets serial 0x1003.
        impl->uniqueIds.push_back(0);
        id = DeviceId(impl->uniqueIds.size());
        const std::uint32_t serial = 0x1000 + std::uint32_t(id);
        const std::uint64_t uid =
            options.uniqueId != 0 ? options.uniqueId : makeUniqueId(profile, serial);

        auto d = std::make_unique<Impl::Device>();
        d->id = id;
        // The model shares the driver's single stream clock with every other device.
        d->model = std::make_shared<DeviceModel>(
            profile, uid, 0x10000000u + std::uint32_t(id) * 0x1000, impl->streamClock);
        d->path = impl->pathOf(id, uid);

        // Built under a hidden name and renamed into place, so a reader never sees half.
        const std::string hidden =
            impl->classPath + "/." + d->path.substr(impl->classPath.size() + 1);
        makeDirs(hidden);
        // rawHwinfo, when given, is written instead of the encoded profile; writeHwinfo false
        // leaves the value out entirely.
        if (options.writeHwinfo)
            writeFile(hidden + "/" + simwire::hwinfoValueName,
                      options.rawHwinfo.empty() ? encodeHwinfo(profile, uid) : options.rawHwinfo);
        std::string nameText = options.uniqueName.empty()
                                   ? profile.modelName + " " + std::to_string(serial)
                                   : options.uniqueName;
        // Raw name bytes take precedence over uniqueName, cut at their first zero byte, so
        // "ab\0cd" gives "ab".
        if (!options.rawUniqueName.empty())
            nameText.assign(
                options.rawUniqueName.begin(),
                std::find(options.rawUniqueName.begin(), options.rawUniqueName.end(), 0));
        if (options.writeUniqueName)
        {
            // Raw bytes are written as given, with or without a terminator; otherwise the text
            // gets a terminating zero byte.
            std::vector<std::uint8_t> name = options.rawUniqueName;
            if (name.empty())
            {
                const std::string text = options.uniqueName.empty()
                                             ? profile.modelName + " " + std::to_string(serial)
                                             : options.uniqueName;
                name.assign(text.begin(), text.end());
                name.push_back(0); // REG_SZ data carries its terminator
            }
            writeFile(hidden + "/" + simwire::uniqueNameValueName, name);
        }
        d->listenFd = simwire::listenOn(hidden + "/" + simwire::deviceSocketName);
        // Either failure closes the listener and removes the hidden folder before throwing,
        // leaving the slot at 0.
        if (d->listenFd < 0 || ::rename(hidden.c_str(), d->path.c_str()) != 0)
        {
            if (d->listenFd >= 0)
                ::close(d->listenFd);
            impl->removeFolder(hidden);
            throw std::runtime_error("cannot create interface " + d->path);
        }
        Impl::Device& ref = *d;
        // Windows' endpoints and mixers of the device are there when its arrival is told.
        impl->volume.deviceArrived(id, d->model, uid, profile.playbackSingle, nameText,
                                   options.withOsVolume);
        impl->devs[id] = std::move(d);
        impl->uniqueIds[std::size_t(id) - 1] = uid;
        // Makes the acceptor add the new listener to its poll set.
        impl->wake();
        if (options.notify)
            impl->sendEventLocked(0x8000, ref.path);
    }
    return id;
}

void SimDriver::unplug(DeviceId id, bool notify)
{
    // Declared before the lock guard, so it is destroyed after the guard releases m and the model
    // may be destroyed unlocked.
    std::shared_ptr<DeviceModel> model; // goes after the lock
    std::lock_guard<std::mutex> g(impl->m);
    Impl::Device* d = impl->deviceLocked(id);
    if (d == nullptr || !d->present)
        return;
    // Copied first: unplugLocked may erase the record that holds the path.
    const std::string path = d->path;
    model = impl->unplugLocked(*d);
    if (notify)
        impl->sendEventLocked(0x8004, path);
}

void SimDriver::sendEvent(DeviceId id, std::uint32_t event, const std::string& nameOverride)
{
    std::lock_guard<std::mutex> g(impl->m);
    // pathLocked also names devices already unplugged, so events can still be sent for them.
    impl->sendEventLocked(event, nameOverride.empty() ? impl->pathLocked(id) : nameOverride);
}

std::vector<DeviceId> SimDriver::devices() const
{
    std::lock_guard<std::mutex> g(impl->m);
    std::vector<DeviceId> ids;
    for (const auto& [id, d] : impl->devs)
        if (d->present)
            ids.push_back(id);
    return ids;
}

SimDevice& SimDriver::device(DeviceId id)
{
    std::lock_guard<std::mutex> g(impl->m);
    Impl::Device* d = impl->deviceLocked(id);
    // A handed-out device keeps its model after unplugging, so this works for it even then; other
    // unplugged devices throw.
    if (d == nullptr || !d->model)
        throw std::out_of_range("simulated device " + std::to_string(id) + " is unplugged");
    // Pins the record and model for the driver's whole life, because the returned reference has no
    // owner.
    d->handedOut = true;
    return *d->model;
}

std::shared_ptr<SimDevice> SimDriver::sharedDevice(DeviceId id)
{
    std::lock_guard<std::mutex> g(impl->m);
    const Impl::Device* d = impl->deviceLocked(id);
    if (d == nullptr || !d->model)
        throw std::out_of_range("simulated device " + std::to_string(id) + " is unplugged");
    // Unlike device(), this shares ownership and does not pin the record.
    return d->model;
}

std::string SimDriver::interfacePath(DeviceId id) const
{
    std::lock_guard<std::mutex> g(impl->m);
    return impl->pathLocked(id);
}

OsVolume& SimDriver::osVolume()
{
    return impl->volume;
}

void SimDriver::injectFault(DeviceId id, const Fault& fault)
{
    std::lock_guard<std::mutex> g(impl->m);
    // A count of 0 means one request. A duration makes the fault last by time instead of by count.
    Impl::ActiveFault f{fault, fault.count == 0 ? 1 : fault.count, std::nullopt};
    if (fault.durationMs != 0)
        f.until = Clock::now() + std::chrono::milliseconds(fault.durationMs);
    Impl::Device* d = impl->deviceLocked(id);
    // A fault for an unplugged device is silently dropped.
    if (d == nullptr || !d->present) // no request reaches it any more
        return;
    d->faults.push_back(f);
    // While any fault waits, the model is told to close shared calls, so that requests pass
    // through the socket where faults are applied.
    if (!d->sharedCallsClosed)
    {
        d->sharedCallsClosed = true;
        d->model->setSharedCallsOpen(false);
    }
}

void SimDriver::clearFaults(DeviceId id)
{
    std::lock_guard<std::mutex> g(impl->m);
    Impl::Device* d = impl->deviceLocked(id);
    if (d == nullptr || !d->present)
        return;
    d->faults.clear();
    if (d->sharedCallsClosed)
    {
        d->sharedCallsClosed = false;
        d->model->setSharedCallsOpen(true);
    }
}

// Applies to checks recorded from now on; earlier violations are neither added nor removed.
void SimDriver::setStrict(bool on)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->strict = on;
}

std::vector<std::string> SimDriver::violations() const
{
    std::lock_guard<std::mutex> g(impl->m);
    return impl->violations;
}

void SimDriver::clearViolations()
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->violations.clear();
}

std::vector<LogEntry> SimDriver::requestLog() const
{
    std::lock_guard<std::mutex> g(impl->m);
    return {impl->log.begin(), impl->log.end()};
}

void SimDriver::clearRequestLog()
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->log.clear();
}

void SimDriver::setRequestObserver(std::function<void(const LogEntry&)> observer)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->observer = std::move(observer);
}

void SimDriver::setPublishObserver(PublishObserver observer)
{
    impl->streamClock->setPublishObserver(std::move(observer));
}

void SimDriver::setDriverVersion(std::uint32_t version)
{
    impl->driverVersion = version;
}

std::uint64_t SimDriver::overlappingRequests() const
{
    return impl->overlaps.load();
}

void SimDriver::setQuitHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->quitHandler = std::move(handler);
}

// Trims the oldest entries at once; a limit of 0 keeps all entries.
void SimDriver::setRequestLogLimit(std::size_t entries)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->logLimit = entries;
    while (entries > 0 && impl->log.size() > entries)
        impl->log.pop_front();
}

// Affects only connections and event clients accepted afterwards; open ones stay.
void SimDriver::setConnectionLimit(std::size_t connections)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->connectionLimit = connections;
}

std::size_t SimDriver::openConnections() const
{
    std::lock_guard<std::mutex> g(impl->m);
    return impl->openConnectionsLocked();
}

// Takes effect at the next driver's construction, not in drivers already built.
void SimDriver::setStartingHook(void (*hook)(const std::string& runtimeDir))
{
    startingHook.store(hook);
}

// True once at least `requests` requests are parked in delay faults, false when the timeout passes
// first.
bool SimDriver::waitForHeldRequests(std::size_t requests, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(impl->m);
    return impl->requestHeld.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                      [&] { return impl->heldRequests >= requests; });
}

// Woken only when a connection ends, so this waits for the count to fall to `connections` or
// below; false on timeout.
bool SimDriver::waitForOpenConnections(std::size_t connections, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(impl->m);
    return impl->connectionEnded.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                          [&]
                                          { return impl->openConnectionsLocked() <= connections; });
}
} // namespace sim
