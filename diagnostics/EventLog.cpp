/*
 * Turns each device's driver event log into an EventTable and writes it out as text.
 * buildEventTable takes a counted snapshot of the list and loads one device or all of them. Each
 * entry's time stamp, tick frequency, type and parameter are stored with a device byte that
 * indexes deviceNames. The table is then sorted by time and its deltas computed. cellText and
 * fileLine turn ticks into milliseconds or microseconds using each row's own frequency, and
 * writeEventFile writes the lines in batches and commits them through safefile::Writer.
 */
#include "diagnostics/EventLog.h"

#include "device/zhwlist.h"
#include "diagnostics/Statistics.h"
#include "platform/SafeFile.h"

#include <algorithm>

namespace diag
{
const std::array<const char*, 24> eventTypeNames = {
    "Listen attach",
    "Listen attach completion",
    "Listen complete",
    "Listen detach",
    "Listen detach completion",
    "Talk attach",
    "Talk filled",
    "Talk pack",
    "Talk attach completion",
    "Talk complete",
    "Talk detach",
    "Talk detach completion",
    "User client event",
    "Isoc Q DPC signaled",
    "Isoc Q DPC",
    "Listen complete startup A",
    "Listen complete startup B",
    "Clock adjust",
    "Clock no adjust",
    "Listen buffer adjust",
    "Buffer state",
    "FIFO count",
    "User audio output ready",
    "Debug counts",
};

// The table holds 24 names, so only types 0 to 23 get a name. Type 30, for instance, gives
// "Unknown event 30".
std::string eventTypeName(std::uint32_t type)
{
    // Nothing bounds what the driver sends: an unknown type shows its number.
    if (type < eventTypeNames.size())
        return eventTypeNames[type];
    return formatText("Unknown event %u", type);
}

void EventTable::loadEvents(DeviceRequests& device, std::uint8_t deviceByte)
{
    for (std::uint32_t index = 0; index < static_cast<std::uint32_t>(maxEventLogEntries); ++index)
    {
        EventLogEntry entry{};
        // Element 4 holds the type, and the end mark in that field stops the load.
        if (device.readEventLogEntry(index, entry) != 0 || entry[4] == endOfLog)
            break;
        EventRecord row;
        // The 64-bit stamp is built as high word then low word. entry[1] = 1 with entry[0] = 5
        // gives 4294967301.
        row.timestamp =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(entry[1]) << 32 | entry[0]);
        row.tickFrequency =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(entry[3]) << 32 | entry[2]);
        row.type = entry[4];
        row.param = entry[5];
        row.deviceIndex = deviceByte;
        // Bits 8 to 15 of element 6 are read as a signed byte, so 0xFF00 gives -1.
        row.extra = static_cast<std::int8_t>(static_cast<std::uint8_t>(entry[6] >> 8));
        rows.push_back(row);
    }
    // A name is pushed even when no entry was loaded. In the all-devices case this keeps name i
    // matching device byte i.
    deviceNames.push_back(device.device().getName().toStdString());
}

void EventTable::sortByTime()
{
    // std::sort is not stable, so rows with equal stamps may come out in any order.
    std::sort(rows.begin(), rows.end(),
              [](const EventRecord& a, const EventRecord& b) { return a.timestamp < b.timestamp; });
}

void EventTable::sortByDelta()
{
    // The deltas are not recomputed here, so each row keeps its delta to its predecessor in time
    // order.
    std::sort(rows.begin(), rows.end(),
              [](const EventRecord& a, const EventRecord& b) { return a.timeDelta < b.timeDelta; });
}

void EventTable::sortByType()
{
    // A plain comparison of the types: the difference as a signed 32-bit number is not a
    // strict weak order for types more than 2^31 apart, which std::sort must not be given.
    std::sort(rows.begin(), rows.end(),
              [](const EventRecord& a, const EventRecord& b) { return a.type < b.type; });
}

void EventTable::computeDeltas()
{
    // The subtraction is unsigned, so it wraps instead of overflowing a signed value. Stamps 100
    // then 250 give 150.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].timeDelta =
            i == 0 ? 0
                   : static_cast<std::int64_t>(static_cast<std::uint64_t>(rows[i].timestamp) -
                                               static_cast<std::uint64_t>(rows[i - 1].timestamp));
}

std::string EventTable::deviceName(std::uint8_t index) const
{
    return index < deviceNames.size() ? deviceNames[index] : std::string();
}

