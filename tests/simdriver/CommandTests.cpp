// The device commands and driver requests as a client sees them on the wire.
#include "simdriver/Profiles.h"
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <fstream>
#include <iterator>

#include <sys/mman.h>

using namespace simtest;

namespace
{
// Fixture for each test: one kestrane12 device is plugged and a Handle is opened on its interface
// path, and both are reached through id, handle and dev().
class CommandTest : public testsupport::SimDriverFixture
{
protected:
    // The base SetUp must run first, since driver() and plug() depend on it. A fatal ASSERT here
    // makes gtest skip the test body.
    void SetUp() override
    {
        SimDriverFixture::SetUp();
        id = plug("kestrane12"); // 32 outputs, 30 inputs, session at 0x1F0000
        handle = std::make_unique<Handle>(driver().interfacePath(id));
        ASSERT_TRUE(handle->isOpen());
    }
    void TearDown() override
    {
        // The handle is closed before the base TearDown, so it is released while the driver that
        // served it still exists.
        handle.reset();
        SimDriverFixture::TearDown();
    }
    // Looks the device up by id on every call rather than caching a reference.
    sim::SimDevice& dev() { return driver().device(id); }

    sim::DeviceId id = 0;
    std::unique_ptr<Handle> handle;
};

// Describes one command's expected shape. length is the length word written into the frame and
// echoed at reply word 1. requestBytes is the total request size handed to frame(). replyBytes is
// both the output size asked for and the size the reply must have.
struct SizeCase
{
    const char* name;
    std::uint32_t category, command, length;
    std::vector<std::uint32_t> params;
    std::size_t requestBytes;
    std::uint32_t replyBytes;
};

TEST_F(CommandTest, EveryCommandAnswersWithItsProtocolSizes)
{
    // Both flash busy-poll counts are zeroed so that the flash commands below are expected to
    // finish with result 0 in one exchange rather than report busy.
    dev().setFlashBusyPolls(0, 0);
    // Matches the session address noted in SetUp, so the flash commands address the session area.
    const std::uint32_t base = 0x1F0000;
    // Most requestBytes are 28 plus 4 per parameter; for example, FlashWrite's four parameters
    // give 44. Statistics and the isoc map pass larger sizes explicitly. Poll's reply is (32 + 30)
    // * 4 + 64 = 312: a 64-byte head plus one word for each of the 32 outputs and 30 inputs.
    const SizeCase cases[] = {
        {"GetHwInfo", 0, 0, 6, {}, 28, 288},
        {"Poll", 0, 1, 6, {}, 28, (32 + 30) * 4 + 64},
        {"ReadSessionBlock", 0, 3, 8, {0, 64}, 36, 292},
        {"Statistics", 0, 4, 22, {0}, 92, 92},
        {"FlashErase", 1, 0, 7, {base}, 32, 308},
        {"FlashRead", 1, 1, 8, {base, 4}, 36, 308},
        {"FlashWrite", 1, 2, 72, {base, 2, 0, 0}, 44, 308},
        {"FlashStatus", 1, 3, 8, {}, 28, 308},
        {"SessionBase", 1, 4, 6, {}, 28, 32},
        {"FlashLock", 1, 5, 7, {1}, 32, 308},
        {"SetClock", 3, 0, 9, {0, 48000, 0}, 40, 28},
        {"GetClock", 3, 1, 6, {}, 28, 40},
        {"ChangeFlags", 3, 3, 8, {1, 0}, 36, 28},
        {"GetFlags", 3, 4, 6, {}, 28, 32},
        {"Identify", 3, 5, 6, {}, 28, 28},
        {"OutSetGain", 4, 0, 8, {0, 0x01000000}, 36, 36},
        {"OutGetGain", 4, 1, 8, {0}, 36, 36},
        {"OutSetMute", 4, 2, 8, {0, 1}, 36, 36},
        {"OutGetMute", 4, 3, 8, {0}, 36, 36},
        {"OutSetNominal", 4, 8, 8, {0, 2}, 36, 28},
        {"OutGetNominal", 4, 9, 8, {0}, 36, 36},
        {"InSetNominal", 5, 8, 8, {0, 2}, 36, 36},
        {"InGetNominal", 5, 9, 8, {0}, 36, 36},
        {"PlaySetGain", 6, 0, 8, {0, 0}, 36, 36},
        {"PlayGetGain", 6, 1, 8, {0}, 36, 36},
        {"PlaySetMute", 6, 2, 8, {0, 1}, 36, 36},
        {"PlayGetMute", 6, 3, 8, {0}, 36, 36},
        {"PlaySetSolo", 6, 4, 8, {0, 1}, 36, 36},
        {"PlayGetSolo", 6, 5, 8, {0}, 36, 36},
        {"MonSetGain", 8, 0, 9, {0, 0, 0}, 40, 40},
        {"MonGetGain", 8, 1, 9, {0, 0}, 40, 40},
        {"MonSetMute", 8, 2, 9, {0, 0, 1}, 40, 40},
        {"MonGetMute", 8, 3, 9, {0, 0}, 40, 40},
        {"MonSetSolo", 8, 4, 9, {0, 0, 1}, 40, 40},
        {"MonGetSolo", 8, 5, 9, {0, 0}, 40, 40},
        {"MonSetPan", 8, 6, 9, {0, 0, 128}, 40, 40},
        {"MonGetPan", 8, 7, 9, {0, 0}, 40, 40},
        {"SetDigitalMode", 9, 2, 7, {2}, 32, 28},
        {"GetDigitalMode", 9, 3, 6, {}, 28, 32},
        {"SetPhantom", 9, 4, 7, {1}, 32, 28},
        {"GetPhantom", 9, 5, 6, {}, 28, 32},
        {"SetIsocMap", 9, 6, 76, {}, 308, 28},
        {"GetIsocMap", 9, 7, 76, {}, 308, 308},
        {"GuitarSetMode", 10, 6, 7, {2}, 32, 28},
        {"GuitarSetCharging", 10, 7, 9, {1, 1, 300}, 40, 28},
        {"GuitarGetCharging", 10, 8, 6, {}, 28, 40},
    };
    for (const auto& c : cases)
    {
        // Labels any failure inside this iteration with the command's name.
        SCOPED_TRACE(c.name);
        const Bytes request = frame(c.category, c.command, c.length, c.params, c.requestBytes);
        const Reply r = handle->command(request, c.replyBytes);
        // A transport failure stops the whole test, because every later check reads r.output.
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.output.size(), c.replyBytes);
        EXPECT_EQ(r.status(), 0u);
        EXPECT_EQ(r.result(), 0u);
        // The reply is the request frame with the answers filled in.
        EXPECT_EQ(word(r.output, 1), c.length);
        // Words 4 and 5 of the reply must echo the category and command that were sent.
        EXPECT_EQ(word(r.output, 4), c.category);
        EXPECT_EQ(word(r.output, 5), c.command);
    }
}

