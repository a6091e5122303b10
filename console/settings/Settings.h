// The settings page of a console window: the device-wide setting groups in two columns and
// the "About" button.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

class BufferSize;
class ClockSource;
class ControlHost;
class DigitalMode;
class GuitarInputMode;
class IsocMap;
class PhantomPower;
class SampleRate;
class SampleRateBase;
class SampleRateDisplay;
class SoftClip;
class SpdifFormat;
class Surround;

// A radio group id made of four letters, read as a big-endian word ('clok', 'rate', ...).
constexpr int radioGroupId(const char (&tag)[5])
{
    return static_cast<int>(std::uint32_t(std::uint8_t(tag[0])) << 24 |
                            std::uint32_t(std::uint8_t(tag[1])) << 16 |
                            std::uint32_t(std::uint8_t(tag[2])) << 8 | std::uint8_t(tag[3]));
}

class Settings : public juce::Component, public juce::Button::Listener, public juce::Timer
{
public:
    // Builds the page for the content's device and adds it, hidden, to the content (which
    // must be a component). Sends the start-up command on the calling (message) thread.
    explicit Settings(ControlHost* content);
    // The groups and the About button go first, then the timer and listener parts.
    ~Settings() override;

    // After every good status poll of the window.
    void update();
    // Disables the whole page for lockMs.
    void lockTemporarily();
    // The buffer-size text shows milliseconds, which depend on the sample rate.
    void refreshBufferSizeText();

    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;

    // Layout steps; both ignore a null group.
    void placeInColumn(juce::Component* group, int column, int columns, int& y);
    void centreBetween(juce::Component* group, int top, int bottom);

    // Opens the About box of the content's device modally; the window is disabled meanwhile.
    void showAboutBox();

    ControlHost* getContent() const { return content; }
    juce::ToggleButton* getAboutButton() const { return aboutButton.get(); }
    ClockSource* getClockSource() const { return clockSource.get(); }
    SampleRateBase* getRateSource() const { return rateSource; }
    // The page's share of a status poll whose refresh did not need to run (the poll read as
    // before): the rate display's re-read. Any thread: it only queues the read.
    void queueRateRead();
    BufferSize* getBufferSize() const { return bufferSize.get(); }
    PhantomPower* getPhantomPower() const { return phantomPower.get(); }
    GuitarInputMode* getGuitarMode() const { return guitarMode.get(); }
    SoftClip* getSoftClip() const { return softClip.get(); }

    static constexpr int lockMs = 2000;
    static constexpr std::uint32_t startupRetryMs = 2000;
    static constexpr int tabBarHeight = 30;

    // Whether every group and the About button lie inside the page, none over another.
    bool groupsFit() const;

private:
    // The page's groups by their place in the layout; absent ones are null.
    struct Groups
    {
        juce::Component *rateDisplay, *sampleRate, *clockSource, *digitalMode, *phantomPower;
        juce::Component *spdifFormat, *surround, *bufferSize, *softClip;
        juce::Component *isocMap, *guitarMode;
    };
    void layOut(const Groups& groups);
    void placeInColumns(const Groups& groups, bool routingOnTheRight);
    void placeInShortestColumn(const Groups& groups, int columns);
    static int widestInColumns(const Groups& groups);
    void sendStartupCommand();

    ControlHost* content = nullptr;
    SampleRateBase* rateSource = nullptr; // the display from Vista on, else the rate group
    // Children in the order they are made (each group adds itself); absent ones are null.
    // They go in reverse: the digital mode before the clock source it refers to.
    std::unique_ptr<SampleRateDisplay> rateDisplay;
    std::unique_ptr<SampleRate> sampleRate;
    std::unique_ptr<ClockSource> clockSource;
    std::unique_ptr<PhantomPower> phantomPower;
    std::unique_ptr<BufferSize> bufferSize;
    std::unique_ptr<SpdifFormat> spdifFormat;
    std::unique_ptr<Surround> surround;
    std::unique_ptr<DigitalMode> digitalMode;
    std::unique_ptr<IsocMap> isocMap;
    std::unique_ptr<GuitarInputMode> guitarMode;
    std::unique_ptr<SoftClip> softClip;
    std::unique_ptr<juce::ToggleButton> aboutButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Settings)
};
