// Image toggles, gang switches and name labels: clicks through JUCE's own click path,
// the gang follow, the ctrl-click over the input strips, refreshes after reads, painting.
#include "tests/console/ui/WidgetTestSupport.h"

using namespace widgettest;

namespace
{
// Each test opens the kestrane8 device; the helpers add monitor mutes to the page, click buttons
// through JUCE's message path and pick the monitor-mute sets out of the command log.
class ToggleTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        open("kestrane8"); // 18 inputs: more than a strip box holds
    }

    MonitorMute& addMute(int input)
    {
        // Allocated with new and parented to the page by setup, so TearDown's
        // page.deleteAllChildren frees it; the test keeps only a reference.
        auto* m = new MonitorMute(host.get(), input);
        m->setup(&page);
        return *m;
    }
    // A click as JUCE delivers it: the click message, the state toggled, clicked with the
    // modifier keys held at that moment.
    void click(juce::Button& b, bool ctrl = false)
    {
        const ScopedModifiers mods(ctrl ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)
                                        : juce::ModifierKeys());
        // triggerClick only posts the click, so the message is delivered here while the
        // ScopedModifiers above still holds the chosen keys; after the return the old modifiers
        // are back and a later delivery would miss the ctrl.
        b.triggerClick();
        flushMessages();
    }
    // Inputs whose monitor mute was sent, with the value sent.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>>
    muteSets(const std::vector<Command>& commands)
    {
        // Pairs are kept in sending order, so a test can check which input was sent first; p2 is
        // the mute value sent.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& c : commands)
            if (c.category == CatMonitorMix && c.command == monSetMute)
                out.emplace_back(c.p0, c.p2);
        return out;
    }
};

TEST_F(ToggleTest, ClickLatchesStoresAndSendsTheNewState)
{
    auto* nominal = new InputNominal(host.get(), 3);
    nominal->setup(&page);
    EXPECT_EQ(juce::String("toggle"), nominal->getName());
    EXPECT_TRUE(nominal->getClickingTogglesState());
    EXPECT_EQ(&page, nominal->getParentComponent());
    // Drops the commands logged while the switch was set up, so the next sent() holds only what
    // the click caused.
    sent();

    click(*nominal);
    EXPECT_TRUE(nominal->getToggleState());
    EXPECT_TRUE(nominal->getLatchedState());
    // Byte 0 of input 3's entry holds the nominal state, 2 for on, as InputNominal::toData writes
    // it.
    EXPECT_EQ(2, state->data()[image::inputEntries + 3 * image::entryBytes]);
    // Waits for the hwthread to run the queued set before the log and the simulated device are
    // read.
    settle();
    EXPECT_EQ((std::vector<Command>{{CatPhysInput, inSetNominal, 3, 2, 0}}), sent());
    EXPECT_EQ(2u, model().inputNominal(3));

    // The second click toggles back, toData writes 0 and the device is told 0.
    click(*nominal);
    settle();
    EXPECT_EQ(0u, model().inputNominal(3));
}

TEST_F(ToggleTest, GangedMutesFollowEachOther)
{
    for (bool gangOn : {true, false})
    {
        SCOPED_TRACE(gangOn);
        const int in = gangOn ? 4 : 6; // a fresh pair each time
        MonitorMute& left = addMute(in);
        MonitorMute& right = addMute(in + 1);
        InputGang& gang = addGang(in, gangOn);
        // Each mute gets the gang switch and its partner; the partner follows only while the
        // switch is on.
        left.setGang(&gang, &right);
        right.setGang(&gang, &left);
        sent();

        click(right);
        EXPECT_TRUE(right.getLatchedState());
        EXPECT_EQ(gangOn, left.getToggleState());
        EXPECT_EQ(gangOn, left.getLatchedState());
        EXPECT_EQ(gangOn, (monitorFlags(*state, in, 0) & 1) != 0);
        EXPECT_EQ(gangOn, (monitorFlags(*state, in, 1) & 1) != 0) << "both cells of the pair";
        settle();
        using Sets = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
        const std::uint32_t l = static_cast<std::uint32_t>(in), r = l + 1;
        // With the gang on, the clicked input's set is sent first and its partner's follows; with
        // it off only the clicked input is sent.
        EXPECT_EQ((gangOn ? Sets{{r, 1}, {l, 1}} : Sets{{r, 1}}), muteSets(sent()));
        // The simulated device's own record of the mute, read at output 0.
        EXPECT_EQ(1u, model().monitorMute(in + 1, 0));
        EXPECT_EQ(gangOn ? 1u : 0u, model().monitorMute(in, 0));
    }
}

