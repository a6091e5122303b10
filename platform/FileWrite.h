// Files put in place in one step: a new file is written beside the target, flushed to disk
// and renamed over it, so that at every moment the target holds its old contents or its
// new ones. Paths are UTF-8 (wide paths on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::filewrite
{
class NewFile
{
public:
    // Creates a file that must not exist yet, for writing; isOpen() tells. `ownerOnly`: only
    // its owner may read it (mode 0600; on Windows the folder's access rules apply).
    explicit NewFile(const std::string& path, bool ownerOnly = false);
    // Closes without flushing.
    ~NewFile();

    bool isOpen() const { return handle != invalid; }
    // Every byte or false.
    bool write(const void* data, std::size_t size);
    // The new file gets the access rights of the file it is to replace: its mode bits (on
    // Windows its hidden, system and archive attributes; replace() carries the access rules
    // over). True when `existing` is missing; false when they cannot be read or set.
    bool takeAccessOf(const std::string& existing);
    // The contents reach the disk (fsync / FlushFileBuffers).
    bool flushToDisk();
    // False when closing reports an error; the file is closed either way.
    bool close();

    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

private:
    static constexpr std::intptr_t invalid = -1; // also INVALID_HANDLE_VALUE
    std::intptr_t handle = invalid;
};

// Renames `from` over `to` in one step (rename(2); ReplaceFileW keeping the target's
// attributes and access rules, or MoveFileExW with write-through for a new target) and,
// where the system needs it, flushes the folder so the rename is on disk. False leaves both
// files as they were; a read-only target is never replaced.
bool replace(const std::string& from, const std::string& to);

// Whether a file or folder exists. Only "no such file" (ENOENT; ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND) is `missing`; any other failure of the check is `unknown`.
enum class Existence
{
    missing,
    present,
    unknown,
};
Existence existence(const std::string& path);

// The file a save of `path` writes: where `path` is a symbolic link (also a chain of them, or
// one naming a file not there yet), the file it names; otherwise `path` itself.
std::string resolveLinks(const std::string& path);

// An existing file that may not be replaced: no write permission in its mode (also for
// root) / the read-only attribute.
bool isReadOnly(const std::string& path);

bool removeFile(const std::string& path);
} // namespace platform::filewrite
