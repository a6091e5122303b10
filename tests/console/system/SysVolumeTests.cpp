// The system volume follow-up, on the in-process simulated driver and its
// OS-volume service: both Windows paths (Core Audio endpoints from Vista on, the legacy
// mixer API before), volume and mute each way, devices arriving and leaving with
// listeners, and the edges: channels past an endpoint's table, levels out of range, mixers
// matched by name.
#include "console/state/WindowsVersion.h"
#include "console/system/SysVolumeFactory.h"
#include "console/system/SysVolumeMixerAPI.h"
#include "console/system/SysVolumeVista.h"

#include "simdriver/DeviceModel.h"
#include "simdriver/OsVolume.h"
#include "tests/device/DeviceTestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// What a playback fader or mute does with the broadcast: read the device again (here at
// once on the message thread; the strips queue the read on their hwthread).
class Follower : public juce::ChangeListener
{
public:
    Follower(zhw& device, int channel) : device(device), channel(channel)
    {
        device.addVolumeListener(this);
    }
    ~Follower() override { device.removeVolumeListener(this); }

    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++calls;
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        gainResult = device.getPlaybackGain(channel, gain);
        muteResult = device.getPlaybackMute(channel, mute);
    }

    zhw& device;
    const int channel;
    int calls = 0;
    bool onMessageThread = false;
    HwCommandResult gainResult = -2, muteResult = -2;
    float gain = 0.0f;
    int mute = -1;
};

struct Counted : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
    int calls = 0;
};

class DeviceMessages : public juce::MessageListener
{
public:
    void handleMessage(const juce::Message& message) override
    {
        if (auto* m = dynamic_cast<const DeviceChangeMessage*>(&message))
            received.push_back({m->intParameter1, m->pointerParameter});
    }
    struct Received
    {
        int id;
        zhw::Ptr device;
    };
    std::vector<Received> received;
};

class SysVolumeFixture : public devicetest::DeviceFixture
{
protected:
    virtual bool vista() const = 0;

    void SetUp() override
    {
        DeviceFixture::SetUp();
        setVistaOrLater(vista());
        installSysVolumeFactory();
    }
    void TearDown() override
    {
        devices.clear();
        SysVolume::setFactory(nullptr);
        setVistaOrLater(true);
        DeviceFixture::TearDown();
    }

    sim::OsVolume& os() { return driver().osVolume(); }
    sim::SimDevice& model(sim::DeviceId id) { return driver().device(id); }

    // An opened device object of a plugged device (the console's objects are made by its
    // device list; here by a list of the moment).
    zhw::Ptr open(sim::DeviceId id)
    {
        zhw::Ptr device = deviceFor(id);
        if (device != nullptr)
        {
            EXPECT_EQ(0, device->open());
            devices.push_back(device);
        }
        return device;
    }

    sim::DeviceId plugNamed(const std::string& key, const std::string& name,
                            bool withOsVolume = true)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        options.withOsVolume = withOsVolume;
        return driver().plug(*sim::findProfile(key), options);
    }

    // Pumps the message loop until the condition holds or 10 s passed.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (!done() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return done();
    }
    // Delivers whatever is already posted.
    void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

    // Playback-mix commands that reached the device since the last call: {command, channel}.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> playbackLog(sim::DeviceId id)
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
        for (const auto& e : takeLog(id))
            if (e.controlCode == 0x1D2004 && e.inputWord(4) == 6)
                sent.emplace_back(e.inputWord(5), e.inputWord(7));
        return sent;
    }
    // The channels of one command (0 SetGain, 2 SetMute) among them.
    std::vector<std::uint32_t> playbackCommands(sim::DeviceId id, std::uint32_t command)
    {
        std::vector<std::uint32_t> channels;
        for (const auto& [c, channel] : playbackLog(id))
            if (c == command)
                channels.push_back(channel);
        return channels;
    }

    std::uint32_t endpointKey(sim::DeviceId id, std::uint32_t firstChannel)
    {
        for (const auto& e : os().endpoints(id))
            if (e.spec.firstChannel == firstChannel)
                return e.key;
        ADD_FAILURE() << "no endpoint at channel " << firstChannel;
        return 0;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::vector<zhw::Ptr> devices;
};

