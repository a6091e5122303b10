/*
 * Gives every fuzz target one private temporary folder for the process. The folder is created on
 * the first call, usually from LLVMFuzzerInitialize before any input runs. HOME, XDG_CONFIG_HOME
 * and ZUMO_REGISTRY_DIR are set to point into it, and the whole tree is deleted at exit.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace fuzzsupport
{
namespace
{
std::string folder;

// Walks the tree depth first, so each folder's entries are removed before the folder itself.
// FTW_PHYS means symbolic links are removed rather than followed.
void removeFolder()
{
    ::nftw(
        folder.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
} // namespace

const std::string& scratchFolder()
{
    if (folder.empty())
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zumo-fuzz-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so it needs a writable, NUL-terminated buffer
        // rather than the string's const data.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        folder = name.data();
        // Registered only once, because later calls find folder already set.
        std::atexit(removeFolder);
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        ::setenv("ZUMO_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    }
    return folder;
}

// Volatile, so each store in keep must really happen and the values fed to it cannot be discarded.
volatile std::uint64_t kept;

void keep(std::uint64_t value)
{
    kept = kept + value;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}
} // namespace fuzzsupport

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::scratchFolder();
    return 0;
}
