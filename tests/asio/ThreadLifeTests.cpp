// How an ASIO thread's run ends when the periods stop: a device that goes away is noticed
// within the driver's silence threshold on the driver's clock, a period wait that fails
// ends the run with a reset request as a loss does, and a release once that request is back
// leaves no thread behind. In process, with the simulated driver in step mode.
#include "asio/AsioZumo.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using asio::AsioLong;

// What the host's callbacks saw; they run on the driver's thread.
struct Seen
{
    std::mutex mutex;
    std::condition_variable changed;
    int switches = 0;
    int resets = 0;
    // Runs inside each switch, with the switch's index, without the lock.
    std::function<void(int)> during;
    // Runs inside the reset request, after it is counted, without the lock.
    std::function<void()> onReset;
};
Seen* seen = nullptr;

void bufferSwitch(AsioLong, asio::AsioBool)
{
    std::unique_lock<std::mutex> g(seen->mutex);
    const int index = seen->switches;
    auto during = seen->during;
    g.unlock();
    if (during)
        during(index);
    g.lock();
    ++seen->switches;
    g.unlock();
    seen->changed.notify_all();
}

AsioLong asioMessage(AsioLong selector, AsioLong, void*, double*)
{
    if (selector == asio::kAsioResetRequest)
    {
        std::function<void()> onReset;
        {
            std::lock_guard<std::mutex> g(seen->mutex);
            ++seen->resets;
            onReset = seen->onReset;
        }
        seen->changed.notify_all();
        if (onReset)
            onReset();
    }
    return 0;
}

std::atomic<bool> failWaits{false};

bool failWait()
{
    return failWaits.load();
}

class ThreadLifeTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        seen = &state;
        failWaits = false;
        asio::setWaitFaultHook(failWait);
    }
    void TearDown() override
    {
        asio::setWaitFaultHook(nullptr);
        seen = nullptr;
        AsioFixture::TearDown();
    }

    // Buffers for one input channel, or for every channel of every device, then start.
    asio::AsioZumo* startStreaming(bool everyChannel = false)
    {
        asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
        EXPECT_NE(zumo, nullptr);
        if (zumo == nullptr)
            return nullptr;
        EXPECT_EQ(zumo->init(nullptr), 1);
        AsioLong size = 0, unused = 0, inputs = 1, outputs = 0;
        EXPECT_EQ(zumo->getBufferSize(&unused, &unused, &size, &unused), asio::aseOk);
        if (everyChannel)
        {
            EXPECT_EQ(zumo->getChannels(&inputs, &outputs), asio::aseOk);
        }
        infos.clear();
        for (AsioLong c = 0; c < inputs; ++c)
            infos.push_back({1, c, {nullptr, nullptr}});
        for (AsioLong c = 0; c < outputs; ++c)
            infos.push_back({0, c, {nullptr, nullptr}});
        EXPECT_EQ(zumo->createBuffers(infos.data(), AsioLong(infos.size()), size, &callbacks),
                  asio::aseOk);
        EXPECT_EQ(zumo->start(), asio::aseOk);
        return zumo;
    }

    template <typename Ready> bool waitUntil(Ready ready)
    {
        std::unique_lock<std::mutex> g(state.mutex);
        return state.changed.wait_for(g, std::chrono::seconds(10), ready);
    }

    Seen state;
    std::vector<asio::AsioBufferInfo> infos;
    asio::AsioCallbacks callbacks{bufferSwitch, nullptr, asioMessage, nullptr};
};

TEST_F(ThreadLifeTest, ADeviceGoneIsNoticedWithin300MsOfSilence)
{
    // Installed before the driver's thread exists, removed after it has gone.
    platform::ScopedVirtualClock clock;
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::AsioZumo* zumo = startStreaming();
    ASSERT_NE(zumo, nullptr);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitUntil([&] { return state.switches == 1; }));

    driver().unplug(id);
    // However often the thread's waits time out meanwhile, only the clock says how long
    // the silence lasted: 300 ms of it make the thread ask the device, which is gone.
    clock->advance(300);
    EXPECT_TRUE(waitUntil([&] { return state.resets > 0; }));

    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    EXPECT_EQ(zumo->getSamplePosition(&position, &stamp), asio::aseNotPresent);
    EXPECT_EQ(zumo->stop(), asio::aseOk);
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseOk);
    zumo->Release();
    std::lock_guard<std::mutex> g(state.mutex);
    EXPECT_EQ(state.resets, 1);
    EXPECT_EQ(state.switches, 1);
}

