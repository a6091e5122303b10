// The guitar group: its layout, the mode and charging sequence with the monitor mutes
// around it, and how it follows the guitar's status bits.
#include "console/settings/GuitarInputMode.h"
#include "tests/console/settings/SettingsTestSupport.h"

using namespace settingstest;

namespace
{
// Status bits the guitar reports in a poll; tests join them with | and hand them to guitarReports.
constexpr std::uint32_t cable = PollStereoCable, charging = PollGuitarCharging,
                        hexBit = PollGuitarHexMode;

// Each open lets the start-up work finish, throws away its requests, and fails the test if the
// page has no guitar group.
class GuitarTest : public SettingsTest
{
protected:
    // ambrell: six string inputs, a piezo, then two analog inputs; four outputs; charging.
    void open(const std::string& profile = "ambrell", const std::function<void()>& prepare = {})
    {
        openPage(profile, true, prepare);
        settle();
        takeRequests();
        guitar = page->getGuitarMode();
        ASSERT_NE(nullptr, guitar);
    }
    // Same as the other open, for a profile built in the test, such as one without charging.
    void open(const sim::Profile& profile)
    {
        openPage(profile, true);
        settle();
        takeRequests();
        guitar = page->getGuitarMode();
        ASSERT_NE(nullptr, guitar);
    }

    // The guitar reports bits; the next good status poll shows them (after the hold).
    void guitarReports(std::uint32_t bits)
    {
        // Advancing the clock by the hold first puts the poll outside the window after a click in
        // which status is ignored; a failed poll fails the test.
        model().setPollStatus(bits);
        clock->advance(GuitarInputMode::userActionHoldMs);
        ASSERT_TRUE(statusPoll());
    }

    // The commands of these categories (the rate display reads the clock on every poll).
    static std::vector<Request> only(const std::vector<Request>& requests, std::uint32_t category,
                                     std::uint32_t orCategory = 0xFFFFFFFFu)
    {
        // Keeps only command requests whose category matches either argument; other driver
        // requests and other categories are dropped.
        std::vector<Request> out;
        for (const auto& r : requests)
            if (r.isCommand && (r.category == category || r.category == orCategory))
                out.push_back(r);
        return out;
    }

