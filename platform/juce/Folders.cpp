/*
 * Finds the folders the program works from and reads the version stored in a module file. Each
 * folder look-up returns its override when one is set, otherwise the platform's own location; all
 * three overrides share one mutex, so they can be set from another thread. readFileVersion scans
 * the file's raw bytes for a version resource and reads the file version from its fixed part.
 */
#include "platform/Folders.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace folders
{
namespace
{
// Guards the three overrides below; an empty File means that no override is set.
std::mutex overrideMutex;
juce::File documentsOverride, executableOverride, systemOverride;

// The returned copy is made before the guard is released, so a concurrent setter never tears it.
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

juce::File systemFolder()
{
    const juce::File folder = overridden(systemOverride);
    if (folder != juce::File())
        return folder;
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation(juce::File::windowsSystemDirectory);
#else
    // Elsewhere, a path fixed when the program is built.
    return juce::File(ZUMO_SYSTEM_FOLDER);
#endif
}

juce::File moduleFile(const juce::File& folder, const juce::String& fileName)
{
#if JUCE_WINDOWS
    return folder.getChildFile(fileName);
#else
    // Outside Windows a name ending in .dll, in any case, gets .so instead: "Mixer.DLL" becomes
    // "Mixer.so"; other names are kept.
    if (fileName.endsWithIgnoreCase(".dll"))
        return folder.getChildFile(fileName.dropLastCharacters(4) + ".so");
    return folder.getChildFile(fileName);
#endif
}

void setSystemFolderOverride(const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard(overrideMutex);
    systemOverride = folder;
}

namespace
{
// A version resource starts with VS_VERSIONINFO: wLength, wValueLength, wType, the UTF-16 key
// "VS_VERSION_INFO" with its terminator, padding to 32 bits, then VS_FIXEDFILEINFO. The
// resource is stored as is in a module (a PE resource section, or the block our own builds
// carry), so the file is searched for it.
constexpr std::size_t keyOffset = 6;
// The key and its terminator: 16 UTF-16 units of two bytes each.
constexpr std::size_t keyBytes = 32;
// 6 header bytes plus 32 key bytes make 38, padded to 40.
constexpr std::size_t fixedOffset = 40;
// The size of VS_FIXEDFILEINFO, which the block's wValueLength must equal.
constexpr std::size_t fixedBytes = 52;
// 92 bytes: what must lie in the buffer from the block's start.
constexpr std::size_t blockBytes = fixedOffset + fixedBytes;
constexpr std::uint32_t fixedSignature = 0xFEEF04BD;
constexpr const char* keyText = "VS_VERSION_INFO";

std::uint32_t littleEndian(const std::uint8_t* p, std::size_t bytes)
{
    std::uint32_t value = 0;
    // Reads from the last byte down, so bytes BD 04 EF FE give 0xFEEF04BD.
    for (std::size_t i = bytes; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

// The block whose key starts at `key`, when the whole block lies in [begin, end).
bool parseBlock(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* key,
                FileVersion& version)
{
    // The 6 header bytes must lie before the key and 86 bytes from the key on, so that all 92
    // bytes of the block are in range.
    if (key < begin + keyOffset || static_cast<std::size_t>(end - key) < blockBytes - keyOffset)
        return false;
    const std::uint8_t* block = key - keyOffset;
    if (littleEndian(block + 2, 2) != fixedBytes)
        return false;
    const std::uint8_t* fixed = block + fixedOffset;
    if (littleEndian(fixed, 4) != fixedSignature)
        return false;
    // After the signature and the structure version come the high and low 32 bits of the file
    // version.
    version.mostSignificant = littleEndian(fixed + 8, 4);
    version.leastSignificant = littleEndian(fixed + 12, 4);
    return true;
}

bool isKeyAt(const std::uint8_t* p)
{
    for (std::size_t i = 0; i < keyBytes / 2; ++i)
    {
        // The 15 characters, then the terminator as unit 15; each high byte must be zero, as ASCII
        // is in UTF-16 LE.
        const char c = i < std::strlen(keyText) ? keyText[i] : '\0';
        if (p[2 * i] != static_cast<std::uint8_t>(c) || p[2 * i + 1] != 0)
            return false;
    }
    return true;
}
} // namespace

bool readFileVersion(const juce::File& file, FileVersion& version)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return false;
    // Read in chunks that overlap by a whole block, so that none is missed at a seam.
    constexpr std::size_t chunk = 1 << 20;
    std::vector<std::uint8_t> buffer;
    bool atEnd = false;
    while (!atEnd)
    {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + chunk);
        const int got = in.read(buffer.data() + kept, static_cast<int>(chunk));
        buffer.resize(kept + static_cast<std::size_t>(juce::jmax(0, got)));
        atEnd = got <= 0 || in.isExhausted();
        const std::uint8_t* begin = buffer.data();
        const std::uint8_t* end = begin + buffer.size();
        const std::uint8_t* p = begin;
        while (end - p >= static_cast<std::ptrdiff_t>(keyBytes))
        {
            p = static_cast<const std::uint8_t*>(
                std::memchr(p, 'V', static_cast<std::size_t>(end - p) - keyBytes + 1));
            if (p == nullptr)
                break;
            if (isKeyAt(p) && parseBlock(begin, end, p, version))
                return true;
            ++p;
        }
        // Keeps the last 92 bytes: a block cut by the seam starts within them, because one that
        // starts earlier already fitted.
        if (buffer.size() > blockBytes)
            buffer.erase(buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() - blockBytes));
    }
    return false;
}
} // namespace folders
