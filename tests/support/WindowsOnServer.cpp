/*
 * Answers questions about windows by asking the X server and the window manager directly, on a
 * private connection. The constructor interns the atoms once and creates a small unmapped window,
 * asker, watched for property changes. waitUntilWindowManagerCaughtUp uses asker to put a request
 * to the manager and wait for its answer. The query methods read server state and wait for the
 * reply, while close only sends a request. Every method gives an empty, zero or false result when
 * the connection failed.
 */
#include "tests/support/WindowsOnServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <poll.h>

namespace testsupport
{
struct WindowsOnServer::Impl
{
    Display* display = nullptr;
    Atom frameExtents = None;
    Atom requestFrameExtents = None;
    Atom activeWindow = None;
    Window asker = 0; // never shown: the window that asks the manager
};

WindowsOnServer::WindowsOnServer(const std::string& display) : impl(std::make_unique<Impl>())
{
    impl->display = XOpenDisplay(display.c_str());
    if (impl->display == nullptr)
        return;
    Display* d = impl->display;
    impl->frameExtents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    impl->requestFrameExtents = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    impl->activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    impl->asker = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, impl->asker, PropertyChangeMask);
    // The round trip makes sure asker exists and its selection is in effect before any request
    // names it.
    XSync(d, False);
}

WindowsOnServer::~WindowsOnServer()
{
    if (impl->display == nullptr)
        return;
    if (impl->asker != 0)
        XDestroyWindow(impl->display, impl->asker);
    XCloseDisplay(impl->display);
}

bool WindowsOnServer::ok() const
{
    return impl->display != nullptr;
}

std::optional<juce::Point<int>> WindowsOnServer::origin(unsigned long window) const
{
    if (impl->display == nullptr)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // Maps the window's own (0,0) to root coordinates; a false result, as for windows on different
    // screens, gives an empty optional.
    if (!XTranslateCoordinates(impl->display, window, DefaultRootWindow(impl->display), 0, 0, &x,
                               &y, &child))
        return {};
    return juce::Point<int>(x, y);
}

bool WindowsOnServer::framed(unsigned long window) const
{
    Display* d = impl->display;
    if (d == nullptr)
        return false;
    XWindowAttributes attributes;
    // A window that is unmapped, or has an unmapped ancestor, is not IsViewable.
    if (XGetWindowAttributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree(children);
    // A window still parented by the root has not been framed, whatever its properties say.
    if (parent == root)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Length 4 counts 32-bit items, the left, right, top and bottom extents, and all four must be
    // present.
    const int status = XGetWindowProperty(d, window, impl->frameExtents, 0, 4, False, XA_CARDINAL,
                                          &type, &format, &items, &after, &data);
    if (data != nullptr)
        XFree(data);
    return status == Success && type == XA_CARDINAL && items == 4;
}

unsigned long WindowsOnServer::focused() const
{
    if (impl->display == nullptr)
        return 0;
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(impl->display, &focus, &revertTo);
    // PointerRoot means focus follows the pointer, so no single window holds it; None is already
    // 0.
    return focus == PointerRoot ? 0 : focus;
}

unsigned long WindowsOnServer::active() const
{
    Display* d = impl->display;
    if (d == nullptr)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, DefaultRootWindow(d), impl->activeWindow, 0, 1, False,
                                          XA_WINDOW, &type, &format, &items, &after, &data);
    unsigned long window = 0;
    if (status == Success && type == XA_WINDOW && format == 32 && items == 1 && data != nullptr)
        window = reinterpret_cast<unsigned long*>(data)[0];
    if (data != nullptr)
        XFree(data);
    return window;
}

void WindowsOnServer::close(unsigned long window)
{
    Display* d = impl->display;
    if (d == nullptr)
        return;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[1] = 2; // from a pager or the like: not a stale request
    // The request goes to the root with the substructure masks, where a manager takes such
    // requests; the timestamp item stays 0, and XFlush sends it without waiting for a reply.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(d);
}

bool WindowsOnServer::waitUntilWindowManagerCaughtUp(int timeoutMs)
{
    Display* d = impl->display;
    if (d == nullptr)
        return false;
    // Deleting first makes the manager's answer arrive as a fresh PropertyNewValue; the
    // PropertyDelete this causes is skipped in the loop below.
    XDeleteProperty(d, impl->asker, impl->frameExtents);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = impl->asker;
    request.xclient.message_type = impl->requestFrameExtents;
    request.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(d);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        while (XPending(d) > 0)
        {
            XEvent event;
            XNextEvent(d, &event);
            // Every other event on this connection is thrown away.
            if (event.type == PropertyNotify && event.xproperty.window == impl->asker &&
                event.xproperty.atom == impl->frameExtents &&
                event.xproperty.state == PropertyNewValue)
                return true;
        }
        // With a 500 ms time-out and 480 ms gone, left is 20, so poll waits at most 20 ms; poll's
        // result is not used, since the loop checks XPending again either way.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
}
} // namespace testsupport
