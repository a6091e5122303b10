// The driver's timing record, the device's streaming counters, the 28 rows that show
// them, and one device's column of values and texts.
#pragma once

#include "platform/DebugOutput.h"

#include <array>
#include <cstdint>
#include <string>

namespace diag
{
// Byte offsets in the driver's StatisticsBlock (little-endian, not necessarily aligned).
namespace statsblock
{
constexpr std::uint32_t playbackAverage = 0x00;
constexpr std::uint32_t playbackMaximum = 0x08;
constexpr std::uint32_t recordAverage = 0x18;
constexpr std::uint32_t recordMaximum = 0x20;
constexpr std::uint32_t asioWakeupAverage = 0x48;
constexpr std::uint32_t asioWakeupMaximum = 0x50;
constexpr std::uint32_t asioHostAverage = 0x60;
constexpr std::uint32_t asioHostMaximum = 0x68;
constexpr std::uint32_t playbackBufferCount = 0x7C;
constexpr std::uint32_t recordBufferCount = 0x80;
constexpr std::uint32_t bufferOffsetAverage = 0x84;
constexpr std::uint32_t bufferOffsetMaximum = 0x8C;
constexpr std::uint32_t bufferOffsetMinimum = 0x94;
constexpr std::uint32_t size = 156;
constexpr std::int64_t noMaximum = INT64_MIN;
constexpr std::int64_t noMinimum = INT64_MAX;
} // namespace statsblock

constexpr int statsRowCount = 28;

struct StatsRow
{
    const char* title; // null for a gap
    bool isValueRow;
    const char* format; // printf format of the value, value rows only
};

extern const std::array<StatsRow, statsRowCount> statsRowTable;

// The values and texts of one device's column.
class ColumnValues
{
public:
    // Rows 1-3, 6-8, 11-12, 15-16 and 19-21 from the record; nothing when it is null. A
    // read that fails (the mapping went away) stops the conversion there.
    void convertStatistics(const void* record, double msPerTick);
    void setHwStatistics(std::uint32_t fifoLevel, std::uint32_t p5, std::uint32_t underruns,
                         std::uint32_t overflows, std::uint32_t syncCount);
    // convertStatistics, then the texts of all value rows.
    void updateValueStrings(const void* record, double msPerTick);

    double value(int row) const { return values[static_cast<std::size_t>(row)]; }
    const std::string& text(int row) const { return texts[static_cast<std::size_t>(row)]; }

private:
    std::array<double, statsRowCount> values{};
    std::array<std::string, statsRowCount> texts{};
};

// "major.minor[.bits15-8][.bits7-4]" of a firmware version word.
std::string formatReportVersion(std::uint32_t version);

using platform::formatText;
} // namespace diag
