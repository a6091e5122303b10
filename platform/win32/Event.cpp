/*
 * Wraps an auto-reset Windows event that starts unsignalled: each signal releases one wait, and
 * the event resets itself when that wait returns.
 */
#include "platform/Event.h"

#include <windows.h>

namespace platform
{
namespace
{
class Win32Event : public StreamEvent
{
public:
    explicit Win32Event(HANDLE h) : handle(h) {}
    ~Win32Event() override { CloseHandle(handle); }

    void signal() override { SetEvent(handle); }

    // ms goes straight to the wait, so INFINITE waits without limit; any result other than signal
    // or timeout is reported as failed.
    WaitResult wait(std::uint32_t ms) override
    {
        switch (WaitForSingleObject(handle, ms))
        {
        case WAIT_OBJECT_0:
            return WaitResult::signalled;
        case WAIT_TIMEOUT:
            return WaitResult::timeout;
        default:
            return WaitResult::failed;
        }
    }

    // The raw handle as an integer; this platform has no file descriptor, so descriptor always
    // gives -1.
    std::uint64_t handleValue() const override
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    }
    int descriptor() const override { return -1; }

private:
    HANDLE handle;
};
} // namespace

std::unique_ptr<StreamEvent> StreamEvent::create()
{
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (h == nullptr)
        return nullptr;
    return std::make_unique<Win32Event>(h);
}
} // namespace platform
