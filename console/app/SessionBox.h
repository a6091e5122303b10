// The session box on the mixer page (Save, Load and Reset), and the refreshes of the gang
// switches and name labels that follow a session load or a reset.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CwContent;

// Every gang switch in the component's tree shows its stored bit again.
void refreshGangButtons(juce::Component* component);
// Every name label in the tree shows its stored name again; with reset, the stored name is
// first cleared, so the label shows (and stores) its default.
void refreshAliases(juce::Component* component, bool reset);

// One of the three image buttons of the session box.
class SessionButton : public juce::ImageButton
{
public:
    // commandId 0: no command.
    SessionButton(const juce::String& name, CwContent& content, int commandId);

protected:
    void clicked() override;

    CwContent& content;
    const int command;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SessionButton)
};

class SaveButton : public SessionButton, private juce::Timer
{
public:
    explicit SaveButton(CwContent& content);

    // Shows the button pressed for 500 ms.
    void flash();

private:
    void timerCallback() override;
};

class LoadButton : public SessionButton
{
public:
    explicit LoadButton(CwContent& content);
};

class ResetButton : public SessionButton
{
public:
    explicit ResetButton(CwContent& content);

    // Every control back to its default, sent to the device; every name to its default.
    static void resetAll(CwContent& content);

protected:
    void clicked() override;
};

class SessionBox : public juce::Component
{
public:
    // Adds itself to parent (the mixer page).
    SessionBox(CwContent& content, juce::Component& parent);

    void paint(juce::Graphics& g) override;
    SaveButton& getSaveButton() { return save; }
    ResetButton& getResetButton() { return reset; }

private:
    SaveButton save;
    LoadButton load;
    ResetButton reset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SessionBox)
};
