/*
 * Runs the flash procedure on its own thread. It mutes the outputs, sets the clock, parses every
 * image and erases the session storage. Then, for each image, it compares, erases, writes and
 * verifies the flash, and finally restores the mutes and ends the progress window's modal loop.
 * Each step leaves resultMessage on failure and stops the chain; deviceFailed marks failures from
 * the device, so reportLostDevice can replace the message when the driver no longer serves it.
 * header points into imageBuffer, or at sessionHeader while the session storage is erased. The
 * verify, erase and write passes take their start address and quad count from it.
 */
#include "firmware/FlashThread.h"

#include "firmware/FlashThreadCheck.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{
juce::String format(const char* pattern, ...)
{
    char text[256];
    va_list args;
    va_start(args, pattern);
    // vsnprintf truncates the result to 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return juce::String(text);
}

bool isSeparator(char c)
{
    // Control bytes 0x02 and 0x03, CR, LF and space all split tokens; a tab does not.
    return c == 0x02 || c == 0x03 || c == '\r' || c == '\n' || c == ' ';
}

// What "%d" reads from the start of a token: leading digits count, the rest is ignored.
bool readDecimal(const std::string& token, int& value)
{
    const char* start = token.c_str();
    char* end = nullptr;
    // Example: "1651x" reads as 1651, while "x1651" fails.
    const long v = std::strtol(start, &end, 10);
    if (end == start)
        return false;
    value = static_cast<int>(v);
    return true;
}

// What "%x" reads: hexadecimal digits with an optional "0x".
bool readHex(const std::string& token, std::uint32_t& value)
{
    const char* start = token.c_str();
    char* end = nullptr;
    const unsigned long v = std::strtoul(start, &end, 16);
    if (end == start)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// Splits a text at runs of separators.
class Tokens
{
public:
    // The token is written into the caller's string, which the caller reads after each successful
    // next().
    Tokens(const char* text, std::size_t size, std::string& token)
        : text(text), size(size), token(token)
    {
    }
    bool next()
    {
        // Example: "1651 1\r\n0" yields "1651", "1" and "0", and then false.
        while (at < size && isSeparator(text[at]))
            ++at;
        if (at >= size)
            return false;
        const std::size_t start = at;
        while (at < size && !isSeparator(text[at]))
            ++at;
        token.assign(text + start, at - start);
        return true;
    }

private:
    const char* text;
    std::size_t size;
    std::size_t at = 0;
    std::string& token;
};

// The header must start with exactly these values, in this order.
constexpr int magicNumbers[] = {1651, 1, 0, 0, 0};
constexpr const char* nothingWritten = "  Nothing was written to its flash memory.";
constexpr const char* stillMuted =
    "\n\nThe outputs muted for the update could not be unmuted and are still muted.";

// Why the mute pass before programming failed.
juce::String muteFailure(int result)
{
    const juce::String start = "Unable to mute hardware outputs: ";
    if (result < 0)
        return start + "the device did not answer." + nothingWritten;
    if (result == hwResultRefused)
        return start + "the device refused." + nothingWritten;
    return start + "the request to the device failed." + nothingWritten;
}
constexpr const char* deviceGone =
    "The FireWire device was disconnected during the flash update.  Please do not power down "
    "your device, and run the update again once it is connected.";
constexpr std::uint32_t smallSector = 0x2000, largeSector = 0x10000;
} // namespace

juce::File firmwareUpdateLogFile()
{
    return folders::documentsFolder()
        .getChildFile("Zumo FireWire Console")
        .getChildFile("Zumo FireWire firmware update log.txt");
}

