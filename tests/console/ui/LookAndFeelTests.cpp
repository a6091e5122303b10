// The console look-and-feel's colours and drawings, rendered into images.
#include "tests/console/ui/SkinTestSupport.h"

#include <memory>

using juce::Colour;
using juce::Image;
using uitest::argb;
using uitest::blankImage;

namespace
{
using uitest::GuiTest;
using LookAndFeelTest = GuiTest;

// --- colours ----------------------------------------------------------------------------

struct ColourEntry
{
    // The JUCE colour id passed to findColour.
    int id;
    // The expected colour as a full ARGB word, so the alpha byte must match as well as the colour
    // bytes, as in 0x50333333 for the button face.
    juce::uint32 argb;
    // Passed to SCOPED_TRACE so that a failed comparison names its entry.
    const char* name;
};

// Each table entry is checked against both the installed console look and a fresh
// PlaySliderLookAndFeel, so the two must agree on every listed id, and the check compares whole
// 32-bit ARGB words.
TEST_F(LookAndFeelTest, ColourTable)
{
    using namespace juce;
    // The order of the entries has no meaning; each one is checked on its own.
    const ColourEntry table[] = {
        {Slider::backgroundColourId, 0x00000000u, "Slider::backgroundColourId"},
        {Slider::textBoxTextColourId, 0xFF000000u, "Slider::textBoxTextColourId"},
        {Slider::textBoxOutlineColourId, 0x00000000u, "Slider::textBoxOutlineColourId"},
        {Slider::textBoxBackgroundColourId, 0x00000000u, "Slider::textBoxBackgroundColourId"},
        {Slider::textBoxHighlightColourId, 0xFF0000FFu, "Slider::textBoxHighlightColourId"},
        {TextEditor::textColourId, 0xFF000000u, "TextEditor::textColourId"},
        {AlertWindow::textColourId, 0xFFFFFFFFu, "AlertWindow::textColourId"},
        {AlertWindow::backgroundColourId, 0xFF0F0F0Fu, "AlertWindow::backgroundColourId"},
        {AlertWindow::outlineColourId, 0xFFFFFFFFu, "AlertWindow::outlineColourId"},
        {TextButton::textColourOnId, 0xFFFFFFFFu, "TextButton::textColourOnId"},
        {TextButton::textColourOffId, 0xFFFFFFFFu, "TextButton::textColourOffId"},
        {TextButton::buttonColourId, 0x50333333u, "TextButton::buttonColourId"},
        {TextButton::buttonOnColourId, 0xCC00C800u, "TextButton::buttonOnColourId"},
        {ProgressBar::foregroundColourId, 0x8000FF00u, "ProgressBar::foregroundColourId"},
        {Label::textColourId, 0xFFFFFFFFu, "Label::textColourId"},
        {ComboBox::buttonColourId, 0xFF009600u, "ComboBox::buttonColourId"},
        {ComboBox::backgroundColourId, 0xFF000000u, "ComboBox::backgroundColourId"},
        {ComboBox::textColourId, 0xFFFFFFFFu, "ComboBox::textColourId"},
        {ComboBox::outlineColourId, 0xFF009600u, "ComboBox::outlineColourId"},
        {PopupMenu::backgroundColourId, 0xFF0F0F0Fu, "PopupMenu::backgroundColourId"},
        {PopupMenu::textColourId, 0xFFFFFFFFu, "PopupMenu::textColourId"},
        {PopupMenu::highlightedBackgroundColourId, 0xFFFFFFFFu,
         "PopupMenu::highlightedBackgroundColourId"},
        {PopupMenu::highlightedTextColourId, 0xFF000000u, "PopupMenu::highlightedTextColourId"},
    };
    // A local instance that is never installed as the default, so its colours are read from it
    // directly rather than through any component.
    PlaySliderLookAndFeel play;
    for (const auto& e : table)
    {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.argb, lookAndFeel->findColour(e.id).getARGB());
        // The playback look must give the same word for every id in the table, not just the
        // console look.
        EXPECT_EQ(e.argb, play.findColour(e.id).getARGB()) << "the playback look is the same";
    }
    // Everything else keeps JUCE's defaults: white text editors under the black text.
    juce::LookAndFeel_V2 plain;
    // Comparing against a plain LookAndFeel_V2 pins these two ids to JUCE's defaults rather than
    // to fixed words.
    EXPECT_EQ(plain.findColour(TextEditor::backgroundColourId),
              lookAndFeel->findColour(TextEditor::backgroundColourId));
    EXPECT_EQ(plain.findColour(Label::backgroundColourId),
              lookAndFeel->findColour(Label::backgroundColourId));
}

