// getSamplePosition and the ASIO thread read the master's period counter and time stamp
// while the kernel driver may be writing the next period: the host gets a pair of one
// period or an error, each period is counted once, and the thread switches every period.
#include "asio/AsioStream.h"
#include "asio/AsioZumo.h"
#include "platform/DeviceFile.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace sim::proto;

class SamplePositionTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override { setUpFor(callbacks); }
    void setUpFor(asio::AsioCallbacks& host)
    {
        AsioFixture::SetUp();
        id = plug("marrowick2");
        driver().device(id).setStreamStepMode(true);
        // The block as the kernel driver writes it, through a handle of the test's own that
        // maps it before the driver does (so the driver's handle owns it).
        file = platform::DeviceFile::open(driver().interfacePath(id));
        ASSERT_TRUE(file);
        std::uint32_t map[16] = {0, 2, reqMapStreamBlock, 1};
        std::uint32_t returned = 0;
        ASSERT_TRUE(file->control(ioctlDriverRequest, map, 64, map, 64, &returned));
        blockMem =
            static_cast<std::uint8_t*>(file->resolveMapped(std::uint64_t{map[5]} << 32 | map[4]));
        ASSERT_NE(blockMem, nullptr);

        asioDriver = asio::AsioZumo::createInstance(nullptr);
        ASSERT_EQ(asioDriver->init(nullptr), 1);
        asio::AsioLong granularity = 0;
        asioDriver->getBufferSize(&size, &size, &size, &granularity);
        asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
        ASSERT_EQ(asioDriver->createBuffers(&info, 1, size, &host), asio::aseOk);
        ASSERT_EQ(asioDriver->start(), asio::aseOk);
    }
    void TearDown() override
    {
        if (asioDriver != nullptr)
            asioDriver->Release();
        file.reset();
        AsioFixture::TearDown();
    }

    std::uint32_t* word(std::size_t offset) const
    {
        return reinterpret_cast<std::uint32_t*>(blockMem + offset);
    }

    static void bufferSwitch(asio::AsioLong, asio::AsioBool) {}
    static asio::AsioLong message(asio::AsioLong, asio::AsioLong, void*, double*) { return 0; }

    sim::DeviceId id = 0;
    std::unique_ptr<platform::DeviceFile> file;
    std::uint8_t* blockMem = nullptr;
    asio::AsioCallbacks callbacks{bufferSwitch, nullptr, message, nullptr};
    asio::AsioZumo* asioDriver = nullptr;
    asio::AsioLong size = 0;
};

TEST_F(SamplePositionTest, APairOfOnePeriodOrAnErrorThatLeavesTheHostsValues)
{
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(driver().device(id).stepPeriod());
    std::int64_t periodStamp = 0;
    std::memcpy(&periodStamp, blockMem + block::periodTimeStamp, 8);

    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    ASSERT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseOk);
    EXPECT_EQ(position.lo, 2u * std::uint32_t(size));
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(std::int64_t(std::uint64_t(stamp.hi) << 32 | stamp.lo), periodStamp);

    // The kernel driver stopped in the middle of writing a period (the sequence word odd):
    // no pair can be trusted, and the host's values stay as they were.
    std::uint32_t* sequence = word(block::positionSequence);
    const std::uint32_t even = __atomic_load_n(sequence, __ATOMIC_ACQUIRE);
    ASSERT_EQ(even % 2, 0u);
    __atomic_store_n(sequence, even + 1, __ATOMIC_RELEASE);
    *word(block::periodCounter) = 7;
    asio::AsioSamples keptPosition{11, 12};
    asio::AsioTimeStamp keptStamp{13, 14};
    EXPECT_EQ(asioDriver->getSamplePosition(&keptPosition, &keptStamp), asio::aseSpNotAdvancing);
    EXPECT_EQ(keptPosition.hi, 11u);
    EXPECT_EQ(keptPosition.lo, 12u);
    EXPECT_EQ(keptStamp.hi, 13u);
    EXPECT_EQ(keptStamp.lo, 14u);

    // A kernel driver that never writes the sequence word leaves it 0.
    __atomic_store_n(sequence, 0u, __ATOMIC_RELEASE);
    ASSERT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseOk);
    EXPECT_EQ(position.lo, 7u * std::uint32_t(size));
}

