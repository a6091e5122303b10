// The main window's content against the simulated driver: columns follow the device
// list, the tick converts with the performance frequency, the buttons act on every device.
#include "diagnostics/Content.h"
#include "device/zhwlist.h"
#include "diagnostics/Report.h"
#include "diagnostics/TallyscopeApp.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace diag;

namespace
{
// Fixture that plugs named simulated devices and builds a Content over a zhwlist; each test builds
// the list after plugging, so the content starts with those devices.
class DiagnosticsContent : public testsupport::SimDriverFixture
{
protected:
    // The unique name is what the device list and the columns later report as the device's name;
    // the profile lookup is dereferenced, so the key must name an existing profile.
    sim::DeviceId plugNamed(const std::string& key, const std::string& name)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        return driver().plug(*sim::findProfile(key), options);
    }

    std::unique_ptr<Content> makeContent(zhwlist& list)
    {
        // The quit callback only counts calls, so a test can see when the content asks the program
        // to end without ending it.
        return std::make_unique<Content>(list, [this] { ++quits; });
    }

    // Runs the message loop until the content shows `columns` columns (10 s at most).
    bool waitForColumns(Content& content, int columns)
    {
        // Plug and unplug reach the content through the message loop, so the column count can only
        // change while the loop is dispatched, 10 ms per pass.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (content.getNumColumns() != columns && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return content.getNumColumns() == columns;
    }

    // Declared before the clock, so JUCE is set up before it and torn down after it, members being
    // destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI juce;
    // Virtual clock for the fixture's lifetime, so tick conversions depend on no real timer.
    platform::ScopedVirtualClock clock;
    int quits = 0;
};

// HOME for the scope, restored after.
class ScopedHome
{
public:
    // Keeps the current HOME, when one is set, so the destructor can write it back; the new path
    // always overwrites the variable.
    explicit ScopedHome(const std::string& path)
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        ::setenv("HOME", path.c_str(), 1);
    }
    ~ScopedHome() { ::setenv("HOME", previous.c_str(), 1); }

private:
    std::string previous;
};

juce::Rectangle<int> bounds(juce::Component* c)
{
    return c->getBounds();
}
} // namespace

TEST_F(DiagnosticsContent, LayoutFollowsPlugAndUnplug)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("kestrane8", "Dev B");
    // The list is built with both devices already plugged, so the content starts with two columns.
    zhwlist list(0, nullptr);
    auto content = makeContent(list);

    // With two columns the width is the 170-pixel left area, 150 per column and 20 more: 170 + 2 ×
    // 150 + 20 = 490; one column gives 340.
    EXPECT_EQ(content->getWidth(), 490);
    EXPECT_EQ(content->getHeight(), 652);
    ASSERT_EQ(content->getNumColumns(), 2);
    EXPECT_EQ(bounds(content->getColumn(0)), juce::Rectangle<int>(170, 92, 150, 504));
    EXPECT_EQ(bounds(content->getColumn(1)), juce::Rectangle<int>(320, 92, 150, 504));
    EXPECT_EQ(content->getColumn(0)->getDeviceName(), list.getDevice(0)->getName());
    // The button centres fall near a quarter, a half and three quarters of the width: 122, 245 and
    // 367 of 490 here, then 85 and 255 of 340 after the unplug.
    EXPECT_EQ(bounds(content->getSaveButton()), juce::Rectangle<int>(87, 606, 70, 26));
    EXPECT_EQ(bounds(content->getResetButton()), juce::Rectangle<int>(210, 606, 70, 26));
    EXPECT_EQ(bounds(content->getEventsButton()), juce::Rectangle<int>(332, 606, 70, 26));
    EXPECT_TRUE(content->isTimerRunning());
    // An ordinary key is not consumed; Escape is, and calls the quit callback once per press.
    EXPECT_FALSE(content->keyPressed(juce::KeyPress('a')));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(content->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(quits, 1);
    quits = 0;

    // The removal arrives through the message loop, so the test waits for the count instead of
    // checking at once.
    driver().unplug(a);
    ASSERT_TRUE(waitForColumns(*content, 1));
    EXPECT_EQ(content->getWidth(), 340);
    // The remaining device moves into column 0.
    EXPECT_EQ(content->getColumn(0)->getDeviceName(), "Dev B");
    EXPECT_EQ(content->getSaveButton()->getBounds().getCentre(), juce::Point<int>(85, 619));
    EXPECT_EQ(content->getEventsButton()->getBounds().getCentre(), juce::Point<int>(255, 619));
    EXPECT_EQ(quits, 0);

    // A new device brings back the second column and the wider window.
    plugNamed("kestrane12", "Dev C");
    ASSERT_TRUE(waitForColumns(*content, 2));
    EXPECT_EQ(content->getWidth(), 490);

    // The last device leaving ends the program.
    for (auto id : driver().devices())
        driver().unplug(id);
    // The quit request also comes through the message loop; at least one call is expected, since
    // each removal may lead to one.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (quits == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_GE(quits, 1);
    (void)b;
}

