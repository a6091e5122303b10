/*
 * Gives the console its look: a colour scheme set in the constructor, hand-drawn glass-lozenge
 * button faces, image-based faders, a knob drawn from a strip of frames, restyled slider text
 * boxes and a rounded group outline. The face helpers draw into a rectangle inset 5 pixels at the
 * left and right and 2 at the top and bottom. Both drawToggleButton and makeFaceImage draw their
 * faces through these helpers. installConsoleLookAndFeel builds one static instance on the message
 * thread and makes it the program's default.
 */
#include "console/ui/ConsoleLookAndFeel.h"

#include "console/resources/ConsoleImages.h"
#include "console/state/MessageThread.h"

#include <cmath>

using juce::Colour;
using juce::Font;
using juce::Graphics;

const Colour ConsoleLookAndFeel::panelColour(15, 15, 15);
const Colour ConsoleLookAndFeel::captionColour(0xD0FFFFFFu);
const Colour ConsoleLookAndFeel::groupOutlineColour(0xFFA6A6A6u);
const Colour ConsoleLookAndFeel::groupTextColour(0xFFB2B2B2u);

namespace
{
// This is the font height of rotary sliders' text boxes.
constexpr float rotaryTextHeight = 10.0f;

// The face rectangle R inside a button or image of w x h.
constexpr float faceX = 5.0f, faceY = 2.0f;

float faceWidth(int width)
{
    // Example: a 60 x 24 button gets a 50 x 20 face at (5, 2).
    return (float)width - 10.0f;
}

float faceHeight(int height)
{
    return (float)height - 4.0f;
}

void drawLozenge(Graphics& g, int width, int height, Colour fill, float outline, float cornerSize)
{
    juce::LookAndFeel_V2::drawGlassLozenge(g, faceX, faceY, faceWidth(width), faceHeight(height),
                                           fill, outline, cornerSize, false, false, false, false);
}

void drawCaption(Graphics& g, int width, int height, const juce::String& caption, bool bold,
                 Colour colour)
{
    // The caption height is half of height plus one: a 24-pixel button gets a 12.5-point caption.
    g.setFont(Font(((float)height + 1.0f) * 0.5f, bold ? Font::bold : Font::plain));
    g.setColour(colour);
    // The caption box matches the face rectangle. The text stays on one line and may be squeezed
    // to 70% of its width before it is truncated.
    g.drawFittedText(caption, (int)faceX, (int)faceY, width - 10, height - 4,
                     juce::Justification::centred, 1, 0.7f);
}
} // namespace

ConsoleLookAndFeel::ConsoleLookAndFeel() : knobStrip(consoleimages::get(consoleimages::knobStrip))
{
    using namespace juce;
    setColour(Slider::backgroundColourId, Colour(0x00000000u));
    setColour(Slider::textBoxTextColourId, Colour(0xFF000000u));
    setColour(Slider::textBoxOutlineColourId, Colour(0x00000000u));
    setColour(Slider::textBoxBackgroundColourId, Colour(0x00000000u));
    setColour(Slider::textBoxHighlightColourId, Colour(0xFF0000FFu));
    setColour(TextEditor::textColourId, Colour(0xFF000000u));
    setColour(AlertWindow::textColourId, Colour(0xFFFFFFFFu));
    setColour(AlertWindow::backgroundColourId, panelColour);
    setColour(AlertWindow::outlineColourId, Colour(0xFFFFFFFFu));
    setColour(TextButton::textColourOnId, Colour(0xFFFFFFFFu));
    setColour(TextButton::textColourOffId, Colour(0xFFFFFFFFu));
    // The plain button colour uses alpha 80 of 255. alphaByte(0.8f) gives 204 for the on colour,
    // and alphaByte(0.5f) gives 128 for the progress bar.
    setColour(TextButton::buttonColourId, Colour(51, 51, 51).withAlpha((uint8)80));
    setColour(TextButton::buttonOnColourId, Colour(0, 200, 0).withAlpha(alphaByte(0.8f)));
    setColour(ProgressBar::foregroundColourId, Colour(0, 255, 0).withAlpha(alphaByte(0.5f)));
    setColour(Label::textColourId, Colour(0xFFFFFFFFu));
    setColour(ComboBox::buttonColourId, Colour(0, 150, 0));
    setColour(ComboBox::backgroundColourId, Colour(0xFF000000u));
    setColour(ComboBox::textColourId, Colour(0xFFFFFFFFu));
    setColour(ComboBox::outlineColourId, Colour(0, 150, 0));
    setColour(PopupMenu::backgroundColourId, panelColour);
    setColour(PopupMenu::textColourId, Colour(0xFFFFFFFFu));
    setColour(PopupMenu::highlightedBackgroundColourId, Colour(0xFFFFFFFFu));
    setColour(PopupMenu::highlightedTextColourId, Colour(0xFF000000u));
}

