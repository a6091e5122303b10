// A host of our own: loads the driver file with dlopen, creates the driver through its
// class factory and streams against the simulated driver in step mode. Audio is checked
// sample-exact through the device's loopback.
#include "asio/Iasio.h"
#include "platform/DeviceFile.h"
#include "platform/Registry.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime of these compilers takes a dynamic TLS block that happens to start
// 16 bytes into a page for one with a header of old C libraries, and its leak check at exit
// then dies reading it. The driver module's thread-local data is such a block whenever the
// heap happens to lay it out so: the runtime is told to leave dynamic TLS alone.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

namespace
{
namespace com = platform::com;
using asio::AsioLong;

constexpr platform::Guid classId()
{
    // The build's class id, as the installer registers it.
    return {0xe72fb6b8, 0x1fb2, 0x4e06, {0x90, 0xee, 0x39, 0x2b, 0xcb, 0x0f, 0xe0, 0xa6}};
}

using GetClassObject = com::HResult (*)(const platform::Guid&, const platform::Guid&, void**);
using NoArgs = com::HResult (*)();

// What the host's callbacks saw; they run on the driver's thread.
struct HostState
{
    std::mutex mutex;
    std::condition_variable changed;
    asio::IASIO* driver = nullptr;
    AsioLong bufferSize = 0;
    std::vector<asio::AsioBufferInfo> buffers;
    int switches = 0;
    std::vector<AsioLong> halves;
    // Per ASIO channel, every switch in order: what the host got and what it wrote.
    std::map<AsioLong, std::vector<std::int32_t>> inputs, outputs;
    bool timeInfo = false;
    std::vector<std::uint32_t> positions; // sample positions in time-info switches
    std::vector<std::uint64_t> stamps;    // and their system times
    std::vector<std::uint32_t> timeFlags; // and the time-info flags
    // With markLate, per switch: whether the device had gone on to another period by the time
    // the switch had handed its outputs over (its half may have been sent before it was filled).
    bool markLate = false;
    std::vector<bool> late;
    std::vector<AsioLong> directProcess;
    std::vector<double> rateChanges;
    // Run inside sampleRateDidChange and inside the question for time information,
    // without the lock.
    std::function<void(double)> onRateChange;
    std::function<void()> onTimeInfoQuestion;
    int resets = 0;
    // Runs inside the switch with this index (after the buffers are done, before
    // outputReady), without the lock.
    std::function<void(int)> during;
    // Runs inside the reset request, without the lock; resetsHandled counts those that
    // returned.
    std::function<void()> onReset;
    int resetsHandled = 0;
    // Every switch and reset request, by the thread that made it (numbered as threads
    // first call, since the system may give an ended thread's id to a new one), in order;
    // and how many of them ever ran at once.
    std::vector<int> callers;
    std::atomic<int> inside{0}, mostInside{0};
};
HostState* host = nullptr;

int callingThread()
{
    static std::atomic<int> threads{0};
    thread_local const int number = ++threads;
    return number;
}

// Marks one host callback made by the driver's thread for its scope.
class CallbackEntry
{
public:
    CallbackEntry()
    {
        const int now = ++host->inside;
        int most = host->mostInside.load();
        while (now > most && !host->mostInside.compare_exchange_weak(most, now))
        {
        }
        std::lock_guard<std::mutex> g(host->mutex);
        host->callers.push_back(callingThread());
    }
    ~CallbackEntry() { --host->inside; }
    CallbackEntry(const CallbackEntry&) = delete;
    CallbackEntry& operator=(const CallbackEntry&) = delete;
};

std::int32_t outputSample(int period, int frame, int channel)
{
    // Switch, channel and frame in the 24 bits the device carries (the low byte is lost).
    return std::int32_t(
        std::uint32_t(((period + 1) & 0xFF) << 16 | (channel & 0x1F) << 11 | (frame & 0x7FF)) << 8);
}

void process(AsioLong half)
{
    HostState& h = *host;
    std::unique_lock<std::mutex> lock(h.mutex);
    for (const auto& info : h.buffers)
    {
        auto* samples = static_cast<std::int32_t*>(info.buffers[half]);
        if (info.isInput)
        {
            auto& in = h.inputs[info.channelNum];
            in.insert(in.end(), samples, samples + h.bufferSize);
            continue;
        }
        for (AsioLong j = 0; j < h.bufferSize; ++j)
            samples[j] = outputSample(h.switches, int(j), int(info.channelNum));
        auto& out = h.outputs[info.channelNum];
        out.insert(out.end(), samples, samples + h.bufferSize);
    }
    h.halves.push_back(half);
    const int index = h.switches;
    auto during = h.during;
    lock.unlock();
    if (during)
        during(index);
    // Inside the callback: sends the half filled in the switch before. The switch counts
    // only once that is sent, so a test that steps the next period on this count never
    // runs it ahead of these outputs. A host that released the driver in `during` has none.
    if (h.driver != nullptr)
        h.driver->outputReady();
    lock.lock();
    if (h.markLate && h.driver != nullptr)
    {
        lock.unlock();
        asio::AsioSamples now{0, 0};
        asio::AsioTimeStamp stamp{0, 0};
        const bool read = h.driver->getSamplePosition(&now, &stamp) == asio::aseOk;
        lock.lock();
        h.late.push_back(!read || h.positions.empty() || now.lo != h.positions.back());
    }
    ++h.switches;
    lock.unlock();
    h.changed.notify_all();
}

void bufferSwitch(AsioLong half, asio::AsioBool direct)
{
    const CallbackEntry entry;
    {
        std::lock_guard<std::mutex> g(host->mutex);
        host->directProcess.push_back(direct);
    }
    process(half);
}

asio::AsioTime* bufferSwitchTimeInfo(asio::AsioTime* time, AsioLong half, asio::AsioBool direct)
{
    const CallbackEntry entry;
    {
        std::lock_guard<std::mutex> g(host->mutex);
        host->directProcess.push_back(direct);
        host->positions.push_back(time->timeInfo.samplePosition.lo);
        host->stamps.push_back(std::uint64_t(time->timeInfo.systemTime.hi) << 32 |
                               time->timeInfo.systemTime.lo);
        host->timeFlags.push_back(time->timeInfo.flags);
    }
    process(half);
    return time;
}

void sampleRateDidChange(double rate)
{
    std::function<void(double)> onRateChange;
    {
        std::lock_guard<std::mutex> g(host->mutex);
        host->rateChanges.push_back(rate);
        onRateChange = host->onRateChange;
    }
    if (onRateChange)
        onRateChange(rate);
}

AsioLong asioMessage(AsioLong selector, AsioLong, void*, double*)
{
    if (selector == asio::kAsioSupportsTimeInfo)
    {
        std::function<void()> onQuestion;
        {
            std::lock_guard<std::mutex> g(host->mutex);
            onQuestion = host->onTimeInfoQuestion;
        }
        if (onQuestion)
            onQuestion();
        std::lock_guard<std::mutex> g(host->mutex);
        return host->timeInfo ? 1 : 0;
    }
    if (selector != asio::kAsioResetRequest)
        return 0;
    const CallbackEntry entry;
    std::function<void()> onReset;
    {
        std::lock_guard<std::mutex> g(host->mutex);
        ++host->resets;
        onReset = host->onReset;
    }
    host->changed.notify_all();
    if (onReset)
        onReset();
    {
        std::lock_guard<std::mutex> g(host->mutex);
        ++host->resetsHandled;
    }
    host->changed.notify_all();
    return 0;
}

class HostTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        host = &state;
        module = ::dlopen(ZUMO_ASIO_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        getClassObject = reinterpret_cast<GetClassObject>(::dlsym(module, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<NoArgs>(::dlsym(module, "DllCanUnloadNow"));
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
    }
    void TearDown() override
    {
        // As COM unloads it: only once the module says so. A driver thread left in the
        // host's reset request by the driver's release ends on its own, a moment later.
        if (module != nullptr && unloadable())
            ::dlclose(module);
        host = nullptr;
        AsioFixture::TearDown();
    }

    // Whether DllCanUnloadNow agrees within a long while. Nothing signals the last steps of
    // a driver thread to the host: it asks again, as COM's unused-library sweep does.
    bool unloadable()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (canUnloadNow() != com::sOk)
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    asio::IASIO* createDriver()
    {
        com::IClassFactory* factory = nullptr;
        EXPECT_EQ(
            getClassObject(classId(), com::iidIClassFactory, reinterpret_cast<void**>(&factory)),
            com::sOk);
        if (factory == nullptr)
            return nullptr;
        asio::IASIO* driver = nullptr;
        // Hosts ask for the driver interface under the class id itself.
        EXPECT_EQ(factory->CreateInstance(nullptr, classId(), reinterpret_cast<void**>(&driver)),
                  com::sOk);
        factory->Release();
        return driver;
    }

    // Waits for the driver's thread to finish this many switches.
    bool waitForSwitches(int count)
    {
        std::unique_lock<std::mutex> g(state.mutex);
        return state.changed.wait_for(g, std::chrono::seconds(10),
                                      [&] { return state.switches >= count; });
    }

    bool waitForSwitchesWithin(int count, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> g(state.mutex);
        return state.changed.wait_for(g, limit, [&] { return state.switches >= count; });
    }

    bool waitForReset(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> g(state.mutex);
        return state.changed.wait_for(g, limit, [&] { return state.resets > 0; });
    }

    // What the host saw of one driver object, forgotten before it makes the next.
    void forgetHostState()
    {
        std::lock_guard<std::mutex> g(state.mutex);
        state.buffers.clear();
        state.switches = 0;
        state.halves.clear();
        state.inputs.clear();
        state.outputs.clear();
        state.positions.clear();
        state.stamps.clear();
        state.timeFlags.clear();
        state.directProcess.clear();
        state.resets = 0;
        state.during = nullptr;
        state.onReset = nullptr;
        state.resetsHandled = 0;
        state.callers.clear();
        state.inside = 0;
        state.mostInside = 0;
    }

    // Positions one buffer apart or more, and time stamps that grow: no period twice.
    void expectStrictlyIncreasing()
    {
        std::lock_guard<std::mutex> g(state.mutex);
        for (std::size_t sw = 1; sw < state.positions.size(); ++sw)
        {
            EXPECT_GT(state.positions[sw], state.positions[sw - 1]) << sw;
            EXPECT_GT(state.stamps[sw], state.stamps[sw - 1]) << sw;
        }
    }

    // Buffers for every input and output channel, then start; device 0 is `id`.
    void prepare(asio::IASIO& driver, sim::DeviceId id)
    {
        AsioLong size = 0, unused = 0;
        ASSERT_EQ(driver.getBufferSize(&unused, &unused, &size, &unused), asio::aseOk);
        EXPECT_EQ(size, AsioLong(driver_().device(id).bufferSize()));
        prepare(driver);
    }

    // Buffers for every input and output channel at the preferred size: createBuffers'
    // result.
    asio::AsioError createAll(asio::IASIO& driver)
    {
        AsioLong inputs = 0, outputs = 0, min = 0, max = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(driver.getChannels(&inputs, &outputs), asio::aseOk);
        EXPECT_EQ(driver.getBufferSize(&min, &max, &preferred, &granularity), asio::aseOk);
        EXPECT_EQ(min, preferred);
        EXPECT_EQ(granularity, 0);
        state.driver = &driver;
        state.bufferSize = preferred;
        for (AsioLong c = 0; c < inputs; ++c)
            state.buffers.push_back({1, c, {nullptr, nullptr}});
        for (AsioLong c = 0; c < outputs; ++c)
            state.buffers.push_back({0, c, {nullptr, nullptr}});
        return driver.createBuffers(state.buffers.data(), AsioLong(state.buffers.size()), preferred,
                                    &callbacks);
    }

    void prepare(asio::IASIO& driver)
    {
        ASSERT_EQ(createAll(driver), asio::aseOk);
        const AsioLong preferred = state.bufferSize;
        for (const auto& b : state.buffers)
        {
            ASSERT_NE(b.buffers[0], nullptr);
            EXPECT_EQ(static_cast<std::int32_t*>(b.buffers[1]),
                      static_cast<std::int32_t*>(b.buffers[0]) + preferred);
        }
        ASSERT_EQ(driver.start(), asio::aseOk);
    }

    sim::SimDriver& driver_() { return driver(); }

    HostState state;
    asio::AsioCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage,
                                  bufferSwitchTimeInfo};
    void* module = nullptr;
    GetClassObject getClassObject = nullptr;
    NoArgs canUnloadNow = nullptr;
};

TEST_F(HostTest, StreamsSampleExactThroughTheLoopback)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_NE(asioDriver, nullptr);
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    char text[128];
    asioDriver->getErrorMessage(text);
    EXPECT_STREQ(text, "ASIO driver OK");
    prepare(*asioDriver, id);

