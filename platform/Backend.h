// What each backend gives the common part of the platform layer. Internal: only files
// of platform/ include this.
#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <string>

namespace platform::detail
{
// The real clock of the backend (timeGetTime / QueryPerformanceCounter / Sleep).
Clock& systemClock();
// Where debug lines go by default (OutputDebugString on Windows).
void writeDebugDefault(const std::string& line);

// The system clock's wait, shared by both backends: a real wait on the condition variable.
inline bool realWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::uint32_t ms, bool (*ready)(void*), void* context)
{
    auto isReady = [ready, context] { return ready(context); };
    if (ms == infiniteWait)
    {
        cv.wait(lock, isReady);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), isReady);
}
} // namespace platform::detail
