// Every command as the driver receives it: length word, sizes, the parameter slots the
// command names, and in every other word whatever the previous request or reply left in
// the device's one frame.
#include "DeviceTestSupport.h"

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>

using devicetest::DeviceFixture;

namespace
{
constexpr std::uint32_t sessionArea = 0x1F0000; // kestrane12's session base

// Plugs in and opens a kestrane12, then drains the log, so each test sees only the requests it
// makes itself.
class CommandFrames : public DeviceFixture
{
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        device = plugDevice("kestrane12", &id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        takeLog(id);
    }
    void TearDown() override
    {
        device = nullptr;
        DeviceFixture::TearDown();
    }

public:
    // The simulated device state behind this id, used to check what a command changed or to stage
    // what a reply will carry.
    sim::SimDevice& model() { return driver().device(id); }
    // The newest request-log entry; its output words are the reply that the helper p() reads slots
    // from.
    sim::LogEntry lastReply() { return driver().requestLog().back(); }

protected:
    sim::DeviceId id = 0;
    zhw::Ptr device;
};

// One command's expected frame: the length word (frame word 1), category (word 4), command (word
// 5), request and reply sizes in bytes, and the parameter slots the command itself fills. In most
// rows, requestBytes is 4×(length+1); for example, identify's length 6 gives 28. The writeFlash
// rows keep length 72 but send only the words they fill.
struct Golden
{
    const char* name;
    std::uint32_t length, category, command, requestBytes, replyBytes;
    std::map<int, std::uint32_t> params; // parameter slot -> value sent
    // Calls the method and checks what it made of the reply.
    std::function<void(zhw&, CommandFrames&)> call;
    // When false, the reply is not copied into the expected frame, and the next row does not
    // refill the frame first.
    bool replyIntoFrame = true; // the poll's reply goes to its own buffer
};

// Parameter slot n is frame word 7+n, so slot 0 is word 7 and slot 69 is word 76, the last of the
// 77-word (308-byte) frame.
std::uint32_t p(const sim::LogEntry& e, int slot)
{
    return e.outputWord(7 + static_cast<std::size_t>(slot));
}
} // namespace

