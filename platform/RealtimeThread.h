// A time-critical worker thread (CreateThread at THREAD_PRIORITY_TIME_CRITICAL; on Linux
// SCHED_FIFO where the process may use it), and the look-up of functions in modules the
// process has already loaded, which the thread uses for its optional scheduling services.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform
{
class RealtimeThread
{
public:
    // Starts body at once; null when no thread could be made.
    static std::unique_ptr<RealtimeThread> start(std::function<void()> body);

    // A thread that has not ended is left to finish on its own.
    virtual ~RealtimeThread() = default;
    // Waits up to ms (infinite: 0xFFFFFFFF) for the thread to end; true when it has.
    virtual bool wait(std::uint32_t ms) = 0;

protected:
    RealtimeThread() = default;
    RealtimeThread(const RealtimeThread&) = delete;
    RealtimeThread& operator=(const RealtimeThread&) = delete;
};

// GetModuleHandle + GetProcAddress: the function only when its module is already loaded
// in the process; never loads a module. Null otherwise.
void* findLoadedFunction(const char* module, const char* function);
} // namespace platform
