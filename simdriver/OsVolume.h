// The operating system's volume of the simulated devices, as Windows shows it and the
// kernel driver ties it to each device's playback mix: per device, the render endpoints
// of Core Audio (Vista on) and the mixer devices of the legacy mixer API (before Vista),
// each carrying a run of the device's playback channels with a volume and a mute.
//
// The levels and mutes are the device's own playback gains and mutes, seen in decibels:
// a change made through Windows sets the device's playback mix, and a device command
// shows in Windows at once. Only changes made through Windows are announced: to the
// callbacks registered on the endpoints that carry the channel (with the caller's event
// context) and to the windows of the mixers opened on it (MM_MIXM_CONTROL_CHANGE). A
// device command is not announced, as the driver does not tell Windows of it.
#pragma once

#include "simdriver/SimDriver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim
{
class DeviceModel;

class OsVolume
{
public:
    struct EndpointSpec
    {
        std::string name;
        std::uint32_t firstChannel = 0; // the device's first playback channel it carries
        std::uint32_t channelCount = 2; // 1..64
        // What the driver's identity property reports; 0 = the device's own unique id.
        std::uint64_t reportedUniqueId = 0;
        // SetChannelVolumeLevel refuses levels outside (E_INVALIDARG).
        float minDb = -144.0f, maxDb = 6.0f, stepDb = 0.5f;
    };
    struct MixerSpec
    {
        std::string productName; // Windows keeps 31 characters of it
        std::uint32_t firstChannel = 0;
        std::uint32_t channelCount = 2;
    };
    struct EndpointInfo
    {
        std::uint32_t key = 0;
        DeviceId device = 0; // 0: another audio device's
        std::string id;
        EndpointSpec spec;
        bool enabled = true;
        int subscribers = 0; // registered change callbacks
    };
    struct MixerInfo
    {
        std::uint32_t key = 0;
        DeviceId device = 0;
        MixerSpec spec; // the name as Windows keeps it
        int openHandles = 0;
    };

    // Mixer control ids of each mixer's one line (the lParam of MM_MIXM_CONTROL_CHANGE).
    static constexpr std::uint32_t volumeControlId = 1;
    static constexpr std::uint32_t muteControlId = 2;

    OsVolume();
    ~OsVolume();
    OsVolume(const OsVolume&) = delete;
    OsVolume& operator=(const OsVolume&) = delete;

    // What a plugged device brings: one endpoint and one mixer per pair of its playback
    // channels at single rate (an odd last channel alone), both named
    // "<unique name> Out 1-2", "<unique name> Out 3-4", ...
    static std::vector<EndpointSpec> defaultEndpoints(std::uint32_t playbackChannels,
                                                      const std::string& uniqueName);
    static std::vector<MixerSpec> defaultMixers(std::uint32_t playbackChannels,
                                                const std::string& uniqueName);

    // --- configuration (tests, control command) ------------------------------------------
    // Replaces a present device's endpoints or mixers. The old ones vanish: calls on them
    // fail from now on. New ones come last in the enumeration order.
    void setEndpoints(DeviceId device, const std::vector<EndpointSpec>& specs);
    void setMixers(DeviceId device, const std::vector<MixerSpec>& specs);
    // One more endpoint of a present device, after those it has; its key.
    std::uint32_t addEndpoint(DeviceId device, const EndpointSpec& spec);
    // Endpoints and mixers of another audio device: its driver knows no private property.
    // Each returns the new key.
    std::uint32_t addForeignEndpoint(const EndpointSpec& spec);
    std::uint32_t addForeignMixer(const MixerSpec& spec);
    // A disabled endpoint is not enumerated and every call on it fails; interfaces
    // activated before stay dead when it is enabled again. False for an unknown key.
    bool setEndpointEnabled(std::uint32_t key, bool enabled);
    // While nonzero, creating the device enumerator fails with this HRESULT.
    void setEnumeratorFailure(std::int32_t result);

    // --- changes made in Windows from outside ----------------------------------------------
    // The user moves the Windows volume (or presses the mute) of one playback channel of a
    // device, in the Windows mixer or another program: through the first enabled endpoint
    // that carries the channel, else the first mixer that does. The mute belongs to the
    // whole endpoint or mixer line. Announced with no event context. False when nothing in
    // Windows carries the channel, or the level is outside the endpoint's range.
    bool userSetVolume(DeviceId device, std::uint32_t channel, float dB);
    bool userSetMute(DeviceId device, std::uint32_t channel, bool muted);

    // --- inspection ------------------------------------------------------------------------
    std::vector<EndpointInfo> endpoints(DeviceId device) const; // device 0: the foreign ones
    std::vector<MixerInfo> mixers(DeviceId device) const;
    // Endpoint enumerations answered so far, and notifications sent.
    std::uint64_t enumerations() const;
    std::uint64_t notificationsSent() const;
    // Text for the control command: every endpoint and mixer with its levels.
    std::string describe() const;

    // --- the driver's side -----------------------------------------------------------------
    // The device's endpoints and mixers appear (the default layout, or none) / vanish.
    void deviceArrived(DeviceId id, std::shared_ptr<DeviceModel> model, std::uint64_t uniqueId,
                       std::uint32_t playbackChannels, const std::string& uniqueName,
                       bool withLayout);
    void deviceRemoved(DeviceId id);
    // Serves one client connection until it closes.
    void serve(int fd);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The device's gain word of a level in decibels and back, as the driver converts them.
std::uint32_t gainWordOfDb(float dB);
float dbOfGainWord(std::uint32_t gain);
} // namespace sim
