// The editable channel-name label of a strip. The name lives in the state image; the derived
// class stores an edit at once and makes the default name when the stored one is empty.
// Message thread only.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Alias : public juce::Label, public juce::Label::Listener
{
public:
    // Every name label has this name: the alias refresh after a session load finds them by it.
    static constexpr const char* componentName = "alias";

    explicit Alias(ControlHost* content);
    ~Alias() override;

    // Refreshes, then: editable on a single click, focus loss keeps the edit, centred, the
    // skin's name-label style; added to the parent, visible.
    void setup(juce::Component* parent);

    // Stores an empty name for the label's channel.
    virtual void clearName() = 0;
    // Shows the stored name (making and storing the default when it is empty), without a
    // change notification.
    virtual void refresh() = 0;

protected:
    ControlHost* content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Alias)
};
