#include "platform/SafeFile.h"

#include "platform/FileWrite.h"
#include "platform/RandomBits.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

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

void waitingForTarget()
{
    reached(Step::waiting);
}

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// The target's lock, waiting no longer than `waitLeft` for another program that holds it;
// what the wait took comes off `waitLeft`, so that every lock of one save waits
// fw::lockWaitMs in all.
std::unique_ptr<fw::TargetLock> lockTarget(const juce::File& target, std::uint32_t& waitLeft)
{
    auto held = std::make_unique<fw::TargetLock>(pathOf(target), waitingForTarget, waitLeft);
    waitLeft -= std::min(waitLeft, held->waitedMs());
    return held;
}

// A save through a symbolic link writes the file it names, in that file's folder. Nothing
// when the look-up fails (the link would be replaced) or refuses the link, which `why` tells.
std::optional<juce::File> resolved(const juce::File& target, Writer::Failure& why)
{
    const auto found = fw::resolveLinks(pathOf(target));
    switch (found.result)
    {
    case fw::LinkTarget::Result::found:
        return juce::File(juce::String::fromUTF8(found.path.c_str()));
    case fw::LinkTarget::Result::othersLink:
        why = Writer::Failure::link;
        return std::nullopt;
    case fw::LinkTarget::Result::failed:
        break;
    }
    why = Writer::Failure::open;
    return std::nullopt;
}

constexpr int hexDigits = 16;

juce::String hex(std::uint64_t value)
{
    return juce::String::toHexString(static_cast<juce::uint64>(value)).paddedLeft('0', hexDigits);
}

// The new file's name, in the target's folder so that the rename cannot cross file systems:
// hidden behind a leading dot (on Linux), a digest of the target's name and a random part.
// Its length does not depend on the target's, so a target whose name has the longest length
// allowed can be saved too; the digest ties what a killed save leaves to its target.
juce::String temporaryPrefix(const juce::File& target)
{
    // 64-bit FNV-1a of the name's UTF-8 bytes.
    const juce::String name = target.getFileName();
    std::uint64_t digest = 0xcbf29ce484222325u;
    for (const char* c = name.toRawUTF8(); *c != 0; ++c)
    {
        digest ^= static_cast<unsigned char>(*c);
        digest *= 0x100000001b3u;
    }
    return "." + hex(digest) + ".tmp-";
}

juce::File temporaryFor(const juce::File& target)
{
    return target.getSiblingFile(temporaryPrefix(target) + hex(platform::random::bits()));
}

bool isHex(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789abcdef");
}

// A new file of a save of `target`; also under the name that earlier versions gave it, the
// target's name with a suffix of up to 16 hex digits.
bool isTemporaryOf(const juce::File& target, const juce::String& name)
{
    const juce::String prefix = temporaryPrefix(target);
    if (name.length() == prefix.length() + hexDigits && name.startsWith(prefix) &&
        isHex(name.substring(prefix.length())))
        return true;
    const juce::String earlier = "." + target.getFileName() + ".tmp-";
    return name.length() <= earlier.length() + hexDigits && name.startsWith(earlier) &&
           isHex(name.substring(earlier.length()));
}

// What a save that was killed left beside the target: its new file, and (Windows) the old
// file under its backup name, which goes back in place when the target is missing.
void removeLeftovers(const juce::File& target)
{
    const juce::String backupSuffix(fw::backupSuffix);
    for (const auto& entry : juce::RangedDirectoryIterator(target.getParentDirectory(), false, "*",
                                                           juce::File::findFiles))
    {
        const juce::String name = entry.getFile().getFileName();
        if (isTemporaryOf(target, name))
            fw::removeLeftover(pathOf(entry.getFile())); // not a running save's
        else if (name.endsWith(backupSuffix) &&
                 isTemporaryOf(target, name.dropLastCharacters(backupSuffix.length())))
            fw::settleBackup(pathOf(entry.getFile()), pathOf(target));
    }
}
} // namespace

struct Writer::Impl
{
    juce::File target, temporary;
    std::unique_ptr<fw::NewFile> file;
    // An append's: what it read must still be the target at the commit. Held from before the
    // read while the target exists; without it the target must still be missing.
    bool appending = false;
    std::unique_ptr<fw::TargetLock> lock;
    // The commit failed because another save changed the target after the append read it.
    bool raced = false;
    // What the save may still wait for the target's lock (lockTarget).
    std::uint32_t lockWaitLeft = fw::lockWaitMs;

