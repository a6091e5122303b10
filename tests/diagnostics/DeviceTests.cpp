// The diagnostic requests against the simulated driver, and the files built from them.
#include "device/zhwlist.h"
#include "diagnostics/DeviceRequests.h"
#include "diagnostics/EventLog.h"
#include "diagnostics/EventWindow.h"
#include "diagnostics/Report.h"
#include "diagnostics/TextFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

using namespace diag;

namespace
{
// Binary mode keeps each CR LF pair as written, which the byte-exact checks below need.
std::string readBytes(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a raw log entry of eight 32-bit words: timestamp and tick frequency, each split into low
// then high half, then type, param, and a word carrying the signed extra byte in bits 8 to 15 over
// a fixed low byte, then 0. The default frequency is 1 MHz, so one tick is one microsecond:
// entry(2500, …) lies 2.5 ms after zero.
EventLogEntry entry(std::int64_t timestamp, std::uint32_t type, std::uint32_t param,
                    std::int8_t extra = 0, std::int64_t frequency = 1000000)
{
    return {static_cast<std::uint32_t>(timestamp),
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(timestamp) >> 32),
            static_cast<std::uint32_t>(frequency),
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(frequency) >> 32),
            type,
            param,
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(extra)) << 8 | 0xAB,
            0};
}

// Fixture with simulated devices, JUCE set up for the event list component, and a temporary folder
// for the files each test writes.
class DiagnosticsDevice : public testsupport::SimDriverFixture
{
protected:
    sim::DeviceId plugNamed(const std::string& key, const std::string& name)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        return driver().plug(*sim::findProfile(key), options);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TempDir files;
};
} // namespace

// The tool opens every device when it builds its columns; the event log is read through
// those open handles.
static void openAll(const zhwlist& list)
{
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    for (const auto& device : list.getSnapshot())
        ASSERT_EQ(device->open(), 0);
}

TEST_F(DiagnosticsDevice, StatisticsCountersRecordAndReset)
{
    const auto id = plugNamed("kestrane12", "Dev A");
    // Counters are set on the simulated device before the list is built, so the first read already
    // sees them.
    auto& device = driver().device(id);
    device.setHwCounter(0, 7);   // overflows
    device.setHwCounter(1, 3);   // underruns
    device.setHwCounter(4, 256); // FIFO level
    device.setHwCounter(5, 55);
    device.setHwCounter(6, 9); // sync count
    const std::int64_t playbackMaximum = 2000;
    device.writeStatistics(statsblock::playbackMaximum, &playbackMaximum, 8);

    zhwlist list(0, nullptr);
    ASSERT_EQ(list.getNumDevices(), 1);
    zhw::Ptr dev = list.getSnapshot().front();
    ASSERT_EQ(dev->open(), 0);
    // The statistics block is read through an open handle; the device is opened just above.
    ASSERT_NE(dev->getStatisticsBlock(), nullptr);
    DeviceRequests requests(dev);

    std::uint32_t fifo = 0, p5 = 0, underruns = 0, overflows = 0, sync = 0;
    // readStatistics fills FIFO level, counter 5, underruns, overflows and sync, taken from
    // counters 4, 5, 1, 0 and 6, and returns 0 on success.
    ASSERT_EQ(requests.readStatistics(fifo, p5, underruns, overflows, sync), 0);
    EXPECT_EQ((std::vector<std::uint32_t>{fifo, p5, underruns, overflows, sync}),
              (std::vector<std::uint32_t>{256, 55, 3, 7, 9}));

    ColumnValues column;
    column.setHwStatistics(fifo, p5, underruns, overflows, sync);
    // The second argument turns ticks into milliseconds: 2000 × 0.001 = 2.000 msec; the FIFO level
    // shows as 256 / 1024 = 25 %.
    column.updateValueStrings(dev->getStatisticsBlock(), 0.001);
    EXPECT_EQ(column.text(2), "2.000 msec");
    EXPECT_EQ(column.text(24), "25 %");

    // resetStatistics clears both the device's counters and the driver's record, as the two checks
    // below show.
    requests.resetStatistics();
    ASSERT_EQ(requests.readStatistics(fifo, p5, underruns, overflows, sync), 0);
    EXPECT_EQ(underruns, 0u);
    EXPECT_EQ(overflows, 0u);
    EXPECT_EQ(sync, 0u);
    column.updateValueStrings(dev->getStatisticsBlock(), 0.001);
    EXPECT_EQ(column.text(2), "0.000 msec"); // the driver cleared its record

    // A device that is gone: the read fails and the outputs stay.
    driver().unplug(id);
    // A marker value first, so an unchanged fifo proves the failed read wrote nothing.
    fifo = 12345;
    EXPECT_NE(requests.readStatistics(fifo, p5, underruns, overflows, sync), 0);
    EXPECT_EQ(fifo, 12345u);
    // The handle is closed even though its device is gone.
    dev->close();
}

