// init's failures and what they leave behind: every failed init leaves the object with no
// state, no channels, no buffer size and no device held, with a text that says why, and the
// host's next init (after the disposeBuffers that hosts call in between) starts afresh.
// A device that does not answer is left out while the others serve.
#include "asio/AsioZumo.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
using asio::AsioLong;
using asio::InitStep;
using sim::Fault;
using sim::FaultTarget;

std::atomic<int> failingStep{-1};

bool failStep(InitStep step)
{
    return int(step) == failingStep.load();
}

class DriverInitTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        failingStep = -1;
        asio::setInitFaultHook(failStep);
    }

    void TearDown() override
    {
        asio::setInitFaultHook(nullptr);
        driver().setRequestObserver(nullptr);
        AsioFixture::TearDown();
    }

    // Injects the fault into `id` once its first driver-information request has been
    // answered, that is after enumeration and before init reads device 0 again.
    void injectAfterFirstDriverInfo(sim::DeviceId id, const Fault& fault)
    {
        injected = false;
        driver().setRequestObserver(
            [this, id, fault](const sim::LogEntry& entry)
            {
                if (entry.device == id && entry.controlCode == sim::proto::ioctlDriverRequest &&
                    entry.inputWord(2) == sim::proto::reqGetDriverInfo && !injected.exchange(true))
                    driver().injectFault(id, fault);
            });
    }

    static Fault driverInfoFault(Fault::Kind kind, std::uint32_t value = 0)
    {
        return {kind, value, FaultTarget::request(sim::proto::reqGetDriverInfo), -1};
    }

    static std::string errorText(asio::AsioZumo& zumo)
    {
        char text[128] = {};
        zumo.getErrorMessage(text);
        return text;
    }

    // What a host sees of an object whose init failed: nothing to stream with.
    void expectNothingPresent(asio::AsioZumo& zumo)
    {
        EXPECT_EQ(zumo.state(), asio::AsioState::none);
        AsioLong inputs = -1, outputs = -1;
        EXPECT_EQ(zumo.getChannels(&inputs, &outputs), asio::aseNotPresent);
        EXPECT_EQ(inputs, 0);
        EXPECT_EQ(outputs, 0);
        AsioLong minimum = -1, maximum = -1, preferred = -1, granularity = -1;
        EXPECT_EQ(zumo.getBufferSize(&minimum, &maximum, &preferred, &granularity),
                  asio::aseNotPresent);
        EXPECT_EQ(preferred, 0);
        AsioLong inputLatency = -1, outputLatency = -1;
        EXPECT_EQ(zumo.getLatencies(&inputLatency, &outputLatency), asio::aseNotPresent);
        asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
        EXPECT_EQ(zumo.createBuffers(&info, 1, 512, nullptr), asio::aseNotPresent);
        EXPECT_EQ(info.buffers[0], nullptr);
        // No device stays open behind a failed init.
        EXPECT_TRUE(driver().waitForOpenConnections(0, 10000));
    }

    // A working init: its channels are those of the devices given, and buffers come.
    void expectServing(asio::AsioZumo& zumo, std::initializer_list<sim::DeviceId> devices)
    {
        EXPECT_EQ(zumo.state(), asio::AsioState::initialised);
        EXPECT_EQ(errorText(zumo), "ASIO driver OK");
        AsioLong inputs = 0, outputs = 0, wantInputs = 0, wantOutputs = 0;
        for (sim::DeviceId id : devices)
        {
            wantInputs += AsioLong(driver().device(id).profile().recordSingle);
            wantOutputs += AsioLong(driver().device(id).profile().playbackSingle);
        }
        EXPECT_EQ(zumo.getChannels(&inputs, &outputs), asio::aseOk);
        EXPECT_EQ(inputs, wantInputs);
        EXPECT_EQ(outputs, wantOutputs);
        AsioLong minimum = 0, maximum = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(zumo.getBufferSize(&minimum, &maximum, &preferred, &granularity), asio::aseOk);
        EXPECT_EQ(preferred, AsioLong(driver().device(*devices.begin()).bufferSize()));
        asio::AsioBufferInfo info{1, inputs - 1, {nullptr, nullptr}};
        EXPECT_EQ(zumo.createBuffers(&info, 1, preferred, nullptr), asio::aseOk);
        EXPECT_NE(info.buffers[0], nullptr);
        EXPECT_EQ(zumo.state(), asio::AsioState::prepared);
    }

    std::atomic<bool> injected{false};
};

