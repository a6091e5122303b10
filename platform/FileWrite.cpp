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
} // namespace platform::filewrite