TEST_F(ToggleTest, CtrlClickSetsTheButtonOfEveryInputStrip)
{
    for (int strips : {8, 16})
    {
        SCOPED_TRACE(strips);
        // Removes the previous round's box; StripBox and TestStrip delete their children, so every
        // mute of that round goes too.
        page.deleteAllChildren();
        auto* box = new StripBox;
        page.addAndMakeVisible(box);
        std::vector<MonitorMute*> mutes;
        for (int i = 0; i < strips; ++i)
        {
            auto* strip = new TestStrip;
            box->addAndMakeVisible(strip);
            // The box's table is what getStripInTable hands the ctrl-click, one strip per index.
            box->strips.push_back(strip);
            strip->mute = new MonitorMute(host.get(), i);
            strip->mute->setup(strip);
            mutes.push_back(strip->mute);
        }
        // The first pair is ganged; its partner is one of the strips, not a second target.
        InputGang& gang = addGang(0, true);
        mutes[0]->setGang(&gang, mutes[1]);
        mutes[1]->setGang(&gang, mutes[0]);
        sent();

        // Ctrl-click on the last strip, so the spread over the other strips is what is tested.
        click(*mutes[strips - 1], true);
        for (auto* m : mutes)
        {
            EXPECT_TRUE(m->getToggleState()) << m->input;
            EXPECT_TRUE(m->getLatchedState()) << m->input;
        }
        settle();
        auto sets = muteSets(sent());
        // Sorting by input makes the check independent of the order the strips were sent in.
        std::sort(sets.begin(), sets.end());
        // Exactly one set per strip: the ganged partner, already a strip itself, is not sent a
        // second time.
        ASSERT_EQ(static_cast<std::size_t>(strips), sets.size()) << "each strip once";
        for (int i = 0; i < strips; ++i)
        {
            EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>(i, 1)), sets[i]);
            EXPECT_EQ(1u, model().monitorMute(i, 0));
        }

        // Ctrl-click on a button that is on turns every one off.
        click(*mutes[2], true);
        settle();
        EXPECT_EQ(static_cast<std::size_t>(strips), muteSets(sent()).size());
        for (int i = 0; i < strips; ++i)
            EXPECT_EQ(0u, model().monitorMute(i, 0));
    }
}

TEST_F(ToggleTest, CtrlClickOutsideAStripBoxIsAPlainClick)
{
    // Both mutes sit directly on the page with no strip box above them, so the ctrl key finds no
    // other strips to set.
    MonitorMute& lone = addMute(7);
    MonitorMute& other = addMute(8);
    sent();
    click(lone, true);
    EXPECT_TRUE(lone.getLatchedState());
    EXPECT_FALSE(other.getToggleState());
    settle();
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 1}}), muteSets(sent()));
}

TEST_F(ToggleTest, AFailedReadKeepsTheLatchedStateUntilAReadSucceeds)
{
    MonitorMute& mute = addMute(2);
    // The device's mute is set directly, leaving the image and the button off.
    ASSERT_EQ(hwResultDone, device->setMonitorMute(2, 0, 1));

    sim::Fault fails;
    fails.kind = sim::Fault::Kind::callFails;
    // Only the monitor-mix get-mute command is made to fail.
    fails.target = sim::FaultTarget::hwCommand(CatMonitorMix, monGetMute);
    driver().injectFault(id, fails);
    // settle lets the hwthread run the read; flushMessages then delivers whatever it posted for
    // the button.
    host->thread->queueGet(&mute);
    settle();
    flushMessages();
    EXPECT_FALSE(mute.getLatchedState());
    EXPECT_FALSE(mute.getToggleState());

    // This read succeeds, so the device's on state reaches the button.
    host->thread->queueGet(&mute);
    settle();
    flushMessages();
    EXPECT_TRUE(mute.getLatchedState());
    EXPECT_TRUE(mute.getToggleState());
    EXPECT_EQ(0, monitorFlags(*state, 2, 0)) << "a read refreshes the button, not the image";
}

// Paints a toggle with the mouse state a test chooses.
struct PaintableMute : MonitorMute
{
    using MonitorMute::MonitorMute;
    // Calls the protected paintButton with the mouse state given, into a cleared ARGB image of the
    // button's size.
    juce::Image paintWith(bool over, bool down)
    {
        juce::Image out(juce::Image::ARGB, getWidth(), getHeight(), true);
        juce::Graphics g(out);
        paintButton(g, over, down);
        return out;
    }
};