    const int periods = 6;
    for (int p = 0; p < periods; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1)) << "switch " << p;
    }
    EXPECT_EQ(asioDriver->stop(), asio::aseOk);
    EXPECT_EQ(asioDriver->disposeBuffers(), asio::aseOk);

    std::lock_guard<std::mutex> g(state.mutex);
    const std::size_t n = std::size_t(state.bufferSize);
    EXPECT_EQ(state.halves, (std::vector<AsioLong>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(state.directProcess, std::vector<AsioLong>(periods, 1));
    // Written in switch k, sent by the output-ready of switch k + 1, recorded in the
    // period after: it reaches the host two switches later, every sample intact.
    // Every input channel carries its output channel's samples.
    for (AsioLong c = 0; c < 4; ++c)
    {
        const auto& in = state.inputs[c];
        const auto& out = state.outputs[c];
        ASSERT_EQ(in.size(), n * periods);
        for (std::size_t j = 0; j < 2 * n; ++j)
            ASSERT_EQ(in[j], 0) << c << "/" << j;
        for (std::size_t j = 2 * n; j < in.size(); ++j)
            ASSERT_EQ(in[j], out[j - 2 * n]) << c << "/" << j;
    }
    // Every output channel reached the device; output-ready followed each output pass.
    const auto last = driver().device(id).lastOutputWords(5);
    ASSERT_EQ(last.size(), n);
    // The last period that ended carried what switch 3 wrote (sent by switch 4).
    EXPECT_EQ(last[3], std::uint32_t(outputSample(periods - 3, 3, 5)) >> 8);
    EXPECT_EQ(driver().device(id).outputReadyCount(), std::uint64_t(periods));

    EXPECT_EQ(canUnloadNow(), com::sFalse);
    asioDriver->Release();
    EXPECT_EQ(canUnloadNow(), com::sOk);
}

TEST_F(HostTest, TimeInfoHostsGetSamplePositionsFromTheMasterBlock)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    state.timeInfo = true;
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    for (int p = 0; p < 3; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1));
    }
    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    EXPECT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseOk);
    asioDriver->Release(); // stops, disposes and releases on its own

    std::lock_guard<std::mutex> g(state.mutex);
    const auto b = std::uint32_t(state.bufferSize);
    EXPECT_EQ(state.positions, (std::vector<std::uint32_t>{0, b, 2 * b}));
    EXPECT_EQ(state.directProcess, (std::vector<AsioLong>{0, 0, 0}));
    EXPECT_EQ(position.lo, 2 * b);
    EXPECT_EQ(position.hi, 0u);
    EXPECT_NE(stamp.lo | stamp.hi, 0u);
}

// Loopback check across every looped channel: input channel k of a device carries what its
// output channel k carried two switches before, except in the switches `stale` (input
// pass skipped: the half keeps what it had two switches before) and `silent` (zeros).
void expectLoopback(HostState& state, AsioLong inputBase, AsioLong outputBase, int looped,
                    int switches, const std::vector<int>& stale = {},
                    const std::vector<int>& silent = {})
{
    const std::size_t n = std::size_t(state.bufferSize);
    auto has = [](const std::vector<int>& v, int s)
    { return std::find(v.begin(), v.end(), s) != v.end(); };
    for (int k = 0; k < looped; ++k)
    {
        const auto& in = state.inputs[inputBase + k];
        const auto& out = state.outputs[outputBase + k];
        ASSERT_EQ(in.size(), n * std::size_t(switches)) << k;
        for (int sw = 0; sw < switches; ++sw)
            for (std::size_t j = 0; j < n; ++j)
            {
                const std::size_t at = std::size_t(sw) * n + j;
                std::int32_t expected = 0;
                if (has(stale, sw))
                    expected = in[at - 2 * n];
                else if (sw >= 2 && !has(silent, sw))
                    expected = out[at - 2 * n];
                ASSERT_EQ(in[at], expected)
                    << "channel " << k << " switch " << sw << " frame " << j;
            }
    }
}

