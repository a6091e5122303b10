/*
 * Builds five settings groups, each a JUCE group box whose toggle buttons switch one device option
 * through the hwthread. A click stores the new value, either in the group's own atomic member or
 * in the console state image, and queues the group with queueSet. queueSet calls toData on the
 * queueing thread, so the value that doSet later sends from the hwthread is fixed when the group
 * is queued. doGet reads the device, keeps the value only on success, and always passes the result
 * to handleGetResult. handleCommandMessage redraws the buttons without notifications, so a redraw
 * never comes back as a click. Surround keeps its value outside the image. DigitalMode also moves
 * a digital clock source back to Internal.
 */
#include "console/settings/DeviceOptions.h"

#include "console/settings/GroupSupport.h"
#include "console/settings/ImageWords.h"
#include "console/settings/RateSettings.h"
#include "console/settings/Settings.h"
#include "console/state/ConsoleState.h"
#include "console/state/WindowsVersion.h"
#include "device/zhw.h"
#include "platform/Dialogs.h"

namespace
{
// Makes a toggle at fixed bounds inside group, attaches listener and adds it as a visible child.
// The returned pointer is kept as a member and owns the button.
std::unique_ptr<juce::ToggleButton> addToggle(juce::Component* group,
                                              juce::Button::Listener* listener,
                                              const juce::String& text, juce::Rectangle<int> bounds,
                                              int radioGroup = 0)
{
    auto button = std::make_unique<juce::ToggleButton>(text);
    button->setBounds(bounds);
    // A radioGroup of 0 leaves the button outside any radio group, so only non-zero ids are set.
    if (radioGroup != 0)
        button->setRadioGroupId(radioGroup);
    button->addListener(listener);
    group->addAndMakeVisible(*button);
    return button;
}

// Sets the mask bits of the image's flags word when on is true and clears them otherwise. For
// example, flagPhantom with on false clears just that bit.
void setOrClear(ConsoleState& state, std::uint32_t mask, bool on)
{
    if (on)
        state.setFlags(mask);
    else
        state.clearFlags(mask);
}
} // namespace

//==============================================================================
PhantomPower::PhantomPower(ControlHost* c, Settings* page)
    : juce::GroupComponent("phantom power", "Phantom power"), HwCtrl(c), content(c)
{
    setSize(180, 52);
    page->addAndMakeVisible(this);
    // The group is its own listener, so a click reaches buttonClicked.
    button = addToggle(this, this, "+48V", {40, 16, 100, 22});
}

void PhantomPower::doGet()
{
    int value = 0;
    // The device writes into a local, which is copied only on success, so a failed read leaves
    // phantomOn at its last value.
    const HwCommandResult result = content->getDevice()->getPhantomPower(value);
    if (result == 0)
        phantomOn = value;
    // Called whether or not the read succeeded.
    handleGetResult(result, this);
}

void PhantomPower::doSet()
{
    handleSetResult(content->getDevice()->setPhantomPower(phantomOn));
}

void PhantomPower::fromData(ConsoleState& state, bool)
{
    // Any set bit maps to 1, so phantomOn only ever holds 0 or 1.
    phantomOn = state.testFlags(image::flagPhantom) ? 1 : 0;
    handleCommandMessage(0);
}

void PhantomPower::toData(ConsoleState& state)
{
    if (isOnHwThread(*this))
        return; // a retry: stored when it was queued
    // On the queueing thread this copies phantomOn into the image, so the image matches what doSet
    // sends.
    setOrClear(state, image::flagPhantom, phantomOn != 0);
}

void PhantomPower::reset()
{
    // Only the member and the button change here. The image keeps its bit until the next toData.
    phantomOn = 0;
    handleCommandMessage(0);
}

void PhantomPower::handleCommandMessage(int)
{
    // dontSendNotification keeps the redraw from calling buttonClicked and queueing another set.
    button->setToggleState(phantomOn != 0, juce::dontSendNotification);
}

void PhantomPower::buttonClicked(juce::Button*)
{
    // queueSet calls toData, which copies this value into the image before doSet sends it.
    phantomOn = button->getToggleState() ? 1 : 0;
    getHwThread()->queueSet(this);
}

//==============================================================================
SoftClip::SoftClip(ControlHost* c, Settings* page)
    : juce::GroupComponent("soft clip", "Input saturation"), HwCtrl(c), content(c)
{
    setSize(200, 52);
    page->addAndMakeVisible(this);
    button = addToggle(this, this, "Saturation", {50, 21, 100, 22});
}

void SoftClip::doGet()
{
    // SoftClip has no value of its own. The read goes straight into the image, through storeRead
    // with the value that beginRead returned before the device call.
    const std::uint32_t loads = beginRead();
    int flags = 0;
    const HwCommandResult result = content->getDevice()->getFlags(flags);
    if (result == 0)
        storeRead(loads,
                  [&]
                  {
                      // Only the soft-clip bit of the device flags counts. Any other bits in flags
                      // leave the saturation flag unaffected.
                      setOrClear(content->getState(), image::flagSaturation,
                                 (static_cast<std::uint32_t>(flags) & HwFlagSoftClip) != 0);
                  });
    handleGetResult(result, this);
}

