// Phantom power, input saturation, S/PDIF format, wave devices and digital mode.
#include "console/settings/DeviceOptions.h"
#include "console/settings/ImageWords.h"
#include "console/settings/RateSettings.h"
#include "tests/console/settings/SettingsTestSupport.h"

using namespace settingstest;

namespace
{
class OptionTest : public SettingsTest
{
protected:
    // kestrane12 has every one of these groups.
    void open(bool vista, const std::function<void()>& prepare = {})
    {
        openPage("kestrane12", vista, prepare);
        settle();
        // Discarding the requests made while the page opened means each test's later takeRequests
        // holds only what its own clicks and resets caused.
        takeRequests();
    }

    // True only when some debug line equals text exactly; a line that merely contains it does not
    // count.
    bool hasLine(const std::string& text)
    {
        const auto lines = debugLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // What the Reset button and a session load do with every control of the window.
    void resetAll()
    {
        // Walks the host's linked list of controls from its head; each control is reset first and
        // then queued, so the hardware thread sends the value the reset left behind.
        for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
        {
            c->reset();
            host->thread->queueSet(c);
        }
    }

    // Builds a simulated fault of the given kind aimed at one target, with value fixed at 9 and
    // count passed through, one unless the caller gives another.
    static sim::Fault faultOn(sim::Fault::Kind kind, sim::FaultTarget target, int count = 1)
    {
        sim::Fault fault;
        fault.kind = kind;
        fault.value = 9;
        fault.count = count;
        fault.target = target;
        return fault;
    }
};

TEST_F(OptionTest, PhantomPowerFromTheImageToTheDevice)
{
    // The flag is set in the image before the page opens, so the button shows on while the model
    // still reports phantom power off: the group drew itself from the image without asking the
    // device.
    open(true, [this] { state->setFlags(image::flagPhantom); });
    auto* phantom = group<PhantomPower>("phantom power");
    ASSERT_EQ(phantom, page->getPhantomPower());
    juce::ToggleButton* button = phantom->getButton();
    EXPECT_EQ(juce::String("+48V"), button->getButtonText());
    EXPECT_EQ(juce::Rectangle<int>(40, 16, 100, 22), button->getBounds());
    EXPECT_TRUE(button->getToggleState()) << "shown from the image; nothing read";
    EXPECT_EQ(0u, model().phantomPower());

    // The click turns the toggle off: exactly one catIo setPhantom request carrying 0, and the
    // image flag is cleared to match.
    click(button);
    settle();
    auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catIo, cmd::setPhantom));
    EXPECT_EQ(0u, requests[0].p(0));
    EXPECT_FALSE(state->testFlags(image::flagPhantom));

    // A driver time-out is retried after 60 ms with the value then current.
    driver().injectFault(
        id, faultOn(sim::Fault::Kind::driverTimeout, sim::FaultTarget::hwCommand(CatIoConfig, 4)));
    // The sleep total is taken before the click so that only this click's waits count; the timeout
    // hits the next matching CatIoConfig command, so two requests go out and the second carries 1.
    const std::uint64_t sleptBefore = clock->totalSleptMs();
    click(button);
    settle();
    requests = takeRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(1u, requests[1].p(0));
    EXPECT_EQ(1u, model().phantomPower());
    EXPECT_TRUE(state->testFlags(image::flagPhantom));
    EXPECT_TRUE(hasLine("Console - set rval is -1 - sleeping"));
    EXPECT_GE(clock->totalSleptMs() - sleptBefore, 60u);

    // Resetting the group alone redraws the button as off; nothing is queued here, so the device
    // is not told.
    phantom->reset();
    EXPECT_FALSE(button->getToggleState());
}

