// Host controllers on Linux: the local nodes of the firewire bus in sysfs (one per
// controller). Machines without the bus, like these, have none.
#include "platform/HostControllers.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>

namespace platform
{
std::vector<std::string> listHostControllers()
{
    const std::string folder = "/sys/bus/firewire/devices";
    std::vector<std::string> ids;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return ids;
    while (dirent* entry = ::readdir(dir))
    {
        std::string name = entry->d_name;
        // Nodes are fwN; units below them are fwN.M.
        if (name.rfind("fw", 0) != 0 || name.find('.') != std::string::npos)
            continue;
        std::ifstream local(folder + "/" + name + "/is_local");
        int isLocal = 0;
        if (local >> isLocal && isLocal == 1)
            ids.push_back(name);
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}
} // namespace platform
