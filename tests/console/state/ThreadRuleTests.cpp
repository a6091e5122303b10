// Entry points of the message thread and of a window's hwthread check that they run there: a
// call from another thread reaches the check's handler (in the program: a debug line and
// abort) in every build.
#include "console/state/HardwareThread.h"
#include "console/state/HwCtrl.h"
#include "console/state/MessageThread.h"
#include "tests/console/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::mutex violationsLock;
std::vector<std::string> violations;

void recordViolation(const char* where)
{
    const std::lock_guard<std::mutex> l(violationsLock);
    violations.emplace_back(where);
}

class ThreadRuleTest : public consoletest::StateFixture
{
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        violations.clear();
        messagethread::setViolationHandler(recordViolation);
        hardwarethread::setViolationHandler(recordViolation);
    }
    void TearDown() override
    {
        messagethread::setViolationHandler(nullptr);
        hardwarethread::setViolationHandler(nullptr);
        StateFixture::TearDown();
    }
};

TEST_F(ThreadRuleTest, DetachingAWindowFromAnotherThreadIsReported)
{
    openDevice("marrowick2");
    juce::Component window;
    hwthread thread(&window, device.get(), state.get());

    std::thread([&] { thread.detachWindow(); }).join();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0], "detachWindow");

    // On the message thread (this one, which made the message manager): nothing to report.
    thread.detachWindow();
    EXPECT_EQ(violations.size(), 1u);
}

class Host : public ControlHost
{
public:
    Host(zhw* device, ConsoleState& image) : state(image), dev(device)
    {
        thread = std::make_unique<hwthread>(&window, device, &image);
    }
    hwthread* getHwThread() const override { return thread.get(); }
    void registerHwCtrl(HwCtrl*) override {}
    const HwInfoCaps& getCaps() const override { return dev->getCaps(); }
    ConsoleState& getState() const override { return state; }
    zhw* getDevice() const override { return dev; }
    ConsoleSkin* getSkin() const override { return nullptr; }
    void addFaderTextBox(juce::Component*) override {}

    juce::Component window;
    std::unique_ptr<hwthread> thread;

private:
    ConsoleState& state;
    zhw* dev;
};

// Calls every hwthread-only entry point of a control, from wherever it is called, and from
// its doSet on the thread.
struct Probe : HwCtrlBanked
{
    using HwCtrlBanked::HwCtrlBanked;
    void callEntryPoints()
    {
        handleSetResult(hwResultDone);
        handleGetResult(hwResultFailed, nullptr); // a hard error: a debug line only
        storeRead(beginRead(), [] {});
        takeNextPending();
    }
    void doSet() override
    {
        callEntryPoints();
        ran.signal();
    }
    juce::WaitableEvent ran;
};

TEST_F(ThreadRuleTest, HwthreadEntryPointsReportCallsFromOtherThreads)
{
    openDevice("marrowick2");
    Host host(device.get(), *state);
    Probe probe(&host);

    // The message thread (this one) and a thread of no window at all.
    probe.callEntryPoints();
    std::thread([&] { probe.callEntryPoints(); }).join();
    const std::vector<std::string> once{"handleSetResult", "handleGetResult", "beginRead",
                                        "storeRead", "takeNextPending"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(violations, twice);

    // On the window's own hwthread, and its final sync there as it ends: nothing to report.
    violations.clear();
    host.thread->startThread();
    host.thread->queueSet(&probe);
    ASSERT_TRUE(probe.ran.wait(10000));
    host.thread->stop();
    EXPECT_EQ(violations, std::vector<std::string>{});
}
} // namespace