// The rows run in order on one device, and state carries from row to row: gets read back what
// earlier sets stored, and the flash rows follow unlock, erase, status, write, status, read, then
// lock.
TEST_F(CommandFrames, EveryCommandSendsItsGoldenFrame)
{
    // The getFlashStatus rows are written against this setting: one busy answer after the erase
    // and after each write, then ready.
    model().setFlashBusyPolls(1, 1);
    // Slot i carries 0xA5000000 | i, so every slot is distinct, and a stale or shifted word shows
    // which slot it came from.
    std::array<std::uint32_t, 70> pattern{};
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = 0xA5000000u | static_cast<std::uint32_t>(i);
    // Word i is 0x01020304×(i+1); for example, word 0 is 0x01020304 and word 1 is 0x02040608. The
    // readFlash and readSessionBlock rows compare against this array.
    std::array<std::uint32_t, 64> data{};
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1);
    // The write rows send the address in slot 0, the word count in slot 1 and the data from slot
    // 2. The 20-word write fills slots 2..21, and the 64-word write at sessionArea+0x100 fills
    // slots 2..65.
    std::map<int, std::uint32_t> patternSlots, writeSlots{{0, sessionArea}, {1, 20}},
        write64Slots{{0, sessionArea + 0x100}, {1, 64}};
    for (int i = 0; i < 70; ++i)
        patternSlots[i] = pattern[static_cast<std::size_t>(i)];
    for (int i = 0; i < 64; ++i)
    {
        if (i < 20)
            writeSlots[2 + i] = data[static_cast<std::size_t>(i)];
        write64Slots[2 + i] = data[static_cast<std::size_t>(i)];
    }
    // The poll reply is 4 bytes per physical output and input plus a fixed 64 bytes; the poll row
    // expects this size as its replyBytes.
    const auto pollBytes = static_cast<std::uint32_t>(device->getPollReplySize());
    const HwInfoCaps& caps = device->getCaps();
    EXPECT_EQ((caps.getPhysicalOutputs() + caps.getPhysicalInputs()) * 4 + 64,
              static_cast<int>(pollBytes));

    const std::vector<Golden> table = {
        {"identify",
         6,
         3,
         5,
         28,
         28,
         {},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.identify());
             EXPECT_EQ(1u, t.model().identifyCount());
         }},
        {"setClock source only",
         9,
         3,
         0,
         40,
         28,
         {{0, 2}, {1, 0xFFFFFFFF}, {2, 0}},
         [](zhw& d, CommandFrames& t)
         {
             // A rate of -1 leaves the rate unset: slot 1 goes out as 0xFFFFFFFF and only the
             // source changes.
             EXPECT_EQ(0, d.setClock(-1, 2));
             EXPECT_EQ(2u, t.model().clockSource());
         }},
        {"setClock rate only",
         9,
         3,
         0,
         40,
         28,
         {{0, 0xFFFFFFFF}, {1, 44100}, {2, 0}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setClock(44100, -1));
             EXPECT_EQ(44100u, t.model().sampleRate());
             // The source is still 2 from the previous row, since a rate-only request must not
             // touch it.
             EXPECT_EQ(2u, t.model().clockSource());
         }},
        {"getClock",
         6,
         3,
         1,
         28,
         40,
         {},
         [](zhw& d, CommandFrames& t)
         {
             int rate = 0, source = 0;
             EXPECT_EQ(0, d.getClock(rate, source));
             EXPECT_EQ(44100, rate);
             EXPECT_EQ(2, source);
             // getClock takes the rate from reply slot 1.
             EXPECT_EQ(p(t.lastReply(), 1), static_cast<std::uint32_t>(rate));
         }},
        {"changeFlags",
         8,
         3,
         3,
         36,
         28,
         {{0, 0x10002}, {1, 0x1}},
         [](zhw& d, CommandFrames& t)
         {
             // changeFlags(set, clear): afterwards bits 0x10002 are set and bit 0 is clear. The
             // 0x10003 mask checks only the bits this row names.
             EXPECT_EQ(0, d.changeFlags(0x10002, 0x1));
             EXPECT_EQ(0x10002u, t.model().hwFlags() & 0x10003u);
         }},
        {"getFlags",
         6,
         3,
         4,
         28,
         32,
         {},
         [](zhw& d, CommandFrames& t)
         {
             int flags = 0;
             EXPECT_EQ(0, d.getFlags(flags));
             EXPECT_EQ(t.model().hwFlags(), static_cast<std::uint32_t>(flags));
         }},
        {"setOutputGain",
         8,
         4,
         0,
         36,
         36,
         {{0, 3}, {1, dbToGain(-6.0f)}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setOutputGain(3, -6.0f));
             EXPECT_EQ(dbToGain(-6.0f), t.model().outputGain(3));
         }},
        {"getOutputGain",
         8,
         4,
         1,
         36,
         36,
         {{0, 3}},
         [](zhw& d, CommandFrames& t)
         {
             float dB = 99.0f;
             EXPECT_EQ(0, d.getOutputGain(3, dB));
             // The gain travels as the dbToGain word in reply slot 1. The dB value is compared
             // exactly with the same round trip, not with -6, because the conversion need not be
             // exact.
             EXPECT_EQ(dbToGain(-6.0f), p(t.lastReply(), 1));
             EXPECT_EQ(gainToDb(dbToGain(-6.0f)), dB);
         }},
        {"setOutputMute",
         8,
         4,
         2,
         36,
         36,
         {{0, 1}, {1, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setOutputMute(1, 1));
             EXPECT_EQ(1u, t.model().outputMute(1));
         }},
        {"getOutputMute",
         8,
         4,
         3,
         36,
         36,
         {{0, 1}},
         [](zhw& d, CommandFrames&)
         {
             int v = 0;
             EXPECT_EQ(0, d.getOutputMute(1, v));
             EXPECT_EQ(1, v);
         }},
        {"setOutputNominal",
         8,
         4,
         8,
         36,
         28,
         {{0, 2}, {1, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setOutputNominal(2, 1));
             EXPECT_EQ(1u, t.model().outputNominal(2));
         }},
        {"getOutputNominal",
         8,
         4,
         9,
         36,
         36,
         {{0, 2}},
         [](zhw& d, CommandFrames&)
         {
             int v = 0;
             EXPECT_EQ(0, d.getOutputNominal(2, v));
             EXPECT_EQ(1, v);
         }},
        {"setInputNominal",
         8,
         5,
         8,
         36,
         36,
         {{0, 4}, {1, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setInputNominal(4, 1));
             EXPECT_EQ(1u, t.model().inputNominal(4));
         }},
        {"getInputNominal",
         8,
         5,
         9,
         36,
         36,
         {{0, 4}},
         [](zhw& d, CommandFrames&)
         {
             int v = 0;
             EXPECT_EQ(0, d.getInputNominal(4, v));
             EXPECT_EQ(1, v);
         }},
        {"sendPlaybackGain",
         8,
         6,
         0,
         36,
         36,
         {{0, 5}, {1, dbToGain(-12.0f)}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.sendPlaybackGain(5, -12.0f));
             EXPECT_EQ(dbToGain(-12.0f), t.model().playbackGain(5));
         }},
        {"getPlaybackGain",
         8,
         6,
         1,
         36,
         36,
         {{0, 5}},
         [](zhw& d, CommandFrames&)
         {
             float dB = 0.0f;
             EXPECT_EQ(0, d.getPlaybackGain(5, dB));
             EXPECT_EQ(gainToDb(dbToGain(-12.0f)), dB);
         }},
        {"sendPlaybackMute",
         8,
         6,
         2,
         36,
         36,
         {{0, 5}, {1, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.sendPlaybackMute(5, 1));
             EXPECT_EQ(1u, t.model().playbackMute(5));
         }},
        {"getPlaybackMute",
         8,
         6,
         3,
         36,
         36,
         {{0, 5}},
         [](zhw& d, CommandFrames& t)
         {
             int v = 0;
             EXPECT_EQ(0, d.getPlaybackMute(5, v));
             EXPECT_EQ(1, v);
             EXPECT_EQ(1u, p(t.lastReply(), 1));
         }},
        {"setPlaybackSolo",
         8,
         6,
         4,
         36,
         36,
         {{0, 6}, {1, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setPlaybackSolo(6, 1));
             EXPECT_EQ(1u, t.model().playbackSolo(6));
         }},
        {"getPlaybackSolo",
         8,
         6,
         5,
         36,
         36,
         {{0, 6}},
         [](zhw& d, CommandFrames& t)
         {
             int v = 0;
             EXPECT_EQ(0, d.getPlaybackSolo(6, v));
             EXPECT_EQ(1, v);
             EXPECT_EQ(1u, p(t.lastReply(), 1));
         }},
        {"setMonitorGain",
         9,
         8,
         0,
         40,
         40,
         {{0, 2}, {1, 3}, {2, dbToGain(-3.0f)}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setMonitorGain(2, 3, -3.0f));
             EXPECT_EQ(dbToGain(-3.0f), t.model().monitorGain(2, 3));
         }},
        {"getMonitorGain",
         9,
         8,
         1,
         40,
         40,
         {{0, 2}, {1, 3}},
         [](zhw& d, CommandFrames& t)
         {
             float dB = 0.0f;
             EXPECT_EQ(0, d.getMonitorGain(2, 3, dB));
             EXPECT_EQ(gainToDb(p(t.lastReply(), 2)), dB);
             EXPECT_EQ(gainToDb(dbToGain(-3.0f)), dB);
         }},
        {"setMonitorMute",
         9,
         8,
         2,
         40,
         40,
         {{0, 2}, {1, 3}, {2, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setMonitorMute(2, 3, 1));
             EXPECT_EQ(1u, t.model().monitorMute(2, 3));
         }},
        {"getMonitorMute",
         9,
         8,
         3,
         40,
         40,
         {{0, 2}, {1, 3}},
         [](zhw& d, CommandFrames&)
         {
             int v = 0;
             EXPECT_EQ(0, d.getMonitorMute(2, 3, v));
             EXPECT_EQ(1, v);
         }},
        {"setMonitorSolo",
         9,
         8,
         4,
         40,
         40,
         {{0, 1}, {1, 0}, {2, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setMonitorSolo(1, 0, 1));
             EXPECT_EQ(1u, t.model().monitorSolo(1, 0));
         }},
        {"getMonitorSolo",
         9,
         8,
         5,
         40,
         40,
         {{0, 1}, {1, 0}},
         [](zhw& d, CommandFrames&)
         {
             int v = 0;
             EXPECT_EQ(0, d.getMonitorSolo(1, 0, v));
             EXPECT_EQ(1, v);
         }},
        {"setMonitorPan",
         9,
         8,
         6,
         40,
         40,
         {{0, 2}, {1, 3}, {2, 128}},
         [](zhw& d, CommandFrames& t)
         {
             // A pan of 0.5 is sent as 128, and the get row expects panToFloat(128) back.
             EXPECT_EQ(0, d.setMonitorPan(2, 3, 0.5f));
             EXPECT_EQ(128u, t.model().monitorPan(2, 3));
         }},
        {"getMonitorPan",
         9,
         8,
         7,
         40,
         40,
         {{0, 2}, {1, 3}},
         [](zhw& d, CommandFrames&)
         {
             float position = 0.0f;
             EXPECT_EQ(0, d.getMonitorPan(2, 3, position));
             EXPECT_EQ(panToFloat(128), position);
         }},
        {"setDigitalMode",
         7,
         9,
         2,
         32,
         28,
         {{0, 2}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setDigitalMode(2));
             EXPECT_EQ(2u, t.model().digitalMode());
         }},
        {"getDigitalMode",
         6,
         9,
         3,
         28,
         32,
         {},
         [](zhw& d, CommandFrames&)
         {
             int mode = 0;
             EXPECT_EQ(0, d.getDigitalMode(mode));
             EXPECT_EQ(2, mode);
         }},
        {"setPhantomPower",
         7,
         9,
         4,
         32,
         28,
         {{0, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setPhantomPower(1));
             EXPECT_EQ(1u, t.model().phantomPower());
         }},
        {"getPhantomPower",
         6,
         9,
         5,
         28,
         32,
         {},
         [](zhw& d, CommandFrames&)
         {
             int v = 0;
             EXPECT_EQ(0, d.getPhantomPower(v));
             EXPECT_EQ(1, v);
         }},
        {"setIsocMap", 76, 9, 6, 308, 28, patternSlots,
         [&pattern](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setIsocMap(pattern.data()));
             EXPECT_EQ(std::vector<std::uint32_t>(pattern.begin(), pattern.end()),
                       t.model().isocMap());
         }},
        // Only words 0 and 1 are ours: p2..p69 still hold what SetIsocMap left there.
        {"getIsocMap",
         76,
         9,
         7,
         308,
         308,
         {{0, 0x11}, {1, 0x22}},
         [](zhw& d, CommandFrames& t)
         {
             // Only slots 0 and 1 of the caller's map are expected in the request; slots 2..69
             // must carry whatever the frame held, not the caller's 0xEE words. Afterwards the map
             // holds all 70 reply slots.
             std::array<std::uint32_t, 70> map;
             map.fill(0xEEEEEEEE);
             map[0] = 0x11;
             map[1] = 0x22;
             EXPECT_EQ(0, d.getIsocMap(map.data()));
             const auto reply = t.lastReply();
             for (int i = 0; i < 70; ++i)
                 EXPECT_EQ(p(reply, i), map[static_cast<std::size_t>(i)]) << i;
         }},
        {"setGuitarMode",
         7,
         10,
         6,
         32,
         28,
         {{0, 2}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setGuitarMode(2));
             EXPECT_EQ(2u, t.model().guitarMode());
         }},
        {"setGuitarCharging",
         9,
         10,
         7,
         40,
         28,
         {{0, 1}, {1, 1}, {2, 300}},
         [](zhw& d, CommandFrames& t)
         {
             // The row expects the first argument, 0x101, to go out as 1 in slot 0, with the flag
             // and the delay in slots 1 and 2.
             EXPECT_EQ(0, d.setGuitarCharging(0x101, 1, 300));
             EXPECT_EQ((std::array<std::uint32_t, 3>{1, 1, 300}), t.model().guitarCharging());
         }},
        {"getGuitarCharging",
         6,
         10,
         8,
         28,
         40,
         {},
         [](zhw& d, CommandFrames&)
         {
             bool now = false, automatic = false;
             int delay = 0;
             EXPECT_EQ(0, d.getGuitarCharging(now, automatic, delay));
             EXPECT_TRUE(now);
             EXPECT_TRUE(automatic);
             EXPECT_EQ(300, delay);
         }},
        {"refreshHwInfo",
         6,
         0,
         0,
         28,
         288,
         {},
         [](zhw& d, CommandFrames& t)
         {
             // The three versions are set before the refresh, so the new record must carry them.
             // refreshHwInfo hands back the middle one (ARM) and updates the caps.
             t.model().setFirmwareVersions(0x01020300, 0x05090100, 0x02030010);
             std::uint32_t arm = 0;
             EXPECT_EQ(0, d.refreshHwInfo(arm));
             EXPECT_EQ(0x05090100u, arm);
             EXPECT_EQ(0x01020300u, d.getCaps().getDspVersion());
             EXPECT_EQ(0x05090100u, d.getCaps().getArmVersion());
             EXPECT_EQ(0x02030010u, d.getCaps().getFpgaVersion());
         }},
        {"readStatistics",
         22,
         0,
         4,
         92,
         92,
         {{0, 0}},
         [](zhw& d, CommandFrames& t)
         {
             // Hardware counter 0 is expected as overflows and counter 4 as the FIFO value;
             // underruns and sync are read from reply slots 1 and 6.
             t.model().setHwCounter(0, 7);
             t.model().setHwCounter(4, 512);
             std::uint32_t fifo = 0, p5 = 0, underruns = 0, overflows = 0, sync = 0;
             EXPECT_EQ(0, d.readStatistics(fifo, p5, underruns, overflows, sync));
             EXPECT_EQ(7u, overflows);
             EXPECT_EQ(512u, fifo);
             EXPECT_EQ(p(t.lastReply(), 1), underruns);
             EXPECT_EQ(p(t.lastReply(), 6), sync);
         }},
        {"setFlashLock off",
         7,
         1,
         5,
         32,
         308,
         {{0, 0}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setFlashLock(false));
             EXPECT_FALSE(t.model().flashLocked());
         }},
        {"eraseFlash",
         7,
         1,
         0,
         32,
         308,
         {{0, sessionArea}},
         [](zhw& d, CommandFrames&) { EXPECT_EQ(0, d.eraseFlash(sessionArea)); }},
        {"getFlashStatus busy",
         8,
         1,
         3,
         28,
         308,
         {},
         [](zhw& d, CommandFrames&)
         {
             // This is the first status after the erase, so the single busy poll set up in SetUp
             // is answered here.
             bool ready = true;
             EXPECT_EQ(0, d.getFlashStatus(ready));
             EXPECT_FALSE(ready);
         }},
        {"getFlashStatus ready",
         8,
         1,
         3,
         28,
         308,
         {},
         [](zhw& d, CommandFrames&)
         {
             bool ready = false;
             EXPECT_EQ(0, d.getFlashStatus(ready));
             EXPECT_TRUE(ready);
         }},
        {"writeFlash 20 words", 72, 1, 2, 116, 308, writeSlots,
         [&data](zhw& d, CommandFrames&)
         { EXPECT_EQ(0, d.writeFlash(sessionArea, 20, data.data())); }},
        {"getFlashStatus after write",
         8,
         1,
         3,
         28,
         308,
         {},
         [](zhw& d, CommandFrames&)
         {
             // Two status requests in one row: busy, then ready. The checking loop compares each
             // of the two frames.
             bool ready = true;
             EXPECT_EQ(0, d.getFlashStatus(ready));
             EXPECT_FALSE(ready);
             EXPECT_EQ(0, d.getFlashStatus(ready));
             EXPECT_TRUE(ready);
         }},
        {"writeFlash 64 words", 72, 1, 2, 292, 308, write64Slots,
         [&data](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.writeFlash(sessionArea + 0x100, 64, data.data()));
             // The check reads the device's flash directly: 256 bytes is the 64 words just
             // written.
             const auto bytes = t.model().readFlashBytes(sessionArea + 0x100, 256);
             EXPECT_EQ(0, std::memcmp(bytes.data(), data.data(), 256));
         }},
        {"getFlashStatus after second write",
         8,
         1,
         3,
         28,
         308,
         {},
         [](zhw& d, CommandFrames&)
         {
             bool ready = true;
             EXPECT_EQ(0, d.getFlashStatus(ready));
             EXPECT_FALSE(ready);
             EXPECT_EQ(0, d.getFlashStatus(ready));
             EXPECT_TRUE(ready);
         }},
        {"readFlash",
         8,
         1,
         1,
         36,
         308,
         {{0, sessionArea}, {1, 20}},
         [&data](zhw& d, CommandFrames&)
         {
             // The buffer has 21 words for a 20-word read; the sentinel at index 20 shows that
             // nothing past the requested count is written.
             std::array<std::uint32_t, 21> out;
             out.fill(0xDEADBEEF);
             EXPECT_EQ(0, d.readFlash(sessionArea, 20, out.data()));
             EXPECT_TRUE(std::equal(out.begin(), out.begin() + 20, data.begin()));
             EXPECT_EQ(0xDEADBEEFu, out[20]);
         }},
        {"readSessionBlock",
         8,
         0,
         3,
         36,
         292,
         {{0, 4}, {1, 16}},
         [&data](zhw& d, CommandFrames&)
         {
             // Block offset 4 for 16 words should match data[4..19], which was written at the
             // start of the session area. count is both input and output.
             std::array<std::uint32_t, 17> out;
             out.fill(0xDEADBEEF);
             int count = 16;
             EXPECT_EQ(0, d.readSessionBlock(4, count, out.data()));
             EXPECT_EQ(16, count);
             EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, data.begin() + 4));
             EXPECT_EQ(0xDEADBEEFu, out[16]);
         }},
        {"getSessionBase",
         6,
         1,
         4,
         28,
         32,
         {},
         [](zhw& d, CommandFrames&)
         {
             std::uint32_t base = 0;
             EXPECT_EQ(0, d.getSessionBase(base));
             EXPECT_EQ(sessionArea, base);
         }},
        {"setFlashLock on",
         7,
         1,
         5,
         32,
         308,
         {{0, 1}},
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setFlashLock(true));
             EXPECT_TRUE(t.model().flashLocked());
         }},
        {"poll",
         6,
         0,
         1,
         28,
         pollBytes,
         {},
         [](zhw& d, CommandFrames& t)
         {
             // The status and meters are staged on the device before the poll, and the getters
             // must then read them from the poll's own buffer.
             t.model().setPollStatus(0x00000505);
             t.model().setOutputMeter(0, 0x40000000);
             t.model().setInputMeter(0, 0x20000000);
             EXPECT_EQ(0, d.poll());
             EXPECT_EQ(0x505u, d.getPollStatus());
             EXPECT_EQ(0x40000000u, d.getOutputMeter(0));
             EXPECT_EQ(0x20000000u, d.getInputMeter(0));
         },
         false},
        // After the poll the frame still holds SetFlashLock's reply, not the poll's.
        {"identify after poll",
         6,
         3,
         5,
         28,
         28,
         {},
         [](zhw& d, CommandFrames&) { EXPECT_EQ(0, d.identify()); }},
    };

    // 77 words is 308 bytes, the largest request and reply. It mirrors the device's single frame:
    // word 1 is the length, words 4 and 5 are category and command, and parameters start at word
    // 7.
    std::array<std::uint32_t, 77> frame{}; // what the device's frame must hold
    // Before each command the frame takes a pattern of its own (the routing map, read back
    // into the frame), so that a word the command should write but leaves stale shows.
    // After a reply into its own buffer the fill is skipped: the next row checks that the
    // frame kept what it held.
    const auto fillFrame = [&](std::uint32_t row)
    {
        std::array<std::uint32_t, 70> fill{};
        for (std::uint32_t i = 0; i < fill.size(); ++i)
            fill[i] = 0x5A000000u | row << 8 | i;
        ASSERT_EQ(0, device->setIsocMap(fill.data()));
        std::array<std::uint32_t, 70> back = fill;
        ASSERT_EQ(0, device->getIsocMap(back.data()));
        ASSERT_EQ(fill, back);
        const auto log = takeLog(id);
        ASSERT_EQ(2u, log.size());
        // At most 308 bytes are copied, so a longer reply cannot overrun the 77-word frame.
        std::memcpy(frame.data(), log.back().output.data(),
                    std::min<std::size_t>(log.back().output.size(), 308));
    };
    // Starts true so the first row is filled. After a row whose reply went to its own buffer, the
    // next row checks the frame without refilling it.
    bool previousIntoFrame = true;
    std::uint32_t row = 0;
    for (const auto& g : table)
    {
        SCOPED_TRACE(g.name);
        // Incrementing first gives each fill a distinct row stamp.
        if (previousIntoFrame)
            fillFrame(++row);
        previousIntoFrame = g.replyIntoFrame;
        g.call(*device, *this);
        const auto log = takeLog(id);
        // Some rows send the same command more than once; the frame rule holds for each.
        ASSERT_GE(log.size(), 1u);
        for (const auto& e : log)
        {
            ASSERT_EQ(IOCTL_HW_COMMAND, e.controlCode);
            EXPECT_EQ(g.requestBytes, e.input.size());
            EXPECT_EQ(g.replyBytes, e.outSize);
            // Only the header and the row's parameter slots are overwritten; every other word is
            // expected to equal whatever the previous request or reply left in the frame.
            frame[1] = g.length;
            frame[4] = g.category;
            frame[5] = g.command;
            for (const auto& [slot, value] : g.params)
                frame[7 + static_cast<std::size_t>(slot)] = value;
            // Only the words the request sends are compared; for example, the 20-word write
            // compares 29 words: the header, address, count and 20 data words.
            for (std::size_t w = 0; w < g.requestBytes / 4; ++w)
                EXPECT_EQ(frame[w], e.inputWord(w)) << "request word " << w;
            // The reply becomes the expected frame both for the next entry in the same row (such
            // as the second getFlashStatus) and for the next row.
            if (g.replyIntoFrame)
                std::memcpy(frame.data(), e.output.data(),
                            std::min<std::size_t>(e.output.size(), 308));
        }
    }
    // The flags row sends bits the console never pairs, to tell p0 from p1.
    expectViolations({"ChangeFlags sets 0x10002 and clears 0x1"});
}

