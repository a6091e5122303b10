// One device's share of the stream: the host's double buffers for its channels, its view
// of the device's stream block, the channel maps and the channel names.
#pragma once

#include "asio/AsioDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace asio
{
// Host sample (Int32 LSB) from an input frame word: the word is big-endian with the
// sample in its low 24 bits.
std::int32_t inputSample(const std::uint32_t* frameWord);
// Output frame word (stored as is, little-endian) from a host sample: its top 24 bits.
std::uint32_t outputWord(std::int32_t sample);

struct ChannelMapEntry
{
    std::uint8_t kind = 0xFF, group = 0xFF, index = 0xFF;
};

extern const char* const asioClockSourceNames[7];

class AsioChannelMap
{
public:
    explicit AsioChannelMap(const HwInfoImage& hwinfo);

    const ChannelMapEntry& input(std::size_t c) const { return inputMap[c]; }
    const ChannelMapEntry& output(std::size_t c) const { return outputMap[c]; }
    std::uint32_t inputGroupSize(int g) const
    {
        return hwinfo.bytes[hwinfo::inputGroupByte(g) + hwinfo::groupChannelsOffset];
    }
    std::uint32_t outputGroupSize(int g) const
    {
        return hwinfo.bytes[hwinfo::outputGroupByte(g) + hwinfo::groupChannelsOffset];
    }
    std::uint32_t numOutputGroups() const { return hwinfo.word(hwinfo::numOutputGroups); }
    std::uint32_t modelId() const { return hwinfo.word(hwinfo::modelId); }
    bool hasRoutingMap() const { return (hwinfo.word(hwinfo::flags) & CapIsocMap) != 0; }
    void inputGroupName(int g, char* out, std::size_t size) const;
    void outputGroupName(int g, char* out, std::size_t size) const;
    int firstAdatInput() const { return firstAdatInputGroup; }

private:
    const HwInfoImage& hwinfo;
    ChannelMapEntry inputMap[maxMappedChannels];
    ChannelMapEntry outputMap[maxMappedChannels];
    int firstAdatOutputGroup = -1;
    int firstAdatInputGroup = -1;
};

class AsioStream
{
public:
    // Opens the device; hostFlag belongs to the driver object and changes names only.
    AsioStream(AsioDevice& device, const bool& hostFlag);
    ~AsioStream();
    AsioStream(const AsioStream&) = delete;
    AsioStream& operator=(const AsioStream&) = delete;

    // Channels the passes serve at this rate, never more than the single-rate counts.
    void setSampleRate(int rate);
    void setBufferSize(std::int32_t samples) { bufferSize = samples; }
    // Both halves of every channel's buffer at the single-rate channel counts, zeroed;
    // false when out of memory. Addresses handed out before are invalid from now on.
    bool allocateBuffers();
    // The channel's two halves (buffer size samples each, one after the other); null
    // before allocateBuffers or for a channel the device lacks. Only a reserved output
    // (and every input asked for) is served by the passes.
    std::int32_t* outputBufferAddress(std::uint32_t c, bool reserved);
    std::int32_t* inputBufferAddress(std::uint32_t c);
    void freeBuffers();
    // The block may be looked at from any of the host's threads (getSamplePosition) while
    // disposeBuffers clears it.
    void setBlock(std::uint8_t* streamBlock) { mappedBlock.store(streamBlock); }
    std::uint8_t* getBlock() const { return mappedBlock.load(); }
    bool start();
    bool stop();
    void stopHook() {}     // called as the stream thread stops; it does nothing
    bool isMaster() const; // false until the stream block is set
    // The passes between the stream block's frames and the host buffers, `offset` samples
    // into each: inputs on the ASIO thread (checked while one runs), outputs on the host's
    // output-ready call.
    // A negative start index in the block (frames withheld) leaves the buffers alone.
    void readInputs(std::int32_t offset);
    void writeOutputs(std::int32_t offset);
    void release(); // closes the device and frees the buffers
    // With two devices or more the name starts with the device's unique name.
    void getChannelName(std::uint32_t deviceCount, char* destination, std::size_t size,
                        bool isInput, std::uint32_t channel) const;

    AsioDevice& getDevice() const { return device; }
    std::uint32_t outputChannels1x() const { return outputs1x; }
    std::uint32_t inputChannels1x() const { return inputs1x; }
    // Whether a host buffer is registered for the channel's copy.
    bool hasBuffer(bool isInput, std::uint32_t c) const;
    const AsioChannelMap& map() const { return channelMap; }

    bool hasActiveOutputs = false;
    bool readsInputs = false;

    // The block's period counter and period time stamp: a period the driver published
    // changes one of them. Read while the driver was publishing (not stable), the stamp may
    // already be the next period's and only the counter tells. With them the master flag,
    // which only a stable read tells for sure.
    struct PeriodMark
    {
        std::uint32_t counter = 0;
        std::int64_t stamp = 0;
        bool stable = true;
        bool master = false;
        bool movedFrom(const PeriodMark& last) const
        {
            if (!stable || !last.stable)
                return counter != last.counter;
            return counter != last.counter || stamp != last.stamp;
        }
    };
    PeriodMark periodMark() const; // zeros without block; read under the sequence word
    // The stream thread's watch over the device, set up by start before the thread runs:
    // the mark it saw last and how many period signals in a row left it unchanged.
    PeriodMark lastMark;
    std::uint32_t stalls = 0;
    // The device went away while streaming (its periods stopped, or it no longer answers).
    std::atomic<bool> lost{false};

private:
    void composeName(char* out, std::size_t size, bool isInput, std::uint32_t c) const;

    AsioDevice& device;
    const bool& hostFlag;
    std::uint32_t outputs1x, inputs1x;
    // A rate change sets them while the passes run.
    std::atomic<std::uint32_t> outputChannels{0}, inputChannels{0};
    std::uint8_t* memory = nullptr;
    std::int32_t* outputBuffers[64] = {};
    std::int32_t* inputBuffers[64] = {};
    // The channels whose buffers are registered, in order, so that a pass need not look.
    struct ChannelList
    {
        std::uint8_t channels[64] = {};
        std::uint32_t size = 0;
        void add(std::uint32_t c);
        std::uint32_t below(std::uint32_t limit) const; // how many of them are below limit
    };
    ChannelList outputList, inputList;
    std::atomic<std::uint8_t*> mappedBlock{nullptr};
    std::int32_t bufferSize = 0;
    AsioChannelMap channelMap;
};
} // namespace asio
