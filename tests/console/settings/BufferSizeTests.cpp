// The driver's buffer size: read at start and whenever the driver's setting moves, set at
// the end of a drag, refused while an ASIO application holds the device.
#include "console/settings/BufferSize.h"
#include "console/settings/ImageWords.h"
#include "tests/console/settings/SettingsTestSupport.h"

using namespace settingstest;

namespace
{
// Opens the page, drains the requests sent while opening, and keeps pointers to the buffer size
// group and its slider, both owned by the page.
class BufferSizeTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Before Vista, so that polls read nothing but what this group asks for.
        openPage("marrowick2", false);
        settle();
        // Drains what opening the page sent, so each test sees only its own requests.
        takeRequests();
        group = page->getBufferSize();
        slider = group->getSlider();
    }

    // The user drags the slider to value and lets go.
    void drag(double value)
    {
        // The order is start, value, end; the group sends the size only at the end.
        group->sliderDragStarted(slider);
        slider->setValue(value, juce::sendNotificationSync);
        group->sliderDragEnded(slider);
    }

    BufferSize* group = nullptr;
    KrBufferSizeSlider* slider = nullptr;
};

TEST_F(BufferSizeTest, ShowsTheDriversSizeWithItsLatency)
{
    EXPECT_EQ(256, group->getBufferSamples());
    EXPECT_EQ(256.0, slider->getValue());
    // 256 samples at the device's rate come to about 5.33 ms, shown with one decimal.
    EXPECT_EQ(juce::String("256 samples / 5.3 msec"), textBoxText(*slider));
    EXPECT_EQ(64.0, slider->getMinimum());
    EXPECT_EQ(2048.0, slider->getMaximum());
    // The slider moves in steps of 32 between 64 and 2048.
    EXPECT_EQ(32.0, slider->getInterval());
    EXPECT_EQ(juce::Rectangle<int>(10, 15, 180, 50), slider->getBounds());
    EXPECT_FALSE(slider->isTextBoxEditable());
}

TEST_F(BufferSizeTest, ARateOfZeroShowsNoText)
{
    // With a rate of 0 the text is empty. At 44100, 512 samples are 11.61 ms, shown as 11.6.
    imageword::store(*state, image::sampleRate, 0);
    EXPECT_EQ(juce::String(), slider->getTextFromValue(256.0));
    imageword::store(*state, image::sampleRate, 44100);
    EXPECT_EQ(juce::String("512 samples / 11.6 msec"), slider->getTextFromValue(512.0));
}

TEST_F(BufferSizeTest, ADragSendsOneRequestWhenReleased)
{
    group->sliderDragStarted(slider);
    slider->setValue(384.0, juce::sendNotificationSync);
    // Neither intermediate value is sent.
    slider->setValue(512.0, juce::sendNotificationSync);
    settle();
    EXPECT_TRUE(takeRequests().empty()) << "nothing while dragging";

    group->sliderDragEnded(slider);
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    // The single request carries the released value, 512, and the model takes it without a box.
    EXPECT_TRUE(requests[0].isDriver(SetBufferSize));
    EXPECT_EQ(512u, requests[0].p(0));
    EXPECT_EQ(512u, model().bufferSize());
    EXPECT_TRUE(dialogs.boxes().empty());

    // The next poll sees the driver agree: no read.
    ASSERT_TRUE(statusPoll());
    settle();
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(BufferSizeTest, ARefusalShowsTheAsioMessageOnceAndRestoresTheDriversSize)
{
    model().setBufferSizeLocked(true);
    drag(1024.0);
    settle();
    pump();
    const auto requests = takeRequests();
    // With the size locked, the set is refused and the group then reads the driver back, which is
    // the second request.
    ASSERT_EQ(2u, requests.size());
    EXPECT_TRUE(requests[0].isDriver(SetBufferSize));
    EXPECT_TRUE(requests[1].isDriver(GetDriverInfo));

    const auto boxes = dialogs.boxes();
    ASSERT_EQ(1u, boxes.size());
    // Shown once, as a native box with the console's title.
    EXPECT_TRUE(boxes[0].native);
    EXPECT_EQ(juce::String("Zumo FireWire Console"), boxes[0].title);
    EXPECT_EQ(juce::String("\nYour device is currently being used by an ASIO application.\n\n"
                           "Please change the buffer size from that application using\n"
                           "the ASIO control panel."),
              boxes[0].message);
    // The read after the refusal puts the group, the slider and the model back to 256.
    EXPECT_EQ(256, group->getBufferSamples());
    EXPECT_EQ(256.0, slider->getValue());
    EXPECT_EQ(256u, model().bufferSize());
}

TEST_F(BufferSizeTest, OtherFailuresSayWhatWentWrong)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> act;
        juce::String message; // empty: no box
    };
    // Each case runs on the fixture's state, restored after the previous case.
    const Case cases[] = {
        {"a size outside the driver's range", [this] { model().setBufferSizeLimits(64, 1024, 32); },
         [this] { drag(2048.0); }, BufferSize::unsupportedMessage(2048, 64, 1024, 32)},
        {"a session load re-sends the driver's own size while an ASIO application holds it",
         [this] { model().setBufferSizeLocked(true); },
         [this] { host->thread->queueSet(group); },
         {}},
        // Last: whether the lost request took effect is not known afterwards.
        {"the driver does not answer",
         [this]
         {
             // The set and the read after it; no other request takes these.
             for (const std::uint32_t code :
                  {std::uint32_t(SetBufferSize), std::uint32_t(GetDriverInfo)})
             {
                 sim::Fault fails;
                 fails.kind = sim::Fault::Kind::callFails;
                 fails.target = sim::FaultTarget::request(code);
                 driver().injectFault(id, fails);
             }
         },
         [this] { drag(1024.0); }, BufferSize::noAnswerMessage},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Boxes are counted from here, since earlier cases may have added some.
        const auto before = dialogs.boxes().size();
        c.act();
        settle();
        pump();
        const auto boxes = dialogs.boxes();
        if (c.message.isEmpty())
        {
            EXPECT_EQ(before, boxes.size());
        }
        else
        {
            ASSERT_EQ(before + 1, boxes.size());
            EXPECT_EQ(juce::String("Zumo FireWire Console"), boxes.back().title);
            EXPECT_EQ(c.message, boxes.back().message);
        }
        // After a lost answer the driver's size is unknown, so the slider is not checked.
        if (c.message != BufferSize::noAnswerMessage)
        {
            EXPECT_EQ(256.0, slider->getValue()) << "back at the driver's size";
            EXPECT_EQ(256u, model().bufferSize());
        }
        // Clearing the faults, the lock and the limits, then draining the requests, gives the next
        // case the fixture's state.
        driver().clearFaults(id);
        model().setBufferSizeLocked(false);
        model().setBufferSizeLimits(32, 2048, 32);
        takeRequests();
    }
}

