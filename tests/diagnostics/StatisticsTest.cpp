/*
 * Tests how ColumnValues turns a driver statistics record and firmware counters into the text of
 * each statistics row, and how report version words are formatted. Each test builds a Record, a
 * zeroed image whose buffer-offset maximum and minimum hold their no-sample marks, writes fields
 * at the driver's offsets and passes it to updateValueStrings with a milliseconds-per-tick factor;
 * setHwStatistics supplies the counters separately. Rows are then read back by index with text().
 * A ColumnValues keeps a row's earlier text when the minimum holds its mark or a field cannot be
 * read, so some tests update one object twice.
 */
#include "diagnostics/Statistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace diag;

namespace
{
// A StatisticsBlock image built field by field at the driver's offsets.
struct Record
{
    std::uint8_t bytes[statsblock::size] = {};

    Record()
    {
        put64(statsblock::bufferOffsetMaximum, statsblock::noMaximum);
        put64(statsblock::bufferOffsetMinimum, statsblock::noMinimum);
    }
    // Fields are copied in host byte order, as the driver's record is read.
    void put64(std::uint32_t offset, std::int64_t v) { std::memcpy(bytes + offset, &v, 8); }
    void put32(std::uint32_t offset, std::uint32_t v) { std::memcpy(bytes + offset, &v, 4); }
};

// Despite the name, the factor turns ticks into milliseconds: a 1 MHz tick is 0.001 msec.
constexpr double usPerTick = 0.001; // a counter of 1 MHz
} // namespace

TEST(Statistics, RowTableShape)
{
    int valueRows = 0;
    for (const auto& row : statsRowTable)
        valueRows += row.isValueRow ? 1 : 0;
    // 17 rows carry values; the others are titles or blank lines.
    EXPECT_EQ(valueRows, 17);
    EXPECT_STREQ(statsRowTable[18].title, "Buffer offset");
    EXPECT_EQ(statsRowTable[22].title, nullptr);
    EXPECT_STREQ(statsRowTable[24].format, "%.0f %%");
}

TEST(Statistics, TimesAndCounts)
{
    Record r;
    r.put64(statsblock::playbackAverage, 1500);
    r.put64(statsblock::playbackMaximum, 2667);
    r.put64(statsblock::recordAverage, 5333);
    r.put64(statsblock::recordMaximum, 6000);
    r.put64(statsblock::asioWakeupAverage, 10);
    r.put64(statsblock::asioWakeupMaximum, 20);
    r.put64(statsblock::asioHostAverage, 30);
    r.put64(statsblock::asioHostMaximum, 40);
    // Counts are read as signed 32-bit numbers, so 0xFFFFFFFF shows as -1.
    r.put32(statsblock::playbackBufferCount, 0xFFFFFFFFu); // signed: -1
    r.put32(statsblock::recordBufferCount, 1234);

    ColumnValues c;
    // 2667 ticks × 0.001 = 2.667 msec; each pair of time rows is maximum, then average.
    c.updateValueStrings(r.bytes, usPerTick);
    const std::pair<int, const char*> expected[] = {
        {1, "-1"},
        {2, "2.667 msec"},
        {3, "1.500 msec"},
        {6, "1234"},
        {7, "6.000 msec"},
        {8, "5.333 msec"},
        {11, "0.020 msec"},
        {12, "0.010 msec"},
        {15, "0.040 msec"},
        {16, "0.030 msec"},
        // No offset sample yet: maximum reads 0, minimum keeps its old value (0).
        {19, "0.000 msec"},
        {20, "0.000 msec"},
        {21, "0.000 msec"},
        {24, "0 %"},
        {25, "0"},
        {26, "0"},
        {27, "0"},
    };
    for (const auto& [row, text] : expected)
        EXPECT_EQ(c.text(row), text) << "row " << row;
    // Title rows carry no value text.
    EXPECT_EQ(c.text(0), "");
    EXPECT_EQ(c.text(4), "");
}

