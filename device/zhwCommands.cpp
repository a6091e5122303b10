// The device commands. Each writes only the frame words it names: the driver and the
// device see whatever the previous request or reply left in the rest of the frame.
#include "device/zhw.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace
{
// Passes the int's bits on unchanged as a 32-bit word: -1 becomes 0xFFFFFFFF, the value setClock
// sends to leave a part unchanged.
std::uint32_t word(int value)
{
    return static_cast<std::uint32_t>(value);
}

// getSessionBase resends for at most this long while the device asks for another try.
constexpr std::uint32_t sessionBaseRetryMs = 2000;

// Keeps a word count within one transfer: -3 gives 0, 100 gives 64.
int boundedWords(int words)
{
    return std::clamp(words, 0, zhw::maxTransferWords);
}
} // namespace

// The request is 36 bytes, the header plus p0 and p1; as in every command here, request bytes are
// four per length word plus four (length 8 gives 36).
HwCommandResult zhw::channelSet(HwCommandCategory category, std::uint32_t command, int channel,
                                std::uint32_t value, std::uint32_t replyBytes)
{
    const juce::ScopedLock sl(lock);
    setHeader(8, category, command);
    frame.p[0] = word(channel);
    frame.p[1] = value;
    // The reply size defaults to 36 bytes, which brings p0 and p1 back; setOutputNominal asks for
    // 28, a reply with no parameter words.
    return send(36, replyBytes);
}

HwCommandResult zhw::channelGet(HwCommandCategory category, std::uint32_t command, int channel,
                                std::uint32_t& value)
{
    const juce::ScopedLock sl(lock);
    setHeader(8, category, command);
    frame.p[0] = word(channel);
    const HwCommandResult result = send(36, 36);
    // p1 is read whatever the result: this request does not set it, so after a failed send it
    // holds whatever the frame last carried.
    value = frame.p[1];
    return result;
}

// Length 9 gives 40 bytes each way: the header plus p0 to p2.
HwCommandResult zhw::cellSet(std::uint32_t command, int input, int output, std::uint32_t value)
{
    const juce::ScopedLock sl(lock);
    setHeader(9, CatMonitorMix, command);
    frame.p[0] = word(input);
    frame.p[1] = word(output);
    frame.p[2] = value;
    return send(40, 40);
}

HwCommandResult zhw::cellGet(std::uint32_t command, int input, int output, std::uint32_t& value)
{
    const juce::ScopedLock sl(lock);
    setHeader(9, CatMonitorMix, command);
    frame.p[0] = word(input);
    frame.p[1] = word(output);
    const HwCommandResult result = send(40, 40);
    // As in channelGet, p2 is read whatever the result.
    value = frame.p[2];
    return result;
}

// Only a done result is changed, and only when the frame's status says busy; retry, failed and
// refused pass through as send returned them.
HwCommandResult zhw::valueReply(HwCommandResult result) const
{
    // A busy device answers without its values: those words are the request's echo.
    if (result == hwResultDone && frame.result == DeviceStatusBusy)
        return hwResultRetry;
    return result;
}

//==============================================================================
HwCommandResult zhw::refreshHwInfo(std::uint32_t& armVersion)
{
    const juce::ScopedLock sl(lock);
    // Length 6 sends no parameters; the reply is the 28-byte header followed by the hardware
    // information image, whose words land in frame.p at the hwinfo offsets.
    setHeader(6, CatHwInfo, 0);
    const HwCommandResult result = valueReply(send(28, 28 + hwInfoImageBytes));
    // Through valueReply a busy answer becomes a retry, so armVersion and the capability record
    // change only when the device delivered its words.
    if (result == hwResultDone)
    {
        // Only the firmware versions can change while the device stays connected.
        armVersion = frame.p[hwinfo::armVersion];
        // The rest of the capability record keeps what the constructor read.
        caps->setWord(hwinfo::dspVersion, frame.p[hwinfo::dspVersion]);
        caps->setWord(hwinfo::armVersion, frame.p[hwinfo::armVersion]);
        caps->setWord(hwinfo::fpgaVersion, frame.p[hwinfo::fpgaVersion]);
    }
    return result;
}

HwCommandResult zhw::readSessionBlock(int wordOffset, int& count, std::uint32_t* destination)
{
    const juce::ScopedLock sl(lock);
    setHeader(8, CatHwInfo, 3);
    frame.p[0] = word(wordOffset);
    frame.p[1] = word(count);
    // 292 reply bytes are the 28-byte header, p0 and p1, and the 64 words of one full transfer.
    const HwCommandResult result = valueReply(send(36, 292));
    if (result == hwResultDone)
    {
        // The device's count is not trusted beyond what was asked for.
        const std::uint32_t asked = word(boundedWords(count));
        const std::uint32_t delivered = std::min(frame.p[1], asked);
        // destination must have room for up to the clamped count of words.
        std::memcpy(destination, &frame.p[2], delivered * 4);
        count = static_cast<int>(delivered);
    }
    return result;
}