// Columns stand in the device list's order, newest first: at start the reverse of the
// driver's interface order (the order of plugging here), and an arrival goes to the left.
// A removal drops its column and an arrival adds one, so the columns never go stale.
TEST_F(DiagnosticsContent, ColumnsFollowTheDeviceListNewestFirst)
{
    plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("kestrane8", "Dev B");
    plugNamed("tessiv", "Dev C");
    zhwlist list(0, nullptr);
    auto content = makeContent(list);
    // Reads the device names shown by the columns, left to right.
    auto columnNames = [&]
    {
        std::vector<std::string> names;
        for (int i = 0; i < content->getNumColumns(); ++i)
            names.push_back(content->getColumn(i)->getDeviceName().toStdString());
        return names;
    };
    EXPECT_EQ(columnNames(), (std::vector<std::string>{"Dev C", "Dev B", "Dev A"}));

    // Removing the middle device keeps the relative order of the other two.
    driver().unplug(b);
    ASSERT_TRUE(waitForColumns(*content, 2));
    EXPECT_EQ(columnNames(), (std::vector<std::string>{"Dev C", "Dev A"}));

    plugNamed("kestrane8", "Dev D");
    ASSERT_TRUE(waitForColumns(*content, 3));
    EXPECT_EQ(columnNames(), (std::vector<std::string>{"Dev D", "Dev C", "Dev A"}));
    // Every column is laid out again in its own slot after the arrival: 170, 320 and 470.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(content->getColumn(i)->getX(), 170 + 150 * i);
}

TEST_F(DiagnosticsContent, TickConvertsWithThePerformanceFrequency)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    zhwlist list(0, nullptr);
    auto content = makeContent(list);

    // The virtual clock counts 10^9 ticks a second: 2,500,000 ticks are 2.5 ms.
    const std::int64_t maximum = 2500000;
    // The maximum is an 8-byte field and the buffer count a 4-byte one, written at their offsets
    // in the driver's statistics record.
    driver().device(a).writeStatistics(statsblock::playbackMaximum, &maximum, 8);
    const std::uint32_t count = 42;
    driver().device(a).writeStatistics(statsblock::playbackBufferCount, &count, 4);
    // Counter 4 is the FIFO level, shown as a share of 1024 (1024 is 100 %), and counter 0 the
    // overflow count shown in row 25.
    driver().device(a).setHwCounter(4, 1024);
    driver().device(a).setHwCounter(0, 6);
    // timerCallback is called directly, so one refresh happens at a known moment without waiting
    // for the timer.
    content->timerCallback();
    const Column* column = content->getColumn(0);
    // 2,500,000 ticks / 10^9 ticks a second = 2.5 ms, printed with three decimals.
    EXPECT_EQ(column->getValues().text(2), "2.500 msec");
    EXPECT_EQ(column->getValues().text(1), "42");
    EXPECT_EQ(column->getValues().text(24), "100 %");
    EXPECT_EQ(column->getValues().text(25), "6");

    // The labels follow the first device's driver information when it changes.
    ASSERT_EQ(list.getDevice(0)->setBufferSize(128), 0);
    content->timerCallback();
    const DriverInfo info = list.getDevice(0)->getLastDriverInfo();
    EXPECT_EQ(content->getBufferSizeLabel().getText(), "128 samples");
    EXPECT_EQ(content->getSampleRateLabel().getText(),
              juce::String(static_cast<int>(info.sampleRate)) + " Hz");
    // The buffer time is size over rate in milliseconds; at 48000 Hz, 128 samples would be 2.667
    // msec.
    EXPECT_EQ(content->getBufferTimeLabel().getText(),
              juce::String::formatted("%0.03f msec", 128.0 / info.sampleRate * 1000.0));

    // Reset clears the driver's record and the device's counters.
    content->buttonClicked(content->getResetButton());
    // The reset shows only after the next refresh re-reads the record and the counters.
    content->timerCallback();
    EXPECT_EQ(column->getValues().text(2), "0.000 msec");
    EXPECT_EQ(column->getValues().text(25), "0");
}

