// The OS-volume service: Windows' endpoints and legacy mixers of the simulated devices, as
// the platform layer's client sees them (the one code path the console uses).
#include "BuildSettings.h"
#include "simdriver/DeviceModel.h"
#include "simdriver/OsVolume.h"
#include "simdriver/wire/VolumeWire.h"
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include "platform/SystemVolume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that the children inherit ZUMO_SIMDRIVER_DIR as set by setenv in this
// process.
extern char** environ;

namespace ca = platform::coreaudio;
using simtest::Handle;

namespace
{
// Bounds each wait for a callback or window message, so a missing notification fails the test
// instead of hanging it.
constexpr auto patience = std::chrono::seconds(10);

// An event context of another program.
const platform::Guid contextA = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
// The context the callbacks are expected to receive when a change carries no caller context:
// setMute with nullptr, userSetVolume, or the control command.
const platform::Guid nullContext = {};

// Builds the driver's private property-set GUID from its build-settings parts. The driver's own
// endpoints answer property 0 of this set with four identity words.
platform::Guid privateSet()
{
    platform::Guid g{};
    g.data1 = buildsettings::ksPropertySetData1;
    g.data2 = buildsettings::ksPropertySetData2;
    g.data3 = buildsettings::ksPropertySetData3;
    std::copy(std::begin(buildsettings::ksPropertySetData4),
              std::end(buildsettings::ksPropertySetData4), g.data4);
    return g;
}

// The device's gain word of a level, worked out here step by step.
std::uint32_t expectedGain(float dB)
{
    // Linear amplitude 10^(dB/20), scaled by 2^24 and rounded to the nearest integer: 0 dB gives
    // 0x01000000, -20 dB gives 1677721.6, which rounds to 1677722.
    return static_cast<std::uint32_t>(std::nearbyint(std::pow(10.0f, dB / 20.0f) * 16777216.0f));
}

// A change callback that records what reaches it.
class Recorder final : public ca::IAudioEndpointVolumeCallback
{
public:
    struct Seen
    {
        platform::Guid context;
        bool muted;
        std::vector<float> volumes;
    };

    platform::com::HResult QueryInterface(const platform::Guid& iid, void** object) override
    {
        if (iid == platform::com::iidIUnknown || iid == ca::iidIAudioEndpointVolumeCallback)
        {
            // A successful query adds a reference, as COM requires; the tests watch references to
            // see whether the endpoint kept one.
            AddRef();
            *object = this;
            return platform::com::sOk;
        }
        *object = nullptr;
        return platform::com::eNoInterface;
    }
    std::uint32_t AddRef() override { return ++references; }
    // Never deletes. The count is only observed: it starts at 1, registering is expected to raise
    // it to 2, and unregistering is expected to lower it back.
    std::uint32_t Release() override { return --references; } // lives on the test's stack
    platform::com::HResult OnNotify(ca::AudioVolumeNotificationData* data) override
    {
        std::lock_guard<std::mutex> g(mutex);
        seen.push_back(
            {data->eventContext, data->muted != 0,
             std::vector<float>(data->channelVolumes, data->channelVolumes + data->channels)});
        changed.notify_all();
        return platform::com::sOk;
    }

    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> g(mutex);
        // Returns false if fewer than count notifications arrive within patience.
        return changed.wait_for(g, patience, [&] { return seen.size() >= count; });
    }
    std::vector<Seen> taken()
    {
        std::lock_guard<std::mutex> g(mutex);
        // Returns a copy, so the caller can read it without holding the lock.
        return seen;
    }

    std::atomic<std::uint32_t> references{1};

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
};

// A message-only window pumped by a thread of its own, recording what is posted to it.
class WindowThread
{
public:
    struct Posted
    {
        std::uint32_t message;
        platform::WParam wParam;
        platform::LParam lParam;
    };

    // The window is created on the thread that pumps it. The constructor waits until that thread
    // has published the handle, so handle() is set once construction returns. If creation fails,
    // window stays null and the thread ends without pumping.
    WindowThread()
    {
        thread = std::thread(
            [this]
            {
                auto w = platform::createMessageWindow("os volume test window", &record, this);
                {
                    std::lock_guard<std::mutex> g(mutex);
                    window = w;
                    ready = true;
                }
                changed.notify_all();
                while (w != nullptr && platform::pumpMessage(w))
                {
                }
            });
        std::unique_lock<std::mutex> g(mutex);
        changed.wait(g, [&] { return ready; });
    }
    // Posts the close message to the window and joins the pump thread. record also sees wmClose,
    // so taken and mixerMessages leave it out.
    ~WindowThread()
    {
        platform::postMessage(window, platform::wmClose, 0, 0);
        thread.join();
    }