void SoftClip::doSet()
{
    zhw* device = content->getDevice();
    // The bit goes in the first argument to turn saturation on and in the second to turn it off.
    // Only HwFlagSoftClip is named, so no other device flag is passed.
    const HwCommandResult result =
        toSend ? device->changeFlags(HwFlagSoftClip, 0) : device->changeFlags(0, HwFlagSoftClip);
    handleSetResult(result);
}

void SoftClip::toData(ConsoleState& state)
{
    // toSend is taken only on the queueing thread. A retry from the hwthread keeps the earlier
    // value.
    if (!isOnHwThread(*this))
        toSend = state.testFlags(image::flagSaturation);
}

void SoftClip::fromData(ConsoleState&, bool)
{
    // The image already holds the flag, so only the button needs redrawing.
    handleCommandMessage(0);
}

void SoftClip::reset()
{
    // Unlike PhantomPower, reset changes the image itself, since the image is SoftClip's only
    // store.
    content->getState().clearFlags(image::flagSaturation);
    handleCommandMessage(0);
}

void SoftClip::handleCommandMessage(int)
{
    button->setToggleState(content->getState().testFlags(image::flagSaturation),
                           juce::dontSendNotification);
}

void SoftClip::buttonClicked(juce::Button*)
{
    // The image is written before queueSet, so the toData inside queueSet picks up the new bit as
    // toSend.
    setOrClear(content->getState(), image::flagSaturation, button->getToggleState());
    getHwThread()->queueSet(this);
}

//==============================================================================
SpdifFormat::SpdifFormat(ControlHost* c, Settings* page)
    : juce::GroupComponent("spdif format", "S/PDIF format"), HwCtrl(c), content(c)
{
    setSize(200, 80);
    page->addAndMakeVisible(this);
    consumer = addToggle(this, this, "Consumer", {50, 20, 100, 22}, radioGroupId("spdf"));
    professionalButton =
        addToggle(this, this, "Professional", {50, 48, 100, 22}, radioGroupId("spdf"));
    // Consumer starts on, matching professional's initial 0, until a read or fromData says
    // otherwise.
    consumer->setToggleState(true, juce::dontSendNotification);
}

void SpdifFormat::doGet()
{
    int flags = 0;
    const HwCommandResult result = content->getDevice()->getFlags(flags);
    if (result == 0)
        professional = (static_cast<std::uint32_t>(flags) & HwFlagSpdifProfessional) != 0 ? 1 : 0;
    handleGetResult(result, this);
}

void SpdifFormat::doSet()
{
    zhw* device = content->getDevice();
    handleSetResult(professional != 0 ? device->changeFlags(HwFlagSpdifProfessional, 0)
                                      : device->changeFlags(0, HwFlagSpdifProfessional));
}

void SpdifFormat::fromData(ConsoleState& state, bool)
{
    professional = state.testFlags(image::flagSpdifProfessional) ? 1 : 0;
    handleCommandMessage(0);
}

void SpdifFormat::toData(ConsoleState& state)
{
    if (isOnHwThread(*this))
        return; // a retry: stored when it was queued
    setOrClear(state, image::flagSpdifProfessional, professional != 0);
}

void SpdifFormat::reset()
{
    professional = 0;
    // Unlike PhantomPower::reset, this writes the 0 into the image at once. toData returns early
    // only on the hwthread.
    toData(content->getState());
    handleCommandMessage(0);
}

void SpdifFormat::handleCommandMessage(int)
{
    // Example: professional 1 turns consumer off, then professionalButton on.
    const bool pro = professional != 0;
    // Switch the other one off first, so that the radio group never shows both.
    (pro ? consumer : professionalButton)->setToggleState(false, juce::dontSendNotification);
    (pro ? professionalButton : consumer)->setToggleState(true, juce::dontSendNotification);
}

void SpdifFormat::buttonClicked(juce::Button* button)
{
    if (!button->getToggleState())
        return; // the radio group switching the other choice off
    // Any button other than professionalButton means consumer, 0.
    professional = button == professionalButton.get() ? 1 : 0;
    getHwThread()->queueSet(this);
}

//==============================================================================
Surround::Surround(ControlHost* c, Settings* p)
    : juce::GroupComponent("wave cfg", "Wave devices"), HwCtrl(c), content(c), page(p)
{
    setSize(200, 80);
    page->addAndMakeVisible(this);
    stereo = addToggle(this, this, "Stereo", {35, 20, 130, 22}, radioGroupId("surr"));
    surroundButton =
        addToggle(this, this, "Surround sound", {35, 48, 130, 22}, radioGroupId("surr"));
    // Surround starts shown while the member surround is false. The queueGet below reads the
    // driver's actual mode.
    surroundButton->setToggleState(true, juce::dontSendNotification);
    getHwThread()->queueGet(this);
}

void Surround::doGet()
{
    zhw* device = content->getDevice();
    // getDriverInfo returns only a status. The flags are read afterwards through
    // getLastDriverInfo, so the two calls belong together.
    const int result = device->getDriverInfo();
    if (result == 0)
        surround = (device->getLastDriverInfo().flags & DriverFlagSurround) != 0;
    handleGetResult(result, this);
}

