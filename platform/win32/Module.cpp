/*
 * Reports the full paths of the running executable and of a module already loaded in this process,
 * or an empty string when unknown.
 */
#include "platform/Module.h"

#include <windows.h>

namespace platform
{
std::string processImagePath()
{
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // n equal to MAX_PATH means the path was cut, so a longer path gives an empty string instead.
    if (n == 0 || n >= MAX_PATH)
        return {};
    return std::string(buffer, n);
}

std::string loadedModulePath(const std::string& fileName)
{
    HMODULE module = GetModuleHandleA(fileName.c_str());
    if (module == nullptr)
        return {};
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    return std::string(buffer, n);
}
} // namespace platform
