// Master strips: the two outputs of the selected pair, their names, nominal switches and
// captions by output kind, a change followed to the device, session load and reset.
#include "tests/console/ui/StripTestSupport.h"

using namespace striptest;

namespace
{
// Each test builds its own master box after opening a profile.
class MasterStrips : public StripTest
{
protected:
    // Creates the box for the open host and page and runs refreshAll before returning it by
    // reference.
    MasterStripBox& build()
    {
        auto* box = new MasterStripBox(host.get(), &page);
        refreshAll();
        return *box;
    }
};

// Kind 0 is ANALOG, kinds 1 to 3 are DIGITAL and kind 5 is HEADPHONES. Every other kind checked,
// including 4, 6, 9 and 255, falls back to OUTPUT.
TEST(OutputTypeCaption, NamesEachKindOfOutput)
{
    const std::pair<int, const char*> cases[] = {{0, "ANALOG"},  {1, "DIGITAL"}, {2, "DIGITAL"},
                                                 {3, "DIGITAL"}, {4, "OUTPUT"},  {5, "HEADPHONES"},
                                                 {6, "OUTPUT"},  {9, "OUTPUT"},  {255, "OUTPUT"}};
    for (const auto& [kind, caption] : cases)
        EXPECT_EQ(juce::String(caption), outputTypeCaption(kind)) << kind;
}

// The header caption follows the kind of the pair shown. The upper labels stay "Out 1" and "Out 2"
// for every pair, and the gang switch takes the pair's first output as its channel.
TEST_F(MasterStrips, TheHeaderAndTheUpperLabelsFollowThePair)
{
    openWith("marrowick2"); // analog 2, S/PDIF 2, headphones 2
    MasterStripBox& box = build();
    auto* header = new MasterStripHdr(host.get(), &page);
    EXPECT_EQ(skin->getMasterHeaderBounds(), header->getBounds());
    EXPECT_EQ(skin->getMasterStripBoxBounds(), box.getBounds());
    const std::pair<int, const char*> pairs[] = {{0, "ANALOG"}, {2, "DIGITAL"}, {4, "HEADPHONES"}};
    for (const auto& [pair, caption] : pairs)
    {
        box.setPair(pair);
        header->setPair(pair);
        EXPECT_EQ(juce::String(caption), header->getCaption());
        EXPECT_EQ(juce::String("Out 1"), box.getUpperLabel(0)->getText());
        EXPECT_EQ(juce::String("Out 2"), box.getUpperLabel(1)->getText());
        EXPECT_EQ(juce::String("master upper label"), box.getUpperLabel(1)->getName());
        EXPECT_EQ(pair, box.getGang()->getChannel());
    }
    EXPECT_EQ(juce::String("master fader 1"), box.getFader(1)->getName());
    EXPECT_EQ(juce::String("master mute 0"), box.getMute(0)->getName());
    EXPECT_EQ(juce::String("out nominal 1"), box.getNominal(1)->getName());
    EXPECT_EQ(skin->getMasterFaderBounds(1), box.getFader(1)->getBounds());
    EXPECT_EQ(skin->getOutputMeterBounds(1), box.getMeter(1)->getBounds());

    // The caption is painted fitted into the header.
    const juce::Image image = render(*header);
    // (15, 15, 15) is the 0xFF0F0F0F background used across the look-and-feel.
    EXPECT_EQ(juce::Colour(15, 15, 15), image.getPixelAt(1, 1));
    bool white = false;
    // Any pixel brighter than 0.9 is taken as evidence that the caption was painted.
    for (int x = 0; x < image.getWidth() && !white; ++x)
        for (int y = 0; y < image.getHeight() && !white; ++y)
            white = image.getPixelAt(x, y).getBrightness() > 0.9f;
    EXPECT_TRUE(white);
}

// Default names are "Left" and "Right" for a single group of two, and otherwise "Out", the group
// letter and the number. An alias set before building replaces its default.
TEST_F(MasterStrips, NamesAreLeftAndRightOrTheGroupAndNumber)
{
    struct Case
    {
        const char* profile;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {"foreign", {"Left", "Right"}}, // one output group of two
        {"marrowick2", {"Out A1", "Out A2", "Out S1", "Out S2", "Out H1", "Out H2"}},
        {"vask4", {"Out A1", "Out A2", "Out A3", "Out A4", "Out H1", "Out H2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.profile);
        openWith(c.profile);
        state->setOutputAlias(3, "Mains R");
        MasterStripBox& box = build();
        for (std::size_t i = 0; i < c.names.size(); ++i)
        {
            // Only output 3 carries the alias set above; every other index must keep its default.
            const juce::String expected = i == 3 ? juce::String("Mains R") : c.names[i];
            EXPECT_EQ(expected, state->getOutputAlias(static_cast<int>(i))) << i;
        }
        EXPECT_EQ(juce::String(c.names[0]), box.getAlias(0)->getText());
        EXPECT_EQ(juce::String(c.names[1]), box.getAlias(1)->getText());
        if (c.names.size() > 2)
        {
            // A rename is stored for the output shown; the pair switch keeps it.
            box.getAlias(0)->setText("Mains L", juce::sendNotificationSync);
            // After the switch the alias labels show outputs 2 and 3, so label 1 reads the stored
            // "Mains R" and reports channel 3.
            box.setPair(2);
            EXPECT_EQ(juce::String("Mains L"), state->getOutputAlias(0));
            EXPECT_EQ(juce::String(c.names[2]), box.getAlias(0)->getText());
            EXPECT_EQ(juce::String("Mains R"), box.getAlias(1)->getText());
            EXPECT_EQ(3, box.getAlias(1)->getChannel());
        }
        // The window is closed before the next profile is opened.
        closeWindow();
    }
}

// Nominal switches are visible only while the pair shown is analog: pair 0 and pair 2 on this
// profile, but not pair 8.
TEST_F(MasterStrips, NominalSwitchesShowOnlyOnAnalogPairs)
{
    openWith("marrowick8"); // analog 8, digital 2
    MasterStripBox& box = build();
    ASSERT_NE(nullptr, box.getNominal(0));
    EXPECT_TRUE(box.getNominal(0)->isVisible());
    box.setPair(8);
    EXPECT_FALSE(box.getNominal(0)->isVisible());
    EXPECT_FALSE(box.getNominal(1)->isVisible());
    box.setPair(2);
    EXPECT_TRUE(box.getNominal(1)->isVisible());
    closeWindow();

    // A model whose first output is not analog starts with them hidden.
    openWith(withGroups("marrowick8", {{1, 2}, {0, 2}}, {{0, 2}}));
    // Here the starting pair is hidden, and it is the switch to pair 2 that shows it.
    MasterStripBox& digitalFirst = build();
    EXPECT_FALSE(digitalFirst.getNominal(0)->isVisible());
    digitalFirst.setPair(2);
    EXPECT_TRUE(digitalFirst.getNominal(0)->isVisible());
    closeWindow();

    // Without the switches there are none, and pair changes skip them.
    openWith("tessiv");
    MasterStripBox& none = build();
    EXPECT_EQ(nullptr, none.getNominal(0));
    // With no switches, getNominal gives nullptr and setPair still changes the pair.
    none.setPair(2);
    EXPECT_EQ(2, none.getPair());
}

// The right switch latches when clicked, but entry byte 1 of output 1 stays 0. Byte 0 of output 0
// becomes 2. Each click sends one setNominal carrying the byte stored for its output.
TEST_F(MasterStrips, AnOddOutputThatIsNotAnalogKeepsNoNominalLevel)
{
    // Output 0 analog, output 1 S/PDIF: the right switch shows but stores nothing.
    openWith(withGroups("marrowick8", {{0, 1}, {1, 1}}, {{0, 2}}));
    MasterStripBox& box = build();
    OutNominal& right = *box.getNominal(1);
    EXPECT_TRUE(right.isVisible());
    // Clears the record of commands, so only those from the clicks are counted later.
    sent();
    click(right);
    EXPECT_TRUE(right.getLatchedState());
    EXPECT_EQ(0, outputEntry(1, 1));
    click(*box.getNominal(0));
    EXPECT_EQ(2, outputEntry(0, 1));
    settle();
    const auto nominals = only(sent(), CatPhysOutput, setNominal);
    ASSERT_EQ(2u, nominals.size());
    EXPECT_EQ(1u, nominals[0].p0);
    EXPECT_EQ(0u, nominals[0].p1) << "the image's byte, which stayed 0";
    EXPECT_EQ(0u, nominals[1].p0);
    EXPECT_EQ(2u, nominals[1].p1);
}

// Switching pairs stores the fader's -3 dB for output 0 and shows outputs 4 and 5 as stored. The
// empty record afterwards shows that showing them sends nothing to the device.
TEST_F(MasterStrips, APairSwitchStoresTheShownOutputsAndShowsTheNewOnesWithoutSending)
{
    openWith("marrowick4");
    state->setOutputGain(4, -10.0f);
    state->setOutputGain(5, -20.0f);
    outputEntry(5, 0) = 1;
    MasterStripBox& box = build();
    drag(*box.getFader(0), -3.0);
    settle();
    sent();

    box.setPair(4);
    EXPECT_NEAR(-10.0, box.getFader(0)->getValue(), 1e-6);
    EXPECT_NEAR(-20.0, box.getFader(1)->getValue(), 1e-6);
    EXPECT_FALSE(box.getMute(0)->getToggleState());
    EXPECT_TRUE(box.getMute(1)->getToggleState());
    EXPECT_NEAR(-3.0f, state->getOutputGain(0), 1e-3);
    settle();
    EXPECT_TRUE(sent().empty());
}

// With pair 2 ganged, moving fader 0 from -20 to -10 (a change of +10) moves the partner from -26
// to -16. Clicking one mute sends mute for both outputs.
TEST_F(MasterStrips, AFaderMoveSendsItsOwnOutputAndTheGangedPartnerFollows)
{
    openWith("marrowick4");
    state->setOutputGanged(true, 2);
    MasterStripBox& box = build();
    box.setPair(2);
    EXPECT_TRUE(box.getGang()->getToggleState()) << "the stored gang bit of the pair";
    // These calls set the start values without any update message, so only the drag below counts
    // as a move.
    box.getFader(0)->setValue(-20.0, false, false);
    box.getFader(1)->setValue(-26.0, false, false);
    sent();

    drag(*box.getFader(0), -10.0);
    click(*box.getMute(1));
    settle();
    const auto commands = sent();
    const auto gains = only(commands, CatPhysOutput, setGain);
    ASSERT_EQ(2u, gains.size());
    EXPECT_EQ(2u, gains[0].p0);
    EXPECT_EQ(gainWord(-10.0), gains[0].p1);
    EXPECT_EQ(3u, gains[1].p0);
    EXPECT_EQ(gainWord(-16.0), gains[1].p1);
    EXPECT_EQ((std::vector<std::uint32_t>{2, 3}), channelsOf(commands, CatPhysOutput, setMute));
    EXPECT_EQ(1u, model().outputMute(2));
    EXPECT_EQ(gainWord(-16.0), model().outputGain(3));

    // The gang switch stores its state for the pair shown.
    click(*box.getGang());
    EXPECT_FALSE(state->isOutputGanged(2));
    drag(*box.getFader(1), -30.0);
    settle();
    EXPECT_EQ(std::vector<std::uint32_t>{3}, channelsOf(sent(), CatPhysOutput, setGain));
}

// Every output gets a distinct gain of -o dB, mute o & 1, and nominal 2 on outputs 0..7 only. The
// load must send all three commands for outputs 0..9 in order, and the model must end up holding
// each value.
TEST_F(MasterStrips, SessionLoadSendsEveryOutputOfEachSide)
{
    openWith("marrowick8"); // 10 outputs with nominal switches
    for (int o = 0; o < 10; ++o)
    {
        state->setOutputGain(o, -1.0f * static_cast<float>(o));
        outputEntry(o, 0) = static_cast<std::uint8_t>(o & 1);
        outputEntry(o, 1) = o < 8 ? 2 : 0;
    }
    build();
    sent();

    loadSession();
    settle();
    const auto commands = sent();
    EXPECT_EQ(range(10), channelsOf(commands, CatPhysOutput, setGain));
    EXPECT_EQ(range(10), channelsOf(commands, CatPhysOutput, setMute));
    EXPECT_EQ(range(10), channelsOf(commands, CatPhysOutput, setNominal));
    for (int o = 0; o < 10; ++o)
    {
        EXPECT_EQ(gainWord(-1.0 * o), model().outputGain(o)) << o;
        EXPECT_EQ(static_cast<std::uint32_t>(o & 1), model().outputMute(o)) << o;
        EXPECT_EQ(o < 8 ? 2u : 0u, model().outputNominal(o)) << o;
    }
}

// After the reset all 10 outputs read 0 dB in the state, both entry bytes are 0, the device holds
// gain word 0x01000000 with no mute, and both strips show the reset values.
TEST_F(MasterStrips, ResetPutsEveryOutputAtUnityUnmutedWithNominalOff)
{
    openWith("marrowick8");
    for (int o = 0; o < 10; ++o)
    {
        state->setOutputGain(o, -12.0f);
        outputEntry(o, 0) = 1;
        outputEntry(o, 1) = 2;
    }
    MasterStripBox& box = build();
    sent();

    resetAll();
    settle();
    const auto commands = sent();
    for (std::uint32_t command : {setGain, setMute, setNominal})
        EXPECT_EQ(range(10), channelsOf(commands, CatPhysOutput, command)) << command;
    for (int o = 0; o < 10; ++o)
    {
        EXPECT_NEAR(0.0f, state->getOutputGain(o), 1e-3) << o;
        EXPECT_EQ(0, outputEntry(o, 0)) << o;
        EXPECT_EQ(0, outputEntry(o, 1)) << o;
        EXPECT_EQ(0x01000000u, model().outputGain(o)) << o;
        EXPECT_EQ(0u, model().outputMute(o)) << o;
    }
    for (int s = 0; s < 2; ++s)
    {
        EXPECT_NEAR(0.0, box.getFader(s)->getValue(), 1e-6);
        EXPECT_FALSE(box.getMute(s)->getToggleState());
        EXPECT_FALSE(box.getNominal(s)->getToggleState());
    }
}

// With pair 2 selected, meter 0 must follow output 2 and not output 0, even though output 0 holds
// the largest value.
TEST_F(MasterStrips, MetersShowTheSelectedPair)
{
    openWith("marrowick4");
    MasterStripBox& box = build();
    box.setPair(2);
    model().setOutputMeter(2, 0x40000000);
    model().setOutputMeter(3, 0x01000000); // -42 dB
    model().setOutputMeter(0, 0x7FFFFFFF);
    // The poll is what brings the model's meter values in before updateMeters reads them.
    ASSERT_EQ(hwResultDone, device->poll());
    box.updateMeters();
    EXPECT_EQ(36, box.getMeter(0)->getEdge());
    EXPECT_EQ(147, box.getMeter(1)->getEdge());
}

// A read stores the device's gain word unchanged, including 0 and words with low bits set.
TEST_F(MasterStrips, AReadStoresTheDevicesGainWordAsItStands)
{
    openWith("marrowick4");
    MasterStripBox& box = build();
    for (const std::uint32_t word : {0x0u, 0x1u, 0x4188u, 0x010000FFu, 0x00FFFFFFu, 0x01000000u})
    {
        SCOPED_TRACE(word);
        ASSERT_EQ(hwResultDone, device->setOutputGainWord(1, word));
        // Queues a read for the output behind fader 1. settle and flushMessages both run before
        // the state is checked.
        host->thread->queueGet(box.getFader(1));
        settle();
        flushMessages();
        EXPECT_EQ(word, state->getOutputGainWord(1));
    }
}

// A read that succeeds updates the strip to -9 dB and mute on. A later read of -40 that the device
// refuses leaves the fader at -9.
TEST_F(MasterStrips, AFailedReadKeepsWhatTheStripShowed)
{
    openWith("marrowick4");
    MasterStripBox& box = build();
    ASSERT_EQ(hwResultDone, device->setOutputGain(1, -9.0f));
    ASSERT_EQ(hwResultDone, device->setOutputMute(1, 1));
    host->thread->queueGet(box.getFader(1));
    host->thread->queueGet(box.getMute(1));
    settle();
    flushMessages();
    EXPECT_NEAR(-9.0, box.getFader(1)->getValue(), 1e-6);
    EXPECT_TRUE(box.getMute(1)->getToggleState());
    EXPECT_EQ(0, outputEntry(1, 0)) << "a read leaves the mute's byte to the next store";

    ASSERT_EQ(hwResultDone, device->setOutputGain(1, -40.0f));
    // One refusal is injected for the next getGain on the physical output category, so only the
    // read below fails.
    driver().injectFault(id, {sim::Fault::Kind::deviceRefusal, 1,
                              sim::FaultTarget::hwCommand(CatPhysOutput, getGain)});
    host->thread->queueGet(box.getFader(1));
    settle();
    flushMessages();
    EXPECT_NEAR(-9.0, box.getFader(1)->getValue(), 1e-6);
}
} // namespace