TEST_F(BufferSizeTest, FollowsTheDriverUnlessTheSliderIsHeld)
{
    // A change made outside the console; 0 means the driver accepted it.
    ASSERT_EQ(0, device->setBufferSize(1024)); // an ASIO application's dialog, say
    takeRequests();

    group->sliderDragStarted(slider);
    // While the slider is held, the poll reads nothing and the group keeps 256.
    ASSERT_TRUE(statusPoll());
    settle();
    EXPECT_TRUE(takeRequests().empty()) << "the user holds the slider";
    EXPECT_EQ(256, group->getBufferSamples());

    group->sliderDragEnded(slider); // let go where it was: 256 goes to the driver
    settle();
    takeRequests();
    // Changed again with nothing held, so the next poll reads once and the slider follows to 1024.
    ASSERT_EQ(0, device->setBufferSize(1024));
    takeRequests();
    ASSERT_TRUE(statusPoll());
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].isDriver(GetDriverInfo));
    EXPECT_EQ(1024, group->getBufferSamples());
    EXPECT_EQ(1024.0, slider->getValue());
}

TEST_F(BufferSizeTest, AnOffGridDriverSizeIsShownSnappedButKeptExact)
{
    // A step of 1 lets the driver take 100, which is not on the slider's grid of 32 counted from
    // 64.
    model().setBufferSizeLimits(32, 4096, 1);
    ASSERT_EQ(0, device->setBufferSize(100));
    ASSERT_TRUE(statusPoll());
    settle();
    EXPECT_EQ(100, group->getBufferSamples());
    // 100 snaps to 96, the nearer of 96 and 128, while the group keeps 100.
    EXPECT_EQ(96.0, slider->getValue());
    takeRequests();

    // Kept exact, so the next poll sees no difference and reads nothing.
    ASSERT_TRUE(statusPoll());
    settle();
    EXPECT_TRUE(takeRequests().empty());

    // A reset or a session load sends the current value, not anything stored.
    group->reset();
    host->thread->queueSet(group);
    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(100u, requests[0].p(0));
}

TEST_F(BufferSizeTest, AFailedDriverReadLeavesTheSliderAlone)
{
    sim::Fault fail;
    fail.kind = sim::Fault::Kind::callFails;
    fail.target = sim::FaultTarget::request(GetDriverInfo);
    driver().injectFault(id, fail);
    // A read whose call fails changes nothing and is neither retried nor logged.
    host->thread->queueGet(group);
    settle();
    EXPECT_EQ(256, group->getBufferSamples());
    EXPECT_EQ(256.0, slider->getValue());
    EXPECT_TRUE(debugLines().empty()) << "no retry and no log line";
}
} // namespace
