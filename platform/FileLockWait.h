// The bounded wait for a file lock that both file-write backends make (TargetLock, NewFile).
// Internal: only files of platform/ include this.
#pragma once

#include <cstdint>

namespace platform::filewrite::detail
{
// One try at a lock, never waiting.
enum class LockTry
{
    locked,
    held,        // another holds it
    unavailable, // the file system gives no such lock: the save goes on without
    failed,
};

// Between two tries while another holds the lock (ms).
constexpr std::uint32_t lockPollMs = 10;

// Tries `attempt` on `handle` until it gives anything but `held`, sleeping lockPollMs on the
// platform clock between tries, for at most `waitMs` (0: one try): then `held`. `waiting`
// (when given) is called once, before the first sleep.
LockTry lockWithin(LockTry (*attempt)(std::intptr_t), std::intptr_t handle, std::uint32_t waitMs,
                   void (*waiting)());
} // namespace platform::filewrite::detail
