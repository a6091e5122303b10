// Our protocol table (device/Protocol.h, shared by the console, the diagnostic tool and the
// ASIO driver, and the driver's stream-block offsets) held against the simulated driver's
// own copy, which was written separately as the other side of the wire.
#include "asio/AsioDevice.h"
#include "asio/AsioZumo.h"
#include "device/Protocol.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
TEST(ProtocolTable, OurNumbersMatchTheSimulatedDriversCopy)
{
    namespace sp = sim::proto;
    namespace blk = sim::proto::block;
    struct Row
    {
        const char* name;
        std::uint64_t ours;
        std::uint64_t simulated;
    } rows[] = {
        {"IOCTL_DRIVER_VERSION", IOCTL_DRIVER_VERSION, sp::ioctlDriverVersion},
        {"IOCTL_HW_COMMAND", IOCTL_HW_COMMAND, sp::ioctlHwCommand},
        {"IOCTL_DRIVER_REQUEST", IOCTL_DRIVER_REQUEST, sp::ioctlDriverRequest},
        {"IOCTL_OUTPUT_READY", IOCTL_OUTPUT_READY, sp::ioctlOutputReady},

        {"MapStreamBlock", MapStreamBlock, sp::reqMapStreamBlock},
        {"ReleaseStreamBlock", ReleaseStreamBlock, sp::reqReleaseStreamBlock},
        {"GetDriverInfo", GetDriverInfo, sp::reqGetDriverInfo},
        {"ReserveChannel", ReserveChannel, sp::reqReserveChannel},
        {"StartStream", StartStream, sp::reqStartStream},
        {"StopStream", StopStream, sp::reqStopStream},
        {"MapStatisticsBlock", MapStatisticsBlock, sp::reqMapStatisticsBlock},
        {"ResetStatistics", ResetStatistics, sp::reqResetStatistics},
        {"SetBufferSize", SetBufferSize, sp::reqSetBufferSize},
        {"ChangeDriverFlags", ChangeDriverFlags, sp::reqChangeDriverFlags},
        {"GetCoreAudioRate", GetCoreAudioRate, sp::reqGetCoreAudioRate},
        {"SetCoreAudioRate", SetCoreAudioRate, sp::reqSetCoreAudioRate},
        {"SetStreamEvent", SetStreamEvent, sp::reqSetStreamEvent},
        {"ReadEventLogEntry", ReadEventLogEntry, sp::reqReadEventLogEntry},

        {"DriverStatusTimeout", DriverStatusTimeout, sp::statusTimeout},
        {"DriverStatusBusy", DriverStatusBusy, sp::statusBusy},
        {"DeviceStatusBusy", DeviceStatusBusy, sp::resultBusy},

        {"CatHwInfo", CatHwInfo, sp::catHwInfo},
        {"CatFlash", CatFlash, sp::catFlash},
        {"CatDeviceControl", CatDeviceControl, sp::catDeviceControl},
        {"CatPhysOutput", CatPhysOutput, sp::catPhysOutput},
        {"CatPhysInput", CatPhysInput, sp::catPhysInput},
        {"CatPlaybackMix", CatPlaybackMix, sp::catPlaybackMix},
        {"CatMonitorMix", CatMonitorMix, sp::catMonitorMix},
        {"CatIoConfig", CatIoConfig, sp::catIoConfig},
        {"CatGuitar", CatGuitar, sp::catGuitar},

        {"DriverRequest bytes", sizeof(DriverRequest), sp::driverRequestBytes},
        {"frame header bytes", hwFrameHeaderBytes, sp::frameHeaderBytes},
        {"HwCommandFrame bytes", sizeof(HwCommandFrame), sp::maxFrameBytes},
        {"hwinfo bytes", asio::hwinfoBytes, sp::hwinfoBytes},

        {"block period counter", asio::sb::periodCounter, blk::periodCounter},
        {"block master flag", asio::sb::masterFlag, blk::masterFlag},
        {"block input time stamp", asio::sb::inputTimeStamp, blk::inputTimeStamp},
        {"block output time stamp", asio::sb::outputTimeStamp, blk::outputTimeStamp},
        {"block output frame pointers", asio::sb::outputFramePointers, blk::outputFramePointers},
        {"block output frame count", asio::sb::outputFrameCount, blk::outputFrameCount},
        {"block output start index", asio::sb::outputStartIndex, blk::outputStartIndex},
        {"block input frame pointers", asio::sb::inputFramePointers, blk::inputFramePointers},
        {"block period time stamp", asio::sb::periodTimeStamp, blk::periodTimeStamp},
        {"block input frame count", asio::sb::inputFrameCount, blk::inputFrameCount},
        {"block input start index", asio::sb::inputStartIndex, blk::inputStartIndex},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.ours, row.simulated) << row.name;
}

// The field order of DriverInfo against what the simulated driver puts into the reply.
class ProtocolDriverInfoTest : public asiotest::AsioFixture
{
};

TEST_F(ProtocolDriverInfoTest, NamedFieldsReadTheSimulatedDriversValues)
{
    const auto id = plug("marrowick4");
    sim::SimDevice& model = driver().device(id);
    model.setPollStatus(0x7F);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    ASSERT_EQ(list.count(), 1u);
    asio::AsioDevice& device = *list.getDevice(0);
    // Values apart from each other and from zero, so that two fields swapped show.
    device.open();
    ASSERT_TRUE(device.setClock(1, 44100));
    DriverRequest flags{0, 0, ChangeDriverFlags, {0xFFFFFFFF, DriverFlagSurround}};
    auto file = platform::DeviceFile::open(driver().interfacePath(id));
    ASSERT_TRUE(
        file->control(IOCTL_DRIVER_REQUEST, &flags, sizeof flags, &flags, sizeof flags, nullptr));
    ASSERT_TRUE(device.getDriverInfo());
    device.close();
    ASSERT_EQ(model.clockSource(), 1u);
    ASSERT_EQ(model.driverFlags(), DriverFlagSurround);

    const DriverInfo& info = device.driverInfo();
    EXPECT_EQ(info.flags, model.driverFlags());
    EXPECT_EQ(info.sampleRate, model.sampleRate());
    EXPECT_EQ(info.clockSource, model.clockSource());
    EXPECT_EQ(info.bufferSize, model.bufferSize());
    EXPECT_EQ(info.bufferSizeSetting, model.bufferSize());
    EXPECT_LE(info.minBufferSize, info.bufferSize);
    EXPECT_GE(info.maxBufferSize, info.bufferSize);
    EXPECT_NE(info.bufferGranularity, 0u);
}
} // namespace
