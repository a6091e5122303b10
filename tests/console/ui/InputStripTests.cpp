// Input strips and the monitor mix: the strips each device gets, a control change followed
// to the device request, pairs and banks, gangs, ctrl-click, reset, names, paging, meters.
#include "tests/console/ui/StripTestSupport.h"

using namespace striptest;

namespace
{
// The strip tests' fixture. `build` makes the input box on the page, and `gangsIn` counts its gang
// switches.
class InputStrips : public StripTest
{
protected:
    // Calls `refreshAll` after construction, so every strip shows the state image before the test
    // looks at it.
    instripbox& build()
    {
        auto* box = new instripbox(host.get(), &page);
        refreshAll();
        return *box;
    }

    // Gang switches are children of the box rather than of the strips, so they are counted among
    // the box's direct children by component name.
    static int gangsIn(juce::Component& box)
    {
        int n = 0;
        for (auto* child : box.getChildren())
            n += child->getName() == Gang::componentName ? 1 : 0;
        return n;
    }
};

// Each profile is checked for its strip count, the gang switches on even strips of ganged pairs,
// the nominal switches, the upper label texts and the paging arrows.
TEST_F(InputStrips, EachDeviceGetsItsStripsGangsAndSwitches)
{
    struct Case
    {
        const char* profile;
        int strips;
        std::vector<int> gangedPairs; // even inputs with a gang switch
        bool nominal;
        bool arrows;
        std::vector<const char*> upperLabels; // "" for none
    };
    const Case cases[] = {
        {"marrowick2", 4, {0, 2}, true, false, {"1", "2", "1", "2"}},
        {"marrowick8",
         10,
         {0, 2, 4, 6, 8},
         true,
         false,
         {"1", "2", "3", "4", "5", "6", "7", "8", "1", "2"}},
        // Guitar and piezo are groups of one; strings get no gang and count down.
        {"kolmar", 8, {0}, false, false, {"", "", "6", "5", "4", "3", "2", "1"}},
        // Nine inputs: the last has no partner and no switch.
        {"ambrell", 9, {6}, false, false, {"6", "5", "4", "3", "2", "1", "", "1", "2"}},
        {"vask12", 14, {0, 2, 4, 6, 8, 10, 12}, true, true, {}},
        // 30 inputs: the design holds 16. Its model has the switches whatever the flags say.
        {"kestrane12", 16, {0, 2, 4, 6, 8, 10, 12, 14}, true, true, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.profile);
        openWith(c.profile);
        instripbox& box = build();
        ASSERT_EQ(c.strips, box.getNumStrips());
        // The strip table ends right after the last strip, so one index past it gives null.
        EXPECT_EQ(nullptr, box.getStripInTable(c.strips));
        EXPECT_EQ(static_cast<int>(c.gangedPairs.size()), gangsIn(box));
        for (int i = 0; i < c.strips; ++i)
        {
            instrip* strip = box.getStrip(i);
            ASSERT_NE(nullptr, strip);
            EXPECT_EQ(strip, box.getStripInTable(i));
            EXPECT_EQ(&box, strip->getParentComponent());
            // `i & ~1` rounds down to the pair's even input (5 becomes 4). Only that even strip
            // carries the switch.
            const bool ganged = std::count(c.gangedPairs.begin(), c.gangedPairs.end(), i & ~1) > 0;
            EXPECT_EQ(ganged && (i & 1) == 0, strip->getGangSwitch() != nullptr) << i;
            EXPECT_EQ(c.nominal, strip->getNominal() != nullptr) << i;
            if (!c.upperLabels.empty())
            {
                const juce::String expected = c.upperLabels[static_cast<std::size_t>(i)];
                juce::Label* label = strip->getUpperLabel();
                EXPECT_EQ(expected.isEmpty(), label == nullptr) << i;
                if (label != nullptr)
                {
                    EXPECT_EQ(expected, label->getText()) << i;
                }
            }
        }
        // Only the profiles with more strips than one page holds get arrows. There are at most
        // two, so index 2 is always null.
        EXPECT_EQ(c.arrows, box.getHeader()->getArrow(0) != nullptr);
        EXPECT_EQ(c.arrows, box.getHeader()->getArrow(1) != nullptr);
        EXPECT_EQ(nullptr, box.getHeader()->getArrow(2));

        // The names the window and the session refresh find them by.
        instrip* s1 = box.getStrip(1);
        EXPECT_EQ(juce::String("mon fader 1"), s1->getFader()->getName());
        EXPECT_EQ(juce::String("mon solo 1"), s1->getMonSolo()->getName());
        EXPECT_EQ(juce::String("mon mute"), s1->getMonMute()->getName());
        EXPECT_EQ(juce::String("alias"), s1->getAlias()->getName());
        EXPECT_EQ(juce::String("pan"), s1->getPanKnob()->getName());
        if (s1->getNominal() != nullptr)
        {
            EXPECT_EQ(juce::String("in nominal 1"), s1->getNominal()->getName());
        }
        if (s1->getUpperLabel() != nullptr)
        {
            EXPECT_EQ(juce::String("upper label 1"), s1->getUpperLabel()->getName());
        }

        // The window is closed between cases, so the next profile opens fresh.
        closeWindow();
    }
}

TEST_F(InputStrips, GroupLabelsNameTheGroupsInCapitals)
{
    openWith("marrowick8");
    instripbox& box = build();
    instriphdrs& header = *box.getHeader();
    ASSERT_EQ(2, header.getNumGroupLabels());
    EXPECT_EQ(juce::String("ANALOG"), header.getGroupLabel(0)->getText());
    EXPECT_EQ(juce::String("DIGITAL"), header.getGroupLabel(1)->getText());
    EXPECT_EQ(juce::String("input group label"), header.getGroupLabel(0)->getName());
    // One strip wide, centred over the group's strips.
    const int p = skin->getStripPitch();
    // x = (8p - p) / 2 centres the one-strip-wide label over the 8 analog strips. y = (41 - 24) /
    // 2 = 8 centres the 24-pixel label in the header height.
    EXPECT_EQ(juce::Rectangle<int>((8 * p - p) / 2, (41 - 24) / 2, p, 24),
              header.getGroupLabel(0)->getBounds());
    // The digital group starts at 8p and spans 2 strips, so its label sits at 8p + (2p - p) / 2.
    EXPECT_EQ(8 * p + (2 * p - p) / 2, header.getGroupLabel(1)->getX());
}

TEST_F(InputStrips, AFaderMoveOnPairTwoSendsOneCommandToTheEvenOutput)
{
    openWith("marrowick8");
    instripbox& box = build();
    // Bank 4 makes every strip drive outputs 4 and 5. `sent` drains anything queued so far.
    box.setBank(4);
    sent();

    drag(*box.getStrip(3)->getFader(), -12.0);
    EXPECT_NEAR(-12.0f, state->getMonitorGain(3, 4), 1e-3);
    EXPECT_NEAR(-12.0f, state->getMonitorGain(3, 5), 1e-3) << "both cells of the pair";
    settle();
    // Both image cells change, but only one command goes out, addressed to the even output 4.
    EXPECT_EQ((std::vector<Command>{{CatMonitorMix, monSetGain, 3, 4, gainWord(-12.0)}}), sent());
    EXPECT_EQ(gainWord(-12.0), model().monitorGain(3, 4));

    // The pan writes both bytes and is sent to the even output too.
    box.getStrip(3)->getPanKnob()->juce::Slider::setValue(0.75, juce::sendNotificationSync);
    EXPECT_EQ(state->getMonitorPan(3, 4), state->getMonitorPan(3, 5));
    settle();
    const auto pans = only(sent(), CatMonitorMix, monSetPan);
    ASSERT_EQ(1u, pans.size());
    EXPECT_EQ(4u, pans[0].p1);
    EXPECT_EQ(floatToPan(0.75f), pans[0].p2);
}

// A bank switch writes the current values into the old pair and loads the new pair's values into
// the strip. It sends nothing.
TEST_F(InputStrips, BankSwitchStoresThePairShownAndShowsTheNewOneWithoutSending)
{
    openWith("marrowick4");
    state->setMonitorGain(2, 6, -30.0f);
    state->setMonitorPan(2, 6, 0.25f);
    // Flag value 3 is both bits, mute 1 plus solo 2.
    monitorFlags(*state, 2, 6) = 3; // muted and soloed
    instripbox& box = build();
    instrip& strip = *box.getStrip(2);
    drag(*strip.getFader(), -6.0);
    settle();
    sent();

    box.setBank(6);
    EXPECT_EQ(6, strip.getBank());
    EXPECT_NEAR(-30.0, strip.getFader()->getValue(), 1e-6);
    EXPECT_EQ(juce::String("-30.0"), strip.getFader()->getTextBox()->getText());
    // The pan is compared within 1/255 because it is stored in a byte.
    EXPECT_NEAR(0.25, strip.getPanKnob()->getValue(), 1.0 / 255);
    EXPECT_TRUE(strip.getMonMute()->getLatchedState());
    EXPECT_TRUE(strip.getMonSolo()->getToggleState());
    EXPECT_NEAR(-6.0f, state->getMonitorGain(2, 0), 1e-3) << "the old pair keeps what it showed";
    EXPECT_NEAR(-6.0f, state->getMonitorGain(2, 1), 1e-3);
    settle();
    EXPECT_TRUE(sent().empty());

    // A move now goes to the new pair only.
    drag(*strip.getFader(), -20.0);
    settle();
    EXPECT_EQ((std::vector<Command>{{CatMonitorMix, monSetGain, 2, 6, gainWord(-20.0)}}), sent());
}

TEST_F(InputStrips, AGainTheFaderCannotShowStaysUntilTheUserSetsOne)
{
    openWith("marrowick4");
    // Reads input 1's gain word for an output. Cells are 4 bytes each, in rows of
    // `image::channels`.
    auto word = [&](int output)
    { return state->getWord(image::monitorGain + 4 * (1 * image::channels + output)); };
    // Input 1: -inf on pair 0 with an odd output of its own, below -60 dB on pair 2.
    const std::uint32_t stored[] = {0, 0x00800000, 0x4188, 0x4188};
    for (int o = 0; o < 4; ++o)
        state->setWord(image::monitorGain + 4 * (1 * image::channels + o), stored[o]);
    instripbox& box = build();
    monfader& f = *box.getStrip(1)->getFader();
    // Words below the fader's range show as its floor, -60.0.
    EXPECT_EQ(juce::String("-60.0"), f.getTextBox()->getText());
    box.setBank(2);
    EXPECT_EQ(juce::String("-60.0"), f.getTextBox()->getText());
    // Switching away and back must leave every stored word untouched and send nothing, even though
    // the fader could only show -60.
    box.setBank(0);
    settle();
    for (int o = 0; o < 4; ++o)
        EXPECT_EQ(stored[o], word(o)) << o;
    EXPECT_TRUE(sent().empty());

    // A value the user sets is stored, the one shown too, and goes with the next switch.
    f.getTextBox()->setText("-60", juce::dontSendNotification);
    // The edit stores -60 dB in both cells of pair 0 and sends it to output 0. The next bank
    // switch keeps that value for pair 0 and leaves pair 2's words as they were.
    f.getTextBox()->textWasEdited();
    settle();
    EXPECT_EQ(gainWord(-60.0), word(0));
    EXPECT_EQ(gainWord(-60.0), word(1));
    EXPECT_EQ((std::vector<Command>{{CatMonitorMix, monSetGain, 1, 0, gainWord(-60.0)}}), sent());
    box.setBank(2);
    EXPECT_EQ(gainWord(-60.0), word(0));
    EXPECT_EQ(stored[2], word(2));
    EXPECT_EQ(stored[3], word(3));
}

TEST_F(InputStrips, SessionLoadResendsEveryPairOfEveryRowOnePairPerRun)
{
    openWith("marrowick8"); // 10 inputs, 10 mixer outputs, input nominal switches
    build();
    // Byte 0 of input 4's entry is set to 2, so the nominal resend for input 4 carries 2 while
    // every other input carries 0.
    inputEntry(4, 0) = 2;
    sent();

    loadSession();
    settle();
    const auto commands = sent();
    // For each control, all 10 input rows get one command per pair, always to the even outputs 0,
    // 2, 4, 6 and 8.
    for (std::uint32_t command : {monSetGain, monSetPan, monSetMute, monSetSolo})
    {
        SCOPED_TRACE(command);
        const auto rows = monitorOutputs(commands, command);
        ASSERT_EQ(10u, rows.size());
        for (const auto& [input, outputs] : rows)
            EXPECT_EQ(evens(10), outputs) << "input " << input;
    }
    const auto nominals = only(commands, CatPhysInput, setNominal);
    ASSERT_EQ(10u, nominals.size()) << "each nominal switch once";
    for (const auto& c : nominals)
        EXPECT_EQ(c.p0 == 4 ? 2u : 0u, c.p1);
}

TEST_F(InputStrips, GangedInputsFollowWhileTheSwitchIsOn)
{
    openWith("marrowick2");
    state->setInputGanged(true, 0);
    instripbox& box = build();
    instrip& left = *box.getStrip(0);
    instrip& right = *box.getStrip(1);
    Gang& gang = *left.getGangSwitch();
    EXPECT_TRUE(gang.getToggleState()) << "the stored gang bit";
    EXPECT_EQ(nullptr, right.getGangSwitch());
    EXPECT_EQ(skin->getMonitorGangBounds(), gang.getBounds());
    EXPECT_EQ(skin->getMonitorGangBounds().translated(2 * skin->getStripPitch(), 0),
              box.getStrip(2)->getGangSwitch()->getBounds());

    // Gives the pair a 6 dB offset, -20 against -26.
    left.getFader()->setValue(-20.0, false, false);
    right.getFader()->setValue(-26.0, false, false);
    sent();
    drag(*left.getFader(), -10.0);
    // With the gang on, moving the left fader to -10 keeps the offset, so the right fader goes to
    // -16. A left pan of 0.25 mirrors to 0.75 on the right.
    EXPECT_NEAR(-16.0, right.getFader()->getValue(), 1e-6);
    left.getPanKnob()->juce::Slider::setValue(0.25, juce::sendNotificationSync);
    EXPECT_NEAR(0.75, right.getPanKnob()->getValue(), 1e-6);
    click(*right.getMonMute());
    EXPECT_TRUE(left.getMonMute()->getLatchedState());
    settle();
    auto commands = sent();
    // Every ganged change goes out for both inputs, 0 and 1.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), channelsOf(commands, CatMonitorMix, monSetGain));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), channelsOf(commands, CatMonitorMix, monSetPan));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), channelsOf(commands, CatMonitorMix, monSetMute));
    EXPECT_EQ(gainWord(-16.0), model().monitorGain(1, 0));

    // Switched off: stored in the mask, and only the moved control changes.
    click(gang);
    // Turning the gang switch off clears the stored bit. After that, only input 0 changes, and the
    // right fader keeps -16.
    EXPECT_FALSE(state->isInputGanged(0));
    drag(*left.getFader(), -30.0);
    click(*left.getMonSolo());
    settle();
    commands = sent();
    EXPECT_EQ(std::vector<std::uint32_t>{0}, channelsOf(commands, CatMonitorMix, monSetGain));
    EXPECT_EQ(std::vector<std::uint32_t>{0}, channelsOf(commands, CatMonitorMix, monSetSolo));
    EXPECT_NEAR(-16.0, right.getFader()->getValue(), 1e-6);

    // The gang refresh after a session load shows the mask again.
    state->setInputGanged(true, 2);
    // Forces the switch off without a notification, then has `refresh` show the stored bit again.
    box.getStrip(2)->getGangSwitch()->setToggleState(false, juce::dontSendNotification);
    static_cast<MonGang*>(box.getStrip(2)->getGangSwitch())->refresh();
    EXPECT_TRUE(box.getStrip(2)->getGangSwitch()->getToggleState());
}

TEST_F(InputStrips, CtrlClickSetsTheSameButtonOfEveryInputStrip)
{
    openWith("kestrane12"); // 16 strips
    instripbox& box = build();
    box.setBank(2);
    for (bool solo : {false, true})
    {
        SCOPED_TRACE(solo ? "solo" : "mute");
        auto button = [&](int i) -> CtrlGroupedButton&
        {
            if (solo)
                return *box.getStrip(i)->getMonSolo();
            return *box.getStrip(i)->getMonMute();
        };
        sent();
        // `click` with its second argument set applies the button to all 16 strips, each at bank
        // 2. The odd cell, output 3, gets flag 1 for mute or 2 for solo.
        click(button(5), true);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_TRUE(button(i).getToggleState()) << i;
            EXPECT_TRUE(button(i).getLatchedState()) << i;
            EXPECT_EQ(solo ? 2 : 1, monitorFlags(*state, i, 3)) << i;
        }
        settle();
        const auto sets = only(sent(), CatMonitorMix, solo ? monSetSolo : monSetMute);
        // One command per strip in strip order, addressed to the even output 2 of the bank.
        ASSERT_EQ(16u, sets.size());
        for (std::uint32_t i = 0; i < 16; ++i)
        {
            EXPECT_EQ(i, sets[i].p0);
            EXPECT_EQ(2u, sets[i].p1);
            EXPECT_EQ(solo ? 2u : 1u, sets[i].p2);
        }
        // Clicking strip 0 the same way turns the button off on all strips again. This is why the
        // solo round starts with no mute left on.
        click(button(0), true); // and back off
        settle();
        EXPECT_EQ(16u, only(sent(), CatMonitorMix, solo ? monSetSolo : monSetMute).size());
        EXPECT_EQ(0u, model().monitorMute(15, 2));
    }
}

