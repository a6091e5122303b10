// One audio interface of the driver: its path and name, capability record, counted file
// handle, the one command frame through which all its commands go, the status poll and
// the last driver information.
#pragma once

#include "device/Encodings.h"
#include "device/HwInfoCaps.h"
#include "device/Protocol.h"
#include "device/SysVolume.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform
{
class DeviceFile;
class DeviceInterfaceSet;
} // namespace platform

class zhw : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<zhw>;

    // Reads the interface's capability record and name from its registry key.
    zhw(const std::string& devicePath, platform::DeviceInterfaceSet& interfaces,
        std::uint32_t interfaceIndex);
    ~zhw() override;

    // --- protocol ---------------------------------------------------------------------
    // Done also on a device-busy result; retry on a driver timeout or busy status; failed on
    // a failed call or any other status; refused on any other device result.
    static HwCommandResult checkResult(bool succeeded, const HwCommandFrame& reply);
    // One IOCTL_HW_COMMAND; the caller holds the device lock for the whole transaction.
    // A reply of fewer than outSize bytes is a failed request (1).
    HwCommandResult transact(const void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize);

    // --- handle -----------------------------------------------------------------------
    // Counted: only the first call opens the handle (and maps the statistics record).
    // 0 when open and usable, 1 otherwise; a handle that cannot be opened makes the
    // device invalid for good.
    int open();
    void close(); // the last close releases the handle and the statistics record
    bool isValid() const { return valid.load(); }
    int getOpenCount() const;

    // --- status and driver information ------------------------------------------------
    // Refreshes what the status accessors read; a failed poll clears the status bits.
    HwCommandResult poll();
    int getDriverInfo(); // 0 when the request went through (the words are then kept)
    DriverInfo getLastDriverInfo() const;
    std::uint32_t getDriverVersion(); // 0xFFFFFFFF when nothing came back; no lock
    int getCoreAudioRate(int& rate);  // no lock
    int setCoreAudioRate(int rate);   // no lock
    // The driver requests below: 0 when done, 1 otherwise.
    int setBufferSize(int samples); // refused while an ASIO application holds the device
    int changeDriverFlags(std::uint32_t flagsToSet, std::uint32_t maskToKeep);
    int setRateLocked(bool on);
    int isRateLocked(bool& locked); // `locked` is left alone on failure

    // --- accessors (no lock) ----------------------------------------------------------
    juce::String getName() const { return uniqueName; }
    juce::String getDevicePath() const { return path; }
    const HwInfoCaps& getCaps() const { return *caps; }
    const juce::CriticalSection& getLock() const { return lock; }
    // The driver's statistics record mapped into this process; null while the device is
    // not open or the driver did not map it. Valid until the last close.
    const void* getStatisticsBlock() const { return statisticsBlock.load(); }
    std::uint32_t getVendorId() const;
    std::uint32_t getModelId() const;
    std::uint32_t getHardwareVersion() const;
    std::uint64_t getGuid() const; // the bus's unique id from the capability record
    int getPollReplySize() const { return pollReplySize; } // bytes

    // Status bits of the last poll (safe from any thread); 0 after a failed poll. Out-of-range
    // sources and ports read as not set.
    std::uint32_t getPollStatus() const;
    bool isClockDetected(int source) const;
    int isMidiInActive(int port) const; // 1 or 0
    int isMidiOutActive(int port) const;
    std::uint32_t getMidiActivity() const;
    int isGuitarCharging() const;
    int isStereoCablePresent() const;
    int isGuitarHexMode() const;
    std::uint32_t getGuitarStatusBits() const;
    // Meter values of the last poll; 0 for indexes past what the reply buffer holds.
    std::uint32_t getOutputMeter(int index) const;
    std::uint32_t getInputMeter(int index) const;

    // --- system volume (console) ------------------------------------------------------
    // Forwarded to the system-volume object; 1 when the device has none.
    HwCommandResult setPlaybackGain(int channel, float dB);
    // The 8.24 word as it stands where the device command carries it (not every word survives
    // the way through decibels); a system volume level takes its decibels.
    HwCommandResult setPlaybackGainWord(int channel, std::uint32_t gain);
    // What the device holds once setPlaybackGainWord(channel, gain) has gone through; the word
    // itself when the device has no system-volume object.
    std::uint32_t heldPlaybackGainWord(int channel, std::uint32_t gain) const;
    HwCommandResult setPlaybackMute(int channel, int value);
    void addVolumeListener(juce::ChangeListener* listener);
    void removeVolumeListener(juce::ChangeListener* listener);
    SysVolume* getVolume() const { return volume.get(); }

    // --- commands: hardware information and session image -----------------------------
    // A device-busy answer gives -1 (try again), not 0: it carries no version.
    HwCommandResult refreshHwInfo(std::uint32_t& armVersion);
    HwCommandResult readSessionBlock(int wordOffset, int& count, std::uint32_t* destination);

    // --- flash -----------------------------------------------------------------------
    HwCommandResult eraseFlash(std::uint32_t address);
    // A device-busy answer gives -1 (try again): no words were read.
    HwCommandResult readFlash(std::uint32_t address, int words, std::uint32_t* destination);
    HwCommandResult writeFlash(std::uint32_t address, int words, const std::uint32_t* source);
    HwCommandResult getFlashStatus(bool& ready);
    HwCommandResult getSessionBase(std::uint32_t& address);
    HwCommandResult setFlashLock(bool on);

    // --- device control --------------------------------------------------------------
    HwCommandResult setClock(int rate, int source); // -1 leaves that part unchanged
    HwCommandResult getClock(int& rate, int& source);
    HwCommandResult changeFlags(std::uint32_t bitsToSet, std::uint32_t bitsToClear);
    HwCommandResult getFlags(int& flags);
    HwCommandResult identify();

    // --- physical outputs and inputs -------------------------------------------------
    HwCommandResult setOutputGain(int output, float dB);
    // The 8.24 word as it stands: not every word survives the way through decibels.
    HwCommandResult setOutputGainWord(int output, std::uint32_t gain);
    HwCommandResult getOutputGain(int output, float& dB);
    HwCommandResult getOutputGainWord(int output, std::uint32_t& gain);
    HwCommandResult setOutputMute(int output, int value);
    HwCommandResult getOutputMute(int output, int& value);
    HwCommandResult setOutputNominal(int output, int value);
    HwCommandResult getOutputNominal(int output, int& value);
    HwCommandResult setInputNominal(int input, int value);
    HwCommandResult getInputNominal(int input, int& value);

    // --- playback mix ----------------------------------------------------------------
    // The raw SetGain / SetMute commands behind the system-volume object's base versions;
    // everybody else goes through setPlaybackGain / setPlaybackMute.
    HwCommandResult sendPlaybackGain(int channel, float dB);
    HwCommandResult sendPlaybackGainWord(int channel, std::uint32_t gain);
    HwCommandResult sendPlaybackMute(int channel, int value);
    HwCommandResult getPlaybackGain(int channel, float& dB);
    HwCommandResult getPlaybackGainWord(int channel, std::uint32_t& gain);
    HwCommandResult getPlaybackMute(int channel, int& value);
    HwCommandResult setPlaybackSolo(int channel, int value);
    HwCommandResult getPlaybackSolo(int channel, int& value);

    // --- monitor mix -----------------------------------------------------------------
    HwCommandResult setMonitorGain(int input, int output, float dB);
    HwCommandResult setMonitorGainWord(int input, int output, std::uint32_t gain);
    HwCommandResult getMonitorGain(int input, int output, float& dB);
    HwCommandResult getMonitorGainWord(int input, int output, std::uint32_t& gain);
    HwCommandResult setMonitorMute(int input, int output, int value);
    HwCommandResult getMonitorMute(int input, int output, int& value);
    HwCommandResult setMonitorSolo(int input, int output, int value);
    HwCommandResult getMonitorSolo(int input, int output, int& value);
    HwCommandResult setMonitorPan(int input, int output, float position);
    HwCommandResult getMonitorPan(int input, int output, float& position);

    // --- I/O configuration -----------------------------------------------------------
    static constexpr int isocMapWords = 70;
    HwCommandResult setDigitalMode(int mode);
    HwCommandResult getDigitalMode(int& mode);
    HwCommandResult setPhantomPower(int value);
    HwCommandResult getPhantomPower(int& value);
    HwCommandResult setIsocMap(const std::uint32_t* map);
    HwCommandResult getIsocMap(std::uint32_t* map); // in: words 0 and 1; out: all 70

    // --- guitar ----------------------------------------------------------------------
    HwCommandResult setGuitarMode(int mode);
    HwCommandResult setGuitarCharging(int chargeNow, int autoCharge, int delaySeconds);
    HwCommandResult getGuitarCharging(bool& chargeNow, bool& autoCharge, int& delaySeconds);

    // --- diagnostics --------------------------------------------------------------------
    // The device's streaming counters (statistics command, p0 = 0); the outputs change
    // only when the result is 0.
    HwCommandResult readStatistics(std::uint32_t& fifoLevel, std::uint32_t& p5,
                                   std::uint32_t& underruns, std::uint32_t& overflows,
                                   std::uint32_t& syncCount);
    // ResetStatistics, then the statistics command with p0 = 0xFFFFFFFF; outcomes ignored.
    void resetStatistics();
    // Entry `index` of the driver's event log: 0 when the call went through, else 1. The
    // reply's words 3..10 are copied in either case. No lock: the block is its own.
    int readEventLogEntry(std::uint32_t index, EventLogEntry& entry);

    // Flash transfers carry at most this many words per command.
    static constexpr int maxTransferWords = 64;

