// The console program on a display: start-up options, one window per device with its
// cascade and saved position, arrivals and removals, the ways a window closes (with and
// without the final flash sync), the quit rules, the status poll and Identify on
// activation. Run under Xvfb (run-with-display.sh).
#include "tests/console/app/AppTestSupport.h"
#include "tests/support/XLibraries.h"

#include "console/app/ConsoleApp.h"
#include "console/app/ConsoleWindow.h"
#include "console/app/TopTabBar.h"
#include "console/settings/Settings.h"
#include "console/state/AppMessages.h"
#include "console/state/ConsoleState.h"
#include "device/DeviceMessages.h"
#include "device/zhwlist.h"
#include "platform/SingleInstance.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/NeedsDisplay.h"
#include "tests/support/ToolkitEvents.h"
#include "tests/support/WindowSizeLog.h"
#include "tests/support/WindowsOnServer.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

using namespace apptest;

namespace
{
constexpr std::uint32_t flashWriteCommand = 2; // CatFlash Write

class KeepXLibraries : public ::testing::Environment
{
public:
    void SetUp() override { testsupport::keepXLibrariesLoaded(); }
};

[[maybe_unused]] ::testing::Environment* const keepXLibraries =
    ::testing::AddGlobalTestEnvironment(new KeepXLibraries);

class AppOnDisplay : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ZUMO_NEEDS_DISPLAY();
        makeApp();
    }
    void TearDown() override
    {
        endApp();
        AppFixture::TearDown();
    }
    ControlHost* sentinelHost() override { return nullptr; }

    void makeApp()
    {
        app = std::make_unique<ConsoleApp>();
        app->setQuitHandler([this] { ++quits; });
        quits = 0;
    }
    void endApp()
    {
        if (app == nullptr)
            return;
        app->shutdown();
        app.reset();
    }
    void restartApp()
    {
        endApp();
        makeApp();
    }

    sim::DeviceId plugNamed(const std::string& key, const std::string& name)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        return driver().plug(*sim::findProfile(key), options);
    }

    std::vector<ConsoleWindow*> windows() const
    {
        std::vector<ConsoleWindow*> out;
        ConsoleWindow* w = app->getFirstWindow();
        for (int i = 0; i < app->getWindowCount(); ++i, w = w->next)
            out.push_back(w);
        return out;
    }
    juce::StringArray windowNames() const
    {
        juce::StringArray names;
        for (auto* w : windows())
            names.add(w->getName());
        return names;
    }
    bool waitForWindows(int count)
    {
        return pumpUntil([&] { return app->getWindowCount() == count; });
    }
    zhw::Ptr listed(sim::DeviceId device)
    {
        return app->getDeviceList()->find(driver().interfacePath(device).c_str());
    }
    void post(juce::Message* message) { app->getListener()->postMessage(message); }

    // Commands of the flash category that a device received since the log was cleared.
    int flashCommands(sim::DeviceId device)
    {
        int n = 0;
        for (const auto& e : driver().requestLog())
            if (e.device == device && e.controlCode == IOCTL_HW_COMMAND &&
                e.inputWord(4) == CatFlash)
                ++n;
        return n;
    }
    int polls(sim::DeviceId device)
    {
        int n = 0;
        for (const auto& e : driver().requestLog())
            if (e.device == device && e.controlCode == IOCTL_HW_COMMAND &&
                e.inputWord(4) == CatHwInfo && e.inputWord(5) == 1)
                ++n;
        return n;
    }
    std::vector<std::uint8_t> sessionArea(sim::DeviceId device)
    {
        auto& m = driver().device(device);
        return m.readFlashBytes(m.sessionBase(), image::bytes);
    }
    static std::vector<std::uint8_t> imageOf(const ConsoleWindow& w)
    {
        const auto* p = w.getState().data();
        return std::vector<std::uint8_t>(p, p + image::bytes);
    }
    juce::Rectangle<int> workArea() const
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return display->totalArea.getIntersection(display->userArea);
    }

    // Where windows stand, as the server shows them. The window manager carries out a move
    // in its own time, and until its answer comes back the toolkit holds the position asked
    // for; an answer still on its way may also hold an older one.
    testsupport::WindowsOnServer& server()
    {
        if (onServer == nullptr)
            onServer = std::make_unique<testsupport::WindowsOnServer>(std::getenv("DISPLAY"));
        return *onServer;
    }
    static unsigned long nativeWindow(const ConsoleWindow& w)
    {
        return reinterpret_cast<unsigned long>(w.getPeer()->getNativeHandle());
    }
    // The server shows the window where the toolkit holds it.
    bool shownAsHeld(const ConsoleWindow& w)
    {
        const auto at = server().origin(nativeWindow(w));
        return at && *at == w.getScreenPosition();
    }
    ::testing::AssertionResult whereItStands(const ConsoleWindow& w)
    {
        const auto at = server().origin(nativeWindow(w));
        return ::testing::AssertionFailure()
               << w.getName() << ": held at " << w.getScreenPosition().toString() << ", shown at "
               << (at ? at->toString() : juce::String("nowhere"));
    }

    // Waits until the window manager has framed every window and the toolkit knows each frame
    // and holds where the server shows the window. Before that the manager places a window
    // whenever it gets to it, and a move made without the frame puts the window inside it.
    ::testing::AssertionResult waitUntilFramed()
    {
        if (!server().ok())
            return ::testing::AssertionFailure() << "no connection to the server";
        for (auto* w : windows())
        {
            if (w->getPeer() == nullptr)
                return ::testing::AssertionFailure() << w->getName() << " is not on the desktop";
            if (!pumpUntil(
                    [&]
                    {
                        const auto frame = w->getPeer()->getFrameSizeIfPresent();
                        return server().framed(nativeWindow(*w)) && frame && frame->getTop() > 0 &&
                               shownAsHeld(*w);
                    }))
                return whereItStands(*w) << ", not framed";
        }
        return ::testing::AssertionSuccess();
    }
    // Moves a framed window and waits until the server shows it there.
    ::testing::AssertionResult moveAndWait(ConsoleWindow& w, juce::Point<int> to)
    {
        w.setTopLeftPosition(to);
        if (!pumpUntil([&] { return server().origin(nativeWindow(w)) == to && shownAsHeld(w); }))
            return whereItStands(w) << ", moved to " << to.toString();
        return ::testing::AssertionSuccess();
    }
    // Waits until nothing about the windows is on its way any more: the window manager has
    // dealt with every move that reached it, and the toolkit has handled every notice of one.
    // A notice handled later tells where the window stood when it is handled: after a new
    // move was asked for, the old place, where the toolkit puts the window back when it next
    // paints after a pause (as a user's "Cascade all windows" comes long after any move).
    ::testing::AssertionResult waitUntilSettled()
    {
        if (!server().waitUntilWindowManagerCaughtUp(20000))
            return ::testing::AssertionFailure() << "the window manager did not answer";
        testsupport::handleToolkitEventsSoFar();
        return ::testing::AssertionSuccess();
    }
    // Waits until the window manager has carried out a move of the window away from where
    // the server showed it, and the toolkit holds the new place.
    ::testing::AssertionResult waitUntilMovedFrom(const ConsoleWindow& w, juce::Point<int> from)
    {
        if (!pumpUntil([&] { return server().origin(nativeWindow(w)) != from && shownAsHeld(w); }))
            return whereItStands(w) << ", not moved from " << from.toString();
        return ::testing::AssertionSuccess();
    }

    // Waits until the window's hwthread has done everything queued for it before this call:
    // a control of the test's own, registered nowhere, is queued behind it and reports when
    // its turn came.
    ::testing::AssertionResult drainWindowThread(ConsoleWindow& w)
    {
        auto& drain = drains[&w];
        if (drain.sentinel == nullptr)
        {
            drain.host = std::make_unique<SentinelHost>(*w.getContent());
            drain.sentinel = std::make_unique<DrainSentinel>(drain.host.get());
            drain.sentinel->target = drain.host->getHwThread();
        }
        drain.sentinel->got.reset();
        drain.sentinel->target->queueSet(drain.sentinel.get());
        if (!drain.sentinel->got.wait(20000))
            return ::testing::AssertionFailure() << w.getName() << ": hwthread did not drain";
        return ::testing::AssertionSuccess();
    }
    struct SentinelHost : ControlHost
    {
        explicit SentinelHost(CwContent& c) : content(c) {}
        hwthread* getHwThread() const override { return content.getHwThread(); }
        void registerHwCtrl(HwCtrl*) override {}
        const HwInfoCaps& getCaps() const override { return content.getCaps(); }
        ConsoleState& getState() const override { return content.getState(); }
        zhw* getDevice() const override { return content.getDevice(); }
        ConsoleSkin* getSkin() const override { return content.getSkin(); }
        void addFaderTextBox(juce::Component*) override {}
        CwContent& content;
    };
    struct Drain
    {
        std::unique_ptr<SentinelHost> host;
        std::unique_ptr<DrainSentinel> sentinel;
    };
    // Outlive the windows' threads, which may still be leaving a sentinel's call.
    std::map<ConsoleWindow*, Drain> drains;

    std::unique_ptr<ConsoleApp> app;
    int quits = 0;
    std::unique_ptr<testsupport::WindowsOnServer> onServer;
};
} // namespace

