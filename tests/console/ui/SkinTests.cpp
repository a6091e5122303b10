// The console skin's images, drawn button images and layout.
#include "tests/console/ui/SkinTestSupport.h"

#include "device/zhw.h"
#include "simdriver/Protocol.h"

using juce::Rectangle;
using uitest::argb;
using uitest::samePixels;

namespace
{
using R = Rectangle<int>;
using uitest::SkinTest;

// --- layout that follows the device's inputs -------------------------------------------------

struct ProfileLayout
{
    const char* key;
    // The number of inputs that get strips. It is at most 16, even where the device reports more,
    // as kestrane8 reports 18.
    int inputs;
    int inputAreaWidth; // P x N up to 12 inputs, else P x G0 + 13 x (N - G0)
};

// Lets gtest print the profile key in failure messages and test names instead of the struct's raw
// bytes.
void PrintTo(const ProfileLayout& p, std::ostream* os)
{
    *os << p.key;
}

class SkinLayoutByProfile : public uitest::SkinTest,
                            public ::testing::WithParamInterface<ProfileLayout>
{
};

TEST_P(SkinLayoutByProfile, PageFollowsTheInputCount)
{
    const auto& p = GetParam();
    const ConsoleSkin& s = skinFor(p.key);
    const int w = p.inputAreaWidth;

    EXPECT_EQ(p.inputs, s.getNumInputs());
    EXPECT_EQ(w, s.getInputAreaWidth());
    // The page adds 221 pixels to the input area: the 108-wide playback column plus the 113-wide
    // master column.
    EXPECT_EQ(w + 221, s.getPageWidth());
    // The page sits below the 30-pixel tab bar and is 506 tall, which makes the content 30 + 506 =
    // 536 high.
    EXPECT_EQ(R(0, 30, w + 221, 506), s.getPageBounds());
    EXPECT_EQ(w + 221, s.getContentWidth());
    EXPECT_EQ(536, s.getContentHeight());

    EXPECT_EQ(R(0, 0, w, 506), s.getInputAreaBounds());
    EXPECT_EQ(R(0, 0, w, 41), s.getInputGroupHeaderBounds());
    // The right-hand columns start at x = w. The playback header's y of 114 is the session box's
    // height. The strip box starts at 114 + 23 = 137 and runs 506 - 137 = 369 down.
    EXPECT_EQ(R(w, 0, 108, 114), s.getSessionBoxBounds());
    EXPECT_EQ(R(w, 114, 108, 23), s.getPlaybackHeaderBounds());
    EXPECT_EQ(R(w, 137, 108, 369), s.getPlaybackStripBoxBounds());
    // The master column starts after the 108-wide playback column. The solo and MIDI panels, 20 +
    // 50 high, end at 114, where the master header begins.
    EXPECT_EQ(R(w + 108, 44, 113, 20), s.getSoloPanelBounds());
    EXPECT_EQ(R(w + 108, 64, 113, 50), s.getMidiPanelBounds());
    EXPECT_EQ(R(w + 108, 114, 113, 23), s.getMasterHeaderBounds());
    EXPECT_EQ(R(w + 108, 137, 113, 369), s.getMasterStripBoxBounds());
}

// Expected widths use a pitch of 54 and a collapsed width of 13. For example, kolmar has 8 × 54 =
// 432, and kestrane8 has 8 full strips plus 8 collapsed ones: 432 + 104 = 536. wide64 expects its
// 16 strips all at full pitch, 864.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SkinLayoutByProfile,
    ::testing::Values(
        // 8 inputs; 18 inputs whose first group has 8, of which the first 16 get strips.
        ProfileLayout{"kolmar", 8, 432}, ProfileLayout{"kestrane8", 16, 54 * 8 + 13 * 8},
        ProfileLayout{"marrowick2", 4, 216}, ProfileLayout{"marrowick4", 6, 324},
        ProfileLayout{"marrowick8", 10, 540}, ProfileLayout{"tessiv", 8, 432},
        ProfileLayout{"vask4", 4, 216},
        // 12 inputs stay at full width; 14 collapse the two past the first group.
        ProfileLayout{"vask12", 14, 54 * 12 + 13 * 2},
        ProfileLayout{"kestrane12", 16, 54 * 12 + 13 * 4},
        ProfileLayout{"kestrane12a", 16, 54 * 12 + 13 * 4}, ProfileLayout{"ambrell", 9, 486},
        ProfileLayout{"marrowick9", 10, 540}, ProfileLayout{"wide64", 16, 54 * 16},
        ProfileLayout{"badgroups", 2, 108}),
    [](const auto& info) { return std::string(info.param.key); });

