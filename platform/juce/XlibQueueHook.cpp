#include "platform/juce/XlibQueueHook.h"

#include <X11/Xlibint.h>

#include <atomic>
#include <cstdint>
#include <unistd.h>

namespace
{
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Event numbers fit in seven bits; the top bit of the wire's type marks a sent event.
constexpr int eventNumbers = 128;

WireToEvent previous[eventNumbers] = {};
std::atomic<int> counterFd{-1};
Display* watched = nullptr;

// Xlib converts each event it reads with the procedure of its number; a true result puts the
// event in the queue. Called with the display locked, from any call that read the wire.
Bool queueing(Display* display, XEvent* event, xEvent* wire)
{
    const int number = wire->u.u.type & 0x7F;
    const WireToEvent convert = previous[number];
    const Bool queued = convert != nullptr ? convert(display, event, wire) : False;
    const int fd = counterFd.load();
    if (queued && fd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    }
    return queued;
}

// Generic events take their own conversion (by extension), which the watch leaves alone.
bool isWatchedNumber(int number)
{
    return number >= KeyPress && number != GenericEvent;
}
} // namespace

namespace xlibhook
{
bool install(_XDisplay* display, int eventFd)
{
    if (display == nullptr || watched != nullptr)
        return false;
    counterFd = eventFd;
    for (int number = 0; number < eventNumbers; ++number)
        if (isWatchedNumber(number))
            previous[number] = XESetWireToEvent(display, number, queueing);
    watched = display;
    return true;
}

void remove(_XDisplay* display)
{
    if (display == nullptr || display != watched)
        return;
    for (int number = 0; number < eventNumbers; ++number)
    {
        if (!isWatchedNumber(number))
            continue;
        // An extension that set its procedure after ours keeps it.
        const WireToEvent current = XESetWireToEvent(display, number, previous[number]);
        if (current != queueing)
            XESetWireToEvent(display, number, current);
        previous[number] = nullptr;
    }
    counterFd = -1;
    watched = nullptr;
}
} // namespace xlibhook
