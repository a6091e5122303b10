// Tests: the system calls of the POSIX file-write backend that decide what a save does to
// the disk, so that a test can count them, see their order or make them fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

namespace platform::filewrite
{
struct SystemCalls
{
    int (*stat)(const char* path, struct stat* info);
    int (*fsync)(int fd); // the new file's, then (after the rename) the folder's
    int (*rename)(const char* from, const char* to);
    // The look-up of symbolic links (resolveLinks).
    int (*lstat)(const char* path, struct stat* info);
    ssize_t (*readlink)(const char* path, char* buffer, size_t size);
    // The new file's owner and group (takeAccessOf).
    int (*fchown)(int fd, uid_t owner, gid_t group);
    // A rename that fails with EEXIST where `to` exists (renameUnlessExists).
    int (*renameNoReplace)(const char* from, const char* to);
    // Locks of the target and of a new file, and what a descriptor holds.
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, struct stat* info);
    // A copy of a descriptor, closed on exec (a new file's claim).
    int (*dupCloexec)(int fd);
    // The file system that holds a descriptor's file.
    int (*fstatfs)(int fd, struct statfs* info);
    // The file that shows the process's umask.
    const char* processStatus;
};

// The system's own calls.
const SystemCalls& systemCalls();
// Replaces the calls the backend makes (null: the system's). Set while no save runs; the
// table must outlive its use.
void setSystemCalls(const SystemCalls* calls);
} // namespace platform::filewrite
