// Session files: the current format (a 64-byte header and the image, in either byte order)
// and the read-only 8,192-byte files of the older console.
#include "console/state/ConsoleState.h"

#include "console/state/WindowsVersion.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
namespace legacy
{
constexpr int bytes = 8192;
constexpr int wordCount = 2048;
constexpr std::uint32_t version = 256;
constexpr int flags = 40;
constexpr int inputEntries = 48;
constexpr int monitorCells = 620; // + 192 input + 16 pair
constexpr int monitorInputStride = 192;
constexpr int monitorPairStride = 16;
constexpr int inputGangs = 5228; // + 12 input
constexpr int inputGangStride = 12;
constexpr int playback = 5516; // + 28 channel: gain, mute, -, name
constexpr int playbackGangs = 6188;
constexpr int outputs = 6200; // + 28 output: gain, mute, nominal, name
constexpr int channelStride = 28;
constexpr int outputGangs = 6872;
constexpr int legacyWord = 6884;
constexpr int clockSource = 6892;
constexpr int sampleRate = 6896;
constexpr int nameBytes = 21;
} // namespace legacy

constexpr int headerBytes = static_cast<int>(sizeof(SessionFileHeader));
constexpr const char* wildcardCharacters = "*?";

void showMessage(const juce::String& text)
{
    dialogs::showNativeMessage(ConsoleState::messageTitle, text);
}

// The file cannot be made: the message, with the reason when one is known.
void showCannotCreate(const juce::File& file)
{
    const juce::String why = dialogs::whyNoNewFile(file);
    showMessage(why.isEmpty() ? juce::String("Unable to open the file.")
                              : "Unable to open the file.\n\n" + why);
}

std::uint32_t byteSwapped(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The window stays disabled while a chooser is open over it.
class WindowDisabler
{
public:
    explicit WindowDisabler(juce::Component* component)
    {
        if (component != nullptr)
        {
            window = component->getTopLevelComponent();
            if (window != nullptr)
                window->setEnabled(false);
        }
    }
    ~WindowDisabler()
    {
        if (window != nullptr)
            window->setEnabled(true);
    }

private:
    juce::Component::SafePointer<juce::Component> window;
};

// Bounded reads of a legacy file: a field that lies past the end is not there.
class LegacyFile
{
public:
    explicit LegacyFile(const std::uint8_t* d) : data(d) {}
    bool has(int offset, int size) const { return offset >= 0 && offset + size <= legacy::bytes; }
    std::uint32_t word(int offset) const
    {
        std::uint32_t v = 0;
        std::memcpy(&v, data + offset, 4);
        return v;
    }
    std::uint8_t byte(int offset) const { return data[offset]; }
    const std::uint8_t* at(int offset) const { return data + offset; }

private:
    const std::uint8_t* data;
};

void setBit(std::uint8_t& value, std::uint8_t bit, bool on)
{
    value = static_cast<std::uint8_t>(on ? (value | bit) : (value & ~bit));
}

// The file's bytes once its size, word count and version are right; null (and the message
// shown) otherwise.
std::unique_ptr<std::uint8_t[]> readLegacyFile(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() != legacy::bytes)
    {
        showMessage("Unable to open the file.");
        return nullptr;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        showMessage("Unable to open the file.");
        return nullptr;
    }
    auto buffer = std::make_unique<std::uint8_t[]>(legacy::bytes);
    if (in.read(buffer.get(), legacy::bytes) != legacy::bytes)
    {
        showMessage("The file is the wrong size.");
        return nullptr;
    }
    const LegacyFile f(buffer.get());
    const char* error = nullptr;
    if (f.word(0) != static_cast<std::uint32_t>(legacy::wordCount))
        error = "The data is invalid.";
    if (f.word(36) != legacy::version)
        error = "The session version is wrong.";
    if (error != nullptr)
    {
        showMessage(error);
        return nullptr;
    }
    return buffer;
}
} // namespace

//==============================================================================
void ConsoleState::fillFileHeader(SessionFileHeader& header) const
{
    header = SessionFileHeader{};
    header.word[SessionFileHeader::wMagic] = SessionFileHeader::magic;
    header.word[SessionFileHeader::wFileSize] = SessionFileHeader::fileBytes;
    if (device != nullptr)
    {
        header.word[SessionFileHeader::wVendor] = device->getVendorId();
        header.word[SessionFileHeader::wModel] = device->getModelId();
        header.word[SessionFileHeader::wHardwareVersion] = device->getHardwareVersion();
    }
    header.word[SessionFileHeader::wInputGangs] = static_cast<std::uint32_t>(inputGangs);
    header.word[SessionFileHeader::wPlaybackGangs] = static_cast<std::uint32_t>(playbackGangs);
    header.word[SessionFileHeader::wOutputGangs] = static_cast<std::uint32_t>(outputGangs);
    header.word[SessionFileHeader::wReserved] = static_cast<std::uint32_t>(reservedHeaderWord);
}