    // Set by open; null until then.
    GuitarInputMode* guitar = nullptr;
};

sim::Profile withoutCharging()
{
    // Copies the kolmar profile, which must exist since the result is dereferenced, and clears its
    // charging capability.
    sim::Profile profile = *sim::findProfile("kolmar");
    profile.flags &= ~sim::caps::guitarCharging;
    return profile;
}

TEST_F(GuitarTest, LayoutWithCharging)
{
    open();
    // With charging the group is 400 by 180 and the three buttons sit on one row centred at x 75,
    // 200 and 325, 125 apart.
    EXPECT_EQ(400, guitar->getWidth());
    EXPECT_EQ(180, guitar->getHeight());
    EXPECT_EQ(juce::Point<int>(75, 36), guitar->getLiveButton()->getBounds().getCentre());
    EXPECT_EQ(juce::Point<int>(200, 36), guitar->getHexButton()->getBounds().getCentre());
    EXPECT_EQ(juce::Point<int>(325, 36), guitar->getChargingButton()->getBounds().getCentre());
    EXPECT_EQ(0x6774726D, guitar->getChargingButton()->getRadioGroupId());
    juce::ComboBox* box = guitar->getAutoChargeBox();
    EXPECT_EQ(juce::Rectangle<int>(228, 60, 140, 20), box->getBounds());
    EXPECT_EQ(juce::String("charging"), box->getName());
    // Item ids carry the choice: 5 for five minutes and -1 for Never; later tests select by these
    // ids.
    EXPECT_EQ(juce::String("After five minutes"), box->getItemText(0));
    EXPECT_EQ(5, box->getItemId(0));
    EXPECT_EQ(juce::String("Never"), box->getItemText(1));
    EXPECT_EQ(-1, box->getItemId(1));
    bool labelFound = false;
    // The label is found by its component name, not by its place among the children.
    for (auto* child : guitar->getChildren())
        if (child->getName() == "charge")
        {
            labelFound = true;
            EXPECT_EQ(juce::Rectangle<int>(0, 60, 223, 20), child->getBounds());
            EXPECT_EQ(juce::String("Automatically charge the guitar:"),
                      dynamic_cast<juce::Label*>(child)->getText());
        }
    EXPECT_TRUE(labelFound);

    // Until a poll shows the cable the group stays disabled, with live mode on and the no-cable
    // text.
    EXPECT_FALSE(guitar->isEnabled()) << "until the stereo cable is seen";
    EXPECT_TRUE(guitar->getLiveButton()->getToggleState());
    EXPECT_EQ(juce::String("Stereo cable not detected."), guitar->getStatusText());
}

TEST_F(GuitarTest, WithoutChargingTwoButtonsAndOnlyTheModeIsSent)
{
    open(withoutCharging());
    // Without charging the group is 110 high, with no charge button or box, and the two buttons
    // are centred at 133 and 266.
    EXPECT_EQ(110, guitar->getHeight());
    EXPECT_EQ(nullptr, guitar->getChargingButton());
    EXPECT_EQ(nullptr, guitar->getAutoChargeBox());
    EXPECT_EQ(133, guitar->getLiveButton()->getBounds().getCentreX());
    EXPECT_EQ(266, guitar->getHexButton()->getBounds().getCentreX());
    EXPECT_EQ(juce::Rectangle<int>(83, 25, 100, 22), guitar->getLiveButton()->getBounds());

    guitarReports(cable);
    EXPECT_EQ(juce::String("The guitar is in stereo live mode.  The blend knob will work "
                           "normally."),
              guitar->getStatusText());
    // A hex click sends only setMode with code 2 among guitar commands; no charge command goes
    // out.
    click(guitar->getHexButton());
    settle();
    const auto guitarCommands = only(takeRequests(), cmd::catGuitar);
    ASSERT_EQ(1u, guitarCommands.size());
    EXPECT_TRUE(guitarCommands[0].is(cmd::catGuitar, cmd::setMode));
    EXPECT_EQ(2u, guitarCommands[0].p(0));
    EXPECT_EQ(2u, model().guitarMode());
}

TEST_F(GuitarTest, ChargingSettingsAreReadAtStart)
{
    // The device holds charge now 1, auto charge 0 and delay 120 before opening; start-up reads
    // them, so the box shows Never (-1).
    open("ambrell", [this] { ASSERT_EQ(0, device->setGuitarCharging(1, 0, 120)); });
    EXPECT_FALSE(state->isAutoChargeOn());
    EXPECT_EQ(120, state->getAutoChargeDelay());
    EXPECT_TRUE(guitar->getChargeNow());
    EXPECT_EQ(-1, guitar->getAutoChargeBox()->getSelectedId());
}

TEST_F(GuitarTest, LiveModeWhileChargingMutesGuitarMonitorsAroundTheChange)
{
    open("ambrell",
         [this]
         {
             ASSERT_EQ(0, device->setGuitarCharging(0, 1, 300)); // read at start
             ASSERT_EQ(0, device->setMonitorMute(1, 2, 1));      // already muted by the user
             ASSERT_EQ(0, device->setMonitorMute(7, 0, 1));      // an analog input
         });
    guitarReports(cable | charging);
    EXPECT_TRUE(guitar->isEnabled());
    EXPECT_TRUE(guitar->getChargingButton()->getToggleState());
    EXPECT_EQ(juce::String("The guitar is charging.  To stop charging, strum the guitar or "
                           "click on Live Mode or Hex Mode."),
              guitar->getStatusText());
    takeRequests();

    // The sleep total is taken before the click so only this change's waits are measured.
    const std::uint64_t slept = clock->totalSleptMs();
    click(guitar->getLiveButton());
    // The status text is cleared at the click, before the thread runs the change.
    EXPECT_EQ(juce::String(), guitar->getStatusText());
    settle();
    const auto requests = only(takeRequests(), cmd::catMonitor, cmd::catGuitar);
    EXPECT_EQ(1500u, clock->totalSleptMs() - slept) << "500 ms before the mode, 1000 after";

    // Mute walk: inputs 0..6 (strings and piezo), outputs 0 and 2.
    std::size_t i = 0;
    // Each of inputs 0..6 on outputs 0 and 2 is read and then set muted (third parameter 1), input
    // by input: 7 inputs times 2 outputs times 2 requests is 28; analog inputs and outputs 1 and 3
    // are not touched.
    for (std::uint32_t input = 0; input < 7; ++input)
        for (std::uint32_t output = 0; output < 4; output += 2)
        {
            ASSERT_TRUE(requests.at(i).is(cmd::catMonitor, cmd::getMute)) << i;
            EXPECT_EQ(input, requests[i].p(0));
            EXPECT_EQ(output, requests[i].p(1));
            ASSERT_TRUE(requests.at(i + 1).is(cmd::catMonitor, cmd::setMute)) << i;
            EXPECT_EQ(1u, requests[i + 1].p(2));
            i += 2;
        }
    // Then setCharging with charge now 0, auto charge 1 and the delay 300 read at start, then
    // setMode 0 for live.
    ASSERT_TRUE(requests.at(i).is(cmd::catGuitar, cmd::setCharging));
    EXPECT_EQ(0u, requests[i].p(0));
    EXPECT_EQ(1u, requests[i].p(1));
    EXPECT_EQ(300u, requests[i].p(2));
    ASSERT_TRUE(requests.at(i + 1).is(cmd::catGuitar, cmd::setMode));
    EXPECT_EQ(0u, requests[i + 1].p(0));
    i += 2;
    // Afterwards every pair is set back to what was read: 1 only for input 1 on output 2, which
    // the user had muted; 14 more requests.
    for (std::uint32_t input = 0; input < 7; ++input)
        for (std::uint32_t output = 0; output < 4; output += 2)
        {
            ASSERT_TRUE(requests.at(i).is(cmd::catMonitor, cmd::setMute)) << i;
            EXPECT_EQ(input == 1 && output == 2 ? 1u : 0u, requests[i].p(2));
            ++i;
        }
    // 28 plus 2 plus 14 makes 44; no other monitor or guitar command is sent.
    EXPECT_EQ(requests.size(), i);

    // Across all nine inputs only the user's mute and the analog input's mute at 7/0 remain in the
    // model.
    for (int input = 0; input < 9; ++input)
        for (int output = 0; output < 4; output += 2)
            EXPECT_EQ((input == 1 && output == 2) || (input == 7 && output == 0) ? 1u : 0u,
                      model().monitorMute(input, output))
                << input << "/" << output;
    EXPECT_FALSE(state->testFlags(image::flagGuitarHex));
    EXPECT_FALSE(guitar->getChargeNow());
}

TEST_F(GuitarTest, ChargingSendsOnlyTheChargeCommand)
{
    open();
    guitarReports(cable);
    // The charging click sets charge now in the group at once; the thread then sends one
    // setCharging with 1, with no mute walk and no waits.
    click(guitar->getChargingButton());
    EXPECT_TRUE(guitar->getChargeNow());
    const std::uint64_t slept = clock->totalSleptMs();
    settle();
    const auto guitarCommands = only(takeRequests(), cmd::catGuitar);
    ASSERT_EQ(1u, guitarCommands.size());
    EXPECT_TRUE(guitarCommands[0].is(cmd::catGuitar, cmd::setCharging));
    EXPECT_EQ(1u, guitarCommands[0].p(0));
    EXPECT_EQ(0u, clock->totalSleptMs() - slept);
    const auto charge = model().guitarCharging();
    EXPECT_EQ(1u, charge[0]);
}

TEST_F(GuitarTest, NeverKeepsTheDelayAndResendsTheMode)
{
    // Auto charge on with a delay of 240 at start.
    open("ambrell", [this] { ASSERT_EQ(0, device->setGuitarCharging(0, 1, 240)); });
    // The hex bit from the guitar sets the image hex flag even though the image had no hex flag at
    // start.
    guitarReports(cable | hexBit);
    EXPECT_TRUE(state->testFlags(image::flagGuitarHex)) << "the guitar's own mode wins";
    takeRequests();

    // Never clears auto charge but keeps the delay: setCharging goes out as 0, 0, 240, followed by
    // the current mode resent, hex being 2.
    guitar->getAutoChargeBox()->setSelectedId(-1, juce::sendNotificationSync);
    EXPECT_FALSE(state->isAutoChargeOn());
    settle();
    const auto guitarCommands = only(takeRequests(), cmd::catGuitar);
    ASSERT_EQ(2u, guitarCommands.size());
    EXPECT_TRUE(guitarCommands[0].is(cmd::catGuitar, cmd::setCharging));
    EXPECT_EQ(0u, guitarCommands[0].p(0));
    EXPECT_EQ(0u, guitarCommands[0].p(1));
    EXPECT_EQ(240u, guitarCommands[0].p(2));
    EXPECT_TRUE(guitarCommands[1].is(cmd::catGuitar, cmd::setMode));
    EXPECT_EQ(2u, guitarCommands[1].p(0));

    // Id 5 turns auto charge back on with a delay of 300, five times 60.
    guitar->getAutoChargeBox()->setSelectedId(5, juce::sendNotificationSync);
    EXPECT_TRUE(state->isAutoChargeOn());
    EXPECT_EQ(300, state->getAutoChargeDelay());
}

TEST_F(GuitarTest, ClickingTheCurrentModeDoesNothing)
{
    open();
    guitarReports(cable);
    const juce::String text = guitar->getStatusText();
    takeRequests();
    // Live is already the mode, so neither monitor nor guitar commands go out and the status text
    // stays.
    click(guitar->getLiveButton());
    settle();
    EXPECT_TRUE(only(takeRequests(), cmd::catMonitor, cmd::catGuitar).empty());
    EXPECT_EQ(text, guitar->getStatusText());
}

TEST_F(GuitarTest, StatusIsIgnoredForASecondAfterAClickThenTakenEvenIfUnchanged)
{
    open();
    guitarReports(cable);
    {
        // Keep the thread from running the change, so that time stands still.
        const juce::ScopedLock holdThread(host->thread->getLock());
        // With the thread's lock held the change is queued but not run, so the simulated clock
        // stands still and the poll lands inside the hold.
        click(guitar->getHexButton());
        model().setPollStatus(cable | charging);
        ASSERT_TRUE(statusPoll());
        // A poll inside the hold changes neither the buttons nor the cleared text.
        EXPECT_FALSE(guitar->getChargingButton()->getToggleState()) << "within 1000 ms";
        EXPECT_EQ(juce::String(), guitar->getStatusText());
    }
    settle(); // the change itself takes 1.5 s
    // Once the hold is over, the charging bits are taken although they equal what the last poll
    // showed.
    ASSERT_TRUE(statusPoll());
    EXPECT_TRUE(guitar->getChargingButton()->getToggleState());
    EXPECT_FALSE(guitar->getHexButton()->getToggleState());

    // After another click, the same bits as before are taken again at the first poll. The
    // hold starts at the click, before the thread's 1.5 s change, whatever the thread's pace.
    click(guitar->getLiveButton());
    EXPECT_EQ(juce::String(), guitar->getStatusText());
    settle();
    ASSERT_TRUE(statusPoll());
    EXPECT_TRUE(guitar->getStatusText().startsWith("The guitar is charging."));
}

TEST_F(GuitarTest, StatusTexts)
{
    // Each case sets auto charge, clicks charging when chargeNow asks for it, then reports its
    // bits; cases run in order on one page.
    struct Case
    {
        std::uint32_t bits;
        bool autoCharge;
        bool chargeNow;
        const char* text;
    };
    const Case cases[] = {
        {cable, true, false,
         "The guitar is in stereo live mode.  The blend knob will work normally.\n\nThe guitar "
         "will start charging five minutes after you stop playing."},
        {cable | hexBit, false, false,
         "The guitar is in hex mode.  The blend knob is disabled.\n\nThe guitar will not "
         "automatically charge."},
        {cable | charging, true, true,
         "The guitar is charging.  The blend knob will work normally.\n\nTo stop charging, "
         "click on Live Mode or Hex Mode."},
        {0, true, false, "Stereo cable not detected."},
    };
    open();
    for (const Case& c : cases)
    {
        // The delay 300 is what the first case's text calls five minutes.
        state->setAutoCharge(c.autoCharge, 300);
        if (c.chargeNow)
        {
            click(guitar->getChargingButton());
            settle();
        }
        guitarReports(c.bits);
        EXPECT_EQ(juce::String(c.text), guitar->getStatusText());
        // The group is enabled exactly when the reported bits include the cable.
        EXPECT_EQ((c.bits & cable) != 0, guitar->isEnabled());
    }
}

TEST_F(GuitarTest, ChargingColoursTheModeOfTheStateFaintly)
{
    open();
    // Hex first, then charging: while charging, the mode held before it, hex here, is coloured as
    // on at alpha 0.35, live keeps the default colour, and charging's on colour is pure blue.
    guitarReports(cable | hexBit);
    guitarReports(cable | charging);
    const juce::Colour on = guitar->getLiveButton()->findColour(juce::TextButton::buttonOnColourId);
    EXPECT_EQ(on.withAlpha(0.35f),
              guitar->getHexButton()->findColour(juce::TextButton::buttonColourId));
    EXPECT_EQ(
        juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::TextButton::buttonColourId),
        guitar->getLiveButton()->findColour(juce::TextButton::buttonColourId));
    EXPECT_EQ(juce::Colour(0, 0, 255),
              guitar->getChargingButton()->findColour(juce::TextButton::buttonOnColourId));