    platform::WindowHandle handle() const { return window; }

    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> g(mutex);
        // Counts only non-close messages; the predicate runs with the mutex held.
        return changed.wait_for(g, patience, [&] { return mixerMessages() >= count; });
    }
    std::vector<Posted> taken()
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<Posted> mixer;
        for (const auto& p : posted)
            if (p.message != platform::wmClose)
                mixer.push_back(p);
        return mixer;
    }

private:
    // Static window procedure: the context passed at creation is the WindowThread. It appends
    // under the lock and notifies after releasing it.
    static void record(void* context, std::uint32_t message, platform::WParam wParam,
                       platform::LParam lParam)
    {
        auto* self = static_cast<WindowThread*>(context);
        {
            std::lock_guard<std::mutex> g(self->mutex);
            self->posted.push_back({message, wParam, lParam});
        }
        self->changed.notify_all();
    }
    std::size_t mixerMessages() const
    {
        std::size_t n = 0;
        for (const auto& p : posted)
            n += p.message != platform::wmClose ? 1 : 0;
        return n;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    platform::WindowHandle window = nullptr;
    std::vector<Posted> posted;
    std::thread thread;
};

class OsVolumeTest : public testsupport::SimDriverFixture
{
protected:
    sim::OsVolume& os() { return driver().osVolume(); }

    std::uint64_t uniqueIdOf(sim::DeviceId id)
    {
        // A reference dynamic_cast throws std::bad_cast if the device is not a DeviceModel.
        return dynamic_cast<sim::DeviceModel&>(driver().device(id)).uniqueId();
    }

    // Failures are only EXPECTed, so a failed creation or enumeration yields an empty list and the
    // test goes on.
    std::vector<std::unique_ptr<ca::Endpoint>> enumerate()
    {
        std::unique_ptr<ca::DeviceEnumerator> enumerator;
        EXPECT_EQ(0, ca::DeviceEnumerator::create(enumerator));
        std::vector<std::unique_ptr<ca::Endpoint>> endpoints;
        if (enumerator != nullptr)
        {
            EXPECT_EQ(0, enumerator->enumActiveRenderEndpoints(endpoints));
        }
        return endpoints;
    }

    // The endpoint of a device whose identity names this first channel.
    std::unique_ptr<ca::Endpoint> endpointFor(sim::DeviceId id, std::uint32_t firstChannel)
    {
        const std::uint64_t uid = uniqueIdOf(id);
        for (auto& e : enumerate())
        {
            std::uint32_t words[4] = {};
            std::uint32_t returned = 0;
            if (e->getDriverProperty(privateSet(), 0, ca::ksPropertyTypeGet, words, sizeof words,
                                     returned) == 0 &&
                words[0] == std::uint32_t(uid) && words[1] == std::uint32_t(uid >> 32) &&
                words[2] == firstChannel)
                return std::move(e);
        }
        ADD_FAILURE() << "no endpoint for channel " << firstChannel;
        return nullptr;
    }

    // Null when no endpoint matches or activation fails; callers ASSERT_NE before using it.
    std::unique_ptr<ca::EndpointVolume> volumeFor(sim::DeviceId id, std::uint32_t firstChannel)
    {
        auto endpoint = endpointFor(id, firstChannel);
        std::unique_ptr<ca::EndpointVolume> volume;
        if (endpoint != nullptr)
        {
            EXPECT_EQ(0, endpoint->activateVolume(volume));
        }
        return volume;
    }
};

std::string productName(std::uint32_t mixerId)
{
    platform::MixerCaps caps{};
    if (platform::mixerGetDevCaps(mixerId, &caps, sizeof caps) != platform::mmsyserrNoError)
        return "<none>";
    return caps.productName;
}
} // namespace

