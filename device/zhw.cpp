/*
 * Represents one audio device: its capability record, its driver handle and the commands sent
 * through them. The constructor reads the record and a unique name from the device's interface
 * key; a record makes the device valid, sizes the poll reply and makes the volume object. open and
 * close count nested opens and hold the shared handle. Hardware commands fill the one frame member
 * under the re-entrant lock, go out by IOCTL_HW_COMMAND and come back as a HwCommandResult through
 * checkResult, while driver requests use a 64-byte block of their own. poll copies its reply into
 * atomic words that the status and meter getters read without the lock.
 */
#include "device/zhw.h"

#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::uint32_t uniqueNameBytes = 64;
constexpr const char* fallbackName = "Marrowick";
} // namespace

zhw::zhw(const std::string& devicePath, platform::DeviceInterfaceSet& interfaces,
         std::uint32_t interfaceIndex)
    : caps(std::make_unique<HwInfoCaps>()), nativePath(devicePath),
      path(textFromBytes(devicePath.c_str(), devicePath.size()))
{
    // Zeroed so that getters called before the first poll or driver-info request read 0.
    std::memset(&frame, 0, sizeof(frame));
    std::memset(&pollBuffer, 0, sizeof(pollBuffer));
    std::memset(&driverInfo, 0, sizeof(driverInfo));
    for (auto& w : pollWords)
        w.store(0, std::memory_order_relaxed);

    // Without a key neither value is read, and valid is set true only when the record is read.
    if (auto key = interfaces.openKey(interfaceIndex))
    {
        alignas(4) std::uint8_t record[hwInfoImageBytes] = {};
        std::uint32_t size = sizeof(record);
        // A longer value (moreData) is not a record of ours: the device stays invalid.
        if (key->readValue("hwinfo_caps", record, size) == platform::ValueResult::ok)
        {
            // The size is clamped so that setImage never gets more than the 260 bytes of the
            // buffer; a shorter value is passed with its own size.
            caps->setImage(record, std::min<std::uint32_t>(size, sizeof(record)));
            caps->buildChannelMaps();
            valid = true;
        }

        char name[uniqueNameBytes] = {};
        std::uint32_t nameSize = sizeof(name);
        if (key->readValue("unique_name", name, nameSize) == platform::ValueResult::ok)
        {
            // The text ends at the last byte returned, terminator or not.
            nameSize = std::min(nameSize, uniqueNameBytes);
            // Example: a 64-byte name with no terminator loses its last byte to the 0 and keeps 63
            // characters; a name that ends in its terminator loses nothing. A size of 0 is skipped
            // so no byte before the buffer is written.
            if (nameSize > 0)
                name[nameSize - 1] = 0;
            uniqueName = textFromBytes(name, nameSize);
        }
        else
        {
            // Only a failed read of the name falls back to the fixed name; a missing key sets
            // none.
            uniqueName = fallbackName;
        }
    }

    if (valid)
    {
        // One meter word per physical output and input behind 16 words of status.
        const std::uint64_t meters = static_cast<std::uint64_t>(caps->getPhysicalOutputs()) +
                                     static_cast<std::uint64_t>(caps->getPhysicalInputs());
        // Example: 18 outputs and 20 inputs give 38 * 4 + 64 = 216 bytes; counts past 128 meters
        // clamp to sizeof(PollReply), 576 bytes. The 64-bit sum keeps large counts from
        // overflowing.
        pollReplySize =
            static_cast<int>(std::min<std::uint64_t>(meters * 4 + 64, sizeof(PollReply)));
        // Made only for a valid device, after the record is read, since the factory is handed this
        // device before its constructor returns.
        volume = SysVolume::create(*this);
    }
}

zhw::~zhw()
{
    // close undoes a single open; the volume object is then reset while the device it points to is
    // still whole.
    close();
    volume.reset();
}

//==============================================================================
HwCommandResult zhw::checkResult(bool succeeded, const HwCommandFrame& reply)
{
    // Order matters: the device's result is looked at only once the driver status is 0. Example:
    // status 0 with result 12 is done, status 0 with result 5 is refused, and status 0x102 is
    // retry whatever the result.
    if (!succeeded)
        return hwResultFailed;
    if (reply.status == 0 && reply.result == 0)
        return hwResultDone;
    if (reply.status == DriverStatusTimeout || reply.status == DriverStatusBusy)
        return hwResultRetry;
    if (reply.status != 0)
        return hwResultFailed;
    return reply.result == DeviceStatusBusy ? hwResultDone : hwResultRefused;
}

