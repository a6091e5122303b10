// Top-level windows as the X server has them at this moment, asked through a connection of
// the test's own: where a window manager put them and whether it has framed them. A window
// manager carries out a program's moves in its own time, so a test that checks a position
// waits, through these, for what the server shows rather than reading the toolkit's copy,
// which holds the position asked for until the server's answer has come back.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <string>

namespace testsupport
{
class WindowsOnServer
{
public:
    // display: ":N"; ok() is false when the server cannot be reached.
    explicit WindowsOnServer(const std::string& display);
    ~WindowsOnServer();

    bool ok() const;
    // The top-left corner of the window's own area (inside any frame) on the screen; empty
    // when the window is not there.
    std::optional<juce::Point<int>> origin(unsigned long window) const;
    // True once a window manager has taken the window in: it shows, inside a frame of the
    // manager's (no longer a child of the root), whose size the manager has published.
    bool framed(unsigned long window) const;

    // The window that has the keyboard focus, or 0 when none of a program's windows has it.
    unsigned long focused() const;
    // The window the window manager holds active (the one its keys, such as a close key, act
    // on), or 0 when none is. A program may take the keyboard focus before the manager has
    // made its window active.
    unsigned long active() const;
    // Asks the window manager to close the window, as its title bar's close button does.
    void close(unsigned long window);

    // Waits until the window manager has dealt with everything that reached it before this
    // call, with the notices it sends windows about their moves: it is asked, as a window not
    // yet shown may ask, for the frame it would give a window, and answers in turn. False
    // when no answer came within the time.
    bool waitUntilWindowManagerCaughtUp(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace testsupport