class VistaVolume : public SysVolumeFixture
{
protected:
    bool vista() const override { return true; }
    static SysVolumeVista& vistaOf(zhw& device)
    {
        return dynamic_cast<SysVolumeVista&>(*device.getVolume());
    }
    // The device's first two playback channels on one endpoint of -60..0 dB.
    void narrowEndpoint(sim::DeviceId id)
    {
        sim::OsVolume::EndpointSpec narrow{"Out 1-2", 0, 2};
        narrow.minDb = -60.0f;
        narrow.maxDb = 0.0f;
        os().setEndpoints(id, {narrow});
    }
};

class MixerVolume : public SysVolumeFixture
{
protected:
    bool vista() const override { return false; }
    static SysVolumeMixerAPI& mixerOf(zhw& device)
    {
        return dynamic_cast<SysVolumeMixerAPI&>(*device.getVolume());
    }
};
} // namespace

//==============================================================================
// The Windows version chooses the object.

TEST_F(VistaVolume, FromVistaOnEachDeviceGetsTheEndpointObject)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    ASSERT_NE(nullptr, device->getVolume());
    auto* volume = dynamic_cast<SysVolumeVista*>(device->getVolume());
    ASSERT_NE(nullptr, volume);
    EXPECT_EQ(device.get(), volume->getDevice());
    EXPECT_EQ(6, volume->getNumChannels()); // playback channels at 48 kHz
    EXPECT_EQ(3, volume->getNumEndpoints());
    for (int c = 0; c < 6; ++c)
        EXPECT_TRUE(volume->isChannelOnEndpoint(c)) << c;
    for (const auto& e : os().endpoints(id))
        EXPECT_EQ(1, e.subscribers) << "one change callback per endpoint";
}

TEST_F(MixerVolume, BeforeVistaEachDeviceGetsTheMixerObject)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    auto* volume = dynamic_cast<SysVolumeMixerAPI*>(device->getVolume());
    ASSERT_NE(nullptr, volume);
    EXPECT_EQ(device.get(), volume->getDevice());
    EXPECT_EQ(3, volume->getNumMixers());
    EXPECT_EQ(nullptr, dynamic_cast<SysVolumeVista*>(device->getVolume()));
}

//==============================================================================
// Vista and later.

TEST_F(VistaVolume, AFaderMoveMovesWindowsAndAWindowsChangeComesBackOnce)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    Follower fader(*device, 3);
    takeLog(id);

    // The console's own change goes to the endpoint, not as a device command; the driver
    // ties it to the device's playback gain.
    EXPECT_EQ(hwResultDone, device->setPlaybackGain(3, -10.0f));
    EXPECT_EQ(dbToGain(-10.0f), model(id).playbackGain(3));
    EXPECT_EQ(0x01000000u, model(id).playbackGain(2));
    EXPECT_TRUE(playbackCommands(id, 0).empty());

    // A change made in the Windows mixer: one change message, and the strip reads the
    // device's gain again.
    ASSERT_TRUE(os().userSetVolume(id, 3, -20.0f));
    ASSERT_TRUE(pumpUntil([&] { return fader.calls > 0; }));
    EXPECT_TRUE(fader.onMessageThread);
    EXPECT_EQ(hwResultDone, fader.gainResult);
    EXPECT_NEAR(-20.0f, fader.gain, 1e-3);
    // Both changes came down the same callback in order: the console's own was dropped.
    EXPECT_EQ(1, volume.getChangeMessageCount());
    pump();
    EXPECT_EQ(1, fader.calls);
}

