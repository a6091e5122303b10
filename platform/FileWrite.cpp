#include "platform/FileWrite.h"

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

TargetLock::TargetLock(const std::string& target, void (*waiting)()) : path(target)
{
    for (;;)
    {
        switch (existence(path))
        {
        case Existence::missing:
            result = State::missing;
            return;
        case Existence::other:
            result = State::other;
            return;
        case Existence::unknown:
            result = State::failed;
            return;
        case Existence::file:
            break;
        }
        switch (open())
        {
        case Opened::gone:
            continue;
        case Opened::failed:
            result = State::failed;
            return;
        case Opened::ok:
            break;
        }
        if (!lock(waiting))
        {
            release();
            result = State::failed;
            return;
        }
        // The save that held it may have put its new file in place meanwhile: that is the
        // file to lock.
        const auto same = holdsTarget();
        if (same == true)
        {
            result = State::locked;
            return;
        }
        release();
        if (!same)
        {
            result = State::failed;
            return;
        }
    }
}

TargetLock::~TargetLock()
{
    release();
}
} // namespace platform::filewrite
