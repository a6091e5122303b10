// One simulated device with the driver's per-device state: answers every control code,
// driver request and device command of the protocol.
#pragma once

#include "simdriver/SimDriver.h"
#include "simdriver/StreamClock.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim
{
// Changes that a fault makes to how one request is answered.
struct AnswerOverride
{
    enum class Kind
    {
        none,
        status,     // the frame's or request block's status word; nothing is executed
        result,     // the device's result word; nothing is executed
        fewerWords, // ReadSessionBlock delivers at most `value` words
        claimWords, // ReadSessionBlock's reply claims `value` words, whatever it carries
    };
    Kind kind = Kind::none;
    std::uint32_t value = 0;
};

struct Answer
{
    bool succeeded = true;
    std::vector<std::uint8_t> output; // already cut to the caller's output size
    int mapFd = -1;                   // memory handed to the client with the reply
    std::uint64_t mapToken = 0;
    std::uint64_t mapSize = 0;
    std::uint64_t mapBaseSlot = ~std::uint64_t{0}; // see simwire::MapRecord
    std::uint32_t mapFastCode = 0;                 // see simwire::MapRecord
    std::uint64_t mapFastSlot = 0;
    std::vector<std::string> violations; // protocol departures seen (strict mode reports them)
};

class DeviceModel final : public SimDevice
{
public:
    DeviceModel(const Profile& profile, std::uint64_t uniqueId, std::uint64_t statisticsToken,
                std::shared_ptr<StreamClock> clock = std::make_shared<StreamClock>());
    ~DeviceModel() override;
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    // handedFd: a descriptor that came with the request (borrowed; kept as a copy);
    // connection: the handle it came on (0: unknown).
    Answer handle(std::uint32_t controlCode, const std::vector<std::uint8_t>& input,
                  std::uint32_t outSize, const AnswerOverride& override = {}, int handedFd = -1,
                  std::uint64_t connection = 0);
    // The handle closed: a stream block it held is released, as the driver does when the
    // application that used the device goes away.
    void connectionClosed(std::uint64_t connection);
    // The device is gone: its stream ends and calls made through shared memory fail.
    void unplugged();
    // Calls made through shared memory go through the socket instead while faults are
    // injected, so that the faults apply to them too.
    void setSharedCallsOpen(bool open);
    // The period clock's calls, in this order, on the period thread (or a stepping caller)
    // while the device is in a stream group; they take no lock of the device's. runPeriod
    // makes the next period's frames, handOverPeriod then gives them to the client (start
    // indexes), publishPeriod then its position.
    void runPeriod(std::uint32_t groupFrames);
    void handOverPeriod();
    void publishPeriod(const PeriodTick& tick);
    // Under StreamClock::join, before the device's first period: the master flag, and the
    // position back at period 0.
    void beginPeriods(bool master);
    std::uint32_t streamRate() const { return rateNow.load(std::memory_order_relaxed); }

    std::string dump() const;
    std::uint64_t uniqueId() const { return uid; }

    const Profile& profile() const override { return prof; }
    std::vector<std::uint8_t> hwinfo() const override;
    void setOutputMeter(int index, std::uint32_t value) override;
    void setInputMeter(int index, std::uint32_t value) override;
    void setPollStatus(std::uint32_t bits) override;
    std::uint32_t outputGain(int output) const override;
    std::uint32_t outputMute(int output) const override;
    void setOutputMute(int output, std::uint32_t value) override;
    std::uint32_t playbackGain(int channel) const override;
    std::uint32_t monitorGain(int input, int output) const override;
    std::uint32_t monitorPan(int input, int output) const override;
    std::uint32_t clockSource() const override;
    std::uint32_t sampleRate() const override;
    std::uint32_t hwFlags() const override;
    std::uint32_t identifyCount() const override;
    std::uint32_t driverFlags() const override;
    std::uint32_t bufferSize() const override;
    void setBufferSizeLocked(bool locked) override;
    std::vector<std::uint8_t> readFlashBytes(std::uint32_t address,
                                             std::uint32_t size) const override;
    void writeFlashBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
    std::uint32_t sessionBase() const override;
    void setSessionBase(std::uint32_t address) override;
    bool flashLocked() const override;
    void setFlashBusyPolls(int afterErase, int afterWrite) override;
    void setFirmwareVersions(std::uint32_t dsp, std::uint32_t arm, std::uint32_t fpga) override;
    void writeStatistics(std::uint32_t offset, const void* data, std::uint32_t size) override;
    std::uint32_t playbackMute(int channel) const override;
    std::uint32_t playbackSolo(int channel) const override;
    void setPlaybackGain(int channel, std::uint32_t gain) override;
    void setPlaybackMute(int channel, std::uint32_t value) override;
    std::uint32_t monitorMute(int input, int output) const override;
    std::uint32_t monitorSolo(int input, int output) const override;
    std::uint32_t outputNominal(int output) const override;
    std::uint32_t inputNominal(int input) const override;
    std::uint32_t digitalMode() const override;
    std::uint32_t phantomPower() const override;
    std::vector<std::uint32_t> isocMap() const override;
    std::uint32_t guitarMode() const override;
    std::array<std::uint32_t, 3> guitarCharging() const override;
    void setHwCounter(int index, std::uint32_t value) override;
    void setBufferSizeLimits(std::uint32_t minimum, std::uint32_t maximum,
                             std::uint32_t granularity) override;
    void appendEventLogEntry(const std::array<std::uint32_t, 8>& entry) override;
    std::vector<std::uint8_t> defaultSessionImage() const override;
    void setStreamStepMode(bool on) override;
    bool stepPeriod() override;
    bool streaming() const override;
    std::uint64_t periodsRun() const override;
    std::uint64_t outputReadyCount() const override;
    void setChannelHeldElsewhere(bool input, int channel, bool held) override;
    bool channelReserved(bool input, int channel) const override;
    std::vector<std::uint32_t> lastOutputWords(int channel) const override;
    bool hasStreamEvent() const override;
    bool timingMaster() const override;
    void withholdFrames(int periods) override;

private:
    struct Command;
    Answer hwCommand(const std::vector<std::uint8_t>& in, std::uint32_t outSize,
                     const AnswerOverride& override);
    Answer driverRequest(const std::vector<std::uint8_t>& in, std::uint32_t outSize,
                         const AnswerOverride& override, int handedFd, std::uint64_t connection);
    // Streaming engine; the Locked ones run under `lock`.
    std::uint32_t streamRequestLocked(std::uint32_t code, std::vector<std::uint8_t>& block,
                                      int handedFd, Answer& answer,
                                      std::unique_lock<std::mutex>& held, std::uint64_t connection);
    // Ends the stream; unlocks `held` for a moment to leave the period clock.
    void stopStreamLocked(std::unique_lock<std::mutex>& held);
    void releaseStreamLocked(std::unique_lock<std::mutex>& held);
    std::uint32_t doorbellCount() const;
    // The master flag, period counter and period time stamp, published together under the
    // block's position sequence word; inPeriod: part of a period's publication, reported to
    // the clock's observer.
    void publishPosition(bool master, std::uint32_t counter, std::int64_t stamp, bool inPeriod);
    void setRate(std::uint32_t newRate)
    {
        rate = newRate;
        rateNow.store(newRate, std::memory_order_relaxed);
    }
    // Words that a client changes while the driver reads them.
    std::uint32_t sharedWord(std::size_t offset) const
    {
        return __atomic_load_n(field<std::uint32_t>(offset), __ATOMIC_ACQUIRE);
    }
    void setSharedWord(std::size_t offset, std::uint32_t value)
    {
        __atomic_store_n(field<std::uint32_t>(offset), value, __ATOMIC_RELEASE);
    }
    template <typename T> T* field(std::size_t offset) const
    {
        return reinterpret_cast<T*>(streamMem + offset);
    }
    // Runs one command on the reply frame; returns the device result. Under `lock`.
    std::uint32_t execute(std::uint32_t category, std::uint32_t command,
                          const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& reply,
                          const AnswerOverride& override, Answer& answer);
    // One handler for each command category; each returns the device result.
    std::uint32_t hwInfoCommand(std::uint32_t command, Command& c);
    std::uint32_t flashCommand(std::uint32_t command, Command& c);
    std::uint32_t deviceControlCommand(std::uint32_t command, Command& c);
    std::uint32_t physOutputCommand(std::uint32_t command, Command& c);
    std::uint32_t physInputCommand(std::uint32_t command, Command& c);
    std::uint32_t playbackMixCommand(std::uint32_t command, Command& c);
    std::uint32_t monitorMixCommand(std::uint32_t command, Command& c);
    std::uint32_t ioConfigCommand(std::uint32_t command, Command& c);
    std::uint32_t guitarCommand(std::uint32_t command, Command& c);
    // Sets (param 1 into) or gets (into param 1) the value of the channel in param 0.
    std::uint32_t channelCommand(Command& c, std::vector<std::uint32_t>& values, int count,
                                 bool set);
    void answerPoll(Command& c);
    void readSessionBlock(Command& c);
    bool sessionSector(std::uint32_t address) const;
    std::uint32_t flashWord(std::uint32_t at) const; // unaligned little-endian read
    bool rateSupported(std::uint32_t rate) const;
    void resetStatisticsRecord();
    std::vector<std::uint8_t> hwinfoLocked() const;

    const Profile prof;
    const std::uint64_t uid;
    const std::uint64_t statsToken;
    const std::vector<std::uint8_t> storedHwinfo;

    mutable std::mutex lock;
    // Sizes of the mixer arrays (the largest channel number + 1 the device accepts).
    int numOutputs, numInputs, numPlayback;
    std::uint32_t pollStatus = 0;
    std::vector<std::uint32_t> outMeters, inMeters;
    std::vector<std::uint32_t> outGain, outMute, outNominal, inNominal;
    std::vector<std::uint32_t> playGain, playMute, playSolo;
    std::vector<std::uint32_t> monGain, monMute, monSolo, monPan; // [input * numOutputs + output]
    std::uint32_t clock = 0, rate = 48000;
    std::atomic<std::uint32_t> rateNow{48000}; // rate, for the period thread
    std::uint32_t flags = 0, digital = 0, phantom = 0, guitar = 0;
    std::array<std::uint32_t, 3> charging{};
    std::vector<std::uint32_t> isoc;
    std::uint32_t identifies = 0;
    std::uint32_t dspVersion, armVersion, fpgaVersion;
    std::array<std::uint32_t, 16> counters{};

    // Driver-side state.
    std::uint32_t drvFlags = 0;
    std::uint32_t bufSize = 256, bufMin = 32, bufMax = 2048, bufGranularity = 32;
    bool bufLocked = false;
    std::vector<std::array<std::uint32_t, 8>> eventLog;

    // Flash.
    std::vector<std::uint8_t> flash;
    std::uint32_t sessionAddress;
    bool locked = true;
    int busyPolls = 0;
    int pollsAfterErase = 1, pollsAfterWrite = 0;

    // Statistics record shared with clients.
    int statsFd = -1;
    std::uint8_t* stats = nullptr;

    // Stream block shared with the ASIO driver, its period event and the period clock.
    const std::uint64_t streamToken;
    int streamFd = -1;
    std::uint8_t* streamMem = nullptr;
    int eventFd = -1;
    bool running = false;
    bool stepMode = false;
    bool present = true;
    bool sharedCallsOpen = true;
    std::uint64_t streamOwner = 0; // the handle that mapped the block, until it is released
    std::uint64_t outputReadies = 0;
    std::vector<bool> reservedIn, reservedOut, heldIn, heldOut;

    // The period path's state. Request threads set the plain fields only while the device is
    // in no stream group (before StreamClock::join, after leave).
    std::atomic<bool> master{false};
    std::atomic<int> framesWithheld{0};
    std::atomic<std::uint64_t> periods{0};
    std::uint64_t ringPeriods = 0;
    std::uint32_t periodFrames = 0;
    std::int32_t nextStart = -1;        // the start index that runPeriod made ready
    std::uint32_t positionSequence = 0; // the block's sequence word as last written
    std::uint64_t pointersBase = 0;     // the client address the frame pointers were made for
    // The output words of the last period that ended: channel c's frame j at
    // [c * ringFrames / 2 + j]. Allocated by the first start; the period thread fills it.
    std::vector<std::uint32_t> lastOutput;
    std::size_t lastOutputFrames = 0;
    mutable std::mutex lastOutputLock; // held for one copy at a time
    const std::shared_ptr<StreamClock> streamClock;
};
} // namespace sim
