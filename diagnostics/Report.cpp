/*
 * Builds the plain-text statistics report. It starts with a header giving the time, the 1394
 * controllers and the stream settings, followed by one block for each device with its firmware
 * versions and chosen statistics rows. Both parts produce LF-only text, which the file writer
 * converts.
 */
#include "diagnostics/Report.h"

#include "device/HwInfoCaps.h"
#include "platform/Folders.h"

namespace diag
{
juce::String reportSavedMessage(const juce::File& reportFile)
{
    // Only a file directly inside the documents folder matches. A report in a subfolder of it gets
    // the full-path message.
    if (reportFile.getParentDirectory() == folders::documentsFolder())
        return reportSavedText;
    return "There is no documents folder: the report was saved to " + reportFile.getFullPathName();
}

std::string reportHeaderText(const ReportHeader& header)
{
    std::string text(80, '-');
    text += "\nTallyscope report\n";
    text += header.now.toString(true, true, true, false).toStdString() + "\n";
    // Exactly one controller gives the singular line. Zero gives "controllers: 0" with no list.
    // Several give the count, followed by one id per line indented five spaces.
    if (header.controllers.size() == 1)
        text += "1394 controller: " + header.controllers.front() + "\n";
    else
    {
        text += "1394 controllers: " + std::to_string(header.controllers.size()) + "\n";
        for (const auto& id : header.controllers)
            text += "     " + id + "\n";
    }
    text += "\n";
    text += "Sample rate:              " + std::to_string(header.sampleRate) + "\n";
    text += "Buffer size:              " + std::to_string(header.bufferSize) + "\n";
    text += "Nominal buffer time:      " + header.bufferTimeText + "\n";
    text += "\n";
    return text;
}

void appendReportBlock(std::string& text, const std::string& deviceName, const HwInfoCaps& caps,
                       const ColumnValues& values)
{
    text += deviceName + "\n";
    text += "ARM code: " + formatReportVersion(caps.getArmVersion()) + "\n";
    if (caps.hasDsp())
        text += "DSP code: " + formatReportVersion(caps.getDspVersion()) + "\n";
    if (caps.hasFpga())
        text += "FPGA code: " + formatReportVersion(caps.getFpgaVersion()) + "\n";
    text += "\n";
    struct Line
    {
        const char* label; // null: the empty line after a group
        int row;
    };
    // Row numbers index statsRowTable, and null labels emit the empty line between groups.
    // Underruns (row 26) come before Overflows (row 25), and rows 24 and 27 are left out.
    static const Line lines[] = {
        {"   Playback count:             ", 1},
        {"   Playback max time:          ", 2},
        {"   Playback average time:      ", 3},
        {nullptr, 0},
        {"   Record count:               ", 6},
        {"   Record max time:            ", 7},
        {"   Record average time:        ", 8},
        {nullptr, 0},
        {"   ASIO wakeup max time:       ", 11},
        {"   ASIO wakeup average time:   ", 12},
        {nullptr, 0},
        {"   ASIO host max time:         ", 15},
        {"   ASIO host average time:     ", 16},
        {nullptr, 0},
        {"   Buffer offset max time:     ", 19},
        {"   Buffer offset min time:     ", 20},
        {"   Buffer offset average time: ", 21},
        {nullptr, 0},
        {"   Underruns:                  ", 26},
        {"   Overflows:                  ", 25},
        {nullptr, 0},
    };
    for (const Line& line : lines)
        text +=
            line.label == nullptr ? std::string("\n") : line.label + values.text(line.row) + "\n";
    // Together with the empty line from the table's last entry, this leaves two blank lines after
    // the block.
    text += "\n";
}
} // namespace diag
