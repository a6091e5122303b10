#include "console/system/ConsoleTrayIcon.h"

#include "console/state/AppMessages.h"
#include "console/ui/ConsoleSkin.h"
#include "device/zhwlist.h"
#include "platform/TrayHostWatch.h"

#include <utility>

ConsoleTrayActions::ConsoleTrayActions(zhwlist* deviceList, juce::MessageListener* target,
                                       std::function<void()> quitRequest)
    : list(deviceList), listener(target), quit(std::move(quitRequest))
{
}

std::vector<zhw::Ptr> ConsoleTrayActions::takeDevices() const
{
    if (list == nullptr)
        return {};
    return list->getSnapshot();
}

std::vector<TrayMenuEntry> ConsoleTrayActions::menuEntries(const std::vector<zhw::Ptr>& devices)
{
    std::vector<TrayMenuEntry> entries;
    const auto item = [&entries](int id, const juce::String& text, bool enabled) {
        entries.push_back({false, id, text, enabled});
    };
    const auto separator = [&entries] { entries.push_back({true, 0, {}, false}); };

    for (std::size_t k = 0; k < devices.size(); ++k)
        item(static_cast<int>(k) + 1, devices[k] != nullptr ? devices[k]->getName() : "", true);

    if (!devices.empty())
    {
        separator();
        item(trayMenuShowAll, "Show all windows", true);
        item(trayMenuHideAll, "Hide all windows", true);
        item(trayMenuCascade, "Cascade all windows", true);
    }
    else
    {
        item(trayMenuNoDevices, "No devices found", false);
        separator();
    }
    item(trayMenuExit, "Exit", true);
    return entries;
}

juce::PopupMenu ConsoleTrayActions::makeMenu(const std::vector<TrayMenuEntry>& entries)
{
    juce::PopupMenu menu;
    for (const auto& entry : entries)
    {
        if (entry.separator)
            menu.addSeparator();
        else
            menu.addItem(entry.id, entry.text, entry.enabled);
    }
    return menu;
}

void ConsoleTrayActions::showAll(const std::vector<zhw::Ptr>& devices) const
{
    for (const auto& device : devices)
        post(msgShowWindow, device);
}

void ConsoleTrayActions::menuItemChosen(int id, const std::vector<zhw::Ptr>& devices) const
{
    if (id >= 1 && static_cast<std::size_t>(id) <= devices.size())
    {
        post(msgShowWindow, devices[static_cast<std::size_t>(id) - 1]);
        return;
    }
    switch (id)
    {
    case trayMenuShowAll:
        showAll(devices);
        break;
    case trayMenuHideAll:
        post(msgCloseAllWindows, nullptr);
        break;
    case trayMenuCascade:
        post(msgArrangeWindows, nullptr);
        break;
    case trayMenuExit:
        if (quit)
            quit();
        break;
    default:
        break; // dismissed, or the disabled "No devices found"
    }
}

void ConsoleTrayActions::post(int messageId, zhw::Ptr device) const
{
    if (listener == nullptr)
        return;
    if (device != nullptr)
        listener->postMessage(new AppMessage(messageId, std::move(device)));
    else if (messageId != msgShowWindow)
        listener->postMessage(new AppMessage(messageId));
}

//==============================================================================
ConsoleTrayIcon::ConsoleTrayIcon(zhwlist* list, juce::MessageListener* listener,
                                 std::function<void()> quit)
    : actions(list, listener, std::move(quit)), image(ConsoleSkin::getTrayImage())
{
    // The toolkit's own window for the icon has its default style: the icon's window is made
    // when it docks, in the platform's style for icons. With no notification area there is
    // none: it would show as a stray top-level window, and every native window keeps the
    // toolkit's display-refresh timer running. It docks when an area starts.
    removeFromDesktop();
    // The toolkit docks the icon at the component's size, which is nothing until set: a
    // notification area would show it 1 pixel wide.
    setSize(defaultIconSize, defaultIconSize);
    watch = std::make_unique<platform::TrayHostWatch>([this] { dock(); });
    if (watch->isTrayRunning())
        dock();
    setIconTooltip(tooltip);
}

ConsoleTrayIcon::~ConsoleTrayIcon() = default;

void ConsoleTrayIcon::dock()
{
    // The toolkit sizes the native window to the component when it first paints into it (and
    // again after an idle pause, once it has let its paint buffer go). Left to the next
    // display refresh, that sizing could reach the server after the notification area has
    // answered the dock request with its own size, and undo it. Painted now, it goes out on
    // the same connection ahead of the request, so the area's size always comes last.
    if (!isOnDesktop())
        addToDesktop(platform::TrayHostWatch::iconWindowStyle());
    if (auto* peer = getPeer())
    {
        // Through the peer: the component may not be visible yet.
        peer->repaint(getLocalBounds());
        peer->performAnyPendingRepaintsNow();
    }
    // Setting the image (again) asks the current notification area to take the icon.
    setIconImage(image, image);
}

void ConsoleTrayIcon::paint(juce::Graphics& g)
{
    g.drawImage(image, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}

void ConsoleTrayIcon::mouseDown(const juce::MouseEvent& event)
{
    std::vector<zhw::Ptr> devices = actions.takeDevices();

    if (event.mods.isLeftButtonDown())
    {
        actions.showAll(devices);
    }
    else if (event.mods.isRightButtonDown())
    {
        // Shown without a nested loop; the result comes back on the message thread. The
        // icon may be gone by then (shutdown with the menu open): the result is dropped.
        auto menu = ConsoleTrayActions::makeMenu(ConsoleTrayActions::menuEntries(devices));
        menu.showMenuAsync(juce::PopupMenu::Options().withMousePosition(),
                           [icon = juce::Component::SafePointer<ConsoleTrayIcon>(this),
                            devices = std::move(devices)](int result)
                           {
                               if (icon != nullptr)
                                   icon->actions.menuItemChosen(result, devices);
                           });
    }
}
