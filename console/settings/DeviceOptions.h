// Setting groups that switch one device option each: phantom power, input saturation,
// S/PDIF format, the driver's wave-device mode and the digital mode.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class ClockSource;
class Settings;

class PhantomPower : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    PhantomPower(ControlHost* content, Settings* page);
    ~PhantomPower() override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getButton() const { return button; }

private:
    ControlHost* content;
    juce::ToggleButton* button = nullptr;
    std::atomic<int> phantomOn{0};
};

class SoftClip : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    SoftClip(ControlHost* content, Settings* page);
    ~SoftClip() override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getButton() const { return button; }

private:
    ControlHost* content;
    juce::ToggleButton* button = nullptr;
    std::atomic<bool> toSend{false}; // the image's bit when the group was queued
};

class SpdifFormat : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    SpdifFormat(ControlHost* content, Settings* page);
    ~SpdifFormat() override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getConsumerButton() const { return consumer; }
    juce::ToggleButton* getProfessionalButton() const { return professionalButton; }

private:
    ControlHost* content;
    juce::ToggleButton* consumer = nullptr;
    juce::ToggleButton* professionalButton = nullptr;
    std::atomic<int> professional{0};
};

// The kernel driver's wave devices: stereo or surround. Not part of the state image.
class Surround : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    Surround(ControlHost* content, Settings* page);
    ~Surround() override;

    void doGet() override;
    void doSet() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton* getStereoButton() const { return stereo; }
    juce::ToggleButton* getSurroundButton() const { return surroundButton; }

    static constexpr const char* restartTitle = "Zumo FireWire Console";
    static constexpr const char* restartMessage =
        "To apply this change, please restart or reconnect your Kestrane.";

private:
    ControlHost* content;
    Settings* page;
    juce::ToggleButton* stereo = nullptr;
    juce::ToggleButton* surroundButton = nullptr;
    std::atomic<bool> surround{false};
};

// The device code of each digital-mode button.
constexpr int digitalModeCodes[3] = {0, 2, 3};

class DigitalMode : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    // clockSource: the page's clock-source group or null; a mode change may reset it.
    DigitalMode(ControlHost* content, Settings* page, ClockSource* clockSource);
    ~DigitalMode() override;

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;
    // A clock source on the digital input may vanish with the mode: fall back to Internal.
    void releaseDigitalClock();

    juce::ToggleButton* getModeButton(int index) const { return modeButtons[index]; }

private:
    ControlHost* content;
    Settings* page;
    ClockSource* clockSource;
    juce::ToggleButton* modeButtons[3] = {};
};