// Driver requests are 16 words (64 bytes) each way: word 2 is the request code, words from 3 on
// carry the row's args, and every other word must be zero.
TEST_F(CommandFrames, DriverRequestsCarryOnlyTheirWords)
{
    // These limits are what the getDriverInfo row expects back as minimum, maximum and
    // granularity.
    model().setBufferSizeLimits(32, 2048, 32);
    driver().setDriverVersion(0x04030201);
    struct Request
    {
        const char* name;
        std::function<void(zhw&, CommandFrames&)> call;
        std::uint32_t code;
        std::map<int, std::uint32_t> args; // request words 3.. ; every other word is 0
    };
    const std::vector<Request> table = {
        {"getDriverInfo",
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.getDriverInfo());
             const auto reply = t.lastReply();
             const DriverInfo info = d.getLastDriverInfo();
             // flags, sampleRate and bufferSizeSetting come straight from reply words 4, 5 and 11.
             EXPECT_EQ(reply.outputWord(4), info.flags);
             EXPECT_EQ(reply.outputWord(5), info.sampleRate);
             EXPECT_EQ(32u, info.minBufferSize);
             EXPECT_EQ(2048u, info.maxBufferSize);
             EXPECT_EQ(32u, info.bufferGranularity);
             EXPECT_EQ(reply.outputWord(11), info.bufferSizeSetting);
         },
         GetDriverInfo,
         {}},
        {"setBufferSize",
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setBufferSize(256));
             EXPECT_EQ(256u, t.model().bufferSize());
         },
         SetBufferSize,
         {{3, 256}}},
        {"setRateLocked on",
         [](zhw& d, CommandFrames& t)
         {
             // ChangeDriverFlags sends the keep mask in word 3 and the bits to set in word 4.
             // Locking keeps everything and sets bit 0; unlocking keeps ~1 (0xFFFFFFFE) and sets
             // nothing.
             EXPECT_EQ(0, d.setRateLocked(true));
             EXPECT_EQ(1u, t.model().driverFlags() & 1u);
         },
         ChangeDriverFlags,
         {{3, 0xFFFFFFFF}, {4, 1}}},
        {"isRateLocked",
         [](zhw& d, CommandFrames&)
         {
             // isRateLocked sends GetDriverInfo and is expected to read bit 0 of the flags, which
             // the previous row set.
             bool locked = false;
             EXPECT_EQ(0, d.isRateLocked(locked));
             EXPECT_TRUE(locked);
         },
         GetDriverInfo,
         {}},
        {"setRateLocked off",
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.setRateLocked(false));
             EXPECT_EQ(0u, t.model().driverFlags() & 1u);
         },
         ChangeDriverFlags,
         {{3, 0xFFFFFFFE}, {4, 0}}},
        {"surround on",
         [](zhw& d, CommandFrames& t)
         {
             EXPECT_EQ(0, d.changeDriverFlags(DriverFlagSurround, 0xFFFFFFFF));
             EXPECT_EQ(2u, t.model().driverFlags() & 2u);
         },
         ChangeDriverFlags,
         {{3, 0xFFFFFFFF}, {4, 2}}},
        {"setCoreAudioRate",
         [](zhw& d, CommandFrames&) { EXPECT_EQ(0, d.setCoreAudioRate(96000)); },
         SetCoreAudioRate,
         {{3, 96000}}},
        {"getCoreAudioRate",
         [](zhw& d, CommandFrames&)
         {
             int rate = 0;
             EXPECT_EQ(0, d.getCoreAudioRate(rate));
             EXPECT_EQ(96000, rate);
         },
         GetCoreAudioRate,
         {}},
    };
    for (const auto& r : table)
    {
        SCOPED_TRACE(r.name);
        r.call(*device, *this);
        const auto log = takeLog(id);
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(IOCTL_DRIVER_REQUEST, log[0].controlCode);
        ASSERT_EQ(64u, log[0].input.size());
        EXPECT_EQ(64u, log[0].outSize);
        for (std::size_t w = 0; w < 16; ++w)
        {
            std::uint32_t expected = w == 2 ? r.code : 0;
            if (auto it = r.args.find(static_cast<int>(w)); it != r.args.end())
                expected = it->second;
            EXPECT_EQ(expected, log[0].inputWord(w)) << "word " << w;
        }
    }

    // The version goes out on its own control code with no input bytes and a 4-byte reply.
    EXPECT_EQ(0x04030201u, device->getDriverVersion());
    const auto log = takeLog(id);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(IOCTL_DRIVER_VERSION, log[0].controlCode);
    EXPECT_TRUE(log[0].input.empty());
    EXPECT_EQ(4u, log[0].outSize);
}

