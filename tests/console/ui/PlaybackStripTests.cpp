// Playback strips: header and names by the device's outputs, channel switches that read the
// device again, level and mute through the system-volume object on both Windows paths and
// changes made in Windows coming back, session load and reset.
#include "tests/console/ui/StripTestSupport.h"

using namespace striptest;

namespace
{
// Fixture for the playback strip box. build() makes the box and its header on the shared page and
// then calls refreshAll(), so the checks see both after the refresh. The accessors reach a control
// by strip index, 0 or 1, not by channel number; which channels the strips show depends on the
// last showChannels().
class PlaybackStrips : public StripTest
{
protected:
    DirectPlayStripBox& build()
    {
        // The box and the header are both given the host and the page. The fixture keeps only a
        // reference and a pointer to them and never deletes either.
        auto* box = new DirectPlayStripBox(host.get(), &page);
        header = new PlayStripHdr(host.get(), &page);
        // This runs after both objects exist, so the header text and the strip aliases checked by
        // the tests are the refreshed ones.
        refreshAll();
        return *box;
    }
    PlayFader& fader(DirectPlayStripBox& box, int s) { return *box.getStrip(s)->getFader(); }
    PlayMute& mute(DirectPlayStripBox& box, int s) { return *box.getStrip(s)->getMute(); }
    PlaySolo& solo(DirectPlayStripBox& box, int s) { return *box.getStrip(s)->getSolo(); }

    // The driver's simulation of the Windows system volume, which the tests use to change level
    // and mute the way a user would in Windows.
    sim::OsVolume& os() { return driver().osVolume(); }

