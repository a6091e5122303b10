// The flash progress window: the minimum-step rule, placement, warning and painting.
// Constructing it puts it on the desktop, so these need a display (run-with-display.sh).
#include "firmware/FlashProgressWindow.h"
#include "tests/support/NeedsDisplay.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class ProgressWindowOnDisplay : public ::testing::Test
{
protected:
    void SetUp() override { ZUMO_NEEDS_DISPLAY(); }
    // Calls paint directly into a cleared image of the window's size, so the pixels do not depend
    // on the desktop window being repainted.
    juce::Image render(FlashProgressWindow& window)
    {
        juce::Image image(juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        juce::Graphics g(image);
        window.paint(g);
        return image;
    }
    juce::Colour background(FlashProgressWindow& window)
    {
        return window.getLookAndFeel().findColour(juce::AlertWindow::backgroundColourId);
    }
    // Bar: x = 35, B = 280, fill from x + 1 over at most 278 pixels, rows 86..105.
    bool filledAt(const juce::Image& image, int x, const juce::Colour& bg)
    {
        // Row 96 lies inside the bar's rows, so any colour other than the background there is fill
        // or frame.
        return image.getPixelAt(x, 96) != bg;
    }
};
} // namespace

TEST_F(ProgressWindowOnDisplay, MinimumStepRule)
{
    FlashProgressWindow window(nullptr, true);
    struct Step
    {
        enum
        {
            set,
            reset,
            minimum
        } op;
        float value;
        float expected;
    };
    // Each step applies op and then checks the progress. With the default minimum of 0.01, 0.505
    // after 0.5 is a rise of 0.005 and is dropped. After setMinimumStep(0), 0.004 is accepted from
    // 0, and repeating it leaves it unchanged.
    const Step steps[] = {
        {Step::set, 0.005f, 0.0f}, // below the minimum step: ignored
        {Step::set, 0.01f, 0.01f},   {Step::set, 0.5f, 0.5f},
        {Step::set, 0.3f, 0.5f}, // never backwards
        {Step::set, 0.505f, 0.5f},   {Step::reset, 0, 0.0f},
        {Step::set, 0.004f, 0.0f}, // still 0.01 after a reset
        {Step::minimum, 0.0f, 0.0f}, {Step::set, 0.004f, 0.004f},
        {Step::set, 0.004f, 0.004f}, {Step::set, 1.0f, 1.0f},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i)
    {
        const auto& s = steps[i];
        if (s.op == Step::set)
            window.setProgress(s.value);
        else if (s.op == Step::reset)
            window.resetProgress();
        else
            window.setMinimumStep(s.value);
        EXPECT_FLOAT_EQ(s.expected, window.getProgress()) << "step " << i;
    }
}

TEST_F(ProgressWindowOnDisplay, PlacementAndWindowStyle)
{
    juce::Component parent;
    parent.setBounds(100, 100, 600, 400);
    FlashProgressWindow over(&parent, false);
    // Centred on the parent: the parent's centre (400, 300) less half of the window's 350 x 180
    // gives (225, 210).
    EXPECT_EQ(juce::Rectangle<int>(225, 210, 350, 180), over.getBounds());
    EXPECT_EQ(0, over.getNumChildComponents()) << "no warning asked for";

    parent.setBounds(0, 0, 301, 101); // odd sizes: halves truncate
    FlashProgressWindow small(&parent, false);
    // 301 / 2 = 150 and 101 / 2 = 50, so the window sits at (-25, -40) and reaches beyond the
    // parent.
    EXPECT_EQ(juce::Point<int>(150 - 175, 50 - 90), small.getPosition());

    FlashProgressWindow alone(nullptr, true);
    EXPECT_EQ(350, alone.getWidth());
    EXPECT_EQ(180, alone.getHeight());
    ASSERT_TRUE(alone.isOnDesktop());
    EXPECT_TRUE(alone.isVisible());
    EXPECT_TRUE(alone.isOpaque());
    // Exactly the drop-shadow flag, so no title bar or other style bit is set.
    EXPECT_EQ(juce::ComponentPeer::windowHasDropShadow, alone.getPeer()->getStyleFlags());
    // Without a parent, the window is centred on the primary display's user area; the checks allow
    // one pixel for rounding.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_LE(std::abs(area.getCentreX() - alone.getBounds().getCentreX()), 1);
    EXPECT_LE(std::abs(area.getCentreY() - alone.getBounds().getCentreY()), 1);

    ASSERT_EQ(1, alone.getNumChildComponents());
    auto* warning = dynamic_cast<juce::Label*>(alone.getChildComponent(0));
    ASSERT_NE(nullptr, warning);
    EXPECT_EQ(juce::String("warning"), warning->getName());
    EXPECT_EQ(juce::String("Please do not turn off or disconnect this device."),
              warning->getText());
    EXPECT_EQ(juce::Rectangle<int>(35, 40, 280, 20), warning->getBounds());
    EXPECT_TRUE(warning->getFont().isBold());
    EXPECT_TRUE(warning->isVisible());
}