TEST_F(ToggleTest, PaintFollowsTheLatchedStateNotTheToggleState)
{
    auto* mute = new PaintableMute(host.get(), 0);
    mute->setup(&page);
    const auto& images = skin->getMuteImages();
    // Only the block the size of the mute images is compared.
    const int w = images.off.getWidth(), h = images.off.getHeight();

    mute->setToggleState(true, juce::dontSendNotification); // not latched yet
    EXPECT_TRUE(sameBlock(mute->paintWith(false, false), 0, 0, drawn(images.off), 0, 0, w, h));
    mute->latchState();
    EXPECT_TRUE(sameBlock(mute->paintWith(false, false), 0, 0, drawn(images.on), 0, 0, w, h));
    // Over and down together give the pressed face.
    EXPECT_TRUE(sameBlock(mute->paintWith(true, true), 0, 0, drawn(images.down), 0, 0, w, h));

    // Under the mouse: a faint white light over the inner part only.
    const juce::Image plain = mute->paintWith(false, false);
    const juce::Image over = mute->paintWith(true, false);
    // The top two rows and the left four columns match the plain paint, while the block inset by 4
    // and 2 differs.
    EXPECT_TRUE(sameBlock(over, 0, 0, plain, 0, 0, w, 2));
    EXPECT_TRUE(sameBlock(over, 0, 0, plain, 0, 0, 4, h));
    EXPECT_FALSE(sameBlock(over, 4, 2, plain, 4, 2, w - 8, h - 4));
}

// --- gang switches -----------------------------------------------------------------------

TEST_F(ToggleTest, GangShowsTheStoredBitAndStoresClicks)
{
    // The bit for channel 6 is cleared first, so refresh has something to change.
    state->setInputGanged(false, 6);
    auto* gang = new InputGang(host.get(), 6);
    gang->setup(&page);
    EXPECT_EQ(juce::String(Gang::componentName), gang->getName());
    EXPECT_TRUE(gang->getToggleState()) << "on until refreshed";
    gang->refresh();
    EXPECT_FALSE(gang->getToggleState());

    // InputGang::clicked stores the toggle state for channel 6, which sets the bit of the pair 6
    // and 7 and leaves 4 alone.
    click(*gang);
    EXPECT_TRUE(gang->getToggleState());
    EXPECT_TRUE(state->isInputGanged(6));
    EXPECT_TRUE(state->isInputGanged(7));
    EXPECT_FALSE(state->isInputGanged(4));

    // A click flashes the button down for 100 ms: the pressed face, then the state's.
    const auto& images = skin->getGangImages();
    const int w = images.on.getWidth(), h = images.on.getHeight();
    EXPECT_TRUE(sameBlock(render(*gang), 0, 0, drawn(images.down), 0, 0, w, h));
    // Ends the flash at once instead of waiting 100 ms, so the face of the stored state can be
    // checked.
    gang->setState(juce::Button::buttonNormal);
    EXPECT_TRUE(sameBlock(render(*gang), 0, 0, drawn(images.on), 0, 0, w, h));
    // A second click clears the bit, and the normal face turns to off.
    click(*gang);
    gang->setState(juce::Button::buttonNormal);
    EXPECT_FALSE(state->isInputGanged(6));
    EXPECT_TRUE(sameBlock(render(*gang), 0, 0, drawn(images.off), 0, 0, w, h));
}

// --- name labels -------------------------------------------------------------------------

TEST_F(ToggleTest, AliasShowsTheDefaultStoresEditsAndShowsTheStoredNameOnRefresh)
{
    auto* alias = new InputAlias(host.get(), 1);
    alias->setup(&page);
    EXPECT_EQ(juce::String("alias"), alias->getName());
    // Channel 1 is shown one-based; InputAlias::refresh writes this default into the image when
    // the stored name is empty.
    EXPECT_EQ(juce::String("In 2"), alias->getText());
    EXPECT_EQ(juce::String("In 2"), state->getInputAlias(1)) << "the default is stored";
    EXPECT_TRUE(alias->isEditableOnSingleClick());
    EXPECT_FALSE(alias->isEditableOnDoubleClick());
    EXPECT_FALSE(alias->doesLossOfFocusDiscardChanges());
    EXPECT_EQ(juce::Justification::centred, alias->getJustificationType().getFlags());
    EXPECT_EQ(juce::Colours::black, alias->findColour(juce::Label::textColourId));
    EXPECT_EQ(juce::Colours::transparentBlack, alias->findColour(juce::Label::backgroundColourId));

    const juce::String longName = "Overhead microphones left side";
    // The length is checked so the cut to image::maxNameText below works on a known input.
    ASSERT_EQ(30, longName.length());
    // The text of a committed edit, handed to the label's listeners as an edit does.
    alias->setText(longName, juce::sendNotification);
    EXPECT_EQ(longName, alias->getText()) << "shown in full until the next refresh";
    // labelTextChanged hands the whole text to the image, which keeps only the first
    // image::maxNameText characters.
    EXPECT_EQ(longName.substring(0, image::maxNameText), state->getInputAlias(1));
    alias->refresh();
    EXPECT_EQ(longName.substring(0, image::maxNameText), alias->getText());

    // clearName stores an empty name, so the next refresh puts the default back.
    alias->clearName();
    alias->refresh();
    EXPECT_EQ(juce::String("In 2"), alias->getText());
}
} // namespace