TEST_F(SamplePositionTest, AMarkReadAtAnyStoreOfAPublishCountsThePeriodOnce)
{
    // A stream of the test's own over the same block, read at every store the kernel
    // driver makes, as the ASIO thread may read it.
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    ASSERT_EQ(list.count(), 1u);
    bool flag = false;
    asio::AsioStream stream(*list.getDevice(0), flag);
    stream.setBlock(blockMem);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    asio::AsioStream::PeriodMark last = stream.periodMark();
    int moves = 0, reads = 0;
    // The store at which each move was seen. The stamp is stored before the counter, so a
    // read between the two finds the next period's stamp beside this period's counter,
    // with the sequence word odd: the same period still.
    std::vector<sim::PublishStep> movedAt;
    auto look = [&](sim::PublishStep step)
    {
        const asio::AsioStream::PeriodMark mark = stream.periodMark();
        ++reads;
        if (mark.movedFrom(last))
        {
            ++moves;
            movedAt.push_back(step);
            last = mark;
        }
    };
    driver().setPublishObserver([&](const sim::SimDevice&, sim::PublishStep step) { look(step); });
    constexpr int periods = 4;
    for (int p = 0; p < periods; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        look(sim::PublishStep::event);
    }
    driver().setPublishObserver(nullptr);
    EXPECT_EQ(moves, periods);
    EXPECT_EQ(movedAt, std::vector<sim::PublishStep>(periods, sim::PublishStep::periodCounter));
    EXPECT_GE(reads, periods * 8);
    const asio::AsioStream::PeriodMark end = stream.periodMark();
    EXPECT_TRUE(end.stable);
    EXPECT_EQ(end.counter, std::uint32_t(periods));
    EXPECT_FALSE(end.movedFrom(last));
    stream.setBlock(nullptr);
    stream.release();
}

// A dispose while host threads read the position: one read holds inside getSamplePosition,
// counted in and the master's stream taken, and a second comes in once the blocks are
// cleared. The release of the block is seen where the simulated driver answers it.
struct DisposeRace
{
    std::mutex m;
    std::condition_variable changed;
    int readers = 0; // reads that reached the hold point
    bool firstHeld = false, laterHeld = false, firstGo = false;
    bool awaiting = false, released = false;
    bool firstHeldAtRelease = false, laterHeldAtRelease = false;

    template <typename Ready> bool waitFor(Ready ready)
    {
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, std::chrono::seconds(30), ready);
    }
};
DisposeRace* race = nullptr;

void holdReads(asio::HoldPoint point)
{
    DisposeRace& r = *race;
    std::unique_lock<std::mutex> g(r.m);
    if (point == asio::HoldPoint::awaitingPositionReaders)
    {
        r.awaiting = true;
        r.changed.notify_all();
        return;
    }
    if (point != asio::HoldPoint::readingPosition)
        return;
    const int index = r.readers++;
    // The first is held until the test lets it go, the later one until the block is gone.
    // Bounded, so that a dispose that waits for the wrong read ends the test as a failure.
    if (index > 1)
        return;
    bool& held = index == 0 ? r.firstHeld : r.laterHeld;
    held = true;
    r.changed.notify_all();
    r.changed.wait_for(g, std::chrono::seconds(30),
                       [&] { return index == 0 ? r.firstGo : r.released; });
    held = false;
}

TEST_F(SamplePositionTest, DisposeReleasesTheBlockAfterTheReadsThatMayHaveFoundItAndNoLater)
{
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(driver().device(id).stepPeriod());
    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    ASSERT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseOk);
    ASSERT_NE(position.lo, 0u) << "the master's block is read";

    DisposeRace r;
    race = &r;
    int releases = 0;
    driver().setRequestObserver(
        [&r, &releases](const sim::LogEntry& entry)
        {
            if (entry.inputWord(2) != reqReleaseStreamBlock)
                return;
            std::lock_guard<std::mutex> g(r.m);
            ++releases;
            r.released = true;
            r.firstHeldAtRelease = r.firstHeld;
            r.laterHeldAtRelease = r.laterHeld;
            r.changed.notify_all();
        });
    asio::setHoldHook(holdReads);

    struct Read
    {
        asio::AsioError result = 1;
        asio::AsioSamples position{7, 7};
        asio::AsioTimeStamp stamp{7, 7};
    } first, later;
    auto read = [this](Read& into)
    { into.result = asioDriver->getSamplePosition(&into.position, &into.stamp); };
    std::thread firstRead(read, std::ref(first));
    EXPECT_TRUE(r.waitFor([&] { return r.firstHeld; }));
    asio::AsioError disposed = 1;
    std::thread dispose([&] { disposed = asioDriver->disposeBuffers(); });
    // The blocks are cleared and the dispose waits for the held read; a dispose that does not
    // wait releases the block now.
    EXPECT_TRUE(r.waitFor([&] { return r.awaiting || r.released; }));
    std::thread laterRead(read, std::ref(later));
    EXPECT_TRUE(r.waitFor([&] { return r.laterHeld || r.released; }));
    {
        std::lock_guard<std::mutex> g(r.m);
        r.firstGo = true;
    }
    r.changed.notify_all();
    // The later read stays held until the block is gone: the dispose must not wait for it.
    EXPECT_TRUE(r.waitFor([&] { return r.released; }));
    firstRead.join();
    dispose.join();
    laterRead.join();
    asio::setHoldHook(nullptr);
    driver().setRequestObserver(nullptr);
    race = nullptr;

    EXPECT_EQ(disposed, asio::aseOk);
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(r.awaiting) << "the dispose found no read to wait for";
    EXPECT_FALSE(r.firstHeldAtRelease) << "the block was released under a read";
    EXPECT_TRUE(r.laterHeldAtRelease) << "the dispose waited for a read that came in after";
    // Both reads looked at the block after it was cleared: no position, as without buffers.
    for (const Read* done : {&first, &later})
    {
        EXPECT_EQ(done->result, asio::aseOk);
        EXPECT_EQ(done->position.lo, 0u);
        EXPECT_EQ(done->position.hi, 0u);
        EXPECT_EQ(done->stamp.lo, 0u);
        EXPECT_EQ(done->stamp.hi, 0u);
    }
}

