// Faders with their value boxes, and pan knobs: range and mapping, the gang follow, the
// ctrl-click shortcuts, typed values, bank switches and the ring of value boxes, each
// followed to the device requests they make.
#include "tests/console/ui/WidgetTestSupport.h"

#include <cmath>

using namespace widgettest;

namespace
{
// dB of a monitor gain word as the device holds it.
double deviceGainDb(sim::SimDevice& model, int input, int output)
{
    // gainToDb converts the gain word the simulated device holds back into decibels, so tests can
    // compare it with the fader value.
    return gainToDb(model.monitorGain(input, output));
}

class FaderTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Every test runs against the simulated device opened from this profile key.
        open("marrowick4");
    }

    // A drag as JUCE makes one: the drag starts, then the value moves with notification.
    static void drag(Fader& f, double to)
    {
        // The drag start comes first so the fader records its start value before the value moves;
        // the synchronous notification makes the change handling, and any gang follow, run inside
        // this call.
        f.startedDragging();
        f.juce::Slider::setValue(to, juce::sendNotificationSync);
    }
    // A committed edit of a value box (the display tests take the editor's way there).
    static void type(FaderTextBox& box, const juce::String& text)
    {
        // Setting the text quietly and then calling textWasEdited stands in for the editor
        // committing a typed value.
        box.setText(text, juce::dontSendNotification);
        box.textWasEdited();
    }
    // Pairs each gain set to its input and output.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>>
    gainSets(const std::vector<Command>& commands)
    {
        // Only monitor-mix gain sets are kept, each as its input and output, p0 and p1.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& c : commands)
            if (c.category == CatMonitorMix && c.command == monSetGain)
                out.emplace_back(c.p0, c.p1);
        return out;
    }
};

TEST_F(FaderTest, SetupTakesTheSkinsRangeInTenthsWithSkew)
{
    MonitorFader& f = addFader(0);
    EXPECT_EQ(juce::Slider::LinearVertical, f.getSliderStyle());
    EXPECT_EQ(juce::Slider::NoTextBox, f.getTextBoxPosition());
    EXPECT_DOUBLE_EQ(-60.0, f.getMinimum());
    EXPECT_DOUBLE_EQ(0.0, f.getMaximum());
    EXPECT_DOUBLE_EQ(0.1, f.getInterval());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(&page, f.getParentComponent());

    // Thumb position along the track as a fraction, from the bottom.
    const struct
    {
        double dB, proportion;
    } positions[] = {{0, 1.0},     {-6, 0.854},  {-10, 0.761}, {-20, 0.544},
                     {-30, 0.354}, {-40, 0.193}, {-60, 0.0}};
    for (const auto& p : positions)
        EXPECT_NEAR(p.proportion, f.valueToProportionOfLength(p.dB), 0.001) << p.dB;

    // The slider holds what it is given to the range and the steps.
    const struct
    {
        double given, kept;
    } holds[] = {{-72.0, -60.0}, {3.0, 0.0}, {-12.34, -12.3}, {-0.04, 0.0}};
    // Out-of-range values clamp to -60 or 0, and values in range snap to the 0.1 interval, so
    // -12.34 becomes -12.3 and -0.04 becomes 0.0.
    for (const auto& h : holds)
    {
        f.setValue(h.given, false, false);
        EXPECT_NEAR(h.kept, f.getValue(), 1e-9) << h.given;
    }
}

