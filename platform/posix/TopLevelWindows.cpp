// Top-level windows on X11: the root window's children, with the owning process from
// _NET_WM_PID. XCB reports errors per request, so a window that vanishes mid-walk costs
// nothing and no process-wide error handler is touched.
#include "platform/Processes.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform
{
namespace
{
// The connection of the walk in progress on this thread, for windowProcessId.
thread_local xcb_connection_t* walkConnection = nullptr;

xcb_connection_t* connect()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return nullptr;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c) != 0)
    {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t parent)
{
    std::vector<xcb_window_t> result;
    auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (reply == nullptr)
        return result;
    const xcb_window_t* list = xcb_query_tree_children(reply);
    const int count = xcb_query_tree_children_length(reply);
    result.reserve(static_cast<std::size_t>(count));
    // The list runs bottom to top; Windows' window order runs top first.
    for (int i = count - 1; i >= 0; --i)
        result.push_back(list[i]);
    std::free(reply);
    return result;
}

xcb_atom_t pidAtom(xcb_connection_t* c)
{
    const char name[] = "_NET_WM_PID";
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

ProcessId pidProperty(xcb_connection_t* c, xcb_atom_t atom, xcb_window_t window)
{
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (reply == nullptr)
        return 0;
    ProcessId pid = 0;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
    std::free(reply);
    return pid;
}

// A window manager reparents each client into a frame of its own; the client inside,
// not the frame, carries the pid.
ProcessId findPid(xcb_connection_t* c, xcb_atom_t atom, xcb_window_t window, int depth)
{
    if (const ProcessId pid = pidProperty(c, atom, window); pid != 0)
        return pid;
    if (depth == 0)
        return 0;
    for (xcb_window_t child : children(c, window))
        if (const ProcessId pid = findPid(c, atom, child, depth - 1); pid != 0)
            return pid;
    return 0;
}
} // namespace

void enumTopLevelWindows(WindowVisitor visit, void* context)
{
    xcb_connection_t* c = connect();
    if (c == nullptr)
        return;
    xcb_connection_t* outer = walkConnection;
    walkConnection = c;
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem > 0;
         xcb_screen_next(&s))
    {
        bool goOn = true;
        for (xcb_window_t window : children(c, s.data->root))
            if (!(goOn = visit(window, context)))
                break;
        if (!goOn)
            break;
    }
    walkConnection = outer;
    xcb_disconnect(c);
}

ProcessId windowProcessId(TopLevelWindow window)
{
    xcb_connection_t* c = walkConnection;
    const bool own = c == nullptr;
    if (own && (c = connect()) == nullptr)
        return 0;
    const xcb_atom_t atom = pidAtom(c);
    const ProcessId pid =
        atom == XCB_ATOM_NONE ? 0 : findPid(c, atom, static_cast<xcb_window_t>(window), 2);
    if (own)
        xcb_disconnect(c);
    return pid;
}
} // namespace platform
