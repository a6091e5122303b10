/*
 * Moves audio between the host's per-channel 32-bit buffers and the driver's frames in the mapped
 * stream block, and names channels from the device's hardware record. AsioChannelMap turns the
 * record's input and output group tables into per-channel entries of kind, group and index within
 * the group. AsioStream makes one allocation for all channels at the single-rate counts, hands out
 * buffer addresses and records registered channels in sorted lists. readInputs and writeOutputs
 * walk those lists as segments within tiles of frames, converting between left-aligned 32-bit
 * samples and the frames' 24-bit words. start clears the block's start indices so neither pass
 * runs before the driver sets them.
 */
#include "asio/AsioStream.h"

#include "asio/AsioThread.h"
#include "asio/SampleRuns.h"

#include "platform/Clock.h"
#include "platform/DebugOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace asio
{
const char* const asioClockSourceNames[7] = {"Internal", "FireWire", "Word clock", "S/PDIF",
                                             "ADAT A",   "ADAT B",   "Continuous"};

// The four bytes are read big-endian and shifted up by 8, so bytes 00 12 34 56 give 0x12345600;
// the first byte is dropped.
std::int32_t inputSample(const std::uint32_t* frameWord)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(frameWord);
    const std::uint32_t bigEndian = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                                    std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
    return std::int32_t(bigEndian << 8);
}

std::uint32_t outputWord(std::int32_t sample)
{
    // The shift is unsigned, so the top 24 bits land in the low three bytes with no sign
    // extension: 0x12345600 gives 0x00123456.
    return std::uint32_t(sample) >> 8;
}

namespace
{
template <typename T> T readField(const std::uint8_t* block, std::size_t offset)
{
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}
template <typename T> void writeField(std::uint8_t* block, std::size_t offset, T v)
{
    std::memcpy(block + offset, &v, sizeof v);
}

const char* groupKindName(std::uint8_t kind, bool isInput)
{
    switch (kind)
    {
    case 0:
        return "Analog";
    case 1:
        return "S/PDIF";
    case 3:
        return "Digital";
    case 5:
        return isInput ? "Input" : "Headphones";
    case 6:
        return "I2S";
    case 7:
        return isInput ? "Guitar" : "Output";
    case 8:
        return isInput ? "Piezo" : "Output";
    case 9:
        return isInput ? "String" : "Output";
    default:
        return isInput ? "Input" : "Output";
    }
}

// Fills one direction's map; returns the first ADAT group among those walked, or -1.
int fillMap(const HwInfoImage& hwinfo, int countWord, int groupsByte, ChannelMapEntry* map)
{
    int firstAdat = -1;
    std::uint32_t n = 0;
    // Groups are capped at maxIoGroups and channels at maxMappedChannels; entries past the last
    // filled one are left as they were.
    const std::uint32_t groups = std::min<std::uint32_t>(hwinfo.word(countWord), maxIoGroups);
    for (std::uint32_t g = 0; g < groups && n < maxMappedChannels; ++g)
    {
        // Each group takes two bytes, with its kind at the even byte: an 8-channel analog group
        // then an 8-channel ADAT group give channels 0..7 in group 0 and 8..15 in group 1, and a
        // first ADAT group of 1.
        const std::uint8_t kind = hwinfo.bytes[groupsByte + 2 * g];
        const std::uint8_t size = hwinfo.bytes[groupsByte + 2 * g + hwinfo::groupChannelsOffset];
        if (kind == GroupAdat && firstAdat < 0)
            firstAdat = int(g);
        for (std::uint32_t k = 0; k < size && n < maxMappedChannels; ++k)
            map[n++] = {kind, std::uint8_t(g), std::uint8_t(k)};
    }
    return firstAdat;
}
} // namespace

AsioChannelMap::AsioChannelMap(const HwInfoImage& image) : hwinfo(image)
{
    firstAdatInputGroup =
        fillMap(hwinfo, hwinfo::numInputGroups, hwinfo::inputGroupsByte, inputMap);
    firstAdatOutputGroup =
        fillMap(hwinfo, hwinfo::numOutputGroups, hwinfo::outputGroupsByte, outputMap);
}

void AsioChannelMap::inputGroupName(int g, char* out, std::size_t size) const
{
    const std::uint8_t kind = hwinfo.bytes[hwinfo::inputGroupByte(g)];
    // Letters count from the first ADAT group, so with the first at group 2, group 3 is "ADAT B".
    if (kind == GroupAdat)
        std::snprintf(out, size, "%s %c", "ADAT", 'A' + (g - firstAdatInputGroup));
    else
        std::snprintf(out, size, "%s", groupKindName(kind, true));
}

