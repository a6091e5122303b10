/*
 * Runs the guitar group. It switches the guitar between live mode, hex mode and charging, sets
 * automatic charging where the caps allow it, and paints a status text. A click or a combo change
 * writes the state image or chargeNow and calls afterUserAction, which queues a set. queueSet
 * calls toData, which copies hex mode and auto-charge into atomics on the queueing thread. doSet
 * on the hwthread then mutes the monitors of every guitar input, sends charging and the mode with
 * pauses, and restores the monitors. updateFromStatus, run on the message thread after status
 * polls, ignores polls for userActionHoldMs after a user action. Otherwise it rebuilds the
 * buttons, the enabled state and the text from the poll bits.
 */
#include "console/settings/GuitarInputMode.h"

#include "console/settings/GroupSupport.h"
#include "console/settings/Settings.h"
#include "console/state/ConsoleState.h"
#include "console/state/HardwareThread.h"
#include "console/state/MessageThread.h"
#include "device/zhw.h"
#include "platform/Clock.h"

namespace
{
// Input kinds whose monitor cells doSet mutes during a change.
bool isGuitarKind(int kind)
{
    return kind == GroupGuitar || kind == GroupPiezo || kind == GroupString;
}
} // namespace

GuitarInputMode::GuitarInputMode(ControlHost* c, Settings* page)
    : juce::GroupComponent("guitar mode", "Guitar mode"), HwCtrl(c), content(c),
      withCharging(c->getCaps().hasGuitarCharging())
{
    const int width = 400;
    // 180 pixels tall with the charging row, 110 without.
    setSize(width, withCharging ? 180 : 110);
    page->addAndMakeVisible(this);

    auto addModeButton = [this](const juce::String& text, int centreX)
    {
        auto button = std::make_unique<juce::ToggleButton>(text);
        // Each button is 100 by 22, centred on centreX at y 36.
        button->setBounds(centreX - 50, 36 - 11, 100, 22);
        button->setRadioGroupId(radioGroupId("gtrm"));
        button->addListener(this);
        addAndMakeVisible(*button);
        return button;
    };
    // Three 100-pixel buttons take 300 of the 400 pixels, and x0 = (400 - 300) / 4 = 25. Centres
    // at 75, 200 and 325 leave 25 pixels between the buttons and at each edge.
    const int x0 = (width - 300) / 4;
    if (withCharging)
    {
        liveButton = addModeButton("Live mode", x0 + 50);
        hexButton = addModeButton("Hex mode", width / 2);
        chargingButton = addModeButton("Charging", width - x0 - 50);
    }
    else
    {
        // Two buttons centre at 133 and 266, a third of the width apart.
        liveButton = addModeButton("Live mode", width / 3);
        hexButton = addModeButton("Hex mode", 2 * width / 3);
    }
    liveButton->setToggleState(true, juce::dontSendNotification);

    if (withCharging)
    {
        autoChargeBox = std::make_unique<juce::ComboBox>("charging");
        autoChargeBox->setBounds(228, 60, 140, 20);
        autoChargeBox->addItem("After five minutes", autoChargeItem);
        autoChargeBox->addItem("Never", neverChargeItem);
        autoChargeBox->addListener(this);
        addAndMakeVisible(*autoChargeBox);

        auto& label = autoChargeLabel;
        label = std::make_unique<juce::Label>("charge", "Automatically charge the guitar:");
        // The label ends 5 pixels left of the box, spanning 0 to 223.
        label->setBounds(0, 60, autoChargeBox->getX() - 5, 20);
        label->setJustificationType(juce::Justification::centredRight);
        label->setColour(juce::Label::textColourId, juce::Colour::greyLevel(0.9f));
        label->setFont(juce::Font(12.5f, juce::Font::bold));
        addAndMakeVisible(*label);
    }

    // Enabled only while the stereo cable is detected.
    setEnabled(false);

    // Without charging doGet returns at once, so the first read is queued only when there is
    // something to fetch.
    if (withCharging)
        getHwThread()->queueGet(this);
}

