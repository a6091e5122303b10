// Sample conversion, channel maps and channel names of one device's stream.
#include "asio/AsioStream.h"
#include "asio/AsioZumo.h"
#include "asio/SampleRuns.h"
#include "platform/DebugOutput.h"
#include "platform/Processes.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using asiotest::AsioFixture;

// The first byte of the frame word is dropped and the next three, most significant first, fill the
// top three bytes of the sample with a zero low byte: 40 12 34 56 gives bytes 00 56 34 12,
// 0x12345600 on a little-endian host.
TEST(SampleConversion, InputWordsAreBigEndianSamplesInTheLowThreeBytes)
{
    struct Case
    {
        std::uint8_t frame[4];
        std::uint8_t host[4];
    } cases[] = {
        {{0x40, 0x12, 0x34, 0x56}, {0x00, 0x56, 0x34, 0x12}},
        {{0x00, 0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF, 0xFF}}, // -1 in 24 bits stays negative
        {{0xFF, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const Case& c : cases)
    {
        std::uint32_t word;
        // memcpy keeps the frame's bytes in their memory order, whatever the host's byte order.
        std::memcpy(&word, c.frame, 4);
        const std::int32_t sample = asio::inputSample(&word);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &sample, 4);
        EXPECT_EQ(0, std::memcmp(bytes, c.host, 4)) << std::hex << sample;
    }
}

// The low byte of the sample is dropped and its top three bytes go out lowest first, with a zero
// fourth byte: 0x12345678 gives 56 34 12 00, and 0x80000000 gives 00 00 80 00 with no sign bits.
TEST(SampleConversion, OutputWordsCarryTheTop24BitsWithoutSignExtension)
{
    struct Case
    {
        std::uint32_t sample;
        std::uint8_t frame[4];
    } cases[] = {
        {0x12345678, {0x56, 0x34, 0x12, 0x00}},
        {0xFFFFFF00, {0xFF, 0xFF, 0xFF, 0x00}},
        {0x80000000, {0x00, 0x00, 0x80, 0x00}},
    };
    for (const Case& c : cases)
    {
        const std::uint32_t word = asio::outputWord(std::int32_t(c.sample));
        std::uint8_t bytes[4];
        std::memcpy(bytes, &word, 4);
        EXPECT_EQ(0, std::memcmp(bytes, c.frame, 4)) << std::hex << c.sample;
    }
}

class ChannelNameTest : public AsioFixture
{
protected:
    // Plugs the profile and names the channels through a stream of the device.
    std::string name(const sim::Profile& p, bool isInput, std::uint32_t channel, bool hostFlag,
                     std::size_t size = 32)
    {
        // Each call plugs the profile as the only device and unplugs it before returning, so calls
        // do not see each other's devices.
        driver().plug(p);
        asio::AsioDeviceList list(asio::acceptedVendorIds());
        EXPECT_EQ(list.count(), 1u);
        asio::AsioStream stream(*list.getDevice(0), hostFlag);
        // Zeroed so the returned string is empty if nothing is written.
        char text[64] = {};
        stream.getChannelName(1, text, size, isInput, channel);
        stream.release();
        driver().unplug(driver().devices().front(), false);
        return text;
    }
};

TEST_F(ChannelNameTest, AdatGroupsAreLetteredByTheirPositionAfterTheFirst)
{
    // Inputs 8 to 15 and 16 to 23 are the groups after the first, lettered A and B from their
    // group positions 1 and 2. With the host flag channel 1 names the pair "Analog In 2-3".
    const auto p = withGroups({{0, 8}, {2, 8}, {2, 8}}, {{0, 2}, {1, 2}, {2, 8}, {6, 2}, {2, 8}});
    EXPECT_EQ(name(p, true, 8, false), "ADAT A In 1");
    EXPECT_EQ(name(p, true, 16, false), "ADAT B In 1");
    EXPECT_EQ(name(p, true, 23, false), "ADAT B In 8");
    EXPECT_EQ(name(p, true, 1, true), "Analog In 2-3");
    // Outputs: the letter counts group positions, a group of another kind in between too.
    EXPECT_EQ(name(p, false, 4, false), "ADAT A Out 1");
    // Output groups: ADAT at position 2 is A, I2S at 3 sits between, so the ADAT group at position
    // 4 is C, two letters on.
    EXPECT_EQ(name(p, false, 12, false), "I2S Out 1");
    EXPECT_EQ(name(p, false, 14, false), "ADAT C Out 1");
}

TEST_F(ChannelNameTest, GroupsOfOneAndStringsAndGuitarInterfaces)
{
    // Channel 2 is the lone channel of the second input group, named the same with or without the
    // host flag.
    const auto spdif = withGroups({{0, 2}, {1, 1}}, {{0, 4}});
    EXPECT_EQ(name(spdif, true, 2, false), "S/PDIF In");
    EXPECT_EQ(name(spdif, true, 2, true), "S/PDIF In");

    const auto strings = withGroups({{9, 6}, {7, 1}}, {{0, 4}});
    const char* single[] = {"Low E String", "A String", "D String",
                            "G String",     "B String", "High E String"};
    for (std::uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(name(strings, true, k, false), single[k]);
    // With the host flag strings are named in pairs, so channels 0 and 1 both give "Low E and A
    // Strings".
    EXPECT_EQ(name(strings, true, 0, true), "Low E and A Strings");
    EXPECT_EQ(name(strings, true, 1, true), "Low E and A Strings");
    EXPECT_EQ(name(strings, true, 5, true), "B and High E Strings");

    const auto guitar = withGroups({{9, 8}, {7, 1}, {8, 1}}, {{0, 4}}, 0, 0xDCB2);
    EXPECT_EQ(name(guitar, true, 2, true), "D and G Strings");
    // With the host flag, channel 6 of the eight-channel group pairs with channel 8, the group of
    // one after it, to give the same name.
    EXPECT_EQ(name(guitar, true, 6, true), "Guitar and Piezo In"); // string index 6
    EXPECT_EQ(name(guitar, true, 8, true), "Guitar and Piezo In");
    EXPECT_EQ(name(guitar, true, 8, false), "Guitar In");
}

TEST_F(ChannelNameTest, OutputNamesForStereoDevicesAndRoutingMaps)
{
    const auto stereo = withGroups({{0, 2}}, {{0, 2}});
    EXPECT_EQ(name(stereo, false, 0, false), "Left");
    EXPECT_EQ(name(stereo, false, 1, false), "Right");
    EXPECT_EQ(name(stereo, false, 1, true), "Out");

    // With this profile every output is named by its place among all outputs, so channel 9 is
    // "Playback 10" even with the host flag.
    const auto routed = withGroups({{0, 2}}, {{0, 8}, {1, 2}}, 1u << 7);
    EXPECT_EQ(name(routed, false, 0, false), "Playback 1");
    EXPECT_EQ(name(routed, false, 9, true), "Playback 10");

    const auto headphones = withGroups({{0, 2}}, {{0, 2}, {5, 2}});
    // Channel 3 is the second of the group after the first two outputs; with the flag channel 2
    // names the group's pair.
    EXPECT_EQ(name(headphones, false, 3, false), "Headphones Out 2");
    EXPECT_EQ(name(headphones, false, 2, true), "Headphones Out 1-2");
}

TEST_F(ChannelNameTest, MapsStopAtSixtyFourChannels)
{
    // 40 + 40 + 2 inputs exceed 64, so input 63 falls in the second group at index 63 - 40 = 23
    // and the third group is not mapped.
    const auto wide = withGroups({{0, 40}, {2, 40}, {1, 2}}, {{0, 2}});
    driver().plug(wide);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    bool flag = false;
    asio::AsioStream stream(*list.getDevice(0), flag);
    const auto& map = stream.map();
    EXPECT_EQ(map.input(63).group, 1);
    EXPECT_EQ(map.input(63).index, 23);
    EXPECT_EQ(map.firstAdatInput(), 1);
    // An output past the device's two outputs reads kind 0xFF.
    EXPECT_EQ(map.output(2).kind, 0xFF);
    stream.release();
}

TEST_F(ChannelNameTest, SeveralDevicesPrefixTheUniqueName)
{
    sim::SimDriver::PlugOptions named;
    named.uniqueName = "Marrowick";
    driver().plug(profile("marrowick2"));
    // Two devices of one profile: the channel names of device 0 are expected to start with the
    // unique name "Marrowick".
    driver().plug(profile("marrowick2"), named);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    bool flag = false;
    asio::AsioStream stream(*list.getDevice(0), flag);
    char text[64];
    stream.getChannelName(2, text, 64, true, 0);
    EXPECT_STREQ(text, "Marrowick Analog In 1");
    // A 12-byte buffer holds 11 characters and the terminator, cutting the name to "Marrowick A".
    stream.getChannelName(2, text, 12, true, 0);
    EXPECT_STREQ(text, "Marrowick A");
    stream.release();
}
} // namespace

namespace
{
// A stream over a block of our own: frames at scattered addresses, as the driver's are.
class PassTest : public AsioFixture
{
protected:
    // One layout of a pass: which channels are registered, how many frames the block offers, the
    // rate and the buffer half's size.
    struct Case
    {
        std::vector<std::uint32_t> channels; // registered ones
        std::uint32_t frames;                // the block's frame count
        int rate;
        std::int32_t size = 36; // samples per buffer half
    };

    // Runs one pass in the given direction over a block built here, then checks every host sample
    // and frame word against the plain word conversions.
    void run(const Case& c, bool input)
    {
        auto p = withGroups({{0, 8}}, {{0, 8}});
        p.recordDouble = p.playbackDouble = 6;
        const auto id = driver().plug(p);
        asio::AsioDeviceList list(asio::acceptedVendorIds());
        bool flag = false;
        asio::AsioStream stream(*list.getDevice(0), flag);
        const std::int32_t size = c.size;
        stream.setBufferSize(size);
        stream.setSampleRate(c.rate);
        ASSERT_TRUE(stream.allocateBuffers());
        // Above 50000 Hz only channels 0 to 5 are copied; channels 6 and 7 must stay as they were.
        const std::uint32_t limit = c.rate > 50000 ? 6 : 8;

        // Frames in reverse order of their pointers, 8 words each and a guard word.
        std::vector<std::uint32_t> frameMemory(std::size_t(size + 8) * 9);
        // size + 8 frames of 9 words: 8 channel words and a guard. Pointer i points to slot n-1-i,
        // so frames run backwards in memory and a pass that stepped through memory instead of the
        // pointers would hit the wrong words.
        std::vector<std::uint64_t> pointers(std::size_t(size + 8));
        std::uint32_t seed = 12345;
        for (auto& w : frameMemory)
            w = seed = seed * 1103515245u + 12345u;
        const std::vector<std::uint32_t> framesBefore = frameMemory;
        for (std::size_t i = 0; i < pointers.size(); ++i)
            pointers[i] = reinterpret_cast<std::uintptr_t>(frameMemory.data() +
                                                           (pointers.size() - 1 - i) * 9);
        // Only three fields are set, at offsets that depend on the direction: the pointer array,
        // the frame count and the start index 5, the pointer at which the period begins.
        std::vector<std::uint8_t> block(0x200, 0);
        const std::int32_t start = 5;
        const std::uint64_t array = reinterpret_cast<std::uintptr_t>(pointers.data());
        const std::size_t arrayField = input ? 0x158 : 0x038, countField = input ? 0x16C : 0x04C,
                          startField = input ? 0x170 : 0x050;
        std::memcpy(block.data() + arrayField, &array, 8);
        std::memcpy(block.data() + countField, &c.frames, 4);
        std::memcpy(block.data() + startField, &start, 4);
        stream.setBlock(block.data());

        // Every channel's buffer, registered or not (outputs first, then inputs).
        std::int32_t* const memory = stream.outputBufferAddress(0, false);
        auto hostBuffer = [&](std::uint32_t ch)
        { return memory + (input ? 8 + ch : ch) * 2 * std::uint32_t(size); };
        // Stays null for unregistered channels, which the pass must leave alone.
        std::int32_t* buffers[8] = {};
        for (std::uint32_t ch : c.channels)
            buffers[ch] =
                input ? stream.inputBufferAddress(ch) : stream.outputBufferAddress(ch, true);
        // Host buffers: both halves filled with samples; the pass uses half 1.
        for (std::uint32_t ch = 0; ch < 8; ++ch)
        {
            std::int32_t* b = hostBuffer(ch);
            for (std::int32_t j = 0; j < 2 * size; ++j)
                b[j] = std::int32_t(seed = seed * 1103515245u + 12345u);
        }
        // 8 channels of two halves each; each memcpy copies size * 8 bytes, both halves of one
        // channel.
        std::vector<std::int32_t> hostBefore(std::size_t(16 * size));
        for (std::uint32_t ch = 0; ch < 8; ++ch)
            std::memcpy(hostBefore.data() + ch * 2 * std::uint32_t(size), hostBuffer(ch),
                        std::size_t(size) * 8);

        if (input)
            stream.readInputs(size);
        else
            stream.writeOutputs(size);

        // The pass moves at most one buffer half: 100 frames with size 36 give 36, and 30 frames
        // give 30.
        const std::uint32_t count = std::min<std::uint32_t>(c.frames, std::uint32_t(size));
        for (std::uint32_t ch = 0; ch < 8; ++ch)
        {
            const bool copied = buffers[ch] != nullptr && ch < limit;
            const std::int32_t* host = hostBuffer(ch);
            for (std::uint32_t j = 0; j < std::uint32_t(size); ++j)
            {
                // Frame j of the period is pointers[start + j], which points to slot n-1-start-j;
                // with size 36, n is 44, so j = 0 is slot 38 and word 38 * 9 + ch.
                const std::size_t frameAt = (pointers.size() - 1 - std::size_t(start) - j) * 9 + ch;
                const std::int32_t hostBeforeSample =
                    hostBefore[ch * 2 * std::uint32_t(size) + std::uint32_t(size) + j];
                if (input)
                {
                    // Half 1 must hold the converted frame word only for copied channels within
                    // count; other channels and samples past count keep their old values.
                    const std::int32_t expected = copied && j < count
                                                      ? asio::inputSample(&framesBefore[frameAt])
                                                      : hostBeforeSample;
                    ASSERT_EQ(host[size + std::int32_t(j)], expected) << ch << "/" << j;
                }
                else if (j < count)
                {
                    const std::uint32_t expected =
                        copied ? asio::outputWord(hostBeforeSample) : framesBefore[frameAt];
                    ASSERT_EQ(frameMemory[frameAt], expected) << ch << "/" << j;
                }
            }
        }
        // Guard words and frames outside the period are untouched.
        for (std::size_t i = 0; i < frameMemory.size(); ++i)
        {
            // Maps a memory word back to the pointer index of its frame, reversing the backward
            // layout, so the period can be told by index.
            const std::size_t frameIndex = pointers.size() - 1 - i / 9;
            const bool inPeriod = frameIndex >= std::size_t(start) &&
                                  frameIndex < std::size_t(start) + count && i % 9 < 8;
            if (!inPeriod)
            {
                ASSERT_EQ(frameMemory[i], framesBefore[i]) << i;
            }
        }
        // The block is a local vector, so the stream drops its pointer before the vector is freed.
        stream.setBlock(nullptr);
        stream.release();
        driver().unplug(id, false);
    }
};

TEST_F(PassTest, InputAndOutputPassesMatchTheWordConversionForEveryLayout)
{
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 36, 48000},    // whole blocks
        {{0, 1, 2, 3, 4, 5, 6, 7}, 30, 48000},    // frames left after the blocks
        {{0, 2, 3, 4, 5, 7}, 33, 48000},          // a run that does not start at 0
        {{1}, 7, 48000},                          // one channel
        {{0, 1, 2, 3, 4, 5, 6, 7}, 36, 96000},    // channels past the rate band
        {{0, 1, 2, 3, 4, 5, 6, 7}, 100, 48000},   // more frames than the buffer holds
        {{0, 1, 2, 3, 5, 6, 7}, 150, 48000, 150}, // several tiles, and frames left after them
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels.size() << " channels, " << c.frames
                                        << " frames, " << c.rate << " Hz, buffers of " << c.size);
        run(c, true);
        run(c, false);
    }
}
} // namespace

