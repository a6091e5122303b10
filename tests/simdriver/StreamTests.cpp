// The streaming engine: the stream block shared with the client, the period event, step
// mode and the loopback of outputs to inputs.
#include "asio/StreamBlock.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "simdriver/Protocol.h"
#include "simdriver/wire/Wire.h"
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace sim::proto;

// Drives a simulated device's streaming through the same driver requests a streaming client sends:
// map the shared stream block, hand over an event, start, then advance periods one at a time in
// step mode and read what the driver published. StreamTest keeps one device, one handle and one
// event per test, and startStreaming must run before at() or frame() read the block.
// StreamGroupTest opens several devices, each on its own handle, to check how devices sharing one
// event follow a single timing master and in what order a period's stores land. The unplug test
// checks that a departed device leaves no driver memory while the client's own mappings stay
// readable.
class StreamTest : public testsupport::SimDriverFixture
{
protected:
    void SetUp() override
    {
        SimDriverFixture::SetUp();
        id = plug("marrowick2"); // 6 outputs, 4 inputs
        // Step mode goes on before any stream starts, so no period runs until a test calls
        // stepPeriod; the handle and event are asserted here because every helper below
        // dereferences them.
        device().setStreamStepMode(true);
        file = platform::DeviceFile::open(driver().interfacePath(id));
        ASSERT_TRUE(file);
        event = platform::StreamEvent::create();
        ASSERT_TRUE(event);
    }

    sim::SimDevice& device() { return driver().device(id); }

    // One driver request; returns the reply block (status in word 0).
    std::array<std::uint32_t, 16> request(std::uint32_t code, std::uint32_t subCode = 0,
                                          std::uint32_t w3 = 0, std::uint32_t w4 = 0,
                                          bool withEvent = false)
    {
        // Word 2 carries the request code, word 1 its sub-code and words 3 and 4 its arguments;
        // the driver writes its reply over the same 64 bytes, so the returned array holds the
        // status in word 0 and any results after it.
        std::array<std::uint32_t, 16> block{};
        block[1] = subCode;
        block[2] = code;
        block[3] = w3;
        block[4] = w4;
        std::uint32_t returned = 0;
        // controlWithEvent hands the event over along with the call; the tests here pass withEvent
        // only for reqSetStreamEvent.
        const bool ok = withEvent ? file->controlWithEvent(ioctlDriverRequest, block.data(), 64,
                                                           block.data(), 64, &returned, *event)
                                  : file->control(ioctlDriverRequest, block.data(), 64,
                                                  block.data(), 64, &returned);
        EXPECT_TRUE(ok);
        return block;
    }

    std::uint8_t* mapBlock()
    {
        // The stream block is asked for with sub-code 2 and word 3 set to 1; a zero status and a
        // non-zero word 6 mark a granted mapping.
        auto reply = request(reqMapStreamBlock, 2, 1);
        EXPECT_EQ(reply[0], 0u);
        EXPECT_NE(reply[6], 0u);
        // Words 4 (low) and 5 (high) form a 64-bit token that resolveMapped turns into an address
        // in this process; for example reply[5] = 0x1 and reply[4] = 0x2000 give the token
        // 0x100002000.
        return static_cast<std::uint8_t*>(
            file->resolveMapped(std::uint64_t{reply[5]} << 32 | reply[4]));
    }

    void startStreaming()
    {
        blockMem = mapBlock();
        ASSERT_NE(blockMem, nullptr);
        const std::uint64_t handle = event->handleValue();
        // The event must be set before the start request, since a start without one fails; its
        // 64-bit handle value goes low half in word 3 and high half in word 4.
        request(reqSetStreamEvent, 0, std::uint32_t(handle), std::uint32_t(handle >> 32), true);
        ASSERT_EQ(request(reqStartStream)[0], 0u);
    }

    template <typename T> T at(std::size_t offset) const
    {
        T v;
        // memcpy reads a field at any byte offset without alignment or aliasing trouble, and each
        // call reads the block afresh, so values follow the latest published period.
        std::memcpy(&v, blockMem + offset, sizeof v);
        return v;
    }
    std::uint32_t* frame(std::size_t pointersField, std::int32_t index) const
    {
        // The field at pointersField holds the address of an array of frame pointers; index counts
        // from the array's start, so callers add the start index published for the period.
        auto** pointers = reinterpret_cast<std::uint32_t**>(at<std::uint64_t>(pointersField));
        return pointers[index];
    }

    sim::DeviceId id = 0;
    std::unique_ptr<platform::DeviceFile> file;
    std::unique_ptr<platform::StreamEvent> event;
    // Null until mapBlock runs; at() and frame() read through it unchecked.
    std::uint8_t* blockMem = nullptr;
};