TEST_F(FaderTest, GangedDragKeepsTheDistanceTheFadersHadAtTheStart)
{
    const struct
    {
        double start, partnerStart, to, partnerEnd;
    } cases[] = {
        {-20.0, -26.0, -10.0, -16.0}, // distance of 6 dB kept
        {-20.0, -4.0, -10.0, 0.0},    // the partner stops at the top
        {-20.0, -50.0, -40.0, -60.0}, // and at the bottom
    };
    MonitorFader& f = addFader(0);
    MonitorFader& partner = addFader(1);
    InputGang& gang = addGang(0, true);
    f.setGang(&gang, &partner);
    partner.setGang(&gang, &f);
    // Each case sets both faders quietly, then drains the earlier commands with sent(), so only
    // what the drag causes is counted.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.partnerStart);
        f.setValue(c.start, false, false);
        partner.setValue(c.partnerStart, false, false);
        sent();
        // First case: f moves from -20 to -10, +10 dB, so the partner moves from -26 to -16; in
        // the next two cases it is clamped at 0 and at -60.
        drag(f, c.to);
        EXPECT_NEAR(c.partnerEnd, partner.getValue(), 1e-9);
        EXPECT_EQ(juce::String::formatted("%.1f", c.to), f.getTextBox()->getText());
        EXPECT_EQ(juce::String::formatted("%.1f", c.partnerEnd), partner.getTextBox()->getText());
        // settle lets the queued gain sets reach the device before they are read.
        settle();
        // Both channels, each once, with the values the faders show.
        const auto sets = gainSets(sent());
        // One set per channel, input 0 then input 1, both on output 0.
        EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 0}}), sets);
        EXPECT_NEAR(c.to, deviceGainDb(model(), 0, 0), 0.01);
        EXPECT_NEAR(c.partnerEnd, deviceGainDb(model(), 1, 0), 0.01);
        // The state also holds the dragged value for input 0 at output 1, the second cell of the
        // pair.
        EXPECT_NEAR(c.to, state->getMonitorGain(0, 1), 0.01) << "both cells of the pair";
    }
}

TEST_F(FaderTest, MouseDragTakesBothStartValuesTogether)
{
    MonitorFader& f = addFader(0);
    MonitorFader& partner = addFader(1);
    InputGang& gang = addGang(0, true);
    f.setGang(&gang, &partner);
    partner.setGang(&gang, &f);
    f.setValue(-30.0, false, false);
    partner.setValue(-35.0, false, false);

    // y0 is the pixel of -30 dB; y1 lies 40 pixels higher, which on a vertical fader means a
    // higher value.
    const float x = f.getWidth() / 2.0f;
    const float y0 = static_cast<float>(f.getPositionOfValue(-30.0));
    const float y1 = y0 - 40.0f;
    f.mouseDown(mouseAt(f, x, y0, leftButton(), {x, y0}, false));
    f.mouseDrag(mouseAt(f, x, y1, leftButton(), {x, y0}, true));
    f.mouseUp(mouseAt(f, x, y1, juce::ModifierKeys(), {x, y0}, true));

    // The start value stays -30 after the drag, and the partner, which began 5 dB lower, ends 5 dB
    // below the new value.
    EXPECT_DOUBLE_EQ(-30.0, f.getDragStartValue());
    EXPECT_GT(f.getValue(), -30.0);
    EXPECT_NEAR(f.getValue() - 5.0, partner.getValue(), 1e-9);
    settle();
    EXPECT_NEAR(partner.getValue(), deviceGainDb(model(), 1, 0), 0.01);
}

TEST_F(FaderTest, WithoutAnActiveGangOnlyTheMovedFaderIsSent)
{
    MonitorFader& f = addFader(0);
    MonitorFader& partner = addFader(1);
    InputGang& gang = addGang(0, false);
    partner.setValue(-26.0, false, false);
    // One pass with the gang present but switched off, one with no gang at all; both must send
    // only input 0.
    for (bool linked : {true, false})
    {
        SCOPED_TRACE(linked);
        f.setGang(linked ? &gang : nullptr, &partner);
        f.setValue(-20.0, false, false);
        sent();
        drag(f, -10.0);
        settle();
        EXPECT_DOUBLE_EQ(-26.0, partner.getValue());
        EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}), gainSets(sent()));
    }
}

TEST_F(FaderTest, TypedValuesAreHeldAndMoveOnlyThisFader)
{
    const struct
    {
        const char* typed;
        double kept;
        const char* shown;
    } cases[] = {
        {"-12.34", -12.3, "-12.3"}, {"5", 0.0, "0.0"},         {"loud", 0.0, "0.0"},
        {"-75", -60.0, "-60.0"},    {"-3.96dB", -4.0, "-4.0"},
    };
    MonitorFader& f = addFader(0);
    MonitorFader& partner = addFader(1);
    InputGang& gang = addGang(0, true);
    f.setGang(&gang, &partner);
    partner.setGang(&gang, &f);
    partner.setValue(-26.0, false, false);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        // Resetting to -33 makes each typed value a change from the current one.
        f.setValue(-33.0, false, false);
        sent();
        // "5" clamps to 0, "loud" ends at 0.0, "-75" clamps to -60, and "-3.96dB" is held as -4.0
        // on the 0.1 grid.
        type(*f.getTextBox(), c.typed);
        EXPECT_NEAR(c.kept, f.getValue(), 1e-9);
        EXPECT_EQ(juce::String(c.shown), f.getTextBox()->getText());
        // A typed value never moves the ganged partner, which stays at -26.
        EXPECT_DOUBLE_EQ(-26.0, partner.getValue());
        settle();
        EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}), gainSets(sent()));
        EXPECT_NEAR(c.kept, deviceGainDb(model(), 0, 0), 0.01);
    }
}