namespace
{
// The vector runs themselves, each way the processor may take them: channels c.. of frames
// at scattered addresses, against the word conversions, and nothing written beside them.
TEST(SampleRuns, EveryVectorPathMatchesTheWordConversion)
{
    using InputRuns = void (*)(const std::uint32_t* const*, std::size_t, std::size_t, std::size_t,
                               std::int32_t* const*, std::ptrdiff_t);
    // The shift path is always tested; the byte-shuffle path only where haveByteShuffle reports
    // support.
    std::vector<std::pair<const char*, InputRuns>> inputPaths{{"shifts", asio::inputRuns}};
    if (asio::haveByteShuffle())
        inputPaths.emplace_back("byte shuffle", asio::inputRunsShuffle);

    // 20 words a frame and 13 frames; host buffers start the run at sample 3 and are 18 samples
    // long, so 3 samples before and 2 after the longest run are checked too.
    constexpr std::size_t words = 20, frameCount = 13, at = 3, bufferLength = at + frameCount + 2;
    struct Case
    {
        std::size_t frames, channel, blocks;
    } cases[] = {{0, 0, 1}, {3, 0, 1}, {4, 1, 1}, {7, 5, 2}, {8, 0, 4}, {13, 2, 3}};
    std::uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frames << " frames from channel " << c.channel << ", "
                                        << c.blocks << " blocks");
        std::vector<std::uint32_t> memory(frameCount * words);
        for (auto& w : memory)
            w = next();
        std::vector<std::uint32_t*> f(frameCount);
        for (std::size_t i = 0; i < frameCount; ++i)
            f[i] = memory.data() + ((i * 5) % frameCount) * words;
        std::vector<std::vector<std::int32_t>> host(words, std::vector<std::int32_t>(bufferLength));
        std::vector<std::int32_t*> b(words);
        auto fillHost = [&]
        {
            for (std::size_t k = 0; k < words; ++k)
            {
                for (auto& s : host[k])
                    s = std::int32_t(next());
                // The pointers are reset with each fill, so every path starts from fresh buffers.
                b[k] = host[k].data();
            }
        };
        const std::size_t last = c.channel + 4 * c.blocks; // one past the run
        auto inRun = [&](std::size_t k, std::size_t j)
        { return k >= c.channel && k < last && j >= at && j < at + c.frames; };