// alphaByte turns a 0..1 proportion into a byte, rounding to the nearest value and holding the
// result to 0..255.
TEST(ConsoleLookAndFeelAlpha, RoundsHalvesToEvenAndHolds)
{
    // 0.8 × 255 is exactly 204, so no rounding is involved here.
    EXPECT_EQ(204, ConsoleLookAndFeel::alphaByte(0.8f));
    EXPECT_EQ(128, ConsoleLookAndFeel::alphaByte(0.5f)); // 127.5
    EXPECT_EQ(64, ConsoleLookAndFeel::alphaByte(0.25f)); // 63.75
    // Out-of-range proportions are held to the ends: below 0 gives 0 and above 1 gives 255.
    EXPECT_EQ(0, ConsoleLookAndFeel::alphaByte(-0.5f));
    EXPECT_EQ(255, ConsoleLookAndFeel::alphaByte(1.0f));
    EXPECT_EQ(255, ConsoleLookAndFeel::alphaByte(3.0f));
}

// Every call to installConsoleLookAndFeel returns the same instance and makes it the default
// again, even after another look-and-feel has taken over.
TEST_F(LookAndFeelTest, InstallMakesTheOneInstanceTheDefault)
{
    ConsoleLookAndFeel& first = installConsoleLookAndFeel();
    juce::LookAndFeel_V4 other;
    // A local V4 is made the default in between, so the second install has to take the default
    // back.
    juce::LookAndFeel::setDefaultLookAndFeel(&other);
    ConsoleLookAndFeel& second = installConsoleLookAndFeel();
    EXPECT_EQ(&first, &second);
    // Because the default has been taken back, the local V4 is no longer the default by the time
    // it is destroyed at the end of the test.
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &first);
    // A Label built afterwards picks up the default, which shows that the install reaches new
    // components.
    juce::Label label;
    EXPECT_EQ(&label.getLookAndFeel(), &first);
}

// Combo box text is 0.9 of the smaller of 15 and 0.85 of the box height, in bold; popup menus use
// a fixed bold 12.
TEST_F(LookAndFeelTest, Fonts)
{
    const juce::Font menu = lookAndFeel->getPopupMenuFont();
    EXPECT_TRUE(menu.isBold());
    EXPECT_FLOAT_EQ(12.0f, menu.getHeight());

    juce::ComboBox tall, shortBox;
    // With a height of 24, 0.85 × 24 = 20.4 is above the cap, so the cap of 15 wins.
    tall.setSize(100, 24);     // min(15, 20.4) = 15
    shortBox.setSize(100, 10); // min(15, 8.5) = 8.5
    EXPECT_TRUE(lookAndFeel->getComboBoxFont(tall).isBold());
    // 15 × 0.9 = 13.5.
    EXPECT_FLOAT_EQ(15.0f * 0.9f, lookAndFeel->getComboBoxFont(tall).getHeight());
    // With a height of 10, 0.85 × 10 = 8.5 is below the cap, and 8.5 × 0.9 = 7.65.
    EXPECT_FLOAT_EQ(8.5f * 0.9f, lookAndFeel->getComboBoxFont(shortBox).getHeight());
}

