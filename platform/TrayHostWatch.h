// The notification area (system tray) starting after the program's icon was made: the icon
// must then ask the new area to take it. Where the system re-adds icons itself (Windows)
// there is nothing to watch.
#pragma once

#include <functional>
#include <memory>

namespace platform
{
class TrayHostWatch
{
public:
    // trayAppeared runs on the message thread each time an area starts. Message thread.
    explicit TrayHostWatch(std::function<void()> trayAppeared);
    ~TrayHostWatch();

    // A notification area runs now (always true where the system keeps the icon itself).
    // Asked after the watch is made, an area that starts later is still announced.
    bool isTrayRunning() const;

    // The toolkit's desktop style flags (juce::ComponentPeer) for the icon's own window.
    static int iconWindowStyle();

    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace platform