void ConsoleState::applyFileHeader(const SessionFileHeader& header)
{
    inputGangs = static_cast<std::int32_t>(header.word[SessionFileHeader::wInputGangs]);
    playbackGangs = static_cast<std::int32_t>(header.word[SessionFileHeader::wPlaybackGangs]);
    outputGangs = static_cast<std::int32_t>(header.word[SessionFileHeader::wOutputGangs]);
    reservedHeaderWord = static_cast<std::int32_t>(header.word[SessionFileHeader::wReserved]);
}

juce::String ConsoleState::sessionExtension() const
{
    const juce::String model = device != nullptr ? device->getCaps().getModelName() : "";
    return model + " session";
}

juce::File ConsoleState::getSessionFolder() const
{
    // The remembered folder comes from the properties file; only a full path is taken.
    if (mostRecentFolder.isNotEmpty() && juce::File::isAbsolutePath(mostRecentFolder))
        return juce::File(mostRecentFolder);
    const juce::String model = device != nullptr ? device->getCaps().getModelName() : "";
    return folders::documentsFolder().getChildFile(model + " sessions");
}

juce::File ConsoleState::getExistingSessionFolder() const
{
    const juce::File folder = getSessionFolder();
    if (folder.isDirectory())
        return folder;
    if (folder.createDirectory().wasOk() && folder.isDirectory())
        return folder;
    return {};
}

juce::File ConsoleState::chooserLocation(const juce::File& folder,
                                         const juce::String& pattern) const
{
    if (isVistaOrLater())
        return juce::File(folder.getFullPathName() + juce::File::getSeparatorString() + pattern);
    return folder;
}

void ConsoleState::rememberFile(const juce::File& file)
{
    mostRecentFolder = file.getParentDirectory().getFullPathName();
    lastFileName = file.getFileNameWithoutExtension();
}

//==============================================================================
void ConsoleState::save(juce::Component* component, bool withChooser)
{
    const juce::String extension = sessionExtension();
    juce::File file;
    if (!withChooser && lastFileName.isNotEmpty() && juce::File::isAbsolutePath(mostRecentFolder))
    {
        file = juce::File(mostRecentFolder).getChildFile(lastFileName);
    }
    else
    {
        const juce::File folder = getExistingSessionFolder();
        if (folder == juce::File())
        {
            showMessage("Cannot create folder.");
            return;
        }
        // The name field starts with the last session's name, or empty; never with the
        // pattern, which Return would save under.
        const juce::File start = lastFileName.isNotEmpty()
                                     ? folder.getChildFile(lastFileName + "." + extension)
                                     : folder;
        // The chooser adds the extension to a name typed without it, so its overwrite
        // question is about the file written here.
        const WindowDisabler disabled(component);
        if (!dialogs::chooseFileToSave("Save settings", start, "*." + extension, file, extension))
            return;
    }

    // A name with wildcards is no file name (Windows cannot create one).
    if (file.getFileName().containsAnyOf(wildcardCharacters))
    {
        showCannotCreate(file);
        return;
    }
    file = dialogs::withDefaultExtension(file, extension);

    // The new file replaces the old one in a single rename, which must be allowed to take
    // its place: a folder there, or a read-only file, cannot be erased.
    const bool existed = file.exists();
    if (existed && (!file.existsAsFile() || safefile::isReadOnly(file)))
    {
        showMessage("Unable to erase the existing file.");
        return;
    }

    // The image as it stands at one moment: the hardware thread may store a value it has
    // just read while the file is written.
    SessionFileHeader header;
    fillFileHeader(header);
    auto snapshot = std::make_unique<std::uint32_t[]>(image::words);
    copyImage(snapshot.get());

    // Written beside the old file and renamed over it only when every byte is on disk: a
    // full disk or a crash leaves the previous session as it was.
    safefile::Writer out(file);
    if (out.failure() == safefile::Writer::Failure::link)
    {
        showMessage("Unable to open the file.\n\nIt is reached through a link that another user "
                    "put in a shared folder.");
        return;
    }
    if (!out.openedOk())
    {
        showCannotCreate(file);
        return;
    }
    if (out.write(&header, sizeof header) && out.write(snapshot.get(), image::bytes) &&
        out.commit())
        rememberFile(file);
    else if (out.failure() == safefile::Writer::Failure::owner)
        showMessage("Unable to keep the file's owner and group.");
    else if (existed && out.failure() == safefile::Writer::Failure::replace)
        showMessage("Unable to erase the existing file.");
    else
        showMessage("Unable to write the file.");
}

