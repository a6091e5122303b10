// Millisecond time, high-resolution counter, sleeps and stop-aware waits.
// Everything asks the current clock, so tests can put a virtual clock in its place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform
{
class Clock
{
public:
    virtual ~Clock() = default;
    // timeGetTime: milliseconds, wrapping at 2^32.
    virtual std::uint32_t milliseconds() = 0;
    // QueryPerformanceCounter / QueryPerformanceFrequency.
    virtual std::int64_t performanceCounter() = 0;
    virtual std::int64_t performanceFrequency() = 0;
    virtual void sleep(std::uint32_t ms) = 0;
    // Waits on cv (lock held) until ready() or ms have passed; returns ready().
    // The system clock really waits; a virtual clock advances itself by ms when not ready
    // and returns at once, except for infiniteWait, which only another thread can end.
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           std::uint32_t ms, bool (*ready)(void*), void* context) = 0;
};

Clock& clock();
// Replaces the clock (tests); null restores the system clock. Not thread-safe against
// concurrent readers: swap it while nothing else runs.
void setClock(Clock* replacement);

inline std::uint32_t milliseconds()
{
    return clock().milliseconds();
}
inline void sleepMs(std::uint32_t ms)
{
    clock().sleep(ms);
}

constexpr std::uint32_t infiniteWait = 0xFFFFFFFFu;

// A Win32-style event (manual or automatic reset) whose timed waits follow the clock:
// used to wake a thread early, for example when it is asked to stop.
class WaitableEvent
{
public:
    explicit WaitableEvent(bool manualReset = false);
    void signal();
    void reset();
    // True when signalled within ms (infiniteWait: no limit). An auto-reset event is
    // reset by the wait that sees it.
    bool wait(std::uint32_t ms);

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool manual;
    bool signalled = false;
};

// A clock for tests: time moves only when asked to, or by the sleeps and timed waits
// that run on it, which return at once.
class VirtualClock : public Clock
{
public:
    explicit VirtualClock(std::uint32_t startMs = 1000);
    std::uint32_t milliseconds() override;
    std::int64_t performanceCounter() override;
    std::int64_t performanceFrequency() override;
    void sleep(std::uint32_t ms) override;
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::uint32_t ms, bool (*ready)(void*), void* context) override;
    void advance(std::uint32_t ms);
    // Total time slept through this clock (sleeps, and timed waits that ran out), for
    // assertions. advance() does not count.
    std::uint64_t totalSleptMs() const;

private:
    mutable std::mutex mutex;
    std::uint64_t nowMicros;
    std::uint64_t slept = 0;
};

// Installs a virtual clock for the scope of a test.
class ScopedVirtualClock
{
public:
    explicit ScopedVirtualClock(std::uint32_t startMs = 1000) : virtualClock(startMs)
    {
        setClock(&virtualClock);
    }
    ~ScopedVirtualClock() { setClock(nullptr); }
    VirtualClock& operator*() { return virtualClock; }
    VirtualClock* operator->() { return &virtualClock; }

private:
    VirtualClock virtualClock;
};
} // namespace platform
