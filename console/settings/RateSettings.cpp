/*
 * Runs the clock groups of the settings page: sample-rate radio buttons limited to the device's
 * range, a rate lock toggle, a read-only rate display, and the clock-source buttons. Before Vista
 * the rate lives in the state image's sample-rate word and travels by getClock and setClock. On
 * Vista and later it is the driver's rate, read and set through the Core Audio calls. Clicks write
 * the state on the message thread and queue a set, doGet and doSet run on the hwthread, and
 * handleCommandMessage(0) redraws buttons from the state.
 */
#include "console/settings/RateSettings.h"

#include "console/settings/ImageWords.h"
#include "console/settings/Settings.h"
#include "console/state/ConsoleState.h"
#include "console/state/MessageThread.h"
#include "console/state/WindowsVersion.h"
#include "device/zhw.h"

namespace
{
int stateRate(const ConsoleState& state)
{
    return static_cast<int>(imageword::load(state, image::sampleRate));
}
} // namespace

juce::String formatSampleRate(int rate)
{
    // Tenths are truncated: 44100 gives "44.1 kHz", 176400 gives "176.4 kHz" and 48000 gives "48
    // kHz".
    if (rate % 1000 == 0)
        return juce::String(rate / 1000) + " kHz";
    return juce::String(rate / 1000) + "." + juce::String((rate % 1000) / 100) + " kHz";
}

