/*
 * Holds the process-wide factory that makes each device's system-volume object, and gives the base
 * playback gain and mute calls, which pass straight to the owning device. setFactory and create
 * share one factory under a mutex; create copies it out and calls the copy with the mutex
 * released.
 */
#include "device/SysVolume.h"

#include "device/zhw.h"

#include <mutex>

namespace
{
std::mutex factoryMutex;
SysVolume::Factory& currentFactory()
{
    // A function-local static is built on first use, so the factory exists whatever order the
    // statics of other files are made in.
    static SysVolume::Factory factory;
    return factory;
}
} // namespace

void SysVolume::setFactory(Factory factory)
{
    std::lock_guard<std::mutex> guard(factoryMutex);
    currentFactory() = std::move(factory);
}

std::unique_ptr<SysVolume> SysVolume::create(zhw& device)
{
    Factory factory;
    {
        std::lock_guard<std::mutex> guard(factoryMutex);
        factory = currentFactory();
    }
    // Called outside the mutex: the object may send commands to the device.
    return factory ? factory(device) : nullptr;
}

HwCommandResult SysVolume::setGain(int channel, float dB)
{
    return device != nullptr ? device->sendPlaybackGain(channel, dB) : hwResultFailed;
}

HwCommandResult SysVolume::setGainWord(int channel, std::uint32_t gain)
{
    return device != nullptr ? device->sendPlaybackGainWord(channel, gain) : hwResultFailed;
}

std::uint32_t SysVolume::heldGainWord(int /*channel*/, std::uint32_t gain) const
{
    return gain;
}

HwCommandResult SysVolume::setMute(int channel, int value)
{
    return device != nullptr ? device->sendPlaybackMute(channel, value) : hwResultFailed;
}
