// The device list's messages to the program's message listener.
#pragma once

#include "device/zhw.h"

#include <juce_events/juce_events.h>

constexpr int msgDeviceArrived = static_cast<int>(0xECC00000u);
constexpr int msgDeviceRemoved = static_cast<int>(0xECC00001u);

// Carries a counted reference, so the device outlives the message even when it leaves
// the list before the message is handled. For a removal the device is an identity only:
// receivers compare it with their own devices.
class DeviceChangeMessage : public juce::Message
{
public:
    DeviceChangeMessage(int id, zhw::Ptr device)
        : intParameter1(id), pointerParameter(std::move(device))
    {
    }

    const int intParameter1;
    const int intParameter2 = 0;
    const int intParameter3 = 0;
    const zhw::Ptr pointerParameter;
};
