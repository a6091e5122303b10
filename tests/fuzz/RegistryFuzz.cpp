// The registry stand-in's value files, as the readers take them: any bytes.
#include "platform/Registry.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <vector>

namespace reg = platform::registry;

namespace
{
// The file that holds value "v" of the key, made once by the writer itself.
std::string valueFile()
{
    reg::Key key;
    if (reg::createKey(reg::currentUser(), "Software\\Fuzz", key) != reg::success)
        return {};
    const char one = 1;
    reg::setValue(key, "v", reg::typeBinary, &one, 1);
    reg::closeKey(key);
    const std::string before = std::string();
    // The only file in the key's folder is the value's.
    std::vector<std::string> stack{reg::registryRoot()};
    // Depth-first walk from the registry root. It returns the first file in the first folder that
    // holds one, checking each folder's own entries before any of its subfolders.
    while (!stack.empty())
    {
        const std::string folder = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            continue;
        std::string found;
        while (dirent* e = ::readdir(dir))
        {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (e->d_type == DT_DIR)
                stack.push_back(folder + "/" + name);
            else
                found = folder + "/" + name;
        }
        ::closedir(dir);
        if (!found.empty())
            return found;
    }
    return {};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::scratchFolder();
    // Static, so the file is found once; every input then overwrites that same path with its raw
    // bytes.
    static const std::string file = valueFile();
    if (file.empty())
        return 0;
    fuzzsupport::writeFile(file, data, size);

    reg::Key key;
    if (reg::openKey(reg::currentUser(), "Software\\Fuzz", false, key) != reg::success)
        return 0;
    std::uint32_t type = 0, length = 0;
    // First query passes no buffer, asking only for the type and length.
    reg::queryValue(key, "v", &type, nullptr, length);
    // Buffers of 0 to 4096 bytes, each passed as its size. A size of 0 passes a null pointer.
    for (std::uint32_t room : {0u, 4u, 52u, 260u, 4096u})
    {
        std::vector<std::uint8_t> buffer(room);
        std::uint32_t got = room;
        reg::queryValue(key, "v", &type, room > 0 ? buffer.data() : nullptr, got);
    }
    reg::closeKey(key);
    // The same value is read again through the full path form, with "none" as the default.
    reg::getStringValue("HKEY_CURRENT_USER\\Software\\Fuzz\\v", "none");
    return 0;
}