// 432 for the inputs plus 221 for the right-hand columns gives 653.
TEST_F(SkinTest, EightInputsGiveThePartsNumbers)
{
    const ConsoleSkin& s = skinFor("kolmar");
    EXPECT_EQ(432, s.getInputAreaWidth());
    EXPECT_EQ(653, s.getPageWidth());
    EXPECT_EQ(653, s.getContentWidth());
    EXPECT_EQ(536, s.getContentHeight());
}

TEST_F(SkinTest, EighteenInputsCollapseAllButTheFirstGroup)
{
    // Only the first 16 inputs have strips: the area is as wide as they are, not 562.
    const ConsoleSkin& s = skinFor("kestrane8");
    EXPECT_EQ(8, s.getCaps().getInputGroupSize(0));
    EXPECT_EQ(18, s.getCaps().getRecordChannels());
    // 8 full strips of 54 plus 8 collapsed strips of 13 give 432 + 104 = 536. All 18 inputs would
    // give 432 + 10 × 13.
    EXPECT_EQ(536, s.getInputAreaWidth());
}

TEST_F(SkinTest, HostileInputCountsAreBounded)
{
    // Record channels 0xFFFFFFFF (and a first group larger than that after the bound):
    // the page is as wide as the 16 strips the box builds, never negative.
    sim::Profile profile = *sim::findProfile("kestrane12");
    auto record = sim::encodeHwinfo(profile);
    // Only the record's recordSingle word is overwritten, and rawHwinfo hands the patched record
    // to the simulated device.
    sim::proto::putWord(record, hwinfo::recordSingle, 0xFFFFFFFFu);
    sim::SimDriver::PlugOptions options;
    options.rawHwinfo = record;
    device = deviceFor(driver().plug(profile, options));
    ASSERT_NE(nullptr, device.get());
    // The caps clamp the reported count to the largest positive int.
    ASSERT_EQ(0x7FFFFFFF, device->getCaps().getRecordChannels());
    skin = std::make_unique<ConsoleSkin>(device.get());
    EXPECT_EQ(16, skin->getNumInputs());
    // The width is the same as kestrane12's: 12 full strips plus 4 collapsed ones, 648 + 52 = 700.
    EXPECT_EQ(54 * 12 + 13 * 4, skin->getInputAreaWidth());
    EXPECT_EQ(54 * 12 + 13 * 4 + 221, skin->getPageWidth());
}

TEST_F(SkinTest, KeepsTheDeviceAndItsRecord)
{
    const ConsoleSkin& s = skinFor("marrowick8");
    EXPECT_EQ(device.get(), s.getDevice());
    EXPECT_EQ(device->getCaps().getModelId(), s.getCaps().getModelId());
    // The only reference is the fixture's device pointer.
    EXPECT_EQ(device->getReferenceCount(), 1) << "the skin holds no reference";
}

TEST_F(SkinTest, WindowLevelNumbers)
{
    const ConsoleSkin& s = skinFor("kolmar");
    EXPECT_EQ(54, s.getStripPitch());
    EXPECT_EQ(465, s.getStripHeight());
    EXPECT_EQ(13, s.getCollapsedStripWidth());
    EXPECT_EQ(30, s.getTabBarHeight());
    EXPECT_EQ(506, s.getPageHeight());
    // Faders run from -60 dB to 0 dB.
    EXPECT_EQ(-60.0, s.getFaderMinimum());
    EXPECT_EQ(0.0, s.getFaderMaximum());
}