TEST_F(DiagnosticsDevice, EventTablesPerDeviceAndAggregate)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    const auto b = plugNamed("kestrane8", "Dev B");
    // Entries go in out of time order on purpose: A at 1000 (type 2, param 255, extra -3) and
    // 4000, B at 2500 then 500, so the tables must sort them by time.
    driver().device(a).appendEventLogEntry(entry(1000, 2, 255, -3));
    driver().device(a).appendEventLogEntry(entry(4000, 0, 1));
    driver().device(b).appendEventLogEntry(entry(2500, 23, 0xFFFFFFFF));
    driver().device(b).appendEventLogEntry(entry(500, 17, 16));

    zhwlist list(0, nullptr);
    ASSERT_EQ(list.getNumDevices(), 2);
    openAll(list);

    // The list stands newest first: the reverse of the driver's interface order.
    std::vector<std::string> listNames;
    for (int i = 0; i < list.getNumDevices(); ++i)
        listNames.push_back(list.getDevice(i)->getName().toStdString());
    // The list order decides B's index, so it is looked up rather than assumed.
    const int indexOfB = listNames[0] == "Dev B" ? 0 : 1;

    // A one-device table holds only that device's entries, in time order: 500, then 2500.
    EventTable one = buildEventTable(list, indexOfB);
    EXPECT_EQ(one.deviceNames, (std::vector<std::string>{"Dev B"}));
    ASSERT_EQ(one.rows.size(), 2u);
    EXPECT_EQ(one.cellText(0, 2), "0.500");
    // The delta is to the previous row, in ticks: 2500 − 500 = 2000. The param column is prefixed
    // with the device name and shown in hex.
    EXPECT_EQ(one.cellText(1, 3), "2000"); // 2000 ticks at 1 MHz
    EXPECT_EQ(one.cellText(1, 5), "Dev B:ffffffff");

    // Index -1 merges every device into one table in time order, with deltas across devices: 0,
    // 1000 − 500 = 500, 2500 − 1000 = 1500 and 4000 − 2500 = 1500. The index column shows the
    // extra byte in parentheses, and column 4 is empty in each row here.
    EventTable all = buildEventTable(list, -1);
    EXPECT_EQ(all.deviceNames, listNames);
    std::vector<std::string> rows;
    for (int i = 0; i < static_cast<int>(all.rows.size()); ++i)
        rows.push_back(all.cellText(i, 1) + " " + all.cellText(i, 2) + " " + all.cellText(i, 3) +
                       " " + all.cellText(i, 4) + "|" + all.cellText(i, 5) + " " +
                       all.cellText(i, 6));
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "0(0) 0.500 0 |Dev B:10 Clock adjust",
                        "1(-3) 1.000 500 |Dev A:ff Listen complete",
                        "2(0) 2.500 1500 |Dev B:ffffffff Debug counts",
                        "3(0) 4.000 1500 |Dev A:1 Listen attach",
                    }));

    // Re-sorting moves rows with their deltas; the index column numbers the new order.
    all.sortByDelta();
    // After sorting by delta the two 1500 rows come last; the row with delta 500 keeps its extra
    // byte -3 beside its new index.
    EXPECT_EQ(all.cellText(0, 3), "0");
    EXPECT_EQ(all.cellText(1, 3), "500");
    EXPECT_EQ(all.cellText(1, 1), "1(-3)");
    // sortByType orders by type number, type 0 first and type 23 last.
    all.sortByType();
    EXPECT_EQ(all.cellText(0, 6), "Listen attach");
    EXPECT_EQ(all.cellText(3, 6), "Debug counts");
}

