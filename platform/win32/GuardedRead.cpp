// ReadProcessMemory on our own process fails on an unmapped range instead of raising an
// access fault, which MinGW cannot catch with __try.
#include "platform/GuardedRead.h"

#include <windows.h>

namespace platform
{
bool guardedRead(const void* address, void* destination, std::size_t size)
{
    if (size == 0)
        return true;
    if (address == nullptr)
        return false;
    SIZE_T copied = 0;
    return ::ReadProcessMemory(::GetCurrentProcess(), address, destination, size, &copied) &&
           copied == size;
}
} // namespace platform