FlashThread::FlashThread(zhw* device_, FlashProgressWindow* window_,
                         const juce::Array<juce::File*>& files, int delayMs,
                         bool rewriteIfUnchanged_)
    : juce::Thread("FlashThread"), device(device_), window(window_), imageFiles(files),
      rewriteIfUnchanged(rewriteIfUnchanged_), delay(delayMs)
{
    const juce::File logFile = firmwareUpdateLogFile();
    // FileLogger creates the file but not its folder.
    logFile.getParentDirectory().createDirectory();
    // An existing log larger than 131072 bytes is cut down to that size when it is opened.
    updateLog =
        std::make_unique<juce::FileLogger>(logFile, "Zumo FireWire firmware update log", 131072);
}

FlashThread::~FlashThread()
{
    // Raises the exit flag and releases any wake.wait, so polling loops see the stop at once
    // instead of after pollMs.
    requestStop();
    // A thread that is still programming is waited for, never killed: killing it could
    // leave the flash half written and the device lock held.
    if (!waitForThreadToExit(3000))
        waitForThreadToExit(-1);
    // The logger goes only after the thread has exited, because run logs until its end.
    updateLog.reset();
}

void FlashThread::requestStop()
{
    signalThreadShouldExit();
    wake.signal();
}

void FlashThread::log(const juce::String& line)
{
    updateLog->logMessage(line);
}

juce::String FlashThread::currentPath() const
{
    // Empty until the first image is set, so early DAT errors show no path.
    return currentImageFile != nullptr ? currentImageFile->getFullPathName() : juce::String();
}

//==============================================================================
bool FlashThread::datFailure(const char* suffix)
{
    // Returns false so callers can return the call directly.
    resultMessage = "DAT file error\n\n" + currentPath() + suffix;
    return false;
}

void FlashThread::setCurrentImageFile(const juce::File* file)
{
    ZUMO_ASSERT_FLASH_THREAD();
    currentImageFile = file;
}

bool FlashThread::loadDat(juce::MemoryBlock& block)
{
    ZUMO_ASSERT_FLASH_THREAD();
    if (block.getSize() == 0)
        return datFailure(" has no data.");

    auto* text = static_cast<char*>(block.getData());
    // The block is changed in place; the 0x03 is a separator, so the last token ends at the
    // block's end.
    text[block.getSize() - 1] = 0x03; // end of text: the last byte never counts
    Tokens tokens(text, block.getSize(), token);

    for (int expected : magicNumbers)
    {
        if (!tokens.next())
            return datFailure("\n\nIncomplete DAT header");
        int value = 0;
        if (!readDecimal(token, value))
            return datFailure("\n\nNot enough magic numbers in header");
        if (value != expected)
            return datFailure("\n\nBad magic number");
    }

    // Unread quadlets hold the erased-flash value 0xFFFFFFFF, which relocation relies on below.
    quadletCount = 0;
    imageBuffer.fill(0xFFFFFFFFu);
    header = imageBuffer.data();
    // quadletCount includes the header quadlets; tokens beyond imageBufferQuads are ignored.
    while (quadletCount < imageBufferQuads && tokens.next())
    {
        if (!readHex(token, imageBuffer[static_cast<std::size_t>(quadletCount)]))
            return datFailure("\n\nNot enough data");
        ++quadletCount;
    }
    return checkDatHeader();
}