TEST_F(SkinTest, SessionButtonsAreCentredInTheirBox)
{
    const ConsoleSkin& s = skinFor("kolmar");
    // Each button is 60 wide. It is centred in the 108-wide box by x = (108 - 60) / 2 = 24 and
    // stacked at 25-pixel steps from y 19.
    EXPECT_EQ(R(24, 19, 60, 25), s.getLoadButtonBounds());
    EXPECT_EQ(R(24, 44, 60, 25), s.getSaveButtonBounds());
    EXPECT_EQ(R(24, 69, 60, 25), s.getResetButtonBounds());
}

TEST_F(SkinTest, PanelLedPositions)
{
    const ConsoleSkin& s = skinFor("kolmar");
    // The solo LED and the MIDI in LED share one position, each in its own panel. MIDI out sits 20
    // pixels below MIDI in.
    EXPECT_EQ(juce::Point<int>(8, 6), s.getSoloLedPosition());
    EXPECT_EQ(juce::Point<int>(8, 6), s.getMidiInLedPosition());
    EXPECT_EQ(juce::Point<int>(8, 26), s.getMidiOutLedPosition());
}

TEST_F(SkinTest, InputStripRectangles)
{
    const ConsoleSkin& s = skinFor("kestrane8");
    EXPECT_EQ(R(3, 3, 51, 12), s.getUpperLabelBounds());
    // The collapsed label is 12 wide, so it fits the 13-wide collapsed strip.
    EXPECT_EQ(R(2, 3, 12, 12), s.getCollapsedUpperLabelBounds());
    EXPECT_EQ(R(5, 20, 48, 18), s.getInputAliasBounds());
    EXPECT_EQ(R(7, 40, 46, 23), s.getInputNominalBounds());
    EXPECT_EQ(R(7, 76, 42, 59), s.getPanKnobBounds());
    EXPECT_EQ(10, s.getPanKnobTextBoxHeight());
    // The knob's arc runs from 5π/4 to 11π/4, a sweep of 3π/2.
    EXPECT_DOUBLE_EQ(5.0 * juce::MathConstants<double>::pi / 4.0, s.getPanKnobStartAngle());
    EXPECT_DOUBLE_EQ(11.0 * juce::MathConstants<double>::pi / 4.0, s.getPanKnobEndAngle());
    EXPECT_EQ(0, s.getPanKnobTextBoxOffset());
    EXPECT_EQ(R(7, 140, 46, 19), s.getMonitorSoloBounds());
    EXPECT_EQ(R(7, 163, 46, 19), s.getMonitorMuteBounds());
    EXPECT_EQ(R(12, 192, 36, 212), s.getMonitorFaderBounds());
    EXPECT_EQ(R(10, 413, 36, 16), s.getMonitorValueBoxBounds());
    EXPECT_EQ(12.5f, s.getValueBoxTextHeight());
    EXPECT_EQ(R(8, 203, 10, 192), s.getInputMeterBounds());
    EXPECT_EQ(R(6, 203, 5, 192), s.getCollapsedMeterBounds());
    EXPECT_EQ(R(34, 484, 44, 17), s.getMonitorGangBounds());
}

TEST_F(SkinTest, MasterStripRectanglesPerSide)
{
    const ConsoleSkin& s = skinFor("marrowick2");
    for (int side = 0; side < 2; ++side)
    {
        SCOPED_TRACE(side);
        // Side 1 repeats side 0 one strip pitch, 54 pixels, to the right.
        const int o = 54 * side;
        EXPECT_EQ(R(o + 10, 2, 38, 12), s.getMasterUpperLabelBounds(side));
        EXPECT_EQ(R(o + 5, 19, 48, 18), s.getMasterAliasBounds(side));
        EXPECT_EQ(R(o + 7, 41, 46, 23), s.getOutputNominalBounds(side));
        EXPECT_EQ(R(o + 7, 67, 46, 19), s.getMasterMuteBounds(side));
        EXPECT_EQ(R(o + 12, 96, 36, 212), s.getMasterFaderBounds(side));
        EXPECT_EQ(R(o + 10, 317, 36, 16), s.getMasterValueBoxBounds(side));
        EXPECT_EQ(R(o + 8, 107, 10, 192), s.getOutputMeterBounds(side));
    }
    EXPECT_EQ(R(34, 345, 44, 17), s.getMasterGangBounds());
}

