// The real tray component on a display: its image, and clicks through mouseDown with the
// toolkit's popup menu. Run under Xvfb (run-with-display.sh).
#include "console/system/ConsoleTrayIcon.h"
#include "console/ui/ConsoleSkin.h"

#include "tests/console/system/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using traytest::TrayFixture;

namespace
{
// JUCE loads the X libraries itself and unloads them on shutdown; kept mapped, their own
// allocations stay attributable (tests/firmware/lsan.supp names them).
class KeepXLibraries : public ::testing::Environment
{
public:
    void SetUp() override
    {
        for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1",
                                "libXinerama.so.1", "libXrender.so.1", "libXrandr.so.2"})
            ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    }
};

[[maybe_unused]] ::testing::Environment* const keepXLibraries =
    ::testing::AddGlobalTestEnvironment(new KeepXLibraries);

class TrayIconOnDisplay : public TrayFixture
{
protected:
    void SetUp() override
    {
        TrayFixture::SetUp();
        older = plugNamed("kestrane12", "Older Desk");
        newer = plugNamed("marrowick2", "Newer Desk");
        icon = std::make_unique<ConsoleTrayIcon>(&makeList(), &recorder, [this] { ++quitCalls; });
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        icon.reset();
        pump();
        TrayFixture::TearDown();
    }

    void click(const juce::ModifierKeys& buttons)
    {
        const auto now = juce::Time::getCurrentTime();
        icon->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {},
                                         buttons, juce::MouseInputSource::defaultPressure, 0.0f,
                                         0.0f, 0.0f, 0.0f, icon.get(), icon.get(), now, {}, now, 1,
                                         false));
    }

    // The popup menu that a right click opened, or null.
    static juce::Component* openMenu()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Component::getCurrentlyModalComponent() == nullptr &&
               juce::Time::getMillisecondCounter() < deadline)
            pump();
        return juce::Component::getCurrentlyModalComponent();
    }

    // Picks an item as the menu does: the menu leaves its modal state with the item's id.
    static void choose(juce::Component* menu, int id) { menu->exitModalState(id); }

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }

    std::unique_ptr<ConsoleTrayIcon> icon;
    sim::DeviceId older = 0, newer = 0;
};
} // namespace

TEST_F(TrayIconOnDisplay, ShowsTheSkinsTrayImage)
{
    EXPECT_TRUE(icon->isOnDesktop());
    EXPECT_TRUE(icon->isVisible());

    const auto trayImage = ConsoleSkin::getTrayImage();
    ASSERT_EQ(16, trayImage.getWidth());
    ASSERT_EQ(16, trayImage.getHeight());
    icon->setSize(16, 16);
    const auto shown = icon->createComponentSnapshot(icon->getLocalBounds());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(trayImage.getPixelAt(x, y).getARGB(), shown.getPixelAt(x, y).getARGB())
                << "at " << x << ", " << y;
}

TEST_F(TrayIconOnDisplay, LeftClickShowsEveryWindowAndOtherButtonsNothing)
{
    click(juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_EQ((std::vector<juce::String>{"Newer Desk", "Older Desk"}),
              TrayFixture::namesOf(recorder.received));

    recorder.received.clear();
    click(juce::ModifierKeys::middleButtonModifier);
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_TRUE(recorder.received.empty());
    EXPECT_EQ(nullptr, juce::Component::getCurrentlyModalComponent()) << "no menu";
}

TEST_F(TrayIconOnDisplay, RightClickMenuActsOnTheDevicesItWasOpenedWith)
{
    click(juce::ModifierKeys::rightButtonModifier);
    auto* menu = openMenu();
    ASSERT_NE(nullptr, menu);

    // The older device leaves the list while the menu is open; its item still shows it.
    driver().unplug(older, false);
    ASSERT_NE(nullptr, list->remove(driver().interfacePath(older).c_str()).get());
    choose(menu, 2);
    ASSERT_TRUE(recorder.waitForMessages(1));
    ASSERT_TRUE(recorder.deliverPending());
    ASSERT_EQ(1u, recorder.received.size());
    EXPECT_EQ(msgShowWindow, recorder.received[0].id);
    EXPECT_EQ(juce::String("Older Desk"), recorder.received[0].deviceName);
    EXPECT_EQ(1, recorder.received[0].referencesAtHandle) << "the message holds the last one";

    // Exit goes to the quit request and posts nothing.
    recorder.received.clear();
    click(juce::ModifierKeys::rightButtonModifier);
    menu = openMenu();
    ASSERT_NE(nullptr, menu);
    choose(menu, trayMenuExit);
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (quitCalls == 0 && juce::Time::getMillisecondCounter() < deadline)
        pump();
    EXPECT_EQ(1, quitCalls);
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_TRUE(recorder.received.empty());
}

TEST_F(TrayIconOnDisplay, DismissedMenuOrDeletedIconDoesNothing)
{
    click(juce::ModifierKeys::rightButtonModifier);
    ASSERT_NE(nullptr, openMenu());
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu's result is handled before the first marker; anything it posted would
    // come before the second.
    ASSERT_TRUE(recorder.deliverPending());
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_TRUE(recorder.received.empty());

    // The program shuts down with the menu open: a late choice reaches nobody.
    click(juce::ModifierKeys::rightButtonModifier);
    auto* menu = openMenu();
    ASSERT_NE(nullptr, menu);
    icon.reset();
    choose(menu, trayMenuCascade);
    ASSERT_TRUE(recorder.deliverPending());
    ASSERT_TRUE(recorder.deliverPending());
    EXPECT_TRUE(recorder.received.empty());
    EXPECT_EQ(0, quitCalls);
}
