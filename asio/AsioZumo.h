// The driver object that an ASIO host talks to: every accepted device as one driver.
#pragma once

#include "asio/AsioDevice.h"
#include "asio/AsioStream.h"
#include "asio/AsioThread.h"
#include "asio/Iasio.h"
#include "platform/Event.h"
#include "platform/RealtimeThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace asio
{
platform::Guid asioClassId();

// Objects alive in the module and server locks, for DllCanUnloadNow.
std::atomic<long>& liveObjects();
std::atomic<long>& serverLocks();

// The accepted vendors: the maker's and the guitar firm's.
std::vector<std::uint32_t> acceptedVendorIds();

// Whether the host executable gets the host-specific channel names: its file name (from
// the last backslash) starts with "\sonar" and ends with ".exe", ignoring case.
bool detectHostFromPath(const std::string& path);

// The driver object's lifecycle, in the order a host moves through it.
enum class AsioState : std::int32_t
{
    none = 0,
    initialised = 1,
    prepared = 2,
    running = 3,
};

// What getErrorMessage reads after init.
constexpr const char* errorNoHardware = "No Zumo FireWire hardware found";
constexpr const char* errorNotResponding = "Zumo FireWire hardware not responding";
constexpr const char* errorNoMemory = "Not enough memory for the ASIO driver";
constexpr const char* errorNoEvent = "Unable to create the ASIO driver's stream event";
// What getErrorMessage reads after a start refused because the last run's ASIO thread is
// still inside the host's callback.
constexpr const char* errorStillStopping = "Zumo FireWire stream still stopping";

// No period for this long (and for two periods at least): the ASIO thread asks the devices
// whether they still answer.
constexpr std::uint32_t silenceBeforeCheckMs = 300;

// The steps of init that can fail for want of resources. A hook that answers true for a
// step makes that step fail as if memory or the event had run out; null (the default)
// fails nothing. For tests.
enum class InitStep
{
    deviceList,
    firstStream,
    laterStream,
    slotTables,
    event,
};
using InitFaultHook = bool (*)(InitStep);
void setInitFaultHook(InitFaultHook hook);

// Asked before each period wait of the ASIO thread: true makes that wait fail as a broken
// event handle would. Null (the default) fails nothing. For tests.
using WaitFaultHook = bool (*)();
void setWaitFaultHook(WaitFaultHook hook);

// Points where a test holds a host call or the ASIO thread, to line up what would otherwise
// be a race. The hook runs on the thread that reaches the point; null (the default) holds
// nothing. For tests.
enum class HoldPoint
{
    // start, with the control lock: the run's thread waits for periods, no device streams.
    startingDevices,
    // stop, with the control lock: the run is stopped, its devices still stream.
    stoppingDevices,
    // Any host call that finds the control lock taken, before it waits for it.
    controlLockBusy,
    // The ASIO thread at its end: its reset request, if any, is back; it has not ended.
    threadEnding,
    // getSamplePosition: the master's stream taken (and counted in as a reader when there is
    // one), its block not looked at yet.
    readingPosition,
    // disposeBuffers, with the control lock: the blocks cleared, about to wait for the
    // position reads counted in before that (only when there are such).
    awaitingPositionReaders,
};
using HoldHook = void (*)(HoldPoint);
void setHoldHook(HoldHook hook);

// One debugger line: "<what> failed with error <last error>: <the system's text for it>".
void printLastError(const char* what);

struct AsioChannelSlot
{
    AsioStream* stream = nullptr;
    std::int32_t channel = 0;
    std::int32_t active = 0;
};

class AsioZumo final : public IASIO
{
public:
    // Null when memory runs out. Aggregation is not offered: outer must be null.
    static AsioZumo* createInstance(platform::com::IUnknown* outer);

    platform::com::HResult ZUMO_STDCALL QueryInterface(const platform::Guid& iid,
                                                       void** object) override;
    std::uint32_t ZUMO_STDCALL AddRef() override;
    std::uint32_t ZUMO_STDCALL Release() override;

    AsioBool init(void* systemHandle) override;
    void getDriverName(char* name) override;
    AsioLong getDriverVersion() override;
    void getErrorMessage(char* text) override;
    AsioError start() override;
    AsioError stop() override;
    AsioError getChannels(AsioLong* inputs, AsioLong* outputs) override;
    AsioError getLatencies(AsioLong* input, AsioLong* output) override;
    AsioError getBufferSize(AsioLong* minimum, AsioLong* maximum, AsioLong* preferred,
                            AsioLong* granularity) override;
    AsioError canSampleRate(AsioSampleRate rate) override;
    AsioError getSampleRate(AsioSampleRate* rate) override;
    AsioError setSampleRate(AsioSampleRate rate) override;
    AsioError getClockSources(AsioClockSource* clocks, AsioLong* count) override;
    AsioError setClockSource(AsioLong index) override;
    AsioError getSamplePosition(AsioSamples* position, AsioTimeStamp* stamp) override;
    AsioError getChannelInfo(AsioChannelInfo* info) override;
    AsioError createBuffers(AsioBufferInfo* infos, AsioLong count, AsioLong size,
                            AsioCallbacks* callbacks) override;
    AsioError disposeBuffers() override;
    AsioError controlPanel() override;
    AsioError future(AsioLong selector, void* argument) override;
    AsioError outputReady() override;

    // What writeSettings stores: the sample rate, the two thread options.
    static constexpr int settingsSampleRate = 1, settingsOptions = 2;
    void readSettings();
    void writeSettings(int flags);
    AsioState state() const { return stateValue.load(); }
    std::int32_t useMmcssValue() const { return useMmcss; }
    std::int32_t lowerDwmPriorityValue() const { return lowerDwmPriority; }

private:
    AsioZumo();
    ~AsioZumo();

    void detectHost();
    // The control calls' own halves, with the control lock held. The lock is given up only
    // where they say so.
    // init's failure: releases everything, leaves the state none and the text given.
    AsioBool initFailed(const char* text);
    bool rateAccepted(AsioSampleRate rate);
    // Everything of stop but the wait for the thread, which it leaves to the caller.
    AsioError stopLocked(std::shared_ptr<asiothread::Run>& stopped);
    // Gives the lock up while it waits for a thread still in a host callback.
    AsioError disposeLocked(std::unique_lock<std::mutex>& lock);
    // With the blocks cleared: waits for the position reads that may have found them.
    void awaitPositionReaders();
    void requestReset();
    void releaseDevices();
    void startThread();
    // Ends the run's thread: its stop token and a wake-up.
    void stopThread();
    // Waits up to ms, without the lock, for a run's thread to end (or to be in its reset
    // request, when that is enough); never on the thread itself. True when it is so, or
    // when there is nothing to wait for.
    static bool awaitThread(std::unique_lock<std::mutex>& lock,
                            const std::shared_ptr<asiothread::Run>& ending, std::uint32_t ms,
                            bool requestIsEnough);
    // With the thread itself as argument: after a host call that stopped the run, the
    // thread touches nothing of the driver object any more.
    void threadProc(asiothread::Run& run);
    // What one period signal brought: a new period of the timing master, none (a signal
    // left over, or one the thread already took), or a device whose periods stopped.
    enum class PeriodCheck
    {
        fresh,
        stale,
        lost,
    };
    PeriodCheck checkPeriods();
    // Whether any device published a period since checkPeriods looked.
    bool periodUnderWay() const;
    // After period waits that kept timing out: false (and the silent devices marked lost)
    // when any device no longer answers.
    bool devicesAnswer();
    // The ASIO thread's own: the period's buffer switch and the thread's scheduling.
    void switchBuffers(asiothread::Run& run);
    // False when the run was stopped before or during the call.
    bool callBufferSwitchTimeInfo(AsioCallbacks& host, asiothread::Run& run);
    // The ASIO thread's end: the reset request when the run asks for one, then nothing of
    // the driver object.
    void requestResetAsThreadEnds(asiothread::Run& run);
    void raiseThreadPriority(asiothread::Run& run);
    static void restoreThreadPriority(asiothread::Run& run);
    // Lets the last run's thread object go: joined once the thread has ended, or left to end
    // on its own while it is in the host's reset request (it touches nothing of the driver
    // object then). For a thread that has ended, or the driver's release.
    void releaseThread();

    std::atomic<std::uint32_t> refs{1};
    // Serialises the host's control calls (all but outputReady and getSamplePosition, which
    // hosts make inside the buffer switch). Never held while the host is called back, nor
    // while waiting for an ASIO thread that may still call the host: its callbacks may call
    // in. It is held only across waits for what takes no lock: releaseThread's, in the
    // destructor, for a thread back from its reset request (its last steps call nobody),
    // and disposeBuffers', for position reads that found a block before it was cleared.
    std::mutex control;
    std::unique_lock<std::mutex> lockControl();
    // getSamplePosition's reads under way, counted by the parity of the epoch they read when
    // they came in. disposeBuffers clears the blocks, then moves the epoch on and waits only
    // for the count of the epoch before: a read that comes in later finds no block, and
    // readers that keep coming cannot hold the dispose up. A reader whose epoch moved on
    // while it counted itself in (it may then sit in either count) looks at no block.
    std::atomic<std::uint32_t> readerEpoch{0};
    std::atomic<std::uint32_t> positionReaders[2]{{0}, {0}};
    // Counts the buffers made and disposed of, so that createBuffers, which lets the lock go
    // to ask the host, sees whether another call took them meanwhile.
    std::uint32_t buffersGeneration = 0;
    std::unique_ptr<platform::StreamEvent> event;
    bool hostFlag = false;
    std::unique_ptr<AsioDeviceList> deviceList;
    double sampleRate = 48000.0;
    // The ASIO thread reads it while disposeBuffers clears it.
    std::atomic<AsioCallbacks*> callbacks{nullptr};
    AsioTime time{};
    std::atomic<AsioState> stateValue{AsioState::none};
    // Time flags and rate changed by the host's threads, for the ASIO thread to take over.
    std::atomic<std::uint32_t> changedTimeFlags{0};
    std::atomic<double> changedSampleRate{0.0};
    std::vector<std::unique_ptr<AsioStream>> streams;
    // The timing master's stream while running, else null. Two writers: start and stop,
    // under the control lock, and the ASIO thread, which takes the first stream whose block
    // carries the master flag in a stable read when start found none (a device that joins
    // devices already streaming carries it from its next period only). That take-over may
    // land just after stop cleared it; start clears it again before each run.
    std::atomic<AsioStream*> master{nullptr};
    std::atomic<bool> streamsStarted{false};
    // A device in use went away while streaming: the ASIO thread asked for a reset and
    // ended, and nothing reaches the devices' blocks any more.
    std::atomic<bool> deviceLost{false};
    // How long without a period before the ASIO thread checks that the devices still
    // answer; set by start.
    std::uint32_t silenceBeforeCheck = silenceBeforeCheckMs;
    // The last run's thread: at most one lives at a time, whatever the host calls.
    std::unique_ptr<platform::RealtimeThread> thread;
    std::shared_ptr<asiothread::Run> run;
    std::atomic<std::int32_t> resetPending{0};
    std::int32_t useMmcss = 1;
    std::int32_t lowerDwmPriority = 1;
    std::vector<AsioChannelSlot> outputSlots, inputSlots;
    std::int32_t bufferSize = 512;
    std::atomic<std::int32_t> halfIndex{0};
    bool timeInfoMode = false;
    char errorText[128] = {};
};
} // namespace asio
