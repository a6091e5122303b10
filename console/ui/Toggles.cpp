/*
 * Paints and drives the mixer's image toggles and gang switches. A click copies the JUCE toggle
 * state into latchedState, which is what the painting follows. A banked toggle then also stores
 * that state into the state image and marks its bank pending, and clicked queues a set on the
 * binding's hwthread. After a device read, command 0 copies latchedState back into the JUCE state.
 * A ganged partner, or with ctrl held every input strip's button of the same kind, goes through
 * the same latch-and-queue steps.
 */
#include "console/ui/Toggles.h"

#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"

namespace
{
// The light that marks a button under the mouse.
const juce::Colour hoverColour(0x10FFFFFFu);
} // namespace

// --- ToggleBase ------------------------------------------------------------------------------

ToggleBase::ToggleBase(ControlHost* host) : juce::Button("toggle"), content(host)
{
    // Hover light in paintButton appears and goes as the mouse enters and leaves, without an
    // explicit repaint.
    setRepaintsOnMouseActivity(true);
}

void ToggleBase::setup(juce::Component* parent)
{
    setClickingTogglesState(true);
    parent->addAndMakeVisible(this);
}

void ToggleBase::latchState()
{
    // JUCE flips the toggle state before it calls clicked, so this copies the state the click just
    // produced.
    latchedState.store(getToggleState());
}

void ToggleBase::setImages(const juce::Image& off, const juce::Image& on, const juce::Image& down)
{
    offImage = off;
    onImage = on;
    downImage = down;
    // The new images show at once rather than on the next unrelated repaint.
    repaint();
}

void ToggleBase::setGang(Gang* gang, ToggleBase* other)
{
    gangButton = gang;
    partner = other;
}

bool ToggleBase::isGangOn() const
{
    // Both the switch and the partner must be set, so a toggle that never got setGang never
    // follows anything.
    return gangButton != nullptr && partner != nullptr && gangButton->getToggleState();
}

void ToggleBase::handleCommandMessage(int commandId)
{
    // JUCE's own click message (triggerClick) also arrives here.
    if (commandId != 0)
    {
        juce::Button::handleCommandMessage(commandId);
        return;
    }
    // doGet stored latchedState on the hwthread; here on the message thread it becomes the JUCE
    // state without notification, so no click and no new set is queued.
    setToggleState(latchedState.load(), juce::dontSendNotification);
    repaint();
}

void ToggleBase::clicked()
{
    // Latching comes before the queueSet, so a banked toggle's image already holds the new state
    // when the hwthread reads it.
    latchState();
    HwCtrl* binding = getHwCtrl();
    binding->getHwThread()->queueSet(binding);
    if (isGangOn())
    {
        // No notification, so the partner's own clicked does not run and cannot bounce the change
        // back to this toggle.
        partner->setToggleState(latchedState.load(), juce::dontSendNotification);
        partner->latchState();
        HwCtrl* partnerBinding = partner->getHwCtrl();
        partnerBinding->getHwThread()->queueSet(partnerBinding);
    }
}

void ToggleBase::paintButton(juce::Graphics& g, bool mouseOver, bool buttonDown)
{
    // Not pressed, the image follows latchedState, so a device read shows only once command 0
    // latches it.
    const juce::Image& image = buttonDown ? downImage : (latchedState.load() ? onImage : offImage);
    g.drawImageAt(image, 0, 0);
    if (mouseOver && !buttonDown)
    {
        g.setColour(hoverColour);
        // The light is inset 4 px at the sides and 2 px top and bottom: a 40x20 image gets a 32x16
        // patch at (4,2).
        g.fillRect(4, 2, image.getWidth() - 8, image.getHeight() - 4);
    }
}

// --- Toggle, ToggleBanked --------------------------------------------------------------------

Toggle::Toggle(ControlHost* host) : ToggleBase(host), HwCtrl(host) {}

ToggleBanked::ToggleBanked(ControlHost* host, int initialBank)
    : ToggleBase(host), HwCtrlBanked(host), bank(initialBank)
{
}

void ToggleBanked::latchState()
{
    ToggleBase::latchState();
    // In the image before the channel is marked, so the thread never sends the old state.
    toData(content->getState());
    markPending(bank);
}

void ToggleBanked::setBank(int newBank)
{
    ConsoleState& state = content->getState();
    // The old bank's entry is written before bank changes; swapping these lines would store the
    // shown state into the new bank.
    toData(state);
    bank = newBank;
    fromData(state, false);
}

// --- CtrlGroupedButton -----------------------------------------------------------------------

CtrlGroupedButton::CtrlGroupedButton(ControlHost* host, int initialBank)
    : ToggleBanked(host, initialBank)
{
}

void CtrlGroupedButton::clicked(const juce::ModifierKeys& modifiers)
{
    auto* table = findParentComponentOfClass<InputStripTable>();
    // A plain click, or a button with no InputStripTable ancestor, takes the normal path, gang
    // follow included.
    if (!modifiers.isCtrlDown() || table == nullptr)
    {
        ToggleBase::clicked();
        return;
    }
    // Every input strip's button takes this one's new state, this one included; the gang
    // follow has nothing to add.
    const bool state = getToggleState();
    for (int i = 0; i < InputStripTable::maxStrips; ++i)
    {
        juce::Component* strip = table->getStripInTable(i);
        // The table returns null past its last strip, so the walk ends there.
        if (strip == nullptr)
            break;
        CtrlGroupedButton* b = buttonInStrip(strip);
        // A strip with no button of this kind is skipped, not a stop.
        if (b == nullptr)
            continue;
        b->setToggleState(state, juce::dontSendNotification);
        b->latchState();
        HwCtrl* binding = b->getHwCtrl();
        binding->getHwThread()->queueSet(binding);
    }
}

// --- Gang ------------------------------------------------------------------------------------

Gang::Gang(ControlHost* host) : juce::Button(componentName), content(host) {}

void Gang::setup(juce::Component* parent)
{
    // A gang switch starts linked until the derived refresh shows the stored bit.
    setToggleState(true, juce::dontSendNotification);
    setClickingTogglesState(true);
    parent->addAndMakeVisible(this);
}

void Gang::paintButton(juce::Graphics& g, bool mouseOver, bool buttonDown)
{
    const ConsoleSkin::ButtonImages& images = content->getSkin()->getGangImages();
    const juce::Image& image =
        buttonDown ? images.down : (getToggleState() ? images.on : images.off);
    g.drawImageAt(image, 0, 0);
    if (mouseOver && !buttonDown)
    {
        g.setColour(hoverColour);
        // Unlike the toggles, the gang light covers the whole image.
        g.fillRect(0, 0, image.getWidth(), image.getHeight());
    }
}
