#include "platform/SafeFile.h"
#include "platform/Clock.h"
#include "platform/FileWrite.h"
#include "platform/NewFileCheck.h"
#include "platform/RandomBits.h"
#include "platform/posix/FileWriteCalls.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <grp.h>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
struct SafeFileTest : ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File target = folder.getChildFile("session.bin");

    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    std::string contents() const { return target.loadFileAsString().toStdString(); }
};

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

mode_t modeOf(const juce::File& file)
{
    struct stat info
    {
    };
    EXPECT_EQ(0, ::stat(pathOf(file).c_str(), &info));
    return info.st_mode & 07777;
}

//==============================================================================
// The backend's system calls, recorded in order ("flush file SIZE", "rename", "flush folder")
// and made to fail on request: `failing` names the call ("stat", "lstat", "readlink", "flush
// file", "flush folder", "rename", "rename new", "fchown", "flock", "fstat", "dup",
// "fstatfs"), `failingPath` (for the calls given a path) the one path it fails for,
// `failuresLeft` how many times (negative: always).
namespace fw = platform::filewrite;

std::vector<std::string> callsSeen;
std::string failing, failingPath;
int failingError = 0;
int failuresLeft = 0;

bool injectedFailure(const std::string& call, const char* path)
{
    if (call != failing || (!failingPath.empty() && failingPath != path) || failuresLeft == 0)
        return false;
    if (failuresLeft > 0)
        --failuresLeft;
    errno = failingError;
    return true;
}

// Tests: called after each stat that the backend makes, and before each flock (null: none).
void (*afterStat)(const char* path) = nullptr;
void (*beforeFlock)(int fd) = nullptr;

int recordedStat(const char* path, struct stat* info)
{
    if (injectedFailure("stat", path))
        return -1;
    const int result = fw::systemCalls().stat(path, info);
    if (afterStat != nullptr)
    {
        const int error = errno;
        afterStat(path);
        errno = error;
    }
    return result;
}

int recordedFsync(int fd)
{
    struct stat info
    {
    };
    EXPECT_EQ(0, ::fstat(fd, &info));
    const bool folder = S_ISDIR(info.st_mode);
    const std::string call = folder ? "flush folder" : "flush file";
    callsSeen.push_back(folder ? call : call + " " + std::to_string(info.st_size));
    return injectedFailure(call, "") ? -1 : fw::systemCalls().fsync(fd);
}

int recordedRename(const char* from, const char* to)
{
    callsSeen.push_back("rename");
    return injectedFailure("rename", "") ? -1 : fw::systemCalls().rename(from, to);
}

int recordedLstat(const char* path, struct stat* info)
{
    return injectedFailure("lstat", path) ? -1 : fw::systemCalls().lstat(path, info);
}

ssize_t recordedReadlink(const char* path, char* buffer, size_t size)
{
    return injectedFailure("readlink", path) ? -1 : fw::systemCalls().readlink(path, buffer, size);
}

int fchownCalls = 0;

int recordedFchown(int fd, uid_t owner, gid_t group)
{
    ++fchownCalls;
    return injectedFailure("fchown", "") ? -1 : fw::systemCalls().fchown(fd, owner, group);
}

int recordedRenameNoReplace(const char* from, const char* to)
{
    callsSeen.push_back("rename new");
    return injectedFailure("rename new", "") ? -1 : fw::systemCalls().renameNoReplace(from, to);
}

// The flock calls made, and the type (S_IFMT) of each file they were asked for.
int flockCalls = 0;
std::vector<mode_t> typesLocked;

int recordedFlock(int fd, int operation)
{
    ++flockCalls;
    struct stat info
    {
    };
    EXPECT_EQ(0, ::fstat(fd, &info));
    typesLocked.push_back(info.st_mode & S_IFMT);
    if (beforeFlock != nullptr)
        beforeFlock(fd);
    return injectedFailure("flock", "") ? -1 : fw::systemCalls().flock(fd, operation);
}

int recordedFstat(int fd, struct stat* info)
{
    return injectedFailure("fstat", "") ? -1 : fw::systemCalls().fstat(fd, info);
}

int recordedDupCloexec(int fd)
{
    return injectedFailure("dup", "") ? -1 : fw::systemCalls().dupCloexec(fd);
}

// What fstatfs reports as the file system's type (0: the real one).
long fileSystemType = 0;

int recordedFstatfs(int fd, struct statfs* info)
{
    if (injectedFailure("fstatfs", ""))
        return -1;
    const int result = fw::systemCalls().fstatfs(fd, info);
    if (result == 0 && fileSystemType != 0)
        info->f_type = static_cast<decltype(info->f_type)>(fileSystemType);
    return result;
}

// Installed while a RecordedCalls is; a test may point `processStatus` elsewhere.
fw::SystemCalls recording;

// Installs the recording calls for one scope.
struct RecordedCalls
{
    RecordedCalls(const std::string& call = {}, int error = 0, const std::string& path = {},
                  int times = -1)
    {
        failuresLeft = times;
        callsSeen.clear();
        fchownCalls = 0;
        flockCalls = 0;
        typesLocked.clear();
        fileSystemType = 0;
        afterStat = nullptr;
        beforeFlock = nullptr;
        recording = fw::systemCalls();
        recording.stat = recordedStat;
        recording.fsync = recordedFsync;
        recording.rename = recordedRename;
        recording.lstat = recordedLstat;
        recording.readlink = recordedReadlink;
        recording.fchown = recordedFchown;
        recording.renameNoReplace = recordedRenameNoReplace;
        recording.flock = recordedFlock;
        recording.fstat = recordedFstat;
        recording.dupCloexec = recordedDupCloexec;
        recording.fstatfs = recordedFstatfs;
        failing = call;
        failingError = error;
        failingPath = path;
        fw::setSystemCalls(&recording);
    }
    ~RecordedCalls()
    {
        fw::setSystemCalls(nullptr);
        failing.clear();
        afterStat = nullptr;
        beforeFlock = nullptr;
    }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;
};

// The files in a folder other than `except`: what a save has beside its target.
std::vector<juce::File> filesBeside(const juce::File& except)
{
    std::vector<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator(except.getParentDirectory(), false, "*",
                                                           juce::File::findFiles))
        if (entry.getFile() != except)
            found.push_back(entry.getFile());
    return found;
}