    // Once charging ends, the charge button takes the live button's on colour again and hex's off
    // colour matches live's.
    guitarReports(cable);
    EXPECT_EQ(on, guitar->getChargingButton()->findColour(juce::TextButton::buttonOnColourId));
    EXPECT_EQ(guitar->getLiveButton()->findColour(juce::TextButton::buttonColourId),
              guitar->getHexButton()->findColour(juce::TextButton::buttonColourId));
}

TEST_F(GuitarTest, UnpluggingTheCableDisablesTheGroup)
{
    open();
    guitarReports(cable);
    EXPECT_TRUE(guitar->isEnabled());
    guitarReports(0);
    EXPECT_FALSE(guitar->isEnabled());
    EXPECT_EQ(juce::String("Stereo cable not detected."), guitar->getStatusText());
}

TEST_F(GuitarTest, ResetChoosesLiveModeAndAutomaticCharging)
{
    open("ambrell",
         [this]
         {
             // Before opening, the device has auto charge off with delay 17 and the image has the
             // hex flag.
             ASSERT_EQ(0, device->setGuitarCharging(0, 0, 17));
             state->setFlags(image::flagGuitarHex);
         });
    guitarReports(cable | hexBit);
    // Reset sets auto charge on with delay 300, clears the hex flag and selects id 5; the buttons
    // keep showing hex because they follow the last status from the guitar.
    guitar->reset();
    EXPECT_TRUE(state->isAutoChargeOn());
    EXPECT_EQ(300, state->getAutoChargeDelay());
    EXPECT_FALSE(state->testFlags(image::flagGuitarHex));
    EXPECT_EQ(5, guitar->getAutoChargeBox()->getSelectedId());
    EXPECT_TRUE(guitar->getHexButton()->getToggleState()) << "the buttons follow the guitar";
}

