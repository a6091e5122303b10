// The mixer page of a console window: the input strips, the playback and master strips with
// their headers, the solo panel and the MIDI panel. Every output tab shows it switched to that
// tab's output pair (the bank). The content places the session box and the logo on it.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Spacer)
};

class TabbedUiBox : public juce::Component
{
public:
    static constexpr const char* componentName = "tabbed UI box";

    // host: the window content's controls interface; content: the component the page is
    // added to (the window content).
    TabbedUiBox(ControlHost* host, juce::Component* content);
    ~TabbedUiBox() override; // out of line: the children's types are complete there

    // bank: the first output of the selected pair (2 x tab index).
    void selectBank(int bank);
    int getBank() const { return bank; }

    // After a good status poll: the input meters, then the master strips' output meters.
    void updateMeters();

    instripbox* getInputStrips() const { return inputStrips.get(); }
    RudeSolo* getSoloIndicator() const { return soloIndicator.get(); }
    PlayStripHdr* getPlayHeader() const { return playHeader.get(); }
    DirectPlayStripBox* getPlayStrips() const { return playStrips.get(); }
    MasterStripHdr* getMasterHeader() const { return masterHeader.get(); }
    MasterStripBox* getMasterStrips() const { return masterStrips.get(); }
    // Null on devices without MIDI outputs; a Spacer takes its place.
    MidiStatus* getMidiStatus() const { return midiStatus.get(); }

    void paint(juce::Graphics& g) override;

private:
    ControlHost* host;
    int bank = 0;
    // Children in the order they are made (each adds itself); they go in reverse.
    std::unique_ptr<instripbox> inputStrips;
    std::unique_ptr<RudeSolo> soloIndicator;
    std::unique_ptr<PlayStripHdr> playHeader;
    std::unique_ptr<DirectPlayStripBox> playStrips;
    std::unique_ptr<MasterStripHdr> masterHeader;
    std::unique_ptr<MasterStripBox> masterStrips;
    std::unique_ptr<MidiStatus> midiStatus;
    std::unique_ptr<Spacer> midiSpacer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabbedUiBox)
};
