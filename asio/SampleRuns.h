// The vector core of the input and output passes: runs of neighbouring channels, in
// blocks of four, c..c+4*blocks-1, over the frames f[0..m) of a tile. b is the buffer table
// from channel c on, at is the tile's first sample in the buffers. Samples convert as
// inputSample and outputWord do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace asio
{
// Shifts and masks: every x86 processor that streams has SSE2.
void inputRuns(const std::uint32_t* const* f, std::size_t m, std::size_t c, std::size_t blocks,
               std::int32_t* const* b, std::ptrdiff_t at);
// One byte shuffle per four samples; only where haveByteShuffle() (SSSE3).
void inputRunsShuffle(const std::uint32_t* const* f, std::size_t m, std::size_t c,
                      std::size_t blocks, std::int32_t* const* b, std::ptrdiff_t at);
bool haveByteShuffle();

void outputRuns(std::uint32_t* const* f, std::size_t m, std::size_t c, std::size_t blocks,
                std::int32_t* const* b, std::ptrdiff_t at);
} // namespace asio
