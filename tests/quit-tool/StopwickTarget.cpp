// A program for Stopwick to end: one top-level window, "ready" on stdout once the server
// has it, then it waits forever. By default the window is unmapped and carries
// _NET_WM_PID. Options: "--lower" puts the window at the bottom of the window order
// instead of the top; "--no-pid" leaves _NET_WM_PID out, as many programs do; "--managed"
// maps the window and waits until the window manager has framed it (WM_STATE set).
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr)
        std::exit(2);
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool present = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return present;
}
} // namespace

int main(int argc, char* argv[])
{
    bool lower = false, withPid = true, managed = false;
    for (int i = 1; i < argc; ++i)
    {
        lower = lower || std::strcmp(argv[i], "--lower") == 0;
        withPid = withPid && std::strcmp(argv[i], "--no-pid") != 0;
        managed = managed || std::strcmp(argv[i], "--managed") == 0;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0)
    {
        std::fprintf(stderr, "stopwick-target: no display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);

    if (withPid)
    {
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    if (lower)
    {
        const std::uint32_t mode = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    }
    if (managed)
    {
        const xcb_atom_t wmState = atom(c, "WM_STATE");
        xcb_map_window(c, window);
        xcb_flush(c);
        // The window manager sets WM_STATE once it has framed the window.
        while (!hasProperty(c, window, wmState))
        {
            xcb_generic_event_t* event = xcb_wait_for_event(c);
            if (event == nullptr)
                return 2;
            std::free(event);
        }
    }
    // A round trip: everything above has reached the server before "ready".
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
