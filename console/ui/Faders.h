// The continuous controls of the mixer strips: the level fader with its editable value box,
// and the pan knob. Both carry the banked binding; the strip classes derived from them supply
// the five binding operations. Message thread only.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

class FaderTextBox;
class FaderTextBoxRing;
class Gang;

// A vertical fader in dB (-60..0 in 0.1 steps). A user move stores the value, marks the
// fader's bank pending and queues a set; a ganged partner follows keeping the dB distance
// the two had when the drag started, and is stored and sent only when what it shows moves.
// Ctrl-click: 0.0 dB on release.
class Fader : public juce::Slider, public HwCtrlBanked
{
public:
    Fader(ControlHost* content, int bank);
    ~Fader() override;

    // Style, skew, the skin's range; added to the parent, visible. Bounds and look-and-feel
    // are set by the strip before.
    void setup(juce::Component* parent);
    // The value box under the fader: a child of parent, and a member of the window's ring.
    // textHeight 0 keeps the label's font height.
    void addTextBox(juce::Component* parent, int x, int y, int width, int height, float textHeight);

    // Slider::setValue, then the value box shows the new value.
    void setValue(double value, bool notify, bool synchronous);

    // Stores the shown value for the old bank (when the user set it) and shows the stored
    // value of the new one.
    virtual void setBank(int newBank);
    int getBank() const { return bank; }

    // The pair's gang switch and the other fader; both must be set for the gang to act.
    void setGang(Gang* gang, Fader* other);
    bool isGangOn() const;

    FaderTextBox* getTextBox() const { return textBox.getComponent(); }
    double getDragStartValue() const { return dragStartValue; }

    void startedDragging() override;
    void valueChanged() override;
    void mouseUp(const juce::MouseEvent& e) override;

    // True once the user has set the shown value (drag, wheel, typed value, ctrl-click, gang
    // follow); false again once the fader shows a value of the state image.
    bool holdsUserValue() const { return userValue; }

protected:
    // Shows a value of the state image, without notification. The fader holds it to its range
    // and steps, so what it shows may differ from the image's word (-inf, below -60 dB, above
    // 0 dB, between steps, the odd output's own value): until the user sets a value, toData
    // must leave the image alone.
    void showStoredValue(double dB);
    // The shown value no longer stands for the bank (the bank changed before its value came).
    void forgetUserValue() { userValue = false; }

    ControlHost* content;
    int bank;

private:
    friend class FaderTextBox;
    // Stores the value, marks the bank pending and queues a set, in that order.
    void storeAndQueue();

    double dragStartValue = 0.0;
    bool userValue = false;
    Gang* gangButton = nullptr;
    Fader* partner = nullptr;
    juce::Component::SafePointer<FaderTextBox> textBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Fader)
};

// The editable value of a fader. A committed edit sets only this fader (no gang follow).
// Tab and shift-tab walk the window's ring of value boxes.
class FaderTextBox : public juce::Label, public juce::KeyboardFocusTraverser
{
public:
    explicit FaderTextBox(Fader* fader);
    ~FaderTextBox() override;

    // Shows the fader's current value ("%.1f"); the first argument is not used.
    void showValue(double ignored, bool notify);

    Fader* getFader() const { return fader; }
    FaderTextBox* getNext() const { return next; }
    FaderTextBox* getPrevious() const { return previous; }

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // A committed edit: the label's text as a number sets the fader (no gang follow).
    void textWasEdited() override;

private:
    friend class FaderTextBoxRing;

    Fader* fader;
    FaderTextBox* next = this;
    FaderTextBox* previous = this;
    FaderTextBoxRing* ring = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FaderTextBox)
};

// Moves the keyboard focus around the ring of value boxes.
class FtbTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit FtbTraverser(FaderTextBox* box) : textBox(box) {}

    juce::Component* getNextComponent(juce::Component* current) override;
    juce::Component* getPreviousComponent(juce::Component* current) override;

private:
    FaderTextBox* textBox;
};

// The window's circular ring of value boxes, in the order they were made. The content keeps
// one; a box that is deleted leaves the ring.
class FaderTextBoxRing
{
public:
    FaderTextBoxRing() = default;
    ~FaderTextBoxRing();

    // Appends a box at the end of the ring (before the first box). Other components are
    // ignored.
    void add(juce::Component* box);
    FaderTextBox* getFirst() const { return first; }
    int size() const;

private:
    friend class FaderTextBox;
    void remove(FaderTextBox* box);

    FaderTextBox* first = nullptr;

    JUCE_DECLARE_NON_COPYABLE(FaderTextBoxRing)
};

// A rotary pan knob, 0 (full left) .. 1 (full right), with an "L50 / C / R50" caption. A user
// move stores the pan, marks the bank pending and queues a set; a ganged partner mirrors it
// (1 - value). Ctrl-click or ctrl-drag centres the knob.
class PanKnob : public juce::Slider, public HwCtrlBanked
{
public:
    // Geometry from the skin; added to the parent, visible.
    PanKnob(ControlHost* content, juce::Component* parent);

    // The pan of the current bank in the state image, 0..1.
    virtual double getStatePan() = 0;
    // Stores the pan of the current bank into the state image.
    virtual void setStatePan(float value) = 0;

    // The bank is always the even output of a pair.
    void setBank(int newBank);
    int getBank() const { return bank; }
    void centre();

    void setGang(Gang* gang, PanKnob* other);
    bool isGangOn() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    // The refresh after a successful device read.
    void handleCommandMessage(int commandId) override;
    void valueChanged() override;
    juce::String getTextFromValue(double value) override;

protected:
    ControlHost* content;
    int bank = 0;

private:
    Gang* gangButton = nullptr;
    PanKnob* partner = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PanKnob)
};
