// Windows on a display: the main window's saved position and the event-log window with
// its save task. Run under Xvfb (run-with-display.sh).
#include "device/zhwlist.h"
#include "diagnostics/EventWindow.h"
#include "diagnostics/Report.h"
#include "diagnostics/TallyscopeApp.h"
#include "platform/Registry.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NeedsDisplay.h"
#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

using namespace diag;

namespace
{
// JUCE loads the X libraries itself and unloads them on shutdown; kept mapped, their own
// allocations stay attributable (tests/firmware/lsan.supp names them).
class KeepXLibraries : public ::testing::Environment
{
public:
    // Runs once, before any test, because the object below registers it as a global environment.
    // RTLD_NODELETE keeps each library mapped even after JUCE later closes it. The handles and any
    // dlopen failure are ignored, so a library that cannot be loaded does not stop the run.
    void SetUp() override
    {
        for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1",
                                "libXinerama.so.1", "libXrender.so.1", "libXrandr.so.2"})
            ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    }
};

// Only the registration matters: AddGlobalTestEnvironment runs during static initialisation, and
// GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const keepXLibraries =
    ::testing::AddGlobalTestEnvironment(new KeepXLibraries);

// Each test gets JUCE's GUI set up, a simulated driver from the base fixture, and its own registry
// directory named through the environment variable that the registry functions read.
class DiagnosticsOnDisplay : public testsupport::SimDriverFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, so its driver exists before any device is plugged or any
        // window is built.
        SimDriverFixture::SetUp();
        ZUMO_NEEDS_DISPLAY();
        ::setenv(platform::registry::registryDirVariable, registry.path().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv(platform::registry::registryDirVariable);
        SimDriverFixture::TearDown();
    }

    // Plugs a simulated device of the profile with this key, under a unique name that later shows
    // up in the event rows as "Dev A:…". The result is the driver's id for that device.
    sim::DeviceId plugNamed(const std::string& key, const std::string& name)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        return driver().plug(*sim::findProfile(key), options);
    }

    // Must be set up before any window, tab or message box is created in a test body.
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TempDir registry;
    // Target folder for the saved event report.
    testsupport::TempDir files;
};

// "missing" comes back for an absent value, so a position that was never stored fails the
// comparison instead of matching an empty string.
std::string registryText(const char* name)
{
    return platform::registry::getStringValue(std::string(registryKeyPath) + "\\" + name,
                                              "missing");
}
} // namespace

// The stored position is the outer window's, frame included; the program's restarts under
// a window manager are in TallyscopeProgramTest.
TEST_F(DiagnosticsOnDisplay, MainWindowKeepsItsPosition)
{
    plugNamed("kestrane12", "Dev A");
    zhwlist list(0, nullptr);
    // Stored before the window exists, so the constructor takes 210, 140 as its starting frame
    // position.
    saveWindowPosition(210, 140);
    {
        AppWindow window(list, 10, 10, [] {});
        EXPECT_TRUE(window.isOnDesktop());
        EXPECT_FALSE(window.isVisible()) << "shown before its size and place were set";
        EXPECT_EQ(window.getContent().getWidth(), 340);
        EXPECT_EQ(window.getFramePosition(), juce::Point<int>(210, 140));
        // Moved away from the loaded value, so the later reads show that the stored pair comes
        // from the window's final place, not from the earlier save.
        window.setFramePosition(260, 180);
    }
    EXPECT_EQ(registryText("x"), "260");
    EXPECT_EQ(registryText("y"), "180");
}

// 600 entries, alternating between the two devices, so each device tab holds 300 rows and the
// aggregate tab holds all 600.
TEST_F(DiagnosticsOnDisplay, EventWindowTabsAndSave)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("kestrane8", "Dev B");
    for (std::uint32_t i = 0; i < 600; ++i)
    {
        // Timestamps rise by 10 from 1000. The last row's "5.990" matches (6990 − 1000) / 1000,
        // and its "10" matches the step from the row before.
        const std::uint32_t ts = 1000 + i * 10;
        driver()
            .device(i % 2 == 0 ? a : b)
            .appendEventLogEntry({ts, 0, 1000000, 0, i % 24, i, 0, 0});
    }
    zhwlist list(0, nullptr);
    // As the main window does when it builds its columns.
    for (const auto& device : list.getSnapshot())
        ASSERT_EQ(device->open(), 0);
    // The devices were opened just above, as the main window would open them, before this window
    // reads their logs.
    EventDisplayWindow window(nullptr, list);
    auto* content = dynamic_cast<EventDisplayWindowContent*>(window.getContentComponent());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getWidth(), 800);
    EXPECT_EQ(content->getHeight(), 600);
    EventTabs& tabs = content->getTabs();
    // One tab per device plus "Aggregate" at index 2.
    ASSERT_EQ(tabs.getNumTabs(), 3);
    EXPECT_EQ(tabs.getTabNames()[2], "Aggregate");
    EXPECT_EQ(tabs.getTabBackgroundColour(2), juce::Colour(0xFF00FFFF));
    auto* first = dynamic_cast<EventList*>(tabs.getTabContentComponent(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getNumRows(), 300);
    auto* aggregate = dynamic_cast<EventList*>(tabs.getTabContentComponent(2));
    ASSERT_NE(aggregate, nullptr);
    EXPECT_EQ(aggregate->getNumRows(), 600);

    // Save the aggregate table through the chooser and the progress thread.
    tabs.setCurrentTabIndex(2);
    // Intercepts file choosers and message boxes. chooseWith queues the file to answer the next
    // chooser with.
    testsupport::DialogRecorder dialogs;
    const juce::File target(files.path() + "/events.txt");
    dialogs.chooseWith({target});
    // The file is read straight after this call, so the save through the progress thread has
    // finished by the time the call returns.
    tabs.saveEventReport();
    const auto requests = dialogs.fileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].title, "Save event report");
    EXPECT_EQ(requests[0].pattern, "*.txt");
    EXPECT_FALSE(requests[0].initialLocation.getFileName().containsChar(':'));

    juce::StringArray lines;
    // Splitting on "\n" leaves the "\r" on each line, so every row is expected to end in CRLF.
    lines.addTokens(target.loadFileAsString(), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 600);
    EXPECT_EQ(lines[0], "000000,0.000,0,Dev A:0,Listen attach\r");
    EXPECT_EQ(lines[599], "000599,5.990,10,Dev B:599,Debug counts\r");
    EXPECT_TRUE(dialogs.boxes().empty());

    // A full disk: the failure is told and the file saved before is kept whole.
    const juce::String saved = target.loadFileAsString();
    dialogs.chooseWith({target});
    {
        // Caps writes at half the existing file's size, so the second save fails partway through.
        // The cap lasts only for this scope.
        testsupport::FileSizeLimit full(static_cast<rlim_t>(target.getSize()) / 2);
        tabs.saveEventReport();
    }
    // The earlier report is intact, so a failed save must not truncate the target.
    EXPECT_EQ(target.loadFileAsString(), saved);
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Tallyscope");
    EXPECT_EQ(boxes[0].message, reportFailedText);
}