TEST(Statistics, BufferOffsetWrapsPastHalfARecordPeriod)
{
    struct Case
    {
        std::int64_t average, maximum, minimum;
        const char *row19, *row20, *row21;
    };
    // The period is the record average, 5333, and its half 2666. An average above it shifts all
    // three by the period: max 4000 − 5333 = −1333, min 2800 − 5333 = −2533, average 3000 − 5333 =
    // −2333, in rows 19, 20 and 21.
    const Case cases[] = {
        {3000, 4000, 2800, "-1.333 msec", "-2.533 msec", "-2.333 msec"}, // 3000 > 2666
        {2666, 4000, 2800, "4.000 msec", "2.800 msec", "2.666 msec"},    // equal: no wrap
        {-100, -50, -300, "-0.050 msec", "-0.300 msec", "-0.100 msec"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.average);
        Record r;
        r.put64(statsblock::recordAverage, 5333);
        r.put64(statsblock::bufferOffsetAverage, c.average);
        r.put64(statsblock::bufferOffsetMaximum, c.maximum);
        r.put64(statsblock::bufferOffsetMinimum, c.minimum);
        ColumnValues v;
        v.updateValueStrings(r.bytes, usPerTick);
        EXPECT_EQ(v.text(19), c.row19);
        EXPECT_EQ(v.text(20), c.row20);
        EXPECT_EQ(v.text(21), c.row21);
    }

    // The minimum's "no sample" mark keeps the row's previous value.
    ColumnValues v;
    Record first;
    first.put64(statsblock::bufferOffsetMinimum, 700);
    v.updateValueStrings(first.bytes, usPerTick);
    Record empty;
    v.updateValueStrings(empty.bytes, usPerTick);
    EXPECT_EQ(v.text(20), "0.700 msec");
}

TEST(Statistics, FirmwareCounters)
{
    struct Case
    {
        std::uint32_t fifo, overflows;
        const char *fifoText, *overflowText;
    };
    // The FIFO share is level × 100 / 1024 in floating point: 512 gives 50 %, and 0xFFFFFFFF gives
    // 419430399.9, rounded to 419430400 % with no wrap.
    const Case cases[] = {
        {512, 0, "50 %", "0"},
        {1024, 7, "100 %", "7"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "419430400 %", "4294967295"}, // unsigned
    };
    for (const Case& c : cases)
    {
        ColumnValues v;
        v.setHwStatistics(c.fifo, 99, 3, c.overflows, 11);
        // No record: the time rows stay 0, the counters still show.
        v.updateValueStrings(nullptr, usPerTick);
        EXPECT_EQ(v.text(24), c.fifoText);
        EXPECT_EQ(v.text(25), c.overflowText);
        EXPECT_EQ(v.text(26), "3");
        EXPECT_EQ(v.text(27), "11");
        EXPECT_EQ(v.text(2), "0.000 msec");
        EXPECT_EQ(v.text(1), "0");
    }
}

TEST(Statistics, RecordThatIsUnmappedMidwayKeepsWhatWasRead)
{
    // The record ends at a page whose successor is unmapped, as when the driver takes the
    // mapping away: offsets 0x00..0x7F can be read, the record count at 0x80 cannot.
    const long page = ::sysconf(_SC_PAGESIZE);
    // Two pages are mapped and the second is unmapped again, so any access past the first page
    // faults.
    auto* pages = static_cast<std::uint8_t*>(::mmap(nullptr, static_cast<std::size_t>(2 * page),
                                                    PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::munmap(pages + page, static_cast<std::size_t>(page)), 0);
    // The record's first 0x80 bytes end exactly at the page boundary.
    std::uint8_t* broken = pages + page - 0x80;
    Record r;
    r.put32(statsblock::playbackBufferCount, 5);
    r.put64(statsblock::playbackMaximum, 3000);
    r.put64(statsblock::recordMaximum, 5000);
    std::memcpy(broken, r.bytes, 0x80);

    ColumnValues v;
    Record whole;
    whole.put64(statsblock::playbackMaximum, 1000);
    whole.put64(statsblock::recordMaximum, 9000);
    whole.put64(statsblock::asioHostMaximum, 7000);
    // A whole record first, so the rows past the fault have earlier values to keep.
    v.updateValueStrings(whole.bytes, usPerTick);

    v.updateValueStrings(broken, usPerTick);
    EXPECT_EQ(v.text(1), "5");           // read before the fault
    EXPECT_EQ(v.text(2), "3.000 msec");  // read before the fault
    EXPECT_EQ(v.text(7), "9.000 msec");  // after it: the old value
    EXPECT_EQ(v.text(15), "7.000 msec"); // after it: the old value
    ::munmap(pages, static_cast<std::size_t>(page));
}

TEST(Statistics, ReportVersion)
{
    // In these cases the first two bytes always show, as unsigned numbers; a nonzero third byte
    // follows, then a nonzero high nibble of the fourth byte, even when the third byte is zero;
    // the low nibble does not show.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x01020000, "1.2"},     {0x01020300, "1.2.3"}, {0x01020010, "1.2.1"},
        {0x01020310, "1.2.3.1"}, {0x0102000F, "1.2"},   {0x03000000, "3.0"},
        {0xFFFF0000, "255.255"},
    };
    for (const auto& [word, text] : cases)
        EXPECT_EQ(formatReportVersion(word), text) << std::hex << word;
}
