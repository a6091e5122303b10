/*
 * Drives the system volume of the device's playback channels through Core Audio render endpoints.
 * Channels that no endpoint carries fall back to the base class's device commands. The constructor
 * sizes a per-channel table from the device's playback channel count at 48000 and scans the active
 * render endpoints. Each endpoint whose driver reports this device's GUID gets a volume interface,
 * a registered CVolumeNotification and a run of channel entries that point at that volume. Gain
 * and mute calls look the channel up under the lock, and a failed endpoint call clears both tables
 * so the next call scans afresh.
 */
#include "console/system/SysVolumeVista.h"

#include "console/system/SysVolumeFactory.h"
#include "device/zhw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ca = platform::coreaudio;
using platform::com::HResult;

//==============================================================================
CVolumeNotification::CVolumeNotification(SysVolumeVista* owner) : volume(owner) {}

// Hands out the callback interface only for IUnknown and the endpoint-volume callback, adding a
// reference for the caller. A null out pointer gets ePointer; any other interface nulls the out
// pointer.
HResult CVolumeNotification::QueryInterface(const platform::Guid& iid, void** object)
{
    if (object == nullptr)
        return platform::com::ePointer;
    if (iid == platform::com::iidIUnknown || iid == ca::iidIAudioEndpointVolumeCallback)
    {
        AddRef();
        *object = static_cast<ca::IAudioEndpointVolumeCallback*>(this);
        return platform::com::sOk;
    }
    *object = nullptr;
    return platform::com::eNoInterface;
}

std::uint32_t CVolumeNotification::AddRef()
{
    // fetch_add returns the old count, so adding one gives the new count that the caller gets
    // back.
    return references.fetch_add(1) + 1;
}

