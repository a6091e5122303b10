// Debug lines (OutputDebugString on Windows). Tests capture them.
#pragma once

#include <functional>
#include <string>

namespace platform
{
// Writes one line (a line end is added when missing).
void debugLine(const std::string& text);
// printf-style.
void debugPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// printf-style formatting into a string (vsnprintf).
std::string formatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sends every line to sink instead (null restores the default); returns the previous sink.
using DebugSink = std::function<void(const std::string&)>;
DebugSink setDebugSink(DebugSink sink);
} // namespace platform