TEST_F(SafeFileTest, ReplacesAndAppendsLeavingNothingBeside)
{
    EXPECT_TRUE(safefile::appendContents(target, std::string("first\r\n")));
    EXPECT_TRUE(safefile::appendContents(target, std::string("second\r\n")));
    EXPECT_EQ(contents(), "first\r\nsecond\r\n");
    EXPECT_TRUE(safefile::replaceContents(target, std::string("new")));
    EXPECT_EQ(contents(), "new");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

TEST_F(SafeFileTest, AFullDiskFailsAndKeepsThePreviousFile)
{
    ASSERT_TRUE(safefile::replaceContents(target, std::string("previous session")));
    const std::string big(64 * 1024, 'x');
    {
        const testsupport::FileSizeLimit full(8192);
        EXPECT_FALSE(safefile::replaceContents(target, big));
        EXPECT_FALSE(safefile::appendContents(target, big));

        safefile::Writer pieces(target);
        EXPECT_TRUE(pieces.write(big.data(), 4096));
        pieces.write(big);
        EXPECT_FALSE(pieces.write(std::string("after the failure")));
        EXPECT_FALSE(pieces.commit());
    }
    EXPECT_EQ(contents(), "previous session");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

TEST_F(SafeFileTest, AnUncommittedWriterLeavesTheTargetAlone)
{
    ASSERT_TRUE(safefile::replaceContents(target, std::string("kept")));
    {
        safefile::Writer abandoned(target);
        EXPECT_TRUE(abandoned.write(std::string("half")));
    }
    EXPECT_EQ(contents(), "kept");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

TEST_F(SafeFileTest, AFolderThatCannotBeWrittenFails)
{
    const juce::File missing = folder.getChildFile("no such folder").getChildFile("report.txt");
    EXPECT_FALSE(safefile::replaceContents(missing, std::string("x")));
    EXPECT_FALSE(safefile::appendContents(missing, std::string("x")));
    EXPECT_FALSE(missing.exists());
    safefile::Writer writer(missing);
    EXPECT_FALSE(writer.openedOk());
    EXPECT_EQ(safefile::Writer::Failure::open, writer.failure());
}

TEST_F(SafeFileTest, ANonAsciiFolderIsWrittenAndRead)
{
    const juce::File documents = folder.getChildFile(juce::CharPointer_UTF8(
        "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b "
        "\xc3\x84\xc3\xb6 \xe6\x97\xa5\xe6\x9c\xac"));
    ASSERT_TRUE(documents.createDirectory());
    const juce::File report = documents.getChildFile("Tallyscope report.txt");
    EXPECT_TRUE(safefile::appendContents(report, std::string("one\r\n")));
    EXPECT_TRUE(safefile::appendContents(report, std::string("two\r\n")));
    EXPECT_EQ(report.loadFileAsString(), "one\r\ntwo\r\n");
    EXPECT_TRUE(safefile::replaceContents(report, std::string("new")));
    EXPECT_EQ(report.loadFileAsString(), "new");
    EXPECT_EQ(documents.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

TEST_F(SafeFileTest, AReadOnlyTargetIsNotReplaced)
{
    ASSERT_TRUE(safefile::replaceContents(target, std::string("kept")));
    EXPECT_FALSE(safefile::isReadOnly(target));
    // Read-only by its mode even for root, who could write it.
    ASSERT_TRUE(target.setReadOnly(true));
    EXPECT_TRUE(safefile::isReadOnly(target));
    EXPECT_FALSE(safefile::isReadOnly(folder.getChildFile("missing")));
    EXPECT_FALSE(safefile::isReadOnly(folder));
    {
        safefile::Writer writer(target);
        EXPECT_TRUE(writer.write(std::string("new")));
        EXPECT_FALSE(writer.commit());
        EXPECT_EQ(safefile::Writer::Failure::replace, writer.failure());
    }
    EXPECT_FALSE(safefile::appendContents(target, std::string("more")));
    EXPECT_EQ(contents(), "kept");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

// An append must know whether there is a file to keep: only "no such file" starts empty. The
// check fails once, as a passing fault would; a save that cannot read the target's
// permissions fails too, and so does one whose read-only check, just before the rename,
// fails: the target may be read-only.
void failAtTheReplace(safefile::Step step)
{
    if (step == safefile::Step::closed)
        failuresLeft = 1;
}

TEST_F(SafeFileTest, ASaveThatCannotCheckTheTargetFailsAndKeepsIt)
{
    struct Case
    {
        const char* name;
        bool append;
        bool exists;
        int statError;  // injected on the target; 0: none
        bool atReplace; // the failure comes once the new file is closed
        bool readOnly;
        bool saved;
        const char* after;
    };
    const Case cases[] = {
        {"append, I/O error", true, true, EIO, false, false, false, "old report\r\n"},
        {"append, no memory", true, true, ENOMEM, false, false, false, "old report\r\n"},
        {"append, no access", true, true, EACCES, false, false, false, "old report\r\n"},
        {"append, file there", true, true, 0, false, false, true, "old report\r\nnew line\r\n"},
        {"append, no file", true, false, 0, false, false, true, "new line\r\n"},
        {"replace, I/O error", false, true, EIO, false, false, false, "old report\r\n"},
        {"replace, file there", false, true, 0, false, false, true, "new line\r\n"},
        {"replace, read-only check fails", false, true, EIO, true, true, false, "old report\r\n"},
        {"append, read-only check fails", true, true, ENOMEM, true, true, false, "old report\r\n"},
        {"replace, check fails, writable", false, true, EIO, true, false, false, "old report\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target.deleteFile();
        if (c.exists)
        {
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old report\r\n")));
            ASSERT_EQ(0, ::chmod(pathOf(target).c_str(), c.readOnly ? 0444 : 0644));
        }
        bool saved = false;
        {
            const RecordedCalls calls(c.statError != 0 ? "stat" : "", c.statError, pathOf(target),
                                      c.atReplace ? 0 : 1);
            if (c.atReplace)
                safefile::setStepHook(failAtTheReplace);
            const std::string added = "new line\r\n";
            saved = c.append ? safefile::appendContents(target, added)
                             : safefile::replaceContents(target, added);
            safefile::setStepHook(nullptr);
            if (c.atReplace)
            {
                EXPECT_EQ(0, failuresLeft); // the failure was injected
            }
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(contents(), c.after);
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    }
}

// The new file is flushed whole before it is renamed over the target, and the folder after
// the rename; a flush or rename that fails leaves the old file and nothing beside it. A new
// target is never renamed over: a file may have come meanwhile.
TEST_F(SafeFileTest, TheNewFileReachesTheDiskBeforeTheRename)
{
    const std::vector<std::string> allSteps{"flush file 11", "rename", "flush folder"};
    const std::vector<std::string> newTarget{"flush file 11", "rename new", "flush folder"};
    struct Case
    {
        const char* name;
        bool append;
        bool targetThere;
        const char* failing;
        int error;
        bool saved;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"replace", false, true, "", 0, true, allSteps},
        {"append", true, true, "", 0, true, {"flush file 15", "rename", "flush folder"}},
        {"file flush fails", false, true, "flush file", EIO, false, {"flush file 11"}},
        {"append, file flush fails", true, true, "flush file", ENOSPC, false, {"flush file 15"}},
        {"rename fails", false, true, "rename", EIO, false, {"flush file 11", "rename"}},
        // Some file systems refuse to flush a folder: the rename stands.
        {"folder flush refused", false, true, "flush folder", EINVAL, true, allSteps},
        {"new target", false, false, "", 0, true, newTarget},
        {"append, new target", true, false, "", 0, true, newTarget},
        {"new target, rename fails",
         false,
         false,
         "rename new",
         EIO,
         false,
         {"flush file 11", "rename new"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target.deleteFile();
        if (c.targetThere)
        {
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old\n")));
        }
        bool saved = false;
        {
            const RecordedCalls calls(c.failing, c.error);
            const std::string bytes = "new session";
            saved = c.append ? safefile::appendContents(target, bytes)
                             : safefile::replaceContents(target, bytes);
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(callsSeen, c.calls);
        const std::string old = c.targetThere ? "old\n" : "";
        EXPECT_EQ(contents(), !c.saved ? old : c.append ? old + "new session" : "new session");
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"),
                  c.targetThere || c.saved ? 1 : 0);
    }

    // The same through the writer in pieces.
    ASSERT_TRUE(safefile::replaceContents(target, std::string("old\n")));
    safefile::Writer pieces(target);
    ASSERT_TRUE(pieces.write(std::string("new ")));
    ASSERT_TRUE(pieces.write(std::string("session")));
    {
        const RecordedCalls calls;
        EXPECT_TRUE(pieces.commit());
    }
    EXPECT_EQ(callsSeen, allSteps);
}

// A session, report or properties file that only its owner may read stays so after a save.
TEST_F(SafeFileTest, ASaveKeepsTheTargetsPermissions)
{
    enum class How
    {
        replace,
        append,
        pieces,
    };
    for (const mode_t mode : {0600, 0640, 0644, 0660, 0604})
    {
        for (const How how : {How::replace, How::append, How::pieces})
        {
            SCOPED_TRACE(::testing::Message() << std::oct << mode << " " << static_cast<int>(how));
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old")));
            ASSERT_EQ(0, ::chmod(pathOf(target).c_str(), mode));
            const std::string bytes = "new";
            switch (how)
            {
            case How::replace:
                EXPECT_TRUE(safefile::replaceContents(target, bytes));
                break;
            case How::append:
                EXPECT_TRUE(safefile::appendContents(target, bytes));
                break;
            case How::pieces:
            {
                safefile::Writer writer(target);
                EXPECT_TRUE(writer.write(bytes) && writer.commit());
                break;
            }
            }
            EXPECT_EQ(modeOf(target), mode);
            EXPECT_EQ(contents(), how == How::append ? "oldnew" : "new");
        }
    }
}

// A save of `bytes` one of the three ways; `failure`: the writer's, for one in pieces.
enum class SaveBy
{
    replace,
    append,
    pieces,
};
constexpr SaveBy everyWay[] = {SaveBy::replace, SaveBy::append, SaveBy::pieces};

bool save(SaveBy how, const juce::File& file, const std::string& bytes,
          safefile::Writer::Failure* failure = nullptr)
{
    switch (how)
    {
    case SaveBy::replace:
        return safefile::replaceContents(file, bytes);
    case SaveBy::append:
        return safefile::appendContents(file, bytes);
    case SaveBy::pieces:
    {
        safefile::Writer writer(file);
        const bool saved = writer.write(bytes) && writer.commit();
        if (failure != nullptr)
            *failure = writer.failure();
        return saved;
    }
    }
    return false;
}

struct Owner
{
    uid_t user;
    gid_t group;
};

Owner ownerOf(const juce::File& file)
{
    struct stat info
    {
    };
    EXPECT_EQ(0, ::stat(pathOf(file).c_str(), &info));
    return {info.st_uid, info.st_gid};
}

// Root saving a user's file leaves it theirs, and a file of another group stays in it, with
// its set-id bits (which a change of owner clears). Where the system refuses the owner or
// group, the save fails and the old file stays as it was; a file that is already the
// saver's is never given to anybody, so that no privilege is needed.
TEST_F(SafeFileTest, ASaveKeepsTheTargetsOwnerAndGroup)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "only root can give a file to another user and group "
                        "(AUserKeepsTheGroupOfTheirFileOrTheSaveFails covers a user's groups)";
    }
    struct Case
    {
        const char* name;
        Owner owner;
        mode_t mode;
        bool refused; // the system refuses every change of owner or group
        bool saved;
        bool asked; // whether the owner or group is set at all
    };
    const Case cases[] = {
        {"another user's", {12345, 12345}, 0600, false, true, true},
        {"root's, another group", {0, 12345}, 0640, false, true, true},
        {"another user's, root's group", {12345, 0}, 0640, false, true, true},
        {"set-id bits", {12345, 23456}, 06750, false, true, true},
        {"refused", {12345, 12345}, 0600, true, false, true},
        {"root's own", {0, 0}, 0640, true, true, false},
    };
    for (const Case& c : cases)
    {
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << static_cast<int>(how));
            target.deleteFile();
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old")));
            ASSERT_EQ(0, ::chown(pathOf(target).c_str(), c.owner.user, c.owner.group));
            ASSERT_EQ(0, ::chmod(pathOf(target).c_str(), c.mode));
            auto failure = safefile::Writer::Failure::none;
            bool saved = false;
            {
                const RecordedCalls calls(c.refused ? "fchown" : "", EPERM);
                saved = save(how, target, "new", &failure);
            }
            EXPECT_EQ(saved, c.saved);
            EXPECT_EQ(fchownCalls > 0, c.asked);
            if (how == SaveBy::pieces)
            {
                EXPECT_EQ(failure, c.saved ? safefile::Writer::Failure::none
                                           : safefile::Writer::Failure::owner);
            }
            EXPECT_EQ(contents(), !c.saved ? "old" : how == SaveBy::append ? "oldnew" : "new");
            const Owner after = ownerOf(target);
            EXPECT_EQ(after.user, c.owner.user);
            EXPECT_EQ(after.group, c.owner.group);
            EXPECT_EQ(modeOf(target), c.mode);
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
        }
    }
}

// Whether every folder above `path` lets other users through (a private TMPDIR, 0700 as
// pam_tmpdir makes it, does not).
bool othersCanReach(const juce::File& path)
{
    for (juce::File f = path.getParentDirectory();; f = f.getParentDirectory())
    {
        struct stat info
        {
        };
        if (::stat(pathOf(f).c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (f.isRoot())
            return true;
    }
}

// Moves the fixture's folder (and target) to where a test running as another user reaches
// it: made anew in the first of TMPDIR, /tmp and /var/tmp that others can reach, with `mode`.
// Empty when there is none, which the test reports as its reason to skip.
std::string moveWhereOthersReach(juce::File& folder, juce::File& target, mode_t mode)
{
    const juce::String name = folder.getFileName();
    for (const juce::File& place :
         {folder.getParentDirectory(), juce::File("/tmp"), juce::File("/var/tmp")})
    {
        const juce::File there = place.getChildFile(name);
        if (!place.isDirectory() || !othersCanReach(there))
            continue;
        if (there != folder && !there.createDirectory())
            continue;
        if (::chmod(pathOf(there).c_str(), mode) != 0)
            return "the folder's mode cannot be set";
        if (there != folder)
            folder.deleteRecursively();
        folder = there;
        target = folder.getChildFile(target.getFileName());
        return {};
    }
    return "no temporary folder that other users can reach (TMPDIR, /tmp, /var/tmp)";
}

// Runs `work` in a child process as `user` (primary group `primary`, one more group) and
// gives what it returned as its exit status: 100 where the identity could not be taken, -1
// where the child did not exit.
int exitStatusAs(uid_t user, gid_t primary, gid_t more, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        if (::setgroups(1, &more) != 0 || ::setgid(primary) != 0 || ::setuid(user) != 0)
            ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A user saving a file of their own keeps it in its group where that is one of theirs; a
// file in a group they are not in, or another user's file in a folder they may write, would
// become theirs: the save fails and leaves it. Root runs each save as user 12345 (groups
// 12345 and 23456); another user runs what needs no other owner, given a second group.
TEST_F(SafeFileTest, AUserKeepsTheGroupOfTheirFileOrTheSaveFails)
{
    const bool root = ::geteuid() == 0;
    uid_t user = 12345;
    gid_t primary = 12345, second = 23456;
    if (!root)
    {
        user = ::geteuid();
        primary = ::getegid();
        std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)) + 1);
        groups.resize(
            static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
        const auto other =
            std::find_if(groups.begin(), groups.end(), [&](gid_t g) { return g != primary; });
        if (other == groups.end())
            GTEST_SKIP() << "needs root, or a user with a supplementary group";
        second = *other;
    }
    if (root)
    {
        // The user must reach the folder, also when TMPDIR is private.
        const std::string unreachable = moveWhereOthersReach(folder, target, 0777);
        if (!unreachable.empty())
            GTEST_SKIP() << unreachable;
    }
    ASSERT_EQ(0, ::chmod(pathOf(folder).c_str(), 0777));
    struct Case
    {
        const char* name;
        Owner owner;
        mode_t mode;
        bool saved;
        bool asRootOnly; // needs a file that the user cannot make
    };
    const Case cases[] = {
        {"theirs, in their own group", {user, primary}, 0640, true, false},
        {"theirs, in another group of theirs", {user, second}, 0640, true, false},
        {"theirs, in a group they are not in", {user, 34567}, 0640, false, true},
        {"another user's", {45678, primary}, 0666, false, true},
    };
    for (const Case& c : cases)
    {
        if (c.asRootOnly && !root)
            continue;
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << static_cast<int>(how));
            target.deleteFile();
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old")));
            ASSERT_EQ(0, ::chown(pathOf(target).c_str(), c.owner.user, c.owner.group));
            ASSERT_EQ(0, ::chmod(pathOf(target).c_str(), c.mode));
            // The outcome comes back as the exit status: 0 saved, else 1 + the failure.
            int outcome = 0;
            if (root)
            {
                outcome = exitStatusAs(user, primary, second,
                                       [&]
                                       {
                                           auto failure = safefile::Writer::Failure::none;
                                           const bool saved = save(how, target, "new", &failure);
                                           return saved ? 0 : 1 + static_cast<int>(failure);
                                       });
                ASSERT_GE(outcome, 0) << "the child did not exit";
                ASSERT_NE(outcome, 100) << "the user's identity could not be taken";
            }
            else
            {
                auto failure = safefile::Writer::Failure::none;
                outcome = save(how, target, "new", &failure) ? 0 : 1 + static_cast<int>(failure);
            }
            const int ownerFailed = 1 + static_cast<int>(safefile::Writer::Failure::owner);
            EXPECT_EQ(outcome, c.saved ? 0 : how == SaveBy::pieces ? ownerFailed : 1);
            EXPECT_EQ(contents(), !c.saved ? "old" : how == SaveBy::append ? "oldnew" : "new");
            const Owner after = ownerOf(target);
            EXPECT_EQ(after.user, c.owner.user);
            EXPECT_EQ(after.group, c.owner.group);
            EXPECT_EQ(modeOf(target), c.mode);
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
        }
    }
}

// The new file is its owner's alone from its creation until the commit gives it the
// target's mode (an append has copied the private contents in by then); a new target gets
// the mode of a file simply created, whatever the umask.
juce::File savedTarget;
std::vector<std::pair<safefile::Step, mode_t>> modesSeen; // the new file's at each step

void recordNewFileMode(safefile::Step step)
{
    const auto beside = filesBeside(savedTarget);
    if (beside.size() == 1)
        modesSeen.emplace_back(step, modeOf(beside[0]));
    else
        modesSeen.emplace_back(step, mode_t(07777)); // none, or more than one
}

TEST_F(SafeFileTest, TheNewFileIsOwnerOnlyWhileItIsWritten)
{
    using safefile::Step;
    struct Case
    {
        const char* name;
        int targetMode; // -1: no target
        mode_t umask;
        mode_t after;
    };
    const Case cases[] = {
        {"private", 0600, 022, 0600},      {"shared", 0644, 022, 0644},
        {"group", 0640, 077, 0640},        {"new, umask 022", -1, 022, 0644},
        {"new, umask 027", -1, 027, 0640}, {"new, umask 0", -1, 0, 0666},
        {"new, umask 077", -1, 077, 0600},
    };
    const mode_t previousUmask = ::umask(022);
    savedTarget = target;
    for (const Case& c : cases)
    {
        for (const bool append : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (append ? ", append" : ", replace"));
            target.deleteFile();
            if (c.targetMode >= 0)
            {
                ASSERT_TRUE(safefile::replaceContents(target, std::string("private ")));
                ASSERT_EQ(0, ::chmod(pathOf(target).c_str(), static_cast<mode_t>(c.targetMode)));
            }
            ::umask(c.umask);
            modesSeen.clear();
            safefile::setStepHook(recordNewFileMode);
            const bool saved = append ? safefile::appendContents(target, std::string("new"))
                                      : safefile::replaceContents(target, std::string("new"));
            safefile::setStepHook(nullptr);
            ::umask(022);
            EXPECT_TRUE(saved);
            const std::vector<std::pair<Step, mode_t>> expected{{Step::created, 0600},
                                                                {Step::written, 0600},
                                                                {Step::flushed, c.after},
                                                                {Step::closed, c.after},
                                                                {Step::replaced, 07777}};
            EXPECT_EQ(modesSeen, expected);
            EXPECT_EQ(modeOf(target), c.after);
        }
    }
    ::umask(previousUmask);
}

// Where the process's umask is not shown, a new target is its owner's alone: the umask is
// never set to read it, which would give files that other threads create meanwhile the
// wrong mode.
TEST_F(SafeFileTest, ANewTargetIsOwnerOnlyWhereTheUmaskIsNotShown)
{
    const juce::TemporaryFile status;
    const std::string statusPath = pathOf(status.getFile());
    struct Case
    {
        const char* name;
        const char* status; // null: no such file
        mode_t after;
    };
    const Case cases[] = {
        {"shown", "Name:\tplatform_tests\nUmask:\t0027\nState:\tR (running)\n", 0640},
        {"no such file", nullptr, 0600},
        {"no umask line", "Name:\tplatform_tests\nState:\tR (running)\n", 0600},
    };
    const mode_t previousUmask = ::umask(022);
    for (const Case& c : cases)
    {
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << static_cast<int>(how));
            target.deleteFile();
            status.getFile().deleteFile();
            if (c.status != nullptr)
            {
                ASSERT_TRUE(status.getFile().replaceWithText(c.status));
            }
            bool saved = false;
            {
                const RecordedCalls calls;
                recording.processStatus = statusPath.c_str();
                saved = save(how, target, "new");
            }
            EXPECT_TRUE(saved);
            EXPECT_EQ(modeOf(target), c.after);
        }
    }
    EXPECT_EQ(::umask(previousUmask), mode_t(022));
}

//==============================================================================
// Two saves of one file at once, ordered through the step hook so that, were they not held
// apart, the second's commit would come between the first's read of the target and its
// commit: the second starts once the first has paused, and the first goes on once the second
// waits for it or has reached its own pause. Both report success and the file ends as one
// serial order of the two gives it. The second save runs on a thread of its own or in a
// child process. A first save held in its rename (after the commit's checks) must make the
// second wait: were it not held off, the second's bytes would be lost.
namespace inturn
{
enum class Role
{
    none,
    first,
    second,
};
thread_local Role role = Role::none;
thread_local bool met = false; // the first has paused, or the second has told it to go on
safefile::Step firstPause, secondPause;
bool pauseAtRename = false; // the first pauses in its rename instead of at `firstPause`
int firstPaused[2];         // a pipe: the first has reached its step
int secondReached[2];       // a pipe: the second has reached its step, or waits for the first
int firstDone[2];           // a pipe: the first save has returned

void signal(int fd)
{
    const char byte = 1;
    ASSERT_EQ(1, ::write(fd, &byte, 1));
}

void await(int fd)
{
    char byte = 0;
    ASSERT_EQ(1, ::read(fd, &byte, 1));
}

void pauseFirst()
{
    met = true;
    signal(firstPaused[1]);
    await(secondReached[0]);
}

void hook(safefile::Step step)
{
    if (met)
        return;
    if (role == Role::first && !pauseAtRename && step == firstPause)
        pauseFirst();
    else if (role == Role::second && step == safefile::Step::waiting)
    {
        // It waits for the first on its own.
        met = true;
        signal(secondReached[1]);
    }
    else if (role == Role::second && step == secondPause)
    {
        met = true;
        signal(secondReached[1]);
        await(firstDone[0]);
    }
}

// The platform clock while two saves wait for each other: its sleeps are real but no time
// passes on it, so that a save's wait for the other's lock never runs out (after
// fw::lockWaitMs it would go on without the lock) however slow the machine is.
class StoppedTime : public platform::Clock
{
public:
    std::uint32_t milliseconds() override { return 0; }
    std::int64_t performanceCounter() override { return 0; }
    std::int64_t performanceFrequency() override { return 1000; }
    void sleep(std::uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::uint32_t ms, bool (*ready)(void*), void* context) override
    {
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ready(context); });
    }
};

