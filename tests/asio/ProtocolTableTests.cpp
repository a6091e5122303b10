// Our protocol table (device/Protocol.h, shared by the console, the diagnostic tool and the
// ASIO driver, and the driver's stream-block offsets) held against the simulated driver's
// own copy, which was written separately as the other side of the wire; and the capability
// record's word table (device/HwInfoWords.h, shared by the console and the ASIO driver)
// held against the record that the simulated driver encodes from a profile.
#include "asio/AsioDevice.h"
#include "asio/AsioStream.h"
#include "asio/AsioZumo.h"
#include "device/HwInfoWords.h"
#include "device/Protocol.h"
#include "simdriver/Profiles.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// Each row pairs a constant from the shared table with the simulated driver's copy under a label,
// so a mismatch names the one wrong entry. All values are widened to uint64 so that IOCTL codes,
// request numbers, status values, sizes and stream-block byte offsets of different types compare
// in one column.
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
        {"hwinfo bytes", hwInfoImageBytes, sp::hwinfoBytes},

        {"block period counter", asio::sb::periodCounter, blk::periodCounter},
        {"block master flag", asio::sb::masterFlag, blk::masterFlag},
        {"block input time stamp", asio::sb::inputTimeStamp, blk::inputTimeStamp},
        {"block output time stamp", asio::sb::outputTimeStamp, blk::outputTimeStamp},
        {"block output frame pointers", asio::sb::outputFramePointers, blk::outputFramePointers},
        {"block output frame count", asio::sb::outputFrameCount, blk::outputFrameCount},
        {"block output start index", asio::sb::outputStartIndex, blk::outputStartIndex},
        {"block input frame pointers", asio::sb::inputFramePointers, blk::inputFramePointers},
        {"block period time stamp", asio::sb::periodTimeStamp, blk::periodTimeStamp},
        {"block position sequence", asio::sb::positionSequence, blk::positionSequence},
        {"block input frame count", asio::sb::inputFrameCount, blk::inputFrameCount},
        {"block input start index", asio::sb::inputStartIndex, blk::inputStartIndex},
    };
    // EXPECT rather than ASSERT, so one run reports every mismatched row and not just the first.
    for (const Row& row : rows)
        EXPECT_EQ(row.ours, row.simulated) << row.name;
}

