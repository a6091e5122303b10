// The modal event-log window: one table per device, an aggregate table when there are
// several, and the "Save report" button that writes the shown table to a file.
#pragma once

#include "diagnostics/EventLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

class zhwlist;

namespace diag
{
class EventList : public juce::TableListBox, public juce::TableListBoxModel
{
public:
    // deviceIndex -1: every device of the list, merged by time.
    EventList(zhwlist& list, int deviceIndex);

    const EventTable& getTable() const { return table; }

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height,
                            bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height,
                   bool selected) override;
    void sortOrderChanged(int columnId, bool forwards) override;

private:
    EventTable table;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EventList)
};

class EventTabs : public juce::TabbedComponent
{
public:
    explicit EventTabs(zhwlist& list);
    void paint(juce::Graphics& g) override;
    // Asks for a file and writes the shown table to it.
    void saveEventReport();

private:
    zhwlist& devices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EventTabs)
};

class EventDisplayWindowContent : public juce::Component, public juce::Button::Listener
{
public:
    explicit EventDisplayWindowContent(zhwlist& list);
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    EventTabs& getTabs() { return tabs; }

private:
    EventTabs tabs;
    juce::TextButton saveButton{"Save report", juce::String()};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EventDisplayWindowContent)
};

class EventDisplayWindow : public juce::DialogWindow
{
public:
    EventDisplayWindow(juce::Component* owner, zhwlist& list);
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EventDisplayWindow)
};

// Writes the table to the file on a worker thread behind a "busy..." progress window
// with a Cancel button; returns when the thread has ended or was cancelled. False when the
// file could not be written (the previous file is then left as it was).
bool runSaveReportTask(const EventList& table, const juce::File& file);
} // namespace diag
