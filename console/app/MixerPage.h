// The mixer page of a console window: the input strips, the playback and master strips with
// their headers, the solo panel and the MIDI panel. Every output tab shows it switched to that
// tab's output pair (the bank). The content places the session box and the logo on it.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DirectPlayStripBox;
class MasterStripBox;
class MasterStripHdr;
class MidiStatus;
class PlayStripHdr;
class RudeSolo;
class instripbox;

// A filler with fixed bounds in the page's dark colour.
class Spacer : public juce::Component
{
public:
    Spacer(int x, int y, int width, int height, juce::Component* parent);

    void paint(juce::Graphics& g) override;
};

class TabbedUiBox : public juce::Component
{
public:
    static constexpr const char* componentName = "tabbed UI box";

    // host: the window content's controls interface; content: the component the page is
    // added to (the window content).
    TabbedUiBox(ControlHost* host, juce::Component* content);
    ~TabbedUiBox() override;

    // bank: the first output of the selected pair (2 x tab index).
    void selectBank(int bank);
    int getBank() const { return bank; }

    // After a good status poll: the input meters, then the master strips' output meters.
    void updateMeters();

    instripbox* getInputStrips() const { return inputStrips; }
    RudeSolo* getSoloIndicator() const { return soloIndicator; }
    PlayStripHdr* getPlayHeader() const { return playHeader; }
    DirectPlayStripBox* getPlayStrips() const { return playStrips; }
    MasterStripHdr* getMasterHeader() const { return masterHeader; }
    MasterStripBox* getMasterStrips() const { return masterStrips; }
    // Null on devices without MIDI outputs; a Spacer takes its place.
    MidiStatus* getMidiStatus() const { return midiStatus; }

    void paint(juce::Graphics& g) override;

private:
    ControlHost* host;
    int bank = 0;
    instripbox* inputStrips = nullptr;
    RudeSolo* soloIndicator = nullptr;
    PlayStripHdr* playHeader = nullptr;
    DirectPlayStripBox* playStrips = nullptr;
    MasterStripHdr* masterHeader = nullptr;
    MasterStripBox* masterStrips = nullptr;
    MidiStatus* midiStatus = nullptr;

    JUCE_DECLARE_NON_COPYABLE(TabbedUiBox)
};
