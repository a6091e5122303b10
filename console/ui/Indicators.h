// The console window's read-only indicators, fed by the 100 ms status poll: the tab bar's
// activity LEDs, the level meters, the MIDI activity panel and the blinking solo panel. They
// send nothing to the device.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// Frame of the activity LED for bits 24..30 of a level: 0 below about -42 dB, 1 from -42 dB,
// 2 from -12 dB, 3 from about -3 dB (full scale 2^31).
extern const std::array<std::uint8_t, 128> ledFrameTable;

// A four-step LED, one 5 x 5 frame of the skin's LED strip. Message thread.
class ActivityLight : public juce::Component
{
public:
    ActivityLight();

    void setLevel(std::uint32_t level);
    int getFrame() const { return frame; }

    void paint(juce::Graphics& g) override;

private:
    int frame = 0;
    juce::Image ledImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ActivityLight)
};

// The pixel row where a meter's lit part begins, indexed by -dB (0..128).
extern const std::array<int, 129> meterPixelTable;

// A vertical level meter painted from two images: lit below the level edge, unlit above.
// No peak hold, no decay. Message thread.
class meter : public juce::Component
{
public:
    meter();

    // edge = the height (nothing lit); opaque; added to the parent, visible. The derived
    // class sets the bounds and the two images first.
    void setup(juce::Component* parent);

    // A meter value whose full scale is 2^31. Repaints only the band between the painted
    // edge and the new one.
    void setLevel(std::uint32_t level);
    // 20 log10(level / 2^31) rounded half to even, held to -128..0.
    static int levelToDb(std::uint32_t level);

    int getEdge() const { return edge; }
    int getPaintedEdge() const { return paintedEdge; }

    void paint(juce::Graphics& g) override;

protected:
    juce::Image litImage, unlitImage;

private:
    int edge = 0;
    int paintedEdge = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(meter)
};

// The MIDI panel: one in light and one out light, each lit while any port of its direction
// is active. Message thread.
class MidiStatus : public juce::Component
{
public:
    MidiStatus(ControlHost* content, juce::Component* parent);

    // After each good status poll: repaints when the activity bits changed.
    void poll();

    void paint(juce::Graphics& g) override;

private:
    ControlHost* content;
    juce::Image backgroundImage, outLedImage, inLedImage;
    std::int64_t shownActivity = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MidiStatus)
};

// The solo panel: blinks once a second while any monitor or playback solo is set.
class RudeSolo : public juce::Component
{
public:
    RudeSolo(ControlHost* content, juce::Component* parent);

    // Counts the solos of the state image and posts a repaint. Any thread: the solo
    // controls call it on the hwthread after a read or write, and on the message thread.
    void recount();
    // Every 100 ms while the window is visible. Message thread.
    void blinkStep();

    int getSoloCount() const { return soloCount.load(); }
    int getBlink() const { return blink.load(); }
    bool isLit() const { return getSoloCount() != 0 && getBlink() > 0; }

    void paint(juce::Graphics& g) override;
    void handleCommandMessage(int commandId) override;

private:
    ControlHost* content;
    juce::CriticalSection lock; // serialises the recounts
    std::atomic<int> soloCount{0};
    std::atomic<int> blink{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RudeSolo)
};