TEST_F(HostTest, TwoDevicesStreamSampleExactOnOneClock)
{
    const sim::DeviceId device1 = plug("marrowick2");
    const sim::DeviceId device0 = plug("marrowick4"); // the later interface is device 0
    driver().device(device0).setStreamStepMode(true);
    driver().device(device1).setStreamStepMode(true);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, device0);
    // Device 0 started first: it is the timing master, device 1 follows its clock.
    EXPECT_TRUE(driver().device(device0).timingMaster());
    EXPECT_FALSE(driver().device(device1).timingMaster());

    const int periods = 6;
    for (int p = 0; p < periods; ++p)
    {
        // One step of either device is one period of both, and one buffer switch.
        ASSERT_TRUE(driver().device(p % 2 == 0 ? device1 : device0).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1)) << "switch " << p;
    }
    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    asioDriver->getSamplePosition(&position, &stamp);
    EXPECT_EQ(driver().device(device1).periodsRun(), std::uint64_t(periods));
    EXPECT_EQ(asioDriver->stop(), asio::aseOk);

    std::lock_guard<std::mutex> g(state.mutex);
    EXPECT_EQ(state.switches, periods);
    EXPECT_EQ(position.lo, std::uint32_t(state.bufferSize) * (periods - 1));
    const sim::Profile& p0 = driver().device(device0).profile();
    const sim::Profile& p1 = driver().device(device1).profile();
    const int looped0 = int(std::min(p0.recordSingle, p0.playbackSingle));
    const int looped1 = int(std::min(p1.recordSingle, p1.playbackSingle));
    expectLoopback(state, 0, 0, looped0, periods);
    expectLoopback(state, AsioLong(p0.recordSingle), AsioLong(p0.playbackSingle), looped1, periods);
    EXPECT_EQ(driver().device(device0).outputReadyCount(), std::uint64_t(periods));
    EXPECT_EQ(driver().device(device1).outputReadyCount(), std::uint64_t(periods));
    asioDriver->Release();
}

TEST_F(HostTest, SampleRateChangeWhileStreamingFlagsTheNextSwitchOnly)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    state.timeInfo = true;
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    const int periods = 5;
    for (int p = 0; p < periods; ++p)
    {
        if (p == 2)
        {
            EXPECT_EQ(asioDriver->setSampleRate(44100), asio::aseOk);
        }
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1));
    }
    EXPECT_EQ(driver().device(id).sampleRate(), 44100u);
    asioDriver->stop();

    std::lock_guard<std::mutex> g(state.mutex);
    EXPECT_EQ(state.rateChanges, std::vector<double>{44100.0});
    ASSERT_EQ(state.timeFlags.size(), std::size_t(periods));
    for (int sw = 0; sw < periods; ++sw)
        EXPECT_EQ(state.timeFlags[std::size_t(sw)] & asio::kSampleRateChanged,
                  sw == 2 ? asio::kSampleRateChanged : 0u)
            << sw;
    expectLoopback(state, 0, 0, 4, periods);
    asioDriver->Release();
}

// Runs call on a thread of its own and waits up to 10 s for it to return: false when it has
// not (it deadlocked), and then the thread is left where it is.
bool returnsInTime(std::function<void()> call)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread(
        [done, call = std::move(call)]
        {
            call();
            std::lock_guard<std::mutex> g(done->mutex);
            done->done = true;
            done->changed.notify_all();
        })
        .detach();
    std::unique_lock<std::mutex> g(done->mutex);
    return done->changed.wait_for(g, std::chrono::seconds(10), [&] { return done->done; });
}

// Hosts ask the driver for the new rate when it tells them of one.
TEST_F(HostTest, ARateChangeCallbackMayAskTheDriverForTheRate)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    // Buffers, and with them the callbacks; no stream, so no thread of the driver's calls
    // back into this host after the test.
    ASSERT_EQ(createAll(*asioDriver), asio::aseOk);
    auto asked = std::make_shared<std::atomic<double>>(0.0);
    state.onRateChange = [asioDriver, asked](double)
    {
        double rate = 0;
        asioDriver->getSampleRate(&rate);
        *asked = rate;
    };
    auto result = std::make_shared<std::atomic<asio::AsioError>>(1);
    // Left alone when it deadlocks: the driver cannot be released then.
    ASSERT_TRUE(returnsInTime([asioDriver, result] { *result = asioDriver->setSampleRate(44100); }))
        << "setSampleRate waits for itself";
    EXPECT_EQ(result->load(), asio::aseOk);
    EXPECT_EQ(asked->load(), 44100.0);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.rateChanges, std::vector<double>{44100.0});
    }
    asioDriver->Release();
}

TEST_F(HostTest, NegativeStartIndexesSkipTheCopiesAndTheOutputReady)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    const int periods = 6;
    for (int p = 0; p < periods; ++p)
    {
        if (p == 3)
            driver().device(id).withholdFrames(1);
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1));
    }
    asioDriver->stop();
    std::lock_guard<std::mutex> g(state.mutex);
    // Switch 3 got no input (its half keeps switch 1's) and sent nothing (what switch 2
    // wrote never left, so switch 4 hears silence); the stream went on.
    expectLoopback(state, 0, 0, 4, periods, {3}, {4});
    EXPECT_EQ(driver().device(id).outputReadyCount(), std::uint64_t(periods - 1));
    asioDriver->Release();
}

// Holds the host inside one buffer switch until released.
struct CallbackGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;

    void holdIn(HostState& host, int index)
    {
        host.during = [this, index](int at)
        {
            if (at != index)
                return;
            std::unique_lock<std::mutex> l(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(l, [this] { return released; });
        };
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> l(mutex);
        return changed.wait_for(l, std::chrono::seconds(10), [this] { return entered; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> l(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

TEST_F(HostTest, ACallbackThatOverrunsPeriodsIsFollowedByTheCurrentPeriod)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    state.timeInfo = true;
    CallbackGate gate;
    gate.holdIn(state, 1);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitForSwitches(1));
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(gate.waitEntered());
    // Two periods pass while the host is still in switch 1.
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(driver().device(id).stepPeriod());
    gate.release();
    ASSERT_TRUE(waitForSwitches(3));
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitForSwitches(4));
    asioDriver->stop();

    std::lock_guard<std::mutex> g(state.mutex);
    const auto b = std::uint32_t(state.bufferSize);
    // The driver goes on with the period at hand: the host sees the position jump.
    EXPECT_EQ(state.positions, (std::vector<std::uint32_t>{0, b, 3 * b, 4 * b}));
    EXPECT_EQ(state.halves, (std::vector<AsioLong>{0, 1, 0, 1}));
    asioDriver->Release();
}

TEST_F(HostTest, TheConsoleCannotChangeTheBufferSizeWhileTheDriverStreams)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    auto console = platform::DeviceFile::open(driver().interfacePath(id));
    ASSERT_TRUE(console);
    auto setBufferSize = [&](std::uint32_t size)
    {
        std::uint32_t block[16] = {};
        block[2] = 9; // SetBufferSize
        block[3] = size;
        std::uint32_t returned = 0;
        EXPECT_TRUE(console->control(0x1D2008, block, 64, block, 64, &returned));
        return block[0];
    };
    const std::uint32_t before = driver().device(id).bufferSize();
    EXPECT_NE(setBufferSize(512), 0u);
    for (int p = 0; p < 3; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1));
    }
    EXPECT_EQ(driver().device(id).bufferSize(), before);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        expectLoopback(state, 0, 0, 4, 3);
    }
    // Once the application lets the device go, the console's change goes through.
    asioDriver->disposeBuffers();
    EXPECT_EQ(setBufferSize(512), 0u);
    EXPECT_EQ(driver().device(id).bufferSize(), 512u);
    asioDriver->Release();
}