TEST_F(OsVolumeTest, EveryPairOfPlaybackChannelsHasAnEndpointAndAMixer)
{
    sim::SimDriver::PlugOptions options;
    options.uniqueName = "Studio Desk";
    // Six playback channels give three pairs, 0-1, 2-3 and 4-5, each with one endpoint and one
    // mixer, named after the unique name.
    const auto id = driver().plug(*sim::findProfile("marrowick2"), options); // 6 playback
    const std::uint64_t uid = uniqueIdOf(id);

    const auto infos = os().endpoints(id);
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ("Studio Desk Out 3-4", infos[1].spec.name);

    const auto endpoints = enumerate();
    ASSERT_EQ(3u, endpoints.size());
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(infos[i].id, endpoints[i]->getId());
        std::uint32_t words[4] = {};
        std::uint32_t returned = 0;
        ASSERT_EQ(0, endpoints[i]->getDriverProperty(privateSet(), 0, ca::ksPropertyTypeGet, words,
                                                     sizeof words, returned));
        // The identity answer is four 32-bit words, 16 bytes: endpoint i starts at channel 2 × i
        // and carries 2 channels.
        EXPECT_EQ(16u, returned);
        EXPECT_EQ(std::uint32_t(uid), words[0]);
        EXPECT_EQ(std::uint32_t(uid >> 32), words[1]);
        EXPECT_EQ(2 * i, words[2]);
        EXPECT_EQ(2u, words[3]);
    }

    ASSERT_EQ(3u, platform::mixerGetNumDevs());
    EXPECT_EQ("Studio Desk Out 1-2", productName(0));
    EXPECT_EQ("Studio Desk Out 5-6", productName(2));
    platform::MixerCaps caps{};
    // Mixer ids run 0..2 for this device, so 3 is out of range.
    EXPECT_EQ(platform::mmsyserrBadDeviceId, platform::mixerGetDevCaps(3, &caps, sizeof caps));

    // A device plugged without them has none; a second device's come after the first's.
    options.withOsVolume = false;
    // options still carries the "Studio Desk" name; only withOsVolume changes.
    const auto bare = driver().plug(*sim::findProfile("kestrane12"), options);
    EXPECT_TRUE(os().endpoints(bare).empty());
    EXPECT_EQ(3u, enumerate().size());
    const auto second = plug("kolmar");
    // kolmar adds two endpoints and two mixers, numbered after the first device's, so mixer 3 is
    // its Out 1-2.
    EXPECT_EQ(5u, enumerate().size());
    EXPECT_EQ(5u, platform::mixerGetNumDevs());
    EXPECT_EQ("Kolmar 4099 Out 1-2", productName(3));
    (void)second;
}

TEST_F(OsVolumeTest, TheIdentityPropertyIsTheDriversOwn)
{
    const auto id = plug("marrowick2");
    sim::OsVolume::EndpointSpec other;
    other.name = "Speakers (Onboard)";
    os().addForeignEndpoint(other);
    sim::OsVolume::EndpointSpec stranger;
    stranger.name = "claims another device";
    stranger.firstChannel = 4;
    stranger.reportedUniqueId = 0x0A5E0100DEADBEEFull;
    // The device's endpoints are replaced by one plain own endpoint and one whose reported unique
    // id and first channel differ from the device's.
    os().setEndpoints(id, {sim::OsVolume::EndpointSpec{"own", 0, 2}, stranger});

    auto endpoints = enumerate();
    ASSERT_EQ(3u, endpoints.size()); // the foreign one first: it was there before
    std::uint32_t words[4] = {};
    std::uint32_t returned = 0;
    auto ask = [&](ca::Endpoint& e, const platform::Guid& set, std::uint32_t propertyId,
                   std::uint32_t flags, std::uint32_t size)
    {
        // Clears the words before each call, so a check sees only what that call wrote.
        std::fill(std::begin(words), std::end(words), 0u);
        return e.getDriverProperty(set, propertyId, flags, words, size, returned);
    };

    // Only the driver's endpoints know the private set: the foreign endpoint and an unknown set
    // both give eSetNotFound, and an unknown property id or a non-get request gives eNotFound.
    EXPECT_EQ(ca::eSetNotFound, ask(*endpoints[0], privateSet(), 0, 1, 16)) << "onboard audio";
    EXPECT_EQ(0, ask(*endpoints[1], privateSet(), 0, 1, 16));
    EXPECT_EQ(ca::eSetNotFound, ask(*endpoints[1], contextA, 0, 1, 16));
    EXPECT_EQ(ca::eNotFound, ask(*endpoints[1], privateSet(), 1, 1, 16));
    EXPECT_EQ(ca::eNotFound, ask(*endpoints[1], privateSet(), 0, 2, 16)) << "set, not get";
    // A 12-byte buffer is smaller than the 16-byte answer and gets this error code.
    EXPECT_EQ(static_cast<platform::com::HResult>(0x8007007A),
              ask(*endpoints[1], privateSet(), 0, 1, 12));

    ASSERT_EQ(0, ask(*endpoints[2], privateSet(), 0, 1, 16));
    // The stranger endpoint reports its reportedUniqueId split into low and high words, and its
    // own first channel, 4.
    EXPECT_EQ(0xDEADBEEFu, words[0]);
    EXPECT_EQ(0x0A5E0100u, words[1]);
    EXPECT_EQ(4u, words[2]);
    EXPECT_EQ(2u, words[3]);
}

