/*
 * Turns raw device readings into pixels for the window's indicators. Activity lights and meters
 * map a level word through lookup tables built at compile time and repaint only when the frame or
 * the edge moves. The MIDI panel compares a polled activity word and, when it changes, reads each
 * port's flag at paint time. The solo panel keeps an atomic solo count and blink phase: recount
 * may run on any thread, and it reaches the message thread through a posted command message.
 */
#include "console/ui/Indicators.h"

#include "console/resources/ConsoleImages.h"
#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"
#include "device/zhw.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::array<std::uint8_t, 128> makeLedFrameTable()
{
    // Index 0 stays frame 0. Each later index picks frame 1, 2 or 3 by the thresholds 32 and 90;
    // for example, level 0x20000000 gives index 32 and so frame 2.
    std::array<std::uint8_t, 128> table{};
    for (int i = 0; i < 128; ++i)
        table[static_cast<std::size_t>(i)] = i == 0 ? 0 : i < 32 ? 1 : i < 90 ? 2 : 3;
    return table;
}

constexpr std::array<int, 129> makeMeterPixelTable()
{
    std::array<int, 129> table{};
    for (int i = 0; i <= 128; ++i)
    {
        // Any index above 71 keeps this value. Worked entries: i 12 gives 72, i 13 gives 75, and i
        // 40 gives 131 + 3 * 4 = 143.
        int edge = 191;
        if (i <= 12)
            edge = 6 * i;
        else if (i <= 24)
            edge = 72 + 3 * (i - 12);
        else if (i <= 31)
            edge = 110 + 3 * (i - 25);
        else if (i <= 41)
            edge = 131 + 3 * ((i - 32) / 2);
        else if (i <= 71)
            edge = 147 + 3 * ((i - 42) / 2);
        table[static_cast<std::size_t>(i)] = edge;
    }
    return table;
}

constexpr int lowestDb = -128;
const juce::Colour panelBackground(15, 15, 15);
} // namespace

const std::array<std::uint8_t, 128> ledFrameTable = makeLedFrameTable();
const std::array<int, 129> meterPixelTable = makeMeterPixelTable();

// --- ActivityLight ---------------------------------------------------------------------------

ActivityLight::ActivityLight() : ledImage(consoleimages::get(consoleimages::ledStrip))
{
    setInterceptsMouseClicks(false, false);
}

void ActivityLight::setLevel(std::uint32_t level)
{
    // The mask keeps seven bits, so the index always falls inside the 128-entry table and bit 31
    // is ignored.
    const int f = ledFrameTable[(level >> 24) & 0x7F];
    if (f != frame)
    {
        frame = f;
        repaint();
    }
}

void ActivityLight::paint(juce::Graphics& g)
{
    // The source rectangle has the component's own size, so the frame is copied without scaling,
    // one frame width per step.
    g.drawImage(ledImage, 0, 0, getWidth(), getHeight(), consoleimages::ledFrameSize * frame, 0,
                getWidth(), getHeight());
}

// --- meter -----------------------------------------------------------------------------------

meter::meter()
{
    setInterceptsMouseClicks(false, false);
    setOpaque(true);
}

void meter::setup(juce::Component* parent)
{
    // An edge at the full height leaves the whole meter unlit until the first level arrives.
    edge = getHeight();
    paintedEdge = 0;
    setOpaque(true);
    parent->addAndMakeVisible(this);
}

int meter::levelToDb(std::uint32_t level)
{
    if (level == 0)
        return lowestDb;
    if (level >= 0x80000000u)
        return 0;
    // Example: level 0x40000000 gives 20 log10(0.5), about -6.02, so -6. Level 1 gives about -187,
    // which the max below lifts to -128, keeping -dB inside the 129-entry table.
    const double dB = std::nearbyint(20.0 * std::log10(level / 2147483648.0));
    return std::max(lowestDb, static_cast<int>(dB));
}

void meter::setLevel(std::uint32_t level)
{
    // The negated dB, 0..128, is the table index. A louder level gives a smaller edge, so more
    // rows below it are lit.
    edge = meterPixelTable[static_cast<std::size_t>(-levelToDb(level))];
    if (edge != paintedEdge)
        repaint(0, std::min(edge, paintedEdge), getWidth(), std::abs(edge - paintedEdge));
}

