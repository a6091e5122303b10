/*
 * Tests ConsoleState, the in-memory session image of the console and its link to the device and
 * the properties file. Image-only states (built with a null device) pin the byte layout each
 * accessor writes, the fresh contents, the CRC range, the word-swap helpers, name truncation and
 * termination, pan pairs, gang bits and flag changes made from several threads. The ReadFromDevice
 * fixture reads the image from the simulated flash at the session base and injects driver and
 * device failures to check the return codes, the whole-image mark and the stored flash CRC. The
 * Properties fixture checks loading and saving gang masks and names through a JUCE properties file
 * in a temporary folder.
 */
#include "tests/console/ConsoleTestSupport.h"

#include "device/Encodings.h"
#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace
{
using consoletest::StateFixture;

// Copies four bytes at a byte offset in host order; memcpy avoids an unaligned or type-punned
// read. The offset must leave four bytes inside the image.
std::uint32_t wordAt(const ConsoleState& s, int offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + offset, 4);
    return v;
}

// Where each accessor writes, by the absolute byte offsets of the stored image.
TEST(ConsoleStateImage, AccessorsWriteTheDocumentedOffsets)
{
    // One accessor call and where its effect must land; size chooses between comparing a whole
    // word and a single byte.
    struct Case
    {
        const char* name;
        std::function<void(ConsoleState&)> set;
        int offset;
        int size; // 4: word, 1: byte
        std::uint32_t expected;
    };
    // Worked offsets: monitor gain [2][5] is 32 + (2 * 40 + 5) * 4 = 372, so rows are 40 gains of
    // 4 bytes; name entries are 24 bytes with the text starting at byte 2; playback mute 2 is byte
    // 0 of entry 2 (11472 + 48); a mute of 0x101 stores only its low byte, 1.
    const Case cases[] = {
        {"monitor gain [2][5]", [](ConsoleState& s) { s.setMonitorGain(2, 5, 0.0f); },
         32 + (2 * 40 + 5) * 4, 4, 0x01000000},
        {"playback gain 39", [](ConsoleState& s) { s.setPlaybackGain(39, 0.0f); }, 6432 + 39 * 4, 4,
         0x01000000},
        {"output gain 3", [](ConsoleState& s) { s.setOutputGain(3, 0.0f); }, 6592 + 12, 4,
         0x01000000},
        {"auto-charge delay", [](ConsoleState& s) { s.setAutoCharge(false, 17); }, 6752, 4, 17},
        {"digital mode", [](ConsoleState& s) { s.setDigitalMode(3); }, 20, 4, 3},
        {"input name 39", [](ConsoleState& s) { s.setInputAlias(39, "x"); }, 7312 + 39 * 24 + 2, 1,
         'x'},
        {"monitor pan [1][2]", [](ConsoleState& s) { s.setMonitorPan(1, 2, 1.0f); },
         8272 + 1 * 40 + 2, 1, 255},
        {"playback mute 2", [](ConsoleState& s) { s.setPlaybackMute(2, 0x101); }, 11472 + 48, 1, 1},
        {"playback name 1", [](ConsoleState& s) { s.setPlayAlias(1, "p"); }, 11472 + 24 + 2, 1,
         'p'},
        {"output name 39", [](ConsoleState& s) { s.setOutputAlias(39, "o"); }, 12432 + 39 * 24 + 2,
         1, 'o'},
        {"phantom flag", [](ConsoleState& s) { s.setFlags(image::flagPhantom); }, 12, 4,
         0x80000000},
    };
    for (const auto& c : cases)
    {
        // A fresh image for each case, so an earlier case's write cannot satisfy a later one; the
        // null device means no device is touched.
        ConsoleState s(nullptr);
        c.set(s);
        // Single bytes are read directly from the image; words go through wordAt.
        const std::uint32_t got = c.size == 4 ? wordAt(s, c.offset) : s.data()[c.offset];
        EXPECT_EQ(c.expected, got) << c.name;
    }
}