//==============================================================================
HwCommandResult zhw::eraseFlash(std::uint32_t address)
{
    const juce::ScopedLock sl(lock);
    setHeader(7, CatFlash, 0);
    frame.p[0] = address;
    // No valueReply here: a busy answer counts as done, and getFlashStatus is where the device's
    // readiness shows.
    return send(32, 308);
}

HwCommandResult zhw::readFlash(std::uint32_t address, int words, std::uint32_t* destination)
{
    const juce::ScopedLock sl(lock);
    setHeader(8, CatFlash, 1);
    frame.p[0] = address;
    // The count goes out unclamped, but at most 64 words are copied back: asking 100 copies 256
    // bytes.
    frame.p[1] = word(words);
    const HwCommandResult result = valueReply(send(36, 308));
    if (result == hwResultDone)
        std::memcpy(destination, &frame.p[2], static_cast<std::size_t>(boundedWords(words)) * 4);
    return result;
}

HwCommandResult zhw::writeFlash(std::uint32_t address, int words, const std::uint32_t* source)
{
    const juce::ScopedLock sl(lock);
    const int n = boundedWords(words);
    // The driver expects length 72 whatever the number of words.
    setHeader(72, CatFlash, 2);
    frame.p[0] = address;
    frame.p[1] = word(n);
    std::memcpy(&frame.p[2], source, static_cast<std::size_t>(n) * 4);
    // Only the first 64 source words go out; larger writes must be split into maxTransferWords
    // pieces. With 64 words the request is 292 bytes, the size a length of 72 stands for; fewer
    // words send a shorter buffer.
    return send(word(36 + 4 * n), 308);
}

HwCommandResult zhw::getFlashStatus(bool& ready)
{
    const juce::ScopedLock sl(lock);
    // Length 8 with no parameters: the size the driver expects for this command.
    setHeader(8, CatFlash, 3);
    const HwCommandResult result = send(28, 308);
    // ready is left untouched when the request did not go through.
    if (result != hwResultDone)
        return result;
    // The one command that tells a busy device from a done one.
    ready = frame.result == 0;
    return hwResultDone;
}

HwCommandResult zhw::getSessionBase(std::uint32_t& address)
{
    const juce::ScopedLock sl(lock);
    // The device lock stays held across every retry, so other commands on this device wait up to
    // about two seconds.
    const std::uint32_t start = platform::milliseconds();
    HwCommandResult result;
    do
    {
        // The header is rewritten on each pass because the previous reply overwrote the frame.
        setHeader(6, CatFlash, 4);
        result = send(28, 32);
        // address takes p0 on every pass, so after a failure it holds whatever the frame carried.
        address = frame.p[0];
    } while (result < 0 && platform::milliseconds() - start < sessionBaseRetryMs);
    return result;
}

HwCommandResult zhw::setFlashLock(bool on)
{
    // DSP devices guard their flash themselves.
    if (caps->hasDsp())
        return hwResultDone;
    const juce::ScopedLock sl(lock);
    setHeader(7, CatFlash, 5);
    frame.p[0] = on ? 1u : 0u;
    return send(32, 308);
}

//==============================================================================
HwCommandResult zhw::setClock(int rate, int source)
{
    const juce::ScopedLock sl(lock);
    setHeader(9, CatDeviceControl, 0);
    // The parameter order is swapped on the wire: source goes in p0, rate in p1.
    frame.p[0] = word(source);
    frame.p[1] = word(rate);
    frame.p[2] = 0;
    // A 28-byte reply carries no parameters back.
    return send(40, 28);
}

HwCommandResult zhw::getClock(int& rate, int& source)
{
    const juce::ScopedLock sl(lock);
    setHeader(6, CatDeviceControl, 1);
    const HwCommandResult result = send(28, 40);
    // Both outputs are written whatever the result.
    source = static_cast<int>(frame.p[0]);
    rate = static_cast<int>(frame.p[1]);
    return result;
}

HwCommandResult zhw::changeFlags(std::uint32_t bitsToSet, std::uint32_t bitsToClear)
{
    const juce::ScopedLock sl(lock);
    setHeader(8, CatDeviceControl, 3);
    frame.p[0] = bitsToSet;
    frame.p[1] = bitsToClear;
    return send(36, 28);
}

