// Sample rate, rate lock, rate display and clock source.
#include "console/settings/BufferSize.h"
#include "console/settings/ImageWords.h"
#include "console/settings/RateSettings.h"
#include "tests/console/settings/SettingsTestSupport.h"

using namespace settingstest;

namespace
{
constexpr std::uint32_t unchanged = 0xFFFFFFFFu; // the -1 that leaves a clock part alone

// Shows the two rules in play. 44056 gives 44.056 and 88299 gives 88.299, and both are cut, not
// rounded, to 44.0 and 88.2. The tenths are dropped only when the rate is a whole number of kHz,
// as with 48000 and 0.
TEST(FormatSampleRate, KilohertzWithTruncatedTenths)
{
    const std::pair<int, const char*> cases[] = {
        {48000, "48 kHz"},   {44100, "44.1 kHz"}, {176400, "176.4 kHz"},
        {44056, "44.0 kHz"}, {88299, "88.2 kHz"}, {0, "0 kHz"},
    };
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(juce::String(text), formatSampleRate(rate)) << rate;
}

// Each helper looks its group up by name on every call. It returns nullptr for a group the profile
// does not create and stays valid after closePage and openPage rebuild the page.
class RateTest : public SettingsTest
{
protected:
    SampleRate* rates() { return group<SampleRate>("sample rate select"); }
    ClockSource* clocks() { return group<ClockSource>("clock source select"); }
    juce::String bufferText() { return textBoxText(*page->getBufferSize()->getSlider()); }

    // Collects the texts of the rate buttons that are toggled on, in button order. The list is
    // empty when the stored rate matches no button.
    std::vector<juce::String> onButtons()
    {
        std::vector<juce::String> on;
        for (int k = 0; k < rates()->getRateCount(); ++k)
            if (rates()->getRateButton(k)->getToggleState())
                on.push_back(rates()->getRateButton(k)->getButtonText());
        return on;
    }
    // Reads the shared state image directly, so it shows what the page wrote there even before any
    // request reaches the simulated driver.
    std::uint32_t stateWord(int offset) { return imageword::load(*state, offset); }
};

// A range of 44.1 to 96 kHz keeps four standard rates. They are laid out two per row, with columns
// at x 14 and 106 and rows 28 pixels apart, starting at y 25.
TEST_F(RateTest, OffersTheStandardRatesWithinTheDeviceLimitsTwoPerRow)
{
    openPage("marrowick2", true); // 44.1 to 96 kHz
    SampleRate* group = rates();
    ASSERT_EQ(4, group->getRateCount());
    const struct
    {
        const char* text;
        int x, y;
    } expected[] = {
        {"44.1 kHz", 14, 25}, {"48 kHz", 106, 25}, {"88.2 kHz", 14, 53}, {"96 kHz", 106, 53}};
    for (int k = 0; k < 4; ++k)
    {
        juce::ToggleButton* button = group->getRateButton(k);
        EXPECT_EQ(juce::String(expected[k].text), button->getButtonText());
        EXPECT_EQ(juce::Rectangle<int>(expected[k].x, expected[k].y, 80, 22), button->getBounds());
        // Every rate button shares one radio group id, so turning one on turns the others off.
        EXPECT_EQ(0x72617465, button->getRadioGroupId());
    }
    EXPECT_EQ(juce::String("Core Audio sample rate"), group->getText());
    // The Locked toggle exists only before Vista, so a Vista page has none.
    EXPECT_EQ(nullptr, group->getLockToggle());
}

// On Vista the group writes the driver rate into the state at once on the click and disables the
// page while the driver settles. It then sends a single SetCoreAudioRate request carrying the new
// rate.
TEST_F(RateTest, VistaReadsAndSetsTheDriversCoreAudioRate)
{
    openPage("kestrane8", true);
    settle();
    EXPECT_EQ(48000, state->getDriverSampleRate());
    EXPECT_EQ(std::vector<juce::String>{"48 kHz"}, onButtons());
    takeRequests();

    click(rates()->getRateButton(3)); // 96 kHz
    EXPECT_EQ(96000, state->getDriverSampleRate());
    EXPECT_FALSE(page->isEnabled()) << "the page waits 2 s for the driver";
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].isDriver(SetCoreAudioRate));
    EXPECT_EQ(96000u, requests[0].p(0));
    EXPECT_EQ(96000u, model().sampleRate());
    EXPECT_EQ(std::vector<juce::String>{"96 kHz"}, onButtons());

    // A driver rate that no button stands for leaves every button off.
    state->setDriverSampleRate(22050);
    // Command message 0 makes the group reapply the driver rate held in the state to its buttons
    // without sending any request. 22050 matches no button.
    rates()->handleCommandMessage(0);
    EXPECT_TRUE(onButtons().empty());
}

