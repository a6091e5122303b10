// The read-only indicators: meter edges and partial repaints, activity LED frames, the MIDI
// panel's lights and the solo panel's count and blink.
#include "tests/console/ui/WidgetTestSupport.h"

#include "console/resources/ConsoleImages.h"

using namespace widgettest;

namespace
{
// The input meter as the strips make it: skin bounds and images.
class LevelMeter : public meter
{
public:
    // Takes its bounds and both images from the skin before `setup` attaches it to `parent`. The
    // tests read those same images back from the skin to check the painted rows.
    LevelMeter(const ConsoleSkin& skin, juce::Component& parent)
    {
        setBounds(skin.getInputMeterBounds());
        litImage = skin.getMeterLitImage();
        unlitImage = skin.getMeterUnlitImage();
        setup(&parent);
    }
};

// Gives the indicator tests their own suite name on top of the widget fixture's window, skin, host
// and device.
class IndicatorTest : public WidgetTest
{
};

TEST(MeterTables, EdgeForEveryLevel)
{
    // Each case gives a raw level, the dB that `levelToDb` must return, and the meter row that
    // `meterPixelTable` holds at index `-dB`. For example, 0x40000000 gives -6 dB, and entry 6 is
    // row 36. Levels 0 and 1 both fall to the -128 floor, which is row 191. 0x80000000 and
    // 0xFFFFFFFF read as 0 dB, the same as 0x7FFFFFFF.
    const struct
    {
        std::uint32_t level;
        int dB, edge;
    } cases[] = {
        {0, -128, 191},         {0x7FFFFFFF, 0, 0},     {0x40000000, -6, 36},
        {0x01000000, -42, 147}, {1, -128, 191},         {0x80000000, 0, 0},
        {0xFFFFFFFF, 0, 0},     {0x10000000, -18, 90},  {0x0B504F33, -21, 99},
        {0x00400000, -54, 165}, {0x00080000, -72, 191},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.dB, meter::levelToDb(c.level)) << std::hex << c.level;
        // The table is indexed by the negated dB, so every dB here lies in -128..0 and the table
        // has at least 129 entries.
        EXPECT_EQ(c.edge, meterPixelTable[static_cast<std::size_t>(-c.dB)]) << c.dB;
    }
    // The steps of the table where its slope changes.
    const std::pair<int, int> edges[] = {{12, 72},  {13, 75},  {24, 108}, {25, 110},
                                         {31, 128}, {32, 131}, {33, 131}, {41, 143},
                                         {42, 147}, {71, 189}, {72, 191}, {128, 191}};
    // Where two neighbouring indices share a row, as 32 and 33 do at 131, a one-dB step moves no
    // pixel. From 72 on, every entry stays at row 191.
    for (const auto& [index, edge] : edges)
        EXPECT_EQ(edge, meterPixelTable[static_cast<std::size_t>(index)]) << index;
}

