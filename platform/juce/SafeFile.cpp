#include "platform/SafeFile.h"

#include <cstdio>

namespace safefile
{
namespace
{
juce::File siblingFor(const juce::File& target)
{
    // Same folder, so the rename cannot cross file systems; a leading dot keeps it out of
    // the user's way if the program dies before cleaning up.
    const juce::String name =
        "." + target.getFileName() + ".tmp-" +
        juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return target.getSiblingFile(name);
}
} // namespace

Writer::Writer(const juce::File& file) : target(file), temporary(siblingFor(file))
{
    stream = std::fopen(temporary.getFullPathName().toRawUTF8(), "wb");
    failed = stream == nullptr;
}

Writer::~Writer()
{
    if (stream != nullptr)
        std::fclose(stream);
    if (temporary.existsAsFile())
        temporary.deleteFile();
}

bool Writer::write(const void* data, std::size_t size)
{
    if (failed)
        return false;
    if (size != 0 && std::fwrite(data, 1, size, stream) != size)
        failed = true;
    return !failed;
}

bool Writer::commit()
{
    if (stream == nullptr)
        return false;
    if (std::fflush(stream) != 0)
        failed = true;
    if (std::fclose(stream) != 0)
        failed = true;
    stream = nullptr;
    if (failed)
        return false;
    // juce::File::moveFileTo replaces an existing target (rename(2) / MoveFileEx).
    if (!temporary.moveFileTo(target))
    {
        failed = true;
        return false;
    }
    return true;
}

bool replaceContents(const juce::File& target, const void* data, std::size_t size)
{
    Writer writer(target);
    return writer.write(data, size) && writer.commit();
}

bool appendContents(const juce::File& target, const void* data, std::size_t size)
{
    Writer writer(target);
    if (!writer.openedOk())
        return false;
    if (target.existsAsFile())
    {
        juce::MemoryBlock old;
        if (!target.loadFileAsData(old) || !writer.write(old.getData(), old.getSize()))
            return false;
    }
    return writer.write(data, size) && writer.commit();
}
} // namespace safefile
