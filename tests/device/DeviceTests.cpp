// The device object: what it reads from the interface's key, its counted handle, the
// status poll, the session-base retry loop and a device that vanishes mid-request.
#include "DeviceTestSupport.h"

#include "platform/Clock.h"

#include <juce_events/juce_events.h>

#include <atomic>

using devicetest::DeviceFixture;

namespace
{
class DeviceObject : public DeviceFixture
{
};

// findProfile is dereferenced without a check, so key must name a known profile; the copy lets
// tests edit fields without touching the stored profile.
sim::Profile profileCopy(const std::string& key)
{
    return *sim::findProfile(key);
}
} // namespace

TEST_F(DeviceObject, InterfaceValuesDecideValidityAndName)
{
    const auto record = sim::encodeHwinfo(profileCopy("kestrane12"));
    // The case name gives the encoded record as 260 bytes, so one extra byte makes the length
    // wrong; the 96-byte record is 24 words of four bytes.
    std::vector<std::uint8_t> longRecord = record;
    longRecord.push_back(0);
    // Ends before word 24, the first meter count.
    std::vector<std::uint8_t> shortRecord(record.begin(), record.begin() + 96);
    // name64 fills the field with no terminator, name65 is one byte too long, and terminated ends
    // early with a NUL.
    std::vector<std::uint8_t> name64(64, 'n'), name65(65, 'n'), terminated = {'a', 'b', 0};

    struct Case
    {
        const char* what;
        sim::SimDriver::PlugOptions options;
        bool valid;
        juce::String name;
    };
    // Every case starts from options with notify off, so plugging posts no arrival, and then
    // applies its own edit.
    auto opts = [](auto edit)
    {
        sim::SimDriver::PlugOptions o;
        o.notify = false;
        edit(o);
        return o;
    };
    // Both a wrong-length record and a missing record make the device invalid, while the short
    // record is accepted. A missing or 65-byte name falls back to "Marrowick", a 64-byte name
    // loses its last byte, and a NUL ends the name early.
    const Case cases[] = {
        {"record of 261 bytes", opts([&](auto& o) { o.rawHwinfo = longRecord; }), false, {}},
        {"no record", opts([](auto& o) { o.writeHwinfo = false; }), false, {}},
        {"short record", opts([&](auto& o) { o.rawHwinfo = shortRecord; }), true, {}},
        {"no name", opts([](auto& o) { o.writeUniqueName = false; }), true, "Marrowick"},
        {"name of 64 bytes, no terminator", opts([&](auto& o) { o.rawUniqueName = name64; }), true,
         juce::String::repeatedString("n", 63)},
        {"name of 65 bytes", opts([&](auto& o) { o.rawUniqueName = name65; }), true, "Marrowick"},
        {"terminated name", opts([&](auto& o) { o.rawUniqueName = terminated; }), true, "ab"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const sim::DeviceId id = driver().plug(profileCopy("kestrane12"), c.options);
        zhw::Ptr device = deviceFor(id);
        ASSERT_NE(nullptr, device.get());
        EXPECT_EQ(c.valid, device->isValid());
        // An empty expected name means the name is not checked for that case.
        if (c.name.isNotEmpty())
        {
            EXPECT_EQ(c.name, device->getName());
        }
        if (!c.valid)
        {
            // An invalid device reports zero identity and sizes, builds no channel maps, and fails
            // both open and poll with 1.
            EXPECT_EQ(0u, device->getVendorId());
            EXPECT_EQ(0, device->getPollReplySize());
            EXPECT_EQ(0, device->getCaps().getNumInputGroups());
            EXPECT_EQ(0xFF, device->getCaps().getInputKind(0)) << "maps not built";
            EXPECT_EQ(1, device->open());
            EXPECT_EQ(1, device->poll());
        }
        else
        {
            EXPECT_EQ(0, device->open());
            device->close();
        }
        // Each case unplugs its device, so every case runs against a freshly plugged one.
        driver().unplug(id, false);
    }

    // The short record filled only its start: word 24 and beyond stay zero.
    const sim::DeviceId id =
        driver().plug(profileCopy("kestrane12"), opts([&](auto& o) { o.rawHwinfo = shortRecord; }));
    zhw::Ptr device = deviceFor(id);
    // The model id lies inside the first 24 words, so it is still read, while the zeroed counts
    // give the 64-byte reply that carries no meters.
    EXPECT_EQ(sim::findProfile("kestrane12")->modelId, device->getModelId());
    EXPECT_EQ(0, device->getCaps().getPhysicalOutputs());
    EXPECT_EQ(64, device->getPollReplySize());
}

TEST_F(DeviceObject, IdentityWordsAreUnsigned)
{
    sim::Profile profile = profileCopy("foreign");
    // The top bits of the vendor id and the unique id are set, so both must come back unchanged as
    // unsigned values.
    profile.vendorId = 0x80F00D; // bit 23 set
    sim::SimDriver::PlugOptions options;
    options.uniqueId = 0x80F00D42DEADBEEFull;
    options.uniqueName = "Fremdling Test";
    zhw::Ptr device = deviceFor(driver().plug(profile, options));
    EXPECT_EQ(0x80F00Du, device->getVendorId());
    EXPECT_EQ(0x80F00D42DEADBEEFull, device->getGuid());
    EXPECT_EQ(profile.modelId, device->getModelId());
    EXPECT_EQ(profile.hardwareVersion, device->getHardwareVersion());
    EXPECT_EQ(juce::String("Fremdling Test"), device->getName());
    EXPECT_EQ(juce::String(driver().interfacePath(driver().devices().back())),
              device->getDevicePath());
}

TEST_F(DeviceObject, OpenAndCloseAreCounted)
{
    sim::DeviceId id = 0;
    zhw::Ptr device = plugDevice("marrowick2", &id);
    EXPECT_EQ(nullptr, device->getStatisticsBlock());
    // A device that was never opened has no handle and reports 1 here; once it is open, the report
    // is 0.
    EXPECT_EQ(1, device->getDriverInfo()) << "no handle before the first open";

    ASSERT_EQ(0, device->open());
    const auto log = takeLog(id);
    ASSERT_EQ(1u, log.size()) << "open maps the statistics record";
    EXPECT_EQ(IOCTL_DRIVER_REQUEST, log[0].controlCode);
    EXPECT_EQ(static_cast<std::uint32_t>(MapStatisticsBlock), log[0].inputWord(2));
    EXPECT_NE(nullptr, device->getStatisticsBlock());

    ASSERT_EQ(0, device->open());
    EXPECT_EQ(2, device->getOpenCount());
    device->close();
    EXPECT_EQ(0, device->getDriverInfo()) << "one open is still unmatched";
    device->close();
    EXPECT_EQ(0, device->getOpenCount());
    EXPECT_EQ(1, device->getDriverInfo());
    EXPECT_EQ(nullptr, device->getStatisticsBlock());
    // A close beyond the opens does not take the count below zero.
    device->close();
    EXPECT_EQ(0, device->getOpenCount());

    ASSERT_EQ(0, device->open()) << "a closed device opens again";
    device->close();
}

TEST_F(DeviceObject, OpenFailureInvalidatesForGood)
{
    sim::DeviceId id = 0;
    zhw::Ptr device = plugDevice("marrowick2", &id);
    driver().unplug(id, false);
    // Opening after the device has gone fails and also marks the object invalid, and a second open
    // fails again.
    EXPECT_EQ(1, device->open());
    EXPECT_FALSE(device->isValid());
    EXPECT_EQ(1, device->open());
}

TEST_F(DeviceObject, PollReplySizeAndMeters)
{
    sim::Profile profile = profileCopy("marrowick2");
    profile.physicalOutputs = 10;
    profile.physicalInputs = 12;
    const sim::DeviceId id = driver().plug(profile);
    zhw::Ptr device = deviceFor(id);
    // 64 bytes plus four bytes for each of the 10 + 12 meters gives 64 + 88 = 152.
    EXPECT_EQ(152, device->getPollReplySize());
    EXPECT_EQ(1, device->poll()) << "never opened: no handle";
    EXPECT_EQ(0u, device->getPollStatus());

    ASSERT_EQ(0, device->open());
    auto& model = driver().device(id);
    for (int i = 0; i < 10; ++i)
        model.setOutputMeter(i, 0x1000u + static_cast<std::uint32_t>(i));
    for (int i = 0; i < 12; ++i)
        model.setInputMeter(i, 0x2000u + static_cast<std::uint32_t>(i));
    model.setPollStatus((1u << 0) | (1u << 3) | (1u << 9) | (1u << 10) | (1u << 29) | (1u << 31));
    // Clears the log so that the next takeLog holds only the poll request.
    takeLog(id);
    ASSERT_EQ(0, device->poll());
    const auto log = takeLog(id);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(152u, log[0].outSize);
    // Word 12 of the reply carries the output count 10. Output meters start at word 16 (byte 64),
    // and input meters start at word 26, just after the ten output meters.
    EXPECT_EQ(10u, log[0].outputWord(12));
    EXPECT_EQ(0x1000u, log[0].outputWord(16));
    EXPECT_EQ(0x2000u, log[0].outputWord(26));

    EXPECT_EQ(0x1000u, device->getOutputMeter(0));
    EXPECT_EQ(0x1009u, device->getOutputMeter(9));
    EXPECT_EQ(0x2000u, device->getInputMeter(0));
    EXPECT_EQ(0x200Bu, device->getInputMeter(11));
    EXPECT_EQ(0u, device->getOutputMeter(-1));
    EXPECT_EQ(0u, device->getOutputMeter(1 << 20)) << "past the reply buffer";
    EXPECT_EQ(0u, device->getInputMeter(1 << 20));

    // Status bits 0 and 3 give clock sources 0 and 3, while source 40 lies outside the word and
    // reads false.
    EXPECT_TRUE(device->isClockDetected(0));
    EXPECT_FALSE(device->isClockDetected(1));
    EXPECT_TRUE(device->isClockDetected(3));
    EXPECT_FALSE(device->isClockDetected(40));
    EXPECT_EQ(0, device->isMidiInActive(0));
    EXPECT_EQ(1, device->isMidiOutActive(0));
    EXPECT_EQ(1, device->isMidiInActive(1));
    // 0x600 is bits 9 and 10, and the guitar bits 0xA0000000 are bits 29 and 31 of the status set
    // above.
    EXPECT_EQ(0x600u, device->getMidiActivity());
    EXPECT_EQ(1, device->isGuitarCharging());
    EXPECT_EQ(0, device->isStereoCablePresent());
    EXPECT_EQ(1, device->isGuitarHexMode());
    EXPECT_EQ(0xA0000000u, device->getGuitarStatusBits());

    // A failed poll clears the status bits but keeps the meters.
    driver().injectFault(id, {sim::Fault::Kind::callFails, 0, sim::FaultTarget::hwCommand(0, 1)});
    EXPECT_EQ(1, device->poll());
    EXPECT_EQ(0u, device->getPollStatus());
    for (int source = 0; source < 7; ++source)
        EXPECT_FALSE(device->isClockDetected(source)) << source;
    EXPECT_EQ(0, device->isGuitarHexMode());
    EXPECT_EQ(0x1009u, device->getOutputMeter(9));
    device->close();
}

TEST_F(DeviceObject, OversizedMeterCountsStayInsideTheReplyBuffer)
{
    sim::Profile profile = profileCopy("marrowick2");
    profile.physicalOutputs = 100; // more meters than the reply buffer holds
    profile.physicalInputs = 100;
    const sim::DeviceId id = driver().plug(profile);
    zhw::Ptr device = deviceFor(id);
    // With 200 meters the size is capped at the whole PollReply structure, and the request's
    // outSize follows that cap.
    EXPECT_EQ(static_cast<int>(sizeof(PollReply)), device->getPollReplySize());
    ASSERT_EQ(0, device->open());
    driver().device(id).setOutputMeter(0, 0x77);
    takeLog(id);
    EXPECT_EQ(0, device->poll());
    EXPECT_EQ(static_cast<std::uint32_t>(sizeof(PollReply)), takeLog(id).at(0).outSize);
    EXPECT_EQ(0x77u, device->getOutputMeter(0));
    EXPECT_EQ(0u, device->getOutputMeter(pollMaxMeters));
    // With 100 output meters, input i sits in meter slot 100 + i, so input pollMaxMeters - 100
    // falls in slot pollMaxMeters, the first slot outside the buffer.
    EXPECT_EQ(0u, device->getInputMeter(pollMaxMeters - 100)) << "input meters start at 100";
    device->close();
    driver().clearViolations(); // the driver may object to the bounded reply size
}

TEST_F(DeviceObject, SessionBaseRetriesForTwoSeconds)
{
    // The virtual clock lets the retry loop's time limit run without any real waiting.
    platform::ScopedVirtualClock clock;
    sim::DeviceId id = 0;
    zhw::Ptr device = plugDevice("kestrane12", &id);
    ASSERT_EQ(0, device->open());
    takeLog(id);

    driver().injectFault(id,
                         {sim::Fault::Kind::driverBusy, 0, sim::FaultTarget::hwCommand(1, 4), 3});
    std::uint32_t base = 0;
    EXPECT_EQ(0, device->getSessionBase(base));
    EXPECT_EQ(0x1F0000u, base);
    EXPECT_EQ(4u, takeLog(id).size()) << "three busy answers, then the address";

    // Each try takes 300 ms: tries start at 0, 300, ... 1800 ms; at 2100 ms it gives up.
    driver().setRequestObserver([&clock](const sim::LogEntry&) { clock->advance(300); });
    driver().injectFault(
        id, {sim::Fault::Kind::driverTimeout, 0, sim::FaultTarget::hwCommand(1, 4), -1});
    EXPECT_EQ(-1, device->getSessionBase(base));
    EXPECT_EQ(7u, takeLog(id).size());
    // The observer and the faults are cleared so the final part runs with no clock steps and no
    // timeouts.
    driver().setRequestObserver(nullptr);
    driver().clearFaults(id);

    // Final results end the loop at once.
    driver().injectFault(id,
                         {sim::Fault::Kind::deviceRefusal, 4, sim::FaultTarget::hwCommand(1, 4)});
    // A refusal with result 4 maps to 2, a final outcome, so the loop makes only one request,
    // matching the nonzero-result rows of CheckResult.
    EXPECT_EQ(2, device->getSessionBase(base));
    EXPECT_EQ(1u, takeLog(id).size());
    device->close();
}

TEST_F(DeviceObject, DeviceVanishingMidRequestFails)
{
    sim::DeviceId id = 0;
    zhw::Ptr device = plugDevice("kestrane12", &id);
    ASSERT_EQ(0, device->open());
    // The device is unplugged during the gain request. After that every call fails with 1, and
    // getDriverInfo reports 1, as it does before any open. close is still called to balance the
    // earlier open.
    driver().injectFault(id, {sim::Fault::Kind::unplug, 0, sim::FaultTarget::hwCommand(4, 0)});
    EXPECT_EQ(1, device->setOutputGain(0, -3.0f));
    EXPECT_EQ(1, device->poll());
    EXPECT_EQ(0u, device->getPollStatus());
    EXPECT_EQ(1, device->getDriverInfo());
    std::uint32_t base = 0;
    EXPECT_EQ(1, device->getSessionBase(base));
    device->close();
}

namespace
{
// Records the last arguments and returns fixed results, 2 and -1, so the test can see zhw pass
// them straight through.
class FakeVolume : public SysVolume
{
public:
    HwCommandResult setGain(int channel, float dB) override
    {
        lastChannel = channel;
        lastDb = dB;
        return 2;
    }
    HwCommandResult setMute(int channel, int value) override
    {
        lastChannel = channel;
        lastMute = value;
        return -1;
    }
    int lastChannel = -1, lastMute = -1;
    float lastDb = 0.0f;
};

struct Counter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
    int calls = 0;
};

// Resets the factory when the scope ends, even after a failed ASSERT returns early, so later tests
// get no fake volume objects.
struct FactoryGuard
{
    ~FactoryGuard() { SysVolume::setFactory(nullptr); }
};
} // namespace

