// The tray icon's behaviour without a display: the menu built from the device list, and
// what a left click and each menu result post to the application's listener.
#include "console/system/ConsoleTrayIcon.h"

#include "tests/console/system/TrayTestSupport.h"

#include <gtest/gtest.h>

using traytest::TrayFixture;

// How a failed comparison shows an entry (found through the entry's namespace).
void PrintTo(const TrayMenuEntry& e, std::ostream* os)
{
    // Separators print as a fixed dash mark, so a failed comparison hides the id and text they
    // carry, while items show id, quoted text and a disabled marker only when disabled.
    if (e.separator)
        *os << "----";
    else
        *os << "{" << e.id << ", \"" << e.text << "\"" << (e.enabled ? "" : ", disabled") << "}";
}

namespace
{
// The braces follow the field order separator flag, id, text, enabled, the same order entriesOf
// uses for a plain item.
TrayMenuEntry item(int id, const char* text, bool enabled = true)
{
    return {false, id, text, enabled};
}

// Every separator compares equal to this one: id 0, empty text, disabled.
TrayMenuEntry separator()
{
    return {true, 0, {}, false};
}

// The entries that a built PopupMenu holds, in order.
std::vector<TrayMenuEntry> entriesOf(const juce::PopupMenu& menu)
{
    std::vector<TrayMenuEntry> entries;
    // The iterator walks the menu's items in the order they were added; separators go through
    // separator() so fields JUCE keeps on them cannot affect equality.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& i = it.getItem();
        if (i.isSeparator)
            entries.push_back(separator());
        else
            entries.push_back({false, i.itemID, i.text, i.isEnabled});
    }
    return entries;
}

class TrayActions : public TrayFixture
{
protected:
    // Each call builds a fresh list through makeList, so a second call sees devices plugged since
    // the first; the quit callback only counts calls.
    ConsoleTrayActions& makeActions()
    {
        actions =
            std::make_unique<ConsoleTrayActions>(&makeList(), &recorder, [this] { ++quitCalls; });
        return *actions;
    }

    // Two devices; the list holds the one plugged last first.
    void plugTwo()
    {
        older = plugNamed("kestrane12", "Older Desk");
        newer = plugNamed("marrowick2", "Newer Desk");
    }

    // The actions point at the list, so they go before the fixture resets it.
    void TearDown() override
    {
        actions.reset();
        TrayFixture::TearDown();
    }

    std::unique_ptr<ConsoleTrayActions> actions;
    // Driver ids from plugNamed, kept so a test can unplug one device later.
    sim::DeviceId older = 0, newer = 0;
};
} // namespace

TEST_F(TrayActions, MenuWithoutDevicesOffersOnlyExit)
{
    auto& tray = makeActions();
    const auto devices = tray.takeDevices();
    EXPECT_TRUE(devices.empty());

    const std::vector<TrayMenuEntry> expected = {item(trayMenuNoDevices, "No devices found", false),
                                                 separator(), item(trayMenuExit, "Exit")};
    // Both stages are checked: the entries worked out from the devices, and the PopupMenu built
    // from them, read back through entriesOf.
    const auto entries = ConsoleTrayActions::menuEntries(devices);
    EXPECT_EQ(expected, entries);
    EXPECT_EQ(expected, entriesOf(ConsoleTrayActions::makeMenu(entries)));
}

TEST_F(TrayActions, MenuListsDevicesNewestFirstThenTheWindowCommands)
{
    plugTwo();
    auto& tray = makeActions();
    const auto devices = tray.takeDevices();
    ASSERT_EQ(2u, devices.size());
    // Item k is device k of the list, counted from the newest.
    EXPECT_EQ(list->getDevice(0), devices[0].get());
    EXPECT_EQ(list->getDevice(1), devices[1].get());

    // Device items are numbered from 1 in list order, so with two devices the newest is 1 and the
    // oldest 2; the window commands follow the separator.
    const std::vector<TrayMenuEntry> expected = {item(1, "Newer Desk"),
                                                 item(2, "Older Desk"),
                                                 separator(),
                                                 item(trayMenuShowAll, "Show all windows"),
                                                 item(trayMenuHideAll, "Hide all windows"),
                                                 item(trayMenuCascade, "Cascade all windows"),
                                                 item(trayMenuExit, "Exit")};
    const auto entries = ConsoleTrayActions::menuEntries(devices);
    EXPECT_EQ(expected, entries);
    EXPECT_EQ(expected, entriesOf(ConsoleTrayActions::makeMenu(entries)));
}

TEST_F(TrayActions, LeftClickShowsEveryDeviceInListOrder)
{
    // Made before anything is plugged, so its list is empty and showAll has nothing to post.
    auto& none = makeActions();
    none.showAll(none.takeDevices());
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_TRUE(recorder.received.empty()) << "nothing to show without devices";

    plugTwo();
    // A new list is built here, so it holds both devices plugged just above.
    auto& tray = makeActions();
    tray.showAll(tray.takeDevices());
    ASSERT_TRUE(recorder.deliverPending());
    ASSERT_EQ(2u, recorder.received.size());
    for (const auto& r : recorder.received)
    {
        EXPECT_EQ(msgShowWindow, r.id);
        EXPECT_EQ(0, r.int2);
        EXPECT_EQ(0, r.int3);
    }
    EXPECT_EQ((std::vector<juce::String>{"Newer Desk", "Older Desk"}),
              TrayFixture::namesOf(recorder.received));
    // Pointer equality shows that each message carries the list's own device object in list order.
    EXPECT_EQ(list->getDevice(0), recorder.received[0].device.get());
    EXPECT_EQ(list->getDevice(1), recorder.received[1].device.get());
    EXPECT_EQ(0, quitCalls);
}

