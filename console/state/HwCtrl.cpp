/*
 * Runs every device read and write of one window on its hardware thread, and turns each request's
 * result into a refresh, a delayed retry or a logged error. Controls wait in two singly linked
 * lists, one for gets and one for sets, threaded through their own link fields under the thread's
 * lock; a queued flag keeps each control in a list at most once. After each wake, run empties the
 * set list and then the get list, and once it exits it runs the final sync and posts the close.
 * Banked controls keep a 64-channel pending mask under the same lock and queue themselves again
 * until it is empty.
 */
#include "console/state/HwCtrl.h"

#include "console/state/ConsoleState.h"
#include "console/state/HardwareThread.h"
#include "console/state/MessageThread.h"
#include "firmware/FlashProgressWindow.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr std::uint32_t retryDelayMs = 60;
}

// The host must already have created its thread, since the pointer is taken here and never
// changes.
HwCtrl::HwCtrl(ControlHost* host) : thread(host->getHwThread()), alive(std::make_shared<Alive>())
{
    alive->control = this;
    host->registerHwCtrl(this);
}

HwCtrl::~HwCtrl()
{
    // The token lives on inside refreshes still waiting on the message thread; a null control
    // makes them skip the command message.
    alive->control = nullptr;
}

void HwCtrl::handleGetResult(HwCommandResult result, juce::Component* component)
{
    ZUMO_ASSERT_HWTHREAD(thread);
    if (result == hwResultDone)
    {
        // Delivered on the message thread only while this control still exists there.
        if (component != nullptr)
            juce::MessageManager::callAsync(
                [token = alive, component]
                {
                    if (token->control != nullptr)
                        component->handleCommandMessage(0);
                });
        return;
    }
    // Negative results are transient: after 60 ms the control goes back on the get list, so the
    // read is tried again.
    if (result < 0)
    {
        platform::debugPrintf("Console - get rval is %d - sleeping", result);
        platform::sleepMs(retryDelayMs);
        thread->queueGet(this);
        return;
    }
    // A positive result drops the read, and no refresh is posted.
    platform::debugPrintf("Console - hard error for get - rval %d", result);
}

void HwCtrl::handleSetResult(HwCommandResult result)
{
    ZUMO_ASSERT_HWTHREAD(thread);
    if (result < 0)
    {
        platform::debugPrintf("Console - set rval is %d - sleeping", result);
        platform::sleepMs(retryDelayMs);
        // Queued from this thread, so queueSet skips toData and the retry sends what the image
        // holds.
        thread->queueSet(this);
    }
    else if (result > 0)
    {
        platform::debugPrintf("Console - hard error for set - rval %d", result);
    }
}

std::uint32_t HwCtrl::beginRead() const
{
    ZUMO_ASSERT_HWTHREAD(thread);
    return thread->getState()->getLoadCount();
}

bool HwCtrl::storeRead(std::uint32_t loadCount, const std::function<void()>& store)
{
    ZUMO_ASSERT_HWTHREAD(thread);
    // The two locks are taken one after the other, never nested. A load that queues this
    // control between the test and the store has moved the load count by then.
    if (hasSetWaiting())
        return false;
    // Dropped when a session load moved the state's load count after beginRead, so the device's
    // old value cannot overwrite the loaded one.
    return thread->getState()->storeIfNotLoadedSince(loadCount, store);
}

bool HwCtrl::hasSetWaiting() const
{
    const juce::ScopedLock l(thread->getLock());
    return setQueued;
}

bool HwCtrlBanked::hasSetWaiting() const
{
    const juce::ScopedLock l(getHwThread()->getLock());
    // juce::CriticalSection is re-entrant, so the base call taking the same lock again does not
    // deadlock.
    return HwCtrl::hasSetWaiting() || (pendingLow | pendingHigh) != 0;
}

void HwCtrlBanked::markPending(int n)
{
    // Channels outside 0 to 63 are ignored; for example, n = 40 sets bit 8 of pendingHigh.
    if (n < 0 || n > 63)
        return;
    const juce::ScopedLock l(getHwThread()->getLock());
    if (n < 32)
        pendingLow |= 1u << n;
    else
        pendingHigh |= 1u << (n - 32);
}