// The frame index is the level's top byte with its highest bit masked off. So 0x80000000 gives
// index 0 and frame 0, and 0x81000000 gives index 1 and frame 1. Frame boundaries checked: index 0
// gives frame 0; 1 and 31 give 1; 32 and 89 give 2; 90 and 0x7F give 3.
TEST(MeterTables, LedFrameForEveryLevel)
{
    const struct
    {
        std::uint32_t level;
        int frame;
    } cases[] = {
        {0x01FFFFFF, 1}, {0x20000000, 2}, {90u << 24, 3}, {0x00FFFFFF, 0}, {0x80000000, 0},
        {0x81000000, 1}, {0xFF000000, 3}, {89u << 24, 2}, {31u << 24, 1},  {0x7FFFFFFF, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, ledFrameTable[(c.level >> 24) & 0x7F]) << std::hex << c.level;
}

TEST_F(IndicatorTest, MeterRepaintsOnlyTheBandBetweenTheOldAndTheNewEdge)
{
    open("marrowick2");
    auto* m = new LevelMeter(*skin, page);
    // 192 is one past the lowest row (191), so the meter shows no lit row at all.
    EXPECT_EQ(192, m->getEdge()) << "nothing lit before the first level";
    EXPECT_TRUE(m->isOpaque());
    bool clicks = true, childClicks = true;
    m->getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    // The recorder is attached after construction, so repaints made during `setup` are not
    // counted.
    RepaintRecorder& recorder = RepaintRecorder::attachTo(*m);

    m->setLevel(0x40000000); // -6 dB
    EXPECT_EQ(36, m->getEdge());
    ASSERT_EQ(1u, recorder.areas.size());
    // The first level repaints the top 36 rows, down to the new edge.
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 10, 36), recorder.areas[0]);

    // After a paint, rows 0..35 come from the unlit image and rows 36..191 (36 + 156 = 192) come
    // from the lit image.
    const juce::Image painted = render(*m);
    EXPECT_EQ(36, m->getPaintedEdge());
    EXPECT_TRUE(sameBlock(painted, 0, 0, skin->getMeterUnlitImage(), 0, 0, 10, 36));
    EXPECT_TRUE(sameBlock(painted, 0, 36, skin->getMeterLitImage(), 0, 36, 10, 156));

    // A level that maps to the same edge must not add a repaint.
    m->setLevel(0x40000001); // the same edge
    EXPECT_EQ(1u, recorder.areas.size());

    // Two levels arrive with no paint in between. Each band is measured from the painted edge, 36,
    // and not from the last edge set. -42 dB gives row 147, so the band is 36 + 111. Silence gives
    // row 191, so the band is 36 + 155.
    m->setLevel(0x01000000); // -42 dB
    m->setLevel(0);          // then silence, before any paint
    ASSERT_EQ(3u, recorder.areas.size());
    EXPECT_EQ(juce::Rectangle<int>(0, 36, 10, 111), recorder.areas[1]);
    EXPECT_EQ(juce::Rectangle<int>(0, 36, 10, 155), recorder.areas[2]);
    const juce::Image quiet = render(*m);
    EXPECT_TRUE(sameBlock(quiet, 0, 191, skin->getMeterLitImage(), 0, 191, 10, 1))
        << "the lowest row always shows lit";
}

TEST_F(IndicatorTest, ActivityLightShowsOneFrameOfTheLedStrip)
{
    open("marrowick2");
    auto* light = new ActivityLight;
    page.addAndMakeVisible(light);
    light->setBounds(0, 0, 5, 5);
    bool clicks = true, childClicks = true;
    light->getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    RepaintRecorder& recorder = RepaintRecorder::attachTo(*light);
    const juce::Image strip = consoleimages::get(consoleimages::ledStrip);
    // 20 pixels hold four frames of 5 pixels each, and frame n starts at x = 5n.
    ASSERT_EQ(20, strip.getWidth());

    // Before any level is set, the light shows frame 0.
    EXPECT_TRUE(sameBlock(render(*light), 0, 0, strip, 0, 0, 5, 5));
    // 0x30000000 stays on frame 2 like the step before it, so five steps should give four
    // repaints.
    const std::pair<std::uint32_t, int> steps[] = {
        {0x20000000, 2}, {0x30000000, 2}, {90u << 24, 3}, {0x01000000, 1}, {0, 0}};
    std::size_t repaints = 0;
    int shown = 0;
    for (const auto& [level, frame] : steps)
    {
        light->setLevel(level);
        EXPECT_EQ(frame, light->getFrame());
        // `shown` tracks the frame on screen and starts at 0, matching the unset light. A repaint
        // is expected only when the frame changes.
        repaints += frame != shown ? 1 : 0;
        shown = frame;
        EXPECT_EQ(repaints, recorder.areas.size()) << "a repaint only when the frame changes";
        EXPECT_TRUE(sameBlock(render(*light), 0, 0, strip, 5 * frame, 0, 5, 5)) << frame;
    }
}

// MIDI bits of the status word: port n in at bit 8 + 2n, out at bit 9 + 2n.
struct MidiCase
{
    const char* profile;
    std::uint32_t status;
    bool in, out;
};

// Runs the same panel test once for each `MidiCase` listed in the instantiation below.
class MidiPanelTest : public IndicatorTest, public ::testing::WithParamInterface<MidiCase>
{
};