        for (const auto& [name, runs] : inputPaths)
        {
            SCOPED_TRACE(name);
            fillHost();
            const auto before = host;
            // The buffer pointers start at the run's first channel, and at is the sample offset
            // into each buffer.
            runs(f.data(), c.frames, c.channel, c.blocks, b.data() + c.channel, at);
            for (std::size_t k = 0; k < words; ++k)
                for (std::size_t j = 0; j < bufferLength; ++j)
                    ASSERT_EQ(host[k][j],
                              inRun(k, j) ? asio::inputSample(f[j - at] + k) : before[k][j])
                        << k << "/" << j;
        }

        fillHost();
        const auto framesBefore = memory;
        asio::outputRuns(f.data(), c.frames, c.channel, c.blocks, b.data() + c.channel, at);
        for (std::size_t i = 0; i < frameCount; ++i)
            for (std::size_t k = 0; k < words; ++k)
            {
                // Recovers the word's index from the frame pointer, since frames are scattered in
                // memory.
                const std::size_t word = std::size_t(f[i] - memory.data()) + k;
                ASSERT_EQ(memory[word],
                          inRun(k, at + i) ? asio::outputWord(host[k][at + i]) : framesBefore[word])
                    << k << "/" << i;
            }
    }
}
} // namespace

namespace
{
TEST(ThreadDiagnostics, AFailedWaitIsReportedWithTheErrorAndTheSystemsText)
{
    std::vector<std::string> lines;
    // setDebugSink hands back the previous sink, restored right after the call, before lines goes
    // out of scope while the lambda still refers to it.
    auto previous = platform::setDebugSink([&](const std::string& line) { lines.push_back(line); });
    platform::setLastErrorValue(platform::errorInvalidHandle);
    asio::printLastError("WaitForSingleObject");
    platform::setDebugSink(previous);
    const std::string text = platform::systemErrorText(platform::errorInvalidHandle);
    // A non-empty text keeps the prefix check from passing on the bare "error 6: " part.
    EXPECT_FALSE(text.empty());
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 returns 0 only when the line starts with the expected text.
    EXPECT_EQ(lines[0].rfind("WaitForSingleObject failed with error 6: " + text, 0), 0u)
        << lines[0];
}
} // namespace