TEST_F(VistaVolume, AMutePressMutesTheWholeEndpointAndComesBackAsAChange)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    Follower left(*device, 2), right(*device, 3);
    takeLog(id);

    EXPECT_EQ(hwResultDone, device->setPlaybackMute(2, 1));
    EXPECT_EQ(1u, model(id).playbackMute(2));
    EXPECT_EQ(1u, model(id).playbackMute(3)) << "the endpoint's other channel";
    EXPECT_EQ(0u, model(id).playbackMute(1));
    EXPECT_TRUE(playbackCommands(id, 2).empty());

    // No event context: the console's own mute comes back, and the mutes read the device.
    ASSERT_TRUE(pumpUntil([&] { return left.calls > 0 && right.calls > 0; }));
    EXPECT_EQ(1, volume.getChangeMessageCount());
    EXPECT_EQ(1, left.mute);
    EXPECT_EQ(1, right.mute);

    // Pressing again where nothing changes is still done (S_FALSE) and brings nothing.
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(3, 1));
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(3, 0));
    ASSERT_TRUE(pumpUntil([&] { return volume.getChangeMessageCount() == 2; }));
    EXPECT_EQ(0u, model(id).playbackMute(2));
    // The follower reads the device when the second change reaches it.
    ASSERT_TRUE(pumpUntil([&] { return left.calls == 2; }));
    EXPECT_EQ(0, left.mute);
}

TEST_F(VistaVolume, OnlyTheDeviceWhoseEndpointChangedReports)
{
    const auto a = plug("marrowick2");
    const auto b = plug("marrowick2");
    zhw::Ptr deviceA = open(a), deviceB = open(b);
    Follower followA(*deviceA, 0), followB(*deviceB, 0);

    ASSERT_TRUE(os().userSetVolume(a, 0, -6.0f));
    ASSERT_TRUE(pumpUntil([&] { return followA.calls == 1; }));
    ASSERT_TRUE(os().userSetMute(b, 1, true));
    ASSERT_TRUE(pumpUntil([&] { return followB.calls == 1; }));
    EXPECT_EQ(1, followB.mute);
    EXPECT_EQ(1, vistaOf(*deviceA).getChangeMessageCount());
    EXPECT_EQ(1, vistaOf(*deviceB).getChangeMessageCount());
    EXPECT_NEAR(-6.0f, followA.gain, 1e-3);
    EXPECT_NEAR(0.0f, followB.gain, 1e-3);
}

TEST_F(VistaVolume, AChangeMessageIsSentOnlyWhileThereIsAListener)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);

    ASSERT_TRUE(os().userSetVolume(id, 0, -3.0f));
    ASSERT_TRUE(pumpUntil([&] { return volume.getChangeMessageCount() == 1; }));
    Counted late;
    device->addVolumeListener(&late);
    pump();
    EXPECT_EQ(0, late.calls);
    device->removeVolumeListener(&late);
}

TEST_F(VistaVolume, AnEndpointOfAnotherDeviceIsNotUsed)
{
    const auto id = plug("marrowick2");
    const auto other = plug("marrowick2");
    const std::uint64_t otherUid = dynamic_cast<sim::DeviceModel&>(model(other)).uniqueId();
    sim::OsVolume::EndpointSpec claimsOther{"Out 1-2", 0, 2, otherUid};
    sim::OsVolume::EndpointSpec own{"Out 3-4", 2, 2};
    os().setEndpoints(id, {claimsOther, own});
    os().setEndpoints(other, {});

    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    EXPECT_EQ(1, volume.getNumEndpoints());
    EXPECT_FALSE(volume.isChannelOnEndpoint(0));
    EXPECT_TRUE(volume.isChannelOnEndpoint(2));
    EXPECT_EQ(0, os().endpoints(id)[0].subscribers);
    takeLog(id);

    EXPECT_EQ(hwResultDone, device->setPlaybackGain(0, -4.0f));
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(1, 1));
    EXPECT_EQ(std::vector<std::uint32_t>{0}, playbackCommands(id, 0));
    EXPECT_EQ(dbToGain(-4.0f), model(id).playbackGain(0));
    EXPECT_EQ(1u, model(id).playbackMute(1));
    EXPECT_EQ(0u, model(id).playbackMute(0)) << "a device command mutes one channel";
}