    bool create(const juce::File& resolvedTarget)
    {
        target = resolvedTarget;
        // A running save's new file is locked (NewFile) until that save holds the target's
        // lock for its rename; the leftovers go under the same lock (an append's is held
        // already). A target that cannot be checked fails the save.
        {
            std::unique_ptr<fw::TargetLock> held;
            if (lock == nullptr)
            {
                held = lockTarget(target, lockWaitLeft);
                if (held->state() == fw::TargetLock::State::failed)
                    return false;
            }
            removeLeftovers(target);
        }
        // The clean-up of another save of the target may remove a file made at that moment,
        // and a random name may be taken.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            temporary = temporaryFor(target);
            // Owner-only while it is written (an append copies the old contents in first);
            // the target's mode comes at commit.
            file = std::make_unique<fw::NewFile>(pathOf(temporary), true);
            if (file->isOpen())
                return true;
        }
        file.reset();
        return false;
    }

    // The new file takes the target's place while no other save of it can.
    bool putInPlace()
    {
        const std::string from = pathOf(temporary), to = pathOf(target);
        if (appending)
        {
            if (lock == nullptr)
            {
                const fw::Rename renamed = fw::renameUnlessExists(from, to);
                raced = renamed == fw::Rename::targetExists;
                return renamed == fw::Rename::done;
            }
            // Under the lock the target changes only through a program that takes none (or a
            // save that went on without the lock): what was read is then not the target, and
            // the append goes again.
            const auto same = lock->holdsTarget();
            raced = same == false;
            file.reset(); // a replace on Windows needs the file to itself
            return same == true && fw::replace(from, to);
        }
        // A missing target that comes meanwhile is locked and replaced: a few tries.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto held = lockTarget(target, lockWaitLeft);
            switch (held->state())
            {
            case fw::TargetLock::State::locked:
            case fw::TargetLock::State::unlocked:
                file.reset(); // a replace on Windows needs the file to itself
                return fw::replace(from, to);
            case fw::TargetLock::State::missing:
                switch (fw::renameUnlessExists(from, to))
                {
                case fw::Rename::done:
                    return true;
                case fw::Rename::targetExists:
                    continue;
                case fw::Rename::failed:
                    return false;
                }
                return false;
            case fw::TargetLock::State::other:
            case fw::TargetLock::State::failed:
                return false;
            }
        }
        return false;
    }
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
    const auto file = resolved(target, failed);
    if (!file)
        return;
    if (!impl->create(*file))
    {
        failed = Failure::open;
        return;
    }
    reached(Step::created);
}

Writer::Writer(const juce::File& resolvedTarget, std::unique_ptr<Impl> held) : impl(std::move(held))
{
    if (!impl->create(resolvedTarget))
    {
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
    return failed != Failure::open && failed != Failure::link;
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
    switch (impl->file->takeAccessOf(pathOf(impl->target)))
    {
    case fw::NewFile::Access::taken:
        break;
    case fw::NewFile::Access::failed:
        failed = Failure::write;
        break;
    case fw::NewFile::Access::ownerRefused:
        // A file of another owner or group is not turned into the saver's.
        failed = Failure::owner;
        break;
    }
    if (failed == Failure::none)
    {
        if (impl->file->flushToDisk())
            reached(Step::flushed);
        else
            failed = Failure::write;
    }
    if (!impl->file->close() && failed == Failure::none)
        failed = Failure::write;
    if (failed == Failure::none)
        reached(Step::closed);
    if (failed == Failure::none && !impl->putInPlace())
        failed = Failure::replace;
    impl->lock.reset();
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
    auto why = Writer::Failure::none;
    const auto file = resolved(target, why);
    if (!file)
        return false;
    // Once another save has created a target that was missing, this one reads it and goes
    // again; a lock keeps every later one in order.
    std::uint32_t lockWaitLeft = fw::lockWaitMs;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        auto held = std::make_unique<Writer::Impl>();
        held->appending = true;
        held->lock = lockTarget(*file, lockWaitLeft);
        // Only a file that is certainly not there starts empty: a check that fails otherwise
        // (an I/O error, no memory) would have the old contents replaced by the new bytes
        // alone. A FIFO, socket or folder is never replaced (and a FIFO's reader would wait).
        // A file held open unlocked is read and checked at the commit all the same.
        switch (held->lock->state())
        {
        case fw::TargetLock::State::locked:
        case fw::TargetLock::State::unlocked:
            break;
        case fw::TargetLock::State::missing:
            held->lock.reset();
            break;
        case fw::TargetLock::State::other:
        case fw::TargetLock::State::failed:
            return false;
        }
        const bool existed = held->lock != nullptr;
        held->lockWaitLeft = lockWaitLeft;
        Writer writer(*file, std::move(held));
        if (!writer.openedOk())
            return false;
        if (existed)
        {
            juce::MemoryBlock old;
            if (!file->loadFileAsData(old) || !writer.write(old.getData(), old.getSize()))
                return false;
        }
        if (writer.write(data, size) && writer.commit())
            return true;
        if (!writer.impl->raced)
            return false;
        lockWaitLeft = writer.impl->lockWaitLeft;
    }
    return false;
}
} // namespace safefile