TEST_F(CommandFrames, DriverRequestFailures)
{
    // GetDriverInfo does not look at the status word; SetBufferSize does.
    driver().injectFault(
        id, {sim::Fault::Kind::otherStatus, 5, sim::FaultTarget::request(GetDriverInfo)});
    // An odd status on GetDriverInfo still counts as success. The locked buffer size makes
    // setBufferSize return 1 through its status check.
    EXPECT_EQ(0, device->getDriverInfo());
    const DriverInfo before = device->getLastDriverInfo();
    model().setBufferSizeLocked(true);
    EXPECT_EQ(1, device->setBufferSize(512));
    model().setBufferSizeLocked(false);

    // The call fails for the next 2 requests, one from getDriverInfo and one from isRateLocked,
    // and both return 1. The output argument and the cached driver info stay as they were.
    driver().injectFault(
        id, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::request(GetDriverInfo), 2});
    EXPECT_EQ(1, device->getDriverInfo());
    bool locked = true;
    EXPECT_EQ(1, device->isRateLocked(locked));
    EXPECT_TRUE(locked) << "not written on failure";
    const DriverInfo after = device->getLastDriverInfo();
    // A byte compare with the info saved earlier shows that a failed request writes nothing into
    // the cached DriverInfo.
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(DriverInfo)));

    driver().injectFault(
        id, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::control(IOCTL_DRIVER_VERSION)});
    // A failed version call yields all ones instead of a version.
    EXPECT_EQ(0xFFFFFFFFu, device->getDriverVersion());
    // The next 3 driver requests fail. Each call returns 1, and getCoreAudioRate leaves rate at 7.
    driver().injectFault(id, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::anyRequest(), 3});
    int rate = 7;
    EXPECT_EQ(1, device->getCoreAudioRate(rate));
    EXPECT_EQ(7, rate);
    EXPECT_EQ(1, device->setCoreAudioRate(48000));
    EXPECT_EQ(1, device->changeDriverFlags(0, 0xFFFFFFFF));
    expectViolations({"ChangeDriverFlags keeps 0xffffffff and sets 0x0"});
}

