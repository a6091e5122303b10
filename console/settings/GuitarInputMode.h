// The guitar group: stereo live mode or hex mode, charging and automatic charging, and a
// text that explains the guitar's state as the status poll reports it.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Settings;

class GuitarInputMode : public juce::GroupComponent,
                        public HwCtrl,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener
{
public:
    // A monitor cell muted while the mode changes, with the mute it had.
    struct MutedCell
    {
        int input;
        int output;
        int previous;
    };

    GuitarInputMode(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void paint(juce::Graphics& g) override;

    // Message thread, after every good status poll.
    void updateFromStatus();
    void updateStatusText();

    // hwthread: mutes the monitor mix of every guitar input, remembering what it changed.
    void muteGuitarMonitors(std::vector<MutedCell>& cells);
    void restoreGuitarMonitors(const std::vector<MutedCell>& cells);

    juce::ToggleButton* getChargingButton() const { return chargingButton.get(); }
    juce::ToggleButton* getLiveButton() const { return liveButton.get(); }
    juce::ToggleButton* getHexButton() const { return hexButton.get(); }
    juce::ComboBox* getAutoChargeBox() const { return autoChargeBox.get(); }
    const juce::String& getStatusText() const { return statusText; }
    bool getChargeNow() const { return chargeNow.load(); }

    static constexpr int autoChargeItem = 5;
    static constexpr int neverChargeItem = -1;
    static constexpr std::int32_t autoChargeSeconds = 300;
    static constexpr std::uint32_t noStatus = 0xFFFFFFFFu;
    static constexpr std::uint32_t userActionHoldMs = 1000;

private:
    // Sleeps ms in steps of 100 ms; stops early when the thread is asked to exit.
    void waitOnThread(int ms);
    void afterUserAction();
    bool shouldStop() const;

    ControlHost* content;
    const bool withCharging;
    std::uint32_t lastUserAction = 0;
    std::uint32_t lastStatus = noStatus;
    std::atomic<bool> chargeNow{false};
    // What doSet sends, taken from the image when the group was queued.
    std::atomic<bool> hexToSend{false};
    std::atomic<bool> autoChargeToSend{false};
    std::atomic<std::int32_t> delayToSend{0};
    juce::String statusText = "Stereo cable not detected.";
    // Children in the order they are made; the charging ones only on guitars that charge.
    std::unique_ptr<juce::ToggleButton> liveButton;
    std::unique_ptr<juce::ToggleButton> hexButton;
    std::unique_ptr<juce::ToggleButton> chargingButton;
    std::unique_ptr<juce::ComboBox> autoChargeBox;
    std::unique_ptr<juce::Label> autoChargeLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GuitarInputMode)
};