void AsioChannelMap::outputGroupName(int g, char* out, std::size_t size) const
{
    const std::uint8_t kind = hwinfo.bytes[hwinfo::outputGroupByte(g)];
    if (kind == GroupAdat)
        std::snprintf(out, size, "%s %c", "ADAT", 'A' + (g - firstAdatOutputGroup));
    else
        std::snprintf(out, size, "%s", groupKindName(kind, false));
}

// Both single-rate counts are capped at 64, the size of the buffer pointer arrays that hasBuffer
// checks. The device opened here is closed by release.
AsioStream::AsioStream(AsioDevice& d, const bool& flag)
    : device(d), hostFlag(flag),
      outputs1x(std::min<std::uint32_t>(d.hwinfo().word(hwinfo::playbackSingle), 64)),
      inputs1x(std::min<std::uint32_t>(d.hwinfo().word(hwinfo::recordSingle), 64)),
      channelMap(d.hwinfo())
{
    device.open();
}

AsioStream::~AsioStream()
{
    std::free(memory);
}

void AsioStream::ChannelList::add(std::uint32_t c)
{
    // Keeps the list sorted and free of duplicates: adding 5 to {2,7} gives {2,5,7}, and adding 5
    // again does nothing.
    std::uint32_t at = 0;
    while (at < size && channels[at] < c)
        ++at;
    if (at < size && channels[at] == c)
        return;
    for (std::uint32_t i = size; i > at; --i)
        channels[i] = channels[i - 1];
    channels[at] = std::uint8_t(c);
    ++size;
}

std::uint32_t AsioStream::ChannelList::below(std::uint32_t limit) const
{
    std::uint32_t n = 0;
    // Because the list is sorted, this is the length of the prefix below limit: {2,5,7} below 6
    // gives 2.
    while (n < size && channels[n] < limit)
        ++n;
    return n;
}

void AsioStream::setSampleRate(int rate)
{
    const HwInfoImage& h = device.hwinfo();
    int outWord = hwinfo::playbackDouble, inWord = hwinfo::recordDouble;
    // Rates up to 50000 use the single-rate counts, up to 100000 the double-rate ones and anything
    // higher the quad-rate ones; 96000 is double and 192000 is quad.
    if (rate > 100000)
        outWord = hwinfo::playbackQuad, inWord = hwinfo::recordQuad;
    else if (rate <= 50000)
        outWord = hwinfo::playbackSingle, inWord = hwinfo::recordSingle;
    // Never past the buffers, which are sized for the single-rate counts.
    outputChannels = std::min(h.word(outWord), outputs1x);
    inputChannels = std::min(h.word(inWord), inputs1x);
}

bool AsioStream::allocateBuffers()
{
    std::free(memory);
    // Each channel gets bufferSize * 8 bytes, room for two bufferSize-long runs of 32-bit samples:
    // 28 channels at 256 frames take 57344 bytes. Only that part is zeroed, not the 8192 bytes
    // past it.
    const std::size_t channelBytes =
        std::size_t(outputs1x + inputs1x) * std::size_t(bufferSize) * 8;
    memory = static_cast<std::uint8_t*>(std::malloc(channelBytes + 8192));
    if (memory == nullptr)
        return false;
    std::memset(memory, 0, channelBytes);
    return true;
}

std::int32_t* AsioStream::outputBufferAddress(std::uint32_t c, bool reserved)
{
    if (memory == nullptr || c >= outputs1x)
        return nullptr;
    // Outputs come first in the allocation and inputs follow after all outputs1x output channels;
    // with reserved false the address is only computed, not registered.
    auto* address =
        reinterpret_cast<std::int32_t*>(memory + std::size_t(c) * std::size_t(bufferSize) * 8);
    if (reserved)
    {
        outputBuffers[c] = address;
        outputList.add(c);
    }
    return address;
}

std::int32_t* AsioStream::inputBufferAddress(std::uint32_t c)
{
    if (memory == nullptr || c >= inputs1x)
        return nullptr;
    auto* address = reinterpret_cast<std::int32_t*>(memory + std::size_t(outputs1x + c) *
                                                                 std::size_t(bufferSize) * 8);
    inputBuffers[c] = address;
    inputList.add(c);
    return address;
}

bool AsioStream::hasBuffer(bool isInput, std::uint32_t c) const
{
    return c < 64 && (isInput ? inputBuffers[c] : outputBuffers[c]) != nullptr;
}

void AsioStream::freeBuffers()
{
    std::fill(std::begin(outputBuffers), std::end(outputBuffers), nullptr);
    std::fill(std::begin(inputBuffers), std::end(inputBuffers), nullptr);
    // Emptying the lists keeps the passes from touching channels whose buffers are gone.
    outputList.size = inputList.size = 0;
    std::free(memory);
    memory = nullptr;
}

