// The seam for the console's system-volume object: playback gain and mute of a device go
// through it so that the operating system's volume follows. The diagnostic tool installs
// no factory, so its devices have none. The console's implementations are in
// console/system.
#pragma once

#include "device/Protocol.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class zhw;

class SysVolume : public juce::ChangeBroadcaster
{
public:
    // The device is not owned (it owns this object).
    explicit SysVolume(zhw* owner = nullptr) : device(owner) {}
    ~SysVolume() override = default;

    // The base versions send the playback-mix command straight to the device (SetGain or
    // SetMute, under the device's lock); 1 when there is no device.
    virtual HwCommandResult setGain(int channel, float dB);
    // The gain as an 8.24 word: the base version sends it as it stands; an object that hands
    // the level to the system gives the system its decibels.
    virtual HwCommandResult setGainWord(int channel, std::uint32_t gain);
    // The word the device holds once setGainWord(channel, gain) has gone through: the base
    // version's is the word itself.
    virtual std::uint32_t heldGainWord(int channel, std::uint32_t gain) const;
    virtual HwCommandResult setMute(int channel, int value);

    zhw* getDevice() const { return device; }

    // Makes the object for a device whose capability record was read; a null factory
    // (the default) makes none. Set the factory before the device list is built. The
    // device owns the object and is still being constructed: the object must not keep a
    // counted reference to it.
    using Factory = std::function<std::unique_ptr<SysVolume>(zhw& device)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<SysVolume> create(zhw& device);

protected:
    zhw* const device;

    JUCE_DECLARE_NON_COPYABLE(SysVolume)
};
