/*
 * Builds the console window's artwork and layout from embedded images and the device's
 * capabilities. The constructor reads the caps, fetches the embedded images into members, then
 * draws the captioned button faces through ConsoleLookAndFeel::makeFaceImage and registers each in
 * JUCE's ImageCache under a four-character id. The geometry getters build on one another: the page
 * width from the input area and the two panel widths, each header from its strip box, the session
 * box from the playback header, the solo panel from the MIDI panel. The input area's width depends
 * on the channel count from the caps, and the button rectangles depend on the drawn images' sizes.
 */
#include "console/ui/ConsoleSkin.h"

#include "console/resources/ConsoleImages.h"
#include "console/ui/ConsoleLookAndFeel.h"
#include "console/ui/Toggles.h"
#include "device/zhw.h"

using juce::Colour;
using juce::Image;
using juce::Rectangle;

namespace
{
// Numbers of the layout that no image carries.
constexpr int tabBarHeight = 30;
constexpr int groupHeaderHeight = 41; // above the input strips
constexpr int stripHeaderHeight = 23; // playback and master headers
constexpr int fullWidthInputs = 12;   // more inputs than this: collapse all but group 0
constexpr int aliasWidth = 48, aliasHeight = 18;
constexpr int labelHeight = 12;
constexpr float nameFontHeight = 13.0f;
constexpr int playLabelWidth = 30;
constexpr int faderIndent = 10; // the track is drawn 10 pixels into the fader
constexpr int valueBoxGap = 9;  // between the fader's bottom and its value box
constexpr int valueBoxWidth = 36, valueBoxHeight = 16;
constexpr int meterDrop = 11; // the meter's top below the fader's top
constexpr int collapsedMeterWidth = 5;
constexpr int knobHeight = 59, knobTextBoxHeight = 10;
constexpr int ledX = 8, ledY = 6, midiOutLedY = 26;

// The fill and caption colours are read only for the on face, so off and pressed calls leave them
// at their defaults.
Image drawFace(ConsoleLookAndFeel::Face face, int width, int height, const juce::String& caption,
               Colour fill = {}, Colour captionColour = {})
{
    return ConsoleLookAndFeel::makeFaceImage(face, width, height, caption, fill, captionColour);
}

// Registers one drawn image under its four-character id.
Image registered(Image image, const char* id)
{
    // JUCE images share their pixel data between copies, so the cached image and the returned one
    // are the same picture.
    juce::ImageCache::addImageToCache(image, ConsoleSkin::cacheIdFor(id));
    return image;
}

// The three faces share one size and caption; only the on face takes the tint and caption colour.
void drawFaces(ConsoleSkin::ButtonImages& images, int width, int height,
               const juce::String& caption, Colour onFill, Colour onCaption, const char* offId,
               const char* onId, const char* downId)
{
    using Face = ConsoleLookAndFeel::Face;
    images.off = registered(drawFace(Face::off, width, height, caption), offId);
    images.on = registered(drawFace(Face::on, width, height, caption, onFill, onCaption), onId);
    images.down = registered(drawFace(Face::pressed, width, height, caption), downId);
}

// Session buttons get no on face, so their on image stays a null image.
void drawSessionFaces(ConsoleSkin::ButtonImages& images, const juce::String& caption,
                      const char* offId, const char* downId)
{
    using Face = ConsoleLookAndFeel::Face;
    images.off = registered(drawFace(Face::off, 60, 25, caption), offId);
    images.down = registered(drawFace(Face::pressed, 60, 25, caption), downId);
}
} // namespace

ConsoleSkin::ConsoleSkin(zhw* deviceIn) : device(deviceIn)
{
    // With no device the caps keep their default-constructed values, and getNumInputs and the
    // input-area width follow from those.
    if (device != nullptr)
        caps = device->getCaps();

    using namespace consoleimages;
    inputStripImage = get(inputStrip);
    collapsedStripImage = get(collapsedStrip);
    playbackPanelImage = get(playbackPanel);
    masterPanelImage = get(masterPanel);
    faderTrackImage = get(faderTrack);
    playFaderTrackImage = get(playFaderTrack);
    faderThumbImage = get(faderThumb);
    knobStripImage = get(knobStrip);
    meterLitImage = get(meterLit);
    meterUnlitImage = get(meterUnlit);
    soloPanelImage = get(soloPanel);
    soloLedImage = get(soloLed);

    // Runs last. The load, save, reset, nominal, mute, solo and gang rectangles take their sizes
    // from these images, so they are only valid after it.
    drawButtonImages();
}