// Real time: a few hundred periods at a generous size. Under load periods may be missed;
// what arrives must be sample-exact, and in order wherever the host kept pace. Nothing here
// is timed: a machine too busy to keep pace streams longer, until enough periods had their
// order checked.
TEST_F(HostTest, RealTimeStreamingKeepsOrderAndSamples)
{
    const auto id = plug("marrowick2");
    {
        auto console = platform::DeviceFile::open(driver().interfacePath(id));
        std::uint32_t block[16] = {};
        block[2] = 9; // SetBufferSize
        block[3] = 512;
        std::uint32_t returned = 0;
        ASSERT_TRUE(console->control(0x1D2008, block, 64, block, 64, &returned));
        ASSERT_EQ(block[0], 0u);
    }
    state.timeInfo = true;
    state.markLate = true;
    // A late host lets the device lap a half while the driver reads or fills it: samples then
    // repeat or come back out of order. Order is checked only where the switch and the four
    // before it came one period apart and each was done before the device went on.
    auto keptPace = [&](int sw)
    {
        const auto n = std::uint32_t(state.bufferSize);
        for (int i = sw - 3; i <= sw; ++i)
            if (i < 1 ||
                state.positions[std::size_t(i)] - state.positions[std::size_t(i) - 1] != n ||
                state.late[std::size_t(i)] || state.late[std::size_t(i) - 1])
                return false;
        return true;
    };
    const int wanted = 100;        // switches whose order is checked
    const int mostSwitches = 3000; // about half a minute of audio
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    for (int target = 200;; target += 200)
    {
        ASSERT_TRUE(waitForSwitchesWithin(target, std::chrono::minutes(5)));
        std::lock_guard<std::mutex> g(state.mutex);
        ASSERT_EQ(state.late.size(), std::size_t(state.switches));
        int paced = 0;
        for (int sw = 0; sw < state.switches; ++sw)
            paced += keptPace(sw) ? 1 : 0;
        if (paced >= wanted || state.switches >= mostSwitches)
            break;
    }
    asioDriver->stop();

    std::lock_guard<std::mutex> g(state.mutex);
    const auto n = std::size_t(state.bufferSize);
    const int switches = state.switches;
    for (int sw = 0; sw < switches; ++sw)
    {
        ASSERT_EQ(state.halves[std::size_t(sw)], sw % 2) << sw;
        ASSERT_EQ(state.positions[std::size_t(sw)] % n, 0u) << sw;
        if (sw > 0)
        {
            ASSERT_GT(state.positions[std::size_t(sw)], state.positions[std::size_t(sw) - 1]) << sw;
            ASSERT_GT(state.stamps[std::size_t(sw)], state.stamps[std::size_t(sw) - 1]) << sw;
        }
    }
    ASSERT_EQ(state.late.size(), std::size_t(switches));
    // Every sample that came back is the very sample sent on that channel at that frame,
    // from a switch whose output the driver had already sent. A sample comes back two
    // switches after the one that wrote it, sent by the switch between.
    int delivered = 0;
    std::vector<bool> orderChecked(std::size_t(switches), false);
    for (int k = 0; k < 4; ++k)
    {
        const auto& in = state.inputs[k];
        int lastFrom = -1;
        for (int sw = 0; sw < switches; ++sw)
        {
            const bool ordered = keptPace(sw);
            if (!ordered)
                lastFrom = -1;
            bool any = false;
            for (std::size_t j = 0; j < n; ++j)
            {
                const std::int32_t v = in[std::size_t(sw) * n + j];
                if (v == 0)
                    continue;
                any = true;
                const auto word = std::uint32_t(v) >> 8;
                const int from = int(word >> 16) - 1; // the switch that wrote it (mod 256)
                ASSERT_EQ(v, outputSample(from, int(j), k)) << k << "/" << sw << "/" << j;
                ASSERT_NE((sw - from + 256) % 256, 0) << k << "/" << sw;
                ASSERT_NE((sw - from + 256) % 256, 1) << k << "/" << sw;
                if (ordered && lastFrom >= 0)
                {
                    ASSERT_LE((from - lastFrom + 256) % 256, 128) << k << "/" << sw;
                    orderChecked[std::size_t(sw)] = true;
                }
                if (ordered)
                    lastFrom = from;
            }
            delivered += any ? 1 : 0;
        }
    }
    EXPECT_GT(delivered, 0);
    EXPECT_GE(std::count(orderChecked.begin(), orderChecked.end(), true), wanted)
        << "of " << switches << " switches";
    asioDriver->Release();
}

TEST_F(HostTest, HostCallsOutsideTheirOrderAreRefused)
{
    asio::IASIO* asioDriver = createDriver();
    ASSERT_NE(asioDriver, nullptr);
    // No device at all.
    EXPECT_EQ(asioDriver->init(nullptr), 0);
    char text[128];
    asioDriver->getErrorMessage(text);
    EXPECT_STREQ(text, "No Zumo FireWire hardware found");
    asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
    EXPECT_EQ(asioDriver->createBuffers(&info, 1, 256, &callbacks), asio::aseNotPresent);
    EXPECT_EQ(asioDriver->outputReady(), asio::aseOk);
    EXPECT_EQ(asioDriver->future(3, nullptr), asio::aseNotPresent);
    EXPECT_EQ(asioDriver->canSampleRate(48000), asio::aseNoClock);
    // disposeBuffers does not stand in for init: the next init looks for devices.
    EXPECT_EQ(asioDriver->disposeBuffers(), asio::aseNotPresent);
    plug("marrowick2");
    EXPECT_EQ(asioDriver->init(nullptr), 1);
    AsioLong inputs = -1, outputs = -1;
    EXPECT_EQ(asioDriver->getChannels(&inputs, &outputs), asio::aseOk);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(outputs, 6);
    asioDriver->Release();
}

TEST_F(HostTest, BadChannelsAndSizesReleaseEverything)
{
    const auto id = plug("marrowick2");
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    AsioLong inputs = 0, outputs = 0, size = 0;
    asioDriver->getChannels(&inputs, &outputs);
    asioDriver->getBufferSize(&size, &size, &size, &size);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(outputs, 6);

    asio::AsioChannelInfo channel{};
    channel.channel = inputs;
    channel.isInput = 1;
    EXPECT_EQ(asioDriver->getChannelInfo(&channel), asio::aseInvalidParameter);
    channel.channel = 0;
    ASSERT_EQ(asioDriver->getChannelInfo(&channel), asio::aseOk);
    EXPECT_STREQ(channel.name, "Analog In 1");
    EXPECT_EQ(channel.type, asio::asioStInt32Lsb);
    EXPECT_EQ(channel.isActive, 0);

    asio::AsioBufferInfo infos[2] = {{1, 0, {nullptr, nullptr}}, {0, outputs, {nullptr, nullptr}}};
    size = AsioLong(driver().device(id).bufferSize());
    EXPECT_EQ(asioDriver->createBuffers(infos, 2, size + 32, &callbacks),
              asio::aseInvalidParameter);
    EXPECT_EQ(asioDriver->createBuffers(infos, 2, size, &callbacks), asio::aseInvalidParameter);
    ASSERT_EQ(asioDriver->getChannelInfo(&channel), asio::aseOk);
    EXPECT_EQ(channel.isActive, 0);
    EXPECT_FALSE(driver().device(id).channelReserved(true, 0)); // the block was released
    EXPECT_EQ(asioDriver->start(), asio::aseNotPresent);
    asioDriver->Release();
}

TEST_F(HostTest, RefusedOutputsGetBuffersButStaySilent)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    driver().device(id).setChannelHeldElsewhere(false, 0, true);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    for (int p = 0; p < 3; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1));
    }
    asioDriver->stop();
    const auto refused = driver().device(id).lastOutputWords(0);
    const auto granted = driver().device(id).lastOutputWords(1);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused, std::vector<std::uint32_t>(refused.size(), 0));
    EXPECT_NE(granted[0], 0u);
    asioDriver->Release();
}

