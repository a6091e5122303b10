/*
 * Tests whether a file could be created at a path by making a temporary one and discarding it at
 * once, and sorts any failure into a Problem with the system's own message text. check creates the
 * file with delete-on-close, so nothing stays behind after the handle closes. The hook set through
 * setStepHook, if any, runs while the file exists. A failure goes through problemOf, then a
 * correction for over-long names, then systemText for the message.
 */
#include "platform/NewFileCheck.h"

#include "platform/win32/WidePath.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace platform::newfile
{
namespace
{
using platform::win32::widePath;

// Atomic so that a hook may be set from another thread while check runs; check loads it once per
// call.
std::atomic<void (*)(Step)> stepHook{nullptr};

// The system's text for an error code, in UTF-8, without its line break.
std::string systemText(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FormatMessageW allocates the buffer itself, which is why its address is passed in cast and
    // freed with LocalFree.
    std::wstring wide = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // System messages end in a line break, sometimes after a space: "Access is denied.\r\n"
    // becomes "Access is denied.".
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty())
        return "error " + std::to_string(error);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
    return text;
}

// The folder part of a path is there as a folder.
bool folderExists(const std::wstring& path)
{
    // Only the last separator counts: for C:\data\take.wav the folder tested is C:\data\. A path
    // without a separator gives false, so no correction is made.
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return false;
    const DWORD attributes = ::GetFileAttributesW(path.substr(0, slash + 1).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Problem problemOf(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Problem::exists;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DIRECTORY:
        return Problem::folderMissing;
    case ERROR_FILENAME_EXCED_RANGE:
        return Problem::nameTooLong;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return Problem::invalidName;
    case ERROR_ACCESS_DENIED:
        return Problem::accessDenied;
    case ERROR_WRITE_PROTECT:
        return Problem::readOnlyDisk;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Problem::diskFull;
    default:
        return Problem::other;
    }
}
} // namespace

void setStepHook(void (*hook)(Step))
{
    stepHook.store(hook);
}

Answer check(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return {Problem::invalidName, systemText(ERROR_INVALID_NAME)};
    // Made only when nothing is there, and gone again when its handle closes.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        Problem problem = problemOf(error);
        // Windows says "not found" also of a name, or a whole path, longer than it takes in a
        // folder that is there.
        if (problem == Problem::folderMissing && error != ERROR_DIRECTORY && folderExists(wide))
            problem = Problem::nameTooLong;
        return {problem, systemText(error)};
    }
    // The hook receives Step::made only after a successful creation and before the close that
    // deletes the file, so the file is present while it runs.
    if (auto* hook = stepHook.load())
        hook(Step::made);
    ::CloseHandle(h);
    // Reached only once the file has been made and closed again.
    return {};
}
} // namespace platform::newfile