TEST(ConsoleStateImage, FreshObjectIsZeroButTheSampleRate)
{
    ConsoleState s(nullptr);
    // The only nonzero word of a new image is the sample rate at byte 28.
    EXPECT_EQ(48000u, wordAt(s, 28));
    for (int offset = 0; offset < image::bytes; ++offset)
    {
        // Bytes 28 to 31 hold that sample rate and are skipped.
        if (offset < 28 || offset >= 32)
        {
            ASSERT_EQ(0, s.data()[offset]) << offset;
        }
    }
    EXPECT_EQ(0u, s.getFlashCrc());
    EXPECT_EQ(0, s.getReservedHeaderWord());
    // A new image is not counted as whole until a read from the device completes.
    EXPECT_FALSE(s.isImageWhole());
}

TEST(ConsoleStateImage, CrcIsZlibsOverBytesEightToTheEnd)
{
    ConsoleState s(nullptr);
    // Writing the last output name puts data at the very end of the image, so the CRC's upper
    // bound is exercised.
    s.setOutputAlias(39, "last byte region");
    // 3348 words are 13392 bytes, the end of the range the expected CRC covers.
    s.setWord(image::size, 3348);
    // The CRC word is at byte 4 and the range starts at byte 8, so its value must not affect the
    // result.
    s.setWord(image::crc, 0x12345678); // not covered
    const auto expected =
        static_cast<std::uint32_t>(::crc32(0L, s.data() + 8, static_cast<uInt>(13392 - 8)));
    EXPECT_EQ(expected, s.computeCrc());
    s.setWord(image::crc, 0);
    EXPECT_EQ(expected, s.computeCrc());

    // hasChanged stores the CRC and compares it with the flash CRC (0 here).
    EXPECT_TRUE(s.hasChanged());
    // The computed CRC was written into the CRC word at byte 4.
    EXPECT_EQ(expected, wordAt(s, 4));
}