//==============================================================================
SampleRate::SampleRate(ControlHost* c, Settings* p)
    : juce::GroupComponent("sample rate select", "Sample rate"), HwCtrl(c), content(c), page(p)
{
    const HwInfoCaps& caps = content->getCaps();
    // Only standard rates inside the caps range get a button, in ascending order.
    for (int rate : standardRates)
        if (caps.getMinSampleRate() <= rate && rate <= caps.getMaxSampleRate())
            rates[rateCount++] = rate;

    const bool vista = isVistaOrLater();
    const int width = 200;
    // There are two buttons per row, 28 pixels each. Seven rates make four rows, 4 * 28 + 40 =
    // 152, plus one 28-pixel row for the lock before Vista.
    setSize(width, (rateCount + 1) / 2 * 28 + 40 + (vista ? 0 : 28));
    page->addAndMakeVisible(this);

    const int half = width / 2;
    for (int k = 0; k < rateCount; ++k)
    {
        const int column = k % 2;
        const int row = k / 2;
        auto& button = rateButtons[k];
        button = std::make_unique<juce::ToggleButton>(formatSampleRate(rates[k]));
        // With half at 100, the columns start at x 14 and 106, each moved 4 pixels toward the
        // centre.
        const int x = column * half + (half - 80) / 2 + (column == 0 ? 4 : -4);
        button->setBounds(x, 25 + 28 * row, 80, 22);
        button->setRadioGroupId(radioGroupId("rate"));
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    // The first rate shows as selected until the queued read refreshes the buttons.
    if (rateCount > 0)
        rateButtons[0]->setToggleState(true, juce::dontSendNotification);

    if (vista)
    {
        setText("Core Audio sample rate");
    }
    else
    {
        // Below the last row of rates; where the first row would be when there is none.
        const int y = rateCount > 0 ? rateButtons[rateCount - 1]->getBottom() + 12 : 25;
        lockToggle = std::make_unique<KrSampleRateLock>(content);
        lockToggle->setBounds(60, y, 80, 22);
        addAndMakeVisible(*lockToggle);
    }
    // The first read fills the state so the buttons can show the device's rate.
    getHwThread()->queueGet(this);
}

void SampleRate::doGet()
{
    // A click is on its way to the device: reading now would undo it on screen.
    if (setMark.isQueued())
        return;
    zhw* device = content->getDevice();
    ConsoleState& state = content->getState();
    const std::uint32_t loads = beginRead();
    int result;
    if (isVistaOrLater())
    {
        // The Vista path stores the driver rate directly, without storeRead.
        int rate = 0;
        result = device->getCoreAudioRate(rate);
        if (result == 0)
            state.setDriverSampleRate(rate);
    }
    else
    {
        int rate = 0, source = 0;
        result = device->getClock(rate, source);
        if (result == 0)
            storeRead(
                loads, [&]
                { imageword::store(state, image::sampleRate, static_cast<std::uint32_t>(rate)); });
    }
    handleGetResult(result, this);
}

void SampleRate::doSet()
{
    // Cleared first, so a read queued after this set is no longer skipped.
    setMark.clearQueued();
    zhw* device = content->getDevice();
    ConsoleState& state = content->getState();
    if (isVistaOrLater())
    {
        handleSetResult(device->setCoreAudioRate(state.getDriverSampleRate()));
        return;
    }
    // Lets poll compare the driver rate with the state again.
    userChanged = false;
    // With the lock on, the rate is unlocked for setClock and locked again afterwards, whatever
    // setClock returns.
    const bool relock = lockToggle != nullptr && lockToggle->isLocked();
    if (relock)
        device->setRateLocked(false);
    // -1 is passed for the clock source, as ClockSource passes -1 for the rate.
    const HwCommandResult result = device->setClock(stateRate(state), -1);
    if (relock)
        device->setRateLocked(true);
    handleSetResult(result);
}

void SampleRate::fromData(ConsoleState& state, bool)
{
    const int rate = stateRate(state);
    const HwInfoCaps& caps = content->getCaps();
    // A rate outside the caps range leaves the buttons as they are.
    if (caps.getMinSampleRate() <= rate && rate <= caps.getMaxSampleRate())
        handleCommandMessage(0);
}

void SampleRate::toData(ConsoleState&)
{
    // While the mark is set, doGet skips reads, until doSet clears it.
    setMark.markQueued();
}

void SampleRate::handleCommandMessage(int id)
{
    // Only id 0 refreshes. Other ids are ignored.
    if (id != 0)
        return;
    const ConsoleState& state = content->getState();
    const int current = isVistaOrLater() ? state.getDriverSampleRate() : stateRate(state);
    for (int k = 0; k < rateCount; ++k)
        rateButtons[k]->setToggleState(rates[k] == current, juce::dontSendNotification);
    page->refreshBufferSizeText();
}

void SampleRate::buttonClicked(juce::Button* button)
{
    if (!button->getToggleState())
        return; // the radio group switching the previous rate off
    ConsoleState& state = content->getState();
    for (int k = 0; k < rateCount; ++k)
    {
        if (rateButtons[k].get() != button)
            continue;
        // Stored where handleCommandMessage and doSet read it for this Windows version.
        if (isVistaOrLater())
            state.setDriverSampleRate(rates[k]);
        else
            imageword::store(state, image::sampleRate, static_cast<std::uint32_t>(rates[k]));
        break;
    }
    if (isVistaOrLater())
        page->lockTemporarily();
    else
        page->refreshBufferSizeText();
    // Keeps poll from queueing reads until doSet clears the flag.
    userChanged = true;
    getHwThread()->queueSet(this);
}

void SampleRate::poll()
{
    if (userChanged)
        return;
    const DriverInfo info = content->getDevice()->getLastDriverInfo();
    // The driver's last reported rate is compared with the state word, and a difference queues a
    // read.
    if (static_cast<int>(info.sampleRate) != stateRate(content->getState()))
        getHwThread()->queueGet(this);
}

//==============================================================================
KrSampleRateLock::KrSampleRateLock(ControlHost* c)
    : juce::ToggleButton("Locked"), HwCtrl(c), content(c)
{
    // Reads the device's lock state once, at construction.
    getHwThread()->queueGet(this);
}

void KrSampleRateLock::doGet()
{
    bool on = false;
    const int result = content->getDevice()->isRateLocked(on);
    // On failure, locked keeps its value.
    if (result == 0)
        locked = on;
    handleGetResult(result, this);
}

void KrSampleRateLock::doSet()
{
    handleSetResult(content->getDevice()->setRateLocked(locked));
}

void KrSampleRateLock::handleCommandMessage(int id)
{
    // The button's own click arrives as a command message of the toolkit's.
    if (id != 0)
    {
        juce::ToggleButton::handleCommandMessage(id);
        return;
    }
    // Id 0 shows the last read lock state without notifying listeners.
    setToggleState(locked, juce::dontSendNotification);
}

void KrSampleRateLock::clicked()
{
    // Atomic, since doSet reads it on the hwthread.
    locked = getToggleState();
    getHwThread()->queueSet(this);
}

//==============================================================================
SampleRateDisplay::SampleRateDisplay(ControlHost* c, Settings* p)
    : juce::GroupComponent("sample rate display", "Sample rate"), HwCtrl(c), content(c), page(p)
{
    setSize(200, 60);
    page->addAndMakeVisible(this);

    rateLabel = std::make_unique<juce::Label>("sr display", juce::String());
    // Centred in the 200 by 60 group and 4 pixels lower: x 50, y 24.
    rateLabel->setBounds((200 - 100) / 2, (60 - 20) / 2 + 4, 100, 20);
    rateLabel->setJustificationType(juce::Justification::centred);
    rateLabel->setColour(juce::Label::outlineColourId, juce::Colours::white);
    rateLabel->setColour(juce::Label::backgroundColourId, juce::Colours::black);
    rateLabel->setColour(juce::Label::textColourId, juce::Colour(0, 210, 0));
    rateLabel->setFont(rateLabel->getFont().boldened());
    addAndMakeVisible(*rateLabel);

    getHwThread()->queueGet(this);
}

void SampleRateDisplay::doGet()
{
    const std::uint32_t loads = beginRead();
    int rate = 0, source = 0;
    const HwCommandResult result = content->getDevice()->getClock(rate, source);
    ConsoleState& state = content->getState();
    // The state word is written only when the device rate differs from it.
    if (result == 0 && rate != stateRate(state))
        storeRead(
            loads,
            [&] { imageword::store(state, image::sampleRate, static_cast<std::uint32_t>(rate)); });
    // The label shows that rate already: nothing to refresh.
    if (result == 0 && rate == shownRate.load())
        return;
    // A failed read always reaches handleGetResult.
    handleGetResult(result, this);
}

void SampleRateDisplay::handleCommandMessage(int)
{
    const int rate = stateRate(content->getState());
    rateLabel->setText(formatSampleRate(rate), juce::dontSendNotification);
    // Remembered so that doGet on the hwthread can skip the refresh for an unchanged rate.
    shownRate = rate;
    page->refreshBufferSizeText();
}

void SampleRateDisplay::poll()
{
    // Every poll queues a read. doGet keeps unchanged rates from reaching the screen.
    getHwThread()->queueGet(this);
}

//==============================================================================
ClockSource::ClockSource(ControlHost* c, Settings* page)
    : juce::GroupComponent("clock source select", "Clock source"), HwCtrl(c), content(c)
{
    const HwInfoCaps& caps = content->getCaps();
    // Variable (6) never gets a button.
    for (int source = 0; source < ClockVariable; ++source)
    {
        if (!caps.supportsClock(source))
            continue;
        juce::String name;
        caps.getClockSourceName(source, name);
        auto& button = clockButtons[source];
        button = std::make_unique<juce::ToggleButton>(name);
        // Buttons fill two per row, at x 18 and 102. A skipped source leaves its slot null, so the
        // array index always equals the source number.
        button->setBounds(buttonCount % 2 == 0 ? 18 : 102, 25 + 28 * (buttonCount / 2), 80, 24);
        button->setRadioGroupId(radioGroupId("clok"));
        button->addListener(this);
        addAndMakeVisible(*button);
        ++buttonCount;
    }
    // Three buttons make two rows: 2 * 26 + 40 = 92 pixels high.
    setSize(200, (buttonCount + 1) / 2 * 26 + 40);
    page->addAndMakeVisible(this);
}

void ClockSource::doGet()
{
    const std::uint32_t loads = beginRead();
    int rate = 0, source = 0;
    const HwCommandResult result = content->getDevice()->getClock(rate, source);
    if (result == 0)
        storeRead(loads,
                  [&] {
                      imageword::store(content->getState(), image::clockSource,
                                       static_cast<std::uint32_t>(source));
                  });
    handleGetResult(result, this);
}

void ClockSource::doSet()
{
    const auto source = static_cast<int>(imageword::load(content->getState(), image::clockSource));
    // -1 is passed for the rate, as SampleRate passes -1 for the source.
    handleSetResult(content->getDevice()->setClock(-1, source));
}

void ClockSource::fromData(ConsoleState& state, bool)
{
    const std::uint32_t source = imageword::load(state, image::clockSource);
    // A stored source above ClockVariable, or one the device does not support, is replaced by
    // ClockInternal before the buttons are refreshed.
    if (source > ClockVariable || !content->getCaps().supportsClock(static_cast<int>(source)))
        imageword::store(state, image::clockSource, ClockInternal);
    handleCommandMessage(0);
}

void ClockSource::handleCommandMessage(int)
{
    const std::uint32_t source = imageword::load(content->getState(), image::clockSource);
    for (int i = 0; i < numClockSources; ++i)
        if (clockButtons[i] != nullptr)
            clockButtons[i]->setToggleState(std::uint32_t(i) == source, juce::dontSendNotification);
}

void ClockSource::buttonClicked(juce::Button* button)
{
    if (!button->getToggleState())
        return; // the radio group switching the previous source off
    for (int i = 0; i < numClockSources; ++i)
        if (clockButtons[i] != nullptr && clockButtons[i].get() == button)
            imageword::store(content->getState(), image::clockSource, std::uint32_t(i));
    getHwThread()->queueSet(this);
}

void ClockSource::refreshDetected()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    zhw* device = content->getDevice();
    const std::uint32_t status = device->getPollStatus();
    // Runs only when the poll status word changes. lastStatus starts at 0, so a first status of 0
    // leaves the buttons as they were built.
    if (status == lastStatus)
        return;
    lastStatus = status;
    // Internal is always available.
    for (int i = 1; i < numClockSources; ++i)
        if (clockButtons[i] != nullptr)
            clockButtons[i]->setEnabled(device->isClockDetected(i));
}