TEST_F(VistaVolume, WithoutEndpointsEveryChangeScansFirstThenSendsTheCommand)
{
    const auto id = plugNamed("marrowick2", "Bare Desk", false);
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    EXPECT_EQ(0, volume.getNumEndpoints());
    takeLog(id);
    const auto scans = os().enumerations();

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hwResultDone, device->setPlaybackGain(i, -1.0f * float(i)));
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(4, 1));
    EXPECT_EQ(scans + 4, os().enumerations());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2}), playbackCommands(id, 0));
    EXPECT_EQ(dbToGain(-2.0f), model(id).playbackGain(2));
    EXPECT_EQ(1u, model(id).playbackMute(4));

    // Device commands fail like any other: the result is the command's.
    driver().injectFault(id, {sim::Fault::Kind::driverBusy, 0, sim::FaultTarget::hwCommand(6, 0)});
    EXPECT_EQ(hwResultRetry, device->setPlaybackGain(0, 0.0f));
    driver().injectFault(id,
                         {sim::Fault::Kind::deviceRefusal, 3, sim::FaultTarget::hwCommand(6, 2)});
    EXPECT_EQ(hwResultRefused, device->setPlaybackMute(0, 1));
}

TEST_F(VistaVolume, AFailedEndpointCallRetriesAndTheNextCallScansAfresh)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    const std::uint32_t key = endpointKey(id, 0);

    // Disabled in Windows: the call fails, the table is forgotten, the control retries.
    ASSERT_TRUE(os().setEndpointEnabled(key, false));
    const auto scans = os().enumerations();
    EXPECT_EQ(hwResultRetry, device->setPlaybackGain(1, -5.0f));
    EXPECT_EQ(0, volume.getNumEndpoints());
    for (const auto& e : os().endpoints(id))
        EXPECT_EQ(0, e.subscribers) << "every callback unregistered";
    EXPECT_EQ(scans, os().enumerations());

    // The retry scans: the disabled endpoint is not there, so its channels take the
    // device command; the others are found again.
    takeLog(id);
    EXPECT_EQ(hwResultDone, device->setPlaybackGain(1, -5.0f));
    EXPECT_EQ(scans + 1, os().enumerations());
    EXPECT_EQ(2, volume.getNumEndpoints());
    EXPECT_EQ(std::vector<std::uint32_t>{1}, playbackCommands(id, 0));

    // Mutes fail and recover the same way.
    ASSERT_TRUE(os().setEndpointEnabled(endpointKey(id, 2), false));
    EXPECT_EQ(hwResultRetry, device->setPlaybackMute(3, 1));
    ASSERT_TRUE(os().setEndpointEnabled(endpointKey(id, 2), true));
    ASSERT_TRUE(os().setEndpointEnabled(key, true));
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(3, 1));
    EXPECT_EQ(3, volume.getNumEndpoints());
    EXPECT_EQ(1u, model(id).playbackMute(2));
    EXPECT_TRUE(playbackCommands(id, 2).empty());
}

TEST_F(VistaVolume, EndpointsThatAppearLaterWaitForAFailure)
{
    const auto id = plug("marrowick2");
    os().setEndpoints(id, {sim::OsVolume::EndpointSpec{"Out 1-2", 0, 2}});
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    EXPECT_EQ(1, volume.getNumEndpoints());

    os().addEndpoint(id, sim::OsVolume::EndpointSpec{"Out 3-4", 2, 2});
    takeLog(id);
    EXPECT_EQ(hwResultDone, device->setPlaybackGain(2, -7.0f));
    EXPECT_EQ(std::vector<std::uint32_t>{2}, playbackCommands(id, 0));
    EXPECT_FALSE(volume.isChannelOnEndpoint(2));

    // A failure forgets the table; the scan that follows finds both.
    const std::uint32_t first = endpointKey(id, 0);
    ASSERT_TRUE(os().setEndpointEnabled(first, false));
    ASSERT_TRUE(os().setEndpointEnabled(first, true));
    EXPECT_EQ(hwResultRetry, device->setPlaybackGain(0, -1.0f));
    EXPECT_EQ(hwResultDone, device->setPlaybackGain(2, -8.0f));
    EXPECT_TRUE(volume.isChannelOnEndpoint(2));
    EXPECT_TRUE(playbackCommands(id, 0).empty());
    EXPECT_EQ(dbToGain(-8.0f), model(id).playbackGain(2));
}