int HwCtrlBanked::takeNextPending()
{
    ZUMO_ASSERT_HWTHREAD(getHwThread());
    if (!hasPending())
        return -1;
    const juce::ScopedLock l(getHwThread()->getLock());
    for (int n = 0; n < 64; ++n)
    {
        std::uint32_t& word = n < 32 ? pendingLow : pendingHigh;
        // The scan starts at channel 0, so the lowest pending channel wins; for example, n = 35
        // tests bit 3 of pendingHigh.
        const std::uint32_t bit = 1u << (n % 32);
        if ((word & bit) != 0)
        {
            word &= ~bit;
            return n;
        }
    }
    return -1;
}

void HwCtrlBanked::markPendingRange(int first, int end, int step)
{
    if (step <= 0)
        return;
    // A half-open range: (0, 8, 2) marks 0, 2, 4 and 6.
    for (int n = first; n < end; n += step)
        markPending(n);
}

bool HwCtrlBanked::hasPending() const
{
    const juce::ScopedLock l(getHwThread()->getLock());
    return (pendingLow | pendingHigh) != 0;
}

hwthread::hwthread(juce::Component* owner, zhw* dev, ConsoleState* image)
    : juce::Thread("hwthread"), window(owner), device(dev), state(image)
{
}

hwthread::~hwthread()
{
    // stop joins the thread first, so finalSync is done with the progress window before it is
    // destroyed.
    stop();
    // The progress window belongs to the message thread.
    progressWindow.reset();
}

void hwthread::queueGet(HwCtrl* control)
{
    {
        const juce::ScopedLock l(lock);
        // Appending a control that is already linked would break the list, so it keeps its first
        // place.
        if (!control->getQueued)
        {
            control->nextGet = nullptr;
            if (getTail != nullptr)
                getTail->nextGet = control;
            else
                getHead = control;
            getTail = control;
            control->getQueued = true;
        }
    }
    notify();
}

void hwthread::queueSet(HwCtrl* control)
{
    // A detached window's state is being saved and released: leave it alone.
    if (window.load() == nullptr)
        return;
    // A control re-queued by this thread (a retry, the next banked channel) sends what the
    // image holds: every change on the message thread stored its value before queueing, and
    // reading the widget here would race with the user moving it.
    if (juce::Thread::getCurrentThreadId() != getThreadId())
        control->toData(*state);
    {
        const juce::ScopedLock l(lock);
        if (!control->setQueued)
        {
            control->nextSet = nullptr;
            if (setTail != nullptr)
                setTail->nextSet = control;
            else
                setHead = control;
            setTail = control;
            control->setQueued = true;
        }
    }
    notify();
}

void hwthread::detachWindow()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    window.store(nullptr);
}

juce::Component* hwthread::getWindow() const
{
    return window.load();
}

void hwthread::setCloseWindowPoster(std::function<void(juce::Component*)> poster)
{
    closeWindowPoster = std::move(poster);
}

HwCtrl* hwthread::takeNext(HwCtrl*& head, HwCtrl*& tail, HwCtrl* HwCtrl::*link,
                           bool HwCtrl::*queued)
{
    const juce::ScopedLock l(lock);
    if (head == nullptr || window.load() == nullptr || threadShouldExit())
        return nullptr;
    HwCtrl* control = head;
    head = control->*link;
    if (head == nullptr)
        tail = nullptr;
    control->*link = nullptr;
    // Cleared before doSet or doGet runs, so that call may queue the control again.
    control->*queued = false;
    return control;
}

void hwthread::drainSetQueue()
{
    while (HwCtrl* control = takeNext(setHead, setTail, &HwCtrl::nextSet, &HwCtrl::setQueued))
        control->doSet();
}

void hwthread::drainGetQueue()
{
    while (HwCtrl* control = takeNext(getHead, getTail, &HwCtrl::nextGet, &HwCtrl::getQueued))
        control->doGet();
}

void hwthread::run()
{
    while (!threadShouldExit())
    {
        // Blocks until a queue call or stop notifies the thread.
        wait(-1);
        drainSetQueue();
        drainGetQueue();
    }
    // Does nothing unless prepareFinalSync created a progress window.
    finalSync();
    juce::Component* owner = window.load();
    if (owner != nullptr && closeWindowPoster)
        closeWindowPoster(owner);
}

void HwCtrlBanked::requeueSet()
{
    getHwThread()->queueSet(this);
}