TEST_F(FaderTest, CtrlReleaseSetsZeroDecibelsAndThePartnerFollows)
{
    MonitorFader& f = addFader(0);
    MonitorFader& partner = addFader(1);
    InputGang& gang = addGang(0, true);
    f.setGang(&gang, &partner);
    partner.setGang(&gang, &f);
    f.setValue(-40.0, false, false);
    partner.setValue(-46.0, false, false);
    sent();

    const float x = f.getWidth() / 2.0f;
    const float y = static_cast<float>(f.getPositionOfValue(-40.0));
    // Press and release happen at the same point, with no movement, and the release carries the
    // ctrl modifier.
    f.mouseDown(mouseAt(f, x, y, leftButton(true), {x, y}, false));
    f.mouseUp(
        mouseAt(f, x, y, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), {x, y}, false));
    EXPECT_DOUBLE_EQ(0.0, f.getValue());
    EXPECT_EQ(juce::String("0.0"), f.getTextBox()->getText());

    // The change notification is asynchronous: the send and the follow come with it.
    flushMessages();
    settle();
    // The partner keeps its 6 dB distance: it began at -46 against -40, so it lands at 0 - 6 = -6.
    EXPECT_NEAR(-6.0, partner.getValue(), 1e-9);
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 0}}),
              gainSets(sent()));
    EXPECT_NEAR(0.0, deviceGainDb(model(), 0, 0), 0.01);
    EXPECT_NEAR(-6.0, deviceGainDb(model(), 1, 0), 0.01);

    // A plain release leaves the value alone.
    f.setValue(-40.0, false, false);
    f.mouseDown(mouseAt(f, x, y, leftButton(), {x, y}, false));
    f.mouseUp(mouseAt(f, x, y, juce::ModifierKeys(), {x, y}, false));
    flushMessages();
    // The tolerance allows for the value read back from the pressed pixel.
    EXPECT_NEAR(-40.0, f.getValue(), 0.15);
}

TEST_F(FaderTest, BankSwitchesStoreTheOldBankAndShowTheNewOneWithoutSending)
{
    MonitorFader& f = addFader(2);
    MonitorPan& pan = addPan(2);
    MonitorMute* mute = new MonitorMute(host.get(), 2);
    mute->setup(&page);
    // Values for output 2 are put in the state; the widgets show different ones, so the switch can
    // be seen both ways.
    state->setMonitorGain(2, 2, -30.0f);
    state->setMonitorPan(2, 2, 0.75f);
    monitorFlags(*state, 2, 2) = 1;
    f.setValue(-10.0, false, false);
    pan.juce::Slider::setValue(0.25, juce::dontSendNotification);
    sent();

    // Going to bank 2 stores the widgets' current values into the bank 0 cells, then shows the
    // stored bank 2 values.
    f.setBank(2);
    // Bank 3 lands on 2, as getBank shows below.
    pan.setBank(3); // a pan always takes the even output of the pair
    mute->setBank(2);

    EXPECT_EQ(2, pan.getBank());
    EXPECT_NEAR(-10.0, state->getMonitorGain(2, 0), 0.01);
    EXPECT_NEAR(0.25, state->getMonitorPan(2, 0), 0.01);
    // Bit 0 of the bank 0 flags is clear because the mute was off when it was stored.
    EXPECT_EQ(0, monitorFlags(*state, 2, 0) & 1);
    EXPECT_NEAR(-30.0, f.getValue(), 0.05);
    EXPECT_EQ(juce::String("-30.0"), f.getTextBox()->getText());
    EXPECT_NEAR(0.75, pan.getValue(), 0.01);
    EXPECT_TRUE(mute->getToggleState());
    EXPECT_TRUE(mute->getLatchedState());
    settle();
    // A bank switch stores and shows values only: no command is sent and no widget is left with a
    // pending send.
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(f.hasPending());
    EXPECT_FALSE(pan.hasPending());
    EXPECT_FALSE(mute->hasPending());
}