void GuitarInputMode::paint(juce::Graphics& g)
{
    juce::GroupComponent::paint(g);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.setColour(juce::Colour::greyLevel(0.9f));
    // The text starts 30 pixels below the combo box when it exists, else below the live button.
    // For a 400-wide group it starts at x 32 and wraps at 340.
    const juce::Component* anchor = autoChargeBox != nullptr
                                        ? static_cast<juce::Component*>(autoChargeBox.get())
                                        : static_cast<juce::Component*>(liveButton.get());
    g.drawMultiLineText(statusText, getWidth() * 8 / 100, anchor->getBottom() + 30,
                        getWidth() * 85 / 100);
}

bool GuitarInputMode::shouldStop() const
{
    // Lets waits and the muting loop end early once the hwthread is asked to exit.
    return getHwThread()->threadShouldExit();
}

void GuitarInputMode::waitOnThread(int ms)
{
    // Sleeps in 100 ms steps, so a stop is noticed within about 100 ms. A wait of 500 sleeps five
    // times, and 150 rounds up to two sleeps.
    for (int waited = 0; waited < ms && !shouldStop(); waited += 100)
        platform::sleepMs(100);
}

void GuitarInputMode::doGet()
{
    if (!withCharging)
        return;
    const std::uint32_t loads = beginRead();
    bool now = false, automatic = false;
    int delay = 0;
    // chargeNow takes the device's charging-now state. The automatic flag and the delay go to the
    // image through storeRead.
    const HwCommandResult result = content->getDevice()->getGuitarCharging(now, automatic, delay);
    if (result == 0)
    {
        chargeNow = now;
        storeRead(loads, [&] { content->getState().setAutoCharge(automatic, delay); });
    }
    handleGetResult(result, this);
}

void GuitarInputMode::toData(ConsoleState& state)
{
    // A retry from the hwthread keeps the values taken when the message thread queued.
    if (isOnHwThread(*this))
        return;
    hexToSend = state.testFlags(image::flagGuitarHex);
    autoChargeToSend = state.isAutoChargeOn();
    delayToSend = state.getAutoChargeDelay();
}

void GuitarInputMode::doSet()
{
    zhw* device = content->getDevice();
    std::vector<MutedCell> cells;
    // cells records every mute that was changed, so restoreGuitarMonitors can write back the old
    // values at the end.
    muteGuitarMonitors(cells);

    bool sendMode = true;
    if (withCharging)
    {
        const bool charge = chargeNow;
        const HwCommandResult result =
            device->setGuitarCharging(charge ? 1 : 0, autoChargeToSend ? 1 : 0, delayToSend);
        handleSetResult(result);
        // The mode is sent only when the charging call succeeded and charging was not asked for.
        // With chargeNow true, only setGuitarCharging goes out and the mode stays as it is.
        sendMode = result == 0 && !charge;
    }
    if (sendMode)
    {
        // Waits 500 ms before the mode and 1000 ms after it. Both waits are cut short when the
        // thread must stop.
        waitOnThread(500);
        // Hex mode goes as 2, live mode as 0.
        handleSetResult(device->setGuitarMode(hexToSend ? 2 : 0));
        waitOnThread(1000);
    }

    // Reached on every path through doSet, including a failed charging call or a stop request.
    restoreGuitarMonitors(cells);
}

void GuitarInputMode::muteGuitarMonitors(std::vector<MutedCell>& cells)
{
    ZUMO_ASSERT_HWTHREAD(getHwThread());
    zhw* device = content->getDevice();
    const HwInfoCaps& caps = content->getCaps();
    const int inputs = caps.getRecordChannels();
    const int outputs = caps.getMixerOutputs();
    for (int input = 0; input < inputs; ++input)
    {
        if (!isGuitarKind(caps.getInputKind(input)))
            continue;
        // Outputs go in pairs: only even outputs (0, 2, 4, …) are read and muted.
        for (int output = 0; output < outputs && !shouldStop(); output += 2)
        {
            int previous = 0;
            // A failed read ends this input's loop. The cells already recorded stay and are
            // restored later.
            if (device->getMonitorMute(input, output, previous) != 0)
                break;
            // Remembered even when the mute fails: writing the old value back is harmless.
            cells.push_back({input, output, previous});
            // The cell is recorded before the mute. A failed mute also ends this input's loop.
            if (device->setMonitorMute(input, output, 1) != 0)
                break;
        }
    }
}