// The text box a slider gets depends on its style. The horizontal slider gets white bold text on
// the 0xFF0F0F0F panel colour, and the rotary one gets plain black text on a transparent
// background.
TEST_F(LookAndFeelTest, SliderTextBoxes)
{
    juce::Slider horizontal(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    juce::Slider rotary(juce::Slider::Rotary, juce::Slider::TextBoxBelow);
    // createSliderTextBox hands back a new Label that the caller owns, so unique_ptr takes it and
    // deletes it.
    std::unique_ptr<juce::Label> h(lookAndFeel->createSliderTextBox(horizontal));
    std::unique_ptr<juce::Label> r(lookAndFeel->createSliderTextBox(rotary));
    EXPECT_EQ(0xFFFFFFFFu, h->findColour(juce::Label::textColourId).getARGB());
    EXPECT_EQ(0xFF0F0F0Fu, h->findColour(juce::Label::backgroundColourId).getARGB());
    EXPECT_TRUE(h->getFont().isBold());
    EXPECT_EQ(0xFF000000u, r->findColour(juce::Label::textColourId).getARGB());
    EXPECT_EQ(0x00000000u, r->findColour(juce::Label::backgroundColourId).getARGB());
    EXPECT_FALSE(r->getFont().isBold());
}

// The menu background is a one-pixel white border around a 0xFF0F0F0F fill. Pixel (1, 1) is
// already fill, which shows the border is a single pixel wide.
TEST_F(LookAndFeelTest, PopupMenuBackground)
{
    Image image = blankImage(50, 40);
    {
        // The Graphics sits in its own scope so it is gone before any pixel is read.
        juce::Graphics g(image);
        lookAndFeel->drawPopupMenuBackground(g, 50, 40);
    }
    EXPECT_EQ(0xFFFFFFFFu, argb(image, 0, 0));
    EXPECT_EQ(0xFFFFFFFFu, argb(image, 49, 39));
    EXPECT_EQ(0xFFFFFFFFu, argb(image, 0, 20));
    EXPECT_EQ(0xFF0F0F0Fu, argb(image, 25, 20));
    EXPECT_EQ(0xFF0F0F0Fu, argb(image, 1, 1));
}

// drawTextEditorOutline must leave every pixel of the blank image at 0.
TEST_F(LookAndFeelTest, TextEditorsHaveNoOutline)
{
    Image image = blankImage(40, 20);
    juce::TextEditor editor;
    {
        juce::Graphics g(image);
        lookAndFeel->drawTextEditorOutline(g, 40, 20, editor);
    }
    // ASSERT_EQ stops at the first coloured pixel instead of reporting up to 800 of them.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(0u, argb(image, x, y)) << x << ", " << y;
}

// --- faders -----------------------------------------------------------------------------

TEST(ConsoleLookAndFeelFader, ThumbTopIsClamped)
{
    // Track 212, thumb 20: at the top the thumb sits at 2, at the bottom at 212 - 18.
    EXPECT_EQ(2, ConsoleLookAndFeel::faderThumbTop(8.0f, 212, 20));
    // 204 less half of the thumb is 194, which is exactly the bottom limit of 212 - 18.
    EXPECT_EQ(194, ConsoleLookAndFeel::faderThumbTop(204.0f, 212, 20));
    // 100.7 gives 90, so the fraction is dropped rather than rounded.
    EXPECT_EQ(90, ConsoleLookAndFeel::faderThumbTop(100.7f, 212, 20));
    // 11.9 drops to row 1, which is under the top limit, so it is raised to 2.
    EXPECT_EQ(2, ConsoleLookAndFeel::faderThumbTop(11.9f, 212, 20)); // 1 is not above 1
    EXPECT_EQ(2, ConsoleLookAndFeel::faderThumbTop(12.0f, 212, 20));
    // 13 gives 3 and 12 gives 2: above the limit the thumb moves one row for each pixel of
    // position.
    EXPECT_EQ(3, ConsoleLookAndFeel::faderThumbTop(13.0f, 212, 20));
    // A position far beyond the track is held at the bottom limit of 194.
    EXPECT_EQ(194, ConsoleLookAndFeel::faderThumbTop(400.0f, 212, 20));
}

// On a 212-high fader, a radius of 8 gives a travel from 204 up to 8, which the in-between test
// relies on.
TEST_F(LookAndFeelTest, ThumbRadiusInsetsTheTravel)
{
    juce::Slider slider;
    EXPECT_EQ(8, lookAndFeel->getSliderThumbRadius(slider));
}

// A console fader as the strips make it, painted into an image.
struct PaintedFader
{
    // Builds the fader as the strips do: vertical, -60..0 dB in 0.1 steps, skew 1.5, 36 × 212, and
    // no text box. The constructor then paints the whole component into image.
    explicit PaintedFader(double dB, juce::LookAndFeel* own = nullptr)
    {
        // Only a given look-and-feel is set; otherwise the slider falls back to the default the
        // fixture installs.
        if (own != nullptr)
            slider.setLookAndFeel(own);
        slider.setSliderStyle(juce::Slider::LinearVertical);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange(-60.0, 0.0, 0.1);
        slider.setSkewFactor(1.5);
        slider.setBounds(0, 0, 36, 212);
        // dontSendNotification sets the value without calling any listener.
        slider.setValue(dB, juce::dontSendNotification);
        image = blankImage(36, 212);
        juce::Graphics g(image);
        // The Graphics goes out of scope when the constructor ends, so the image is fully painted
        // once the object exists.
        slider.paintEntireComponent(g, false);
    }
    // Detaches the look-and-feel passed in, so the slider holds no reference to it as it is
    // destroyed.
    ~PaintedFader() { slider.setLookAndFeel(nullptr); }

    juce::Slider slider;
    Image image;
};

// Column 11 of the fader is column 1 of the track, which is transparent: there only the
// thumb shows, in its rows.
void expectThumbAt(const Image& painted, int top)
{
    // The thumb image is compared column by column against column 11 of the painted fader.
    const Image thumb = consoleimages::get(consoleimages::faderThumb);
    for (int y = 0; y < painted.getHeight(); ++y)
    {
        const bool inThumb = y >= top && y < top + thumb.getHeight();
        // Rows inside the thumb must match the thumb's own column 1; every other row must stay
        // transparent.
        const juce::uint32 expected = inThumb ? argb(thumb, 1, y - top) : 0u;
        // ASSERT_EQ stops at the first wrong row, and the message gives both that row and the
        // thumb top it assumed.
        ASSERT_EQ(expected, argb(painted, 11, y)) << "row " << y << ", thumb top " << top;
    }
}

TEST_F(LookAndFeelTest, FaderAtTheTopDrawsTheThumbAtTwo)
{
    // 0 dB is the top of the range, so the thumb sits at the top limit of 2.
    PaintedFader fader(0.0);
    expectThumbAt(fader.image, 2);
}

TEST_F(LookAndFeelTest, FaderAtTheBottomDrawsTheThumbAtTrackHeightLess18)
{
    // -60 dB is the bottom of the range, so the thumb sits at 212 - 18 = 194.
    PaintedFader fader(-60.0);
    expectThumbAt(fader.image, 194);
}

TEST_F(LookAndFeelTest, FaderInBetweenFollowsTheSliderPosition)
{
    PaintedFader fader(-20.0);
    // getPositionOfValue gives the pixel position along the track, which is the same input
    // drawLinearSlider receives.
    const float pos = (float)fader.slider.getPositionOfValue(-20.0);
    // Skew 1.5: -20 dB sits at 0.544 of the travel, which runs from 204 up to 8.
    EXPECT_NEAR(204.0 - 0.5443 * 196.0, pos, 0.5);
    // (-20 + 60) / 60 = 0.667, and 0.667 raised to 1.5 is 0.544. That puts the position near 204 -
    // 106.7 = 97.3, and the thumb row is then taken from the same helper the drawing uses.
    expectThumbAt(fader.image, ConsoleLookAndFeel::faderThumbTop(pos, 212, 20));
}

TEST_F(LookAndFeelTest, FaderTrackIsDrawnTenPixelsIn)
{
    PaintedFader fader(0.0);
    const Image track = consoleimages::get(consoleimages::faderTrack);
    // Below the thumb the painted fader is the track at 10, 0.
    EXPECT_TRUE(uitest::sameBlock(fader.image, 10, 30, track, 0, 30, 26, 182));
    // Column 5 lies inside the 10-pixel gap to the left of the track, which must stay empty.
    EXPECT_EQ(0u, argb(fader.image, 5, 100)) << "nothing left of the track";
}

TEST_F(LookAndFeelTest, PlaybackFaderUsesItsOwnTrack)
{
    PlaySliderLookAndFeel play;
    // play is declared before fader, so it outlives the slider that uses it.
    PaintedFader fader(0.0, &play);
    const Image track = consoleimages::get(consoleimages::playFaderTrack);
    EXPECT_TRUE(uitest::sameBlock(fader.image, 10, 30, track, 0, 30, 26, 182));
    expectThumbAt(fader.image, 2);
    const Image consoleTrack = consoleimages::get(consoleimages::faderTrack);
    // The two track images differ at (13, 100), so the sameBlock check above could not pass with
    // the console track.
    EXPECT_NE(argb(track, 13, 100), argb(consoleTrack, 13, 100)) << "the two tracks differ";
}

// A horizontal call on the console look falls back to JUCE's own drawing inside the 40 × 20 area,
// while the playback look draws its track image whatever the style.
TEST_F(LookAndFeelTest, OnlyVerticalFadersUseTheImages)
{
    juce::Slider slider;
    Image image = blankImage(40, 220);
    {
        juce::Graphics g(image);
        lookAndFeel->drawLinearSlider(g, 0, 0, 40, 20, 20.0f, 0.0f, 40.0f,
                                      juce::Slider::LinearHorizontal, slider);
    }
    // Row 100 is far below the 20-row slider area, so it stays empty.
    EXPECT_EQ(0u, argb(image, 23, 100)) << "JUCE's drawing stays in its own area";

    PlaySliderLookAndFeel play;
    Image playImage = blankImage(40, 220);
    {
        juce::Graphics g(playImage);
        play.drawLinearSlider(g, 0, 0, 40, 20, 20.0f, 0.0f, 40.0f, juce::Slider::LinearHorizontal,
                              slider);
    }
    const Image track = consoleimages::get(consoleimages::playFaderTrack);
    // 23 = 13 + 10: track column 13 lands 10 pixels in, so it shows at image column 23.
    EXPECT_EQ(argb(track, 13, 100), argb(playImage, 23, 100)) << "the playback look: any style";
}

// --- knobs ------------------------------------------------------------------------------

TEST(ConsoleLookAndFeelKnob, FrameOfTheAngle)
{
    // The rotary arc runs from 1.25π to 2.75π.
    const double pi = juce::MathConstants<double>::pi;
    const double start = 1.25 * pi, end = 2.75 * pi;
    auto frameOf = [&](double proportion)
    { return ConsoleLookAndFeel::knobFrameTop(start + proportion * (end - start)) / 42; };
    EXPECT_EQ(0, frameOf(0.0));
    // Across the arc the position runs from 0 to 1596, so half of it is 798, and 798 / 42 = 19.
    EXPECT_EQ(19, frameOf(0.5)); // n = 798
    EXPECT_EQ(38, frameOf(1.0)); // n = 1596
    // A position of 41 is still frame 0 and 42 is the first row of frame 1; integer division makes
    // the step.
    EXPECT_EQ(0, frameOf(41.0 / 1596.0));
    EXPECT_EQ(1, frameOf(42.0 / 1596.0));
    EXPECT_EQ(1, frameOf(41.6 / 1596.0)) << "n rounds to 42";
    EXPECT_EQ(9, frameOf(0.25)) << "n = 399, 399 / 42 = 9";
    // Angles before the start or past the end are held to frame 0 and frame 38.
    EXPECT_EQ(0, frameOf(-0.2)) << "held to the strip";
    EXPECT_EQ(38, frameOf(1.5));
}

// Paints one knob through drawRotarySlider with the same arc as the test above. 3.9269908 and
// 8.6393798 are 1.25π and 2.75π.
Image paintKnob(ConsoleLookAndFeel& lookAndFeel, float proportion)
{
    juce::Slider slider;
    // The image is two pixels wider than the 42-wide area, so a knob drawn at x + 1 still fits
    // whole and column 0 stays visible for checking.
    Image image = blankImage(44, 49);
    juce::Graphics g(image);
    lookAndFeel.drawRotarySlider(g, 0, 0, 42, 49, proportion, 3.9269908f, 8.6393798f, slider);
    return image;
}

TEST_F(LookAndFeelTest, KnobDrawsOneFrameUnscaled)
{
    const Image strip = consoleimages::get(consoleimages::knobStrip);
    for (auto [proportion, frame] :
         {std::pair{0.0f, 0}, std::pair{0.5f, 19}, std::pair{1.0f, 38}, std::pair{0.25f, 9}})
    {
        SCOPED_TRACE(frame);
        const Image painted = paintKnob(*lookAndFeel, proportion);
        // The 42 × 42 block at (1, 0) must be frame `frame` of the strip exactly, copied without
        // scaling.
        EXPECT_TRUE(uitest::sameBlock(painted, 1, 0, strip, 0, frame * 42, 42, 42));
        EXPECT_EQ(0u, argb(painted, 0, 20)) << "drawn at x + 1";
        // The call gives a height of 49, but only 42 rows are drawn, so row 45 stays empty.
        EXPECT_EQ(0u, argb(painted, 20, 45)) << "42 high";
    }
}

// A 42 × 59 knob with a 10-high text box below leaves the 49-high knob area that paintKnob also
// uses.
TEST_F(LookAndFeelTest, PanKnobSliderShowsTheCentreFrame)
{
    // The pan knob as the strips build it, at 0.5.
    juce::Slider knob(juce::Slider::Rotary, juce::Slider::TextBoxBelow);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 42, 10);
    knob.setRange(0.0, 1.0, 0.0);
    // The same arc as paintKnob, so 0.5 maps to frame 19 as in the frame test.
    knob.setRotaryParameters(3.9269908f, 8.6393798f, true);
    knob.setBounds(0, 0, 42, 59);
    knob.setValue(0.5, juce::dontSendNotification);
    Image painted = blankImage(42, 59);
    {
        juce::Graphics g(painted);
        knob.paintEntireComponent(g, false);
    }
    const Image strip = consoleimages::get(consoleimages::knobStrip);
    // Clipped to the component: columns 1..41 of the painted knob are 0..40 of frame 19.
    EXPECT_TRUE(uitest::sameBlock(painted, 1, 0, strip, 0, 19 * 42, 41, 42));
}

