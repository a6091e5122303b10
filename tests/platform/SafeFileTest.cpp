#include "platform/SafeFile.h"
#include "platform/posix/FileWriteCalls.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
// The backend's stat, fsync and rename, recorded in order ("flush file SIZE", "rename",
// "flush folder") and made to fail on request: `failing` names the call, `failingPath` (for
// stat) the one path it fails for, `failuresLeft` how many times (negative: always).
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

int recordedStat(const char* path, struct stat* info)
{
    return injectedFailure("stat", path) ? -1 : fw::systemCalls().stat(path, info);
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

const fw::SystemCalls recording{recordedStat, recordedFsync, recordedRename};

// Installs the recording calls for one scope.
struct RecordedCalls
{
    RecordedCalls(const std::string& call = {}, int error = 0, const std::string& path = {},
                  int times = -1)
    {
        failuresLeft = times;
        callsSeen.clear();
        failing = call;
        failingError = error;
        failingPath = path;
        fw::setSystemCalls(&recording);
    }
    ~RecordedCalls()
    {
        fw::setSystemCalls(nullptr);
        failing.clear();
    }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;
};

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
// permissions fails too.
TEST_F(SafeFileTest, ASaveThatCannotCheckTheTargetFailsAndKeepsIt)
{
    struct Case
    {
        const char* name;
        bool append;
        bool exists;
        int statError; // injected on the target; 0: none
        bool saved;
        const char* after;
    };
    const Case cases[] = {
        {"append, I/O error", true, true, EIO, false, "old report\r\n"},
        {"append, no memory", true, true, ENOMEM, false, "old report\r\n"},
        {"append, no access", true, true, EACCES, false, "old report\r\n"},
        {"append, file there", true, true, 0, true, "old report\r\nnew line\r\n"},
        {"append, no file", true, false, 0, true, "new line\r\n"},
        {"replace, I/O error", false, true, EIO, false, "old report\r\n"},
        {"replace, file there", false, true, 0, true, "new line\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target.deleteFile();
        if (c.exists)
        {
            ASSERT_TRUE(safefile::replaceContents(target, std::string("old report\r\n")));
        }
        bool saved = false;
        {
            const RecordedCalls calls(c.statError != 0 ? "stat" : "", c.statError, pathOf(target),
                                      1);
            const std::string added = "new line\r\n";
            saved = c.append ? safefile::appendContents(target, added)
                             : safefile::replaceContents(target, added);
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(contents(), c.after);
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    }
}

// The new file is flushed whole before it is renamed over the target, and the folder after
// the rename; a flush or rename that fails leaves the old file and nothing beside it.
TEST_F(SafeFileTest, TheNewFileReachesTheDiskBeforeTheRename)
{
    const std::vector<std::string> allSteps{"flush file 11", "rename", "flush folder"};
    struct Case
    {
        const char* name;
        bool append;
        const char* failing;
        int error;
        bool saved;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"replace", false, "", 0, true, allSteps},
        {"append", true, "", 0, true, {"flush file 15", "rename", "flush folder"}},
        {"file flush fails", false, "flush file", EIO, false, {"flush file 11"}},
        {"append, file flush fails", true, "flush file", ENOSPC, false, {"flush file 15"}},
        {"rename fails", false, "rename", EIO, false, {"flush file 11", "rename"}},
        // Some file systems refuse to flush a folder: the rename stands.
        {"folder flush refused", false, "flush folder", EINVAL, true, allSteps},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(safefile::replaceContents(target, std::string("old\n")));
        bool saved = false;
        {
            const RecordedCalls calls(c.failing, c.error);
            const std::string bytes = "new session";
            saved = c.append ? safefile::appendContents(target, bytes)
                             : safefile::replaceContents(target, bytes);
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(callsSeen, c.calls);
        EXPECT_EQ(contents(), !c.saved ? "old\n" : c.append ? "old\nnew session" : "new session");
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    }

    // The same through the writer in pieces.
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
            const int leftBeside = step == Step::replaced ? 0 : 1;
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1 + leftBeside);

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
} // namespace