TEST_F(OsVolumeTest, TheEndpointVolumeIsTheDevicesPlaybackMix)
{
    const auto id = plug("marrowick2");
    sim::SimDevice& device = driver().device(id);
    // Endpoint channel 0 is device channel 2 and endpoint channel 1 is device channel 3.
    auto volume = volumeFor(id, 2);
    ASSERT_NE(nullptr, volume);
    Recorder callback;
    ASSERT_EQ(0, volume->registerControlChangeNotify(&callback));
    // The endpoint keeps one reference to the callback while it is registered.
    EXPECT_EQ(2u, callback.references.load());
    EXPECT_EQ(1, os().endpoints(id)[1].subscribers);

    std::uint32_t channels = 0;
    ASSERT_EQ(0, volume->getChannelCount(channels));
    EXPECT_EQ(2u, channels);
    float minDb = 0, maxDb = 0, stepDb = 0;
    ASSERT_EQ(0, volume->getVolumeRange(minDb, maxDb, stepDb));
    EXPECT_EQ(-144.0f, minDb);
    EXPECT_EQ(6.0f, maxDb);

    // A level in Windows is the channel's playback gain, and is announced with the
    // caller's event context.
    ASSERT_EQ(0, volume->setChannelVolumeLevel(1, -6.0f, &contextA));
    // Only device channel 3 changes; channel 2 stays at the 0 dB word.
    EXPECT_EQ(expectedGain(-6.0f), device.playbackGain(3));
    EXPECT_EQ(0x01000000u, device.playbackGain(2));
    float level = 0;
    ASSERT_EQ(0, volume->getChannelVolumeLevel(1, level));
    // Compared with a tolerance because the level is recovered from the rounded gain word.
    EXPECT_NEAR(-6.0f, level, 1e-4);
    ASSERT_TRUE(callback.waitFor(1));
    auto seen = callback.taken();
    EXPECT_EQ(contextA, seen[0].context);
    EXPECT_FALSE(seen[0].muted);
    ASSERT_EQ(2u, seen[0].volumes.size());
    // Channel 0 at 0 dB is reported louder than channel 1 at -6 dB.
    EXPECT_GT(seen[0].volumes[0], seen[0].volumes[1]);

    // The mute is the whole endpoint's; without a context the callbacks see GUID_NULL.
    ASSERT_EQ(0, volume->setMute(true, nullptr));
    EXPECT_EQ(1u, device.playbackMute(2));
    EXPECT_EQ(1u, device.playbackMute(3));
    // Channel 1 belongs to the first endpoint and stays unmuted.
    EXPECT_EQ(0u, device.playbackMute(1));
    ASSERT_TRUE(callback.waitFor(2));
    seen = callback.taken();
    EXPECT_EQ(nullContext, seen[1].context);
    EXPECT_TRUE(seen[1].muted);

    // What does not change is not announced: the service sends synchronously, so its
    // count is final when the call returns.
    const auto sent = os().notificationsSent();
    // Setting the mute it already has answers sFalse, and repeating the same level answers 0;
    // neither sends a notification.
    EXPECT_EQ(platform::com::sFalse, volume->setMute(true, nullptr));
    EXPECT_EQ(0, volume->setChannelVolumeLevel(1, -6.0f, &contextA));
    EXPECT_EQ(sent, os().notificationsSent());

    // Levels outside the range and channels past the endpoint are refused.
    EXPECT_EQ(platform::com::eInvalidArg, volume->setChannelVolumeLevel(0, -150.0f, nullptr));
    EXPECT_EQ(platform::com::eInvalidArg, volume->setChannelVolumeLevel(0, 7.0f, nullptr));
    EXPECT_EQ(platform::com::eInvalidArg, volume->setChannelVolumeLevel(2, -1.0f, nullptr));
    EXPECT_EQ(0x01000000u, device.playbackGain(2));

    ASSERT_EQ(0, volume->unregisterControlChangeNotify(&callback));
    EXPECT_EQ(1u, callback.references.load());
    // A callback that is no longer registered cannot be unregistered again.
    EXPECT_EQ(platform::com::eInvalidArg, volume->unregisterControlChangeNotify(&callback));
    EXPECT_EQ(0, os().endpoints(id)[1].subscribers);
}