// --- toggle buttons ---------------------------------------------------------------------

Image paintToggle(ConsoleLookAndFeel& lookAndFeel, juce::ToggleButton& button, bool over, bool down)
{
    // The image matches the button's size, so edge pixels line up with the button's outline.
    Image image = blankImage(button.getWidth(), button.getHeight());
    juce::Graphics g(image);
    lookAndFeel.drawToggleButton(g, button, over, down);
    return image;
}

struct Toggle
{
    // All the toggle tests use a 90 × 24 button; the outline and caption checks rely on these
    // sizes.
    Toggle(bool on, bool enabled)
    {
        button.setBounds(0, 0, 90, 24);
        button.setToggleState(on, juce::dontSendNotification);
        button.setEnabled(enabled);
    }
    // This caption is the text whose brightness captionIntensity measures.
    juce::ToggleButton button{"Hex mode"};
};

// Pixel (8, 12) is taken as the face colour. An enabled on face must be opaque and clearly green,
// and a disabled one must be near grey.
TEST_F(LookAndFeelTest, ToggleOnIsGreenAndGreyWhenDisabled)
{
    Toggle enabled(true, true), disabled(true, false);
    const Colour green = paintToggle(*lookAndFeel, enabled.button, false, false).getPixelAt(8, 12);
    const Colour grey = paintToggle(*lookAndFeel, disabled.button, false, false).getPixelAt(8, 12);
    EXPECT_EQ(255, green.getAlpha()) << "the on face stands on black";
    // Green has to beat both red and blue by more than 40, which rules out grey or yellow.
    EXPECT_GT(green.getGreen(), green.getRed() + 40);
    EXPECT_GT(green.getGreen(), green.getBlue() + 40);
    // When disabled, the three channels must stay within 3 of each other.
    EXPECT_NEAR(grey.getRed(), grey.getGreen(), 3);
    EXPECT_NEAR(grey.getGreen(), grey.getBlue(), 3);
}