// With the driver's clock standing still only the period signals tell a follower's silence:
// the master's periods go on being switched until the follower's block has stood still
// for four of them, and that fourth period ends the run.
TEST_F(ThreadLifeTest, AFollowerGoneIsNoticedOnItsFourthSilentPeriod)
{
    platform::ScopedVirtualClock clock;
    const auto follower = plug("marrowick2");
    const auto master = plug("kestrane8"); // device 0, the first to start
    driver().device(master).setStreamStepMode(true);
    driver().device(follower).setStreamStepMode(true);
    asio::AsioZumo* zumo = startStreaming(true);
    ASSERT_NE(zumo, nullptr);
    ASSERT_TRUE(driver().device(master).timingMaster());
    ASSERT_TRUE(driver().device(follower).streaming());
    const int before = 3;
    for (int p = 1; p <= before; ++p)
    {
        ASSERT_TRUE(driver().device(master).stepPeriod());
        ASSERT_TRUE(waitUntil([&] { return state.switches == p; })) << p;
    }

    driver().unplug(follower);
    int silent = 0;
    bool reset = false;
    while (!reset && silent < 10)
    {
        std::unique_lock<std::mutex> g(state.mutex);
        const int switched = state.switches;
        g.unlock();
        ASSERT_TRUE(driver().device(master).stepPeriod());
        ++silent;
        g.lock();
        ASSERT_TRUE(
            state.changed.wait_for(g, std::chrono::seconds(10),
                                   [&] { return state.switches > switched || state.resets > 0; }))
            << silent;
        reset = state.resets > 0;
    }
    EXPECT_EQ(silent, 4);
    // More periods reach nobody.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(driver().device(master).stepPeriod());
    EXPECT_EQ(zumo->stop(), asio::aseOk);
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseOk);
    zumo->Release();
    std::lock_guard<std::mutex> g(state.mutex);
    EXPECT_EQ(state.resets, 1);
    EXPECT_EQ(state.switches, before + 3);
}

// Every wait of the driver's follows its clock, so on a virtual one a wait that runs out
// shows as time slept: a stop on the ASIO thread itself must not wait at all.
TEST_F(ThreadLifeTest, StopInsideABufferSwitchReturnsAtOnce)
{
    platform::ScopedVirtualClock clock;
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::AsioZumo* zumo = nullptr;
    std::atomic<asio::AsioError> stopped{1};
    std::atomic<std::uint64_t> sleptInStop{~0ull};
    state.during = [&](int at)
    {
        if (at != 1)
            return;
        const std::uint64_t before = clock->totalSleptMs();
        stopped = zumo->stop();
        sleptInStop = clock->totalSleptMs() - before;
    };
    zumo = startStreaming();
    ASSERT_NE(zumo, nullptr);
    for (int p = 1; p <= 2; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitUntil([&] { return state.switches == p; })) << p;
    }
    EXPECT_EQ(stopped.load(), asio::aseOk);
    EXPECT_EQ(sleptInStop.load(), 0u);
    EXPECT_FALSE(driver().device(id).streaming());
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseOk);
    zumo->Release();
}

TEST_F(ThreadLifeTest, AFailedPeriodWaitEndsTheRunWithAResetRequest)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    std::string lines;
    std::mutex linesLock;
    platform::setDebugSink(
        [&](const std::string& line)
        {
            std::lock_guard<std::mutex> g(linesLock);
            lines += line;
        });
    asio::AsioZumo* zumo = startStreaming();
    ASSERT_NE(zumo, nullptr);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitUntil([&] { return state.switches == 1; }));

    failWaits = true;
    // The host is told, as for a device gone; the thread asks once and is gone.
    EXPECT_TRUE(waitUntil([&] { return state.resets > 0; }));
    failWaits = false;
    ASSERT_TRUE(driver().device(id).stepPeriod());
    EXPECT_EQ(zumo->stop(), asio::aseOk);
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseOk);
    zumo->Release();
    platform::setDebugSink(nullptr);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
        EXPECT_EQ(state.switches, 1);
    }
    std::lock_guard<std::mutex> g(linesLock);
    EXPECT_NE(lines.find("WaitForSingleObject failed with error"), std::string::npos) << lines;
}

// A host that hands the reset request to another of its threads and waits there until that
// thread has stopped, disposed of the buffers and released the driver: none of those waits
// for the request, so none of them runs out a wait on the driver's clock.
TEST_F(ThreadLifeTest, AReleaseDuringTheResetRequestWaitsForNothing)
{
    platform::ScopedVirtualClock clock;
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    bool handed = false, released = false;
    state.onReset = [&]
    {
        std::unique_lock<std::mutex> g(state.mutex);
        handed = true;
        state.changed.notify_all();
        state.changed.wait_for(g, std::chrono::seconds(10), [&] { return released; });
    };
    const long before = asio::liveObjects().load();
    asio::AsioZumo* zumo = startStreaming();
    ASSERT_NE(zumo, nullptr);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitUntil([&] { return state.switches == 1; }));
    failWaits = true;
    ASSERT_TRUE(waitUntil([&] { return handed; }));

    const std::uint64_t slept = clock->totalSleptMs();
    EXPECT_EQ(zumo->stop(), asio::aseOk);
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseOk);
    zumo->Release();
    EXPECT_EQ(clock->totalSleptMs() - slept, 0u);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        released = true;
    }
    state.changed.notify_all();
    // The thread, left in the request, ends on its own once the host lets it go; nothing
    // tells of its last steps but the count of what holds the module.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asio::liveObjects().load() != before && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(asio::liveObjects().load(), before);
    std::lock_guard<std::mutex> g(state.mutex);
    EXPECT_EQ(state.resets, 1);
}
} // namespace

