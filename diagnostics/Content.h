// The main window's content: row titles, one column per device, the driver's rate and
// buffer labels, the Save, Reset and Events buttons and the 250 ms refresh.
#pragma once

#include "diagnostics/Column.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class zhwlist;

namespace diag
{
class Content : public juce::Component,
                public juce::Timer,
                public juce::Button::Listener,
                public juce::MessageListener
{
public:
    // quit ends the program (the application's asynchronous quit; tests pass their own).
    Content(zhwlist& list, std::function<void()> quit);
    ~Content() override;

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;
    void handleMessage(const juce::Message& message) override;

    void rebuildColumns();
    void updateWidth();
    void updateBufferTimeLabel();
    void pollHwStatistics();
    void saveReport();
    void openEventLogWindow();

    int getNumColumns() const;
    Column* getColumn(int index) const;
    juce::Label& getSampleRateLabel() { return sampleRateLabel; }
    juce::Label& getBufferSizeLabel() { return bufferSizeLabel; }
    juce::Label& getBufferTimeLabel() { return bufferTimeLabel; }
    juce::TextButton* getSaveButton() const { return saveButton.get(); }
    juce::TextButton* getResetButton() const { return resetButton.get(); }
    juce::TextButton* getEventsButton() const { return eventsButton.get(); }

private:
    std::unique_ptr<juce::TextButton> addButton(const juce::String& text, int x, int y);
    // Reads the first device's driver information and updates the labels that changed.
    void refreshDriverInfo();

    zhwlist& devices;
    std::function<void()> quitProgram;
    juce::Label sampleRateLabel{"samplerate"};
    juce::Label bufferSizeLabel{"buffsize"};
    juce::Label bufferTimeLabel{"bufftime"};
    std::vector<std::unique_ptr<juce::Label>> titleLabels;
    juce::CriticalSection columnsLock;
    std::vector<std::unique_ptr<Column>> columns;
    std::unique_ptr<juce::TextButton> saveButton, resetButton, eventsButton;
    std::uint32_t lastSampleRate = 0;
    std::uint32_t lastBufferSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
};

// "%.03f msec" of size / rate x 1000; a rate of 0 gives 0.000 msec rather than inf.
juce::String bufferTimeText(std::uint32_t bufferSize, std::uint32_t sampleRate);
} // namespace diag