TEST_F(CommandFrames, ReadsOnFailureFollowTheirOwnRules)
{
    // getClock writes whatever the frame holds, so a failed read returns the words of the
    // previous request.
    ASSERT_EQ(0, device->setClock(44100, 3));
    // The failure is injected on getClock itself. rate and source still receive 44100 and 3, the
    // words setClock left in the frame.
    driver().injectFault(id, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::hwCommand(3, 1)});
    int rate = 0, source = 0;
    EXPECT_EQ(1, device->getClock(rate, source));
    EXPECT_EQ(3, source);
    EXPECT_EQ(44100, rate);

    // A device refusal returns 2 and sets flags to -1, unlike the other reads, which leave their
    // output alone.
    driver().injectFault(id,
                         {sim::Fault::Kind::deviceRefusal, 9, sim::FaultTarget::hwCommand(3, 4)});
    int flags = 0;
    EXPECT_EQ(2, device->getFlags(flags));
    EXPECT_EQ(-1, flags);

    // Across these cases, a busy driver or a timeout returns -1, a failed call or a short reply
    // returns 1, and a device refusal returns 2.
    driver().injectFault(id, {sim::Fault::Kind::driverBusy, 0, sim::FaultTarget::hwCommand(1, 1)});
    std::array<std::uint32_t, 4> out{1, 2, 3, 4};
    EXPECT_EQ(-1, device->readFlash(0, 4, out.data()));
    EXPECT_EQ((std::array<std::uint32_t, 4>{1, 2, 3, 4}), out);

    const std::uint32_t arm = device->getCaps().getArmVersion();
    model().setFirmwareVersions(1, 2, 3);
    // New firmware versions are staged, but the timed-out refresh must neither write armOut nor
    // update the caps.
    driver().injectFault(id,
                         {sim::Fault::Kind::driverTimeout, 0, sim::FaultTarget::hwCommand(0, 0)});
    std::uint32_t armOut = 77;
    EXPECT_EQ(-1, device->refreshHwInfo(armOut));
    EXPECT_EQ(77u, armOut);
    EXPECT_EQ(arm, device->getCaps().getArmVersion());

    // ready is written only when the device answers done or busy; a refusal (2) and a failed call
    // (1) both leave it true.
    driver().injectFault(id,
                         {sim::Fault::Kind::deviceRefusal, 3, sim::FaultTarget::hwCommand(1, 3)});
    bool ready = true;
    EXPECT_EQ(2, device->getFlashStatus(ready));
    EXPECT_TRUE(ready) << "not written unless the device answered done or busy";
    driver().injectFault(id, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::hwCommand(1, 3)});
    EXPECT_EQ(1, device->getFlashStatus(ready));
    EXPECT_TRUE(ready);

    // Device busy counts as done for every other command.
    driver().injectFault(id, {sim::Fault::Kind::deviceBusy, 0, sim::FaultTarget::hwCommand(4, 0)});
    EXPECT_EQ(0, device->setOutputGain(0, -1.0f));
}