TEST_F(OptionTest, SaturationLivesInTheImageFlags)
{
    open(true);
    SoftClip* softClip = page->getSoftClip();
    ASSERT_NE(nullptr, softClip);
    EXPECT_EQ(juce::Rectangle<int>(50, 21, 100, 22), softClip->getButton()->getBounds());

    // Saturation travels as catDevice changeFlags with a set word and a clear word: 0x10000 set
    // and 0 cleared turn HwFlagSoftClip on in the model.
    click(softClip->getButton());
    settle();
    auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::changeFlags));
    EXPECT_EQ(0x10000u, requests[0].p(0));
    EXPECT_EQ(0u, requests[0].p(1));
    EXPECT_TRUE(state->testFlags(image::flagSaturation));
    EXPECT_NE(0u, model().hwFlags() & HwFlagSoftClip);

    // The reset changes the button and the image flag at once; no request exists until the group
    // is queued on the hardware thread below.
    softClip->reset();
    EXPECT_FALSE(softClip->getButton()->getToggleState()) << "shown off at once";
    EXPECT_FALSE(state->testFlags(image::flagSaturation));
    // Queueing sends the word pair swapped, 0 set and 0x10000 cleared, which takes the soft-clip
    // bit out of the model.
    host->thread->queueSet(softClip);
    settle();
    requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].p(0));
    EXPECT_EQ(0x10000u, requests[0].p(1));
    EXPECT_EQ(0u, model().hwFlags() & HwFlagSoftClip);
}

TEST_F(OptionTest, SpdifFormatFromASessionAndBack)
{
    open(true);
    auto* spdif = group<SpdifFormat>("spdif format");
    ASSERT_NE(nullptr, spdif);
    // With no professional flag in the image, the consumer button is the one on at start.
    EXPECT_TRUE(spdif->getConsumerButton()->getToggleState());

    // A loaded session with the professional bit: shown, then re-sent.
    state->setFlags(image::flagSpdifProfessional);
    // fromData redraws the radio pair from the image flags, and queueing then sends them, as a
    // session load does.
    spdif->fromData(*state, true);
    host->thread->queueSet(spdif);
    EXPECT_TRUE(spdif->getProfessionalButton()->getToggleState());
    EXPECT_FALSE(spdif->getConsumerButton()->getToggleState());
    settle();
    auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::changeFlags));
    // Professional goes out as set word 2 and clear word 0; clicking consumer below sends the
    // reverse pair and clears both the image flag and HwFlagSpdifProfessional.
    EXPECT_EQ(2u, requests[0].p(0));
    EXPECT_EQ(0u, requests[0].p(1));

    click(spdif->getConsumerButton());
    settle();
    requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].p(0));
    EXPECT_EQ(2u, requests[0].p(1));
    EXPECT_FALSE(state->testFlags(image::flagSpdifProfessional));
    EXPECT_EQ(0u, model().hwFlags() & HwFlagSpdifProfessional);
}

TEST_F(OptionTest, ResetTurnsTheImageOptionsOffAndResendsTheOthersUnchanged)
{
    // Three image options, a digital mode of 3 and the surround driver flag are all set before
    // opening, so the test can see reset clear some of them and keep the others.
    open(true,
         [this]
         {
             state->setFlags(image::flagPhantom | image::flagSaturation |
                             image::flagSpdifProfessional);
             state->setDigitalMode(3);
             // The driver flag is set on the device directly, mask all ones; 0 is the success
             // result the assertion expects.
             ASSERT_EQ(0, device->changeDriverFlags(DriverFlagSurround, 0xFFFFFFFFu));
         });
    // Buttons and image flags change inside resetAll itself, while the device is only updated once
    // settle lets the hardware thread send the queued controls.
    resetAll();
    EXPECT_FALSE(state->testFlags(image::flagPhantom | image::flagSaturation |
                                  image::flagSpdifProfessional));
    EXPECT_FALSE(page->getPhantomPower()->getButton()->getToggleState());
    EXPECT_FALSE(page->getSoftClip()->getButton()->getToggleState());
    EXPECT_TRUE(group<SpdifFormat>("spdif format")->getConsumerButton()->getToggleState());
    settle();

    EXPECT_EQ(0u, model().phantomPower());
    EXPECT_EQ(0u, model().hwFlags() & (HwFlagSoftClip | HwFlagSpdifProfessional));
    EXPECT_EQ(3u, model().digitalMode()) << "digital mode re-sent as it was";
    EXPECT_NE(0u, model().driverFlags() & DriverFlagSurround) << "wave devices as they were";
    EXPECT_TRUE(group<Surround>("wave cfg")->getSurroundButton()->getToggleState());
}