ConsoleLookAndFeel::~ConsoleLookAndFeel() = default;

juce::uint8 ConsoleLookAndFeel::alphaByte(float alpha)
{
    // nearbyint rounds halves to even in the default rounding mode.
    const double byte = std::nearbyint((double)alpha * 255.0);
    // The clamp comes after rounding. Examples: 0.5 gives 127.5, which rounds to 128; 0.25 gives
    // 63.75, which becomes 64; 1.5 gives 382.5, which is clamped to 255.
    return (juce::uint8)juce::jlimit(0.0, 255.0, byte);
}

// --- button faces ------------------------------------------------------------------------

void ConsoleLookAndFeel::drawOffFace(Graphics& g, int width, int height, Colour fill,
                                     const juce::String& caption, bool enabled)
{
    drawLozenge(g, width, height, fill, 1.0f, 6.0f);
    // A disabled caption keeps its colour at alpha 64.
    drawCaption(g, width, height, caption, true,
                enabled ? captionColour : captionColour.withAlpha(alphaByte(0.25f)));
}

void ConsoleLookAndFeel::drawOnFace(Graphics& g, int width, int height, Colour fill,
                                    Colour captionColourOn, const juce::String& caption)
{
    // The opaque black backing makes a translucent fill darken against black rather than against
    // whatever lies beneath.
    g.setColour(Colour(0xFF000000u));
    g.fillRoundedRectangle(faceX, faceY, faceWidth(width), faceHeight(height), 6.0f);
    drawLozenge(g, width, height, fill, 1.0f, 6.0f);
    drawCaption(g, width, height, caption, true, captionColourOn);
}

void ConsoleLookAndFeel::drawPressedFace(Graphics& g, int width, int height,
                                         const juce::String& caption)
{
    // The pressed face is a white backing under a grey lozenge of alpha 60. It uses a larger
    // corner (8) and a 2-pixel outline, with a plain caption at alpha 128.
    g.setColour(Colour(0xFFFFFFFFu));
    g.fillRoundedRectangle(faceX, faceY, faceWidth(width), faceHeight(height), 8.0f);
    drawLozenge(g, width, height, Colour(51, 51, 51).withAlpha((juce::uint8)60), 2.0f, 8.0f);
    drawCaption(g, width, height, caption, false, captionColour.withAlpha(alphaByte(0.5f)));
}

juce::Image ConsoleLookAndFeel::makeFaceImage(Face face, int width, int height,
                                              const juce::String& caption, Colour onFill,
                                              Colour onCaption)
{
    // The image is cleared to transparent, so everything outside the face stays see-through.
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    Graphics g(image);
    switch (face)
    {
    case Face::off:
        // The off fill comes from the program's default look and feel, which is this one once
        // installConsoleLookAndFeel has run.
        drawOffFace(
            g, width, height,
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::TextButton::buttonColourId),
            caption, true);
        break;
    case Face::on:
        drawOnFace(g, width, height, onFill, onCaption, caption);
        break;
    case Face::pressed:
        drawPressedFace(g, width, height, caption);
        break;
    }
    return image;
}

// --- overrides ---------------------------------------------------------------------------

void ConsoleLookAndFeel::drawToggleButton(Graphics& g, juce::ToggleButton& button, bool mouseOver,
                                          bool buttonDown)
{
    const int width = button.getWidth(), height = button.getHeight();
    if (button.getToggleState())
    {
        Colour fill = button.findColour(juce::TextButton::buttonOnColourId);
        if (!button.isEnabled())
            fill = Colour(0xFF808080u);
        if (buttonDown)
            fill = fill.darker(0.4f); // each channel x 1 / 1.4, alpha kept
        drawOnFace(g, width, height, fill, Colour(0xFFFFFFFFu), button.getButtonText());
    }
    else
    {
        Colour fill = button.findColour(juce::TextButton::buttonColourId);
        if (buttonDown)
            fill = fill.withAlpha((juce::uint8)30);
        drawOffFace(g, width, height, fill, button.getButtonText(), button.isEnabled());
    }
    if (mouseOver)
    {
        // The hover frame is drawn over the face on the button's full bounds.
        g.setColour(Colour(0xFFFFFFFFu));
        g.drawRect(0, 0, width, height, 1);
    }
}