// Neither category 2 nor 7 appears in the size table, and 0/2, 3/2 and 10/0 are gaps inside known
// categories.
TEST_F(CommandTest, UnknownCommandsAreRefused)
{
    for (auto [category, command] : {std::pair{2u, 0u}, {7u, 0u}, {0u, 2u}, {3u, 2u}, {10u, 0u}})
    {
        // Only a 28-byte reply is asked for, the size of a frame without parameters.
        const Reply r = handle->command(frame(category, command, 6), 28);
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.status(), 0u);
        EXPECT_NE(r.result(), 0u);
        // Result 12 is what this suite treats as busy, so a refusal must use a different code.
        EXPECT_NE(r.result(), 12u) << "a refusal, not busy";
    }
    // This must come after the loop, because each refused command above has been recorded.
    driver().clearViolations(); // unknown commands are protocol departures too
}

// valueParam is the reply parameter index that holds the value read back. It comes after the
// channel indices the getter takes.
struct RoundTrip
{
    const char* name;
    std::uint32_t category, setCmd, setLength;
    std::vector<std::uint32_t> setParams;
    std::uint32_t setReply, getCmd, getLength;
    std::vector<std::uint32_t> getParams;
    std::uint32_t getReply, valueParam, value;
};

TEST_F(CommandTest, SettingsReadBackThroughTheirGetCommands)
{
    // For example, monitor gain sets input 3, output 5 to 0x00123456, and the getter with {3, 5}
    // returns it at param 2. The getters for digital mode and phantom take no parameters, so their
    // value is at param 0.
    const RoundTrip cases[] = {
        {"output gain", 4, 0, 8, {5, 0x00400000}, 36, 1, 8, {5}, 36, 1, 0x00400000},
        {"output mute", 4, 2, 8, {31, 1}, 36, 3, 8, {31}, 36, 1, 1},
        {"output nominal", 4, 8, 8, {2, 2}, 28, 9, 8, {2}, 36, 1, 2},
        {"input nominal", 5, 8, 8, {29, 2}, 36, 9, 8, {29}, 36, 1, 2},
        {"playback gain", 6, 0, 8, {7, 0x02000000}, 36, 1, 8, {7}, 36, 1, 0x02000000},
        {"playback mute", 6, 2, 8, {1, 1}, 36, 3, 8, {1}, 36, 1, 1},
        {"playback solo", 6, 4, 8, {1, 1}, 36, 5, 8, {1}, 36, 1, 1},
        {"monitor gain", 8, 0, 9, {3, 5, 0x00123456}, 40, 1, 9, {3, 5}, 40, 2, 0x00123456},
        {"monitor mute", 8, 2, 9, {3, 5, 1}, 40, 3, 9, {3, 5}, 40, 2, 1},
        {"monitor solo", 8, 4, 9, {29, 31, 1}, 40, 5, 9, {29, 31}, 40, 2, 1},
        {"monitor pan", 8, 6, 9, {3, 4, 255}, 40, 7, 9, {3, 4}, 40, 2, 255},
        {"digital mode", 9, 2, 7, {3}, 28, 3, 6, {}, 32, 0, 3},
        {"phantom", 9, 4, 7, {1}, 28, 5, 6, {}, 32, 0, 1},
        {"guitar charging", 10, 7, 9, {1, 1, 300}, 28, 8, 6, {}, 40, 2, 300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Reply set =
            handle->command(frame(c.category, c.setCmd, c.setLength, c.setParams), c.setReply);
        ASSERT_TRUE(set.succeeded);
        // A refused set would make the getter's comparison meaningless, so the case stops here.
        ASSERT_EQ(set.result(), 0u);
        const Reply get =
            handle->command(frame(c.category, c.getCmd, c.getLength, c.getParams), c.getReply);
        ASSERT_TRUE(get.succeeded);
        EXPECT_EQ(get.result(), 0u);
        EXPECT_EQ(get.param(c.valueParam), c.value);
    }
    // The cells are kept apart: the neighbours of what was set kept their values.
    EXPECT_EQ(dev().outputGain(5), 0x00400000u);
    // Output 4 still holds 0x01000000, the device's starting gain. Monitor cell (5, 3) stays 0,
    // which shows the two indices are not swapped.
    EXPECT_EQ(dev().outputGain(4), 0x01000000u);
    EXPECT_EQ(dev().monitorGain(3, 5), 0x00123456u);
    EXPECT_EQ(dev().monitorGain(5, 3), 0u);
    EXPECT_EQ(dev().monitorPan(3, 4), 255u);
    EXPECT_EQ(dev().monitorPan(3, 5), 0u);
    // The extra parentheses keep the comma inside the array's braces from splitting the macro
    // arguments.
    EXPECT_EQ((dev().guitarCharging()), (std::array<std::uint32_t, 3>{1, 1, 300}));
}

// Channel counts are 32 outputs and 30 inputs, so 32 and 30 are the first indices out of range.
// Every case must come back with transport success, status 0 and result 3.
TEST_F(CommandTest, ChannelsOutOfRangeAreRefusedAndChangeNothing)
{
    const struct
    {
        const char* name;
        Bytes request;
        std::uint32_t reply;
    } cases[] = {
        {"output 32", frame(4, 0, 8, {32, 0}), 36},
        {"input 30", frame(5, 8, 8, {30, 2}), 36},
        {"playback 32", frame(6, 2, 8, {32, 1}), 36},
        {"monitor input 30", frame(8, 0, 9, {30, 0, 1}), 40},
        {"monitor output 32", frame(8, 0, 9, {0, 32, 1}), 40},
        {"huge channel", frame(4, 1, 8, {0xFFFFFFFF}), 36},
        {"digital mode 1", frame(9, 2, 7, {1}), 28},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Reply r = handle->command(c.request, c.reply);
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.status(), 0u);
        EXPECT_EQ(r.result(), 3u);
    }
    // The refused requests left state alone: the digital mode is still 0 and output 31 still has
    // the starting gain.
    EXPECT_EQ(dev().digitalMode(), 0u);
    EXPECT_EQ(dev().outputGain(31), 0x01000000u);
    // Of all the cases, only the digital mode value is expected as a recorded violation.
    expectViolations({"SetDigitalMode p0 = 0x1"});
}