TEST_F(HostTest, ClockSourcesArePositionsAmongTheSupportedOnes)
{
    auto p = profile("marrowick2");
    p.clockMask = 0x13; // Internal, FireWire, ADAT
    const auto id = driver().plug(p);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    asio::AsioClockSource clocks[8];
    AsioLong count = 8;
    ASSERT_EQ(asioDriver->getClockSources(clocks, &count), asio::aseOk);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(clocks[2].name, "ADAT A");
    EXPECT_EQ(clocks[2].index, 2);
    EXPECT_EQ(clocks[0].isCurrentSource, 1);
    EXPECT_EQ(clocks[1].isCurrentSource, 0);

    // ADAT is supported but not detected: refused.
    driver().device(id).setPollStatus(0x03);
    EXPECT_EQ(asioDriver->setClockSource(2), asio::aseNoClock);
    driver().device(id).setPollStatus(0x13);
    EXPECT_EQ(asioDriver->setClockSource(2), asio::aseOk);
    EXPECT_EQ(driver().device(id).clockSource(), 4u);
    EXPECT_EQ(asioDriver->setClockSource(3), asio::aseInvalidParameter);

    // The device clock is set even when the rate stays the same.
    EXPECT_EQ(asioDriver->setSampleRate(44100), asio::aseOk);
    EXPECT_EQ(driver().device(id).sampleRate(), 44100u);
    EXPECT_EQ(asioDriver->setSampleRate(192000), asio::aseNoClock);
    asioDriver->Release();
}

TEST_F(HostTest, TwoDevicesShareOneClockEntryAndNumberChannelsInListOrder)
{
    sim::SimDriver::PlugOptions first, second;
    first.uniqueName = "First";
    second.uniqueName = "Second";
    driver().plug(profile("marrowick2"), first);
    driver().plug(profile("marrowick4"), second);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    asio::AsioClockSource clock{};
    AsioLong count = 1;
    ASSERT_EQ(asioDriver->getClockSources(&clock, &count), asio::aseOk);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(clock.name, "Select from console");
    EXPECT_EQ(asioDriver->setClockSource(5), asio::aseOk);

    asio::AsioChannelInfo channel{};
    channel.isInput = 1;
    channel.channel = 0;
    asioDriver->getChannelInfo(&channel);
    EXPECT_STREQ(channel.name, "Second Analog In 1"); // the later interface is device 0
    channel.channel = 6;                              // marrowick4 has 6 inputs
    asioDriver->getChannelInfo(&channel);
    EXPECT_STREQ(channel.name, "First Analog In 1");
    asioDriver->Release();
}

TEST_F(HostTest, RegistrationWritesAndRemovesTheDriverKeys)
{
    auto registerServer = reinterpret_cast<NoArgs>(::dlsym(module, "DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<NoArgs>(::dlsym(module, "DllUnregisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), com::sOk);

    namespace reg = platform::registry;
    const std::string clsid = "{E72FB6B8-1FB2-4E06-90EE-392BCB0FE0A6}";
    EXPECT_EQ(
        reg::getStringValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\ASIO Zumo FireWire\\CLSID", ""),
        clsid);
    EXPECT_EQ(reg::getStringValue(
                  "HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32\\ThreadingModel", ""),
              "Apartment");
    std::string file = ZUMO_ASIO_MODULE;
    for (char& c : file)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(reg::getStringValue("HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32\\", ""),
              file);

    ASSERT_EQ(unregisterServer(), com::sOk);
    EXPECT_EQ(reg::getStringValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\ASIO Zumo FireWire\\CLSID",
                                  "gone"),
              "gone");
}

// A host that stops the driver while the thread is still inside a callback (longer than
// stop waits) leaves the period signal set behind it. The next run's first switch is
// still its first period, and no position or time stamp comes twice.
TEST_F(HostTest, ARestartSwitchesOnlyNewPeriods)
{
    const auto id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    state.timeInfo = true;
    CallbackGate gate;
    gate.holdIn(state, 1);
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, id);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitForSwitches(1));
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(gate.waitEntered());
    // stop gives up waiting for the thread; the thread's signal to end stays unseen.
    EXPECT_EQ(asioDriver->stop(), asio::aseOk);
    gate.release();
    EXPECT_EQ(asioDriver->disposeBuffers(), asio::aseOk); // waits for that thread
    forgetHostState();

    prepare(*asioDriver, id);
    const int periods = 3;
    for (int p = 0; p < periods; ++p)
    {
        ASSERT_TRUE(driver().device(id).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1)) << p;
    }
    asioDriver->stop();
    {
        std::lock_guard<std::mutex> g(state.mutex);
        const auto b = std::uint32_t(state.bufferSize);
        EXPECT_EQ(state.switches, periods);
        EXPECT_EQ(state.positions, (std::vector<std::uint32_t>{0, b, 2 * b}));
        EXPECT_EQ(state.halves, (std::vector<AsioLong>{0, 1, 0}));
        expectLoopback(state, 0, 0, 4, periods);
    }
    expectStrictlyIncreasing();
    asioDriver->Release();
}

// A host that calls outside the textbook order. Whatever it does, one thread at a time calls
// it back, never two callbacks at once, a thread whose run was stopped never comes back, and
// nothing waits for itself: every case ends, and no driver thread outlives Release. Each case
// is a test of its own; `finish` checks what they share.
class MisuseTest : public HostTest
{
protected:
    // The driver streaming in step mode on a marrowick2 (`id`), and with twoDevices beside
    // a timing master (device 0) that the marrowick2 then follows.
    void begin(bool timeInfo, bool twoDevices = false)
    {
        id = plug("marrowick2");
        if (twoDevices)
        {
            master = plug("kestrane8"); // the later interface is device 0, the first to start
            driver().device(*master).setStreamStepMode(true);
        }
        driver().device(id).setStreamStepMode(true);
        state.timeInfo = timeInfo;
        d = createDriver();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->init(nullptr), 1);
        prepare(*d, master.value_or(id));
    }

    // Releases the driver unless the case did. Its threads are gone with it, but for one
    // that asked the host for a reset or was released from inside a switch: that one ends
    // on its own, a moment later, and holds the module until it has.
    void finish()
    {
        if (d != nullptr)
            d->Release();
        d = nullptr;
        bool lingering = false;
        {
            std::lock_guard<std::mutex> g(state.mutex);
            lingering = state.resets > 0 || releasedInside;
        }
        if (lingering)
            EXPECT_TRUE(unloadable());
        else
            EXPECT_EQ(canUnloadNow(), com::sOk);
        expectOneThreadAtATime();
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_LE(state.resets, 1);
    }

    template <typename Ready> bool waitUntil(Ready ready)
    {
        std::unique_lock<std::mutex> g(state.mutex);
        return state.changed.wait_for(g, std::chrono::seconds(10), ready);
    }

    void step(sim::DeviceId device, int switches)
    {
        ASSERT_TRUE(driver().device(device).stepPeriod());
        ASSERT_TRUE(waitForSwitches(switches)) << "switch " << switches - 1;
    }

    // Switches and reset requests came from one thread at a time, and a thread that was
    // followed by another never came back.
    void expectOneThreadAtATime()
    {
        EXPECT_LE(state.mostInside.load(), 1);
        std::lock_guard<std::mutex> g(state.mutex);
        std::vector<int> runs;
        for (const auto& caller : state.callers)
        {
            if (!runs.empty() && runs.back() == caller)
                continue;
            EXPECT_EQ(std::find(runs.begin(), runs.end(), caller), runs.end())
                << "an earlier run's thread called the host again";
            runs.push_back(caller);
        }
    }

    // The host's hooks, set while the driver's thread may already read them.
    void hold(CallbackGate& callbackGate, int index)
    {
        std::lock_guard<std::mutex> g(state.mutex);
        callbackGate.holdIn(state, index);
    }
    void setDuring(std::function<void(int)> during)
    {
        std::lock_guard<std::mutex> g(state.mutex);
        state.during = std::move(during);
    }
    void setOnReset(std::function<void()> onReset)
    {
        std::lock_guard<std::mutex> g(state.mutex);
        state.onReset = std::move(onReset);
    }

    std::vector<AsioLong> halves()
    {
        std::lock_guard<std::mutex> g(state.mutex);
        return state.halves;
    }

    // The reset request passed to another host thread, which stops, disposes of the
    // buffers and (with release) releases the driver while the request waits for it.
    void resetRequestHandedToAnotherThread(bool release);

    asio::IASIO* d = nullptr;
    sim::DeviceId id = 0;
    std::optional<sim::DeviceId> master;
    std::atomic<asio::AsioError> stopped{1}, disposed{1};
    CallbackGate gate;
    // The host released the driver inside a switch.
    bool releasedInside = false;
};

