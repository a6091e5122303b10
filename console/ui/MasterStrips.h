// The master strips of the mixer page: the two physical outputs of the selected output pair
// (level, mute, nominal switch, name, meter) under a header naming the pair's kind. The same
// two strips serve every pair; every output has its own image cells and its own commands.
#pragma once

#include "console/ui/Alias.h"
#include "console/ui/Faders.h"
#include "console/ui/Indicators.h"
#include "console/ui/Toggles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

// Caption of an output group kind: "ANALOG", "DIGITAL" (S/PDIF, ADAT, digital),
// "HEADPHONES", and "OUTPUT" for any other kind.
juce::String outputTypeCaption(int kind);

// Output level of one side's output.
class MasterFader : public Fader
{
public:
    MasterFader(ControlHost* content, juce::Component* box, int side);

    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;
    void handleCommandMessage(int commandId) override;

private:
    std::atomic<int> readChannel;
};

// Output mute: byte 0 of the output entry, 1 muted.
class MasterMute : public ToggleBanked
{
public:
    MasterMute(ControlHost* content, juce::Component* box, int side);

    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

private:
    std::atomic<int> readChannel;
};

// Output nominal level: byte 1 of the output entry, 2 on. Only analog outputs keep it.
class OutNominal : public ToggleBanked
{
public:
    OutNominal(ControlHost* content, juce::Component* box, int side);

    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

private:
    std::atomic<int> readChannel;
};

// The output's editable name.
class MasterAlias : public Alias
{
public:
    MasterAlias(ControlHost* content, juce::Component* box, int side);

    // Stores the shown text as the old output's name, then shows the new output's.
    void setChannel(int output);
    int getChannel() const { return channel; }

    void clearName() override;
    void refresh() override;
    void labelTextChanged(juce::Label* label) override;

private:
    int channel;
};

class OutMeter : public meter
{
public:
    OutMeter(ControlHost* content, juce::Component* box, int side);
};

// Gang switch of the pair: bit pair / 2 of the output gang mask.
class MasterGang : public Gang
{
public:
    MasterGang(ControlHost* content, juce::Component* box);

    void setChannel(int output);
    int getChannel() const { return channel; }
    void refresh() override;

protected:
    void clicked() override;

private:
    int channel = 0;
};

// The two output strips of the selected pair.
class MasterStripBox : public juce::Component
{
public:
    MasterStripBox(ControlHost* content, juce::Component* parent);

    // pair: the even output of the selected pair.
    void setPair(int pair);
    int getPair() const { return pair; }
    void updateMeters();
    // "Out n", n the output's number within its group.
    void setUpperLabel(juce::Label* label, int output);

    MasterFader* getFader(int side) const { return faders[sideIndex(side)].get(); }
    MasterMute* getMute(int side) const { return mutes[sideIndex(side)].get(); }
    OutNominal* getNominal(int side) const { return nominals[sideIndex(side)].get(); }
    MasterAlias* getAlias(int side) const { return aliases[sideIndex(side)].get(); }
    juce::Label* getUpperLabel(int side) const { return upperLabels[sideIndex(side)].get(); }
    OutMeter* getMeter(int side) const { return meters[sideIndex(side)].get(); }
    MasterGang* getGang() const { return gang.get(); }

    void paint(juce::Graphics& g) override;

private:
    static std::size_t sideIndex(int side) { return static_cast<std::size_t>(side & 1); }
    void makeUpperLabel(int side);

    ControlHost* content;
    int pair = 0;
    // Children in the order they are made; they go in reverse.
    std::array<std::unique_ptr<MasterFader>, 2> faders;
    std::array<std::unique_ptr<MasterMute>, 2> mutes;
    std::array<std::unique_ptr<OutNominal>, 2> nominals;
    std::array<std::unique_ptr<MasterAlias>, 2> aliases;
    std::array<std::unique_ptr<OutMeter>, 2> meters;
    std::unique_ptr<MasterGang> gang;
    std::array<std::unique_ptr<juce::Label>, 2> upperLabels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MasterStripBox)
};

// The header over the master strips: the caption of the selected pair's kind.
class MasterStripHdr : public juce::Component
{
public:
    MasterStripHdr(ControlHost* content, juce::Component* parent);

    void setPair(int pair);
    int getPair() const { return pair; }
    juce::String getCaption() const;

    void paint(juce::Graphics& g) override;

private:
    ControlHost* content;
    int pair = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MasterStripHdr)
};
