// Module file names: the host process's executable (GetModuleFileName of the process) and
// the file of a module loaded under a given name (GetModuleHandle + GetModuleFileName).
#pragma once

#include <string>

namespace platform
{
// Empty when it cannot be found.
std::string processImagePath();
// The full path of the loaded module of this file name, compared ignoring case; empty when
// no module of that name is loaded. On Linux a name ending in ".dll" is looked for as the
// same name ending in ".so".
std::string loadedModulePath(const std::string& fileName);
} // namespace platform
