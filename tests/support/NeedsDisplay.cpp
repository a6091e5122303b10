#include "tests/support/NeedsDisplay.h"

#include "tests/support/PrivateDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace testsupport
{
namespace
{
constexpr const char* howToRun =
    ": run it through tests/firmware/run-with-display.sh, which starts an Xvfb session with "
    "a window manager of its own";

// A window manager that follows the desktop conventions names its check window on the root.
bool hasWindowManager(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data);
    const bool present = status == Success && type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree(data);
    return present;
}
} // namespace

std::string missingDisplay()
{
    // Without DISPLAY the toolkit goes to :0, which may be anybody's server.
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return std::string("This test needs an X display, and DISPLAY is not set") + howToRun;
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return std::string("This test needs an X display, and DISPLAY=") + name +
               " cannot be opened" + howToRun;
    const bool managed = hasWindowManager(display);
    XCloseDisplay(display);
    if (!managed)
        return std::string("This test needs an X display with a window manager, and DISPLAY=") +
               name + " has none" + howToRun;
    // run-with-display.sh starts the tests once its window manager has announced itself,
    // which may still be starting up: the first test's windows wait until it takes windows
    // in. Once is enough for the program.
    static std::string readyDisplay;
    if (displayPromised() && readyDisplay != name)
    {
        if (!waitForWindowManager(name, 60000))
            return std::string("The window manager on DISPLAY=") + name +
                   " did not frame a window within a minute";
        readyDisplay = name;
    }
    return {};
}

bool displayPromised()
{
    const char* inXvfb = std::getenv("ZUMO_IN_XVFB");
    return inXvfb != nullptr && std::string(inXvfb) == "1";
}
} // namespace testsupport
