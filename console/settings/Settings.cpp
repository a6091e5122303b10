/*
 * Builds the settings page as a child of the content component, below the tab bar, with one group
 * for each feature that the device's caps report, then lays the groups out and sends the device
 * its startup command. update hands polling on to the rate display or rate group, the clock
 * source, the buffer size and the guitar mode. lockTemporarily disables the page until its timer
 * fires once. The About button runs the about box with the window disabled.
 */
#include "console/settings/Settings.h"

#include "console/settings/AboutBox.h"
#include "console/settings/BufferSize.h"
#include "console/settings/DeviceOptions.h"
#include "console/settings/GuitarInputMode.h"
#include "console/settings/IsocMap.h"
#include "console/settings/RateSettings.h"
#include "console/state/HwCtrl.h"
#include "console/state/WindowsVersion.h"
#include "device/zhw.h"
#include "platform/Clock.h"

#include <algorithm>
#include <vector>

namespace
{
// The wave-device group: one model always, others with a multichannel analog first group.
bool hasWaveDeviceChoice(const zhw& device, const HwInfoCaps& caps)
{
    // Either the model id or a first output group of more than two analog outputs is enough.
    return device.getModelId() == 0xDC2 ||
           (caps.getOutputGroupSize(0) > 2 && caps.getOutputKind(0) == GroupAnalog);
}
} // namespace

Settings::Settings(ControlHost* c) : content(c)
{
    setName("kr settings");
    auto* parent = dynamic_cast<juce::Component*>(content);
    jassert(parent != nullptr);
    // The page area below the tab bar, as the content was sized by the skin.
    if (parent != nullptr)
        setBounds(0, tabBarHeight, parent->getWidth(),
                  juce::jmax(0, parent->getHeight() - tabBarHeight));
    setOpaque(true);
    if (parent != nullptr)
        parent->addChildComponent(this);

    const HwInfoCaps& caps = content->getCaps();
    zhw& device = *content->getDevice();

    // On Vista and later, both the display and the rate group exist, and polling goes to the
    // display.
    if (isVistaOrLater())
        rateDisplay = std::make_unique<SampleRateDisplay>(content, this);
    sampleRate = std::make_unique<SampleRate>(content, this);
    rateSource = rateDisplay != nullptr ? static_cast<SampleRateBase*>(rateDisplay.get())
                                        : static_cast<SampleRateBase*>(sampleRate.get());
    if (caps.hasExternalClock())
        clockSource = std::make_unique<ClockSource>(content, this);
    if (caps.hasPhantomPower())
        phantomPower = std::make_unique<PhantomPower>(content, this);
    bufferSize = std::make_unique<BufferSize>(content, this);
    if (caps.hasSpdifOutput())
        spdifFormat = std::make_unique<SpdifFormat>(content, this);
    if (hasWaveDeviceChoice(device, caps))
        surround = std::make_unique<Surround>(content, this);
    // clockSource is made first so that DigitalMode gets it, or null when there is no external
    // clock.
    if (caps.hasDigitalModes())
        digitalMode = std::make_unique<DigitalMode>(content, this, clockSource.get());
    if (caps.hasIsocMap())
        isocMap = std::make_unique<IsocMap>(content, this);
    if (caps.hasGuitarMode())
        guitarMode = std::make_unique<GuitarInputMode>(content, this);
    if (caps.hasSoftClip())
        softClip = std::make_unique<SoftClip>(content, this);

    aboutButton = std::make_unique<juce::ToggleButton>("About");
    // Placed before layOut, so groupsFit checks the About button against the groups too.
    aboutButton->setBounds((getWidth() - 80) / 2, getHeight() - 42, 80, 22);
    aboutButton->addListener(this);
    aboutButton->setClickingTogglesState(false);
    addAndMakeVisible(*aboutButton);

    layOut({rateDisplay.get(), sampleRate.get(), clockSource.get(), digitalMode.get(),
            phantomPower.get(), spdifFormat.get(), surround.get(), bufferSize.get(), softClip.get(),
            isocMap.get(), guitarMode.get()});

    sendStartupCommand();
}

Settings::~Settings() = default;

void Settings::layOut(const Groups& g)
{
    // Two columns with the routing group centred below the left one, or beside the buffer
    // size when there is phantom power. Where that puts a group over another or off the
    // page (a tall left column, a narrow page), routing moves to the right column, and
    // failing that every group goes to the shortest of as many columns as the page needs.
    placeInColumns(g, g.phantomPower != nullptr);
    // Without phantom power, routing first sits below the left column, and only a failed fit moves
    // it right.
    if (g.phantomPower == nullptr && !groupsFit())
        placeInColumns(g, true);
    if (groupsFit())
        return;
    // The column count is bounded by the widest group plus an 8-pixel gap, with at least one
    // column. A 640-pixel page with a 250-pixel widest group allows 640 / 258 = 2 columns. If no
    // count fits, the layout with the most columns stays.
    const int most = juce::jmax(1, getWidth() / (widestInColumns(g) + 8));
    for (int columns = juce::jmin(2, most); columns <= most; ++columns)
    {
        placeInShortestColumn(g, columns);
        if (groupsFit())
            return;
    }
}

int Settings::widestInColumns(const Groups& g)
{
    int widest = 0;
    // The guitar group is left out because it is centred across the page in a column of its own.
    for (const auto* group :
         {g.rateDisplay, g.sampleRate, g.clockSource, g.digitalMode, g.phantomPower, g.spdifFormat,
          g.surround, g.bufferSize, g.isocMap, g.softClip})
        if (group != nullptr)
            widest = juce::jmax(widest, group->getWidth());
    return widest;
}