// Before Vista, with the rate locked, a rate click becomes three requests: unlock, set the clock
// and relock. The page stays enabled throughout.
TEST_F(RateTest, BeforeVistaALockedRateIsUnlockedAroundTheClockCommand)
{
    openPage("kestrane8", false, [this] { ASSERT_EQ(0, device->setRateLocked(true)); });
    settle();
    KrSampleRateLock* lock = rates()->getLockToggle();
    ASSERT_NE(nullptr, lock);
    EXPECT_TRUE(lock->getToggleState());
    // The toggle sits below two rows of rate buttons: 25 + 2 × 28 + 22 + 12 = 115.
    EXPECT_EQ(juce::Rectangle<int>(60, 25 + 2 * 28 + 22 + 12, 80, 22), lock->getBounds());
    EXPECT_EQ(juce::String("Sample rate"), rates()->getText());
    takeRequests();

    click(rates()->getRateButton(3)); // 96 kHz
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(96000u, stateWord(image::sampleRate));
    // The buffer text follows the new rate from the state before any request is sent: 256 / 96000
    // s is 2.67 ms, shown as 2.7.
    EXPECT_EQ(juce::String("256 samples / 2.7 msec"), bufferText()) << "before any request";
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_TRUE(requests[0].isDriver(ChangeDriverFlags));
    // The unlock passes every bit but the lock flag in p(0) and zero in p(1). The relock below
    // carries the lock flag in p(1).
    EXPECT_EQ(~DriverFlagRateLocked, requests[0].p(0));
    EXPECT_EQ(0u, requests[0].p(1));
    EXPECT_TRUE(requests[1].is(cmd::catDevice, cmd::setClock));
    EXPECT_EQ(unchanged, requests[1].p(0)) << "source left as it is";
    EXPECT_EQ(96000u, requests[1].p(1));
    EXPECT_TRUE(requests[2].isDriver(ChangeDriverFlags));
    EXPECT_EQ(DriverFlagRateLocked, requests[2].p(1));
    EXPECT_EQ(96000u, model().sampleRate());
    EXPECT_FALSE(rates()->isUserChanged());

    // A refused clock command still gets the lock back, and is logged.
    sim::Fault refuse;
    refuse.kind = sim::Fault::Kind::deviceRefusal;
    refuse.value = 7;
    // Only the clock command is refused, so the rate stays at 96 kHz. The relock request still
    // follows and the refusal appears in the debug log.
    refuse.target = sim::FaultTarget::hwCommand(CatDeviceControl, 0);
    driver().injectFault(id, refuse);
    click(rates()->getRateButton(0));
    settle();
    const auto refused = takeRequests();
    ASSERT_EQ(3u, refused.size()) << "unlock, clock, relock";
    EXPECT_TRUE(refused[2].isDriver(ChangeDriverFlags));
    EXPECT_EQ(DriverFlagRateLocked, refused[2].p(1));
    EXPECT_NE(0u, model().driverFlags() & DriverFlagRateLocked);
    EXPECT_EQ(96000u, model().sampleRate());
    const auto lines = debugLines();
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), "Console - hard error for set - rval 2"));
}

// Each click on the Locked toggle flips the driver's rate lock flag, which the test reads back
// from the model.
TEST_F(RateTest, LockedToggleSetsTheDriversFlag)
{
    openPage("marrowick2", false);
    settle();
    KrSampleRateLock* lock = rates()->getLockToggle();
    EXPECT_FALSE(lock->getToggleState());
    click(lock);
    settle();
    EXPECT_TRUE(lock->isLocked());
    EXPECT_NE(0u, model().driverFlags() & DriverFlagRateLocked);
    click(lock);
    settle();
    EXPECT_EQ(0u, model().driverFlags() & DriverFlagRateLocked);
}