TEST(ConsoleStateImage, SwapDwordsRoundsUpToWholeWords)
{
    std::uint8_t b[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Lengths of zero and below are no-ops.
    ConsoleState::swapDwords(b, 0);
    ConsoleState::swapDwords(b, -4);
    EXPECT_EQ(1, b[0]);
    // Five bytes round up to two words: bytes 0 to 7 are reversed within each word and bytes 8 to
    // 11 stay as they were.
    ConsoleState::swapDwords(b, 5);
    const std::uint8_t expected[12] = {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11, 12};
    EXPECT_EQ(0, std::memcmp(expected, b, 12));
}

TEST(ConsoleStateImage, SwapByteRegionLeavesTheWordsAlone)
{
    ConsoleState s(nullptr);
    // image::reserved + 276 is byte 7308, the word just before the byte region at 7312.
    s.setWord(image::reserved + 276, 0x01020304); // last word before the region
    s.setInputAlias(0, "AB");                     // first word of the region: 0 0 'A' 'B'
    s.setOutputAlias(39, "xyz");
    // Each word of the region is byte-reversed, so an entry's 0 0 'A' 'B' becomes 'B' 'A' 0 0; a
    // second swap restores it.
    s.swapByteRegion();
    EXPECT_EQ(0x01020304u, wordAt(s, 7308));
    EXPECT_EQ('B', s.data()[7312]);
    EXPECT_EQ('A', s.data()[7313]);
    EXPECT_EQ('y', s.data()[12432 + 39 * 24]); // bytes 2 and 3 of the entry turn into 1 and 0
    s.swapByteRegion();
    EXPECT_EQ(juce::String("AB"), s.getInputAlias(0));
    EXPECT_EQ(juce::String("xyz"), s.getOutputAlias(39));
}

TEST(ConsoleStateImage, TerminateAliasesSparesPlaybackEntries)
{
    ConsoleState s(nullptr);
    // Puts a nonzero byte in the last byte (23) of all 40 entries of each name array, so only a
    // write of zero can clear it.
    for (int base : {image::inputEntries, image::outputEntries, image::playbackEntries})
        for (int n = 0; n < 40; ++n)
            s.data()[base + n * 24 + 23] = 'z';
    s.terminateAliases();
    for (int n = 0; n < 40; ++n)
    {
        EXPECT_EQ(0, s.data()[image::inputEntries + n * 24 + 23]);
        EXPECT_EQ(0, s.data()[image::outputEntries + n * 24 + 23]);
        EXPECT_EQ('z', s.data()[image::playbackEntries + n * 24 + 23]);
    }
}

TEST(ConsoleStateNames, StoreAtMost21BytesCutAtAWholeCharacter)
{
    // Thirty ASCII characters, longer than the 21 bytes a name may store.
    const juce::String thirty = "abcdefghijklmnopqrstuvwxyz0123";
    // 20 ASCII bytes, then a two-byte character in bytes 21 and 22.
    const juce::String splitAtEnd = juce::String("abcdefghijklmnopqrst") +
                                    juce::String(juce::CharPointer_UTF8("\xc3\xa9")) + "z";
    struct Case
    {
        juce::String in;
        juce::String stored;
        int storedBytes;
    } cases[] = {
        {thirty, thirty.substring(0, 21), 21},
        {splitAtEnd, "abcdefghijklmnopqrst", 20},
        {thirty.substring(0, 21), thirty.substring(0, 21), 21},
        {"", "", 0},
    };
    for (const auto& c : cases)
    {
        ConsoleState s(nullptr);
        // The field is prefilled with an unterminated old name, so the check below proves a zero
        // follows the stored bytes.
        std::memset(s.data() + image::outputEntries + 2, 'x', 22); // old name, unterminated
        s.setOutputAlias(0, c.in);
        const std::uint8_t* field = s.data() + image::outputEntries + 2;
        EXPECT_EQ(c.stored, s.getOutputAlias(0)) << c.in;
        EXPECT_EQ(0, field[c.storedBytes]) << c.in;
        // strnlen is bounded by the 22-byte field, so a missing terminator shows up as 22 rather
        // than as a read past the field.
        EXPECT_EQ(c.storedBytes,
                  static_cast<int>(::strnlen(reinterpret_cast<const char*>(field), 22)));
    }
}

TEST(ConsoleStateNames, UnterminatedOrBrokenNamesStayInsideTheirField)
{
    ConsoleState s(nullptr);
    // A playback name with no zero in its 22 bytes, followed by the next entry's bytes.
    std::memset(s.data() + image::playbackEntries + 2, 'q', 22);
    s.data()[image::playbackEntries + 24] = 'R';
    // Reading stops at the field's 22 bytes; the next entry's 'R' is not part of the name.
    EXPECT_EQ(juce::String::repeatedString("q", 22), s.getPlayAlias(0));
    // The last bytes of the image: a lead byte that announces more than the field holds.
    std::uint8_t* last = s.data() + image::outputEntries + 39 * 24 + 2;
    std::memset(last, 'a', 22);
    last[21] = 0xF0;
    // 0xF0 starts a multi-byte UTF-8 sequence that would need bytes past the field, so it is
    // dropped and 21 'a' remain.
    EXPECT_EQ(juce::String::repeatedString("a", 21), s.getOutputAlias(39));
}

TEST(ConsoleStateMixer, PanOfAPairLivesInBothBytesAndReadsFromTheEven)
{
    ConsoleState s(nullptr);
    // Channel 5 pairs with channel 4, so both bytes of the pair take the value and the
    // neighbouring pair and row stay zero.
    s.setMonitorPan(3, 5, 1.0f);
    EXPECT_EQ(255, s.data()[image::monitorPan + 3 * 40 + 4]);
    EXPECT_EQ(255, s.data()[image::monitorPan + 3 * 40 + 5]);
    EXPECT_EQ(0, s.data()[image::monitorPan + 3 * 40 + 6]);
    EXPECT_EQ(0, s.data()[image::monitorPan + 2 * 40 + 4]);
    // With the odd byte cleared, reading channel 5 still gives 1.0, so the pair's value is read
    // from the even byte.
    s.data()[image::monitorPan + 3 * 40 + 5] = 0;
    EXPECT_FLOAT_EQ(1.0f, s.getMonitorPan(3, 5));
    // Channel 6 starts the next pair, which was never written.
    EXPECT_FLOAT_EQ(panToFloat(0), s.getMonitorPan(3, 6));
}

TEST(ConsoleStateMixer, GainsGoThroughTheEncodings)
{
    ConsoleState s(nullptr);
    s.setMonitorGain(39, 39, -6.0f);
    // Gain [39][39] is the last word of the monitor gain block.
    EXPECT_EQ(dbToGain(-6.0f), wordAt(s, 32 + (39 * 40 + 39) * 4));
    EXPECT_FLOAT_EQ(gainToDb(dbToGain(-6.0f)), s.getMonitorGain(39, 39));
    // A zero gain word reads back as gainToDb(0).
    EXPECT_FLOAT_EQ(gainToDb(0), s.getPlaybackGain(0));
    // The low byte of 0x100 is 0, so the channel reads as unmuted.
    s.setPlaybackMute(5, 0x100); // only the low byte is stored
    EXPECT_FALSE(s.getPlaybackMute(5));
}

TEST(ConsoleStateMixer, GangBitIsHalfTheChannel)
{
    ConsoleState s(nullptr);
    // One bit per channel pair: channel 7 sets bit 3 (8), which channel 6 shares and channel 8
    // does not.
    s.setInputGanged(true, 7);
    EXPECT_EQ(8, s.getInputGangMask());
    EXPECT_TRUE(s.isInputGanged(6));
    EXPECT_FALSE(s.isInputGanged(8));
    s.setOutputGanged(true, 0);
    // Output 39 maps to bit 19 (39 / 2).
    s.setOutputGanged(true, 39);
    EXPECT_EQ((1 << 19) | 1, s.getOutputGangMask());
    // Clearing channel 1 clears bit 0, the pair it shares with channel 0.
    s.setOutputGanged(false, 1);
    EXPECT_EQ(1 << 19, s.getOutputGangMask());
    s.setPlaybackGanged(true, 3);
    EXPECT_TRUE(s.isPlaybackGanged(2));
    // Each of the three masks is separate: the playback gang left the input mask alone.
    EXPECT_EQ(0, s.getInputGangMask() & 1);
}

TEST(ConsoleStateFlags, AutoChargeAndCarriedBits)
{
    ConsoleState s(nullptr);
    // Bit 0x100 is given no name here and must survive every later change.
    s.setWord(image::flags, 0x00000100); // a bit nobody names is carried
    s.setAutoCharge(true, 30);
    EXPECT_TRUE(s.isAutoChargeOn());
    EXPECT_EQ(30, s.getAutoChargeDelay());
    // Auto-charge on adds 0x40000000 to the flags word and keeps the carried bit; the delay goes
    // to its own word.
    EXPECT_EQ(0x40000100u, s.getWord(image::flags));
    s.setAutoCharge(false, 0);
    s.setFlags(image::flagSaturation | image::flagGuitarHex);
    s.clearFlags(image::flagSaturation);
    // Saturation was cleared and auto-charge turned off, so only the guitar bit 0x20000000 and the
    // carried bit remain.
    EXPECT_EQ(0x20000100u, s.getWord(image::flags));
    // testFlags is true when any of the given bits is set: guitar hex is set even though phantom
    // is not.
    EXPECT_TRUE(s.testFlags(image::flagGuitarHex | image::flagPhantom));
    EXPECT_FALSE(s.testFlags(image::flagPhantom));
}

// Two threads change different bits of the flags word: no change may be lost.
TEST(ConsoleStateFlags, ConcurrentChangesKeepEveryBit)
{
    ConsoleState s(nullptr);
    // Each worker owns 15 bits and ends every step with a set, so every bit from 0 to 29 must be
    // set afterwards; a read-modify-write that overwrote another thread's change would clear one.
    auto worker = [&s](int firstBit)
    {
        for (int round = 0; round < 200; ++round)
            for (int b = firstBit; b < firstBit + 15; ++b)
            {
                s.setFlags(1u << b);
                s.clearFlags(1u << b);
                s.setFlags(1u << b);
            }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 15);
    // The main thread toggles the auto-charge bit at the same time; the mask leaves bits 30 and 31
    // out of the check.
    for (int round = 0; round < 200; ++round)
        s.setAutoCharge(round % 2 == 0, round);
    a.join();
    b.join();
    EXPECT_EQ(0x3FFFFFFFu, s.getWord(image::flags) & 0x3FFFFFFFu);
}

//==============================================================================
class ReadFromDevice : public StateFixture
{
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        // The image is read from the simulated device's flash starting at its session base.
        openDevice("kestrane12");
        base = model().sessionBase();
    }
    // Writes one word in host byte order at a byte offset from the session base.
    void putFlashWord(std::uint32_t byteOffset, std::uint32_t v)
    {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        model().writeFlashBytes(base + byteOffset, b);
    }
    std::uint32_t base = 0;
};

