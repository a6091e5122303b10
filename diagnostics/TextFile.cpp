#include "diagnostics/TextFile.h"

#include <cstdio>

namespace diag
{
std::string withCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

bool appendText(const juce::File& file, const std::string& text)
{
    // Plain stdio: the toolkit's output stream would not tell an open failure apart from
    // a later one, and writes no byte-order mark either way.
    std::FILE* f = std::fopen(file.getFullPathName().toRawUTF8(), "ab");
    if (f == nullptr)
        return false;
    const std::string bytes = withCrLf(text);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return true;
}
} // namespace diag
