/*
 * Sets up the base of every strip's name label, which listens to its own edits; refresh runs
 * before styling, so the stored name already shows when the label is added.
 */
#include "console/ui/Alias.h"

#include "console/ui/ConsoleSkin.h"

Alias::Alias(ControlHost* host) : juce::Label(componentName, {}), content(host)
{
    addListener(this);
}

Alias::~Alias()
{
    removeListener(this);
}

void Alias::setup(juce::Component* parent)
{
    refresh();
    setEditable(true, false, false);
    setJustificationType(juce::Justification::centred);
    content->getSkin()->applyNameLabelStyle(*this);
    parent->addAndMakeVisible(this);
}
