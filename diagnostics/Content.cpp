/*
 * Builds the statistics window and keeps it fed. The constructor registers as the device list's
 * listener, builds one Column per device from a counted snapshot and starts a 250 ms timer. Each
 * tick reads the hardware counters and each column's statistics record under columnsLock, then
 * rereads the first device's driver information for the rate and buffer labels. Arrival and
 * removal messages rebuild the columns and the width, or quit once no device is left. Save writes
 * a report of every column, Reset resets each device's counters, and Events runs the event window
 * modally.
 */
#include "diagnostics/Content.h"

#include "device/DeviceMessages.h"
#include "device/zhwlist.h"
#include "diagnostics/EventWindow.h"
#include "diagnostics/Report.h"
#include "diagnostics/TextFile.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/HostControllers.h"

namespace diag
{
namespace
{
constexpr int columnX = 170;
constexpr int columnWidth = 150;
constexpr int rowsTop = 92;
constexpr int rowHeight = 18;
constexpr int contentHeight = rowsTop + statsRowCount * rowHeight + 18 + 38; // 652
const juce::Colour background(15, 15, 15);

juce::Font labelFont()
{
    return juce::Font(12.6f, juce::Font::bold);
}

juce::String rateText(std::uint32_t rate)
{
    return juce::String::formatted("%d Hz", static_cast<int>(rate));
}

juce::String sizeText(std::uint32_t size)
{
    return juce::String::formatted("%d samples", static_cast<int>(size));
}
} // namespace

// For example, 512 samples at 48000 Hz gives 512 / 48000 x 1000 = 10.667 msec.
juce::String bufferTimeText(std::uint32_t bufferSize, std::uint32_t sampleRate)
{
    if (sampleRate == 0)
        return "0.000 msec";
    return juce::String::formatted("%0.03f msec", static_cast<double>(bufferSize) /
                                                      static_cast<double>(sampleRate) * 1000.0);
}

Content::Content(zhwlist& list, std::function<void()> quit)
    : devices(list), quitProgram(std::move(quit))
{
    // This registers before the first rebuild, so a device that arrives during construction still
    // produces a message, and that message rebuilds again.
    devices.setListener(this);
    setName("stats content");
    setOpaque(true);
    // The content holds the keyboard focus, so Escape reaches it and Return reaches the
    // Reset shortcut whatever was clicked last.
    setWantsKeyboardFocus(true);
    rebuildColumns();

    auto snapshot = devices.getSnapshot();
    if (!snapshot.empty())
    {
        // With no device present, the labels keep rate and size at 0 and show 0 Hz, 0 samples and
        // 0.000 msec.
        snapshot.front()->getDriverInfo();
        const DriverInfo info = snapshot.front()->getLastDriverInfo();
        lastSampleRate = info.sampleRate;
        lastBufferSize = info.bufferSize;
    }

    const std::pair<juce::Label*, juce::String> valueLabels[] = {
        {&sampleRateLabel, rateText(lastSampleRate)},
        {&bufferSizeLabel, sizeText(lastBufferSize)},
        {&bufferTimeLabel, bufferTimeText(lastBufferSize, lastSampleRate)},
    };
    for (const auto& [label, text] : valueLabels)
    {
        label->setText(text, juce::dontSendNotification);
        label->setFont(labelFont());
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setColour(juce::Label::backgroundColourId, juce::Colour(55, 55, 55));
        addAndMakeVisible(*label);
    }

    for (int row = 0; row < statsRowCount; ++row)
    {
        const StatsRow& entry = statsRowTable[static_cast<std::size_t>(row)];
        // Rows without a title get no label.
        if (entry.title == nullptr)
            continue;
        // Value-row titles are indented: they start at x 40 and are 110 pixels wide, against x 20
        // and 130 pixels for other rows. Each label sits 18 pixels per row below rowsTop, which
        // lines it up with the columns' rows.
        const int x = entry.isValueRow ? 40 : 20;
        auto label = std::make_unique<juce::Label>(juce::String(), entry.title);
        label->setBounds(x, rowsTop + rowHeight * row, 150 - x, rowHeight);
        label->setFont(labelFont());
        addAndMakeVisible(*label);
        titleLabels.push_back(std::move(label));
    }

    // The buttons are created at the origin. The setSize below calls resized, which moves them to
    // their final places.
    saveButton = addButton("Save", 0, 0);
    resetButton = addButton("Reset", 0, 0);
    eventsButton = addButton("Events", 0, 0);
    resetButton->addShortcut(juce::KeyPress(juce::KeyPress::returnKey));

    // The width of 100 is provisional. updateWidth replaces it with 150 per device plus 190.
    setSize(100, contentHeight);
    updateWidth();
}

Content::~Content()
{
    // The timer stops first, so no tick touches columns while they are being removed.
    stopTimer();
    // The list must not post to a deleted listener.
    devices.setListener(nullptr);
    const juce::ScopedLock sl(columnsLock);
    for (auto& column : columns)
        removeChildComponent(column.get());
    columns.clear();
}

std::unique_ptr<juce::TextButton> Content::addButton(const juce::String& text, int x, int y)
{
    auto button = std::make_unique<juce::TextButton>(text, juce::String());
    button->setBounds(x, y, 70, 26);
    // A focused button would take Return for itself (a second Save after the message box)
    // and Escape would never reach the content.
    button->setWantsKeyboardFocus(false);
    addAndMakeVisible(*button);
    button->addListener(this);
    return button;
}

int Content::getNumColumns() const
{
    const juce::ScopedLock sl(columnsLock);
    return static_cast<int>(columns.size());
}

// The pointer is owned by columns and is valid only until the next rebuild. juce::CriticalSection
// is re-entrant, so callers that already hold columnsLock can call this.
Column* Content::getColumn(int index) const
{
    const juce::ScopedLock sl(columnsLock);
    return index >= 0 && index < static_cast<int>(columns.size())
               ? columns[static_cast<std::size_t>(index)].get()
               : nullptr;
}

void Content::rebuildColumns()
{
    const juce::ScopedLock sl(columnsLock);
    // The timer is stopped for the rebuild and restarted only once every column exists.
    stopTimer();
    for (auto& column : columns)
        removeChildComponent(column.get());
    columns.clear();
    // A counted snapshot: a device that the notification thread removes meanwhile stays
    // valid for this rebuild, and the next message rebuilds again.
    const auto snapshot = devices.getSnapshot();
    for (std::size_t i = 0; i < snapshot.size(); ++i)
    {
        zhw& device = *snapshot[i];
        // Each rebuild reopens every device, including devices that already had a column.
        device.close();
        device.open(); // the driver maps the statistics record again
        // The column keeps its own counted reference from the snapshot. The third device (i = 2)
        // is placed at x 170 + 300 = 470.
        auto column = std::make_unique<Column>(device.getName(), snapshot[i]);
        column->setBounds(columnX + columnWidth * static_cast<int>(i), rowsTop, columnWidth,
                          statsRowCount * rowHeight);
        addAndMakeVisible(*column);
        columns.push_back(std::move(column));
    }
    startTimer(250);
}

void Content::updateWidth()
{
    // Columns start at x 170, so the width leaves 20 pixels after the last column. With two
    // devices the width is 490.
    setSize(columnWidth * devices.getNumDevices() + 190, getHeight());
}

void Content::updateBufferTimeLabel()
{
    bufferTimeLabel.setText(bufferTimeText(lastBufferSize, lastSampleRate),
                            juce::dontSendNotification);
}

void Content::resized()
{
    sampleRateLabel.setBounds(columnX, 22, 112, 14);
    bufferSizeLabel.setBounds(columnX, 40, 112, 14);
    bufferTimeLabel.setBounds(columnX, 58, 112, 14);
    // The buttons are centred at a quarter, a half and three quarters of w, 46 pixels above the
    // bottom. With w = 490 the centres are 122, 245 and 367.
    const int w = columnWidth * getNumColumns() + 190;
    const int h = getHeight();
    const std::pair<juce::TextButton*, int> buttons[] = {
        {saveButton.get(), w / 4}, {resetButton.get(), w / 2}, {eventsButton.get(), 3 * w / 4}};
    for (const auto& [button, cx] : buttons)
        if (button != nullptr)
            button->setBounds(cx - 35, h - 33 - 13, 70, 26);
}

void Content::paint(juce::Graphics& g)
{
    g.fillAll(background);
    g.setColour(juce::Colours::white);
    g.drawRect(getLocalBounds(), 1);
    g.setFont(juce::Font(12.0f, juce::Font::bold));
    // The three titles are drawn in the 112 pixels left of their labels, starting at x 58.
    const int x = sampleRateLabel.getX() - 112;
    const std::pair<const char*, int> titles[] = {
        {"Sample rate", 22}, {"Buffer size", 40}, {"Buffer time", 58}};
    for (const auto& [title, y] : titles)
        g.drawFittedText(title, x, y, 112, 14, juce::Justification::centredLeft, 1, 0.7f);
}

bool Content::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        quitProgram();
        return true;
    }
    // Other keys are left unhandled, so they pass on.
    return false;
}