HwCommandResult zhw::transact(const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize)
{
    std::uint32_t returned = 0;
    // A closed device, with a null handle, fails without any call to the driver.
    const bool ok =
        handle != nullptr && handle->control(IOCTL_HW_COMMAND, in, inSize, out, outSize, &returned);
    // A reply shorter than the command's carries stale words where its values belong.
    if (ok && returned < outSize)
        return hwResultFailed;
    // Both reply buffers (the frame and the poll reply) start with the frame's words.
    HwCommandFrame head;
    // Only the status and six header words that checkResult reads are copied; when the call
    // failed, checkResult returns failed before looking at them.
    std::memcpy(&head, out, hwFrameHeaderBytes);
    return checkResult(ok, head);
}

void zhw::setHeader(std::uint32_t length, HwCommandCategory category, std::uint32_t command)
{
    frame.length = length;
    frame.category = category;
    frame.command = command;
}

HwCommandResult zhw::send(std::uint32_t requestBytes, std::uint32_t replyBytes)
{
    // The frame is both request and reply; the byte counts include the status word, so a command
    // of n words after it takes 4 + 4n bytes, 92 for the statistics command.
    return transact(&frame, requestBytes, &frame, replyBytes);
}

std::shared_ptr<platform::DeviceFile> zhw::currentHandle() const
{
    // Returns a copy of the shared pointer, so a caller that skips the device lock keeps the file
    // open for its call even if close runs meanwhile.
    std::lock_guard<std::mutex> guard(handleMutex);
    return handle;
}

bool zhw::driverRequest(platform::DeviceFile* file, DriverRequest& request)
{
    return file != nullptr && file->control(IOCTL_DRIVER_REQUEST, &request, sizeof(request),
                                            &request, sizeof(request), nullptr);
}

//==============================================================================
int zhw::open()
{
    const juce::ScopedLock sl(lock);
    // An invalid device gives 1; a nested open only raises the count and gives 0.
    if (!valid)
        return 1;
    if (openCount > 0)
    {
        ++openCount;
        return 0;
    }

    std::shared_ptr<platform::DeviceFile> file = platform::DeviceFile::open(nativePath);
    if (file == nullptr)
    {
        valid = false; // for good: the console opens no window on it
        return 1;
    }
    {
        // The handle is written under handleMutex as well as the device lock, for readers that go
        // through currentHandle alone.
        std::lock_guard<std::mutex> guard(handleMutex);
        handle = file;
    }
    openCount = 1;

    // Mapping the statistics block happens on the first open only; a failed request does not make
    // open fail.
    DriverRequest request{};
    request.code = MapStatisticsBlock;
    if (driverRequest(file.get(), request))
        statisticsBlock = file->resolveMapped(request.args[0]);
    return 0;
}

void zhw::close()
{
    const juce::ScopedLock sl(lock);
    if (openCount == 0)
        return;
    // Only the last close lets go of the handle; a close with no open does nothing.
    if (--openCount > 0)
        return;
    // The statistics record is mapped through the handle and goes with it.
    statisticsBlock = nullptr;
    std::lock_guard<std::mutex> guard(handleMutex);
    handle.reset();
}

int zhw::getOpenCount() const
{
    const juce::ScopedLock sl(lock);
    return openCount;
}

//==============================================================================
HwCommandResult zhw::poll()
{
    const juce::ScopedLock sl(lock);
    // Length 6 sends the header alone, 28 bytes in all; the reply goes to pollBuffer, cut to
    // pollReplySize, not to the frame.
    setHeader(6, CatHwInfo, 1);
    const HwCommandResult result = transact(&frame, hwFrameHeaderBytes, &pollBuffer,
                                            static_cast<std::uint32_t>(pollReplySize));
    if (result != hwResultDone)
        pollBuffer.pollStatus = 0; // no clock, MIDI or guitar bit survives a failed poll

    // Each word is stored atomically on its own, so a reader may see words from two different
    // polls side by side.
    std::uint32_t words[pollReplyWords];
    std::memcpy(words, &pollBuffer, sizeof(words));
    for (int i = 0; i < pollReplyWords; ++i)
        pollWords[i].store(words[i], std::memory_order_relaxed);
    return result;
}

std::uint32_t zhw::pollWord(std::int64_t word) const
{
    // Word numbers out of range, negative ones included, read as 0.
    if (word < 0 || word >= pollReplyWords)
        return 0;
    return pollWords[word].load(std::memory_order_relaxed);
}

