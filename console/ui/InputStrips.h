// The input strips of the mixer page: one strip per device input with its name, meter,
// nominal switch and its send to the monitor mix of the selected output pair (pan, level,
// mute, solo). Adjacent inputs can be ganged; more than 12 inputs get a two-page view in
// which the groups not shown in full collapse to narrow strips.
//
// The monitor controls address the cells [input][bank] and [input][bank + 1] of the state
// image, bank being the even output of the selected pair; the device gets one command per
// pair, addressed to the even output.
#pragma once

#include "console/ui/Alias.h"
#include "console/ui/Faders.h"
#include "console/ui/Indicators.h"
#include "console/ui/Toggles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

class instrip;
class instripbox;

// Monitor send level of one input on the selected pair.
class monfader : public Fader
{
public:
    monfader(ControlHost* content, juce::Component* strip, int input);

    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;
    void handleCommandMessage(int commandId) override;

    int getInput() const { return input; }

private:
    const int input;
    std::atomic<int> readBank{0}; // what doGet addresses on the hwthread
};

// Monitor pan of one input on the selected pair; both bytes of the pair hold it.
class InPanKnob : public PanKnob
{
public:
    InPanKnob(ControlHost* content, juce::Component* strip, int input);

    // Hides PanKnob::setBank to keep the hwthread's copy of the bank.
    void setBank(int newBank);

    double getStatePan() override;
    void setStatePan(float value) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void reset() override;

    // The pan a reset gives this input: by its kind, the same on every output.
    float resetPan() const;

private:
    const int input;
    std::atomic<int> readBank{0};
};

// Monitor mute (bit 0 of the monitor flag cells) and solo (bit 1) of one input on the
// selected pair. A ctrl-click sets the same button of every input strip.
class MonitorFlagButton : public CtrlGroupedButton
{
public:
    MonitorFlagButton(ControlHost* content, int input, std::uint8_t bit);

    void setBank(int newBank) override;

    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;

    int getInput() const { return input; }

protected:
    bool storedState(ConsoleState& state, int output) const;
    void store(ConsoleState& state, int output, bool on) const;

    const int input;
    const std::uint8_t bit;
    std::atomic<int> readBank{0};
};

class monmute : public MonitorFlagButton
{
public:
    monmute(ControlHost* content, juce::Component* strip, int input);

    void doGet() override;
    void doSet() override;
    void reset() override;
    CtrlGroupedButton* buttonInStrip(juce::Component* strip) override;
};

class MonSolo : public MonitorFlagButton
{
public:
    MonSolo(ControlHost* content, juce::Component* strip, int input);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void reset() override;
    CtrlGroupedButton* buttonInStrip(juce::Component* strip) override;

    // The mixer page's solo indicator, once it exists (read on either thread).
    void setSoloIndicator(RudeSolo* indicator) { soloIndicator.store(indicator); }

private:
    void recountSolos();

    std::atomic<RudeSolo*> soloIndicator{nullptr};
};

// The input's nominal-level switch: byte 0 of the input entry, 2 on and 0 off.
class InNominal : public Toggle
{
public:
    InNominal(ControlHost* content, juce::Component* strip, int input);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

private:
    const int input;
};

// The input's editable name.
class InAlias : public Alias
{
public:
    InAlias(ControlHost* content, juce::Component* strip, int input);

    void clearName() override;
    void refresh() override;
    void labelTextChanged(juce::Label* label) override;

    // The name an input gets when it has none.
    static juce::String defaultName(const HwInfoCaps& caps, int input);

private:
    const int input;
};

class InMeter : public meter
{
public:
    InMeter(ControlHost* content, juce::Component* strip, int input);
};

// Gang switch of the input pair 2k, 2k + 1: bit k of the input gang mask.
class MonGang : public Gang
{
public:
    MonGang(ControlHost* content, juce::Component* parent, int input);

    void refresh() override;
    int getChannel() const { return channel; }

protected:
    void clicked() override;

private:
    const int channel;
};

