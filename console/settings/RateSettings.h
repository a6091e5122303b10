// The sample-rate and clock-source groups of the settings page.
#pragma once

#include "console/settings/GroupSupport.h"
#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

class Settings;
class KrSampleRateLock;

// "48 kHz", "44.1 kHz", "44.0 kHz" (tenths truncated).
juce::String formatSampleRate(int rate);

// What the page polls on every good status poll: the rate display, or the rate group.
class SampleRateBase
{
public:
    virtual ~SampleRateBase() = default;
    virtual void poll() = 0;
};

class SampleRate : public juce::GroupComponent,
                   public HwCtrl,
                   public juce::Button::Listener,
                   public SampleRateBase
{
public:
    SampleRate(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void toData(ConsoleState& state) override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;
    void poll() override;

    static constexpr int maxRates = 7;
    static constexpr int standardRates[maxRates] = {32000, 44100,  48000, 88200,
                                                    96000, 176400, 192000};

    int getRateCount() const { return rateCount; }
    juce::ToggleButton* getRateButton(int index) const { return rateButtons[index].get(); }
    KrSampleRateLock* getLockToggle() const { return lockToggle.get(); }
    bool isUserChanged() const { return userChanged.load(); }

private:
    ControlHost* content;
    Settings* page;
    int rateCount = 0;
    int rates[maxRates] = {};
    std::atomic<bool> userChanged{false};
    SetQueueMark setMark;
    // Children in the order they are made; the lock only before Vista.
    std::unique_ptr<juce::ToggleButton> rateButtons[maxRates];
    std::unique_ptr<KrSampleRateLock> lockToggle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SampleRate)
};

// "Locked": the driver's rate lock, before Vista only.
class KrSampleRateLock : public juce::ToggleButton, public HwCtrl
{
public:
    explicit KrSampleRateLock(ControlHost* content);

    void doGet() override;
    void doSet() override;
    void handleCommandMessage(int id) override;

    bool isLocked() const { return locked.load(); }

protected:
    void clicked() override;

private:
    ControlHost* content;
    std::atomic<bool> locked{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KrSampleRateLock)
};

// The rate the device runs at, Vista and later.
class SampleRateDisplay : public juce::GroupComponent, public SampleRateBase, public HwCtrl
{
public:
    SampleRateDisplay(ControlHost* content, Settings* page);

    void doGet() override;
    void handleCommandMessage(int id) override;
    void poll() override;

    juce::Label* getRateLabel() const { return rateLabel.get(); }

private:
    ControlHost* content;
    Settings* page;
    std::unique_ptr<juce::Label> rateLabel; // a child
    // The rate the label shows (-1 before the first refresh): a read of the same rate posts
    // no refresh.
    std::atomic<int> shownRate{-1};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SampleRateDisplay)
};

class ClockSource : public juce::GroupComponent, public HwCtrl, public juce::Button::Listener
{
public:
    ClockSource(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;

    void handleCommandMessage(int id) override;
    void buttonClicked(juce::Button* button) override;
    // Enables the buttons of the sources the device detects now (message thread).
    void refreshDetected();

    int getButtonCount() const { return buttonCount; }
    juce::ToggleButton* getClockButton(int source) const { return clockButtons[source].get(); }

private:
    ControlHost* content;
    int buttonCount = 0;
    std::uint32_t lastStatus = 0;
    std::unique_ptr<juce::ToggleButton> clockButtons[7]; // children; null: no such source

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClockSource)
};
