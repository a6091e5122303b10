/*
 * Prepares text for the tool's files and chooses the folder they go to. appendText converts line
 * ends before handing the text to the writer, which replaces the old file only when every write
 * succeeds.
 */
#include "diagnostics/TextFile.h"

#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace diag
{
std::string withCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // An LF that already follows a CR is left alone, so "a\r\nb\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

bool appendText(const juce::File& file, const std::string& text)
{
    return safefile::appendContents(file, withCrLf(text));
}

juce::File saveFolder()
{
    const juce::File documents = folders::documentsFolder();
    if (documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}
} // namespace diag
