#include "platform/NewFileCheck.h"
#include "platform/RandomBits.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::newfile
{
namespace
{
std::atomic<void (*)(Step)> stepHook{nullptr};

void reached(Step step)
{
    if (auto* hook = stepHook.load())
        hook(step);
}

Problem problemOf(int error)
{
    switch (error)
    {
    case EEXIST:
        return Problem::exists;
    case ENOENT:
    case ENOTDIR:
        return Problem::folderMissing;
    case ENAMETOOLONG:
        return Problem::nameTooLong;
    case EINVAL:
    case EILSEQ:
        return Problem::invalidName;
    case EACCES:
    case EPERM:
        return Problem::accessDenied;
    case EROFS:
        return Problem::readOnlyDisk;
    case ENOSPC:
    case EDQUOT:
        return Problem::diskFull;
    default:
        return Problem::other;
    }
}

std::string textOf(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

bool flagUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS;
}

// Takes whatever the name holds to the aside name in one step. Where the file system cannot
// refuse to replace, the aside name, which nobody else uses, is checked to be free first.
bool moveAside(int folder, const char* name, const char* aside)
{
    if (::renameat2(folder, name, folder, aside, RENAME_NOREPLACE) == 0)
        return true;
    if (!flagUnsupported(errno))
        return false;
    struct stat there
    {
    };
    if (::fstatat(folder, aside, &there, AT_SYMLINK_NOFOLLOW) == 0)
    {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder, name, folder, aside) == 0;
}

// Puts a file back under its name unless something has taken the name meanwhile; where the
// file system cannot refuse to replace, a hard link (which never replaces) stands in.
void putBack(int folder, const char* aside, const char* name)
{
    if (::renameat2(folder, aside, folder, name, RENAME_NOREPLACE) == 0 || !flagUnsupported(errno))
        return;
    if (::linkat(folder, aside, folder, name, 0) == 0)
        ::unlinkat(folder, aside, 0);
}

// A name in the folder that nobody else uses, for the probe once it is taken off its name.
std::string asideName()
{
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, ".newfile-probe-%016llx-%u",
                  static_cast<unsigned long long>(platform::random::bits()), counter.fetch_add(1));
    return name;
}

// Removes the probe made under `name`, and nothing else: a name can be removed only as it
// stands at that moment, and another program may have renamed a file of its own onto it since
// the probe was made. So whatever the name holds is first moved aside in one step, to a name
// of this check's own; only the probe itself is removed there, anything else goes back.
void removeProbe(int folder, const char* name, const struct stat& probe)
{
    std::string aside;
    for (int attempt = 0;; ++attempt)
    {
        aside = asideName();
        if (moveAside(folder, name, aside.c_str()))
            break;
        // Gone from its name already (removed or moved by someone else), or cannot be moved:
        // nothing of the probe's name is touched.
        if (errno != EEXIST || attempt == 8)
            return;
    }
    reached(Step::setAside);

    struct stat found
    {
    };
    if (::fstatat(folder, aside.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        found.st_dev == probe.st_dev && found.st_ino == probe.st_ino)
    {
        ::unlinkat(folder, aside.c_str(), 0);
        return;
    }
    // Not the probe: back under its name, unless a newer file has taken the name meanwhile,
    // which must not be replaced either; then it stays under the other name, whole.
    putBack(folder, aside.c_str(), name);
}
} // namespace

void setStepHook(void (*hook)(Step))
{
    stepHook.store(hook);
}

Answer check(const std::string& path)
{
    if (path.empty())
        return {Problem::invalidName, textOf(EINVAL)};
    // Exclusive: a file that another program makes meanwhile is never the one made here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        const int error = errno;
        return {problemOf(error), textOf(error)};
    }
    reached(Step::made);
    // Set aside and removed through its folder, opened once: every step acts in that folder.
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat probe
    {
    };
    if (folder >= 0 && ::fstat(fd, &probe) == 0)
        removeProbe(folder, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), probe);
    if (folder >= 0)
        ::close(folder);
    ::close(fd);
    return {};
}
} // namespace platform::newfile
