#include "platform/SafeFile.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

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
}
} // namespace
