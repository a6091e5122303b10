// Windows delivers window messages through the message loop itself, modal loops included.
#include "platform/WindowEvents.h"

namespace platform
{
struct WindowEventWakeup::Impl
{
};

WindowEventWakeup::WindowEventWakeup() = default;
WindowEventWakeup::~WindowEventWakeup() = default;

bool WindowEventWakeup::isActive() const
{
    return false;
}
} // namespace platform