TEST_F(SkinTest, PlaybackStripRectanglesPerSide)
{
    const ConsoleSkin& s = skinFor("marrowick2");
    EXPECT_EQ(R(14, 2, 30, 12), s.getPlaybackLabelBounds());
    for (int side = 0; side < 2; ++side)
    {
        SCOPED_TRACE(side);
        const int o = 54 * side;
        // The playback aliases share the master aliases' rectangles.
        EXPECT_EQ(s.getMasterAliasBounds(side), s.getPlaybackAliasBounds(side));
        EXPECT_EQ(R(o + 7, 44, 46, 19), s.getPlaybackSoloBounds(side));
        EXPECT_EQ(R(o + 7, 67, 46, 19), s.getPlaybackMuteBounds(side));
        // A playback fader sits at x offset 6, where a master fader sits at 12.
        EXPECT_EQ(R(o + 6, 96, 36, 212), s.getPlaybackFaderBounds(side));
        EXPECT_EQ(R(o + 10, 317, 36, 16), s.getPlaybackValueBoxBounds(side));
    }
    EXPECT_EQ(R(34, 345, 44, 17), s.getPlaybackGangBounds());
}

TEST_F(SkinTest, TheStripsFitTheirBoxes)
{
    // Every control of a box lies inside its panel image, so none is clipped.
    const ConsoleSkin& s = skinFor("marrowick2");
    // These are the sizes of the master panel, playback panel and input strip images, checked in
    // the image test below.
    const R master(0, 0, 113, 369), playback(0, 0, 108, 369), strip(0, 0, 54, 465);
    for (int side = 0; side < 2; ++side)
    {
        for (const R& r : {s.getMasterAliasBounds(side), s.getOutputNominalBounds(side),
                           s.getMasterMuteBounds(side), s.getMasterFaderBounds(side),
                           s.getMasterValueBoxBounds(side), s.getOutputMeterBounds(side),
                           s.getMasterGangBounds()})
            EXPECT_TRUE(master.contains(r)) << r.toString();
        for (const R& r : {s.getPlaybackSoloBounds(side), s.getPlaybackMuteBounds(side),
                           s.getPlaybackFaderBounds(side), s.getPlaybackValueBoxBounds(side),
                           s.getPlaybackGangBounds()})
            EXPECT_TRUE(playback.contains(r)) << r.toString();
    }
    for (const R& r :
         {s.getInputAliasBounds(), s.getInputNominalBounds(), s.getPanKnobBounds(),
          s.getMonitorSoloBounds(), s.getMonitorMuteBounds(), s.getMonitorFaderBounds(),
          s.getMonitorValueBoxBounds(), s.getInputMeterBounds()})
        EXPECT_TRUE(strip.contains(r)) << r.toString();
    // The gang switch is placed in the strip box, below the 41-pixel group header.
    EXPECT_TRUE(R(0, 41, 108, 465).contains(s.getMonitorGangBounds()));
}

TEST_F(SkinTest, WithoutADeviceThereAreNoInputs)
{
    // With a null device there are no inputs, so the page is only the 221-pixel right-hand
    // columns.
    ConsoleSkin s(nullptr);
    EXPECT_EQ(nullptr, s.getDevice());
    EXPECT_EQ(0, s.getNumInputs());
    EXPECT_EQ(0, s.getInputAreaWidth());
    EXPECT_EQ(221, s.getPageWidth());
}

// --- images ----------------------------------------------------------------------------------

