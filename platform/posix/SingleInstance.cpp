// Single instance on Linux: an flock on a lock file decides who runs (flock locks belong to
// the open file, so they conflict even within one process), and a Unix socket next to it
// carries command lines to the running instance. Both live in the user's runtime folder.
#include "platform/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform
{
namespace
{
// How long a later start keeps trying to reach an instance that holds the lock but has
// not yet opened its socket.
constexpr auto handOverPatience = std::chrono::seconds(5);
constexpr std::size_t maxCommandLine = 64 * 1024;

std::string runtimeFolder()
{
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/')
    {
        struct stat st
        {
        };
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
            return xdg;
    }
    // No runtime folder: a private one under /tmp, refused unless it is ours alone.
    const std::string folder = "/tmp/zumo-" + std::to_string(geteuid());
    mkdir(folder.c_str(), 0700);
    struct stat st
    {
    };
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return folder;
}

// A file name for the instance name; long names are cut and told apart by a hash so that
// the socket path fits sockaddr_un.
std::string fileBase(const std::string& name)
{
    std::string base;
    for (char ch : name)
    {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                           (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.';
        base += plain ? ch : '_';
    }
    if (base.size() > 40)
    {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (unsigned char ch : name)
            hash = (hash ^ ch) * 1099511628211ull;
        char hex[17];
        for (int i = 15; i >= 0; --i, hash >>= 4)
            hex[i] = "0123456789abcdef"[hash & 15];
        hex[16] = '\0';
        base = base.substr(0, 23) + "-" + hex;
    }
    return "zumo-instance-" + base;
}

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    return true;
}

void setTimeout(int fd, int option, int seconds)
{
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool sendCommandLine(const sockaddr_un& address, const std::string& commandLine)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    setTimeout(fd, SO_SNDTIMEO, 2);
    for (std::size_t done = 0; sent && done < commandLine.size();)
    {
        ssize_t n = send(fd, commandLine.data() + done, commandLine.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        sent = n > 0;
        done += sent ? static_cast<std::size_t>(n) : 0;
    }
    close(fd);
    return sent;
}
} // namespace

struct SingleInstance::Impl
{
    std::string name;
    std::string lockPath;
    std::string socketPath;
    int lockFd = -1;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    Receiver receiver;
    std::thread thread;

    bool tryLock()
    {
        if (lockFd < 0)
            lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    }

    bool listenOn(const sockaddr_un& address)
    {
        // A socket left by an instance that died; the lock says it is not in use.
        unlink(socketPath.c_str());
        listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0 ||
            bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd, 8) != 0 || pipe2(wakeFds, O_CLOEXEC) != 0)
            return false;
        thread = std::thread([this] { serve(); });
        return true;
    }

    void serve()
    {
        for (;;)
        {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents != 0)
                receiveOne();
        }
    }

    void receiveOne()
    {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool sameUser =
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
        // A client that never finishes must not hold the instance up for long.
        setTimeout(fd, SO_RCVTIMEO, 2);
        std::string text;
        bool complete = false;
        char buffer[4096];
        while (sameUser && text.size() <= maxCommandLine)
        {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                complete = n == 0;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        if (complete && receiver)
            receiver(text);
    }
};

SingleInstance::SingleInstance(std::string name) : impl(std::make_unique<Impl>())
{
    impl->name = std::move(name);
}

SingleInstance::~SingleInstance()
{
    if (impl->thread.joinable())
    {
        const char wake = 1;
        while (write(impl->wakeFds[1], &wake, 1) < 0 && errno == EINTR)
        {
        }
        impl->thread.join();
    }
    for (int fd : impl->wakeFds)
        if (fd >= 0)
            close(fd);
    if (impl->listenFd >= 0)
    {
        close(impl->listenFd);
        // Before the lock goes: a later start that finds the lock free also finds no socket.
        unlink(impl->socketPath.c_str());
    }
    if (impl->lockFd >= 0)
        close(impl->lockFd); // releases the flock; the lock file stays for the next run
}

bool SingleInstance::claim(const std::string& commandLine, Receiver receiver)
{
    const std::string folder = runtimeFolder();
    // Without a private folder there is nothing to share safely: run as the only one.
    if (folder.empty())
        return true;
    const std::string base = folder + "/" + fileBase(impl->name);
    impl->lockPath = base + ".lock";
    impl->socketPath = base + ".sock";
    sockaddr_un address{};
    if (!makeAddress(impl->socketPath, address))
        return true;

    impl->receiver = std::move(receiver);
    const auto deadline = std::chrono::steady_clock::now() + handOverPatience;
    for (;;)
    {
        if (impl->tryLock())
        {
            impl->listenOn(address);
            return true;
        }
        if (sendCommandLine(address, commandLine))
            return false;
        // The holder has the lock but no socket yet (or is just going away): there is
        // nothing to wait on, so look again shortly.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace platform