void Content::pollHwStatistics()
{
    // The loop counts the list's devices, not the columns. An index with no column yet gives null
    // and is skipped.
    for (int i = 0; i < devices.getNumDevices(); ++i)
    {
        const juce::ScopedLock sl(columnsLock);
        Column* column = getColumn(i);
        if (column == nullptr)
            continue;
        std::uint32_t fifo = 0, p5 = 0, underruns = 0, overflows = 0, sync = 0;
        // Only a result of 0 updates the column. Any other result leaves its earlier hardware
        // values in place.
        if (column->deviceRequests().readStatistics(fifo, p5, underruns, overflows, sync) == 0)
            column->setHwStatistics(fifo, p5, underruns, overflows, sync);
    }
}

void Content::timerCallback()
{
    // The lock is held for the whole tick, so a rebuild, which takes the same lock, cannot swap
    // columns halfway through an update.
    const juce::ScopedLock sl(columnsLock);
    // This converts performance-counter ticks to milliseconds. A frequency of 10,000,000 Hz gives
    // 0.0001 ms per tick.
    const double msPerTick = 1000.0 / static_cast<double>(platform::clock().performanceFrequency());
    pollHwStatistics();
    // Each column reads the record of its own device, which it keeps a reference on.
    for (auto& column : columns)
    {
        column->updateValueStrings(column->device().getStatisticsBlock(), msPerTick);
        column->repaint();
    }
    refreshDriverInfo();
}

