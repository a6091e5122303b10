/*
 * Keeps one message-only window per process on a thread of its own and passes each message it gets
 * to the registered listeners. getInstance makes the object and starts its thread under
 * instanceMutex. run creates the window, stores its handle and signals windowAttempted, which
 * getWindowHandle waits on, then pumps messages until the window goes. Listeners are added and
 * removed under the object's re-entrant lock, which dispatch also holds while calling them.
 */
#include "device/Win32NotificationWindow.h"

#include <mutex>

namespace
{
constexpr const char* windowClassName = "notification msg window";
constexpr int closeWaitMs = 2000;

std::mutex instanceMutex;
Win32NotificationWindow* instance = nullptr;
} // namespace

Win32NotificationWindow::Win32NotificationWindow() : juce::Thread("win32 notification thread") {}

Win32NotificationWindow::~Win32NotificationWindow()
{
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        // Clearing the pointer first means removeListener finds no instance during teardown, and a
        // later getInstance makes a new one.
        if (instance == this)
            instance = nullptr;
    }
    // WM_CLOSE destroys the window, and the pump loop ends with it.
    if (auto w = window.load())
        platform::postMessage(w, platform::wmClose, 0, 0);
    signalThreadShouldExit();
    // Waits two seconds at most; the destructor then goes on whether or not the thread has ended.
    waitForThreadToExit(closeWaitMs);
}

Win32NotificationWindow* Win32NotificationWindow::getInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex);
    if (instance == nullptr)
    {
        instance = new Win32NotificationWindow();
        instance->startThread();
    }
    return instance;
}

platform::WindowHandle Win32NotificationWindow::getWindowHandle()
{
    return getInstance()->waitForWindow();
}

platform::WindowHandle Win32NotificationWindow::waitForWindow()
{
    // -1 waits with no timeout; the event is manual-reset, so once signalled every later caller
    // returns at once.
    windowAttempted.wait(-1);
    return window.load();
}

void Win32NotificationWindow::addListener(Win32MessageListener* listener)
{
    auto* self = getInstance();
    const juce::ScopedLock sl(self->lock);
    self->listeners.addIfNotAlreadyThere(listener);
}

void Win32NotificationWindow::removeListener(Win32MessageListener* listener)
{
    Win32NotificationWindow* self;
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        self = instance;
    }
    // Unlike addListener, removeListener never makes the instance.
    if (self == nullptr)
        return;
    const juce::ScopedLock sl(self->lock);
    self->listeners.removeFirstMatchingValue(listener);
}

void Win32NotificationWindow::dispatch(void* context, std::uint32_t message,
                                       platform::WParam wParam, platform::LParam lParam)
{
    auto* self = static_cast<Win32NotificationWindow*>(context);
    if (self == nullptr)
        return;
    const juce::ScopedLock sl(self->lock);
    // The count is read again before every call: a listener may remove itself or another.
    for (int i = 0; i < self->listeners.size(); ++i)
        self->listeners.getUnchecked(i)->handleMessage(message, wParam, lParam);
}

void Win32NotificationWindow::run()
{
    const auto w = platform::createMessageWindow(windowClassName, &dispatch, this);
    window.store(w);
    windowAttempted.signal();
    if (w == nullptr)
        return;
    while (platform::pumpMessage(w))
    {
    }
    window.store(nullptr);
}
