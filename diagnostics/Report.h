// The statistics report that Save appends to the report file.
#pragma once

#include "diagnostics/Statistics.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

class HwInfoCaps;

namespace diag
{
constexpr const char* reportFileName = "Tallyscope report.txt";
constexpr const char* reportSavedText = "Report saved to your documents folder.";
constexpr const char* reportFailedText = "Unable to save report";
// What the box says once the report was appended to this file: the text above when the file
// is in the documents folder, else the file's full path.
juce::String reportSavedMessage(const juce::File& reportFile);

struct ReportHeader
{
    juce::Time now;
    std::vector<std::string> controllers;
    std::uint32_t sampleRate = 0;
    std::uint32_t bufferSize = 0;
    std::string bufferTimeText;
};

// The header lines (LF ends; the file writer makes them CR LF).
std::string reportHeaderText(const ReportHeader& header);
// One device's block: name, firmware versions and the column's value texts.
void appendReportBlock(std::string& text, const std::string& deviceName, const HwInfoCaps& caps,
                       const ColumnValues& values);
// Two empty lines that end a report.
constexpr const char* reportTrailer = "\n\n";
} // namespace diag
