/*
 * Builds the session box's three image buttons and the tree walks that refresh gang switches and
 * name labels. Save and Load pass a click to the window content's command manager. Reset instead
 * clears every name, resets each control in the content's linked control list, queues it to the
 * hardware thread and then repaints. Both refresh functions walk the component tree depth first.
 * They match a node by its component name and then confirm its type with dynamic_cast; the
 * children of a matched node are not searched.
 */
#include "console/app/SessionBox.h"

#include "console/app/CwContent.h"
#include "console/state/ConsoleState.h"
#include "console/ui/Alias.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/Toggles.h"

void refreshGangButtons(juce::Component* component)
{
    if (component == nullptr)
        return;
    // A node with the name but another type is skipped together with its whole subtree, because
    // the return follows the cast either way.
    if (component->getName() == Gang::componentName)
    {
        if (auto* gang = dynamic_cast<Gang*>(component))
            gang->refresh();
        return;
    }
    for (auto* child : component->getChildren())
        refreshGangButtons(child);
}

void refreshAliases(juce::Component* component, bool reset)
{
    if (component == nullptr)
        return;
    if (component->getName() == Alias::componentName)
    {
        if (auto* alias = dynamic_cast<Alias*>(component))
        {
            if (reset)
                alias->clearName();
            alias->refresh();
        }
        return;
    }
    for (auto* child : component->getChildren())
        refreshAliases(child, reset);
}

namespace
{
// The button's name picks its image set; any name other than the two listed gets the reset images.
const ConsoleSkin::ButtonImages& imagesFor(CwContent& content, const juce::String& name)
{
    const ConsoleSkin& skin = *content.getSkin();
    if (name == "SaveButton")
        return skin.getSaveImages();
    if (name == "LoadButton")
        return skin.getLoadImages();
    return skin.getResetImages();
}
} // namespace

SessionButton::SessionButton(const juce::String& name, CwContent& owner, int commandId)
    : juce::ImageButton(name), content(owner), command(commandId)
{
    const auto& images = imagesFor(content, name);
    // Normal and hover show the drawn image, hover under a faint white veil; down the pressed one.
    setImages(false, false, true, images.off, 1.0f, juce::Colours::transparentBlack, images.off,
              1.0f, juce::Colours::white.withAlpha(0.1f), images.down, 1.0f,
              juce::Colours::transparentBlack);
}

void SessionButton::clicked()
{
    // ResetButton passes command 0 and overrides clicked, so only Save and Load reach the command
    // manager.
    if (command != 0)
        content.getCommandManager().invokeDirectly(command, false);
}

SaveButton::SaveButton(CwContent& owner) : SessionButton("SaveButton", owner, CwContent::cmdSaveAs)
{
}

void SaveButton::flash()
{
    setState(juce::Button::buttonDown);
    // The timer fires once after 500 ms; timerCallback stops it, so the flash does not repeat.
    startTimer(500);
}

void SaveButton::timerCallback()
{
    setState(juce::Button::buttonNormal);
    stopTimer();
}

LoadButton::LoadButton(CwContent& owner) : SessionButton("LoadButton", owner, CwContent::cmdLoad) {}

ResetButton::ResetButton(CwContent& owner) : SessionButton("ResetButton", owner, 0) {}

void ResetButton::clicked()
{
    resetAll(content);
}

void ResetButton::resetAll(CwContent& content)
{
    // Names are cleared before the controls are touched, so each label stores its default name.
    // Each control is then reset and queued to the hardware thread in list order.
    refreshAliases(&content, true);
    for (HwCtrl* control = content.getFirstControl(); control != nullptr;
         control = control->getNextControl())
    {
        control->reset();
        content.getHwThread()->queueSet(control);
    }
    content.repaint();
}

SessionBox::SessionBox(CwContent& content, juce::Component& parent)
    : juce::Component("session box"), save(content), load(content), reset(content)
{
    const ConsoleSkin& skin = *content.getSkin();
    setOpaque(true);
    setBounds(skin.getSessionBoxBounds());
    for (auto* button : {static_cast<juce::Button*>(&load), static_cast<juce::Button*>(&save),
                         static_cast<juce::Button*>(&reset)})
        addAndMakeVisible(button);
    load.setBounds(skin.getLoadButtonBounds());
    save.setBounds(skin.getSaveButtonBounds());
    reset.setBounds(skin.getResetButtonBounds());
    // The box adds itself to the parent only after its buttons are added and placed.
    parent.addAndMakeVisible(this);
}

void SessionBox::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(15, 15, 15));
}
