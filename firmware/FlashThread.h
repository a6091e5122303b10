// One attempt of a firmware update: prepares the device, validates every DAT image, erases
// the session storage and programs the images (compare, unlock, erase, write, lock,
// verify), reporting through the progress window, the update log and a result.
#pragma once

#include "device/zhw.h"
#include "firmware/FlashProgressWindow.h"
#include "platform/Clock.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class FlashThread : public juce::Thread
{
public:
    static constexpr int headerQuads = 64;
    static constexpr int imageBufferQuads = 98368;
    static constexpr std::uint32_t flashBytes = 0x200000;
    static constexpr int programAttempts = 5;
    static constexpr std::uint32_t timeoutMs = 2000;
    static constexpr std::uint32_t pollMs = 100;

    // The caller keeps the device referenced and the files alive until the thread is
    // deleted. Does not start the thread.
    FlashThread(zhw* device, FlashProgressWindow* window, const juce::Array<juce::File*>& files,
                int delayMs, bool rewriteIfUnchanged);
    // Asks the procedure to stop and waits for it to end.
    ~FlashThread() override;

    void run() override;

    // Read once the progress window's modal loop has ended.
    bool getResultFlag() const { return resultFlag; }
    juce::String getResultMessage() const { return resultMessage; }

    // Each output's mute as the first pass that read it found it; none while unread. Only
    // read outputs are muted, and only they are restored.
    using SavedMutes = std::vector<std::optional<int>>;
    // The mutes an earlier attempt read: set before the thread starts, so that a repeated
    // update restores what the user had, never what a failed attempt left muted.
    void setSavedMutes(const SavedMutes& mutes) { savedMutes = mutes; }
    // Read once the progress window's modal loop has ended.
    const SavedMutes& getSavedMutes() const { return savedMutes; }

    // Wakes any wait of the procedure at once.
    void requestStop();

    // DAT images: parses the block (its last byte is replaced by the end-of-text mark)
    // into the image buffer and checks the header. False sets the result message, which
    // names the current image file. Flash thread only while the procedure runs; before
    // the thread starts, its owner may check an image with them.
    void setCurrentImageFile(const juce::File* file);
    bool loadDat(juce::MemoryBlock& block);
    int getQuadletCount() const { return quadletCount; }
    const std::uint32_t* getImage() const { return imageBuffer.data(); }
    std::uint32_t getImageVersion() const { return imageVersion; }
    float getProgressStep() const { return progressStep; }
    // Data length and start address of the image in the buffer.
    std::uint32_t getDataLength() const { return header[2]; }
    std::uint32_t getStartAddress() const { return header[1]; }

private:
    bool checkDatHeader();
    bool datFailure(const char* suffix);

    bool stopRequested() { return threadShouldExit(); }

    // The procedure's steps, in order; false ends it (the common end always follows).
    void logDeviceHeader();
    void waitBeforeStart();
    bool muteOutputs();
    bool setDeviceClock();
    bool validateImages();
    bool eraseSettings();
    void programImages();
    bool programImageFile(int index);
    void restoreOutputs();
    void reportLostDevice();
    bool loadImageFile(const juce::File& file);

    // After a failed device step: true when the driver no longer serves the device.
    bool isDeviceGone();
    // One pass over the outputs; reached: the output it ended at (every output: their count).
    int muteAllOutputs(SavedMutes& saved, int& reached);
    int restoreOutputMutes(const SavedMutes& saved, int& reached);
    // Repeats a pass while it answers "try again", until 2000 ms after its last progress.
    template <typename Pass> int repeatWhileRetrying(Pass pass);
    int eraseSessionStorage();
    void showImageProgress(int index);
    void describeImage();
    int programImage();
    int verifyBlocks(bool& equal);
    int eraseBlocks();
    int writeBlocks();
    int waitForFlash();
    void closeProgressWindow();
    void showPhaseProgress(int quads);
    void log(const juce::String& line);
    juce::String currentPath() const;

    bool resultFlag = true;
    juce::String resultMessage{"Unknown error"};
    SavedMutes savedMutes;
    zhw* device;
    FlashProgressWindow* window;
    juce::Array<juce::File*> imageFiles;
    const juce::File* currentImageFile = nullptr;
    bool rewriteIfUnchanged;
    std::array<std::uint32_t, 64> scratch{};

    int quadletCount = 0;
    std::array<std::uint32_t, imageBufferQuads> imageBuffer{};
    std::uint32_t imageVersion = 0xFFFFFFFFu;
    const std::uint32_t* header = imageBuffer.data();
    std::array<std::uint32_t, headerQuads> sessionHeader{};
    float progressStep = 1.0f / 1024.0f;

    // A device step ended the procedure; the device was found gone.
    bool deviceFailed = false;
    bool deviceLost = false;

    float phaseProgress = 0.0f;
    int delay;
    // Signalled only by a stop request, and stays so: every later wait returns at once.
    platform::WaitableEvent wake{true};
    std::string token; // reused for every DAT token
    std::unique_ptr<juce::FileLogger> updateLog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FlashThread)
};

// The update log: "Zumo FireWire Console/Zumo FireWire firmware update log.txt" below the
// user's documents folder.
juce::File firmwareUpdateLogFile();