TEST_F(CommandTest, ClockChangesAreCheckedAgainstTheProfile)
{
    // In a SetClock request, this value in either field means that field is left as it is.
    const std::uint32_t keep = 0xFFFFFFFF;
    const struct
    {
        const char* profile;
        std::uint32_t source, rate;
        bool accepted;
    } cases[] = {
        {"kestrane12", keep, 192000, true}, {"kestrane12", 5, keep, true},
        {"kestrane12", 7, keep, false},     {"kestrane12", keep, 12345, false},
        {"vask4", 2, keep, false},          {"vask4", keep, 96000, false},
        {"vask4", keep, 44100, true},       {"marrowick2", 3, 88200, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.source) + " " +
                     std::to_string(c.rate));
        // A fresh device is plugged for each case, so an accepted change cannot carry into the
        // next case.
        const sim::DeviceId d = plug(c.profile);
        Handle h(driver().interfacePath(d));
        const std::uint32_t sourceBefore = driver().device(d).clockSource();
        const std::uint32_t rateBefore = driver().device(d).sampleRate();
        const Reply set = h.command(frame(3, 0, 9, {c.source, c.rate, 0}), 28);
        ASSERT_TRUE(set.succeeded);
        EXPECT_EQ(set.result() == 0, c.accepted);
        const Reply get = h.command(frame(3, 1, 6), 40);
        // For example, kestrane12 with {keep, 192000} is accepted: the source stays sourceBefore
        // and the rate becomes 192000. In a refused case both values stay as they were.
        const std::uint32_t wantSource = c.accepted && c.source != keep ? c.source : sourceBefore;
        const std::uint32_t wantRate = c.accepted && c.rate != keep ? c.rate : rateBefore;
        EXPECT_EQ(get.param(0), wantSource);
        EXPECT_EQ(get.param(1), wantRate);
    }
}