TEST_F(StreamTest, StepSignalsTheEventAndPublishesOnePeriodOfFrames)
{
    startStreaming();
    // No period has run in step mode, so the event must not be pending yet.
    EXPECT_EQ(event->wait(0), platform::StreamEvent::WaitResult::timeout);
    // The frames per period that every published period must report.
    const std::uint32_t frames = device().bufferSize();

    for (std::uint32_t period = 0; period < 3; ++period)
    {
        // Each step runs exactly one period and signals the event once; the period counter is
        // zero-based, so the n-th step shows n - 1.
        ASSERT_TRUE(device().stepPeriod());
        EXPECT_EQ(event->wait(0), platform::StreamEvent::WaitResult::signalled);
        EXPECT_EQ(at<std::uint32_t>(block::periodCounter), period);
        EXPECT_EQ(at<std::uint32_t>(block::masterFlag), 1u);
        EXPECT_EQ(at<std::uint32_t>(block::outputFrameCount), frames);
        EXPECT_EQ(at<std::uint32_t>(block::inputFrameCount), frames);
        // Two halves of a ring, alternating.
        EXPECT_EQ(at<std::int32_t>(block::outputStartIndex), std::int32_t((period % 2) * frames));
        // Example: with 256 frames, periods 0, 1 and 2 start at frame 0, 256 and 0 again, input
        // and output alike.
        EXPECT_EQ(at<std::int32_t>(block::inputStartIndex), std::int32_t((period % 2) * frames));
    }
    // Frame pointers are addresses in this process, inside the mapped block.
    std::uint32_t* first = frame(block::outputFramePointers, 0);
    // Frame 0 of the output array lies at block::outputFrames, so the frame pointers point into
    // the same mapping that blockMem holds.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(first), blockMem + block::outputFrames);
    EXPECT_EQ(device().periodsRun(), 3u);
}

TEST_F(StreamTest, OutputsComeBackAsBigEndianInputsOnePeriodLater)
{
    startStreaming();
    // This first step publishes the period the client fills; the writes below land in that
    // period's output half.
    ASSERT_TRUE(device().stepPeriod());
    const std::int32_t start = at<std::int32_t>(block::outputStartIndex);
    const std::uint32_t frames = at<std::uint32_t>(block::outputFrameCount);
    // Channel 0 gets a distinct 24-bit value per frame in its low three bytes, and channel 5
    // carries a top byte the loopback must drop.
    for (std::uint32_t j = 0; j < frames; ++j)
    {
        std::uint32_t* f = frame(block::outputFramePointers, start + std::int32_t(j));
        f[0] = 0x00123456 + j;
        f[5] = 0xAB000000 | j; // the top byte is not a sample
    }
    // Output ready carries no buffers; it only tells the driver this period's outputs are written,
    // which the model counts.
    ASSERT_TRUE(file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(device().outputReadyCount(), 1u);

    // The second step loops the previous period's outputs back as this period's inputs.
    ASSERT_TRUE(device().stepPeriod());
    const std::int32_t in = at<std::int32_t>(block::inputStartIndex);
    // Every 97th frame is checked, a spread of frames across the period rather than every one.
    for (std::uint32_t j = 0; j < frames; j += 97)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(
            frame(block::inputFramePointers, in + std::int32_t(j)));
        const std::uint32_t value = 0x00123456 + j;
        // Example: frame 1 wrote 0x00123457, which must read back as the bytes 00 12 34 57, most
        // significant first.
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[1], std::uint8_t(value >> 16));
        EXPECT_EQ(bytes[2], std::uint8_t(value >> 8));
        EXPECT_EQ(bytes[3], std::uint8_t(value));
        // Channel 5 wrote 0xAB000000 | j; with the top byte cleared only j remains, and on a
        // little-endian host byteSwap(j) is how its big-endian bytes read as a native word.
        EXPECT_EQ(frame(block::inputFramePointers, in + std::int32_t(j))[5],
                  byteSwap(j)); // top byte dropped
    }
    // The model's record of channel 0 as sent, one word per frame in the client's own order.
    const auto sent = device().lastOutputWords(0);
    ASSERT_EQ(sent.size(), frames);
    EXPECT_EQ(sent[10], 0x00123456u + 10);
    // The new period's output frames start silent.
    EXPECT_EQ(frame(block::outputFramePointers, at<std::int32_t>(block::outputStartIndex))[0], 0u);
}

