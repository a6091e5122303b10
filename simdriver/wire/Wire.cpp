/*
 * Finds the runtime folder and builds paths inside it, and carries packets over Unix
 * SOCK_SEQPACKET sockets: one sendmsg or recvmsg per packet, with descriptors passed as
 * SCM_RIGHTS. A control reply that fits in controlPartBytes goes as one bare packet. A longer one
 * goes as parts, each prefixed "more\n" except the final "last\n", and receiveControlReply joins
 * them under a single deadline. connectTo and listenOn share makeAddress, which reaches paths too
 * long for sun_path through /proc/self/fd of an open folder descriptor.
 */
#include "simdriver/wire/Wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace simwire
{
// The lookup order is the tool's own variable, then XDG_RUNTIME_DIR with a subfolder. An empty
// result means no folder, and the helpers below pass the empty string on.
std::string runtimeDir()
{
    if (const char* dir = std::getenv(runtimeDirVariable); dir != nullptr && *dir != 0)
        return dir;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != 0)
        return std::string(xdg) + "/zumo-simdriver";
    // A fixed name in a shared folder could be taken first by another user.
    return {};
}

// Without a folder this returns an empty string, not "/name", which would point at the filesystem
// root.
std::string runtimePath(const std::string& name)
{
    const std::string root = runtimeDir();
    return root.empty() ? std::string() : root + "/" + name;
}

std::string interfacesDir(const std::string& root)
{
    return root.empty() ? std::string() : root + "/interfaces";
}

std::string classDir(const std::string& root, const std::string& guidText)
{
    return root.empty() ? std::string() : interfacesDir(root) + "/" + guidText;
}

// The body pointer is read only when bodySize is nonzero, so a header-only packet may pass a null
// body.
std::vector<std::uint8_t> makePacket(const void* header, std::size_t headerSize, const void* body,
                                     std::size_t bodySize)
{
    std::vector<std::uint8_t> packet(headerSize + bodySize);
    std::memcpy(packet.data(), header, headerSize);
    if (bodySize > 0)
        std::memcpy(packet.data() + headerSize, body, bodySize);
    return packet;
}

// The descriptors travel in one SCM_RIGHTS control message sized with CMSG_SPACE. MSG_NOSIGNAL
// turns a closed peer into EPIPE rather than SIGPIPE.
bool sendPacket(int fd, const void* data, std::size_t size, const int* fds, std::size_t numFds)
{
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (numFds > 0)
    {
        // The buffer is zero-filled so that the padding CMSG_SPACE adds is defined.
        control.assign(CMSG_SPACE(sizeof(int) * numFds), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * numFds);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * numFds);
    }
    for (;;)
    {
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        // A short count counts as failure; the rest is not sent, since a second sendmsg would
        // become a separate packet.
        if (n >= 0)
            return static_cast<std::size_t>(n) == size;
        if (errno != EINTR)
            return false;
    }
}

// An empty descriptor list passes nullptr with count 0, so no control message is attached.
bool sendPacket(int fd, const std::vector<std::uint8_t>& data, const std::vector<int>& fds)
{
    return sendPacket(fd, data.data(), data.size(), fds.empty() ? nullptr : fds.data(), fds.size());
}

bool receivePacket(int fd, std::vector<std::uint8_t>& data, std::vector<int>& fds)
{
    fds.clear();
    // Receive into a per-thread buffer and copy out only the packet: a fresh, zeroed
    // megabyte for every packet dominated the cost of every request. Left uninitialised,
    // its untouched pages cost nothing.
    thread_local std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[maxPacket]);
    iovec iov{scratch.get(), maxPacket};
    // There is room for 16 descriptors; a packet carrying more arrives with MSG_CTRUNC and is
    // dropped below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    for (;;)
    {
        // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec as they arrive.
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n >= 0 || errno != EINTR)
            break;
    }
    // Zero bytes means the peer closed; it is reported, like an error, as false with empty data.
    if (n <= 0)
    {
        data.clear();
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
    {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        {
            // The count is the control length minus the header, divided by sizeof(int). Three
            // descriptors give cmsg_len = CMSG_LEN(12), so the count is 3.
            std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int* received = reinterpret_cast<const int*>(CMSG_DATA(c));
            for (std::size_t i = 0; i < count; ++i)
                fds.push_back(received[i]);
        }
    }
    data.assign(scratch.get(), scratch.get() + n);
    // A packet or descriptor list cut short is discarded whole. Its descriptors are closed so none
    // leaks, and the caller sees a failure.
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
    {
        for (int f : fds)
            ::close(f);
        fds.clear();
        data.clear();
        return false;
    }
    return true;
}

namespace
{
// Both prefixes are five bytes long, which prefixBytes relies on.
constexpr const char* morePrefix = "more\n";
constexpr const char* lastPrefix = "last\n";
constexpr std::size_t prefixBytes = 5;
} // namespace

bool sendControlReply(int fd, const std::string& reply)
{
    if (reply.size() <= controlPartBytes)
        return sendPacket(fd, reply.data(), reply.size());
    // With a part size of 10, each part carries 5 bytes of text. A 12-byte reply then goes as
    // "more\n"+5, "more\n"+5 and "last\n"+2.
    const std::size_t partText = controlPartBytes - prefixBytes;
    for (std::size_t at = 0; at < reply.size(); at += partText)
    {
        // The part is last once the remaining text fits in one part, so exactly one part carries
        // the "last" prefix.
        const bool last = reply.size() - at <= partText;
        const std::string part = (last ? lastPrefix : morePrefix) + reply.substr(at, partText);
        if (!sendPacket(fd, part.data(), part.size()))
            return false;
    }
    return true;
}