ConsoleSkin::~ConsoleSkin() = default;

juce::int64 ConsoleSkin::cacheIdFor(const char* id)
{
    juce::uint32 code = 0;
    // Each step shifts the earlier characters up one byte, so the first character ends in the top
    // byte. For "  +4" the bytes 0x20, 0x20, 0x2B, 0x34 give 0x20202B34. Exactly four characters
    // are read, which is why the shorter ids below are padded with spaces.
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | (juce::uint8)id[i];
    // Widening from an unsigned 32-bit value keeps the result positive even when the first
    // character is 0x80 or above.
    return (juce::int64)code;
}

void ConsoleSkin::drawButtonImages()
{
    using Face = ConsoleLookAndFeel::Face;
    // An alpha of 64 of 255 gives a tint of about a quarter strength; gang uses 102, about 40
    // percent.
    drawFaces(mute, 46, 19, "Mute", Colour(200, 200, 0).withAlpha((juce::uint8)64),
              Colour(0xFFFFFF00u), "mtof", "mton", "mtdn");
    drawFaces(solo, 46, 19, "Solo", Colour(200, 0, 0).withAlpha((juce::uint8)64),
              Colour(0xFFFF0000u), "slof", "slon", "sldn");
    // Off shows the professional level, on the consumer level; all three are off faces.
    nominal.off = registered(drawFace(Face::off, 46, 23, "+4"), "  +4");
    // The space pads "-10" to the four characters cacheIdFor reads.
    nominal.on = registered(drawFace(Face::off, 46, 23, "-10"), " -10");
    // With an empty caption the pressed state shows neither level.
    nominal.down = registered(drawFace(Face::off, 46, 23, {}), "nomd");
    drawFaces(gang, 44, 17, "Gang", Colour(0, 200, 0).withAlpha((juce::uint8)102),
              Colour(0xFF00FF00u), "gnof", "gnon", "gndn");
    drawSessionFaces(save, "Save", "svbt", "svbd");
    drawSessionFaces(load, "Load", "ldbt", "ldbd");
    drawSessionFaces(reset, "Reset", "rsbt", "rsbd");
}

// Both LEDs are the same embedded image. These images are not held in members but fetched on every
// call.
void ConsoleSkin::getMidiImages(Image& panel, Image& outLed, Image& inLed) const
{
    panel = consoleimages::get(consoleimages::midiPanel);
    outLed = consoleimages::get(consoleimages::midiLed);
    inLed = consoleimages::get(consoleimages::midiLed);
}

Image ConsoleSkin::getTrayImage()
{
    return consoleimages::get(consoleimages::trayIcon);
}

// --- window level --------------------------------------------------------------------------

int ConsoleSkin::getStripPitch() const
{
    return inputStripImage.getWidth();
}

int ConsoleSkin::getStripHeight() const
{
    return inputStripImage.getHeight();
}

int ConsoleSkin::getCollapsedStripWidth() const
{
    return collapsedStripImage.getWidth();
}

int ConsoleSkin::getNumInputs() const
{
    // As many as the strip box builds strips for: the record's count is the driver's word.
    return juce::jlimit(0, InputStripTable::maxStrips, caps.getRecordChannels());
}

int ConsoleSkin::getInputAreaWidth() const
{
    const int n = getNumInputs();
    // Up to 12 inputs every strip is full width: 8 inputs give 54 x 8 = 432.
    if (n <= fullWidthInputs)
        return getStripPitch() * n;
    // The clamp keeps the collapsed count n - firstGroup from going negative when the driver
    // reports a group larger than the strip count. With 16 inputs and a first group of 8: 54 x 8 +
    // 13 x 8 = 536.
    const int firstGroup = juce::jlimit(0, n, caps.getInputGroupSize(0));
    return getStripPitch() * firstGroup + getCollapsedStripWidth() * (n - firstGroup);
}

int ConsoleSkin::getPageWidth() const
{
    // With 8 inputs: 432 + 108 + 113 = 653.
    return getInputAreaWidth() + playbackPanelImage.getWidth() + masterPanelImage.getWidth();
}

int ConsoleSkin::getPageHeight() const
{
    // The 41 rows above the strips hold the input group header: 465 + 41 = 506.
    return getStripHeight() + groupHeaderHeight;
}

int ConsoleSkin::getTabBarHeight() const
{
    return tabBarHeight;
}

Rectangle<int> ConsoleSkin::getPageBounds() const
{
    // The page sits directly below the tab bar in the content.
    return {0, tabBarHeight, getPageWidth(), getPageHeight()};
}

