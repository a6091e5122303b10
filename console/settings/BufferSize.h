// The buffer-size group: the kernel driver's audio buffer size in samples, with the latency
// it gives at the device's sample rate.
#pragma once

#include "console/settings/GroupSupport.h"
#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class Settings;

class KrBufferSizeSlider : public juce::Slider
{
public:
    explicit KrBufferSizeSlider(const ConsoleState& state);
    // "256 samples / 5.3 msec" at the state's sample rate; empty while the rate is 0.
    juce::String getTextFromValue(double value) override;

private:
    const ConsoleState& state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KrBufferSizeSlider)
};

class BufferSize : public juce::GroupComponent, public juce::Slider::Listener, public HwCtrl
{
public:
    BufferSize(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void toData(ConsoleState& state) override;

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;
    // 0: show bufferSamples; the others tell the user why a size was not taken.
    enum Message
    {
        msgShow = 0,
        msgAsio = 1,        // a size the driver takes was refused: an ASIO application
        msgNoAnswer = 2,    // the driver did not answer
        msgUnsupported = 3, // the size is outside the driver's range or grid
    };
    void handleCommandMessage(int id) override;

    int getBufferSamples() const { return bufferSamples.load(); }
    KrBufferSizeSlider* getSlider() const { return slider.get(); }
    // While the user holds the slider the driver's value must not move it.
    bool isSliderHeld() const;

    static constexpr const char* asioMessageTitle = "Zumo FireWire Console";
    static constexpr const char* asioMessage =
        "\nYour device is currently being used by an ASIO application.\n\nPlease change the "
        "buffer size from that application using\nthe ASIO control panel.";
    static constexpr const char* noAnswerMessage =
        "\nThe buffer size could not be changed: the driver did not answer.";
    static juce::String unsupportedMessage(int samples, int minimum, int maximum, int step);

private:
    ControlHost* content;
    std::atomic<int> bufferSamples{0};
    // What the last refusal of an unsupported size showed the driver to take.
    std::atomic<int> refusedSamples{0}, minimumSamples{0}, maximumSamples{0}, stepSamples{0};
    bool dragging = false;
    SetQueueMark setMark;
    std::unique_ptr<KrBufferSizeSlider> slider; // a child

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BufferSize)
};
