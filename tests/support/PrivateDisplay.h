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
    bool waitForWindowManager(int timeoutMs) const;

    std::unique_ptr<TestProcess> server;
    std::unique_ptr<TestProcess> windowManager;
    std::string display_;
    bool ready = false;
};
} // namespace testsupport
