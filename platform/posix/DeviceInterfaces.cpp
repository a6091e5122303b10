// Device interfaces of the simulated driver: one folder per present interface under
// interfaces/{class}/, its registry values as files in that folder.
#include "platform/DeviceInterfaces.h"

#include "platform/posix/PosixPaths.h"
#include "simdriver/wire/Wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform
{
namespace posixdetail
{
std::string resolvePathIgnoringCase(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return path;
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size())
        return path;
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr)
        return path;
    std::string found;
    // The byte-wise smallest match, so the choice does not depend on the folder's order.
    while (dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 &&
            (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0))
            found = entry->d_name;
    }
    ::closedir(dir);
    if (found.empty())
        return path;
    return path.substr(0, slash + 1) + found;
}
} // namespace posixdetail

namespace
{
bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a whole regular file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& content)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return false;
    }
    content.clear();
    std::uint8_t chunk[4096];
    for (;;)
    {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        content.insert(content.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

class FolderKey : public InterfaceKey
{
public:
    explicit FolderKey(std::string folderPath) : folder(std::move(folderPath)) {}

    ValueResult readValue(const char* name, void* buffer, std::uint32_t& size) override
    {
        // Value names are plain file names inside the interface's folder.
        if (name == nullptr || *name == 0 || *name == '.' || std::strchr(name, '/') != nullptr)
            return ValueResult::missing;
        std::vector<std::uint8_t> content;
        if (!readWholeFile(folder + "/" + name, content))
            return ValueResult::missing;
        auto length = static_cast<std::uint32_t>(content.size());
        // RegQueryValueEx: no buffer asks for the size only.
        if (buffer == nullptr)
        {
            size = length;
            return ValueResult::ok;
        }
        if (length > size)
        {
            size = length;
            return ValueResult::moreData;
        }
        if (length > 0)
            std::memcpy(buffer, content.data(), length);
        size = length;
        return ValueResult::ok;
    }

private:
    std::string folder;
};

class FolderSet : public DeviceInterfaceSet
{
public:
    FolderSet(std::string classFolder, std::vector<std::string> interfaceNames)
        : folder(std::move(classFolder)), names(std::move(interfaceNames))
    {
    }

    bool getInterfacePath(std::uint32_t index, std::string& path) override
    {
        if (index >= names.size())
            return false;
        path = folder + "/" + names[index];
        return true;
    }

    std::unique_ptr<InterfaceKey> openKey(std::uint32_t index) override
    {
        if (index >= names.size())
            return nullptr;
        std::string path = folder + "/" + names[index];
        // The interface left after the snapshot: its key is gone with it.
        if (!isDirectory(path))
            return nullptr;
        return std::make_unique<FolderKey>(path);
    }

private:
    std::string folder;
    std::vector<std::string> names;
};
} // namespace

std::unique_ptr<DeviceInterfaceSet> DeviceInterfaceSet::getPresent(const Guid& interfaceClass)
{
    std::string folder = simwire::classDir(simwire::runtimeDir(), guidToString(interfaceClass));
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
        {
            // '.' names are interfaces being made or removed, and the folder's own links.
            if (entry->d_name[0] == '.')
                continue;
            std::string name = entry->d_name;
            bool folderEntry = entry->d_type == DT_DIR ||
                               (entry->d_type == DT_UNKNOWN && isDirectory(folder + "/" + name));
            if (folderEntry)
                names.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end()); // byte order of the names
    return std::make_unique<FolderSet>(folder, std::move(names));
}
} // namespace platform
