/*
 * Sends each debug line, unchanged, to the Windows debugger output as narrow text.
 */
#include "platform/Backend.h"

#include <windows.h>

namespace platform::detail
{
void writeDebugDefault(const std::string& line)
{
    OutputDebugStringA(line.c_str());
}
} // namespace platform::detail