// The simulator encodes a profile into a capability record, and each word index or byte offset
// from the shared table must read back the profile field it names there.
TEST(ProtocolTable, CapabilityWordsReadTheFieldsTheSimulatedDriverEncodes)
{
    // Every field a value of its own, so that two words swapped show.
    sim::Profile p;
    p.modelName = "Word Table";
    p.vendorName = "Vendor Text";
    // The vendor id is read back from the high half of the unique id, shifted down by
    // vendorIdShift, so the value must fit in the bits that remain above that shift.
    p.vendorId = 0x00ABCDEF;
    p.modelId = 0xD01;
    p.hardwareVersion = 0x102;
    // Three capability bits together give a flags word that none of the small counts below can
    // equal by chance.
    p.flags = CapDsp | CapIsocMap | CapGuitarCharging;
    p.clockMask = 0x55;
    // The comma operator assigns several fields per line; the counts 11 to 21 are all distinct, so
    // a swapped pair of words fails.
    p.playbackSingle = 11, p.recordSingle = 12, p.playbackDouble = 13, p.recordDouble = 14;
    p.playbackQuad = 15, p.recordQuad = 16, p.physicalOutputs = 17, p.physicalInputs = 18;
    p.mixerOutputs = 19, p.midiOut = 20, p.midiIn = 21, p.minRate = 22050, p.maxRate = 176400;
    p.dspVersion = 0x01020300, p.armVersion = 0x04050600, p.fpgaVersion = 0x07080900;
    // Three output groups and two input groups; the rows for numOutputGroups and numInputGroups
    // below expect exactly these counts, 3 and 2.
    p.outputGroups = {{GroupAnalog, 3}, {GroupHeadphones, 4}, {GroupAdat, 5}};
    p.inputGroups = {{GroupGuitar, 6}, {GroupSpdif, 7}};
    // The unique id is whatever the simulator derives from the profile and the second argument;
    // the test checks both 32-bit halves of the returned value, not any fixed number.
    const std::uint64_t uniqueId = sim::makeUniqueId(p, 0x5150);
    const std::vector<std::uint8_t> record = sim::encodeHwinfo(p, uniqueId);
    // ASSERT, so that the word and byte reads below never run past the end of a short record.
    ASSERT_EQ(record.size(), std::size_t(hwInfoImageBytes));
    // word(i) reads the i-th 32-bit word at byte 4*i in host byte order, e.g. word(3) is bytes 12
    // to 15; memcpy avoids an unaligned or aliasing read.
    auto word = [&record](int i)
    {
        std::uint32_t v;
        std::memcpy(&v, record.data() + 4 * i, 4);
        return v;
    };

    struct Row
    {
        const char* name;
        // A word index into the record, not a byte offset.
        int word;
        std::uint32_t encoded;
    } rows[] = {
        {"flags", hwinfo::flags, p.flags},
        {"unique id, upper half", hwinfo::uniqueIdHigh, std::uint32_t(uniqueId >> 32)},
        {"unique id, lower half", hwinfo::uniqueIdLow, std::uint32_t(uniqueId)},
        {"model id", hwinfo::modelId, p.modelId},
        {"hardware version", hwinfo::hardwareVersion, p.hardwareVersion},
        {"clock mask", hwinfo::clockMask, p.clockMask},
        {"playback single", hwinfo::playbackSingle, p.playbackSingle},
        {"record single", hwinfo::recordSingle, p.recordSingle},
        {"physical outputs", hwinfo::physicalOutputs, p.physicalOutputs},
        {"physical inputs", hwinfo::physicalInputs, p.physicalInputs},
        {"output groups", hwinfo::numOutputGroups, 3},
        {"input groups", hwinfo::numInputGroups, 2},
        {"MIDI out", hwinfo::midiOut, p.midiOut},
        {"MIDI in", hwinfo::midiIn, p.midiIn},
        {"maximum rate", hwinfo::maxRate, p.maxRate},
        {"minimum rate", hwinfo::minRate, p.minRate},
        {"DSP version", hwinfo::dspVersion, p.dspVersion},
        {"ARM version", hwinfo::armVersion, p.armVersion},
        {"mixer outputs", hwinfo::mixerOutputs, p.mixerOutputs},
        {"FPGA version", hwinfo::fpgaVersion, p.fpgaVersion},
        {"playback double", hwinfo::playbackDouble, p.playbackDouble},
        {"record double", hwinfo::recordDouble, p.recordDouble},
        {"playback quad", hwinfo::playbackQuad, p.playbackQuad},
        {"record quad", hwinfo::recordQuad, p.recordQuad},
    };
    for (const Row& row : rows)
        EXPECT_EQ(word(row.word), row.encoded) << row.name;
    // The upper bits of the high unique-id half carry the vendor id, so the same word is checked
    // both whole and shifted.
    EXPECT_EQ(word(hwinfo::uniqueIdHigh) >> hwinfo::vendorIdShift, p.vendorId);

    // Groups are byte-sized: outputGroupByte(g) addresses the group's kind, and
    // groupChannelsOffset bytes past it holds its channel count.
    for (int g = 0; g < 3; ++g)
    {
        SCOPED_TRACE("output group " + std::to_string(g));
        // SCOPED_TRACE names the group index in any failure from these two checks.
        EXPECT_EQ(record[std::size_t(hwinfo::outputGroupByte(g))], p.outputGroups[g].kind);
        EXPECT_EQ(record[std::size_t(hwinfo::outputGroupByte(g) + hwinfo::groupChannelsOffset)],
                  p.outputGroups[g].channels);
    }
    for (int g = 0; g < 2; ++g)
    {
        SCOPED_TRACE("input group " + std::to_string(g));
        EXPECT_EQ(record[std::size_t(hwinfo::inputGroupByte(g))], p.inputGroups[g].kind);
        EXPECT_EQ(record[std::size_t(hwinfo::inputGroupByte(g) + hwinfo::groupChannelsOffset)],
                  p.inputGroups[g].channels);
    }
    // text(at, size) reads a fixed-size name field up to its first NUL, or all size bytes when
    // there is none, so a name that fills the whole field still compares.
    auto text = [&record](int at, int size)
    {
        const char* start = reinterpret_cast<const char*>(record.data() + at);
        return std::string(start, strnlen(start, std::size_t(size)));
    };
    EXPECT_EQ(text(hwinfo::modelNameByte, hwinfo::modelNameBytes), p.modelName);
    EXPECT_EQ(text(hwinfo::vendorNameByte, hwinfo::vendorNameBytes), p.vendorName);
}

// The ASIO driver reads the record through the shared table: its channel map and counts
// from an encoded profile.
class ProtocolCapabilityTest : public asiotest::AsioFixture
{
};