TEST_F(VistaVolume, WithoutTheDeviceEnumeratorEverythingGoesToTheDevice)
{
    const auto id = plug("marrowick2");
    os().setEnumeratorFailure(static_cast<std::int32_t>(0x80040154));
    zhw::Ptr device = open(id);
    os().setEnumeratorFailure(0);
    SysVolumeVista& volume = vistaOf(*device);
    const auto scans = os().enumerations();
    takeLog(id);

    EXPECT_EQ(hwResultDone, device->setPlaybackGain(0, -2.0f));
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(0, 1));
    EXPECT_EQ(scans, os().enumerations()) << "no enumerator, no scan";
    EXPECT_EQ(std::vector<std::uint32_t>{0}, playbackCommands(id, 0));
    EXPECT_EQ(0, volume.getNumEndpoints());
}

TEST_F(VistaVolume, ChannelsPastTheTableAreNotFollowed)
{
    const auto id = plug("marrowick2"); // 6 playback channels at 48 kHz
    os().setEndpoints(id, {sim::OsVolume::EndpointSpec{"Out 5-8", 4, 4},
                           sim::OsVolume::EndpointSpec{"Out 1-2", 0, 2}});
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    EXPECT_EQ(2, volume.getNumEndpoints());
    EXPECT_TRUE(volume.isChannelOnEndpoint(5));
    EXPECT_FALSE(volume.isChannelOnEndpoint(6));
    EXPECT_FALSE(volume.isChannelOnEndpoint(2));

    EXPECT_EQ(hwResultDone, device->setPlaybackGain(5, -12.0f));
    EXPECT_EQ(dbToGain(-12.0f), model(id).playbackGain(5));
    // Outside the table (callers never do this): the device command, refused by a device
    // that has no such channel.
    EXPECT_EQ(hwResultRefused, device->setPlaybackGain(64, 0.0f));
    EXPECT_EQ(hwResultRefused, device->setPlaybackGain(-1, 0.0f));
}

// A gain word for a channel that no endpoint carries goes to the device command as it stands
// (0 stays 0, odd words keep their last bit); on an endpoint it becomes a level held to the
// endpoint's range, and the device holds the word of that level. heldGainWord tells which, for
// the playback faders' reads.
TEST_F(VistaVolume, GainWordsReachTheDeviceAsTheyStandOnlyWhereNoEndpointCarriesTheChannel)
{
    const auto id = plug("marrowick2"); // 6 playback channels
    os().setEndpoints(id, {sim::OsVolume::EndpointSpec{"Out 1-2", 0, 2}});
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    ASSERT_TRUE(volume.isChannelOnEndpoint(1));
    ASSERT_FALSE(volume.isChannelOnEndpoint(3));
    auto gainSets = [&]
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sets; // {channel, word}
        for (const auto& e : takeLog(id))
            if (e.controlCode == 0x1D2004 && e.inputWord(4) == 6 && e.inputWord(5) == 0)
                sets.emplace_back(e.inputWord(7), e.inputWord(8));
        return sets;
    };

    const struct
    {
        std::uint32_t word, throughLevel; // what the device holds after a level
    } cases[] = {
        {0, 1},
        {1, 1}, // -144.5 dB, below the endpoint's range: its bottom
        {0x4188, 0x4188},
        {0x01000001, 0x01000000},
        {0x00FFFFFF, 0x00FFFFFF},
        {0x01000000, 0x01000000},
        {0xFFFFFFFF, dbToGain(6.0f)}, // +48 dB, above it: its top
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String::toHexString(static_cast<juce::int64>(c.word)).toStdString());
        takeLog(id);
        EXPECT_EQ(hwResultDone, device->setPlaybackGainWord(3, c.word));
        EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, c.word}}), gainSets());
        EXPECT_EQ(c.word, model(id).playbackGain(3));
        EXPECT_EQ(c.word, volume.heldGainWord(3, c.word));
        EXPECT_EQ(1, volume.getNumEndpoints());

        EXPECT_EQ(hwResultDone, device->setPlaybackGainWord(1, c.word));
        EXPECT_TRUE(gainSets().empty());
        EXPECT_EQ(c.throughLevel, model(id).playbackGain(1));
        EXPECT_EQ(c.throughLevel, volume.heldGainWord(1, c.word));
    }
}

