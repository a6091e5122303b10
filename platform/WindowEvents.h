// Window-system events reach the toolkit's windows while a modal loop runs.
//
// On X11 the toolkit's message loop waits on the server connection's socket and then takes
// every event that Xlib holds. Xlib also reads events off the socket into its own queue
// whenever a request waits for its reply; those wait there until more data comes in on the
// socket. A window uncovered by a box that went away while a modal loop runs (its expose
// event read by the next box's set-up requests) then shows what covered it until the pointer
// moves. The wake-up here signals the message loop whenever Xlib queues an event. Windows
// delivers its messages through the message loop itself: nothing to do there.
#pragma once

#include <memory>

namespace platform
{
class WindowEventWakeup
{
public:
    // Message thread, once the toolkit's GUI is up; one object at a time. Without a window
    // system it does nothing.
    WindowEventWakeup();
    // Before the toolkit closes its connection to the window system.
    ~WindowEventWakeup();

    WindowEventWakeup(const WindowEventWakeup&) = delete;
    WindowEventWakeup& operator=(const WindowEventWakeup&) = delete;

    // True while the wake-up is installed (false on Windows and without a display).
    bool isActive() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace platform