std::uint32_t zhw::getPollStatus() const
{
    // Word 7 follows the status word and the six header words.
    return pollWord(7);
}

bool zhw::isClockDetected(int source) const
{
    // Each source 0 to 31 is one bit of the status word.
    return source >= 0 && source < 32 && (getPollStatus() & (1u << source)) != 0;
}

int zhw::isMidiInActive(int port) const
{
    if (port < 0 || port > 11)
        return 0;
    // Each port has two bits from bit 8 up: port n's input at bit 8 + 2n and its output at 9 + 2n,
    // so port 2's input is bit 12 and port 11's output is bit 31.
    return static_cast<int>((getPollStatus() >> (8 + 2 * port)) & 1u);
}

int zhw::isMidiOutActive(int port) const
{
    if (port < 0 || port > 11)
        return 0;
    return static_cast<int>((getPollStatus() >> (9 + 2 * port)) & 1u);
}

std::uint32_t zhw::getMidiActivity() const
{
    // 0xF00 covers bits 8 to 11, the input and output bits of ports 0 and 1.
    return getPollStatus() & PollMidiActivityPorts01;
}

int zhw::isGuitarCharging() const
{
    return (getPollStatus() & PollGuitarCharging) != 0 ? 1 : 0;
}

int zhw::isStereoCablePresent() const
{
    return (getPollStatus() & PollStereoCable) != 0 ? 1 : 0;
}

int zhw::isGuitarHexMode() const
{
    return (getPollStatus() & PollGuitarHexMode) != 0 ? 1 : 0;
}

std::uint32_t zhw::getGuitarStatusBits() const
{
    return getPollStatus() & PollGuitarBits;
}

std::uint32_t zhw::getOutputMeter(int index) const
{
    if (index < 0)
        return 0;
    // Word 16 is meters[0]; an index past the reply's words reads 0 through pollWord.
    return pollWord(pollMeterWord + static_cast<std::int64_t>(index));
}

std::uint32_t zhw::getInputMeter(int index) const
{
    if (index < 0)
        return 0;
    // Input meters follow however many output meters the reply says it carries.
    const std::int64_t outputs = pollWord(12);
    return pollWord(pollMeterWord + outputs + index);
}

std::uint32_t zhw::getVendorId() const
{
    return caps->getWord(hwinfo::uniqueIdHigh) >> 8;
}

std::uint32_t zhw::getModelId() const
{
    return caps->getWord(hwinfo::modelId);
}

std::uint32_t zhw::getHardwareVersion() const
{
    return caps->getWord(hwinfo::hardwareVersion);
}

std::uint64_t zhw::getGuid() const
{
    // The upper half of the unique id fills the top 32 bits and the lower half the bottom 32.
    return static_cast<std::uint64_t>(caps->getWord(hwinfo::uniqueIdHigh)) << 32 |
           caps->getWord(hwinfo::uniqueIdLow);
}

//==============================================================================
int zhw::getDriverInfo()
{
    const juce::ScopedLock sl(lock);
    DriverRequest request{};
    request.code = GetDriverInfo;
    // The status word is not looked at: the words count whenever the call went through.
    if (!driverRequest(handle.get(), request))
        return 1;
    // The arguments begin at reply word 3, the first word of DriverInfo.
    std::memcpy(&driverInfo, request.args, sizeof(driverInfo));
    return 0;
}

DriverInfo zhw::getLastDriverInfo() const
{
    const juce::ScopedLock sl(lock);
    return driverInfo;
}

int zhw::isRateLocked(bool& locked)
{
    const juce::ScopedLock sl(lock);
    // Refreshes the cached driver info; on failure locked is left as it was.
    const int result = getDriverInfo();
    if (result == 0)
        locked = (driverInfo.flags & DriverFlagRateLocked) != 0;
    return result;
}

int zhw::setBufferSize(int samples)
{
    const juce::ScopedLock sl(lock);
    DriverRequest request{};
    request.code = SetBufferSize;
    request.args[0] = static_cast<std::uint32_t>(samples);
    // Refused (status nonzero) while an ASIO application holds the device.
    return driverRequest(handle.get(), request) && request.status == 0 ? 0 : 1;
}

int zhw::changeDriverFlags(std::uint32_t flagsToSet, std::uint32_t maskToKeep)
{
    const juce::ScopedLock sl(lock);
    DriverRequest request{};
    request.code = ChangeDriverFlags;
    request.args[0] = maskToKeep;
    request.args[1] = flagsToSet;
    return driverRequest(handle.get(), request) ? 0 : 1;
}