TEST_F(DiagnosticsContent, SaveReportsOutcome)
{
    plugNamed("kestrane12", "Dev A");
    zhwlist list(0, nullptr);
    auto content = makeContent(list);
    testsupport::DialogRecorder dialogs;
    testsupport::TempDir documents, home;
    // Reports go to the overridden documents folder, a temporary one.
    folders::setDocumentsFolderOverride(juce::File(documents.path()));

    // Each Save appends one whole report, so two clicks leave two reports in the same file.
    content->buttonClicked(content->getSaveButton());
    content->buttonClicked(content->getSaveButton());
    const juce::File report = juce::File(documents.path()).getChildFile(reportFileName);
    const juce::String text = report.loadFileAsString();
    EXPECT_TRUE(
        text.startsWith(juce::String::repeatedString("-", 80) + "\r\nTallyscope report\r\n"));
    // The first "Dev A" line starts the device's block, followed by its ARM version, a blank line
    // and the statistics.
    EXPECT_EQ(text.indexOf("Dev A\r\nARM code: 5.7.3\r\n\r\n   Playback count:"),
              text.indexOf("Dev A\r\n"));
    EXPECT_NE(text.lastIndexOf("Tallyscope report"), text.indexOf("Tallyscope report"));

    // A full disk: the failure is told and the reports saved before are kept whole.
    {
        // The limit leaves 100 bytes past the current file, less than one report, so the append
        // fails; the file must stay as it was, with no partial report.
        testsupport::FileSizeLimit full(static_cast<rlim_t>(report.getSize()) + 100);
        content->buttonClicked(content->getSaveButton());
    }
    EXPECT_EQ(report.loadFileAsString(), text);

    // Without a documents folder the report goes to the home folder.
    folders::setDocumentsFolderOverride(juce::File(documents.path() + "/missing"));
    {
        // HOME points at the temporary home folder for this one save only.
        ScopedHome scopedHome(home.path());
        content->buttonClicked(content->getSaveButton());
    }
    folders::setDocumentsFolderOverride(juce::File());
    EXPECT_TRUE(juce::File(home.path())
                    .getChildFile(reportFileName)
                    .loadFileAsString()
                    .startsWith(juce::String::repeatedString("-", 80)));

    const auto boxes = dialogs.boxes();
    // One message box per Save: two successes, the full-disk failure and the home-folder note.
    ASSERT_EQ(boxes.size(), 4u);
    // The home folder is named: the usual text would send the user to look elsewhere.
    const juce::String inHome =
        "There is no documents folder: the report was saved to " +
        juce::File(home.path()).getChildFile(reportFileName).getFullPathName();
    const juce::String expected[] = {reportSavedText, reportSavedText, reportFailedText, inHome};
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        EXPECT_TRUE(boxes[i].native);
        EXPECT_EQ(boxes[i].title, "Tallyscope");
        EXPECT_EQ(boxes[i].message, expected[i]) << i;
    }
}

TEST(DiagnosticsWindowPosition, RegistryValues)
{
    // Registry values are kept under the temporary folder named by this environment variable.
    testsupport::TempDir registry;
    ::setenv(platform::registry::registryDirVariable, registry.path().c_str(), 1);

    EXPECT_EQ(loadWindowCoordinate("x", 64), 64); // missing: the default
    // Both coordinates are written; a negative y of -20 comes back unchanged.
    saveWindowPosition(300, -20);
    EXPECT_EQ(loadWindowCoordinate("x", 64), 300);
    EXPECT_EQ(loadWindowCoordinate("y", 51), -20);
    // The coordinate is stored as its decimal text under the program's key.
    EXPECT_EQ(platform::registry::getStringValue("HKEY_CURRENT_USER\\Software\\Tallyscope\\x", ""),
              "300");

    // Damaged values: their leading digits, or 0 without any.
    const std::pair<const char*, int> damaged[] = {{"120px", 120}, {"wide", 0}, {"", 0}};
    // Each damaged text replaces the stored x before it is read back.
    for (const auto& [text, expected] : damaged)
    {
        ASSERT_TRUE(
            platform::registry::setStringValue("HKEY_CURRENT_USER\\Software\\Tallyscope\\x", text));
        EXPECT_EQ(loadWindowCoordinate("x", 64), expected) << text;
    }
    ::unsetenv(platform::registry::registryDirVariable);
}

TEST(DiagnosticsWindowPosition, BufferTimeText)
{
    // 256 / 48000 × 1000 = 5.333 msec.
    EXPECT_EQ(bufferTimeText(256, 48000), "5.333 msec");
    // The size is taken as unsigned: 4294967295 samples at 1 Hz are 4294967295 s, not -1.
    EXPECT_EQ(bufferTimeText(0xFFFFFFFFu, 1), "4294967295000.000 msec"); // unsigned
    // A zero rate yields 0.000 msec instead of a division by zero.
    EXPECT_EQ(bufferTimeText(256, 0), "0.000 msec");
}
