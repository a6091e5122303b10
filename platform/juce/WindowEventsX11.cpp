// The wake-up on X11: Xlib's queue counts into an event file that the message loop watches;
// its callback runs the toolkit's own handler of the server connection, which takes every
// queued event.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "platform/WindowEvents.h"
#include "platform/juce/XlibQueueHook.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform
{
// The display and counter are undone in the destructor only when active is set, which happens only
// after every step of the constructor succeeded.
struct WindowEventWakeup::Impl
{
    ::Display* display = nullptr;
    int counterFd = -1;
    bool active = false;
};

WindowEventWakeup::WindowEventWakeup() : impl(std::make_unique<Impl>())
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    if (windowSystem == nullptr || !windowSystem->isX11Available() ||
        windowSystem->getDisplay() == nullptr)
        return;
    impl->display = windowSystem->getDisplay();
    // Non-blocking, so the drain loop below ends with a failed read once the counter is zero
    // instead of blocking the message thread.
    impl->counterFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->counterFd < 0)
        return;
    {
        // The hook changes the display's conversion procedures, so it is installed under the
        // toolkit's display lock.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (!xlibhook::install(impl->display, impl->counterFd))
        {
            ::close(impl->counterFd);
            impl->counterFd = -1;
            return;
        }
    }
    const int connectionFd = ConnectionNumber(impl->display);
    juce::LinuxEventLoop::registerFdCallback(
        impl->counterFd,
        [connectionFd](int fd)
        {
            std::uint64_t count = 0;
            // An eventfd read returns the whole count and resets it, so one read usually empties
            // it; the next read then fails and ends the loop.
            while (::read(fd, &count, sizeof count) > 0)
            {
            }
            // Events that another Xlib call already moved into the queue leave nothing on the
            // socket to wake the loop, so the connection's handler is run directly to take them.
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connectionFd);
        });
    impl->active = true;
}

WindowEventWakeup::~WindowEventWakeup()
{
    if (!impl->active)
        return;
    // The callback is unregistered before the hook goes and the counter closes, so it never reads
    // a closed descriptor.
    juce::LinuxEventLoop::unregisterFdCallback(impl->counterFd);
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        xlibhook::remove(impl->display);
    }
    ::close(impl->counterFd);
}

bool WindowEventWakeup::isActive() const
{
    return impl->active;
}
} // namespace platform
