// Before Windows Vista: the system-volume object learns of outside changes
// through the legacy mixer API and sends gains and mutes to the device itself.
#pragma once

#include "device/SysVolume.h"
#include "device/Win32NotificationWindow.h"

#include "platform/SystemVolume.h"

#include <juce_core/juce_core.h>

#include <atomic>

class SysVolumeMixerAPI : public Win32MessageListener, public SysVolume
{
public:
    // Opens the device's playback mixers with the notification window as their callback
    // window and starts hearing that window. Runs on the message thread at start-up and on
    // the notification thread for an arriving device, in both cases inside the device
    // list's lock.
    explicit SysVolumeMixerAPI(zhw& device);
    ~SysVolumeMixerAPI() override;

    // MM_MIXM_CONTROL_CHANGE of any mixer that any device opened: a change message.
    void handleMessage(std::uint32_t message, platform::WParam wParam,
                       platform::LParam lParam) override;

    // Registers, once, the notification window's listener through which every object
    // hears the window (see the .cpp). Called at start-up outside any device-list lock,
    // before the first object is made; the first object does it otherwise.
    static void prepareListening();

    int getNumMixers() const { return mixers.size(); }
    // Change messages sent so far (they reach the listeners only while there are any).
    int getChangeMessageCount() const { return changeMessages.load(); }

private:
    juce::Array<platform::MixerHandle> mixers;
    std::atomic<int> changeMessages{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SysVolumeMixerAPI)
};