TEST_F(LookAndFeelTest, ToggleHeldDownIsDarker)
{
    Toggle on(true, true), off(false, true);
    const Colour up = paintToggle(*lookAndFeel, on.button, false, false).getPixelAt(8, 12);
    const Colour down = paintToggle(*lookAndFeel, on.button, false, true).getPixelAt(8, 12);
    // Holding an on button down must lower the green of the face.
    EXPECT_LT(down.getGreen(), up.getGreen());
    // Off and held down: the fill drops to alpha 30.
    const Colour offUp = paintToggle(*lookAndFeel, off.button, false, false).getPixelAt(8, 12);
    const Colour offDown = paintToggle(*lookAndFeel, off.button, false, true).getPixelAt(8, 12);
    // For a button that is off, holding it down only has to lower the alpha.
    EXPECT_LT(offDown.getAlpha(), offUp.getAlpha());
}

// The brightest caption pixel, weighted by its opacity.
float captionIntensity(const Image& image)
{
    // Scans rows 4..19 and columns 15..74. Because brightness is multiplied by alpha, a
    // transparent pixel counts as 0 whatever its colour.
    float best = 0.0f;
    for (int y = 4; y < 20; ++y)
        for (int x = 15; x < 75; ++x)
        {
            const Colour c = image.getPixelAt(x, y);
            best = juce::jmax(best, c.getBrightness() * c.getFloatAlpha());
        }
    return best;
}

