// Compiled into every test program that links the fixtures.
//
// A test program is not a standalone application, so the toolkit leaves Xlib's default error
// handler in place, and that handler ends the process on the first protocol error. Such
// errors come from races the toolkit itself accepts (a window destroyed while it still asks
// the server about it); in an application the toolkit's own handler ignores them, and so
// does this one.
#include <X11/Xlib.h>

namespace
{
int ignoreProtocolError(Display*, XErrorEvent*)
{
    return 0;
}

const bool ignoringProtocolErrors = (XSetErrorHandler(ignoreProtocolError), true);
} // namespace