// The rename of the target's new file: the first pauses before it.
int pausingRename(const char* from, const char* to)
{
    if (role == Role::first && pauseAtRename && !met)
        pauseFirst();
    return fw::systemCalls().rename(from, to);
}
} // namespace inturn

TEST_F(SafeFileTest, SavesOfOneFileTakeEffectInTurn)
{
    using safefile::Step;
    constexpr bool thread = false, process = true;
    constexpr Step atRename = Step::replaced; // with `heldAtRename`: the pause is not a step
    struct Case
    {
        const char* name;
        bool targetThere;
        SaveBy first;
        bool heldAtRename; // the first pauses between its commit's checks and its rename
        Step firstPause;
        SaveBy second;
        Step secondPause;
        bool process;
        const char* after;   // what one serial order of the two leaves
        const char* orAfter; // what the other leaves, where both may come (null: none)
    };
    const char* oldFirstSecond = "old\r\nfirst\r\nsecond\r\n";
    const char* oldSecondFirst = "old\r\nsecond\r\nfirst\r\n";
    const Case cases[] = {
        {"two appends", true, SaveBy::append, false, Step::created, SaveBy::append, Step::closed,
         thread, oldFirstSecond, oldSecondFirst},
        {"two appends, processes", true, SaveBy::append, false, Step::created, SaveBy::append,
         Step::closed, process, oldFirstSecond, oldSecondFirst},
        {"two appends, new file", false, SaveBy::append, false, Step::created, SaveBy::append,
         Step::closed, thread, "first\r\nsecond\r\n", "second\r\nfirst\r\n"},
        {"two appends, new file, processes", false, SaveBy::append, false, Step::created,
         SaveBy::append, Step::closed, process, "first\r\nsecond\r\n", "second\r\nfirst\r\n"},
        {"an append, then a replace", true, SaveBy::append, false, Step::closed, SaveBy::replace,
         Step::replaced, thread, "second\r\n", "second\r\nfirst\r\n"},
        {"an append, then a writer in pieces", true, SaveBy::append, false, Step::closed,
         SaveBy::pieces, Step::replaced, thread, "second\r\n", "second\r\nfirst\r\n"},
        {"an append held at its rename, then a replace", true, SaveBy::append, true, atRename,
         SaveBy::replace, Step::replaced, thread, "second\r\n", nullptr},
        {"an append held at its rename, then an append, processes", true, SaveBy::append, true,
         atRename, SaveBy::append, Step::closed, process, oldFirstSecond, nullptr},
        {"a replace held at its rename, then an append", true, SaveBy::replace, true, atRename,
         SaveBy::append, Step::closed, thread, "first\r\nsecond\r\n", nullptr},
        {"a writer in pieces held at its rename, then a replace, processes", true, SaveBy::pieces,
         true, atRename, SaveBy::replace, Step::replaced, process, "second\r\n", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target.deleteFile();
        if (c.targetThere)
        {
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old\r\n")));
        }
        ASSERT_EQ(0, ::pipe(inturn::firstPaused));
        ASSERT_EQ(0, ::pipe(inturn::secondReached));
        ASSERT_EQ(0, ::pipe(inturn::firstDone));
        inturn::firstPause = c.firstPause;
        inturn::secondPause = c.secondPause;
        inturn::pauseAtRename = c.heldAtRename;
        fw::SystemCalls pausing = fw::systemCalls();
        pausing.rename = inturn::pausingRename;
        fw::setSystemCalls(&pausing);
        inturn::StoppedTime stoppedTime;
        platform::setClock(&stoppedTime);
        safefile::setStepHook(inturn::hook);
        const auto runSecond = [&]
        {
            inturn::role = inturn::Role::second;
            inturn::met = false;
            inturn::await(inturn::firstPaused[0]);
            return save(c.second, target, "second\r\n");
        };

        pid_t child = -1;
        std::thread second;
        std::atomic<bool> secondSaved{false};
        if (c.process)
        {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                ::_exit(runSecond() ? 0 : 1);
        }
        else
            second = std::thread([&] { secondSaved = runSecond(); });

        inturn::role = inturn::Role::first;
        inturn::met = false;
        const bool firstSaved = save(c.first, target, "first\r\n");
        inturn::role = inturn::Role::none;
        inturn::signal(inturn::firstDone[1]);
        if (c.process)
        {
            int status = 0;
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            secondSaved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        else
            second.join();
        safefile::setStepHook(nullptr);
        platform::setClock(nullptr);
        fw::setSystemCalls(nullptr);
        for (const int* pipe : {inturn::firstPaused, inturn::secondReached, inturn::firstDone})
        {
            ::close(pipe[0]);
            ::close(pipe[1]);
        }

        EXPECT_TRUE(inturn::met) << "the first save did not pause";
        EXPECT_TRUE(firstSaved);
        EXPECT_TRUE(secondSaved);
        if (c.orAfter == nullptr || contents() != c.orAfter)
        {
            EXPECT_EQ(contents(), c.after);
        }
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    }
}

// A save through a symbolic link writes the file the link names, beside that file, and
// leaves the link as it was.
TEST_F(SafeFileTest, ASaveThroughALinkWritesTheFileItNames)
{
    const juce::File elsewhere = folder.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    const juce::File named = elsewhere.getChildFile("take.bin");
    const juce::File link = folder.getChildFile("link.bin");
    struct Case
    {
        const char* name;
        std::string linkText; // what `link` holds
        const char* middle;   // a link between, in `folder`, holding `middleText`
        std::string middleText;
        bool namedExists;
    };
    const Case cases[] = {
        {"absolute", pathOf(named), nullptr, "", true},
        {"relative", "elsewhere/take.bin", nullptr, "", true},
        {"chain", "middle.bin", "middle.bin", "elsewhere/../elsewhere/take.bin", true},
        {"to a file not there yet", pathOf(named), nullptr, "", false},
    };
    for (const Case& c : cases)
    {
        for (const bool append : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (append ? ", append" : ", replace"));
            named.deleteFile();
            link.deleteFile();
            folder.getChildFile("middle.bin").deleteFile();
            if (c.namedExists)
            {
                ASSERT_TRUE(named.replaceWithText("old"));
                ASSERT_EQ(0, ::chmod(pathOf(named).c_str(), 0600));
            }
            ASSERT_EQ(0, ::symlink(c.linkText.c_str(), pathOf(link).c_str()));
            if (c.middle != nullptr)
            {
                ASSERT_EQ(0, ::symlink(c.middleText.c_str(),
                                       pathOf(folder.getChildFile(c.middle)).c_str()));
            }

            EXPECT_TRUE(append ? safefile::appendContents(link, std::string("new"))
                               : safefile::replaceContents(link, std::string("new")));

            EXPECT_EQ(named.loadFileAsString(), append && c.namedExists ? "oldnew" : "new");
            if (c.namedExists)
            {
                EXPECT_EQ(modeOf(named), 0600u);
            }
            char text[4096] = {};
            ASSERT_GT(::readlink(pathOf(link).c_str(), text, sizeof text - 1), 0);
            EXPECT_EQ(std::string(text), c.linkText);
            // Nothing left beside the link or the file.
            EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"),
                      c.middle != nullptr ? 2 : 1);
        }
    }
}

