// The report of a thread rule: entry points that only one thread may call check the rule
// there, in every build. A call from another thread is a fault of the caller, reported
// loudly (a debug line, then abort) rather than racing on what that thread owns. Tests put
// a handler of their own in place of the abort.
#pragma once

#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace platform
{
class ThreadRule
{
public:
    // Called with the entry point's name when the check fails.
    using ViolationHandler = void (*)(const char* where);

    // thread: the rule's thread as the debug line names it ("the message thread").
    explicit ThreadRule(const char* thread) : thread(thread) {}

    // Replaces the default (a debug line, then abort); null restores it. For tests.
    void setViolationHandler(ViolationHandler handler) { current.store(handler); }

    // where was called off the rule's thread.
    void violated(const char* where) const
    {
        if (const ViolationHandler handler = current.load())
        {
            handler(where);
            return;
        }
        debugLine(std::string(where) + " called off " + thread);
        std::abort();
    }

private:
    const char* thread;
    std::atomic<ViolationHandler> current{nullptr};
};
} // namespace platform
