// Windows' volume of the audio devices, as the console's system-volume objects use it:
// the render endpoints of Core Audio (Vista on) with their endpoint volume and its change
// callback, and the legacy mixer API (before Vista). Shaped after those callers, not after
// the whole of either API; results are the HRESULTs and MMRESULTs Windows gives.
//
// The Linux backend speaks to the simulated driver's OS-volume service.
#pragma once

#include "platform/Com.h"
#include "platform/MessageWindow.h"
#include "platform/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreaudio
{
using com::HResult;

constexpr HResult eFail = static_cast<HResult>(0x80004005);
constexpr HResult eNotFound = static_cast<HResult>(0x80070490);    // ERROR_NOT_FOUND
constexpr HResult eSetNotFound = static_cast<HResult>(0x80070492); // ERROR_SET_NOT_FOUND
constexpr HResult regdbEClassNotReg = static_cast<HResult>(0x80040154);
constexpr HResult deviceInvalidated =
    static_cast<HResult>(0x88890004); // AUDCLNT_E_DEVICE_INVALIDATED

constexpr std::uint32_t ksPropertyTypeGet = 1; // KSPROPERTY_TYPE_GET

// {657804FA-D6AD-4496-8A60-352752AF4F89}
constexpr Guid iidIAudioEndpointVolumeCallback = {
    0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};

// AUDIO_VOLUME_NOTIFICATION_DATA: the channel volumes run on past the structure.
struct AudioVolumeNotificationData
{
    Guid eventContext;
    std::int32_t muted;
    float masterVolume;
    std::uint32_t channels;
    float channelVolumes[1];
};

// IAudioEndpointVolumeCallback, with the vtable order Windows defines. OnNotify runs on a
// thread of the audio service.
struct IAudioEndpointVolumeCallback : com::IUnknown
{
    virtual HResult ZUMO_STDCALL OnNotify(AudioVolumeNotificationData* data) = 0;

protected:
    ~IAudioEndpointVolumeCallback() = default;
};

// CoInitialize(null) and CoUninitialize on the calling thread.
HResult initializeCom();
void uninitializeCom();

// IAudioEndpointVolume of one endpoint; released when deleted.
class EndpointVolume
{
public:
    virtual ~EndpointVolume() = default;

    // The callback gets a reference while registered. Once unregistering returns, no
    // call of it is running and none follows.
    virtual HResult registerControlChangeNotify(IAudioEndpointVolumeCallback* callback) = 0;
    virtual HResult unregisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) = 0;

    // context null: no event context (GUID_NULL reaches the callbacks).
    virtual HResult setChannelVolumeLevel(std::uint32_t channel, float dB, const Guid* context) = 0;
    virtual HResult getChannelVolumeLevel(std::uint32_t channel, float& dB) = 0;
    // S_FALSE when the mute already had that state.
    virtual HResult setMute(bool muted, const Guid* context) = 0;
    virtual HResult getMute(bool& muted) = 0;
    virtual HResult getChannelCount(std::uint32_t& count) = 0;
    virtual HResult getVolumeRange(float& minDb, float& maxDb, float& stepDb) = 0;

protected:
    EndpointVolume() = default;
    EndpointVolume(const EndpointVolume&) = delete;
    EndpointVolume& operator=(const EndpointVolume&) = delete;
};

// One render endpoint (IMMDevice); released when deleted.
class Endpoint
{
public:
    virtual ~Endpoint() = default;

    virtual std::string getId() const = 0;

    // Asks the driver behind the endpoint one KS property: the endpoint's device topology,
    // its connector 0, the device that connector connects to, that device's IKsControl and
    // KsProperty(set, id, flags) with a reply of replySize bytes. Every object on the way
    // is released again. `returned` receives the reply's length.
    virtual HResult getDriverProperty(const Guid& propertySet, std::uint32_t id,
                                      std::uint32_t flags, void* reply, std::uint32_t replySize,
                                      std::uint32_t& returned) = 0;

    // Activates the endpoint's IAudioEndpointVolume (in-process).
    virtual HResult activateVolume(std::unique_ptr<EndpointVolume>& volume) = 0;

protected:
    Endpoint() = default;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
};

// IMMDeviceEnumerator; released when deleted.
class DeviceEnumerator
{
public:
    // CoCreateInstance of the MMDeviceEnumerator class, in-process server.
    static HResult create(std::unique_ptr<DeviceEnumerator>& enumerator);

    virtual ~DeviceEnumerator() = default;

    // EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE) and every Item of the collection.
    virtual HResult
    enumActiveRenderEndpoints(std::vector<std::unique_ptr<Endpoint>>& endpoints) = 0;

protected:
    DeviceEnumerator() = default;
    DeviceEnumerator(const DeviceEnumerator&) = delete;
    DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;
};
} // namespace platform::coreaudio

namespace platform
{
// The legacy mixer API, with the names and results of winmm.
using MmResult = std::uint32_t;
using MixerHandle = void*;

constexpr MmResult mmsyserrNoError = 0;
constexpr MmResult mmsyserrError = 1;
constexpr MmResult mmsyserrBadDeviceId = 2;
constexpr MmResult mmsyserrInvalHandle = 5;
constexpr MmResult mmsyserrInvalParam = 11;

constexpr std::uint32_t callbackWindow = 0x00010000; // CALLBACK_WINDOW
constexpr std::uint32_t mmMixmLineChange = 0x3D0;    // MM_MIXM_LINE_CHANGE
constexpr std::uint32_t mmMixmControlChange = 0x3D1; // MM_MIXM_CONTROL_CHANGE

// MIXERCAPSA.
struct MixerCaps
{
    std::uint16_t manufacturerId;
    std::uint16_t productId;
    std::uint32_t driverVersion;
    char productName[32]; // zero-terminated
    std::uint32_t support;
    std::uint32_t destinations;
};
static_assert(sizeof(MixerCaps) == 48, "MIXERCAPSA layout");

std::uint32_t mixerGetNumDevs();
// size: the caller's structure size (48).
MmResult mixerGetDevCaps(std::uint32_t mixerId, MixerCaps* caps, std::uint32_t size);
// With CALLBACK_WINDOW, the mixer's changes arrive at `callback` as MM_MIXM_CONTROL_CHANGE
// (wParam = the handle, lParam = the control id) and MM_MIXM_LINE_CHANGE messages.
MmResult mixerOpen(MixerHandle* handle, std::uint32_t mixerId, WindowHandle callback,
                   std::uintptr_t instance, std::uint32_t flags);
MmResult mixerClose(MixerHandle handle);
} // namespace platform
