// Small helpers shared by the setting groups.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// Tells a control whether a set of it is waiting on the hwthread, so that a read does not
// overwrite the value that the set is about to send. hwthread::queueSet calls toData before
// it appends the control, and the control is off the set queue when doSet runs.
class SetQueueMark
{
public:
    // From toData.
    void markQueued() { queued.store(true); }
    // At the start of doSet.
    void clearQueued() { queued.store(false); }
    bool isQueued() const { return queued.load(); }

private:
    std::atomic<bool> queued{false};
};

// The state image's flags word is written under the state's lock but read without it, so
// the hwthread does not read it while the message thread may change it: a group takes what
// its doSet sends from the image in toData, which hwthread::queueSet calls on the queueing
// thread. A retry queues again from the hwthread itself; the value taken when the message
// thread queued stands then, and the image is left alone.
inline bool isOnHwThread(const HwCtrl& control)
{
    return juce::Thread::getCurrentThread() == control.getHwThread();
}

// A group that posts command messages to itself from the hwthread takes a weak reference to
// its component there; a component creates its weak-reference record lazily and without a
// lock, so such a group creates it on the message thread before the thread can run.
inline void prepareForCommandMessages(juce::Component* component)
{
    const juce::WeakReference<juce::Component> reference(component);
    juce::ignoreUnused(reference);
}
