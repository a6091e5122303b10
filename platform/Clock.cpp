/*
 * Holds the replaceable process-wide clock, the event whose timed waits follow it, and the virtual
 * clock for tests. clock() returns the installed replacement when there is one, else the backend's
 * system clock. WaitableEvent hands every timed wait to clock().waitUntil, so under a VirtualClock
 * such a wait moves virtual time forward instead of blocking.
 */
#include "platform/Clock.h"

#include "platform/Backend.h"

#include <atomic>

namespace platform
{
namespace
{
std::atomic<Clock*> currentClock{nullptr};
}

Clock& clock()
{
    // Acquire pairs with the release store in setClock, so a clock installed on one thread is seen
    // fully built on another.
    Clock* c = currentClock.load(std::memory_order_acquire);
    return c != nullptr ? *c : detail::systemClock();
}

void setClock(Clock* replacement)
{
    currentClock.store(replacement, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------

WaitableEvent::WaitableEvent(bool manualReset) : manual(manualReset) {}

void WaitableEvent::signal()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        signalled = true;
    }
    // Every waiter must look: an auto-reset event lets the first one through.
    cv.notify_all();
}

void WaitableEvent::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
}

bool WaitableEvent::wait(std::uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // A zero time-out only polls: it never reaches the clock, so virtual time does not move and
    // nothing counts as slept.
    bool seen = signalled;
    if (!seen && ms != 0)
        seen = clock().waitUntil(
            cv, lock, ms, [](void* self) { return static_cast<WaitableEvent*>(self)->signalled; },
            this);
    if (seen && !manual)
        signalled = false;
    return seen;
}

// ---------------------------------------------------------------------------------------

VirtualClock::VirtualClock(std::uint32_t startMs) : nowMicros(std::uint64_t{startMs} * 1000) {}

std::uint32_t VirtualClock::milliseconds()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The cast wraps at 2^32 ms, as timeGetTime does.
    return static_cast<std::uint32_t>(nowMicros / 1000);
}

std::int64_t VirtualClock::performanceCounter()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Microseconds times 1000 are nanoseconds, matching the frequency of 10^9: at the default
    // start of 1000 ms the counter reads 10^9, one second.
    return static_cast<std::int64_t>(nowMicros * 1000);
}

std::int64_t VirtualClock::performanceFrequency()
{
    return 1000000000;
}

void VirtualClock::sleep(std::uint32_t ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    nowMicros += std::uint64_t{ms} * 1000;
    slept += ms;
}

bool VirtualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             std::uint32_t ms, bool (*ready)(void*), void* context)
{
    // Checked first, so a wait that is already satisfied neither advances time nor counts as
    // slept.
    if (ready(context))
        return true;
    if (ms == infiniteWait)
    {
        // No amount of virtual time ends this wait: only another thread can.
        cv.wait(lock, [ready, context] { return ready(context); });
        return true;
    }
    // The whole time-out passes at once; the caller's lock stays held, so nothing can
    // have changed meanwhile.
    sleep(ms);
    return ready(context);
}

void VirtualClock::advance(std::uint32_t ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Unlike sleep, this leaves the slept total unchanged.
    nowMicros += std::uint64_t{ms} * 1000;
}

std::uint64_t VirtualClock::totalSleptMs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return slept;
}
} // namespace platform
