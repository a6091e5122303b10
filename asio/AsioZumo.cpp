#include "asio/AsioZumo.h"

#include "BuildSettings.h"
#include "asio/AsioSettings.h"
#include "asio/AsioThread.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Processes.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <strings.h>
#include <thread>

namespace asio
{
namespace
{
void copyText(char* destination, std::size_t size, const char* text)
{
    std::strncpy(destination, text, size - 1);
    destination[size - 1] = 0;
}

std::atomic<InitFaultHook> initFaultHook{nullptr};
std::atomic<WaitFaultHook> waitFaultHook{nullptr};
std::atomic<HoldHook> holdHook{nullptr};

void holdAt(HoldPoint point)
{
    if (const HoldHook hook = holdHook.load(); hook != nullptr)
        hook(point);
}

bool initFaultInjected(InitStep step)
{
    const InitFaultHook hook = initFaultHook.load();
    return hook != nullptr && hook(step);
}
} // namespace

void setInitFaultHook(InitFaultHook hook)
{
    initFaultHook.store(hook);
}

void setWaitFaultHook(WaitFaultHook hook)
{
    waitFaultHook.store(hook);
}

void setHoldHook(HoldHook hook)
{
    holdHook.store(hook);
}

platform::Guid asioClassId()
{
    platform::Guid g{buildsettings::asioClsidData1,
                     buildsettings::asioClsidData2,
                     buildsettings::asioClsidData3,
                     {}};
    std::memcpy(g.data4, buildsettings::asioClsidData4, 8);
    return g;
}

std::atomic<long>& liveObjects()
{
    static std::atomic<long> count{0};
    return count;
}

std::atomic<long>& serverLocks()
{
    static std::atomic<long> count{0};
    return count;
}

std::vector<std::uint32_t> acceptedVendorIds()
{
    return {buildsettings::vendorIdMaker, buildsettings::vendorIdGuitar};
}

bool detectHostFromPath(const std::string& path)
{
    const auto slash = path.find_last_of('\\');
    const std::string part = slash == std::string::npos ? path : path.substr(slash);
    return part.size() >= 6 && ::strncasecmp(part.c_str(), "\\sonar", 6) == 0 && part.size() >= 4 &&
           ::strcasecmp(part.c_str() + part.size() - 4, ".exe") == 0;
}

AsioZumo* AsioZumo::createInstance(platform::com::IUnknown* outer)
{
    if (outer != nullptr)
        return nullptr;
    return new (std::nothrow) AsioZumo();
}

AsioZumo::AsioZumo()
{
    ++liveObjects();
    detectHost();
}

AsioZumo::~AsioZumo()
{
    stop();
    disposeBuffers();
    {
        const auto lock = lockControl();
        releaseDevices();
        releaseThread();
        writeSettings(settingsSampleRate);
    }
    --liveObjects();
}

platform::com::HResult ZUMO_STDCALL AsioZumo::QueryInterface(const platform::Guid& iid,
                                                             void** object)
{
    if (object == nullptr)
        return platform::com::ePointer;
    // Hosts ask for the driver interface under the driver's own class id.
    if (iid == asioClassId() || iid == platform::com::iidIUnknown)
    {
        *object = static_cast<IASIO*>(this);
        AddRef();
        return platform::com::sOk;
    }
    *object = nullptr;
    return platform::com::eNoInterface;
}

std::uint32_t ZUMO_STDCALL AsioZumo::AddRef()
{
    return ++refs;
}

std::uint32_t ZUMO_STDCALL AsioZumo::Release()
{
    const std::uint32_t left = --refs;
    if (left == 0)
        delete this;
    return left;
}

std::unique_lock<std::mutex> AsioZumo::lockControl()
{
    if (control.try_lock())
        return std::unique_lock<std::mutex>(control, std::adopt_lock);
    holdAt(HoldPoint::controlLockBusy);
    return std::unique_lock<std::mutex>(control);
}

void AsioZumo::detectHost()
{
    hostFlag = false;
    const std::string path = platform::processImagePath();
    if (path.empty() || path.size() > 260)
        return;
    hostFlag = detectHostFromPath(path);
}

AsioBool AsioZumo::init(void*)
{
    const auto lock = lockControl();
    if (stateValue != AsioState::none)
        return 1;
    readSettings();
    copyText(errorText, sizeof errorText, "ASIO driver OK");
    // Every failure below releases whatever was made, so that the state stays none, no
    // channel is reported and the host's next init looks for the devices afresh.
    try
    {
        if (initFaultInjected(InitStep::deviceList))
            throw std::bad_alloc();
        deviceList = std::make_unique<AsioDeviceList>(acceptedVendorIds());
    }
    catch (const std::bad_alloc&)
    {
        return initFailed(errorNoMemory);
    }
    // A device that does not answer is left out of the list; the others serve.
    if (deviceList->count() == 0)
        return initFailed(deviceList->notAnsweringCount() != 0 ? errorNotResponding
                                                               : errorNoHardware);
    try
    {
        for (std::uint32_t i = 0; i < deviceList->count(); ++i)
        {
            if (initFaultInjected(i == 0 ? InitStep::firstStream : InitStep::laterStream))
                throw std::bad_alloc();
            streams.push_back(std::make_unique<AsioStream>(*deviceList->getDevice(i), hostFlag));
            streams.back()->setSampleRate(int(sampleRate));
        }
    }
    catch (const std::bad_alloc&)
    {
        // The devices whose streams were made serve; without the first there is none.
        if (streams.empty())
            return initFailed(errorNoMemory);
    }
    AsioDevice& device0 = *deviceList->getDevice(0);
    if (!device0.getDriverInfo())
        return initFailed(errorNotResponding);
    bufferSize = std::int32_t(device0.driverInfo().bufferSize);
    try
    {
        if (initFaultInjected(InitStep::slotTables))
            throw std::bad_alloc();
        for (auto& s : streams)
        {
            for (std::uint32_t c = 0; c < s->outputChannels1x(); ++c)
                outputSlots.push_back({s.get(), std::int32_t(c), 0});
            for (std::uint32_t c = 0; c < s->inputChannels1x(); ++c)
                inputSlots.push_back({s.get(), std::int32_t(c), 0});
        }
    }
    catch (const std::bad_alloc&)
    {
        return initFailed(errorNoMemory);
    }
    if (!initFaultInjected(InitStep::event))
        event = platform::StreamEvent::create();
    if (!event)
        return initFailed(errorNoEvent);
    stateValue = AsioState::initialised;
    return 1;
}

AsioBool AsioZumo::initFailed(const char* text)
{
    releaseDevices();
    bufferSize = 512;
    copyText(errorText, sizeof errorText, text);
    return 0;
}

void AsioZumo::getDriverName(char* name)
{
    std::strcpy(name, "ASIO Zumo FireWire");
}

AsioLong AsioZumo::getDriverVersion()
{
    return 1;
}

void AsioZumo::getErrorMessage(char* text)
{
    const auto lock = lockControl();
    std::strcpy(text, errorText);
}

AsioError AsioZumo::getChannels(AsioLong* inputs, AsioLong* outputs)
{
    const auto lock = lockControl();
    // Before a successful init there are no channels, and no device that has them.
    const bool present = stateValue != AsioState::none;
    if (inputs != nullptr)
        *inputs = present ? AsioLong(inputSlots.size()) : 0;
    if (outputs != nullptr)
        *outputs = present ? AsioLong(outputSlots.size()) : 0;
    return present ? aseOk : aseNotPresent;
}

AsioError AsioZumo::getLatencies(AsioLong* input, AsioLong* output)
{
    const auto lock = lockControl();
    const bool present = stateValue != AsioState::none;
    if (input != nullptr)
        *input = present ? bufferSize + 128 : 0;
    if (output != nullptr)
        *output = present ? bufferSize + 128 : 0;
    return present ? aseOk : aseNotPresent;
}

AsioError AsioZumo::getBufferSize(AsioLong* minimum, AsioLong* maximum, AsioLong* preferred,
                                  AsioLong* granularity)
{
    const auto lock = lockControl();
    // The buffer size is device 0's: without it there is none to offer.
    const bool present = stateValue != AsioState::none;
    const AsioLong size = present ? bufferSize : 0;
    if (minimum != nullptr)
        *minimum = size;
    if (maximum != nullptr)
        *maximum = size;
    if (preferred != nullptr)
        *preferred = size;
    if (granularity != nullptr)
        *granularity = 0;
    return present ? aseOk : aseNotPresent;
}

bool AsioZumo::rateAccepted(AsioSampleRate rate)
{
    if (streams.empty())
        return false;
    for (auto& s : streams)
        if (!s->getDevice().canSampleRate(std::uint32_t(int(rate))))
            return false;
    return true;
}

AsioError AsioZumo::canSampleRate(AsioSampleRate rate)
{
    const auto lock = lockControl();
    return rateAccepted(rate) ? aseOk : aseNoClock;
}

AsioError AsioZumo::getSampleRate(AsioSampleRate* rate)
{
    const auto lock = lockControl();
    if (rate != nullptr)
        *rate = sampleRate;
    return aseOk;
}

AsioError AsioZumo::setSampleRate(AsioSampleRate rate)
{
    auto lock = lockControl();
    if (!rateAccepted(rate))
        return aseNoClock;
    if (!streams.empty())
        streams[0]->getDevice().setClock(-1, int(rate));
    for (auto& s : streams)
        s->setSampleRate(int(rate));
    if (rate == sampleRate)
        return aseOk;
    // The time record belongs to the ASIO thread while it runs: it takes the change over
    // before its next time-info switch.
    sampleRate = rate;
    changedSampleRate = rate;
    changedTimeFlags |= kSampleRateChanged;
    AsioCallbacks* host = callbacks;
    lock.unlock();
    if (host != nullptr && host->sampleRateDidChange != nullptr)
        host->sampleRateDidChange(rate);
    return aseOk;
}

AsioError AsioZumo::getClockSources(AsioClockSource* clocks, AsioLong* count)
{
    const auto lock = lockControl();
    if (count == nullptr)
        return aseInvalidParameter;
    if (streams.empty())
        return aseNotPresent;
    if (streams.size() > 1)
    {
        if (clocks != nullptr)
        {
            clocks[0] = {0, -1, -1, 1, {}};
            copyText(clocks[0].name, sizeof clocks[0].name, "Select from console");
        }
        *count = 1;
        return aseOk;
    }
    AsioDevice& device = streams[0]->getDevice();
    device.getDriverInfo();
    const std::uint32_t current = device.driverInfo().clockSource;
    const std::uint32_t mask = device.hwinfo().word(hwinfo::clockMask);
    AsioLong filled = 0;
    for (std::uint32_t id = 0; id < 7 && filled < *count; ++id)
    {
        if ((mask & (1u << id)) == 0)
            continue;
        if (clocks != nullptr)
        {
            clocks[filled] = {filled, -1, -1, id == current ? 1 : 0, {}};
            copyText(clocks[filled].name, sizeof clocks[filled].name, asioClockSourceNames[id]);
        }
        ++filled;
    }
    *count = filled;
    return aseOk;
}

AsioError AsioZumo::setClockSource(AsioLong index)
{
    auto lock = lockControl();
    if (streams.size() > 1)
        return aseOk;
    if (streams.empty())
        return aseNotPresent;
    AsioDevice& device = streams[0]->getDevice();
    const std::uint32_t mask = device.hwinfo().word(hwinfo::clockMask);
    AsioLong position = 0;
    for (std::uint32_t id = 0; id < 7; ++id)
    {
        if ((mask & (1u << id)) == 0)
            continue;
        if (position++ != index)
            continue;
        const std::uint8_t* reply = device.poll();
        // The boxes run the host's message loop: without the lock.
        if (reply == nullptr)
        {
            lock.unlock();
            messageBox("Unable to detect clock sources");
            return aseHwMalfunction;
        }
        std::uint32_t status;
        std::memcpy(&status, reply + offsetof(PollReply, pollStatus), 4);
        if ((status & (1u << id)) == 0)
        {
            lock.unlock();
            messageBox("That clock source is not currently connected.");
            return aseNoClock;
        }
        return device.setClock(std::int32_t(id), -1) ? aseOk : aseHwMalfunction;
    }
    return aseInvalidParameter;
}

AsioError AsioZumo::getSamplePosition(AsioSamples* position, AsioTimeStamp* stamp)
{
    // Hosts ask inside the buffer switch, on the time-critical thread: no lock and no loop
    // here, as a control call may hold the lock across device requests.
    AsioSamples p{0, 0};
    AsioTimeStamp t{0, 0};
    if (deviceLost)
    {
        // The master's block may belong to a device that is gone: no position is true now.
        if (position != nullptr)
            *position = p;
        if (stamp != nullptr)
            *stamp = t;
        return aseNotPresent;
    }
    // Counted in before the block is looked at, so that disposeBuffers, which clears the
    // blocks first, releases them (unmapped on Windows) only once this read is done. The
    // stream itself lives from init to the driver's release; without one there is no block
    // and nothing to count in for.
    struct Reader
    {
        std::atomic<std::uint32_t>* readers = nullptr;
        Reader() = default;
        ~Reader()
        {
            if (readers != nullptr)
                --*readers;
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
    } reader;
    AsioStream* const clock = master;
    bool mayRead = false;
    if (clock != nullptr)
    {
        const std::uint32_t epoch = readerEpoch.load();
        reader.readers = &positionReaders[epoch & 1];
        ++*reader.readers;
        // A dispose that moved the epoch on meanwhile may not wait for this count: the block
        // is not looked at, as if the buffers had gone already.
        mayRead = readerEpoch.load() == epoch;
    }
    holdAt(HoldPoint::readingPosition);
    std::uint8_t* block = mayRead ? clock->getBlock() : nullptr;
    if (block != nullptr)
    {
        // The counter and the stamp must be of one period, while the kernel driver may be
        // writing the next one. When no read is stable the host gets an error and keeps
        // what it had, never a torn pair.
        const sb::Period period = sb::readPeriod(block);
        if (!period.stable)
            return aseSpNotAdvancing;
        p.lo = std::uint32_t(bufferSize) * period.counter;
        t.hi = std::uint32_t(std::uint64_t(period.stamp) >> 32);
        t.lo = std::uint32_t(period.stamp);
    }
    if (position != nullptr)
        *position = p;
    if (stamp != nullptr)
        *stamp = t;
    return aseOk;
}

AsioError AsioZumo::getChannelInfo(AsioChannelInfo* info)
{
    const auto lock = lockControl();
    if (info == nullptr)
        return aseInvalidParameter;
    const auto& slots = info->isInput ? inputSlots : outputSlots;
    if (info->channel < 0 || std::size_t(info->channel) >= slots.size())
        return aseInvalidParameter;
    const AsioChannelSlot& slot = slots[std::size_t(info->channel)];
    info->isActive = slot.active;
    slot.stream->getChannelName(deviceList ? deviceList->count() : 0, info->name, sizeof info->name,
                                info->isInput != 0, std::uint32_t(slot.channel));
    info->channelGroup = 0;
    info->type = asioStInt32Lsb;
    return aseOk;
}

AsioError AsioZumo::createBuffers(AsioBufferInfo* infos, AsioLong count, AsioLong size,
                                  AsioCallbacks* hostCallbacks)
{
    auto lock = lockControl();
    if (stateValue == AsioState::none)
        return aseNotPresent;
    if (size != bufferSize)
        return aseInvalidParameter;
    disposeLocked(lock);
    for (auto& s : streams)
        s->setBufferSize(size);

    auto fail = [this, &lock](AsioError code)
    {
        disposeLocked(lock);
        return code;
    };
    for (auto& s : streams)
    {
        s->allocateBuffers();
        void* block = s->getDevice().mapStreamBlock();
        if (block == nullptr)
            return fail(aseNotPresent);
        s->setBlock(static_cast<std::uint8_t*>(block));
        s->getDevice().setStreamEvent(*event);
    }

    std::string refused;
    for (AsioLong n = 0; n < count; ++n)
    {
        AsioBufferInfo& info = infos[n];
        const bool input = info.isInput != 0;
        auto& slots = input ? inputSlots : outputSlots;
        if (info.channelNum < 0 || std::size_t(info.channelNum) >= slots.size())
            return fail(aseInvalidParameter);
        AsioChannelSlot& slot = slots[std::size_t(info.channelNum)];
        if (input)
            slot.stream->readsInputs = true;
        else
            slot.stream->hasActiveOutputs = true;
        const bool granted =
            slot.stream->getDevice().reserveChannel(input, std::uint32_t(slot.channel));
        if (!granted)
        {
            char name[64];
            slot.stream->getChannelName(deviceList->count(), name, sizeof name, input,
                                        std::uint32_t(slot.channel));
            refused += name;
            refused += "\n";
        }
        std::int32_t* address =
            input ? slot.stream->inputBufferAddress(std::uint32_t(slot.channel))
                  : slot.stream->outputBufferAddress(std::uint32_t(slot.channel), granted);
        slot.active = 1;
        if (address == nullptr)
        {
            info.buffers[0] = info.buffers[1] = nullptr;
            return fail(aseNoMemory);
        }
        info.buffers[0] = address;
        info.buffers[1] = address + size;
    }

    // The box and the host's answer come without the lock; the buffers made stay in state
    // initialised meanwhile, where no start takes them.
    const std::uint32_t made = ++buffersGeneration;
    lock.unlock();
    if (!refused.empty())
        messageBox("The following channels are in use by another application:\n\n" + refused +
                   "\nAudio output from these channels will be muted.");
    const bool wantsTimeInfo =
        hostCallbacks != nullptr && hostCallbacks->asioMessage != nullptr &&
        hostCallbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    lock.lock();
    // Another of the host's threads disposed of these buffers, or made others, meanwhile.
    if (buffersGeneration != made || stateValue != AsioState::initialised)
        return aseNotPresent;

    callbacks = hostCallbacks;
    timeInfoMode = false;
    if (wantsTimeInfo)
    {
        timeInfoMode = true;
        time = {};
        time.timeInfo.speed = 1.0;
        time.timeInfo.sampleRate = sampleRate;
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        changedTimeFlags = 0;
        time.timeCode.speed = 1.0;
    }
    stateValue = AsioState::prepared;
    return aseOk;
}

AsioError AsioZumo::disposeBuffers()
{
    auto lock = lockControl();
    return disposeLocked(lock);
}

AsioError AsioZumo::disposeLocked(std::unique_lock<std::mutex>& lock)
{
    // Before init there is nothing to dispose of, and no device to be initialised with.
    if (stateValue == AsioState::none)
    {
        callbacks = nullptr;
        return aseNotPresent;
    }
    for (;;)
    {
        callbacks = nullptr;
        std::shared_ptr<asiothread::Run> stopped;
        stopLocked(stopped);
        // A thread still in a host callback is waited for, however long, before its buffers
        // go; one in its reset request uses none any more. Meanwhile another of the host's
        // threads may start a run: looked at again.
        const std::shared_ptr<asiothread::Run> last = run;
        if (!last || last->isCurrentThread() || last->endedOrInRequest())
            break;
        awaitThread(lock, last, platform::infiniteWait, true);
    }
    for (auto* slots : {&outputSlots, &inputSlots})
        for (auto& slot : *slots)
            slot.active = 0;
    for (auto& s : streams)
        s->setBlock(nullptr);
    awaitPositionReaders();
    for (auto& s : streams)
    {
        s->getDevice().releaseStreamBlock();
        s->hasActiveOutputs = false;
        s->readsInputs = true;
        s->freeBuffers();
    }
    ++buffersGeneration;
    stateValue = AsioState::initialised;
    return aseOk;
}

void AsioZumo::awaitPositionReaders()
{
    // Reads that come in from here on find the blocks cleared. Those counted in before take
    // a few loads and no lock, and call nobody: the wait has no limit, since giving up would
    // unmap a block under a read. A reader can only be slow for want of the processor, so
    // after a while the wait sleeps, which lets one of lower priority run.
    std::atomic<std::uint32_t>& earlier = positionReaders[readerEpoch.fetch_add(1) & 1];
    if (earlier.load() == 0)
        return;
    holdAt(HoldPoint::awaitingPositionReaders);
    for (int round = 0; earlier.load() != 0; ++round)
    {
        if (round < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

AsioError AsioZumo::start()
{
    auto lock = lockControl();
    for (;;)
    {
        if (stateValue < AsioState::prepared || callbacks == nullptr)
            return aseNotPresent;
        // Already running: the run goes on as it is, on its one thread.
        if (stateValue == AsioState::running)
            return aseOk;
        if (!run || run->hasEnded())
            break;
        // The last run's thread may still be in a host callback that outlived stop's wait.
        // It calls the host no more once it returns, so it is given as long again; a thread
        // that is still in there, or the caller itself, means no second thread: refused.
        const std::shared_ptr<asiothread::Run> last = run;
        if ((last->isCurrentThread() || !awaitThread(lock, last, 1000, false)) && run == last)
        {
            copyText(errorText, sizeof errorText, errorStillStopping);
            return aseNotPresent;
        }
        // The lock was let go: everything is looked at again.
    }
    releaseThread();
    stateValue = AsioState::running;
    halfIndex = 0;
    for (auto* slots : {&outputSlots, &inputSlots})
    {
        const bool input = slots == &inputSlots;
        for (auto& slot : *slots)
        {
            if (!slot.stream->hasBuffer(input, std::uint32_t(slot.channel)))
                continue;
            std::int32_t* buffer =
                input ? slot.stream->inputBufferAddress(std::uint32_t(slot.channel))
                      : slot.stream->outputBufferAddress(std::uint32_t(slot.channel), true);
            std::memset(buffer, 0, std::size_t(bufferSize) * 2 * 4);
        }
    }
    master = nullptr;
    streamsStarted = false;
    deviceLost = false;
    // A signal left over from the last run (a stop while the thread was in a host
    // callback) is no period of this one.
    if (event)
        while (event->wait(0) == platform::StreamEvent::WaitResult::signalled)
        {
        }
    // Each device's last period before the start: the first switch is a period after it.
    for (auto& s : streams)
    {
        s->lastMark = s->periodMark();
        s->stalls = 0;
        s->lost = false;
    }
    // No period for two periods' time, and at least 300 ms: time to ask the devices.
    const double periodMs = sampleRate > 0 ? 1000.0 * bufferSize / sampleRate : 0;
    silenceBeforeCheck = std::max(silenceBeforeCheckMs, std::uint32_t(2 * periodMs) + 1);
    // The thread waits before the first period comes, so that period is the first switch.
    startThread();
    holdAt(HoldPoint::startingDevices);
    for (auto& s : streams)
    {
        if (!s->start())
        {
            std::shared_ptr<asiothread::Run> stopped;
            stopLocked(stopped);
            awaitThread(lock, stopped, 1000, true);
            return aseNotPresent;
        }
        // A device that joins devices already streaming may carry the flag only from its
        // next period: then the ASIO thread takes the master from the periods.
        if (s->isMaster())
            master = s.get();
    }
    streamsStarted = true;
    return aseOk;
}

AsioError AsioZumo::stop()
{
    auto lock = lockControl();
    std::shared_ptr<asiothread::Run> stopped;
    const AsioError result = stopLocked(stopped);
    // The host's callback under way, if any, is given up to 1000 ms to return. The thread
    // calls nothing of the driver's after it, and the devices are already stopped.
    awaitThread(lock, stopped, 1000, true);
    return result;
}

AsioError AsioZumo::stopLocked(std::shared_ptr<asiothread::Run>& stopped)
{
    if (stateValue != AsioState::running)
        return aseNotPresent;
    stateValue = AsioState::prepared;
    stopped = run;
    stopThread();
    master = nullptr;
    streamsStarted = false;
    holdAt(HoldPoint::stoppingDevices);
    if (streams.empty())
        return aseNotPresent;
    // Every device that is still there stops, whatever the others answer; one that went
    // away while streaming has nothing left to stop.
    bool allStopped = true;
    for (auto& s : streams)
        if (!s->stop() && !s->lost)
            allStopped = false;
    return allStopped ? aseOk : aseNotPresent;
}

AsioError AsioZumo::outputReady()
{
    if (stateValue != AsioState::running || deviceLost)
        return aseOk;
    try
    {
        const std::int32_t offset = (halfIndex ^ 1) * bufferSize;
        for (auto& s : streams)
            if (s->hasActiveOutputs)
                s->writeOutputs(offset);
    }
    catch (...)
    {
        platform::debugLine("Exception during outputReady!\n");
    }
    return aseOk;
}

AsioError AsioZumo::future(AsioLong, void*)
{
    return aseNotPresent;
}

AsioError AsioZumo::controlPanel()
{
    auto lock = lockControl();
    if (streams.empty())
        return aseNotPresent;
    // The streams stay from init to the driver's release.
    AsioDevice& device = streams[0]->getDevice();
    device.getDriverInfo();
    const DriverInfo info = device.driverInfo();
    AsioPanelSettings settings{std::int32_t(info.maxBufferSize),
                               std::int32_t(info.minBufferSize),
                               std::int32_t(info.bufferGranularity),
                               std::int32_t(info.bufferSizeSetting),
                               useMmcss,
                               lowerDwmPriority};
    // The dialog runs the host's message loop: without the lock.
    lock.unlock();
    if (showSettingsDialog(settings) != 1)
        return aseOk;
    lock.lock();
    useMmcss = settings.useMmcss;
    lowerDwmPriority = settings.lowerDwmPriority;
    writeSettings(settingsOptions);
    if (std::uint32_t(settings.current) == info.bufferSizeSetting)
        return aseOk;
    device.setBufferSize(std::uint32_t(settings.current));
    device.getDriverInfo();
    if (stateValue == AsioState::running && run)
    {
        // The thread ends and asks for the reset itself; waiting for it ends at its
        // request, which the host may answer by calling back in from another thread.
        resetPending = 1;
        run->endWithReset();
        if (event)
            event->signal();
        const std::shared_ptr<asiothread::Run> ending = run;
        awaitThread(lock, ending, 1000, true);
    }
    else
    {
        lock.unlock();
        requestReset();
    }
    return aseOk;
}

void AsioZumo::requestReset()
{
    AsioCallbacks* host = callbacks;
    if (host != nullptr && host->asioMessage != nullptr)
    {
        resetPending = 0;
        host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

void AsioZumo::requestResetAsThreadEnds(asiothread::Run& ending)
{
    if (ending.isStopped() || !ending.endsWithReset())
        return;
    AsioCallbacks* host = callbacks;
    if (host == nullptr || host->asioMessage == nullptr)
        return;
    resetPending = 0;
    // From here the driver object may go at any time: the host may stop, dispose of the
    // buffers and release the driver inside the request, or on another thread while the
    // request waits for it. Neither waits for this thread.
    ending.markFinishing();
    try
    {
        if (!ending.isStopped())
            host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    catch (...)
    {
        // As any callback's: only the debug line. The request counts as back, and the thread
        // ends as after any other.
        platform::debugLine("Exception during the reset request!\n");
    }
    ending.markRequestReturned();
}

void AsioZumo::releaseDevices()
{
    // Only with no thread using the buffers: disposeBuffers saw to that, and init has none.
    for (auto& s : streams)
        s->release();
    streams.clear();
    outputSlots.clear();
    inputSlots.clear();
    deviceList.reset();
    event.reset();
    master = nullptr;
}

// --- settings -------------------------------------------------------------------------------

void AsioZumo::readSettings()
{
    namespace reg = platform::registry;
    reg::Key key = nullptr;
    if (reg::openKey(reg::currentUser(), asioSettingsKey, false, key) != reg::success)
        return;
    std::uint32_t value = 0, size = 4;
    if (reg::queryValue(key, "Sample rate", nullptr, &value, size) != reg::success || size != 4)
    {
        reg::closeKey(key);
        return;
    }
    sampleRate = double(value);
    size = 4;
    if (reg::queryValue(key, "Use MMCSS", nullptr, &value, size) == reg::success && size == 4)
        useMmcss = std::int32_t(value);
    else
        useMmcss = 1;
    size = 4;
    if (reg::queryValue(key, "Lower DWM priority", nullptr, &value, size) == reg::success &&
        size == 4)
        lowerDwmPriority = std::int32_t(value);
    else
        lowerDwmPriority = 1;
    reg::closeKey(key);
}

void AsioZumo::writeSettings(int flags)
{
    namespace reg = platform::registry;
    reg::Key key = createKeyPath(reg::currentUser(), asioSettingsKey, true);
    if (key == nullptr)
        return;
    if ((flags & settingsSampleRate) != 0)
    {
        const std::uint32_t rate = std::uint32_t(int(sampleRate));
        if (reg::setValue(key, "Sample rate", reg::typeDword, &rate, 4) != reg::success)
        {
            reg::closeKey(key);
            return;
        }
    }
    if ((flags & settingsOptions) != 0)
    {
        reg::setValue(key, "Use MMCSS", reg::typeDword, &useMmcss, 4);
        reg::setValue(key, "Lower DWM priority", reg::typeDword, &lowerDwmPriority, 4);
    }
    reg::closeKey(key);
}

// --- the ASIO thread ------------------------------------------------------------------------

void AsioZumo::startThread()
{
    auto fresh = std::make_shared<asiothread::Run>();
    // A live thread holds the module: DllCanUnloadNow answers no until it has ended.
    ++liveObjects();
    thread = platform::RealtimeThread::start(
        [this, fresh]
        {
            threadProc(*fresh);
            --liveObjects();
        });
    if (!thread)
    {
        --liveObjects();
        fresh->markEnded();
    }
    run = std::move(fresh);
}

void AsioZumo::stopThread()
{
    if (run)
        run->stop();
    for (auto& s : streams)
        s->stopHook();
    if (event)
        event->signal();
}

bool AsioZumo::awaitThread(std::unique_lock<std::mutex>& lock,
                           const std::shared_ptr<asiothread::Run>& ending, std::uint32_t ms,
                           bool requestIsEnough)
{
    if (!ending || ending->isCurrentThread())
        return true;
    lock.unlock();
    const bool done = ending->waitEnded(ms, requestIsEnough);
    lock.lock();
    return done;
}

void AsioZumo::releaseThread()
{
    if (!run)
        return;
    // A thread back from the host's reset request has only its last steps left, which take
    // no lock: waited for, so that a driver released after the request returned leaves no
    // thread behind. One still in the request is left to end on its own: the host may hold
    // the request until this very release returns.
    if (!run->isCurrentThread() && run->waitEnded(platform::infiniteWait, true) &&
        run->hasEnded() && thread)
        thread->wait(platform::infiniteWait); // past its last step: only its return is left
    thread.reset();
    run.reset();
}

void AsioZumo::threadProc(asiothread::Run& self)
{
    const asiothread::Scope asioThread;
    const asiothread::Run::Scope ownRun(self);
    raiseThreadPriority(self);
    try
    {
        std::uint32_t lastPeriodMs = platform::milliseconds();
        while (!self.isStopped() && !self.endsWithReset())
        {
            const WaitFaultHook fault = waitFaultHook.load();
            const auto result = fault != nullptr && fault()
                                    ? platform::StreamEvent::WaitResult::failed
                                    : event->wait(100);
            if (result == platform::StreamEvent::WaitResult::failed)
            {
                // No period can be waited for any more: as good as a device gone.
                printLastError("WaitForSingleObject");
                resetPending = 1;
                self.endWithReset();
                break;
            }
            if (self.isStopped() || self.endsWithReset())
                break;
            if (stateValue != AsioState::running || !streamsStarted)
            {
                lastPeriodMs = platform::milliseconds();
                continue;
            }
            if (result == platform::StreamEvent::WaitResult::timeout)
            {
                // No period for a while: the driver or a device may be gone.
                const std::uint32_t now = platform::milliseconds();
                if (now - lastPeriodMs < silenceBeforeCheck)
                    continue;
                lastPeriodMs = now;
                if (devicesAnswer())
                    continue;
                deviceLost = true;
                resetPending = 1;
                self.endWithReset();
                break;
            }
            lastPeriodMs = platform::milliseconds();
            const PeriodCheck check = checkPeriods();
            if (check == PeriodCheck::lost)
            {
                deviceLost = true;
                resetPending = 1;
                self.endWithReset();
                break;
            }
            // Only a new period of the master is switched: a position never repeats.
            if (check == PeriodCheck::stale)
                continue;
            const std::int32_t offset = halfIndex * bufferSize;
            for (auto& s : streams)
                if (s->readsInputs)
                    s->readInputs(offset);
            // A period published while the passes ran is signalled next, and the switch
            // goes with it: the host's outputs then land in the period the passes read,
            // on every device, rather than in one that some devices have not published.
            if (periodUnderWay())
                continue;
            switchBuffers(self);
        }
    }
    catch (...)
    {
        // Only while the run is not stopped: a stopped run's driver object may be gone.
        if (!self.isStopped())
        {
            platform::debugLine("Exception during ASIO thread!\n");
            // The run cannot go on: the host is told, as for a failed wait.
            resetPending = 1;
            self.endWithReset();
        }
    }
    if (!self.isStopped())
        requestResetAsThreadEnds(self);
    // Stopped or finishing: nothing of the driver object from here on.
    holdAt(HoldPoint::threadEnding);
    restoreThreadPriority(self);
    self.markEnded();
}

AsioZumo::PeriodCheck AsioZumo::checkPeriods()
{
    // Every device of the stream publishes every period before the signal. A device whose
    // block stays as it was while the signals go on streams no more: it went away, and
    // the driver goes on with the others (a new master among them).
    constexpr std::uint32_t stallLimit = 4;
    AsioStream* clock = master;
    // With no master flagged at start (a device that joined devices already streaming
    // carries the flag from its next period only), the first device's periods count until
    // a period brings the flag; that device is the master from then on.
    AsioStream* flagged = nullptr;
    if (clock == nullptr)
        clock = streams.front().get();
    bool clockMoved = false;
    for (auto& s : streams)
    {
        const AsioStream::PeriodMark mark = s->periodMark();
        if (mark.movedFrom(s->lastMark))
        {
            s->lastMark = mark;
            s->stalls = 0;
            clockMoved = clockMoved || s.get() == clock;
            if (mark.stable && mark.master)
                flagged = s.get(); // the last such stream wins, as at start
        }
        else if (++s->stalls >= stallLimit)
        {
            s->lost = true;
            return PeriodCheck::lost;
        }
    }
    if (master == nullptr && flagged != nullptr)
    {
        master = flagged;
        return PeriodCheck::fresh;
    }
    return clockMoved ? PeriodCheck::fresh : PeriodCheck::stale;
}

bool AsioZumo::periodUnderWay() const
{
    for (const auto& s : streams)
        if (s->periodMark().movedFrom(s->lastMark))
            return true;
    return false;
}

bool AsioZumo::devicesAnswer()
{
    bool all = true;
    for (auto& s : streams)
        if (!s->getDevice().answers())
        {
            s->lost = true;
            all = false;
        }
    return all;
}

void printLastError(const char* what)
{
    const std::uint32_t error = platform::lastErrorValue();
    const std::string text = platform::systemErrorText(error);
    platform::debugPrintf("%s failed with error %d: %s\n", what, int(error), text.c_str());
}

void AsioZumo::switchBuffers(asiothread::Run& self)
{
    ZUMO_ASSERT_ASIO_THREAD_PERIOD();
    AsioCallbacks* host = callbacks;
    if (stateValue != AsioState::running || host == nullptr || self.isStopped())
        return;
    if (timeInfoMode)
    {
        if (!callBufferSwitchTimeInfo(*host, self))
            return;
    }
    else
    {
        host->bufferSwitch(halfIndex, 1);
        // The host may have stopped, disposed of the buffers or released the driver inside.
        if (self.isStopped())
            return;
    }
    halfIndex = halfIndex ^ 1;
}

bool AsioZumo::callBufferSwitchTimeInfo(AsioCallbacks& host, asiothread::Run& self)
{
    try
    {
        if (const std::uint32_t changed = changedTimeFlags.exchange(0); changed != 0)
        {
            time.timeInfo.flags |= changed;
            time.timeInfo.sampleRate = changedSampleRate.load();
        }
        // The position of the period that checkPeriods found, as it read it: a read made
        // now could find the next period under way and leave this one without a switch.
        // Read during a publish, the mark's counter still tells the period, but its stamp
        // may be the next period's: the host then gets the position without a time. With no
        // timing master (none flagged yet) there is neither: 0 for both, not flagged valid.
        AsioSamples p{0, 0};
        AsioTimeStamp t{0, 0};
        bool positionValid = false, timeValid = false;
        if (const AsioStream* clock = master; clock != nullptr && clock->getBlock() != nullptr)
        {
            const AsioStream::PeriodMark& mark = clock->lastMark;
            p.lo = std::uint32_t(bufferSize) * mark.counter;
            positionValid = true;
            timeValid = mark.stable;
            t = timeValid ? AsioTimeStamp{std::uint32_t(std::uint64_t(mark.stamp) >> 32),
                                          std::uint32_t(mark.stamp)}
                          : time.timeInfo.systemTime;
        }
        time.timeInfo.samplePosition = p;
        time.timeInfo.systemTime = t;
        // Set on every switch, so that a run stopped during this one leaves nothing to undo.
        auto flag = [this](std::uint32_t bit, bool on)
        {
            if (on)
                time.timeInfo.flags |= bit;
            else
                time.timeInfo.flags &= ~bit;
        };
        flag(kSamplePositionValid, positionValid);
        flag(kSystemTimeValid, timeValid);
        if (self.isStopped())
            return false;
        host.bufferSwitchTimeInfo(&time, halfIndex, 0);
        if (self.isStopped())
            return false;
        time.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    }
    catch (...)
    {
        platform::debugLine("Exception during bufferSwitchX!\n");
        if (self.isStopped())
            return false;
    }
    return true;
}

void AsioZumo::raiseThreadPriority(asiothread::Run& self)
{
    ZUMO_ASSERT_ASIO_THREAD();
    void*& mmcssHandle = self.mmcssHandle;
    auto& dwmEnableMmcss = self.dwmEnableMmcss;
    mmcssHandle = nullptr;
    self.dwmSwitchedOff = false;
    if (useMmcss != 0)
    {
        using SetCharacteristics = void* (*)(const char*, std::uint32_t*);
        using SetPriority = int (*)(void*, int);
        auto characteristics = reinterpret_cast<SetCharacteristics>(
            platform::findLoadedFunction("Avrt.dll", "AvSetMmThreadCharacteristicsA"));
        auto priority = reinterpret_cast<SetPriority>(
            platform::findLoadedFunction("Avrt.dll", "AvSetMmThreadPriority"));
        if (characteristics != nullptr && priority != nullptr)
        {
            std::uint32_t taskIndex = 0;
            mmcssHandle = characteristics("Pro Audio", &taskIndex);
            if (mmcssHandle != nullptr)
                priority(mmcssHandle, 2); // critical
        }
    }
    if (lowerDwmPriority != 0)
    {
        dwmEnableMmcss = reinterpret_cast<long (*)(int)>(
            platform::findLoadedFunction("dwmapi.dll", "DwmEnableMMCSS"));
        if (dwmEnableMmcss != nullptr)
            self.dwmSwitchedOff = dwmEnableMmcss(0) == 0;
    }
}

void AsioZumo::restoreThreadPriority(asiothread::Run& self)
{
    ZUMO_ASSERT_ASIO_THREAD();
    void*& mmcssHandle = self.mmcssHandle;
    if (mmcssHandle != nullptr)
    {
        using Revert = int (*)(void*);
        auto revert = reinterpret_cast<Revert>(
            platform::findLoadedFunction("Avrt.dll", "AvRevertMmThreadCharacteristics"));
        if (revert != nullptr)
            revert(mmcssHandle);
        mmcssHandle = nullptr;
    }
    if (self.dwmSwitchedOff && self.dwmEnableMmcss != nullptr)
        self.dwmEnableMmcss(1);
    self.dwmSwitchedOff = false;
}
} // namespace asio
