// The registry as a file tree under registryRoot(): a folder per key, a file per value.
// Key folders keep the name the key was first created with and are found ignoring case.
// A value file holds the type as a little-endian 32-bit word followed by the data; its
// name is '#' and the value name, so that values and subkeys never share a name.
// Names are escaped ('%', '/', a leading '.' or '#') so that no name can leave its key's
// folder.
#include "platform/Registry.h"

#include "platform/FileWrite.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::registry
{
struct KeyData
{
    std::string relativePath; // resolved folder names below the root, '/' separated
    bool predefined = false;
};

namespace
{
KeyData currentUserKey{"HKEY_CURRENT_USER", true};
KeyData localMachineKey{"HKEY_LOCAL_MACHINE", true};
KeyData classesRootKey{"HKEY_CLASSES_ROOT", true};

std::atomic<unsigned> tempCounter{0};

char hexDigit(unsigned v)
{
    return "0123456789ABCDEF"[v & 15];
}

std::string escapeName(const std::string& name, bool escapeHash)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        auto c = static_cast<unsigned char>(name[i]);
        bool leading = i == 0 && (c == '.' || (escapeHash && c == '#'));
        if (c == '%' || c == '/' || c == 0 || leading)
        {
            out += '%';
            out += hexDigit(c >> 4);
            out += hexDigit(c);
        }
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolutePath(const KeyData* key)
{
    return registryRoot() + "/" + key->relativePath;
}

// The entry of `folder` whose name equals `entryName` ignoring case, exact match first.
bool findEntry(const std::string& folder, const std::string& entryName, bool wantFolder,
               std::string& found)
{
    struct stat st;
    std::string exact = folder + "/" + entryName;
    if (::lstat(exact.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) == wantFolder) &&
        (wantFolder || S_ISREG(st.st_mode)))
    {
        found = entryName;
        return true;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    found.clear();
    while (dirent* entry = ::readdir(dir))
    {
        if (::strcasecmp(entry->d_name, entryName.c_str()) != 0)
            continue;
        std::string candidate = folder + "/" + entry->d_name;
        if (::lstat(candidate.c_str(), &st) != 0)
            continue;
        bool matches = wantFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        // The byte-wise smallest, so the choice does not depend on the folder's order.
        if (matches && (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0))
            found = entry->d_name;
    }
    ::closedir(dir);
    return !found.empty();
}

std::vector<std::string> splitKeyPath(const std::string& subKey)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : subKey)
    {
        if (c == '\\')
        {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        }
        else
            part += c;
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Walks subKey below parent; with `create`, makes the levels that are missing.
long resolveKey(Key parent, const std::string& subKey, bool create, std::string& relative)
{
    if (parent == nullptr)
        return fileNotFound;
    relative = parent->relativePath;
    std::string folder = absolutePath(parent);
    if (create && parent->predefined)
    {
        // The root folders come into being with their first key.
        std::string root = registryRoot();
        for (std::size_t i = 1; i <= root.size(); ++i)
            if (i == root.size() || root[i] == '/')
                ::mkdir(root.substr(0, i).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    if (!isDirectory(folder))
        return fileNotFound;
    for (const std::string& name : splitKeyPath(subKey))
    {
        std::string escaped = escapeName(name, true);
        std::string found;
        if (!findEntry(folder, escaped, true, found))
        {
            if (!create)
                return fileNotFound;
            if (::mkdir((folder + "/" + escaped).c_str(), 0700) != 0 && errno != EEXIST)
                return accessDenied;
            // Another creator may have won with a different case: take what is there now.
            if (!findEntry(folder, escaped, true, found))
                return accessDenied;
        }
        folder += "/" + found;
        relative += "/" + found;
    }
    return success;
}

std::string valueFileName(const std::string& name)
{
    return "#" + escapeName(name, false);
}

bool readFile(const std::string& path, std::vector<std::uint8_t>& content)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    content.clear();
    std::uint8_t chunk[4096];
    for (;;)
    {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ::close(fd);
            return n == 0;
        }
        for (ssize_t i = 0; i < n; ++i)
            content.push_back(chunk[i]);
    }
}

// A value's new file: ".tmp-PID-N" in the key's folder (no value or key name starts with a
// dot, they are escaped).
const char temporaryPrefix[] = ".tmp-";

std::string temporaryIn(const std::string& folder)
{
    return folder + "/" + temporaryPrefix + std::to_string(::getpid()) + "-" +
           std::to_string(tempCounter.fetch_add(1));
}

// What writes of processes that were killed left in the folder. A process still running
// may be writing its own; this process's are never left (each write removes its own).
void removeLeftovers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    const std::size_t prefixLength = sizeof temporaryPrefix - 1;
    while (dirent* entry = ::readdir(dir))
    {
        const char* name = entry->d_name;
        if (std::strncmp(name, temporaryPrefix, prefixLength) != 0)
            continue;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(name + prefixLength, &end, 10);
        if (errno != 0 || end == name + prefixLength || *end != '-' || pid <= 0 ||
            pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const auto& path : stale)
        filewrite::removeFile(path);
}

int removeTree(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
    {
        if (DIR* dir = ::opendir(path.c_str()))
        {
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            ::closedir(dir);
            for (const auto& name : names)
                removeTree(path + "/" + name);
        }
        return ::rmdir(path.c_str());
    }
    return ::unlink(path.c_str());
}
} // namespace

Key currentUser()
{
    return &currentUserKey;
}

Key localMachine()
{
    return &localMachineKey;
}

Key classesRoot()
{
    return &classesRootKey;
}

std::string registryRoot()
{
    if (const char* dir = std::getenv(registryDirVariable); dir != nullptr && *dir != 0)
        return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != 0)
        return std::string(config) + "/zumo-registry";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/zumo-registry";
}