void meter::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // Clipped sub-images at their own place, never scaled.
    if (edge > 0)
        g.drawImage(unlitImage, 0, 0, w, edge, 0, 0, w, edge);
    if (edge < h)
        g.drawImage(litImage, 0, edge, w, h - edge, 0, edge, w, h - edge);
    // Records what is now on screen, so the next setLevel repaints only the difference from this
    // edge.
    paintedEdge = edge;
}

// --- MidiStatus ------------------------------------------------------------------------------

MidiStatus::MidiStatus(ControlHost* host, juce::Component* parent) : content(host)
{
    const ConsoleSkin* skin = content->getSkin();
    skin->getMidiImages(backgroundImage, outLedImage, inLedImage);
    setBounds(skin->getMidiPanelBounds());
    setOpaque(true);
    parent->addAndMakeVisible(this);
}

void MidiStatus::poll()
{
    const std::int64_t bits = content->getDevice()->getMidiActivity();
    // shownActivity starts at -1, so the first poll repaints for any activity word except -1.
    if (bits != shownActivity)
    {
        shownActivity = bits;
        repaint();
    }
}

void MidiStatus::paint(juce::Graphics& g)
{
    g.drawImageAt(backgroundImage, 0, 0);
    const ConsoleSkin* skin = content->getSkin();
    const HwInfoCaps& caps = content->getCaps();
    const zhw* device = content->getDevice();
    // Every port shares one light per direction: lit while any of them is active.
    bool inActive = false, outActive = false;
    for (int n = 0; n < caps.getNumMidiIn(); ++n)
        inActive = inActive || device->isMidiInActive(n) != 0;
    for (int n = 0; n < caps.getNumMidiOut(); ++n)
        outActive = outActive || device->isMidiOutActive(n) != 0;
    if (inActive)
        g.drawImageAt(inLedImage, skin->getMidiInLedPosition().x, skin->getMidiInLedPosition().y);
    if (outActive)
        g.drawImageAt(outLedImage, skin->getMidiOutLedPosition().x,
                      skin->getMidiOutLedPosition().y);
}

// --- RudeSolo --------------------------------------------------------------------------------

RudeSolo::RudeSolo(ControlHost* host, juce::Component* parent) : content(host)
{
    setBounds(content->getSkin()->getSoloPanelBounds());
    setOpaque(true);
    // recount posts its repaint from the hwthread through a weak reference to this
    // component: make the shared reference now, on the message thread, so that the
    // thread only reads it.
    {
        const juce::WeakReference<juce::Component> self(this);
    }
    parent->addAndMakeVisible(this);
    recount();
}

void RudeSolo::recount()
{
    // The lock lets only one recount run at a time, whichever thread calls it.
    const juce::ScopedLock l(lock);
    const HwInfoCaps& caps = content->getCaps();
    // The record's counts are the device's word: hold them to the image's arrays.
    const int inputs = std::clamp(caps.getRecordChannels(), 0, image::channels);
    const int outputs = std::clamp(caps.getMixerOutputs(), 0, image::channels);
    // Under the state's lock: the other thread may be storing a flag meanwhile.
    const int n = content->getState().countSolos(inputs, outputs);
    soloCount.store(n);
    // The repaint happens in handleCommandMessage on the message thread; recount itself never
    // paints.
    postCommandMessage(0);
}

void RudeSolo::blinkStep()
{
    if (soloCount.load() == 0)
        return;
    repaint();
    // The phase counts down from 5 to -4 and then wraps back to 5: ten steps per cycle, lit for
    // the five steps above 0. At 100 ms a step, that is one blink a second. With no solos the
    // phase freezes, and isLit stays false.
    int b = blink.load() - 1;
    if (b <= -5)
        b = 5;
    blink.store(b);
}

void RudeSolo::paint(juce::Graphics& g)
{
    g.fillAll(panelBackground);
    const ConsoleSkin* skin = content->getSkin();
    g.drawImageAt(skin->getSoloPanelImage(), 0, 0);
    if (isLit())
    {
        const juce::Point<int> led = skin->getSoloLedPosition();
        g.drawImageAt(skin->getSoloLedImage(), led.x, led.y);
    }
}

void RudeSolo::handleCommandMessage(int /*commandId*/)
{
    repaint();
}