TEST_F(OsVolumeTest, ADeviceCommandShowsInWindowsButIsNotAnnounced)
{
    const auto id = plug("marrowick2");
    auto volume = volumeFor(id, 0);
    ASSERT_NE(nullptr, volume);
    Recorder callback;
    ASSERT_EQ(0, volume->registerControlChangeNotify(&callback));
    const auto sent = os().notificationsSent();

    Handle handle(driver().interfacePath(id));
    ASSERT_TRUE(handle.isOpen());
    // Two commands go straight to the device over its interface handle, not through Windows: a -20
    // dB gain on device channel 1, and a second command after which the endpoint reads as muted.
    EXPECT_EQ(0u, handle.command(simtest::frame(6, 0, 8, {1, expectedGain(-20.0f)}), 36).result());
    EXPECT_EQ(0u, handle.command(simtest::frame(6, 2, 8, {0, 1}), 36).result());

    float level = 0;
    ASSERT_EQ(0, volume->getChannelVolumeLevel(1, level));
    EXPECT_NEAR(-20.0f, level, 1e-4);
    bool muted = false;
    ASSERT_EQ(0, volume->getMute(muted));
    EXPECT_TRUE(muted);
    // Windows reads the new state, but no notification was counted.
    EXPECT_EQ(sent, os().notificationsSent());
    volume->unregisterControlChangeNotify(&callback);
}

TEST_F(OsVolumeTest, AChangeMadeInWindowsReachesCallbacksAndMixerWindows)
{
    const auto id = plug("marrowick2");
    // The second device's mixers are numbered 3..5, after the first device's 0..2.
    const auto other = plug("marrowick2");
    sim::SimDevice& device = driver().device(id);
    auto volume = volumeFor(id, 0);
    ASSERT_NE(nullptr, volume);
    Recorder callback;
    ASSERT_EQ(0, volume->registerControlChangeNotify(&callback));

    WindowThread window;
    platform::MixerHandle first = nullptr, second = nullptr, otherDevices = nullptr;
    // Mixers 0 and 1 of the first device and mixer 3 of the other device all post to the same
    // window.
    ASSERT_EQ(platform::mmsyserrNoError,
              platform::mixerOpen(&first, 0, window.handle(), 0, platform::callbackWindow));
    ASSERT_EQ(platform::mmsyserrNoError,
              platform::mixerOpen(&second, 1, window.handle(), 0, platform::callbackWindow));
    ASSERT_EQ(platform::mmsyserrNoError,
              platform::mixerOpen(&otherDevices, 3, window.handle(), 0, platform::callbackWindow));
    EXPECT_EQ(1, os().mixers(id)[0].openHandles);

    // Device channel 1 is carried by endpoint 0 and mixer 0, so the callback hears of it with the
    // null context, and the window gets a control-change message whose wParam is mixer 0's handle
    // and whose lParam is the volume control id.
    EXPECT_TRUE(os().userSetVolume(id, 1, -12.0f));
    EXPECT_EQ(expectedGain(-12.0f), device.playbackGain(1));
    ASSERT_TRUE(callback.waitFor(1));
    EXPECT_EQ(nullContext, callback.taken()[0].context);
    ASSERT_TRUE(window.waitFor(1));
    auto posted = window.taken();
    EXPECT_EQ(platform::mmMixmControlChange, posted[0].message);
    EXPECT_EQ(reinterpret_cast<platform::WParam>(first), posted[0].wParam);
    EXPECT_EQ(platform::LParam(sim::OsVolume::volumeControlId), posted[0].lParam);

    // Muting through channel 0 mutes the whole pair, so device channels 0 and 1 both change; the
    // message carries the mute control id.
    EXPECT_TRUE(os().userSetMute(id, 0, true));
    EXPECT_EQ(1u, device.playbackMute(0));
    EXPECT_EQ(1u, device.playbackMute(1));
    ASSERT_TRUE(callback.waitFor(2));
    EXPECT_TRUE(callback.taken()[1].muted);
    ASSERT_TRUE(window.waitFor(2));
    posted = window.taken();
    EXPECT_EQ(platform::LParam(sim::OsVolume::muteControlId), posted[1].lParam);
    EXPECT_EQ(reinterpret_cast<platform::WParam>(first), posted[1].wParam);

    // Only a mixer without an endpoint carries channel 2 now: its window hears of it.
    sim::OsVolume::EndpointSpec only;
    only.firstChannel = 0;
    // Only the endpoint of channels 0-1 remains, so channel 2 is now carried by mixer 1 alone: its
    // window is told, and the callback on endpoint 0 hears nothing.
    os().setEndpoints(id, {only});
    EXPECT_TRUE(os().userSetVolume(id, 2, -3.0f));
    EXPECT_EQ(expectedGain(-3.0f), device.playbackGain(2));
    ASSERT_TRUE(window.waitFor(3));
    EXPECT_EQ(reinterpret_cast<platform::WParam>(second), window.taken()[2].wParam);

    // Nothing in Windows carries a channel: nothing to change. Levels outside the range
    // cannot be set either.
    os().setMixers(id, {});
    // With no mixers left and no endpoint over channel 2, there is nothing to change. -200 is
    // below range, and channel 5 lost its endpoint and mixer to the two calls above.
    EXPECT_FALSE(os().userSetVolume(id, 2, -6.0f));
    EXPECT_FALSE(os().userSetVolume(id, 0, -200.0f));
    EXPECT_FALSE(os().userSetMute(id, 5, true));

    // The other device's mixer heard nothing of all this.
    for (const auto& p : window.taken())
        EXPECT_NE(reinterpret_cast<platform::WParam>(otherDevices), p.wParam);
    (void)other;

    EXPECT_EQ(platform::mmsyserrNoError, platform::mixerClose(first));
    // A handle that is already closed is refused.
    EXPECT_EQ(platform::mmsyserrInvalHandle, platform::mixerClose(first));
    EXPECT_EQ(platform::mmsyserrNoError, platform::mixerClose(second));
    EXPECT_EQ(platform::mmsyserrNoError, platform::mixerClose(otherDevices));
    // The other device's first mixer was never opened here, and mixer 3 has just been closed.
    EXPECT_EQ(0, os().mixers(other)[0].openHandles);
    volume->unregisterControlChangeNotify(&callback);
}