// Each case shortens the reply below the command's full size; for example, readFlash gets 304
// bytes, one word short of 308. The call must return 1 and deliver nothing.
TEST_F(CommandFrames, ShortRepliesAreFailedRequests)
{
    // Every command whose reply comes back shorter than its own size fails, whatever the
    // status and result words that did arrive say, and its reads deliver nothing.
    struct Case
    {
        const char* name;
        std::uint32_t category, command, bytesBack;
        std::function<HwCommandResult(zhw&)> call;
    };
    std::array<std::uint32_t, 4> flashOut{1, 2, 3, 4};
    std::uint32_t arm = 77;
    int mute = 5;
    const Case cases[] = {
        {"readFlash, header only", 1, 1, 28,
         [&](zhw& d) { return d.readFlash(sessionArea, 4, flashOut.data()); }},
        {"readFlash, one word short", 1, 1, 304,
         [&](zhw& d) { return d.readFlash(sessionArea, 4, flashOut.data()); }},
        {"refreshHwInfo", 0, 0, 28, [&](zhw& d) { return d.refreshHwInfo(arm); }},
        {"refreshHwInfo, nothing back", 0, 0, 0, [&](zhw& d) { return d.refreshHwInfo(arm); }},
        {"getOutputMute", 4, 3, 32, [&](zhw& d) { return d.getOutputMute(0, mute); }},
        {"setOutputMute", 4, 2, 28, [](zhw& d) { return d.setOutputMute(0, 1); }},
        {"eraseFlash", 1, 0, 28, [](zhw& d) { return d.eraseFlash(sessionArea); }},
        {"poll", 0, 1, 28, [](zhw& d) { return d.poll(); }},
    };
    // A successful poll first sets the status to 0x7F, so the zero checked afterwards shows that
    // the short poll cleared it.
    model().setPollStatus(0x7F);
    ASSERT_EQ(0, device->poll());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        driver().injectFault(id, {sim::Fault::Kind::shortReply, c.bytesBack,
                                  sim::FaultTarget::hwCommand(c.category, c.command)});
        EXPECT_EQ(1, c.call(*device));
        // The log records the truncated reply size, showing that the fault took effect.
        EXPECT_EQ(c.bytesBack, static_cast<std::uint32_t>(lastReply().output.size()));
    }
    EXPECT_EQ((std::array<std::uint32_t, 4>{1, 2, 3, 4}), flashOut);
    EXPECT_EQ(77u, arm);
    EXPECT_EQ(0u, device->getPollStatus()) << "a short poll clears the status as any failure";
    // After the short poll, clock 0 also reads as not detected.
    EXPECT_FALSE(device->isClockDetected(0));

    // A full reply still counts.
    EXPECT_EQ(0, device->getOutputMute(0, mute));
    EXPECT_EQ(model().outputMute(0), static_cast<std::uint32_t>(mute));
}

