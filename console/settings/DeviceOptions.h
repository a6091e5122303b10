// Setting groups that switch one device option each: phantom power, input saturation,
// S/PDIF format, the driver's wave-device mode and the digital mode.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class ClockSource;
class Settings;

class PhantomPower : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    PhantomPower(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getButton() const { return button.get(); }

private:
    ControlHost* content;
    std::atomic<int> phantomOn{0};
    std::unique_ptr<juce::ToggleButton> button; // a child

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhantomPower)
};

class SoftClip : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    SoftClip(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getButton() const { return button.get(); }

private:
    ControlHost* content;
    std::atomic<bool> toSend{false};            // the image's bit when the group was queued
    std::unique_ptr<juce::ToggleButton> button; // a child

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoftClip)
};

class SpdifFormat : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    SpdifFormat(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getConsumerButton() const { return consumer.get(); }
    juce::ToggleButton* getProfessionalButton() const { return professionalButton.get(); }

private:
    ControlHost* content;
    std::atomic<int> professional{0};
    // Children.
    std::unique_ptr<juce::ToggleButton> consumer;
    std::unique_ptr<juce::ToggleButton> professionalButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpdifFormat)
};

// The kernel driver's wave devices: stereo or surround. Not part of the state image.
class Surround : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    Surround(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getStereoButton() const { return stereo.get(); }
    juce::ToggleButton* getSurroundButton() const { return surroundButton.get(); }

    static constexpr const char* restartTitle = "Zumo FireWire Console";
    static constexpr const char* restartMessage =
        "To apply this change, please restart or reconnect your Kestrane.";

private:
    ControlHost* content;
    Settings* page;
    std::atomic<bool> surround{false};
    // Children.
    std::unique_ptr<juce::ToggleButton> stereo;
    std::unique_ptr<juce::ToggleButton> surroundButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Surround)
};

// The device code of each digital-mode button.
constexpr int digitalModeCodes[3] = {0, 2, 3};

class DigitalMode : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    // clockSource: the page's clock-source group or null; a mode change may reset it.
    DigitalMode(ControlHost* content, Settings* page, ClockSource* clockSource);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;
    // A clock source on the digital input may vanish with the mode: fall back to Internal.
    void releaseDigitalClock();

    juce::ToggleButton* getModeButton(int index) const { return modeButtons[index].get(); }

private:
    ControlHost* content;
    Settings* page;
    ClockSource* clockSource;
    std::unique_ptr<juce::ToggleButton> modeButtons[3]; // children

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DigitalMode)
};
