// An X server of the test's own on a free high display number, optionally with a window
// manager, so that windows are framed and focused as on a desktop.
#pragma once

#include "tests/support/TestProcess.h"

#include <memory>
#include <string>

namespace testsupport
{
class PrivateDisplay
{
public:
    enum class Manager
    {
        none,
        openbox,
    };
    explicit PrivateDisplay(Manager manager = Manager::none,
                            const std::string& screen = "640x480x24");

    // False when the server (or the window manager asked for) did not come up.
    bool ok() const { return ready; }
    // ":N"
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<TestProcess> server;
    std::unique_ptr<TestProcess> windowManager;
    std::string display_;
    bool ready = false;
};

// Waits until a window manager on the display (":N") takes windows in: it has announced
// itself on the root window and framed a probe window of ours. While it starts up it may
// leave a map request unanswered, and a window mapped then would never show. False when
// that did not happen within the time.
bool waitForWindowManager(const std::string& display, int timeoutMs);
} // namespace testsupport