TEST_F(DriverInitTest, FailedInitLeavesNothingBehindAndTheNextInitStartsAfresh)
{
    enum class Cause
    {
        unplugged,        // no device at all
        driverInfoFault,  // every driver-information request of the device fails
        initReadFault,    // only init's own read of device 0 after enumeration fails
        resourceShortage, // init step `step` runs out of memory or events
    };
    struct Case
    {
        const char* what;
        Cause cause;
        Fault::Kind kind;
        std::uint32_t value;
        InitStep step;
        const char* text;
    } cases[] = {
        {"no device", Cause::unplugged, {}, 0, {}, asio::errorNoHardware},
        {"busy", Cause::driverInfoFault, Fault::Kind::driverBusy, 0, {}, asio::errorNotResponding},
        {"time-out",
         Cause::driverInfoFault,
         Fault::Kind::driverTimeout,
         0,
         {},
         asio::errorNotResponding},
        {"bad status",
         Cause::driverInfoFault,
         Fault::Kind::otherStatus,
         0xC0000001u,
         {},
         asio::errorNotResponding},
        {"short reply",
         Cause::driverInfoFault,
         Fault::Kind::shortReply,
         12,
         {},
         asio::errorNotResponding},
        {"call fails",
         Cause::driverInfoFault,
         Fault::Kind::callFails,
         0,
         {},
         asio::errorNotResponding},
        {"time-out at init's read",
         Cause::initReadFault,
         Fault::Kind::driverTimeout,
         0,
         {},
         asio::errorNotResponding},
        {"busy at init's read",
         Cause::initReadFault,
         Fault::Kind::driverBusy,
         0,
         {},
         asio::errorNotResponding},
        {"bad status at init's read",
         Cause::initReadFault,
         Fault::Kind::otherStatus,
         0xC0000001u,
         {},
         asio::errorNotResponding},
        {"short reply at init's read",
         Cause::initReadFault,
         Fault::Kind::shortReply,
         44,
         {},
         asio::errorNotResponding},
        {"call fails at init's read",
         Cause::initReadFault,
         Fault::Kind::callFails,
         0,
         {},
         asio::errorNotResponding},
        {"no memory for the list",
         Cause::resourceShortage,
         {},
         0,
         InitStep::deviceList,
         asio::errorNoMemory},
        {"no memory for the first stream",
         Cause::resourceShortage,
         {},
         0,
         InitStep::firstStream,
         asio::errorNoMemory},
        {"no memory for the slot tables",
         Cause::resourceShortage,
         {},
         0,
         InitStep::slotTables,
         asio::errorNoMemory},
        {"no event", Cause::resourceShortage, {}, 0, InitStep::event, asio::errorNoEvent},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto id = plug("marrowick4");
        switch (c.cause)
        {
        case Cause::unplugged:
            driver().unplug(id);
            break;
        case Cause::driverInfoFault:
            driver().injectFault(id, driverInfoFault(c.kind, c.value));
            break;
        case Cause::initReadFault:
            injectAfterFirstDriverInfo(id, driverInfoFault(c.kind, c.value));
            break;
        case Cause::resourceShortage:
            failingStep = int(c.step);
            break;
        }

        asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
        ASSERT_NE(zumo, nullptr);
        EXPECT_EQ(zumo->init(nullptr), 0);
        EXPECT_EQ(errorText(*zumo), c.text);
        if (c.cause == Cause::initReadFault)
        {
            EXPECT_TRUE(injected.load());
        }
        expectNothingPresent(*zumo);

        // The host cleans up as after any failure; that must not pass for an init.
        EXPECT_EQ(zumo->disposeBuffers(), asio::aseNotPresent);
        expectNothingPresent(*zumo);

        // The fault is gone: the same object initialises and takes buffers.
        driver().setRequestObserver(nullptr);
        failingStep = -1;
        const auto serving = c.cause == Cause::unplugged ? plug("marrowick4") : id;
        driver().clearFaults(serving);
        EXPECT_EQ(zumo->init(nullptr), 1);
        expectServing(*zumo, {serving});
        zumo->Release();
        driver().unplug(serving);
    }
}

TEST_F(DriverInitTest, ADeviceThatDoesNotAnswerIsLeftOutAndTheOthersServe)
{
    struct Case
    {
        const char* what;
        bool lastPlugged; // the device plugged last, which would be device 0
        Fault::Kind kind;
        std::uint32_t value;
    } cases[] = {
        {"device 0 busy", true, Fault::Kind::driverBusy, 0},
        {"device 0 timing out", true, Fault::Kind::driverTimeout, 0},
        {"device 0's call failing", true, Fault::Kind::callFails, 0},
        {"the other device busy", false, Fault::Kind::driverBusy, 0},
        {"the other device's reply short", false, Fault::Kind::shortReply, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto first = plug("marrowick2");
        const auto last = plug("marrowick4");
        const auto silent = c.lastPlugged ? last : first;
        const auto answering = c.lastPlugged ? first : last;
        driver().injectFault(silent, driverInfoFault(c.kind, c.value));

        asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
        ASSERT_NE(zumo, nullptr);
        EXPECT_EQ(zumo->init(nullptr), 1);
        expectServing(*zumo, {answering});
        zumo->Release();
        driver().unplug(first);
        driver().unplug(last);
    }
}

TEST_F(DriverInitTest, NoMemoryForALaterStreamLeavesThatDeviceOut)
{
    const auto other = plug("marrowick2");
    const auto device0 = plug("marrowick4");
    failingStep = int(InitStep::laterStream);
    asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
    ASSERT_NE(zumo, nullptr);
    EXPECT_EQ(zumo->init(nullptr), 1);
    expectServing(*zumo, {device0});
    zumo->Release();

    // Both serve once memory suffices.
    failingStep = -1;
    zumo = asio::AsioZumo::createInstance(nullptr);
    ASSERT_NE(zumo, nullptr);
    EXPECT_EQ(zumo->init(nullptr), 1);
    expectServing(*zumo, {device0, other});
    zumo->Release();
}

TEST_F(DriverInitTest, DisposeBuffersBeforeInitDoesNotStandInForIt)
{
    const auto id = plug("marrowick4");
    asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
    ASSERT_NE(zumo, nullptr);
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseNotPresent);
    expectNothingPresent(*zumo);
    EXPECT_EQ(zumo->init(nullptr), 1);
    expectServing(*zumo, {id});

    // Once initialised, disposeBuffers goes back to the initialised state, and a second
    // init changes nothing.
    EXPECT_EQ(zumo->disposeBuffers(), asio::aseOk);
    EXPECT_EQ(zumo->state(), asio::AsioState::initialised);
    EXPECT_EQ(zumo->init(nullptr), 1);
    EXPECT_EQ(zumo->state(), asio::AsioState::initialised);
    zumo->Release();
}
} // namespace