// A link that cannot be read (an I/O error, no memory) is not taken for the file to replace:
// the save fails, and the link and the file it names stay as they were.
TEST_F(SafeFileTest, ALinkThatCannotBeReadFailsTheSave)
{
    const juce::File named = folder.getChildFile("take.bin");
    const juce::File link = folder.getChildFile("link.bin");
    const juce::File middle = folder.getChildFile("middle.bin");
    ASSERT_EQ(0, ::symlink("middle.bin", pathOf(link).c_str()));
    ASSERT_EQ(0, ::symlink("take.bin", pathOf(middle).c_str()));
    ASSERT_TRUE(named.replaceWithText("old"));
    struct Case
    {
        const char* call;
        int error;
        const juce::File& at;
    };
    const Case cases[] = {
        {"lstat", EIO, link},       {"lstat", ENOMEM, link}, {"readlink", EIO, link},
        {"readlink", ENOMEM, link}, {"lstat", EIO, middle},  {"readlink", ENOMEM, middle},
    };
    enum class How
    {
        replace,
        append,
        pieces,
    };
    for (const Case& c : cases)
    {
        for (const How how : {How::replace, How::append, How::pieces})
        {
            SCOPED_TRACE(::testing::Message()
                         << c.call << " " << c.error << " on " << c.at.getFileName() << ", "
                         << static_cast<int>(how));
            {
                const RecordedCalls calls(c.call, c.error, pathOf(c.at));
                switch (how)
                {
                case How::replace:
                    EXPECT_FALSE(safefile::replaceContents(link, std::string("new")));
                    break;
                case How::append:
                    EXPECT_FALSE(safefile::appendContents(link, std::string("new")));
                    break;
                case How::pieces:
                {
                    safefile::Writer writer(link);
                    EXPECT_FALSE(writer.openedOk());
                    EXPECT_EQ(safefile::Writer::Failure::open, writer.failure());
                    EXPECT_FALSE(writer.write(std::string("new")));
                    EXPECT_FALSE(writer.commit());
                    break;
                }
                }
            }
            for (const juce::File& l : {link, middle})
            {
                EXPECT_TRUE(l.isSymbolicLink());
            }
            EXPECT_EQ(named.loadFileAsString(), "old");
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 3);
        }
    }
    // Unhindered, the same save goes through both links.
    EXPECT_TRUE(safefile::appendContents(link, std::string("new")));
    EXPECT_EQ(named.loadFileAsString(), "oldnew");
}