TEST_F(MisuseTest, SecondStart)
{
    ASSERT_NO_FATAL_FAILURE(begin(true));
    EXPECT_EQ(d->start(), asio::aseOk);
    hold(gate, 1);
    step(id, 1);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(gate.waitEntered());
    // Again while the host is in its callback; the next period, signalled now, would find
    // a second thread waiting for it.
    EXPECT_EQ(d->start(), asio::aseOk);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    gate.release();
    ASSERT_TRUE(waitForSwitches(3));
    step(id, 4);
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(d->stop(), asio::aseNotPresent);
    EXPECT_EQ(halves(), (std::vector<AsioLong>{0, 1, 0, 1}));
    finish();
}

TEST_F(MisuseTest, StartWhileACallbackIsStuck)
{
    ASSERT_NO_FATAL_FAILURE(begin(false));
    hold(gate, 1);
    step(id, 1);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(gate.waitEntered());
    // stop gives up on the thread in the callback; start must not run a second one beside
    // it, and says why.
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(d->start(), asio::aseNotPresent);
    char text[128] = {};
    d->getErrorMessage(text);
    EXPECT_STREQ(text, "Zumo FireWire stream still stopping");
    gate.release();
    // Once the host is out of that callback, the driver starts afresh on a new thread.
    ASSERT_TRUE(waitForSwitches(2));
    ASSERT_EQ(d->start(), asio::aseOk);
    for (int p = 0; p < 3; ++p)
        step(id, 3 + p);
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(halves(), (std::vector<AsioLong>{0, 1, 0, 1, 0}));
    {
        std::lock_guard<std::mutex> g(state.mutex);
        ASSERT_EQ(state.callers.size(), 5u);
        EXPECT_NE(state.callers[2], state.callers[1]);
    }
    finish();
}

// While the driver runs, one host thread starts it and another stops it, at once, a hundred
// times. Each race settles stopped, or running with a switch for its next period. (Which
// call comes first inside the driver is chance here; ControlLockTest lines them up.)
TEST_F(MisuseTest, StartAndStopAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(begin(false));
    int switches = 0;
    for (int race = 0; race < 100 && !HasFailure(); ++race)
    {
        if (race > 0)
        {
            ASSERT_EQ(d->start(), asio::aseOk) << race;
        }
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        auto atOnce = [&](asio::AsioError (asio::IASIO::*call)())
        {
            return std::thread(
                [&, call]
                {
                    ++ready;
                    while (!go)
                        std::this_thread::yield();
                    (d->*call)();
                });
        };
        std::thread starter = atOnce(&asio::IASIO::start);
        std::thread stopper = atOnce(&asio::IASIO::stop);
        while (ready < 2)
            std::this_thread::yield();
        go = true;
        starter.join();
        stopper.join();
        if (driver().device(id).streaming())
        {
            step(id, ++switches);
            EXPECT_EQ(d->stop(), asio::aseOk) << race;
        }
        else
        {
            EXPECT_EQ(d->stop(), asio::aseNotPresent) << race; // and nothing runs
        }
        EXPECT_FALSE(driver().device(id).streaming()) << race;
    }
    // Every run that was left running began with its first switch.
    EXPECT_EQ(halves(), std::vector<AsioLong>(std::size_t(switches), 0));
    finish();
}

TEST_F(MisuseTest, TeardownInsideTheResetRequest)
{
    ASSERT_NO_FATAL_FAILURE(begin(true));
    setOnReset(
        [&]
        {
            stopped = d->stop();
            disposed = d->disposeBuffers();
        });
    step(id, 1);
    driver().unplug(id);
    ASSERT_TRUE(waitUntil([&] { return state.resetsHandled > 0; }));
    EXPECT_EQ(stopped.load(), asio::aseOk);
    EXPECT_EQ(disposed.load(), asio::aseOk);
    EXPECT_EQ(d->stop(), asio::aseNotPresent);
    EXPECT_EQ(d->start(), asio::aseNotPresent); // no buffers any more
    finish();
}

void MisuseTest::resetRequestHandedToAnotherThread(bool release)
{
    ASSERT_NO_FATAL_FAILURE(begin(false));
    // The host hands the request to its own thread and waits there until it is done.
    bool posted = false, done = false;
    setOnReset(
        [&]
        {
            std::unique_lock<std::mutex> g(state.mutex);
            posted = true;
            state.changed.notify_all();
            state.changed.wait_for(g, std::chrono::seconds(10), [&] { return done; });
        });
    step(id, 1);
    driver().unplug(id);
    ASSERT_TRUE(waitUntil([&] { return posted; }));
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(d->disposeBuffers(), asio::aseOk);
    if (release)
    {
        d->Release();
        d = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resetsHandled, 0); // none of that waited for the request
        done = true;
    }
    state.changed.notify_all();
    ASSERT_TRUE(waitUntil([&] { return state.resetsHandled > 0; }));
    finish();
}

TEST_F(MisuseTest, TeardownOnAnotherThreadDuringTheResetRequest)
{
    resetRequestHandedToAnotherThread(false);
}

TEST_F(MisuseTest, ReleaseOnAnotherThreadDuringTheResetRequest)
{
    resetRequestHandedToAnotherThread(true);
}

// A host whose reset handler throws: the exception ends the request as a return would,
// and the thread as it ends after any request.
TEST_F(MisuseTest, ExceptionInTheResetRequest)
{
    ASSERT_NO_FATAL_FAILURE(begin(false));
    setOnReset([] { throw std::runtime_error("the host's own fault"); });
    step(id, 1);
    driver().unplug(id);
    ASSERT_TRUE(waitUntil([&] { return state.resets > 0; }));
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(d->disposeBuffers(), asio::aseOk);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resetsHandled, 0); // it threw
        EXPECT_EQ(state.switches, 1);
    }
    finish();
}

TEST_F(MisuseTest, StopInsideBufferSwitch)
{
    ASSERT_NO_FATAL_FAILURE(begin(false));
    setDuring(
        [&](int at)
        {
            if (at == 1)
                stopped = d->stop();
        });
    step(id, 1);
    step(id, 2);
    EXPECT_EQ(stopped.load(), asio::aseOk);
    EXPECT_FALSE(driver().device(id).streaming());
    EXPECT_EQ(d->stop(), asio::aseNotPresent);
    // The host starts again from its own thread: a new thread serves.
    ASSERT_EQ(d->start(), asio::aseOk);
    step(id, 3);
    step(id, 4);
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(halves(), (std::vector<AsioLong>{0, 1, 0, 1}));
    finish();
}

TEST_F(MisuseTest, ExceptionInBufferSwitch)
{
    ASSERT_NO_FATAL_FAILURE(begin(false));
    // The exception ends the run; the host is asked for a reset, once.
    setDuring(
        [](int at)
        {
            if (at == 1)
                throw std::runtime_error("the host's own fault");
        });
    step(id, 1);
    ASSERT_TRUE(driver().device(id).stepPeriod());
    ASSERT_TRUE(waitUntil([&] { return state.resets > 0; }));
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(driver().device(id).stepPeriod());
    EXPECT_EQ(d->stop(), asio::aseOk);
    EXPECT_EQ(d->disposeBuffers(), asio::aseOk);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
        EXPECT_EQ(state.switches, 1); // the one that threw never counted
    }
    finish();
}