TEST_F(CommandTest, DeviceFlagsChangeByClearThenSet)
{
    // ChangeFlags takes {set, clear}, as the violation texts below show. A bit in both ends up
    // set, so clearing must be applied before setting. Trace: 0x10003, then clear 0x10001 and set
    // 0x4, which gives 0x6.
    ASSERT_EQ(handle->command(frame(3, 3, 8, {0x10003, 0}), 28).result(), 0u);
    ASSERT_EQ(handle->command(frame(3, 3, 8, {0x4, 0x10001}), 28).result(), 0u);
    EXPECT_EQ(handle->command(frame(3, 4, 6), 32).param(0), 0x6u);
    // A bit both cleared and set ends up set.
    ASSERT_EQ(handle->command(frame(3, 3, 8, {0x2, 0x2}), 28).result(), 0u);
    EXPECT_EQ(dev().hwFlags(), 0x6u);
    expectViolations({"ChangeFlags sets 0x10003 and clears 0x0", "ChangeFlags sets 0x4",
                      "ChangeFlags sets 0x2 and clears 0x2"});

    // The replies are ignored; only the device's count of Identify commands is checked.
    handle->command(frame(3, 5, 6), 28);
    handle->command(frame(3, 5, 6), 28);
    EXPECT_EQ(dev().identifyCount(), 2u);
}

