// The console's copy of one device's mixer and setup state: the 3,348-word image that the
// device keeps in its flash session area and that session files carry, plus the
// per-window values that never go to the device.
#pragma once

#include "device/zhw.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Byte offsets of the image's fields. Every array has room for 40 channels.
namespace image
{
constexpr int words = 3348;
constexpr int bytes = words * 4; // 13,392
constexpr int channels = 40;
constexpr int entryBytes = 24;
constexpr int nameOffset = 2; // name bytes 2..23 of an entry
constexpr int nameBytes = 22; // 21 bytes of UTF-8 and a zero
constexpr int maxNameText = nameBytes - 1;

constexpr int size = 0;
constexpr int crc = 4;
constexpr int version = 8;
constexpr int flags = 12;
constexpr int legacyWord = 16;
constexpr int digitalMode = 20;
constexpr int clockSource = 24;
constexpr int sampleRate = 28;
constexpr int monitorGain = 32;    // [input * 40 + output], 8.24 words
constexpr int playbackGain = 6432; // 8.24 words
constexpr int outputGain = 6592;   // 8.24 words
constexpr int routingMap = 6752;   // 280 bytes; word 0 doubles as the auto-charge delay
constexpr int routingMapBytes = 280;
constexpr int reserved = 7032;
constexpr int inputEntries = 7312;     // byte 0 nominal, bytes 2..23 name
constexpr int monitorPan = 8272;       // [input * 40 + output] bytes
constexpr int monitorFlags = 9872;     // [input * 40 + output]: bit 0 mute, bit 1 solo
constexpr int playbackEntries = 11472; // byte 0 mute, byte 1 solo, bytes 2..23 name
constexpr int outputEntries = 12432;   // byte 0 mute, byte 1 nominal, bytes 2..23 name

// From here to the end the image is byte arrays, not words.
constexpr int byteRegion = inputEntries;
constexpr int crcStart = 8;

constexpr std::uint32_t currentVersion = 512;
constexpr int defaultSampleRate = 48000;

constexpr std::uint32_t flagSpdifProfessional = 1u << 1;
constexpr std::uint32_t flagSaturation = 1u << 16;
constexpr std::uint32_t flagGuitarHex = 1u << 29;
constexpr std::uint32_t flagAutoCharge = 1u << 30;
constexpr std::uint32_t flagPhantom = 1u << 31;
} // namespace image

// The 64-byte header in front of the image in a session file.
struct SessionFileHeader
{
    static constexpr std::uint32_t magic = 0x5A756D6F;
    static constexpr std::uint32_t fileBytes = 64 + image::bytes; // 13,456
    std::uint32_t word[16] = {};

    enum Word
    {
        wMagic = 0,
        wFileSize = 1,
        wVendor = 2,
        wModel = 3,
        wHardwareVersion = 4,
        wInputGangs = 7,
        wPlaybackGangs = 8,
        wOutputGangs = 9,
        wReserved = 10,
    };
};
static_assert(sizeof(SessionFileHeader) == 64, "session header is 64 bytes");

class ConsoleState
{
public:
    // The device is not owned and may be null for a state that is never synced.
    explicit ConsoleState(zhw* device);
    ~ConsoleState() = default;

    // --- device image -----------------------------------------------------------------
    // 0 read, negative the device kept asking for a retry, 1 the size word is wrong.
    int readFromDevice();
    std::uint32_t computeCrc() const;
    // Stores the new CRC in the image; true when it differs from the flash CRC.
    bool hasChanged();
    void terminateAliases();
    void swapByteRegion();
    static void swapDwords(void* buffer, int byteCount);

    // False when the last device read ended early (time-out, refused block, wrong size
    // word): such an image must not replace the session stored on the device. A whole
    // session file loaded since makes the image whole again.
    bool isImageWhole() const { return imageWhole; }
    // Every block was read (the size word may still be wrong): false after a time-out or a
    // refused block, and before any read.
    bool wasReadComplete() const { return readComplete; }

