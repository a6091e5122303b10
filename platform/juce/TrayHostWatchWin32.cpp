// Windows: the toolkit re-adds its icon when the notification area restarts.
#include "platform/TrayHostWatch.h"

namespace platform
{
struct TrayHostWatch::Impl
{
};

TrayHostWatch::TrayHostWatch(std::function<void()>) {}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::isTrayRunning() const
{
    return true;
}

int TrayHostWatch::iconWindowStyle()
{
    return 0;
}
} // namespace platform
