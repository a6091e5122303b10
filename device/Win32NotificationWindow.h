// The process's hidden message-only window, owned by a thread of its own, that hands
// every window message to the registered listeners.
#pragma once

#include "platform/MessageWindow.h"
#include "platform/Types.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>

class Win32MessageListener
{
public:
    virtual ~Win32MessageListener() = default;
    // Called on the notification thread, with the window's lock held.
    virtual void handleMessage(std::uint32_t message, platform::WParam wParam,
                               platform::LParam lParam) = 0;
};

class Win32NotificationWindow : public juce::Thread, public juce::DeletedAtShutdown
{
public:
    ~Win32NotificationWindow() override;

    // The one instance, made (and its thread started) on first use.
    static Win32NotificationWindow* getInstance();
    // Null when the thread ended without a window.
    static platform::WindowHandle getWindowHandle();
    static void addListener(Win32MessageListener* listener);
    static void removeListener(Win32MessageListener* listener);

    void run() override;

private:
    Win32NotificationWindow();
    static void dispatch(void* context, std::uint32_t message, platform::WParam wParam,
                         platform::LParam lParam);
    platform::WindowHandle waitForWindow();

    std::atomic<platform::WindowHandle> window{nullptr};
    juce::Array<Win32MessageListener*> listeners;
    // Re-entrant: a device made or deleted by a listener may add or remove a listener of
    // its own on this same thread.
    juce::CriticalSection lock;
    // Signalled once the thread has made its window or given up.
    juce::WaitableEvent windowAttempted{true};

    JUCE_DECLARE_NON_COPYABLE(Win32NotificationWindow)
};
