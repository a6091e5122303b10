// The X11 notification area announces itself with a MANAGER client message on the root
// window when it takes the _NET_SYSTEM_TRAY_Sn selection; the toolkit's icon only docks
// with a tray that runs when the icon is made. A connection of our own listens for the
// announcement on the message thread's event loop.
#include "console/system/ConsoleTrayIcon.h"

#include <X11/Xlib.h>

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
