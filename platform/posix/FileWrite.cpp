#include "platform/FileWrite.h"
#include "platform/FileLockWait.h"
#include "platform/posix/FileWriteCalls.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::filewrite
{
namespace
{
int systemStat(const char* path, struct stat* info)
{
    return ::stat(path, info);
}

int systemLstat(const char* path, struct stat* info)
{
    return ::lstat(path, info);
}

int systemRenameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // A file system without this rename: a new link fails the same way where `to` exists.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from); // one left is a leftover the next save removes
    return 0;
}

int systemFstat(int fd, struct stat* info)
{
    return ::fstat(fd, info);
}

int systemDupCloexec(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int systemFstatfs(int fd, struct statfs* info)
{
    return ::fstatfs(fd, info);
}

const SystemCalls systemTable{
    systemStat,
    ::fsync,
    ::rename,
    systemLstat,
    ::readlink,
    ::fchown,
    systemRenameNoReplace,
    ::flock,
    systemFstat,
    systemDupCloexec,
    systemFstatfs,
    "/proc/self/status",
};
std::atomic<const SystemCalls*> installed{&systemTable};

const SystemCalls& calls()
{
    return *installed.load();
}

int fdOf(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// A rename is an entry of the folder: it is durable once the folder is flushed. Some file
// systems refuse fsync on a folder; the rename has happened all the same.
void flushFolderOf(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    calls().fsync(fd);
    ::close(fd);
}

// The process's umask as the system shows it. Setting it to read it would give files that
// other threads create meanwhile the wrong mode: nothing where it is not shown.
std::optional<mode_t> shownUmask()
{
    std::FILE* status = std::fopen(calls().processStatus, "re");
    if (status == nullptr)
        return std::nullopt;
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (!found)
        return std::nullopt;
    return static_cast<mode_t>(mask & 0777);
}

// A network file system, where flock does not give the local advisory lock it is asked for:
// NFS clients emulate it with a byte-range lock that needs a descriptor open for writing
// (EBADF on one open for reading), SMB/CIFS (Linux 5.5 on) turns it into a mandatory one, so
// that other programs' reads and writes of the file fail while a save holds it. A file
// system that cannot be told is asked for the lock.
bool onNetworkFileSystem(int fd)
{
    struct statfs info
    {
    };
    if (calls().fstatfs(fd, &info) != 0)
        return false;
    // f_type is a signed word, of 32 bits on some systems: its low 32 bits are the magic.
    switch (static_cast<std::uint32_t>(info.f_type))
    {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

detail::LockTry tryLock(std::intptr_t handle)
{
    const int fd = fdOf(handle);
    for (;;)
    {
        if (calls().flock(fd, LOCK_EX | LOCK_NB) == 0)
            return detail::LockTry::locked;
        switch (errno)
        {
        case EINTR:
            continue;
        case EWOULDBLOCK:
            return detail::LockTry::held;
        // No lock on this file system (ENOLCK), or not as asked: NFS wants a descriptor open
        // for writing (EBADF), others have none at all (EOPNOTSUPP, EINVAL).
        case ENOLCK:
        case EBADF:
        case EOPNOTSUPP:
        case EINVAL:
            return detail::LockTry::unavailable;
        default:
            return detail::LockTry::failed;
        }
    }
}

// An exclusive lock on `fd`, never waiting longer than `waitMs` for another program that
// holds it (a stopped save, `flock FILE sleep 40`): then `held`, and the caller goes on
// without the lock, as saves did before there was one. Not even asked for on a network file
// system (`unavailable`).
detail::LockTry lockWaiting(int fd, std::uint32_t waitMs, void (*waiting)())
{
    if (onNetworkFileSystem(fd))
        return detail::LockTry::unavailable;
    return detail::lockWithin(tryLock, fd, waitMs, waiting);
}

bool withoutWriteAccess(const std::string& path, const struct stat& info)
{
    // Root may write anything: a mode without any write bit is still the user's "read-only".
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::string childOf(const std::string& folder, const std::string& name)
{
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// The names of `path` pushed so that its first one is on top; "." and empty ones are no step.
void pushNames(const std::string& path, std::vector<std::string>& pending)
{
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin <= path.size();)
    {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        if (end > begin && path.compare(begin, end - begin, ".") != 0)
            names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

// `path` followed by the names not walked yet.
std::string withNames(std::string path, const std::vector<std::string>& pending)
{
    for (auto name = pending.rbegin(); name != pending.rend(); ++name)
        path = childOf(path, *name);
    return path;
}

// Linux's fs.protected_symlinks rule: in a sticky world-writable folder, a link is followed
// only when it is the follower's or the folder owner's. Applied whatever the system's
// setting, so that another user's link never leads a save (of root's too) elsewhere. Links
// elsewhere, and those of the saver or of the folder's owner, are followed as before.
bool mayFollow(const struct stat& link, const struct stat& folder)
{
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// A new file that cannot be used goes again: a save that then makes another under a new
// name would leave it beside the target, and nothing else removes a file of a process that
// still runs. Left only where it is gone from its name already (the clean-up of another save
// removed it, and the name may be another file's by now).
void removeCreated(const std::string& path, int fd)
{
    struct stat own
    {
    };
    struct stat named
    {
    };
    const bool gone =
        ::fstat(fd, &own) == 0 &&
        (own.st_nlink == 0 || (::lstat(path.c_str(), &named) == 0 &&
                               (named.st_dev != own.st_dev || named.st_ino != own.st_ino)));
    if (!gone)
        ::unlink(path.c_str());
}
} // namespace

const SystemCalls& systemCalls()
{
    return systemTable;
}

void setSystemCalls(const SystemCalls* table)
{
    installed.store(table != nullptr ? table : &systemTable);
}

NewFile::NewFile(const std::string& path, bool ownerOnly)
{
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0)
        return;
    // Locked until it is destroyed, after its rename, so that the clean-up of another save
    // of the same target leaves it; a copy of the descriptor keeps the lock once the file is
    // closed. That clean-up may have removed it between its creation and the lock (it
    // removes under the lock): then it has no name left and is not used.
    const int copy = calls().dupCloexec(fd);
    struct stat info
    {
    };
    if (copy < 0 || lockWaiting(fd, lockWaitMs, nullptr) == detail::LockTry::failed ||
        calls().fstat(fd, &info) != 0 || info.st_nlink == 0)
    {
        removeCreated(path, fd);
        if (copy >= 0)
            ::close(copy);
        ::close(fd);
        return;
    }
    handle = fd;
    claim = copy;
}

NewFile::~NewFile()
{
    if (isOpen())
        ::close(fdOf(handle));
    if (claim != invalid)
        ::close(fdOf(claim));
}

bool NewFile::write(const void* data, std::size_t size)
{
    if (!isOpen())
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fdOf(handle), bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

NewFile::Access NewFile::takeAccessOf(const std::string& existing)
{
    if (!isOpen())
        return Access::failed;
    const int fd = fdOf(handle);
    struct stat info
    {
    };
    if (calls().stat(existing.c_str(), &info) != 0)
    {
        // A new target: the file is written owner-only, and gets the mode a file that is
        // simply created would have.
        if (errno != ENOENT)
            return Access::failed;
        const auto mask = shownUmask();
        return ::fchmod(fd, mask ? 0666 & ~*mask : 0600) == 0 ? Access::taken : Access::failed;
    }
    if (!S_ISREG(info.st_mode))
        return Access::taken; // nothing to keep: the replace refuses it
    struct stat own
    {
    };
    if (calls().fstat(fd, &own) != 0)
        return Access::failed;
    // Before the mode, as a change of owner clears the set-id bits.
    if (own.st_uid != info.st_uid || own.st_gid != info.st_gid)
    {
        const uid_t owner = own.st_uid != info.st_uid ? info.st_uid : static_cast<uid_t>(-1);
        const gid_t group = own.st_gid != info.st_gid ? info.st_gid : static_cast<gid_t>(-1);
        if (calls().fchown(fd, owner, group) != 0)
            return Access::ownerRefused;
    }
    return ::fchmod(fd, info.st_mode & 07777) == 0 ? Access::taken : Access::failed;
}

bool NewFile::flushToDisk()
{
    return isOpen() && calls().fsync(fdOf(handle)) == 0;
}

bool NewFile::close()
{
    if (!isOpen())
        return false;
    const int fd = fdOf(handle);
    handle = invalid;
    // The descriptor is gone even when close reports an error: never closed twice.
    return ::close(fd) == 0;
}

bool replace(const std::string& from, const std::string& to)
{
    // As on Windows, where a read-only file cannot be replaced. A FIFO, socket or device
    // would become a plain file, and a file that cannot be checked may be read-only.
    struct stat info
    {
    };
    if (calls().stat(to.c_str(), &info) == 0)
    {
        if (!S_ISREG(info.st_mode) || withoutWriteAccess(to, info))
            return false;
    }
    else if (errno != ENOENT)
        return false;
    if (calls().rename(from.c_str(), to.c_str()) != 0)
        return false;
    flushFolderOf(to);
    return true;
}

Rename renameUnlessExists(const std::string& from, const std::string& to)
{
    if (calls().renameNoReplace(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? Rename::targetExists : Rename::failed;
    flushFolderOf(to);
    return Rename::done;
}

TargetLock::Opened TargetLock::open()
{
    // Any open will do for the lock: a file that may only be written is saved too. `path` is
    // the file itself (the caller resolved the links): a link that stands there now came
    // since, and is not followed (ELOOP) to what it names, a device or a FIFO perhaps.
    constexpr int flags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | flags);
    if (fd < 0)
        return errno == ENOENT ? Opened::gone : Opened::failed;
    // Only a regular file is locked: anything else came in its place since the check, which
    // looks again.
    struct stat info
    {
    };
    if (calls().fstat(fd, &info) != 0)
    {
        ::close(fd);
        return Opened::failed;
    }
    if (!S_ISREG(info.st_mode))
    {
        ::close(fd);
        return Opened::gone;
    }
    handle = fd;
    return Opened::ok;
}

TargetLock::Locking TargetLock::lock(void (*waiting)(), std::uint32_t waitMs)
{
    switch (lockWaiting(fdOf(handle), waitMs, waiting))
    {
    case detail::LockTry::locked:
        return Locking::taken;
    case detail::LockTry::held:
    case detail::LockTry::unavailable:
        return Locking::goOnWithout;
    case detail::LockTry::failed:
        break;
    }
    return Locking::failed;
}

void TargetLock::release()
{
    if (handle != invalid)
        ::close(fdOf(handle)); // releases the lock
    handle = invalid;
}

std::optional<bool> TargetLock::holdsTarget() const
{
    if (handle == invalid)
        return false;
    struct stat locked
    {
    };
    struct stat named
    {
    };
    if (calls().fstat(fdOf(handle), &locked) != 0)
        return std::nullopt;
    if (calls().stat(path.c_str(), &named) != 0)
    {
        if (errno == ENOENT)
            return false;
        return std::nullopt;
    }
    return locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

Existence existence(const std::string& path)
{
    struct stat info
    {
    };
    if (calls().stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? Existence::file : Existence::other;
    return errno == ENOENT ? Existence::missing : Existence::unknown;
}

LinkTarget resolveLinks(const std::string& path)
{
    using Result = LinkTarget::Result;
    if (path.empty())
        return {Result::found, path};
    // Walked one name at a time from a folder without links, so that every link on the way,
    // in the folders of the path as in its last name, is seen in the folder it stands in.
    std::string resolved = "/";
    if (path[0] != '/')
    {
        char current[PATH_MAX];
        if (::getcwd(current, sizeof current) == nullptr)
            return {};
        resolved = current;
    }
    struct stat folder
    {
    };
    if (calls().lstat(resolved.c_str(), &folder) != 0)
        return {};
    std::vector<std::string> pending; // the names still to walk, the next one last
    pushNames(path, pending);
    // As many links as the system itself follows: a loop fails.
    for (int links = 0; !pending.empty();)
    {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..")
        {
            // The folder holds no link: its parent is the one in the name.
            resolved = folderOf(resolved);
            if (calls().lstat(resolved.c_str(), &folder) != 0)
                return {};
            continue;
        }
        const std::string next = childOf(resolved, name);
        // Only "no such file" and "not a link" (also a link that went meanwhile) end the
        // look-up here; an I/O error or a lack of memory must not make a link look like the
        // file to replace.
        struct stat info
        {
        };
        if (calls().lstat(next.c_str(), &info) != 0)
        {
            if (errno == ENOENT)
                return {Result::found, withNames(next, pending)};
            return {};
        }
        if (!S_ISLNK(info.st_mode))
        {
            // A file before the last name fails the steps that follow (ENOTDIR).
            resolved = next;
            folder = info;
            continue;
        }
        if (!mayFollow(info, folder))
            return {Result::othersLink, next};
        if (++links > 40)
            return {};
        char buffer[PATH_MAX];
        const ssize_t length = calls().readlink(next.c_str(), buffer, sizeof buffer);
        if (length < 0 && (errno == ENOENT || errno == EINVAL))
            return {Result::found, withNames(next, pending)};
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
            return {};
        const std::string named(buffer, static_cast<std::size_t>(length));
        pushNames(named, pending);
        if (named[0] == '/')
        {
            resolved = "/";
            if (calls().lstat(resolved.c_str(), &folder) != 0)
                return {};
        }
    }
    return {Result::found, resolved};
}

bool isReadOnly(const std::string& path)
{
    struct stat info
    {
    };
    if (calls().stat(path.c_str(), &info) != 0)
        return errno != ENOENT;
    return S_ISREG(info.st_mode) && withoutWriteAccess(path, info);
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool removeLeftover(const std::string& path)
{
    // A file that cannot be opened may be another user's running save (its new file is
    // theirs alone, in a folder both may write): it stays. So does a link, which no save
    // makes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A running save holds its new file locked (NewFile). Removed under the lock, so that a
    // save that has just created it sees it gone; a lock that fails otherwise cannot tell
    // and leaves it. Where the file system gives no such lock (network file systems, ENOLCK
    // and the like) it is removed as before saves took any: a save running there fails at
    // its rename, never writes a wrong file.
    const auto tried = onNetworkFileSystem(fd) ? detail::LockTry::unavailable : tryLock(fd);
    const bool removed =
        (tried == detail::LockTry::locked || tried == detail::LockTry::unavailable) &&
        removeFile(path);
    ::close(fd);
    return removed;
}
} // namespace platform::filewrite