void GuitarInputMode::restoreGuitarMonitors(const std::vector<MutedCell>& cells)
{
    ZUMO_ASSERT_HWTHREAD(getHwThread());
    // Runs also when the thread is asked to stop: the monitors must not stay muted on the
    // device, whose state image says otherwise.
    zhw* device = content->getDevice();
    // muteGuitarMonitors records cells input by input, so each input's cells are adjacent. After
    // one failed restore, skipInput passes over the rest of that input.
    int skipInput = -1;
    for (const MutedCell& cell : cells)
    {
        if (cell.input == skipInput)
            continue;
        if (device->setMonitorMute(cell.input, cell.output, cell.previous) != 0)
            skipInput = cell.input;
    }
}

void GuitarInputMode::fromData(ConsoleState& state, bool)
{
    // On devices with charging, this passes the image's own auto-charge values back through
    // setAutoCharge.
    if (withCharging)
        state.setAutoCharge(state.isAutoChargeOn(), state.getAutoChargeDelay());
    handleCommandMessage(0);
}

void GuitarInputMode::reset()
{
    ConsoleState& state = content->getState();
    if (withCharging)
        state.setAutoCharge(true, autoChargeSeconds);
    state.clearFlags(image::flagGuitarHex);
    handleCommandMessage(0);
}

void GuitarInputMode::handleCommandMessage(int)
{
    // Only the combo box follows the image here. The mode buttons are set by updateFromStatus from
    // the poll.
    if (autoChargeBox == nullptr)
        return;
    autoChargeBox->setSelectedId(content->getState().isAutoChargeOn() ? autoChargeItem
                                                                      : neverChargeItem,
                                 juce::dontSendNotification);
}

void GuitarInputMode::buttonClicked(juce::Button* button)
{
    // The toolkit reports the button that the radio group switches off as clicked too.
    if (!button->getToggleState())
        return;
    ConsoleState& state = content->getState();
    if (button == chargingButton.get() && chargingButton != nullptr)
    {
        // Always true here, since the toggle state was checked above.
        chargeNow = chargingButton->getToggleState();
    }
    else if (button == liveButton.get() || button == hexButton.get())
    {
        const bool hex = button == hexButton.get();
        // Choosing the mode already in the image does nothing, unless the device reports charging.
        // In that case the click still goes on and stops charging.
        if (state.testFlags(image::flagGuitarHex) == hex &&
            content->getDevice()->isGuitarCharging() == 0)
            return;
        // Choosing a mode always clears chargeNow.
        chargeNow = false;
        if (hex)
            state.setFlags(image::flagGuitarHex);
        else
            state.clearFlags(image::flagGuitarHex);
    }
    else
    {
        return;
    }
    afterUserAction();
}

void GuitarInputMode::comboBoxChanged(juce::ComboBox* box)
{
    ConsoleState& state = content->getState();
    bool on = state.isAutoChargeOn();
    std::int32_t seconds = state.getAutoChargeDelay();
    // Any other id, such as 0 with nothing selected, keeps the image's values and still queues a
    // set.
    const int id = box->getSelectedId();
    if (id == neverChargeItem)
    {
        // Never keeps the old delay. Choosing "After five minutes" later sets it to 300 again.
        on = false;
    }
    else if (id == autoChargeItem)
    {
        on = true;
        seconds = autoChargeSeconds;
    }
    state.setAutoCharge(on, seconds);
    afterUserAction();
}

void GuitarInputMode::afterUserAction()
{
    // The guitar needs a moment to report the new state: polls are ignored for a while,
    // and the first one after that rebuilds everything. The while starts before the change
    // is queued, so the thread's own time for the change counts towards it.
    lastUserAction = platform::milliseconds();
    getHwThread()->queueSet(this);
    // Resetting lastStatus makes the first poll after the hold rebuild the group, even when its
    // bits equal those seen before the change.
    lastStatus = noStatus;
    statusText = {};
    repaint();
}