TEST_F(GuitarTest, ARetryRepeatsTheWholeChange)
{
    open();
    guitarReports(cable);
    // Busy on the mode command makes the whole change run again, so charge and mode are each sent
    // twice; names gives category.command strings.
    sim::Fault busy;
    busy.kind = sim::Fault::Kind::driverBusy;
    busy.target = sim::FaultTarget::hwCommand(CatGuitar, 6);
    driver().injectFault(id, busy);
    click(guitar->getHexButton());
    settle();
    const auto guitarCommands = only(takeRequests(), cmd::catGuitar);
    // Charge, mode (busy), then again after 60 ms: charge, mode.
    EXPECT_EQ((std::vector<std::string>{"cmd 10.7", "cmd 10.6", "cmd 10.7", "cmd 10.6"}),
              names(guitarCommands));
    // After the retry the mode is hex and every string and piezo input is unmuted on output 0.
    EXPECT_EQ(2u, model().guitarMode());
    for (int input = 0; input < 7; ++input)
        EXPECT_EQ(0u, model().monitorMute(input, 0));
}

TEST_F(GuitarTest, AFailedMuteEndsOnlyThatInputsWalk)
{
    open();
    guitarReports(cable);
    // The refusal hits the first set mute, input 0 on output 0; the walk skips that input's output
    // 2 and goes on, so the third monitor request is the get for input 1.
    sim::Fault refuse;
    refuse.kind = sim::Fault::Kind::deviceRefusal;
    refuse.value = 3;
    refuse.target = sim::FaultTarget::hwCommand(CatMonitorMix, 2);
    driver().injectFault(id, refuse);
    click(guitar->getHexButton());
    settle();
    const auto monitor = only(takeRequests(), cmd::catMonitor);
    // Input 0: get, refused set, and no output 2; inputs 1..6: both outputs.
    ASSERT_GE(monitor.size(), 2u + 6 * 4);
    EXPECT_TRUE(monitor[0].is(cmd::catMonitor, cmd::getMute));
    EXPECT_TRUE(monitor[1].is(cmd::catMonitor, cmd::setMute));
    EXPECT_TRUE(monitor[2].is(cmd::catMonitor, cmd::getMute));
    EXPECT_EQ(1u, monitor[2].p(0));
    for (int input = 0; input < 7; ++input)
        for (int output = 0; output < 4; output += 2)
            EXPECT_EQ(0u, model().monitorMute(input, output));
}

