// Control calls from two of the host's threads at once: one lock serialises them. A hook
// holds the first call inside the driver, the lock taken, until the second has come and
// found the lock taken; a second call that ran to its end meanwhile is the fault. In
// process, with the simulated driver in step mode.
#include "asio/AsioZumo.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using asio::AsioLong;
using asio::HoldPoint;

struct Seen
{
    std::mutex mutex;
    std::condition_variable changed;
    int switches = 0;
};
Seen* seen = nullptr;

void bufferSwitch(AsioLong, asio::AsioBool)
{
    {
        std::lock_guard<std::mutex> g(seen->mutex);
        ++seen->switches;
    }
    seen->changed.notify_all();
}

AsioLong asioMessage(AsioLong, AsioLong, void*, double*)
{
    return 0;
}

// Holds the first call that reaches `point` until another call finds the control lock
// taken, or has returned.
struct Hold
{
    std::mutex mutex;
    std::condition_variable changed;
    HoldPoint point = HoldPoint::startingDevices;
    bool held = false, lockFoundTaken = false, otherReturned = false;
    // The other call returned while the first was held inside.
    bool otherCameThrough = false;
};
Hold* hold = nullptr;

void holdFirst(HoldPoint point)
{
    Hold& h = *hold;
    std::unique_lock<std::mutex> g(h.mutex);
    if (point == HoldPoint::controlLockBusy)
    {
        h.lockFoundTaken = true;
        h.changed.notify_all();
        return;
    }
    if (point != h.point || h.held)
        return;
    h.held = true;
    h.changed.notify_all();
    // Bounded: without the lock the other call never finds it taken.
    h.changed.wait_for(g, std::chrono::seconds(10),
                       [&] { return h.lockFoundTaken || h.otherReturned; });
    h.otherCameThrough = h.otherReturned;
}

struct AtOnce
{
    const char* name;
    // The call held inside, and the point where it is held; the other call comes then.
    HoldPoint point;
    bool runningBefore; // started before the two calls
    bool runningAfter;  // as the later of the two leaves it
};

void PrintTo(const AtOnce& c, std::ostream* out)
{
    *out << c.name;
}

class ControlLockTest : public asiotest::AsioFixture, public testing::WithParamInterface<AtOnce>
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        seen = &state;
        hold = &held;
    }
    void TearDown() override
    {
        asio::setHoldHook(nullptr);
        hold = nullptr;
        seen = nullptr;
        AsioFixture::TearDown();
    }

    template <typename Ready> bool waitUntil(Ready ready)
    {
        std::unique_lock<std::mutex> g(state.mutex);
        return state.changed.wait_for(g, std::chrono::seconds(10), ready);
    }

    Seen state;
    Hold held;
    asio::AsioCallbacks callbacks{bufferSwitch, nullptr, asioMessage, nullptr};
};

TEST_P(ControlLockTest, StartAndStopAtOnce)
{
    const AtOnce c = GetParam();
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
    ASSERT_NE(zumo, nullptr);
    ASSERT_EQ(zumo->init(nullptr), 1);
    AsioLong size = 0, unused = 0;
    ASSERT_EQ(zumo->getBufferSize(&unused, &unused, &size, &unused), asio::aseOk);
    asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
    ASSERT_EQ(zumo->createBuffers(&info, 1, size, &callbacks), asio::aseOk);
    if (c.runningBefore)
    {
        ASSERT_EQ(zumo->start(), asio::aseOk);
    }

    held.point = c.point;
    asio::setHoldHook(holdFirst);
    const bool startHeld = c.point == HoldPoint::startingDevices;
    asio::AsioError first = 1, second = 1;
    std::thread firstCall([&] { first = startHeld ? zumo->start() : zumo->stop(); });
    {
        std::unique_lock<std::mutex> g(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(g, std::chrono::seconds(10), [&] { return held.held; }));
    }
    std::thread secondCall(
        [&]
        {
            second = startHeld ? zumo->stop() : zumo->start();
            std::lock_guard<std::mutex> g(held.mutex);
            held.otherReturned = true;
            held.changed.notify_all();
        });
    firstCall.join();
    secondCall.join();
    asio::setHoldHook(nullptr);

    EXPECT_FALSE(held.otherCameThrough) << "the other call ran while the first was inside";
    EXPECT_TRUE(held.lockFoundTaken);
    EXPECT_EQ(first, asio::aseOk);
    EXPECT_EQ(second, asio::aseOk);
    // The driver is as the second call left it, devices and thread alike.
    EXPECT_EQ(driver().device(id).streaming(), c.runningAfter);
    if (c.runningAfter)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        EXPECT_TRUE(waitUntil([&] { return state.switches > 0; }));
        EXPECT_EQ(zumo->stop(), asio::aseOk);
    }
    else
    {
        EXPECT_EQ(zumo->stop(), asio::aseNotPresent);
    }
    EXPECT_FALSE(driver().device(id).streaming());
    zumo->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ControlLockTest,
    testing::Values(AtOnce{"StopWhileStartIsInside", HoldPoint::startingDevices, false, false},
                    AtOnce{"StartWhileStopIsInside", HoldPoint::stoppingDevices, true, true}),
    [](const testing::TestParamInfo<AtOnce>& info) { return std::string(info.param.name); });
} // namespace
