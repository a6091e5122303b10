// The playback strips of the mixer page: the two playback channels that play on the selected
// output pair (playback channel n plays on output n), under a header. Playback level and
// mute are also the operating system's volume and mute of those channels: their writes go
// through the device's system-volume object, and a change made outside makes the fader and
// the mute read the device again.
#pragma once

#include "console/ui/Alias.h"
#include "console/ui/ConsoleLookAndFeel.h"
#include "console/ui/Faders.h"
#include "console/ui/Indicators.h"
#include "console/ui/Toggles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// Playback level of one channel, through the system-volume object.
class PlayFader : public Fader, public juce::ChangeListener
{
public:
    // first places the fader; channel is the one it starts on.
    PlayFader(ControlHost* content, juce::Component* parent, int first, int channel);
    ~PlayFader() override;

    // Stores the shown value, takes the channel and reads its gain from the device: the
    // fader shows the device's value once the read has stored it.
    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;
    void handleCommandMessage(int commandId) override;
    // A change of the operating system's volume: read the device again.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    std::unique_ptr<PlaySliderLookAndFeel> lookAndFeel;
    std::atomic<int> readChannel;
};

// Playback mute of one channel (byte 0 of the playback entry), through the system-volume
// object.
class PlayMute : public ToggleBanked, public juce::ChangeListener
{
public:
    PlayMute(ControlHost* content, juce::Component* parent, int first, int channel);
    ~PlayMute() override;

    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    std::atomic<int> readChannel;
};

// Playback solo of one channel: byte 1 of the playback entry.
class PlaySolo : public ToggleBanked
{
public:
    PlaySolo(ControlHost* content, juce::Component* parent, int channel);

    void setBank(int newBank) override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void setSoloIndicator(RudeSolo* indicator) { soloIndicator.store(indicator); }

private:
    void recountSolos();

    std::atomic<int> readChannel;
    std::atomic<RudeSolo*> soloIndicator{nullptr};
};

// The playback channel's editable name.
class PlayAlias : public Alias
{
public:
    PlayAlias(ControlHost* content, juce::Component* parent, int channel);

    // Stores the shown text as the old channel's name, then shows the new channel's.
    void setChannel(int channel);
    int getChannel() const { return channel; }

    void clearName() override;
    void refresh() override;
    void labelTextChanged(juce::Label* label) override;

private:
    int channel;
};

// Gang switch of the two strips: bit channel / 2 of the playback gang mask.
class PlayGang : public Gang
{
public:
    PlayGang(ControlHost* content, juce::Component* parent, int channel);

    void setChannel(int channel);
    int getChannel() const { return channel; }
    void refresh() override;

protected:
    void clicked() override;

private:
    int channel = 0;
};

// One playback channel's controls; they are children of the strip box.
class PlayStrip
{
public:
    // first numbers and places the upper label and places the alias, mute and fader;
    // channel is the channel of the mute, fader and solo and places the solo.
    PlayStrip(ControlHost* content, juce::Component* parent, int first, int channel);
    virtual ~PlayStrip();

    void setChannel(int channel);
    int getChannel() const { return channel; }
    void setGang(PlayGang* gang, PlayStrip* partner);

    PlayFader* getFader() const { return fader.get(); }
    PlayMute* getMute() const { return mute.get(); }
    PlaySolo* getSolo() const { return solo.get(); }
    PlayAlias* getAlias() const { return alias.get(); }
    juce::Label* getUpperLabel() const { return upperLabel.get(); }
    PlayGang* getGang() const { return gang; }

private:
    ControlHost* content;
    int channel;
    int aliasChannel;
    // Children of the strip box that the strip owns, in the order they are made; they go in
    // reverse.
    std::unique_ptr<juce::Label> upperLabel;
    std::unique_ptr<PlayAlias> alias;
    std::unique_ptr<PlayMute> mute;
    std::unique_ptr<PlayFader> fader;
    std::unique_ptr<PlaySolo> solo;
    PlayGang* gang = nullptr; // the strip box owns it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayStrip)
};

// Container and background of playback strips.
class PlayStripBox : public juce::Component
{
public:
    PlayStripBox(ControlHost* content, juce::Component* parent);

    // pair: the even output of the selected pair.
    virtual void setPair(int pair);
    int getPair() const { return pair; }

    int getNumStrips() const { return strips.size(); }
    PlayStrip* getStrip(int index) const { return strips[index]; }

    void paint(juce::Graphics& g) override;

protected:
    ControlHost* content;
    int pair = 0;
    // The strips with their controls, then the gang switches; they go in reverse.
    juce::OwnedArray<PlayStrip> strips;
    juce::OwnedArray<PlayGang> gangs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayStripBox)
};

// The two playback strips of the selected output pair.
class DirectPlayStripBox : public PlayStripBox
{
public:
    DirectPlayStripBox(ControlHost* content, juce::Component* page);

    // The strips take channels pair and pair + 1.
    void showChannels(int pair);
    void setPair(int pair) override { showChannels(pair); }
    void makeGangs();

    // The solo controls recount this indicator; the mixer page sets it once it made it.
    void setSoloIndicator(RudeSolo* indicator);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DirectPlayStripBox)
};

// "PLAYBACK", or the caption of the selected pair's output kind on devices with several
// output groups.
class PlayStripHdr : public juce::Label
{
public:
    PlayStripHdr(ControlHost* content, juce::Component* parent);

    void setPair(int pair);
    int getPair() const { return pair; }
    void updateText();

private:
    ControlHost* content;
    int pair = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayStripHdr)
};