TEST_F(VistaVolume, LevelsOutsideTheEndpointRangeFailLikeAnyEndpointCall)
{
    const auto id = plug("marrowick2");
    narrowEndpoint(id);
    zhw::Ptr device = open(id);
    EXPECT_EQ(hwResultDone, device->setPlaybackGain(0, -60.0f));
    EXPECT_EQ(hwResultRetry, device->setPlaybackGain(0, -144.0f));
    EXPECT_EQ(0, vistaOf(*device).getNumEndpoints());
}

// A word comes from a session file and may hold anything: the endpoint would refuse its level
// past the range, and every retry the same. The level is held to the range instead.
TEST_F(VistaVolume, GainWordsOutsideTheEndpointRangeSetItsEnds)
{
    const auto id = plug("marrowick2");
    narrowEndpoint(id);
    zhw::Ptr device = open(id);
    SysVolumeVista& volume = vistaOf(*device);
    ASSERT_EQ(1, volume.getNumEndpoints());
    const std::uint32_t bottom = dbToGain(-60.0f); // 0x4189, itself a hair below -60 dB
    const std::uint32_t top = 0x01000000;

    const struct
    {
        std::uint32_t word, held;
    } cases[] = {
        {0, bottom},      // -144 dB
        {1, bottom},      // -144.5 dB
        {0x4188, bottom}, // -60.0006 dB
        {bottom, bottom},
        {0x418A, 0x418A}, // -59.9996 dB: inside
        {0x00FFFFFF, 0x00FFFFFF},
        {top, top},
        {0x01000001, top}, // 0 dB in single precision
        {0x01000002, top}, // +0.000001 dB
        {0x02000000, top}, // +6 dB
        {0xFFFFFFFF, top}, // +48 dB
    };
    const auto scans = os().enumerations();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String::toHexString(static_cast<juce::int64>(c.word)).toStdString());
        for (const int channel : {0, 1})
        {
            // From another word each time, so that the level must move.
            ASSERT_EQ(hwResultDone, device->setPlaybackGain(channel, -30.0f));
            takeLog(id);
            EXPECT_EQ(hwResultDone, device->setPlaybackGainWord(channel, c.word));
            EXPECT_TRUE(playbackLog(id).empty()) << "through the endpoint";
            EXPECT_EQ(c.held, model(id).playbackGain(channel));
            EXPECT_EQ(c.held, volume.heldGainWord(channel, c.word));
            EXPECT_EQ(1, volume.getNumEndpoints());
        }
    }
    EXPECT_EQ(scans, os().enumerations());

    // The range is the endpoint's of the last scan.
    sim::OsVolume::EndpointSpec wide{"Out 1-2", 0, 2};
    wide.minDb = -96.0f;
    wide.maxDb = 12.0f;
    os().setEndpoints(id, {wide});
    EXPECT_EQ(hwResultRetry, device->setPlaybackGainWord(0, 0xFFFFFFFF));
    EXPECT_EQ(hwResultDone, device->setPlaybackGainWord(0, 0xFFFFFFFF));
    EXPECT_EQ(dbToGain(12.0f), model(id).playbackGain(0));
    EXPECT_EQ(dbToGain(12.0f), volume.heldGainWord(0, 0xFFFFFFFF));
    EXPECT_EQ(hwResultDone, device->setPlaybackGainWord(1, 1));
    EXPECT_EQ(dbToGain(-96.0f), model(id).playbackGain(1));
    EXPECT_EQ(dbToGain(-96.0f), volume.heldGainWord(1, 1));
}