// Meters start at word 16 (byte 64): 32 output words, then 30 input words. Input 29 is therefore
// word 16 + 32 + 29 = 77, the last word of the 312-byte reply.
TEST_F(CommandTest, PollCarriesStatusAndMetersOutputsFirst)
{
    dev().setPollStatus(0xA0000101);
    dev().setOutputMeter(0, 0x11111111);
    dev().setOutputMeter(31, 0x22222222);
    dev().setInputMeter(0, 0x33333333);
    dev().setInputMeter(29, 0x44444444);
    const Reply r = handle->command(frame(0, 1, 6), 312);
    ASSERT_TRUE(r.succeeded);
    ASSERT_EQ(r.output.size(), 312u);
    EXPECT_EQ(r.param(0), 0xA0000101u);
    EXPECT_EQ(r.param(5), 32u);
    EXPECT_EQ(r.param(6), 30u);
    EXPECT_EQ(word(r.output, 16), 0x11111111u);
    EXPECT_EQ(word(r.output, 16 + 31), 0x22222222u);
    EXPECT_EQ(word(r.output, 16 + 32), 0x33333333u);
    EXPECT_EQ(word(r.output, 16 + 32 + 29), 0x44444444u);
}

TEST_F(CommandTest, GetHwInfoReportsTheCurrentFirmwareVersions)
{
    dev().setFirmwareVersions(0x01000000, 0x05080100, 0x02000000);
    const Reply r = handle->command(frame(0, 0, 6), 288);
    ASSERT_TRUE(r.succeeded);
    // The record starts right after the 28-byte frame header and must equal the device's hwinfo
    // bytes exactly.
    const Bytes record(r.output.begin() + 28, r.output.end());
    EXPECT_EQ(record, dev().hwinfo());
    // The three values given to setFirmwareVersions land at params 40, 41 and 44, in that order.
    EXPECT_EQ(r.param(40), 0x01000000u);
    EXPECT_EQ(r.param(41), 0x05080100u);
    EXPECT_EQ(r.param(44), 0x02000000u);
    EXPECT_EQ(r.param(3), 0xDC12u);
}

TEST(FirmwareVersionText, ParsesDottedAndWholeWords)
{
    // Dotted text puts three parts of 0..255 into the top three bytes and leaves the low byte 0,
    // so 5.7.3 gives 0x05070300. A 0x or 0X prefix takes a whole word of up to eight hex digits.
    const std::pair<const char*, std::uint32_t> good[] = {{"5.6.0", 0x05060000u},
                                                          {"5.7.3", 0x05070300u},
                                                          {"255.0.12", 0xFF000C00u},
                                                          {"0x0507030e", 0x0507030Eu},
                                                          {"0XFFFFFFFF", 0xFFFFFFFFu}};
    for (const auto& [text, expected] : good)
    {
        // Starting from 1 shows that a successful parse overwrites the word.
        std::uint32_t word = 1;
        EXPECT_TRUE(sim::parseFirmwareVersion(text, word)) << text;
        EXPECT_EQ(expected, word) << text;
    }
    // The bad inputs are: too few or too many parts, a part over 255, an empty part, a non-digit,
    // a bare prefix, nine hex digits, a sign, and trailing text.
    for (const char* bad : {"", "5.6", "5.6.0.1", "5.256.0", "5..0", "5.6.x", "0x", "0x123456789",
                            "-1.0.0", "5.6.0 "})
    {
        std::uint32_t word = 7;
        EXPECT_FALSE(sim::parseFirmwareVersion(bad, word)) << bad;
        // A failed parse must leave the caller's word as it was.
        EXPECT_EQ(7u, word) << bad;
    }
}