TEST_F(DiagnosticsDevice, EventListHeaderSortsAndRowColours)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    // Types 5, 2 and 0 at ticks 100, 400 and 500 give the deltas 0, 300 and 100 in time order.
    driver().device(a).appendEventLogEntry(entry(100, 5, 0));
    driver().device(a).appendEventLogEntry(entry(400, 2, 0));
    driver().device(a).appendEventLogEntry(entry(500, 0, 0));
    zhwlist list(0, nullptr);
    openAll(list);
    EventList events(list, 0);
    ASSERT_EQ(events.getNumRows(), 3);
    auto order = [&]
    {
        std::string names;
        for (int i = 0; i < events.getNumRows(); ++i)
            names += events.getTable().cellText(i, 3) + ";";
        return names;
    };
    EXPECT_EQ(order(), "0;300;100;");
    // Index, Last Similar Delta and Param leave the rows alone.
    for (int column : {1, 4, 5})
    {
        // Columns 1, 4 and 5 are not sort keys; clicking their headers leaves the rows as they
        // were.
        events.sortOrderChanged(column, false);
        EXPECT_EQ(order(), "0;300;100;") << column;
    }
    events.sortOrderChanged(3, false); // always ascending, whatever the header shows
    EXPECT_EQ(order(), "0;100;300;");
    // Sorting by the time column restores time order whichever direction the header asks for.
    events.sortOrderChanged(2, true);
    events.sortOrderChanged(2, false);
    EXPECT_EQ(order(), "0;300;100;");

    // Type 2 (row 1 in time order) is pink unless selected; selected rows are light blue.
    auto background = [&](int row, bool selected)
    {
        // Paints one row background into a small cleared image and samples one pixel of it.
        juce::Image image(juce::Image::ARGB, 4, 4, true);
        juce::Graphics g(image);
        events.paintRowBackground(g, row, 4, 4, selected);
        return image.getPixelAt(1, 1);
    };
    EXPECT_EQ(background(0, false), juce::Colours::white);
    EXPECT_EQ(background(1, false), juce::Colour(255, 192, 203));
    // The selection colour takes precedence over the type colour.
    EXPECT_EQ(background(1, true), juce::Colour(0xFFADD8E6));
    EXPECT_EQ(background(0, true), juce::Colour(0xFFADD8E6));
}

TEST_F(DiagnosticsDevice, EventLogEndsAtMarkOrFailure)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    zhwlist list(0, nullptr);
    openAll(list);
    // An open device with no entries gives an empty table that still lists its name.
    EventTable empty = buildEventTable(list, 0);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.deviceNames, (std::vector<std::string>{"Dev A"}));

    for (int i = 0; i < 3; ++i)
        driver().device(a).appendEventLogEntry(entry(i * 10, 99, 0));
    EventTable three = buildEventTable(list, 0);
    ASSERT_EQ(three.rows.size(), 3u);
    // A type with no name shows as "Unknown event" followed by its number.
    EXPECT_EQ(three.cellText(0, 6), "Unknown event 99");

    // The device leaves: the request fails, the name is still added.
    zhw::Ptr dev = list.getSnapshot().front();
    driver().unplug(a);
    // Requests through the handle taken before the unplug must now fail.
    DeviceRequests requests(dev);
    EventTable gone;
    gone.loadEvents(requests, 0);
    EXPECT_TRUE(gone.rows.empty());
    EXPECT_EQ(gone.deviceNames.size(), 1u);
}