HwCommandResult zhw::getFlags(int& flags)
{
    const juce::ScopedLock sl(lock);
    // Preset so that a failed request reports -1.
    flags = -1;
    setHeader(6, CatDeviceControl, 4);
    const HwCommandResult result = send(28, 32);
    if (result == hwResultDone)
        flags = static_cast<int>(frame.p[0]);
    return result;
}

HwCommandResult zhw::identify()
{
    const juce::ScopedLock sl(lock);
    setHeader(6, CatDeviceControl, 5);
    return send(28, 28);
}

//==============================================================================
HwCommandResult zhw::setOutputGain(int output, float dB)
{
    // The decibels become an 8.24 gain word before the raw-word command goes out.
    return setOutputGainWord(output, dbToGain(dB));
}

HwCommandResult zhw::setOutputGainWord(int output, std::uint32_t gain)
{
    return channelSet(CatPhysOutput, 0, output, gain);
}

HwCommandResult zhw::getOutputGain(int output, float& dB)
{
    std::uint32_t gain = 0;
    const HwCommandResult result = getOutputGainWord(output, gain);
    // The decibels are converted whatever the result, from the word channelGet left.
    dB = gainToDb(gain);
    return result;
}

HwCommandResult zhw::getOutputGainWord(int output, std::uint32_t& gain)
{
    return channelGet(CatPhysOutput, 1, output, gain);
}

HwCommandResult zhw::setOutputMute(int output, int value)
{
    return channelSet(CatPhysOutput, 2, output, word(value));
}

HwCommandResult zhw::getOutputMute(int output, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = channelGet(CatPhysOutput, 3, output, v);
    value = static_cast<int>(v);
    return result;
}

HwCommandResult zhw::setOutputNominal(int output, int value)
{
    return channelSet(CatPhysOutput, 8, output, word(value), 28);
}

HwCommandResult zhw::getOutputNominal(int output, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = channelGet(CatPhysOutput, 9, output, v);
    value = static_cast<int>(v);
    return result;
}

HwCommandResult zhw::setInputNominal(int input, int value)
{
    return channelSet(CatPhysInput, 8, input, word(value));
}

HwCommandResult zhw::getInputNominal(int input, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = channelGet(CatPhysInput, 9, input, v);
    value = static_cast<int>(v);
    return result;
}

//==============================================================================
HwCommandResult zhw::sendPlaybackGain(int channel, float dB)
{
    return sendPlaybackGainWord(channel, dbToGain(dB));
}

HwCommandResult zhw::sendPlaybackGainWord(int channel, std::uint32_t gain)
{
    // Command numbers pair a set with the get that follows it: 0 and 1 gain, 2 and 3 mute, 4 and 5
    // solo, the same numbering the monitor cells use, with pan at 6 and 7.
    return channelSet(CatPlaybackMix, 0, channel, gain);
}

HwCommandResult zhw::getPlaybackGain(int channel, float& dB)
{
    std::uint32_t gain = 0;
    const HwCommandResult result = getPlaybackGainWord(channel, gain);
    dB = gainToDb(gain);
    return result;
}

HwCommandResult zhw::getPlaybackGainWord(int channel, std::uint32_t& gain)
{
    return channelGet(CatPlaybackMix, 1, channel, gain);
}

HwCommandResult zhw::sendPlaybackMute(int channel, int value)
{
    return channelSet(CatPlaybackMix, 2, channel, word(value));
}

HwCommandResult zhw::getPlaybackMute(int channel, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = channelGet(CatPlaybackMix, 3, channel, v);
    value = static_cast<int>(v);
    return result;
}

HwCommandResult zhw::setPlaybackSolo(int channel, int value)
{
    return channelSet(CatPlaybackMix, 4, channel, word(value));
}

HwCommandResult zhw::getPlaybackSolo(int channel, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = channelGet(CatPlaybackMix, 5, channel, v);
    value = static_cast<int>(v);
    return result;
}

//==============================================================================
HwCommandResult zhw::setMonitorGain(int input, int output, float dB)
{
    return setMonitorGainWord(input, output, dbToGain(dB));
}

HwCommandResult zhw::setMonitorGainWord(int input, int output, std::uint32_t gain)
{
    return cellSet(0, input, output, gain);
}

HwCommandResult zhw::getMonitorGain(int input, int output, float& dB)
{
    std::uint32_t gain = 0;
    const HwCommandResult result = getMonitorGainWord(input, output, gain);
    dB = gainToDb(gain);
    return result;
}