TEST_F(ReadFromDevice, DefaultImageReadsWholeAndUnchanged)
{
    const auto stored = model().readFlashBytes(base, image::bytes);
    // A whole read gives back the stored bytes unchanged, so the word reversal of the transfer has
    // been undone.
    ASSERT_EQ(0, state->readFromDevice());
    EXPECT_TRUE(state->isImageWhole());
    EXPECT_EQ(stored, imageBytes());
    std::uint32_t storedCrc = 0;
    std::memcpy(&storedCrc, stored.data() + 4, 4);
    EXPECT_EQ(storedCrc, state->getFlashCrc());
    // The recomputed CRC matches the one read from flash, so nothing has changed until a setter
    // runs.
    EXPECT_FALSE(state->hasChanged());

    state->setOutputGain(0, -3.0f);
    EXPECT_TRUE(state->hasChanged());
}

TEST_F(ReadFromDevice, NamesComeBackInArrayOrderAndAreTerminated)
{
    std::vector<std::uint8_t> entry(24, 'n');
    // An entry of 24 'n' bytes with 2 in byte 0; input entry 1 and playback entry 0 get it.
    entry[0] = 2;
    model().writeFlashBytes(base + image::inputEntries + 24, entry);
    model().writeFlashBytes(base + image::playbackEntries, entry);
    ASSERT_EQ(0, state->readFromDevice());
    // Input names are terminated at byte 23, leaving bytes 2 to 22: 21 'n'; byte 0 keeps its 2.
    EXPECT_EQ(juce::String::repeatedString("n", 21), state->getInputAlias(1));
    EXPECT_EQ(0, state->data()[image::inputEntries + 24 + 23]);
    EXPECT_EQ(2, state->data()[image::inputEntries + 24]);
    // Playback entries are not terminated.
    EXPECT_EQ('n', state->data()[image::playbackEntries + 23]);
}

