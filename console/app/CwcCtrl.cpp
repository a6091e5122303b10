/*
 * Serves as the window's status control on the hwthread. doGet polls the device, reads the driver
 * information and packs meters, status and driver words into one Reading, posting a refresh only
 * when it differs from the last one shown. doSet sends Identify. A shared Owner token lets a
 * refresh posted before the control's destruction find the content gone and do nothing.
 */
#include "console/app/CwcCtrl.h"

#include "console/app/CwContent.h"
#include "device/zhw.h"
#include "platform/DebugOutput.h"

#include <juce_events/juce_events.h>

#include <cstring>

CwcCtrl::CwcCtrl(CwContent* owningContent)
    : HwCtrl(owningContent), content(owningContent), owner(std::make_shared<Owner>(Owner{content}))
{
}

CwcCtrl::~CwcCtrl()
{
    owner->content = nullptr;
}

CwcCtrl::Reading CwcCtrl::takeReading() const
{
    const zhw* device = content->getDevice();
    Reading reading{};
    std::size_t n = 0;
    // Output and input meters interleave over 64 channels, filling 0 to 127; the status word goes
    // to 128 and the nine driver words to 129 to 137, all 138 entries.
    for (int i = 0; i < 64; ++i)
    {
        reading[n++] = device->getOutputMeter(i);
        reading[n++] = device->getInputMeter(i);
    }
    reading[n++] = device->getPollStatus();
    const DriverInfo info = device->getLastDriverInfo();
    static_assert(sizeof info == 9 * sizeof(std::uint32_t), "nine words");
    std::memcpy(&reading[n], &info, sizeof info);
    return reading;
}

void CwcCtrl::doGet()
{
    zhw* device = content->getDevice();
    if (device->poll() != hwResultDone)
    {
        statusValid = false;
        // Clearing shownValid makes the next good poll post a refresh whatever it reads.
        shownValid = false;
        return;
    }
    if (device->getDriverInfo() != 0)
    {
        platform::debugLine("failed to get driver info");
        statusValid = false;
        shownValid = false;
        return;
    }
    statusValid = true;
    const Reading reading = takeReading();
    // Unchanged since the last refresh: only the per-poll reads are queued and the message thread
    // is not woken.
    if (shownValid && reading == shown)
    {
        content->queuePollReads();
        return;
    }
    shown = reading;
    shownValid = true;
    juce::MessageManager::callAsync(
        [token = owner]
        {
            if (token->content != nullptr)
                token->content->handleCommandMessage(0);
        });
}

void CwcCtrl::doSet()
{
    handleSetResult(content->getDevice()->identify());
}