    // Set again by each build(). A second build after closeWindow(), as in the first test,
    // replaces the pointer.
    PlayStripHdr* header = nullptr;
};

TEST_F(PlaybackStrips, HeaderAndDefaultNamesFollowTheOutputGroups)
{
    // With a single pair of outputs, the strips get the plain Left and Right names.
    openWith("foreign"); // one output group of two
    DirectPlayStripBox& single = build();
    EXPECT_EQ(juce::String("PLAYBACK"), header->getText());
    EXPECT_EQ(juce::String("play strip hdr"), header->getName());
    EXPECT_EQ(juce::String("Left"), single.getStrip(0)->getAlias()->getText());
    EXPECT_EQ(juce::String("Right"), single.getStrip(1)->getAlias()->getText());
    closeWindow();

    openWith("marrowick2"); // analog 2, S/PDIF 2, headphones 2
    DirectPlayStripBox& box = build();
    EXPECT_EQ(juce::String("ANALOG"), header->getText());
    // Default aliases indexed by channel: 0 and 1 are analog, 2 and 3 are S/PDIF, and 4 and 5 are
    // headphones.
    const char* names[] = {"Play A1", "Play A2", "Play S1", "Play S2", "Play H1", "Play H2"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(juce::String(names[i]), state->getPlayAlias(i)) << i;
    // The box and the header are switched separately, each to channel 4. Strip 0 then shows
    // channel 4, whose alias is "Play H1".
    box.showChannels(4);
    header->setPair(4);
    EXPECT_EQ(juce::String("HEADPHONES"), header->getText());
    EXPECT_EQ(juce::String("Play H1"), box.getStrip(0)->getAlias()->getText());
    EXPECT_EQ(juce::String("play strip box"), box.getName());
    EXPECT_EQ(juce::String("play fader 1"), fader(box, 1).getName());
    EXPECT_EQ(juce::String("play mute 0"), mute(box, 0).getName());
    // The solo's name starts with a capital "Play", unlike the fader and mute names, and the check
    // holds that exact spelling.
    EXPECT_EQ(juce::String("Play solo 1"), solo(box, 1).getName());
    EXPECT_EQ(skin->getPlaybackFaderBounds(1), fader(box, 1).getBounds());
    EXPECT_EQ(skin->getPlaybackSoloBounds(1), solo(box, 1).getBounds());
    // Strip 1's upper label sits at strip 0's label bounds moved right by one strip pitch.
    EXPECT_EQ(skin->getPlaybackLabelBounds().translated(skin->getStripPitch(), 0),
              box.getStrip(1)->getUpperLabel()->getBounds());
    EXPECT_NE(nullptr, dynamic_cast<PlaySliderLookAndFeel*>(&fader(box, 0).getLookAndFeel()));
}

TEST_F(PlaybackStrips, SelectingAPairReadsTheFadersFromTheDevice)
{
    openWith("marrowick2");
    // Column 0 of an image entry is the channel's mute and column 1 is its solo. So this sets
    // channel 2 muted and channel 3 soloed.
    playbackEntry(2, 0) = 1;
    playbackEntry(3, 1) = 1;
    state->setPlayAlias(3, "Click");
    DirectPlayStripBox& box = build();
    // The device gains are set apart from the stored state, so the later values show whether the
    // faders were read from the device.
    model().setPlaybackGain(2, gainWord(-9.0));
    model().setPlaybackGain(3, gainWord(-15.0));
    // Channel 0 is moved to -4 dB and sent. The trailing sent() drains the command log, so the
    // check after the switch sees only the switch's commands.
    drag(fader(box, 0), -4.0);
    settle();
    sent();

    box.showChannels(2);
    EXPECT_EQ(2, box.getPair());
    EXPECT_EQ(2, box.getStrip(0)->getChannel());
    EXPECT_EQ(juce::String("3"), box.getStrip(0)->getUpperLabel()->getText());
    EXPECT_EQ(juce::String("4"), box.getStrip(1)->getUpperLabel()->getText());
    EXPECT_EQ(juce::String("Click"), box.getStrip(1)->getAlias()->getText());
    EXPECT_EQ(2, box.getStrip(0)->getGang()->getChannel());
    // Mutes and solos show the image; the faders wait for the device.
    EXPECT_TRUE(mute(box, 0).getToggleState());
    EXPECT_TRUE(solo(box, 1).getToggleState());
    EXPECT_NEAR(-4.0f, state->getPlaybackGain(0), 1e-3) << "the old channel keeps its value";
    settle();
    // The switch reads one gain from the device for each channel of the new pair, channel 2 first.
    EXPECT_EQ((std::vector<std::uint32_t>{2, 3}), channelsOf(sent(), CatPlaybackMix, getGain));
    // The replies are delivered as messages. Until they are flushed, the faders still show the old
    // values.
    flushMessages();
    EXPECT_NEAR(-9.0, fader(box, 0).getValue(), 1e-6);
    EXPECT_NEAR(-15.0, fader(box, 1).getValue(), 1e-6);
    EXPECT_NEAR(-15.0f, state->getPlaybackGain(3), 1e-3);

    // A failed read leaves the fader showing what it showed.
    driver().injectFault(id, {sim::Fault::Kind::deviceRefusal, 1,
                              sim::FaultTarget::hwCommand(CatPlaybackMix, getGain), 2});
    box.showChannels(0);
    settle();
    flushMessages();
    EXPECT_NEAR(-9.0, fader(box, 0).getValue(), 1e-6);
}

TEST_F(PlaybackStrips, ASecondSwitchBeforeTheReadLeavesThePairPassedOver)
{
    openWith("marrowick2");
    for (int c : {2, 3})
    {
        // State and device agree for channels 2 and 3, so a reply stored under the wrong channel
        // would show as a changed value below.
        state->setPlaybackGain(c, c == 2 ? -9.0f : -15.0f);
        model().setPlaybackGain(c, gainWord(c == 2 ? -9.0 : -15.0));
    }
    DirectPlayStripBox& box = build();
    drag(fader(box, 0), -4.0);
    settle();

    // The faders still show channels 0 and 1, whichever read of channels 2 and 3 has run.
    box.showChannels(2);
    // The second switch comes before any reply has been handled. Replies for pair 2 that arrive
    // while pair 4 is shown must not be written into channel 0 or 1, and channels 2 and 3 must
    // keep their values.
    box.showChannels(4);
    settle();
    flushMessages();
    EXPECT_NEAR(-4.0f, state->getPlaybackGain(0), 1e-3);
    EXPECT_NEAR(-9.0f, state->getPlaybackGain(2), 1e-3);
    EXPECT_NEAR(-15.0f, state->getPlaybackGain(3), 1e-3);
}

TEST_F(PlaybackStrips, LevelAndMuteGoThroughTheSystemVolume)
{
    // The same checks run for both system-volume paths. closeWindow() at the end of each pass lets
    // the next pass open a fresh window.
    for (bool vista : {true, false})
    {
        SCOPED_TRACE(vista ? "Vista and later" : "before Vista");
        openWith("marrowick2", vista);
        DirectPlayStripBox& box = build();
        box.showChannels(2);
        settle();
        flushMessages();
        // Drains the gain reads caused by the switch, so the log below holds only what the drag
        // sent.
        sent();

        drag(fader(box, 1), -10.0);
        settle();
        // On either path the device ends up holding -10 dB for channel 3, which is strip 1 of pair
        // 2.
        EXPECT_EQ(gainWord(-10.0), model().playbackGain(3));
        // From Vista on the endpoint carries it and the driver sets the device; before, the
        // object sends the device command.
        const auto gains = only(sent(), CatPlaybackMix, setGain);
        if (vista)
        {
            EXPECT_TRUE(gains.empty());
            EXPECT_NEAR(-10.0f, sim::dbOfGainWord(model().playbackGain(3)), 1e-3);
        }
        else
        {
            ASSERT_EQ(1u, gains.size());
            // p0 carries the channel and p1 the gain word.
            EXPECT_EQ(3u, gains[0].p0);
            EXPECT_EQ(gainWord(-10.0), gains[0].p1);
        }

        click(mute(box, 0));
        settle();
        // Strip 0 shows channel 2, so clicking its mute sets channel 2's mute.
        EXPECT_EQ(1u, model().playbackMute(2));
        // The endpoint's mute is the pair's: it comes back and both mutes read it.
        if (vista)
        {
            EXPECT_EQ(1u, model().playbackMute(3));
            // pumpUntil keeps delivering messages until the condition holds or it gives up, and
            // returns whether the condition held.
            EXPECT_TRUE(pumpUntil([&] { return mute(box, 1).getToggleState(); }));
        }
        else
        {
            // Before Vista only the clicked channel is muted, and its partner stays unmuted.
            EXPECT_EQ(0u, model().playbackMute(3));
        }
        closeWindow();
    }
}

TEST_F(PlaybackStrips, AChangeMadeInWindowsMovesTheFaderShowingThatChannel)
{
    for (bool vista : {true, false})
    {
        SCOPED_TRACE(vista ? "Vista and later" : "before Vista");
        openWith("marrowick2", vista);
        DirectPlayStripBox& box = build();
        box.showChannels(2);
        settle();
        flushMessages();

        // ASSERT, because the wait that follows depends on the change having been made.
        ASSERT_TRUE(os().userSetVolume(id, 2, -20.0f));
        EXPECT_TRUE(pumpUntil([&] { return std::abs(fader(box, 0).getValue() + 20.0) < 1e-6; }))
            << fader(box, 0).getValue();
        // A change made in Windows also lands in the stored state, not only on the fader.
        EXPECT_NEAR(-20.0f, state->getPlaybackGain(2), 1e-3);

        ASSERT_TRUE(os().userSetMute(id, 3, true));
        EXPECT_TRUE(pumpUntil([&] { return mute(box, 1).getToggleState(); }));
        // The image's byte follows at the next store.
        box.showChannels(0);
        // Once pair 0 is shown, channel 3's mute column in the image is nonzero.
        EXPECT_NE(0, playbackEntry(3, 0));
        closeWindow();
    }
}

TEST_F(PlaybackStrips, GangedStripsFollowEachOther)
{
    // The path before Vista is used so that the object sends the setGain commands itself and they
    // appear in sent().
    openWith("marrowick2", false);
    // The gang bit of pair 0 is set before build, so the shared switch starts on.
    state->setPlaybackGanged(true, 0);
    DirectPlayStripBox& box = build();
    PlayGang& gang = *box.getStrip(0)->getGang();
    // Both strips of a pair share one gang switch.
    EXPECT_EQ(&gang, box.getStrip(1)->getGang());
    EXPECT_TRUE(gang.getToggleState());
    EXPECT_EQ(skin->getPlaybackGangBounds(), gang.getBounds());
    // The faders start 6 dB apart, at -10 and -4 dB.
    fader(box, 0).setValue(-10.0, false, false);
    fader(box, 1).setValue(-4.0, false, false);
    sent();

    drag(fader(box, 0), -20.0);
    // A ganged drag moves the partner by the same step. Fader 0 goes from -10 to -20, a step of
    // -10 dB, so fader 1 goes from -4 to -14.
    EXPECT_NEAR(-14.0, fader(box, 1).getValue(), 1e-6);
    click(solo(box, 1));
    // Soloing strip 1 also latches strip 0's solo.
    EXPECT_TRUE(solo(box, 0).getLatchedState());
    settle();
    const auto commands = sent();
    // The gang sends one setGain and one setSolo for each channel of the pair, channel 0 first.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), channelsOf(commands, CatPlaybackMix, setGain));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), channelsOf(commands, CatPlaybackMix, setSolo));
    EXPECT_EQ(1u, model().playbackSolo(0));

    // A pair whose gang bit is clear shows the switch off.
    box.showChannels(2);
    // Pair 2's gang bit is clear, and the shared switch follows the pair now shown.
    EXPECT_FALSE(gang.getToggleState());
    click(gang);
    EXPECT_TRUE(state->isPlaybackGanged(2));
    EXPECT_TRUE(state->isPlaybackGanged(0)) << "the first pair keeps its bit";
}

TEST_F(PlaybackStrips, SessionLoadResendsEverySameSideChannel)
{
    // The path before Vista is used, so every resent command is visible in the log.
    openWith("marrowick4", false); // 8 mixer outputs
    for (int c = 0; c < 8; ++c)
    {
        // The gains run 0, -2, … -14 dB. Channels 0, 3 and 6 are muted, and only channel 5 is
        // soloed.
        state->setPlaybackGain(c, -2.0f * static_cast<float>(c));
        playbackEntry(c, 0) = static_cast<std::uint8_t>(c % 3 == 0);
        playbackEntry(c, 1) = static_cast<std::uint8_t>(c == 5);
    }
    build();
    sent();

    loadSession();
    settle();
    const auto commands = sent();
    for (std::uint32_t command : {setGain, setMute, setSolo})
        EXPECT_EQ(range(8), channelsOf(commands, CatPlaybackMix, command)) << command;
    for (int c = 0; c < 8; ++c)
    {
        // For example, channel 3 must hold gainWord(-6.0).
        EXPECT_EQ(gainWord(-2.0 * c), model().playbackGain(c)) << c;
        EXPECT_EQ(c % 3 == 0 ? 1u : 0u, model().playbackMute(c)) << c;
        EXPECT_EQ(c == 5 ? 1u : 0u, model().playbackSolo(c)) << c;
    }
}

TEST_F(PlaybackStrips, ResetPutsEveryChannelAtUnityUnmutedWithSoloOff)
{
    openWith("marrowick4", false);
    for (int c = 0; c < 8; ++c)
    {
        state->setPlaybackGain(c, -30.0f);
        playbackEntry(c, 0) = 1;
        playbackEntry(c, 1) = 1;
    }
    DirectPlayStripBox& box = build();
    // The solo indicator counts soloed channels. All eight were set soloed above, so it starts at
    // 8.
    auto* solos = new RudeSolo(host.get(), &page);
    box.setSoloIndicator(solos);
    EXPECT_EQ(8, solos->getSoloCount());
    sent();

    resetAll();
    settle();
    flushMessages();
    const auto commands = sent();
    // Both faders and both mutes reset every channel; each solo its own side.
    std::vector<std::uint32_t> twice;
    // Builds the channel list 0, 0, 1, 1, … 7, 7, one entry for each strip that resets the
    // channel.
    for (std::uint32_t c : range(8))
    {
        twice.push_back(c);
        twice.push_back(c);
    }
    EXPECT_EQ(twice, channelsOf(commands, CatPlaybackMix, setGain));
    EXPECT_EQ(twice, channelsOf(commands, CatPlaybackMix, setMute));
    EXPECT_EQ(range(8), channelsOf(commands, CatPlaybackMix, setSolo));
    for (int c = 0; c < 8; ++c)
    {
        EXPECT_EQ(0x01000000u, model().playbackGain(c)) << c;
        // After the reset, no channel stays muted or soloed on the device.
        EXPECT_EQ(0u, model().playbackMute(c)) << c;
        EXPECT_EQ(0u, model().playbackSolo(c)) << c;
    }
    EXPECT_NEAR(0.0, fader(box, 1).getValue(), 1e-6);
    EXPECT_FALSE(mute(box, 0).getToggleState());
    // The indicator follows the reset down to no soloed channel.
    EXPECT_EQ(0, solos->getSoloCount());
}
} // namespace
