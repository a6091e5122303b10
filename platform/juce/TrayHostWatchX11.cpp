// The X11 notification area announces itself with a MANAGER client message on the root
// window when it takes the _NET_SYSTEM_TRAY_Sn selection; the toolkit's icon only docks
// with a tray that runs when the icon is made. A connection of our own listens for the
// announcement on the message thread's event loop.
#include "platform/TrayHostWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace platform
{
struct TrayHostWatch::Impl
{
    explicit Impl(std::function<void()> appeared) : trayAppeared(std::move(appeared))
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        const int screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        const juce::String selection = "_NET_SYSTEM_TRAY_S" + juce::String(screen);
        trayAtom = XInternAtom(display, selection.toRawUTF8(), False);
        managerAtom = XInternAtom(display, "MANAGER", False);
        XSelectInput(display, root, StructureNotifyMask);
        XFlush(display);
        fd = ConnectionNumber(display);
        juce::LinuxEventLoop::registerFdCallback(fd, [this](int) { readEvents(); });
    }

    ~Impl()
    {
        if (display == nullptr)
            return;
        juce::LinuxEventLoop::unregisterFdCallback(fd);
        XCloseDisplay(display);
    }

    bool isTrayRunning() const
    {
        // A round trip: the root window's events were selected before the answer, so an
        // area that takes the selection after it is announced.
        return display == nullptr || XGetSelectionOwner(display, trayAtom) != None;
    }

    void readEvents()
    {
        bool appeared = false;
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == managerAtom &&
                static_cast<Atom>(event.xclient.data.l[1]) == trayAtom)
                appeared = true;
        }
        if (appeared && trayAppeared)
            trayAppeared();
    }

    std::function<void()> trayAppeared;
    Display* display = nullptr;
    Window root = 0;
    Atom trayAtom = 0, managerAtom = 0;
    int fd = -1;
};

TrayHostWatch::TrayHostWatch(std::function<void()> trayAppeared)
    : impl(std::make_unique<Impl>(std::move(trayAppeared)))
{
}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::isTrayRunning() const
{
    return impl->isTrayRunning();
}

int TrayHostWatch::iconWindowStyle()
{
    // Override-redirect: until the notification area takes the window, a window manager would
    // get the toolkit's size requests for it and apply them whenever it runs, maybe after the
    // area has read the size from the dock request (a 1-pixel icon) or set its own. Without
    // it they take effect at once, in the order they were sent.
    return juce::ComponentPeer::windowIsTemporary;
}
} // namespace platform
