#include "platform/FileWrite.h"

#include "platform/Clock.h"
#include "platform/FileLockWait.h"

namespace platform::filewrite
{
// The same decision for both systems; only the move is the backend's.
bool settleBackup(const std::string& backup, const std::string& target)
{
    switch (existence(backup))
    {
    case Existence::missing:
        return true;
    case Existence::file:
        break;
    case Existence::other:
    case Existence::unknown:
        return false;
    }
    switch (existence(target))
    {
    case Existence::missing:
        return renameUnlessExists(backup, target) == Rename::done;
    case Existence::file:
    case Existence::other:
        return removeFile(backup);
    case Existence::unknown:
        break;
    }
    return false;
}

namespace detail
{
LockTry lockWithin(LockTry (*attempt)(std::intptr_t), std::intptr_t handle, std::uint32_t waitMs,
                   void (*waiting)())
{
    const std::uint32_t start = platform::milliseconds();
    for (bool first = true;; first = false)
    {
        const LockTry tried = attempt(handle);
        if (tried != LockTry::held)
            return tried;
        // Wrapping arithmetic: the clock's milliseconds wrap at 2^32.
        const std::uint32_t spent = platform::milliseconds() - start;
        if (spent >= waitMs)
            return LockTry::held;
        if (first && waiting != nullptr)
            waiting();
        const std::uint32_t left = waitMs - spent;
        platform::sleepMs(left < lockPollMs ? left : lockPollMs);
    }
}
} // namespace detail

TargetLock::TargetLock(const std::string& target, void (*waiting)(), std::uint32_t waitMs)
    : path(target)
{
    const std::uint32_t start = platform::milliseconds();
    result = find(waiting, waitMs, start);
    waited = platform::milliseconds() - start;
}

// The loop of the constructor: the name's check, the open, the lock, and the re-check of
// the name once the lock is granted. Every wait counts against `waitMs`.
TargetLock::State TargetLock::find(void (*waiting)(), std::uint32_t waitMs, std::uint32_t start)
{
    for (;;)
    {
        switch (existence(path))
        {
        case Existence::missing:
            return State::missing;
        case Existence::other:
            return State::other;
        case Existence::unknown:
            return State::failed;
        case Existence::file:
            break;
        }
        switch (open())
        {
        case Opened::gone:
            continue;
        case Opened::failed:
            return State::failed;
        case Opened::ok:
            break;
        }
        const std::uint32_t spent = platform::milliseconds() - start;
        const Locking locking = lock(waiting, spent < waitMs ? waitMs - spent : 0);
        if (locking == Locking::failed)
        {
            release();
            return State::failed;
        }
        // The save that held it may have put its new file in place meanwhile: that is the
        // file to lock. Unlocked, the file that stands there now is the one to hold open.
        const auto same = holdsTarget();
        if (same == true)
            return locking == Locking::taken ? State::locked : State::unlocked;
        release();
        if (!same.has_value())
            return State::failed;
    }
}

TargetLock::~TargetLock()
{
    release();
}
} // namespace platform::filewrite