bool AsioStream::start()
{
    if (std::uint8_t* const block = mappedBlock.load(); block != nullptr)
    {
        // Start indices of -1 make readInputs and writeOutputs return early until the driver
        // writes real indices.
        writeField<std::int32_t>(block, sb::outputStartIndex, -1);
        writeField<std::int32_t>(block, sb::inputStartIndex, -1);
    }
    return device.startStream();
}

bool AsioStream::stop()
{
    return device.stopStream();
}

AsioStream::PeriodMark AsioStream::periodMark() const
{
    // With no mapped block the default mark comes back.
    PeriodMark mark;
    if (const std::uint8_t* const block = mappedBlock.load(); block != nullptr)
    {
        const sb::Period period = sb::readPeriod(block);
        mark.counter = period.counter;
        mark.stamp = period.stamp;
        mark.stable = period.stable;
        mark.master = period.master != 0;
    }
    return mark;
}

bool AsioStream::isMaster() const
{
    const std::uint8_t* const block = mappedBlock.load();
    return block != nullptr && readField<std::uint32_t>(block, sb::masterFlag) != 0;
}

namespace
{
// The registered channels below the rate band's count as the passes take them: runs of
// neighbours in blocks of four (blocks > 0), and single channels (blocks 0).
struct Segment
{
    std::uint8_t channel, blocks;
};

std::uint32_t segmentsOf(const std::uint8_t* channels, std::uint32_t n, Segment* out)
{
    std::uint32_t count = 0;
    // Runs of consecutive channels split into four-channel blocks plus single leftovers:
    // {0,1,2,3,4,5,9} gives {0, 1 block}, then single channels 4, 5 and 9.
    for (std::uint32_t k = 0; k < n;)
    {
        std::uint32_t length = 1;
        while (k + length < n && channels[k + length] == channels[k] + length)
            ++length;
        const std::uint32_t blocks = length / 4;
        if (blocks > 0)
            out[count++] = {channels[k], std::uint8_t(blocks)};
        for (std::uint32_t r = blocks * 4; r < length; ++r)
            out[count++] = {std::uint8_t(channels[k] + r), 0};
        k += length;
    }
    return count;
}

std::int32_t inputSampleOf(std::uint32_t w)
{
    // Gives what inputSample gives for the same bytes loaded into a word on a little-endian host:
    // w = 0x56341200 gives 0x12345600.
    return std::int32_t(((w & 0xFF00u) << 16) | (w & 0xFF0000u) | ((w >> 16) & 0xFF00u));
}
} // namespace

// Both passes go by tiles of frames, and in a tile by the registered channels' segments: a
// tile's frames stay in the cache from one segment to the next.
constexpr std::uint32_t tileFrames = 64;

void AsioStream::readInputs(std::int32_t offset)
{
    ZUMO_ASSERT_ASIO_THREAD_PERIOD();
    std::uint8_t* const block = mappedBlock.load();
    if (block == nullptr)
        return;
    // The input time stamp is written on every call, even when no frames are ready yet.
    writeField<std::int64_t>(block, sb::inputTimeStamp, platform::clock().performanceCounter());
    const std::int32_t start = readField<std::int32_t>(block, sb::inputStartIndex);
    if (start < 0)
        return;
    // The frame count is capped at bufferSize; 256 frames run as tiles at 0, 64, 128 and 192, and
    // 100 frames as 64 then 36.
    const std::uint32_t count = std::min<std::uint32_t>(
        readField<std::uint32_t>(block, sb::inputFrameCount), std::uint32_t(bufferSize));
    const auto* frames = reinterpret_cast<const std::uint32_t* const*>(
        readField<std::uint64_t>(block, sb::inputFramePointers));
    if (frames == nullptr)
        return;
    frames += start;
    Segment segments[64];
    const std::uint32_t n =
        segmentsOf(inputList.channels,
                   inputList.below(inputChannels.load(std::memory_order_relaxed)), segments);
    // The byte-shuffle variant is chosen once per call, not per tile.
    const auto runs = haveByteShuffle() ? inputRunsShuffle : inputRuns;

    for (std::uint32_t j0 = 0; j0 < count && n > 0; j0 += tileFrames)
    {
        const std::uint32_t m = std::min(tileFrames, count - j0);
        const std::uint32_t* const* f = frames + j0;
        const std::int32_t at = offset + std::int32_t(j0);
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const std::uint32_t c = segments[k].channel;
            if (segments[k].blocks > 0)
            {
                runs(f, m, c, segments[k].blocks, inputBuffers + c, at);
                continue;
            }
            std::int32_t* buffer = inputBuffers[c] + at;
            for (std::uint32_t i = 0; i < m; ++i)
                buffer[i] = inputSampleOf(f[i][c]);
        }
    }
}

