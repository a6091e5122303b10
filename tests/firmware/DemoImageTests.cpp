// The demo firmware images that the build writes beside the console: the updater accepts
// every image of every simulated model's row, each row's images stay clear of each other
// and of the device's session area, and they update a simulated device.
#include "tests/firmware/FirmwareTestSupport.h"

#include "firmware/FirmwareTable.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/FlashThread.h"
#include "firmware/demo/DemoImages.h"
#include "platform/Clock.h"
#include "simdriver/Profiles.h"
#include "tests/support/NeedsDisplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace fwtest;

namespace
{
// The flash that erasing [begin, end) takes: whole sectors, 8 KiB below 0x10000.
struct Sectors
{
    // Byte addresses, half-open, already widened to whole sectors by sectorsOf; what names the
    // area in failure messages.
    std::uint32_t begin, end;
    std::string what;
};

// Rounds begin down to the start of its sector and end - 1 up to the end of its sector, with the
// sector size chosen per address, so a range may start in small sectors and end in large ones.
// Example: 0xE000 to 0x12000 gives first 0xE000 (an 8 KiB sector) and last 0x11FFF, whose 64 KiB
// sector runs from 0x10000 to 0x20000, so the result is [0xE000, 0x20000).
Sectors sectorsOf(std::uint32_t begin, std::uint32_t end, const std::string& what)
{
    auto sector = [](std::uint32_t a) { return a < 0x10000 ? 0x2000u : 0x10000u; };
    const std::uint32_t first = begin & ~(sector(begin) - 1);
    // End is exclusive, so a range that ends exactly on a sector boundary does not claim the next
    // sector.
    const std::uint32_t last = end - 1;
    return {first, (last & ~(sector(last) - 1)) + sector(last), what};
}

// A failed write is recorded as a non-fatal failure with the error text, so the test goes on and
// fails again at the first image it cannot load.
std::string writeImages(const FolderOverrides& folders)
{
    std::string error;
    EXPECT_TRUE(
        demodat::writeDemoImages(folders.exeFolder().getFullPathName().toStdString(), error))
        << error;
    return error;
}
} // namespace

TEST(DemoImages, EverySimulatedModelsRowIsAcceptedAndApart)
{
    FolderOverrides folders;
    writeImages(folders);
    // Built with no device, window or files, and never started: it only parses each image with
    // loadDat and reports its start and length.
    FlashThread thread(nullptr, nullptr, juce::Array<juce::File*>(), 0, false); // never started
    std::set<const FirmwareEntry*> rowsSeen;
    for (const auto& profile : sim::profiles())
    {
        const FirmwareEntry* row = findFirmwareEntry(profile.vendorId, profile.modelId);
        if (row == nullptr)
            continue;
        SCOPED_TRACE(profile.key);
        // A set, so a row shared by several profiles counts once in the final check.
        rowsSeen.insert(row);
        // The session area is entered as 4 bytes, and sectorsOf widens it to the whole sector
        // around sessionBase, which no image of the row may share.
        std::vector<Sectors> taken = {
            sectorsOf(profile.sessionBase, profile.sessionBase + 4, "the session area")};
        for (int i = 0; i < row->imageCount; ++i)
        {
            const juce::File file(getFirmwareFile(row->imageNames[i], "dat"));
            juce::MemoryBlock block;
            ASSERT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
            thread.setCurrentImageFile(&file);
            ASSERT_TRUE(thread.loadDat(block)) << thread.getResultMessage();
            const std::uint32_t begin = thread.getStartAddress();
            // getDataLength counts quadlets, so the byte end is the start plus four bytes per
            // quadlet.
            const std::uint32_t end = begin + 4 * thread.getDataLength();
            EXPECT_LE(end, FlashThread::flashBytes);
            const Sectors mine = sectorsOf(begin, end, row->imageNames[i]);
            // Only images of the same row and that row's session area are compared; rows are not
            // checked against each other.
            for (const Sectors& other : taken)
                EXPECT_TRUE(mine.end <= other.begin || other.end <= mine.begin)
                    << mine.what << " and " << other.what << " share flash sectors";
            taken.push_back(mine);
        }
    }
    // Equal counts mean that each table row was reached through at least one profile.
    EXPECT_EQ(static_cast<std::size_t>(firmwareTableRows), rowsSeen.size())
        << "a simulated model for every row";
}

TEST(DemoImages, ArmImagesCarryTheirVersionAtTheEnd)
{
    // Relocated as ARM code ships: the version the progress window names, and in flash.
    FolderOverrides folders;
    writeImages(folders);
    FlashThread thread(nullptr, nullptr, juce::Array<juce::File*>(), 0, false);
    const juce::File file(getFirmwareFile("MarrowickARM", "dat"));
    juce::MemoryBlock block;
    ASSERT_TRUE(file.loadFileAsData(block));
    thread.setCurrentImageFile(&file);
    ASSERT_TRUE(thread.loadDat(block)) << thread.getResultMessage();
    EXPECT_GT(thread.getDataLength(), 2048u);
    // The file holds fewer data quadlets than the image's length: the quadlet count includes the
    // 64 header quadlets, and what is left is below getDataLength.
    EXPECT_LT(static_cast<std::uint32_t>(thread.getQuadletCount() - 64), thread.getDataLength());
    EXPECT_EQ(firmwareVersionWord(5, 8, 0), thread.getImageVersion());
    // The version is the second-to-last quadlet of the data, counted after the 64 header quadlets
    // of getImage().
    EXPECT_EQ(thread.getImageVersion(), thread.getImage()[64 + thread.getDataLength() - 2]);
}

namespace
{
class DemoImagesOnDisplay : public FirmwareFixture
{
protected:
    void SetUp() override
    {
        FirmwareFixture::SetUp();
        ZUMO_NEEDS_DISPLAY();
    }
};
} // namespace

TEST_F(DemoImagesOnDisplay, UpdateAnOutOfDateSimulatedDevice)
{
    // Out of date: below the row's minimum of 5.7.0.
    platform::ScopedVirtualClock clock;
    writeImages(*folders);
    sim::DeviceId id = 0;
    zhw::Ptr device = plugDevice("kestrane8", &id);
    ASSERT_NE(nullptr, device.get());
    const sim::Profile& p = driver().device(id).profile();
    driver().device(id).setFirmwareVersions(p.dspVersion, firmwareVersionWord(5, 4, 0),
                                            p.fpgaVersion);
    ASSERT_EQ(0, device->open());
    dialogs->answerWith({0, 0}); // "Yes", then "OK"

    EXPECT_FALSE(checkFirmware(*device, false, {}));

    const auto boxes = dialogs->boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_TRUE(boxes[0].message.startsWith("\nThe firmware for this FireWire device is out of "
                                            "date."));
    EXPECT_TRUE(boxes[1].message.startsWith("Flash update complete.")) << boxes[1].message;
    const FirmwareEntry* row = findFirmwareEntry(*device);
    ASSERT_NE(nullptr, row);
    for (const auto& image : demodat::demoImages())
    {
        bool inRow = false;
        for (int i = 0; i < row->imageCount; ++i)
            inRow = inRow || image.name == row->imageNames[i];
        if (!inRow)
            continue;
        const auto bytes = driver().device(id).readFlashBytes(
            image.start, static_cast<std::uint32_t>(4 * image.data.size()));
        std::vector<std::uint32_t> words(image.data.size());
        std::memcpy(words.data(), bytes.data(), bytes.size());
        EXPECT_EQ(image.data, words) << image.name;
    }
    device->close();
}
