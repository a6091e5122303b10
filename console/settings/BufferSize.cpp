/*
 * Connects the buffer-size slider to the kernel driver's buffer setting through HwCtrl's get and
 * set calls on the hardware thread. doGet reads the driver's setting into bufferSamples, and doSet
 * sends the value that the slider's release left there. Both report back with command messages,
 * which handleCommandMessage turns into a slider move or a dialog; the atomics carry the values
 * between the threads. toData marks a set as queued, and doGet is skipped until doSet clears the
 * mark, so a read cannot move the slider back while a new size waits to be sent.
 */
#include "console/settings/BufferSize.h"

#include "console/settings/ImageWords.h"
#include "console/settings/Settings.h"
#include "console/state/ConsoleState.h"
#include "device/zhw.h"
#include "platform/DebugOutput.h"
#include "platform/Dialogs.h"

KrBufferSizeSlider::KrBufferSizeSlider(const ConsoleState& s)
    : juce::Slider("buffer size slider"), state(s)
{
}

juce::String KrBufferSizeSlider::getTextFromValue(double value)
{
    // 512 samples at 44100 Hz give 512 / 44100 * 1000 = 11.6, shown as "512 samples / 11.6 msec";
    // a rate of 0 would divide by zero, so no text is given.
    const std::uint32_t rate = imageword::load(state, image::sampleRate);
    if (rate == 0)
        return {};
    return platform::formatText("%.0f samples / %.01f msec", value,
                                value / static_cast<double>(rate) * 1000.0);
}

//==============================================================================
BufferSize::BufferSize(ControlHost* c, Settings* page)
    : juce::GroupComponent("buffer size box", "Buffer size"), HwCtrl(c), content(c)
{
    prepareForCommandMessages(this);
    setSize(200, 80);
    page->addAndMakeVisible(this);

    slider = std::make_unique<KrBufferSizeSlider>(content->getState());
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::TextBoxBelow, true, 150, 30);
    slider->setBounds(10, (getHeight() - 50) / 2, 180, 50);
    // Only a release notifies, so sliderValueChanged stays empty and the size is sent from
    // sliderDragEnded.
    slider->setChangeNotificationOnlyOnRelease(true);
    slider->addListener(this);
    slider->setRange(64.0, 2048.0, 32.0);
    addAndMakeVisible(*slider);

    // Queued last, once the slider that shows the answer exists.
    getHwThread()->queueGet(this);
}

void BufferSize::doGet()
{
    // A pending set wins: a read now would replace the size waiting to be sent.
    if (setMark.isQueued())
        return;
    zhw* device = content->getDevice();
    // A non-zero result leaves the slider as it is.
    if (device->getDriverInfo() != 0)
        return;
    bufferSamples = static_cast<int>(device->getLastDriverInfo().bufferSizeSetting);
    postCommandMessage(0);
}

void BufferSize::doSet()
{
    // Cleared first, so reads resume whether or not this set goes through.
    setMark.clearQueued();
    const int samples = bufferSamples.load();
    // The driver's size was never read: there is nothing to send back.
    if (samples <= 0)
        return;
    zhw* device = content->getDevice();
    if (device->setBufferSize(samples) == 0)
        return;

    // Refused or not delivered. The driver's information brings the slider back to its size
    // and tells which of the reasons it was.
    if (device->getDriverInfo() != 0)
    {
        postCommandMessage(msgNoAnswer);
        return;
    }
    const DriverInfo& info = device->getLastDriverInfo();
    const auto asked = static_cast<std::uint32_t>(samples);
    // The slider goes back to the driver's size before any dialog explains why.
    bufferSamples = static_cast<int>(info.bufferSizeSetting);
    postCommandMessage(0);
    // A session load or a reset sends the size the driver has already: a refusal changes
    // nothing the user asked for.
    if (info.bufferSizeSetting == asked)
        return;
    // With a range of 64 to 2048 and a granularity of 32, 256 passes, so the refusal is put down
    // to an ASIO application. 100 fails, since 100 % 32 = 4. A granularity of 0 puts no grid on
    // the size.
    const bool accepted = asked >= info.minBufferSize && asked <= info.maxBufferSize &&
                          (info.bufferGranularity == 0 || asked % info.bufferGranularity == 0);
    if (accepted)
    {
        postCommandMessage(msgAsio);
        return;
    }
    // Stored before the message is posted, so handleCommandMessage shows this refusal's values.
    minimumSamples = static_cast<int>(info.minBufferSize);
    maximumSamples = static_cast<int>(info.maxBufferSize);
    stepSamples = static_cast<int>(info.bufferGranularity);
    refusedSamples = samples;
    postCommandMessage(msgUnsupported);
}

juce::String BufferSize::unsupportedMessage(int samples, int minimum, int maximum, int step)
{
    return juce::String::formatted("\nThe driver does not accept a buffer size of %d samples."
                                   "\n\nIt takes %d to %d samples in steps of %d.",
                                   samples, minimum, maximum, step);
}

void BufferSize::toData(ConsoleState&)
{
    setMark.markQueued();
}

void BufferSize::sliderValueChanged(juce::Slider*) {}

void BufferSize::sliderDragStarted(juce::Slider*)
{
    dragging = true;
}

void BufferSize::sliderDragEnded(juce::Slider*)
{
    dragging = false;
    // The released value is what doSet sends, and dragging is already cleared, so isSliderHeld no
    // longer reports the slider held.
    bufferSamples = static_cast<int>(slider->getValue());
    getHwThread()->queueSet(this);
}

bool BufferSize::isSliderHeld() const
{
    // The mouse check also covers a press that has not yet become a drag.
    return dragging || slider->isMouseButtonDown();
}

void BufferSize::handleCommandMessage(int id)
{
    if (id == 0)
        slider->setValue(static_cast<double>(static_cast<std::uint32_t>(bufferSamples.load())),
                         juce::dontSendNotification);
    else if (id == msgAsio)
        dialogs::showNativeMessage(asioMessageTitle, asioMessage);
    else if (id == msgNoAnswer)
        dialogs::showNativeMessage(asioMessageTitle, noAnswerMessage);
    else if (id == msgUnsupported)
        dialogs::showNativeMessage(asioMessageTitle,
                                   unsupportedMessage(refusedSamples.load(), minimumSamples.load(),
                                                      maximumSamples.load(), stepSamples.load()));
}
