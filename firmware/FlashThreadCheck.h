// The check at entry points that only the flash thread may call while its procedure runs.
// Like the message thread's check it stays in every build: a call from another thread would
// race with the procedure on the image buffer and the result, so it is reported loudly.
#pragma once

#include "platform/ThreadRule.h"

#include <juce_core/juce_core.h>

namespace flashthread
{
inline platform::ThreadRule& rule()
{
    static platform::ThreadRule threadRule("the flash thread");
    return threadRule;
}

// For tests: see platform::ThreadRule::setViolationHandler.
inline void setViolationHandler(platform::ThreadRule::ViolationHandler handler)
{
    rule().setViolationHandler(handler);
}

inline void check(const juce::Thread& flashThread, const char* where)
{
    // A thread that is not running shares nothing yet: its owner may use it freely (a
    // DAT image is checked this way before any update).
    if (!flashThread.isThreadRunning() || juce::Thread::getCurrentThread() == &flashThread)
        return;
    rule().violated(where);
}
} // namespace flashthread

#define ZUMO_ASSERT_FLASH_THREAD() flashthread::check(*this, __func__)