TEST_F(InputStrips, ResetGivesTheDefaultMix)
{
    struct Case
    {
        const char* profile;
        std::vector<float> pans;
        // Per input: the even outputs whose pair hears it.
        std::vector<std::vector<int>> heardOn;
    };
    // `heardOn` lists, per input, the even outputs whose pair is unmuted after the reset. `pans`
    // gives each input's expected pan.
    const Case cases[] = {
        // Analog inputs on the analog outputs of the same number; S/PDIF muted everywhere.
        {"marrowick4", {0, 1, 0, 1, 0, 1}, {{0}, {0}, {2}, {2}, {}, {}}},
        // Guitar and piezo centred and heard on the first pair; six strings spread and muted.
        {"kolmar",
         {0.5f, 0.5f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f},
         {{0}, {0}, {}, {}, {}, {}, {}, {}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.profile);
        openWith(c.profile);
        // Presets every cell to -40 dB and soloed, so the reset can be seen overwriting both.
        for (int i = 0; i < 8; ++i)
            for (int o = 0; o < 8; ++o)
            {
                state->setMonitorGain(i, o, -40.0f);
                monitorFlags(*state, i, o) = 2;
            }
        instripbox& box = build();
        const int outputs = device->getCaps().getMixerOutputs();
        sent();

        resetAll();
        settle();
        const auto commands = sent();
        for (int i = 0; i < box.getNumStrips(); ++i)
        {
            SCOPED_TRACE(i);
            for (int o = 0; o < outputs; ++o)
            {
                const bool heard =
                    std::count(c.heardOn[static_cast<std::size_t>(i)].begin(),
                               c.heardOn[static_cast<std::size_t>(i)].end(), o & ~1) > 0;
                EXPECT_EQ(heard ? 0 : 1, monitorFlags(*state, i, o)) << o;
                EXPECT_NEAR(0.0f, state->getMonitorGain(i, o), 1e-3) << o;
                // Both sides go through `floatToPan`, so the pans are compared at the device's
                // resolution.
                EXPECT_EQ(floatToPan(c.pans[static_cast<std::size_t>(i)]),
                          floatToPan(state->getMonitorPan(i, o)));
                // Commands go to even outputs only, so only those cells are checked on the model.
                if ((o & 1) == 0)
                {
                    EXPECT_EQ(heard ? 0u : 1u, model().monitorMute(i, o)) << o;
                }
            }
            EXPECT_NEAR(0.0, box.getStrip(i)->getFader()->getValue(), 1e-6);
            EXPECT_FALSE(box.getStrip(i)->getMonSolo()->getToggleState());
        }
        // One command per pair and control.
        for (std::uint32_t command : {monSetGain, monSetPan, monSetMute, monSetSolo})
            for (const auto& [input, sentTo] : monitorOutputs(commands, command))
                EXPECT_EQ(evens(outputs), sentTo) << command << " input " << input;
        closeWindow();
    }
}

TEST_F(InputStrips, NamesDefaultByGroupAndKindAndAreStored)
{
    struct Case
    {
        sim::Profile profile;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {*sim::findProfile("kolmar"), {"Guitar", "Piezo", "Low E", "A", "D", "G", "B", "High E"}},
        {*sim::findProfile("marrowick2"), {"In A1", "In A2", "In S1", "In S2"}},
        {withGroups("kolmar", {{0, 2}}, {{9, 7}, {0, 1}}),
         {"Low E", "A", "D", "G", "B", "High E", "String7", "Analog"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.names.front());
        openWith(c.profile);
        // A name stored before the build wins over the default. The other inputs get their
        // defaults written into the image.
        state->setInputAlias(1, "Mic");
        instripbox& box = build();
        for (int i = 0; i < box.getNumStrips(); ++i)
        {
            const juce::String expected = i == 1 ? "Mic" : c.names[static_cast<std::size_t>(i)];
            EXPECT_EQ(expected, box.getStrip(i)->getAlias()->getText()) << i;
            EXPECT_EQ(expected, state->getInputAlias(i)) << i;
        }
        // An edit is stored at once; clearing and refreshing brings the default back.
        InAlias& alias = *box.getStrip(0)->getAlias();
        alias.setText("Vox", juce::sendNotificationSync);
        EXPECT_EQ(juce::String("Vox"), state->getInputAlias(0));
        // Clearing and refreshing restores the default name, here the first expected name of the
        // case.
        alias.clearName();
        alias.refresh();
        EXPECT_EQ(juce::String(c.names[0]), alias.getText());
        closeWindow();
    }
}

TEST_F(InputStrips, MoreThanTwelveInputsPageBetweenTheFirstGroupAndTheRest)
{
    // 12 analog and 2 S/PDIF strips do not fit side by side, so one group is shown full and the
    // other collapsed.
    openWith("vask12"); // analog 12, S/PDIF 2
    instripbox& box = build();
    instriphdrs& header = *box.getHeader();
    const int p = skin->getStripPitch();
    // Arrow 0 is named `right` here and arrow 1 `left`. Clicking `left` shows page 1 and clicking
    // `right` shows page 0.
    juce::Button& right = *header.getArrow(0);
    juce::Button& left = *header.getArrow(1);
    EXPECT_EQ(juce::String("instriphdr button"), right.getName());
    EXPECT_EQ(skin->getInputAreaWidth(), box.getWidth());

    auto checkPage = [&](int page)
    {
        SCOPED_TRACE(page);
        int x = 0;
        for (int i = 0; i < 14; ++i)
        {
            instrip& s = *box.getStrip(i);
            // On page 0 the first 12 strips are full and the last 2 collapsed, 13 pixels wide in
            // layout mode 1. Page 1 swaps the two groups. Collapsed strips keep only their solo
            // button and meter visible.
            const bool full = (i < 12) == (page == 0);
            EXPECT_EQ(x, s.getX()) << i;
            EXPECT_EQ(full ? p : 13, s.getWidth()) << i;
            EXPECT_EQ(full ? 0 : 1, s.getLayoutMode()) << i;
            EXPECT_EQ(full, s.getFader()->isVisible()) << i;
            EXPECT_EQ(full, s.getFader()->getTextBox()->isVisible()) << i;
            EXPECT_EQ(full, s.getMonMute()->isVisible()) << i;
            EXPECT_EQ(full, s.getPanKnob()->isVisible()) << i;
            EXPECT_EQ(full, s.getAlias()->isVisible()) << i;
            EXPECT_EQ(full, s.getNominal()->isVisible()) << i;
            EXPECT_TRUE(s.getMonSolo()->isVisible()) << i;
            EXPECT_TRUE(s.getMeter()->isVisible()) << i;
            EXPECT_EQ(full ? skin->getInputMeterBounds() : skin->getCollapsedMeterBounds(),
                      s.getMeter()->getBounds())
                << i;
            EXPECT_EQ(full ? skin->getUpperLabelBounds() : skin->getCollapsedUpperLabelBounds(),
                      s.getUpperLabel()->getBounds())
                << i;
            if (Gang* gang = s.getGangSwitch())
            {
                EXPECT_EQ(full, gang->isVisible()) << i;
                EXPECT_EQ(x + skin->getMonitorGangBounds().getX(), gang->getX()) << i;
            }
            x += s.getWidth();
        }
        // The first group's width is 12p on page 0 and 12 x 13 = 156 on page 1. The second group's
        // label starts at that width.
        const int firstWidth = 12 * (page == 0 ? p : 13);
        EXPECT_EQ(juce::Rectangle<int>(0, 8, firstWidth, 24), header.getGroupLabel(0)->getBounds());
        EXPECT_EQ(juce::Rectangle<int>(firstWidth, 8, 2 * (page == 1 ? p : 13), 24),
                  header.getGroupLabel(1)->getBounds());
        EXPECT_TRUE(header.getGroupLabel(0)->isVisible());
        // The second group's label is hidden while its 2 strips are collapsed.
        EXPECT_EQ(page == 1, header.getGroupLabel(1)->isVisible()) << "2 collapsed inputs";
        // Each collapsed group shows its arrow at its label's left edge.
        EXPECT_EQ(page == 1, right.isVisible());
        EXPECT_EQ(page == 0, left.isVisible());
        EXPECT_EQ(0, right.getX());
        EXPECT_EQ(firstWidth, left.getX());
    };
    checkPage(0);
    click(left);
    checkPage(1);
    click(right);
    checkPage(0);

    // Paging sends nothing and the strips keep their controls.
    settle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(InputStrips, AGroupOfMoreThanTwelveHasNoSecondPage)
{
    openWith(withGroups("vask12", {{0, 2}}, {{0, 14}}));
    instripbox& box = build();
    instriphdrs& header = *box.getHeader();
    // Page 0 shows the only group in full; the second arrow is never laid out and shows page 0.
    EXPECT_EQ(13 * skin->getStripPitch(), box.getStrip(13)->getX());
    EXPECT_EQ(0, header.pageForButton(header.getArrow(1)));
    EXPECT_EQ(0, header.getArrow(1)->getX());
    click(*header.getArrow(1));
    EXPECT_EQ(0, box.getStrip(13)->getLayoutMode());
}

TEST_F(InputStrips, SixteenStripsPageThroughTheGroupsThatHaveStrips)
{
    // Only 16 strips are built: 12 analog, 2 S/PDIF and the first 2 of the first ADAT group.
    openWith("kestrane12"); // analog 12, S/PDIF 2, ADAT 8, ADAT 8: strips for the first 16
    instripbox& box = build();
    instriphdrs& header = *box.getHeader();
    ASSERT_EQ(4, header.getNumGroupLabels());
    box.showPage(1);
    // On page 1 the analog group is collapsed to 12 x 13. The S/PDIF strips and the 2 ADAT strips
    // follow at full pitch, which puts strip 15 at 156 + 3p.
    EXPECT_EQ(12 * 13, box.getStrip(12)->getX());
    EXPECT_EQ(12 * 13 + 3 * skin->getStripPitch(), box.getStrip(15)->getX());
    EXPECT_EQ(0, box.getStrip(15)->getLayoutMode());
    // The first ADAT label spans only its 2 built strips. The last group has no strip, so its
    // label has zero width.
    EXPECT_EQ(2 * skin->getStripPitch(), header.getGroupLabel(2)->getWidth());
    EXPECT_EQ(0, header.getGroupLabel(3)->getWidth()) << "no strip of the last group";
}

TEST_F(InputStrips, TheStripsFillTheInputArea)
{
    // Devices with more inputs than strips: the area is as wide as the strips built, on
    // both pages where the pages are equally wide.
    for (const char* key : {"kestrane8", "kestrane12", "kestrane12a", "wide64", "vask12"})
    {
        SCOPED_TRACE(key);
        openWith(key);
        instripbox& box = build();
        const int last = box.getNumStrips() - 1;
        EXPECT_EQ(skin->getInputAreaWidth(), box.getWidth());
        // The last strip's right edge meets the box's right edge.
        EXPECT_EQ(box.getWidth(), box.getStrip(last)->getRight());
        if (std::string(key) == "kestrane8")
        {
            box.showPage(1);
            EXPECT_EQ(box.getWidth(), box.getStrip(last)->getRight());
        }
        closeWindow();
    }
}

TEST_F(InputStrips, LabelsShowTheirWholeText)
{
    // ADAT names, string names, and two-digit numbers in collapsed strips.
    for (const char* key : {"kestrane8", "kestrane12", "kolmar", "marrowick8"})
    {
        SCOPED_TRACE(key);
        openWith(key);
        instripbox& box = build();
        // Profiles with arrows are checked on both pages, and the others on their only page.
        for (int page = 0; page < (box.getHeader()->getArrow(0) != nullptr ? 2 : 1); ++page)
        {
            if (box.getHeader()->getArrow(0) != nullptr)
                box.showPage(page);
            for (int i = 0; i < box.getNumStrips(); ++i)
            {
                instrip& strip = *box.getStrip(i);
                EXPECT_TRUE(textFits(*strip.getAlias()));
                if (auto* upper = strip.getUpperLabel())
                {
                    EXPECT_TRUE(textFits(*upper)) << "page " << page;
                }
            }
        }
        // The pan caption at its widest.
        for (double pan : {0.0, 1.0, 0.5})
        {
            InPanKnob& knob = *box.getStrip(0)->getPanKnob();
            knob.setValue(pan, juce::dontSendNotification);
            // Child 0 of the pan knob is taken to be its caption label. The test asserts this
            // before measuring the text.
            auto* caption = dynamic_cast<juce::Label*>(knob.getChildComponent(0));
            ASSERT_NE(nullptr, caption);
            EXPECT_TRUE(textFits(*caption));
        }
        closeWindow();
    }
}

TEST_F(InputStrips, MetersShowThePolledInputLevels)
{
    openWith("marrowick4");
    instripbox& box = build();
    // Input 3 at -6 dB should reach edge 36, matching the table test. Input 5 at full scale should
    // reach edge 0.
    model().setInputMeter(3, 0x40000000); // -6 dB
    model().setInputMeter(5, 0x7FFFFFFF);
    ASSERT_EQ(hwResultDone, device->poll());
    box.updateMeters();
    EXPECT_EQ(36, box.getStrip(3)->getMeter()->getEdge());
    EXPECT_EQ(0, box.getStrip(5)->getMeter()->getEdge());
    // Input 0 was never set and reads as silence, so its meter goes to row 191 rather than staying
    // at the unset 192.
    EXPECT_EQ(191, box.getStrip(0)->getMeter()->getEdge());
}

TEST_F(InputStrips, SolosRecountTheSoloPanel)
{
    openWith("marrowick2");
    instripbox& box = build();
    auto* solo = new RudeSolo(host.get(), &page);
    box.setSoloIndicator(solo);
    box.setBank(2);
    // At bank 2, one solo click on strip 3 sets both cells of pair 2, so the panel counts 2.
    click(*box.getStrip(3)->getMonSolo());
    settle();
    flushMessages();
    EXPECT_EQ(2, solo->getSoloCount()) << "both cells of pair 2";
    EXPECT_EQ(2u, model().monitorSolo(3, 2));
    // Going back to bank 0 reloads the strips from the image. A solo flag written by hand and
    // loaded with `fromData` recounts the panel to 3.
    box.setBank(0); // refreshing from the image recounts too
    monitorFlags(*state, 1, 0) = 2;
    box.getStrip(1)->getMonSolo()->fromData(*state, false);
    EXPECT_EQ(3, solo->getSoloCount());
}

TEST_F(InputStrips, NominalSwitchFollowsTheInputEntry)
{
    openWith("marrowick8");
    inputEntry(2, 0) = 2;
    // Input 3 holds 1, which the refresh treats as off and rewrites to 0.
    inputEntry(3, 0) = 1; // only 2 means on
    instripbox& box = build();
    InNominal& on = *box.getStrip(2)->getNominal();
    EXPECT_TRUE(on.getToggleState());
    EXPECT_FALSE(box.getStrip(3)->getNominal()->getToggleState());
    EXPECT_EQ(0, inputEntry(3, 0)) << "the refresh stores what it shows";
    sent();

    // Turning the switch off stores 0 and sends one nominal command for input 2 with value 0.
    click(on);
    EXPECT_EQ(0, inputEntry(2, 0));
    settle();
    const auto commands = sent();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(std::vector<std::uint32_t>{2}, channelsOf(commands, CatPhysInput, setNominal));
    EXPECT_EQ(0u, commands[0].p1);
    EXPECT_EQ(0u, model().inputNominal(2));
    // Nominal switches are not banked: a pair switch leaves them alone.
    box.setBank(2);
    settle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(InputStrips, ReadsRefreshTheControlsAndAFailedReadLeavesThem)
{
    openWith("marrowick4");
    instripbox& box = build();
    box.setBank(2);
    instrip& strip = *box.getStrip(1);
    // The device is changed directly, without going through the widgets. Each control is then
    // asked to read it back.
    ASSERT_EQ(hwResultDone, device->setMonitorGain(1, 2, -7.0f));
    ASSERT_EQ(hwResultDone, device->setMonitorMute(1, 2, 1));
    ASSERT_EQ(hwResultDone, device->setMonitorPan(1, 2, 1.0f));
    ASSERT_EQ(hwResultDone, device->setMonitorSolo(1, 2, 2));
    sent();
    host->thread->queueGet(strip.getFader());
    host->thread->queueGet(strip.getMonMute());
    host->thread->queueGet(strip.getPanKnob());
    host->thread->queueGet(strip.getMonSolo());
    // `settle` runs the reads on the hwthread. `flushMessages` then hands the results to the
    // widgets.
    settle();
    flushMessages();
    EXPECT_NEAR(-7.0, strip.getFader()->getValue(), 1e-6);
    EXPECT_NEAR(-7.0f, state->getMonitorGain(1, 2), 1e-3);
    EXPECT_TRUE(strip.getMonMute()->getToggleState());
    EXPECT_NEAR(1.0, strip.getPanKnob()->getValue(), 1e-6);
    EXPECT_TRUE(strip.getMonSolo()->getToggleState());
    EXPECT_TRUE(only(sent(), CatMonitorMix, monSetGain).empty()) << "no write follows a read";

    // A refused read changes neither the image nor the widget.
    ASSERT_EQ(hwResultDone, device->setMonitorGain(1, 2, -50.0f));
    // The device now holds -50 dB, but one gain read is refused. Both the widget and the image
    // must keep -7.
    driver().injectFault(id, {sim::Fault::Kind::deviceRefusal, 1,
                              sim::FaultTarget::hwCommand(CatMonitorMix, monGetGain)});
    host->thread->queueGet(strip.getFader());
    settle();
    flushMessages();
    EXPECT_NEAR(-7.0, strip.getFader()->getValue(), 1e-6);
    EXPECT_NEAR(-7.0f, state->getMonitorGain(1, 2), 1e-3);
}

// A read keeps the device's word as it stands: 0 (-inf) and words between the fader's
// steps do not survive the way through decibels.
TEST_F(InputStrips, AReadStoresTheDevicesGainWordAsItStands)
{
    openWith("marrowick4");
    instripbox& box = build();
    box.setBank(2);
    instrip& strip = *box.getStrip(1);
    // Covers 0, 1, 0x4188, 0x010000FF, 0x00FFFFFF and 0x01000000. Each must come back into the
    // image unchanged after a read.
    for (const std::uint32_t word : {0x0u, 0x1u, 0x4188u, 0x010000FFu, 0x00FFFFFFu, 0x01000000u})
    {
        SCOPED_TRACE(word);
        ASSERT_EQ(hwResultDone, device->setMonitorGainWord(1, 2, word));
        sent();
        host->thread->queueGet(strip.getFader());
        settle();
        flushMessages();
        EXPECT_EQ(word, state->getMonitorGainWord(1, 2));
        EXPECT_TRUE(only(sent(), CatMonitorMix, monSetGain).empty()) << "no write follows a read";
    }
}

TEST_F(InputStrips, ABusyDeviceGetsTheFailedPairAgain)
{
    openWith("marrowick4");
    instripbox& box = build();
    box.setBank(4);
    sent();
    // The first gain write reports the driver busy. The same command is sent once more and then
    // reaches the model.
    driver().injectFault(id, {sim::Fault::Kind::driverBusy, 1,
                              sim::FaultTarget::hwCommand(CatMonitorMix, monSetGain)});
    drag(*box.getStrip(0)->getFader(), -3.0);
    settle();
    const auto gains = only(sent(), CatMonitorMix, monSetGain);
    ASSERT_EQ(2u, gains.size());
    for (const auto& c : gains)
        EXPECT_EQ((Command{CatMonitorMix, monSetGain, 0, 4, gainWord(-3.0)}), c);
    EXPECT_EQ(gainWord(-3.0), model().monitorGain(0, 4));
}
} // namespace