std::string EventTable::cellText(int row, int columnId) const
{
    const EventRecord& r = rows[static_cast<std::size_t>(row)];
    const double frequency = static_cast<double>(r.tickFrequency);
    switch (columnId)
    {
    case 1:
        // Column 1 shows the row number with extra in parentheses, for example "5(-1)". Column 4
        // and any unknown id give an empty cell.
        return formatText("%d(%d)", row, static_cast<int>(r.extra));
    case 2:
        // Milliseconds: 3,000,000 ticks at 10,000,000 Hz gives 300.000.
        return formatText("%.3f", static_cast<double>(r.timestamp) * 1000.0 / frequency);
    case 3:
        // Microseconds: a delta of 1,500 ticks at 10,000,000 Hz gives 150.
        return formatText("%.0f", static_cast<double>(r.timeDelta) * 1000000.0 / frequency);
    case 5:
        return deviceName(r.deviceIndex) + formatText(":%x", r.param);
    case 6:
        return eventTypeName(r.type);
    default:
        return {};
    }
}

std::string EventTable::fileLine(int row) const
{
    const EventRecord& r = rows[static_cast<std::size_t>(row)];
    // File times are measured from the top row in the current order, while cellText shows absolute
    // times. rows must not be empty.
    const EventRecord& top = rows.front();
    const double frequency = static_cast<double>(r.tickFrequency);
    std::string line = formatText("%06d,", row);
    // Two's-complement difference, as for the deltas: the driver's time stamps may lie
    // anywhere in the 64-bit range.
    const auto sinceTop = static_cast<std::int64_t>(static_cast<std::uint64_t>(r.timestamp) -
                                                    static_cast<std::uint64_t>(top.timestamp));
    line += formatText("%.3f,", static_cast<double>(sinceTop) * 1000.0 / frequency);
    line += formatText("%.0f,", static_cast<double>(r.timeDelta) * 1000000.0 / frequency);
    // The parameter is printed in decimal here and in hex in cellText. The value 0xFFFFFFFF leaves
    // the device field empty, giving lines such as "000003,1.250,150,,Talk pack".
    if (r.param != 0xFFFFFFFFu)
        line += deviceName(r.deviceIndex) + formatText(":%d,", static_cast<int>(r.param));
    else
        line += ",";
    line += eventTypeName(r.type);
    return line;
}

EventTable buildEventTable(zhwlist& list, int deviceIndex)
{
    EventTable table;
    // Counted references: a device that leaves meanwhile stays valid until loaded.
    std::vector<zhw::Ptr> devices = list.getSnapshot();
    if (deviceIndex < 0)
    {
        for (std::size_t i = 0; i < devices.size(); ++i)
        {
            DeviceRequests requests(devices[i]);
            table.loadEvents(requests, static_cast<std::uint8_t>(i));
        }
    }
    else if (static_cast<std::size_t>(deviceIndex) < devices.size())
    {
        DeviceRequests requests(devices[static_cast<std::size_t>(deviceIndex)]);
        table.loadEvents(requests, 0);
    }
    table.sortByTime();
    table.computeDeltas();
    return table;
}

bool writeEventFile(const EventTable& table, const juce::File& file,
                    const std::function<bool()>& shouldStop,
                    const std::function<void(double)>& progress)
{
    safefile::Writer writer(file);
    const int n = static_cast<int>(table.rows.size());
    std::string pending;
    for (int i = 0; i < n; ++i)
    {
        if (shouldStop && shouldStop())
            break;
        // Progress runs from 0 to (n - 1) / n and never reports 1 here.
        if (progress)
            progress(static_cast<double>(i) / n);
        pending += table.fileLine(i);
        pending += "\r\n";
        // Row 0 is written alone, then rows 1 to 256 when i reaches 256, and so on.
        if (i % 256 == 0)
        {
            writer.write(pending);
            pending.clear();
        }
    }
    // A failed chunk fails the whole file: the commit then leaves the previous one alone.
    writer.write(pending);
    return writer.commit();
}

juce::String defaultEventFileName(const juce::Time& now)
{
    juce::String name = "Tallyscope event log " + now.toString(true, true, true, false) + ".txt";
    // Times contain ':', which cannot appear in a Windows file name. createLegalFileName then
    // drops any other characters a file name cannot hold.
    return juce::File::createLegalFileName(name.replaceCharacter(':', '_'));
}
} // namespace diag