TEST_F(SkinTest, EmbeddedImagesHaveThePartsSizes)
{
    const ConsoleSkin& s = skinFor("kolmar");
    auto size = [](const juce::Image& i) { return std::make_pair(i.getWidth(), i.getHeight()); };
    using P = std::pair<int, int>;
    EXPECT_EQ(P(54, 465), size(s.getInputStripImage()));
    EXPECT_EQ(P(13, 465), size(s.getCollapsedStripImage()));
    EXPECT_EQ(P(108, 369), size(s.getPlaybackPanelImage()));
    EXPECT_EQ(P(113, 369), size(s.getMasterPanelImage()));
    EXPECT_EQ(P(26, 212), size(s.getFaderTrackImage()));
    EXPECT_EQ(P(26, 212), size(s.getPlayFaderTrackImage()));
    EXPECT_EQ(P(26, 20), size(s.getFaderThumbImage()));
    // The knob strip stacks 42 × 42 frames vertically: 1638 / 42 = 39 frames.
    EXPECT_EQ(P(42, 1638), size(s.getKnobStripImage()));
    EXPECT_EQ(P(10, 192), size(s.getMeterLitImage()));
    EXPECT_EQ(P(10, 192), size(s.getMeterUnlitImage()));
    EXPECT_EQ(P(113, 20), size(s.getSoloPanelImage()));
    EXPECT_EQ(P(10, 10), size(s.getSoloLedImage()));
    juce::Image panel, outLed, inLed;
    s.getMidiImages(panel, outLed, inLed);
    EXPECT_EQ(P(113, 50), size(panel));
    EXPECT_EQ(P(10, 10), size(outLed));
    EXPECT_EQ(P(10, 10), size(inLed));
    EXPECT_EQ(P(16, 16), size(ConsoleSkin::getTrayImage()));
}

TEST_F(SkinTest, EmbeddedImagesAreSharedThroughTheImageCache)
{
    const ConsoleSkin& a = skinFor("kolmar");
    ConsoleSkin b(device.get());
    // juce::Image equality compares the shared pixel data. Two skins of the same device therefore
    // hand out the very same cached images.
    EXPECT_EQ(a.getInputStripImage(), b.getInputStripImage());
    EXPECT_EQ(a.getKnobStripImage(), b.getKnobStripImage());
    // The cached entry is found under the hash that consoleimages gives for the input strip image.
    EXPECT_EQ(a.getInputStripImage(), juce::ImageCache::getFromHashCode(
                                          consoleimages::cacheHashOf(consoleimages::inputStrip)));
}

TEST(SkinIds, AreFourCharactersBigEndian)
{
    // The first character of the id goes into the most significant byte. Spaces and signs are
    // packed like letters.
    EXPECT_EQ(0x6D746F6ELL, ConsoleSkin::cacheIdFor("mton"));
    EXPECT_EQ(0x20202B34LL, ConsoleSkin::cacheIdFor("  +4"));
    EXPECT_EQ(0x202D3130LL, ConsoleSkin::cacheIdFor(" -10"));
    EXPECT_EQ(0x6E6F6D64LL, ConsoleSkin::cacheIdFor("nomd"));
}

// One row of the drawn-image table: the cache id, the expected size, a member pointer to the face
// inside ButtonImages, and a pointer to the skin getter that returns that button's group.
struct DrawnImage
{
    const char* id;
    int width, height;
    juce::Image ConsoleSkin::ButtonImages::*face;
    const ConsoleSkin::ButtonImages& (ConsoleSkin::*group)() const;
};

TEST_F(SkinTest, EveryDrawnImageIsInTheCacheUnderItsId)
{
    using B = ConsoleSkin::ButtonImages;
    using S = ConsoleSkin;
    const DrawnImage drawn[] = {
        {"mton", 46, 19, &B::on, &S::getMuteImages},
        {"mtof", 46, 19, &B::off, &S::getMuteImages},
        {"mtdn", 46, 19, &B::down, &S::getMuteImages},
        {"slon", 46, 19, &B::on, &S::getSoloImages},
        {"slof", 46, 19, &B::off, &S::getSoloImages},
        {"sldn", 46, 19, &B::down, &S::getSoloImages},
        {"  +4", 46, 23, &B::off, &S::getNominalImages},
        {" -10", 46, 23, &B::on, &S::getNominalImages},
        {"nomd", 46, 23, &B::down, &S::getNominalImages},
        {"gnon", 44, 17, &B::on, &S::getGangImages},
        {"gnof", 44, 17, &B::off, &S::getGangImages},
        {"gndn", 44, 17, &B::down, &S::getGangImages},
        {"svbt", 60, 25, &B::off, &S::getSaveImages},
        {"svbd", 60, 25, &B::down, &S::getSaveImages},
        {"ldbt", 60, 25, &B::off, &S::getLoadImages},
        {"ldbd", 60, 25, &B::down, &S::getLoadImages},
        {"rsbt", 60, 25, &B::off, &S::getResetImages},
        {"rsbd", 60, 25, &B::down, &S::getResetImages},
    };
    const ConsoleSkin& s = skinFor("marrowick4");
    for (const auto& d : drawn)
    {
        SCOPED_TRACE(d.id);
        const juce::Image cached = juce::ImageCache::getFromHashCode(ConsoleSkin::cacheIdFor(d.id));
        ASSERT_TRUE(cached.isValid());
        EXPECT_EQ(d.width, cached.getWidth());
        EXPECT_EQ(d.height, cached.getHeight());
        EXPECT_TRUE(cached.hasAlphaChannel());
        // (s.*d.group)() calls the row's getter, and .*d.face picks the face. Equality means it is
        // the same pixel data as the cache entry.
        EXPECT_EQ((s.*d.group)().*d.face, cached) << "the skin's field is the cached image";
    }
    // The session buttons have no on face.
    EXPECT_TRUE(s.getSaveImages().on.isNull());
    EXPECT_TRUE(s.getLoadImages().on.isNull());
    EXPECT_TRUE(s.getResetImages().on.isNull());
}