TEST_F(MisuseTest, RestartAfterAFollowersFailedStop)
{
    ASSERT_NO_FATAL_FAILURE(begin(true, true));
    step(id, 1);
    step(id, 2);
    // The follower's stop fails: it streams on alone, and becomes its own master at its
    // next period.
    driver().injectFault(id, {sim::Fault::Kind::callFails, 0,
                              sim::FaultTarget::request(sim::proto::reqStopStream), 1});
    EXPECT_EQ(d->stop(), asio::aseNotPresent);
    ASSERT_TRUE(driver().device(id).streaming());
    ASSERT_FALSE(driver().device(*master).streaming());
    // Started again before that period: device 0 joins the follower's periods, and no
    // block carries the master flag yet.
    ASSERT_EQ(d->start(), asio::aseOk);
    ASSERT_FALSE(driver().device(id).timingMaster());
    ASSERT_FALSE(driver().device(*master).timingMaster());
    for (int p = 3; p <= 6; ++p)
        step(id, p);
    EXPECT_TRUE(driver().device(id).timingMaster());
    EXPECT_EQ(d->stop(), asio::aseOk);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        const auto b = std::uint32_t(state.bufferSize);
        // The follower counted its periods all along; from its first period of the new run
        // it is the master, and its positions and times are handed over.
        EXPECT_EQ(state.positions, (std::vector<std::uint32_t>{0, b, 2 * b, 3 * b, 4 * b, 5 * b}));
        for (std::size_t sw = 0; sw < state.timeFlags.size(); ++sw)
            EXPECT_EQ(state.timeFlags[sw] & (asio::kSamplePositionValid | asio::kSystemTimeValid),
                      asio::kSamplePositionValid | asio::kSystemTimeValid)
                << sw;
        EXPECT_EQ(state.halves, (std::vector<AsioLong>{0, 1, 0, 1, 0, 1}));
    }
    finish();
}

// While createBuffers asks the host whether it wants time information, another of the
// host's threads disposes of the buffers: that call neither waits for the question nor
// leaves the host with buffers it freed.
TEST_F(MisuseTest, DisposeOnAnotherThreadWhileCreateBuffersAsksForTimeInfo)
{
    id = plug("marrowick2");
    driver().device(id).setStreamStepMode(true);
    state.timeInfo = true;
    d = createDriver();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->init(nullptr), 1);
    std::thread disposer;
    bool disposedInTime = false;
    {
        std::lock_guard<std::mutex> g(state.mutex);
        state.onTimeInfoQuestion = [&]
        {
            disposer = std::thread(
                [&]
                {
                    disposed = d->disposeBuffers();
                    std::lock_guard<std::mutex> l(state.mutex);
                    state.changed.notify_all();
                });
            // Bounded: a driver that asks with its lock held keeps the disposal out until
            // the answer is given.
            disposedInTime = waitUntil([&] { return disposed.load() != 1; });
        };
    }
    EXPECT_EQ(createAll(*d), asio::aseNotPresent);
    if (disposer.joinable())
        disposer.join();
    EXPECT_TRUE(disposedInTime) << "the disposal waited for the host's answer";
    EXPECT_EQ(disposed.load(), asio::aseOk);
    // Nothing runs on what the disposal freed.
    EXPECT_EQ(d->start(), asio::aseNotPresent);
    EXPECT_FALSE(driver().device(id).streaming());
    EXPECT_FALSE(driver().device(id).channelReserved(true, 0));
    asio::AsioChannelInfo channel{};
    channel.isInput = 1;
    ASSERT_EQ(d->getChannelInfo(&channel), asio::aseOk);
    EXPECT_EQ(channel.isActive, 0);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.switches, 0);
    }
    finish();
}

// A host that shows the position all along on a thread of its own, and asks for it inside
// every switch too, while it stops, disposes of the buffers and makes them again: every
// read is of a block still there (ThreadSanitizer watches the block's address).
TEST_F(MisuseTest, PositionPolledDuringDisposeAndCreate)
{
    ASSERT_NO_FATAL_FAILURE(begin(true));
    auto askPosition = [this]
    {
        asio::AsioSamples position{};
        asio::AsioTimeStamp stamp{};
        const asio::AsioError result = d->getSamplePosition(&position, &stamp);
        EXPECT_TRUE(result == asio::aseOk || result == asio::aseSpNotAdvancing) << result;
    };
    std::atomic<int> inSwitches{0};
    setDuring(
        [&](int)
        {
            askPosition();
            ++inSwitches;
        });
    std::atomic<bool> polling{true};
    std::atomic<int> polls{0};
    std::thread poller(
        [&]
        {
            while (polling)
            {
                askPosition();
                ++polls;
            }
        });
    // The poller is in its loop at each point of the rounds, however slowly it is scheduled.
    auto pollerGoesOn = [&]
    {
        const int seen = polls.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (polls.load() == seen)
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    int switches = 0;
    for (int round = 0; round < 3 && !HasFailure(); ++round)
    {
        if (round > 0)
        {
            {
                std::lock_guard<std::mutex> g(state.mutex);
                state.buffers.clear();
            }
            prepare(*d);
        }
        EXPECT_TRUE(pollerGoesOn()) << "round " << round;
        step(id, ++switches);
        step(id, ++switches);
        EXPECT_EQ(d->stop(), asio::aseOk);
        EXPECT_EQ(d->disposeBuffers(), asio::aseOk);
        EXPECT_TRUE(pollerGoesOn()) << "round " << round;
    }
    polling = false;
    poller.join();
    EXPECT_EQ(inSwitches.load(), switches);
    finish();
}

// Teardown from inside a switch, plain or with time information: the calls return at once,
// streaming ends, the channels are released, and once the host returns the thread touches
// nothing of the driver, also when the host released it in there.
struct Teardown
{
    const char* name;
    bool timeInfo;
    bool release;
};

void PrintTo(const Teardown& t, std::ostream* out)
{
    *out << t.name;
}

class TeardownInsideASwitchTest : public MisuseTest, public testing::WithParamInterface<Teardown>
{
};

TEST_P(TeardownInsideASwitchTest, EndsTheRunAndTheThreadTouchesNothingAfter)
{
    const Teardown t = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(t.timeInfo));
    setDuring(
        [&](int at)
        {
            if (at != 1)
                return;
            stopped = d->stop();
            disposed = d->disposeBuffers();
            if (!t.release)
                return;
            d->Release();
            d = nullptr;
            state.driver = nullptr;
            releasedInside = true;
        });
    step(id, 1);
    step(id, 2);
    EXPECT_EQ(stopped.load(), asio::aseOk);
    EXPECT_EQ(disposed.load(), asio::aseOk);
    EXPECT_FALSE(driver().device(id).streaming());
    EXPECT_FALSE(driver().device(id).channelReserved(true, 0));
    if (!t.release)
    {
        EXPECT_EQ(d->start(), asio::aseNotPresent);
    }
    finish();
}

INSTANTIATE_TEST_SUITE_P(Host, TeardownInsideASwitchTest,
                         testing::Values(Teardown{"BufferSwitch", false, false},
                                         Teardown{"BufferSwitchAndRelease", false, true},
                                         Teardown{"BufferSwitchTimeInfo", true, false},
                                         Teardown{"BufferSwitchTimeInfoAndRelease", true, true}),
                         [](const testing::TestParamInfo<Teardown>& info)
                         { return std::string(info.param.name); });

// A device in use goes away while the driver streams, in step mode: the host is asked for
// a reset once and called back no more, never with a position that stood still; stop,
// disposeBuffers and Release finish; a new driver object streams with what remains.
struct Removal
{
    const char* name;
    bool twoDevices;
    bool removeMaster; // else the follower
};

void PrintTo(const Removal& r, std::ostream* out)
{
    *out << r.name;
}

class RemovalTest : public HostTest, public testing::WithParamInterface<Removal>
{
};