TEST_F(DiagnosticsDevice, EventFileLinesChunksAndCancel)
{
    EventTable table;
    // A file line holds the six-digit index, the time from the top row in msec, the delta,
    // "device:param" and the type name, and ends in CR LF.
    table.deviceNames = {"Dev"};
    EventRecord r;
    r.tickFrequency = 1000000;
    r.type = 0;
    r.param = 5;
    table.rows.push_back(r);
    const juce::File file(files.path() + "/events.txt");
    // Both the cancel and the progress callbacks may be null.
    writeEventFile(table, file, nullptr, nullptr);
    EXPECT_EQ(readBytes(file), "000000,0.000,0,Dev:5,Listen attach\r\n");

    // Sorted by type: later rows may lie before the top row in time.
    table.rows.clear();
    for (int i = 0; i < 3; ++i)
    {
        // Timestamps 3000, 2000 and 1000 at 1 MHz put rows 1 and 2 at −1.000 and −2.000 msec from
        // the top row.
        r.timestamp = 1000 * (3 - i);
        r.timeDelta = -1000;
        r.type = static_cast<std::uint32_t>(i);
        // The file writes param as signed decimal, so 0x80000000 appears as -2147483648; the row
        // with 0xFFFFFFFF is written with an empty param field.
        r.param = i == 1 ? 0xFFFFFFFFu : 0x80000000u;
        table.rows.push_back(r);
    }
    writeEventFile(table, file, nullptr, nullptr);
    EXPECT_EQ(readBytes(file), "000000,0.000,-1000,Dev:-2147483648,Listen attach\r\n"
                               "000001,-1.000,-1000,,Listen attach completion\r\n"
                               "000002,-2.000,-1000,Dev:-2147483648,Listen complete\r\n");

    // 600 rows, cancelled before row 300: rows 0..299 are all written, and the progress
    // saw each row handled.
    table.rows.assign(600, r);
    int progressCalls = 0;
    double lastProgress = -1;
    // The cancel callback first returns true on its 301st call, after rows 0 to 299 were written.
    int asked = 0;
    writeEventFile(
        table, file, [&] { return ++asked > 300; },
        [&](double p)
        {
            ++progressCalls;
            lastProgress = p;
        });
    const std::string written = readBytes(file);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 300);
    EXPECT_EQ(written.rfind("000000,", 0), 0u);
    EXPECT_NE(written.find("000299,"), std::string::npos);
    EXPECT_EQ(written.find("000300,"), std::string::npos);
    EXPECT_EQ(progressCalls, 300);
    // Progress is reported once per row as its index over the row count; the last call, for row
    // 299, gives 299 / 600.
    EXPECT_DOUBLE_EQ(lastProgress, 299.0 / 600.0);

    // An empty table leaves an empty file.
    EXPECT_TRUE(writeEventFile(EventTable{}, file, nullptr, nullptr));
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getSize(), 0);
}

TEST_F(DiagnosticsDevice, EventFileOnAFullDiskFailsAndKeepsThePreviousFile)
{
    EventTable table;
    table.deviceNames = {"Dev"};
    EventRecord r;
    r.tickFrequency = 1000000;
    table.rows.assign(600, r);
    const juce::File file(files.path() + "/events.txt");
    ASSERT_TRUE(writeEventFile(table, file, nullptr, nullptr));
    const std::string previous = readBytes(file);
    table.rows.assign(2000, r);
    {
        // The limit equals the old file's size, so the 2000-row file cannot be written; the call
        // fails, the old file is unchanged and no other file is left in the folder.
        testsupport::FileSizeLimit full(static_cast<rlim_t>(previous.size()));
        EXPECT_FALSE(writeEventFile(table, file, nullptr, nullptr));
    }
    EXPECT_EQ(readBytes(file), previous);
    EXPECT_EQ(juce::File(files.path())
                  .getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                         juce::File::ignoreHiddenFiles),
              1);
}