// The profile is plugged into the simulated driver, found through the ASIO device list, and the
// channel map is built from the record the driver's device read.
TEST_F(ProtocolCapabilityTest, TheDriversDeviceReadsTheRecordByTheTable)
{
    // The first list gives the input groups (guitar 2, ADAT 8, ADAT 8), the second the output
    // groups (analog 4, ADAT 8); the last two arguments set the flags and the model id 0xD07.
    sim::Profile p = withGroups({{GroupGuitar, 2}, {GroupAdat, 8}, {GroupAdat, 8}},
                                {{GroupAnalog, 4}, {GroupAdat, 8}}, CapIsocMap, 0xD07);
    const auto id = driver().plug(p);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    // One device found means the plugged profile's vendor id is among the accepted ones.
    ASSERT_EQ(list.count(), 1u);
    asio::AsioDevice& device = *list.getDevice(0);
    EXPECT_EQ(device.vendorId(), driver().device(id).profile().vendorId);
    asio::AsioChannelMap map(device.hwinfo());
    EXPECT_EQ(map.modelId(), 0xD07u);
    // Expected to follow from CapIsocMap in the record's flags.
    EXPECT_TRUE(map.hasRoutingMap());
    EXPECT_EQ(map.numOutputGroups(), 2u);
    EXPECT_EQ(map.inputGroupSize(0), 2u);
    EXPECT_EQ(map.inputGroupSize(2), 8u);
    EXPECT_EQ(map.outputGroupSize(0), 4u);
    // Input groups are 0 guitar, 1 ADAT, 2 ADAT, so the first ADAT group is group 1.
    EXPECT_EQ(map.firstAdatInput(), 1);
    // Input 10 is the second ADAT group's first channel: group 2, index 0.
    EXPECT_EQ(map.input(10).kind, GroupAdat);
    EXPECT_EQ(map.input(10).group, 2);
    EXPECT_EQ(map.input(10).index, 0);
    // Inputs number 2 + 8 + 8 = 18, channels 0 to 17, so input 18 lies past the last one and its
    // group reads 0xFF.
    EXPECT_EQ(map.input(18).group, 0xFF);
    // Outputs 0 to 3 are analog and 4 to 11 are ADAT, so output 11 is group 1, index 11 - 4 = 7.
    EXPECT_EQ(map.output(11).group, 1);
    EXPECT_EQ(map.output(11).index, 7);
    char name[32];
    map.inputGroupName(2, name, sizeof name);
    // The second of two ADAT input groups is named with the letter B.
    EXPECT_STREQ(name, "ADAT B");
}

// The field order of DriverInfo against what the simulated driver puts into the reply.
class ProtocolDriverInfoTest : public asiotest::AsioFixture
{
};

// Device state is changed through the driver, the DriverInfo reply is fetched, and each named
// field is compared with the simulated device's own state.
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
    // Sent straight through a device file of the test's own rather than through AsioDevice; the
    // same struct serves as the input and the output buffer.
    DriverRequest flags{0, 0, ChangeDriverFlags, {0xFFFFFFFF, DriverFlagSurround}};
    auto file = platform::DeviceFile::open(driver().interfacePath(id));
    ASSERT_TRUE(
        file->control(IOCTL_DRIVER_REQUEST, &flags, sizeof flags, &flags, sizeof flags, nullptr));
    // Fetched while the device is still open; driverInfo() below reads the reply kept after close.
    ASSERT_TRUE(device.getDriverInfo());
    device.close();
    // These ASSERTs confirm the clock and flag changes reached the model, so the fields below are
    // compared against the values set rather than the defaults.
    ASSERT_EQ(model.clockSource(), 1u);
    ASSERT_EQ(model.driverFlags(), DriverFlagSurround);

    const DriverInfo& info = device.driverInfo();
    EXPECT_EQ(info.flags, model.driverFlags());
    EXPECT_EQ(info.sampleRate, model.sampleRate());
    EXPECT_EQ(info.clockSource, model.clockSource());
    EXPECT_EQ(info.bufferSize, model.bufferSize());
    // Both the current size and the size setting are expected to equal the model's single buffer
    // size.
    EXPECT_EQ(info.bufferSizeSetting, model.bufferSize());
    // Only the bounds around the current size and a nonzero granularity are checked, since the
    // model exposes no values of its own for these.
    EXPECT_LE(info.minBufferSize, info.bufferSize);
    EXPECT_GE(info.maxBufferSize, info.bufferSize);
    EXPECT_NE(info.bufferGranularity, 0u);
}
} // namespace
