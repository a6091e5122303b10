// The driver's own device layer: enumeration order and filter, names, streaming request
// results and the retry rule of its command transactions.
#include "asio/AsioDevice.h"
#include "asio/AsioZumo.h"
#include "platform/Clock.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

namespace
{
using asiotest::AsioFixture;
using sim::Fault;
using sim::FaultTarget;

class DeviceLayerTest : public AsioFixture
{
};

// The device from the "foreign" profile is the one left out, since A, B and C all remain; the rest
// come in reverse plug order, so "C", plugged last, is device 0 and an index past the end gives
// null.
TEST_F(DeviceLayerTest, LaterInterfacesComeFirstAndForeignVendorsAreDropped)
{
    sim::SimDriver::PlugOptions a, b, c;
    a.uniqueName = "A";
    b.uniqueName = "B";
    c.uniqueName = "C";
    driver().plug(profile("marrowick2"), a);
    driver().plug(profile("foreign"));
    driver().plug(profile("kestrane8"), b);
    driver().plug(profile("kolmarg"), c); // the guitar firm's vendor id

    asio::AsioDeviceList list(asio::acceptedVendorIds());
    ASSERT_EQ(list.count(), 3u);
    EXPECT_STREQ(list.getDevice(0)->uniqueName(), "C");
    EXPECT_STREQ(list.getDevice(1)->uniqueName(), "B");
    EXPECT_STREQ(list.getDevice(2)->uniqueName(), "A");
    EXPECT_EQ(list.getDevice(3), nullptr);

    // An empty vendor list filters nothing, so all four devices are listed.
    asio::AsioDeviceList everyone({});
    EXPECT_EQ(everyone.count(), 4u);
}

TEST_F(DeviceLayerTest, MissingOrOverlongUniqueNamesFallBackToTheDefault)
{
    sim::SimDriver::PlugOptions missing, overlong, exact;
    missing.writeUniqueName = false;
    // The limit these cases show is 52 bytes with the terminator: 51 characters are kept, while 52
    // characters, like a missing value, fall back to the profile's default name.
    overlong.uniqueName = std::string(52, 'x'); // 53 bytes with its terminator
    exact.uniqueName = std::string(51, 'y');    // 52 bytes: fits
    driver().plug(profile("marrowick2"), missing);
    driver().plug(profile("marrowick2"), overlong);
    driver().plug(profile("marrowick2"), exact);

    asio::AsioDeviceList list(asio::acceptedVendorIds());
    ASSERT_EQ(list.count(), 3u);
    // Reverse plug order again: the exact fit, plugged last, is device 0.
    EXPECT_STREQ(list.getDevice(0)->uniqueName(), std::string(51, 'y').c_str());
    EXPECT_STREQ(list.getDevice(1)->uniqueName(), "Marrowick");
    EXPECT_STREQ(list.getDevice(2)->uniqueName(), "Marrowick");
}

TEST_F(DeviceLayerTest, DevicesWithoutCapabilitiesOrDriverInfoAreNotListed)
{
    sim::SimDriver::PlugOptions noCaps;
    noCaps.writeHwinfo = false;
    driver().plug(profile("marrowick2"), noCaps);
    // One device lacks its hwinfo_caps value and the other fails its driver-information request; a
    // device missing either is dropped, so the list stays empty.
    const auto broken = driver().plug(profile("marrowick2"));
    driver().injectFault(
        broken, {Fault::Kind::callFails, 0, FaultTarget::request(sim::proto::reqGetDriverInfo), 1});
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(DeviceLayerTest, StreamingRequestResultsFollowTheirStatusRules)
{
    const auto id = plug("marrowick2");
    // Marks channel 1 as held elsewhere, so reserving it below gets a nonzero status back.
    driver().device(id).setChannelHeldElsewhere(true, 1, true);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    asio::AsioDevice& d = *list.getDevice(0);
    d.open();

    EXPECT_TRUE(d.reserveChannel(true, 0));
    EXPECT_FALSE(d.reserveChannel(true, 1)); // DeviceIoControl succeeded, status not 0

    // Start and stop count any status that is not negative as success.
    auto event = platform::StreamEvent::create();
    ASSERT_NE(d.mapStreamBlock(), nullptr);
    d.setStreamEvent(*event);
    const auto start = FaultTarget::request(sim::proto::reqStartStream);
    // Each fault here strikes once: status 1 is not negative and passes, while 0x80000001 has the
    // sign bit set, reads as negative when taken as a signed 32-bit value, and fails.
    driver().injectFault(id, {Fault::Kind::otherStatus, 1, start, 1});
    EXPECT_TRUE(d.startStream());
    driver().injectFault(id, {Fault::Kind::otherStatus, 0x80000001u, start, 1});
    EXPECT_FALSE(d.startStream());
    // The start fault was used up, so stop meets no fault.
    EXPECT_TRUE(d.stopStream());

    // The stream-block request keeps a stricter rule than start and stop: status 5, though
    // positive, still fails the mapping.
    driver().injectFault(
        id, {Fault::Kind::otherStatus, 5, FaultTarget::request(sim::proto::reqMapStreamBlock), 1});
    EXPECT_EQ(d.mapStreamBlock(), nullptr);
    d.close();
}

// Unlocked, the check accepts 44100 and 96000 but refuses 192000; after the lock only 48000
// passes.
TEST_F(DeviceLayerTest, LockedRateAcceptsOnlyTheDriversCurrentRate)
{
    const auto id = plug("marrowick2");
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    asio::AsioDevice& d = *list.getDevice(0);
    EXPECT_TRUE(d.canSampleRate(44100));
    EXPECT_TRUE(d.canSampleRate(96000));
    EXPECT_FALSE(d.canSampleRate(192000));

    // Lock the rate the way the console does, then read the driver information again.
    auto file = platform::DeviceFile::open(driver().interfacePath(id));
    std::uint32_t block[16] = {0, 0, 10, 0xFFFFFFFF, 1};
    // The same 64-byte block serves as the call's input and its output.
    ASSERT_TRUE(file->control(0x1D2008, block, 64, block, 64, nullptr));
    d.open();
    // canSampleRate is asked after close, so it answers from the driver information read here, the
    // first read to see the lock.
    ASSERT_TRUE(d.getDriverInfo());
    d.close();
    EXPECT_FALSE(d.canSampleRate(44100));
    EXPECT_TRUE(d.canSampleRate(48000));
}

// Busy replies are retried 100 ms apart, ten sends at most; everything else is final.
TEST_F(DeviceLayerTest, CommandRetryRule)
{
    // Worked numbers: nine busy replies, then success on the tenth send, give 9 × 100 = 900 ms
    // slept; ten busy replies use up all ten sends, give 1000 ms and fail; time-outs, refusals and
    // failed calls are not retried, so 0 ms.
    struct Case
    {
        const char* what;
        Fault::Kind kind;
        int count;
        bool succeeds;
        std::uint64_t sleptMs;
    } cases[] = {
        {"nine driver-busy replies", Fault::Kind::driverBusy, 9, true, 900},
        {"ten driver-busy replies", Fault::Kind::driverBusy, 10, false, 1000},
        {"device busy twice", Fault::Kind::deviceBusy, 2, true, 200},
        {"driver time-out", Fault::Kind::driverTimeout, 1, false, 0},
        {"device refusal", Fault::Kind::deviceRefusal, 1, false, 0},
        {"call fails", Fault::Kind::callFails, 1, false, 0},
    };
    const auto id = plug("marrowick4");
    driver().device(id).setPollStatus(0x1);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    asio::AsioDevice& d = *list.getDevice(0);
    d.open();
    for (const Case& c : cases)
    {
        // Every case runs on two commands, poll and set clock, each with its own hwCommand target.
        for (bool poll : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (poll ? " (poll)" : " (set clock)"));
            // A fresh clock for each run, so totalSleptMs counts only this run's retry waits.
            platform::ScopedVirtualClock clock;
            // Faults from the previous run are cleared first, so no leftover strike spills into
            // this one.
            driver().clearFaults(id);
            driver().injectFault(
                id, {c.kind, 0, poll ? FaultTarget::hwCommand(0, 1) : FaultTarget::hwCommand(3, 0),
                     c.count});
            const bool ok = poll ? d.poll() != nullptr : d.setClock(-1, 44100);
            EXPECT_EQ(ok, c.succeeds);
            EXPECT_EQ(clock->totalSleptMs(), c.sleptMs);
        }
    }
    d.close();
    // The set-clock runs that succeeded left the device at 44100 Hz.
    EXPECT_EQ(driver().device(id).sampleRate(), 44100u);
}
} // namespace