private:
    // Fills the header words a command names; the caller holds the lock.
    void setHeader(std::uint32_t length, HwCommandCategory category, std::uint32_t command);
    HwCommandResult send(std::uint32_t requestBytes, std::uint32_t replyBytes);
    // For reads whose values are the point (hardware information, flash): a busy answer
    // delivered none, so it asks for another try instead of counting as done.
    HwCommandResult valueReply(HwCommandResult result) const;
    // Length-8 commands addressing one channel: p0 = channel, p1 = value.
    HwCommandResult channelSet(HwCommandCategory category, std::uint32_t command, int channel,
                               std::uint32_t value, std::uint32_t replyBytes = 36);
    HwCommandResult channelGet(HwCommandCategory category, std::uint32_t command, int channel,
                               std::uint32_t& value);
    // Monitor-mix cells: length 9, p0 = input, p1 = output, p2 = value.
    HwCommandResult cellSet(std::uint32_t command, int input, int output, std::uint32_t value);
    HwCommandResult cellGet(std::uint32_t command, int input, int output, std::uint32_t& value);
    static bool driverRequest(platform::DeviceFile* file, DriverRequest& request);
    std::shared_ptr<platform::DeviceFile> currentHandle() const;
    std::uint32_t pollWord(std::int64_t word) const;

    HwCommandFrame frame;
    std::unique_ptr<HwInfoCaps> caps;
    juce::String uniqueName;
    juce::CriticalSection lock;
    std::string nativePath;
    juce::String path;
    std::atomic<bool> valid{false};
    int openCount = 0;

    // Replaced under the device lock; the requests that take no device lock copy it
    // under handleMutex so that a concurrent close cannot pull it from under them.
    std::shared_ptr<platform::DeviceFile> handle;
    mutable std::mutex handleMutex;

    int pollReplySize = 0;
    PollReply pollBuffer;
    // What the accessors read: copied from pollBuffer after each poll, so that readers
    // on other threads see whole words of either poll.
    std::atomic<std::uint32_t> pollWords[pollReplyWords];

    DriverInfo driverInfo;
    std::atomic<const void*> statisticsBlock{nullptr};
    std::unique_ptr<SysVolume> volume;

    JUCE_DECLARE_NON_COPYABLE(zhw)
};
