// The check at entry points that only a window's hwthread may call: they send device
// requests, sleep before a retry and queue the control again, none of which may happen on
// the message thread or race with the thread that owns the window's queues. Like the
// message thread's check it stays in every build: a call from another thread is reported
// loudly (a debug line, then abort).
#pragma once

#include "platform/ThreadRule.h"

#include <juce_core/juce_core.h>

namespace hardwarethread
{
inline platform::ThreadRule& rule()
{
    static platform::ThreadRule threadRule("its hwthread");
    return threadRule;
}

// For tests: see platform::ThreadRule::setViolationHandler.
inline void setViolationHandler(platform::ThreadRule::ViolationHandler handler)
{
    rule().setViolationHandler(handler);
}

// thread: the hwthread the caller belongs to.
inline void check(const juce::Thread* thread, const char* where)
{
    if (thread != nullptr && juce::Thread::getCurrentThread() == thread)
        return;
    rule().violated(where);
}
} // namespace hardwarethread

#define ZUMO_ASSERT_HWTHREAD(thread) hardwarethread::check((thread), __func__)