bool FlashThread::checkDatHeader()
{
    // Header words as used here: [0] type 0..3, [1] byte start address, [2] data quad count, [3]
    // and [5] trailer words ([5] the version), [6] relocation flag, [7] relocated length.
    const std::uint32_t* q = imageBuffer.data();
    if (q[0] > 3)
    {
        resultMessage = "Invalid DAT type";
        return false;
    }
    if (q[2] == 0)
        return datFailure("\n\nQuad count in header is zero.");
    // A start address at or past flashBytes wraps the subtraction to a large value, so this test
    // passes and the next one rejects it.
    if (4 * q[2] > flashBytes - q[1])
        return datFailure("\n\nImage goes past physical end of flash memory.");
    if (q[1] >= flashBytes)
        return datFailure("\n\nStart address is past physical end of flash memory.");
    // Example: a file with headerQuads + 1000 quadlets must declare 1000 here.
    if (q[2] != static_cast<std::uint32_t>(quadletCount) - headerQuads)
        return datFailure("\n\nHeader quad count does not match file size.");

    imageVersion = 0xFFFFFFFFu;
    // Example: with [2] = 1000 and [7] = 4096, data quads 1000..4093 stay 0xFFFFFFFF, quad 4094
    // gets [5], quad 4095 gets [3], and the count becomes 4096.
    if (q[6] != 0 && q[2] < q[7])
    {
        const std::uint32_t length = q[7];
        // The relocated image must fit both the buffer and the flash.
        if (length > static_cast<std::uint32_t>(imageBufferQuads - headerQuads))
            return datFailure("\n\nRelocated image is larger than the image buffer.");
        if (length > (flashBytes - q[1]) / 4)
            return datFailure("\n\nRelocated image goes past physical end of flash memory.");
        std::uint32_t* data = imageBuffer.data() + headerQuads;
        imageBuffer[2] = length;
        data[length - 1] = q[3];
        data[length - 2] = q[5];
        imageVersion = q[5];
    }
    header = imageBuffer.data();
    // The share of one quad in a full pass: 4096 quads give about 0.000244 per quad, so a complete
    // pass reaches 1.
    progressStep = 1.0f / static_cast<float>(header[2]);
    return true;
}

//==============================================================================
namespace
{
// Holds the device open for one scope: the procedure's every way out closes what it opened.
class ScopedDeviceOpen
{
public:
    // close() is called only when open() returned 0.
    explicit ScopedDeviceOpen(zhw& device) : device(device), opened(device.open() == 0) {}
    ~ScopedDeviceOpen()
    {
        if (opened)
            device.close();
    }

private:
    zhw& device;
    const bool opened;
    JUCE_DECLARE_NON_COPYABLE(ScopedDeviceOpen)
};
} // namespace

void FlashThread::run()
{
    // Holds a reference to the device for the whole run.
    const zhw::Ptr held(device);
    {
        // A device that cannot be opened fails at its first command.
        const ScopedDeviceOpen opened(*device);
        logDeviceHeader();
        waitBeforeStart();

        // Every end gives the outputs back, a failed programming attempt included: the
        // device keeps running the firmware it booted, so its outputs are safe to use, and
        // the next attempt mutes them again before it touches the device.
        if (muteOutputs() && setDeviceClock() && validateImages() && eraseSettings())
            programImages();
        // isDeviceGone is called only after a device failure, because of the short-circuit.
        if (!(deviceFailed && isDeviceGone()))
            restoreOutputs();
        reportLostDevice();

        // The window's exit is posted to the message thread, which unblocks startFirmwareUpdate's
        // modal loop.
        closeProgressWindow();
    }
}

void FlashThread::logDeviceHeader()
{
    const HwInfoCaps& caps = device->getCaps();
    log(device->getName() + format("  (force_rewrite %d)", rewriteIfUnchanged ? 1 : 0));
    log(format("ARM firmware: 0x%08x", caps.getArmVersion()));
    if (caps.hasDsp())
        log(format("DSP firmware: 0x%08x", caps.getDspVersion()));
    if (caps.hasFpga())
        log(format("FPGA firmware: 0x%08x", caps.getFpgaVersion()));
    log({});
}

// The bar shows the waited fraction: with a 60000 ms delay, it reads 0.5 after 30000 ms.
void FlashThread::waitBeforeStart()
{
    if (delay == 0)
        return;
    window->setStatus("Waiting...");
    log(format("Delay for %d msec", delay));
    const std::uint32_t start = platform::milliseconds();
    std::uint32_t elapsed = 0;
    do
    {
        wake.wait(pollMs);
        elapsed = platform::milliseconds() - start;
        window->setProgress(static_cast<float>(elapsed) / static_cast<float>(delay));
        if (stopRequested())
            break;
    } while (elapsed < static_cast<std::uint32_t>(delay));
}