TEST_F(CommandFrames, BusyDeviceDeliversNoFlashWordsOrVersion)
{
    // Reads whose values are the point ask to be tried again when the device was busy:
    // its reply carries no values, only the request's echo.
    std::array<std::uint32_t, 4> out{1, 2, 3, 4};
    // A busy device returns -1 and leaves the output untouched; the retry then succeeds.
    driver().injectFault(id, {sim::Fault::Kind::deviceBusy, 0, sim::FaultTarget::hwCommand(1, 1)});
    EXPECT_EQ(-1, device->readFlash(sessionArea, 4, out.data()));
    EXPECT_EQ((std::array<std::uint32_t, 4>{1, 2, 3, 4}), out);
    EXPECT_EQ(0, device->readFlash(sessionArea, 4, out.data()));
    // The first byte of flash is expected as the low byte of word 0.
    EXPECT_EQ(model().readFlashBytes(sessionArea, 4)[0], out[0] & 0xFF);

    const std::uint32_t before = device->getCaps().getArmVersion();
    model().setFirmwareVersions(1, 2, 3);
    driver().injectFault(id, {sim::Fault::Kind::deviceBusy, 0, sim::FaultTarget::hwCommand(0, 0)});
    std::uint32_t arm = 77;
    EXPECT_EQ(-1, device->refreshHwInfo(arm));
    EXPECT_EQ(77u, arm);
    EXPECT_EQ(before, device->getCaps().getArmVersion());
    EXPECT_EQ(0, device->refreshHwInfo(arm));
    // The second of the three versions staged by setFirmwareVersions is the ARM version, so the
    // successful retry reports 2.
    EXPECT_EQ(2u, arm);

    driver().injectFault(id, {sim::Fault::Kind::deviceBusy, 0, sim::FaultTarget::hwCommand(0, 3)});
    int count = 4;
    out.fill(7);
    // A busy device leaves both the count and the buffer as they were.
    EXPECT_EQ(-1, device->readSessionBlock(0, count, out.data()));
    EXPECT_EQ(4, count);
    EXPECT_EQ((std::array<std::uint32_t, 4>{7, 7, 7, 7}), out);
    EXPECT_EQ(0, device->readSessionBlock(0, count, out.data()));
}

