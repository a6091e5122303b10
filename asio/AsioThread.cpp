/*
 * Implements the ASIO-thread check and each run's shared end state. A Scope marks its thread in a
 * thread-local flag and counts it in the process-wide running total; check reports through the
 * rule only when the caller is unmarked while at least one ASIO thread runs. Run keeps ended and
 * inRequest under its mutex and notifies its condition variable on each change that waitEnded
 * waits for.
 */
#include "asio/AsioThread.h"

#include "platform/Clock.h"
#include "platform/ThreadRule.h"

namespace asio::asiothread
{
namespace
{
platform::ThreadRule& rule()
{
    static platform::ThreadRule threadRule("the ASIO thread");
    return threadRule;
}
// ASIO threads running in the process.
std::atomic<int> running{0};
thread_local bool marked = false;
thread_local const Run* currentRun = nullptr;
} // namespace

void setViolationHandler(ViolationHandler handler)
{
    rule().setViolationHandler(handler);
}

Scope::Scope()
{
    marked = true;
    ++running;
}

Scope::~Scope()
{
    --running;
    marked = false;
}

bool onAsioThread()
{
    return marked;
}

void check(const char* where)
{
    // With running at 0 every caller passes, so streams may be driven from any thread before a run
    // starts.
    if (marked || running.load(std::memory_order_relaxed) == 0)
        return;
    rule().violated(where);
}

void Run::markEnded()
{
    {
        const std::lock_guard<std::mutex> l(mutex);
        ended = true;
    }
    changed.notify_all();
}

void Run::markFinishing()
{
    {
        const std::lock_guard<std::mutex> l(mutex);
        // Set together under the lock, so a waiter that accepts the request wakes on this one
        // notification.
        finishing.store(true);
        inRequest = true;
    }
    changed.notify_all();
}

void Run::markRequestReturned()
{
    const std::lock_guard<std::mutex> l(mutex);
    // No notify: waiters only wait for ended or inRequest to turn true.
    inRequest = false;
}

bool Run::hasEnded()
{
    const std::lock_guard<std::mutex> l(mutex);
    return ended;
}

bool Run::endedOrInRequest()
{
    const std::lock_guard<std::mutex> l(mutex);
    return ended || inRequest;
}

bool Run::waitEnded(std::uint32_t ms, bool requestIsEnough)
{
    struct Context
    {
        Run& run;
        bool requestIsEnough;
    } context{*this, requestIsEnough};
    // Captureless, so it passes as a plain function with the context pointer; it reads the fields
    // while waitUntil holds the lock.
    auto ready = [](void* p)
    {
        const auto& c = *static_cast<Context*>(p);
        return c.run.ended || (c.requestIsEnough && c.run.inRequest);
    };
    std::unique_lock<std::mutex> l(mutex);
    return platform::clock().waitUntil(changed, l, ms, ready, &context);
}

bool Run::isCurrentThread() const
{
    return currentRun == this;
}

Run::Scope::Scope(const Run& run)
{
    currentRun = &run;
}

Run::Scope::~Scope()
{
    currentRun = nullptr;
}
} // namespace asio::asiothread
