// DAT image files: tokens, magic numbers, quadlets, header checks and relocation.
#include "tests/firmware/FirmwareTestSupport.h"

#include "BuildSettings.h"
#include "firmware/FirmwareTable.h"
#include "firmware/FlashThread.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace
{
// The flash thread is built with no device and no files and is never started. loadDat only parses
// text into its image buffer, whose first 64 quadlets are header space.
class DatFile : public ::testing::Test
{
protected:
    // Parses text as the file's contents; the thread is never started.
    bool load(const std::string& text)
    {
        // The block holds exactly the text's bytes, with no terminating NUL.
        juce::MemoryBlock block(text.data(), text.size());
        return thread->loadDat(block);
    }
    // Data words start at image index 64, after the header area. That is why four data words give
    // a quadlet count of 68.
    std::uint32_t data(int i) const { return thread->getImage()[64 + i]; }
    // Most parse failures put the current file's full path between this fixed prefix and a reason.
    juce::String failure(const juce::String& suffix) const
    {
        return "DAT file error\n\n" + file.getFullPathName() + suffix;
    }

    FolderOverrides overrides;
    juce::File file{overrides.exeFolder().getChildFile("image.dat")};
    // Members are initialised in declaration order, so `file` already exists when this lambda runs
    // and attaches it as the current image file.
    std::unique_ptr<FlashThread> thread = [this]
    {
        auto t =
            std::make_unique<FlashThread>(nullptr, nullptr, juce::Array<juce::File*>(), 0, false);
        t->setCurrentImageFile(&file);
        return t;
    }();
};

// Four words, which give the 0.25 progress step (1/4) and the count of 68 below.
const std::vector<std::uint32_t> someData = {0x11111111, 0x22222222, 0xA5A5A5A5, 0x0};
} // namespace

TEST_F(DatFile, ReadsHeaderAndDataQuadlets)
{
    const auto q = datQuadlets({3, 0x20000, 0, 0, 0x05080000}, someData);
    ASSERT_TRUE(load(datText(q, "\n"))) << thread->getResultMessage();
    EXPECT_EQ(68, thread->getQuadletCount());
    EXPECT_EQ(4u, thread->getDataLength());
    EXPECT_EQ(0x20000u, thread->getStartAddress());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(someData[static_cast<std::size_t>(i)], data(i));
    EXPECT_EQ(0xFFFFFFFFu, data(4)) << "the rest of the buffer keeps the fill";
    // With no relocation, the image version keeps its all-ones fill.
    EXPECT_EQ(0xFFFFFFFFu, thread->getImageVersion()) << "only a relocated image has one";
    EXPECT_FLOAT_EQ(0.25f, thread->getProgressStep());
}

TEST_F(DatFile, AnyRunOfTheFiveSeparatorsSplitsTokens)
{
    const auto q = datQuadlets({1, 0x20000}, someData);
    ASSERT_TRUE(load(datText(q, " ")));
    const std::vector<std::uint32_t> expected(thread->getImage(), thread->getImage() + 68);

    // Leading separators, mixed runs, and 0x02 / 0x03 inside the text.
    ASSERT_TRUE(load("\r\n \x02" + datText(q, "\r\n\x03 \x02\n  ")));
    EXPECT_EQ(68, thread->getQuadletCount());
    EXPECT_EQ(expected, std::vector<std::uint32_t>(thread->getImage(), thread->getImage() + 68));

    // A tab is not a separator: "1651\t1" is one token that reads as 1651, so the second
    // magic number meets a 0.
    EXPECT_FALSE(load("1651\t1 0 0 0 " + datText(q).substr(13)));
    EXPECT_EQ(failure("\n\nBad magic number"), thread->getResultMessage());
}

TEST_F(DatFile, LastByteIsAlwaysDropped)
{
    auto q = datQuadlets({1, 0x20000}, {0x12345678});
    std::string text = datText(q, " ");
    // Dropping the trailing separator makes the final token the file's last bytes, and the parser
    // discards the last byte: 0x12345678 is read as 0x1234567.
    text.pop_back(); // no separator after the last quadlet
    ASSERT_TRUE(load(text)) << thread->getResultMessage();
    EXPECT_EQ(0x1234567u, data(0)) << "its last digit is lost";
}