TEST_F(SkinTest, FacesAreTheLookAndFeelsDrawings)
{
    using Face = ConsoleLookAndFeel::Face;
    const ConsoleSkin& s = skinFor("kolmar");
    const juce::Colour yellow(0xFFFFFF00u);
    EXPECT_TRUE(samePixels(ConsoleLookAndFeel::makeFaceImage(Face::off, 46, 19, "Mute"),
                           s.getMuteImages().off));
    // Mute's on face is drawn with two extra colours, the second being the yellow caption. The
    // rebuilt image must match it pixel for pixel.
    EXPECT_TRUE(samePixels(
        ConsoleLookAndFeel::makeFaceImage(
            Face::on, 46, 19, "Mute", juce::Colour(200, 200, 0).withAlpha((juce::uint8)64), yellow),
        s.getMuteImages().on));
    EXPECT_TRUE(samePixels(ConsoleLookAndFeel::makeFaceImage(Face::pressed, 46, 19, "Mute"),
                           s.getMuteImages().down));
    // In the table " -10" is the nominal switch's on face, drawn in the off style with the "-10"
    // caption.
    EXPECT_TRUE(samePixels(ConsoleLookAndFeel::makeFaceImage(Face::off, 46, 23, "-10"),
                           s.getNominalImages().on));
    EXPECT_TRUE(samePixels(ConsoleLookAndFeel::makeFaceImage(Face::off, 60, 25, "Reset"),
                           s.getResetImages().off));
}

// Counts the pixels of an image that are clearly of one hue.
int countPixels(const juce::Image& image, bool (*test)(juce::Colour))
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test(image.getPixelAt(x, y)))
                ++n;
    return n;
}

bool isYellow(juce::Colour c)
{
    // Clear-hue tests: opacity above 200, the hue's own channels above 200, and every other
    // channel below 90.
    return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() < 90;
}
bool isRed(juce::Colour c)
{
    return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() < 90 && c.getBlue() < 90;
}
bool isGreen(juce::Colour c)
{
    return c.getAlpha() > 200 && c.getGreen() > 200 && c.getRed() < 90 && c.getBlue() < 90;
}

TEST_F(SkinTest, OnFacesCarryTheirCaptionColours)
{
    const ConsoleSkin& s = skinFor("kolmar");
    // More than 5 pixels of a hue is required, not an exact count, which leaves room for
    // anti-aliased edges.
    EXPECT_GT(countPixels(s.getMuteImages().on, isYellow), 5);
    EXPECT_GT(countPixels(s.getSoloImages().on, isRed), 5);
    EXPECT_GT(countPixels(s.getGangImages().on, isGreen), 5);
    for (const auto* faces : {&s.getMuteImages(), &s.getSoloImages(), &s.getGangImages()})
    {
        // No off face carries any of the three caption hues.
        EXPECT_EQ(0, countPixels(faces->off, isYellow));
        EXPECT_EQ(0, countPixels(faces->off, isRed));
        EXPECT_EQ(0, countPixels(faces->off, isGreen));
    }
}