void GuitarInputMode::updateFromStatus()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    const std::uint32_t bits = content->getDevice()->getGuitarStatusBits();
    // Unchanged bits cause no rebuild.
    if (bits == lastStatus)
        return;
    // Inside the hold the poll is dropped without recording its bits, so the same bits are acted
    // on after the hold.
    if (platform::milliseconds() - lastUserAction < userActionHoldMs)
        return;

    // Without the stereo cable the group is disabled. The buttons and the image are left as they
    // were.
    if ((bits & PollStereoCable) == 0)
    {
        setEnabled(false);
        lastStatus = bits;
        updateStatusText();
        return;
    }

    setEnabled(true);
    ConsoleState& state = content->getState();
    // All buttons go off first, then exactly one goes on. Charging wins over hex, and hex over
    // live.
    for (auto* button : {liveButton.get(), hexButton.get(), chargingButton.get()})
        if (button != nullptr)
            button->setToggleState(false, juce::dontSendNotification);
    if (withCharging && (bits & PollGuitarCharging) != 0)
    {
        chargingButton->setToggleState(true, juce::dontSendNotification);
    }
    else if ((bits & PollGuitarHexMode) != 0)
    {
        // The polled mode is written into the image, so the next toData sends what the guitar
        // reports.
        state.setFlags(image::flagGuitarHex);
        hexButton->setToggleState(true, juce::dontSendNotification);
    }
    else
    {
        state.clearFlags(image::flagGuitarHex);
        liveButton->setToggleState(true, juce::dontSendNotification);
    }
    // Brings the combo box back in line with the image.
    handleCommandMessage(0);
    lastStatus = bits;
    updateStatusText();
}

void GuitarInputMode::updateStatusText()
{
    // Colours are reset to their defaults on every call. Only the charging branch below tints them
    // again.
    const juce::Colour buttonColour =
        juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::TextButton::buttonColourId);
    const juce::Colour onColour = liveButton->findColour(juce::TextButton::buttonOnColourId);
    hexButton->setColour(juce::TextButton::buttonColourId, buttonColour);
    liveButton->setColour(juce::TextButton::buttonColourId, buttonColour);
    if (chargingButton != nullptr)
        chargingButton->setColour(juce::TextButton::buttonOnColourId, onColour);

    const ConsoleState& state = content->getState();
    if ((lastStatus & PollStereoCable) == 0)
    {
        statusText = "Stereo cable not detected.";
    }
    else if ((lastStatus & PollGuitarCharging) != 0)
    {
        statusText = "The guitar is charging.";
        // The text depends on whether charging was asked for by the Charging button or started by
        // the guitar itself.
        if (chargeNow)
            statusText << "  The blend knob will work normally.\n\nTo stop charging, click on "
                          "Live Mode or Hex Mode.";
        else
            statusText << "  To stop charging, strum the guitar or click on Live Mode or Hex Mode.";
        // While charging, the mode held in the image gets the on colour at 35% alpha, and the
        // other mode button keeps the default colour.
        const bool hex = state.testFlags(image::flagGuitarHex);
        (hex ? hexButton : liveButton)
            ->setColour(juce::TextButton::buttonColourId, onColour.withAlpha(0.35f));
        (hex ? liveButton : hexButton)->setColour(juce::TextButton::buttonColourId, buttonColour);
        if (chargingButton != nullptr)
            chargingButton->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0, 0, 255));
    }
    else
    {
        // Reads the hex button, which updateFromStatus has just set from the poll bits.
        statusText = hexButton->getToggleState()
                         ? "The guitar is in hex mode.  The blend knob is disabled."
                         : "The guitar is in stereo live mode.  The blend knob will work normally.";
        if (withCharging)
            statusText << (state.isAutoChargeOn()
                               ? "\n\nThe guitar will start charging five minutes after you stop "
                                 "playing."
                               : "\n\nThe guitar will not automatically charge.");
    }
    // paint draws statusText, so a repaint is needed to show the new text.
    repaint();
}