// After a status poll the group reads the device clock only when the rate has moved. A second poll
// at the same rate sends nothing.
TEST_F(RateTest, BeforeVistaThePollRereadsTheClockUnlessTheUserJustChoseARate)
{
    openPage("kestrane8", false);
    settle();
    // The device's rate changes behind the console's back.
    ASSERT_EQ(0, device->setClock(88200, -1));
    takeRequests();
    ASSERT_TRUE(statusPoll());
    settle();
    auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::getClock));
    EXPECT_EQ(88200u, stateWord(image::sampleRate));
    EXPECT_EQ(std::vector<juce::String>{"88.2 kHz"}, onButtons());

    // Same rate again: nothing to read.
    ASSERT_TRUE(statusPoll());
    settle();
    EXPECT_TRUE(takeRequests().empty());

    // A click not yet sent: the poll must not read the old rate over it.
    {
        // Holding the worker thread's lock keeps the queued set from being sent. While it is held,
        // the poll and doGet must leave the user's unsent 48 kHz in the state instead of reading
        // back 88200.
        const juce::ScopedLock holdThread(host->thread->getLock());
        click(rates()->getRateButton(1)); // 48 kHz
        ASSERT_TRUE(statusPoll());
        // The set is still queued: a read now would have been answered 88200.
        rates()->doGet();
        EXPECT_EQ(48000u, stateWord(image::sampleRate));
    }
    settle();
    requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::setClock));
    EXPECT_EQ(48000u, model().sampleRate());
}

// The same case is run once before Vista and once on Vista.
TEST_F(RateTest, AStoredRateOutsideTheLimitsLeavesTheButtonsAndIsResentAsStored)
{
    for (bool vista : {false, true})
    {
        openPage("marrowick2", vista);
        settle();
        takeRequests();
        const auto before = onButtons();
        imageword::store(*state, image::sampleRate, 32000); // below the 44.1 kHz minimum
        // Loading an out-of-range rate such as 32000 changes no button, since no button stands for
        // it.
        rates()->fromData(*state, true);
        EXPECT_EQ(before, onButtons());

        // The re-send that follows a session load.
        host->thread->queueSet(rates());
        settle();
        const auto requests = takeRequests();
        ASSERT_EQ(1u, requests.size());
        if (vista)
        {
            EXPECT_TRUE(requests[0].isDriver(SetCoreAudioRate));
            EXPECT_EQ(48000u, requests[0].p(0)) << "the driver rate last read";
        }
        else
        {
            EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::setClock));
            EXPECT_EQ(32000u, requests[0].p(1)) << "the stored rate";
        }
        closePage();
    }
}

// On Vista the display group is the page's rate source. Each poll that sees a new rate reads the
// clock and updates both the label and the buffer text.
TEST_F(RateTest, DisplayShowsTheDeviceRateOnEveryPoll)
{
    openPage("kestrane8", true);
    settle();
    auto* display = group<SampleRateDisplay>("sample rate display");
    ASSERT_NE(nullptr, display);
    ASSERT_EQ(display, dynamic_cast<SampleRateDisplay*>(page->getRateSource()));
    juce::Label* label = display->getRateLabel();
    EXPECT_EQ(juce::String("sr display"), label->getName());
    EXPECT_EQ(juce::Rectangle<int>(50, 24, 100, 20), label->getBounds());
    EXPECT_EQ(juce::Colour(0, 210, 0), label->findColour(juce::Label::textColourId));
    EXPECT_EQ(juce::String("48 kHz"), label->getText());
    // 256 samples at 48 kHz is 5.33 ms, shown as 5.3. At 176.4 kHz below it is 1.45 ms, shown as
    // 1.5.
    EXPECT_EQ(juce::String("256 samples / 5.3 msec"), bufferText());

    ASSERT_EQ(0, device->setClock(176400, -1));
    takeRequests();
    ASSERT_TRUE(statusPoll());
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::getClock));
    EXPECT_EQ(juce::String("176.4 kHz"), label->getText());
    EXPECT_EQ(juce::String("256 samples / 1.5 msec"), bufferText());
}

