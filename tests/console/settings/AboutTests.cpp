// The About box, its version list and the corner logo; the version texts; the file version
// that the platform reads from a module's version resource.
#include "console/settings/AboutBox.h"
#include "platform/Folders.h"
#include "tests/console/settings/SettingsTestSupport.h"
#include "tests/support/NeedsDisplay.h"

#include "BuildSettings.h"

using namespace settingstest;

namespace
{
// A module's VS_VERSIONINFO start: lengths, type, the UTF-16 key, padding, VS_FIXEDFILEINFO.
std::vector<std::uint8_t> versionBlock(std::uint32_t ms, std::uint32_t ls,
                                       std::uint16_t valueLength = 52,
                                       std::uint32_t signature = 0xFEEF04BD)
{
    // The block is exactly 92 bytes: a 6-byte header, the 15-character key in UTF-16 with its
    // terminator (bytes 6 to 37), two zero bytes of padding up to offset 40, then the 52-byte
    // fixed part (40 + 52 = 92). Bytes not written below stay zero, and that zero fill also
    // supplies the key's high bytes and its terminator.
    std::vector<std::uint8_t> b(92, 0);
    // Writes v little-endian; only its low 16 bits are used.
    auto put16 = [&](std::size_t at, std::uint32_t v)
    {
        b[at] = std::uint8_t(v);
        b[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v)
    {
        // Low half first, so 0x00030002 lands as the bytes 02 00 03 00.
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // Total length of the block, then the fixed part's length; a test passes 48 here so that the
    // block does not count.
    put16(0, 92);
    put16(2, valueLength);
    const char* key = "VS_VERSION_INFO";
    // Only each character's low byte is written; the high byte and the two-byte terminator come
    // from the zero fill.
    for (std::size_t i = 0; key[i] != 0; ++i)
        b[6 + 2 * i] = std::uint8_t(key[i]);
    // The fixed part holds the signature, the structure version, then the file version as two
    // 32-bit words; everything after it up to byte 91 is left zero.
    put32(40, signature);
    put32(44, 0x00010000);
    put32(48, ms);
    put32(52, ls);
    put32(56, ms); // product version
    put32(60, ls);
    return b;
}

// Writes the parts back to back into folder/name and returns that file.
juce::File writeFile(const juce::File& folder, const juce::String& name,
                     const std::vector<std::vector<std::uint8_t>>& parts)
{
    juce::File file = folder.getChildFile(name);
    juce::FileOutputStream out(file);
    // Rewinding and truncating make a reused name replace the earlier content instead of growing
    // it. This matters where a loop writes the same file name for each case.
    out.setPosition(0);
    out.truncate();
    for (const auto& part : parts)
        out.write(part.data(), part.size());
    // The stream is closed when the function returns, so the returned file holds all the parts.
    return file;
}

// Bytes placed around a version block, so that the reader has to search for the block.
std::vector<std::uint8_t> filler(std::size_t n, std::uint8_t value = 0x5A)
{
    return std::vector<std::uint8_t>(n, value);
}

TEST(AboutTexts, DriverVersionLeavesOutZeroLowerBytes)
{
    // The word's four bytes give the four parts. The first two always show; the third and the
    // fourth each show only when not zero, so 0x05030001 gives 5.3.1 rather than 5.3.0.1.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x05030000, "5.3"},     {0x05030200, "5.3.2"}, {0x05030001, "5.3.1"},
        {0x05030201, "5.3.2.1"}, {0x00000000, "0.0"},   {0xFFFFFFFF, "255.255.255.255"},
    };
    for (const auto& [word, text] : cases)
    {
        // Starting from a non-empty text checks that the result replaces what the output held.
        juce::String out = "stale";
        formatDriverVersion(out, word);
        EXPECT_EQ(juce::String(text), out) << std::hex << word;
    }
}

class FileVersionTest : public ::testing::Test
{
protected:
    // Passes a non-empty text in, so an empty result shows that the function cleared it.
    juce::String versionOf(const juce::File& file)
    {
        juce::String text = "stale";
        getFileVersionString(file, text);
        return text;
    }
    testsupport::TempDir temp;
    juce::File folder{juce::String(temp.path())};
};

TEST_F(FileVersionTest, EachLowerPartOnlyWhenNotZero)
{
    struct Case
    {
        std::uint32_t ms, ls;
        const char* text;
    };
    // Each 32-bit word shows its high half before its low half. For example, 0x00010002 then
    // 0x00000005 gives 1.2, drops the zero third part, and ends with 5.
    const Case cases[] = {
        {0x00020001, 0x00000000, "2.1"},
        {0x00020001, 0x00030000, "2.1.3"},
        {0x00020001, 0x00030004, "2.1.3.4"},
        {0x00010002, 0x00000005, "1.2.5"},
    };
    for (const Case& c : cases)
    {
        // Every case uses the same file name; writeFile truncates it, so each case reads only its
        // own block, found after 1000 filler bytes.
        const juce::File file =
            writeFile(folder, "module.dll", {filler(1000), versionBlock(c.ms, c.ls), filler(40)});
        EXPECT_EQ(juce::String(c.text), versionOf(file));
    }
}

TEST_F(FileVersionTest, NoResourceGivesAnEmptyText)
{
    // Covers a file that does not exist and a file with no block at all.
    EXPECT_EQ(juce::String(), versionOf(folder.getChildFile("missing.dll")));
    EXPECT_EQ(juce::String(), versionOf(writeFile(folder, "plain.dll", {filler(5000)})));
    // A fixed part of another length, or without its signature, does not count.
    EXPECT_EQ(juce::String(),
              versionOf(writeFile(folder, "short.dll", {versionBlock(0x20001, 0, 48)})));
    EXPECT_EQ(juce::String(),
              versionOf(writeFile(folder, "nosig.dll", {versionBlock(0x20001, 0, 52, 0)})));
    // Cut off inside the fixed part.
    auto cut = versionBlock(0x20001, 0);
    // Cut at 50 bytes, the block ends inside the fixed part: ten bytes after the signature and
    // before the file version's low word.
    cut.resize(50);
    EXPECT_EQ(juce::String(), versionOf(writeFile(folder, "cut.dll", {filler(10), cut})));
}

TEST_F(FileVersionTest, FoundAfterDecoysAndAcrossReadChunks)
{
    // The key text alone (as a string constant in a program would be), then the real block
    // straddling the reader's 1 MiB chunks.
    auto decoy = versionBlock(0x90009, 0, 0);
    const std::size_t mib = 1 << 20;
    // filler(offset - 92) puts the real block's first byte at offset. At 1 MiB - 40 the fixed part
    // crosses the chunk boundary, and at - 6 the key does. At - 93 the block ends one byte before
    // the boundary, and at + 1 it lies wholly in the second chunk.
    for (std::size_t offset : {mib - 40, mib - 6, mib - 93, mib + 1})
    {
        const juce::File file = writeFile(
            folder, "big.dll",
            {decoy, filler(offset - decoy.size()), versionBlock(0x30002, 0x10000), filler(64)});
        // 0x30002 gives 3.2, 0x10000 adds 1, and the zero fourth part is dropped.
        EXPECT_EQ(juce::String("3.2.1"), versionOf(file)) << offset;
    }
}

//==============================================================================
class AboutTest : public SettingsTest
{
protected:
    void TearDown() override
    {
        // The content is built on host, so it is destroyed before the base teardown; clearing the
        // override keeps later tests on the real system folder.
        content.reset();
        folders::setSystemFolderOverride({});
        SettingsTest::TearDown();
    }

    void openAbout(const std::string& profile)
    {
        // settle lets the page's queued work finish before the box is built from the page's state.
        openPage(profile, true);
        settle();
        content = std::make_unique<AboutDlgContent>(host.get());
    }

    // Reads one column of the version list. A row without a label gives "(none)", which tells a
    // missing label apart from an empty one.
    std::vector<juce::String> column(bool valuesColumn)
    {
        KrVersions* list = content->getVersions();
        std::vector<juce::String> texts;
        for (int row = 0; row < list->getNumRows(); ++row)
        {
            juce::Label* label = valuesColumn ? list->getValueLabel(row) : list->getNameLabel(row);
            texts.push_back(label != nullptr ? label->getText() : "(none)");
        }
        return texts;
    }

    testsupport::TempDir temp;
    juce::File systemDir{juce::String(temp.path())};
    std::unique_ptr<AboutDlgContent> content;
};

TEST_F(AboutTest, VersionListWithAnFpga)
{
    folders::setSystemFolderOverride(systemDir);
    // The ASIO driver file goes where folders::moduleFile expects it, with version 4.2.7 (0x40002
    // gives 4.2, and 0x70000 gives 7).
    writeFile(systemDir, folders::moduleFile(systemDir, KrVersions::asioDriverFile).getFileName(),
              {filler(300), versionBlock(0x40002, 0x70000)});
    // 0x05030200 shows as 5.3.2, with its zero last byte dropped.
    driver().setDriverVersion(0x05030200);
    openAbout("marrowick2"); // ARM 5.7.3, FPGA 3.2.0

    EXPECT_EQ(
        (std::vector<juce::String>{"WDM driver", "ASIO driver", "Console", "ARM firmware", "FPGA"}),
        column(false));
    // The firmware and console rows are compared with the same formatters run directly. The test
    // therefore does not depend on the profile's exact numbers or on the test binary's own
    // version.
    juce::String arm, fpga;
    formatFirmwareVersion(arm, device->getCaps().getArmVersion());
    formatFirmwareVersion(fpga, device->getCaps().getFpgaVersion());
    juce::String console;
    getFileVersionString(juce::File::getSpecialLocation(juce::File::currentExecutableFile),
                         console);
    EXPECT_EQ((std::vector<juce::String>{"5.3.2", "4.2.7", console, arm, fpga}), column(true));

    KrVersions* list = content->getVersions();
    EXPECT_EQ(juce::Rectangle<int>(295, 30, 220, 170), list->getBounds());
    EXPECT_EQ(juce::String("Version information"), list->getText());
    // Row r's labels sit at y = 20 + 22r, so the fifth row (r = 4) is at 108.
    for (int row = 0; row < 5; ++row)
    {
        EXPECT_EQ(juce::Rectangle<int>(26, 20 + 22 * row, 100, 20),
                  list->getNameLabel(row)->getBounds());
        EXPECT_EQ(juce::Rectangle<int>(136, 20 + 22 * row, 70, 20),
                  list->getValueLabel(row)->getBounds());
    }
    // Each row is copied as its name, a space and its value, ended by CR LF.
    EXPECT_EQ("WDM driver 5.3.2\r\nASIO driver 4.2.7\r\nConsole " + console + "\r\nARM firmware " +
                  arm + "\r\nFPGA " + fpga + "\r\n",
              list->getClipboardText());
}

TEST_F(AboutTest, VersionListWithoutAnFpgaAndWithoutTheAsioDriver)
{
    folders::setSystemFolderOverride(systemDir); // no ASIO driver file there
    openAbout("kestrane12a");                    // DSP, no FPGA
    const auto names = column(false);
    // Without an FPGA, the fifth row is the DSP firmware.
    EXPECT_EQ(juce::String("DSP firmware"), names[4]);
    juce::String dsp;
    formatFirmwareVersion(dsp, device->getCaps().getDspVersion());
    const auto values = column(true);
    // The missing driver file gives an empty value rather than a missing label.
    EXPECT_EQ(juce::String(), values[1]);
    EXPECT_EQ(dsp, values[4]);
}

TEST_F(AboutTest, AsioDriverRowShowsTheBuiltDriversVersion)
{
    // No override: the system folder of this build, where the driver library is built.
    juce::StringArray parts = juce::StringArray::fromTokens(ZUMO_ASIO_VERSION, ".", "");
    // The macro must have four dotted parts for the trimming below.
    ASSERT_EQ(4, parts.size());
    for (int i = 3; i >= 2; --i)
        if (parts[i] == "0")
            parts.remove(i);
    openAbout("marrowick2");
    EXPECT_EQ(parts.joinIntoString("."), column(true)[1]);
}

TEST_F(AboutTest, WithoutTheSystemFolderOnlyTheDriverRowHasAValue)
{
    // The override is a child of the temporary folder whose name is 270 characters long.
    folders::setSystemFolderOverride(
        systemDir.getChildFile(juce::String::repeatedString("x", 270)));
    driver().setDriverVersion(0x01020000);
    openAbout("marrowick2");
    // Only the WDM driver row gets a value label; the other rows have none.
    EXPECT_EQ((std::vector<juce::String>{"1.2", "(none)", "(none)", "(none)", "(none)"}),
              column(true));
    // The clipboard still lists every row's name, each followed by an empty value.
    EXPECT_EQ(juce::String("WDM driver 1.2\r\nASIO driver \r\nConsole \r\nARM firmware \r\nFPGA "
                           "\r\n"),
              content->getVersions()->getClipboardText());
}

TEST_F(AboutTest, MakersAndGuitarFirmsBox)
{
    struct Case
    {
        const char* profile;
        bool guitarFirm;
        int linkY;
        int logoWidth;
    };
    // Two profiles, one with the guitar vendor id; the link's y position and the logo's width
    // depend on which one is open.
    for (const Case& c : {Case{"kolmar", false, 165, 101}, Case{"kolmarg", true, 125, 105}})
    {
        openAbout(c.profile);
        EXPECT_EQ(c.guitarFirm, device->getVendorId() == buildsettings::vendorIdGuitar);
        EXPECT_EQ(530, content->getWidth());
        EXPECT_EQ(260, content->getHeight());
        juce::HyperlinkButton* link = content->getWebLink();
        EXPECT_EQ(juce::Rectangle<int>(0, c.linkY, 295, 20), link->getBounds());
        // The link shows its URL's domain, and that domain is not empty.
        EXPECT_EQ(link->getURL().getDomain(), link->getButtonText());
        EXPECT_FALSE(link->getButtonText().isEmpty());
        EXPECT_EQ(juce::Colours::white, link->findColour(juce::HyperlinkButton::textColourId));
        EXPECT_EQ(c.logoWidth, content->getLogo().getWidth());
        EXPECT_EQ(66, content->getLogo().getHeight());

        EXPECT_EQ(juce::Rectangle<int>(225, 218, 80, 22), content->getCloseButton()->getBounds());
        EXPECT_EQ(juce::String("Close"), content->getCloseButton()->getButtonText());
        EXPECT_TRUE(content->getCloseButton()->isRegisteredForShortcut(
            juce::KeyPress(juce::KeyPress::escapeKey)));
        EXPECT_EQ(juce::Rectangle<int>(325, 218, 160, 22), content->getUpdateButton()->getBounds());
        EXPECT_EQ(juce::String("Update Kolmar"), content->getUpdateButton()->getButtonText());
        EXPECT_EQ(juce::Rectangle<int>(345, 166, 120, 22), content->getCopyButton()->getBounds());
        EXPECT_EQ(juce::String("Copy to clipboard"), content->getCopyButton()->getButtonText());

        // Drawn on the page's dark background.
        const juce::Image image = content->createComponentSnapshot(content->getLocalBounds());
        // A pixel near the corner shows the dark page background.
        EXPECT_EQ(juce::Colour(15, 15, 15), image.getPixelAt(2, 2));
        // Both the content and the page are cleared, so the next case opens its profile fresh.
        content.reset();
        closePage();
    }
}

// Answers the update question and notes whether the status poll was stopped meanwhile.
class TimerWatcher : public dialogs::Responder
{
public:
    // Keeps the responder that was in place at construction, so the test can put it back.
    explicit TimerWatcher(juce::Timer& t) : timer(t) { previous = dialogs::getResponder(); }
    int answer(const dialogs::Box& box) override
    {
        // Each question is recorded for the checks made after the click.
        boxes.push_back(box);
        // Sampled while the question is open, which is when the poll has to be stopped.
        timerRanDuringQuestion = timer.isTimerRunning();
        return 1; // "No"
    }
    // If the box asks for a file, none is chosen.
    bool chooseFile(const dialogs::FileRequest&, juce::File&) override { return false; }
    juce::Timer& timer;
    dialogs::Responder* previous;
    std::vector<dialogs::Box> boxes;
    // Starts true, so only an observed stopped timer turns it false.
    bool timerRanDuringQuestion = true;
};

struct PollTimer : juce::Timer
{
    // The callback does nothing; the test checks only whether the timer runs and at what interval.
    void timerCallback() override {}
};

TEST_F(AboutTest, ForcedUpdateStopsTheStatusPollWhileItAsks)
{
    openAbout("marrowick2");
    PollTimer poll;
    poll.startTimer(100);
    // The box stops and restarts this timer around its question.
    AboutDlgContent::setApplicationTimer(&poll);
    TimerWatcher watcher(poll);
    dialogs::setResponder(&watcher);

    click(content->getUpdateButton());
    // Restored before the checks, so a failed assertion cannot leave the watcher in place.
    dialogs::setResponder(watcher.previous);
    AboutDlgContent::setApplicationTimer(nullptr);

    ASSERT_EQ(1u, watcher.boxes.size());
    EXPECT_TRUE(watcher.boxes[0].message.endsWith(AboutDlgContent::updatePrompt));
    EXPECT_EQ(juce::StringArray({"Yes", "No"}), watcher.boxes[0].buttons);
    EXPECT_FALSE(watcher.timerRanDuringQuestion);
    // Afterwards the poll runs again at its old 100 ms interval.
    EXPECT_TRUE(poll.isTimerRunning());
    EXPECT_EQ(100, poll.getTimerInterval());
    EXPECT_FALSE(content->getUpdateButton()->getToggleState()) << "no tick on the button";
}

TEST_F(AboutTest, LogoInTheCornerOfTheMixerPage)
{
    openPage("kolmarg", true);
    juce::Component pageBox;
    pageBox.setSize(653, 506);
    LogoBox logo(host.get(), &pageBox);
    EXPECT_EQ(&pageBox, logo.getParentComponent());
    EXPECT_TRUE(logo.isVisible());
    EXPECT_TRUE(logo.isOpaque());
    // The logo sits in the top right corner of the 653-wide box: 653 - 113 = 540.
    EXPECT_EQ(juce::Rectangle<int>(540, 0, 113, 44), logo.getBounds());
    EXPECT_EQ(juce::String("logo box"), logo.getName());
    const juce::Image image = logo.createComponentSnapshot(logo.getLocalBounds());
    EXPECT_EQ(juce::Colour(15, 15, 15), image.getPixelAt(0, 0));
    EXPECT_FALSE(createCornerLogo(true).isNull());
}

//==============================================================================
// The About button runs the box modally with the console window disabled.
class AboutOnDisplay : public AboutTest
{
protected:
    void SetUp() override
    {
        AboutTest::SetUp();
        ZUMO_NEEDS_DISPLAY();
    }
};

TEST_F(AboutOnDisplay, AboutButtonRunsTheBoxWithTheWindowDisabled)
{
    openPage("marrowick2", true);
    settle();
    bool windowDisabledMeanwhile = false;
    bool sawBox = false;
    // Fires every 20 ms inside the modal loop that the click starts.
    struct Closer : juce::Timer
    {
        std::function<void()> action;
        void timerCallback() override { action(); }
    } closer;
    closer.action = [&]
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        auto* box = dynamic_cast<AboutDlg*>(modal);
        // Ticks that fire before the About box is modal do nothing.
        if (box == nullptr)
            return;
        sawBox = true;
        windowDisabledMeanwhile = !host->isEnabled();
        auto* about = dynamic_cast<AboutDlgContent*>(box->getContentComponent());
        // A failed assertion here ends only the lambda, not the test.
        ASSERT_NE(nullptr, about);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(juce::String("About"), box->getName());
        // Stopped first, so that a later tick cannot click again.
        closer.stopTimer();
        // Closing ends the modal run, which lets the About button's click return.
        about->getCloseButton()->triggerClick();
    };
    closer.startTimer(20);
    page->getAboutButton()->triggerClick();
    pump(); // the click runs the box until it closes
    EXPECT_TRUE(sawBox);
    EXPECT_TRUE(windowDisabledMeanwhile);
    // After the box closes, the window is enabled again and nothing is modal.
    EXPECT_TRUE(host->isEnabled());
    EXPECT_EQ(nullptr, juce::Component::getCurrentlyModalComponent());
}
} // namespace