void ConsoleState::load(juce::Component* component)
{
    const juce::File folder = getExistingSessionFolder();
    if (folder == juce::File())
    {
        showMessage("Cannot open folder.");
        return;
    }
    const std::uint32_t model = device != nullptr ? device->getModelId() : 0;
    juce::String pattern = "*." + sessionExtension();
    addLegacySessionPattern(model, pattern);

    juce::File file;
    {
        const WindowDisabler disabled(component);
        if (!dialogs::chooseFileToOpen("Load settings", chooserLocation(folder, pattern), pattern,
                                       file))
            return;
    }
    if (!file.exists())
    {
        showMessage("The specified file does not exist.");
        return;
    }

    if (isLegacySessionFile(model, file))
        loadLegacySession(file);
    else
        loadSession(file);
    // Also after a refused file: the controls send the unchanged image again.
    applyToControls(component);
    rememberFile(file);
}

void ConsoleState::setApplyToControls(std::function<void(juce::Component*)> hook)
{
    applyHook = std::move(hook);
}

void ConsoleState::applyToControls(juce::Component* component)
{
    if (applyHook)
        applyHook(component);
    // Every control has now taken the image and queued it for sending: a device read that
    // began before that could still carry the device's old value.
    noteLoad();
}

//==============================================================================
bool ConsoleState::loadSession(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() != SessionFileHeader::fileBytes)
    {
        showMessage("Unable to open the file.");
        return false;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        showMessage("Unable to open the file.");
        return false;
    }

    SessionFileHeader header;
    auto body = std::make_unique<std::uint32_t[]>(image::words);
    if (in.read(&header, headerBytes) != headerBytes ||
        in.read(body.get(), image::bytes) != image::bytes)
    {
        showMessage("The file header is too small.");
        return false;
    }

    if (byteSwapped(header.word[SessionFileHeader::wMagic]) == SessionFileHeader::magic)
    {
        // Written in the other byte order: the words turn, the byte arrays do not.
        swapDwords(&header, headerBytes);
        swapDwords(body.get(), image::byteRegion);
    }

    const bool sameDevice =
        device != nullptr && header.word[SessionFileHeader::wVendor] == device->getVendorId() &&
        header.word[SessionFileHeader::wModel] == device->getModelId() &&
        header.word[SessionFileHeader::wHardwareVersion] == device->getHardwareVersion();
    if (header.word[SessionFileHeader::wMagic] != SessionFileHeader::magic ||
        header.word[SessionFileHeader::wFileSize] != SessionFileHeader::fileBytes || !sameDevice)
    {
        showMessage("The file header is invalid.");
        return false;
    }

    const char* error = nullptr;
    if (body[image::size / 4] != static_cast<std::uint32_t>(image::words))
        error = "The data is invalid.";
    if (body[image::version / 4] > image::currentVersion)
        error = "The session version is wrong.";
    if (error != nullptr)
    {
        showMessage(error);
        return false;
    }

    applyFileHeader(header);
    {
        // A device read that began before this copy must not store over the file's values.
        const juce::ScopedLock sl(lock);
        std::memcpy(words, body.get(), image::bytes);
        ++loads;
    }
    imageWhole = true;
    readComplete = true; // the whole image is the file's now
    return true;
}

bool ConsoleState::loadLegacySession(const juce::File& file)
{
    const auto buffer = readLegacyFile(file);
    if (buffer == nullptr)
        return false;
    const LegacyFile f(buffer.get());

    // Counts held to the image's 40 channels; fields past the file's end stay as they were.
    const HwInfoCaps* caps = device != nullptr ? &device->getCaps() : nullptr;
    const int inputs = caps != nullptr ? std::clamp(caps->getRecordChannels(), 0, 40) : 0;
    const int outputs = caps != nullptr ? std::clamp(caps->getMixerOutputs(), 0, 40) : 0;
    // The whole conversion is one change of the image for the hardware thread, and a device
    // read that began before it must not store over it.
    const juce::ScopedLock sl(lock);
    ++loads;
    takeLegacyInputs(buffer.get(), inputs);
    takeLegacyMonitorMix(buffer.get(), inputs, outputs);
    takeLegacyOutputs(buffer.get(), outputs);
    setWord(image::flags, f.word(legacy::flags));
    setWord(image::legacyWord, f.word(legacy::legacyWord));
    setWord(image::clockSource, f.word(legacy::clockSource));
    setWord(image::sampleRate, f.word(legacy::sampleRate));
    return true;
}