TEST_F(VistaVolume, DevicesArriveAndLeaveWithTheirListeners)
{
    const std::uint32_t everyVendor = 0;
    zhwlist list(0, &everyVendor);
    DeviceMessages messages;
    list.setListener(&messages);

    const auto first = plug("marrowick2");
    const auto second = plug("kolmar");
    ASSERT_TRUE(pumpUntil([&] { return messages.received.size() == 2; }));
    zhw::Ptr a = messages.received[0].device, b = messages.received[1].device;
    ASSERT_NE(nullptr, dynamic_cast<SysVolumeVista*>(a->getVolume()))
        << "made on the notification thread";
    ASSERT_EQ(0, a->open());
    ASSERT_EQ(0, b->open());
    {
        Follower followA(*a, 1), followB(*b, 1);
        ASSERT_TRUE(os().userSetVolume(first, 1, -30.0f));
        ASSERT_TRUE(pumpUntil([&] { return followA.calls == 1; }));
        EXPECT_NEAR(-30.0f, followA.gain, 1e-3);

        // The first device leaves while its strips still listen; the other goes on.
        driver().unplug(first);
        ASSERT_TRUE(pumpUntil([&] { return messages.received.size() == 3; }));
        EXPECT_EQ(msgDeviceRemoved, messages.received[2].id);
        EXPECT_EQ(hwResultRetry, a->setPlaybackGain(1, -1.0f)) << "the endpoint is gone";
        EXPECT_EQ(hwResultFailed, a->setPlaybackGain(1, -1.0f)) << "and so is the device";

        ASSERT_TRUE(os().userSetMute(second, 0, true));
        ASSERT_TRUE(pumpUntil([&] { return followB.calls == 1; }));
        EXPECT_EQ(1, followB.mute);
        EXPECT_EQ(1, followA.calls);
    }
    a->close();
    messages.received.clear();
    a = nullptr; // the last reference: its volume object goes with it
    EXPECT_EQ(hwResultDone, b->setPlaybackGain(0, -2.0f));
    b->close();
    list.setListener(nullptr);
}

//==============================================================================
// Before Vista.

TEST_F(MixerVolume, TheDevicesMixersAreChosenByTheirNames)
{
    const auto id = plugNamed("marrowick2", "Studio A", true);
    os().setMixers(id, {{"Studio A Out 1-2", 0, 2},
                        {"Studio A OUT", 2, 2},
                        {"Studio A Playback 5-6", 4, 2},
                        {"Main Studio A Out", 0, 2},
                        {"studio a Out 1-2", 0, 2},
                        {"Studio A Line In", 0, 2},
                        {"Studio Aux Out", 0, 2}});
    os().addForeignMixer({"Onboard Out", 0, 2});

    zhw::Ptr device = open(id);
    // The name is a prefix, not a word: "Studio Aux Out" begins with "Studio A" too.
    EXPECT_EQ(4, mixerOf(*device).getNumMixers());
    std::vector<int> open;
    for (const auto& m : os().mixers(id))
        open.push_back(m.openHandles);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0, 0, 0, 1}), open);
    EXPECT_EQ(0, os().mixers(0)[0].openHandles);

    device = nullptr;
    devices.clear();
    for (const auto& m : os().mixers(id))
        EXPECT_EQ(0, m.openHandles) << "closed with the object";
}

TEST_F(MixerVolume, GainsAndMutesGoToTheDeviceAndWindowsChangesComeBack)
{
    const auto id = plug("marrowick2");
    zhw::Ptr device = open(id);
    SysVolumeMixerAPI& volume = mixerOf(*device);
    Follower fader(*device, 2);
    takeLog(id);
    const auto sent = os().notificationsSent();

    EXPECT_EQ(hwResultDone, device->setPlaybackGain(2, -15.0f));
    EXPECT_EQ(hwResultDone, device->setPlaybackMute(3, 1));
    using Sent = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ((Sent{{0, 2}, {2, 3}}), playbackLog(id));
    EXPECT_EQ(dbToGain(-15.0f), model(id).playbackGain(2));
    EXPECT_EQ(0u, model(id).playbackMute(2)) << "one channel, as the command says";
    EXPECT_EQ(sent, os().notificationsSent()) << "the console's own changes are not announced";

    ASSERT_TRUE(os().userSetVolume(id, 2, -25.0f));
    ASSERT_TRUE(pumpUntil([&] { return fader.calls == 1; }));
    EXPECT_TRUE(fader.onMessageThread);
    EXPECT_NEAR(-25.0f, fader.gain, 1e-3);
    EXPECT_EQ(1, volume.getChangeMessageCount());

    ASSERT_TRUE(os().userSetMute(id, 2, true));
    ASSERT_TRUE(pumpUntil([&] { return volume.getChangeMessageCount() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return fader.calls == 2; }));
    EXPECT_EQ(1, fader.mute);
}