TEST_F(FaderTest, ValueBoxesFormARingInTheOrderTheyWereMade)
{
    MonitorFader& a = addFader(0);
    MonitorFader* b = &addFader(1);
    MonitorFader& c = addFader(2);
    FaderTextBox* boxA = a.getTextBox();
    FaderTextBox* boxC = c.getTextBox();
    // Each box is named after its fader's index.
    EXPECT_EQ(juce::String("mon fader 1 fader text"), b->getTextBox()->getName());
    EXPECT_TRUE(boxA->isEditableOnSingleClick());
    EXPECT_FALSE(boxA->isEditableOnDoubleClick());
    EXPECT_FALSE(boxA->doesLossOfFocusDiscardChanges());
    EXPECT_EQ(juce::Colours::black, boxA->findColour(juce::Label::textColourId));
    EXPECT_TRUE(boxA->getFont().isBold());
    EXPECT_FLOAT_EQ(12.5f, boxA->getFont().getHeight());

    // The host's ring holds one box per fader, in the order they were made.
    ASSERT_EQ(3, host->ring.size());
    EXPECT_EQ(boxA, host->ring.getFirst());
    std::unique_ptr<juce::ComponentTraverser> fromLast = boxC->createKeyboardFocusTraverser();
    ASSERT_NE(nullptr, dynamic_cast<FtbTraverser*>(fromLast.get()));
    // Tab wraps from the last box to the first, and back-tab from the first to the last.
    EXPECT_EQ(boxA, fromLast->getNextComponent(boxC)) << "tab in the last box goes to the first";
    EXPECT_EQ(b->getTextBox(), fromLast->getPreviousComponent(boxC));
    EXPECT_EQ(boxC, boxA->createKeyboardFocusTraverser()->getPreviousComponent(boxA));

    // A fader that goes takes its box out of the ring.
    delete b;
    EXPECT_EQ(2, host->ring.size());
    EXPECT_EQ(boxC, boxA->getNext());
    EXPECT_EQ(boxA, boxC->getNext());
    EXPECT_EQ(boxC, boxA->getPrevious());
}

// --- pan knobs -----------------------------------------------------------------------------

TEST_F(FaderTest, PanCaptionRoundsHalvesToEven)
{
    MonitorPan& pan = addPan(0);
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "L100"},  {0.25, "L50"}, {0.5, "C"},     {0.75, "R50"},  {1.0, "R100"}, {0.5025, "C"},
        {0.5075, "R2"}, {0.4975, "C"}, {0.4925, "L2"}, {0.5125, "R2"}, {0.4999, "C"}, {0.505, "R1"},
    };
    // The offset from 0.5, times 200, gives the percent: 0.5075 gives 1.5, which rounds to 2;
    // 0.5125 gives 2.5, which also rounds to 2; 0.5025 gives 0.5, which rounds to 0 and shows as
    // C; 0.505 gives exactly 1, R1.
    for (const auto& c : cases)
        EXPECT_EQ(juce::String(c.text), pan.getTextFromValue(c.value)) << c.value;
}

TEST_F(FaderTest, PanKnobTakesItsGeometryFromTheSkin)
{
    MonitorPan& pan = addPan(0);
    EXPECT_EQ(juce::String("pan"), pan.getName());
    EXPECT_EQ(skin->getPanKnobBounds(), pan.getBounds());
    // The skin's pan knob bounds, checked against fixed numbers as well.
    EXPECT_EQ(juce::Rectangle<int>(7, 76, 42, 59), pan.getBounds());
    EXPECT_EQ(juce::Slider::Rotary, pan.getSliderStyle());
    EXPECT_EQ(juce::Slider::TextBoxBelow, pan.getTextBoxPosition());
    EXPECT_FALSE(pan.isTextBoxEditable());
    EXPECT_EQ(42, pan.getTextBoxWidth());
    EXPECT_EQ(10, pan.getTextBoxHeight());
    EXPECT_DOUBLE_EQ(0.0, pan.getMinimum());
    EXPECT_DOUBLE_EQ(1.0, pan.getMaximum());
    EXPECT_DOUBLE_EQ(0.0, pan.getInterval());
    const auto rotary = pan.getRotaryParameters();
    // 5π/4 to 11π/4 radians, a sweep of 270 degrees that stops at both ends.
    EXPECT_NEAR(3.9269908, rotary.startAngleRadians, 1e-6);
    EXPECT_NEAR(8.6393798, rotary.endAngleRadians, 1e-6);
    EXPECT_TRUE(rotary.stopAtEnd);
    EXPECT_EQ(&page, pan.getParentComponent());
    EXPECT_TRUE(pan.isVisible());
}