TEST_F(StreamTest, StartNeedsAnEventAndStopEndsThePeriods)
{
    // The block is mapped but no event is set, so start must fail with a negative status and no
    // period can be stepped.
    blockMem = mapBlock();
    EXPECT_LT(std::int32_t(request(reqStartStream)[0]), 0);
    EXPECT_FALSE(device().stepPeriod());

    const std::uint64_t handle = event->handleValue();
    // With the event set, start succeeds; stop then ends streaming so stepPeriod returns false
    // again.
    request(reqSetStreamEvent, 0, std::uint32_t(handle), std::uint32_t(handle >> 32), true);
    EXPECT_TRUE(device().hasStreamEvent());
    ASSERT_EQ(request(reqStartStream)[0], 0u);
    EXPECT_TRUE(device().streaming());
    ASSERT_EQ(request(reqStopStream)[0], 0u);
    EXPECT_FALSE(device().streaming());
    EXPECT_FALSE(device().stepPeriod());
    // After stop the output start index reads -1, so no period shows as current.
    EXPECT_EQ(at<std::int32_t>(block::outputStartIndex), -1);
}

TEST_F(StreamTest, ReserveChannelRefusesHeldAndMissingChannels)
{
    // Output channel 3 is marked as held by another client before any reservation is made.
    device().setChannelHeldElsewhere(false, 3, true);
    struct Case
    {
        std::uint32_t direction, channel;
        bool granted;
    } cases[] = {{0, 0, true},  {0, 3, false}, {0, 5, true},
                 {0, 6, false}, {1, 3, true},  {1, 4, false}};
    // Direction 0 is outputs and 1 inputs: of six outputs 0/0 and 0/5 are granted, 0/3 is held and
    // 0/6 does not exist; of four inputs 1/3 is the last and 1/4 lies past the end.
    for (const Case& c : cases)
    {
        const auto reply = request(reqReserveChannel, 0, c.direction, c.channel);
        EXPECT_EQ(reply[0] == 0, c.granted) << c.direction << "/" << c.channel;
        // The model's reservation must agree with the reply, so a refusal leaves nothing reserved.
        EXPECT_EQ(device().channelReserved(c.direction == 1, int(c.channel)), c.granted);
    }
}

TEST_F(StreamTest, ReleaseStopsTheStreamAndDropsEventAndReservations)
{
    startStreaming();
    // An input channel is reserved so its release can be seen.
    request(reqReserveChannel, 0, 1, 0);
    ASSERT_TRUE(device().channelReserved(true, 0));
    // Releasing the block undoes all of it, the stream, the event and the reservations, with no
    // separate stop first.
    EXPECT_EQ(request(reqReleaseStreamBlock)[0], 0u);
    EXPECT_FALSE(device().streaming());
    EXPECT_FALSE(device().hasStreamEvent());
    EXPECT_FALSE(device().channelReserved(true, 0));
}

TEST_F(StreamTest, RealTimePeriodsSignalTheEventOnTheirOwn)
{
    // Step mode off: the model's own clock runs the periods.
    device().setStreamStepMode(false);
    startStreaming();
    // 256 frames at 48 kHz: a period every 5.3 ms; the wait ends at the first signal.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(event->wait(2000), platform::StreamEvent::WaitResult::signalled);
    // At least three, since periods keep running between the last wait and this read.
    EXPECT_GE(device().periodsRun(), 3u);
    // Stopping ends the timed periods before the fixture tears down.
    ASSERT_EQ(request(reqStopStream)[0], 0u);
}
} // namespace

namespace
{
// Several devices, each opened by its own handle, streaming with one event or several.
class StreamGroupTest : public testsupport::SimDriverFixture
{
protected:
    // One device's handle and its mapped block; block stays null until start.
    struct Client
    {
        sim::DeviceId id = 0;
        std::unique_ptr<platform::DeviceFile> file;
        std::uint8_t* block = nullptr;
    };

    Client open(const std::string& profile)
    {
        Client c;
        c.id = plug(profile);
        // Each client gets its own device, with step mode on so only stepPeriod advances its
        // periods.
        driver().device(c.id).setStreamStepMode(true);
        c.file = platform::DeviceFile::open(driver().interfacePath(c.id));
        EXPECT_TRUE(c.file);
        return c;
    }

    static std::array<std::uint32_t, 16> request(Client& c, std::uint32_t code,
                                                 std::uint32_t w3 = 0,
                                                 const platform::StreamEvent* event = nullptr)
    {
        std::array<std::uint32_t, 16> block{};
        block[2] = code;
        block[3] = w3;
        // Only the map request gets a sub-code: 2, with word 3 set to 1, overriding w3.
        if (code == reqMapStreamBlock)
            block[1] = 2, block[3] = 1;
        std::uint32_t returned = 0;
        if (event != nullptr)
        {
            // An event overrides words 3 and 4 with its handle value, so w3 is ignored whenever an
            // event is given.
            const std::uint64_t handle = event->handleValue();
            block[3] = std::uint32_t(handle);
            block[4] = std::uint32_t(handle >> 32);
            EXPECT_TRUE(c.file->controlWithEvent(ioctlDriverRequest, block.data(), 64, block.data(),
                                                 64, &returned, *event));
        }
        else
            EXPECT_TRUE(
                c.file->control(ioctlDriverRequest, block.data(), 64, block.data(), 64, &returned));
        return block;
    }

