#include "platform/RealtimeThread.h"

#include <windows.h>

namespace platform
{
namespace
{
DWORD WINAPI threadEntry(LPVOID argument)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

class Win32RealtimeThread : public RealtimeThread
{
public:
    explicit Win32RealtimeThread(HANDLE h) : handle(h) {}
    ~Win32RealtimeThread() override { CloseHandle(handle); }

    bool wait(std::uint32_t ms) override
    {
        return WaitForSingleObject(handle, ms == 0xFFFFFFFFu ? INFINITE : ms) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle;
};
} // namespace

std::unique_ptr<RealtimeThread> RealtimeThread::start(std::function<void()> body)
{
    auto* argument = new std::function<void()>(std::move(body));
    HANDLE h = CreateThread(nullptr, 0, threadEntry, argument, 0, nullptr);
    if (h == nullptr)
    {
        delete argument;
        return nullptr;
    }
    SetThreadPriority(h, THREAD_PRIORITY_TIME_CRITICAL);
    return std::make_unique<Win32RealtimeThread>(h);
}

void* findLoadedFunction(const char* module, const char* function)
{
    HMODULE m = GetModuleHandleA(module);
    if (m == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(m, function));
}
} // namespace platform
