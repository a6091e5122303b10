#include "platform/SafeFile.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <csignal>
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