TEST_F(DatFile, TokensReadLikeScanfConversions)
{
    // "%d" takes leading digits and ignores the rest; "%x" accepts a 0x prefix.
    const std::string text =
        "1651abc 1 0x0 0 0 " + datText(datQuadlets({1, 0x20000}, {0xBEEF})).substr(13) + "0x0 ";
    // "1651abc" reads as 1651 and "0x0" as 0. The final "0x0 " adds one quadlet more than the
    // header counts.
    std::string withPrefix = text;
    // Replace the data word with its 0x-prefixed form.
    const auto at = withPrefix.find("0000beef");
    ASSERT_NE(std::string::npos, at);
    // "0XbeeFzz" reads as 0xBEEF, so the prefix and the trailing junk are accepted like %x.
    withPrefix.replace(at, 8, "0XbeeFzz");
    EXPECT_FALSE(load(withPrefix)) << "one quadlet more than the header counts";
    EXPECT_EQ(failure("\n\nHeader quad count does not match file size."),
              thread->getResultMessage());
    // Both words are stored even though the load fails, so data is copied before the count check
    // rejects the file.
    EXPECT_EQ(0xBEEFu, data(0));
    EXPECT_EQ(0u, data(1));
}

TEST_F(DatFile, FailureMessages)
{
    // datText without its leading magic numbers, so each case can put its own header tokens in
    // front.
    const std::string body = datText(datQuadlets({1, 0x20000}, someData)).substr(13);
    struct Case
    {
        const char* name;
        std::string text;
        juce::String message; // suffix after the path, or the whole message for types
        // When set, the expected message is the whole text, with no prefix and no path.
        bool whole = false;
    };
    const Case cases[] = {
        {"empty", "", " has no data."},
        {"four magic numbers", "1651 1 0 0\n", "\n\nIncomplete DAT header"},
        {"first magic wrong", "1652 1 0 0 0 " + body, "\n\nBad magic number"},
        {"second magic wrong", "1651 2 0 0 0 " + body, "\n\nBad magic number"},
        {"letter first", "x1651 1 0 0 0 " + body, "\n\nNot enough magic numbers in header"},
        {"bad data token", "1651 1 0 0 0 00000001 zz\n", "\n\nNot enough data"},
        {"magic only", "1651 1 0 0 0\n", "Invalid DAT type", true},
        {"type 4", datText(datQuadlets({4, 0x20000}, someData)), "Invalid DAT type", true},
        {"zero length", datText(datQuadlets({1, 0x20000, 0}, {})),
         "\n\nQuad count in header is zero."},
        {"past flash end", datText(datQuadlets({1, 0x1F0000, 0x4001}, pattern(0x4001, 1))),
         "\n\nImage goes past physical end of flash memory."},
        {"start past end", datText(datQuadlets({1, 0x300000}, someData)),
         "\n\nStart address is past physical end of flash memory."},
        {"count mismatch", datText(datQuadlets({1, 0x20000, 3}, someData)),
         "\n\nHeader quad count does not match file size."},
        {"relocated beyond buffer",
         datText(datQuadlets({1, 0x20000, 0, 0, 0, 1, 98368 - 63}, someData)),
         "\n\nRelocated image is larger than the image buffer."},
        {"relocated beyond flash", datText(datQuadlets({1, 0x1FFF00, 0, 0, 0, 1, 0x41}, someData)),
         "\n\nRelocated image goes past physical end of flash memory."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(load(c.text));
        EXPECT_EQ(c.whole ? c.message : failure(c.message), thread->getResultMessage());
    }
}

// 0x4000 quadlets from 0x1F0000 are accepted, while the 0x4001 case above is rejected: one quadlet
// decides the boundary.
TEST_F(DatFile, ImageReachingExactlyTheFlashEndIsAccepted)
{
    ASSERT_TRUE(load(datText(datQuadlets({1, 0x1F0000}, pattern(0x4000, 2)))))
        << thread->getResultMessage();
    EXPECT_EQ(0x4000u, thread->getDataLength());
}

TEST_F(DatFile, RelocationMovesVersionAndTrailerToTheEnd)
{
    const auto words = pattern(100, 3);
    // Header words 3 and 4 become the last two data words, 6 turns relocation on, and 7 asks for
    // length 200. The 100 data words stay first, 100–197 keep the fill, 198 holds the version and
    // 199 the trailer.
    ASSERT_TRUE(load(datText(datQuadlets({1, 0x20000, 0, 0xCAFE0001, 0x05090000, 1, 200}, words))))
        << thread->getResultMessage();
    EXPECT_EQ(200u, thread->getDataLength());
    EXPECT_EQ(200u, thread->getImage()[2]) << "the header carries the new length";
    EXPECT_EQ(words[99], data(99));
    for (int i = 100; i < 198; ++i)
        ASSERT_EQ(0xFFFFFFFFu, data(i)) << i;
    EXPECT_EQ(0x05090000u, data(198));
    EXPECT_EQ(0xCAFE0001u, data(199));
    EXPECT_EQ(0x05090000u, thread->getImageVersion());
    // The step follows the relocated length of 200, not the 100 words read.
    EXPECT_FLOAT_EQ(1.0f / 200.0f, thread->getProgressStep());

    // Not longer than the data: no relocation.
    ASSERT_TRUE(load(datText(datQuadlets({1, 0x20000, 0, 0xCAFE0001, 0x05090000, 1, 100}, words))));
    EXPECT_EQ(100u, thread->getDataLength());
    EXPECT_EQ(0xFFFFFFFFu, thread->getImageVersion());
    EXPECT_EQ(0xFFFFFFFFu, data(100));
}

TEST_F(DatFile, QuadletsBeyondTheBufferAreIgnored)
{
    // The room left after the 64-quadlet header. The header's count matches it, so the 10 surplus
    // words are dropped without an error, and the count stops at the buffer size.
    const std::uint32_t capacity = FlashThread::imageBufferQuads - 64;
    auto q = datQuadlets({1, 0x20000, capacity}, pattern(capacity + 10, 4));
    ASSERT_TRUE(load(datText(q))) << thread->getResultMessage();
    EXPECT_EQ(FlashThread::imageBufferQuads, thread->getQuadletCount());
}

TEST(FirmwareTable, RowsAndLookup)
{
    // Rows 9 and 10 share product 0xDCB2 under different vendors, so a lookup must match both ids.
    // 0xDC12 is found under neither of the two vendors tried.
    ASSERT_EQ(13, firmwareTableRows);
    // The same model under two vendors: the lookup compares both ids.
    const FirmwareEntry* maker = findFirmwareEntry(buildsettings::vendorIdMaker, 0xDCB2);
    const FirmwareEntry* guitar = findFirmwareEntry(buildsettings::vendorIdGuitar, 0xDCB2);
    ASSERT_NE(nullptr, maker);
    ASSERT_NE(nullptr, guitar);
    EXPECT_EQ(&firmwareTable[9], maker);
    EXPECT_EQ(&firmwareTable[10], guitar);
    EXPECT_EQ(nullptr, findFirmwareEntry(buildsettings::vendorIdGuitar, 0xDC12));
    EXPECT_EQ(nullptr, findFirmwareEntry(buildsettings::vendorIdMixer, 0xDC12));

    const FirmwareEntry* vask12 = findFirmwareEntry(buildsettings::vendorIdMixer, 0x12D0);
    ASSERT_NE(nullptr, vask12);
    EXPECT_EQ(5, vask12->imageCount);
    EXPECT_STREQ("vaskfpga", vask12->imageNames[4]);
    EXPECT_EQ(firmwareVersionWord(5, 5, 0), vask12->minimumArmVersion);
    for (const auto& row : firmwareTable)
        EXPECT_TRUE(row.imageCount == 2 || row.imageCount == 4 || row.imageCount == 5);
}

TEST(FirmwareTable, FilesLieBesideTheExecutable)
{
    const juce::File exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    // With no override active, the file name with its extension is resolved beside the running
    // executable.
    EXPECT_EQ(exe.getParentDirectory().getChildFile("MarrowickARM.dat").getFullPathName(),
              getFirmwareFile("MarrowickARM", "dat"));
    // While a FolderOverrides exists, its exe folder takes the executable's place.
    FolderOverrides overrides;
    EXPECT_EQ(overrides.exeFolder().getChildFile("tessiv_E.dat").getFullPathName(),
              getFirmwareFile("tessiv_E", "dat"));
}
