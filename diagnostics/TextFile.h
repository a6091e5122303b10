// The tool's text files: UTF-8 without a byte-order mark, CR LF line ends.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace diag
{
// Turns every lone LF into CR LF.
std::string withCrLf(const std::string& text);
// Appends `text` with CR LF line ends to `file` (created when missing). The old contents
// and the new text go to a new file that replaces the old one only when every write and
// the close succeeded: false, with the old file intact, when anything failed.
bool appendText(const juce::File& file, const std::string& text);
// The folder the tool saves to: the user's documents folder, or the home folder when
// there is none (new Linux accounts often have no Documents folder).
juce::File saveFolder();
} // namespace diag