TEST_F(TrayActions, EachMenuResultPostsItsMessage)
{
    struct Case
    {
        int id;
        std::vector<int> messages;
        // An empty name marks a message with no device pointer, because the recorder then leaves
        // deviceName unset.
        std::vector<juce::String> names; // of the devices the messages carry ("" = none)
        int quits;
    };
    const Case cases[] = {
        {1, {msgShowWindow}, {"Newer Desk"}, 0},
        {2, {msgShowWindow}, {"Older Desk"}, 0},
        {trayMenuShowAll, {msgShowWindow, msgShowWindow}, {"Newer Desk", "Older Desk"}, 0},
        {trayMenuHideAll, {msgCloseAllWindows}, {""}, 0},
        {trayMenuCascade, {msgArrangeWindows}, {""}, 0},
        {trayMenuExit, {}, {}, 1},
        {trayMenuDismissed, {}, {}, 0},
        {trayMenuNoDevices, {}, {}, 0},
        {3, {}, {}, 0}, // past the devices the menu was built from
    };

    plugTwo();
    auto& tray = makeActions();
    const auto devices = tray.takeDevices();
    for (const auto& c : cases)
    {
        SCOPED_TRACE("menu result " + std::to_string(c.id));
        // Both counters are reset so that each case is judged only on what its own menu result
        // produced.
        recorder.received.clear();
        quitCalls = 0;
        // The same array serves every case, so results 1 and 2 pick its first and second entries.
        tray.menuItemChosen(c.id, devices);
        // deliverPending posts a marker and pumps until it is handled; since delivery follows
        // posting order, everything menuItemChosen posted has arrived by then.
        ASSERT_TRUE(recorder.deliverPending());

        std::vector<int> ids;
        for (const auto& r : recorder.received)
        {
            ids.push_back(r.id);
            EXPECT_EQ(0, r.int2);
            EXPECT_EQ(0, r.int3);
        }
        EXPECT_EQ(c.messages, ids);
        EXPECT_EQ(c.names, TrayFixture::namesOf(recorder.received));
        EXPECT_EQ(c.quits, quitCalls);
    }
}

// Exit needs no devices: the quit callback runs once and no message is posted.
TEST_F(TrayActions, ExitWithoutDevicesQuits)
{
    auto& tray = makeActions();
    tray.menuItemChosen(trayMenuExit, tray.takeDevices());
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_EQ(1, quitCalls);
    EXPECT_TRUE(recorder.received.empty());
}

TEST_F(TrayActions, DeviceThatLeftTheListStaysValidUntilItsMessageIsHandled)
{
    plugTwo();
    auto& tray = makeActions();
    {
        auto devices = tray.takeDevices(); // the menu opens
        zhw* leaving = devices[1].get();
        // This count includes the list's reference as well as the one held by the devices array.
        const int listed = leaving->getReferenceCount();

        // The device is unplugged and dropped from the list while the menu is open.
        driver().unplug(older, false);
        // Removing the device by its interface path must return it, showing that the list held it.
        ASSERT_NE(nullptr, list->remove(driver().interfacePath(older).c_str()).get());
        EXPECT_EQ(1, list->getNumDevices());
        // Removal drops exactly one reference, the list's, so the devices array now keeps the
        // device alive.
        EXPECT_EQ(listed - 1, leaving->getReferenceCount()) << "only the menu holds it now";

        // Leaving the scope destroys the array, so from here on only the posted message can hold
        // the device.
        tray.menuItemChosen(2, devices); // the menu closes and forgets its array
    }
    ASSERT_TRUE(recorder.deliverPending());
    ASSERT_EQ(1u, recorder.received.size());
    EXPECT_EQ(msgShowWindow, recorder.received[0].id);
    EXPECT_EQ(juce::String("Older Desk"), recorder.received[0].deviceName);
    // The recorder reads the count before taking its own reference, so 1 means the message held
    // the last one.
    EXPECT_EQ(1, recorder.received[0].referencesAtHandle) << "the message holds the last one";
}

TEST_F(TrayActions, ClicksFollowTheListAsItChanges)
{
    plugNamed("kestrane12", "First");
    auto& tray = makeActions();
    EXPECT_EQ(1u, tray.takeDevices().size());

    plugNamed("tessiv", "Second");
    // The rescan adds the newly plugged device; takeDevices then reflects it, newest first, with
    // no new actions object.
    ASSERT_NE(nullptr, list->scan(nullptr).get());
    const auto devices = tray.takeDevices();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(juce::String("Second"), devices[0]->getName());
    EXPECT_EQ(juce::String("First"), devices[1]->getName());
}

TEST_F(TrayActions, WithoutListenerOrQuitNothingHappens)
{
    plugNamed("kestrane12", "Desk");
    // No listener and no quit callback, so every call below must do nothing rather than post or
    // quit.
    ConsoleTrayActions tray(&makeList(), nullptr, nullptr);
    const auto devices = tray.takeDevices();
    ASSERT_EQ(1u, devices.size());
    tray.showAll(devices);
    // Each of these ids would post a message or quit if a listener or callback were present.
    for (int id :
         {1, (int)trayMenuShowAll, (int)trayMenuHideAll, (int)trayMenuCascade, (int)trayMenuExit})
        tray.menuItemChosen(id, devices);
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_TRUE(recorder.received.empty());
}
