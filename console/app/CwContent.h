// The content of one console window: its pages, its hardware thread and status control, the
// list of every device-bound control of the window, and the session commands.
#pragma once

#include "console/state/HwCtrl.h"
#include "console/ui/Faders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ConsoleSkin;
class ConsoleState;
class CwcCtrl;
class LogoBox;
class SessionBox;
class TabbedUiBox;
class Settings;
class TopTabBar;
class zhw;

// The session commands: ids, texts and default keys.
struct SessionCommand
{
    int id;
    const char* shortName;
    const char* description;
    char key; // with the command modifier; 0 for none
};
extern const SessionCommand sessionCommands[3];

class CwContent : public juce::Component, public juce::ApplicationCommandTarget, public ControlHost
{
public:
    enum CommandIds
    {
        cmdSave = 1,
        cmdSaveAs = 2,
        cmdLoad = 3,
    };

    // skin and device are not owned; the state belongs to the window.
    CwContent(ConsoleSkin* skin, zhw* device, ConsoleState& state);
    ~CwContent() override;

    // Builds the pages, refreshes every control from the state and starts the hwthread.
    // window: what the hwthread reports in msgCloseWindow; properties: the saved tab.
    void buildPages(juce::Component* window, juce::PropertiesFile* properties);

    void paint(juce::Graphics& g) override;

    // Every 100 ms while the window is visible: queues the status read.
    void poll();
    // Reached through the status control's message after a good status poll.
    void handleCommandMessage(int commandId) override;
    // hwthread, after a good status poll that read exactly as the last refreshed one: the
    // reads that every poll owes, without waking the message thread.
    void queuePollReads();

    // bank < 0 shows the settings page, else the mixer page switched to that output pair.
    void showTab(int bank);
    void saveTab(juce::PropertiesFile& properties);
    int getCurrentBank() const { return currentBank; }
    bool areMixerTabsEnabled() const { return mixerTabsEnabled; }

    // On a user close: the thread runs the final sync (when the image changed) and then
    // reports the window closed.
    void finishHardwareThread();
    // Ends and joins the thread; it never kills a thread inside a flash write. The window
    // calls it before the controls and the state go.
    void stopHardwareThread();
    void queueIdentify();

    // After a session load: every control takes the image and sends it.
    void applyImageToControls();

    // --- ControlHost ------------------------------------------------------------------
    hwthread* getHwThread() const override { return thread.get(); }
    void registerHwCtrl(HwCtrl* control) override;
    const HwInfoCaps& getCaps() const override;
    ConsoleState& getState() const override { return state; }
    zhw* getDevice() const override { return device; }
    ConsoleSkin* getSkin() const override { return skin; }
    void addFaderTextBox(juce::Component* textBox) override;

    // --- commands ---------------------------------------------------------------------
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;
    juce::ApplicationCommandManager& getCommandManager() { return commandManager; }

    // --- parts ------------------------------------------------------------------------
    CwcCtrl* getStatusControl() const { return statusControl.get(); }
    HwCtrl* getFirstControl() const { return firstControl; }
    juce::Component* getMixerPage() const { return mixerPage; }
    Settings* getSettingsPage() const { return settingsPage.get(); }

protected:
    // The tab bar over the pages, added to the content.
    virtual std::unique_ptr<TopTabBar> createTabBar();

private:
    // Pieces of the pages that other parts of the console provide.
    void createMixerPage();
    void createSessionBox();
    void createLogoBox();
    void createSettingsPage();
    void selectMixerBank(int bank);
    void flashSaveButton();
    void refreshMixerPage();
    void refreshSettingsPage();
    void refreshGangsAndAliases();

    ConsoleSkin* skin;
    zhw* device;
    ConsoleState& state;
    std::unique_ptr<hwthread> thread;
    std::unique_ptr<CwcCtrl> statusControl;
    HwCtrl* firstControl = nullptr; // newest first
    FaderTextBoxRing faderTextBoxes;

    const bool mixerTabsEnabled = true; // the tab bar asks; never switched off
    int currentBank = 0;
    juce::ApplicationCommandManager commandManager;

    // The pages and the tab bar are children of the content, the session box and the logo
    // children of the mixer page. The destructor deletes them in the reverse of the order
    // they are made, once the hwthread has stopped.
    std::unique_ptr<TopTabBar> tabBar;
    std::unique_ptr<TabbedUiBox> mixerBox;
    juce::Component* mixerPage = nullptr; // mixerBox as a component; null without one
    std::unique_ptr<SessionBox> sessionBox;
    std::unique_ptr<LogoBox> logoBox;
    std::unique_ptr<Settings> settingsPage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CwContent)
};
