// The check at entry points that only the flash thread may call while its procedure runs.
// Like the message thread's check it stays in every build: a call from another thread would
// race with the procedure on the image buffer and the result, so it is reported loudly.
#pragma once

#include "platform/DebugOutput.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace flashthread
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

inline void check(const juce::Thread& flashThread, const char* where)
{
    // A thread that is not running shares nothing yet: its owner may use it freely (a
    // DAT image is checked this way before any update).
    if (!flashThread.isThreadRunning() || juce::Thread::getCurrentThread() == &flashThread)
        return;
    if (const ViolationHandler handler = violationHandler().load())
    {
        handler(where);
        return;
    }
    platform::debugLine(std::string(where) + " called off the flash thread");
    std::abort();
}
} // namespace flashthread

#define ZUMO_ASSERT_FLASH_THREAD() flashthread::check(*this, __func__)
