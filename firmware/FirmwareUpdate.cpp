/*
 * Checks whether a device's firmware needs an update and, if the user agrees, flashes it.
 * checkFirmware reads the device's ARM version, retrying for up to 2 s, and looks up the device's
 * table row. It compares the version with the row's minimum and asks the user; a yes hands the row
 * to startFirmwareUpdate. That function checks that every image file exists, then runs a
 * FlashThread behind a modal FlashProgressWindow up to three times. The saved output mutes are
 * carried from one attempt to the next, and the last attempt's message is shown.
 */
#include "firmware/FirmwareUpdate.h"

#include "device/zhw.h"
#include "firmware/FlashProgressWindow.h"
#include "firmware/FlashThread.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <memory>

namespace
{
// Negative results from refreshHwInfo are retried until this many ms have passed since the first
// try.
constexpr std::uint32_t hwInfoRetryMs = 2000;
constexpr int updateAttempts = 3;
// Only the second and third attempts wait this long before touching the device; the first starts
// with a delay of 0.
constexpr int retryDelayMs = 60000;

int showBox(const zhw& device, const juce::String& text, const juce::StringArray& buttons)
{
    return dialogs::showAlert(device.getName(), text, buttons, nullptr);
}
} // namespace

bool checkFirmware(zhw& device, bool force, const juce::String& prompt)
{
    // The elapsed time is an unsigned difference, so it stays correct when the millisecond counter
    // wraps.
    const std::uint32_t start = platform::milliseconds();
    std::uint32_t armVersion = 0;
    HwCommandResult result;
    do
        result = device.refreshHwInfo(armVersion);
    while (result < 0 && platform::milliseconds() - start < hwInfoRetryMs);
    // Unread (busy and short replies included): taken as current, and the window opens.
    if (result != 0)
        return true;

    const FirmwareEntry* row = findFirmwareEntry(device);
    if (row == nullptr)
        return true;

    // The top byte is the major number, as firmwareVersionWord builds it: for example, 0x02050000
    // gives 2 and is refused here.
    if ((armVersion >> 24) < 3)
    {
        showBox(device,
                "The firmware for this FireWire device is out of date and cannot be "
                "automatically updated.  Please contact customer service.",
                juce::StringArray("Close"));
        return false;
    }

    const juce::String question =
        prompt.isEmpty() ? juce::String("\nWould you like to update your firmware now?") : prompt;
    juce::String text;
    // Example: a row minimum of firmwareVersionWord(3, 2, 0) = 0x03020000 makes 0x03010500 out of
    // date. A low nibble of 0xE, which FlashThread labels as backup code, counts as out of date at
    // any version.
    if (armVersion < row->minimumArmVersion || (armVersion & 0xF) == 0xE)
        text = "\nThe firmware for this FireWire device is out of date.\n" + question;
    else if (!force)
        return true;
    else
        text = question;

    // Index 0 is the "Yes" button.
    if (showBox(device, text, juce::StringArray("Yes", "No")) == 0)
        startFirmwareUpdate(device, *row);
    // Offered or out of date: no window from this opening either way.
    return false;
}

void startFirmwareUpdate(zhw& device, const FirmwareEntry& row)
{
    // files owns the File objects, and fileList hands raw pointers into it to each FlashThread.
    // Every thread is destroyed inside this function, so the pointers outlive their users.
    juce::OwnedArray<juce::File> files;
    juce::Array<juce::File*> fileList;
    for (int i = 0; i < row.imageCount; ++i)
    {
        auto* file =
            files.add(std::make_unique<juce::File>(getFirmwareFile(row.imageNames[i], "dat")));
        if (!file->existsAsFile())
        {
            showBox(device, "Unable to locate file " + file->getFullPathName(),
                    juce::StringArray("OK"));
            return;
        }
        fileList.add(file);
    }

    const zhw::Ptr held(&device); // the update may outlive the device's console window
    juce::String message;
    int delay = 0;
    // The mutes as the first attempt found them: a later attempt might find outputs that a
    // failed one could not unmute.
    FlashThread::SavedMutes savedMutes;
    for (int attempt = 0; attempt < updateAttempts; ++attempt)
    {
        // A fresh window and thread for each attempt. runModalLoop returns once the thread's
        // closeProgressWindow posts the exit.
        auto window = std::make_unique<FlashProgressWindow>(nullptr, true);
        auto thread = std::make_unique<FlashThread>(&device, window.get(), fileList, delay, false);
        thread->setSavedMutes(savedMutes);
        thread->startThread();
        window->runModalLoop();
        window->setVisible(false);

        // The results are read before reset, because the thread's destructor waits for the thread
        // to finish.
        const bool flag = thread->getResultFlag();
        message = thread->getResultMessage();
        savedMutes = thread->getSavedMutes();
        thread.reset();
        window.reset();
        // A true flag ends the attempts. FlashThread also sets it when the device has gone, so a
        // missing device is not retried.
        if (flag)
            break;
        delay = retryDelayMs;
    }
    // Shows the message of the last attempt made.
    showBox(device, message, juce::StringArray("OK"));
}