int zhw::setRateLocked(bool on)
{
    // Setting keeps every flag and adds bit 0; clearing keeps every flag but bit 0 and sets none.
    return on ? changeDriverFlags(DriverFlagRateLocked, 0xFFFFFFFFu)
              : changeDriverFlags(0, ~DriverFlagRateLocked);
}

HwCommandResult zhw::readStatistics(std::uint32_t& fifoLevel, std::uint32_t& p5,
                                    std::uint32_t& underruns, std::uint32_t& overflows,
                                    std::uint32_t& syncCount)
{
    const juce::ScopedLock sl(lock);
    // 22 words after the status word: six of header and sixteen parameters. p[0] = 0 reads the
    // counters, while resetStatistics sends all ones in p[0].
    setHeader(statisticsCommandLength, CatHwInfo, 4);
    frame.p[0] = 0;
    const HwCommandResult result =
        send(4 + 4 * statisticsCommandLength, 4 + 4 * statisticsCommandLength);
    if (result == hwResultDone)
    {
        fifoLevel = frame.p[4];
        p5 = frame.p[5];
        underruns = frame.p[1];
        overflows = frame.p[0];
        syncCount = frame.p[6];
    }
    return result;
}

void zhw::resetStatistics()
{
    const juce::ScopedLock sl(lock);
    DriverRequest request{};
    request.code = ResetStatistics;
    // The driver's counters are reset before the device's; neither result is checked.
    driverRequest(handle.get(), request);
    setHeader(statisticsCommandLength, CatHwInfo, 4);
    frame.p[0] = 0xFFFFFFFFu;
    send(4 + 4 * statisticsCommandLength, 4 + 4 * statisticsCommandLength);
}

int zhw::readEventLogEntry(std::uint32_t index, EventLogEntry& entry)
{
    // Runs without the device lock, on its own copy of the handle, so it can go alongside commands
    // that hold the lock.
    const auto file = currentHandle();
    DriverRequest request{};
    request.code = ReadEventLogEntry;
    request.args[0] = index;
    const bool ok = driverRequest(file.get(), request);
    // The words are copied whether or not the call succeeded, so the caller must check the result
    // before using the entry.
    std::copy(request.args, request.args + entry.size(), entry.begin());
    return ok ? 0 : 1;
}

int zhw::getCoreAudioRate(int& rate)
{
    const auto file = currentHandle();
    DriverRequest request{};
    request.code = GetCoreAudioRate;
    if (!driverRequest(file.get(), request))
        return 1;
    rate = static_cast<int>(request.args[0]);
    return 0;
}

int zhw::setCoreAudioRate(int rate)
{
    const auto file = currentHandle();
    DriverRequest request{};
    request.code = SetCoreAudioRate;
    request.args[0] = static_cast<std::uint32_t>(rate);
    return driverRequest(file.get(), request) ? 0 : 1;
}

std::uint32_t zhw::getDriverVersion()
{
    const auto file = currentHandle();
    std::uint32_t version = 0xFFFFFFFFu; // reads as -1 when the driver writes nothing
    if (file != nullptr)
        file->control(IOCTL_DRIVER_VERSION, nullptr, 0, &version, sizeof(version), nullptr);
    return version;
}

//==============================================================================
HwCommandResult zhw::setPlaybackGain(int channel, float dB)
{
    // Playback gain and mute go only through the volume object; a device with none gets 1.
    return volume != nullptr ? volume->setGain(channel, dB) : hwResultFailed;
}

HwCommandResult zhw::setPlaybackGainWord(int channel, std::uint32_t gain)
{
    return volume != nullptr ? volume->setGainWord(channel, gain) : hwResultFailed;
}

std::uint32_t zhw::heldPlaybackGainWord(int channel, std::uint32_t gain) const
{
    // Without a volume object the word the device holds is taken to be the word given.
    return volume != nullptr ? volume->heldGainWord(channel, gain) : gain;
}

HwCommandResult zhw::setPlaybackMute(int channel, int value)
{
    return volume != nullptr ? volume->setMute(channel, value) : hwResultFailed;
}

void zhw::addVolumeListener(juce::ChangeListener* listener)
{
    if (volume != nullptr)
        volume->addChangeListener(listener);
}

void zhw::removeVolumeListener(juce::ChangeListener* listener)
{
    if (volume != nullptr)
        volume->removeChangeListener(listener);
}
