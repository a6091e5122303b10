// A small borderless window that shows a flash operation running on another thread:
// heading, a progress bar with a status text inside it, a detail line and an optional
// warning. The worker sets texts and progress; the message thread repaints every 30 ms.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class FlashProgressWindow : public juce::Component, public juce::Timer
{
public:
    static constexpr int windowWidth = 350, windowHeight = 180;

    // Shown at once: centred on the parent, or on the screen without one.
    FlashProgressWindow(juce::Component* parent, bool showWarning);
    ~FlashProgressWindow() override;

    // Callable from any thread.
    void setHeading(const juce::String& text);
    void setStatus(const juce::String& text);
    void setDetail(const juce::String& text);
    juce::String getHeading() const;
    juce::String getStatus() const;
    juce::String getDetail() const;

    // Taken only when it moves the bar on by at least the minimum step.
    void setProgress(float value);
    void resetProgress();
    void setMinimumStep(float value);
    float getProgress() const { return progress.load(); }

    // Ends the modal loop with this value; callable from any thread. The loop must have
    // been entered before the message queue next runs (the updater starts its worker and
    // enters the loop at once).
    void endModalLoop(int value);

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

private:
    juce::String heading{"Flash update"};
    juce::String status;
    juce::String detail;
    juce::CriticalSection lock;
    std::atomic<float> minimumStep{0.01f};
    std::atomic<float> progress{0.0f};

    // Lets a worker post to the window without touching it: cleared by the destructor,
    // read only on the message thread.
    struct Alive
    {
        FlashProgressWindow* window;
    };
    std::shared_ptr<Alive> alive;

    std::unique_ptr<juce::Label> warning; // only when asked for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FlashProgressWindow)
};