TEST(DiagnosticsFiles, EventLinesWithExtremeTimeStamps)
{
    // Time stamps at both ends of the 64-bit range: the differences wrap as 64-bit numbers
    // instead of overflowing.
    EventTable table;
    table.deviceNames = {"Dev"};
    EventRecord r;
    // At one tick a second, a tick is 1000.000 msec in the time column and 1000000 in the delta
    // column.
    r.tickFrequency = 1;
    for (std::int64_t stamp : {std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), std::int64_t{0}})
    {
        r.timestamp = stamp;
        table.rows.push_back(r);
    }
    // Row 1 lies max − min from the top row, which wraps to −1 tick, −1000 msec; row 2 lies 0 −
    // min, which wraps to min itself.
    table.computeDeltas();
    EXPECT_EQ(table.fileLine(0), "000000,0.000,0,Dev:0,Listen attach");
    EXPECT_EQ(table.fileLine(1), "000001,-1000.000,-1000000,Dev:0,Listen attach");
    EXPECT_EQ(table.fileLine(2),
              "000002,-9223372036854775808000.000,-9223372036854775808000000,Dev:0,Listen attach");
    // Every cell of these rows formats without throwing.
    for (int row = 0; row < 3; ++row)
        for (int column = 1; column <= 6; ++column)
            EXPECT_NO_THROW(table.cellText(row, column));
}

TEST_F(DiagnosticsDevice, EventListFillsBelowItsRowsWithWhite)
{
    const auto a = plugNamed("kestrane12", "Dev A");
    driver().device(a).appendEventLogEntry(entry(100, 5, 0));
    zhwlist list(0, nullptr);
    openAll(list);
    EventList events(list, 0);
    events.setBounds(0, 0, 400, 300);
    // One row in a 300-pixel-tall list: the pixel at y = 280 lies below it, in the area the list
    // paints itself.
    const juce::Image image = events.createComponentSnapshot(events.getLocalBounds());
    EXPECT_EQ(image.getPixelAt(200, 280), juce::Colours::white);
}

TEST(DiagnosticsFiles, DefaultEventFileNameHasNoColons)
{
    // juce::Time counts months from zero; the hour shows on a 12-hour clock, with underscores
    // where the time would have colons.
    const juce::String name = defaultEventFileName(juce::Time(2026, 0, 5, 14, 3, 9));
    EXPECT_FALSE(name.containsChar(':'));
    EXPECT_TRUE(name.startsWith("Tallyscope event log 5 Jan 2026 2_03_09"));
    EXPECT_TRUE(name.endsWith(".txt"));
}

