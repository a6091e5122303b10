// A window uncovered while the X server has nothing more to send repaints: Xlib may already
// hold its expose event, read while a request waited for its reply, and the message loop
// waits on the connection's socket. That is how a box left its picture on the console window
// behind the next box of a modal sequence. On an X server of the test's own, without a
// window manager, whose own events would wake the loop and hide the fault.
#include "platform/WindowEvents.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ScreenGrab.h"
#include "tests/support/XLibraries.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
class Filled : public juce::Component
{
public:
    explicit Filled(juce::Colour c) : colour(c) { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(colour); }

private:
    juce::Colour colour;
};

template <typename Condition> bool pumpUntil(Condition done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

class WindowEvents : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<testsupport::PrivateDisplay>();
        if (server->ok())
            ::setenv("DISPLAY", server->display().c_str(), 1);
        testsupport::keepXLibrariesLoaded();
    }
    static void TearDownTestSuite() { server.reset(); }

    static std::unique_ptr<testsupport::PrivateDisplay> server;
};

std::unique_ptr<testsupport::PrivateDisplay> WindowEvents::server;

TEST_F(WindowEvents, AWindowUncoveredWhileTheServerIsQuietRepaints)
{
    ASSERT_TRUE(server->ok());
    const juce::ScopedJuceInitialiser_GUI gui;
    const platform::WindowEventWakeup wakeup;
    ASSERT_TRUE(wakeup.isActive());
    const testsupport::ScreenGrab screen(server->display());
    ASSERT_TRUE(screen.ok());

    const juce::Colour green(0, 160, 0), red(200, 0, 0);
    Filled window(green), box(red);
    window.setBounds(40, 40, 200, 200);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return screen.pixelAt(140, 140) == green; }));
    box.setBounds(90, 90, 100, 100);
    box.addToDesktop(0);
    box.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return screen.pixelAt(140, 140) == red; }));

    // The server exposes the part of the window that the box covered; a round trip reads
    // that event into Xlib's queue, and nothing more comes.
    box.setVisible(false);
    juce::Desktop::getMousePosition();
    EXPECT_TRUE(pumpUntil([&] { return screen.pixelAt(140, 140) == green; }, 10000))
        << "the box's picture stays on the window";
    EXPECT_EQ(green, screen.pixelAt(60, 60));
}
} // namespace
