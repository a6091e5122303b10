// Xlib's event queue, watched: every event that Xlib takes into its queue, whichever call
// read it off the connection, adds one to an event counter file. No toolkit in here: the
// Xlib internals' header defines macros that clash with it.
#pragma once

struct _XDisplay;

namespace xlibhook
{
// With the display locked, on the thread that uses it. One display at a time: false when
// another one is watched.
bool install(_XDisplay* display, int eventFd);
// Puts back what the watch replaced, where nothing else has replaced it since.
void remove(_XDisplay* display);
} // namespace xlibhook