// reached is reset to 0 before every pass; a result of zero or more, or a stop, returns at once.
// The result of the last pass is returned.
template <typename Pass> int FlashThread::repeatWhileRetrying(Pass pass)
{
    // A pass that gets further than every pass before it is progress. A device that keeps
    // answering "try again" at the same output holds the procedure 2000 ms at most; one
    // that progresses is never cut off, and can progress only once per output.
    int furthest = -1;
    std::uint32_t noted = platform::milliseconds();
    for (;;)
    {
        int reached = 0;
        const int r = pass(reached);
        if (r >= 0 || stopRequested())
            return r;
        const std::uint32_t now = platform::milliseconds();
        if (reached > furthest)
        {
            furthest = reached;
            noted = now;
        }
        else if (now - noted >= timeoutMs)
        {
            return r;
        }
    }
}

bool FlashThread::muteOutputs()
{
    const int r =
        repeatWhileRetrying([&](int& reached) { return muteAllOutputs(savedMutes, reached); });
    // A stop during the mute pass ends the procedure without a failure message and without marking
    // the device failed.
    if (r < 0 && stopRequested())
        return false;
    if (r != 0)
    {
        log("Unable to mute hardware outputs");
        resultMessage = muteFailure(r);
        deviceFailed = true;
        return false;
    }
    return true;
}

bool FlashThread::setDeviceClock()
{
    log("Setting device to 48 kHz, internal clock");
    if (device->setClock(48000, 0) != 0)
    {
        resultMessage = "Unable to set device clock.";
        deviceFailed = true;
        return false;
    }
    return true;
}

bool FlashThread::loadImageFile(const juce::File& file)
{
    juce::MemoryBlock block;
    // A read failure leaves an empty block, which loadDat reports as having no data.
    if (!file.loadFileAsData(block))
        block.reset();
    return loadDat(block);
}

// imageBuffer holds one image at a time, so this only proves that every file parses; each one is
// loaded again before it is programmed.
bool FlashThread::validateImages()
{
    // Every image must parse before anything is erased.
    window->setStatus("validating firmware images...");
    for (int i = 0; i < imageFiles.size(); ++i)
    {
        const juce::File* file = imageFiles[i];
        setCurrentImageFile(file);
        if (!loadImageFile(*file))
        {
            log("Validation failed for " + file->getFileName());
            return false;
        }
        log("Validation okay for " + file->getFileName() + format(" (version 0x%x)", imageVersion));
        // Example with 3 images: 0, 1/3 and 2/3 after the first, second and third.
        window->setProgress(static_cast<float>(i) / static_cast<float>(imageFiles.size()));
    }
    return true;
}

bool FlashThread::eraseSettings()
{
    window->setStatus("erasing settings...");
    // A base outside the two accepted values returns 0 from eraseSessionStorage, and the procedure
    // goes on without erasing.
    if (eraseSessionStorage() != 0)
    {
        deviceFailed = true;
        return false;
    }
    return true;
}

void FlashThread::programImages()
{
    for (int i = 0; i < imageFiles.size(); ++i)
    {
        if (!programImageFile(i))
            return;
        // Checked between images, so a stop leaves the current image's steps ended but marks the
        // whole run as terminated early.
        if (stopRequested())
        {
            resultMessage = "Early termination - Unable to complete flash programming.  "
                            "Please do not power down your device.";
            return;
        }
    }
    // resultFlag was set to true by the last successful load.
    resultMessage = "Flash update complete.  Please power down your FireWire device and then "
                    "power it up again to apply the update.";
}