TEST_F(MixerVolume, EveryDevicesObjectReportsAChangeOfAnyOpenedMixer)
{
    const auto a = plug("marrowick2");
    const auto b = plug("kolmar");
    zhw::Ptr deviceA = open(a), deviceB = open(b);
    Follower followA(*deviceA, 0), followB(*deviceB, 0);

    ASSERT_TRUE(os().userSetVolume(a, 0, -9.0f));
    ASSERT_TRUE(pumpUntil([&] { return followA.calls == 1 && followB.calls == 1; }));
    EXPECT_NEAR(-9.0f, followA.gain, 1e-3);
    EXPECT_NEAR(0.0f, followB.gain, 1e-3) << "B reads its own, unchanged gain";
    EXPECT_EQ(1, mixerOf(*deviceA).getChangeMessageCount());
    EXPECT_EQ(1, mixerOf(*deviceB).getChangeMessageCount());
}

TEST_F(MixerVolume, WithoutAMatchingMixerOutsideChangesAreNotReported)
{
    // Windows keeps 31 characters of a mixer's name: a long unique name leaves no room
    // for the "Out" that the object looks for.
    const auto id = plugNamed("kolmar", "A Rather Long Studio Desk Name");
    zhw::Ptr device = open(id);
    SysVolumeMixerAPI& volume = mixerOf(*device);
    EXPECT_EQ(0, volume.getNumMixers());
    const auto sent = os().notificationsSent();
    ASSERT_TRUE(os().userSetVolume(id, 0, -6.0f));
    EXPECT_EQ(sent, os().notificationsSent()) << "nobody opened the mixer";
    takeLog(id);
    EXPECT_EQ(hwResultDone, device->setPlaybackGain(1, -3.0f));
    EXPECT_EQ(std::vector<std::uint32_t>{1}, playbackCommands(id, 0));
}

TEST_F(MixerVolume, DevicesArriveAndLeaveOnTheNotificationThread)
{
    const std::uint32_t everyVendor = 0;
    zhwlist list(0, &everyVendor);
    DeviceMessages messages;
    list.setListener(&messages);

    // Made on the notification thread while it hands the arrival to the device list:
    // registering the object's listener takes the window's lock again on that thread.
    const auto first = plug("marrowick2");
    const auto second = plug("marrowick2");
    ASSERT_TRUE(pumpUntil([&] { return messages.received.size() == 2; }));
    zhw::Ptr a = messages.received[0].device, b = messages.received[1].device;
    ASSERT_NE(nullptr, dynamic_cast<SysVolumeMixerAPI*>(a->getVolume()));
    EXPECT_EQ(3, mixerOf(*a).getNumMixers());
    EXPECT_EQ(3, mixerOf(*b).getNumMixers());
    ASSERT_EQ(0, a->open());
    ASSERT_EQ(0, b->open());

    Follower followB(*b, 4);
    {
        Follower followA(*a, 4);
        ASSERT_TRUE(os().userSetVolume(second, 4, -18.0f));
        ASSERT_TRUE(pumpUntil([&] { return followA.calls == 1 && followB.calls == 1; }));
        EXPECT_NEAR(-18.0f, followB.gain, 1e-3);

        driver().unplug(first);
        ASSERT_TRUE(pumpUntil([&] { return messages.received.size() == 3; }));
        EXPECT_EQ(msgDeviceRemoved, messages.received[2].id);
    }
    a->close();
    messages.received.clear();
    a = nullptr; // deleted here: it leaves the notification window's listeners

    ASSERT_TRUE(os().userSetMute(second, 4, true));
    ASSERT_TRUE(pumpUntil([&] { return followB.calls == 2; }));
    EXPECT_EQ(1, followB.mute);
    EXPECT_EQ(2, mixerOf(*b).getChangeMessageCount());
    b->close();
    list.setListener(nullptr);
}