TEST_F(ReadFromDevice, WrongSizeWordGivesOneAndLeavesWhatWasRead)
{
    // A size word of 1000 does not match the image; the CRC word is read anyway.
    putFlashWord(0, 1000);
    putFlashWord(4, 0xABCDEF01);
    std::vector<std::uint8_t> entry(24, 'n');
    model().writeFlashBytes(base + image::inputEntries, entry);
    EXPECT_EQ(1, state->readFromDevice());
    EXPECT_FALSE(state->isImageWhole());
    EXPECT_EQ(0xABCDEF01u, state->getWord(image::crc));
    // After a bad size word no termination is done.
    EXPECT_EQ('n', state->data()[image::inputEntries + 23]); // not terminated
    EXPECT_EQ(0xABCDEF01u, state->getFlashCrc());
}

// Retries of a busy device count against 2000 ms without progress.
TEST_F(ReadFromDevice, BusyBlocksRetryUntilTwoSecondsWithoutProgress)
{
    struct Case
    {
        int busyCount;
        int result;
    } cases[] = {{100, 0}, {190, 0}, {-1, -1}};
    for (const auto& c : cases)
    {
        // A new state and cleared faults for each case, so neither a whole mark nor a busy count
        // carries over.
        state = std::make_unique<ConsoleState>(device.get());
        driver().clearFaults(id);
        // hwCommand(0, 3) is the block read (category 0, command 3, as the observer in the next
        // test checks); busyCount answers are busy, and -1 keeps every answer busy.
        driver().injectFault(
            id, {sim::Fault::Kind::driverBusy, 0, sim::FaultTarget::hwCommand(0, 3), c.busyCount});
        const std::uint32_t start = clock->milliseconds();
        EXPECT_EQ(c.result, state->readFromDevice()) << c.busyCount;
        EXPECT_EQ(c.result == 0, state->isImageWhole()) << c.busyCount;
        // Gave up within 2000 ms and one request of the last retry.
        EXPECT_LE(clock->milliseconds() - start, 2000u + 2 * msPerRequest + 53 * msPerRequest);
    }
    driver().clearFaults(id);
}