// The window closing while a change runs: the waits end early, and the monitors still
// come back, since the device would otherwise stay muted behind an image that says not.
TEST_F(GuitarTest, AStopDuringTheChangeStillRestoresTheMonitors)
{
    open();
    guitarReports(cable);
    // The observer runs on every request: it moves the simulated clock on, and asks the thread to
    // exit as the charge command goes out; inputWord 4 and 5 hold category and command.
    driver().setRequestObserver(
        [this](const sim::LogEntry& e)
        {
            clock->advance(msPerRequest);
            if (e.controlCode == IOCTL_HW_COMMAND && e.inputWord(4) == CatGuitar &&
                e.inputWord(5) == cmd::setCharging)
                host->thread->signalThreadShouldExit();
        });
    const std::uint64_t slept = clock->totalSleptMs();
    click(guitar->getHexButton());
    // The thread ends only once the change has reached the charge command.
    ASSERT_TRUE(host->thread->waitForThreadToExit(10000));
    // The exit request ends the waits early, so no simulated sleep happens, yet the mode command
    // still follows the charge command.
    EXPECT_EQ(0u, clock->totalSleptMs() - slept);
    const auto guitarCommands = only(takeRequests(), cmd::catGuitar);
    EXPECT_EQ((std::vector<std::string>{"cmd 10.7", "cmd 10.6"}), names(guitarCommands));
    // Every string and piezo monitor is unmuted again although the thread was told to stop.
    for (int input = 0; input < 7; ++input)
        for (int output = 0; output < 4; output += 2)
            EXPECT_EQ(0u, model().monitorMute(input, output)) << input << "/" << output;
}
} // namespace