void ConsoleLookAndFeel::drawTextEditorOutline(Graphics&, int, int, juce::TextEditor&)
{
    // Text editors have no outline.
}

void ConsoleLookAndFeel::drawPopupMenuBackground(Graphics& g, int width, int height)
{
    g.fillAll(panelColour);
    g.setColour(Colour(0xFFFFFFFFu));
    g.drawRect(0, 0, width, height, 1);
}

Font ConsoleLookAndFeel::getPopupMenuFont()
{
    // Popup menus use a fixed 12-point bold font.
    return Font(12.0f, Font::bold);
}

Font ConsoleLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    // This is the V2 combo-box font made bold and reduced to 90% of its height.
    Font font = LookAndFeel_V2::getComboBoxFont(box).boldened();
    font.setHeight(font.getHeight() * 0.9f);
    return font;
}

int ConsoleLookAndFeel::faderThumbTop(float sliderPos, int trackHeight, int thumbHeight)
{
    // The thumb is centred on sliderPos, and its top is then held between 2 and trackHeight - 18.
    // Example: sliderPos 100 with a 20-pixel thumb gives 90; on a 100-pixel track that becomes
    // min(90, 82) = 82; sliderPos 5 gives -5, which becomes 2.
    int ty = (int)sliderPos - thumbHeight / 2;
    if (ty > 1)
        ty = juce::jmin(ty, trackHeight - 18);
    else
        ty = 2;
    return ty;
}

void ConsoleLookAndFeel::drawFaderImages(Graphics& g, int x, float sliderPos,
                                         const juce::Image& track)
{
    const juce::Image thumb = consoleimages::get(consoleimages::faderThumb);
    // Images take the context's opacity: draw them whole, whatever colour was set last.
    const Graphics::ScopedSaveState saved(g);
    g.setOpacity(1.0f);
    // The track sits at a fixed 10-pixel offset. The thumb is centred over the track and shifted
    // right by x.
    g.drawImageAt(track, 10, 0);
    const int ty = faderThumbTop(sliderPos, track.getHeight(), thumb.getHeight());
    g.drawImageAt(thumb, (track.getWidth() - thumb.getWidth()) / 2 + x + 10, ty);
}

void ConsoleLookAndFeel::drawLinearSlider(Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float minSliderPos, float maxSliderPos,
                                          juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only vertical sliders get the image fader; every other style draws as V2 does.
    if (style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V2::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos,
                                         maxSliderPos, style, slider);
        return;
    }
    drawFaderImages(g, x, sliderPos, consoleimages::get(consoleimages::faderTrack));
}

int ConsoleLookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    // The thumb radius is half the thumb image's height less 2.
    return consoleimages::get(consoleimages::faderThumb).getHeight() / 2 - 2;
}

int ConsoleLookAndFeel::knobFrameTop(double angle)
{
    const double pi = juce::MathConstants<double>::pi;
    const int last = consoleimages::knobFrames - 1;
    // The angle is measured from 1.25π and scaled by 1.5π, then rounded. Example: an angle of
    // exactly 1.25π gives n = 0, so frame 0 at top 0. Smaller angles give a negative n, which
    // truncates toward zero or clamps to frame 0.
    const double n = std::nearbyint((angle - 1.25 * pi) / (1.5 * pi) * (double)(last * 42));
    // Truncation toward zero, as the integer division of the original.
    const int frame = (int)(n / consoleimages::knobFrameSize);
    // The clamp keeps the offset inside the strip, even for angles past either end.
    return juce::jlimit(0, last, frame) * consoleimages::knobFrameSize;
}

void ConsoleLookAndFeel::drawRotarySlider(Graphics& g, int x, int y, int, int,
                                          float sliderPosProportional, float rotaryStartAngle,
                                          float rotaryEndAngle, juce::Slider&)
{
    // The angle is interpolated linearly between the start and end angles by the slider's
    // proportion.
    const double angle =
        (double)rotaryStartAngle +
        (double)sliderPosProportional * ((double)rotaryEndAngle - (double)rotaryStartAngle);
    const int frameTop = knobFrameTop(angle);
    const int frame = consoleimages::knobFrameSize;
    const Graphics::ScopedSaveState saved(g);
    g.setOpacity(1.0f);
    // This draws one frame-sized slice of the strip starting at frameTop. The width and height
    // passed in are ignored.
    g.drawImage(knobStrip, x + 1, y, knobStrip.getWidth(), frame, 0, frameTop, knobStrip.getWidth(),
                frame);
}