    void start(Client& c, const platform::StreamEvent& event)
    {
        // Map, set the event, start, in that order; clients given the same event stream as one
        // group, as the next test shows.
        const auto reply = request(c, reqMapStreamBlock);
        c.block = static_cast<std::uint8_t*>(
            c.file->resolveMapped(std::uint64_t{reply[5]} << 32 | reply[4]));
        ASSERT_NE(c.block, nullptr);
        request(c, reqSetStreamEvent, 0, &event);
        ASSERT_EQ(request(c, reqStartStream)[0], 0u);
    }

    static std::uint32_t word(const Client& c, std::size_t offset)
    {
        std::uint32_t v;
        std::memcpy(&v, c.block + offset, 4);
        return v;
    }

    // How many times the event was signalled since the last call (an eventfd counts).
    static std::uint64_t signals(const platform::StreamEvent& event)
    {
        // Reading an eventfd returns its accumulated count and resets it to zero; a failed read is
        // taken as no signals, which is how an unsignalled event reads in
        // DevicesWithSeparateEventsHaveAClockAndMasterEach.
        std::uint64_t count = 0;
        if (::read(event.descriptor(), &count, sizeof count) != sizeof count)
            return 0;
        return count;
    }
};

TEST_F(StreamGroupTest, DevicesWithOneEventShareThePeriodsOfOneMaster)
{
    Client a = open("marrowick2"), b = open("marrowick4");
    // Different buffer sizes: the follower runs on the master's periods.
    ASSERT_EQ(request(b, reqSetBufferSize, 512)[0], 0u);
    // The two buffer sizes differ, so an equal frame count below can only come from the master.
    ASSERT_NE(driver().device(a.id).bufferSize(), 512u);
    auto event = platform::StreamEvent::create();
    // a starts first with the shared event and becomes the timing master; b joins as its follower.
    start(a, *event);
    start(b, *event);
    EXPECT_TRUE(driver().device(a.id).timingMaster());
    EXPECT_FALSE(driver().device(b.id).timingMaster());
    EXPECT_EQ(word(a, block::masterFlag), 1u);
    EXPECT_EQ(word(b, block::masterFlag), 0u);

    for (std::uint32_t period = 0; period < 3; ++period)
    {
        // Either device steps the whole group; the event comes once per period.
        ASSERT_TRUE(driver().device(period % 2 == 0 ? a.id : b.id).stepPeriod());
        // One signal per period for the whole group, not one per device.
        EXPECT_EQ(signals(*event), 1u) << period;
        EXPECT_EQ(word(a, block::periodCounter), period);
        EXPECT_EQ(word(b, block::periodCounter), period);
        // The follower reports the master's frame count, not its own 512.
        EXPECT_EQ(word(b, block::inputFrameCount), word(a, block::inputFrameCount));
    }
    std::int64_t stampA, stampB;
    std::memcpy(&stampA, a.block + block::periodTimeStamp, 8);
    std::memcpy(&stampB, b.block + block::periodTimeStamp, 8);
    EXPECT_EQ(stampA, stampB); // one clock

    // The master stops: the other device carries the flag from the next period on.
    ASSERT_EQ(request(a, reqStopStream)[0], 0u);
    ASSERT_TRUE(driver().device(b.id).stepPeriod());
    // b takes over the group: one step still signals the shared event once.
    EXPECT_EQ(signals(*event), 1u);
    EXPECT_TRUE(driver().device(b.id).timingMaster());
    EXPECT_EQ(word(b, block::masterFlag), 1u);
    // a has stopped, so its own step is refused.
    EXPECT_FALSE(driver().device(a.id).stepPeriod());
}

// The period counter as the ASIO driver reads it; false when the driver was writing all
// along.
bool readCounter(const std::uint8_t* blockMem, std::uint32_t& counter)
{
    // The counter is filled in even when the read was not stable; callers use it only when this
    // returns true.
    const asio::sb::Period period = asio::sb::readPeriod(blockMem);
    counter = period.counter;
    return period.stable;
}

TEST_F(StreamGroupTest, NoDeviceIsBehindThePeriodThatTheMasterShows)
{
    // A host that reads the master's new period while the period is being published must
    // find every other device in it too: followers publish first.
    Client master = open("marrowick2"), follower = open("marrowick2");
    auto event = platform::StreamEvent::create();
    start(master, *event);
    start(follower, *event);
    // done ends the reader; seen counts stable pairs of reads, behind those in which the follower
    // showed an older period than the master.
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, behind{0};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                std::uint32_t shown = 0, other = 0;
                // The master is read first: were the follower published after it, a read landing
                // between the two would find the follower one period behind.
                if (readCounter(master.block, shown) && readCounter(follower.block, other))
                {
                    behind += other < shown ? 1 : 0;
                    ++seen;
                }
            }
        });
    // Steps until the reader, however seldom it runs, has read enough of them; the time
    // only bounds a test gone wrong.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int steps = 0;
    // The loop needs both 2000 steps and 2000 observed pairs; the clock is checked only every
    // thousand steps to keep stepping fast.
    for (; steps < 2000 || seen.load() < 2000; ++steps)
    {
        if (steps % 1000 == 0 && std::chrono::steady_clock::now() > giveUp)
            break;
        // Alternating which device steps checks that either one advances the whole group.
        if (!driver().device(steps % 2 == 0 ? master.id : follower.id).stepPeriod())
        {
            ADD_FAILURE() << "step " << steps;
            break;
        }
    }
    done = true;
    reader.join();
    EXPECT_GE(seen.load(), 2000);
    EXPECT_EQ(behind.load(), 0);
    std::uint32_t last = 0;
    ASSERT_TRUE(readCounter(follower.block, last));
    // Counters start at 0, so after `steps` periods the last reads steps - 1, for example 1999
    // after 2000; a break leaves steps at the period not run, so this still holds.
    EXPECT_EQ(last, std::uint32_t(steps - 1));
}