TEST_F(ReadFromDevice, RefusedBlockStopsTheReadWithoutSwapping)
{
    std::vector<std::uint8_t> entry(24, 0);
    entry[2] = 'A';
    entry[3] = 'B';
    model().writeFlashBytes(base + image::inputEntries, entry);
    // Refuse the 31st block (word 1920): words 0..1919 arrive, including the first of
    // the byte region.
    int blocks = 0;
    // The observer replaces the fixture's, so it must advance the virtual clock itself.
    driver().setRequestObserver(
        [this, &blocks](const sim::LogEntry& e)
        {
            clock->advance(msPerRequest);
            // Counting block reads, the fault is injected once 30 have been sent: 30 blocks of 64
            // words end at word 1919, and the 31st is refused.
            if (e.inputWord(4) == 0 && e.inputWord(5) == 3 && ++blocks == 30)
                driver().injectFault(
                    id, {sim::Fault::Kind::deviceRefusal, 5, sim::FaultTarget::hwCommand(0, 3)});
        });
    EXPECT_EQ(0, state->readFromDevice()); // the size word arrived
    EXPECT_FALSE(state->isImageWhole());
    // As the device delivered them: byte-reversed words.
    EXPECT_EQ('B', state->data()[image::inputEntries]);
    EXPECT_EQ('A', state->data()[image::inputEntries + 1]);
    // The last word of the refused block stays zero.
    EXPECT_EQ(0u, state->getWord(1920 * 4 + 4 * 63));
    EXPECT_EQ(0, state->data()[image::outputEntries + 39 * 24]);
}

TEST_F(ReadFromDevice, ShortAndOverclaimedRepliesStayInsideTheImage)
{
    // The stored bytes, for the cases that must still read the whole image.
    const auto stored = model().readFlashBytes(base, image::bytes);
    struct Case
    {
        sim::Fault::Kind kind;
        std::uint32_t value;
        int result;
        bool whole;
    } cases[] = {
        {sim::Fault::Kind::fewerWords, 5, 0, true},
        {sim::Fault::Kind::claimWords, 1000, 0, true},
        // Success without words is no progress: the read runs out, the size word is 0.
        {sim::Fault::Kind::fewerWords, 0, 1, false},
    };
    for (const auto& c : cases)
    {
        // As before, a fresh state and cleared faults for each case.
        state = std::make_unique<ConsoleState>(device.get());
        driver().clearFaults(id);
        // Count -1 applies the fault to every block read.
        driver().injectFault(id, {c.kind, c.value, sim::FaultTarget::hwCommand(0, 3), -1});
        EXPECT_EQ(c.result, state->readFromDevice()) << c.value;
        EXPECT_EQ(c.whole, state->isImageWhole()) << c.value;
        if (c.whole)
        {
            EXPECT_EQ(stored, imageBytes()) << c.value;
        }
    }
    driver().clearFaults(id);
}

TEST_F(ReadFromDevice, NoSessionBaseLeavesTheFlashCrcZero)
{
    // hwCommand(1, 4) is refused for every request; the read still succeeds.
    driver().injectFault(
        id, {sim::Fault::Kind::deviceRefusal, 5, sim::FaultTarget::hwCommand(1, 4), -1});
    ASSERT_EQ(0, state->readFromDevice());
    EXPECT_EQ(0u, state->getFlashCrc());
    // The image's computed CRC differs from a flash CRC of 0, so it counts as changed.
    EXPECT_TRUE(state->hasChanged());
    driver().clearFaults(id);
}

