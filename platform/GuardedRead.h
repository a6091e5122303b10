// Reads of memory that the driver mapped into this process and may take away at any
// time: a read that reports failure instead of faulting.
#pragma once

#include <cstddef>

namespace platform
{
// Copies `size` bytes from `address`; false when any of them cannot be read.
bool guardedRead(const void* address, void* destination, std::size_t size);
} // namespace platform
