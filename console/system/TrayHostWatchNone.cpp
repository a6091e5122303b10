// Where the toolkit re-adds its icon when the notification area restarts.
#include "console/system/ConsoleTrayIcon.h"

struct TrayHostWatch::Impl
{
};

TrayHostWatch::TrayHostWatch(std::function<void()>) {}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::isTrayRunning() const
{
    return true;
}
