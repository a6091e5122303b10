// The check at entry points that only the message thread may call. The toolkit's own
// assertion is compiled out of release builds, so this one stays in every build: a call
// from another thread is a fault of the caller, reported loudly rather than racing on
// the windows and widgets.
#pragma once

#include "platform/DebugOutput.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace messagethread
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

inline void check(const char* where)
{
    // Without a message manager there is no message thread yet; a thread that holds the
    // message manager's lock counts as the message thread.
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->currentThreadHasLockedMessageManager())
        return;
    if (const ViolationHandler handler = violationHandler().load())
    {
        handler(where);
        return;
    }
    platform::debugLine(std::string(where) + " called off the message thread");
    std::abort();
}
} // namespace messagethread

#define ZUMO_ASSERT_MESSAGE_THREAD() messagethread::check(__func__)
