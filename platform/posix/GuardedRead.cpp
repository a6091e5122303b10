// process_vm_readv on our own process reports an unmapped range as an error, where a
// plain read would fault.
#include "platform/GuardedRead.h"

#include <sys/uio.h>
#include <unistd.h>

namespace platform
{
bool guardedRead(const void* address, void* destination, std::size_t size)
{
    if (size == 0)
        return true;
    if (address == nullptr)
        return false;
    iovec local{destination, size};
    iovec remote{const_cast<void*>(address), size};
    ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return n == static_cast<ssize_t>(size);
}
} // namespace platform
