// The tool's text files: UTF-8 without a byte-order mark, CR LF line ends.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace diag
{
// Turns every lone LF into CR LF.
std::string withCrLf(const std::string& text);
// Opens `file` for appending (creating it), writes `text` with CR LF line ends and closes
// it. False when the file could not be opened.
bool appendText(const juce::File& file, const std::string& text);
} // namespace diag