bool FlashThread::programImageFile(int index)
{
    const juce::File* file = imageFiles[index];
    showImageProgress(index);
    setCurrentImageFile(file);
    log(juce::String(juce::newLine) + "---------Writing " + file->getFileName());

    for (int attemptsLeft = programAttempts; attemptsLeft > 0;)
    {
        log("    loading file (memblock reset)");
        // Each attempt reloads and re-parses the file, so the buffer and the relocated count start
        // fresh.
        resultFlag = loadImageFile(*file);
        if (!resultFlag)
        {
            log("Could not load and validate " + file->getFileName());
            return false;
        }
        describeImage();
        if (programImage() == 0)
            return true;
        // No retry can reach a device that has gone.
        if (isDeviceGone())
            return false;
        window->setStatus("Error during flash write");
        // The pause is up to 10 waits of pollMs, cut short by a stop.
        for (int pause = 0; pause < 10 && !stopRequested(); ++pause)
            wake.wait(pollMs);
        --attemptsLeft;
        log("Error during flash write.  Remaining retries: " + juce::String(attemptsLeft));
    }
    resultMessage = "Unable to program flash memory.  Please do not power down your device and "
                    "contact Zumo customer service.";
    resultFlag = false;
    return false;
}

void FlashThread::restoreOutputs()
{
    const int r =
        repeatWhileRetrying([&](int& reached) { return restoreOutputMutes(savedMutes, reached); });
    if (r != 0)
    {
        log("Unable to restore output mutes");
        // The outcome stands, but the user must know why the device is silent.
        resultMessage += stillMuted;
        // Marked as a device failure so reportLostDevice checks whether the device has gone.
        deviceFailed = true;
    }
}

void FlashThread::reportLostDevice()
{
    if (deviceFailed && isDeviceGone())
    {
        // Whatever failed, the cause is the device leaving: another attempt cannot help.
        log("Device disconnected");
        resultMessage = deviceGone;
        // True so that startFirmwareUpdate makes no further attempt.
        resultFlag = true;
    }
}

bool FlashThread::isDeviceGone()
{
    // GetDriverInfo goes through whenever the driver still serves the device.
    deviceFailed = true;
    // Once lost, the device is not asked again: deviceLost stays set.
    if (!deviceLost)
        deviceLost = device->getDriverInfo() != 0;
    return deviceLost;
}

//==============================================================================
int FlashThread::muteAllOutputs(SavedMutes& saved, int& reached)
{
    int result = 0;
    const int outputs = device->getCaps().getMixerOutputs();
    // The vector is resized to the current output count: entries already read are kept across
    // passes and across attempts, and new outputs start unread.
    saved.resize(static_cast<std::size_t>(juce::jmax(0, outputs)));
    for (int o = 0; o < outputs; ++o)
    {
        // reached names the output being handled, and equals outputs once all of them are muted,
        // for repeatWhileRetrying's progress test.
        reached = o;
        auto& entry = saved[static_cast<std::size_t>(o)];
        // Read only once: a repeated pass would read back the mute that an earlier one set.
        if (!entry.has_value())
        {
            int value = 0;
            result = device->getOutputMute(o, value);
            if (result != 0)
                continue; // unknown state: left alone, now and by the restore
            entry = value;
        }
        result = device->setOutputMute(o, 1);
        if (result != 0)
            return result;
    }
    reached = outputs;
    return result;
}

int FlashThread::restoreOutputMutes(const SavedMutes& saved, int& reached)
{
    // Only outputs whose mute was read can have been muted; an unread one keeps what the
    // user set, and the console shows.
    const int outputs =
        juce::jmin(device->getCaps().getMixerOutputs(), static_cast<int>(saved.size()));
    for (int o = 0; o < outputs; ++o)
    {
        reached = o;
        const auto& entry = saved[static_cast<std::size_t>(o)];
        if (!entry.has_value())
            continue;
        const int result = device->setOutputMute(o, *entry);
        if (result != 0)
            return result;
    }
    reached = outputs;
    return 0;
}