TEST_F(AppOnDisplay, OneWindowPerAcceptedDeviceInListOrder)
{
    plugNamed("kestrane12", "Dev A");
    plugNamed("vask4", "Mixer firm"); // not one of the console's vendors
    const auto b = plugNamed("marrowick2", "Dev B");
    app->initialise("");
    EXPECT_EQ(windowNames(), juce::StringArray({"Dev B", "Dev A"})); // newest first
    EXPECT_TRUE(app->isPollRunning());
    EXPECT_EQ(quits, 0);
    for (auto* w : windows())
    {
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->getDevice()->getOpenCount(), 1);
    }
    // The list's reference, the window's and the one made here.
    EXPECT_EQ(listed(b)->getReferenceCount(), 2 + 1);

    // Neither has a saved position: both at the first cascade place, once the window manager
    // has placed both.
    int x = 0, y = 0;
    app->getCascadePosition(0, x, y);
    EXPECT_EQ(x, workArea().getWidth() / 10);
    EXPECT_EQ(y, workArea().getHeight() / 10);
    ASSERT_TRUE(waitUntilFramed());
    const auto first = windows()[0]->getScreenPosition();
    EXPECT_EQ(windows()[1]->getScreenPosition(), first);
    EXPECT_EQ(server().origin(nativeWindow(*windows()[1])), first);
}