TEST_F(CommandTest, ControlCommandsSetFirmwareVersions)
{
    auto getHwInfo = [](Handle& h, std::size_t word)
    {
        const Reply r = h.command(frame(0, 0, 6), 288);
        EXPECT_TRUE(r.succeeded);
        return r.param(word);
    };
    // Reads the hwinfo file from the interface directory and returns word i. Index 41 is used both
    // here and with param(), so param words line up with the record that follows the 28-byte
    // header.
    auto recordWord = [](const std::string& path, std::size_t i)
    {
        std::ifstream in(path + "/" + simwire::hwinfoValueName, std::ios::binary);
        return word(Bytes(std::istreambuf_iterator<char>(in), {}), i);
    };

    // Plugged out of date: the record and GetHwInfo agree.
    const std::string reply =
        driver().controlCommand("plug\nkestrane12\narm=5.6.0\nfpga=0x0102030e\nname=Old one\n");
    // rfind(x, 0) == 0 tests for a prefix. The new device is expected to get id 2, after the
    // fixture's device.
    ASSERT_EQ(0u, reply.rfind("ok 2 ", 0)) << reply;
    const std::string path = driver().interfacePath(2);
    EXPECT_EQ(0x05060000u, recordWord(path, 41));
    EXPECT_EQ(0x0102030Eu, recordWord(path, 44));
    Handle plugged(path);
    EXPECT_EQ(0x05060000u, getHwInfo(plugged, 41));
    // dsp was not named in the plug text, so it keeps the profile's dspVersion.
    EXPECT_EQ(driver().device(2).profile().dspVersion, getHwInfo(plugged, 40));

    // Later changes reach GetHwInfo; what is not named stays.
    EXPECT_EQ("ok", driver().controlCommand("firmware 2 arm=0x0507030e"));
    EXPECT_EQ(0x0507030Eu, getHwInfo(plugged, 41));
    EXPECT_EQ(0x0102030Eu, getHwInfo(plugged, 44));
    EXPECT_EQ("ok", driver().controlCommand("firmware 2 dsp=1.2.3"));
    EXPECT_EQ(0x01020300u, getHwInfo(plugged, 40));
    EXPECT_EQ(0x0507030Eu, getHwInfo(plugged, 41));

    // Bad versions change nothing and plug nothing.
    for (const char* bad : {"firmware 2 arm=5.7", "firmware 2 arm=", "firmware 9 arm=5.7.3",
                            "plug kestrane12 arm=five", "plug kestrane12 dsp=1.2.300"})
        EXPECT_EQ(0u, driver().controlCommand(bad).rfind("error", 0)) << bad;
    EXPECT_EQ(0x0507030Eu, getHwInfo(plugged, 41));
    // The two devices are the fixture's and the one plugged above, so the bad plug commands added
    // none.
    EXPECT_EQ(2u, driver().devices().size());
}