TEST_F(DeviceObject, PlaybackGainAndMuteGoThroughTheVolumeObject)
{
    juce::ScopedJuceInitialiser_GUI juce;
    FactoryGuard guard;
    FakeVolume* made = nullptr;
    // The factory is called when a device object is made, and the captured pointer lets the test
    // reach the fake that the device now owns.
    SysVolume::setFactory(
        [&made](zhw&)
        {
            auto v = std::make_unique<FakeVolume>();
            made = v.get();
            return v;
        });

    sim::DeviceId id = 0;
    zhw::Ptr device = plugDevice("kestrane12", &id);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, device->getVolume());
    EXPECT_EQ(2, device->setPlaybackGain(3, -6.5f));
    EXPECT_EQ(3, made->lastChannel);
    EXPECT_EQ(-6.5f, made->lastDb);
    EXPECT_EQ(-1, device->setPlaybackMute(4, 1));
    EXPECT_EQ(4, made->lastChannel);
    EXPECT_EQ(1, made->lastMute);

    Counter counter;
    device->addVolumeListener(&counter);
    // A synchronous change message calls its listeners before returning, so the count can be
    // checked right away; after removal it stays at 1.
    made->sendSynchronousChangeMessage();
    EXPECT_EQ(1, counter.calls);
    device->removeVolumeListener(&counter);
    made->sendSynchronousChangeMessage();
    EXPECT_EQ(1, counter.calls);

    // An invalid device gets none. (Each scan makes objects for every present device.)
    driver().unplug(id, false);
    sim::SimDriver::PlugOptions noRecord;
    noRecord.writeHwinfo = false;
    // Clearing made means that any factory call for the invalid device would show up as a non-null
    // value.
    made = nullptr;
    zhw::Ptr invalid = deviceFor(driver().plug(profileCopy("kestrane12"), noRecord));
    EXPECT_EQ(nullptr, made);
    EXPECT_EQ(nullptr, invalid->getVolume());

    // Without a factory (the diagnostic tool) there is no volume object either.
    SysVolume::setFactory(nullptr);
    // Unplugging the invalid device keeps the factory-less scan down to the marrowick device
    // alone.
    driver().unplug(driver().devices().back(), false);
    zhw::Ptr plain = plugDevice("marrowick2");
    EXPECT_EQ(nullptr, plain->getVolume());
    // Without a volume object, setPlaybackGain fails with 1 rather than reaching any system
    // volume.
    EXPECT_EQ(1, plain->setPlaybackGain(0, 0.0f));
    plain->addVolumeListener(&counter); // harmless
}