// The native window of a console window is given the content's size and no other: made
// earlier, it passed through the toolkit's minimum size (128 x 128), and a window manager that
// answered that request late, on a loaded machine, left the window at it.
TEST_F(AppOnDisplay, AWindowReachesTheServerOnlyAtItsContentSize)
{
    plugNamed("kestrane12", "Dev A");
    plugNamed("tessiv", "Dev B");
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    testsupport::WindowSizeLog log(display);
    ASSERT_TRUE(log.ok());
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 2);
    for (auto* w : windows())
    {
        ASSERT_NE(w->getPeer(), nullptr);
        const auto id = reinterpret_cast<unsigned long>(w->getPeer()->getNativeHandle());
        ASSERT_TRUE(pumpUntil([&] { return log.settled(id); })) << w->getName();
        const juce::Point<int> size(w->getContentComponent()->getWidth(),
                                    w->getContentComponent()->getHeight());
        const auto sizes = log.sizesOf(id);
        ASSERT_FALSE(sizes.empty()) << w->getName();
        for (const auto& seen : sizes)
            EXPECT_EQ(seen.toString(), size.toString()) << w->getName();
    }
}

TEST_F(AppOnDisplay, WithoutDevicesOnlyTheProgramRuns)
{
    app->initialise("");
    EXPECT_EQ(app->getWindowCount(), 0);
    EXPECT_FALSE(app->isPollRunning());
    EXPECT_NE(app->getDeviceList(), nullptr);
    EXPECT_EQ(quits, 0);
}

TEST_F(AppOnDisplay, ForceOptionMustBeTheWholeLine)
{
    plug("kestrane12");
    struct Case
    {
        const char* line;
        bool forced, hidden;
    };
    const Case cases[] = {
        {"-forceupdate", true, false},
        {"-FORCEUPDATE", true, false},
        {"-forceupdate -hide", false, true},
        {"", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        testsupport::DialogRecorder dialogs;
        dialogs.answerWith({1}); // "No"
        restartApp();
        app->initialise(c.line);
        EXPECT_EQ(forceFirmwareUpdate, c.forced);
        EXPECT_EQ(app->isHidden(), c.hidden);
        // Forced: the update is offered, declined, and no window opens.
        EXPECT_EQ(dialogs.boxes().size(), c.forced ? 1u : 0u);
        EXPECT_EQ(app->getWindowCount(), c.forced || c.hidden ? 0 : 1);
    }
}

TEST_F(AppOnDisplay, HiddenProgramOpensWindowsOnlyWhenAsked)
{
    plugNamed("kestrane12", "Dev A");
    app->initialise("-hide");
    EXPECT_EQ(app->getWindowCount(), 0);
    EXPECT_FALSE(app->isPollRunning());

    // An arrival opens nothing.
    const auto b = plugNamed("marrowick2", "Dev B");
    ASSERT_TRUE(pumpUntil([&] { return app->getDeviceList()->getNumDevices() == 2; }));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(app->getWindowCount(), 0);

    // The tray's show request does, once.
    post(new AppMessage(msgShowWindow, listed(b)));
    ASSERT_TRUE(waitForWindows(1));
    post(new AppMessage(msgShowWindow, listed(b)));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(windowNames(), juce::StringArray({"Dev B"}));
    EXPECT_TRUE(app->isPollRunning());

    // "Hide all windows" closes it and the program stays.
    post(new AppMessage(msgCloseAllWindows));
    ASSERT_TRUE(waitForWindows(0));
    EXPECT_FALSE(app->isPollRunning());
    EXPECT_EQ(quits, 0);
}

TEST_F(AppOnDisplay, ArrivalOpensAWindowAndRemovalClosesItWithoutFlash)
{
    plugNamed("kestrane12", "Dev A");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 1);

    const auto b = plugNamed("marrowick2", "Dev B");
    ASSERT_TRUE(waitForWindows(2));
    EXPECT_EQ(windowNames(), juce::StringArray({"Dev A", "Dev B"})); // ring: order of opening
    ConsoleWindow* windowB = app->findWindow(listed(b).get());
    ASSERT_NE(windowB, nullptr);
    const zhw::Ptr deviceB = windowB->getDevice();
    const auto storedSession = sessionArea(b);
    windowB->getState().setOutputGain(0, -20.0f); // a change that a user close would write

    driver().clearRequestLog();
    driver().unplug(b);
    ASSERT_TRUE(waitForWindows(1));
    EXPECT_EQ(windowNames(), juce::StringArray({"Dev A"}));
    EXPECT_EQ(flashCommands(b), 0);
    EXPECT_EQ(sessionArea(b), storedSession);
    EXPECT_EQ(quits, 0);
    // Neither the list nor a window holds the device any more.
    EXPECT_EQ(deviceB->getReferenceCount(), 1);
}