//==============================================================================
class Properties : public StateFixture
{
protected:
    std::unique_ptr<juce::PropertiesFile> openProperties()
    {
        juce::PropertiesFile::Options options;
        // Default options; the file lives in the fixture's temporary folder and starts out empty.
        return std::make_unique<juce::PropertiesFile>(
            juce::File(temp.path()).getChildFile("console.settings"), options);
    }
    testsupport::TempDir temp;
};

TEST_F(Properties, MissingKeysGangEveryPairAndClearNames)
{
    openDevice("kestrane12");
    state->setInputAlias(0, "from device");
    auto props = openProperties();
    state->loadProperties(*props);
    // With no keys, every gang mask is all ones (-1).
    EXPECT_EQ(-1, state->getInputGangMask());
    EXPECT_EQ(-1, state->getOutputGangMask());
    EXPECT_EQ(-1, state->getPlaybackGangMask());
    EXPECT_TRUE(state->isInputGanged(38));
    // The name read from the properties replaces the one set earlier, so a missing key means an
    // empty name.
    EXPECT_EQ(juce::String(""), state->getInputAlias(0));
    EXPECT_EQ(juce::String(""), state->getMostRecentFolder());
}

TEST_F(Properties, RoundTripWithinTheDevicesChannelCounts)
{
    openDevice("kestrane12");
    const HwInfoCaps& caps = device->getCaps();
    const int inputs = caps.getRecordChannels();
    ASSERT_LT(inputs, 40);
    auto props = openProperties();
    state->loadProperties(*props);
    // Input channel 2 clears bit 1, giving -3; output channel 0 clears bit 0, giving -2.
    state->setInputGanged(false, 2);
    state->setOutputGanged(false, 0);
    state->setInputAlias(inputs - 1, "Vox");
    state->setInputAlias(inputs, "beyond"); // past the device's inputs: not kept
    state->setOutputAlias(caps.getMixerOutputs() - 1, "Mains");
    state->setPlayAlias(0, "DAW");
    state->saveProperties(*props);
    EXPECT_EQ(-3, props->getIntValue("input gangs"));
    // Only names below the device's input count are written.
    EXPECT_FALSE(props->containsKey(juce::String::formatted("input alias %d", inputs)));

    // A second state loaded from the same file shows the saved values were enough to rebuild them.
    ConsoleState other(device.get());
    other.loadProperties(*props);
    EXPECT_EQ(-3, other.getInputGangMask());
    EXPECT_EQ(-2, other.getOutputGangMask());
    EXPECT_EQ(-1, other.getPlaybackGangMask());
    EXPECT_EQ(juce::String("Vox"), other.getInputAlias(inputs - 1));
    // Input name beyond the device's inputs was never saved, so it reads back empty.
    EXPECT_EQ(juce::String(""), other.getInputAlias(inputs));
    EXPECT_EQ(juce::String("Mains"), other.getOutputAlias(caps.getMixerOutputs() - 1));
    EXPECT_EQ(juce::String("DAW"), other.getPlayAlias(0));
}

TEST_F(Properties, ChannelCountsAboveFortyStopAtTheImage)
{
    openDevice("wide64");
    ASSERT_GT(device->getCaps().getRecordChannels(), 40);
    auto props = openProperties();
    // The image holds only 40 names per array: 39 is the last index that fits, and 40 would fall
    // into the next array.
    props->setValue("input alias 39", "ch40");
    props->setValue("input alias 40", "ch41");
    state->loadProperties(*props);
    EXPECT_EQ(juce::String("ch40"), state->getInputAlias(39));
    EXPECT_EQ(juce::String(""),
              state->getOutputAlias(0)); // the next array is untouched by input 40
    state->saveProperties(*props);
    // Saving leaves keys beyond the image's 40 entries as they were.
    EXPECT_EQ(juce::String("ch41"), props->getValue("input alias 40")); // left as it was
}
} // namespace
