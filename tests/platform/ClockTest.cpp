/*
 * Tests for the platform clock: a virtual clock whose time moves only through sleep and advance, a
 * scoped virtual clock that the free functions milliseconds and sleepMs use while it lives, and
 * WaitableEvent's waits under virtual and system clocks. Under a virtual clock a timed wait that
 * runs out returns at once and moves virtual time on by its timeout, while a wait that finds the
 * event set takes no time.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

TEST(VirtualClock, MovesOnlyWhenAsked)
{
    VirtualClock c(1000);
    EXPECT_EQ(c.milliseconds(), 1000u);
    EXPECT_EQ(c.performanceFrequency(), 1000000000);
    // The counter runs at 1,000,000,000 ticks per second, so 1000 ms gives 1000 × 1,000,000 ticks.
    EXPECT_EQ(c.performanceCounter(), 1000 * 1000000LL);
    c.sleep(60);
    EXPECT_EQ(c.milliseconds(), 1060u);
    c.advance(2000);
    EXPECT_EQ(c.milliseconds(), 3060u);
    EXPECT_EQ(c.performanceCounter(), 3060 * 1000000LL);
    // Only sleep adds to the slept total: the 60 ms sleep counts, the 2000 ms advance does not.
    EXPECT_EQ(c.totalSleptMs(), 60u);

    VirtualClock wrapping(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 is 0x1_0000_0010; kept to 32 bits it reads 0x10.
    wrapping.advance(0x20);
    EXPECT_EQ(wrapping.milliseconds(), 0x10u); // timeGetTime wraps at 2^32
}

TEST(VirtualClock, ScopedClockServesEveryCaller)
{
    {
        ScopedVirtualClock v(5000);
        EXPECT_EQ(milliseconds(), 5000u);
        sleepMs(60000); // a minute in no time
        EXPECT_EQ(milliseconds(), 65000u);
        EXPECT_EQ(v->totalSleptMs(), 60000u);
    }
    // After the scoped clock ends, clock() still hands back one and the same object on each call.
    EXPECT_EQ(&platform::clock(), &platform::clock());
    EXPECT_GT(platform::clock().performanceFrequency(), 0);
}

TEST(WaitableEvent, TimedWaitOnVirtualClockReturnsAtOnceAndAdvancesTime)
{
    ScopedVirtualClock v(1000);
    WaitableEvent e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.wait(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The 2000 ms timeout ran out in virtual time, 1000 + 2000 = 3000, and counts as slept.
    EXPECT_EQ(v->milliseconds(), 3000u);
    EXPECT_EQ(v->totalSleptMs(), 2000u);

    e.signal();
    EXPECT_TRUE(e.wait(2000));
    EXPECT_EQ(v->milliseconds(), 3000u); // a ready wait takes no time
}

TEST(WaitableEvent, AutoResetLetsOneWaitThroughManualStaysSet)
{
    ScopedVirtualClock v;
    WaitableEvent autoReset(false);
    autoReset.signal();
    EXPECT_TRUE(autoReset.wait(0));
    EXPECT_FALSE(autoReset.wait(0));

    WaitableEvent manual(true);
    manual.signal();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(10));
    manual.reset();
    EXPECT_FALSE(manual.wait(0));
}

// A stop-aware wait: the thread waits with no limit and another thread wakes it.
void stopAwareWaitIsWoken()
{
    WaitableEvent stop(true);
    std::atomic<bool> woke{false};
    // The signal may come before or after the waiter starts waiting; a manual-reset event stays
    // set, so either order wakes it.
    std::thread waiter([&] { woke = stop.wait(infiniteWait); });
    stop.signal();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(WaitableEvent, StopAwareWaitWokenFromAnotherThread)
{
    stopAwareWaitIsWoken();
    ScopedVirtualClock v;
    stopAwareWaitIsWoken(); // no virtual time ends an infinite wait; the signal does
}

TEST(WaitableEvent, SystemClockTimedWaitWokenBySignal)
{
    WaitableEvent e;
    std::thread signaller([&] { e.signal(); });
    EXPECT_TRUE(e.wait(10000));
    signaller.join();
    EXPECT_FALSE(e.wait(1)); // auto reset
}
