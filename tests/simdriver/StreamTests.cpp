// The streaming engine: the stream block shared with the client, the period event, step
// mode and the loopback of outputs to inputs.
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "simdriver/Protocol.h"
#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace sim::proto;

class StreamTest : public testsupport::SimDriverFixture
{
protected:
    void SetUp() override
    {
        SimDriverFixture::SetUp();
        id = plug("marrowick2"); // 6 outputs, 4 inputs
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
        std::array<std::uint32_t, 16> block{};
        block[1] = subCode;
        block[2] = code;
        block[3] = w3;
        block[4] = w4;
        std::uint32_t returned = 0;
        const bool ok = withEvent ? file->controlWithEvent(ioctlDriverRequest, block.data(), 64,
                                                           block.data(), 64, &returned, *event)
                                  : file->control(ioctlDriverRequest, block.data(), 64,
                                                  block.data(), 64, &returned);
        EXPECT_TRUE(ok);
        return block;
    }

    std::uint8_t* mapBlock()
    {
        auto reply = request(reqMapStreamBlock, 2, 1);
        EXPECT_EQ(reply[0], 0u);
        EXPECT_NE(reply[6], 0u);
        return static_cast<std::uint8_t*>(
            file->resolveMapped(std::uint64_t{reply[5]} << 32 | reply[4]));
    }

    void startStreaming()
    {
        blockMem = mapBlock();
        ASSERT_NE(blockMem, nullptr);
        const std::uint64_t handle = event->handleValue();
        request(reqSetStreamEvent, 0, std::uint32_t(handle), std::uint32_t(handle >> 32), true);
        ASSERT_EQ(request(reqStartStream)[0], 0u);
    }

    template <typename T> T at(std::size_t offset) const
    {
        T v;
        std::memcpy(&v, blockMem + offset, sizeof v);
        return v;
    }
    std::uint32_t* frame(std::size_t pointersField, std::int32_t index) const
    {
        auto** pointers = reinterpret_cast<std::uint32_t**>(at<std::uint64_t>(pointersField));
        return pointers[index];
    }

    sim::DeviceId id = 0;
    std::unique_ptr<platform::DeviceFile> file;
    std::unique_ptr<platform::StreamEvent> event;
    std::uint8_t* blockMem = nullptr;
};

TEST_F(StreamTest, StepSignalsTheEventAndPublishesOnePeriodOfFrames)
{
    startStreaming();
    EXPECT_EQ(event->wait(0), platform::StreamEvent::WaitResult::timeout);
    const std::uint32_t frames = device().bufferSize();

    for (std::uint32_t period = 0; period < 3; ++period)
    {
        ASSERT_TRUE(device().stepPeriod());
        EXPECT_EQ(event->wait(0), platform::StreamEvent::WaitResult::signalled);
        EXPECT_EQ(at<std::uint32_t>(block::periodCounter), period);
        EXPECT_EQ(at<std::uint32_t>(block::masterFlag), 1u);
        EXPECT_EQ(at<std::uint32_t>(block::outputFrameCount), frames);
        EXPECT_EQ(at<std::uint32_t>(block::inputFrameCount), frames);
        // Two halves of a ring, alternating.
        EXPECT_EQ(at<std::int32_t>(block::outputStartIndex), std::int32_t((period % 2) * frames));
        EXPECT_EQ(at<std::int32_t>(block::inputStartIndex), std::int32_t((period % 2) * frames));
    }
    // Frame pointers are addresses in this process, inside the mapped block.
    std::uint32_t* first = frame(block::outputFramePointers, 0);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(first), blockMem + block::outputFrames);
    EXPECT_EQ(device().periodsRun(), 3u);
}

