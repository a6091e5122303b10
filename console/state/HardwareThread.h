// The check at entry points that only a window's hwthread may call: they send device
// requests, sleep before a retry and queue the control again, none of which may happen on
// the message thread or race with the thread that owns the window's queues. Like the
// message thread's check it stays in every build: a call from another thread is reported
// loudly (a debug line, then abort).
#pragma once

#include "platform/DebugOutput.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace hardwarethread
{
// Called with the entry point's name when the check fails.
using ViolationHandler = void (*)(const char* where);

inline std::atomic<ViolationHandler>& violationHandler()
{
    static std::atomic<ViolationHandler> handler{nullptr};
    return handler;
}

// Replaces the default (a debug line, then abort); null restores it. For tests.
inline void setViolationHandler(ViolationHandler handler)
{
    violationHandler().store(handler);
}

// thread: the hwthread the caller belongs to.
inline void check(const juce::Thread* thread, const char* where)
{
    if (thread != nullptr && juce::Thread::getCurrentThread() == thread)
        return;
    if (const ViolationHandler handler = violationHandler().load())
    {
        handler(where);
        return;
    }
    platform::debugLine(std::string(where) + " called off its hwthread");
    std::abort();
}
} // namespace hardwarethread

#define ZUMO_ASSERT_HWTHREAD(thread) hardwarethread::check((thread), __func__)