// Only a regular file is replaced: a FIFO or a socket stays what it is (and an append does
// not wait on the FIFO for a writer).
TEST_F(SafeFileTest, ATargetThatIsNotARegularFileIsNotReplaced)
{
    const juce::File fifo = folder.getChildFile("pipe");
    ASSERT_EQ(0, ::mkfifo(pathOf(fifo).c_str(), 0600));
    const juce::File socketFile = folder.getChildFile("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(pathOf(socketFile).size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, pathOf(socketFile).c_str());
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address));

    struct Case
    {
        const juce::File& file;
        mode_t type;
    };
    for (const Case& c : {Case{fifo, S_IFIFO}, Case{socketFile, S_IFSOCK}})
    {
        SCOPED_TRACE(c.file.getFileName());
        EXPECT_FALSE(safefile::isReadOnly(c.file));
        EXPECT_FALSE(safefile::replaceContents(c.file, std::string("new")));
        EXPECT_FALSE(safefile::appendContents(c.file, std::string("new")));
        {
            safefile::Writer writer(c.file);
            EXPECT_TRUE(writer.write(std::string("new")));
            EXPECT_FALSE(writer.commit());
            EXPECT_EQ(safefile::Writer::Failure::replace, writer.failure());
        }
        struct stat info
        {
        };
        ASSERT_EQ(0, ::lstat(pathOf(c.file).c_str(), &info));
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        // Nothing beside the two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pathOf(folder)),
                                std::filesystem::directory_iterator()),
                  2);
    }
    ::close(listener);
    // The folder's clean-up sees neither.
    EXPECT_EQ(0, ::unlink(pathOf(fifo).c_str()));
    EXPECT_EQ(0, ::unlink(pathOf(socketFile).c_str()));
}

// The new file's name does not grow with the target's: a name of the longest length the
// file system allows is saved too.
TEST_F(SafeFileTest, ATargetWithTheLongestNameIsSaved)
{
    const long longest = ::pathconf(pathOf(folder).c_str(), _PC_NAME_MAX);
    ASSERT_GE(longest, 14);
    const juce::File file = folder.getChildFile(
        juce::String::repeatedString("n", static_cast<int>(longest) - 4) + ".bin");
    ASSERT_EQ(file.getFileName().getNumBytesAsUTF8(), static_cast<std::size_t>(longest));
    EXPECT_TRUE(safefile::appendContents(file, std::string("one ")));
    EXPECT_TRUE(safefile::appendContents(file, std::string("two")));
    EXPECT_EQ(file.loadFileAsString(), "one two");
    {
        safefile::Writer writer(file);
        EXPECT_TRUE(writer.write(std::string("new")) && writer.commit());
    }
    EXPECT_EQ(file.loadFileAsString(), "new");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

// The name a save of `file` gives its new file (the folder must hold no other new file).
juce::String newFileNameOf(const juce::File& file)
{
    const safefile::Writer writer(file);
    juce::String name;
    for (const juce::File& f : filesBeside(file))
        if (f.getFileName().startsWith("."))
            name = f.getFileName();
    return name;
}

// What the next save of a file clears beside it: its own leftovers, under this version's
// names and under the earlier one's, and a backup of the old file (that a replace on Windows
// makes) put back first when the target is missing. What belongs to another file, or to
// nobody, stays.
TEST_F(SafeFileTest, TheNextSaveClearsOnlyItsOwnLeftovers)
{
    const juce::String own = newFileNameOf(target);
    const juce::String others = newFileNameOf(folder.getChildFile("other.bin"));
    ASSERT_EQ(own.length(), others.length());
    ASSERT_NE(own, others);
    struct Case
    {
        juce::String name;
        bool targetThere;
        bool cleared;
        const char* after;
    };
    const Case cases[] = {
        {own, true, true, "saved new"},
        {".session.bin.tmp-1f2e3d4c", true, true, "saved new"},
        {".session.bin.tmp-0123456789abcdef", true, true, "saved new"},
        {own + fw::backupSuffix, true, true, "saved new"},
        {own + fw::backupSuffix, false, true, "backup new"},
        {".session.bin.tmp-9a" + juce::String(fw::backupSuffix), false, true, "backup new"},
        {others, true, false, "saved new"},
        {others + fw::backupSuffix, false, false, "new"},
        {own + "0", true, false, "saved new"},
        {own + ".bak", true, false, "saved new"},
        {".session.bin.tmp-notes", true, false, "saved new"},
        {".session.bin.tmp-", true, false, "saved new"},
        {".session.bin.tmp-0123456789abcdef0", true, false, "saved new"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target.deleteFile();
        if (c.targetThere)
        {
            ASSERT_TRUE(target.replaceWithText("saved "));
        }
        const juce::File leftover = folder.getChildFile(c.name);
        ASSERT_TRUE(leftover.replaceWithText("backup "));
        EXPECT_TRUE(safefile::appendContents(target, std::string("new")));
        EXPECT_EQ(contents(), c.after);
        EXPECT_NE(leftover.exists(), c.cleared);
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), c.cleared ? 1 : 2);
        leftover.deleteFile();
    }
}