TEST_F(OptionTest, WaveDevicesReadFromTheDriverAndLockThePageFromVistaOn)
{
    open(true);
    auto* surround = group<Surround>("wave cfg");
    ASSERT_NE(nullptr, surround);
    EXPECT_TRUE(surround->getStereoButton()->getToggleState()) << "read at start";
    EXPECT_FALSE(surround->getSurroundButton()->getToggleState());

    // From Vista on, the click disables the whole page while the change is pending, and no restart
    // box is shown.
    click(surround->getSurroundButton());
    EXPECT_FALSE(page->isEnabled());
    settle();
    auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].isDriver(ChangeDriverFlags));
    // The driver request is mask first, then value: all ones with the surround bit sets it.
    EXPECT_EQ(0xFFFFFFFFu, requests[0].p(0));
    EXPECT_EQ(DriverFlagSurround, requests[0].p(1));
    EXPECT_NE(0u, model().driverFlags() & DriverFlagSurround);
    EXPECT_TRUE(dialogs.boxes().empty());

    // The page's timer is run once by hand before the second click, which the test then expects to
    // be carried out.
    page->timerCallback();
    click(surround->getStereoButton());
    settle();
    requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    // Going back to stereo sends a mask without the surround bit and value 0, which clears only
    // that bit.
    EXPECT_EQ(~DriverFlagSurround, requests[0].p(0));
    EXPECT_EQ(0u, requests[0].p(1));
    EXPECT_EQ(0u, model().driverFlags() & DriverFlagSurround);
}

TEST_F(OptionTest, WaveDevicesBeforeVistaAskForARestartOncePerChange)
{
    // Opened before Vista (false) with surround already set in the driver, so the group starts on
    // surround.
    open(false, [this] { ASSERT_EQ(0, device->changeDriverFlags(DriverFlagSurround, ~0u)); });
    auto* surround = group<Surround>("wave cfg");
    EXPECT_TRUE(surround->getSurroundButton()->getToggleState());

    click(surround->getSurroundButton()); // already chosen
    settle();
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_TRUE(takeRequests().empty());

    // The driver's answer is not looked at: a refusal is neither retried nor logged.
    driver().injectFault(
        id, faultOn(sim::Fault::Kind::otherStatus, sim::FaultTarget::request(ChangeDriverFlags)));
    // Before Vista the page stays enabled, and the restart box appears at the click itself, before
    // settle runs the thread.
    click(surround->getStereoButton());
    EXPECT_TRUE(page->isEnabled());
    auto boxes = dialogs.boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(juce::String("Zumo FireWire Console"), boxes[0].title);
    EXPECT_EQ(juce::String("To apply this change, please restart or reconnect your Kestrane."),
              boxes[0].message);
    EXPECT_EQ(juce::StringArray({"OK"}), boxes[0].buttons);
    EXPECT_FALSE(boxes[0].native);
    settle();
    // The request is still sent exactly once despite the injected status, and no debug line is
    // written for it.
    EXPECT_EQ(1u, takeRequests().size());
    EXPECT_TRUE(debugLines().empty());
    EXPECT_TRUE(surround->getStereoButton()->getToggleState());

    // Only real changes raise a box: stereo is already chosen so that click adds none, and
    // surround adds the second.
    click(surround->getStereoButton());
    click(surround->getSurroundButton());
    EXPECT_EQ(2u, dialogs.boxes().size());
}