// A host that asks for time information and keeps every switch it gets.
class UnstableReadTest : public SamplePositionTest
{
protected:
    void SetUp() override
    {
        current = this;
        setUpFor(timeInfoHost);
    }
    void TearDown() override
    {
        SamplePositionTest::TearDown();
        current = nullptr;
    }

    struct Switch
    {
        asio::AsioLong half;
        std::uint32_t position;
        std::uint32_t flags;
    };
    static asio::AsioTime* bufferSwitchTimeInfo(asio::AsioTime* time, asio::AsioLong half,
                                                asio::AsioBool)
    {
        std::lock_guard<std::mutex> g(current->m);
        current->switches.push_back({half, time->timeInfo.samplePosition.lo, time->timeInfo.flags});
        current->switched.notify_all();
        return time;
    }
    static asio::AsioLong timeInfoMessage(asio::AsioLong selector, asio::AsioLong, void*, double*)
    {
        return selector == asio::kAsioSupportsTimeInfo ? 1 : 0;
    }
    // False when the host had fewer switches after a long wait.
    bool waitForSwitches(std::size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return switched.wait_for(g, std::chrono::seconds(20), [&] { return switches.size() >= n; });
    }

    static UnstableReadTest* current;
    asio::AsioCallbacks timeInfoHost{bufferSwitch, nullptr, timeInfoMessage, bufferSwitchTimeInfo};
    std::mutex m;
    std::condition_variable switched;
    std::vector<Switch> switches;
};
UnstableReadTest* UnstableReadTest::current = nullptr;

TEST_F(UnstableReadTest, APeriodTheThreadCannotReadStableStillGetsItsSwitch)
{
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitForSwitches(1));
    // Period 1 is signalled while, to the ASIO thread, the kernel driver is writing the
    // next one: the sequence word stays odd until period 2 is published.
    driver().setPublishObserver(
        [&](const sim::SimDevice&, sim::PublishStep step)
        {
            if (step != sim::PublishStep::event)
                return;
            std::uint32_t* sequence = word(block::positionSequence);
            __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1,
                             __ATOMIC_RELEASE);
        });
    ASSERT_TRUE(driver().device(id).stepPeriod());
    driver().setPublishObserver(nullptr);
    ASSERT_TRUE(waitForSwitches(2)) << "period 1 got no switch";
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitForSwitches(3));

    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(switches.size(), 3u);
    for (std::uint32_t p = 0; p < 3; ++p)
    {
        EXPECT_EQ(switches[p].half, asio::AsioLong(p % 2)) << p;
        EXPECT_EQ(switches[p].position, p * std::uint32_t(size)) << p;
        // The stamp read beside a publish may be the next period's: not handed over.
        EXPECT_EQ((switches[p].flags & asio::kSystemTimeValid) != 0, p != 1) << p;
        EXPECT_NE(switches[p].flags & asio::kSamplePositionValid, 0u) << p;
    }
}
} // namespace

