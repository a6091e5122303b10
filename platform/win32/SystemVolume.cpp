// Windows' volume through Core Audio and winmm. Our callback declaration has the vtable
// and the notification record of Windows' own, so a callback is handed over as it is.
#include "platform/SystemVolume.h"

#include <windows.h>

#include <devicetopology.h>
#include <endpointvolume.h>
#include <ks.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>

#include <cstring>

// mmsystem.h makes this name a macro for its A/W forms; ours is a function of its own.
#undef mixerGetDevCaps

namespace platform
{
namespace
{
using coreaudio::HResult;

// The ids, spelled out: they do not depend on which SDK's uuid tables are linked.
constexpr GUID clsidMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID iidIMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID iidIAudioEndpointVolume = {
    0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
constexpr GUID iidIDeviceTopology = {
    0x2A07407E, 0x6497, 0x4A18, {0x97, 0x87, 0x32, 0xF7, 0x9B, 0xD0, 0xD9, 0x8F}};
constexpr GUID iidIKsControl = {
    0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

static_assert(sizeof(Guid) == sizeof(GUID), "GUID layout");
static_assert(sizeof(coreaudio::AudioVolumeNotificationData) ==
                  sizeof(AUDIO_VOLUME_NOTIFICATION_DATA),
              "notification record layout");

GUID toGuid(const Guid& g)
{
    GUID out;
    std::memcpy(&out, &g, sizeof out);
    return out;
}

::IAudioEndpointVolumeCallback* asWindowsCallback(coreaudio::IAudioEndpointVolumeCallback* c)
{
    return reinterpret_cast<::IAudioEndpointVolumeCallback*>(c);
}

template <typename T> void release(T*& p)
{
    if (p != nullptr)
    {
        p->Release();
        p = nullptr;
    }
}

class WinEndpointVolume : public coreaudio::EndpointVolume
{
public:
    explicit WinEndpointVolume(IAudioEndpointVolume* v) : volume(v) {}
    ~WinEndpointVolume() override { release(volume); }

    HResult registerControlChangeNotify(coreaudio::IAudioEndpointVolumeCallback* callback) override
    {
        return volume->RegisterControlChangeNotify(asWindowsCallback(callback));
    }
    HResult
    unregisterControlChangeNotify(coreaudio::IAudioEndpointVolumeCallback* callback) override
    {
        return volume->UnregisterControlChangeNotify(asWindowsCallback(callback));
    }
    HResult setChannelVolumeLevel(std::uint32_t channel, float dB, const Guid* context) override
    {
        GUID g;
        if (context != nullptr)
            g = toGuid(*context);
        return volume->SetChannelVolumeLevel(channel, dB, context != nullptr ? &g : nullptr);
    }
    HResult getChannelVolumeLevel(std::uint32_t channel, float& dB) override
    {
        return volume->GetChannelVolumeLevel(channel, &dB);
    }
    HResult setMute(bool muted, const Guid* context) override
    {
        GUID g;
        if (context != nullptr)
            g = toGuid(*context);
        return volume->SetMute(muted ? TRUE : FALSE, context != nullptr ? &g : nullptr);
    }
    HResult getMute(bool& muted) override
    {
        BOOL m = FALSE;
        const HRESULT hr = volume->GetMute(&m);
        if (SUCCEEDED(hr))
            muted = m != FALSE;
        return hr;
    }
    HResult getChannelCount(std::uint32_t& count) override
    {
        UINT n = 0;
        const HRESULT hr = volume->GetChannelCount(&n);
        if (SUCCEEDED(hr))
            count = n;
        return hr;
    }
    HResult getVolumeRange(float& minDb, float& maxDb, float& stepDb) override
    {
        return volume->GetVolumeRange(&minDb, &maxDb, &stepDb);
    }

private:
    IAudioEndpointVolume* volume;
};

class WinEndpoint : public coreaudio::Endpoint
{
public:
    WinEndpoint(IMMDevice* d, IMMDeviceEnumerator* e) : device(d), enumerator(e)
    {
        enumerator->AddRef();
    }
    ~WinEndpoint() override
    {
        release(device);
        release(enumerator);
    }

    std::string getId() const override
    {
        LPWSTR id = nullptr;
        std::string text;
        if (SUCCEEDED(device->GetId(&id)) && id != nullptr)
        {
            const int n = WideCharToMultiByte(CP_UTF8, 0, id, -1, nullptr, 0, nullptr, nullptr);
            if (n > 1)
            {
                text.resize(std::size_t(n - 1));
                WideCharToMultiByte(CP_UTF8, 0, id, -1, text.data(), n, nullptr, nullptr);
            }
            CoTaskMemFree(id);
        }
        return text;
    }

    HResult getDriverProperty(const Guid& propertySet, std::uint32_t id, std::uint32_t flags,
                              void* reply, std::uint32_t replySize,
                              std::uint32_t& returned) override
    {
        IDeviceTopology* topology = nullptr;
        IConnector* connector = nullptr;
        LPWSTR connectedId = nullptr;
        IMMDevice* driverDevice = nullptr;
        IKsControl* control = nullptr;

        HRESULT hr = device->Activate(iidIDeviceTopology, CLSCTX_ALL, nullptr,
                                      reinterpret_cast<void**>(&topology));
        if (SUCCEEDED(hr))
            hr = topology->GetConnector(0, &connector);
        if (SUCCEEDED(hr))
            hr = connector->GetDeviceIdConnectedTo(&connectedId);
        if (SUCCEEDED(hr))
            hr = enumerator->GetDevice(connectedId, &driverDevice);
        if (SUCCEEDED(hr))
            hr = driverDevice->Activate(iidIKsControl, CLSCTX_INPROC_SERVER, nullptr,
                                        reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr))
        {
            KSPROPERTY property{};
            property.Set = toGuid(propertySet);
            property.Id = id;
            property.Flags = flags;
            ULONG bytes = 0;
            hr = control->KsProperty(&property, sizeof property, reply, replySize, &bytes);
            if (SUCCEEDED(hr))
                returned = bytes;
        }

        release(control);
        release(driverDevice);
        if (connectedId != nullptr)
            CoTaskMemFree(connectedId);
        release(connector);
        release(topology);
        return hr;
    }

    HResult activateVolume(std::unique_ptr<coreaudio::EndpointVolume>& volume) override
    {
        IAudioEndpointVolume* v = nullptr;
        const HRESULT hr = device->Activate(iidIAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                                            reinterpret_cast<void**>(&v));
        if (SUCCEEDED(hr))
            volume = std::make_unique<WinEndpointVolume>(v);
        return hr;
    }

private:
    IMMDevice* device;
    IMMDeviceEnumerator* enumerator;
};

class WinDeviceEnumerator : public coreaudio::DeviceEnumerator
{
public:
    explicit WinDeviceEnumerator(IMMDeviceEnumerator* e) : enumerator(e) {}
    ~WinDeviceEnumerator() override { release(enumerator); }

    HResult
    enumActiveRenderEndpoints(std::vector<std::unique_ptr<coreaudio::Endpoint>>& endpoints) override
    {
        IMMDeviceCollection* collection = nullptr;
        HRESULT hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection);
        if (FAILED(hr))
            return hr;
        UINT count = 0;
        hr = collection->GetCount(&count);
        endpoints.clear();
        for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i)
        {
            IMMDevice* d = nullptr;
            if (SUCCEEDED(collection->Item(i, &d)))
                endpoints.push_back(std::make_unique<WinEndpoint>(d, enumerator));
        }
        collection->Release();
        return hr;
    }

private:
    IMMDeviceEnumerator* enumerator;
};
} // namespace

