#include "console/app/CwcCtrl.h"

#include "console/app/CwContent.h"
#include "device/zhw.h"
#include "platform/DebugOutput.h"

#include <juce_events/juce_events.h>

CwcCtrl::CwcCtrl(CwContent* owningContent)
    : HwCtrl(owningContent), content(owningContent), owner(std::make_shared<Owner>(Owner{content}))
{
}

CwcCtrl::~CwcCtrl()
{
    owner->content = nullptr;
}

void CwcCtrl::doGet()
{
    zhw* device = content->getDevice();
    if (device->poll() != hwResultDone)
    {
        statusValid = false;
        return;
    }
    if (device->getDriverInfo() != 0)
    {
        platform::debugLine("failed to get driver info");
        statusValid = false;
        return;
    }
    statusValid = true;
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