void ConsoleState::takeLegacyInputs(const std::uint8_t* file, int inputs)
{
    const LegacyFile f(file);
    for (int i = 0; i < inputs; ++i)
    {
        const int from = legacy::inputEntries + i * image::entryBytes;
        if (f.has(from, image::entryBytes))
        {
            std::uint8_t* e = entry(image::inputEntries, i);
            std::memcpy(e, f.at(from), image::entryBytes);
            e[image::entryBytes - 1] = 0;
        }
        const int gang = legacy::inputGangs + i * legacy::inputGangStride;
        if (f.has(gang, 1))
            setInputGanged(f.byte(gang) != 0, i);
    }
}

// The older file holds one cell for each pair of outputs; it goes to the pair's first.
void ConsoleState::takeLegacyMonitorMix(const std::uint8_t* file, int inputs, int outputs)
{
    const LegacyFile f(file);
    std::uint8_t* const img = data();
    for (int i = 0; i < inputs; ++i)
    {
        for (int p = 0; 2 * p < outputs; ++p)
        {
            const int from = legacy::monitorCells + i * legacy::monitorInputStride +
                             p * legacy::monitorPairStride;
            if (!f.has(from, 7))
                continue;
            const int c = i * image::channels + 2 * p;
            words[image::monitorGain / 4 + c] = f.word(from);
            img[image::monitorPan + c] = f.byte(from + 4);
            std::uint8_t& flags = img[image::monitorFlags + c];
            setBit(flags, 2, f.byte(from + 5) != 0); // solo
            setBit(flags, 1, f.byte(from + 6) != 0); // mute
        }
    }
}

// Playback channels and outputs: gain, mute (and nominal level), name, gang.
void ConsoleState::takeLegacyOutputs(const std::uint8_t* file, int outputs)
{
    const LegacyFile f(file);
    for (int j = 0; j < outputs; ++j)
    {
        const int play = legacy::playback + j * legacy::channelStride;
        if (f.has(play, 6 + legacy::nameBytes))
        {
            words[image::playbackGain / 4 + j] = f.word(play);
            std::uint8_t* e = entry(image::playbackEntries, j);
            e[0] = f.byte(play + 4);
            std::memcpy(e + image::nameOffset, f.at(play + 6), legacy::nameBytes);
            e[image::entryBytes - 1] = 0;
        }
        if (f.has(legacy::playbackGangs + j, 1))
            setPlaybackGanged(f.byte(legacy::playbackGangs + j) != 0, j);

        const int out = legacy::outputs + j * legacy::channelStride;
        if (f.has(out, 6 + legacy::nameBytes))
        {
            words[image::outputGain / 4 + j] = f.word(out);
            std::uint8_t* e = entry(image::outputEntries, j);
            e[0] = f.byte(out + 4);
            e[1] = f.byte(out + 5);
            std::memcpy(e + image::nameOffset, f.at(out + 6), legacy::nameBytes);
            e[image::entryBytes - 1] = 0;
        }
        if (f.has(legacy::outputGangs + j, 1))
            setOutputGanged(f.byte(legacy::outputGangs + j) != 0, j);
    }
}

//==============================================================================
juce::String ConsoleState::sessionLegacyExtension(std::uint32_t modelId)
{
    switch (modelId)
    {
    case 0xDC8:
        return ".KR8session";
    case 0xDC12:
        return ".KR12session";
    default:
        return {};
    }
}

void ConsoleState::addLegacySessionPattern(std::uint32_t modelId, juce::String& pattern)
{
    const juce::String extension = sessionLegacyExtension(modelId);
    if (extension.isNotEmpty())
        pattern += ";*" + extension;
}

bool ConsoleState::isLegacySessionFile(std::uint32_t modelId, const juce::File& file)
{
    const juce::String extension = sessionLegacyExtension(modelId);
    return extension.isNotEmpty() && file.getFileExtension() == extension;
}