// An enabled caption must be brighter than 0.6, and a disabled one at least 0.25 below it.
TEST_F(LookAndFeelTest, ToggleOffDisabledHasAFaintCaption)
{
    Toggle enabled(false, true), disabled(false, false);
    const float bright = captionIntensity(paintToggle(*lookAndFeel, enabled.button, false, false));
    const float faint = captionIntensity(paintToggle(*lookAndFeel, disabled.button, false, false));
    EXPECT_GT(bright, 0.6f);
    EXPECT_LT(faint, bright - 0.25f);
}

// Under the mouse, the midpoints of all four edges turn opaque white, at x 0 and 89 on row 12 and
// at rows 0 and 23 in column 45. Away from the mouse they stay transparent.
TEST_F(LookAndFeelTest, ToggleUnderTheMouseIsOutlinedWhite)
{
    Toggle toggle(false, true);
    const Image over = paintToggle(*lookAndFeel, toggle.button, true, false);
    const Image away = paintToggle(*lookAndFeel, toggle.button, false, false);
    EXPECT_EQ(0xFFFFFFFFu, argb(over, 0, 12));
    EXPECT_EQ(0xFFFFFFFFu, argb(over, 89, 12));
    EXPECT_EQ(0xFFFFFFFFu, argb(over, 45, 0));
    EXPECT_EQ(0xFFFFFFFFu, argb(over, 45, 23));
    EXPECT_EQ(0u, argb(away, 0, 12));
    EXPECT_EQ(0u, argb(away, 45, 0));
}