TEST_F(AppOnDisplay, HideAllWindowsClosesWithoutFlashAndQuits)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("marrowick2", "Dev B");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 2);
    const auto storedA = sessionArea(a);
    for (auto* w : windows())
        w->getState().setOutputGain(1, -6.0f);
    driver().clearRequestLog();
    post(new AppMessage(msgCloseAllWindows));
    ASSERT_TRUE(waitForWindows(0));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(app->isPollRunning());
    EXPECT_EQ(flashCommands(a) + flashCommands(b), 0);
    EXPECT_EQ(sessionArea(a), storedA);
}

TEST_F(AppOnDisplay, UserCloseWritesAChangedImageThenTheWindowGoes)
{
    struct Case
    {
        const char* name;
        bool change;
    };
    for (const Case& c : {Case{"unchanged", false}, Case{"changed", true}})
    {
        SCOPED_TRACE(c.name);
        restartApp();
        driver().clearRequestLog();
        const auto a = plugNamed("kestrane12", c.name);
        if (!c.change)
        {
            // The first close stores the strips' default names, which the device's session
            // did not hold yet; from then on an untouched window has nothing to write.
            app->initialise("");
            ASSERT_EQ(app->getWindowCount(), 1);
            windows()[0]->closeButtonPressed();
            ASSERT_TRUE(waitForWindows(0));
            restartApp();
            driver().clearRequestLog();
        }
        app->initialise("");
        ASSERT_EQ(app->getWindowCount(), 1);
        ConsoleWindow* w = windows()[0];
        const auto stored = sessionArea(a);
        if (c.change)
            w->getState().setOutputGain(0, -12.5f);
        driver().clearRequestLog();

        w->closeButtonPressed();
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->getProperties(), nullptr); // saved and released at once
        w->closeButtonPressed();                // a second close while the first runs
        const auto image = imageOf(*w);
        ASSERT_TRUE(waitForWindows(0)); // msgCloseWindow arrived
        EXPECT_EQ(quits, 1);
        if (c.change)
        {
            EXPECT_GT(flashCommands(a), 0);
            EXPECT_EQ(sessionArea(a), image);
        }
        else
        {
            EXPECT_EQ(flashCommands(a), 0);
            EXPECT_EQ(sessionArea(a), stored);
        }
        driver().unplug(a);
    }
}

// A session whose values no control shows as they stand (-inf and between-step gains, flag
// and entry bytes other than a button's): looking at every tab and closing the window leaves
// it as it was, in the window's image and in the device's flash.
TEST_F(AppOnDisplay, AnUntouchedWindowLeavesAnOddSessionAsItWas)
{
    const auto a = plugNamed("kestrane12", "Odd session");
    // The first close stores the strips' default names, which the session did not hold.
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 1);
    const HwInfoCaps& caps = windows()[0]->getDevice()->getCaps();
    const int inputs = std::min(caps.getRecordChannels(), 16);
    const int outputs = caps.getMixerOutputs();
    const int channels = caps.getPlaybackChannels(image::defaultSampleRate);
    ASSERT_GT(outputs, 2);
    windows()[0]->closeButtonPressed();
    ASSERT_TRUE(waitForWindows(0));
    restartApp();

    sim::SimDevice& m = driver().device(a);
    ConsoleState odd(nullptr);
    const auto named = sessionArea(a);
    std::memcpy(odd.data(), named.data(), named.size());
    const std::uint32_t gains[] = {0, 1, 0x4188, 0x00800000, 0x010000FF, 0x00400001, 0xFFFFFFFF};
    const auto gainAt = [&](int n)
    { return gains[static_cast<std::size_t>(n) % std::size(gains)]; };
    for (int i = 0; i < inputs; ++i)
        for (int o = 0; o < outputs; ++o)
        {
            const int c = i * image::channels + o;
            odd.setWord(image::monitorGain + 4 * c, gainAt(i + o));
            odd.setByte(image::monitorFlags + c, static_cast<std::uint8_t>(0x10 | ((i + o) % 4)));
        }
    for (int o = 0; o < outputs; ++o)
    {
        odd.setWord(image::outputGain + 4 * o, gainAt(o + 3));
        odd.setByte(image::outputEntries + o * image::entryBytes, static_cast<std::uint8_t>(o % 3));
        odd.setByte(image::outputEntries + o * image::entryBytes + 1,
                    static_cast<std::uint8_t>(o / 2 % 3));
    }
    for (int c = 0; c < channels; ++c)
    {
        // The playback faders read their channels on every switch: the device holds the same.
        odd.setWord(image::playbackGain + 4 * c, gainAt(c));
        m.setPlaybackGain(c, gainAt(c));
        odd.setByte(image::playbackEntries + c * image::entryBytes,
                    static_cast<std::uint8_t>(c % 3));
        odd.setByte(image::playbackEntries + c * image::entryBytes + 1,
                    static_cast<std::uint8_t>(c % 4 == 1 ? 3 : c % 2));
    }
    odd.setWord(image::crc, odd.computeCrc());
    const std::vector<std::uint8_t> crafted(odd.data(), odd.data() + image::bytes);
    m.writeFlashBytes(m.sessionBase(), crafted);

    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 1);
    ConsoleWindow* w = windows()[0];
    // Copied under the state's lock: the hwthread stores what the playback faders read.
    const auto held = [w]
    {
        std::vector<std::uint8_t> bytes(image::bytes);
        w->getState().copyImage(reinterpret_cast<std::uint32_t*>(bytes.data()));
        return bytes;
    };
    ASSERT_EQ(held(), crafted);
    TopTabBar* bar = nullptr;
    for (auto* child : w->getContent()->getChildren())
        if (auto* found = dynamic_cast<TopTabBar*>(child))
            bar = found;
    ASSERT_NE(bar, nullptr);
    for (int t = 1; t < outputs / 2; ++t)
        bar->selectTab(t);
    bar->selectTab(-1);
    bar->selectTab(0);
    ASSERT_TRUE(drainWindowThread(*w));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(held(), crafted);

    driver().clearRequestLog();
    w->closeButtonPressed();
    ASSERT_TRUE(waitForWindows(0));
    EXPECT_EQ(flashCommands(a), 0);
    EXPECT_EQ(sessionArea(a), crafted);
}