std::uint32_t CVolumeNotification::Release()
{
    // fetch_sub returns the count before the decrement. When the result reaches zero the object
    // deletes itself, so nothing may touch it after a Release that returned 0.
    const std::uint32_t left = references.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HResult CVolumeNotification::OnNotify(ca::AudioVolumeNotificationData* data)
{
    // A null data pointer is ignored. Only changes made elsewhere are posted, since the console's
    // own level changes carry sysVolumeEventContext.
    if (data != nullptr && data->eventContext != sysVolumeEventContext())
        volume->postChangeMessage();
    return platform::com::sOk;
}

//==============================================================================
SysVolumeVista::SysVolumeVista(zhw& owner) : SysVolume(&owner)
{
    // A negative channel count is treated as zero; with zero channels no table is allocated and
    // every channel falls through to the base class. Example: 2 playback channels gives a
    // two-entry table whose entries start with no volume.
    channelCount = std::max(0, owner.getCaps().getPlaybackChannels(48000));
    if (channelCount > 0)
        channels = std::make_unique<ChannelEntry[]>(static_cast<std::size_t>(channelCount));

    const HResult init = ca::initializeCom();
    // S_FALSE: already initialised on this thread, which still wants its uninitialise.
    comInitialised = init == platform::com::sOk || init == platform::com::sFalse;
    // Without an enumerator, scanEndpoints returns at once, so every channel uses the device
    // commands.
    if (ca::DeviceEnumerator::create(enumerator) != platform::com::sOk)
        enumerator.reset();
    if (enumerator != nullptr)
        scanEndpoints();
}

SysVolumeVista::~SysVolumeVista()
{
    // The endpoint objects and their callbacks go before COM is uninitialised on this thread.
    clearEndpoints();
    enumerator.reset();
    if (comInitialised)
        ca::uninitializeCom();
    const juce::ScopedLock sl(lock);
    channels.reset();
    channelCount = 0;
}

void SysVolumeVista::postChangeMessage()
{
    // sendChangeMessage is JUCE's asynchronous broadcast, so listeners hear it on the message
    // thread, not on the audio service's thread that calls this.
    sendChangeMessage();
    ++changeMessages; // counted once posted
}

int SysVolumeVista::getNumEndpoints() const
{
    const juce::ScopedLock sl(lock);
    // Counts only the entries that still hold an endpoint.
    return static_cast<int>(std::count_if(endpoints.begin(), endpoints.end(),
                                          [](const EndpointEntry& e)
                                          { return e.endpoint != nullptr; }));
}

bool SysVolumeVista::isChannelOnEndpoint(int channel) const
{
    const juce::ScopedLock sl(lock);
    // Unlike endpointChannel, this never triggers a rescan.
    return channel >= 0 && channel < channelCount && channels[channel].volume != nullptr;
}

void SysVolumeVista::scanEndpoints()
{
    // juce::CriticalSection is re-entrant, so the nested locks in clearEndpoints and matchEndpoint
    // do not deadlock here.
    const juce::ScopedLock sl(lock);
    // Every earlier callback is unregistered first, so a rescan never registers one endpoint
    // twice.
    clearEndpoints();
    if (enumerator == nullptr)
        return;
    std::vector<std::unique_ptr<ca::Endpoint>> collection;
    // A failed enumeration leaves the tables empty; the next gain or mute call scans again.
    if (enumerator->enumActiveRenderEndpoints(collection) != platform::com::sOk)
        return;
    // An endpoint that does not match is released with the collection.
    for (auto& endpoint : collection)
        matchEndpoint(endpoint);
}

HResult SysVolumeVista::matchEndpoint(std::unique_ptr<ca::Endpoint>& endpoint)
{
    // Which device and channels the endpoint carries, from the driver behind it.
    std::uint32_t reply[4] = {};
    std::uint32_t returned = 0;
    // The reply holds four words: the low and high halves of the device GUID, the first playback
    // channel and the channel count.
    HResult result = endpoint->getDriverProperty(driverPropertySet(), 0, ca::ksPropertyTypeGet,
                                                 reply, sizeof reply, returned);
    if (result != platform::com::sOk)
        return result;
    const std::uint64_t guid = device->getGuid();
    // Example: a GUID of 0x0000000A00000005 must come back as reply[0] = 5 and reply[1] = 10.
    if (reply[0] != static_cast<std::uint32_t>(guid) ||
        reply[1] != static_cast<std::uint32_t>(guid >> 32))
        return 1; // another device's endpoint

    std::unique_ptr<ca::EndpointVolume> volume;
    result = endpoint->activateVolume(volume);
    if (result != platform::com::sOk)
        return result;

    float minDb = 0.0f, maxDb = 0.0f, stepDb = 0.0f;
    // ranged is false when the range can't be read, isn't finite or is inverted. levelOfWord then
    // passes such levels through unclamped.
    const bool ranged = volume->getVolumeRange(minDb, maxDb, stepDb) == platform::com::sOk &&
                        std::isfinite(minDb) && std::isfinite(maxDb) && minDb <= maxDb;

    // The callback's single starting reference belongs to the entry and is given back in
    // clearEndpoints, or just below when registration fails.
    auto* callback = new CVolumeNotification(this);
    result = volume->registerControlChangeNotify(callback);
    if (result != platform::com::sOk)
    {
        callback->Release();
        return result;
    }

    // The COM calls above run without the lock; when called from scanEndpoints this acquisition is
    // re-entrant.
    const juce::ScopedLock sl(lock);
    EndpointEntry entry;
    entry.volume = std::move(volume);
    entry.callback = callback;
    entry.firstChannel = static_cast<int>(reply[2]);
    entry.channelCount = static_cast<int>(reply[3]);
    // Channels past the table (at single rate) are not followed.
    const std::uint64_t first = reply[2];
    // The 64-bit sum cannot wrap. Example: first 6 and count 4 with an 8-channel table gives end
    // 8, so channels 6 and 7 map to endpoint channels 0 and 1. When first lies past the table, the
    // loop does not run.
    const std::uint64_t end =
        std::min<std::uint64_t>(first + reply[3], static_cast<std::uint64_t>(channelCount));
    for (std::uint64_t c = first; c < end; ++c)
        channels[c] = {entry.volume.get(), static_cast<std::uint32_t>(c - first), ranged, minDb,
                       maxDb};
    // Moving the endpoint out signals success to the caller and leaves null in the scan's
    // collection.
    entry.endpoint = std::move(endpoint);

    // Channel entries point at the volume object, not at this vector slot, so reusing a slot or
    // growing the vector leaves them valid.
    auto free = std::find_if(endpoints.begin(), endpoints.end(),
                             [](const EndpointEntry& e) { return e.endpoint == nullptr; });
    if (free != endpoints.end())
        *free = std::move(entry);
    else
        endpoints.push_back(std::move(entry));
    return platform::com::sOk;
}

void SysVolumeVista::clearEndpoints()
{
    const juce::ScopedLock sl(lock);
    for (auto& entry : endpoints)
    {
        if (entry.volume != nullptr)
        {
            // Once unregistered, the callback runs no more; then our reference goes.
            entry.volume->unregisterControlChangeNotify(entry.callback);
            entry.callback->Release();
            entry.callback = nullptr;
            entry.volume.reset();
        }
        entry.endpoint.reset();
    }
    endpoints.clear();
    // Each channel entry is reset so that none points at a released volume.
    for (int c = 0; c < channelCount; ++c)
        channels[c] = {};
}

const SysVolumeVista::ChannelEntry* SysVolumeVista::endpointChannel(int channel)
{
    // Only while the device has no endpoint at all does each call rescan. Once any endpoint
    // exists, channels without one go straight to the base class.
    if (endpoints.empty())
        scanEndpoints();
    if (channel < 0 || channel >= channelCount || channels[channel].volume == nullptr)
        return nullptr;
    return &channels[channel];
}

HwCommandResult SysVolumeVista::setEndpointLevel(const ChannelEntry& entry, float dB)
{
    // The console's decibels are the endpoint channel's level, unconverted.
    const HResult set =
        entry.volume->setChannelVolumeLevel(entry.channel, dB, &sysVolumeEventContext());
    // S_FALSE counts as success, as S_OK does.
    if (set == platform::com::sOk || set == platform::com::sFalse)
        return hwResultDone;
    // Clearing also resets the entry the caller passed, so that entry must not be read after a
    // failure.
    clearEndpoints();
    return hwResultRetry;
}

float SysVolumeVista::levelOfWord(const ChannelEntry& entry, std::uint32_t gain)
{
    const float dB = gainToDb(gain);
    // Example: with a range read as -96 to 0 dB, a word whose level is -144 dB is set as -96 dB.
    return entry.ranged ? std::clamp(dB, entry.minDb, entry.maxDb) : dB;
}

HwCommandResult SysVolumeVista::setGain(int channel, float dB)
{
    // The lock is held across the endpoint call, so a concurrent rescan cannot release the volume
    // in use.
    const juce::ScopedLock sl(lock);
    if (const ChannelEntry* entry = endpointChannel(channel))
        return setEndpointLevel(*entry, dB);
    return SysVolume::setGain(channel, dB);
}

HwCommandResult SysVolumeVista::setGainWord(int channel, std::uint32_t gain)
{
    const juce::ScopedLock sl(lock);
    if (const ChannelEntry* entry = endpointChannel(channel))
        return setEndpointLevel(*entry, levelOfWord(*entry, gain));
    return SysVolume::setGainWord(channel, gain);
}

std::uint32_t SysVolumeVista::heldGainWord(int channel, std::uint32_t gain) const
{
    // The driver turns the endpoint's level into the device's word as the console does.
    const juce::ScopedLock sl(lock);
    if (channel < 0 || channel >= channelCount || channels[channel].volume == nullptr)
        return gain;
    // The word goes through the same clamp that setGainWord applies, so the result is the word of
    // the level the endpoint actually takes.
    return dbToGain(levelOfWord(channels[channel], gain));
}

HwCommandResult SysVolumeVista::setMute(int channel, int value)
{
    const juce::ScopedLock sl(lock);
    // This is the same rescan rule that endpointChannel applies, written inline.
    if (endpoints.empty())
        scanEndpoints();
    if (channel >= 0 && channel < channelCount && channels[channel].volume != nullptr)
    {
        // The mute is the whole endpoint's. No event context: the console's own mutes
        // come back as change messages too, and the mute controls read the device again.
        const HResult result = channels[channel].volume->setMute(value != 0, nullptr);
        if (result == platform::com::sOk || result == platform::com::sFalse)
            return hwResultDone;
        // A failed mute forgets the table as a failed level does; the next call scans again.
        clearEndpoints();
        return hwResultRetry;
    }
    return SysVolume::setMute(channel, value);
}