TEST_F(StreamGroupTest, APeriodIsPublishedFramesFirstThenPositionsWithTheMastersLastThenTheEvent)
{
    // Every store of the publication as it is made, with every block as it stands then.
    Client clients[3] = {open("marrowick2"), open("marrowick2"), open("marrowick4")};
    auto event = platform::StreamEvent::create();
    for (Client& c : clients)
        start(c, *event);
    // A first period runs before any observer is set, so the snapshots below start from a
    // published period, and its signal is drained.
    ASSERT_TRUE(driver().device(clients[0].id).stepPeriod());
    ASSERT_EQ(signals(*event), 1u);

    using Step = sim::PublishStep;
    struct Seen
    {
        int device;
        Step step;
        bool operator==(const Seen& o) const { return device == o.device && step == o.step; }
    };
    // One block's position fields, snapshotted as they stand.
    struct Fields
    {
        std::uint32_t sequence, counter, master;
        std::int64_t stamp;
        std::int32_t outputStart, inputStart;
    };
    auto fields = [](const Client& c)
    {
        Fields f;
        f.sequence = word(c, block::positionSequence);
        f.counter = word(c, block::periodCounter);
        f.master = word(c, block::masterFlag);
        std::memcpy(&f.stamp, c.block + block::periodTimeStamp, 8);
        f.outputStart = std::int32_t(word(c, block::outputStartIndex));
        f.inputStart = std::int32_t(word(c, block::inputStartIndex));
        return f;
    };
    // Maps the model the observer reports back to its client slot; -1 means a device outside this
    // test.
    auto indexOf = [&](const sim::SimDevice& d)
    {
        for (int i = 0; i < 3; ++i)
            if (&driver().device(clients[i].id) == &d)
                return i;
        return -1;
    };

    // Periods 1 and 2 are stepped by clients[1] and clients[2], so followers step the group too.
    for (int period = 1; period <= 2; ++period)
    {
        // The blocks as the previous period left them, compared with every store of this one.
        Fields before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = fields(clients[i]);
        std::vector<Seen> seen;
        // The observer runs at each store of the publication, so the test sees every block
        // mid-publication; it captures before and seen by reference.
        driver().setPublishObserver(
            [&](const sim::SimDevice& d, Step step)
            {
                const int i = indexOf(d);
                seen.push_back({i, step});
                // The store is recorded before this check, so an unknown device still shows in the
                // order check below.
                ASSERT_GE(i, 0);
                Fields now[3];
                for (int k = 0; k < 3; ++k)
                    now[k] = fields(clients[k]);
                const Fields& was = before[i];
                const Fields& is = now[i];
                const std::string where =
                    "device " + std::to_string(i) + " step " + std::to_string(int(step));
                // Steps from sequenceOdd on come after every frame and start index store, so each
                // block's start indexes must have moved already; before them, no block's sequence
                // may have moved yet.
                if (step >= Step::sequenceOdd)
                    for (int k = 0; k < 3; ++k)
                    {
                        // The frames of the period are in place before any position moves.
                        EXPECT_NE(now[k].outputStart, before[k].outputStart) << where << " " << k;
                        EXPECT_NE(now[k].inputStart, before[k].inputStart) << where << " " << k;
                    }
                else
                    for (int k = 0; k < 3; ++k)
                        EXPECT_EQ(now[k].sequence, before[k].sequence) << where << " " << k;
                switch (step)
                {
                // Frames are written while the start index still shows the previous period.
                case Step::frames:
                    EXPECT_EQ(is.inputStart, was.inputStart) << where;
                    break;
                case Step::startIndexes:
                    EXPECT_NE(is.inputStart, was.inputStart) << where;
                    // Both indexes move together to the new period's half.
                    EXPECT_EQ(is.outputStart, is.inputStart) << where;
                    break;
                // The sequence is one ahead while the counter and stamp still show the previous
                // period.
                case Step::sequenceOdd:
                    EXPECT_EQ(is.sequence, was.sequence + 1) << where;
                    EXPECT_EQ(is.counter, was.counter) << where;
                    EXPECT_EQ(is.stamp, was.stamp) << where;
                    break;
                case Step::masterFlag:
                    EXPECT_EQ(is.sequence, was.sequence + 1) << where;
                    // Only device 0, started first, carries the master flag.
                    EXPECT_EQ(is.master, i == 0 ? 1u : 0u) << where;
                    EXPECT_EQ(is.counter, was.counter) << where;
                    EXPECT_EQ(is.stamp, was.stamp) << where;
                    break;
                case Step::periodTimeStamp:
                    EXPECT_EQ(is.sequence, was.sequence + 1) << where;
                    EXPECT_NE(is.stamp, was.stamp) << where;
                    EXPECT_EQ(is.counter, was.counter) << where;
                    break;
                case Step::periodCounter:
                    EXPECT_EQ(is.sequence, was.sequence + 1) << where;
                    EXPECT_EQ(is.counter, was.counter + 1) << where;
                    break;
                // Two increments per period: one before the position fields and one after them.
                case Step::sequenceEven:
                    EXPECT_EQ(is.sequence, was.sequence + 2) << where;
                    EXPECT_EQ(is.counter, was.counter + 1) << where;
                    break;
                // By the event every block shows the new period with one shared time stamp, and
                // the event itself is not yet signalled.
                case Step::event:
                    for (int k = 0; k < 3; ++k)
                    {
                        EXPECT_EQ(now[k].sequence, before[k].sequence + 2) << where << " " << k;
                        EXPECT_EQ(now[k].counter, before[k].counter + 1) << where << " " << k;
                        EXPECT_EQ(now[k].stamp, now[0].stamp) << where << " " << k;
                    }
                    EXPECT_EQ(event->wait(0), platform::StreamEvent::WaitResult::timeout) << where;
                    break;
                }
            });
        ASSERT_TRUE(driver().device(clients[period % 3].id).stepPeriod());
        // Cleared before the loop moves on, since the observer refers to this iteration's locals.
        driver().setPublishObserver(nullptr);
        EXPECT_EQ(signals(*event), 1u) << period;

        // Frames of every device, then start indexes of every device, then each device's
        // position with the master's last, then the event.
        std::vector<Seen> expected;
        for (int i = 0; i < 3; ++i)
            expected.push_back({i, Step::frames});
        for (int i = 0; i < 3; ++i)
            expected.push_back({i, Step::startIndexes});
        // Positions are published in reverse, device 2 first, so the master, device 0, comes last.
        for (int i = 3; i-- > 0;)
            for (Step step : {Step::sequenceOdd, Step::masterFlag, Step::periodTimeStamp,
                              Step::periodCounter, Step::sequenceEven})
                expected.push_back({i, step});
        expected.push_back({0, Step::event});
        // 3 frame stores, 3 index stores, 15 position stores and one event make 22.
        ASSERT_EQ(seen.size(), expected.size()) << period;
        for (std::size_t n = 0; n < seen.size(); ++n)
        {
            EXPECT_EQ(seen[n].device, expected[n].device) << period << " store " << n;
            EXPECT_EQ(int(seen[n].step), int(expected[n].step)) << period << " store " << n;
        }
    }
}

