// Words of the state image that the message thread and the hwthread both read and write
// without the state's lock (clock source, sample rate): plain 32-bit stores, made atomic
// so that neither side can see a torn or stale-cached value.
#pragma once

#include "console/state/ConsoleState.h"

#include <cstdint>

namespace imageword
{
inline std::uint32_t load(const ConsoleState& state, int byteOffset)
{
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(state.data() + byteOffset),
                           __ATOMIC_RELAXED);
}

inline void store(ConsoleState& state, int byteOffset, std::uint32_t value)
{
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(state.data() + byteOffset), value,
                     __ATOMIC_RELAXED);
}
} // namespace imageword