namespace
{
// Two devices, a time-info host: which stream the ASIO thread takes as the timing master
// when start found none flagged.
class MasterTakeOverTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        current = this;
    }
    void TearDown() override
    {
        driver().setPublishObserver(nullptr);
        if (zumo != nullptr)
            zumo->Release();
        file.reset();
        current = nullptr;
        AsioFixture::TearDown();
    }

    struct Switch
    {
        std::uint32_t position;
        std::uint32_t flags;
    };
    static asio::AsioTime* bufferSwitchTimeInfo(asio::AsioTime* time, asio::AsioLong,
                                                asio::AsioBool)
    {
        std::lock_guard<std::mutex> g(current->m);
        current->switches.push_back({time->timeInfo.samplePosition.lo, time->timeInfo.flags});
        current->switched.notify_all();
        return time;
    }
    static void bufferSwitch(asio::AsioLong, asio::AsioBool) {}
    static asio::AsioLong message(asio::AsioLong selector, asio::AsioLong, void*, double*)
    {
        return selector == asio::kAsioSupportsTimeInfo ? 1 : 0;
    }
    bool waitForSwitches(std::size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return switched.wait_for(g, std::chrono::seconds(10), [&] { return switches.size() >= n; });
    }

    static MasterTakeOverTest* current;
    asio::AsioCallbacks callbacks{bufferSwitch, nullptr, message, bufferSwitchTimeInfo};
    asio::AsioZumo* zumo = nullptr;
    std::unique_ptr<platform::DeviceFile> file;
    std::mutex m;
    std::condition_variable switched;
    std::vector<Switch> switches;
};
MasterTakeOverTest* MasterTakeOverTest::current = nullptr;

// A restart while a follower streams on alone (its stop failed): no block carries the master
// flag at start, and the follower flags itself at its next period. Read while the kernel
// driver is writing, that period's flag is not to be trusted: the master comes with the
// first stable read that carries it.
TEST_F(MasterTakeOverTest, AnUnstableReadThatCarriesTheFlagMakesNoMaster)
{
    const auto follower = plug("marrowick2");
    const auto first = plug("kestrane8"); // device 0, the first to start
    driver().device(first).setStreamStepMode(true);
    driver().device(follower).setStreamStepMode(true);
    // The follower's block as the kernel driver writes it, through a handle of the test's own.
    file = platform::DeviceFile::open(driver().interfacePath(follower));
    ASSERT_TRUE(file);
    std::uint32_t map[16] = {0, 2, reqMapStreamBlock, 1};
    std::uint32_t returned = 0;
    ASSERT_TRUE(file->control(ioctlDriverRequest, map, 64, map, 64, &returned));
    auto* followerBlock =
        static_cast<std::uint8_t*>(file->resolveMapped(std::uint64_t{map[5]} << 32 | map[4]));
    ASSERT_NE(followerBlock, nullptr);

    zumo = asio::AsioZumo::createInstance(nullptr);
    ASSERT_EQ(zumo->init(nullptr), 1);
    asio::AsioLong size = 0, unused = 0;
    zumo->getBufferSize(&unused, &unused, &size, &unused);
    asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
    ASSERT_EQ(zumo->createBuffers(&info, 1, size, &callbacks), asio::aseOk);
    ASSERT_EQ(zumo->start(), asio::aseOk);
    ASSERT_TRUE(driver().device(first).stepPeriod());
    ASSERT_TRUE(waitForSwitches(1));
    driver().injectFault(
        follower, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::request(reqStopStream), 1});
    EXPECT_EQ(zumo->stop(), asio::aseNotPresent);
    ASSERT_TRUE(driver().device(follower).streaming());
    ASSERT_EQ(zumo->start(), asio::aseOk);
    ASSERT_FALSE(driver().device(follower).timingMaster());

    // The follower's first period as master is signalled while, to the ASIO thread, the
    // kernel driver is writing the next one: the sequence word stays odd until then.
    driver().setPublishObserver(
        [followerBlock](const sim::SimDevice&, sim::PublishStep step)
        {
            if (step != sim::PublishStep::event)
                return;
            auto* sequence =
                reinterpret_cast<std::uint32_t*>(followerBlock + block::positionSequence);
            __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1,
                             __ATOMIC_RELEASE);
        });
    ASSERT_TRUE(driver().device(follower).stepPeriod());
    driver().setPublishObserver(nullptr);
    ASSERT_TRUE(driver().device(follower).timingMaster());
    ASSERT_TRUE(waitForSwitches(2));
    ASSERT_TRUE(driver().device(follower).stepPeriod());
    ASSERT_TRUE(waitForSwitches(3));
    const std::uint32_t counter = __atomic_load_n(
        reinterpret_cast<std::uint32_t*>(followerBlock + block::periodCounter), __ATOMIC_ACQUIRE);
    EXPECT_EQ(zumo->stop(), asio::aseOk);

    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(switches.size(), 3u);
    constexpr std::uint32_t valid = asio::kSamplePositionValid | asio::kSystemTimeValid;
    // No master yet: neither position nor time.
    EXPECT_EQ(switches[1].flags & valid, 0u);
    EXPECT_EQ(switches[1].position, 0u);
    // The follower's next period, read stable, makes it the master.
    EXPECT_EQ(switches[2].flags & valid, valid);
    EXPECT_EQ(switches[2].position, counter * std::uint32_t(size));
}
} // namespace
