/*
 * Finds the running executable's path through /proc/self/exe, and a loaded module's path by
 * walking the loaded objects with dl_iterate_phdr and matching base names without regard to case.
 */
#include "platform/Module.h"

#include <climits>
#include <link.h>
#include <strings.h>
#include <unistd.h>

namespace platform
{
std::string processImagePath()
{
    char buffer[PATH_MAX];
    // readlink adds no terminator, so n bounds the string; an error or empty link gives an empty
    // path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, std::size_t(n));
}

namespace
{
struct Search
{
    std::string wanted;
    std::string found;
};

int visit(dl_phdr_info* info, std::size_t, void* context)
{
    auto* search = static_cast<Search*>(context);
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const auto slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!base.empty() && ::strcasecmp(base.c_str(), search->wanted.c_str()) == 0)
    {
        search->found = path;
        // A non-zero return stops the walk, so the first match wins.
        return 1;
    }
    return 0;
}
} // namespace

std::string loadedModulePath(const std::string& fileName)
{
    Search search{fileName, {}};
    const std::size_t n = fileName.size();
    // For example, "Foo.DLL" is searched for as "Foo.so".
    if (n >= 4 && ::strcasecmp(fileName.c_str() + n - 4, ".dll") == 0)
        search.wanted = fileName.substr(0, n - 4) + ".so";
    ::dl_iterate_phdr(visit, &search);
    // Empty when no loaded object matched.
    return search.found;
}
} // namespace platform