TEST_F(OptionTest, DigitalModeChangeReleasesADigitalClockFirst)
{
    open(true,
         [this]
         {
             // The image word and the device both get the ADAT clock before opening, so page and
             // model agree that the clock comes from the digital input.
             imageword::store(*state, image::clockSource, ClockAdat);
             ASSERT_EQ(0, device->setClock(-1, ClockAdat));
         });
    auto* digital = group<DigitalMode>("digital mode");
    ClockSource* clock = page->getClockSource();
    EXPECT_TRUE(digital->getModeButton(0)->getToggleState());
    EXPECT_TRUE(clock->getClockButton(ClockAdat)->getToggleState());

    // Leaving mode 0 for button 1 moves the clock display to internal at once and disables the
    // page until the thread has sent both commands.
    click(digital->getModeButton(1)); // S/PDIF optical
    EXPECT_FALSE(page->isEnabled());
    EXPECT_TRUE(clock->getClockButton(ClockInternal)->getToggleState());
    EXPECT_FALSE(clock->getClockButton(ClockAdat)->getToggleState());
    settle();
    const auto requests = takeRequests();
    // Two requests in order: setClock to internal, second parameter all ones, then setDigitalMode;
    // button 1 sends code 2, not its index, and the state stores 2 as well.
    ASSERT_EQ(2u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::setClock));
    EXPECT_EQ(std::uint32_t(ClockInternal), requests[0].p(0));
    EXPECT_EQ(0xFFFFFFFFu, requests[0].p(1));
    EXPECT_TRUE(requests[1].is(cmd::catIo, cmd::setDigitalMode));
    EXPECT_EQ(2u, requests[1].p(0));
    EXPECT_EQ(2, state->getDigitalMode());
    EXPECT_EQ(std::uint32_t(ClockInternal), model().clockSource());
    EXPECT_EQ(2u, model().digitalMode());

    // Clicking the mode in force again sends nothing and keeps the page usable.
    page->timerCallback();
    click(digital->getModeButton(1));
    EXPECT_TRUE(page->isEnabled());
    settle();
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(OptionTest, DigitalModeKeepsAClockThatIsNotOnTheDigitalInput)
{
    // Each clock source gets its own page, closed at the end of the pass so the next open starts
    // fresh.
    for (int source : {int(ClockWord), int(ClockSpdif), int(ClockFireWire)})
    {
        open(true, [&] { imageword::store(*state, image::clockSource, std::uint32_t(source)); });
        click(group<DigitalMode>("digital mode")->getModeButton(2)); // ADAT optical
        settle();
        const auto requests = takeRequests();
        // Button 2 releases only an S/PDIF clock, so that case sends setClock plus the mode; word
        // clock and FireWire keep their clock and send just the mode.
        const bool released = source == ClockSpdif;
        ASSERT_EQ(released ? 2u : 1u, requests.size()) << source;
        EXPECT_EQ(std::uint32_t(released ? ClockInternal : source),
                  imageword::load(*state, image::clockSource));
        // The mode request is always the last one and carries code 3 for button 2.
        EXPECT_EQ(3u, requests.back().p(0));
        closePage();
    }
}

TEST_F(OptionTest, DigitalModeShowsOnlyKnownCodesAndIgnoresTheDevicesAnswer)
{
    // Mode 1 is none of the codes the buttons send (0 for button 0, 2 for button 1, 3 for button
    // 2), so no button shows on.
    open(true, [this] { state->setDigitalMode(1); });
    auto* digital = group<DigitalMode>("digital mode");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(digital->getModeButton(i)->getToggleState()) << i;

    // A timeout on the digital mode command: one request, no retry, no debug line, and the state
    // and button 0 still take mode 0 as if the device had accepted it.
    driver().injectFault(
        id, faultOn(sim::Fault::Kind::driverTimeout, sim::FaultTarget::hwCommand(CatIoConfig, 2)));
    click(digital->getModeButton(0));
    settle();
    EXPECT_EQ(1u, takeRequests().size()) << "no retry";
    EXPECT_TRUE(debugLines().empty());
    EXPECT_EQ(0, state->getDigitalMode());
    EXPECT_TRUE(digital->getModeButton(0)->getToggleState());
}
} // namespace
