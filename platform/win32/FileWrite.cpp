#include "platform/FileWrite.h"

#include <windows.h>

#include <string>

namespace platform::filewrite
{
namespace
{
// Wide paths: a documents folder with a name outside the ANSI code page stays reachable.
std::wstring widePath(const std::string& path)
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

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}
} // namespace

NewFile::NewFile(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return;
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        handle = reinterpret_cast<std::intptr_t>(h);
}

NewFile::~NewFile()
{
    if (isOpen())
        ::CloseHandle(handleOf(handle));
}

bool NewFile::write(const void* data, std::size_t size)
{
    if (!isOpen())
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handleOf(handle), bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

bool NewFile::flushToDisk()
{
    return isOpen() && ::FlushFileBuffers(handleOf(handle)) != 0;
}

bool NewFile::close()
{
    if (!isOpen())
        return false;
    const HANDLE h = handleOf(handle);
    handle = invalid;
    return ::CloseHandle(h) != 0;
}

bool replace(const std::string& from, const std::string& to)
{
    const std::wstring source = widePath(from), target = widePath(to);
    if (source.empty() || target.empty())
        return false;
    // Windows refuses to replace a read-only file; not every implementation of the call
    // does, so it is asked first.
    if (isReadOnly(to))
        return false;
    // One rename that replaces the target; write-through returns once it is on disk.
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool isReadOnly(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool removeFile(const std::string& path)
{
    const std::wstring wide = widePath(path);
    return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}
} // namespace platform::filewrite