// A button exists only for each source the device supports, and Variable never gets one.
TEST_F(RateTest, ClockButtonsForTheSupportedSourcesButNeverVariable)
{
    struct Case
    {
        const char* profile;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {"kestrane8", {"Internal", "FireWire", "Word", "S/PDIF", "ADAT"}},
        {"kestrane12", {"Internal", "FireWire", "Word", "S/PDIF", "ADAT", "ADAT B"}},
        {"marrowick2", {"Internal", "FireWire", "S/PDIF"}},
    };
    for (const Case& c : cases)
    {
        openPage(c.profile, true);
        ClockSource* group = clocks();
        ASSERT_NE(nullptr, group) << c.profile;
        EXPECT_EQ(nullptr, group->getClockButton(ClockVariable));
        ASSERT_EQ(int(c.texts.size()), group->getButtonCount());
        int k = 0;
        for (int source = 0; source < numClockSources; ++source)
        {
            juce::ToggleButton* button = group->getClockButton(source);
            if (button == nullptr)
                continue;
            EXPECT_EQ(juce::String(c.texts[std::size_t(k)]), button->getButtonText());
            // Buttons are placed by their index k among the existing buttons, not by source
            // number. Even indexes go at x 18 and odd ones at x 102, and each row is 28 pixels
            // lower.
            EXPECT_EQ(juce::Rectangle<int>(k % 2 == 0 ? 18 : 102, 25 + 28 * (k / 2), 80, 24),
                      button->getBounds());
            EXPECT_EQ(0x636C6F6B, button->getRadioGroupId());
            ++k;
        }
        // Height is the number of rows times 26 plus 40. Five buttons give 3 × 26 + 40 = 118 and
        // three give 2 × 26 + 40 = 92, matching the clock group heights in the layout cases.
        EXPECT_EQ((group->getButtonCount() + 1) / 2 * 26 + 40, group->getHeight());
        closePage();
    }
}

// Choosing a source sends the set-clock command with the source in p(0) and the unchanged marker
// in p(1). The source is also written to the state.
TEST_F(RateTest, ClockSourceIsSentWithTheRateLeftAlone)
{
    openPage("kestrane8", true);
    settle();
    takeRequests();
    click(clocks()->getClockButton(ClockWord));
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::setClock));
    EXPECT_EQ(std::uint32_t(ClockWord), requests[0].p(0));
    EXPECT_EQ(unchanged, requests[0].p(1));
    EXPECT_EQ(std::uint32_t(ClockWord), model().clockSource());
    EXPECT_EQ(std::uint32_t(ClockWord), stateWord(image::clockSource));
}

// The state is written inside the open callback, before the group reads it. ADAT B, Variable and
// 99 are each replaced by Internal, while ADAT, which kestrane8 has, is kept.
TEST_F(RateTest, AStoredClockSourceTheDeviceLacksBecomesInternal)
{
    for (std::uint32_t stored : {std::uint32_t(ClockAdatB), std::uint32_t(ClockVariable), 99u})
    {
        openPage("kestrane8", true, [&] { imageword::store(*state, image::clockSource, stored); });
        EXPECT_EQ(std::uint32_t(ClockInternal), stateWord(image::clockSource)) << stored;
        EXPECT_TRUE(clocks()->getClockButton(ClockInternal)->getToggleState());
        closePage();
    }
    openPage("kestrane8", true, [&] { imageword::store(*state, image::clockSource, ClockAdat); });
    EXPECT_EQ(std::uint32_t(ClockAdat), stateWord(image::clockSource));
    EXPECT_TRUE(clocks()->getClockButton(ClockAdat)->getToggleState());
    EXPECT_FALSE(clocks()->getClockButton(ClockInternal)->getToggleState());
}

// The poll's status word holds one bit per clock source. Internal stays enabled, and every other
// button is enabled only when its bit is set, unless the word is 0, which enables all of them.
TEST_F(RateTest, ClockButtonsFollowTheDetectedSourcesWhenTheStatusChanges)
{
    openPage("kestrane8", true);
    settle();
    ClockSource* group = clocks();
    auto enabled = [&]
    {
        std::vector<int> on;
        for (int source = 0; source < numClockSources; ++source)
            if (group->getClockButton(source) != nullptr &&
                group->getClockButton(source)->isEnabled())
                on.push_back(source);
        return on;
    };

    // A status word of 0 from the start disables nothing.
    ASSERT_TRUE(statusPoll());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), enabled());

    model().setPollStatus(1u << ClockFireWire | 1u << ClockSpdif);
    ASSERT_TRUE(statusPoll());
    EXPECT_EQ((std::vector<int>{0, 1, 3}), enabled()) << "Internal is never disabled";

    // The same word again is not applied again.
    group->getClockButton(ClockWord)->setEnabled(true);
    ASSERT_TRUE(statusPoll());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), enabled());

    // Any change of the word applies it, MIDI activity included.
    model().setPollStatus(1u << ClockFireWire | 1u << ClockSpdif | 0x100);
    ASSERT_TRUE(statusPoll());
    EXPECT_EQ((std::vector<int>{0, 1, 3}), enabled());
}
} // namespace
