#include "platform/FileWrite.h"

#include "platform/FileLockWait.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

#include <string>

namespace platform::filewrite
{
namespace
{
using platform::win32::widePath;

std::string utf8Path(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string path(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), path.data(), size,
                          nullptr, nullptr);
    return path;
}

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

bool notFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A folder or a device: nothing a save replaces.
bool isRegular(DWORD attributes)
{
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Saves lock one byte far beyond any file's end: that keeps other saves off without
// stopping anybody from reading the file (locks are mandatory here). Never waits: the wait
// is bounded by the caller.
bool lockFarByte(HANDLE h)
{
    OVERLAPPED range{};
    range.OffsetHigh = 0x7fffffffu;
    return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) !=
           0;
}

detail::LockTry tryLock(std::intptr_t handle)
{
    if (lockFarByte(handleOf(handle)))
        return detail::LockTry::locked;
    switch (::GetLastError())
    {
    case ERROR_LOCK_VIOLATION:
        return detail::LockTry::held;
    // A file system or redirector without byte-range locks.
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return detail::LockTry::unavailable;
    default:
        return detail::LockTry::failed;
    }
}

// The lock, never waiting longer than `waitMs` (LOCKFILE_FAIL_IMMEDIATELY, tried again on
// the platform clock) for another program that holds it, a stopped save perhaps: then
// `held`, and the caller goes on without the lock, as saves did before there was one.
detail::LockTry lockWaiting(HANDLE h, std::uint32_t waitMs, void (*waiting)())
{
    return detail::lockWithin(tryLock, reinterpret_cast<std::intptr_t>(h), waitMs, waiting);
}

// Shared with everyone, deleting included, so that a rename or replace can move the file.
HANDLE openToLock(const std::wstring& path)
{
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool identityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info)
{
    return ::GetFileInformationByHandle(h, &info) != 0;
}
} // namespace

// The folder's inherited access rules apply to every new file.
NewFile::NewFile(const std::string& path, bool /*ownerOnly*/)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return;
    // Nobody may delete it while it is open. A second handle holds a lock on it until it is
    // destroyed, so that the clean-up of another save of the same target leaves it once it
    // is closed too.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    const HANDLE locked = openToLock(wide);
    if (locked == INVALID_HANDLE_VALUE ||
        lockWaiting(locked, lockWaitMs, nullptr) == detail::LockTry::failed)
    {
        if (locked != INVALID_HANDLE_VALUE)
            ::CloseHandle(locked);
        ::CloseHandle(h);
        ::DeleteFileW(wide.c_str());
        return;
    }
    handle = reinterpret_cast<std::intptr_t>(h);
    claim = reinterpret_cast<std::intptr_t>(locked);
}

