#include "platform/Backend.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace platform::detail
{
namespace
{
class SystemClock : public Clock
{
public:
    std::uint32_t milliseconds() override
    {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }

    std::int64_t performanceCounter() override
    {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }

    std::int64_t performanceFrequency() override { return 1000000000; }

    void sleep(std::uint32_t ms) override
    {
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
    }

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
