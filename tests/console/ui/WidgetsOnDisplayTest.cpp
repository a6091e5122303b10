// Keyboard traversal of the fader value boxes in a window on a display: run under Xvfb
// (run-with-display.sh).
#include "tests/console/ui/WidgetTestSupport.h"
#include "tests/support/NeedsDisplay.h"

#include <dlfcn.h>

using namespace widgettest;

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

class WidgetsOnDisplay : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ZUMO_NEEDS_DISPLAY();
    }
    void TearDown() override
    {
        page.removeFromDesktop();
        WidgetTest::TearDown();
    }

    // Shows the page as a focused window.
    void show()
    {
        page.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        page.setVisible(true);
        page.toFront(true);
        const juce::int64 deadline = juce::Time::currentTimeMillis() + 10000;
        while (juce::Time::currentTimeMillis() < deadline &&
               !(page.getPeer() != nullptr && page.getPeer()->isFocused()))
        {
            page.toFront(true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        }
        ASSERT_NE(nullptr, page.getPeer());
        ASSERT_TRUE(page.getPeer()->isFocused());
    }
    void press(const juce::KeyPress& key)
    {
        page.getPeer()->handleKeyPress(key);
        flushMessages();
    }
};

TEST_F(WidgetsOnDisplay, TabWalksTheRingOfValueBoxesAndCommitsTheEdit)
{
    open("marrowick4");
    MonitorFader& a = addFader(0);
    addFader(1);
    MonitorFader& c = addFader(2);
    show();
    FaderTextBox* boxA = a.getTextBox();
    FaderTextBox* boxC = c.getTextBox();
    sent();

    boxC->showEditor();
    ASSERT_NE(nullptr, boxC->getCurrentTextEditor());
    ASSERT_EQ(boxC->getCurrentTextEditor(), juce::Component::getCurrentlyFocusedComponent());
    boxC->getCurrentTextEditor()->setText("-7.3", false);

    // Tab in the last box of the window: the edit is kept and the first box opens.
    press(juce::KeyPress(juce::KeyPress::tabKey));
    EXPECT_FALSE(boxC->isBeingEdited());
    EXPECT_NEAR(-7.3, c.getValue(), 1e-9);
    EXPECT_EQ(juce::String("-7.3"), boxC->getText());
    ASSERT_TRUE(boxA->isBeingEdited());
    EXPECT_EQ(boxA->getCurrentTextEditor(), juce::Component::getCurrentlyFocusedComponent());
    settle();
    const auto commands = sent();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(2u, commands[0].p0);
    EXPECT_NEAR(-7.3, gainToDb(model().monitorGain(2, 0)), 0.01);

    // Shift-tab goes back around to the last box.
    press(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_FALSE(boxA->isBeingEdited());
    EXPECT_TRUE(boxC->isBeingEdited());
    boxC->hideEditor(true);
}
} // namespace
