// The check at entry points that only the message thread may call. The toolkit's own
// assertion is compiled out of release builds, so this one stays in every build: a call
// from another thread is a fault of the caller, reported loudly rather than racing on
// the windows and widgets.
#pragma once

#include "platform/ThreadRule.h"

#include <juce_events/juce_events.h>

namespace messagethread
{
inline platform::ThreadRule& rule()
{
    static platform::ThreadRule threadRule("the message thread");
    return threadRule;
}

// For tests: see platform::ThreadRule::setViolationHandler.
inline void setViolationHandler(platform::ThreadRule::ViolationHandler handler)
{
    rule().setViolationHandler(handler);
}

inline void check(const char* where)
{
    // Without a message manager there is no message thread yet; a thread that holds the
    // message manager's lock counts as the message thread.
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->currentThreadHasLockedMessageManager())
        return;
    rule().violated(where);
}
} // namespace messagethread

#define ZUMO_ASSERT_MESSAGE_THREAD() messagethread::check(__func__)