TEST_F(OsVolumeTest, UnpluggedAndDisabledEndpointsFailEveryCall)
{
    const auto id = plug("marrowick2");
    auto endpoint = endpointFor(id, 0);
    ASSERT_NE(nullptr, endpoint);
    std::unique_ptr<ca::EndpointVolume> volume;
    ASSERT_EQ(0, endpoint->activateVolume(volume));
    const std::uint32_t key = os().endpoints(id)[0].key;

    // Disabled in the Sound control panel: gone from the enumeration, dead for callers,
    // and still dead once enabled again; a new activation works.
    ASSERT_TRUE(os().setEndpointEnabled(key, false));
    // The disabled endpoint drops out of the enumeration, leaving the other two.
    EXPECT_EQ(2u, enumerate().size());
    EXPECT_EQ(ca::deviceInvalidated, volume->setChannelVolumeLevel(0, -1.0f, nullptr));
    Recorder callback;
    EXPECT_EQ(ca::deviceInvalidated, volume->registerControlChangeNotify(&callback));
    // A refused registration takes no reference.
    EXPECT_EQ(1u, callback.references.load());
    // Channel 9 does not exist on a six-channel device.
    EXPECT_FALSE(os().userSetVolume(id, 9, 0.0f));
    ASSERT_TRUE(os().setEndpointEnabled(key, true));
    // A volume object activated before the disable stays invalid after re-enabling; only a new
    // activation works.
    EXPECT_EQ(ca::deviceInvalidated, volume->setMute(true, nullptr));
    ASSERT_EQ(0, endpoint->activateVolume(volume));
    EXPECT_EQ(0, volume->setChannelVolumeLevel(0, -1.0f, nullptr));
    // Key 9999 names no endpoint.
    EXPECT_FALSE(os().setEndpointEnabled(9999, false));

    // Unplugged: the device's endpoints and mixers go with it.
    platform::MixerHandle mixer = nullptr;
    // Opened with no callback, so the open succeeds without a window.
    ASSERT_EQ(platform::mmsyserrNoError, platform::mixerOpen(&mixer, 2, nullptr, 0, 0));
    driver().unplug(id);
    EXPECT_TRUE(enumerate().empty());
    EXPECT_EQ(0u, platform::mixerGetNumDevs());
    EXPECT_EQ(ca::deviceInvalidated, volume->setChannelVolumeLevel(0, -2.0f, nullptr));
    std::uint32_t words[4];
    std::uint32_t returned = 0;
    EXPECT_EQ(ca::deviceInvalidated,
              endpoint->getDriverProperty(privateSet(), 0, 1, words, sizeof words, returned));
    EXPECT_EQ(platform::mmsyserrBadDeviceId, platform::mixerOpen(&mixer, 0, nullptr, 0, 0));
    // A handle opened before the unplug still closes without error.
    EXPECT_EQ(platform::mmsyserrNoError, platform::mixerClose(mixer));
}