TEST_F(SkinTest, FacesStayInsideTheirLozenge)
{
    const ConsoleSkin& s = skinFor("kolmar");
    for (const auto* faces : {&s.getMuteImages(), &s.getSoloImages(), &s.getGangImages()})
    {
        const int h = faces->off.getHeight();
        for (const auto& image : {faces->off, faces->on, faces->down})
        {
            // Left of R (x 5) everything stays transparent.
            EXPECT_EQ(0u, argb(image, 2, h / 2) >> 24);
            EXPECT_EQ(0u, argb(image, image.getWidth() - 3, h / 2) >> 24);
        }
        // Inside R, left of the caption: the on face stands on opaque black, the pressed
        // face on opaque white, the off face is translucent.
        const juce::Colour on = faces->on.getPixelAt(8, h / 2);
        const juce::Colour down = faces->down.getPixelAt(8, h / 2);
        const juce::Colour off = faces->off.getPixelAt(8, h / 2);
        EXPECT_EQ(255, on.getAlpha());
        EXPECT_EQ(255, down.getAlpha());
        // Brightness above 0.6 stands for the white field of the pressed face.
        EXPECT_GT(down.getBrightness(), 0.6f);
        EXPECT_GT(off.getAlpha(), 0);
        EXPECT_LT(off.getAlpha(), 255);
    }
}

TEST_F(SkinTest, OffFacesTakeTheDefaultLookAndFeelsButtonColour)
{
    // The skin must be made after the console look-and-feel became the default: a
    // different default button colour gives different off faces.
    ConsoleLookAndFeel other;
    // A blue button colour on a second default look-and-feel changes the off faces drawn for a
    // skin made while it is the default.
    other.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF2040F0u));
    juce::LookAndFeel::setDefaultLookAndFeel(&other);
    juce::Image blueOff;
    {
        // The skin lives only in this block, but the copied image keeps its pixels after the skin
        // is gone.
        ConsoleSkin s(nullptr);
        blueOff = s.getMuteImages().off;
    }
    // The console look-and-feel becomes the default again for the second skin and for later tests.
    installConsoleLookAndFeel();
    ConsoleSkin s(nullptr);
    const juce::Colour blue = blueOff.getPixelAt(8, 9);
    // Pixel (8, 9) of the face drawn under the blue default must be blue by more than 60 levels
    // over red.
    EXPECT_GT(blue.getBlue(), blue.getRed() + 60);
    EXPECT_FALSE(samePixels(blueOff, s.getMuteImages().off));
}

// --- label styles and the mixer page -----------------------------------------------------

TEST_F(SkinTest, LabelStyles)
{
    const ConsoleSkin& s = skinFor("kolmar");
    juce::Label name, value, play;
    s.applyNameLabelStyle(name);
    EXPECT_EQ(juce::Colours::transparentBlack, name.findColour(juce::Label::backgroundColourId));
    EXPECT_EQ(juce::Colours::black, name.findColour(juce::Label::textColourId));

    s.applyValueBoxStyle(value);
    EXPECT_EQ(juce::Colours::black, value.findColour(juce::Label::textColourId));

    play.setBounds(s.getPlaybackLabelBounds());
    s.applyPlaybackLabelStyle(play);
    EXPECT_EQ(juce::Colours::transparentBlack, play.findColour(juce::Label::backgroundColourId));
    EXPECT_EQ(juce::Colours::white, play.findColour(juce::Label::textColourId));
    EXPECT_TRUE(play.getFont().isBold());
    EXPECT_FLOAT_EQ(12.0f, play.getFont().getHeight());
    // The strip label font matches the 12-pixel height of the playback label bounds set above.
    EXPECT_FLOAT_EQ(12.0f, s.getStripLabelFont(play).getHeight());
}