TEST_F(FaderTest, GangedPanKnobsMirrorEachOther)
{
    MonitorPan& pan = addPan(0);
    MonitorPan& partner = addPan(1);
    InputGang& gang = addGang(0, true);
    pan.setGang(&gang, &partner);
    partner.setGang(&gang, &pan);
    sent();

    // The ganged partner mirrors around the centre: 1 - 0.25 = 0.75.
    pan.juce::Slider::setValue(0.25, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(0.75, partner.getValue());
    EXPECT_EQ(juce::String("L50"), pan.getTextFromValue(pan.getValue()));
    EXPECT_EQ(juce::String("R50"), partner.getTextFromValue(partner.getValue()));
    settle();
    auto commands = sent();
    ASSERT_EQ(2u, commands.size());
    // Each pan set carries the input in p0, output 0 in p1 and the pan word in p2, the dragged
    // knob first.
    EXPECT_EQ((Command{CatMonitorMix, monSetPan, 0, 0, floatToPan(0.25f)}), commands[0]);
    EXPECT_EQ((Command{CatMonitorMix, monSetPan, 1, 0, floatToPan(0.75f)}), commands[1]);

    // With the gang switched off, the partner keeps 0.75 and only input 0 is sent.
    gang.setToggleState(false, juce::dontSendNotification);
    pan.juce::Slider::setValue(0.4, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(0.75, partner.getValue());
    settle();
    commands = sent();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(0u, commands[0].p0);
}

TEST_F(FaderTest, CtrlClickCentresBothGangedKnobs)
{
    MonitorPan& pan = addPan(0);
    MonitorPan& partner = addPan(1);
    InputGang& gang = addGang(0, true);
    pan.setGang(&gang, &partner);
    partner.setGang(&gang, &pan);
    pan.juce::Slider::setValue(0.2, juce::dontSendNotification);
    partner.juce::Slider::setValue(0.8, juce::dontSendNotification);
    sent();

    const juce::Point<float> centre = pan.getLocalBounds().getCentre().toFloat();
    pan.mouseDown(mouseAt(pan, centre.x, centre.y, leftButton(true), centre, false));
    // The state takes the centre at the press itself, before any message is handled.
    EXPECT_NEAR(0.5, state->getMonitorPan(0, 0), 0.003) << "stored at once";
    flushMessages();
    EXPECT_DOUBLE_EQ(0.5, pan.getValue());
    EXPECT_DOUBLE_EQ(0.5, partner.getValue());
    EXPECT_EQ(juce::String("C"), partner.getTextFromValue(partner.getValue()));
    settle();
    const auto commands = sent();
    ASSERT_EQ(2u, commands.size());
    for (const auto& c : commands)
        EXPECT_EQ(floatToPan(0.5f), c.p2);
    EXPECT_NEAR(0.5, panToFloat(model().monitorPan(1, 0)), 0.003);

    // Dragging with ctrl held centres as well.
    pan.juce::Slider::setValue(0.9, juce::sendNotificationSync);
    pan.mouseDrag(mouseAt(pan, centre.x + 20, centre.y, leftButton(true), centre, true));
    flushMessages();
    EXPECT_DOUBLE_EQ(0.5, pan.getValue());
}

TEST_F(FaderTest, SuccessfulReadRefreshesTheKnobWithoutSending)
{
    MonitorPan& pan = addPan(3);
    // The pan is set on the device directly, so the knob still shows its old value.
    ASSERT_EQ(hwResultDone, device->setMonitorPan(3, 0, 0.25f));
    sent();
    // The thread reads the knob's value from the device; once the result is handled, the knob
    // refreshes.
    host->thread->queueGet(&pan);
    settle();
    flushMessages();
    EXPECT_NEAR(0.25, pan.getValue(), 0.003);
    settle();
    const auto commands = sent();
    // The only command is the read itself, command code 7; a refresh from a read sends nothing
    // back.
    ASSERT_EQ(1u, commands.size()) << "the read only";
    EXPECT_EQ(7u, commands[0].command);
    // After the refresh no send is left pending for the knob.
    EXPECT_FALSE(pan.hasPending());
}
} // namespace