TEST_F(CommandFrames, SessionBlockCopiesNoMoreThanDelivered)
{
    std::array<std::uint32_t, 70> out;
    out.fill(0xDEADBEEF);
    // The reply is faked to deliver 5 words: count drops to 5, out[4] is written and out[5] keeps
    // the sentinel.
    driver().injectFault(id, {sim::Fault::Kind::fewerWords, 5, sim::FaultTarget::hwCommand(0, 3)});
    int count = 16;
    ASSERT_EQ(0, device->readSessionBlock(0, count, out.data()));
    EXPECT_EQ(5, count);
    EXPECT_EQ(0xDEADBEEFu, out[5]);
    EXPECT_NE(0xDEADBEEFu, out[4]);

    // Asking for more than a frame carries copies one frame's worth.
    out.fill(0xDEADBEEF);
    // A 292-byte reply is the 7 header words, slots 0 and 1, and 64 data words, so a request for
    // 70 words yields 64.
    count = 70;
    ASSERT_EQ(0, device->readSessionBlock(0, count, out.data()));
    EXPECT_EQ(64, count);
    EXPECT_EQ(0xDEADBEEFu, out[64]);

    // A reply that claims more words than were asked for is held to the request.
    out.fill(0xDEADBEEF);
    // The reply claims 1000 words, but the copy is held to the 10 that were asked for.
    driver().injectFault(id,
                         {sim::Fault::Kind::claimWords, 1000, sim::FaultTarget::hwCommand(0, 3)});
    count = 10;
    ASSERT_EQ(0, device->readSessionBlock(0, count, out.data()));
    EXPECT_EQ(10, count);
    EXPECT_NE(0xDEADBEEFu, out[9]);
    EXPECT_EQ(0xDEADBEEFu, out[10]);
    // The expected violation comes from the earlier 70-word request (0x46 is 70).
    expectViolations({"ReadSessionBlock p1 = 0x46"});
}

// On a device whose caps report a DSP, setFlashLock returns 0 in both directions but sends no
// request at all.
TEST_F(CommandFrames, FlashLockIsSkippedOnDspDevices)
{
    sim::DeviceId dspId = 0;
    auto dsp = plugDevice("kestrane12a", &dspId);
    ASSERT_TRUE(dsp->getCaps().hasDsp());
    ASSERT_EQ(0, dsp->open());
    takeLog(dspId);
    EXPECT_EQ(0, dsp->setFlashLock(true));
    EXPECT_EQ(0, dsp->setFlashLock(false));
    EXPECT_TRUE(takeLog(dspId).empty());
}
