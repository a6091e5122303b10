// The seam for the console's system-volume object: playback gain and mute of a device go
// through it so that the operating system's volume follows. The diagnostic tool installs
// no factory, so its devices have none.
#pragma once

#include "device/Protocol.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class zhw;

class SysVolume : public juce::ChangeBroadcaster
{
public:
    ~SysVolume() override = default;

    virtual HwCommandResult setGain(int channel, float dB) = 0;
    virtual HwCommandResult setMute(int channel, int value) = 0;

    // Makes the object for a device whose capability record was read; a null factory
    // (the default) makes none. Set the factory before the device list is built. The
    // device owns the object and is still being constructed: the object must not keep a
    // counted reference to it.
    using Factory = std::function<std::unique_ptr<SysVolume>(zhw& device)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<SysVolume> create(zhw& device);
};
