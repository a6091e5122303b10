/*
 * Builds the modal event-log window and saves the table that is shown as a report.
 * EventDisplayWindow owns EventDisplayWindowContent, which holds EventTabs above a save button.
 * EventTabs builds one EventList for each device in the list's snapshot, plus a merged list when
 * there are two or more. Each EventList keeps its own EventTable, which it paints and sorts. A
 * click on Save goes through EventTabs::saveEventReport to runSaveReportTask, which writes the
 * current tab's table on a worker thread while a progress window waits.
 */
#include "diagnostics/EventWindow.h"

#include "device/zhwlist.h"
#include "diagnostics/Report.h"
#include "diagnostics/TextFile.h"
#include "platform/Dialogs.h"

#include <atomic>

namespace diag
{
EventList::EventList(zhwlist& list, int deviceIndex)
    : juce::TableListBox("event list", nullptr), table(buildEventTable(list, deviceIndex))
{
    setModel(this);
    // The area below the last row is the table's, not the toolkit's dark default.
    setColour(juce::ListBox::backgroundColourId, juce::Colours::white);
    // Column ids are given as 1 to 6 in this order (Index 1, Msec 2, Time Delta 3, Last Similar
    // Delta 4, Param 5, Event Name 6). paintCell and sortOrderChanged test these ids, so
    // reordering this list changes which columns are centred and which can sort.
    const std::pair<const char*, int> columns[] = {{"Index", 100},      {"Msec", 100},
                                                   {"Time Delta", 100}, {"Last Similar Delta", 100},
                                                   {"Param", 150},      {"Event Name", 200}};
    int id = 1;
    for (const auto& [title, width] : columns)
        getHeader().addColumn(title, id++, width, 30, -1, juce::TableHeaderComponent::defaultFlags);
}

int EventList::getNumRows()
{
    return static_cast<int>(table.rows.size());
}

void EventList::paintRowBackground(juce::Graphics& g, int row, int, int, bool selected)
{
    if (selected)
        g.fillAll(juce::Colour(0xFFADD8E6));
    else if (row >= 0 && row < getNumRows() && table.rows[static_cast<std::size_t>(row)].type == 2)
        g.fillAll(juce::Colour(0xFFFFC0CB));
    else
        g.fillAll(juce::Colours::white);
}

void EventList::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    if (row < 0 || row >= getNumRows())
        return;
    g.setColour(juce::Colours::black);
    const auto justification =
        columnId <= 3 ? juce::Justification::centred : juce::Justification::centredLeft;
    g.drawText(juce::String(table.cellText(row, columnId)), 0, 0, width, height, justification,
               true);
}

void EventList::sortOrderChanged(int columnId, bool)
{
    // Always ascending, whatever direction the header shows.
    if (columnId == 2)
        table.sortByTime();
    else if (columnId == 3)
        table.sortByDelta();
    else if (columnId == 6)
        table.sortByType();
    else
        return;
    // Reached only after one of the three sorts. A click on any other column returns above without
    // a refresh, so the rows stay as they were.
    updateContent();
    repaint();
}

EventTabs::EventTabs(zhwlist& list)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), devices(list)
{
    const auto snapshot = devices.getSnapshot();
    for (std::size_t i = 0; i < snapshot.size(); ++i)
        addTab(snapshot[i]->getName(), juce::Colours::white,
               new EventList(devices, static_cast<int>(i)), true);
    // The merged tab is added after every device tab, so index 0 below selects the first device's
    // tab.
    if (snapshot.size() >= 2)
        addTab("Aggregate", juce::Colour(0xFF00FFFF), new EventList(devices, -1), true);
    setCurrentTabIndex(0);
}

void EventTabs::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void EventTabs::saveEventReport()
{
    // This is null when no tab exists (an empty snapshot) or when the content is not an EventList.
    // In that case nothing is saved.
    auto* shown = dynamic_cast<EventList*>(getCurrentContentComponent());
    if (shown == nullptr)
        return;
    const juce::File initial =
        saveFolder().getChildFile(defaultEventFileName(juce::Time::getCurrentTime()));
    juce::File chosen;
    if (dialogs::chooseFileToSave("Save event report", initial, "*.txt", chosen) &&
        !runSaveReportTask(*shown, chosen))
        dialogs::showNativeMessage("Tallyscope", reportFailedText);
}

EventDisplayWindowContent::EventDisplayWindowContent(zhwlist& list) : tabs(list)
{
    addAndMakeVisible(tabs);
    saveButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0, 200, 0));
    saveButton.setSize(90, 26);
    saveButton.addListener(this);
    addAndMakeVisible(saveButton);
    // Sized last because setSize calls resized, and resized centres the button using the 90 by 26
    // size set above.
    setSize(800, 600);
}

void EventDisplayWindowContent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(15, 15, 15));
}

void EventDisplayWindowContent::resized()
{
    // The bottom 46 pixels hold the button. At 800 by 600 the tabs get 800 by 554, and the
    // 26-pixel button is centred at (400, 577), which leaves 10 pixels above and below it.
    tabs.setBounds(0, 0, getWidth(), getHeight() - 46);
    saveButton.setCentrePosition(getWidth() / 2, getHeight() - 23);
}

void EventDisplayWindowContent::buttonClicked(juce::Button* button)
{
    if (button == &saveButton)
        tabs.saveEventReport();
}

EventDisplayWindow::EventDisplayWindow(juce::Component* owner, zhwlist& list)
    : juce::DialogWindow("Event log", juce::Colours::black, true, true)
{
    (void)owner;
    // Native title bar first: switching it later resizes the content to the old frame.
    setUsingNativeTitleBar(true);
    setContentOwned(std::make_unique<EventDisplayWindowContent>(list).release(), true);
    centreWithSize(getWidth(), getHeight());
}

void EventDisplayWindow::closeButtonPressed()
{
    exitModalState(0);
}

namespace
{
// The window's progress bar reads its value on the message thread, so the worker hands the
// value over through an atomic and a timer sets it there.
class SaveReportTask : public juce::ThreadWithProgressWindow
{
public:
    SaveReportTask(const EventTable& rows, juce::File destination)
        : juce::ThreadWithProgressWindow("busy...", true, true, 10000, "Cancel"), table(rows),
          file(std::move(destination)), relay(*this)
    {
        relay.startTimer(30);
    }

    void run() override
    {
        // writeEventFile gets threadShouldExit so that it can stop on Cancel, plus a progress
        // callback for the relay. Its result is kept for wasWritten.
        written = writeEventFile(
            table, file, [this] { return threadShouldExit(); },
            [this](double progress) { relay.value.store(progress); });
    }

    // Read once the thread has ended.
    bool wasWritten() const { return written.load(); }

private:
    struct ProgressRelay : juce::Timer
    {
        explicit ProgressRelay(juce::ThreadWithProgressWindow& w) : window(w) {}
        void timerCallback() override { window.setProgress(value.load()); }

        juce::ThreadWithProgressWindow& window;
        std::atomic<double> value{0.0};
    };

    const EventTable& table;
    juce::File file;
    // Declared after table and file. It is destroyed before the window base class, so the timer
    // stops before the window it updates goes away.
    ProgressRelay relay;
    std::atomic<bool> written{false};
};
} // namespace

bool runSaveReportTask(const EventList& table, const juce::File& file)
{
    // The task holds the EventList's table by reference. The list must therefore stay alive for
    // the whole blocking run below.
    SaveReportTask task(table.getTable(), file);
    task.runThread(juce::Thread::Priority::normal);
    return task.wasWritten();
}
} // namespace diag
