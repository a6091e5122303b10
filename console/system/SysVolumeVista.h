// From Windows Vista on: the system-volume object drives the Core Audio
// endpoint volume of the device's playback channels and learns of outside changes from
// the endpoints' change callbacks.
#pragma once

#include "device/SysVolume.h"

#include "platform/SystemVolume.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

class SysVolumeVista;

// The change callback registered on each endpoint volume: reference counted as COM wants
// (starts at 1, deletes itself at 0). It only compares a GUID and posts: no lock.
class CVolumeNotification final : public platform::coreaudio::IAudioEndpointVolumeCallback
{
public:
    explicit CVolumeNotification(SysVolumeVista* owner);

    platform::com::HResult ZUMO_STDCALL QueryInterface(const platform::Guid& iid,
                                                       void** object) override;
    std::uint32_t ZUMO_STDCALL AddRef() override;
    std::uint32_t ZUMO_STDCALL Release() override;
    // Runs on a thread of the audio service. Changes that carry the console's own event
    // context are its own and are not reported.
    platform::com::HResult ZUMO_STDCALL
    OnNotify(platform::coreaudio::AudioVolumeNotificationData* data) override;

private:
    ~CVolumeNotification() = default;

    std::atomic<std::uint32_t> references{1};
    SysVolumeVista* const volume;
};

class SysVolumeVista : public SysVolume
{
public:
    // Runs on the message thread at start-up and on the notification thread for an
    // arriving device; initialises COM on that thread and scans the endpoints.
    explicit SysVolumeVista(zhw& device);
    ~SysVolumeVista() override;

    // On the window's hwthread: through the endpoint that carries the channel, else the
    // device command. -1 when an endpoint call failed (the table is then forgotten and
    // the next call scans again).
    HwCommandResult setGain(int channel, float dB) override;
    // The endpoint takes the word's decibels, held to its range (a word from a file may hold
    // anything; a level past the range would be refused on every retry); the device
    // command, the word as it stands.
    HwCommandResult setGainWord(int channel, std::uint32_t gain) override;
    // On an endpoint, the word of that level: 0 (-144 dB) comes back as 1, a word finer than
    // single precision as a neighbour, a word past the range as the word of its end.
    std::uint32_t heldGainWord(int channel, std::uint32_t gain) const override;
    HwCommandResult setMute(int channel, int value) override;

    // From CVolumeNotification: one change message for the listeners.
    void postChangeMessage();

    int getNumEndpoints() const;
    int getNumChannels() const { return channelCount; }
    // Whether an endpoint of the table carries this playback channel.
    bool isChannelOnEndpoint(int channel) const;
    // Change messages sent so far (they reach the listeners only while there are any).
    int getChangeMessageCount() const { return changeMessages.load(); }

private:
    struct EndpointEntry
    {
        std::unique_ptr<platform::coreaudio::Endpoint> endpoint;
        std::unique_ptr<platform::coreaudio::EndpointVolume> volume;
        CVolumeNotification* callback = nullptr;
        int firstChannel = 0;
        int channelCount = 0;
    };
    struct ChannelEntry
    {
        platform::coreaudio::EndpointVolume* volume = nullptr; // null: no endpoint
        std::uint32_t channel = 0;                             // within that endpoint
        // The endpoint's volume range as the scan read it; unread, words are not held to it.
        bool ranged = false;
        float minDb = 0.0f, maxDb = 0.0f;
    };

    void scanEndpoints();
    // 0 when the endpoint belongs to this device and was taken into the table (the
    // pointer is then moved from), 1 when it belongs to another device, else the failure.
    platform::com::HResult matchEndpoint(std::unique_ptr<platform::coreaudio::Endpoint>& endpoint);
    void clearEndpoints();
    // Under the lock: the entry of the endpoint that carries the channel, null when none
    // does. While the device has no endpoint, every call scans again.
    const ChannelEntry* endpointChannel(int channel);
    // Under the lock: sets the level; a failure forgets the table (the entry with it).
    HwCommandResult setEndpointLevel(const ChannelEntry& entry, float dB);
    // A word's level on the entry's endpoint.
    static float levelOfWord(const ChannelEntry& entry, std::uint32_t gain);

    // The object's lock: guards both tables, held across every endpoint call.
    juce::CriticalSection lock;
    std::vector<EndpointEntry> endpoints;
    std::unique_ptr<ChannelEntry[]> channels;
    int channelCount = 0;
    std::unique_ptr<platform::coreaudio::DeviceEnumerator> enumerator;
    bool comInitialised = false;
    std::atomic<int> changeMessages{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SysVolumeVista)
};