int FlashThread::eraseSessionStorage()
{
    std::uint32_t base = 0;
    const int r = device->getSessionBase(base);
    if (r != 0)
    {
        log(format("Failed to read session base address %d", r));
        resultMessage = "Failed to read base address.";
        return r;
    }
    // Any other base is logged and treated as nothing to erase.
    if (base != 0x8000 && base != 0x1F0000)
    {
        log(format("Invalid session base address 0x%x", base));
        return 0;
    }
    log(format("Session base address 0x%x", base));
    // A 64-quad read at the base must succeed before anything is erased.
    const int test = device->readFlash(base, 64, scratch.data());
    log("Test read result " + juce::String(test));
    if (test != 0)
    {
        resultMessage = "Test read failed.";
        return test;
    }
    // One quadlet at the base: exactly the sector that holds it.
    sessionHeader.fill(0);
    sessionHeader[1] = base;
    sessionHeader[2] = 1;
    header = sessionHeader.data();
    log("Erasing session storage");
    // For example, base 0x8000 lies below 0x10000, so one 0x2000-byte sector at 0x8000 is erased;
    // base 0x1F0000 erases one 0x10000-byte sector.
    const int erased = eraseBlocks();
    // The image header is restored for the following steps.
    header = imageBuffer.data();
    return erased;
}

void FlashThread::showImageProgress(int index)
{
    // For example, "name - Updating image 2 of 3".
    window->setHeading(device->getName() +
                       format(" - Updating image %d of %d", index + 1, imageFiles.size()));
}

void FlashThread::describeImage()
{
    // Images of 2048 quads or fewer get no detail line.
    if (header[2] <= 2048)
    {
        window->setDetail({});
        return;
    }
    const std::uint32_t version = header[5];
    juce::String prefix;
    // The backup nibble takes precedence over the type; type 2, or any unnamed type, gets no
    // prefix.
    if ((version & 0xF) == 0xE)
        prefix = "Backup code ";
    else if (header[0] == 0)
        prefix = "DSP code ";
    else if (header[0] == 1)
        prefix = "ARM code ";
    else if (header[0] == 3)
        prefix = "FPGA ";
    juce::String text;
    formatFirmwareVersion(text, version);
    window->setDetail(prefix + text);
}

// Returns 0 when the image was written and verified or skipped as unchanged, 2 on a verify
// mismatch, or a device result. The flash is relocked even when erase or write failed.
int FlashThread::programImage()
{
    window->setStatus("reading...");
    bool equal = true;
    int r = verifyBlocks(equal);
    if (r != 0)
        return r;
    // Stopped during the comparison: nothing was compared, and nothing is touched now.
    if (stopRequested())
        return 0;
    if (equal && !rewriteIfUnchanged)
    {
        log("Flash data was same and force rewrite is off");
        return 0;
    }

    r = device->setFlashLock(false);
    if (r != 0)
    {
        log(format("setflashlock false error  result:%d", r));
        return r;
    }
    window->setStatus("erasing...");
    // The verification below decides; these results only shorten the way there.
    if (eraseBlocks() == 0)
    {
        window->setStatus("writing...");
        writeBlocks();
    }
    r = device->setFlashLock(true);
    if (r != 0)
    {
        log(format("setflashlock true error  result:%d", r));
        return r;
    }

    window->setStatus("verifying...");
    int outcome = verifyBlocks(equal);
    if (outcome == 0)
    {
        if (stopRequested())
        {
            // Early termination follows; the write was not checked.
            log("Write verify interrupted");
        }
        else if (equal)
        {
            log("Write verify passed");
        }
        else
        {
            log("Write verify failed");
            outcome = 2;
        }
    }
    // A step of 0 lets the final 1.0 through whatever the last value was; the next image's passes
    // start again from resetProgress.
    window->setMinimumStep(0.0f);
    window->setProgress(1.0f);
    platform::sleepMs(pollMs);
    return outcome;
}