void Settings::placeInColumns(const Groups& g, bool routingOnTheRight)
{
    int y = 16;
    placeInColumn(g.rateDisplay, 0, 2, y);
    placeInColumn(g.sampleRate, 0, 2, y);
    placeInColumn(g.clockSource, 0, 2, y);
    placeInColumn(g.digitalMode, 0, 2, y);
    placeInColumn(g.phantomPower, 0, 2, y);
    if (!routingOnTheRight)
        centreBetween(g.isocMap, y, aboutButton->getY());
    if (g.clockSource == nullptr)
    {
        // With no clock group, the guitar group goes 24 pixels further below the left column,
        // centred across the page.
        y += 24;
        placeInColumn(g.guitarMode, 0, 1, y);
    }

    y = 16;
    placeInColumn(g.spdifFormat, 1, 2, y);
    placeInColumn(g.surround, 1, 2, y);
    placeInColumn(g.bufferSize, 1, 2, y);
    if (routingOnTheRight)
        placeInColumn(g.isocMap, 1, 2, y);
    placeInColumn(g.softClip, 1, 2, y);
    // Otherwise it goes below the right column, still centred across the page.
    if (g.clockSource != nullptr)
        placeInColumn(g.guitarMode, 0, 1, y);
}

void Settings::placeInShortestColumn(const Groups& g, int columns)
{
    std::vector<int> y(static_cast<std::size_t>(columns), 16);
    for (auto* group : {g.rateDisplay, g.sampleRate, g.clockSource, g.digitalMode, g.phantomPower,
                        g.spdifFormat, g.surround, g.bufferSize, g.isocMap, g.softClip})
    {
        if (group == nullptr)
            continue;
        // Ties go to the leftmost column, since min_element returns the first smallest.
        const auto shortest = std::min_element(y.begin(), y.end());
        placeInColumn(group, static_cast<int>(shortest - y.begin()), columns, *shortest);
    }
    int bottom = *std::max_element(y.begin(), y.end());
    // The guitar group goes below the tallest column, across the page.
    placeInColumn(g.guitarMode, 0, 1, bottom);
}

bool Settings::groupsFit() const
{
    const auto page = getLocalBounds();
    for (int i = 0; i < getNumChildComponents(); ++i)
    {
        const auto* a = getChildComponent(i);
        // Every child counts, the About button included. Any child outside the page, or any
        // overlapping pair, fails the layout.
        if (!page.contains(a->getBounds()))
            return false;
        for (int j = i + 1; j < getNumChildComponents(); ++j)
            if (a->getBounds().intersects(getChildComponent(j)->getBounds()))
                return false;
    }
    return true;
}

void Settings::sendStartupCommand()
{
    zhw* device = content->getDevice();
    const std::uint32_t start = platform::milliseconds();
    // Retries the flag change until it returns a non-negative result or startupRetryMs passes. The
    // page is built either way.
    while (device->changeFlags(HwFlagSettingsPage, 0) < 0 &&
           platform::milliseconds() - start < startupRetryMs)
    {
    }
}

void Settings::placeInColumn(juce::Component* group, int column, int columns, int& y)
{
    if (group == nullptr)
        return;
    const int columnWidth = getWidth() / columns;
    // Centred in its column: a 200-pixel group in column 1 of 2 on a 500-pixel page gets x 250 +
    // 25 = 275.
    group->setTopLeftPosition(column * columnWidth + (columnWidth - group->getWidth()) / 2, y);
    // The next group starts 12 pixels below this one.
    y = group->getY() + group->getHeight() + 12;
}

void Settings::centreBetween(juce::Component* group, int top, int bottom)
{
    if (group == nullptr)
        return;
    // Centres the group in the gap and lifts it 12 pixels: top 300, bottom 500 and height 124 give
    // y 300 + 38 - 12 = 326.
    group->setTopLeftPosition((getWidth() - group->getWidth()) / 2,
                              (bottom - group->getHeight() - top) / 2 + top - 12);
}

void Settings::update()
{
    if (rateSource != nullptr)
        rateSource->poll();
    if (clockSource != nullptr)
        clockSource->refreshDetected();
    if (bufferSize != nullptr)
    {
        const DriverInfo info = content->getDevice()->getLastDriverInfo();
        // A read is queued only when the driver's buffer setting differs and the slider is not
        // held, so a drag in progress is not overwritten.
        if (static_cast<int>(info.bufferSizeSetting) != bufferSize->getBufferSamples() &&
            !bufferSize->isSliderHeld())
            content->getHwThread()->queueGet(bufferSize.get());
    }
    if (guitarMode != nullptr)
        guitarMode->updateFromStatus();
}

void Settings::queueRateRead()
{
    // Only the display reads here. Without it, nothing is queued.
    if (rateDisplay != nullptr)
        rateDisplay->poll();
}

void Settings::lockTemporarily()
{
    setEnabled(false);
    startTimer(lockMs);
}

void Settings::timerCallback()
{
    // Stopping first makes the timer fire once for each lockTemporarily.
    stopTimer();
    setEnabled(true);
}

void Settings::refreshBufferSizeText()
{
    if (bufferSize != nullptr)
        bufferSize->getSlider()->updateText();
}

void Settings::paint(juce::Graphics& g)
{
    // The page is opaque, so it must fill every pixel.
    g.fillAll(juce::Colour(15, 15, 15));
}

void Settings::buttonClicked(juce::Button* button)
{
    if (button == aboutButton.get())
        showAboutBox();
}

void Settings::showAboutBox()
{
    juce::Component::SafePointer<juce::Component> window(getTopLevelComponent());
    window->setEnabled(false);
    runAboutBox(content);
    // The SafePointer is checked in case the window is deleted while the about box runs.
    if (window != nullptr)
        window->setEnabled(true);
}