// One input's strip. Its controls are its children; the pair's gang switch belongs to the
// strip box.
class instrip : public juce::Component
{
public:
    instrip(ControlHost* content, int input);

    // bank: the even output of the selected pair.
    void setBank(int newBank);
    int getBank() const { return bank; }
    void updateMeter();
    // Links the controls with the partner strip's; an even strip keeps the switch and moves
    // it right by its own x.
    void setGang(Gang* gang, instrip* partner);
    // Mode 0 full, 1 collapsed (any other value is taken as the width). Returns the width.
    int layout(int mode, int x);
    int getLayoutMode() const { return layoutMode; }

    void paint(juce::Graphics& g) override;

    int getInput() const { return input; }
    monfader* getFader() const { return fader.get(); }
    InPanKnob* getPanKnob() const { return pan.get(); }
    monmute* getMonMute() const { return mute.get(); }
    MonSolo* getMonSolo() const { return solo.get(); }
    InNominal* getNominal() const { return nominal.get(); }
    InAlias* getAlias() const { return alias.get(); }
    InMeter* getMeter() const { return levelMeter.get(); }
    juce::Label* getUpperLabel() const { return upperLabel.get(); }
    Gang* getGangSwitch() const { return gangSwitch; }

private:
    ControlHost* content;
    const int input;
    int bank = 0;
    int layoutMode = 0;
    juce::Image background;

    // The strip's controls, in the order they are made; they go in reverse.
    std::unique_ptr<juce::Label> upperLabel;
    std::unique_ptr<InAlias> alias;
    std::unique_ptr<InNominal> nominal;
    std::unique_ptr<MonSolo> solo;
    std::unique_ptr<monmute> mute;
    std::unique_ptr<InPanKnob> pan;
    std::unique_ptr<InMeter> levelMeter;
    std::unique_ptr<monfader> fader;
    Gang* gangSwitch = nullptr; // even strips only; the strip box owns it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(instrip)
};

// The group header over the strips: the group names and, with more than 12 inputs, the two
// arrows that switch pages.
class instriphdrs : public juce::Component
{
public:
    static constexpr int maxGroups = 4;

    instriphdrs(ControlHost* content, juce::Component* parent, juce::Button::Listener* listener);

    // Lays out the labels and arrows for the page whose first expanded input is given.
    void showPage(int firstInput);
    // The group whose arrow slot holds the button; 0 when none does.
    int pageForButton(juce::Button* button) const;

    int getNumGroupLabels() const { return numGroups; }
    juce::Label* getGroupLabel(int group) const;
    juce::Button* getArrow(int slot) const;

    void paint(juce::Graphics& g) override;

private:
    // Inputs of a group that have a strip.
    int shownInputs(int group) const;

    ControlHost* content;
    int numGroups = 0;
    std::array<std::unique_ptr<juce::Label>, maxGroups> labels;
    std::array<std::unique_ptr<juce::ArrowButton>, maxGroups> arrows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(instriphdrs)
};

// All input strips and the group header.
class instripbox : public juce::Component, public juce::Button::Listener, public InputStripTable
{
public:
    instripbox(ControlHost* content, juce::Component* parent);

    void setBank(int bank);
    void updateMeters();
    // Page 0: the first group in full, the others collapsed; page 1 the other way round.
    void showPage(int page);
    void buttonClicked(juce::Button* button) override;

    // The solo controls recount this indicator; the mixer page sets it once it made it.
    void setSoloIndicator(RudeSolo* indicator);

    juce::Component* getStripInTable(int index) const override;
    instrip* getStrip(int index) const;
    int getNumStrips() const { return numInputs; }
    instriphdrs* getHeader() const { return header.get(); }

    void paint(juce::Graphics& g) override;

private:
    ControlHost* content;
    int numInputs = 0;
    // Children in the order they are made; the gang switches go first, the header last.
    std::unique_ptr<instriphdrs> header;
    std::array<std::unique_ptr<instrip>, InputStripTable::maxStrips> strips;
    juce::OwnedArray<MonGang> gangs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(instripbox)
};