void FlashThread::showPhaseProgress(int quads)
{
    // Example: a step of 1/4096 with blocks of 64 quads adds 0.015625 per block, more than the
    // default minimum of 0.01, so every block shows.
    phaseProgress += progressStep * static_cast<float>(quads);
    window->setProgress(phaseProgress);
}

int FlashThread::verifyBlocks(bool& equal)
{
    // A stop breaks out with equal still true, which is why programImage checks for a stop before
    // trusting it.
    equal = true;
    window->resetProgress();
    phaseProgress = 0.0f;
    std::uint32_t remaining = header[2];
    std::uint32_t address = header[1];
    const std::uint32_t* source = imageBuffer.data() + headerQuads;
    std::uint32_t noted = platform::milliseconds();
    while (remaining > 0)
    {
        if (stopRequested())
            break;
        // The clock is reset after every good block, so the limit applies to one block, not to the
        // whole pass.
        if (platform::milliseconds() - noted >= timeoutMs)
        {
            // A comparison that gave up proves nothing: never let it pass as equal.
            equal = false;
            break;
        }
        // Example: 100 quads are read as 64 and then 36, with the address advancing by 256 bytes
        // between them.
        const int k = static_cast<int>(std::min<std::uint32_t>(remaining, 64));
        const int r = device->readFlash(address, k, scratch.data());
        // A negative result is retried with the same block until the timeout.
        if (r < 0)
            continue;
        if (r > 0)
        {
            resultMessage = "Unable to read flash memory";
            log(format("verifyblocks readflash error  address:0x%x  result:%d", address, r));
            return r;
        }
        if (!std::equal(source, source + k, scratch.begin()))
        {
            equal = false;
            return 0;
        }
        remaining -= static_cast<std::uint32_t>(k);
        address += 4 * static_cast<std::uint32_t>(k);
        source += k;
        showPhaseProgress(k);
        noted = platform::milliseconds();
    }
    return 0;
}

int FlashThread::eraseBlocks()
{
    window->resetProgress();
    phaseProgress = 0.0f;
    log(format("Erasing  flashaddr:0x%x  erasequads:0x%x", header[1], header[2]));
    // Signed, because a count that is not a whole number of sectors drops below zero after the
    // last sector.
    std::int64_t remaining = header[2];
    std::uint32_t address = header[1];
    std::uint32_t noted = platform::milliseconds();
    do
    {
        const std::uint32_t sector = address < 0x10000 ? smallSector : largeSector;
        // Example: start 0x4000 with 0x1000 quads uses 0x2000-byte sectors: erase 0x4000 (0x800
        // quads left), then 0x6000 (0 left).
        address &= ~(sector - 1);
        const int r = device->eraseFlash(address);
        // A negative result repeats the same sector until timeoutMs has passed since the last
        // finished sector.
        if (r > 0)
        {
            resultMessage = "Unable to erase flash memory";
            log(format("eraseflash error  address:0x%x  result:%d", address, r));
            return r;
        }
        if (r == 0)
        {
            const int w = waitForFlash();
            if (w > 0)
            {
                log(format("waitforflash error  address:0x%x  result:%d", address, w));
                return w;
            }
            // Read the sector back: every word must be erased.
            std::uint32_t toRead =
                static_cast<std::uint32_t>(std::min<std::int64_t>(sector / 4, remaining));
            std::uint32_t at = address;
            std::uint32_t readNoted = platform::milliseconds();
            while (toRead > 0 && !stopRequested())
            {
                if (platform::milliseconds() - readNoted >= timeoutMs)
                {
                    // An unread sector is not known to be erased.
                    resultMessage = "Unable to read flash memory";
                    log(format("readflash timed out during erase verify  address:0x%x", at));
                    return 1;
                }
                const int k = static_cast<int>(std::min<std::uint32_t>(toRead, 64));
                const int rr = device->readFlash(at, k, scratch.data());
                if (rr < 0)
                    continue;
                if (rr > 0)
                {
                    resultMessage = "Unable to read flash memory";
                    log(format("readflash error during erase verify  address:0x%x  result:%d", at,
                               rr));
                    return rr;
                }
                for (int i = 0; i < k; ++i)
                {
                    // Erased flash reads as all ones, the same value loadDat fills the buffer
                    // with.
                    if (scratch[static_cast<std::size_t>(i)] != 0xFFFFFFFFu)
                    {
                        resultMessage = "Verification failed - unable to erase flash memory";
                        log(format("erase verify failure  address:0x%x  result:%d",
                                   at + 4 * static_cast<std::uint32_t>(i), 0));
                        return 1;
                    }
                }
                toRead -= static_cast<std::uint32_t>(k);
                at += 4 * static_cast<std::uint32_t>(k);
                showPhaseProgress(k);
                readNoted = platform::milliseconds();
            }
            remaining -= sector / 4;
            address += sector;
            noted = platform::milliseconds();
        }
    } while (remaining > 0 && !stopRequested() && platform::milliseconds() - noted < timeoutMs);
    // Asked to stop: the caller ends the procedure without a failure, but the erase may
    // not have been checked to its end.
    if (stopRequested())
        return 0;
    // Only the timeout in the loop condition leaves quads unerased here.
    if (remaining > 0)
    {
        resultMessage = "Unable to erase flash memory";
        log(format("eraseflash timed out  address:0x%x", address));
        return 1;
    }
    log("Erase successful");
    return 0;
}

