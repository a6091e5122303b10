// init against devices that do not answer the driver-information request: the host learns
// it from init, and a later init works once the device answers again.
#include "asio/AsioZumo.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
using asio::AsioLong;
using sim::Fault;
using sim::FaultTarget;

class DriverInitTest : public asiotest::AsioFixture
{
protected:
    void TearDown() override
    {
        driver().setRequestObserver(nullptr);
        AsioFixture::TearDown();
    }

    // Injects the fault into `id` once the first driver-information request has been
    // answered, that is after enumeration and before init reads device 0 again.
    void injectAfterFirstDriverInfo(sim::DeviceId id, const Fault& fault)
    {
        driver().setRequestObserver(
            [this, id, fault](const sim::LogEntry& entry)
            {
                if (entry.device == id && entry.controlCode == sim::proto::ioctlDriverRequest &&
                    entry.inputWord(2) == sim::proto::reqGetDriverInfo && !injected.exchange(true))
                    driver().injectFault(id, fault);
            });
    }

    static std::string errorText(asio::AsioZumo& zumo)
    {
        char text[128] = {};
        zumo.getErrorMessage(text);
        return text;
    }

    std::atomic<bool> injected{false};
};

TEST_F(DriverInitTest, UnansweredDriverInformationFailsInitAndALaterInitRecovers)
{
    enum class Where
    {
        enumeration, // the request made while the device list is built
        initRead,    // init's own read of device 0
        otherDevice, // enumeration of a device that is not device 0
    };
    struct Case
    {
        const char* what;
        Fault::Kind kind;
        std::uint32_t value;
        Where where;
    } cases[] = {
        {"time-out", Fault::Kind::driverTimeout, 0, Where::enumeration},
        {"busy", Fault::Kind::driverBusy, 0, Where::enumeration},
        {"bad status", Fault::Kind::otherStatus, 0xC0000001u, Where::enumeration},
        {"short reply", Fault::Kind::shortReply, 12, Where::enumeration},
        {"call fails", Fault::Kind::callFails, 0, Where::enumeration},
        {"time-out", Fault::Kind::driverTimeout, 0, Where::initRead},
        {"busy", Fault::Kind::driverBusy, 0, Where::initRead},
        {"bad status", Fault::Kind::otherStatus, 0xC0000001u, Where::initRead},
        {"short reply", Fault::Kind::shortReply, 44, Where::initRead},
        {"call fails", Fault::Kind::callFails, 0, Where::initRead},
        {"busy", Fault::Kind::driverBusy, 0, Where::otherDevice},
    };
    const auto other = plug("marrowick2");
    const auto id = plug("marrowick4"); // plugged last: device 0
    const auto expectedSize = AsioLong(driver().device(id).bufferSize());
    ASSERT_GT(expectedSize, 0);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + (c.where == Where::enumeration ? " at enumeration"
                                            : c.where == Where::initRead  ? " at init's read"
                                                                         : " on the other device"));
        injected = false;
        const Fault fault{c.kind, c.value, FaultTarget::request(sim::proto::reqGetDriverInfo), -1};
        const auto faulty = c.where == Where::otherDevice ? other : id;
        if (c.where == Where::initRead)
            injectAfterFirstDriverInfo(id, fault);
        else
            driver().injectFault(faulty, fault);

        asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
        ASSERT_NE(zumo, nullptr);
        EXPECT_EQ(zumo->init(nullptr), 0);
        EXPECT_EQ(errorText(*zumo), "Zumo FireWire hardware not responding");
        EXPECT_EQ(zumo->state(), asio::AsioState::none);
        AsioLong inputs = -1, outputs = -1;
        zumo->getChannels(&inputs, &outputs);
        EXPECT_EQ(inputs, 0);
        EXPECT_EQ(outputs, 0);
        if (c.where == Where::initRead)
        {
            EXPECT_TRUE(injected.load());
        }

        // The device answers again: the same object initialises and takes buffers.
        driver().setRequestObserver(nullptr);
        driver().clearFaults(faulty);
        EXPECT_EQ(zumo->init(nullptr), 1);
        EXPECT_EQ(errorText(*zumo), "ASIO driver OK");
        AsioLong minimum = 0, maximum = 0, preferred = 0, granularity = -1;
        zumo->getBufferSize(&minimum, &maximum, &preferred, &granularity);
        EXPECT_EQ(preferred, expectedSize);
        zumo->getChannels(&inputs, &outputs);
        EXPECT_EQ(inputs, 6 + 4); // both devices
        asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
        EXPECT_EQ(zumo->createBuffers(&info, 1, preferred, nullptr), asio::aseOk);
        EXPECT_NE(info.buffers[0], nullptr);
        EXPECT_EQ(zumo->state(), asio::AsioState::prepared);
        zumo->Release();
    }
}
} // namespace
