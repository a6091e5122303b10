#include "tests/support/PrivateDisplay.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace testsupport
{
PrivateDisplay::PrivateDisplay(Manager manager, const std::string& screen)
{
    // Display numbers from a high, per-process base: left to itself Xvfb takes the lowest
    // free one, :0, which is where the toolkit goes when DISPLAY is unset, so other test
    // programs running at the same time would find this server and lose it mid-test. A
    // number already taken makes the server exit at once; -displayfd 1 writes the number
    // to our pipe when the server is ready. -noreset: a server resets when its last client
    // goes, and turns away whoever connects meanwhile (the window manager beside a probe).
    const int base = 400 + static_cast<int>(getpid() % 2000) * 8;
    for (int attempt = 0; attempt < 32 && display_.empty(); ++attempt)
    {
        const std::string number = std::to_string(base + attempt);
        server = std::make_unique<TestProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", ":" + number, "-displayfd", "1", "-nolisten",
                                     "tcp", "-noreset", "-screen", "0", screen});
        std::string line;
        if (server->started() && server->readLine(line, 20000) && line == number)
            display_ = ":" + line;
    }
    if (display_.empty())
        return;
    if (manager == Manager::openbox)
    {
        windowManager =
            std::make_unique<TestProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                          std::vector<std::string>{"DISPLAY=" + display_});
        ready = windowManager->started() && waitForWindowManager(display_, 60000);
    }
    else
    {
        ready = true;
    }
}

namespace
{
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    const bool present = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return present;
}

// Waits for events on the connection until ready() holds; false at the deadline or after
// sliceMs without it (then the caller may ask again).
template <typename Ready>
bool waitFor(xcb_connection_t* c, Ready ready, std::chrono::steady_clock::time_point deadline,
             int sliceMs)
{
    const auto sliceEnd =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMs));
    while (!ready())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              sliceEnd - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || xcb_connection_has_error(c) != 0)
            return false;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c))
            std::free(event);
    }
    return true;
}
} // namespace

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window, but
// may still drop requests that come while it starts up. It is ready once it has framed a
// probe window of ours (WM_STATE set); a map request that it dropped is made again.
bool waitForWindowManager(const std::string& display, int timeoutMs)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0)
    {
        xcb_disconnect(c);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t wmState = internAtom(c, "WM_STATE");
    bool ready = check != XCB_ATOM_NONE && wmState != XCB_ATOM_NONE &&
                 waitFor(
                     c, [&] { return hasProperty(c, screen->root, check); }, deadline, timeoutMs);
    if (ready)
    {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                          &mask);
        ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline &&
               xcb_connection_has_error(c) == 0)
        {
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
            xcb_flush(c);
            ready = waitFor(
                c, [&] { return hasProperty(c, probe, wmState); }, deadline, 1000);
        }
        xcb_destroy_window(c, probe);
        // The probe is gone before anything of the test's is mapped.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
    return ready;
}
} // namespace testsupport