TEST_F(CommandTest, StatisticsCommandReadsAndResetsTheCounters)
{
    dev().setHwCounter(0, 7);
    dev().setHwCounter(6, 99);
    Reply r = handle->command(frame(0, 4, 22, {0}, 92), 92);
    EXPECT_EQ(r.param(0), 7u);
    EXPECT_EQ(r.param(6), 99u);
    // Sending 0xFFFFFFFF instead of 0 resets the counters; the read that follows shows both back
    // at 0.
    handle->command(frame(0, 4, 22, {0xFFFFFFFF}, 92), 92);
    r = handle->command(frame(0, 4, 22, {0}, 92), 92);
    EXPECT_EQ(r.param(0), 0u);
    EXPECT_EQ(r.param(6), 0u);
}

TEST_F(CommandTest, DriverInfoFollowsClockBufferAndFlags)
{
    ASSERT_EQ(handle->command(frame(3, 0, 9, {3, 96000, 0}), 28).result(), 0u);
    ASSERT_EQ(handle->request(9, {512}).status(), 0u);
    // Read as a mask of bits to keep and then bits to add, the three flag requests take
    // driverFlags to 1, then 3, then back to 1, which is the value checked last.
    ASSERT_TRUE(handle->request(10, {0xFFFFFFFF, 1}).succeeded);
    ASSERT_TRUE(handle->request(10, {0xFFFFFFFF, 2}).succeeded);
    ASSERT_TRUE(handle->request(10, {0xFFFFFFFD, 0}).succeeded);

    const Reply info = handle->request(3);
    ASSERT_TRUE(info.succeeded);
    ASSERT_EQ(info.output.size(), 64u);
    EXPECT_EQ(word(info.output, 4), 1u); // rate locked, surround switched off again
    EXPECT_EQ(word(info.output, 5), 96000u);
    EXPECT_EQ(word(info.output, 6), 3u);
    EXPECT_EQ(word(info.output, 7), 512u);
    // Only bounds are checked here: word 8 must be at most the buffer size and word 9 at least it.
    EXPECT_LE(word(info.output, 8), 512u);
    EXPECT_GE(word(info.output, 9), 512u);
    EXPECT_EQ(word(info.output, 11), 512u);
    EXPECT_EQ(dev().driverFlags(), 1u);
}

TEST_F(CommandTest, SetBufferSizeRefusesSizesOutsideTheLimits)
{
    // The cases fit a minimum of 64, a maximum of 1024 and a step of 32. For example, 96 = 64 + 32
    // is accepted, 100 is off the step, and 32 and 1056 are one step outside the limits. A locked
    // size refuses even 256.
    dev().setBufferSizeLimits(64, 1024, 32);
    const struct
    {
        std::uint32_t size;
        bool locked, accepted;
    } cases[] = {
        {64, false, true},    {1024, false, true}, {96, false, true}, {32, false, false},
        {1056, false, false}, {100, false, false}, {0, false, false}, {256, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        dev().setBufferSizeLocked(c.locked);
        // Taken inside the loop, because each accepted case changes the size the next case starts
        // from.
        const std::uint32_t before = dev().bufferSize();
        const Reply r = handle->request(9, {c.size});
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.status() == 0, c.accepted);
        EXPECT_EQ(dev().bufferSize(), c.accepted ? c.size : before);
    }
}

