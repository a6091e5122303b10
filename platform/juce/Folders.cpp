#include "platform/Folders.h"

#include <mutex>

namespace folders
{
namespace
{
std::mutex overrideMutex;
juce::File documentsOverride, executableOverride;

juce::File overridden(const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard(overrideMutex);
    return folder;
}
} // namespace

juce::File documentsFolder()
{
    const juce::File folder = overridden(documentsOverride);
    if (folder != juce::File())
        return folder;
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}

juce::File executableFolder()
{
    const juce::File folder = overridden(executableOverride);
    if (folder != juce::File())
        return folder;
    // The executable's own folder, never the current directory.
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

void setDocumentsFolderOverride(const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard(overrideMutex);
    documentsOverride = folder;
}

void setExecutableFolderOverride(const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard(overrideMutex);
    executableOverride = folder;
}
} // namespace folders