TEST_F(ProgressWindowOnDisplay, BarFillFollowsProgressWithinItsFrame)
{
    FlashProgressWindow window(nullptr, false);
    window.setMinimumStep(-10.0f); // take every value, backwards included
    const juce::Colour bg = background(window);
    // Example: progress 0.5 fills 139 columns from x = 36, so the last one is 174; 2.0 is clamped
    // to 278 columns and ends at 313; -1 and 0 fill nothing.
    struct Case
    {
        float progress;
        int lastFilled; // x of the last filled column, or 0 for none
    };
    // F = 278 * progress, clamped to 0..278, drawn from x = 36.
    for (const Case c :
         {Case{0.5f, 36 + 139 - 1}, Case{2.0f, 36 + 278 - 1}, Case{-1.0f, 0}, Case{0.0f, 0}})
    {
        SCOPED_TRACE(c.progress);
        window.setProgress(c.progress);
        const juce::Image image = render(window);
        if (c.lastFilled > 0)
        {
            // One column inside each end of the expected fill.
            EXPECT_TRUE(filledAt(image, 37, bg));
            EXPECT_TRUE(filledAt(image, c.lastFilled - 1, bg));
        }
        else
        {
            EXPECT_FALSE(filledAt(image, 40, bg));
        }
        // Three columns past the end of the fill must be background; with no fill, column 100,
        // well inside the empty bar, is checked instead.
        EXPECT_FALSE(filledAt(image, c.lastFilled + 3 > 36 ? c.lastFilled + 3 : 100, bg))
            << "nothing beyond the fill";
        // Column 317 lies right of the frame, which spans columns 35 to 314.
        EXPECT_FALSE(filledAt(image, 36 + 278 + 3, bg)) << "nothing right of the frame";
        // Column 35 is the frame's left edge, which is drawn even when the progress is 0.
        EXPECT_TRUE(filledAt(image, 35, bg)) << "the frame";
    }
}

TEST_F(ProgressWindowOnDisplay, TextsAreDrawnAndWarningAreaStaysEmpty)
{
    FlashProgressWindow window(nullptr, false);
    const juce::Colour bg = background(window);
    auto inkIn = [&](const juce::Image& image, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y) != bg)
                    return true;
        return false;
    };
    // With no heading set, the heading area, the gap above the bar and the status and detail area
    // below it must all be background.
    window.setHeading({});
    juce::Image blank = render(window);
    EXPECT_FALSE(inkIn(blank, {35, 15, 280, 30}));
    EXPECT_FALSE(inkIn(blank, {35, 46, 280, 38})) << "between heading and bar";
    EXPECT_FALSE(inkIn(blank, {35, 125, 280, 35}));

    window.setHeading("Kestrane 12 - Updating image 1 of 2");
    window.setStatus("writing...");
    window.setDetail("FPGA 2.1");
    const juce::Image drawn = render(window);
    EXPECT_TRUE(inkIn(drawn, {35, 15, 280, 30}));
    EXPECT_TRUE(inkIn(drawn, {36, 86, 278, 20}));
    EXPECT_TRUE(inkIn(drawn, {35, 125, 280, 35}));
    // The gap between the heading and the bar stays empty even when every text is set.
    EXPECT_FALSE(inkIn(drawn, {35, 46, 280, 38}));
}

TEST_F(ProgressWindowOnDisplay, WorkerWritesWhileThePainterReads)
{
    FlashProgressWindow window(nullptr, true);
    // The worker calls each setter 2000 times while this thread paints 50 times, so reads and
    // writes overlap; after the join, the getters must return the worker's last values.
    std::thread worker(
        [&window]
        {
            for (int i = 0; i < 2000; ++i)
            {
                window.setStatus("status " + juce::String(i));
                window.setHeading("heading " + juce::String(i));
                window.setDetail("detail " + juce::String(i));
                window.setProgress(static_cast<float>(i) / 2000.0f);
            }
        });
    for (int i = 0; i < 50; ++i)
        render(window);
    worker.join();
    EXPECT_EQ(juce::String("status 1999"), window.getStatus());
    EXPECT_EQ(juce::String("heading 1999"), window.getHeading());
    EXPECT_EQ(juce::String("detail 1999"), window.getDetail());
}
