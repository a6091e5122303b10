/*
 * Builds and runs the content of one console window. buildPages makes the hardware thread and the
 * status control, then the tab bar, the mixer page, the session box, the logo and the settings
 * page. It refreshes every registered control from the state and only then starts the thread. The
 * 100 ms poll steps the solo blink and queues the status read; the status control's posted message
 * then refreshes meters, tab lights, settings and MIDI status. registerHwCtrl prepends each
 * control to a singly linked list that buildPages and applyImageToControls walk, and the session
 * commands come from the sessionCommands table and go to the state's save and load.
 */
#include "console/app/CwContent.h"

#include "console/app/ConsoleApp.h"
#include "console/app/CwcCtrl.h"
#include "console/app/MixerPage.h"
#include "console/app/SessionBox.h"
#include "console/app/TopTabBar.h"
#include "console/app/ZumoTopTabBar.h"
#include "console/settings/AboutBox.h"
#include "console/settings/Settings.h"
#include "console/state/ConsoleState.h"
#include "console/ui/Indicators.h"
#include "device/zhw.h"

// A non-zero key becomes a default keypress with the command modifier in getCommandInfo; "Save as"
// has none.
const SessionCommand sessionCommands[3] = {
    {CwContent::cmdSave, "Save", "Save session to disk", 's'},
    {CwContent::cmdSaveAs, "Save as", "Save session to disk with file dialog", 0},
    {CwContent::cmdLoad, "Load", "Load session from disk", 'o'},
};

CwContent::CwContent(ConsoleSkin* skinToUse, zhw* deviceToUse, ConsoleState& stateToUse)
    : juce::Component(deviceToUse->getName()), skin(skinToUse), device(deviceToUse),
      state(stateToUse)
{
    setOpaque(true);
    // The keys reach the commands while any part of the window has the focus.
    commandManager.setFirstCommandTarget(this);
    state.setApplyToControls([this](juce::Component*) { applyImageToControls(); });
}

CwContent::~CwContent()
{
    // Cleared first, so the state can no longer call into a content that is being torn down.
    state.setApplyToControls(nullptr);
    // The thread stops before any control it may be working on is deleted; the resets below then
    // run in the reverse of the order buildPages made the parts.
    stopHardwareThread();
    thread.reset();
    statusControl.reset();
    settingsPage.reset();
    logoBox.reset();
    sessionBox.reset();
    mixerPage = nullptr;
    mixerBox.reset();
    tabBar.reset();
    commandManager.setFirstCommandTarget(nullptr);
}

void CwContent::buildPages(juce::Component* window, juce::PropertiesFile* properties)
{
    thread = std::make_unique<hwthread>(window, device, &state);
    // Lets the thread report the end of a user close for the window it was given.
    thread->setCloseWindowPoster(&ConsoleApp::postCloseWindow);
    statusControl = std::make_unique<CwcCtrl>(this);

    tabBar = createTabBar();
    createMixerPage();
    createSessionBox();
    createLogoBox();
    createSettingsPage();

    // The widgets show the image read from the device; nothing is sent.
    for (HwCtrl* control = firstControl; control != nullptr; control = control->getNextControl())
        control->fromData(state, false);

    if (tabBar != nullptr)
        tabBar->selectTab(properties != nullptr ? properties->getIntValue("tab", 0) : 0);

    // Started last, once every page and control exists.
    thread->startThread();
}

//==============================================================================
// The pages of the other parts of the console. Each spot builds its part once that part's
// class exists; until then the window opens without it.

std::unique_ptr<TopTabBar> CwContent::createTabBar()
{
    return std::make_unique<ZumoTopTabBar>(this); // adds itself to the content
}

void CwContent::createMixerPage()
{
    mixerBox = std::make_unique<TabbedUiBox>(this, this); // with its strips, added visible
    mixerPage = mixerBox.get();
}

void CwContent::createSessionBox()
{
    // The session box and the logo are children of the mixer page, so without that page neither is
    // made.
    if (mixerPage != nullptr)
        sessionBox = std::make_unique<SessionBox>(*this, *mixerPage); // a child of the page
}

void CwContent::createLogoBox()
{
    if (mixerPage != nullptr)
        logoBox = std::make_unique<LogoBox>(this, mixerPage); // a child of the page
}

void CwContent::createSettingsPage()
{
    settingsPage = std::make_unique<Settings>(this); // adds itself, hidden
}

void CwContent::selectMixerBank(int bank)
{
    if (mixerBox != nullptr)
        mixerBox->selectBank(bank);
}

void CwContent::flashSaveButton()
{
    if (sessionBox != nullptr)
        sessionBox->getSaveButton().flash();
}

