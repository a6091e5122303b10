#include "platform/FileWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::filewrite
{
namespace
{
int fdOf(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// A rename is an entry of the folder: it is durable once the folder is flushed. Some file
// systems refuse fsync on a folder; the rename has happened all the same.
void flushFolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

NewFile::NewFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
        handle = fd;
}

NewFile::~NewFile()
{
    if (isOpen())
        ::close(fdOf(handle));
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

bool NewFile::flushToDisk()
{
    return isOpen() && ::fsync(fdOf(handle)) == 0;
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
    // As on Windows, where a read-only file cannot be replaced.
    if (isReadOnly(to))
        return false;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return false;
    flushFolderOf(to);
    return true;
}

bool isReadOnly(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Root may write anything: a mode without any write bit is still the user's "read-only".
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}
} // namespace platform::filewrite