TEST_F(CommandTest, OtherRequestsAndControlCodes)
{
    const Reply rate = handle->request(16, {44100});
    ASSERT_TRUE(rate.succeeded);
    EXPECT_EQ(handle->request(15).status(), 0u);
    // Request 15 returns the rate at word 3, here the 44100 set through request 16.
    EXPECT_EQ(word(handle->request(15).output, 3), 44100u);
    EXPECT_EQ(dev().sampleRate(), 44100u);

    // Requests this driver does not serve go through with a failure status.
    const Reply other = handle->request(12);
    ASSERT_TRUE(other.succeeded);
    // The request gets through the transport, but the status carries a fixed failure code and a
    // violation is recorded.
    EXPECT_EQ(other.status(), 0xC0000010u);
    expectViolations({"unknown driver request 12"});

    driver().setDriverVersion(0x02030405);
    const Reply version = handle->call(ioctlVersion, {}, 4);
    ASSERT_TRUE(version.succeeded);
    // The version arrives least significant byte first, so 0x02030405 reads as 5, 4, 3, 2.
    EXPECT_EQ(version.output, (Bytes{5, 4, 3, 2}));

    const Reply ready = handle->call(ioctlOutputReady, {}, 0);
    EXPECT_TRUE(ready.succeeded);
    EXPECT_TRUE(ready.output.empty());

    // The event log ends at once on a fresh device; appended entries come back in order.
    EXPECT_EQ(word(handle->request(19, {0}).output, 7), 0xFFFFFFFFu);
    // Reply word 3 + i holds field i of the entry, so field 4 (value 4) is at word 7 and field 5
    // (value 77) at word 8. Word 7 holding 0xFFFFFFFF marks the end of the log.
    dev().appendEventLogEntry({10, 0, 1000, 0, 4, 77, 0x0300, 0});
    const Reply entry = handle->request(19, {0});
    EXPECT_EQ(word(entry.output, 3), 10u);
    EXPECT_EQ(word(entry.output, 7), 4u);
    EXPECT_EQ(word(entry.output, 8), 77u);
    EXPECT_EQ(word(handle->request(19, {1}).output, 7), 0xFFFFFFFFu);
}

TEST_F(CommandTest, StatisticsRecordIsSharedMemoryOfTheDevice)
{
    // A second handle on the same interface checks that both get the same record.
    Handle second(driver().interfacePath(id));
    Reply a = handle->request(7);
    Reply b = second.request(7);
    ASSERT_TRUE(a.succeeded && b.succeeded);
    ASSERT_EQ(a.maps.size(), 1u);
    ASSERT_EQ(a.fds.size(), 1u);
    ASSERT_EQ(b.fds.size(), 1u);
    EXPECT_NE(word(a.output, 3), 0u);
    // Word 3 of the reply carries the low 32 bits of the map token, and it must not be 0.
    EXPECT_EQ(word(a.output, 3), std::uint32_t(a.maps[0].token));
    EXPECT_EQ(a.maps[0].token, b.maps[0].token);
    ASSERT_GE(a.maps[0].size, 4096u);

    // Maps the first page read-only. The descriptor is closed at once, which is allowed because a
    // mapping stays valid after its descriptor is closed.
    auto map = [](int fd)
    {
        void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(p, MAP_FAILED);
        ::close(fd);
        return static_cast<const std::uint8_t*>(p);
    };
    const std::uint8_t* viewA = map(a.fds[0]);
    const std::uint8_t* viewB = map(b.fds[0]);
    const std::int32_t count = 1234;
    // A value written by the device at byte 124 appears through both mappings, so they share the
    // same pages.
    dev().writeStatistics(124, &count, 4);
    std::int32_t seenA, seenB;
    std::memcpy(&seenA, viewA + 124, 4);
    std::memcpy(&seenB, viewB + 124, 4);
    EXPECT_EQ(seenA, 1234);
    EXPECT_EQ(seenB, 1234);

    // ResetStatistics clears the record; the offset extremes go back to "no sample".
    handle->request(8);
    std::int64_t maximum, minimum;
    std::memcpy(&seenA, viewA + 124, 4);
    // After the reset the maximum is the lowest int64 and the minimum the highest, so the first
    // sample recorded replaces both.
    std::memcpy(&maximum, viewA + 140, 8);
    std::memcpy(&minimum, viewA + 148, 8);
    EXPECT_EQ(seenA, 0);
    EXPECT_EQ(maximum, INT64_MIN);
    EXPECT_EQ(minimum, INT64_MAX);
    ::munmap(const_cast<std::uint8_t*>(viewA), 4096);
    ::munmap(const_cast<std::uint8_t*>(viewB), 4096);
}
} // namespace