TEST_P(RemovalTest, AsksTheHostForOneResetAndCallsBackNoMore)
{
    const Removal r = GetParam();
    std::optional<sim::DeviceId> follower;
    if (r.twoDevices)
        follower = plug("marrowick2");
    const sim::DeviceId master = plug("kestrane8"); // device 0, the first to start
    const sim::DeviceId gone = r.removeMaster ? master : *follower;
    std::optional<sim::DeviceId> remaining;
    if (r.twoDevices)
        remaining = r.removeMaster ? *follower : master;
    driver().device(master).setStreamStepMode(true);
    if (follower)
        driver().device(*follower).setStreamStepMode(true);
    state.timeInfo = true;
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, master);
    ASSERT_TRUE(driver().device(master).timingMaster());
    const int before = 3;
    for (int p = 0; p < before; ++p)
    {
        ASSERT_TRUE(driver().device(master).stepPeriod());
        ASSERT_TRUE(waitForSwitches(p + 1)) << p;
    }

    driver().unplug(gone);
    int atReset = 0;
    if (remaining && !r.removeMaster)
    {
        // The master's periods go on, one at a time: each is switched until the thread
        // notices the silent follower and asks for the reset. It may notice sooner: a
        // period that comes late lets the check for silence ask the devices first.
        bool reset = false;
        for (int i = 0; i < 50 && !reset; ++i)
        {
            std::unique_lock<std::mutex> g(state.mutex);
            const int switched = state.switches;
            g.unlock();
            ASSERT_TRUE(driver().device(*remaining).stepPeriod());
            g.lock();
            ASSERT_TRUE(state.changed.wait_for(
                g, std::chrono::seconds(10),
                [&] { return state.switches > switched || state.resets > 0; }))
                << i;
            reset = state.resets > 0;
        }
        ASSERT_TRUE(reset);
    }
    else if (remaining)
    {
        // The follower's periods go on; a master that stands still gives none to switch.
        // How many period signals the thread takes apart is its own affair: step until
        // the reset request comes.
        bool reset = false;
        for (int i = 0; i < 500 && !reset; ++i)
        {
            ASSERT_TRUE(driver().device(*remaining).stepPeriod());
            reset = waitForReset(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(reset);
    }
    else
    {
        ASSERT_TRUE(waitForReset()); // no period comes any more
    }
    {
        std::lock_guard<std::mutex> g(state.mutex);
        atReset = state.switches;
    }
    // More periods reach nobody.
    for (int i = 0; remaining && i < 3; ++i)
        ASSERT_TRUE(driver().device(*remaining).stepPeriod());
    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    EXPECT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseNotPresent);
    EXPECT_EQ(asioDriver->stop(), asio::aseOk);
    EXPECT_EQ(asioDriver->disposeBuffers(), asio::aseOk);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
        // The reset request is the thread's last call.
        EXPECT_EQ(state.switches, atReset);
        // A follower's silence shows within a few periods, in which the master's periods
        // are still switched; a master that stands still is never switched.
        EXPECT_GE(state.switches, before);
        EXPECT_LE(state.switches, r.twoDevices && !r.removeMaster ? before + 3 : before);
    }
    expectStrictlyIncreasing();
    asioDriver->Release();
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
    }

    forgetHostState();
    asio::IASIO* next = createDriver();
    ASSERT_NE(next, nullptr);
    if (!remaining)
    {
        EXPECT_EQ(next->init(nullptr), 0);
        next->Release();
        return;
    }
    ASSERT_EQ(next->init(nullptr), 1);
    AsioLong inputs = 0, outputs = 0;
    next->getChannels(&inputs, &outputs);
    const sim::Profile& p = driver().device(*remaining).profile();
    EXPECT_EQ(inputs, AsioLong(p.recordSingle));
    EXPECT_EQ(outputs, AsioLong(p.playbackSingle));
    prepare(*next, *remaining);
    const int periods = 3;
    for (int i = 0; i < periods; ++i)
    {
        ASSERT_TRUE(driver().device(*remaining).stepPeriod());
        ASSERT_TRUE(waitForSwitches(i + 1)) << i;
    }
    EXPECT_EQ(next->stop(), asio::aseOk);
    {
        std::lock_guard<std::mutex> g(state.mutex);
        const auto b = std::uint32_t(state.bufferSize);
        EXPECT_EQ(state.positions, (std::vector<std::uint32_t>{0, b, 2 * b}));
        expectLoopback(state, 0, 0, int(std::min(p.recordSingle, p.playbackSingle)), periods);
    }
    next->Release();
}

INSTANTIATE_TEST_SUITE_P(Devices, RemovalTest,
                         testing::Values(Removal{"TimingMaster", true, true},
                                         Removal{"Follower", true, false},
                                         Removal{"OnlyDevice", false, true}),
                         [](const testing::TestParamInfo<Removal>& info)
                         { return std::string(info.param.name); });

// Real time: the timing master goes while the two devices stream.
TEST_F(HostTest, RealTimeRemovalOfTheMasterEndsTheStreamCleanly)
{
    const sim::DeviceId follower = plug("marrowick2");
    const sim::DeviceId master = plug("kestrane8");
    state.timeInfo = true;
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    prepare(*asioDriver, master);
    ASSERT_TRUE(waitForSwitches(10));
    driver().unplug(master);
    ASSERT_TRUE(waitForReset());
    int atReset = 0;
    {
        std::lock_guard<std::mutex> g(state.mutex);
        atReset = state.switches;
    }
    // The follower's periods go on until stop: none reaches the host.
    ASSERT_TRUE(driver().device(follower).streaming());
    EXPECT_EQ(asioDriver->stop(), asio::aseOk);
    EXPECT_FALSE(driver().device(follower).streaming());
    EXPECT_EQ(asioDriver->disposeBuffers(), asio::aseOk);
    asioDriver->Release();
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
        EXPECT_EQ(state.switches, atReset);
    }
    expectStrictlyIncreasing();

    forgetHostState();
    asio::IASIO* next = createDriver();
    ASSERT_EQ(next->init(nullptr), 1);
    AsioLong inputs = 0, outputs = 0;
    next->getChannels(&inputs, &outputs);
    EXPECT_EQ(inputs, AsioLong(driver().device(follower).profile().recordSingle));
    prepare(*next, follower);
    ASSERT_TRUE(waitForSwitches(3));
    EXPECT_EQ(next->stop(), asio::aseOk);
    next->Release();
}

// Real time: the driver itself dies (the daemon is killed) while two devices stream.
TEST_F(HostTest, RealTimeDriverDeathEndsTheStreamCleanly)
{
    testsupport::TempDir folder;
    const std::string dir = folder.path() + "/sim";
    testsupport::TestProcess daemon(
        {ZUMO_SIMDRIVER_PATH, "--dir", dir, "--plug", "marrowick2", "--plug", "kestrane8"});
    ASSERT_TRUE(daemon.started());
    std::string line;
    // A sanitizer build of the daemon on a machine under heavy load may take longer than
    // the default 10 s to be ready.
    ASSERT_TRUE(daemon.readLine(line, 60000));
    ASSERT_EQ(line, "ready");
    const std::string ownDriver = std::getenv("ZUMO_SIMDRIVER_DIR");
    ::setenv("ZUMO_SIMDRIVER_DIR", dir.c_str(), 1);
    struct Restore
    {
        const std::string& value;
        ~Restore() { ::setenv("ZUMO_SIMDRIVER_DIR", value.c_str(), 1); }
    } restore{ownDriver};

    state.timeInfo = true;
    asio::IASIO* asioDriver = createDriver();
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    AsioLong inputs = 0, outputs = 0;
    asioDriver->getChannels(&inputs, &outputs);
    ASSERT_GT(inputs, 0);
    prepare(*asioDriver);
    ASSERT_TRUE(waitForSwitches(10));
    ASSERT_EQ(::kill(daemon.pid(), SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(daemon.waitExit(status));
    ASSERT_TRUE(waitForReset());
    int atReset = 0;
    {
        std::lock_guard<std::mutex> g(state.mutex);
        atReset = state.switches;
    }
    EXPECT_EQ(asioDriver->stop(), asio::aseOk);
    EXPECT_EQ(asioDriver->disposeBuffers(), asio::aseOk);
    asioDriver->Release();
    {
        std::lock_guard<std::mutex> g(state.mutex);
        EXPECT_EQ(state.resets, 1);
        EXPECT_EQ(state.switches, atReset);
    }
    expectStrictlyIncreasing();

    forgetHostState();
    asio::IASIO* next = createDriver();
    EXPECT_EQ(next->init(nullptr), 0); // nothing answers
    next->Release();
}

} // namespace