// A colour set on the button itself must win over the look-and-feel's 0xCC00C800 on colour.
TEST_F(LookAndFeelTest, ToggleOnUsesTheButtonsOwnOnColour)
{
    Toggle toggle(true, true);
    toggle.button.setColour(juce::TextButton::buttonOnColourId, Colour(0xFFE02020u));
    const Colour red = paintToggle(*lookAndFeel, toggle.button, false, false).getPixelAt(8, 12);
    // The face must come out red by more than 40 over green.
    EXPECT_GT(red.getRed(), red.getGreen() + 40);
}

// --- group outline ----------------------------------------------------------------------

Image paintGroup(ConsoleLookAndFeel& lookAndFeel, int width, int height, const juce::String& text)
{
    // The component is passed only because drawGroupComponentOutline asks for one.
    juce::GroupComponent group("group", text);
    // The image is kept at least 1 × 1 for the zero-sized case, while the drawing still receives
    // the real width and height.
    Image image = blankImage(juce::jmax(1, width), juce::jmax(1, height));
    juce::Graphics g(image);
    lookAndFeel.drawGroupComponentOutline(g, width, height, text, juce::Justification::centredLeft,
                                          group);
    return image;
}

// Matches a grey pixel with any alpha above 0, equal channels and red within 2 of 0xA6.
bool isOutlineGrey(Colour c)
{
    return c.getAlpha() > 0 && std::abs(c.getRed() - 0xA6) <= 2 && c.getRed() == c.getGreen() &&
           c.getGreen() == c.getBlue();
}