int FlashThread::writeBlocks()
{
    window->resetProgress();
    phaseProgress = 0.0f;
    std::uint32_t remaining = header[2];
    std::uint32_t address = header[1];
    const std::uint32_t* source = imageBuffer.data() + headerQuads;
    std::uint32_t noted = platform::milliseconds();
    log(format("Writing  flashaddr:0x%x  writequads:0x%x", address, remaining));
    while (remaining > 0)
    {
        if (stopRequested() || platform::milliseconds() - noted >= timeoutMs)
            return 0;
        // Writes go 8 quads at a time, each followed by a wait for the flash to be ready.
        const int k = static_cast<int>(std::min<std::uint32_t>(remaining, 8));
        const int r = device->writeFlash(address, k, source);
        // A negative result retries the same 8 quads until the timeout.
        if (r < 0)
            continue;
        if (r > 0)
        {
            resultMessage = "Unable to write flash memory";
            log(format("writeblocks writeflash error  address:0x%x  result:%d", address, r));
            return r;
        }
        source += k;
        remaining -= static_cast<std::uint32_t>(k);
        address += 4 * static_cast<std::uint32_t>(k);
        showPhaseProgress(k);
        const int w = waitForFlash();
        if (w > 0)
        {
            log(format("waitforflash error during writeblocks  address:0x%x  result:%d", address,
                       w));
            return w;
        }
        noted = platform::milliseconds();
    }
    return 0;
}

int FlashThread::waitForFlash()
{
    // Polls every pollMs; negative status results and a busy flash are both waited out until
    // timeoutMs has passed since the start.
    const std::uint32_t start = platform::milliseconds();
    for (;;)
    {
        bool ready = false;
        const int r = device->getFlashStatus(ready);
        if (r > 0)
        {
            resultMessage = "Unable to get flash memory status";
            return r;
        }
        if (r == 0 && ready)
            return 0;
        wake.wait(pollMs);
        if (stopRequested())
        {
            resultMessage = "Flash update interrupted";
            return 1;
        }
        if (platform::milliseconds() - start >= timeoutMs)
        {
            resultMessage = "Timed out reading flash memory status";
            return 1;
        }
    }
}

void FlashThread::closeProgressWindow()
{
    // Posted to the message thread; the value 0 is not read by startFirmwareUpdate.
    window->endModalLoop(0);
}
