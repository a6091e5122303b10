#include "platform/SafeFile.h"

#include "platform/FileWrite.h"

#include <atomic>

namespace safefile
{
namespace
{
namespace fw = platform::filewrite;

std::atomic<void (*)(Step)> stepHook{nullptr};

void reached(Step step)
{
    if (auto* hook = stepHook.load())
        hook(step);
}

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// A save through a symbolic link writes the file it names, in that file's folder.
juce::File resolved(const juce::File& target)
{
    return juce::File(juce::String::fromUTF8(fw::resolveLinks(pathOf(target)).c_str()));
}

// The new file's name: the target's, hidden behind a leading dot (on Linux), with a random
// suffix. Same folder, so the rename cannot cross file systems.
juce::String temporaryPrefix(const juce::File& target)
{
    return "." + target.getFileName() + ".tmp-";
}

juce::File temporaryFor(const juce::File& target)
{
    return target.getSiblingFile(
        temporaryPrefix(target) +
        juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
}

// What a save that was killed left beside the target.
void removeLeftovers(const juce::File& target)
{
    const juce::String prefix = temporaryPrefix(target);
    for (const auto& entry : juce::RangedDirectoryIterator(target.getParentDirectory(), false, "*",
                                                           juce::File::findFiles))
    {
        const juce::String name = entry.getFile().getFileName();
        if (name.length() > prefix.length() && name.startsWith(prefix) &&
            name.substring(prefix.length()).containsOnly("0123456789abcdef"))
            fw::removeFile(pathOf(entry.getFile()));
    }
}
} // namespace

struct Writer::Impl
{
    juce::File target, temporary;
    std::unique_ptr<fw::NewFile> file;
};

void setStepHook(void (*hook)(Step))
{
    stepHook.store(hook);
}

bool isReadOnly(const juce::File& file)
{
    return fw::isReadOnly(pathOf(file));
}

Writer::Writer(const juce::File& target) : impl(std::make_unique<Impl>())
{
    impl->target = resolved(target);
    removeLeftovers(impl->target);
    impl->temporary = temporaryFor(impl->target);
    impl->file = std::make_unique<fw::NewFile>(pathOf(impl->temporary));
    if (!impl->file->isOpen())
    {
        impl->file.reset();
        failed = Failure::open;
        return;
    }
    reached(Step::created);
}

Writer::~Writer()
{
    if (impl->file != nullptr)
    {
        impl->file.reset();
        fw::removeFile(pathOf(impl->temporary));
    }
}

bool Writer::openedOk() const
{
    return failed != Failure::open;
}

bool Writer::write(const void* data, std::size_t size)
{
    if (failed != Failure::none || impl->file == nullptr)
        return false;
    if (size != 0 && !impl->file->write(data, size))
        failed = Failure::write;
    return failed == Failure::none;
}

bool Writer::commit()
{
    if (failed != Failure::none || impl->file == nullptr)
        return false;
    reached(Step::written);
    if (!impl->file->takeAccessOf(pathOf(impl->target)) || !impl->file->flushToDisk())
        failed = Failure::write;
    else
        reached(Step::flushed);
    if (!impl->file->close() && failed == Failure::none)
        failed = Failure::write;
    if (failed == Failure::none)
        reached(Step::closed);
    if (failed == Failure::none && !fw::replace(pathOf(impl->temporary), pathOf(impl->target)))
        failed = Failure::replace;
    if (failed != Failure::none)
    {
        fw::removeFile(pathOf(impl->temporary));
        impl->file.reset();
        return false;
    }
    impl->file.reset();
    reached(Step::replaced);
    return true;
}

bool replaceContents(const juce::File& target, const void* data, std::size_t size)
{
    Writer writer(target);
    return writer.write(data, size) && writer.commit();
}

bool appendContents(const juce::File& target, const void* data, std::size_t size)
{
    const juce::File file = resolved(target);
    Writer writer(file);
    if (!writer.openedOk())
        return false;
    // Only a file that is certainly not there starts empty: a check that fails otherwise
    // (an I/O error, no memory) would have the old contents replaced by the new bytes alone.
    switch (fw::existence(pathOf(file)))
    {
    case fw::Existence::missing:
        break;
    case fw::Existence::present:
    {
        juce::MemoryBlock old;
        if (!file.loadFileAsData(old) || !writer.write(old.getData(), old.getSize()))
            return false;
        break;
    }
    case fw::Existence::unknown:
        return false;
    }
    return writer.write(data, size) && writer.commit();
}
} // namespace safefile
