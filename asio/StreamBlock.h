// The stream block as the driver sees it: the offsets of the fields it uses, and the one
// read of the period fields that the kernel driver rewrites every period.
#pragma once

#include <cstddef>
#include <cstdint>

namespace asio
{
namespace sb
{
constexpr std::size_t periodCounter = 0x000, masterFlag = 0x004, inputTimeStamp = 0x008,
                      outputTimeStamp = 0x028, outputFramePointers = 0x038,
                      outputFrameCount = 0x04C, outputStartIndex = 0x050,
                      inputFramePointers = 0x158, periodTimeStamp = 0x160, positionSequence = 0x168,
                      inputFrameCount = 0x16C, inputStartIndex = 0x170;

// The master flag, period counter and period time stamp, as one read found them. Stable:
// all three are of one period. Otherwise the kernel driver was writing all along, and the
// fields hold the last loads, each as it stood then.
struct Period
{
    std::uint32_t master = 0;
    std::uint32_t counter = 0;
    std::int64_t stamp = 0;
    bool stable = false;
};

// Loads from a mapped block, each one acquiring what the kernel driver stored before it.
struct BlockLoads
{
    const std::uint8_t* block;
    std::uint32_t word(std::size_t offset) const
    {
        return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(block + offset),
                               __ATOMIC_ACQUIRE);
    }
    std::int64_t wide(std::size_t offset) const
    {
        return __atomic_load_n(reinterpret_cast<const std::int64_t*>(block + offset),
                               __ATOMIC_ACQUIRE);
    }
};

constexpr int periodReadAttempts = 1000;

// The kernel driver makes the sequence word odd before it changes the three fields and
// even again after: a read is of one period when the word is even and unchanged around
// it. A driver that leaves the word 0 is covered by the counter, read again after the
// stamp and unchanged. Loads is BlockLoads, or a stand-in with the same two loads.
template <typename Loads>
Period readPeriodWith(const Loads& loads, int attempts = periodReadAttempts)
{
    Period p;
    for (int attempt = 0; attempt < attempts && !p.stable; ++attempt)
    {
        const std::uint32_t before = loads.word(positionSequence);
        p.master = loads.word(masterFlag);
        p.counter = loads.word(periodCounter);
        p.stamp = loads.wide(periodTimeStamp);
        const std::uint32_t again = loads.word(periodCounter);
        const std::uint32_t after = loads.word(positionSequence);
        p.stable = (before & 1) == 0 && before == after && p.counter == again;
    }
    return p;
}

inline Period readPeriod(const std::uint8_t* block, int attempts = periodReadAttempts)
{
    return readPeriodWith(BlockLoads{block}, attempts);
}
} // namespace sb
} // namespace asio