void Content::refreshDriverInfo()
{
    const auto snapshot = devices.getSnapshot();
    if (snapshot.empty())
        return;
    snapshot.front()->getDriverInfo();
    const DriverInfo info = snapshot.front()->getLastDriverInfo();
    // When both the rate and the size change, the buffer time label is simply rewritten twice.
    if (info.sampleRate != lastSampleRate)
    {
        lastSampleRate = info.sampleRate;
        sampleRateLabel.setText(rateText(lastSampleRate), juce::dontSendNotification);
        updateBufferTimeLabel();
    }
    if (info.bufferSize != lastBufferSize)
    {
        lastBufferSize = info.bufferSize;
        bufferSizeLabel.setText(sizeText(lastBufferSize), juce::dontSendNotification);
        updateBufferTimeLabel();
    }
}

void Content::buttonClicked(juce::Button* button)
{
    if (button == resetButton.get())
    {
        const juce::ScopedLock sl(columnsLock);
        for (auto& column : columns)
            column->deviceRequests().resetStatistics();
    }
    else if (button == saveButton.get())
    {
        // The counters are read first, so the report carries current hardware values.
        pollHwStatistics();
        saveReport();
    }
    else if (button == eventsButton.get())
        openEventLogWindow();
}

void Content::handleMessage(const juce::Message& message)
{
    const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message);
    // Other messages, and change messages of any other kind, are ignored.
    if (change == nullptr ||
        (change->intParameter1 != msgDeviceArrived && change->intParameter1 != msgDeviceRemoved))
        return;
    if (devices.getNumDevices() == 0)
    {
        quitProgram();
        return;
    }
    rebuildColumns();
    // The new width calls resized, which places the buttons for the new column count.
    updateWidth();
}

void Content::saveReport()
{
    ReportHeader header;
    header.now = juce::Time::getCurrentTime();
    header.controllers = platform::listHostControllers();
    header.sampleRate = lastSampleRate;
    header.bufferSize = lastBufferSize;
    header.bufferTimeText = bufferTimeLabel.getText().toStdString();
    std::string text = reportHeaderText(header);
    // The loop takes the lock once per column and ends at the first index without a column.
    for (int i = 0;; ++i)
    {
        const juce::ScopedLock sl(columnsLock);
        Column* column = getColumn(i);
        if (column == nullptr)
            break;
        column->appendReportBlock(text, column->device().getCaps());
    }
    text += reportTrailer;
    const juce::File file = saveFolder().getChildFile(reportFileName);
    // The report is appended to the file. The message box shows either where it was saved or the
    // failure text.
    dialogs::showNativeMessage("Tallyscope", appendText(file, text)
                                                 ? reportSavedMessage(file)
                                                 : juce::String(reportFailedText));
}

void Content::openEventLogWindow()
{
    {
        EventDisplayWindow window(this, devices);
        window.runModalLoop();
    }
    // The event window had the focus; without this no key reaches the content until the
    // user clicks into it.
    if (isShowing())
        grabKeyboardFocus();
}
} // namespace diag