juce::Label* ConsoleLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    juce::Label* label = LookAndFeel_V2::createSliderTextBox(slider);
    if (slider.getSliderStyle() == juce::Slider::LinearHorizontal)
    {
        // Horizontal sliders' boxes get white bold text on the panel colour.
        label->setColour(juce::Label::textColourId, Colour(0xFFFFFFFFu));
        label->setColour(juce::Label::backgroundColourId, panelColour);
        label->setFont(label->getFont().boldened());
    }
    else if (slider.isRotary())
    {
        // The pan caption's box is 10 pixels high: the default margins and 15-point font
        // cut "L100" off.
        label->setBorderSize({});
        label->setFont(juce::Font(rotaryTextHeight));
        label->setMinimumHorizontalScale(0.7f);
    }
    return label;
}

void ConsoleLookAndFeel::drawGroupComponentOutline(Graphics& g, int width, int height,
                                                   const juce::String& text,
                                                   const juce::Justification&,
                                                   juce::GroupComponent&)
{
    const float textH = 14.0f, indent = 3.0f, textEdgeGap = 4.0f;
    const Font font(textH, Font::bold);

    const float x = indent;
    // The top edge runs 3 pixels above the caption's ascent, inside the caption's 14-pixel row;
    // the gap left in the path keeps it off the text.
    const float y = font.getAscent() - 3.0f;
    const float w = juce::jmax(0.0f, (float)width - 2.0f * indent);
    const float h = juce::jmax(0.0f, (float)height - y - indent);

    float cs = 5.0f;
    // The corner is 5 pixels, shrunk to half the smaller side when the box is small. Example: w =
    // 8 and h = 40 give 4; w = 100 and h = 6 give 3.
    if (w * 0.5f < cs)
        cs = juce::jmin(w * 0.5f, h * 0.5f);
    else if (h * 0.5f < cs)
        cs = h * 0.5f;
    const float cs2 = 2.0f * cs;

    // The caption gap is the text width plus 4 pixels on each side, capped by the room left
    // between the corners. Example: 30-pixel text with w = 100 and cs = 5 gives min(38, 82) = 38.
    const float textW = juce::jlimit(0.0f, juce::jmax(0.0f, w - cs2 - 2.0f * textEdgeGap),
                                     (float)font.getStringWidth(text) + 2.0f * textEdgeGap);
    // Every group caption of the console is left-justified.
    const float textX = cs + textEdgeGap;

    const float halfPi = juce::MathConstants<float>::halfPi;
    const float pi = juce::MathConstants<float>::pi;
    juce::Path p;
    // The path starts after the caption gap, runs clockwise through all four corners and ends
    // where the gap begins, so the gap stays open.
    p.startNewSubPath(x + textX + textW, y);
    p.lineTo(x + w - cs, y);
    p.addArc(x + w - cs2, y, cs2, cs2, 0.0f, halfPi);
    p.lineTo(x + w, y + h - cs);
    p.addArc(x + w - cs2, y + h - cs2, cs2, cs2, halfPi, pi);
    p.lineTo(x + cs, y + h);
    p.addArc(x, y + h - cs2, cs2, cs2, pi, pi * 1.5f);
    p.lineTo(x, y + cs);
    p.addArc(x, y, cs2, cs2, pi * 1.5f, juce::MathConstants<float>::twoPi);
    p.lineTo(x + textX, y);

    g.setColour(groupOutlineColour);
    g.strokePath(p, juce::PathStrokeType(1.0f));

    g.setColour(groupTextColour);
    g.setFont(font);
    // The caption is centred in its gap at the top of the component; the gap's width includes the
    // two 4-pixel margins.
    g.drawText(text, juce::roundToInt(x + textX), 0, juce::roundToInt(textW),
               juce::roundToInt(textH), juce::Justification::centred, true);
}

// --- PlaySliderLookAndFeel ---------------------------------------------------------------

void PlaySliderLookAndFeel::drawLinearSlider(Graphics& g, int x, int, int, int, float sliderPos,
                                             float, float, juce::Slider::SliderStyle, juce::Slider&)
{
    // The play fader draws every style with its own track image and the shared thumb placement.
    drawFaderImages(g, x, sliderPos, consoleimages::get(consoleimages::playFaderTrack));
}

// --- the program's default ---------------------------------------------------------------

ConsoleLookAndFeel& installConsoleLookAndFeel()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    // The function-local static is built on the first call and lives until the program exits;
    // later calls only set it as the default again.
    static ConsoleLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    return lookAndFeel;
}
