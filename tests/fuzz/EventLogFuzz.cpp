// The driver's event log: entries as ReadEventLogEntry returns them (8 words each), made
// into table rows, ordered, and shown as cells and file lines.
#include "diagnostics/EventLog.h"

#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    diag::EventTable table;
    const std::size_t entryBytes = 32;
    for (std::size_t at = 0; at + entryBytes <= size; at += entryBytes)
    {
        std::uint32_t w[8];
        std::memcpy(w, data + at, entryBytes);
        if (w[4] == diag::endOfLog)
            break;
        diag::EventRecord r;
        r.timestamp = static_cast<std::int64_t>(std::uint64_t(w[1]) << 32 | w[0]);
        r.tickFrequency = static_cast<std::int64_t>(std::uint64_t(w[3]) << 32 | w[2]);
        r.type = w[4];
        r.param = w[5];
        r.deviceIndex = static_cast<std::uint8_t>((at / entryBytes) % 3);
        r.extra = static_cast<std::int8_t>((w[6] >> 8) & 0xFF);
        table.rows.push_back(r);
    }
    table.deviceNames = {"First", "Second"}; // a row may name a device past the list
    table.sortByTime();
    table.computeDeltas();
    std::size_t length = 0;
    for (int pass = 0; pass < 3; ++pass)
    {
        if (pass == 1)
            table.sortByDelta();
        if (pass == 2)
            table.sortByType();
        for (int row = 0; row < static_cast<int>(table.rows.size()); ++row)
        {
            for (int column = 1; column <= 6; ++column)
                length += table.cellText(row, column).size();
            length += table.fileLine(row).size();
        }
    }
    fuzzsupport::keep(length);
    return 0;
}