TEST_F(OsVolumeTest, MixerNamesKeepThirtyOneCharacters)
{
    sim::SimDriver::PlugOptions options;
    options.uniqueName = "A Rather Long Studio Desk Name"; // 30 characters
    const auto id = driver().plug(*sim::findProfile("kolmar"), options);
    os().addForeignMixer({"Onboard Audio Output", 0, 2});
    // Names keep 31 characters: the 30-character name plus " Out 1-2" is cut after the following
    // space, so both of this device's mixers show the same name.
    EXPECT_EQ("A Rather Long Studio Desk Name ", productName(0));
    EXPECT_EQ("A Rather Long Studio Desk Name ", productName(1)); // "... Out 3-4"
    // The foreign mixer comes after kolmar's two.
    EXPECT_EQ("Onboard Audio Output", productName(2));
    EXPECT_EQ("A Rather Long Studio Desk Name ", os().mixers(id)[0].spec.productName);

    // The caller's structure size bounds what is written.
    platform::MixerCaps caps;
    std::memset(&caps, 0x55, sizeof caps);
    // An 8-byte size does not reach productName, which keeps its 0x55 fill.
    ASSERT_EQ(platform::mmsyserrNoError, platform::mixerGetDevCaps(2, &caps, 8));
    EXPECT_EQ(0x55, caps.productName[0]);
    EXPECT_EQ(platform::mmsyserrInvalParam, platform::mixerGetDevCaps(2, nullptr, 48));
    platform::MixerHandle handle = nullptr;
    // A window callback with no window handle is refused.
    EXPECT_EQ(platform::mmsyserrInvalParam,
              platform::mixerOpen(&handle, 0, nullptr, 0, platform::callbackWindow));
}

TEST_F(OsVolumeTest, TheEnumeratorFailsWhenAskedToOrWithoutAService)
{
    // While this code is set, create returns it and leaves enumerator null; 0 clears it.
    os().setEnumeratorFailure(static_cast<std::int32_t>(0x80070005));
    std::unique_ptr<ca::DeviceEnumerator> enumerator;
    EXPECT_EQ(static_cast<platform::com::HResult>(0x80070005),
              ca::DeviceEnumerator::create(enumerator));
    EXPECT_EQ(nullptr, enumerator);
    os().setEnumeratorFailure(0);
    EXPECT_EQ(0, ca::DeviceEnumerator::create(enumerator));

    testsupport::TempDir nowhere;
    ::setenv("ZUMO_SIMDRIVER_DIR", nowhere.path().c_str(), 1);
    std::unique_ptr<ca::DeviceEnumerator> none;
    EXPECT_EQ(ca::regdbEClassNotReg, ca::DeviceEnumerator::create(none));
    EXPECT_EQ(0u, platform::mixerGetNumDevs());
    ::setenv("ZUMO_SIMDRIVER_DIR", runtimeDir().c_str(), 1);
}

TEST_F(OsVolumeTest, TheControlCommandChangesWindowsVolume)
{
    const auto id = plug("marrowick2");
    sim::SimDevice& device = driver().device(id);
    const std::string dev = std::to_string(id);

    // Control commands name the device and a device channel: os-volume on channel 3 sets that
    // channel's gain.
    EXPECT_EQ("ok", driver().controlCommand("os-volume " + dev + " 3 -9.5"));
    EXPECT_EQ(expectedGain(-9.5f), device.playbackGain(3));
    // Muting channel 4 mutes its whole pair, so channel 5 follows.
    EXPECT_EQ("ok", driver().controlCommand("os-mute " + dev + " 4 1"));
    EXPECT_EQ(1u, device.playbackMute(5));
    EXPECT_EQ("ok", driver().controlCommand("os-mute " + dev + " 4 0"));
    EXPECT_EQ(0u, device.playbackMute(5));
    // rfind with position 0 tests for an "error" prefix; channel 9 does not exist and "loud" is
    // not a number.
    EXPECT_EQ(0u, driver().controlCommand("os-volume " + dev + " 9 -1").rfind("error", 0));
    EXPECT_EQ(0u, driver().controlCommand("os-volume " + dev + " 1 loud").rfind("error", 0));

    const std::string list = driver().controlCommand("os-list");
    // Endpoint 1 covers channels 2 and 3, at 0 and -9.5 dB; mixer 2 starts at channel 4.
    EXPECT_NE(std::string::npos, list.find("channels 2+2 enabled levels 0.00 -9.50 mute 0"))
        << list;
    EXPECT_NE(std::string::npos, list.find("mixer 2 device " + dev + " channels 4+2 open 0"))
        << list;

    const std::uint32_t key = os().endpoints(id)[0].key;
    EXPECT_EQ("ok", driver().controlCommand("os-endpoint " + std::to_string(key) + " disable"));
    EXPECT_FALSE(os().endpoints(id)[0].enabled);
    EXPECT_EQ("ok", driver().controlCommand("os-endpoint " + std::to_string(key) + " enable"));
    EXPECT_EQ(0u, driver().controlCommand("os-endpoint 999 enable").rfind("error", 0));

    const std::string foreign = driver().controlCommand("os-foreign endpoint Speakers channels=6");
    EXPECT_EQ(0u, foreign.rfind("ok ", 0)) << foreign;
    // Foreign endpoints are listed under device 0.
    ASSERT_EQ(1u, os().endpoints(0).size());
    EXPECT_EQ(0u,
              driver().controlCommand("os-foreign endpoint Wide channels=65").rfind("error", 0));
    // channels=65 is refused, and the foreign endpoint keeps its 6 channels.
    EXPECT_EQ(6u, os().endpoints(0)[0].spec.channelCount);
    // Words travel one per line when a name holds spaces, as zumo-simctl sends them.
    EXPECT_EQ(0u, driver().controlCommand("os-foreign\nmixer\nLine Out\n").rfind("ok ", 0));
    EXPECT_EQ("Line Out", os().mixers(0)[0].spec.productName);
}

