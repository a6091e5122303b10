// Fixtures of the console application tests: a user's home and runtime folders of their own,
// the console's look-and-feel, controls that record what the content does with them, and
// ways to wait for the hwthread and the message queue.
#pragma once

#include "console/app/ConsoleApp.h"
#include "console/app/CwContent.h"
#include "console/app/TopTabBar.h"
#include "console/ui/ConsoleLookAndFeel.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "tests/console/ConsoleTestSupport.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace apptest
{
// Runs the message loop until done() holds; false after timeoutMs of real time.
template <typename Condition> bool pumpUntil(Condition done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Delivers everything posted to the message queue so far.
inline bool deliverPosted()
{
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pumpUntil([&] { return delivered->load(); });
}

// Sets an environment variable for the scope; restores the old value.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : variable(name)
    {
        if (const char* old = std::getenv(name))
        {
            had = true;
            previous = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const char* name, std::nullptr_t) : variable(name)
    {
        if (const char* old = std::getenv(name))
        {
            had = true;
            previous = old;
        }
        ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv(variable, previous.c_str(), 1);
        else
            ::unsetenv(variable);
    }

private:
    const char* variable;
    bool had = false;
    std::string previous;
};

// Debug lines written while it lives.
class DebugLines
{
public:
    DebugLines()
    {
        previous = platform::setDebugSink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(mutex);
                lines.push_back(line);
            });
    }
    ~DebugLines() { platform::setDebugSink(previous); }
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const auto& line : lines)
            n += line.rfind(text, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    platform::DebugSink previous;
};

// A device-bound control that records what is done with it.
class RecordingControl : public HwCtrl
{
public:
    explicit RecordingControl(ControlHost* host) : HwCtrl(host) {}

    void doGet() override
    {
        ++gets;
        got.signal();
    }
    void doSet() override { ++sets; }
    void fromData(ConsoleState&, bool markAll) override
    {
        (markAll ? fromDataMarkAll : fromDataPlain) += 1;
    }
    void toData(ConsoleState&) override { ++toDatas; }

    std::atomic<int> gets{0}, sets{0}, toDatas{0};
    int fromDataPlain = 0, fromDataMarkAll = 0; // message thread
    juce::WaitableEvent got;
};

// A tab bar that keeps the selected tab and counts its light updates.
class RecordingTabBar : public TopTabBar
{
public:
    explicit RecordingTabBar(CwContent* owner) : TopTabBar(owner) {}

    void selectTab(int tab) override
    {
        selected.push_back(tab);
        current = tab < 0 ? -1 : tab;
        content->showTab(tab < 0 ? -1 : 2 * tab);
    }
    int getSelectedTab() override { return current; }
    void updateLights() override { ++lightUpdates; }

    std::vector<int> selected;
    int current = 0;
    int lightUpdates = 0;
};

// A content whose tab bar records, with a recording control made before the widgets are
// refreshed from the state.
class TestContent : public CwContent
{
public:
    using CwContent::CwContent;
    // The thread may be running the recording control: it ends before the control goes.
    ~TestContent() override { stopHardwareThread(); }

    RecordingTabBar* bar = nullptr;
    RecordingControl* early = nullptr;

protected:
    std::unique_ptr<TopTabBar> createTabBar() override
    {
        auto made = std::make_unique<RecordingTabBar>(this);
        bar = made.get();
        addAndMakeVisible(*bar);
        earlyControl = std::make_unique<RecordingControl>(this);
        early = earlyControl.get();
        return made;
    }

private:
    std::unique_ptr<RecordingControl> earlyControl;
};

// Makes the process a standalone program for the toolkit before the toolkit starts, as the
// console's main does: the toolkit then installs its X error handler (an X error on a
// window that the window manager has just destroyed is not fatal).
struct StandaloneProgram
{
    StandaloneProgram() { juce::JUCEApplicationBase::createInstance = &createApplication; }
    ~StandaloneProgram() { juce::JUCEApplicationBase::createInstance = nullptr; }
};

// A state over a simulated device in a user folder of its own, with the look-and-feel
// installed as the console's start-up does.
class AppFixture : private StandaloneProgram, public consoletest::StateFixture
{
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        home = std::make_unique<ScopedEnv>("HOME", homeDir.path());
        configHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", nullptr);
        runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtimeDirForLock.path());
        folders::setDocumentsFolderOverride(juce::File(homeDir.path()).getChildFile("Documents"));
        installConsoleLookAndFeel();
    }
    void TearDown() override
    {
        folders::setDocumentsFolderOverride(juce::File());
        runtime.reset();
        configHome.reset();
        home.reset();
        StateFixture::TearDown();
    }

    // Waits until the hwthread has run everything queued before this call.
    void drainThread(hwthread& thread)
    {
        if (sentinel == nullptr)
            sentinel = std::make_unique<DrainSentinel>(sentinelHost());
        sentinel->got.reset();
        sentinel->target = &thread;
        // Queued for setting, it queues itself for reading: the read runs only after every set
        // and read queued before it.
        thread.queueSet(sentinel.get());
        ASSERT_TRUE(sentinel->got.wait(20000)) << "hwthread did not get to the sentinel";
    }
    virtual ControlHost* sentinelHost() = 0;

    testsupport::TempDir homeDir;
    testsupport::TempDir runtimeDirForLock;
    std::unique_ptr<ScopedEnv> home, configHome, runtime;
    struct DrainSentinel : HwCtrl
    {
        using HwCtrl::HwCtrl;
        void doSet() override { target->queueGet(this); }
        void doGet() override { got.signal(); }
        hwthread* target = nullptr;
        juce::WaitableEvent got;
    };
    std::unique_ptr<DrainSentinel> sentinel;
};
} // namespace apptest