    // The image's bytes without the lock: only while no hardware thread can touch them
    // (building a state, tests). Everything else goes through the accessors below, which
    // take the state's lock, so a copy of the image never mixes old and new values.
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(words); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(words); }

    std::uint32_t getWord(int byteOffset) const;
    void setWord(int byteOffset, std::uint32_t value);
    std::uint8_t getByte(int byteOffset) const;
    void setByte(int byteOffset, std::uint8_t value);
    // Sets or clears the mask's bits of one byte.
    void changeByteBits(int byteOffset, std::uint8_t mask, bool on);
    void readBytes(int byteOffset, void* destination, int count) const;
    void writeBytes(int byteOffset, const void* source, int count);
    // The whole image as it stands at one moment (image::words words).
    void copyImage(std::uint32_t* destination) const;

    // Monitor cells whose solo bit is set plus playback channels whose solo byte is set, over
    // the first inputs x outputs cells and the first outputs playback channels.
    int countSolos(int inputs, int outputs) const;

    // --- device reads against session loads ----------------------------------------------
    // A device read takes the load count before its request and stores what it read through
    // storeIfNotLoadedSince: a session loaded in between has the newer values, which the
    // read must not overwrite. The count moves when a file's image is copied in and again
    // once the controls have taken it and queued it for sending.
    std::uint32_t getLoadCount() const;
    template <typename Store> bool storeIfNotLoadedSince(std::uint32_t loadCount, Store&& store)
    {
        const juce::ScopedLock sl(lock);
        if (loadCount != loads)
            return false;
        store();
        return true;
    }

    std::uint32_t getFlashCrc() const { return flashCrc; }

    // --- accessors (indexes below 40) -------------------------------------------------
    float getMonitorGain(int input, int output) const;
    void setMonitorGain(int input, int output, float dB);
    // The cell's 8.24 word, for sending it as it stands: a word does not always come back
    // the same from its decibels (0, -inf, comes back as 1).
    std::uint32_t getMonitorGainWord(int input, int output) const;
    void setMonitorGainWord(int input, int output, std::uint32_t gain);
    // The pan of a stereo pair lives in both outputs' bytes and is read from the even one.
    float getMonitorPan(int input, int output) const;
    void setMonitorPan(int input, int output, float position);
    float getOutputGain(int output) const;
    void setOutputGain(int output, float dB);
    std::uint32_t getOutputGainWord(int output) const;
    void setOutputGainWord(int output, std::uint32_t gain);
    float getPlaybackGain(int channel) const;
    void setPlaybackGain(int channel, float dB);
    std::uint32_t getPlaybackGainWord(int channel) const;
    void setPlaybackGainWord(int channel, std::uint32_t gain);
    bool getPlaybackMute(int channel) const;
    void setPlaybackMute(int channel, int value);

    juce::String getInputAlias(int n) const;
    void setInputAlias(int n, const juce::String& name);
    juce::String getOutputAlias(int n) const;
    void setOutputAlias(int n, const juce::String& name);
    juce::String getPlayAlias(int n) const;
    void setPlayAlias(int n, const juce::String& name);

    bool testFlags(std::uint32_t mask) const;
    // The message thread and the hwthread both change bits of the flags word.
    void setFlags(std::uint32_t mask);
    void clearFlags(std::uint32_t mask);
    bool isAutoChargeOn() const;
    std::int32_t getAutoChargeDelay() const;
    void setAutoCharge(bool on, std::int32_t seconds);

    std::int32_t getDigitalMode() const;
    void setDigitalMode(std::int32_t mode);
    std::int32_t getDriverSampleRate() const;
    void setDriverSampleRate(std::int32_t rate);

    bool isInputGanged(int channel) const { return isGanged(inputGangs, channel); }
    void setInputGanged(bool on, int channel) { setGanged(inputGangs, on, channel); }
    bool isOutputGanged(int channel) const { return isGanged(outputGangs, channel); }
    void setOutputGanged(bool on, int channel) { setGanged(outputGangs, on, channel); }
    bool isPlaybackGanged(int channel) const { return isGanged(playbackGangs, channel); }
    void setPlaybackGanged(bool on, int channel) { setGanged(playbackGangs, on, channel); }

    std::int32_t getInputGangMask() const { return inputGangs; }
    std::int32_t getOutputGangMask() const { return outputGangs; }
    std::int32_t getPlaybackGangMask() const { return playbackGangs; }
    std::int32_t getReservedHeaderWord() const { return reservedHeaderWord; }
    const juce::String& getLastFileName() const { return lastFileName; }
    const juce::String& getMostRecentFolder() const { return mostRecentFolder; }

    // --- properties -------------------------------------------------------------------
    void loadProperties(juce::PropertiesFile& properties);
    void saveProperties(juce::PropertiesFile& properties) const;

    // --- session files ----------------------------------------------------------------
    void fillFileHeader(SessionFileHeader& header) const;
    void applyFileHeader(const SessionFileHeader& header);
    juce::File getSessionFolder() const;
    // Created when missing; File() when it cannot be made.
    juce::File getExistingSessionFolder() const;
    juce::String sessionExtension() const;

    void save(juce::Component* component, bool withChooser);
    void load(juce::Component* component);
    // On failure the message is shown and the image and gang masks stay as they were.
    // True when the file was taken.
    bool loadSession(const juce::File& file);
    bool loadLegacySession(const juce::File& file);

    // The console's controls take the image after a load; set by the window's content.
    void setApplyToControls(std::function<void(juce::Component*)> hook);
    void applyToControls(juce::Component* component);

    static juce::String sessionLegacyExtension(std::uint32_t modelId);
    static void addLegacySessionPattern(std::uint32_t modelId, juce::String& pattern);
    static bool isLegacySessionFile(std::uint32_t modelId, const juce::File& file);

    static constexpr const char* messageTitle = "Console settings";

