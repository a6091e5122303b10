#include "platform/RandomBits.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace platform::random
{
namespace
{
std::atomic<std::uint64_t (*)()> entropySource{nullptr};

std::uint64_t fromRandomDevice()
{
    std::random_device device;
    return static_cast<std::uint64_t>(device()) << 32 ^ device();
}

long processId()
{
#ifdef _WIN32
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// SplitMix64: one 64-bit word of state, every output distinct over a full period.
std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
    return value ^ (value >> 31);
}

constexpr std::uint64_t increment = 0x9e3779b97f4a7c15u;

// Two threads, or two processes, seeded at the same moment still differ in the process, the
// thread or the counter.
std::uint64_t fallbackSeed()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t seed = mixed(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    seed = mixed(seed ^ static_cast<std::uint64_t>(
                            std::chrono::steady_clock::now().time_since_epoch().count()));
    seed = mixed(seed ^ static_cast<std::uint64_t>(processId()));
    seed = mixed(seed ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
    return mixed(seed ^ counter.fetch_add(1, std::memory_order_relaxed));
}

std::uint64_t freshSeed()
{
    try
    {
        const auto source = entropySource.load();
        return source != nullptr ? source() : fromRandomDevice();
    }
    catch (...)
    {
        return fallbackSeed();
    }
}

struct Generator
{
    long seededIn = 0; // the process that seeded it: a forked child seeds again
    std::uint64_t state = 0;
};
} // namespace

std::uint64_t bits()
{
    thread_local Generator generator;
    const long process = processId();
    if (generator.seededIn != process)
    {
        generator.state = freshSeed();
        generator.seededIn = process;
    }
    generator.state += increment;
    return mixed(generator.state);
}

void setEntropySource(std::uint64_t (*source)())
{
    entropySource.store(source);
}
} // namespace platform::random
