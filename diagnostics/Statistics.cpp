/*
 * Turns the driver's statistics record and the device's counters into one column of numbers and
 * display texts. statsRowTable lays out the 28 rows, headings and gaps included. convertStatistics
 * fills the timing rows from the record, and setHwStatistics fills the firmware rows.
 * updateValueStrings converts the record and then formats every value row with that row's format.
 * Values persist between calls, so a row that is not refreshed keeps its previous number.
 */
#include "diagnostics/Statistics.h"

#include "platform/GuardedRead.h"

namespace diag
{
namespace
{
// Counts print with no decimals and times with three: 1.5 gives "1.500 msec".
constexpr const char* count = "%.0f";
constexpr const char* msec = "%0.3f msec";
} // namespace

// Positions matter. Headings sit at 0, 5, 10, 14, 18 and 23, and gaps at 4, 9, 13, 17 and 22. The
// row numbers used by convertStatistics, setHwStatistics and the report all refer to these
// positions.
const std::array<StatsRow, statsRowCount> statsRowTable = {{
    {"Playback", false, nullptr},      {"Buffer count", true, count},
    {"Maximum time", true, msec},      {"Average time", true, msec},
    {nullptr, false, nullptr},         {"Record", false, nullptr},
    {"Buffer count", true, count},     {"Maximum time", true, msec},
    {"Average time", true, msec},      {nullptr, false, nullptr},
    {"ASIO wakeup", false, nullptr},   {"Maximum time", true, msec},
    {"Average time", true, msec},      {nullptr, false, nullptr},
    {"ASIO host", false, nullptr},     {"Maximum time", true, msec},
    {"Average time", true, msec},      {nullptr, false, nullptr},
    {"Buffer offset", false, nullptr}, {"Maximum time", true, msec},
    {"Minimum time", true, msec},      {"Average time", true, msec},
    {nullptr, false, nullptr},         {"Firmware", false, nullptr},
    {"FIFO level", true, "%.0f %%"},   {"Overflow", true, count},
    {"Underrun", true, count},         {"Sync count", true, count},
}};

namespace
{
// One little-endian field of the record through the guarded read.
template <typename T> bool readField(const void* record, std::uint32_t offset, T& value)
{
    std::uint8_t bytes[sizeof(T)];
    if (!platform::guardedRead(static_cast<const std::uint8_t*>(record) + offset, bytes,
                               sizeof(bytes)))
        return false;
    // Bytes are assembled low byte first whatever the host's byte order. For example, 10 27 00 00
    // read as int32 gives 0x2710, which is 10000.
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        raw |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    value = static_cast<T>(raw);
    return true;
}
} // namespace

void ColumnValues::convertStatistics(const void* record, double msPerTick)
{
    if (record == nullptr)
        return;
    // The driver may unmap the record at any time: every field is read through the
    // guard, and the first failing read ends the conversion with what was written so far.
    std::int64_t recordAverage = 0;
    // Read first because both row 8 and the negative-offset test below need it.
    if (!readField(record, statsblock::recordAverage, recordAverage))
        return;
    auto time = [&](int row, std::uint32_t offset)
    {
        std::int64_t ticks = 0;
        if (!readField(record, offset, ticks))
            return false;
        values[static_cast<std::size_t>(row)] = static_cast<double>(ticks) * msPerTick;
        return true;
    };
    auto counter = [&](int row, std::uint32_t offset)
    {
        std::int32_t n = 0;
        if (!readField(record, offset, n))
            return false;
        values[static_cast<std::size_t>(row)] = n;
        return true;
    };
    if (!counter(1, statsblock::playbackBufferCount) || !time(2, statsblock::playbackMaximum) ||
        !time(3, statsblock::playbackAverage) || !counter(6, statsblock::recordBufferCount) ||
        !time(7, statsblock::recordMaximum))
        return;
    values[8] = static_cast<double>(recordAverage) * msPerTick;
    if (!time(11, statsblock::asioWakeupMaximum) || !time(12, statsblock::asioWakeupAverage) ||
        !time(15, statsblock::asioHostMaximum) || !time(16, statsblock::asioHostAverage))
        return;
    std::int64_t maximum = 0, average = 0, minimum = 0;
    if (!readField(record, statsblock::bufferOffsetMaximum, maximum) ||
        !readField(record, statsblock::bufferOffsetAverage, average) ||
        !readField(record, statsblock::bufferOffsetMinimum, minimum))
        return;
    // The driver's no-maximum marker is shown as 0 instead of a huge negative time.
    if (maximum == statsblock::noMaximum)
        maximum = 0;
    // An offset of more than half a record period is a negative offset. Wrapping 64-bit
    // arithmetic, as the driver's own numbers would wrap.
    if (average > (recordAverage >> 1))
    {
        // Example: with a record average of 1000 ticks, an offset average of 900 is above 500. So
        // 900 becomes -100, a maximum of 950 becomes -50 and a minimum of 800 becomes -200. The
        // subtraction runs on unsigned values, so it wraps instead of overflowing a signed type.
        auto wrap = [recordAverage](std::int64_t v)
        {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) -
                                             static_cast<std::uint64_t>(recordAverage));
        };
        maximum = wrap(maximum);
        average = wrap(average);
        minimum = wrap(minimum);
    }
    values[19] = static_cast<double>(maximum) * msPerTick;
    values[21] = static_cast<double>(average) * msPerTick;
    // The no-minimum marker leaves row 20 as it was.
    if (minimum != statsblock::noMinimum)
        values[20] = static_cast<double>(minimum) * msPerTick;
}

void ColumnValues::setHwStatistics(std::uint32_t fifoLevel, std::uint32_t p5,
                                   std::uint32_t underruns, std::uint32_t overflows,
                                   std::uint32_t syncCount)
{
    (void)p5;
    // Example: a level of 512 gives 50, printed as "50 %". Overflows and underruns go to rows 25
    // and 26, following the row titles and not the parameter order.
    values[24] = static_cast<double>(fifoLevel) * 0.09765625; // 1024 is 100 %
    values[25] = overflows;
    values[26] = underruns;
    values[27] = syncCount;
}

void ColumnValues::updateValueStrings(const void* record, double msPerTick)
{
    convertStatistics(record, msPerTick);
    // Heading and gap rows keep empty texts. Rows 24 to 27 are formatted from whatever
    // setHwStatistics last stored, so call it first to show fresh counters.
    for (std::size_t row = 0; row < statsRowTable.size(); ++row)
        if (statsRowTable[row].isValueRow)
            texts[row] = formatText(statsRowTable[row].format, values[row]);
}

std::string formatReportVersion(std::uint32_t version)
{
    // Example: 0x05070300 gives "5.7.3" and 0x05070000 gives "5.7". Bits 3-0 are never shown.
    std::string text = formatText("%d.%d", static_cast<int>(version >> 24),
                                  static_cast<int>((version >> 16) & 0xFF));
    if (((version >> 8) & 0xFF) != 0)
        text += formatText(".%d", static_cast<int>((version >> 8) & 0xFF));
    if (((version >> 4) & 0xF) != 0)
        text += formatText(".%d", static_cast<int>((version >> 4) & 0xF));
    return text;
}
} // namespace diag
