// The console's icon in the notification area: a left click brings up every device's
// window, a right click opens a menu of the devices and the window commands. The icon acts
// only by posting application messages to the console's listener and by calling the
// application's quit request.
#pragma once

#include "device/zhw.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <vector>

class zhwlist;

namespace platform
{
class TrayHostWatch;
}

// The tray menu's item ids; devices take 1..n in list order.
enum TrayMenuId
{
    trayMenuDismissed = 0,
    trayMenuShowAll = -1,
    trayMenuHideAll = -2,
    trayMenuCascade = -3,
    trayMenuExit = -4,
    trayMenuNoDevices = -5,
};

// One line of the tray menu: an item or a separator.
struct TrayMenuEntry
{
    bool separator = false;
    int id = 0;
    juce::String text;
    bool enabled = true;

    bool operator==(const TrayMenuEntry& other) const
    {
        return separator == other.separator && id == other.id && text == other.text &&
               enabled == other.enabled;
    }
};

// What the tray icon does, without the icon itself (so it runs without a display).
class ConsoleTrayActions
{
public:
    // The list is not owned; the listener receives every message; quit is the
    // application's quit request. Message thread.
    ConsoleTrayActions(zhwlist* list, juce::MessageListener* listener, std::function<void()> quit);

    // The devices of one click, newest first. Counted references taken under the list's
    // lock: a device that leaves the list while the menu is open stays valid, and so does
    // the one a message carries until the message is handled.
    std::vector<zhw::Ptr> takeDevices() const;

    // The menu for these devices: one item per device, then the window commands, or the
    // disabled "No devices found"; "Exit" last.
    static std::vector<TrayMenuEntry> menuEntries(const std::vector<zhw::Ptr>& devices);
    static juce::PopupMenu makeMenu(const std::vector<TrayMenuEntry>& entries);

    // Left click: one msgShowWindow per device, in order.
    void showAll(const std::vector<zhw::Ptr>& devices) const;
    // A menu result for the devices the menu was built from; 0 (dismissed) and unknown ids
    // do nothing.
    void menuItemChosen(int id, const std::vector<zhw::Ptr>& devices) const;

private:
    void post(int messageId, zhw::Ptr device) const;

    zhwlist* list;
    juce::MessageListener* listener;
    std::function<void()> quit;
};

class ConsoleTrayIcon : public juce::SystemTrayIconComponent
{
public:
    static constexpr const char* tooltip = "Zumo FireWire Console";
    // The size the icon offers before a notification area gives it its own.
    static constexpr int defaultIconSize = 22;

    // Puts the icon in the notification area, now or once one starts (needs a display).
    ConsoleTrayIcon(zhwlist* list, juce::MessageListener* listener, std::function<void()> quit);
    ~ConsoleTrayIcon() override;

    void mouseDown(const juce::MouseEvent& event) override;
    // The image scaled to the size the notification area gave the icon, centred.
    void paint(juce::Graphics& g) override;

private:
    void dock();

    ConsoleTrayActions actions;
    juce::Image image;
    std::unique_ptr<platform::TrayHostWatch> watch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConsoleTrayIcon)
};