//==============================================================================
// A save killed after each of its steps (kill -9 of a child process): the target holds
// the old contents or the new ones, whole, and the next save clears what was left beside.
safefile::Step killStep = safefile::Step::created;
std::vector<safefile::Step> stepsSeen;

void killAtStep(safefile::Step step)
{
    if (step == killStep)
        ::raise(SIGKILL);
}

void recordStep(safefile::Step step)
{
    stepsSeen.push_back(step);
}

TEST_F(SafeFileTest, AKilledSaveLeavesTheOldOrTheNewFile)
{
    using safefile::Step;
    const std::vector<Step> steps{Step::created, Step::written, Step::flushed, Step::closed,
                                  Step::replaced};
    struct Case
    {
        const char* name;
        bool append;
        const char* after;
    };
    const Case cases[] = {
        {"replace", false, "new session"},
        {"append", true, "old session\r\nnew session"},
    };
    for (const Case& c : cases)
    {
        for (const Step step : steps)
        {
            SCOPED_TRACE(std::string(c.name) + ", killed after step " +
                         std::to_string(static_cast<int>(step)));
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old session")));
            const std::string added = c.append ? "\r\nnew session" : "new session";

            killStep = step;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                safefile::setStepHook(killAtStep);
                if (c.append)
                    safefile::appendContents(target, added);
                else
                    safefile::replaceContents(target, added);
                ::_exit(0); // not killed: the test fails below
            }
            int status = 0;
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            EXPECT_EQ(contents(), step == Step::replaced ? c.after : "old session");
            const auto leftBeside = filesBeside(target);
            ASSERT_EQ(leftBeside.size(), step == Step::replaced ? 0u : 1u);
            // Only its owner may read what is left before the commit gives it the target's
            // mode.
            if (step == Step::created || step == Step::written)
            {
                EXPECT_EQ(modeOf(leftBeside[0]), 0600u);
            }

            // A save of another file in the folder leaves it: it may be a running save's.
            const juce::File other = folder.getChildFile("other.bin");
            ASSERT_TRUE(safefile::replaceContents(other, std::string("other")));
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"),
                      2 + static_cast<int>(leftBeside.size()));
            ASSERT_TRUE(other.deleteFile());

            // The next save of the same file runs every step in order, the flush before the
            // rename, and removes the leftover.
            stepsSeen.clear();
            safefile::setStepHook(recordStep);
            const bool saved = safefile::replaceContents(target, std::string("next"));
            safefile::setStepHook(nullptr);
            EXPECT_TRUE(saved);
            EXPECT_EQ(stepsSeen, steps);
            EXPECT_EQ(contents(), "next");
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
        }
    }
}
//==============================================================================
// A link in a folder that anybody may write but only owners remove from (sticky, 1777 like
// /tmp) is followed only when it is the saver's or the folder owner's, whatever the system's
// fs.protected_symlinks says: another user's link there does not lead root's save to a file
// elsewhere. Refused, nothing changes; links elsewhere are followed as before.
TEST_F(SafeFileTest, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user (lchown)";
    const uid_t saver = ::geteuid();
    const juce::File home = folder.getChildFile("home");
    const juce::File shared = folder.getChildFile("shared");
    const juce::File named = home.getChildFile("profile");
    enum class Shape
    {
        link,       // shared/session.bin -> home/profile
        chain,      // shared/session.bin (the saver's) -> shared/middle.bin -> home/profile
        folderLink, // saves shared/home-link/profile; home-link -> home
    };
    struct Case
    {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner; // of the link that may be refused
        Shape shape;
        bool followed;
    };
    const Case cases[] = {
        {"another user's, sticky 1777", 01777, 0, 12345, Shape::link, false},
        {"the saver's", 01777, 0, saver, Shape::link, true},
        {"the folder owner's", 01777, 23456, 23456, Shape::link, true},
        {"another user's, sticky, not world-writable", 01775, 0, 12345, Shape::link, true},
        {"another user's, world-writable, not sticky", 0777, 0, 12345, Shape::link, true},
        {"second link of a chain another user's", 01777, 0, 12345, Shape::chain, false},
        {"second link of a chain the saver's", 01777, 0, saver, Shape::chain, true},
        {"a folder of the path another user's link", 01777, 0, 12345, Shape::folderLink, false},
    };
    ASSERT_TRUE(home.createDirectory());
    for (const Case& c : cases)
    {
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << static_cast<int>(how));
            shared.deleteRecursively();
            ASSERT_TRUE(shared.createDirectory());
            ASSERT_EQ(0, ::chown(pathOf(shared).c_str(), c.folderOwner, c.folderOwner));
            ASSERT_EQ(0, ::chmod(pathOf(shared).c_str(), c.folderMode));
            ASSERT_TRUE(named.replaceWithText("old"));
            ASSERT_EQ(0, ::chmod(pathOf(named).c_str(), 0600));

            // Each link: where it stands, what it holds, whose it is.
            struct Link
            {
                juce::File at;
                std::string text;
                uid_t owner;
            };
            std::vector<Link> links;
            juce::File saved = shared.getChildFile("session.bin");
            switch (c.shape)
            {
            case Shape::link:
                links = {{saved, pathOf(named), c.linkOwner}};
                break;
            case Shape::chain:
                links = {{saved, "middle.bin", saver},
                         {shared.getChildFile("middle.bin"), pathOf(named), c.linkOwner}};
                break;
            case Shape::folderLink:
                links = {{shared.getChildFile("home-link"), pathOf(home), c.linkOwner}};
                saved = links[0].at.getChildFile("profile");
                break;
            }
            for (const Link& l : links)
            {
                ASSERT_EQ(0, ::symlink(l.text.c_str(), pathOf(l.at).c_str()));
                ASSERT_EQ(0, ::lchown(pathOf(l.at).c_str(), l.owner, l.owner));
            }

            auto failure = safefile::Writer::Failure::none;
            const bool done = save(how, saved, "new", &failure);

            EXPECT_EQ(done, c.followed);
            if (how == SaveBy::pieces)
            {
                EXPECT_EQ(failure, c.followed ? safefile::Writer::Failure::none
                                              : safefile::Writer::Failure::link);
            }
            EXPECT_EQ(named.loadFileAsString(), !c.followed             ? "old"
                                                : how == SaveBy::append ? "oldnew"
                                                                        : "new");
            EXPECT_EQ(modeOf(named), 0600u);
            for (const Link& l : links)
            {
                struct stat info
                {
                };
                ASSERT_EQ(0, ::lstat(pathOf(l.at).c_str(), &info));
                EXPECT_TRUE(S_ISLNK(info.st_mode));
                EXPECT_EQ(info.st_uid, l.owner);
                char text[4096] = {};
                ASSERT_GT(::readlink(pathOf(l.at).c_str(), text, sizeof text - 1), 0);
                EXPECT_EQ(std::string(text), l.text);
            }
            // Nothing made beside the file or the links.
            EXPECT_TRUE(filesBeside(named).empty());
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pathOf(shared)),
                                    std::filesystem::directory_iterator()),
                      static_cast<long>(links.size()));
        }
    }
}

// A new file that cannot be used (its claim, lock or check fails) is removed at once: the
// save goes on under another name and leaves nothing beside the target.
TEST_F(SafeFileTest, ANewFileThatCannotBeLockedOrCheckedIsRemoved)
{
    // A missing target takes no lock of its own: the first of these calls is the new file's.
    for (const char* call : {"dup", "flock", "fstat"})
    {
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message() << call << ", " << static_cast<int>(how));
            target.deleteFile();
            bool saved = false;
            {
                const RecordedCalls calls(call, EIO, {}, 1);
                saved = save(how, target, "new");
                EXPECT_EQ(failuresLeft, 0) << "the failure was injected";
            }
            EXPECT_TRUE(saved);
            EXPECT_EQ(contents(), "new");
            EXPECT_TRUE(filesBeside(target).empty());
        }
    }
}

