// The Tallyscope program on a private X server with a window manager, driven the way a
// user drives it: keys through the server's own routing (xdotool), restarts between runs.
// The simulated driver runs in this process and serves the program's requests.
#include "device/zhwlist.h"
#include "diagnostics/DeviceRequests.h"
#include "diagnostics/Report.h"
#include "diagnostics/TallyscopeApp.h"
#include "platform/Registry.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/SimFixture.h"
#include "tests/support/TestProcess.h"
#include "tests/support/WindowsOnServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace
{
using testsupport::TestProcess;

// Polls a condition that no event of ours signals (the state of another process or of
// the X server), until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class TallyscopeProgram : public testsupport::SimDriverFixture
{
protected:
    void SetUp() override
    {
        SimDriverFixture::SetUp();
        ASSERT_TRUE(display.ok()) << "Xvfb with openbox did not start";
        server = std::make_unique<testsupport::WindowsOnServer>(display.display());
        ASSERT_TRUE(server->ok());
        std::filesystem::create_directories(home.path() + "/Documents");
        // The registry stand-in of this test, also read and written here.
        ::setenv(platform::registry::registryDirVariable, registry.path().c_str(), 1);
    }
    void TearDown() override
    {
        program.reset();
        server.reset();
        ::unsetenv(platform::registry::registryDirVariable);
        SimDriverFixture::TearDown();
    }

    std::vector<std::string> environment() const
    {
        std::vector<std::string> env{"DISPLAY=" + display.display(), "HOME=" + home.path(),
                                     "XDG_RUNTIME_DIR=" + runtime.path(),
                                     "XDG_CONFIG_HOME=" + home.path() + "/.config"};
#if defined(__SANITIZE_ADDRESS__)
        // The toolkit unloads the X libraries at its end, after which LeakSanitizer cannot
        // tell whose allocations it finds; preloaded, they stay mapped and the suppressions
        // of their lifetime allocations apply.
        env.push_back("LD_PRELOAD=libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 "
                      "libXrender.so.1 libXrandr.so.2");
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0");
        env.push_back(std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS);
#endif
        return env;
    }

    // xdotool with these arguments; its output lines, or nullopt when it failed.
    std::optional<std::vector<std::string>> xdotool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        TestProcess tool(argv, {"DISPLAY=" + display.display()});
        std::vector<std::string> lines;
        std::string line;
        while (tool.readLine(line, 30000))
            lines.push_back(line);
        int status = 0;
        if (!tool.waitExit(status, 30000) || testsupport::exitCodeOf(status) != 0)
            return std::nullopt;
        return lines;
    }

    // The visible windows with exactly this title.
    std::vector<std::string> windowsNamed(const std::string& title)
    {
        return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"})
            .value_or(std::vector<std::string>{});
    }

    // Starts the program and waits for its main window; its X window id.
    std::string start()
    {
        program =
            std::make_unique<TestProcess>(std::vector<std::string>{TALLYSCOPE}, environment());
        std::string window;
        EXPECT_TRUE(eventually(
            [&]
            {
                const auto found = windowsNamed("Tallyscope");
                if (found.size() == 1)
                    window = found.front();
                return !window.empty();
            }))
            << "no main window";
        return window;
    }

    // Gives the window the system's focus, as a click on its title bar would, and waits
    // until it is there. (xdotool's own --sync gives up quietly at a moment when no window
    // is active.)
    void activate(const std::string& window)
    {
        ASSERT_TRUE(xdotool({"windowactivate", window}));
        ASSERT_TRUE(hasFocusSoon(window));
    }

    // Waits until the window has the keyboard focus, where typed keys go, and the window
    // manager holds it active, where the manager's own keys act: the program may take the
    // focus before the manager has made its window active.
    ::testing::AssertionResult hasFocusSoon(const std::string& window)
    {
        const unsigned long id = std::stoul(window);
        if (eventually([&] { return server->focused() == id && server->active() == id; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "window " << window << " did not get the focus";
    }

    void key(const std::string& name)
    {
        ASSERT_TRUE(xdotool({"key", name}));
    }

    void click(const std::string& window, int x, int y)
    {
        ASSERT_TRUE(xdotool({"mousemove", "--sync", "--window", window, std::to_string(x),
                             std::to_string(y), "click", "1"}));
    }

    // The program ends, with exit code 0.
    ::testing::AssertionResult programEnds()
    {
        int status = 0;
        if (!program->waitExit(status, 30000))
            return ::testing::AssertionFailure() << "still running";
        if (testsupport::exitCodeOf(status) != 0)
            return ::testing::AssertionFailure() << "ended with status " << status;
        return ::testing::AssertionSuccess();
    }

    // Runs a command with the display set; its output lines.
    std::vector<std::string> outputOf(const std::vector<std::string>& argv)
    {
        TestProcess tool(argv, {"DISPLAY=" + display.display()});
        std::vector<std::string> lines;
        std::string line;
        while (tool.readLine(line, 30000))
            lines.push_back(line);
        int status = 0;
        tool.waitExit(status, 30000);
        return lines;
    }

    // The outer window's top-left on the screen: the client area's, less the frame that the
    // window manager put around it.
    juce::Point<int> framePosition(const std::string& window)
    {
        juce::Point<int> client{-1, -1};
        for (const auto& line : outputOf({"/usr/bin/xwininfo", "-id", window}))
        {
            const juce::String text(line);
            if (text.contains("Absolute upper-left X:"))
                client.x = text.fromLastOccurrenceOf(":", false, false).getIntValue();
            if (text.contains("Absolute upper-left Y:"))
                client.y = text.fromLastOccurrenceOf(":", false, false).getIntValue();
        }
        juce::StringArray extents; // left, right, top, bottom
        for (const auto& line : outputOf({"/usr/bin/xprop", "-id", window, "_NET_FRAME_EXTENTS"}))
            if (const juce::String text(line); text.contains("="))
                extents.addTokens(text.fromFirstOccurrenceOf("=", false, false), ",", "");
        if (extents.size() != 4)
            return {-1, -1};
        return client - juce::Point<int>(extents[0].getIntValue(), extents[2].getIntValue());
    }

    static std::string registryValue(const char* name)
    {
        return platform::registry::getStringValue(std::string(diag::registryKeyPath) + "\\" + name,
                                                  "missing");
    }

    sim::DeviceId plugNamed(const std::string& key, const std::string& name)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        return driver().plug(*sim::findProfile(key), options);
    }

    // The device's overflow counter as another client of the driver reads it.
    std::uint32_t overflows()
    {
        zhwlist list(0, nullptr);
        auto devices = list.getSnapshot();
        if (devices.empty() || devices.front()->open() != 0)
            return 0xFFFFFFFFu;
        diag::DeviceRequests requests(devices.front());
        std::uint32_t fifo = 0, p5 = 0, underruns = 0, overflowCount = 0, sync = 0;
        const bool read = requests.readStatistics(fifo, p5, underruns, overflowCount, sync) == 0;
        devices.front()->close();
        return read ? overflowCount : 0xFFFFFFFFu;
    }

    testsupport::PrivateDisplay display{testsupport::PrivateDisplay::Manager::openbox,
                                        "1024x768x24"};
    std::unique_ptr<testsupport::WindowsOnServer> server; // the test's own look at the display
    testsupport::TempDir home, runtime, registry;
    std::unique_ptr<TestProcess> program;
};

// With one device the buttons are centred on (85, 619), (170, 619) and (255, 619).
constexpr int buttonsY = 619;
constexpr int saveX = 85;
constexpr int eventsX = 255;

TEST_F(TallyscopeProgram, EscapeRightAfterStartEndsIt)
{
    plugNamed("kestrane12", "Dev A");
    const std::string window = start();
    ASSERT_FALSE(window.empty());
    activate(window);
    key("Escape");
    EXPECT_TRUE(programEnds());
}

TEST_F(TallyscopeProgram, ReturnAfterSaveAndItsMessageResetsInsteadOfSavingAgain)
{
    const auto id = plugNamed("kestrane12", "Dev A");
    driver().device(id).setHwCounter(0, 7); // overflows
    const std::string window = start();
    ASSERT_FALSE(window.empty());
    activate(window);

    click(window, saveX, buttonsY);
    std::vector<std::string> shown;
    ASSERT_TRUE(eventually([&] { return (shown = windowsNamed("Tallyscope")).size() == 2; }))
        << "no message box";
    // The box takes the focus, and its OK takes Return; then the main window has the focus
    // again.
    ASSERT_TRUE(hasFocusSoon(shown[0] == window ? shown[1] : shown[0]));
    key("Return");
    ASSERT_TRUE(eventually([&] { return windowsNamed("Tallyscope").size() == 1; }));
    activate(window);
    key("Return");

    EXPECT_TRUE(eventually([&] { return overflows() == 0; })) << "Return did not reset";
    const juce::String report = juce::File(home.path() + "/Documents")
                                    .getChildFile(diag::reportFileName)
                                    .loadFileAsString();
    EXPECT_TRUE(report.contains("Tallyscope report"));
    EXPECT_EQ(report.indexOf("Tallyscope report"), report.lastIndexOf("Tallyscope report"))
        << "a second report was saved";
    EXPECT_EQ(windowsNamed("Tallyscope").size(), 1u) << "a second message box";

    key("Escape");
    EXPECT_TRUE(programEnds());
}

TEST_F(TallyscopeProgram, EscapeAfterTheEventWindowClosesEndsIt)
{
    plugNamed("kestrane12", "Dev A");
    const std::string window = start();
    ASSERT_FALSE(window.empty());
    activate(window);

    click(window, eventsX, buttonsY);
    std::vector<std::string> events;
    ASSERT_TRUE(eventually([&] { return (events = windowsNamed("Event log")).size() == 1; }));
    activate(events.front());
    key("Escape"); // closes the event window
    ASSERT_TRUE(eventually([&] { return windowsNamed("Event log").empty(); }));
    activate(window);
    key("Escape");
    EXPECT_TRUE(programEnds());
}

TEST_F(TallyscopeProgram, WindowPositionStaysPutAcrossRestarts)
{
    plugNamed("kestrane12", "Dev A");
    diag::saveWindowPosition(200, 150);

    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE(run);
        const std::string window = start();
        ASSERT_FALSE(window.empty());
        // The window manager has framed the window once it is active.
        activate(window);
        EXPECT_EQ(framePosition(window), juce::Point<int>(200, 150));
        // Closed through the window manager, as by the title bar's button. (Its close key
        // was now and then left unanswered by the manager itself.)
        server->close(std::stoul(window));
        ASSERT_TRUE(programEnds());
        EXPECT_EQ(registryValue("x"), "200");
        EXPECT_EQ(registryValue("y"), "150");
    }
}
} // namespace