// True if any row in [fromY, toY) of column x holds outline grey.
bool columnHasOutline(const Image& image, int x, int fromY, int toY)
{
    for (int y = fromY; y < toY; ++y)
        if (isOutlineGrey(image.getPixelAt(x, y)))
            return true;
    return false;
}

TEST_F(LookAndFeelTest, GroupOutlineLeavesAGapForTheCaption)
{
    const Image image = paintGroup(*lookAndFeel, 200, 100, "Clock");
    const juce::Font font(14.0f, juce::Font::bold);
    // The expected row of the top edge, from the ascent of a bold 14-point font less 3.
    const int top = juce::roundToInt(font.getAscent() - 3.0f);

    // Left, right and bottom edges at x 3, 197 and y = height - 3.
    bool left = false, right = false;
    // Either of two columns counts, since an antialiased line may land in its neighbour.
    for (int x : {2, 3})
        left = left || isOutlineGrey(image.getPixelAt(x, 50));
    for (int x : {196, 197})
        right = right || isOutlineGrey(image.getPixelAt(x, 50));
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
    // Rows 94..98 bracket the bottom edge at 100 - 3 = 97.
    EXPECT_TRUE(columnHasOutline(image, 100, 94, 99));
    // The top edge runs right of the caption, not over it.
    EXPECT_TRUE(columnHasOutline(image, 150, top - 2, top + 2));
    const int captionX = 3 + 5 + 4; // indent + corner + gap
    // Columns 12..15 must have no outline in rows 0..14, which shows the top edge is broken for
    // the caption.
    for (int x = captionX; x < captionX + 4; ++x)
        EXPECT_FALSE(columnHasOutline(image, x, 0, 15)) << x;
    // The caption in grey 0.7 and nothing inside the box.
    int captionPixels = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = captionX; x < 70; ++x)
        {
            const Colour c = image.getPixelAt(x, y);
            // 0.7 × 255 = 178.5, which gives 0xB2. Only pixels more than half opaque count, so
            // light antialiasing is left out.
            if (c.getAlpha() > 128 && std::abs(c.getRed() - 0xB2) <= 2)
                ++captionPixels;
        }
    EXPECT_GT(captionPixels, 10);
    // The inside of the box stays transparent.
    EXPECT_EQ(0u, argb(image, 100, 50));
}

TEST_F(LookAndFeelTest, NarrowGroupsStillDraw)
{
    // Narrower than 16 pixels: the corner shrinks and the caption width clamps to 0.
    for (auto [w, h] : {std::pair{10, 40}, std::pair{15, 15}, std::pair{6, 6}, std::pair{0, 0}})
    {
        SCOPED_TRACE(w);
        // The caption is wider than any of these groups, so its width has to clamp.
        const Image image = paintGroup(*lookAndFeel, w, h, "A long caption");
        // The 6- and 0-wide groups only have to draw without failing; only widths of 10 and up
        // must show some outline.
        if (w >= 10)
        {
            bool anything = false;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    anything = anything || isOutlineGrey(image.getPixelAt(x, y));
            EXPECT_TRUE(anything);
        }
    }
}
} // namespace