TEST_F(AppOnDisplay, QuitDuringTheFinalSyncLetsTheFlashWriteFinish)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 1);
    ConsoleWindow* w = windows()[0];
    w->getState().setOutputGain(3, -30.0f);
    // Each chunk written takes 100 ms: the write outlasts the 4,000 ms join.
    sim::Fault slow;
    slow.kind = sim::Fault::Kind::delay;
    slow.value = 100;
    slow.count = -1;
    slow.target = sim::FaultTarget::hwCommand(CatFlash, flashWriteCommand);
    driver().injectFault(a, slow);
    std::atomic<bool> writing{false};
    driver().setRequestObserver(
        [&](const sim::LogEntry& e)
        {
            clock->advance(msPerRequest);
            if (e.controlCode == IOCTL_HW_COMMAND && e.inputWord(4) == CatFlash &&
                e.inputWord(5) == flashWriteCommand)
                writing = true;
        });
    w->closeButtonPressed();
    const auto image = imageOf(*w);
    ASSERT_TRUE(pumpUntil([&] { return writing.load(); }));

    endApp(); // "-exitall" from a later start: the shutdown closes the window at once
    driver().setRequestObserver(nullptr);
    driver().clearFaults(a);
    EXPECT_EQ(sessionArea(a), image);
}

TEST_F(AppOnDisplay, ExitWhileHiddenClosesWindowsAndKeepsRunning)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    app->initialise("-hide");
    post(new AppMessage(msgShowWindow, listed(a)));
    ASSERT_TRUE(waitForWindows(1));
    windows()[0]->getState().setOutputGain(2, -3.0f);
    driver().clearRequestLog();

    app->systemRequestedQuit(); // the tray's "Exit"
    ASSERT_TRUE(waitForWindows(0));
    EXPECT_GT(flashCommands(a), 0); // a user close: the changed image was written
    EXPECT_EQ(quits, 0);
    app->systemRequestedQuit();
    EXPECT_EQ(quits, 1);
}

TEST_F(AppOnDisplay, TermSignalIsTheSystemsQuitRequest)
{
    plugNamed("kestrane12", "Dev A");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 1);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(waitForWindows(0));
    EXPECT_EQ(quits, 1);
}

TEST_F(AppOnDisplay, LaterStartsHandTheirCommandLineOver)
{
    plugNamed("kestrane12", "Dev A");
    app->initialise("-hide");
    ASSERT_EQ(app->getWindowCount(), 0);

    // Anything but "-exitall" opens the windows that are missing, hidden or not.
    platform::SingleInstance second(ConsoleApp::instanceLockName);
    EXPECT_FALSE(second.claim("-hide", [](const std::string&) {}));
    ASSERT_TRUE(waitForWindows(1));
    EXPECT_EQ(quits, 0);

    platform::SingleInstance third(ConsoleApp::instanceLockName);
    EXPECT_FALSE(third.claim("-exitall", [](const std::string&) {}));
    ASSERT_TRUE(pumpUntil([&] { return quits == 1; }));
}

