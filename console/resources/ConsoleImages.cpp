/*
 * Draws the console's artwork in code. Each ImageId has a fixed size in the sizes table and a
 * drawing routine chosen in drawInto. draw always paints a fresh transparent software image. get
 * returns the copy held in JUCE's ImageCache under cacheHashOf(id), drawing and storing it on the
 * first request. An id outside 0 to numImages - 1 gives a null image from draw and get and a size
 * of 0 from widthOf and heightOf.
 */
#include "console/resources/ConsoleImages.h"

#include <cmath>

namespace consoleimages
{
namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Image;
using juce::Rectangle;

struct Size
{
    int width, height;
};

// The table is indexed by ImageId, so its entries must follow the enum's order. The knob strip
// stacks knobFrames square frames vertically, and the LED strip lays ledFrames frames side by
// side.
constexpr Size sizes[numImages] = {
    {54, 465},                                  // inputStrip
    {13, 465},                                  // collapsedStrip
    {108, 369},                                 // playbackPanel
    {113, 369},                                 // masterPanel
    {26, 212},                                  // faderTrack
    {26, 212},                                  // playFaderTrack
    {26, 20},                                   // faderThumb
    {knobFrameSize, knobFrameSize* knobFrames}, // knobStrip
    {10, 192},                                  // meterLit
    {10, 192},                                  // meterUnlit
    {113, 20},                                  // soloPanel
    {10, 10},                                   // soloLed
    {113, 50},                                  // midiPanel
    {10, 10},                                   // midiLed
    {ledFrameSize * ledFrames, ledFrameSize},   // ledStrip
    {16, 16},                                   // trayIcon
};

// The palette of the artwork.
const Colour stripTop(0xff34363b);
const Colour stripBottom(0xff1d1e21);
const Colour edgeLight(0xff4c4f55);
const Colour edgeDark(0xff0b0b0c);
const Colour recess(0xff18191b);
const Colour wellColour(0xff050505);
const Colour scribbleColour(0xffe6e2d3); // behind the black alias text
const Colour valuePatch(0xffc9cbcf);     // behind the black value and pan texts
const Colour tickColour(0xffb4b6ba);

// Software images, so that the pixels do not depend on the platform's image type.
Image blank(ImageId id)
{
    // The true argument clears the image, so every pixel that is not drawn stays transparent.
    return Image(Image::ARGB, sizes[id].width, sizes[id].height, true, juce::SoftwareImageType());
}

// Distance of a dB mark from the top of a 212-pixel fader track, with the faders' skew
// of 1.5 and JUCE's travel inset of the 8-pixel thumb radius at both ends.
float faderMarkY(float dB, int trackHeight)
{
    // Example on a 212 track: travel is 196. 0 dB gives proportion 1 and y = 8, and -60 dB gives 0
    // and y = 204. -30 dB gives 0.5^1.5 ≈ 0.354, so y ≈ 8 + 196 × 0.646 ≈ 134.7.
    const float travel = (float)trackHeight - 16.0f;
    const float proportion = std::pow((dB + 60.0f) / 60.0f, 1.5f);
    return 8.0f + travel * (1.0f - proportion);
}

void stripBackground(Graphics& g, int x, int width, int height)
{
    g.setGradientFill(
        ColourGradient(stripTop, 0.0f, 0.0f, stripBottom, 0.0f, (float)height, false));
    // A light left column and a dark right column set each strip apart from the strip beside it.
    g.fillRect(x, 0, width, height);
    g.setColour(edgeLight);
    g.fillRect(x, 0, 1, height);
    g.setColour(edgeDark);
    g.fillRect(x + width - 1, 0, 1, height);
}

// A light field with a sunken edge, behind texts that are drawn black.
void patch(Graphics& g, Rectangle<int> r, Colour fill)
{
    g.setColour(fill);
    g.fillRect(r);
    // Darker top and left edges and lighter bottom and right edges make the patch look sunken.
    g.setColour(fill.darker(0.6f));
    g.fillRect(r.getX(), r.getY(), r.getWidth(), 1);
    g.fillRect(r.getX(), r.getY(), 1, r.getHeight());
    g.setColour(fill.brighter(0.3f));
    g.fillRect(r.getX(), r.getBottom() - 1, r.getWidth(), 1);
    g.fillRect(r.getRight() - 1, r.getY(), 1, r.getHeight());
}

void meterWell(Graphics& g, Rectangle<int> meter)
{
    // The well is one pixel larger than the meter on each side and has a light frame one pixel
    // further out: a 10 × 192 meter at (8, 203) gets a 12 × 194 well at (7, 202) and a 14 × 196
    // frame.
    const auto r = meter.expanded(1);
    g.setColour(wellColour);
    g.fillRect(r);
    g.setColour(edgeLight);
    g.drawRect(r.expanded(1), 1);
}

void faderRecess(Graphics& g, int trackX, int top, int height)
{
    g.setColour(recess);
    // The 30-pixel recess starts 2 left of the 26-pixel track and so reaches 2 past it on each
    // side. It also adds 2 above and 2 below.
    g.fillRoundedRectangle((float)trackX - 2.0f, (float)top - 2.0f, 30.0f, (float)height + 4.0f,
                           3.0f);
}

void knobWell(Graphics& g, float centreX, float centreY)
{
    g.setColour(recess);
    // A 42-pixel circle centred on the knob's centre.
    g.fillEllipse(centreX - 21.0f, centreY - 21.0f, 42.0f, 42.0f);
}

void drawInputStrip(Graphics& g, int width, int height)
{
    stripBackground(g, 0, width, height);
    // Bay of the gang switch, which straddles two strips.
    g.setColour(recess);
    // Columns 1 to width - 2 keep the strip's edge lines visible beside the bay.
    g.fillRect(1, 440, width - 2, 24);
    patch(g, {5, 20, 48, 18}, scribbleColour); // alias
    knobWell(g, 29.0f, 97.0f);                 // pan knob frame at 8, 76
    patch(g, {7, 125, 42, 10}, valuePatch);    // pan text
    faderRecess(g, 22, 192, 212);              // fader track at 22, 192
    meterWell(g, {8, 203, 10, 192});           // meter
    patch(g, {10, 413, 36, 16}, valuePatch);   // value box
}

void drawCollapsedStrip(Graphics& g, int width, int height)
{
    stripBackground(g, 0, width, height);
    meterWell(g, {6, 203, 5, 192});
}

void drawPlaybackPanel(Graphics& g, int width, int height)
{
    for (int s = 0; s < 2; ++s)
    {
        // The panel is two 54-pixel strips side by side, filling its 108 pixels exactly.
        const int x = 54 * s;
        stripBackground(g, x, 54, height);
        patch(g, {x + 5, 19, 48, 18}, scribbleColour);
        // Playback tracks sit 16 from the strip's left, where master tracks sit at 22 beside their
        // meters.
        faderRecess(g, x + 16, 96, 212);
        patch(g, {x + 10, 317, 36, 16}, valuePatch);
    }
    g.setColour(recess);
    g.fillRect(1, 340, width - 2, 26);
}

void drawMasterPanel(Graphics& g, int width, int height)
{
    for (int s = 0; s < 2; ++s)
    {
        const int x = 54 * s;
        stripBackground(g, x, 54, height);
        patch(g, {x + 5, 19, 48, 18}, scribbleColour);
        faderRecess(g, x + 22, 96, 212);
        meterWell(g, {x + 8, 107, 10, 192});
        patch(g, {x + 10, 317, 36, 16}, valuePatch);
    }
    // The panel is five pixels wider than two strips: a closing edge.
    g.setColour(stripBottom);
    // For the 113-pixel master panel this covers columns 108 to 112.
    g.fillRect(108, 0, width - 108, height);
    g.setColour(edgeDark);
    g.fillRect(width - 1, 0, 1, height);
    g.setColour(recess);
    g.fillRect(1, 340, width - 2, 26);
}

// Columns 0..2 and 24..25 stay transparent: only the scale and the slot are drawn.
void drawFaderTrack(Graphics& g, int height, Colour slot, Colour ticks)
{
    g.setColour(slot);
    // The slot is 4 pixels wide from x 11 and inset 6 at each end; a brighter one-pixel line at x
    // 15 lights its right side.
    g.fillRoundedRectangle(11.0f, 6.0f, 4.0f, (float)height - 12.0f, 2.0f);
    g.setColour(slot.brighter(0.8f));
    g.fillRect(15, 8, 1, height - 16);
    g.setColour(ticks);
    for (float dB : {0.0f, -6.0f, -10.0f, -20.0f, -30.0f, -40.0f, -60.0f})
    {
        // Example: -6 dB on 212 gives 0.9^1.5 ≈ 0.854, so y ≈ 8 + 196 × 0.146 ≈ 36.6, rounded to
        // 37.
        const int y = juce::roundToInt(faderMarkY(dB, height));
        const int length = (dB == 0.0f || dB == -60.0f) ? 6 : 4;
        // Left ticks end at x 8 and right ones start at 18, leaving the slot columns clear; the 0
        // and -60 ticks are longer.
        g.fillRect(9 - length, y, length, 1);
        g.fillRect(18, y, length, 1);
    }
}

void drawFaderThumb(Graphics& g, int width, int height)
{
    g.setGradientFill(ColourGradient(Colour(0xffe2e3e5), 0.0f, 0.0f, Colour(0xff7c7e82), 0.0f,
                                     (float)height, false));
    // The two overlapping rectangles leave the four corner pixels unpainted, which rounds the
    // thumb by one pixel.
    g.fillRect(0, 1, width, height - 2);
    g.fillRect(1, 0, width - 2, height);
    g.setColour(Colour(0xff3a3b3e));
    g.drawRect(0, 0, width, height, 1);
    for (int row : {4, 6, 13, 15})
    {
        g.setColour(Colour(0xff5a5c60));
        g.fillRect(3, row, width - 6, 1);
    }
    g.setColour(Colour(0xff101010));
    // Rows 9 and 10 are the middle of the 20-pixel thumb.
    g.fillRect(1, 9, width - 2, 2); // the line that marks the level
}

void drawKnobStrip(Graphics& g)
{
    const float pi = juce::MathConstants<float>::pi;
    // The sweep covers 270 degrees. Angles run clockwise from straight up, using sin for x and
    // -cos for y, so 1.25π is lower left and the end is lower right.
    const float start = 1.25f * pi, range = 1.5f * pi;
    for (int f = 0; f < knobFrames; ++f)
    {
        // Each frame stays inside its square; clipping to it keeps every fill's edge table
        // to the frame's height rather than the whole strip's.
        const juce::Graphics::ScopedSaveState frameClip(g);
        g.reduceClipRegion(0, f * knobFrameSize, knobFrameSize, knobFrameSize);
        const float cx = 21.0f, cy = 21.0f + (float)(f * knobFrameSize);
        // Scale dots, the same on every frame.
        g.setColour(Colour(0xff8e9094));
        for (int d = 0; d <= 10; ++d)
        {
            const float a = start + range * (float)d / 10.0f;
            // Dot 5 sits at 2π, straight up, the middle of the sweep, and is drawn larger.
            const float r = d == 5 ? 1.4f : 1.0f;
            g.fillEllipse(cx + 18.5f * std::sin(a) - r, cy - 18.5f * std::cos(a) - r, 2 * r, 2 * r);
        }
        g.setColour(Colour(0x80000000));
        // A half-transparent disc, one pixel lower and wider than the knob body, is its shadow.
        g.fillEllipse(cx - 14.0f, cy - 13.0f, 29.0f, 29.0f);
        g.setGradientFill(ColourGradient(Colour(0xff6a6c71), cx - 10.0f, cy - 10.0f,
                                         Colour(0xff1c1d20), cx + 10.0f, cy + 12.0f, false));
        g.fillEllipse(cx - 14.0f, cy - 14.0f, 28.0f, 28.0f);
        g.setColour(Colour(0xff0a0a0a));
        g.drawEllipse(cx - 14.0f, cy - 14.0f, 28.0f, 28.0f, 1.0f);
        g.setGradientFill(ColourGradient(Colour(0xff55575c), cx, cy - 9.0f, Colour(0xff2a2b2f), cx,
                                         cy + 9.0f, false));
        g.fillEllipse(cx - 9.0f, cy - 9.0f, 18.0f, 18.0f);
        // Frame f points at f / (knobFrames - 1) of the sweep, so the first frame is at the start
        // and the last at the end; this needs at least two frames.
        const float a = start + range * (float)f / (float)(knobFrames - 1);
        const juce::Line<float> pointer(cx + 4.0f * std::sin(a), cy - 4.0f * std::cos(a),
                                        cx + 12.5f * std::sin(a), cy - 12.5f * std::cos(a));
        g.setColour(Colour(0xfff2f2f2));
        g.drawLine(pointer, 2.5f);
    }
}

// Green below -6 dB (row 36 of the meter scale), yellow to -3 dB, red above; a dark line
// every third row gives the look of LED segments.
Colour meterColour(int row)
{
    // Rows count from the top, so the top 18 rows are red.
    if (row < 18)
        return Colour(0xffff3a2a);
    if (row < 36)
        return Colour(0xffffd23a);
    return Colour(0xff3ae04a);
}

void drawMeter(Graphics& g, int width, int height, bool lit)
{
    g.setColour(wellColour);
    g.fillRect(0, 0, width, height);
    for (int row = 0; row < height; ++row)
    {
        // Every third row, starting with row 2, keeps the well colour to split the segments.
        if (row % 3 == 2)
            continue;
        auto c = meterColour(row);
        // The unlit meter keeps the same hues at one fifth of each channel.
        if (!lit)
            c = Colour::fromRGB((juce::uint8)(c.getRed() / 5), (juce::uint8)(c.getGreen() / 5),
                                (juce::uint8)(c.getBlue() / 5));
        g.setColour(c);
        g.fillRect(1, row, width - 2, 1);
    }
}

void panelBackground(Graphics& g, int width, int height)
{
    g.setGradientFill(ColourGradient(Colour(0xff2a2b2f), 0.0f, 0.0f, Colour(0xff17181a), 0.0f,
                                     (float)height, false));
    g.fillRect(0, 0, width, height);
    g.setColour(edgeLight);
    g.fillRect(0, 0, width, 1);
    g.setColour(edgeDark);
    g.fillRect(0, height - 1, width, 1);
}

void ledSocket(Graphics& g, int x, int y)
{
    g.setColour(Colour(0xff000000));
    // A 12-pixel black ring around a 9-pixel grey disc, both centred at x + 5, y + 5, the centre
    // of a 10-pixel LED placed at x, y.
    g.fillEllipse((float)x - 1.0f, (float)y - 1.0f, 12.0f, 12.0f);
    g.setColour(Colour(0xff2c2d30));
    g.fillEllipse((float)x + 0.5f, (float)y + 0.5f, 9.0f, 9.0f);
}

void panelText(Graphics& g, const juce::String& text, int x, int y)
{
    g.setColour(Colour(0xffa8aaae));
    g.setFont(juce::Font(11.0f, juce::Font::bold));
    // Each label gets an 80-pixel box and is never shortened with an ellipsis.
    g.drawText(text, x, y, 80, 14, juce::Justification::centredLeft, false);
}

void drawSoloPanel(Graphics& g, int width, int height)
{
    panelBackground(g, width, height);
    ledSocket(g, 8, 6);
    panelText(g, "SOLO", 24, 3);
}

void drawMidiPanel(Graphics& g, int width, int height)
{
    panelBackground(g, width, height);
    ledSocket(g, 8, 6);
    // The MIDI out socket sits 20 rows below MIDI in, and its label below follows it.
    ledSocket(g, 8, 26);
    panelText(g, "MIDI IN", 24, 4);
    panelText(g, "MIDI OUT", 24, 24);
}

void drawLed(Graphics& g, float x, float y, float size, Colour centre, Colour rim)
{
    g.setGradientFill(
        ColourGradient(centre, x + size * 0.4f, y + size * 0.4f, rim, x + size, y + size, true));
    g.fillEllipse(x, y, size, size);
}

void drawLedStrip(Graphics& g)
{
    const Colour frames[ledFrames] = {Colour(0xff2e2f32), Colour(0xff1f8a28), Colour(0xff3af04a),
                                      Colour(0xffff5a28)};
    // Each frame is a 5-pixel dot with a darker rim and a 3.5-pixel centre in the frame's colour,
    // placed ledFrameSize apart.
    for (int f = 0; f < ledFrames; ++f)
    {
        g.setColour(frames[f].darker(0.7f));
        g.fillEllipse((float)(f * ledFrameSize), 0.0f, 5.0f, 5.0f);
        g.setColour(frames[f]);
        g.fillEllipse((float)(f * ledFrameSize) + 0.75f, 0.75f, 3.5f, 3.5f);
    }
}

void drawTrayIcon(Graphics& g, int width, int height)
{
    g.setColour(Colour(0xff17181a));
    g.fillRoundedRectangle(0.0f, 0.0f, (float)width, (float)height, 3.0f);
    juce::Path z;
    // A three-stroke Z shape drawn on the dark rounded square.
    z.startNewSubPath(4.0f, 4.5f);
    z.lineTo(12.0f, 4.5f);
    z.lineTo(4.0f, 11.5f);
    z.lineTo(12.0f, 11.5f);
    g.setColour(Colour(0xff3ae04a));
    g.strokePath(z, juce::PathStrokeType(2.0f));
}

void drawInto(ImageId id, Image& image)
{
    Graphics g(image);
    const int w = image.getWidth(), h = image.getHeight();
    switch (id)
    {
    case inputStrip:
        drawInputStrip(g, w, h);
        break;
    case collapsedStrip:
        drawCollapsedStrip(g, w, h);
        break;
    case playbackPanel:
        drawPlaybackPanel(g, w, h);
        break;
    case masterPanel:
        drawMasterPanel(g, w, h);
        break;
    case faderTrack:
        drawFaderTrack(g, h, Colour(0xff050505), tickColour);
        break;
    case playFaderTrack:
        drawFaderTrack(g, h, Colour(0xff0a1a3c), Colour(0xff9ab8e8));
        break;
    case faderThumb:
        drawFaderThumb(g, w, h);
        break;
    case knobStrip:
        drawKnobStrip(g);
        break;
    case meterLit:
        drawMeter(g, w, h, true);
        break;
    case meterUnlit:
        drawMeter(g, w, h, false);
        break;
    case soloPanel:
        drawSoloPanel(g, w, h);
        break;
    case soloLed:
        drawLed(g, 0.5f, 0.5f, 9.0f, Colour(0xffff8070), Colour(0xffb01008));
        break;
    case midiPanel:
        drawMidiPanel(g, w, h);
        break;
    case midiLed:
        drawLed(g, 0.5f, 0.5f, 9.0f, Colour(0xff90ff90), Colour(0xff10a020));
        break;
    case ledStrip:
        drawLedStrip(g);
        break;
    case trayIcon:
        drawTrayIcon(g, w, h);
        break;
    // numImages is not an image. valid keeps it from reaching here, and listing it covers every
    // enum value in the switch.
    case numImages:
        break;
    }
}

bool valid(ImageId id)
{
    return id >= 0 && id < numImages;
}
} // namespace

Image draw(ImageId id)
{
    if (!valid(id))
        return {};
    Image image = blank(id);
    drawInto(id, image);
    return image;
}

Image get(ImageId id)
{
    if (!valid(id))
        return {};
    const auto hash = cacheHashOf(id);
    // A hit returns the cached image. A miss draws the image and stores it under the same hash, so
    // later calls find it; if the cache has since let the image go, it is simply drawn again.
    Image image = juce::ImageCache::getFromHashCode(hash);
    if (image.isNull())
    {
        image = draw(id);
        juce::ImageCache::addImageToCache(image, hash);
    }
    return image;
}

int widthOf(ImageId id)
{
    return valid(id) ? sizes[id].width : 0;
}

int heightOf(ImageId id)
{
    return valid(id) ? sizes[id].height : 0;
}

juce::int64 cacheHashOf(ImageId id)
{
    // The id goes in the low 32 bits and a fixed tag in the high 32, so each valid id maps to its
    // own key.
    return (juce::int64)((juce::uint64)0x5A554D4Fu << 32 | (juce::uint64)(juce::uint32)id);
}
} // namespace consoleimages