namespace
{
// Whole milliseconds left until the deadline, rounded up; 0 once it has passed, -1 without
// one.
int millisecondsLeft(Deadline deadline, Deadline now)
{
    if (deadline == Deadline::max())
        return -1;
    if (now >= deadline)
        return 0;
    // Rounding up keeps a deadline 0.4 ms away at 1 ms, which poll waits, instead of 0, which this
    // function reserves for a passed deadline. The value is capped at INT_MAX for poll.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return int(std::min<decltype(left)>(left, std::numeric_limits<int>::max()));
}
} // namespace

// The clock is passed in, so the deadline checks can be driven by a clock other than steady_clock.
ReceiveResult receiveControlReply(int fd, std::string& reply, Deadline deadline, Deadline (*now)())
{
    reply.clear();
    std::vector<std::uint8_t> packet;
    std::vector<int> fds;
    for (bool first = true;; first = false)
    {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do
        {
            const int left = millisecondsLeft(deadline, now());
            if (left == 0)
                return ReceiveResult::timedOut;
            ready = ::poll(&p, 1, left);
        } while (ready == 0 || (ready < 0 && errno == EINTR));
        if (ready < 0 || !receivePacket(fd, packet, fds))
            return ReceiveResult::closed;
        // Descriptors have no use on the control channel and are closed.
        for (int f : fds)
            ::close(f);
        // A packet that arrives after the deadline still counts as a time-out, however far the
        // reply has got.
        if (millisecondsLeft(deadline, now()) == 0)
            return ReceiveResult::timedOut;
        const std::string text(packet.begin(), packet.end());
        const bool more = text.compare(0, prefixBytes, morePrefix) == 0;
        const bool last = !first && text.compare(0, prefixBytes, lastPrefix) == 0;
        // The "last" prefix is honoured only after a "more" part. A first packet without "more" is
        // the whole reply, taken verbatim.
        if (first && !more)
        {
            reply = text;
            return ReceiveResult::received;
        }
        if (!more && !last)
            return ReceiveResult::closed; // a part without its prefix: not this protocol
        // The prefix is stripped, and the text is appended in arrival order.
        reply.append(text, prefixBytes, std::string::npos);
        if (last)
            return ReceiveResult::received;
    }
}

ReceiveResult receiveControlReply(int fd, std::string& reply, int timeoutMs)
{
    // A negative time-out means no deadline at all.
    const Deadline deadline =
        timeoutMs < 0 ? Deadline::max()
                      : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return receiveControlReply(fd, reply, deadline);
}

namespace
{
// Builds a socket address for path; a path too long for sun_path is reached through an
// O_PATH descriptor of its folder, which the caller closes after the call.
bool makeAddress(const std::string& path, sockaddr_un& address, int& folderFd)
{
    folderFd = -1;
    address = {};
    address.sun_family = AF_UNIX;
    std::string target = path;
    // sun_path must also hold the terminating zero, so a path of exactly its size is already too
    // long.
    if (target.size() >= sizeof(address.sun_path))
    {
        auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return false;
        folderFd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        // For example, folder descriptor 5 and the path ".../osvolume.sock" give
        // "/proc/self/fd/5/osvolume.sock", which the kernel resolves through the open folder.
        target = "/proc/self/fd/" + std::to_string(folderFd) + path.substr(slash);
        if (target.size() >= sizeof(address.sun_path))
        {
            ::close(folderFd);
            folderFd = -1;
            return false;
        }
    }
    // The copy includes the terminating zero, whose room was checked above.
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    return true;
}
} // namespace

int connectTo(const std::string& path, Deadline deadline)
{
    if (path.empty())
        return -1;
    sockaddr_un address;
    int folderFd;
    if (!makeAddress(path, address, folderFd))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int rc = -1;
    // The errno is saved in case socket failed, so the caller sees that error.
    int error = errno;
    while (fd >= 0)
    {
        // A connect waits for room in the listener's queue as long as a send may wait.
        if (deadline != Deadline::max())
        {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= Deadline::duration::zero())
            {
                error = ETIMEDOUT;
                break;
            }
            // The wait is at least 1 µs, because a zero SO_SNDTIMEO means wait forever.
            const auto us =
                std::max<long long>(1, std::chrono::ceil<std::chrono::microseconds>(left).count());
            timeval wait{time_t(us / 1000000), suseconds_t(us % 1000000)};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        }
        // Against a full listen queue, connect blocks for up to SO_SNDTIMEO and then fails with
        // EAGAIN. The loop then finds the deadline passed and reports ETIMEDOUT.
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        error = errno;
        // Interrupted, or given up on with the time-out: look at the deadline again.
        if (rc == 0 || (error != EINTR && (error != EAGAIN || deadline == Deadline::max())))
            break;
    }
    if (folderFd >= 0)
        ::close(folderFd);
    if (rc != 0)
    {
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    // The send time-out is cleared, so later sends on the returned socket are not bound by the
    // connect's deadline.
    if (deadline != Deadline::max())
    {
        timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    }
    return fd;
}

int listenOn(const std::string& path)
{
    ::unlink(path.c_str());
    sockaddr_un address;
    int folderFd;
    if (!makeAddress(path, address, folderFd))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(fd, 64) == 0;
    // The folder descriptor is needed only while bind resolves the path.
    if (folderFd >= 0)
        ::close(folderFd);
    if (!ok)
    {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace simwire