private:
    static bool isGanged(std::int32_t mask, int channel);
    static void setGanged(std::int32_t& mask, bool on, int channel);
    juce::String getName(int entryBase, int n) const;
    void setName(int entryBase, int n, const juce::String& name);
    std::uint8_t* entry(int entryBase, int n) { return data() + entryBase + n * image::entryBytes; }
    const std::uint8_t* entry(int entryBase, int n) const
    {
        return data() + entryBase + n * image::entryBytes;
    }
    juce::File chooserLocation(const juce::File& folder, const juce::String& pattern) const;
    void rememberFile(const juce::File& file);
    // Steps of loadLegacySession, under the lock; `file` holds the older file's bytes.
    void takeLegacyInputs(const std::uint8_t* file, int inputs);
    void takeLegacyMonitorMix(const std::uint8_t* file, int inputs, int outputs);
    void takeLegacyOutputs(const std::uint8_t* file, int outputs);

    void noteLoad();

    zhw* device;
    // Guards every access to the image (and the driver sample rate) by either thread.
    juce::CriticalSection lock;
    std::int32_t inputGangs = 0;
    std::int32_t outputGangs = 0;
    std::int32_t playbackGangs = 0;
    std::uint32_t flashCrc = 0;
    std::int32_t reservedHeaderWord = 0;
    std::int32_t driverSampleRate = 0;
    juce::String lastFileName;
    juce::String mostRecentFolder;
    bool imageWhole = false;
    std::function<void(juce::Component*)> applyHook;
    bool readComplete = false;
    std::uint32_t loads = 0; // under the lock

    std::uint32_t words[image::words] = {};

    JUCE_DECLARE_NON_COPYABLE(ConsoleState)
};

// Stores a name as UTF-8 into `field` (maxText + 1 bytes): at most maxText bytes of text,
// cut before a character that does not fit whole, and a terminating zero.
void storeUtf8Name(std::uint8_t* field, int maxText, const juce::String& name);
