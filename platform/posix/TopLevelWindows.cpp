// Top-level windows on X11: the root window's children, with the owning process from
// _NET_WM_PID, or, for a window without it, from the X Resource extension, which knows the
// process of every local client. XCB reports errors per request, so a window that
// vanishes mid-walk costs nothing and no process-wide error handler is touched.
#include "platform/Processes.h"

#include <xcb/res.h>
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

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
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

bool hasProperty(xcb_connection_t* c, xcb_atom_t atom, xcb_window_t window)
{
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool present = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return present;
}

// The application's own window: the one that carries WM_STATE, which a window manager
// sets on the clients it frames. Null when there is none (an unmanaged window, or no
// window manager).
xcb_window_t findClient(xcb_connection_t* c, xcb_atom_t wmState, xcb_window_t window, int depth)
{
    if (hasProperty(c, wmState, window))
        return window;
    if (depth == 0)
        return XCB_WINDOW_NONE;
    for (xcb_window_t child : children(c, window))
        if (const xcb_window_t client = findClient(c, wmState, child, depth - 1);
            client != XCB_WINDOW_NONE)
            return client;
    return XCB_WINDOW_NONE;
}

// The process of the client that created the window, from the X Resource extension; 0
// when the server lacks it or the client is not local.
ProcessId creatorPid(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
    if (extension == nullptr || extension->present == 0)
        return 0;
    // The extension names the client from the id's client bits alone, whether or not such
    // a window exists; ids with none are the server's own, whose process is not wanted.
    if ((window & ~xcb_get_setup(c)->resource_id_mask) == 0)
        return 0;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (geometry == nullptr)
        return 0;
    std::free(geometry);
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply = xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    if (reply == nullptr)
        return 0;
    ProcessId pid = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0 && pid == 0;
         xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            pid = *xcb_res_client_id_value_value(it.data);
    std::free(reply);
    return pid;
}

ProcessId processOf(xcb_connection_t* c, xcb_window_t window)
{
    if (const xcb_atom_t atom = internAtom(c, "_NET_WM_PID"); atom != XCB_ATOM_NONE)
        if (const ProcessId pid = findPid(c, atom, window, 2); pid != 0)
            return pid;
    // Every window has a creator. A window manager's frame is its own, though: the process
    // wanted is the one of the client inside.
    xcb_window_t client = XCB_WINDOW_NONE;
    if (const xcb_atom_t wmState = internAtom(c, "WM_STATE"); wmState != XCB_ATOM_NONE)
        client = findClient(c, wmState, window, 2);
    return creatorPid(c, client != XCB_WINDOW_NONE ? client : window);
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
    const ProcessId pid = processOf(c, static_cast<xcb_window_t>(window));
    if (own)
        xcb_disconnect(c);
    return pid;
}
} // namespace platform