// The clean-up before a save leaves a file named like its leftover that it cannot open and
// lock: it may be the new file of another user's running save (theirs alone, mode 0600, in
// a folder both may write). A file system without such locks (also a network one, where the
// lock is not even asked for) removes it as before.
TEST_F(SafeFileTest, ALeftoverThatCannotBeOpenedOrLockedStays)
{
    const bool root = ::geteuid() == 0;
    if (root)
    {
        const std::string unreachable = moveWhereOthersReach(folder, target, 0777);
        if (!unreachable.empty())
            GTEST_SKIP() << unreachable;
    }
    struct Case
    {
        const char* name;
        bool unreadable; // another user's, not to be opened by the saver
        int flockError;  // injected on the clean-up's lock; 0: none
        long fileSystem; // the type fstatfs shows; 0: the real one
        bool kept;
    };
    const Case cases[] = {
        {"cannot be opened", true, 0, 0, true},
        {"lock fails", false, EIO, 0, true},
        {"no locks on the file system", false, ENOLCK, 0, false},
        {"no lock on a descriptor open for reading", false, EBADF, 0, false},
        {"NFS", false, 0, NFS_SUPER_MAGIC, false},
        {"SMB", false, 0, CIFS_SUPER_MAGIC, false},
        {"a killed save's", false, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target.deleteFile();
        const juce::File leftover = folder.getChildFile(newFileNameOf(target));
        ASSERT_TRUE(leftover.replaceWithText("someone's save"));
        ASSERT_EQ(0, ::chmod(pathOf(leftover).c_str(), c.unreadable ? 0 : 0600));
        int outcome = 0;
        if (c.unreadable && root)
        {
            // Root opens anything: the save runs as another user, the file is a third's.
            ASSERT_EQ(0, ::chown(pathOf(leftover).c_str(), 23456, 23456));
            outcome = exitStatusAs(
                12345, 12345, 12345,
                [&] { return safefile::replaceContents(target, std::string("new")) ? 0 : 1; });
            ASSERT_GE(outcome, 0) << "the child did not exit";
            ASSERT_NE(outcome, 100) << "the user's identity could not be taken";
        }
        else
        {
            const RecordedCalls calls(c.flockError != 0 ? "flock" : "", c.flockError, {}, 1);
            fileSystemType = c.fileSystem;
            outcome = safefile::replaceContents(target, std::string("new")) ? 0 : 1;
            if (c.fileSystem != 0)
            {
                EXPECT_EQ(flockCalls, 0) << "a lock was asked of a network file system";
            }
        }
        EXPECT_EQ(outcome, 0);
        EXPECT_EQ(contents(), "new");
        EXPECT_EQ(leftover.exists(), c.kept);
        EXPECT_EQ(filesBeside(target).size(), c.kept ? 1u : 0u);
        leftover.deleteFile();
    }
}

std::uint64_t noEntropySource()
{
    throw std::runtime_error("random_device: no entropy source");
}

// Where the system has no entropy source, a save and a new-file check on a new thread still
// work; the new file's name keeps its fixed form: "." 16 hex digits ".tmp-" 16 hex digits.
TEST_F(SafeFileTest, ASaveWithoutAnEntropySourceNamesItsNewFile)
{
    platform::random::setEntropySource(noEntropySource);
    juce::String name;
    bool saved = false;
    platform::newfile::Problem checked = platform::newfile::Problem::other;
    std::thread(
        [&]
        {
            name = newFileNameOf(target);
            saved = safefile::replaceContents(target, std::string("new"));
            checked = platform::newfile::check(pathOf(folder.getChildFile("probe.bin"))).problem;
        })
        .join();
    platform::random::setEntropySource(nullptr);
    EXPECT_TRUE(saved);
    EXPECT_EQ(contents(), "new");
    EXPECT_EQ(checked, platform::newfile::Problem::none);
    EXPECT_EQ(name.length(), 38);
    EXPECT_TRUE(name.startsWith(".") && name.substring(17, 22) == ".tmp-" &&
                name.substring(1, 17).containsOnly("0123456789abcdef") &&
                name.substring(22).containsOnly("0123456789abcdef"))
        << name;
    EXPECT_TRUE(filesBeside(target).empty());
}

//==============================================================================
// Another program holds the target's lock and does not let it go: a descriptor of this
// process, another process (as `flock FILE sleep 40` does), or a save stopped while it holds
// the lock. A save waits for it no longer than fw::lockWaitMs on the platform clock (a
// virtual one here: its sleeps return at once and are counted), then goes on without the
// lock, as saves did before there was one, and writes the right contents. The stopped save,
// let go on, finds at its commit that the target changed and appends to what is there.
namespace stopped
{
bool once = false;

void atCreated(safefile::Step step)
{
    if (step == safefile::Step::created && !once)
    {
        once = true;
        ::raise(SIGSTOP);
    }
}
} // namespace stopped

// Ends a child process that a failed assertion left behind (stopped, or waiting for ever).
struct ChildReaper
{
    pid_t pid = -1;
    ~ChildReaper()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

bool waitedForTheTarget = false;

void noteWaiting(safefile::Step step)
{
    if (step == safefile::Step::waiting)
        waitedForTheTarget = true;
}

TEST_F(SafeFileTest, ALockHeldByAnotherProgramHoldsASaveBackNoLongerThanTheBound)
{
    enum class Holder
    {
        descriptor,
        process,
        stoppedSave,
    };
    for (const Holder holder : {Holder::descriptor, Holder::process, Holder::stoppedSave})
    {
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message()
                         << "holder " << static_cast<int>(holder) << ", " << static_cast<int>(how));
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old\r\n")));
            int held = -1;
            pid_t child = -1;
            ChildReaper reaper;
            int status = 0;
            switch (holder)
            {
            case Holder::descriptor:
                held = ::open(pathOf(target).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(held, 0);
                ASSERT_EQ(0, ::flock(held, LOCK_EX));
                break;
            case Holder::process:
            {
                int ready[2];
                ASSERT_EQ(0, ::pipe(ready));
                child = ::fork();
                ASSERT_GE(child, 0);
                reaper.pid = child;
                if (child == 0)
                {
                    const int fd = ::open(pathOf(target).c_str(), O_RDONLY);
                    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "1", 1) != 1)
                        ::_exit(1);
                    for (;;)
                        ::pause();
                }
                ::close(ready[1]);
                char byte = 0;
                ASSERT_EQ(1, ::read(ready[0], &byte, 1));
                ::close(ready[0]);
                break;
            }
            case Holder::stoppedSave:
                child = ::fork();
                ASSERT_GE(child, 0);
                reaper.pid = child;
                if (child == 0)
                {
                    safefile::setStepHook(stopped::atCreated);
                    ::_exit(safefile::appendContents(target, std::string("stopped\r\n")) ? 0 : 1);
                }
                ASSERT_EQ(child, ::waitpid(child, &status, WUNTRACED));
                ASSERT_TRUE(WIFSTOPPED(status)) << status;
                break;
            }

            bool saved = false;
            std::uint64_t slept = 0;
            waitedForTheTarget = false;
            {
                platform::ScopedVirtualClock clock;
                safefile::setStepHook(noteWaiting);
                saved = save(how, target, "new\r\n");
                safefile::setStepHook(nullptr);
                slept = clock->totalSleptMs();
            }
            EXPECT_TRUE(saved);
            EXPECT_TRUE(waitedForTheTarget);
            EXPECT_GT(slept, 0u);
            EXPECT_LE(slept, fw::lockWaitMs);
            const std::string written = how == SaveBy::append ? "old\r\nnew\r\n" : "new\r\n";
            EXPECT_EQ(contents(), written);

            switch (holder)
            {
            case Holder::descriptor:
                ::close(held);
                break;
            case Holder::process:
                ASSERT_EQ(0, ::kill(child, SIGKILL));
                ASSERT_EQ(child, ::waitpid(child, &status, 0));
                reaper.pid = -1;
                break;
            case Holder::stoppedSave:
                ASSERT_EQ(0, ::kill(child, SIGCONT));
                ASSERT_EQ(child, ::waitpid(child, &status, 0));
                reaper.pid = -1;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(contents(), written + "stopped\r\n");
                break;
            }
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
        }
    }
}

