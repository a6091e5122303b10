// The simulated kernel driver: device interfaces in a runtime folder, each served on its
// own socket, with device models behind them. Runs in-process (tests) or inside the
// zumo-simdriver daemon; clients reach it only through the platform layer.
#pragma once

#include "simdriver/Profiles.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim
{
using DeviceId = int;

// Which requests a fault applies to.
struct FaultTarget
{
    enum class Kind
    {
        any,           // every request to the device
        controlCode,   // one control code
        driverRequest, // IOCTL_DRIVER_REQUEST with one request code
        command,       // IOCTL_HW_COMMAND with one category and command
    };
    Kind kind = Kind::any;
    std::uint32_t controlCode = 0;
    std::uint32_t requestCode = 0;
    std::uint32_t category = 0;
    std::uint32_t command = 0;

    static FaultTarget anyRequest() { return {}; }
    static FaultTarget control(std::uint32_t code);
    static FaultTarget request(std::uint32_t requestCode);
    static FaultTarget hwCommand(std::uint32_t category, std::uint32_t command);
};

struct Fault
{
    enum class Kind
    {
        callFails,     // DeviceIoControl returns FALSE
        driverTimeout, // frame status 0x102
        driverBusy,    // frame status 0xC0120090
        otherStatus,   // frame (or request block) status = value
        deviceBusy,    // device result 12
        deviceRefusal, // device result = value (nonzero, not 12)
        shortReply,    // only `value` bytes come back
        delay,         // answer after `value` ms (real time)
        unplug,        // the device vanishes while the request is in flight: no reply
        fewerWords,    // ReadSessionBlock delivers at most `value` words
        claimWords,    // ReadSessionBlock's reply claims `value` words delivered
        replaceReply,  // the request is answered, but `reply` comes back (cut to the
                       // caller's output size) in place of the answer
    };
    Kind kind = Kind::callFails;
    std::uint32_t value = 0;
    FaultTarget target;
    int count = 1;                   // for the next `count` matching requests (-1: no limit)
    std::uint32_t durationMs = 0;    // or, when nonzero, for this long (real time) instead
    std::vector<std::uint8_t> reply; // replaceReply's bytes
};

// One request as the driver received it, and what it answered.
struct LogEntry
{
    DeviceId device = 0;
    std::uint64_t connection = 0; // one per opened handle
    std::int32_t pid = 0;         // the process that opened the handle (0: unknown)
    std::string process;          // its name
    std::uint32_t controlCode = 0;
    std::vector<std::uint8_t> input; // exactly the bytes received
    std::uint32_t outSize = 0;
    bool succeeded = false;
    std::vector<std::uint8_t> output; // the bytes returned

    std::uint32_t inputWord(std::size_t i) const;  // 0 past the end
    std::uint32_t outputWord(std::size_t i) const; // 0 past the end
};

class SimDevice;
class OsVolume;

// The stores of one period's publication, each reported once it is made (the event just
// before it is signalled). Per device of the group: its frames, then its start indexes;
// then per device, the master last: the sequence word made odd, the master flag, the
// period time stamp, the period counter, the sequence word made even; then the event,
// reported with the master.
enum class PublishStep
{
    frames,
    startIndexes,
    sequenceOdd,
    masterFlag,
    periodTimeStamp,
    periodCounter,
    sequenceEven,
    event
};
using PublishObserver = std::function<void(const SimDevice& device, PublishStep step)>;

class SimDriver
{
public:
    // Creates the runtime folder (and its parents) and starts serving it. Throws when
    // the folder is not this user's own or other users may enter it.
    explicit SimDriver(const std::string& runtimeDir);
    // The same, with `setUp` run on the whole driver before it serves anybody: the devices it
    // plugs are there for the first client (a daemon's devices given on its command line).
    SimDriver(const std::string& runtimeDir, const std::function<void(SimDriver&)>& setUp);
    // Unplugs every device with its removal event, as a stopping kernel driver's devices
    // vanish, then stops serving and removes the sockets.
    ~SimDriver();

    const std::string& runtimeDir() const;

    // Plugs a device: its interface appears (enumeration order = order of plugging) and
    // an arrival event is sent. Returns its id.
    struct PlugOptions
    {
        std::uint64_t uniqueId = 0;          // 0: made from the vendor id, model id and a serial
        std::string uniqueName;              // empty: "<model name> <serial>"
        bool writeHwinfo = true;             // false: no "hwinfo_caps" value
        bool writeUniqueName = true;         // false: no "unique_name" value
        std::vector<std::uint8_t> rawHwinfo; // nonempty: stored as the value instead
        std::vector<std::uint8_t> rawUniqueName; // nonempty: stored as the value instead
        bool notify = true;                      // send the arrival event
        bool withOsVolume = true;                // its Windows endpoints and mixers appear with it
    };
    DeviceId plug(const Profile& profile, const PlugOptions& options);
    DeviceId plug(const Profile& profile);
    // The interface disappears, open handles fail from now on (calls in flight fail too),
    // and (when notify) one remove-complete event follows. The device's model goes with it,
    // its memory and the driver's mappings of it, unless device(id) handed it out before;
    // its id stays known (interfacePath, sendEvent, unplug again) and is never given again.
    void unplug(DeviceId id, bool notify = true);
    // Sends one device-change event for a device without changing anything; nameOverride,
    // when given, is sent as the interface name (for example in other letter case).
    void sendEvent(DeviceId id, std::uint32_t event, const std::string& nameOverride = {});

    std::vector<DeviceId> devices() const; // present devices, in plug order
    // The device's model, for inspection in-process. The reference stays good for the
    // driver's life: a model handed out here is kept after its unplug, so that it stays
    // readable. Throws std::out_of_range when the id is unknown or the device was unplugged
    // without its model ever handed out.
    SimDevice& device(DeviceId id);
    // The same for a caller that holds the model only as long as the pointer (the control
    // commands): it keeps no unplugged device's model.
    std::shared_ptr<SimDevice> sharedDevice(DeviceId id);
    std::string interfacePath(DeviceId id) const; // the path clients open

    // Windows' volume of the devices: Core Audio endpoints and legacy mixers, served on
    // the runtime folder's osvolume.sock (see OsVolume.h).
    OsVolume& osVolume();

    void injectFault(DeviceId id, const Fault& fault);
    void clearFaults(DeviceId id);

    // Strict protocol check: requests whose sizes, length word, header words or
    // parameter values differ from the protocol, commands sent to a busy flash, and
    // similar, are recorded here.
    void setStrict(bool on);
    std::vector<std::string> violations() const;
    void clearViolations();

    std::vector<LogEntry> requestLog() const;
    void clearRequestLog();
    // Called on a server thread for every request once its answer is made, before the
    // reply is sent.
    void setRequestObserver(std::function<void(const LogEntry&)> observer);
    // Called inside every period's publication, on the thread that runs the period (the
    // stepping one in step mode), at each store; empty: none. Takes effect between periods.
    void setPublishObserver(PublishObserver observer);

    // Driver-wide values.
    void setDriverVersion(std::uint32_t version);

    // Requests that arrived for a device while another request of the same device, on
    // another connection, was being answered (not a violation: the driver allows it).
    std::uint64_t overlappingRequests() const;
    // Waits until delay faults hold at least `requests` requests, each inside its wait (the
    // driver's lock free); false when that takes longer than timeoutMs.
    bool waitForHeldRequests(std::size_t requests, int timeoutMs) const;

    // Runs one command of the control command's text protocol (see zumo-simctl) and returns
    // the reply text; control.sock serves the same.
    std::string controlCommand(const std::string& line);
    // Called when a "quit" control command arrives (the daemon stops on it).
    void setQuitHandler(std::function<void()> handler);
    // Oldest entries are dropped beyond this many (default: no limit).
    void setRequestLogLimit(std::size_t entries);

    // Connections served at once (device, control and OS-volume sockets together, one
    // thread each) and event clients kept; beyond them a new connection is closed at once.
    static constexpr std::size_t defaultConnectionLimit = 256;
    void setConnectionLimit(std::size_t connections);
    std::size_t openConnections() const;
    // Waits until at most `connections` are served; false when that takes longer than
    // timeoutMs.
    bool waitForOpenConnections(std::size_t connections, int timeoutMs) const;

    // Tests: called on the constructing thread while a driver is being made, once its
    // sockets listen and before it is whole (null: none). Set while no driver is being made.
    static void setStartingHook(void (*hook)(const std::string& runtimeDir));

private:
    void shutDown();
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The model of one device behind the driver. Accessors are thread-safe; values are the
// protocol's raw words. The meter, mixer, counter, flash and statistics accessors throw
// std::out_of_range for a channel, index or address the device does not have.
class SimDevice
{
public:
    virtual ~SimDevice() = default;
    virtual const Profile& profile() const = 0;
    // The 260-byte capability record as the driver stores and GetHwInfo returns it.
    virtual std::vector<std::uint8_t> hwinfo() const = 0;

    // Status poll.
    virtual void setOutputMeter(int index, std::uint32_t value) = 0;
    virtual void setInputMeter(int index, std::uint32_t value) = 0;
    virtual void setPollStatus(std::uint32_t bits) = 0;

    // Mixer and device state as the device holds it.
    virtual std::uint32_t outputGain(int output) const = 0;
    virtual std::uint32_t outputMute(int output) const = 0;
    virtual void setOutputMute(int output, std::uint32_t value) = 0;
    virtual std::uint32_t playbackGain(int channel) const = 0;
    virtual std::uint32_t monitorGain(int input, int output) const = 0;
    virtual std::uint32_t monitorPan(int input, int output) const = 0;
    virtual std::uint32_t clockSource() const = 0;
    virtual std::uint32_t sampleRate() const = 0;
    virtual std::uint32_t hwFlags() const = 0;       // the device-control flags word
    virtual std::uint32_t identifyCount() const = 0; // Identify commands received
    virtual std::uint32_t driverFlags() const = 0;
    virtual std::uint32_t bufferSize() const = 0; // samples
    // When set, SetBufferSize is refused (an ASIO application is using the device).
    virtual void setBufferSizeLocked(bool locked) = 0;

    // Flash: 2 MiB; 8 KiB sectors below 0x10000, 64 KiB above. These two bypass the
    // device: no lock, no erase, no busy time, and a write may set bits.
    virtual std::vector<std::uint8_t> readFlashBytes(std::uint32_t address,
                                                     std::uint32_t size) const = 0;
    virtual void writeFlashBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::uint32_t sessionBase() const = 0;
    virtual void setSessionBase(std::uint32_t address) = 0;
    virtual bool flashLocked() const = 0;
    // Flash Status answers busy this many times after each erase and each write.
    virtual void setFlashBusyPolls(int afterErase, int afterWrite) = 0;

    // Firmware version words that GetHwInfo reports (and the record carries).
    virtual void setFirmwareVersions(std::uint32_t dsp, std::uint32_t arm, std::uint32_t fpga) = 0;

    // Timing statistics record mapped into clients (156 bytes used, see the diagnostics);
    // offsets past its 4 KiB throw.
    virtual void writeStatistics(std::uint32_t offset, const void* data, std::uint32_t size) = 0;

    // More of the mixer and device state.
    virtual std::uint32_t playbackMute(int channel) const = 0;
    virtual std::uint32_t playbackSolo(int channel) const = 0;
    // The driver setting the playback mix, as it does when Windows' volume changes.
    virtual void setPlaybackGain(int channel, std::uint32_t gain) = 0;
    virtual void setPlaybackMute(int channel, std::uint32_t value) = 0;
    virtual std::uint32_t monitorMute(int input, int output) const = 0;
    virtual std::uint32_t monitorSolo(int input, int output) const = 0;
    virtual std::uint32_t outputNominal(int output) const = 0;
    virtual std::uint32_t inputNominal(int input) const = 0;
    virtual std::uint32_t digitalMode() const = 0;
    virtual std::uint32_t phantomPower() const = 0;
    virtual std::vector<std::uint32_t> isocMap() const = 0; // 70 words
    virtual std::uint32_t guitarMode() const = 0;
    virtual std::array<std::uint32_t, 3> guitarCharging() const = 0; // now, auto, delay
    // The device's streaming counters that the statistics command returns (index 0..15
    // for p0..p15).
    virtual void setHwCounter(int index, std::uint32_t value) = 0;
    // Buffer sizes the driver accepts (GetDriverInfo words 5..7).
    virtual void setBufferSizeLimits(std::uint32_t minimum, std::uint32_t maximum,
                                     std::uint32_t granularity) = 0;
    // Appends one 8-word entry to the driver's event log of this device.
    virtual void appendEventLogEntry(const std::array<std::uint32_t, 8>& entry) = 0;
    // The console image a fresh device holds in its session area.
    virtual std::vector<std::uint8_t> defaultSessionImage() const = 0;

    // Streaming engine. Periods run on absolute real-time deadlines (buffer size / rate)
    // while a stream runs, unless step mode is on (for any device of the stream's group):
    // then a period of the whole group passes only when stepPeriod() is called. Output
    // channel c loops back to input channel c one period later (the sample's 24 bits, as
    // the device would record them).
    virtual void setStreamStepMode(bool on) = 0;
    // Runs one period now: false (and nothing happens) when no stream runs.
    virtual bool stepPeriod() = 0;
    virtual bool streaming() const = 0;
    virtual std::uint64_t periodsRun() const = 0;
    virtual std::uint64_t outputReadyCount() const = 0;
    // Marks a channel as held by another application: ReserveChannel refuses it.
    virtual void setChannelHeldElsewhere(bool input, int channel, bool held) = 0;
    virtual bool channelReserved(bool input, int channel) const = 0;
    // The output words of channel c in the last period that ended (one per frame).
    virtual std::vector<std::uint32_t> lastOutputWords(int channel) const = 0;
    // Whether an event was handed over with SetStreamEvent and is still kept.
    virtual bool hasStreamEvent() const = 0;
    // Whether the device's stream block carries the master flag: devices handed the same
    // event stream together on one period clock, and the first of them to start is its
    // timing master (the next one when it stops).
    virtual bool timingMaster() const = 0;
    // For the next `periods` periods the device publishes no frames (both start indexes
    // negative), as around a bus reset; its periods and event go on.
    virtual void withholdFrames(int periods) = 0;
};
} // namespace sim