TEST_F(StreamGroupTest, DevicesWithSeparateEventsHaveAClockAndMasterEach)
{
    Client a = open("marrowick2"), b = open("marrowick2");
    auto first = platform::StreamEvent::create(), second = platform::StreamEvent::create();
    // Separate events give each device its own master and its own clock.
    start(a, *first);
    start(b, *second);
    EXPECT_TRUE(driver().device(a.id).timingMaster());
    EXPECT_TRUE(driver().device(b.id).timingMaster());
    ASSERT_TRUE(driver().device(a.id).stepPeriod());
    EXPECT_EQ(signals(*first), 1u);
    EXPECT_EQ(signals(*second), 0u);
    // a's step leaves b's clock untouched.
    EXPECT_EQ(driver().device(b.id).periodsRun(), 0u);
}

TEST_F(StreamGroupTest, OutputReadyIsCountedInTheBlockUntilTheDeviceIsGone)
{
    Client a = open("marrowick2");
    auto event = platform::StreamEvent::create();
    start(a, *event);
    // Cleared so the log shows only what follows.
    driver().clearRequestLog();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(a.file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(driver().device(a.id).outputReadyCount(), 3u);
    EXPECT_TRUE(driver().requestLog().empty()); // no round trip

    // While faults are injected the call takes the socket, so they apply to it.
    sim::Fault fails;
    fails.kind = sim::Fault::Kind::callFails;
    fails.target = sim::FaultTarget::control(ioctlOutputReady);
    driver().injectFault(a.id, fails);
    // The injected failure is taken over the socket: it shows in the log, and the count stays at
    // 3.
    EXPECT_FALSE(a.file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(driver().requestLog().size(), 1u);
    EXPECT_EQ(driver().device(a.id).outputReadyCount(), 3u);
    // The fault is used up: through memory again.
    EXPECT_TRUE(a.file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(driver().requestLog().size(), 1u);
    EXPECT_EQ(driver().device(a.id).outputReadyCount(), 4u);

    // A removed device fails the call, as a handle to a removed device does.
    driver().unplug(a.id);
    EXPECT_FALSE(a.file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(driver().device(a.id).streaming());
}

TEST_F(StreamGroupTest, BufferSizeIsRefusedToOtherHandlesWhileAStreamBlockIsHeld)
{
    Client asio = open("marrowick2");
    // A second handle on the same device, standing for another program.
    auto console = platform::DeviceFile::open(driver().interfacePath(asio.id));
    auto setBufferSize = [](platform::DeviceFile& file, std::uint32_t size)
    {
        std::array<std::uint32_t, 16> block{};
        block[2] = reqSetBufferSize;
        block[3] = size;
        std::uint32_t returned = 0;
        EXPECT_TRUE(
            file.control(ioctlDriverRequest, block.data(), 64, block.data(), 64, &returned));
        return block[0];
    };
    auto event = platform::StreamEvent::create();
    start(asio, *event);
    const std::uint32_t before = driver().device(asio.id).bufferSize();
    // The other handle's change is refused while the streaming handle holds the block.
    EXPECT_NE(setBufferSize(*console, 512), 0u);
    EXPECT_EQ(driver().device(asio.id).bufferSize(), before);
    ASSERT_TRUE(driver().device(asio.id).stepPeriod());
    EXPECT_EQ(word(asio, block::inputFrameCount), before);

    // The holder's own change is accepted, though it takes effect only from the next start.
    EXPECT_EQ(setBufferSize(*asio.file, 512), 0u); // the application's own change
    EXPECT_EQ(driver().device(asio.id).bufferSize(), 512u);
    ASSERT_TRUE(driver().device(asio.id).stepPeriod());
    EXPECT_EQ(word(asio, block::inputFrameCount), before); // from the next start on

    // The application goes away without releasing: its block goes with its handle.
    asio.file.reset();
    // Polls up to 10000 times 1 ms, about ten seconds, for the server to end the stream.
    for (int i = 0; i < 10000 && driver().device(asio.id).streaming(); ++i)
        ::usleep(1000); // the server sees the hang-up on its own thread
    EXPECT_FALSE(driver().device(asio.id).streaming());
    // With the block gone, another handle may change the buffer again.
    EXPECT_EQ(setBufferSize(*console, 256), 0u);
}

// The driver's shared memory as this process holds it, the driver's own and any client's of
// it here: descriptors, and mappings.
struct SharedMemory
{
    int descriptors = 0;
    int mappings = 0;
};

// Counts descriptors whose link target starts with the driver's memfd prefix and mappings in
// /proc/self/maps that name it; callers compare the counts against a baseline.
SharedMemory sharedMemoryHeld()
{
    SharedMemory held;
    if (DIR* d = ::opendir("/proc/self/fd"))
    {
        while (dirent* e = ::readdir(d))
        {
            // Zero-filled and read with one byte less than its size, so the target stays
            // NUL-terminated, which readlink does not do itself.
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("/memfd:zumo-", 0) == 0)
                ++held.descriptors;
        }
        ::closedir(d);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/memfd:zumo-") != std::string::npos)
            ++held.mappings;
    return held;
}

using UnplugTest = testsupport::SimDriverFixture;

// A device that comes and goes leaves nothing behind once its connections end, however
// often: its model with its memory, and the driver's mappings and descriptors of it. A
// client's own mappings stay good until it closes its handle, and the id stays known.
TEST_F(UnplugTest, UnpluggedDevicesLeaveNothingBehind)
{
    // The baseline is taken before any device is plugged, so only this test's memory counts.
    const SharedMemory before = sharedMemoryHeld();
    sim::DeviceId last = 0;
    std::string lastPath;
    for (int cycle = 0; cycle < 30; ++cycle)
    {
        SCOPED_TRACE(cycle);
        const sim::DeviceId id = plug("kestrane12");
        EXPECT_GT(id, last) << "an id is never given again";
        last = id;
        lastPath = driver().interfacePath(id);
        auto file = platform::DeviceFile::open(lastPath);
        ASSERT_TRUE(file);
        // The same request packing as StreamGroupTest::request, over this cycle's handle.
        auto request = [&](std::uint32_t code, std::uint32_t w3 = 0,
                           const platform::StreamEvent* event = nullptr)
        {
            std::array<std::uint32_t, 16> block{};
            block[2] = code;
            block[3] = w3;
            if (code == reqMapStreamBlock)
                block[1] = 2, block[3] = 1;
            if (event != nullptr)
            {
                const std::uint64_t handle = event->handleValue();
                block[3] = std::uint32_t(handle);
                block[4] = std::uint32_t(handle >> 32);
            }
            std::uint32_t returned = 0;
            const bool ok = event != nullptr
                                ? file->controlWithEvent(ioctlDriverRequest, block.data(), 64,
                                                         block.data(), 64, &returned, *event)
                                : file->control(ioctlDriverRequest, block.data(), 64, block.data(),
                                                64, &returned);
            EXPECT_TRUE(ok);
            return block;
        };
        // The client maps the statistics record and the stream block, and streams on the
        // period clock's own time.
        const auto stats = request(reqMapStatisticsBlock);
        // The statistics reply carries its token in word 3 alone, unlike the stream block's two
        // words.
        const auto* record = static_cast<const std::uint8_t*>(file->resolveMapped(stats[3]));
        const auto mapped = request(reqMapStreamBlock);
        const auto* block = static_cast<const std::uint8_t*>(
            file->resolveMapped(std::uint64_t{mapped[5]} << 32 | mapped[4]));
        ASSERT_NE(record, nullptr);
        ASSERT_NE(block, nullptr);
        auto event = platform::StreamEvent::create();
        request(reqSetStreamEvent, 0, event.get());
        ASSERT_EQ(request(reqStartStream)[0], 0u);

        // The second argument of unplug alternates, so both of its forms are covered.
        driver().unplug(id, cycle % 2 == 0);
        EXPECT_FALSE(file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
        // Connections end on the server's thread, so their close is awaited, bounded by 10000.
        ASSERT_TRUE(driver().waitForOpenConnections(0, 10000));
        const SharedMemory unplugged = sharedMemoryHeld();
        EXPECT_EQ(unplugged.descriptors, before.descriptors) << "the driver's are closed";
        // The two that stay are the client's statistics record and stream block.
        EXPECT_EQ(unplugged.mappings, before.mappings + 2) << "the client's two stay";
        std::uint32_t doorbellState;
        // The doorbell's second word is where the client learns the device is gone.
        std::memcpy(&doorbellState, block + block::outputReadyDoorbell + 4, 4);
        EXPECT_EQ(doorbellState, simwire::fastGone) << "the client's block tells it so";
        std::int64_t noMinimum;
        // The statistics record is still readable through the client's mapping after unplug.
        std::memcpy(&noMinimum, record + 148, 8);
        EXPECT_EQ(noMinimum, INT64_MAX);
        // Closing the handle drops the client's mappings, which the final count checks.
        file.reset();
    }
    const SharedMemory after = sharedMemoryHeld();
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.mappings, before.mappings);

    // What stays of an unplugged device: its id and its interface path.
    const std::string idText = std::to_string(last);
    // The model itself is gone, but its id still answers control commands.
    EXPECT_THROW(driver().device(last), std::out_of_range);
    EXPECT_EQ(driver().controlCommand("dump " + idText),
              "error simulated device " + idText + " is unplugged");
    // Unplugging again is accepted.
    EXPECT_EQ(driver().controlCommand("unplug " + idText), "ok");
    EXPECT_EQ(driver().interfacePath(last), lastPath);
    simtest::EventClient events(runtimeDir());
    // The removal event goes to the event client opened just before.
    EXPECT_EQ(driver().controlCommand("event " + idText + " remove-complete"), "ok");
    simtest::Event removal;
    ASSERT_TRUE(events.next(removal));
    EXPECT_EQ(removal.event, 0x8004u);
    EXPECT_EQ(removal.name, lastPath);
    EXPECT_TRUE(driver().devices().empty());
    // An id never given is told apart from an unplugged one.
    EXPECT_EQ(driver().controlCommand("unplug " + std::to_string(last + 1)),
              "error no simulated device " + std::to_string(last + 1));
    // A model handed out before the unplug stays readable after it.
    const sim::DeviceId kept = plug("kestrane12");
    driver().device(kept).setOutputMeter(0, 7);
    driver().unplug(kept);
    EXPECT_EQ(driver().device(kept).profile().key, "kestrane12");
    EXPECT_EQ(driver().controlCommand("dump " + std::to_string(kept)).rfind("ok\n", 0), 0u);
}
} // namespace