void CwContent::refreshMixerPage()
{
    if (mixerBox != nullptr)
        mixerBox->updateMeters(); // inputs, then the master strips
}

void CwContent::refreshSettingsPage()
{
    if (settingsPage != nullptr)
        settingsPage->update();
}

void CwContent::refreshGangsAndAliases()
{
    refreshGangButtons(this);
    refreshAliases(this, false);
}

//==============================================================================
void CwContent::paint(juce::Graphics& g)
{
    // Opaque: the pages cover it, except where a page is missing.
    g.fillAll(juce::Colour(15, 15, 15));
}

void CwContent::poll()
{
    if (mixerBox != nullptr && mixerBox->getSoloIndicator() != nullptr)
        mixerBox->getSoloIndicator()->blinkStep();
    if (thread != nullptr && statusControl != nullptr)
        thread->queueGet(statusControl.get());
}

void CwContent::handleCommandMessage(int)
{
    // A later failing poll may have cleared the flag before this message arrives; the refresh is
    // then skipped.
    if (statusControl == nullptr || !statusControl->isStatusValid())
        return;
    refreshMixerPage();
    if (tabBar != nullptr)
        tabBar->updateLights();
    refreshSettingsPage();
    if (mixerBox != nullptr && mixerBox->getMidiStatus() != nullptr)
        mixerBox->getMidiStatus()->poll();
}

void CwContent::queuePollReads()
{
    if (settingsPage != nullptr)
        settingsPage->queueRateRead();
}

void CwContent::showTab(int bank)
{
    // A negative bank shows the settings page and leaves currentBank as it was; nothing happens
    // when that page is missing or already shown. For example, showTab(-1) hides the mixer page,
    // while a later showTab(2) shows it again, hides settings, selects bank 2 and stores 2.
    if (bank < 0)
    {
        if (settingsPage == nullptr || settingsPage->isVisible())
            return;
        if (mixerPage != nullptr)
            mixerPage->setVisible(false);
        settingsPage->setVisible(true);
        return;
    }
    if (mixerPage != nullptr && !mixerPage->isVisible())
    {
        mixerPage->setVisible(true);
        if (settingsPage != nullptr)
            settingsPage->setVisible(false);
    }
    selectMixerBank(bank);
    currentBank = bank;
}

void CwContent::saveTab(juce::PropertiesFile& properties)
{
    if (tabBar != nullptr)
        properties.setValue("tab", tabBar->getSelectedTab());
}

void CwContent::finishHardwareThread()
{
    if (thread == nullptr)
        return;
    // The final sync is prepared before the exit flag is raised and the thread woken, so it is in
    // place when the thread sees the flag.
    thread->prepareFinalSync();
    thread->signalThreadShouldExit();
    thread->notify();
}

void CwContent::stopHardwareThread()
{
    if (thread != nullptr)
        thread->stop();
}

void CwContent::queueIdentify()
{
    if (thread != nullptr && statusControl != nullptr)
        thread->queueSet(statusControl.get());
}

void CwContent::applyImageToControls()
{
    // Gangs and aliases refresh even without a thread; the controls are only walked when their
    // writes can be queued.
    refreshGangsAndAliases();
    if (thread == nullptr)
        return;
    for (HwCtrl* control = firstControl; control != nullptr; control = control->getNextControl())
    {
        control->fromData(state, true);
        // Unlike in buildPages, every control is also queued for a write, so the device takes the
        // loaded image.
        thread->queueSet(control);
    }
}

//==============================================================================
void CwContent::registerHwCtrl(HwCtrl* control)
{
    control->setNextControl(firstControl);
    firstControl = control;
}

const HwInfoCaps& CwContent::getCaps() const
{
    return device->getCaps();
}

void CwContent::addFaderTextBox(juce::Component* textBox)
{
    faderTextBoxes.add(textBox);
}

//==============================================================================
void CwContent::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (const auto& command : sessionCommands)
        commands.add(command.id);
}

void CwContent::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    for (const auto& command : sessionCommands)
    {
        // An unknown id leaves result untouched.
        if (command.id != commandId)
            continue;
        result.setInfo(command.shortName, command.description, "Session", 0);
        if (command.key != 0)
            result.addDefaultKeypress(command.key, juce::ModifierKeys::commandModifier);
        return;
    }
}

bool CwContent::perform(const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    switch (info.commandID)
    {
    case cmdSave:
        flashSaveButton();
        state.save(this, false);
        break;
    case cmdSaveAs:
        state.save(this, true);
        break;
    case cmdLoad:
        state.load(this);
        break;
    default:
        // False tells the command manager that the command was not handled; a handled one repaints
        // the content.
        return false;
    }
    repaint();
    return true;
}
