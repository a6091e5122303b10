/*
 * Sends debug lines to a replaceable sink, or to the backend's default output when none is set,
 * and builds printf-style text. debugLine adds a missing final newline, copies the sink under the
 * mutex and calls the copy with the mutex released.
 */
#include "platform/DebugOutput.h"

#include "platform/Backend.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform
{
namespace
{
std::mutex sinkMutex;
DebugSink& currentSink()
{
    static DebugSink sink;
    return sink;
}
} // namespace

void debugLine(const std::string& text)
{
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    DebugSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        // A sink that is slow, or that calls setDebugSink itself, cannot block other threads on
        // the mutex, and a concurrent replacement cannot destroy the function while it runs.
        sink = currentSink();
    }
    if (sink)
        sink(line);
    else
        detail::writeDebugDefault(line);
}

namespace
{
std::string vformatText(const char* format, va_list args)
{
    // vsnprintf uses up a va_list, so the measuring pass takes a copy and the writing pass the
    // original.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A zero or negative length (empty output or an encoding error) gives an empty string.
    if (length > 0)
    {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    return text;
}
} // namespace

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatText(format, args);
    va_end(args);
    return text;
}

void debugPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vformatText(format, args);
    va_end(args);
    debugLine(text);
}

DebugSink setDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    // The previous sink is returned so the caller can put it back later.
    DebugSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
} // namespace platform
