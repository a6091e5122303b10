// Writing a file the user keeps (sessions, reports, logs) so that a failure is reported and
// the previous file survives: the bytes go to a new file beside the target, every write and
// the close are checked, and only then is the new file renamed over the target.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace safefile
{
// Replaces the target's contents. False, with the target untouched, when any step fails.
bool replaceContents(const juce::File& target, const void* data, std::size_t size);
inline bool replaceContents(const juce::File& target, const std::string& bytes)
{
    return replaceContents(target, bytes.data(), bytes.size());
}

// Appends to the target (created when missing) the same way: the old contents are copied
// with the new bytes into the new file.
bool appendContents(const juce::File& target, const void* data, std::size_t size);
inline bool appendContents(const juce::File& target, const std::string& bytes)
{
    return appendContents(target, bytes.data(), bytes.size());
}

// Writes in pieces: the target is replaced only by commit(), and only when every write
// and the close went through. Destroyed uncommitted, it leaves the target as it was.
class Writer
{
public:
    explicit Writer(const juce::File& target);
    ~Writer();

    // False once any write failed; later writes are skipped.
    bool openedOk() const { return stream != nullptr; }
    bool write(const void* data, std::size_t size);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    bool commit();

private:
    juce::File target, temporary;
    std::FILE* stream = nullptr;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE(Writer)
};
} // namespace safefile