HwCommandResult zhw::getMonitorGainWord(int input, int output, std::uint32_t& gain)
{
    return cellGet(1, input, output, gain);
}

HwCommandResult zhw::setMonitorMute(int input, int output, int value)
{
    return cellSet(2, input, output, word(value));
}

HwCommandResult zhw::getMonitorMute(int input, int output, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = cellGet(3, input, output, v);
    value = static_cast<int>(v);
    return result;
}

HwCommandResult zhw::setMonitorSolo(int input, int output, int value)
{
    return cellSet(4, input, output, word(value));
}

HwCommandResult zhw::getMonitorSolo(int input, int output, int& value)
{
    std::uint32_t v = 0;
    const HwCommandResult result = cellGet(5, input, output, v);
    value = static_cast<int>(v);
    return result;
}

HwCommandResult zhw::setMonitorPan(int input, int output, float position)
{
    // The position is turned into the device's pan word by floatToPan; getMonitorPan turns it back
    // with panToFloat.
    return cellSet(6, input, output, floatToPan(position));
}

HwCommandResult zhw::getMonitorPan(int input, int output, float& position)
{
    std::uint32_t pan = 0;
    const HwCommandResult result = cellGet(7, input, output, pan);
    position = panToFloat(pan);
    return result;
}

//==============================================================================
HwCommandResult zhw::setDigitalMode(int mode)
{
    const juce::ScopedLock sl(lock);
    // Length 7 carries one parameter, p0; the reply is 28 bytes with no parameters.
    setHeader(7, CatIoConfig, 2);
    frame.p[0] = word(mode);
    return send(32, 28);
}

HwCommandResult zhw::getDigitalMode(int& mode)
{
    const juce::ScopedLock sl(lock);
    setHeader(6, CatIoConfig, 3);
    const HwCommandResult result = send(28, 32);
    // mode changes only when the request went through.
    if (result == hwResultDone)
        mode = static_cast<int>(frame.p[0]);
    return result;
}

HwCommandResult zhw::setPhantomPower(int value)
{
    const juce::ScopedLock sl(lock);
    setHeader(7, CatIoConfig, 4);
    frame.p[0] = word(value);
    return send(32, 28);
}

HwCommandResult zhw::getPhantomPower(int& value)
{
    const juce::ScopedLock sl(lock);
    setHeader(6, CatIoConfig, 5);
    const HwCommandResult result = send(28, 32);
    if (result == hwResultDone)
        value = static_cast<int>(frame.p[0]);
    return result;
}

HwCommandResult zhw::setIsocMap(const std::uint32_t* map)
{
    const juce::ScopedLock sl(lock);
    setHeader(76, CatIoConfig, 6);
    // map must hold 70 words; 280 bytes plus the 28-byte header make the 308-byte full frame.
    std::memcpy(frame.p, map, isocMapWords * 4);
    return send(308, 28);
}

HwCommandResult zhw::getIsocMap(std::uint32_t* map)
{
    const juce::ScopedLock sl(lock);
    // The full frame goes out, but only the map's first two words are ours.
    setHeader(76, CatIoConfig, 7);
    // The caller's first two words select what the device returns.
    frame.p[0] = map[0];
    frame.p[1] = map[1];
    const HwCommandResult result = send(308, 308);
    if (result == hwResultDone)
        std::memcpy(map, frame.p, isocMapWords * 4);
    return result;
}

//==============================================================================
HwCommandResult zhw::setGuitarMode(int mode)
{
    const juce::ScopedLock sl(lock);
    setHeader(7, CatGuitar, 6);
    frame.p[0] = word(mode);
    return send(32, 28);
}

HwCommandResult zhw::setGuitarCharging(int chargeNow, int autoCharge, int delaySeconds)
{
    const juce::ScopedLock sl(lock);
    setHeader(9, CatGuitar, 7);
    // Only the low byte of each flag goes out: 1 stays 1, 256 becomes 0, 257 becomes 1.
    frame.p[0] = word(chargeNow) & 0xFF;
    frame.p[1] = word(autoCharge) & 0xFF;
    frame.p[2] = word(delaySeconds);
    return send(40, 28);
}

HwCommandResult zhw::getGuitarCharging(bool& chargeNow, bool& autoCharge, int& delaySeconds)
{
    const juce::ScopedLock sl(lock);
    setHeader(6, CatGuitar, 8);
    const HwCommandResult result = send(28, 40);
    // The three outputs change only when the request went through.
    if (result == hwResultDone)
    {
        chargeNow = frame.p[0] != 0;
        autoCharge = frame.p[1] != 0;
        delaySeconds = static_cast<int>(frame.p[2]);
    }
    return result;
}
