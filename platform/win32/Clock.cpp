#include "platform/Backend.h"

// windows.h first: the other Windows headers build on its types.
#include <windows.h>

#include <mmsystem.h>
#include <new>

namespace platform::detail
{
namespace
{
class SystemClock : public Clock
{
public:
    std::uint32_t milliseconds() override { return static_cast<std::uint32_t>(timeGetTime()); }

    std::int64_t performanceCounter() override
    {
        LARGE_INTEGER value;
        QueryPerformanceCounter(&value);
        return static_cast<std::int64_t>(value.QuadPart);
    }

    std::int64_t performanceFrequency() override
    {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<std::int64_t>(value.QuadPart);
    }

    void sleep(std::uint32_t ms) override { Sleep(ms); }

    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::uint32_t ms, bool (*ready)(void*), void* context) override
    {
        return realWaitUntil(cv, lock, ms, ready, context);
    }
};
} // namespace

Clock& systemClock()
{
    // Never destroyed: threads still running at exit may ask for the time. In static
    // storage, not on the heap: an unloaded module (the ASIO driver) leaves no block behind.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* instance = new (storage) SystemClock;
    return *instance;
}
} // namespace platform::detail