namespace
{
// A virtual clock that tells which threads went into a wait without limit.
class WatchedClock : public platform::VirtualClock
{
public:
    explicit WatchedClock(std::function<void(std::thread::id)> blocked)
        : onBlock(std::move(blocked))
    {
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::uint32_t ms, bool (*ready)(void*), void* context) override
    {
        if (ms == platform::infiniteWait && !ready(context))
            onBlock(std::this_thread::get_id());
        return VirtualClock::waitUntil(cv, lock, ms, ready, context);
    }

private:
    std::function<void(std::thread::id)> onBlock;
};

// Holds the first ASIO thread that reaches its end until let go.
struct EndHold
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, letGo = false;
};
EndHold* endHold = nullptr;

void holdThreadEnd(asio::HoldPoint point)
{
    if (point != asio::HoldPoint::threadEnding)
        return;
    EndHold& h = *endHold;
    std::unique_lock<std::mutex> g(h.mutex);
    if (h.held)
        return;
    h.held = true;
    h.changed.notify_all();
    h.changed.wait_for(g, std::chrono::seconds(10), [&] { return h.letGo; });
}

struct ResetEnd
{
    const char* name;
    bool handlerThrows;
};

void PrintTo(const ResetEnd& r, std::ostream* out)
{
    *out << r.name;
}

class ResetRequestBackTest : public ThreadLifeTest, public testing::WithParamInterface<ResetEnd>
{
};

// The host's reset handler returns, or throws: either way the request is back, and a
// release then waits for the thread's last steps, held here, so that nothing of the
// driver's runs once Release has returned.
TEST_P(ResetRequestBackTest, AReleaseLeavesNoThreadBehind)
{
    const ResetEnd r = GetParam();
    std::vector<std::thread::id> blocked;
    WatchedClock clock(
        [&](std::thread::id thread)
        {
            {
                std::lock_guard<std::mutex> g(state.mutex);
                blocked.push_back(thread);
            }
            state.changed.notify_all();
        });
    EndHold hold;
    std::string lines;
    std::mutex linesLock;
    // Installed before the driver's thread exists, removed after it has gone.
    struct Installed
    {
        Installed(platform::Clock& clock, EndHold& hold)
        {
            platform::setClock(&clock);
            endHold = &hold;
            asio::setHoldHook(holdThreadEnd);
        }
        ~Installed()
        {
            asio::setHoldHook(nullptr);
            endHold = nullptr;
            platform::setDebugSink(nullptr);
            platform::setClock(nullptr);
        }
    } installed(clock, hold);
    platform::setDebugSink(
        [&](const std::string& line)
        {
            std::lock_guard<std::mutex> g(linesLock);
            lines += line;
        });
    if (r.handlerThrows)
        state.onReset = [] { throw std::runtime_error("the host's own fault"); };

    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    const long before = asio::liveObjects().load();
    asio::AsioZumo* zumo = startStreaming();
    ASSERT_NE(zumo, nullptr);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitUntil([&] { return state.switches == 1; }));
    failWaits = true;
    {
        std::unique_lock<std::mutex> g(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(g, std::chrono::seconds(10), [&] { return hold.held; }));
    }

    bool released = false;
    std::thread releaser(
        [&]
        {
            zumo->Release();
            {
                std::lock_guard<std::mutex> g(state.mutex);
                released = true;
            }
            state.changed.notify_all();
        });
    const std::thread::id releasing = releaser.get_id();
    // Release either waits for the thread (on the clock, without limit) or returns.
    bool returnedWhileHeld = false;
    {
        std::unique_lock<std::mutex> g(state.mutex);
        EXPECT_TRUE(state.changed.wait_for(g, std::chrono::seconds(10),
                                           [&] {
                                               return released ||
                                                      std::find(blocked.begin(), blocked.end(),
                                                                releasing) != blocked.end();
                                           }));
        returnedWhileHeld = released;
    }
    {
        std::lock_guard<std::mutex> g(hold.mutex);
        hold.letGo = true;
    }
    hold.changed.notify_all();
    releaser.join();
    EXPECT_FALSE(returnedWhileHeld) << "Release returned while the driver's thread still ran";
    EXPECT_EQ(asio::liveObjects().load(), before);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
        EXPECT_EQ(state.switches, 1);
    }
    std::lock_guard<std::mutex> g(linesLock);
    EXPECT_EQ(lines.find("Exception during the reset request!") != std::string::npos,
              r.handlerThrows)
        << lines;
}

INSTANTIATE_TEST_SUITE_P(Handler, ResetRequestBackTest,
                         testing::Values(ResetEnd{"Returns", false}, ResetEnd{"Throws", true}),
                         [](const testing::TestParamInfo<ResetEnd>& info)
                         { return std::string(info.param.name); });
} // namespace
