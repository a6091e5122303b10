// What the mixer strips share: the device's channel counts held to what the state image has
// room for, and the thread test that keeps a re-queue on the hwthread away from the widgets.
#pragma once

#include "console/state/ConsoleState.h"
#include "device/HwInfoCaps.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>

namespace strips
{
// The image keeps 40 cells per row: a record that claims more outputs or channels is held
// to that, so no strip, tab or pending mask addresses past an array.
inline int mixerOutputCount(const HwInfoCaps& caps)
{
    return std::clamp(caps.getMixerOutputs(), 0, image::channels);
}

inline int playbackChannelCount(const HwInfoCaps& caps)
{
    return std::clamp(caps.getPlaybackChannels(image::defaultSampleRate), 0, image::channels);
}

// toData runs on the thread that queues. Every change on the message thread already stored
// the widget's value, so a re-queue on the hwthread has nothing to add; reading the widget
// there would race with the user moving it and could put an older value back into the
// image after a newer one was marked pending.
inline bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

// Image bytes of the strips, each read and stored under the state's lock.
inline int monitorFlagsOffset(int input, int output)
{
    return image::monitorFlags + input * image::channels + output;
}

inline std::uint8_t monitorFlags(const ConsoleState& state, int input, int output)
{
    return state.getByte(monitorFlagsOffset(input, output));
}

inline int entryOffset(int entries, int channel, int byte)
{
    return entries + channel * image::entryBytes + byte;
}

inline std::uint8_t entryByte(const ConsoleState& state, int entries, int channel, int byte)
{
    return state.getByte(entryOffset(entries, channel, byte));
}

inline void setEntryByte(ConsoleState& state, int entries, int channel, int byte,
                         std::uint8_t value)
{
    state.setByte(entryOffset(entries, channel, byte), value);
}
} // namespace strips