NewFile::~NewFile()
{
    if (isOpen())
        ::CloseHandle(handleOf(handle));
    if (claim != invalid)
        ::CloseHandle(handleOf(claim));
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

// The attributes a user gives a file, set on the new one here (not every implementation of
// ReplaceFileW carries them over); read-only is refused by replace() instead. The access
// rules, owner included, go over with ReplaceFileW.
NewFile::Access NewFile::takeAccessOf(const std::string& existing)
{
    if (!isOpen())
        return Access::failed;
    const std::wstring wide = widePath(existing);
    if (wide.empty())
        return Access::failed;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return notFound(::GetLastError()) ? Access::taken : Access::failed;
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    FILE_BASIC_INFO info{}; // zero times: unchanged
    info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handleOf(handle), FileBasicInfo, &info, sizeof info) != 0
               ? Access::taken
               : Access::failed;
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
    // does, so it is asked first. A target that cannot be checked may be read-only.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        if (!notFound(::GetLastError()))
            return false;
    }
    else
    {
        if (!isRegular(attributes) || (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return false;
        // An existing target keeps its attributes, access rules and creation time: the new
        // file takes its identity. Access rules that cannot be kept do not stop the save.
        // The old file goes to a backup name beside the new one, so that no failure of the
        // call loses it.
        const std::string backup = from + backupSuffix;
        if (::ReplaceFileW(target.c_str(), source.c_str(), widePath(backup).c_str(),
                           REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                           nullptr) != 0)
        {
            // One that cannot be removed now goes with the next save.
            ::DeleteFileW(widePath(backup).c_str());
            return true;
        }
        const DWORD error = ::GetLastError();
        // Where the old file stands under the backup name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        // it goes back; one that cannot is put back by the next save of the target.
        settleBackup(backup, to);
        // With a backup name every other error leaves both files under their own names;
        // only a target that vanished meanwhile is written below as a new one.
        if (error != ERROR_FILE_NOT_FOUND)
            return false;
    }
    // A new target: one rename; write-through returns once it is on disk.
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

Rename renameUnlessExists(const std::string& from, const std::string& to)
{
    const std::wstring source = widePath(from), target = widePath(to);
    if (source.empty() || target.empty())
        return Rename::failed;
    // Without MOVEFILE_REPLACE_EXISTING: never over a file that came meanwhile.
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        return Rename::done;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Rename::targetExists
                                                                       : Rename::failed;
}

TargetLock::Opened TargetLock::open()
{
    const HANDLE h = openToLock(widePath(path));
    if (h == INVALID_HANDLE_VALUE)
        return notFound(::GetLastError()) ? Opened::gone : Opened::failed;
    // Only a file on a disk is locked: a device came in its place since the check, which
    // looks again. (A reparse point is opened as what it stands for: files of a folder kept
    // in a cloud carry one, and the links a save goes through were resolved before.)
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identityOf(h, info))
    {
        ::CloseHandle(h);
        return Opened::failed;
    }
    if (!isRegular(info.dwFileAttributes) || ::GetFileType(h) != FILE_TYPE_DISK)
    {
        ::CloseHandle(h);
        return Opened::gone;
    }
    handle = reinterpret_cast<std::intptr_t>(h);
    return Opened::ok;
}

TargetLock::Locking TargetLock::lock(void (*waiting)(), std::uint32_t waitMs)
{
    switch (lockWaiting(handleOf(handle), waitMs, waiting))
    {
    case detail::LockTry::locked:
        return Locking::taken;
    case detail::LockTry::held:
    case detail::LockTry::unavailable:
        return Locking::goOnWithout;
    case detail::LockTry::failed:
        break;
    }
    return Locking::failed;
}

void TargetLock::release()
{
    if (handle != invalid)
        ::CloseHandle(handleOf(handle)); // releases the lock
    handle = invalid;
}

std::optional<bool> TargetLock::holdsTarget() const
{
    if (handle == invalid)
        return false;
    BY_HANDLE_FILE_INFORMATION locked{}, named{};
    if (!identityOf(handleOf(handle), locked))
        return std::nullopt;
    const HANDLE h = ::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        if (notFound(::GetLastError()))
            return false;
        return std::nullopt;
    }
    const bool read = identityOf(h, named);
    ::CloseHandle(h);
    if (!read)
        return std::nullopt;
    return locked.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           locked.nFileIndexHigh == named.nFileIndexHigh &&
           locked.nFileIndexLow == named.nFileIndexLow;
}

Existence existence(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return Existence::unknown;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return isRegular(attributes) ? Existence::file : Existence::other;
    return notFound(::GetLastError()) ? Existence::missing : Existence::unknown;
}

// Only "no such file" and "not a link" leave the path as it is: any other failure would
// have the save write over the link. A link naming a file not there yet is replaced.
static std::optional<std::string> finalPath(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return std::nullopt;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        if (notFound(::GetLastError()))
            return path;
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    // Opening follows the links; the handle's path is the file they name.
    const HANDLE h =
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        if (notFound(::GetLastError()))
            return path;
        return std::nullopt;
    }
    std::wstring named(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(h, named.data(), static_cast<DWORD>(named.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= named.size())
    {
        named.resize(length);
        length = ::GetFinalPathNameByHandleW(h, named.data(), static_cast<DWORD>(named.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    ::CloseHandle(h);
    if (length == 0 || length >= named.size())
        return std::nullopt;
    named.resize(length);
    // "\\?\C:\..." and "\\?\UNC\server\...": the plain forms.
    const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
    if (named.compare(0, unc.size(), unc) == 0)
        named = L"\\\\" + named.substr(unc.size());
    else if (named.compare(0, local.size(), local) == 0)
        named = named.substr(local.size());
    const std::string resolved = utf8Path(named);
    if (resolved.empty())
        return std::nullopt;
    return resolved;
}

// Windows has no sticky folders: the folders' access rules decide who may place links.
LinkTarget resolveLinks(const std::string& path)
{
    auto found = finalPath(path);
    if (!found)
        return {};
    return {LinkTarget::Result::found, std::move(*found)};
}

bool isReadOnly(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return !notFound(::GetLastError());
    return isRegular(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool removeFile(const std::string& path)
{
    const std::wstring wide = widePath(path);
    return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

bool removeLeftover(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return false;
    const HANDLE h = openToLock(wide);
    if (h == INVALID_HANDLE_VALUE)
        return removeFile(path); // not to be looked at: removed as it is
    // A running save holds its new file locked (NewFile); removed under the lock, the file
    // goes once this handle is closed.
    const bool removed = lockFarByte(h) && ::DeleteFileW(wide.c_str()) != 0;
    ::CloseHandle(h);
    return removed;
}
} // namespace platform::filewrite
