// Binding of console controls to device parameters, and the window's hardware thread that
// performs every device request of one window.
#pragma once

#include "device/Protocol.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace juce
{
class Component;
}

class ConsoleSkin;
class ConsoleState;
class FlashProgressWindow;
class HwInfoCaps;
class hwthread;
class zhw;
class HwCtrl;

// What a control needs of the window content it lives in. CwContent implements it; tests
// implement it with a bare component, a state image and a thread.
class ControlHost
{
public:
    virtual ~ControlHost() = default;

    virtual hwthread* getHwThread() const = 0;
    virtual void registerHwCtrl(HwCtrl* control) = 0;
    virtual const HwInfoCaps& getCaps() const = 0;
    virtual ConsoleState& getState() const = 0;
    virtual zhw* getDevice() const = 0;
    virtual ConsoleSkin* getSkin() const = 0;
    // The ring of fader text boxes that keyboard traversal walks.
    virtual void addFaderTextBox(juce::Component* textBox) = 0;
};

class HwCtrl
{
public:
    // Takes the host's thread and registers with the host, which must have created its thread.
    explicit HwCtrl(ControlHost* host);
    virtual ~HwCtrl();

    // The five operations, in slot order. Controls with nothing to do keep the empty body.
    // doGet and doSet run on the hwthread only.
    virtual void doGet() {}
    virtual void doSet() {}
    virtual void fromData(ConsoleState& /*state*/, bool /*markAll*/) {}
    virtual void toData(ConsoleState& /*state*/) {}
    virtual void reset() {}

    // Hwthread only (checked). Result 0 posts command message 0 to component; below 0 sleeps
    // 60 ms and queues the read again; above 0 logs a hard error and drops the read.
    void handleGetResult(HwCommandResult result, juce::Component* component);
    void handleSetResult(HwCommandResult result);

    // Hwthread only (checked). A device read takes beginRead() before its request and stores
    // what it read with storeRead, which runs store only when nothing newer can be in the
    // image: no session was loaded since the read began, and no set of this control is
    // waiting to be sent (it will send the image's value, which the device's old one must not
    // replace). False when the value was dropped.
    std::uint32_t beginRead() const;
    bool storeRead(std::uint32_t loadCount, const std::function<void()>& store);
    // Queued for setting, or (banked) a channel still to be sent.
    virtual bool hasSetWaiting() const;

    hwthread* getHwThread() const { return thread; }
    HwCtrl* getNextControl() const { return nextControl; }

private:
    friend class hwthread;

    HwCtrl* nextGet = nullptr;
    HwCtrl* nextSet = nullptr;
    HwCtrl* nextControl = nullptr; // the host's list of all controls
    bool setQueued = false;
    bool getQueued = false;
    hwthread* thread = nullptr;

    // Lets a refresh posted from the thread find out, on the message thread, whether the
    // control still exists.
    struct Alive
    {
        HwCtrl* control = nullptr;
    };
    std::shared_ptr<Alive> alive;

public:
    // For the host's list.
    void setNextControl(HwCtrl* next) { nextControl = next; }
};

// A control that stands for one of several channels at a time, with a mask of channels whose
// value is still to be sent. The mask is guarded by the thread's lock.
class HwCtrlBanked : public HwCtrl
{
public:
    using HwCtrl::HwCtrl;

    void markPending(int n);
    // Lowest pending channel, cleared; -1 when none. Hwthread only (checked): doSet.
    int takeNextPending();
    void markPendingRange(int first, int end, int step);
    bool hasPending() const;
    bool hasSetWaiting() const override;

    // The usual banked doSet: sends the lowest pending channel with send(n), marks it pending
    // again when the result asks for a retry, handles the result and queues itself again.
    // Nothing happens when no channel is pending.
    template <typename Send> void sendNextPending(Send&& send)
    {
        const int n = takeNextPending();
        if (n < 0)
            return;
        const HwCommandResult result = send(n);
        if (result < 0)
            markPending(n);
        handleSetResult(result);
        requeueSet();
    }

private:
    void requeueSet();

    std::uint32_t pendingLow = 0;
    std::uint32_t pendingHigh = 0;
};

class hwthread : public juce::Thread
{
public:
    // window: the window whose controls queue here; it stays an opaque identity for the thread
    // (the owner of the progress window and what msgCloseWindow carries).
    hwthread(juce::Component* window, zhw* device, ConsoleState* state);
    ~hwthread() override;

    void queueGet(HwCtrl* control);
    // Stores the control's value (toData) first, except when the thread re-queues a control
    // itself; nothing at all once the window is detached.
    void queueSet(HwCtrl* control);

    // Message thread: the window pointer becomes null; queued items are no longer run, the
    // final sync is skipped and no close message is posted.
    void detachWindow();
    juce::Component* getWindow() const;

    juce::CriticalSection& getLock() { return lock; }
    zhw* getDevice() const { return device; }
    ConsoleState* getState() const { return state; }

    // Called on the thread after its final sync while the window is still attached (posts
    // msgCloseWindow with the window).
    void setCloseWindowPoster(std::function<void(juce::Component*)> poster);

    // Message thread, on a user close: decides whether the final flash sync writes and, if so,
    // shows its progress window. A second call while a close is under way does nothing.
    void prepareFinalSync();

    // Asks the thread to exit and joins it: 4,000 ms, then on without a limit rather than
    // killing a thread that may be inside a device request or a flash write. Use this in place
    // of juce::Thread::stopThread, which kills.
    void stop();
    FlashProgressWindow* getProgressWindow() const { return progressWindow.get(); }

    void run() override;

private:
    HwCtrl* takeNext(HwCtrl*& head, HwCtrl*& tail, HwCtrl* HwCtrl::*link, bool HwCtrl::*queued);
    void drainSetQueue();
    void drainGetQueue();
    void finalSync();
    int eraseSessionArea();
    int writeSessionArea(const std::uint32_t* image);
    int waitFlashReady();

    juce::CriticalSection lock;
    std::atomic<juce::Component*> window;
    zhw* device;
    ConsoleState* state;
    HwCtrl* getHead = nullptr;
    HwCtrl* getTail = nullptr;
    HwCtrl* setHead = nullptr;
    HwCtrl* setTail = nullptr;
    std::unique_ptr<FlashProgressWindow> progressWindow;
    std::int32_t sessionBase = 0;
    float progressValue = 0.0f;
    bool syncRequested = false; // message thread only
    std::function<void(juce::Component*)> closeWindowPoster;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(hwthread)
};
