/*
 * Keeps a locked copy of one device's 3,348-word image and the per-window values beside it.
 * readFromDevice fills the image: it reads the flash CRC once, pulls the session in blocks, swaps
 * the byte region, checks the size word, terminates the aliases and stores a fresh CRC. hasChanged
 * compares a newly computed CRC with the flash CRC that this read recorded. Each accessor takes
 * the state's lock; the nested calls rely on juce::CriticalSection being re-entrant.
 * loadProperties and saveProperties move the gang masks, aliases and last folder to and from a
 * properties file.
 */
#include "console/state/ConsoleState.h"

#include "device/Encodings.h"
#include "platform/Clock.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace
{
// One time limit for two loops: retrying the flash CRC read, and a block loop that has made no
// progress.
constexpr std::uint32_t readRetryMs = 2000;
constexpr int blockWords = zhw::maxTransferWords;

int cell(int input, int output)
{
    // Row-major with 40 columns: input 2, output 3 gives cell 83.
    return input * image::channels + output;
}

// Counts from the capability record, held to what the image has room for.
int imageChannels(int count)
{
    // A record that reports 64 channels gives 40, and a negative count gives 0, so loops over it
    // stay inside the arrays.
    return std::clamp(count, 0, image::channels);
}
} // namespace

void storeUtf8Name(std::uint8_t* field, int maxText, const juce::String& name)
{
    // Zeroes all maxText + 1 bytes, so the terminator and any unused tail are zero whatever length
    // is copied.
    std::memset(field, 0, static_cast<std::size_t>(maxText) + 1);
    const juce::CharPointer_UTF8 utf8 = name.toUTF8();
    const auto* text = reinterpret_cast<const std::uint8_t*>(utf8.getAddress());
    const int length = static_cast<int>(std::strlen(utf8.getAddress()));
    int n = std::min(length, maxText);
    // Back off to the start of the character that would be split.
    while (n > 0 && n < length && (text[n] & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text, static_cast<std::size_t>(n));
}

ConsoleState::ConsoleState(zhw* d) : device(d)
{
    // Every other word starts at zero, so a state that is never read still holds a sample rate.
    setWord(image::sampleRate, image::defaultSampleRate);
}

//==============================================================================
int ConsoleState::readFromDevice()
{
    // Cleared first, so every early return below leaves both false.
    imageWhole = false;
    readComplete = false;
    // A missing device reports 1, the same code as a wrong size word.
    if (device == nullptr)
        return 1;

    bool swap = true;
    std::uint32_t base = 0;
    // The CRC is the word 4 bytes past the session base, the same offset as image::crc. It is
    // retried while the result is negative, for up to readRetryMs; on failure flashCrc keeps its
    // old value.
    if (device->getSessionBase(base) == hwResultDone)
    {
        const std::uint32_t start = platform::milliseconds();
        std::uint32_t crc = 0;
        HwCommandResult r;
        do
            r = device->readFlash(base + 4, 1, &crc);
        while (r < 0 && platform::milliseconds() - start < readRetryMs);
        if (r == hwResultDone)
            flashCrc = crc;
    }

    int offset = 0;
    int remaining = image::words;
    std::uint32_t lastProgress = platform::milliseconds();
    HwCommandResult result = hwResultDone;
    // A negative result leaves offset and remaining as they were, and continue goes straight to
    // the loop test, so the same block is asked for again. The time-out counts from the last block
    // that brought words, so a slow but moving read is not cut short.
    do
    {
        if (platform::milliseconds() - lastProgress >= readRetryMs)
            break;
        const int asked = std::min(remaining, blockWords);
        int n = asked;
        result = device->readSessionBlock(offset, n, words + offset);
        if (result < 0)
            continue;
        if (result > 0)
        {
            // A refused block: what was read stays, unswapped, and goes to the size check.
            swap = false;
            result = hwResultDone;
            break;
        }
        // Holds the count the device reports to what was asked, so offset never passes the block
        // and remaining never grows.
        n = std::clamp(n, 0, asked);
        offset += n;
        remaining -= n;
        if (n > 0)
            lastProgress = platform::milliseconds();
    } while (remaining > 0);

    // After a time-out this returns the last negative retry result; a time-out after good results
    // falls through with remaining above zero.
    if (result != hwResultDone)
        return result;
    // Set before the size check, so it can be true while the size word is still wrong.
    readComplete = remaining == 0 && swap;
    // Reverses each 4-byte group of the byte region so its arrays read in byte order; a refused
    // read leaves them as read.
    if (swap)
        swapByteRegion();
    // The first word must be the image's word count, 3348; otherwise imageWhole stays false.
    if (getWord(image::size) != static_cast<std::uint32_t>(image::words))
        return 1;
    // Terminating changes bytes the CRC covers, so it must come before the CRC is computed.
    terminateAliases();
    setWord(image::crc, computeCrc());
    imageWhole = remaining == 0 && swap;
    return 0;
}

std::uint32_t ConsoleState::computeCrc() const
{
    const juce::ScopedLock sl(lock);
    // zlib CRC-32 over bytes 8 to the end: the size and CRC words are left out, so storing the CRC
    // does not change it.
    const uLong crc = ::crc32(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(
        ::crc32(crc, data() + image::crcStart, static_cast<uInt>(image::bytes - image::crcStart)));
}

bool ConsoleState::hasChanged()
{
    const juce::ScopedLock sl(lock);
    const std::uint32_t c = computeCrc();
    setWord(image::crc, c);
    return c != flashCrc;
}

// Only input and output entries get a forced zero in their last name byte; playback entries keep
// theirs, which getName allows for.
void ConsoleState::terminateAliases()
{
    const juce::ScopedLock sl(lock);
    for (int n = 0; n < image::channels; ++n)
    {
        entry(image::inputEntries, n)[image::entryBytes - 1] = 0;
        entry(image::outputEntries, n)[image::entryBytes - 1] = 0;
    }
}

void ConsoleState::swapByteRegion()
{
    const juce::ScopedLock sl(lock);
    swapDwords(data() + image::byteRegion, image::bytes - image::byteRegion);
}

void ConsoleState::swapDwords(void* buffer, int byteCount)
{
    if (byteCount <= 0)
        return;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Rounds up to whole words: 6 bytes swap 2 words, touching 8 bytes, so the buffer must hold
    // byteCount rounded up to a multiple of 4. The image's byte region, 6,080 bytes, is a whole
    // number of words.
    const int wordCount = (byteCount + 3) / 4;
    for (int w = 0; w < wordCount; ++w)
    {
        std::uint8_t* p = bytes + w * 4;
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

//==============================================================================
std::uint32_t ConsoleState::getWord(int byteOffset) const
{
    const juce::ScopedLock sl(lock);
    // The offset is divided by 4, so offset 13 reads word 3, the flags word at 12.
    return words[byteOffset / 4];
}

void ConsoleState::setWord(int byteOffset, std::uint32_t value)
{
    const juce::ScopedLock sl(lock);
    words[byteOffset / 4] = value;
}

std::uint8_t ConsoleState::getByte(int byteOffset) const
{
    const juce::ScopedLock sl(lock);
    return data()[byteOffset];
}

void ConsoleState::setByte(int byteOffset, std::uint8_t value)
{
    const juce::ScopedLock sl(lock);
    data()[byteOffset] = value;
}

void ConsoleState::changeByteBits(int byteOffset, std::uint8_t mask, bool on)
{
    const juce::ScopedLock sl(lock);
    std::uint8_t& b = data()[byteOffset];
    b = static_cast<std::uint8_t>(on ? (b | mask) : (b & ~mask));
}

void ConsoleState::readBytes(int byteOffset, void* destination, int count) const
{
    const juce::ScopedLock sl(lock);
    std::memcpy(destination, data() + byteOffset, static_cast<std::size_t>(count));
}

void ConsoleState::writeBytes(int byteOffset, const void* source, int count)
{
    const juce::ScopedLock sl(lock);
    std::memcpy(data() + byteOffset, source, static_cast<std::size_t>(count));
}

void ConsoleState::copyImage(std::uint32_t* destination) const
{
    const juce::ScopedLock sl(lock);
    std::memcpy(destination, words, image::bytes);
}

// Counts bit 1 of each monitor flag byte plus each playback entry's byte 1. The counts are clamped
// before the lock is taken.
int ConsoleState::countSolos(int inputs, int outputs) const
{
    inputs = imageChannels(inputs);
    outputs = imageChannels(outputs);
    const juce::ScopedLock sl(lock);
    int n = 0;
    for (int o = 0; o < outputs; ++o)
    {
        for (int i = 0; i < inputs; ++i)
            if ((data()[image::monitorFlags + cell(i, o)] & 2) != 0)
                ++n;
        if (entry(image::playbackEntries, o)[1] != 0)
            ++n;
    }
    return n;
}

std::uint32_t ConsoleState::getLoadCount() const
{
    const juce::ScopedLock sl(lock);
    return loads;
}

void ConsoleState::noteLoad()
{
    const juce::ScopedLock sl(lock);
    ++loads;
}

std::int32_t ConsoleState::getDriverSampleRate() const
{
    const juce::ScopedLock sl(lock);
    return driverSampleRate;
}

void ConsoleState::setDriverSampleRate(std::int32_t rate)
{
    const juce::ScopedLock sl(lock);
    driverSampleRate = rate;
}

// The mixer values are read and stored by the message thread and the hardware thread alike.
float ConsoleState::getMonitorGain(int input, int output) const
{
    const juce::ScopedLock sl(lock);
    return gainToDb(words[image::monitorGain / 4 + cell(input, output)]);
}

void ConsoleState::setMonitorGain(int input, int output, float dB)
{
    const juce::ScopedLock sl(lock);
    words[image::monitorGain / 4 + cell(input, output)] = dbToGain(dB);
}

std::uint32_t ConsoleState::getMonitorGainWord(int input, int output) const
{
    const juce::ScopedLock sl(lock);
    return words[image::monitorGain / 4 + cell(input, output)];
}

void ConsoleState::setMonitorGainWord(int input, int output, std::uint32_t gain)
{
    const juce::ScopedLock sl(lock);
    words[image::monitorGain / 4 + cell(input, output)] = gain;
}

float ConsoleState::getMonitorPan(int input, int output) const
{
    const juce::ScopedLock sl(lock);
    // A pair's pan lives on its even output: output 5 reads cell 4.
    return panToFloat(data()[image::monitorPan + cell(input, output & ~1)]);
}

void ConsoleState::setMonitorPan(int input, int output, float position)
{
    const juce::ScopedLock sl(lock);
    const auto pan = static_cast<std::uint8_t>(floatToPan(position));
    // Output 5 writes cells 4 and 5, so both bytes of the pair stay equal.
    const int even = output & ~1;
    data()[image::monitorPan + cell(input, even)] = pan;
    data()[image::monitorPan + cell(input, even + 1)] = pan;
}

float ConsoleState::getOutputGain(int output) const
{
    const juce::ScopedLock sl(lock);
    return gainToDb(words[image::outputGain / 4 + output]);
}

void ConsoleState::setOutputGain(int output, float dB)
{
    const juce::ScopedLock sl(lock);
    words[image::outputGain / 4 + output] = dbToGain(dB);
}

std::uint32_t ConsoleState::getOutputGainWord(int output) const
{
    const juce::ScopedLock sl(lock);
    return words[image::outputGain / 4 + output];
}

void ConsoleState::setOutputGainWord(int output, std::uint32_t gain)
{
    const juce::ScopedLock sl(lock);
    words[image::outputGain / 4 + output] = gain;
}

float ConsoleState::getPlaybackGain(int channel) const
{
    const juce::ScopedLock sl(lock);
    return gainToDb(words[image::playbackGain / 4 + channel]);
}

void ConsoleState::setPlaybackGain(int channel, float dB)
{
    const juce::ScopedLock sl(lock);
    words[image::playbackGain / 4 + channel] = dbToGain(dB);
}

std::uint32_t ConsoleState::getPlaybackGainWord(int channel) const
{
    const juce::ScopedLock sl(lock);
    return words[image::playbackGain / 4 + channel];
}

void ConsoleState::setPlaybackGainWord(int channel, std::uint32_t gain)
{
    const juce::ScopedLock sl(lock);
    words[image::playbackGain / 4 + channel] = gain;
}

bool ConsoleState::getPlaybackMute(int channel) const
{
    const juce::ScopedLock sl(lock);
    return entry(image::playbackEntries, channel)[0] != 0;
}

void ConsoleState::setPlaybackMute(int channel, int value)
{
    const juce::ScopedLock sl(lock);
    entry(image::playbackEntries, channel)[0] = static_cast<std::uint8_t>(value & 0xFF);
}

juce::String ConsoleState::getName(int entryBase, int n) const
{
    // A copy with zero padding: the playback entries carry no forced terminator, and a
    // broken UTF-8 sequence must not lead the decoder past the field.
    char text[image::nameBytes + 4] = {};
    // readBytes takes the lock itself. The buffer is 4 bytes longer than the field and starts
    // zeroed, so strnlen stops at 22 at most.
    readBytes(entryBase + n * image::entryBytes + image::nameOffset, text, image::nameBytes);
    auto length = static_cast<int>(::strnlen(text, image::nameBytes));
    // Names come from the device and from files: keep the part that is valid UTF-8.
    while (length > 0 && !juce::CharPointer_UTF8::isValidString(text, length))
        --length;
    return juce::String::fromUTF8(text, length);
}

void ConsoleState::setName(int entryBase, int n, const juce::String& name)
{
    const juce::ScopedLock sl(lock);
    // The lock is held across the whole store, because storeUtf8Name writes through entry() and
    // not through an accessor.
    storeUtf8Name(entry(entryBase, n) + image::nameOffset, image::maxNameText, name);
}

juce::String ConsoleState::getInputAlias(int n) const
{
    return getName(image::inputEntries, n);
}

void ConsoleState::setInputAlias(int n, const juce::String& name)
{
    setName(image::inputEntries, n, name);
}

juce::String ConsoleState::getOutputAlias(int n) const
{
    return getName(image::outputEntries, n);
}

void ConsoleState::setOutputAlias(int n, const juce::String& name)
{
    setName(image::outputEntries, n, name);
}

juce::String ConsoleState::getPlayAlias(int n) const
{
    return getName(image::playbackEntries, n);
}

void ConsoleState::setPlayAlias(int n, const juce::String& name)
{
    setName(image::playbackEntries, n, name);
}

//==============================================================================
bool ConsoleState::testFlags(std::uint32_t mask) const
{
    const juce::ScopedLock sl(lock);
    return (getWord(image::flags) & mask) != 0;
}

void ConsoleState::setFlags(std::uint32_t mask)
{
    const juce::ScopedLock sl(lock);
    // Reads and writes the flags word under one holding of the lock, so a concurrent setFlags or
    // clearFlags on another thread cannot lose bits.
    setWord(image::flags, getWord(image::flags) | mask);
}

void ConsoleState::clearFlags(std::uint32_t mask)
{
    const juce::ScopedLock sl(lock);
    setWord(image::flags, getWord(image::flags) & ~mask);
}

bool ConsoleState::isAutoChargeOn() const
{
    return testFlags(image::flagAutoCharge);
}

std::int32_t ConsoleState::getAutoChargeDelay() const
{
    const juce::ScopedLock sl(lock);
    // The delay shares the first word of the routing map.
    return static_cast<std::int32_t>(getWord(image::routingMap));
}

void ConsoleState::setAutoCharge(bool on, std::int32_t seconds)
{
    const juce::ScopedLock sl(lock);
    const std::uint32_t flags = getWord(image::flags);
    // Changes the flag and the delay under one holding of the lock, so readers see the two
    // together.
    setWord(image::flags, on ? (flags | image::flagAutoCharge) : (flags & ~image::flagAutoCharge));
    setWord(image::routingMap, static_cast<std::uint32_t>(seconds));
}

std::int32_t ConsoleState::getDigitalMode() const
{
    return static_cast<std::int32_t>(getWord(image::digitalMode));
}

void ConsoleState::setDigitalMode(std::int32_t mode)
{
    setWord(image::digitalMode, static_cast<std::uint32_t>(mode));
}

bool ConsoleState::isGanged(std::int32_t mask, int channel)
{
    // One bit per stereo pair: channels 4 and 5 both test bit 2. A mask of -1 gangs every pair.
    return (static_cast<std::uint32_t>(mask) & (1u << (channel / 2))) != 0;
}

void ConsoleState::setGanged(std::int32_t& mask, bool on, int channel)
{
    const std::uint32_t bit = 1u << (channel / 2);
    const auto m = static_cast<std::uint32_t>(mask);
    mask = static_cast<std::int32_t>(on ? (m | bit) : (m & ~bit));
}

//==============================================================================
void ConsoleState::loadProperties(juce::PropertiesFile& properties)
{
    // A missing key gives -1, which gangs every pair.
    inputGangs = properties.getIntValue("input gangs", -1);
    outputGangs = properties.getIntValue("output gangs", -1);
    playbackGangs = properties.getIntValue("playback gangs", -1);
    if (device != nullptr)
    {
        const HwInfoCaps& caps = device->getCaps();
        for (int n = 0; n < imageChannels(caps.getRecordChannels()); ++n)
            setInputAlias(n, properties.getValue(juce::String::formatted("input alias %d", n)));
        for (int n = 0; n < imageChannels(caps.getMixerOutputs()); ++n)
            setOutputAlias(n, properties.getValue(juce::String::formatted("output alias %d", n)));
        // The playback count is the one for 48,000 Hz, the same count saveProperties uses, so the
        // keys written and read match.
        for (int n = 0; n < imageChannels(caps.getPlaybackChannels(48000)); ++n)
            setPlayAlias(n, properties.getValue(juce::String::formatted("play alias %d", n)));
    }
    mostRecentFolder = properties.getValue("most recent folder");
}

void ConsoleState::saveProperties(juce::PropertiesFile& properties) const
{
    properties.setValue("input gangs", inputGangs);
    properties.setValue("output gangs", outputGangs);
    properties.setValue("playback gangs", playbackGangs);
    if (device != nullptr)
    {
        const HwInfoCaps& caps = device->getCaps();
        for (int n = 0; n < imageChannels(caps.getRecordChannels()); ++n)
            properties.setValue(juce::String::formatted("input alias %d", n), getInputAlias(n));
        for (int n = 0; n < imageChannels(caps.getMixerOutputs()); ++n)
            properties.setValue(juce::String::formatted("output alias %d", n), getOutputAlias(n));
        for (int n = 0; n < imageChannels(caps.getPlaybackChannels(48000)); ++n)
            properties.setValue(juce::String::formatted("play alias %d", n), getPlayAlias(n));
    }
    properties.setValue("most recent folder", mostRecentFolder);
}