TEST_P(MidiPanelTest, OneLightPerDirectionForThePortsTheDeviceHas)
{
    const MidiCase& c = GetParam();
    open(c.profile);
    auto* midi = new MidiStatus(host.get(), &page);
    EXPECT_EQ(skin->getMidiPanelBounds(), midi->getBounds());
    EXPECT_TRUE(midi->isOpaque());
    RepaintRecorder& recorder = RepaintRecorder::attachTo(*midi);
    // The status word travels from the model to the device on `device->poll`, and then from the
    // device to the panel on `midi->poll`.
    model().setPollStatus(c.status);
    ASSERT_EQ(hwResultDone, device->poll());
    midi->poll();
    EXPECT_EQ(1u, recorder.areas.size()) << "the first poll always differs";
    midi->poll();
    EXPECT_EQ(1u, recorder.areas.size()) << "no change, no repaint";

    // The expected picture is the panel image, with each LED drawn at its skin position only when
    // that direction should be lit.
    juce::Image panel, outLed, inLed;
    skin->getMidiImages(panel, outLed, inLed);
    juce::Image expected(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    {
        juce::Graphics g(expected);
        g.drawImageAt(panel, 0, 0);
        if (c.in)
            g.drawImageAt(inLed, skin->getMidiInLedPosition().x, skin->getMidiInLedPosition().y);
        if (c.out)
            g.drawImageAt(outLed, skin->getMidiOutLedPosition().x, skin->getMidiOutLedPosition().y);
    }
    EXPECT_TRUE(
        sameBlock(render(*midi), 0, 0, expected, 0, 0, expected.getWidth(), expected.getHeight()));
}

// On kestrane12, 1 << 10 is port 1 in and 1 << 9 is port 0 out, yet each lights the single in or
// out LED. 0xF00 sets in and out for ports 0 and 1.
INSTANTIATE_TEST_SUITE_P(Ports, MidiPanelTest,
                         ::testing::Values(MidiCase{"kestrane12", 0, false, false},
                                           MidiCase{"kestrane12", 1u << 10, true, false},
                                           MidiCase{"kestrane12", 1u << 9, false, true},
                                           MidiCase{"kestrane12", 0xF00, true, true},
                                           // One port each way: port 1's bits light nothing.
                                           MidiCase{"marrowick2", 1u << 10 | 1u << 11, false,
                                                    false},
                                           MidiCase{"marrowick2", 1u << 8, true, false}));

// Copies the foreign profile and reshapes it to one group of 8 inputs and one of 2 outputs. The
// solo tests assert the resulting caps before relying on them.
sim::Profile eightInTwoOut()
{
    sim::Profile p = *sim::findProfile("foreign");
    p.key = "eight-two";
    p.inputGroups = {{0, 8}};
    p.recordSingle = p.physicalInputs = 8;
    p.outputGroups = {{0, 2}};
    p.playbackSingle = p.physicalOutputs = p.mixerOutputs = 2;
    return p;
}

TEST_F(IndicatorTest, SoloPanelCountsMonitorAndPlaybackSolosAndBlinks)
{
    open(eightInTwoOut());
    ASSERT_EQ(8, device->getCaps().getRecordChannels());
    ASSERT_EQ(2, device->getCaps().getMixerOutputs());
    auto* solo = new RudeSolo(host.get(), &page);
    EXPECT_EQ(skin->getSoloPanelBounds(), solo->getBounds());
    EXPECT_EQ(0, solo->getSoloCount());

    // Flag value 2 is the solo bit and 1 is the mute bit. `|=` leaves any other bits in place.
    // Input 7 soloed on outputs 0 and 1 counts as two solos.
    monitorFlags(*state, 7, 0) |= 2;
    monitorFlags(*state, 7, 1) |= 2;
    monitorFlags(*state, 3, 1) |= 1; // a mute is no solo
    solo->recount();
    EXPECT_EQ(2, solo->getSoloCount());
    // A nonzero byte 1 in playback entry 1 counts as one more solo, so the count becomes 3.
    state->data()[image::playbackEntries + 1 * image::entryBytes + 1] = 1;
    solo->recount();
    EXPECT_EQ(3, solo->getSoloCount());

    // Dark for four steps from the start, then five lit and five dark, over and over.
    std::string pattern;
    for (int i = 0; i < 20; ++i)
    {
        solo->blinkStep();
        pattern += solo->isLit() ? '1' : '0';
    }
    // Traced step by step: steps 1–4 are dark, 5–9 lit, 10–14 dark, 15–19 lit, and step 20 dark
    // again.
    EXPECT_EQ("00001111100000111110", pattern);

    // The panel on its dark background, and the LED over it while lit.
    juce::Image dark(juce::Image::ARGB, solo->getWidth(), solo->getHeight(), true);
    {
        juce::Graphics g(dark);
        g.fillAll(juce::Colour(15, 15, 15));
        g.drawImageAt(skin->getSoloPanelImage(), 0, 0);
    }
    juce::Image lit = dark.createCopy();
    {
        juce::Graphics g(lit);
        g.drawImageAt(skin->getSoloLedImage(), skin->getSoloLedPosition().x,
                      skin->getSoloLedPosition().y);
    }
    // After the 20 steps above the LED is dark, so the panel must match the dark picture.
    EXPECT_FALSE(solo->isLit());
    EXPECT_TRUE(sameBlock(render(*solo), 0, 0, dark, 0, 0, dark.getWidth(), dark.getHeight()));
    while (!solo->isLit())
        solo->blinkStep();
    EXPECT_TRUE(sameBlock(render(*solo), 0, 0, lit, 0, 0, lit.getWidth(), lit.getHeight()));

    // With no solo left the blink stands still and nothing repaints.
    std::memset(state->data() + image::monitorFlags, 0, 40 * 40);
    state->data()[image::playbackEntries + 1 * image::entryBytes + 1] = 0;
    solo->recount();
    // Drains the repaint that the recount queued, so the recorder sees only what `blinkStep`
    // causes.
    flushMessages();
    RepaintRecorder& recorder = RepaintRecorder::attachTo(*solo);
    const int blink = solo->getBlink();
    solo->blinkStep();
    EXPECT_EQ(blink, solo->getBlink());
    EXPECT_TRUE(recorder.areas.empty());
    EXPECT_FALSE(solo->isLit());
}

// Recounts the solo panel on the hwthread, as a solo control does after a device write.
struct SoloWriter : HwCtrl
{
    // Keeps a reference to the panel. The panel must outlive the writer.
    SoloWriter(ControlHost* host, RudeSolo& panel) : HwCtrl(host), solo(panel) {}
    void doSet() override { solo.recount(); }
    RudeSolo& solo;
};

TEST_F(IndicatorTest, SoloRecountOnTheHwthreadRepaintsOnTheMessageThread)
{
    open(eightInTwoOut());
    auto* solo = new RudeSolo(host.get(), &page);
    // Delivers repaints still pending from construction before the recorder is attached.
    flushMessages();
    RepaintRecorder& recorder = RepaintRecorder::attachTo(*solo);
    SoloWriter writer(host.get(), *solo);
    // Byte 1 of the first playback entry makes exactly one solo.
    state->data()[image::playbackEntries + 1] = 1;
    host->thread->queueSet(&writer);
    // Lets the hwthread run the writer's `doSet`, which recounts off the message thread.
    settle();
    EXPECT_EQ(1, solo->getSoloCount());
    EXPECT_TRUE(recorder.areas.empty()) << "the thread never paints";
    flushMessages();
    // The repaint arrives only once the message queue is flushed.
    EXPECT_EQ(1u, recorder.areas.size());
    host->controls = writer.getNextControl();
}

TEST_F(IndicatorTest, SoloCountStaysInsideTheImageOnDevicesWithMoreChannels)
{
    // 64 inputs and 32 mixer outputs: the image has cells for 40 x 40.
    open("wide64");
    // The device has more record channels than the image has rows, so a count that walked by the
    // device's size would read past the flags.
    ASSERT_GT(device->getCaps().getRecordChannels(), image::channels);
    // Bytes right after the monitor flags (the first playback entry's name) that a count
    // past input 39 would take for solo bits.
    state->setPlayAlias(0, "zzzzzzzz");
    // Cell (39, 31) is the last input row inside the image. A count of 1 shows that the bytes
    // after it were not read as solo bits.
    monitorFlags(*state, 39, 31) = 2;
    auto* solo = new RudeSolo(host.get(), &page);
    EXPECT_EQ(1, solo->getSoloCount());
}
} // namespace
