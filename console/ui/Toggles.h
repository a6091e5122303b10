// The on/off controls of the mixer strips: image-painted toggles (mute, solo, nominal level)
// bound to a device parameter, and the gang switch that links the two channels of a pair.
// Message thread only, except where a comment says otherwise.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class Gang;

// An image-painted toggle. The painted image follows latchedState (the state last taken
// from the user or the state image), not the JUCE toggle state. A click latches the new
// state and queues a set; a ganged partner takes the same state.
class ToggleBase : public juce::Button
{
public:
    explicit ToggleBase(ControlHost* content);

    // Clicking toggles the state; added to the parent, visible. Images and bounds first.
    void setup(juce::Component* parent);

    // latchedState = the JUCE toggle state.
    virtual void latchState();
    // The control's binding part.
    virtual HwCtrl* getHwCtrl() = 0;

    void setImages(const juce::Image& off, const juce::Image& on, const juce::Image& down);
    void setGang(Gang* gang, ToggleBase* other);
    bool isGangOn() const;
    bool getLatchedState() const { return latchedState.load(); }

    // The refresh after a successful device read (command 0); other ids are JUCE's.
    void handleCommandMessage(int commandId) override;

protected:
    void clicked() override;
    void paintButton(juce::Graphics& g, bool mouseOver, bool buttonDown) override;
    // For the binding's doGet, on the hwthread; the refresh message then shows it.
    void setLatchedState(bool on) { latchedState.store(on); }

    juce::Image offImage, onImage, downImage;
    ControlHost* content;

private:
    std::atomic<bool> latchedState{false};
    Gang* gangButton = nullptr;
    ToggleBase* partner = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToggleBase)
};

// A toggle bound to one device parameter.
class Toggle : public ToggleBase, public HwCtrl
{
public:
    explicit Toggle(ControlHost* content);
    HwCtrl* getHwCtrl() override { return this; }
};

// A toggle bound to one channel of a bank of parameters.
class ToggleBanked : public ToggleBase, public HwCtrlBanked
{
public:
    ToggleBanked(ControlHost* content, int bank);

    // Latches, stores the state into the image, then marks the bank pending.
    void latchState() override;
    HwCtrl* getHwCtrl() override { return this; }
    // Stores the shown state for the old bank and shows the stored state of the new one.
    virtual void setBank(int newBank);
    int getBank() const { return bank; }

protected:
    int bank;
};

// What a ctrl-click of a CtrlGroupedButton reaches: the strips of the input strip box, in
// order. The strip box implements it; the button finds it among its ancestors.
class InputStripTable
{
public:
    static constexpr int maxStrips = 16;

    virtual ~InputStripTable() = default;
    // Strip i (0..15), null past the last one.
    virtual juce::Component* getStripInTable(int index) const = 0;
};

// A banked toggle whose ctrl-click sets the same button of every input strip to the
// clicked button's new state.
class CtrlGroupedButton : public ToggleBanked
{
public:
    CtrlGroupedButton(ControlHost* content, int bank);

    // The button of the same kind in the given input strip.
    virtual CtrlGroupedButton* buttonInStrip(juce::Component* strip) = 0;

protected:
    using ToggleBanked::clicked;
    void clicked(const juce::ModifierKeys& modifiers) override;
};

// The image-painted switch that links the two channels of a pair. Its state is stored in one
// of the state image's gang masks by the derived class; the paired controls read the JUCE
// toggle state at each user action.
class Gang : public juce::Button
{
public:
    static constexpr const char* componentName = "console_gang_button";

    explicit Gang(ControlHost* content);

    // On, clicking toggles; added to the parent, visible. The derived class then refreshes.
    void setup(juce::Component* parent);
    // Shows the stored gang bit of the switch's channel, without notification.
    virtual void refresh() = 0;

protected:
    void paintButton(juce::Graphics& g, bool mouseOver, bool buttonDown) override;

    ControlHost* content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Gang)
};