int ConsoleSkin::getContentWidth() const
{
    return getPageWidth();
}

int ConsoleSkin::getContentHeight() const
{
    return getPageHeight() + tabBarHeight;
}

double ConsoleSkin::getFaderMinimum() const
{
    // The fader range is fixed and not taken from any image.
    return -60.0;
}

double ConsoleSkin::getFaderMaximum() const
{
    return 0.0;
}

// --- mixer page ----------------------------------------------------------------------------

Rectangle<int> ConsoleSkin::getInputAreaBounds() const
{
    return {0, 0, getInputAreaWidth(), getPageHeight()};
}

Rectangle<int> ConsoleSkin::getInputGroupHeaderBounds() const
{
    return {0, 0, getInputAreaWidth(), groupHeaderHeight};
}

Rectangle<int> ConsoleSkin::getPlaybackStripBoxBounds() const
{
    // The strip boxes stand on the bottom of the page, their headers on top of them.
    const int top = getPageHeight() - playbackPanelImage.getHeight();
    // 506 - 369 = 137 with our artwork.
    return {getInputAreaWidth(), top, playbackPanelImage.getWidth(),
            playbackPanelImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getPlaybackHeaderBounds() const
{
    const auto box = getPlaybackStripBoxBounds();
    // The header takes the 23 rows just above the box, 114 to 137.
    return {box.getX(), box.getY() - stripHeaderHeight, box.getWidth(), stripHeaderHeight};
}

Rectangle<int> ConsoleSkin::getSessionBoxBounds() const
{
    const auto header = getPlaybackHeaderBounds();
    // The session box fills the column from the page top down to the header, 114 rows with our
    // artwork.
    return {header.getX(), 0, header.getWidth(), header.getY()};
}

Rectangle<int> ConsoleSkin::getLoadButtonBounds() const
{
    const auto box = getSessionBoxBounds();
    const int w = load.off.getWidth(), h = load.off.getHeight();
    // In session-box coordinates. The stack of three buttons is centred as a block: x = (108 - 60)
    // / 2 = 24, y = (114 - 3 x 25) / 2 = 19. Save and reset follow directly below with no gap, at
    // 44 and 69.
    return {(box.getWidth() - w) / 2, (box.getHeight() - 3 * h) / 2, w, h};
}

Rectangle<int> ConsoleSkin::getSaveButtonBounds() const
{
    const auto loadBounds = getLoadButtonBounds();
    return {loadBounds.getX(), loadBounds.getBottom(), save.off.getWidth(), save.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getResetButtonBounds() const
{
    const auto saveBounds = getSaveButtonBounds();
    return {saveBounds.getX(), saveBounds.getBottom(), reset.off.getWidth(), reset.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getMasterStripBoxBounds() const
{
    // Bottom-aligned like the playback box and placed right after it, so the two boxes share a
    // baseline whatever their heights.
    const int top = getPageHeight() - masterPanelImage.getHeight();
    return {getInputAreaWidth() + playbackPanelImage.getWidth(), top, masterPanelImage.getWidth(),
            masterPanelImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getMasterHeaderBounds() const
{
    const auto box = getMasterStripBoxBounds();
    return {box.getX(), box.getY() - stripHeaderHeight, box.getWidth(), stripHeaderHeight};
}

Rectangle<int> ConsoleSkin::getMidiPanelBounds() const
{
    // Right above the master header; the solo panel above it.
    const auto header = getMasterHeaderBounds();
    // The panel's size comes from consoleimages because the skin holds no member for the MIDI
    // panel.
    const int w = consoleimages::widthOf(consoleimages::midiPanel);
    const int h = consoleimages::heightOf(consoleimages::midiPanel);
    // With our artwork: 114 - 50 = 64.
    return {header.getX(), header.getY() - h, w, h};
}

Rectangle<int> ConsoleSkin::getSoloPanelBounds() const
{
    const auto midi = getMidiPanelBounds();
    // 64 - 20 = 44: the solo panel sits directly on top of the MIDI panel.
    return {midi.getX(), midi.getY() - soloPanelImage.getHeight(), soloPanelImage.getWidth(),
            soloPanelImage.getHeight()};
}

juce::Point<int> ConsoleSkin::getSoloLedPosition() const
{
    return {ledX, ledY};
}

juce::Point<int> ConsoleSkin::getMidiInLedPosition() const
{
    // The in LED sits where the solo LED sits in its own panel; the out LED sits 20 rows below it.
    return {ledX, ledY};
}

juce::Point<int> ConsoleSkin::getMidiOutLedPosition() const
{
    return {ledX, midiOutLedY};
}

juce::Component* ConsoleSkin::getMixerPage(juce::Component& content) const
{
    // Only direct children are searched, and the first one with that exact name is returned.
    for (auto* child : content.getChildren())
        if (child->getName() == "tabbed UI box")
            return child;
    return nullptr;
}

// --- input strip ---------------------------------------------------------------------------

Rectangle<int> ConsoleSkin::getUpperLabelBounds() const
{
    // 54 - 3 = 51 wide.
    return {3, 3, getStripPitch() - 3, labelHeight};
}

Rectangle<int> ConsoleSkin::getCollapsedUpperLabelBounds() const
{
    return {2, 3, getCollapsedStripWidth() - 1, labelHeight};
}

Rectangle<int> ConsoleSkin::getInputAliasBounds() const
{
    // Centres the field with a 2-pixel shift right: (54 - 48) / 2 + 2 = 5.
    return {(getStripPitch() - aliasWidth) / 2 + 2, 20, aliasWidth, aliasHeight};
}

Rectangle<int> ConsoleSkin::getInputNominalBounds() const
{
    return {7, 40, nominal.off.getWidth(), nominal.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getPanKnobBounds() const
{
    const int frame = knobStripImage.getWidth();
    // The frame is as wide as the knob strip: (54 - 42) / 2 + 1 = 7. The 59-row height is a fixed
    // constant, not taken from the strip.
    return {(getStripPitch() - frame) / 2 + 1, 76, frame, knobHeight};
}

int ConsoleSkin::getPanKnobTextBoxHeight() const
{
    return knobTextBoxHeight;
}

double ConsoleSkin::getPanKnobStartAngle() const
{
    // The sweep from here to the end angle is 3 pi / 2, the span knobFrameTop divides by when
    // picking a frame. Changing one without the other shows the wrong frames.
    return juce::MathConstants<double>::pi * 1.25;
}

double ConsoleSkin::getPanKnobEndAngle() const
{
    return juce::MathConstants<double>::pi * 2.75;
}

int ConsoleSkin::getPanKnobTextBoxOffset() const
{
    return 0;
}

Rectangle<int> ConsoleSkin::getMonitorSoloBounds() const
{
    return {7, 140, solo.off.getWidth(), solo.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getMonitorMuteBounds() const
{
    return {7, 163, mute.off.getWidth(), mute.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getMonitorFaderBounds() const
{
    // The width adds the 10-pixel indent at which the look-and-feel draws the track: 10 + 26 = 36.
    return {12, 192, faderIndent + faderTrackImage.getWidth(), faderTrackImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getMonitorValueBoxBounds() const
{
    const auto fader = getMonitorFaderBounds();
    // 192 + 212 + 9 = 413. The x is fixed at 10 rather than taken from the fader.
    return {10, fader.getBottom() + valueBoxGap, valueBoxWidth, valueBoxHeight};
}

float ConsoleSkin::getValueBoxTextHeight() const
{
    return 12.5f;
}

Rectangle<int> ConsoleSkin::getInputMeterBounds() const
{
    // 192 + 11 = 203. At x 8 to 18 the meter lies left of the track, which starts at 12 + 10 = 22.
    return {8, getMonitorFaderBounds().getY() + meterDrop, meterLitImage.getWidth(),
            meterLitImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getCollapsedMeterBounds() const
{
    // (13 - 5) / 2 + 2 = 6, at the same top as a full-width meter.
    return {(getCollapsedStripWidth() - collapsedMeterWidth) / 2 + 2, getInputMeterBounds().getY(),
            collapsedMeterWidth, meterLitImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getMonitorGangBounds() const
{
    const int w = gang.off.getWidth(), h = gang.off.getHeight();
    // Measured from the page height: 506 - 17 - 5 = 484.
    return {34, getPageHeight() - h - 5, w, h};
}

// --- master strip box ----------------------------------------------------------------------

Rectangle<int> ConsoleSkin::getMasterUpperLabelBounds(int side) const
{
    const int p = getStripPitch();
    // Side 1 gives 54 + 10 = 64, width 54 - 16 = 38.
    return {p * side + 10, 2, p - 16, labelHeight};
}

Rectangle<int> ConsoleSkin::getMasterAliasBounds(int side) const
{
    const int p = getStripPitch();
    // Side 1 gives (54 - 48) / 2 + 54 + 2 = 59.
    return {(p - aliasWidth) / 2 + p * side + 2, 19, aliasWidth, aliasHeight};
}

Rectangle<int> ConsoleSkin::getOutputNominalBounds(int side) const
{
    return {getStripPitch() * side + 7, 41, nominal.off.getWidth(), nominal.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getMasterMuteBounds(int side) const
{
    return {getStripPitch() * side + 7, 67, mute.off.getWidth(), mute.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getMasterFaderBounds(int side) const
{
    return {getStripPitch() * side + 12, 96, faderIndent + faderTrackImage.getWidth(),
            faderTrackImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getMasterValueBoxBounds(int side) const
{
    const auto fader = getMasterFaderBounds(side);
    return {getStripPitch() * side + 10, fader.getBottom() + valueBoxGap, valueBoxWidth,
            valueBoxHeight};
}

Rectangle<int> ConsoleSkin::getOutputMeterBounds(int side) const
{
    return {getStripPitch() * side + 8, getMasterFaderBounds(side).getY() + meterDrop,
            meterLitImage.getWidth(), meterLitImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getMasterGangBounds() const
{
    const int w = gang.off.getWidth(), h = gang.off.getHeight();
    // Measured from the master panel's own height: 369 - 17 - 7 = 345.
    return {34, masterPanelImage.getHeight() - h - 7, w, h};
}

// --- playback strip box --------------------------------------------------------------------

Rectangle<int> ConsoleSkin::getPlaybackLabelBounds() const
{
    // (54 - 30) / 2 + 2 = 14.
    return {(getStripPitch() - playLabelWidth) / 2 + 2, 2, playLabelWidth, labelHeight};
}

Rectangle<int> ConsoleSkin::getPlaybackAliasBounds(int side) const
{
    return getMasterAliasBounds(side);
}

Rectangle<int> ConsoleSkin::getPlaybackMuteBounds(int side) const
{
    return {getStripPitch() * side + 7, 67, mute.off.getWidth(), mute.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getPlaybackSoloBounds(int side) const
{
    const auto muteBounds = getPlaybackMuteBounds(side);
    // Solo stands one mute height plus 4 rows above mute: 67 - 19 - 4 = 44. This relies on solo
    // and mute having the same height.
    return {muteBounds.getX(), muteBounds.getY() - muteBounds.getHeight() - 4, solo.off.getWidth(),
            solo.off.getHeight()};
}

Rectangle<int> ConsoleSkin::getPlaybackFaderBounds(int side) const
{
    // The x is 6 rather than the 12 of the master fader, and the width comes from the playback
    // track image.
    return {getStripPitch() * side + 6, 96, faderIndent + playFaderTrackImage.getWidth(),
            playFaderTrackImage.getHeight()};
}

Rectangle<int> ConsoleSkin::getPlaybackValueBoxBounds(int side) const
{
    const auto fader = getPlaybackFaderBounds(side);
    return {getStripPitch() * side + 10, fader.getBottom() + valueBoxGap, valueBoxWidth,
            valueBoxHeight};
}

Rectangle<int> ConsoleSkin::getPlaybackGangBounds() const
{
    const int w = gang.off.getWidth(), h = gang.off.getHeight();
    // The same arithmetic as the master gang: 369 - 17 - 7 = 345.
    return {34, playbackPanelImage.getHeight() - h - 7, w, h};
}

// --- label styles --------------------------------------------------------------------------

void ConsoleSkin::applyNameLabelStyle(juce::Label& label) const
{
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    // A default name such as "In ADAT8" is wider than the 48-pixel field at the label's
    // usual margins and font: narrow margins, a smaller font, and squashed rather than cut.
    label.setBorderSize(juce::BorderSize<int>(1, 1, 1, 1));
    label.setFont(juce::Font(nameFontHeight));
    label.setMinimumHorizontalScale(0.6f);
}

void ConsoleSkin::applyValueBoxStyle(juce::Label& label) const
{
    label.setColour(juce::Label::textColourId, juce::Colours::black);
}

juce::Font ConsoleSkin::getStripLabelFont(const juce::Label& label) const
{
    return juce::Font((float)label.getHeight(), juce::Font::bold);
}

void ConsoleSkin::applyPlaybackLabelStyle(juce::Label& label) const
{
    // The font is as tall as the label, so the label keeps no margins; a two-digit number
    // in a collapsed strip's 12 pixels is squashed rather than cut to an ellipsis.
    label.setBorderSize({});
    label.setMinimumHorizontalScale(0.5f);
    // The font's height is read from the label's height at this call, so it does not follow later
    // resizes.
    label.setFont(getStripLabelFont(label));
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
}