TEST_F(AppOnDisplay, SavedPositionIsRestoredOnScreenAndSavedOnClose)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto area = workArea();
    struct Case
    {
        const char* name;
        int x, y;
    };
    const Case cases[] = {
        {"inside", area.getX() + 300, area.getY() + 200},
        {"far up and left", area.getX() - 5000, area.getY() - 5000},
        {"far down and right", area.getRight() + 5000, area.getBottom() + 5000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restartApp();
        {
            zhwlist list(0, nullptr);
            const zhw::Ptr device = list.find(driver().interfacePath(a).c_str());
            juce::PropertiesFile file(ConsoleWindow::propertiesFileFor(*device),
                                      ConsoleWindow::propertiesOptions(*device));
            file.setValue("x", c.x);
            file.setValue("y", c.y);
        }
        app->initialise("");
        ASSERT_EQ(app->getWindowCount(), 1);
        ConsoleWindow* w = windows()[0];
        const auto bounds = w->getBounds();
        if (c.x == area.getX() + 300)
        {
            EXPECT_EQ(bounds.getPosition(), juce::Point<int>(c.x, c.y));
        }
        else
        {
            // The whole top edge on screen, and 100 pixels at the left, right and bottom.
            // The constrainer counts the window manager's frame when it knows it already.
            ASSERT_NE(w->getPeer(), nullptr);
            const auto known = w->getPeer()->getFrameSizeIfPresent();
            const auto frame = known ? *known : juce::BorderSize<int>();
            EXPECT_GE(bounds.getY(), area.getY());
            EXPECT_GE(bounds.getRight() + frame.getRight(), area.getX() + 100);
            EXPECT_LE(bounds.getX() - frame.getLeft(), area.getRight() - 100);
            EXPECT_LE(bounds.getY() - frame.getTop(), area.getBottom() - 100);
        }
        EXPECT_EQ(bounds.getWidth(), w->getContent()->getWidth());

        // Moved, then closed by the user: the file keeps where it was.
        w->setTopLeftPosition(area.getX() + 250, area.getY() + 150);
        const auto moved = w->getPosition();
        const juce::File file = ConsoleWindow::propertiesFileFor(*w->getDevice());
        w->closeButtonPressed();
        ASSERT_TRUE(waitForWindows(0));
        juce::PropertiesFile saved(file, ConsoleWindow::propertiesOptions(*listed(a)));
        EXPECT_EQ(saved.getIntValue("x", -1), moved.getX());
        EXPECT_EQ(saved.getIntValue("y", -1), moved.getY());
        EXPECT_TRUE(saved.containsKey("input gangs"));
    }
}

TEST_F(AppOnDisplay, PropertiesFileIsPerUserAndNamedAfterTheDevice)
{
    plugNamed("kestrane12", "Dev: A/1");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 1);
    const juce::File expected =
        juce::File(homeDir.path())
            .getChildFile(".config/Zumo FireWire Console")
            .getChildFile(juce::File::createLegalFileName("Dev: A/1") + ".properties");
    EXPECT_EQ(ConsoleWindow::propertiesFileFor(*windows()[0]->getDevice()), expected);
    post(new AppMessage(msgCloseAllWindows));
    ASSERT_TRUE(waitForWindows(0));
    EXPECT_TRUE(expected.existsAsFile());
}

TEST_F(AppOnDisplay, CascadeCommandPlacesWindowsByRingOrder)
{
    plugNamed("kestrane12", "Dev A");
    plugNamed("marrowick2", "Dev B");
    plugNamed("tessiv", "Dev C");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 3);
    ASSERT_TRUE(waitUntilFramed());
    const auto ws = windows();
    std::vector<juce::Point<int>> before;
    for (int i = 0; i < 3; ++i)
    {
        before.emplace_back(40 + 30 * i, 300 - 20 * i);
        ASSERT_TRUE(moveAndWait(*ws[i], before.back()));
    }
    ASSERT_TRUE(waitUntilSettled());
    post(new AppMessage(msgArrangeWindows));
    ASSERT_TRUE(deliverPosted());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(waitUntilMovedFrom(*ws[i], before[i]));
    const int dx = workArea().getWidth() / 10, dy = workArea().getHeight() / 10;
    const std::vector<juce::Point<int>> cascade{{dx, dy}, {dx, dy}, {2 * dx, 2 * dy}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ws[i]->getPosition(), cascade[i]) << ws[i]->getName();
        EXPECT_EQ(server().origin(nativeWindow(*ws[i])), cascade[i]) << ws[i]->getName();
    }
}

TEST_F(AppOnDisplay, AWideWindowLateInTheCascadeStaysOnTheScreen)
{
    // Opened last (the list is newest first), at cascade place 4, where the widest model
    // would pass the right edge of a 1280-pixel screen.
    plugNamed("kestrane12", "Wide");
    for (const char* name : {"Dev A", "Dev B", "Dev C", "Dev D"})
        plugNamed("marrowick2", name);
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 5);
    const auto area = workArea().withZeroOrigin();
    const auto ws = windows();
    ASSERT_EQ(ws[4]->getName(), "Wide");
    ASSERT_GT(4 * (area.getWidth() / 10) + ws[4]->getWidth(), area.getWidth());
    // Placed before the window manager framed it: within a frame's width of the edge.
    ASSERT_TRUE(waitUntilFramed());
    constexpr int frameAllowance = 8;
    for (auto* w : ws)
        EXPECT_LE(w->getRight(), area.getRight() + frameAllowance)
            << w->getName() << " at " << w->getBounds().toString();

    // The cascade command, with the frames known: every frame inside the area, the other
    // windows at their cascade places, the first two sharing one. Each window first stands
    // away from its cascade place, so that its move shows.
    std::vector<juce::Point<int>> before;
    for (int i = 0; i < 5; ++i)
    {
        before.emplace_back(20 + 10 * i, 400 + 10 * i);
        ASSERT_TRUE(moveAndWait(*ws[i], before.back()));
    }
    ASSERT_TRUE(waitUntilSettled());
    post(new AppMessage(msgArrangeWindows));
    ASSERT_TRUE(deliverPosted());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(waitUntilMovedFrom(*ws[i], before[i]));
    for (auto* w : ws)
    {
        auto outer = w->getBounds();
        if (auto* peer = w->getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                outer = frame->addedTo(outer);
        EXPECT_TRUE(area.contains(outer)) << w->getName() << " at " << outer.toString();
    }
    const int dx = area.getWidth() / 10, dy = area.getHeight() / 10;
    // Where the window was put; by now the window manager may have moved the client inside
    // its frame, by at most the frame's border and title bar.
    const auto placedAt = [](juce::Component* w, juce::Point<int> place)
    {
        constexpr int frameOffset = 32;
        const auto moved = w->getPosition() - place;
        if (moved.x >= 0 && moved.y >= 0 && moved.x <= frameOffset && moved.y <= frameOffset)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << w->getName() << " at " << w->getPosition().toString() << ", placed at "
               << place.toString();
    };
    EXPECT_TRUE(placedAt(ws[0], {dx, dy}));
    EXPECT_TRUE(placedAt(ws[1], {dx, dy}));
    EXPECT_TRUE(placedAt(ws[3], {3 * dx, 3 * dy}));
    EXPECT_GT(ws[4]->getX(), 0);
}