// Turning surround on passes the flag with an all-ones second word. Turning it off passes 0 with
// every bit but DriverFlagSurround in the second word.
void Surround::doSet()
{
    // The driver's answer is not looked at: the group keeps showing what was asked for.
    if (surround)
        content->getDevice()->changeDriverFlags(DriverFlagSurround, 0xFFFFFFFFu);
    else
        content->getDevice()->changeDriverFlags(0, ~DriverFlagSurround);
}

void Surround::handleCommandMessage(int)
{
    // Same order as SpdifFormat: the other button goes off first, then the chosen one on.
    const bool on = surround;
    (on ? stereo : surroundButton)->setToggleState(false, juce::dontSendNotification);
    (on ? surroundButton : stereo)->setToggleState(true, juce::dontSendNotification);
}

void Surround::buttonClicked(juce::Button* button)
{
    if (!button->getToggleState())
        return; // the radio group switching the other choice off
    const bool wanted = button == surroundButton.get();
    // A click on the mode already chosen queues nothing and shows no alert.
    if (wanted == surround)
        return;
    surround = wanted;
    getHwThread()->queueSet(this);
    // When isVistaOrLater is true the page is locked for a while. Otherwise an alert tells the
    // user to restart or reconnect the device to apply the change.
    if (isVistaOrLater())
        page->lockTemporarily();
    else
        dialogs::showAlert(restartTitle, restartMessage, {"OK"}, this);
}

//==============================================================================
DigitalMode::DigitalMode(ControlHost* c, Settings* p, ClockSource* clock)
    : juce::GroupComponent("digital mode", "Digital mode"), HwCtrl(c), content(c), page(p),
      clockSource(clock)
{
    setSize(180, 108);
    page->addAndMakeVisible(this);
    // Labels match digitalModeCodes by index: coax 0, S/PDIF optical 2, ADAT optical 3.
    const char* names[3] = {"S/PDIF coax", "S/PDIF optical", "ADAT optical"};
    // Buttons sit 28 pixels apart, with tops at 20, 48 and 76.
    for (int i = 0; i < 3; ++i)
        modeButtons[i] =
            addToggle(this, this, names[i], {40, 20 + 28 * i, 100, 22}, radioGroupId("digm"));
    modeButtons[0]->setToggleState(true, juce::dontSendNotification);
}

void DigitalMode::doGet()
{
    const std::uint32_t loads = beginRead();
    int mode = 0;
    const HwCommandResult result = content->getDevice()->getDigitalMode(mode);
    if (result == 0)
        storeRead(loads, [&] { content->getState().setDigitalMode(mode); });
    handleGetResult(result, this);
}

void DigitalMode::doSet()
{
    // The device's answer is not looked at.
    content->getDevice()->setDigitalMode(content->getState().getDigitalMode());
}

void DigitalMode::fromData(ConsoleState&, bool)
{
    handleCommandMessage(0);
}

void DigitalMode::handleCommandMessage(int)
{
    // Two passes turn every non-matching button off before the match goes on. A mode not in
    // digitalModeCodes, say 1, leaves all three off.
    const int mode = content->getState().getDigitalMode();
    for (int i = 0; i < 3; ++i)
        if (digitalModeCodes[i] != mode)
            modeButtons[i]->setToggleState(false, juce::dontSendNotification);
    for (int i = 0; i < 3; ++i)
        if (digitalModeCodes[i] == mode)
            modeButtons[i]->setToggleState(true, juce::dontSendNotification);
}

void DigitalMode::buttonClicked(juce::Button* button)
{
    if (!button->getToggleState())
        return; // the radio group switching the previous mode off
    // index stays -1 for a button not found in modeButtons, and that click is ignored.
    int index = -1;
    for (int i = 0; i < 3; ++i)
        if (modeButtons[i].get() == button)
            index = i;
    if (index < 0)
        return;
    ConsoleState& state = content->getState();
    const int code = digitalModeCodes[index];
    // Reselecting the current mode changes nothing and does not lock the page.
    if (code == state.getDigitalMode())
        return;
    state.setDigitalMode(code);
    // Runs before this group's queueSet, so a clock change is queued ahead of the mode.
    releaseDigitalClock();
    getHwThread()->queueSet(this);
    page->lockTemporarily();
}

void DigitalMode::releaseDigitalClock()
{
    ConsoleState& state = content->getState();
    // Only ClockSpdif and ClockAdat are moved. Any other clock word returns unchanged.
    const std::uint32_t source = imageword::load(state, image::clockSource);
    if (source != ClockSpdif && source != ClockAdat)
        return;
    // Internal is stored in the image even when clockSource is null.
    imageword::store(state, image::clockSource, ClockInternal);
    if (clockSource != nullptr)
    {
        // Queued before the mode, so that the device changes its clock first.
        getHwThread()->queueSet(clockSource);
        // Redraws the clock group directly, on the calling message thread.
        clockSource->handleCommandMessage(0);
    }
}