TEST_F(SkinTest, MixerPageIsTheContentsTabbedBox)
{
    const ConsoleSkin& s = skinFor("kolmar");
    juce::Component content, tabBar("top tab bar"), page("tabbed UI box");
    // Before any child is added there is no page to find. Afterwards the page is found, and the
    // tab bar added first is not taken for it.
    EXPECT_EQ(nullptr, s.getMixerPage(content));
    content.addChildComponent(tabBar);
    content.addChildComponent(page);
    EXPECT_EQ(&page, s.getMixerPage(content));
}

// --- the artwork library ----------------------------------------------------------------

TEST_F(SkinTest, ArtworkIsDeterministic)
{
    // For every image id, drawing twice gives the same pixels, get() matches a fresh drawing, and
    // get() hands back the same shared image each time.
    for (int i = 0; i < consoleimages::numImages; ++i)
    {
        const auto id = (consoleimages::ImageId)i;
        SCOPED_TRACE(i);
        const juce::Image a = consoleimages::draw(id), b = consoleimages::draw(id);
        EXPECT_EQ(consoleimages::widthOf(id), a.getWidth());
        EXPECT_EQ(consoleimages::heightOf(id), a.getHeight());
        EXPECT_TRUE(samePixels(a, b));
        EXPECT_TRUE(samePixels(a, consoleimages::get(id)));
        EXPECT_EQ(consoleimages::get(id), consoleimages::get(id));
    }
    // The id one past the last draws a null image.
    EXPECT_TRUE(consoleimages::draw(consoleimages::numImages).isNull());
}

TEST_F(SkinTest, KnobFramesTurnAndLedFramesDiffer)
{
    const juce::Image knob = consoleimages::get(consoleimages::knobStrip);
    // Frames 19 and 38 of the knob strip, 42 rows apiece, must differ from frame 0, so the knob
    // visibly turns.
    EXPECT_FALSE(uitest::sameBlock(knob, 0, 0, knob, 0, 19 * 42, 42, 42));
    EXPECT_FALSE(uitest::sameBlock(knob, 0, 0, knob, 0, 38 * 42, 42, 42));
    const juce::Image led = consoleimages::get(consoleimages::ledStrip);
    // LED frames are 5 pixels apart horizontally. Pixel (2, 2) of each later frame must differ
    // from frame 0's.
    for (int f = 1; f < 4; ++f)
        EXPECT_NE(argb(led, 2, 2), argb(led, 5 * f + 2, 2)) << f;
    const juce::Image lit = consoleimages::get(consoleimages::meterLit);
    const juce::Image unlit = consoleimages::get(consoleimages::meterUnlit);
    // At the same point, the lit meter is brighter than the unlit one.
    EXPECT_GT(lit.getPixelAt(5, 100).getBrightness(), unlit.getPixelAt(5, 100).getBrightness());
}

TEST_F(SkinTest, BlackTextFallsOnLightFields)
{
    // Alias and value boxes draw black text on a transparent background: the artwork must
    // be light there.
    const ConsoleSkin& s = skinFor("kolmar");
    // A field counts as light when its centre pixel's brightness is above 0.6.
    auto light = [](const juce::Image& image, R r)
    { return image.getPixelAt(r.getCentreX(), r.getCentreY()).getBrightness() > 0.6f; };
    EXPECT_TRUE(light(s.getInputStripImage(), s.getInputAliasBounds()));
    EXPECT_TRUE(light(s.getInputStripImage(), s.getMonitorValueBoxBounds()));
    const R panBox = s.getPanKnobBounds();
    // The pan knob's text box is the bottom 10 pixels of the knob bounds, the text box height
    // checked earlier.
    EXPECT_TRUE(light(s.getInputStripImage(),
                      R(panBox.getX(), panBox.getBottom() - 10, panBox.getWidth(), 10)));
    for (int side = 0; side < 2; ++side)
    {
        EXPECT_TRUE(light(s.getMasterPanelImage(), s.getMasterAliasBounds(side)));
        EXPECT_TRUE(light(s.getMasterPanelImage(), s.getMasterValueBoxBounds(side)));
        EXPECT_TRUE(light(s.getPlaybackPanelImage(), s.getPlaybackAliasBounds(side)));
        EXPECT_TRUE(light(s.getPlaybackPanelImage(), s.getPlaybackValueBoxBounds(side)));
    }
}
} // namespace
