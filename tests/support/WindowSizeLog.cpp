/*
 * Records, on its own connection, the sizes of the root's child windows from ConfigureNotify
 * events. Selecting SubstructureNotify on the root reports only the root's direct children, so a
 * window's log stops once a manager reparents it. settled pulls in pending events and says whether
 * that reparenting, or a map, has happened.
 */
#include "tests/support/WindowSizeLog.h"

#include <X11/Xlib.h>

#include <map>
#include <set>

namespace testsupport
{
struct WindowSizeLog::Impl
{
    Display* display = nullptr;
    std::map<unsigned long, std::vector<juce::Point<int>>> sizes;
    std::set<unsigned long> done;

    void takeEvents()
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type)
            {
            case ConfigureNotify:
                sizes[event.xconfigure.window].push_back(
                    {event.xconfigure.width, event.xconfigure.height});
                break;
            case ReparentNotify:
                done.insert(event.xreparent.window);
                break;
            case MapNotify:
                done.insert(event.xmap.window);
                break;
            default:
                break;
            }
        }
    }
};

WindowSizeLog::WindowSizeLog(const std::string& display) : impl(std::make_unique<Impl>())
{
    impl->display = XOpenDisplay(display.c_str());
    if (impl->display == nullptr)
        return;
    XSelectInput(impl->display, DefaultRootWindow(impl->display), SubstructureNotifyMask);
    // The round trip puts the selection in effect before construction returns, so windows made
    // afterwards are logged from their first resize.
    XSync(impl->display, False);
}

WindowSizeLog::~WindowSizeLog()
{
    if (impl->display != nullptr)
        XCloseDisplay(impl->display);
}

bool WindowSizeLog::ok() const
{
    return impl->display != nullptr;
}

bool WindowSizeLog::settled(unsigned long window)
{
    if (impl->display == nullptr)
        return false;
    // Without this round trip, events the server has already produced could still be on their way,
    // and settled could answer too early.
    XSync(impl->display, False);
    impl->takeEvents();
    return impl->done.count(window) != 0;
}

std::vector<juce::Point<int>> WindowSizeLog::sizesOf(unsigned long window) const
{
    const auto found = impl->sizes.find(window);
    // Returns a copy of what settled last took in; nothing new is read here.
    return found == impl->sizes.end() ? std::vector<juce::Point<int>>{} : found->second;
}
} // namespace testsupport