// Where the file system cannot give a local advisory lock as flock asks for it, a save goes
// on without the lock, as saves did before there was one, and waits for nothing: the lock
// call says so (NFS: EBADF on a descriptor open for reading; EOPNOTSUPP, ENOLCK, EINVAL), or
// the file system is a network one, where the lock is not even asked for (NFS emulates it
// with byte-range locks, SMB/CIFS makes it mandatory). The same for the new file's lock. A
// file system whose type cannot be told is asked for the lock; any other failure of the
// lock fails the save.
TEST_F(SafeFileTest, ASaveGoesOnWithoutALockTheFileSystemCannotGive)
{
    struct Case
    {
        const char* name;
        const char* failing;
        int error;
        long fileSystem; // what fstatfs reports; 0: the real one
        bool lockAsked;
        bool saved;
    };
    const Case cases[] = {
        {"flock EBADF (NFS, open for reading)", "flock", EBADF, 0, true, true},
        {"flock EOPNOTSUPP", "flock", EOPNOTSUPP, 0, true, true},
        {"flock ENOLCK", "flock", ENOLCK, 0, true, true},
        {"flock EINVAL", "flock", EINVAL, 0, true, true},
        {"NFS", "", 0, NFS_SUPER_MAGIC, false, true},
        {"SMB", "", 0, SMB_SUPER_MAGIC, false, true},
        {"CIFS", "", 0, CIFS_SUPER_MAGIC, false, true},
        {"SMB2", "", 0, SMB2_SUPER_MAGIC, false, true},
        {"file system not told", "fstatfs", EIO, 0, true, true},
        {"flock EIO", "flock", EIO, 0, true, false},
    };
    for (const Case& c : cases)
    {
        for (const SaveBy how : everyWay)
        {
            for (const bool targetThere : {true, false})
            {
                // A new file whose own lock fails is NewFile's clean-up, not tried here.
                if (!c.saved && !targetThere)
                    continue;
                SCOPED_TRACE(::testing::Message() << c.name << ", " << static_cast<int>(how)
                                                  << (targetThere ? "" : ", new target"));
                target.deleteFile();
                if (targetThere)
                {
                    ASSERT_TRUE(safefile::replaceContents(target, std::string("old\r\n")));
                }
                bool saved = false;
                int lockCalls = 0;
                std::uint64_t slept = 0;
                {
                    const RecordedCalls calls(c.failing, c.error);
                    fileSystemType = c.fileSystem;
                    platform::ScopedVirtualClock clock;
                    saved = save(how, target, "new\r\n");
                    lockCalls = flockCalls;
                    slept = clock->totalSleptMs();
                }
                EXPECT_EQ(saved, c.saved);
                EXPECT_EQ(lockCalls > 0, c.lockAsked);
                EXPECT_EQ(slept, 0u);
                const std::string old = targetThere ? "old\r\n" : "";
                EXPECT_EQ(contents(), !c.saved                ? old
                                      : how == SaveBy::append ? old + "new\r\n"
                                                              : std::string("new\r\n"));
                EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
            }
        }
    }
}

// The name is checked, then opened for the lock: what is put in the target's place between
// the two (here right after the check), a link (to a FIFO, a device or a file elsewhere) or
// a FIFO, is neither followed nor locked nor written, and the save fails. What stands
// outside stays as it was.
namespace swapped
{
std::string targetPath, linkText; // linkText empty: a FIFO comes in the target's place
bool done = false;

void afterCheck(const char* path)
{
    if (done || targetPath != path)
        return;
    done = true;
    const std::string beside = targetPath + ".swap";
    const int made = linkText.empty() ? ::mkfifo(beside.c_str(), 0600)
                                      : ::symlink(linkText.c_str(), beside.c_str());
    ASSERT_EQ(0, made);
    ASSERT_EQ(0, ::rename(beside.c_str(), targetPath.c_str()));
}
} // namespace swapped

mode_t typeOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(0, ::lstat(path.c_str(), &info));
    return info.st_mode & S_IFMT;
}

TEST_F(SafeFileTest, WhatTakesTheTargetsPlaceBeforeTheLockIsNotOpened)
{
    const juce::File outside = folder.getChildFile("outside");
    ASSERT_TRUE(outside.createDirectory());
    const std::string fifo = pathOf(outside.getChildFile("pipe"));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const juce::File file = outside.getChildFile("file");
    ASSERT_TRUE(file.replaceWithText("outside"));
    struct Case
    {
        const char* name;
        std::string linkText;
        mode_t type; // of what stands at the target's name afterwards
    };
    const Case cases[] = {
        {"a link to a FIFO", fifo, S_IFLNK},
        {"a link to /dev/zero", "/dev/zero", S_IFLNK},
        {"a link to a regular file", pathOf(file), S_IFLNK},
        {"a FIFO", "", S_IFIFO},
    };
    swapped::targetPath = pathOf(target);
    for (const Case& c : cases)
    {
        for (const SaveBy how : everyWay)
        {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << static_cast<int>(how));
            ::unlink(pathOf(target).c_str());
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old")));
            swapped::linkText = c.linkText;
            // In a child process: a save that went through to the FIFO would wait there for
            // ever (an append reads the target). Its exit status tells what it did.
            enum Seen
            {
                swappedIn = 1,
                saved = 2,
                lockedOther = 4, // a lock was asked for on something else than a regular file
            };
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                ::alarm(20);
                int seen = 0;
                {
                    const RecordedCalls calls;
                    afterStat = swapped::afterCheck;
                    swapped::done = false;
                    if (save(how, target, "new"))
                        seen |= saved;
                    seen |= swapped::done ? swappedIn : 0;
                    for (const mode_t type : typesLocked)
                        seen |= type != S_IFREG ? lockedOther : 0;
                }
                ::_exit(seen);
            }
            int status = 0;
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            ASSERT_TRUE(WIFEXITED(status)) << "the save hung or was killed: " << status;
            const int seen = WEXITSTATUS(status);
            EXPECT_TRUE(seen & swappedIn);
            EXPECT_FALSE(seen & saved);
            EXPECT_FALSE(seen & lockedOther);
            EXPECT_EQ(typeOf(pathOf(target)), c.type);
            if (!c.linkText.empty())
            {
                char text[4096] = {};
                ASSERT_GT(::readlink(pathOf(target).c_str(), text, sizeof text - 1), 0);
                EXPECT_EQ(std::string(text), c.linkText);
            }
            EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
            EXPECT_EQ(file.loadFileAsString(), "outside");
            EXPECT_EQ(typeOf("/dev/zero"), mode_t(S_IFCHR));
            // The target's name and the outside folder, nothing beside.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pathOf(folder)),
                                    std::filesystem::directory_iterator()),
                      2);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pathOf(outside)),
                                    std::filesystem::directory_iterator()),
                      2);
        }
    }
    ::unlink(pathOf(target).c_str());
}

// A program that takes no lock renames its own file over the target while a save runs:
//  - after an append read the target: the commit's check (the name still holds the file
//    the append read) sees it, and the append goes again on the other program's file;
//  - between the lock's open of the target and its lock: the lock's re-check of the name
//    sees it and locks the file that stands there now, which the append then holds (another
//    save's lock of it waits) and appends to.
// Either way the other program's contents are kept, with the append's after them.
namespace foreign
{
std::string targetPath, besidePath;
bool done = false;
bool looked = false;
bool newFileLocked = false; // at the append's first `created`, the file at the name was locked

void renameOver()
{
    done = true;
    const int fd = ::open(besidePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(8, ::write(fd, "theirs\r\n", 8));
    ::close(fd);
    ASSERT_EQ(0, ::rename(besidePath.c_str(), targetPath.c_str()));
}

void afterRead(safefile::Step step)
{
    if (step == safefile::Step::written && !done)
        renameOver();
}

void beforeTheLock(int fd)
{
    struct stat locking
    {
    };
    struct stat named
    {
    };
    if (done || ::fstat(fd, &locking) != 0 || ::stat(targetPath.c_str(), &named) != 0 ||
        locking.st_ino != named.st_ino)
        return;
    renameOver();
}

void seeWhetherLocked(safefile::Step step)
{
    if (step != safefile::Step::created || looked)
        return;
    looked = true;
    const int fd = ::open(targetPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    newFileLocked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
}
} // namespace foreign

TEST_F(SafeFileTest, TheCommitAndTheLocksReCheckEachSeeATargetReplacedMeanwhile)
{
    struct Case
    {
        const char* name;
        bool atTheLock; // between the lock's open and its lock; else after the append's read
    };
    const Case cases[] = {
        {"after the read: the commit's check", false},
        {"between open and lock: the lock's re-check", true},
    };
    foreign::targetPath = pathOf(target);
    foreign::besidePath = pathOf(folder.getChildFile("theirs.tmp"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(safefile::replaceContents(target, std::string("old\r\n")));
        foreign::done = false;
        foreign::looked = false;
        foreign::newFileLocked = false;
        bool saved = false;
        {
            const RecordedCalls calls;
            if (c.atTheLock)
            {
                beforeFlock = foreign::beforeTheLock;
                safefile::setStepHook(foreign::seeWhetherLocked);
            }
            else
                safefile::setStepHook(foreign::afterRead);
            saved = safefile::appendContents(target, std::string("new\r\n"));
            safefile::setStepHook(nullptr);
        }
        EXPECT_TRUE(foreign::done);
        EXPECT_TRUE(saved);
        EXPECT_EQ(contents(), "theirs\r\nnew\r\n");
        if (c.atTheLock)
        {
            EXPECT_TRUE(foreign::looked);
            EXPECT_TRUE(foreign::newFileLocked) << "the lock stayed on the file replaced";
        }
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    }
}
} // namespace
