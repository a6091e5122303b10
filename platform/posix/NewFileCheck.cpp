#include "platform/NewFileCheck.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace platform::newfile
{
namespace
{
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
} // namespace

Answer check(const std::string& path)
{
    if (path.empty())
        return {Problem::invalidName, std::error_code(EINVAL, std::generic_category()).message()};
    // Exclusive: a file that another program makes meanwhile is never the one removed here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        const int error = errno;
        return {problemOf(error), std::error_code(error, std::generic_category()).message()};
    }
    ::close(fd);
    ::unlink(path.c_str());
    return {};
}
} // namespace platform::newfile