TEST_F(AppOnDisplay, TimerPollsOnlyVisibleWindows)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("marrowick2", "Dev B");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 2);
    app->findWindow(listed(b).get())->setVisible(false);
    ASSERT_TRUE(deliverPosted());
    driver().clearRequestLog();
    ASSERT_TRUE(pumpUntil([&] { return polls(a) >= 3; }));
    EXPECT_EQ(polls(b), 0);
}

TEST_F(AppOnDisplay, ActivatingAWindowIdentifiesItsDevice)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("marrowick2", "Dev B");
    app->initialise("");
    ASSERT_EQ(app->getWindowCount(), 2);
    std::pair<ConsoleWindow*, sim::DeviceId> first{app->findWindow(listed(a).get()), a};
    std::pair<ConsoleWindow*, sim::DeviceId> second{app->findWindow(listed(b).get()), b};
    // The start-up over: the window manager has dealt with the windows' activations, the
    // toolkit's active window is the one with the focus, and every identify they queued has
    // run. Start with the other window.
    ASSERT_TRUE(waitUntilFramed());
    const auto settle = [&]
    {
        if (const auto settled = waitUntilSettled(); !settled)
            return settled;
        const unsigned long focus = server().focused();
        if (!pumpUntil(
                [&]
                {
                    for (auto* w : {first.first, second.first})
                        if (w->isActiveWindow() != (nativeWindow(*w) == focus))
                            return false;
                    return true;
                }))
            return ::testing::AssertionFailure() << "the focus is not where the toolkit has it";
        for (auto* w : {first.first, second.first})
            if (const auto drained = drainWindowThread(*w); !drained)
                return drained;
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(settle());
    if (second.first->isActiveWindow())
        std::swap(first, second);
    ASSERT_TRUE(first.first->isActiveWindow());
    for (int round = 0; round < 2; ++round)
    {
        for (auto [w, device] : {second, first})
        {
            const auto before = driver().device(device).identifyCount();
            w->toFront(true);
            ASSERT_TRUE(pumpUntil([&] { return w->isActiveWindow(); }));
            ASSERT_TRUE(
                pumpUntil([&] { return driver().device(device).identifyCount() > before; }));
            ASSERT_TRUE(settle());
            EXPECT_EQ(driver().device(device).identifyCount(), before + 1);
        }
    }
}

// --- a quit that was asked, and windows that go meanwhile ---------------------------------

namespace
{
// A virtual clock that holds the next sleep of one thread until released: a final sync
// stands still between two of its steps, outside any device request (which would hold the
// device's lock that the removal's poll needs).
class HoldingClock : public platform::VirtualClock
{
public:
    void holdNextSleepOf(juce::Thread* thread)
    {
        std::lock_guard<std::mutex> guard(mutex);
        target = thread;
    }
    void sleep(std::uint32_t ms) override
    {
        {
            std::unique_lock<std::mutex> guard(mutex);
            if (target != nullptr && juce::Thread::getCurrentThread() == target)
            {
                target = nullptr;
                holding = true;
                changed.wait(guard, [this] { return released; });
                holding = false;
            }
        }
        VirtualClock::sleep(ms);
    }
    bool isHolding()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return holding;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    juce::Thread* target = nullptr;
    bool holding = false, released = false;
};

// Stands between the device list and the application: runs `before` on the message thread
// ahead of each removal the application gets.
class RemovalHook : public juce::MessageListener
{
public:
    RemovalHook(juce::MessageListener& application, std::function<void()> beforeRemoval)
        : app(application), before(std::move(beforeRemoval))
    {
        [[maybe_unused]] const juce::WeakReference<juce::MessageListener> made(this);
    }
    void handleMessage(const juce::Message& message) override
    {
        if (const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message);
            change != nullptr && change->intParameter1 == static_cast<int>(msgDeviceRemoved))
            before();
        app.handleMessage(message);
    }

private:
    juce::MessageListener& app;
    std::function<void()> before;
};
} // namespace

