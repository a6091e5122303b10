// The sizes that top-level windows are given on an X server, seen through a connection of the
// test's own: every size a window was configured to while it was still a child of the root,
// that is before a window manager framed it (the size it was made at is left out: the
// toolkit makes every window 1 x 1 and sizes it next).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport
{
class WindowSizeLog
{
public:
    // display: ":N". Logs from construction on; ok() is false when the server cannot be
    // reached.
    explicit WindowSizeLog(const std::string& display);
    ~WindowSizeLog();

    bool ok() const;
    // Takes in what the server has reported so far. True once the window has left the root
    // (framed by a window manager) or was mapped on it: its log is then complete.
    bool settled(unsigned long window);
    // The window's configured sizes in the order the server reported them.
    std::vector<juce::Point<int>> sizesOf(unsigned long window) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace testsupport