TEST_F(StreamTest, OutputsComeBackAsBigEndianInputsOnePeriodLater)
{
    startStreaming();
    ASSERT_TRUE(device().stepPeriod());
    const std::int32_t start = at<std::int32_t>(block::outputStartIndex);
    const std::uint32_t frames = at<std::uint32_t>(block::outputFrameCount);
    for (std::uint32_t j = 0; j < frames; ++j)
    {
        std::uint32_t* f = frame(block::outputFramePointers, start + std::int32_t(j));
        f[0] = 0x00123456 + j;
        f[5] = 0xAB000000 | j; // the top byte is not a sample
    }
    ASSERT_TRUE(file->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(device().outputReadyCount(), 1u);

    ASSERT_TRUE(device().stepPeriod());
    const std::int32_t in = at<std::int32_t>(block::inputStartIndex);
    for (std::uint32_t j = 0; j < frames; j += 97)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(
            frame(block::inputFramePointers, in + std::int32_t(j)));
        const std::uint32_t value = 0x00123456 + j;
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[1], std::uint8_t(value >> 16));
        EXPECT_EQ(bytes[2], std::uint8_t(value >> 8));
        EXPECT_EQ(bytes[3], std::uint8_t(value));
        EXPECT_EQ(frame(block::inputFramePointers, in + std::int32_t(j))[5],
                  byteSwap(j)); // top byte dropped
    }
    const auto sent = device().lastOutputWords(0);
    ASSERT_EQ(sent.size(), frames);
    EXPECT_EQ(sent[10], 0x00123456u + 10);
    // The new period's output frames start silent.
    EXPECT_EQ(frame(block::outputFramePointers, at<std::int32_t>(block::outputStartIndex))[0], 0u);
}

TEST_F(StreamTest, StartNeedsAnEventAndStopEndsThePeriods)
{
    blockMem = mapBlock();
    EXPECT_LT(std::int32_t(request(reqStartStream)[0]), 0);
    EXPECT_FALSE(device().stepPeriod());

    const std::uint64_t handle = event->handleValue();
    request(reqSetStreamEvent, 0, std::uint32_t(handle), std::uint32_t(handle >> 32), true);
    EXPECT_TRUE(device().hasStreamEvent());
    ASSERT_EQ(request(reqStartStream)[0], 0u);
    EXPECT_TRUE(device().streaming());
    ASSERT_EQ(request(reqStopStream)[0], 0u);
    EXPECT_FALSE(device().streaming());
    EXPECT_FALSE(device().stepPeriod());
    EXPECT_EQ(at<std::int32_t>(block::outputStartIndex), -1);
}

TEST_F(StreamTest, ReserveChannelRefusesHeldAndMissingChannels)
{
    device().setChannelHeldElsewhere(false, 3, true);
    struct Case
    {
        std::uint32_t direction, channel;
        bool granted;
    } cases[] = {{0, 0, true},  {0, 3, false}, {0, 5, true},
                 {0, 6, false}, {1, 3, true},  {1, 4, false}};
    for (const Case& c : cases)
    {
        const auto reply = request(reqReserveChannel, 0, c.direction, c.channel);
        EXPECT_EQ(reply[0] == 0, c.granted) << c.direction << "/" << c.channel;
        EXPECT_EQ(device().channelReserved(c.direction == 1, int(c.channel)), c.granted);
    }
}

TEST_F(StreamTest, ReleaseStopsTheStreamAndDropsEventAndReservations)
{
    startStreaming();
    request(reqReserveChannel, 0, 1, 0);
    ASSERT_TRUE(device().channelReserved(true, 0));
    EXPECT_EQ(request(reqReleaseStreamBlock)[0], 0u);
    EXPECT_FALSE(device().streaming());
    EXPECT_FALSE(device().hasStreamEvent());
    EXPECT_FALSE(device().channelReserved(true, 0));
}

TEST_F(StreamTest, RealTimePeriodsSignalTheEventOnTheirOwn)
{
    device().setStreamStepMode(false);
    startStreaming();
    // 256 frames at 48 kHz: a period every 5.3 ms; the wait ends at the first signal.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(event->wait(2000), platform::StreamEvent::WaitResult::signalled);
    EXPECT_GE(device().periodsRun(), 3u);
    ASSERT_EQ(request(reqStopStream)[0], 0u);
}
} // namespace