void AsioStream::writeOutputs(std::int32_t offset)
{
    std::uint8_t* const block = mappedBlock.load();
    if (block == nullptr)
        return;
    const std::int32_t start = readField<std::int32_t>(block, sb::outputStartIndex);
    if (start < 0)
        return;
    const std::uint32_t count = std::min<std::uint32_t>(
        readField<std::uint32_t>(block, sb::outputFrameCount), std::uint32_t(bufferSize));
    auto* const* frames = reinterpret_cast<std::uint32_t* const*>(
        readField<std::uint64_t>(block, sb::outputFramePointers));
    if (frames == nullptr)
        return;
    frames += start;
    Segment segments[64];
    const std::uint32_t n =
        segmentsOf(outputList.channels,
                   outputList.below(outputChannels.load(std::memory_order_relaxed)), segments);

    for (std::uint32_t j0 = 0; j0 < count && n > 0; j0 += tileFrames)
    {
        const std::uint32_t m = std::min(tileFrames, count - j0);
        std::uint32_t* const* f = frames + j0;
        const std::int32_t at = offset + std::int32_t(j0);
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const std::uint32_t c = segments[k].channel;
            if (segments[k].blocks > 0)
            {
                outputRuns(f, m, c, segments[k].blocks, outputBuffers + c, at);
                continue;
            }
            const std::int32_t* buffer = outputBuffers[c] + at;
            for (std::uint32_t i = 0; i < m; ++i)
                f[i][c] = outputWord(buffer[i]);
        }
    }
    // The time stamp and the ready signal follow only after every tile is written, and are skipped
    // when the pass returned early.
    writeField<std::int64_t>(block, sb::outputTimeStamp, platform::clock().performanceCounter());
    device.signalOutputReady();
}

void AsioStream::release()
{
    // The device is closed before the buffers are freed.
    device.close();
    freeBuffers();
}

void AsioStream::composeName(char* out, std::size_t size, bool isInput, std::uint32_t c) const
{
    static const char* const stringNames[6] = {"Low E String", "A String", "D String",
                                               "G String",     "B String", "High E String"};
    static const char* const stringPairs[3] = {"Low E and A Strings", "D and G Strings",
                                               "B and High E Strings"};
    char group[32];
    if (isInput)
    {
        const ChannelMapEntry e = c < 64 ? channelMap.input(c) : ChannelMapEntry{};
        // For string-group inputs hostFlag names pairs: index 3 gives "D and G Strings" with the
        // flag, and "G String" without it.
        if (e.kind == 9 && e.index < 6)
        {
            std::snprintf(out, size, "%s",
                          hostFlag ? stringPairs[e.index / 2] : stringNames[e.index]);
            return;
        }
        if (channelMap.modelId() == 0xDCB2 && hostFlag)
        {
            std::snprintf(out, size, "Guitar and Piezo In");
            return;
        }
        if (e.group == 0xFF)
        {
            // No group covers this channel.
            std::snprintf(out, size, "In %u", c + 1);
            return;
        }
        channelMap.inputGroupName(e.group, group, sizeof group);
        if (channelMap.inputGroupSize(e.group) == 1)
            std::snprintf(out, size, "%s In", group);
        else if (hostFlag)
            std::snprintf(out, size, "%s In %d-%d", group, e.index + 1, e.index + 2);
        else
            std::snprintf(out, size, "%s In %d", group, e.index + 1);
        return;
    }
    if (channelMap.hasRoutingMap())
    {
        std::snprintf(out, size, "Playback %u", c + 1);
        return;
    }
    // A single stereo output group is named by channel parity, unless hostFlag names every channel
    // "Out".
    if (channelMap.numOutputGroups() == 1 && channelMap.outputGroupSize(0) == 2)
    {
        std::snprintf(out, size, "%s", hostFlag ? "Out" : (c % 2 == 0 ? "Left" : "Right"));
        return;
    }
    const ChannelMapEntry e = c < 64 ? channelMap.output(c) : ChannelMapEntry{};
    if (e.group == 0xFF)
    {
        std::snprintf(out, size, "Out %u", c + 1);
        return;
    }
    channelMap.outputGroupName(e.group, group, sizeof group);
    if (hostFlag)
        std::snprintf(out, size, "%s Out %d-%d", group, e.index + 1, e.index + 2);
    else
        std::snprintf(out, size, "%s Out %d", group, e.index + 1);
}

void AsioStream::getChannelName(std::uint32_t deviceCount, char* destination, std::size_t size,
                                bool isInput, std::uint32_t channel) const
{
    if (size == 0)
        return;
    // With two or more devices the device's unique name comes first, and the composed part is cut
    // to 31 characters before joining; a size of 0 writes nothing.
    if (deviceCount < 2)
    {
        composeName(destination, size, isInput, channel);
        return;
    }
    char work[32];
    composeName(work, sizeof work, isInput, channel);
    std::snprintf(destination, size, "%s %s", device.uniqueName(), work);
}
} // namespace asio
