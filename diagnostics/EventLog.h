// The driver's event log as table rows, and the text file a table is saved to.
#pragma once

#include "diagnostics/DeviceRequests.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class zhwlist;

namespace diag
{
struct EventRecord
{
    std::int64_t timestamp = 0;
    std::int64_t tickFrequency = 0;
    std::int64_t timeDelta = 0;
    std::uint32_t type = 0;
    std::uint32_t param = 0;
    std::uint8_t deviceIndex = 0;
    std::int8_t extra = 0;
};

constexpr int maxEventLogEntries = 16384;
constexpr std::uint32_t endOfLog = 0xFFFFFFFFu;
extern const std::array<const char*, 24> eventTypeNames;
// The name of a type; types past the table have no name of their own.
std::string eventTypeName(std::uint32_t type);

// The rows of one table and the names of the devices they came from.
struct EventTable
{
    std::vector<EventRecord> rows;
    std::vector<std::string> deviceNames;

    // Appends one device's log (up to the end mark, a failed request or 16,384 entries)
    // and its name.
    void loadEvents(DeviceRequests& device, std::uint8_t deviceByte);
    void sortByTime();
    void sortByDelta();
    void sortByType();
    // Deltas between neighbours in the current (time) order; the top row gets 0.
    void computeDeltas();

    // Cell texts of the list's columns 1..6.
    std::string cellText(int row, int columnId) const;
    // One line of the event file, without its CR LF.
    std::string fileLine(int row) const;
    std::string deviceName(std::uint8_t index) const;
};

// Builds the table of one device (index >= 0) or of all devices of the list (-1):
// loading, time order and deltas.
EventTable buildEventTable(zhwlist& list, int deviceIndex);

// Writes the table to `file` in the current row order: row 0, rows 1-256, 257-512, ...
// and the rest, stopping before a row when shouldStop says so (what was handled is still
// written). progress gets i / n. The rows go to a new file beside the target, which
// replaces it only when every write and the close succeeded: false, with the previous
// file intact, when anything failed.
bool writeEventFile(const EventTable& table, const juce::File& file,
                    const std::function<bool()>& shouldStop,
                    const std::function<void(double)>& progress);

// "Tallyscope event log <date and time>.txt" with ':' as '_' and made a legal file name.
juce::String defaultEventFileName(const juce::Time& now);
} // namespace diag