long openKey(Key parent, const std::string& subKey, bool forWriting, Key& result)
{
    result = nullptr;
    std::string relative;
    if (long rc = resolveKey(parent, subKey, false, relative); rc != success)
        return rc;
    if (forWriting && ::access((registryRoot() + "/" + relative).c_str(), W_OK) != 0)
        return accessDenied;
    result = new KeyData{relative, false};
    return success;
}

long createKey(Key parent, const std::string& subKey, Key& result)
{
    result = nullptr;
    std::string relative;
    if (long rc = resolveKey(parent, subKey, true, relative); rc != success)
        return rc;
    result = new KeyData{relative, false};
    return success;
}

long closeKey(Key key)
{
    if (key == nullptr)
        return fileNotFound;
    if (!key->predefined)
        delete key;
    return success;
}

long queryValue(Key key, const std::string& name, std::uint32_t* type, void* data,
                std::uint32_t& size)
{
    if (key == nullptr)
        return fileNotFound;
    std::string folder = absolutePath(key);
    std::string found;
    std::vector<std::uint8_t> content;
    if (!findEntry(folder, valueFileName(name), false, found) ||
        !readFile(folder + "/" + found, content) || content.size() < 4)
        return fileNotFound;
    std::uint32_t storedType =
        static_cast<std::uint32_t>(content[0]) | static_cast<std::uint32_t>(content[1]) << 8 |
        static_cast<std::uint32_t>(content[2]) << 16 | static_cast<std::uint32_t>(content[3]) << 24;
    auto length = static_cast<std::uint32_t>(content.size() - 4);
    if (type != nullptr)
        *type = storedType;
    if (data == nullptr)
    {
        size = length;
        return success;
    }
    if (length > size)
    {
        size = length;
        return moreData;
    }
    if (length > 0)
        std::memcpy(data, content.data() + 4, length);
    size = length;
    return success;
}

long setValue(Key key, const std::string& name, std::uint32_t type, const void* data,
              std::uint32_t size)
{
    if (key == nullptr || (data == nullptr && size > 0))
        return fileNotFound;
    std::string folder = absolutePath(key);
    if (!isDirectory(folder))
        return fileNotFound;
    std::string fileName = valueFileName(name);
    std::string found;
    if (findEntry(folder, fileName, false, found))
        fileName = found; // keep the name as first written
    // Written as every other save: flushed beside the value, then renamed over it.
    removeLeftovers(folder);
    const std::string temp = temporaryIn(folder);
    filewrite::NewFile file(temp, true);
    if (!file.isOpen())
        return accessDenied;
    std::vector<std::uint8_t> content(4 + static_cast<std::size_t>(size));
    for (int i = 0; i < 4; ++i)
        content[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(type >> (8 * i));
    if (size > 0)
        std::memcpy(content.data() + 4, data, size);
    bool written = file.write(content.data(), content.size()) && file.flushToDisk();
    written = file.close() && written;
    if (!written || !filewrite::replace(temp, folder + "/" + fileName))
    {
        filewrite::removeFile(temp);
        return accessDenied;
    }
    return success;
}

long deleteValue(Key key, const std::string& name)
{
    if (key == nullptr)
        return fileNotFound;
    std::string folder = absolutePath(key);
    std::string found;
    if (!findEntry(folder, valueFileName(name), false, found))
        return fileNotFound;
    return ::unlink((folder + "/" + found).c_str()) == 0 ? success : accessDenied;
}

long deleteTree(Key parent, const std::string& subKey)
{
    std::string relative;
    if (long rc = resolveKey(parent, subKey, false, relative); rc != success)
        return rc;
    std::string path = registryRoot() + "/" + relative;
    if (relative == parent->relativePath)
    {
        // No subkey: everything below the key goes, the key itself stays.
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str()))
        {
            while (dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            ::closedir(dir);
        }
        for (const auto& name : names)
            removeTree(path + "/" + name);
        return success;
    }
    return removeTree(path) == 0 ? success : accessDenied;
}
} // namespace platform::registry
