// Folders the programs read and write: the user's documents and the folder of the running
// executable. Tests point either one elsewhere. Also the system folder and the file version
// of a module, which the console's About box lists.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace folders
{
juce::File documentsFolder();
juce::File executableFolder();

// A nonexistent (default) File restores the system's folder. Set while nothing reads it.
void setDocumentsFolderOverride(const juce::File& folder);
void setExecutableFolderOverride(const juce::File& folder);

// The system folder (Windows' system directory; here the folder that the build setting
// ZUMO_SYSTEM_FOLDER names, by default the one the build puts the ASIO driver in); a
// nonexistent File when it cannot be had.
juce::File systemFolder();
void setSystemFolderOverride(const juce::File& folder);

// The file of the module (DLL) of this file name in a folder. Here a name ending in ".dll"
// names the same file ending in ".so", as our Linux builds name their shared libraries.
juce::File moduleFile(const juce::File& folder, const juce::String& fileName);

// The file version of a module's version resource: the most and least significant words of
// its fixed part (VS_FIXEDFILEINFO).
struct FileVersion
{
    std::uint32_t mostSignificant = 0;
    std::uint32_t leastSignificant = 0;
};
// False unless the file has a version resource whose fixed part is present and 52 bytes long.
bool readFileVersion(const juce::File& file, FileVersion& version);
} // namespace folders