TEST(DiagnosticsFiles, ReportAppendedByteExact)
{
    testsupport::TempDir dir;
    const juce::File file(dir.path() + "/" + reportFileName);

    HwInfoCaps plain;
    plain.setWord(hwinfo::armVersion, 0x01020310);
    HwInfoCaps both;
    both.setWord(hwinfo::flags, (1u << 4) | (1u << 5));
    both.setWord(hwinfo::armVersion, 0x05070300);
    both.setWord(hwinfo::dspVersion, 0x03000000);
    both.setWord(hwinfo::fpgaVersion, 0x0302000F);
    ColumnValues values;
    values.setHwStatistics(512, 0, 4, 2, 1);
    // With no record, every time row reads 0.000 msec; of the counters only underruns (4) and
    // overflows (2) appear in the report.
    values.updateValueStrings(nullptr, 0.001);

    // Zero, one and two controllers cover the plural header with no lines, the singular line, and
    // the plural header with indented lines.
    for (std::size_t controllers : {0u, 1u, 2u})
    {
        SCOPED_TRACE(controllers);
        file.deleteFile();
        ReportHeader header;
        header.now = juce::Time(2026, 0, 5, 14, 3, 9);
        for (std::size_t i = 0; i < controllers; ++i)
            header.controllers.push_back("PCI\\VEN_104C&DEV_8023\\" + std::to_string(i));
        header.sampleRate = 48000;
        header.bufferSize = 256;
        header.bufferTimeText = "5.333 msec";
        // A report is the header, one block per device, then the trailer; appendText adds it to
        // the end of the file.
        std::string text = reportHeaderText(header);
        appendReportBlock(text, "Dev A", plain, values);
        appendReportBlock(text, "Dev B", both, values);
        text += reportTrailer;
        ASSERT_TRUE(appendText(file, text));
        ASSERT_TRUE(appendText(file, text)); // a second Save appends a second report

        std::string controllerLines;
        // One controller fits on the header line; any other count gives the count and then one
        // indented line per controller.
        if (controllers == 1)
            controllerLines = "1394 controller: PCI\\VEN_104C&DEV_8023\\0\r\n";
        else
        {
            controllerLines = "1394 controllers: " + std::to_string(controllers) + "\r\n";
            for (std::size_t i = 0; i < controllers; ++i)
                controllerLines += "     PCI\\VEN_104C&DEV_8023\\" + std::to_string(i) + "\r\n";
        }
        // Each device block lists no FIFO or sync line, only the record times and the two error
        // counts.
        const std::string stats = "   Playback count:             0\r\n"
                                  "   Playback max time:          0.000 msec\r\n"
                                  "   Playback average time:      0.000 msec\r\n"
                                  "\r\n"
                                  "   Record count:               0\r\n"
                                  "   Record max time:            0.000 msec\r\n"
                                  "   Record average time:        0.000 msec\r\n"
                                  "\r\n"
                                  "   ASIO wakeup max time:       0.000 msec\r\n"
                                  "   ASIO wakeup average time:   0.000 msec\r\n"
                                  "\r\n"
                                  "   ASIO host max time:         0.000 msec\r\n"
                                  "   ASIO host average time:     0.000 msec\r\n"
                                  "\r\n"
                                  "   Buffer offset max time:     0.000 msec\r\n"
                                  "   Buffer offset min time:     0.000 msec\r\n"
                                  "   Buffer offset average time: 0.000 msec\r\n"
                                  "\r\n"
                                  "   Underruns:                  4\r\n"
                                  "   Overflows:                  2\r\n"
                                  "\r\n"
                                  "\r\n";
        const std::string report = std::string(80, '-') + "\r\n" +
                                   "Tallyscope report\r\n"
                                   "5 Jan 2026 2:03:09pm\r\n" +
                                   controllerLines +
                                   "\r\n"
                                   "Sample rate:              48000\r\n"
                                   "Buffer size:              256\r\n"
                                   "Nominal buffer time:      5.333 msec\r\n"
                                   "\r\n"
                                   "Dev A\r\n"
                                   "ARM code: 1.2.3.1\r\n"
                                   "\r\n" +
                                   stats +
                                   "Dev B\r\n"
                                   "ARM code: 5.7.3\r\n"
                                   "DSP code: 3.0\r\n"
                                   "FPGA code: 3.2\r\n"
                                   "\r\n" +
                                   stats + "\r\n\r\n";
        EXPECT_EQ(readBytes(file), report + report);
    }

    // A folder that does not exist: nothing written, failure reported.
    EXPECT_FALSE(appendText(juce::File(dir.path() + "/missing/report.txt"), "x\n"));
    // A full disk: failure reported, the reports saved before are kept whole.
    const std::string saved = readBytes(file);
    {
        // The limit leaves 10 bytes past the file, less than the 100-byte append, so the append
        // fails and the saved reports stay as they were.
        testsupport::FileSizeLimit full(static_cast<rlim_t>(saved.size()) + 10);
        EXPECT_FALSE(appendText(file, std::string(100, 'x')));
    }
    EXPECT_EQ(readBytes(file), saved);
}

TEST(DiagnosticsFiles, CrLfOnlyForLoneLineFeeds)
{
    // Only a line feed without a carriage return before it gains one; an existing CR LF stays a
    // single pair.
    EXPECT_EQ(withCrLf("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
    EXPECT_EQ(withCrLf("\n"), "\r\n");
}