namespace
{
// The daemon and the control command in processes of their own.
pid_t spawnProcess(const std::vector<std::string>& args, int* stdoutFd)
{
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of children. The dup2 action gives the child a stdout
    // without that flag, and the parent closes its write end so that reads see end-of-file once
    // the child exits.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path. On failure -1 is returned, but
    // the read end is still handed back for the caller to close.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    *stdoutFd = out[0];
    return pid;
}

std::string readLine(int fd)
{
    std::string line;
    char c;
    // Reads one byte at a time, so nothing after the newline is consumed; it also stops at
    // end-of-file or on an error.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    return text;
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns the exit status, or -1 if the process did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string simctl(const std::string& dir, std::vector<std::string> words)
{
    words.insert(words.begin(), {ZUMO_SIMCTL_PATH, "--dir", dir});
    int out = -1;
    const pid_t pid = spawnProcess(words, &out);
    // Reads all output before waiting, so a child that fills the pipe cannot block; the exit
    // status is not checked.
    std::string text = readAll(out);
    ::close(out);
    waitFor(pid);
    return text;
}
} // namespace

TEST(OsVolumeDaemon, ZumoSimctlChangesTheVolumeThatAnotherProcessFollows)
{
    testsupport::TempDir dir;
    ::setenv("ZUMO_SIMDRIVER_DIR", dir.path().c_str(), 1);
    int out = -1;
    const pid_t daemon = spawnProcess(
        {ZUMO_SIMDRIVER_PATH, "--dir", dir.path(), "--plug", "marrowick2:Studio Desk"}, &out);
    ASSERT_GT(daemon, 0);
    // The daemon prints "ready" once it has plugged the device, and only then is its service
    // looked up.
    ASSERT_EQ("ready", readLine(out));

    // The client of this process: the endpoint that carries channels 2 and 3.
    std::unique_ptr<ca::DeviceEnumerator> enumerator;
    ASSERT_EQ(0, ca::DeviceEnumerator::create(enumerator));
    std::vector<std::unique_ptr<ca::Endpoint>> endpoints;
    ASSERT_EQ(0, enumerator->enumActiveRenderEndpoints(endpoints));
    ASSERT_EQ(3u, endpoints.size());
    std::unique_ptr<ca::EndpointVolume> volume;
    // endpoints[1] carries device channels 2 and 3.
    ASSERT_EQ(0, endpoints[1]->activateVolume(volume));
    Recorder callback;
    ASSERT_EQ(0, volume->registerControlChangeNotify(&callback));
    ASSERT_EQ(3u, platform::mixerGetNumDevs());
    EXPECT_EQ("Studio Desk Out 3-4", productName(1));

    // Channel 3 of device 1 is set from a third process; this process's callback and level follow
    // it, with the null context.
    EXPECT_EQ("ok\n", simctl(dir.path(), {"os-volume", "1", "3", "-20"}));
    ASSERT_TRUE(callback.waitFor(1));
    EXPECT_EQ(nullContext, callback.taken()[0].context);
    float level = 0;
    ASSERT_EQ(0, volume->getChannelVolumeLevel(1, level));
    EXPECT_NEAR(-20.0f, level, 1e-4);
    EXPECT_NE(std::string::npos, simctl(dir.path(), {"os-list"}).find("levels 0.00 -20.00"));

    ASSERT_EQ(0, volume->unregisterControlChangeNotify(&callback));
    // The client objects are released before quit, so the daemon can exit with status 0.
    volume.reset();
    endpoints.clear();
    enumerator.reset();
    EXPECT_EQ("ok quit\n", simctl(dir.path(), {"quit"}));
    EXPECT_EQ(0, waitFor(daemon));
    ::close(out);
}
