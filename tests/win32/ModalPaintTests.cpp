// Windows behind the console's modal boxes keep painting: a window uncovered while a box is
// up repaints, and where a closed box stood, the window shows again while the next box of
// the sequence is up (an alert after an alert, a native message after an alert). Checked
// through the screen's own pixels, read with GDI, while the boxes run their modal loops.
#include "platform/Dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int stepMs = 20;
constexpr int waitLimitMs = 10000;

class Filled : public juce::Component
{
public:
    explicit Filled(juce::Colour c) : colour(c) { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(colour); }

private:
    juce::Colour colour;
};

juce::Colour screenPixel(juce::Point<int> at)
{
    HDC screen = GetDC(nullptr);
    const COLORREF value = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    if (value == CLR_INVALID)
        return juce::Colours::transparentBlack;
    return juce::Colour(GetRValue(value), GetGValue(value), GetBValue(value));
}

// A script run by a timer while the boxes' modal loops run: each step waits (at most
// waitLimitMs of timer ticks) for its condition, then acts. A step that runs out of time is
// recorded and ends every box, so that the test ends with the record. Ticks, not the clock:
// without a window manager, as in these tests' Wine session, Wine holds the thread for
// seconds while it waits for a hidden window's withdrawal.
class Script : private juce::Timer
{
public:
    struct Step
    {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit Script(std::vector<Step> s) : steps(std::move(s)) { startTimer(stepMs); }
    ~Script() override { stopTimer(); }

    std::vector<std::string> failures;
    bool finished() const { return next >= steps.size(); }

private:
    void timerCallback() override
    {
        if (finished())
            return;
        Step& step = steps[next];
        waitedMs += stepMs;
        if (step.ready())
        {
            waitedMs = 0;
            ++next;
            if (step.act)
                step.act();
            return;
        }
        if (waitedMs < waitLimitMs)
            return;
        failures.push_back(step.what);
        waitedMs = 0;
        // The rest depends on this step: close what is open and stop.
        next = steps.size();
        closeEverything();
    }

    static void closeEverything()
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->exitModalState(0);
        if (HWND box = FindWindowW(L"#32770", nullptr))
            PostMessageW(box, WM_COMMAND, IDOK, 0);
    }

    std::vector<Step> steps;
    std::size_t next = 0;
    int waitedMs = 0;
};

template <typename Condition> bool pumpUntil(Condition done)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(waitLimitMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(stepMs);
    }
    return true;
}

juce::AlertWindow* currentAlert()
{
    return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
}

bool alertShowing(const juce::String& title)
{
    auto* alert = currentAlert();
    return alert != nullptr && alert->getName() == title && alert->isShowing();
}

class ModalPaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setBounds(40, 40, 500, 400);
        window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible(true);
        window.toFront(true);
    }

    bool windowShowsAt(juce::Point<int> local) const
    {
        return screenPixel(window.localPointToGlobal(local)) == green;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::Colour green{0, 160, 0}, red{200, 0, 0};
    Filled window{green};
    Filled cover{red};
    // A corner of the window that a box centred on it leaves free, and the window's middle,
    // which such a box covers.
    const juce::Point<int> corner{30, 30}, middle{250, 200};
};

TEST_F(ModalPaint, TheWindowBehindABoxRepaintsWhenUncoveredAndWhereTheBoxStood)
{
    const auto coverAt = window.localPointToGlobal(corner);
    ASSERT_TRUE(pumpUntil([&] { return windowShowsAt(corner) && windowShowsAt(middle); }))
        << "the window never painted";
    Script script({
        // Box 1 is up and covers the window's middle.
        {"the first box over the window's middle",
         [&] { return alertShowing("First") && !windowShowsAt(middle); },
         [&]
         {
             cover.setBounds(coverAt.x - 20, coverAt.y - 20, 40, 40);
             cover.addToDesktop(0);
             cover.setVisible(true);
         }},
        {"the cover shown", [&] { return screenPixel(coverAt) == red; },
         [&] { cover.setVisible(false); }},
        {"the window repainted where the cover was, with the box up",
         [&] { return windowShowsAt(corner); }, [] { currentAlert()->exitModalState(1); }},
        // Box 2, centred on the screen, away from the window's middle.
        {"the second box up, the window repainted where the first box stood",
         [&] { return alertShowing("Second") && windowShowsAt(middle); },
         [] { currentAlert()->exitModalState(1); }},
        {"the native message up, the window shows where the second box stood",
         [&]
         {
             HWND box = FindWindowW(L"#32770", L"Third");
             return box != nullptr && IsWindowVisible(box) && windowShowsAt(middle);
         },
         [] { PostMessageW(FindWindowW(L"#32770", L"Third"), WM_COMMAND, IDOK, 0); }},
    });

    // Box 1 over the window; then box 2 over the middle of the screen, which the window
    // leaves out; then a native message.
    const int first =
        dialogs::showAlert("First", "The first of a sequence of boxes.", {"Yes", "No"}, &window);
    int second = -1;
    if (script.failures.empty())
        second = dialogs::showAlert("Second", "The next box.", {"OK"});
    if (script.failures.empty())
        dialogs::showNativeMessage("Third", "A message of the platform.");

    EXPECT_TRUE(script.failures.empty()) << "timed out waiting for: " << script.failures.front();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, second);
}
} // namespace
