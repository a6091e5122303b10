// The console's embedded artwork. The original program carried these as PNG files in its
// data and decoded them through JUCE's image cache; we draw our own in code the first time
// each is asked for and keep it in the same cache, so every user shares one image and no
// binary file is needed. Only the pixel sizes are fixed: the layout of the
// mixer page is computed from them.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace consoleimages
{
enum ImageId
{
    inputStrip,     // 54 x 465: background of one full input strip (its width is the strip pitch)
    collapsedStrip, // 13 x 465: an input strip in the collapsed layout
    playbackPanel,  // 108 x 369: two playback strips side by side
    masterPanel,    // 113 x 369: the two output strips
    faderTrack,     // 26 x 212: ConsoleLookAndFeel's fader
    playFaderTrack, // 26 x 212: PlaySliderLookAndFeel's fader
    faderThumb,     // 26 x 20: both faders
    knobStrip,      // 42 x 1638: 39 frames of 42 x 42, frame 0 full left, frame 38 full right
    meterLit,       // 10 x 192: meter below the level edge
    meterUnlit,     // 10 x 192: meter above the level edge
    soloPanel,      // 113 x 20: RudeSolo
    soloLed,        // 10 x 10: RudeSolo
    midiPanel,      // 113 x 50: MidiStatus
    midiLed,        // 10 x 10: MidiStatus, both directions
    ledStrip,       // 20 x 5: ActivityLight, four frames of 5 x 5 side by side
    trayIcon,       // 16 x 16: the tray icon
    numImages
};

// The image through JUCE's image cache: drawn on the first call (and again should the
// cache have dropped it), the same shared image otherwise. Message thread.
juce::Image get(ImageId id);

// A freshly drawn copy, not cached. Drawing is deterministic: two copies are equal.
juce::Image draw(ImageId id);

// The fixed size of an image.
int widthOf(ImageId id);
int heightOf(ImageId id);

// The image cache's hash code for an image; the high word is 'ZUMO', so these never meet
// the skin's drawn button images, whose high word is 0.
juce::int64 cacheHashOf(ImageId id);

// Knob film strip geometry.
constexpr int knobFrameSize = 42;
constexpr int knobFrames = 39;
// LED strip geometry.
constexpr int ledFrameSize = 5;
constexpr int ledFrames = 4;
} // namespace consoleimages