namespace coreaudio
{
HResult initializeCom()
{
    return CoInitialize(nullptr);
}

void uninitializeCom()
{
    CoUninitialize();
}

HResult DeviceEnumerator::create(std::unique_ptr<DeviceEnumerator>& enumerator)
{
    IMMDeviceEnumerator* e = nullptr;
    const HRESULT hr = CoCreateInstance(clsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                        iidIMMDeviceEnumerator, reinterpret_cast<void**>(&e));
    if (SUCCEEDED(hr))
        enumerator = std::make_unique<WinDeviceEnumerator>(e);
    return hr;
}
} // namespace coreaudio

std::uint32_t mixerGetNumDevs()
{
    return ::mixerGetNumDevs();
}

MmResult mixerGetDevCaps(std::uint32_t mixerId, MixerCaps* caps, std::uint32_t size)
{
    return ::mixerGetDevCapsA(mixerId, reinterpret_cast<LPMIXERCAPSA>(caps), size);
}

MmResult mixerOpen(MixerHandle* handle, std::uint32_t mixerId, WindowHandle callback,
                   std::uintptr_t instance, std::uint32_t flags)
{
    if (handle == nullptr)
        return mmsyserrInvalParam;
    HMIXER mixer = nullptr;
    const MMRESULT result =
        ::mixerOpen(&mixer, mixerId, reinterpret_cast<DWORD_PTR>(callback), instance, flags);
    if (result == MMSYSERR_NOERROR)
        *handle = mixer;
    return result;
}

MmResult mixerClose(MixerHandle handle)
{
    return ::mixerClose(static_cast<HMIXER>(handle));
}
} // namespace platform