// A quit request, or the window manager's close of each window, starts the user close of
// every window. Dev A's final sync is held between two steps while its device is unplugged:
// the removal closes the window, and the program still ends once no window is left, unless it
// runs in the tray ("-hide"). A window disabled by an open box ignores the close and keeps the
// program running until it goes too.
TEST_F(AppOnDisplay, AQuitEndsTheProgramWhenTheLastWindowGoesHoweverItGoes)
{
    struct Case
    {
        const char* name;
        bool hide;
        bool boxOpenInB;
        bool windowsClosed; // each window closed by the window manager, not a quit request
    };
    const Case cases[] = {
        {"the device goes during the final sync", false, false, false},
        {"Exit in -hide: the windows go, the program stays", true, false, false},
        {"a window with an open box ignores the close", false, true, false},
        {"the windows' own close, the device goes during the final sync", false, false, true},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++row;
        HoldingClock holdingClock;
        std::unique_ptr<RemovalHook> hook;
        const auto observeOn = [this](platform::VirtualClock& onClock)
        {
            driver().setRequestObserver([&onClock](const sim::LogEntry&)
                                        { onClock.advance(msPerRequest); });
        };
        // However the row ends: the held sync goes on, the program ends before the clock
        // and the hook go.
        std::vector<sim::DeviceId> plugged;
        const auto restore = [&, this]
        {
            holdingClock.release();
            endApp();
            observeOn(*clock);
            platform::setClock(&*clock);
            for (sim::DeviceId id : plugged)
                driver().unplug(id);
        };
        struct Guard
        {
            std::function<void()> run;
            ~Guard() { run(); }
        } guard{restore};
        restartApp();
        platform::setClock(&holdingClock);
        observeOn(holdingClock);

        const auto a = plugNamed("kestrane12", "Quit A" + std::to_string(row));
        const auto b = plugNamed("marrowick2", "Quit B" + std::to_string(row));
        plugged = {a, b};
        if (c.hide)
        {
            app->initialise("-hide");
            post(new AppMessage(msgShowWindow, listed(a)));
            post(new AppMessage(msgShowWindow, listed(b)));
        }
        else
        {
            app->initialise("");
        }
        ASSERT_TRUE(waitForWindows(2));
        ConsoleWindow* windowA = app->findWindow(listed(a).get());
        ConsoleWindow* windowB = app->findWindow(listed(b).get());
        ASSERT_NE(windowA, nullptr);
        ASSERT_NE(windowB, nullptr);
        windowA->getState().setOutputGain(0, -12.0f); // Dev A has a sync to run
        if (c.boxOpenInB)
            windowB->setEnabled(false); // as a box of the window does

        // The removal reaches the application only once the sync stands still, and lets it
        // go on just before the window is closed.
        bool removalFoundA = false;
        hook = std::make_unique<RemovalHook>(*app->getListener(),
                                             [&]
                                             {
                                                 removalFoundA =
                                                     removalFoundA || app->isOpenWindow(windowA);
                                                 holdingClock.release();
                                             });
        app->getDeviceList()->setListener(hook.get());
        holdingClock.holdNextSleepOf(windowA->getContent()->getHwThread());

        if (c.windowsClosed)
        {
            // The title bar's close button, Alt+F4: the window manager asks each window.
            ASSERT_TRUE(waitUntilFramed());
            server().close(nativeWindow(*windowA));
            server().close(nativeWindow(*windowB));
            ASSERT_TRUE(pumpUntil([&] { return !windowA->isVisible(); }));
        }
        else
        {
            app->systemRequestedQuit(); // SIGTERM, the system's quit request, the tray's "Exit"
            EXPECT_FALSE(windowA->isVisible());
        }
        ASSERT_TRUE(pumpUntil([&] { return holdingClock.isHolding(); }));
        // Dev B closes as a user close (or ignores it, with its box open).
        if (c.boxOpenInB)
        {
            ASSERT_TRUE(deliverPosted());
            EXPECT_TRUE(windowB->isVisible());
            EXPECT_EQ(app->getWindowCount(), 2);
        }
        else
        {
            ASSERT_TRUE(waitForWindows(1));
        }
        EXPECT_EQ(quits, 0);

        driver().unplug(a);
        ASSERT_TRUE(waitForWindows(c.boxOpenInB ? 1 : 0));
        EXPECT_TRUE(removalFoundA) << "the removal, not the sync's end, closed Dev A";
        EXPECT_EQ(app->findWindow(listed(b).get()) != nullptr, c.boxOpenInB);
        EXPECT_EQ(quits, c.hide || c.boxOpenInB ? 0 : 1);

        if (c.boxOpenInB)
        {
            // The box closes; when Dev B goes, the quit that was asked ends the program.
            windowB->setEnabled(true);
            driver().unplug(b);
            ASSERT_TRUE(waitForWindows(0));
            EXPECT_EQ(quits, 1);
        }
        if (c.hide)
        {
            // In the tray, a second "Exit" with no window quits.
            app->systemRequestedQuit();
            EXPECT_EQ(quits, 1);
        }
    }
}
