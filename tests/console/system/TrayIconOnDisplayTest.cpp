// The real tray component on a display: its image, and clicks through mouseDown with the
// toolkit's popup menu. Run under Xvfb (run-with-display.sh).
#include "console/system/ConsoleTrayIcon.h"
#include "console/ui/ConsoleSkin.h"

#include "tests/console/system/TrayTestSupport.h"
#include "tests/support/NeedsDisplay.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// A notification area of the test's own: it owns the tray selection of the screen, announces
// itself on the root window as a tray does, and takes the icons' dock requests. It follows
// the sizes of the top-level windows through the server's events, which come in the order the
// server handled the requests: the size a window had when its dock request came is the one
// that the events before the request tell, however late the test reads them.
class FakeTray
{
public:
    FakeTray()
    {
        display = XOpenDisplay(nullptr);
        const int screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        const juce::String selection = "_NET_SYSTEM_TRAY_S" + juce::String(screen);
        trayAtom = XInternAtom(display, selection.toRawUTF8(), False);
        opcodeAtom = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
        XSelectInput(display, root, SubstructureNotifyMask);
        XSync(display, False);
    }
    ~FakeTray()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    FakeTray(const FakeTray&) = delete;
    FakeTray& operator=(const FakeTray&) = delete;

    void start()
    {
        XSetSelectionOwner(display, trayAtom, window, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = root;
        e.xclient.message_type = XInternAtom(display, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = static_cast<long>(trayAtom);
        e.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display, root, False, StructureNotifyMask, &e);
        XFlush(display);
    }

    // The window of the next dock request, running the toolkit's loop meanwhile; 0 when none
    // came within 10 s.
    Window waitForDockRequest()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (const Window icon = readEvents())
                return icon;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return 0;
    }

    // The dock request that an icon has sent already, without running the toolkit's loop;
    // 0 when there is none.
    Window takeDockRequest()
    {
        XSync(display, False); // whatever the server had sent is read now
        return readEvents();
    }

    // Whether a window manager gets the size requests of this top-level window (and applies
    // them when it runs, perhaps after the dock request).
    bool sizedThroughWindowManager(Window icon)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, icon, &attributes) != 0 &&
               attributes.override_redirect == False;
    }

    // The size of the window as the server had it when the window's dock request came.
    juce::Rectangle<int> sizeAtDockRequest() const { return atDockRequest; }

    juce::Rectangle<int> geometry(Window icon)
    {
        Window r;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, icon, &r, &x, &y, &width, &height, &border, &depth);
        return {x, y, static_cast<int>(width), static_cast<int>(height)};
    }

    // What a notification area does with an icon it takes: gives it its icon size.
    void resize(Window icon, int size)
    {
        XResizeWindow(display, icon, static_cast<unsigned>(size), static_cast<unsigned>(size));
        XSync(display, False);
    }

private:
    // Reads what the server sent up to the next dock request; its window, or 0.
    Window readEvents()
    {
        while (XPending(display) > 0)
        {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == CreateNotify)
                sizes[e.xcreatewindow.window] = {e.xcreatewindow.width, e.xcreatewindow.height};
            else if (e.type == ConfigureNotify)
                sizes[e.xconfigure.window] = {e.xconfigure.width, e.xconfigure.height};
            else if (e.type == ClientMessage && e.xclient.message_type == opcodeAtom &&
                     e.xclient.data.l[1] == 0)
            {
                const auto icon = static_cast<Window>(e.xclient.data.l[2]);
                const auto known = sizes.find(icon);
                atDockRequest = known != sizes.end() ? juce::Rectangle<int>(known->second.first,
                                                                            known->second.second)
                                                     : juce::Rectangle<int>();
                return icon;
            }
        }
        return 0;
    }

    Display* display = nullptr;
    Window root = 0, window = 0;
    Atom trayAtom = 0, opcodeAtom = 0;
    std::map<Window, std::pair<int, int>> sizes; // top-level windows, as the events tell
    juce::Rectangle<int> atDockRequest;
};

class TrayIconOnDisplay : public TrayFixture
{
protected:
    void SetUp() override
    {
        TrayFixture::SetUp();
        ZUMO_NEEDS_DISPLAY();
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

TEST_F(TrayIconOnDisplay, DocksAtTheTraysIconSize)
{
    FakeTray tray;
    tray.start();
    icon = std::make_unique<ConsoleTrayIcon>(&makeList(), &recorder, [] {});
    // The icon sends its dock request before its constructor returns: the tray answers it at
    // once, before the icon's side has run again.
    const Window docked = tray.takeDockRequest();
    ASSERT_NE(0u, docked) << "no dock request";
    EXPECT_EQ(reinterpret_cast<void*>(docked), icon->getWindowHandle());
    // Offered at its own size, not 1 pixel wide: the size reached the server before the
    // request did, whatever the window manager was doing meanwhile.
    const int offered = ConsoleTrayIcon::defaultIconSize;
    EXPECT_EQ(juce::Rectangle<int>(offered, offered), tray.sizeAtDockRequest());
    EXPECT_FALSE(tray.sizedThroughWindowManager(docked));

    // The tray's icon size is what the icon shows at, even when the toolkit's next display
    // refresh comes before the icon has heard of the new size.
    tray.resize(docked, 32);
    icon->getPeer()->performAnyPendingRepaintsNow();
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (icon->getWidth() != 32 && juce::Time::getMillisecondCounter() < deadline)
        pump();
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 32, 32), icon->getLocalBounds());
    EXPECT_EQ(32, tray.geometry(docked).getWidth());
    EXPECT_EQ(32, tray.geometry(docked).getHeight());
    const auto shown = icon->createComponentSnapshot(icon->getLocalBounds());
    const auto trayImage = ConsoleSkin::getTrayImage();
    // Scaled up twice: what the image covers, the icon covers twice as wide and high.
    const auto covered = [](const juce::Image& image)
    {
        juce::Rectangle<int> area;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > 128)
                    area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                          : area.getUnion({x, y, 1, 1});
        return area;
    };
    const auto own = covered(trayImage);
    const auto scaled = covered(shown);
    ASSERT_FALSE(own.isEmpty());
    EXPECT_NEAR(2 * own.getWidth(), scaled.getWidth(), 2);
    EXPECT_NEAR(2 * own.getHeight(), scaled.getHeight(), 2);
}

TEST_F(TrayIconOnDisplay, DocksWithATrayThatStartsLater)
{
    // The fixture's icon was made with no tray running: no window of its own meanwhile.
    EXPECT_FALSE(icon->isOnDesktop());
    EXPECT_EQ(nullptr, icon->getWindowHandle());
    FakeTray tray;
    tray.start();
    const Window docked = tray.waitForDockRequest();
    ASSERT_NE(0u, docked) << "no dock request";
    EXPECT_TRUE(icon->isOnDesktop());
    EXPECT_EQ(reinterpret_cast<void*>(docked), icon->getWindowHandle());
    const int offered = ConsoleTrayIcon::defaultIconSize;
    EXPECT_EQ(juce::Rectangle<int>(offered, offered), tray.sizeAtDockRequest());
    EXPECT_FALSE(tray.sizedThroughWindowManager(docked));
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
