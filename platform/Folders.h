// Folders the programs read and write: the user's documents and the folder of the running
// executable. Tests point either one elsewhere.
#pragma once

#include <juce_core/juce_core.h>

namespace folders
{
juce::File documentsFolder();
juce::File executableFolder();

// A nonexistent (default) File restores the system's folder. Set while nothing reads it.
void setDocumentsFolderOverride(const juce::File& folder);
void setExecutableFolderOverride(const juce::File& folder);
} // namespace folders
