// Words of the state image that the message thread and the hwthread both read and write
// (clock source, sample rate): read and stored under the state's lock like every other
// access to the image.
#pragma once

#include "console/state/ConsoleState.h"

#include <cstdint>

namespace imageword
{
inline std::uint32_t load(const ConsoleState& state, int byteOffset)
{
    return state.getWord(byteOffset);
}

inline void store(ConsoleState& state, int byteOffset, std::uint32_t value)
{
    state.setWord(byteOffset, value);
}
} // namespace imageword
