#include "platform/Backend.h"

#include <cstdio>
#include <cstdlib>

namespace platform::detail
{
// Like OutputDebugString: nobody sees it unless they ask (ZUMO_DEBUG_OUTPUT set).
void writeDebugDefault(const std::string& line)
{
    if (std::getenv("ZUMO_DEBUG_OUTPUT") == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
} // namespace platform::detail
