#pragma once

#include <windows.h>

#include <string>

namespace platform::win32
{
// A UTF-8 path as the wide-character calls take it, so that a folder with a name outside
// the ANSI code page stays reachable; empty for an empty or malformed path.
inline std::wstring widePath(const std::string& path)
{
    if (path.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                           static_cast<int>(path.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                          wide.data(), size);
    return wide;
}
} // namespace platform::win32
