// The hardware thread's last act on a user close: write the changed state image back into the
// device's flash session area, with the outputs muted and a progress window showing.
#include "console/state/ConsoleState.h"
#include "console/state/HardwareThread.h"
#include "console/state/HwCtrl.h"
#include "console/state/MessageThread.h"
#include "device/HwInfoCaps.h"
#include "firmware/FlashProgressWindow.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr float progressStep = 1.0f / 55.0f;
constexpr std::uint32_t stallMs = 2000;
constexpr std::uint32_t smallSector = 0x2000;
constexpr std::uint32_t largeSector = 0x10000;

// What the progress window says when the image did not reach the flash: the user must learn
// that the settings were not stored.
const char* const lockFailedText = "Unable to lock the flash - settings not stored";
const char* const eraseFailedText = "Unable to erase the flash - settings not stored";
const char* const writeFailedText = "Unable to write the flash - settings not stored";
} // namespace

void hwthread::prepareFinalSync()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    juce::Component* owner = window.load();
    if (owner == nullptr)
        return;
    // A sync already asked for keeps its progress window; a second close adds nothing.
    if (syncRequested)
        return;
    syncRequested = true;

    state->setWord(image::size, static_cast<std::uint32_t>(image::words));
    state->setWord(image::version, image::currentVersion);
    if (!state->hasChanged())
        return;
    if (!state->wasReadComplete())
    {
        // Writing an image that was only partly read would replace the stored session with it.
        platform::debugLine("Console - session image was not read whole - not written");
        return;
    }
    progressWindow = std::make_unique<FlashProgressWindow>(owner, false);
}

void hwthread::stop()
{
    signalThreadShouldExit();
    notify();
    if (!waitForThreadToExit(4000))
    {
        // Never cut a flash write or a device request short: wait for the thread to end.
        platform::debugLine("Console - hwthread still busy - waiting");
        waitForThreadToExit(-1);
    }
}

void hwthread::finalSync()
{
    ZUMO_ASSERT_HWTHREAD(this);
    if (progressWindow == nullptr || device == nullptr)
        return;
    FlashProgressWindow& progress = *progressWindow;
    progressValue = 0.0f;

    // Mute the outputs. Only the outputs muted here are unmuted afterwards: an output whose
    // mute could not be read, or that the muting did not reach, keeps what the user set.
    const int outputs = device->getCaps().getMixerOutputs();
    std::vector<int> mutedHere;
    for (int i = 0; i < outputs; ++i)
    {
        int mute = 0;
        if (device->getOutputMute(i, mute) != hwResultDone)
            continue;
        if (device->setOutputMute(i, 1) != hwResultDone)
            break;
        if (mute == 0)
            mutedHere.push_back(i);
    }

    progress.setStatus("syncing...");
    progress.resetProgress();
    for (float p = 0.0f; p < 1.0f;)
    {
        platform::sleepMs(100);
        p += 0.334f;
        progress.setProgress(p);
    }

    progressValue = 0.0f;
    const char* failure = nullptr;
    std::uint32_t base = 0;
    if (device->getSessionBase(base) != hwResultDone)
    {
        failure = "Unable to read session base address";
        progress.setStatus(failure);
    }
    else
    {
        sessionBase = static_cast<std::int32_t>(base);
        // The image as it stands now, taken under the state's lock.
        std::vector<std::uint32_t> snapshot(image::words);
        state->copyImage(snapshot.data());
        if (device->setFlashLock(true) != hwResultDone)
            failure = lockFailedText;
        else if (eraseSessionArea() != 0)
            failure = eraseFailedText;
        else if (writeSessionArea(snapshot.data()) != 0)
            failure = writeFailedText;
        progress.setMinimumStep(0.0f);
        progress.setProgress(1.0f);
        platform::sleepMs(100);
        device->setFlashLock(false);
    }

    // A failure stays in the window for the rest of the sync.
    if (failure != nullptr)
    {
        platform::debugPrintf("Console - final sync: %s", failure);
        progress.setStatus(failure);
    }
    else
    {
        progress.setStatus("syncing...");
    }
    progress.resetProgress();
    for (float p = 0.0f; p < 1.0f;)
    {
        platform::sleepMs(100);
        p += 0.08f;
        progress.setProgress(p);
    }

    for (const int i : mutedHere)
        if (device->setOutputMute(i, 0) != hwResultDone)
            break;
}

int hwthread::eraseSessionArea()
{
    FlashProgressWindow& progress = *progressWindow;
    progress.setStatus("erasing...");
    std::uint32_t address = static_cast<std::uint32_t>(sessionBase);
    std::int64_t remaining = image::words;
    std::uint32_t lastProgress = platform::milliseconds();
    do
    {
        const std::uint32_t sector = address < largeSector ? smallSector : largeSector;
        address -= address % sector;
        const HwCommandResult result = device->eraseFlash(address);
        if (result > 0)
            return result;
        if (result == hwResultDone)
        {
            const int ready = waitFlashReady();
            if (ready > 0)
                return ready;
            progressValue += progressStep;
            progress.setProgress(progressValue);
            address += sector;
            remaining -= sector / 4;
            lastProgress = platform::milliseconds();
        }
    } while (remaining > 0 && platform::milliseconds() - lastProgress < stallMs);

    // An erase that gave up leaves flash that a write would corrupt.
    return remaining > 0 ? 1 : 0;
}

int hwthread::waitFlashReady()
{
    const std::uint32_t start = platform::milliseconds();
    for (;;)
    {
        bool ready = false;
        const HwCommandResult result = device->getFlashStatus(ready);
        if (result > 0)
            return result;
        if (result == hwResultDone && ready)
            return 0;
        platform::sleepMs(100);
        if (platform::milliseconds() - start > 1999)
            return 1;
    }
}

int hwthread::writeSessionArea(const std::uint32_t* source)
{
    FlashProgressWindow& progress = *progressWindow;
    progress.setStatus("writing...");
    progress.setMinimumStep(0.2f);
    std::uint32_t address = static_cast<std::uint32_t>(sessionBase);
    int remaining = image::words;
    std::uint32_t lastProgress = platform::milliseconds();
    do
    {
        // Given up: the session area holds part of the image, which is not a success.
        if (platform::milliseconds() - lastProgress >= stallMs)
            return 1;
        const int n = std::min(remaining, 64);
        const HwCommandResult result = device->writeFlash(address, n, source);
        if (result > 0)
            return result;
        if (result == hwResultDone)
        {
            progressValue += progressStep;
            progress.setProgress(progressValue);
            source += n;
            address += static_cast<std::uint32_t>(4 * n);
            remaining -= n;
            lastProgress = platform::milliseconds();
        }
    } while (remaining > 0);
    return 0;
}
