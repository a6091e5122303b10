// Files put in place in one step: a new file is written beside the target, flushed to disk
// and renamed over it, so that at every moment the target holds its old contents or its
// new ones. Paths are UTF-8 (wide paths on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::filewrite
{
class NewFile
{
public:
    // Creates a file that must not exist yet, for writing; isOpen() tells. `ownerOnly`: only
    // its owner may read it (mode 0600; on Windows the folder's access rules apply). Until
    // it is destroyed, closed or not, removeLeftover() leaves it; renameUnlessExists() may
    // move it meanwhile. Its lock, which keeps removeLeftover() off, waits as TargetLock's
    // does: where it is not taken, a clean-up may remove the file and the save then fails.
    explicit NewFile(const std::string& path, bool ownerOnly = false);
    // Closes without flushing.
    ~NewFile();

    bool isOpen() const { return handle != invalid; }
    // Every byte or false.
    bool write(const void* data, std::size_t size);
    enum class Access
    {
        taken,
        failed,       // they could not be read or set
        ownerRefused, // the system refused the owner or group (POSIX)
    };
    // The new file gets the access rights of the file it is to replace: its owner and group
    // (set only where they differ from the new file's, so that a user saving a file of
    // their own needs no privilege) and its mode bits; on Windows its hidden, system and
    // archive attributes, while replace() carries the access rules over. Where `existing`
    // is missing, the mode any new file gets (0666 less the umask; owner-only where the
    // umask cannot be read; on Windows nothing changes).
    Access takeAccessOf(const std::string& existing);
    // The contents reach the disk (fsync / FlushFileBuffers).
    bool flushToDisk();
    // False when closing reports an error; the file is closed either way.
    bool close();

    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

private:
    static constexpr std::intptr_t invalid = -1; // also INVALID_HANDLE_VALUE
    std::intptr_t handle = invalid;
    std::intptr_t claim = invalid; // holds the file's lock once the handle is closed
};

// Renames `from` over `to` in one step (rename(2); ReplaceFileW keeping the target's
// attributes and access rules, or MoveFileExW with write-through for a new target) and,
// where the system needs it, flushes the folder so the rename is on disk. False leaves both
// files as they were (on Windows the old one may be left under its backup name, below).
// Only a regular file is replaced: never a read-only one, a folder, a FIFO, a socket or a
// device, nor one whose check fails. Windows: `from` may not be open, not even by its
// NewFile.
bool replace(const std::string& from, const std::string& to);

// Renames `from` to `to` only where nothing stands at `to` (never over a file that came
// meanwhile) and, where the system needs it, flushes the folder.
enum class Rename
{
    done,
    targetExists,
    failed,
};
Rename renameUnlessExists(const std::string& from, const std::string& to);

// How long one save waits in all for the target's lock while another program holds it, and
// a new file's lock as long (ms, on the platform clock): then it goes on without the lock.
constexpr std::uint32_t lockWaitMs = 3000;

// Holds other saves of one file off, in this process and in others, while a save puts its
// new file in place (an append also while it reads the old contents): an advisory lock
// (flock / LockFileEx) on the file that stands at `path`, taken again on the file that
// replaced it when that changed before the lock was granted. Every lock opens the file
// anew, so that two threads of one process exclude each other too. `path` must name the
// file itself (resolveLinks): a link that stands there when it is opened is not followed.
//
// Where the lock is held by another program (a stopped save, `flock FILE sleep 40`) beyond
// `waitMs`, or the file system gives no local advisory lock as asked (NFS, SMB/CIFS, or the
// lock call says it has none), the file is held open unlocked (`unlocked`): the save goes on
// as saves did before there was a lock, in no order with the others, and only the commit's
// own check (holdsTarget) guards an append.
class TargetLock
{
public:
    enum class State
    {
        locked,
        unlocked, // the file is there and open, not locked: see above
        missing,  // nothing to lock: "no such file"
        other,    // a folder, a FIFO, a socket, a device
        failed,   // the file could not be checked, opened or locked
    };
    // Waits at most `waitMs` (in all, on the platform clock) while another holds the file;
    // `waiting` (when given) is called before it waits.
    explicit TargetLock(const std::string& path, void (*waiting)() = nullptr,
                        std::uint32_t waitMs = lockWaitMs);
    ~TargetLock();

    State state() const { return result; }
    // How long the constructor took, its wait included (ms, on the platform clock).
    std::uint32_t waitedMs() const { return waited; }
    // Whether `path` still names the locked (or unlocked open) file; nothing when that
    // cannot be told.
    std::optional<bool> holdsTarget() const;

    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    // The backend's part: opening the file that stands at `path` into `handle`, locking it
    // and letting it go again.
    enum class Opened
    {
        ok,
        gone, // no regular file under the name any more: removed or replaced meanwhile
        failed,
    };
    // Opens without following a link, and only a regular file.
    Opened open();
    enum class Locking
    {
        taken,
        goOnWithout, // not taken: held by another beyond the wait, or no such lock here
        failed,
    };
    // Takes the lock, waiting at most `waitMs` (after calling `waiting`) while another holds
    // it.
    Locking lock(void (*waiting)(), std::uint32_t waitMs);
    void release();
    State find(void (*waiting)(), std::uint32_t waitMs, std::uint32_t start);

    static constexpr std::intptr_t invalid = -1;
    std::string path;
    std::intptr_t handle = invalid;
    State result = State::failed;
    std::uint32_t waited = 0;
};

// Windows: while replace() swaps the files, the old one stands under `from` + this suffix,
// so that no failure of the call loses it. Where replace() could not move it back, or the
// save was killed meanwhile, it stays there; the next save of the target settles it.
constexpr char backupSuffix[] = ".replaced";
// A backup of `target` that a replace left: put back when the target is missing (never over
// a file that came meanwhile), removed when the target is there. True when no backup is
// left.
bool settleBackup(const std::string& backup, const std::string& target);

// Whether a file exists, and whether it is a regular one. Only "no such file" (ENOENT;
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND) is `missing`; any other failure of the check
// is `unknown`.
enum class Existence
{
    missing,
    file,  // a regular file
    other, // a folder, a FIFO, a socket, a device
    unknown,
};
Existence existence(const std::string& path);

// The file a save of `path` writes: where `path` is a symbolic link (also a chain of them, or
// one naming a file not there yet), the file it names; otherwise `path` itself. `failed` when
// the look-up fails for another reason than "no such file" or "not a link": the save would
// write over the link.
//
// POSIX: a link that stands in a folder anybody may write but only owners remove from
// (sticky and world-writable, as /tmp) is followed only where it is the saver's (effective
// user) or the folder owner's, as Linux's fs.protected_symlinks has it, whether the system
// applies that or not: another user could have put it there to make the save write a file
// of the saver's elsewhere. Such a link, in the folders of the path too, is `othersLink`.
struct LinkTarget
{
    enum class Result
    {
        found, // `path` is the file to write
        failed,
        othersLink,
    };
    Result result = Result::failed;
    std::string path;
};
LinkTarget resolveLinks(const std::string& path);

// An existing file that may not be replaced: no write permission in its mode (also for
// root) / the read-only attribute; also a file whose check fails for another reason than
// "no such file". A folder or other file that is not a regular one is not read-only (the
// replace refuses it all the same).
bool isReadOnly(const std::string& path);

bool removeFile(const std::string& path);
// Removes a new file that a killed save left; false, leaving it, while a running save still
// holds it (its NewFile exists), and where it cannot be opened and locked to tell (another
// user's save may be running).
bool removeLeftover(const std::string& path);
} // namespace platform::filewrite
