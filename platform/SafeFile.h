// Writing a file the user keeps (sessions, reports, logs) so that a failure is reported and
// the previous file survives: the bytes go to a new file beside the target, every write is
// checked, the file is flushed to disk and closed, and only then renamed over the target in
// one step. Killed at any moment, a save leaves the old file or the new one; the next save
// of the same file removes what a killed one left beside it. The new file is its owner's
// alone while it is written (mode 0600; on Windows the folder's access rules apply) and gets
// the old one's permissions (a new target's: those of a file simply created) at commit. A
// save through a symbolic link writes the file the link names (beside that file), leaving
// the link as it is; one whose link cannot be read fails. Only a regular file is replaced:
// a folder, FIFO, socket or device fails the save. The new file takes the old one's owner
// and group too; where the system refuses them the save fails.
//
// Saves of one file, in one process or several, take effect one after the other: each holds
// the others off while it puts its new file in place, and an append from before it reads
// the old contents until its new file stands in their place. A save never reports success
// with another one's bytes lost, except where it had to go on without the lock (below).
//
// One save, step by step (`Step` names the points a test can stop at):
//  1. The target's name is resolved through symbolic links. An append then locks the target
//     (below) and keeps the lock to its end; a target certainly missing starts empty and
//     unlocked. Fails, creating nothing: a link that cannot be read; on POSIX another
//     user's link in a sticky world-writable folder (as /tmp), which is not followed; for an
//     append also a target that cannot be checked or is not a regular file.
//  2. Under the target's lock (a replace takes it for this step only), what killed saves of
//     the same target left beside it goes; then the new file is created beside the target
//     under a random name, owner-only, and locked itself: this claim keeps the clean-up of
//     other saves off it until its rename. `created`. Fails, leaving nothing: a target that
//     cannot be checked or locked, a new file that cannot be made.
//  3. The bytes are written (an append reads the old contents by name and copies them in
//     first). Fails: the new file is removed, the target untouched.
//  4. Commit: `written`; the new file takes the target's owner, group and mode, reaches the
//     disk (`flushed`) and is closed (`closed`). Fails: as 3.
//  5. Under the target's lock (a replace takes it again) the target is checked: an append's
//     must still be the file it read (else the append goes again from 1, three times at
//     most), a replace's a regular file that may be written. The new file is renamed over
//     the target (its claim ends there); over a missing one only where nothing came
//     meanwhile (what came is locked and replaced, or read by an append that goes again).
//     `replaced`. Fails: the new file is removed, the target untouched.
//  6. The lock is let go.
// Killed at any step, the target holds its old contents or its new ones, and the next save
// removes the new file left beside it.
//
// The lock is an advisory one (flock; LockFileEx on Windows) that other programs may take
// too. A save waits (`waiting`) for one that another save or program holds, but at most
// platform::filewrite::lockWaitMs (3 s) in all, and as long for its new file's lock; where
// the file system gives no such lock (NFS and SMB/CIFS, where it is not even asked for; a
// lock call that says it has none) it does not wait at all. Then it goes on without the
// lock, as saves did before there was one: in no order with the others, so that one may
// undo another's. The check of 5 still sends an append back to read a target that changed,
// and a save whose new file another save's clean-up removed fails at the rename.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace safefile
{
// Replaces the target's contents. False, with the target untouched, when any step fails.
bool replaceContents(const juce::File& target, const void* data, std::size_t size);
inline bool replaceContents(const juce::File& target, const std::string& bytes)
{
    return replaceContents(target, bytes.data(), bytes.size());
}

// Appends to the target (created when missing) the same way: the old contents are copied
// with the new bytes into the new file. False, with the target untouched, also when it
// cannot be told whether the target exists. A target that another save created meanwhile
// is read and appended to.
bool appendContents(const juce::File& target, const void* data, std::size_t size);
inline bool appendContents(const juce::File& target, const std::string& bytes)
{
    return appendContents(target, bytes.data(), bytes.size());
}

// An existing file that a save may not replace (no write permission / read-only attribute).
bool isReadOnly(const juce::File& file);

// Where a save stands; the test hook below is called after each of these steps.
enum class Step
{
    created,  // the new file exists, empty
    written,  // every byte handed to the system (commit begins)
    flushed,  // the new file's bytes are on disk
    closed,   // the new file is closed
    replaced, // the new file stands in the target's place
    waiting,  // another save holds the target: this one waits for it, lockWaitMs at most
              // (an append before it reads the old contents, any save before the new file
              // takes their place)
};
// Tests: a function called after every step of every save (null: none). Set while no save runs.
void setStepHook(void (*hook)(Step));

// Writes in pieces: the target is replaced only by commit(), and only when every write, the
// flush and the close went through. Destroyed uncommitted, it leaves the target as it was.
class Writer
{
public:
    enum class Failure
    {
        none,
        open,    // the new file could not be created (or a link to the target not read)
        write,   // a write, keeping the permissions, the flush or the close failed
        replace, // the target could not be replaced (read-only, not a regular file, not
                 // checked, or the rename failed)
        owner,   // the system refused the target's owner or group to the new file
        link,    // the target is reached through another user's link in a folder that
                 // anybody may write, with the sticky bit (POSIX): not followed, nothing made
    };

    explicit Writer(const juce::File& target);
    ~Writer();

    // False when nothing was made (Failure::open or Failure::link).
    bool openedOk() const;
    // False once any write failed; later writes are skipped.
    bool write(const void* data, std::size_t size);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    bool commit();
    // The first step that failed.
    Failure failure() const { return failed; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    Failure failed = Failure::none;

    Writer(const juce::File& resolvedTarget, std::unique_ptr<Impl> held);
    friend bool appendContents(const juce::File&, const void*, std::size_t);

    JUCE_DECLARE_NON_COPYABLE(Writer)
};
} // namespace safefile
