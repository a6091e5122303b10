// The period path of the simulated driver stands in for a kernel driver's period interrupt:
// it must not allocate. Every allocation of this program is counted, so the check has a
// program of its own.
#include "simdriver/DeviceModel.h"
#include "simdriver/Protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
std::atomic<std::uint64_t> allocations{0};
} // namespace

// The pairs below meet only inside this program; inlined, GCC takes free() for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace
{
using namespace sim::proto;

// Two devices on one period clock, streaming with one event, as the ASIO driver starts them.
class PeriodPathTest : public testing::Test
{
protected:
    void SetUp() override
    {
        event = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(event, 0);
        const sim::Profile* profile = sim::findProfile("marrowick2");
        ASSERT_NE(profile, nullptr);
        for (int i = 0; i < 2; ++i)
            devices[i] = std::make_unique<sim::DeviceModel>(
                *profile, sim::makeUniqueId(*profile, 0x100 + std::uint32_t(i)),
                0x1000 * std::uint64_t(i + 1), clock);
    }
    void TearDown() override
    {
        for (auto& d : devices)
            d.reset();
        if (event >= 0)
            ::close(event);
    }

    std::uint32_t request(sim::DeviceModel& device, std::uint32_t code, std::uint32_t w3 = 0)
    {
        std::vector<std::uint8_t> block(driverRequestBytes, 0);
        putWord(block, 2, code);
        putWord(block, 3, w3);
        const auto answer = device.handle(ioctlDriverRequest, block, driverRequestBytes, {},
                                          code == reqSetStreamEvent ? event : -1, 1);
        return getWord(answer.output, 0);
    }

    void start(bool stepMode)
    {
        for (auto& d : devices)
        {
            d->setStreamStepMode(stepMode);
            ASSERT_EQ(request(*d, reqSetBufferSize, 32), statusDone);
            ASSERT_EQ(request(*d, reqSetStreamEvent), statusDone);
            ASSERT_EQ(request(*d, reqStartStream), statusDone);
        }
        ASSERT_TRUE(devices[0]->timingMaster());
    }

    // Blocks until the group signals the event again.
    void waitForPeriod()
    {
        std::uint64_t count = 0;
        ASSERT_EQ(::read(event, &count, sizeof count), ssize_t(sizeof count));
    }

    std::shared_ptr<sim::StreamClock> clock = std::make_shared<sim::StreamClock>();
    std::unique_ptr<sim::DeviceModel> devices[2];
    int event = -1;
};

TEST_F(PeriodPathTest, SteppedPeriodsAllocateNothing)
{
    start(true);
    // The first periods may set things up (frame pointers, the first loopback).
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(devices[i % 2]->stepPeriod());
    const std::uint64_t before = allocations.load();
    for (int i = 0; i < 200; ++i)
        devices[i % 2]->stepPeriod();
    EXPECT_EQ(allocations.load() - before, 0u);
    EXPECT_EQ(devices[1]->periodsRun(), 203u);
}

TEST_F(PeriodPathTest, TheRunningPeriodThreadAllocatesNothing)
{
    start(false);
    for (int i = 0; i < 3; ++i)
        waitForPeriod();
    // Only the period thread runs meanwhile: this thread waits in read().
    const std::uint64_t before = allocations.load();
    const std::uint64_t periods = devices[0]->periodsRun();
    for (int i = 0; i < 30; ++i)
        waitForPeriod();
    const std::uint64_t during = allocations.load() - before;
    EXPECT_GE(devices[0]->periodsRun(), periods + 30);
    EXPECT_EQ(during, 0u);
}
} // namespace
