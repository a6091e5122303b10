/*
 * Builds the playback strips of the mixer page: each strip has a fader, mute, solo, editable name
 * and number label, with one gang switch per pair of strips, all in a panel box under a header.
 * The strip widgets are banked, so one set of controls shows whichever playback channel is
 * selected. Before switching, each control saves its shown state into ConsoleState (toData), then
 * loads the new channel's state from the image (fromData). Reads run on the hardware thread
 * through an atomic readChannel, and doSet sends pending channels one at a time.
 * DirectPlayStripBox makes two strips and one gang, and showChannels points them at the pair
 * newPair and newPair + 1.
 */
#include "console/ui/PlaybackStrips.h"

#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/MasterStrips.h"
#include "console/ui/StripSupport.h"
#include "device/zhw.h"

using strips::onMessageThread;

namespace
{
// Background of PlayStripHdr.
const juce::Colour headerColour(15, 15, 15);

// Upper bound for pending marks and resets, taken from the device caps.
int channelCount(ControlHost* content)
{
    return strips::mixerOutputCount(content->getCaps());
}

// One byte of a channel's playback entry in the image; PlaySolo keeps its on flag in byte 1.
std::uint8_t playbackEntry(ControlHost* content, int channel, int byte)
{
    return strips::entryByte(content->getState(), image::playbackEntries, channel, byte);
}

// The value is narrowed to a byte before it is stored.
void setPlaybackEntry(ControlHost* content, int channel, int byte, int value)
{
    strips::setEntryByte(content->getState(), image::playbackEntries, channel, byte,
                         static_cast<std::uint8_t>(value));
}
} // namespace

// --- PlayFader -------------------------------------------------------------------------------

PlayFader::PlayFader(ControlHost* host, juce::Component* parent, int first, int channel)
    : Fader(host, channel), lookAndFeel(std::make_unique<PlaySliderLookAndFeel>()),
      readChannel(channel)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("play fader %d", first));
    // Bounds and name follow the strip position first, not the channel, because the widget stays
    // in place while banks change.
    setBounds(skin->getPlaybackFaderBounds(first));
    setLookAndFeel(lookAndFeel.get());
    setup(parent);
    const auto box = skin->getPlaybackValueBoxBounds(first);
    addTextBox(parent, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
               skin->getValueBoxTextHeight());
    // Device volume changes reach changeListenerCallback, which queues a read; the destructor
    // unregisters before the fader goes away.
    content->getDevice()->addVolumeListener(this);
}

PlayFader::~PlayFader()
{
    content->getDevice()->removeVolumeListener(this);
    // The owned look-and-feel is destroyed after this body, so the slider must drop its pointer to
    // it first.
    setLookAndFeel(nullptr);
}

// The order matters. toData writes a user-moved value under the old bank, and forgetUserValue
// stops that value being written into the new bank. readChannel then gives the hardware thread the
// new channel for the queued read.
void PlayFader::setBank(int newBank)
{
    toData(content->getState());
    bank = newBank;
    forgetUserValue();
    readChannel.store(newBank);
    getHwThread()->queueGet(this);
}

void PlayFader::doGet()
{
    const std::uint32_t loads = beginRead();
    // Read once, so a bank change during the read cannot mix channels.
    const int c = readChannel.load();
    zhw* device = content->getDevice();
    // The word as the device holds it: through decibels 0 (-inf) would come back as 1.
    std::uint32_t gain = 0;
    const HwCommandResult result = device->getPlaybackGainWord(c, gain);
    if (result == hwResultDone)
        storeRead(loads,
                  [&]
                  {
                      // A word sent through a system volume level may come back as another
                      // (-inf as 1): the image keeps the word that became this one.
                      ConsoleState& state = content->getState();
                      // Only a word the image would not itself produce replaces the image's word,
                      // so an unchanged device value leaves the stored word as it was.
                      if (device->heldPlaybackGainWord(c, state.getPlaybackGainWord(c)) != gain)
                          state.setPlaybackGainWord(c, gain);
                  });
    // Called for every result, failed ones included.
    handleGetResult(result, this);
}

void PlayFader::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    // Through the system-volume object, so that the operating system's volume follows.
    sendNextPending([&](int o)
                    { return device->setPlaybackGainWord(o, state.getPlaybackGainWord(o)); });
}

// With markAll, every channel of this strip's parity is queued. For example, bank 3 with 8
// channels marks 1, 3, 5 and 7, because each strip serves one side of a pair.
void PlayFader::fromData(ConsoleState& state, bool markAll)
{
    showStoredValue(state.getPlaybackGain(bank));
    if (markAll)
        markPendingRange(bank & 1, channelCount(content), 2);
}

void PlayFader::toData(ConsoleState& state)
{
    // Nothing is written from the hardware thread or when the user has not moved the fader, so a
    // shown value never overwrites the image.
    if (onMessageThread() && holdsUserValue())
        state.setPlaybackGain(bank, static_cast<float>(getValue()));
}

// Zeroes and queues every channel, both sides included, then shows this bank's new value.
void PlayFader::reset()
{
    ConsoleState& state = content->getState();
    for (int o = 0; o < channelCount(content); ++o)
    {
        state.setPlaybackGain(o, 0.0f);
        markPending(o);
    }
    handleCommandMessage(0);
}

// Any command id re-shows the stored gain of the current bank.
void PlayFader::handleCommandMessage(int /*commandId*/)
{
    showStoredValue(content->getState().getPlaybackGain(bank));
}

void PlayFader::changeListenerCallback(juce::ChangeBroadcaster* /*source*/)
{
    getHwThread()->queueGet(this);
}

// --- PlayMute --------------------------------------------------------------------------------

PlayMute::PlayMute(ControlHost* host, juce::Component* parent, int first, int channel)
    : ToggleBanked(host, channel), readChannel(channel)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("play mute %d", first));
    const auto& images = skin->getMuteImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getPlaybackMuteBounds(first));
    setup(parent);
    content->getDevice()->addVolumeListener(this);
}

PlayMute::~PlayMute()
{
    content->getDevice()->removeVolumeListener(this);
}

void PlayMute::setBank(int newBank)
{
    // The base class switches the bank before the hardware thread is told the new channel.
    ToggleBanked::setBank(newBank);
    readChannel.store(newBank);
}

void PlayMute::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    const HwCommandResult result = content->getDevice()->getPlaybackMute(readChannel.load(), value);
    if (result == hwResultDone)
        storeRead(loads, [&] { setLatchedState(value != 0); });
    handleGetResult(result, this);
}

void PlayMute::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    sendNextPending([&](int o)
                    { return device->setPlaybackMute(o, state.getPlaybackMute(o) ? 1 : 0); });
}

void PlayMute::fromData(ConsoleState& state, bool markAll)
{
    const bool on = state.getPlaybackMute(bank);
    // Without notification, so showing stored state sends nothing to the device.
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    if (markAll)
        markPendingRange(bank & 1, channelCount(content), 2);
}

void PlayMute::toData(ConsoleState& state)
{
    // A state the image already shows keeps its byte.
    const bool on = getLatchedState();
    // Writing only on a change leaves an equal byte untouched.
    if (onMessageThread() && state.getPlaybackMute(bank) != on)
        state.setPlaybackMute(bank, on ? 1 : 0);
}

// Unmutes and queues every channel of both sides.
void PlayMute::reset()
{
    ConsoleState& state = content->getState();
    setToggleState(false, juce::dontSendNotification);
    setLatchedState(false);
    for (int o = 0; o < channelCount(content); ++o)
    {
        state.setPlaybackMute(o, 0);
        markPending(o);
    }
    handleCommandMessage(0);
}

void PlayMute::changeListenerCallback(juce::ChangeBroadcaster* /*source*/)
{
    getHwThread()->queueGet(this);
}

// --- PlaySolo --------------------------------------------------------------------------------

PlaySolo::PlaySolo(ControlHost* host, juce::Component* parent, int channel)
    : ToggleBanked(host, channel), readChannel(channel)
{
    const ConsoleSkin* skin = content->getSkin();
    // Named by channel, unlike fader and mute, which use the strip position.
    setName(juce::String::formatted("Play solo %d", channel));
    const auto& images = skin->getSoloImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getPlaybackSoloBounds(channel));
    setup(parent);
}

void PlaySolo::setBank(int newBank)
{
    ToggleBanked::setBank(newBank);
    readChannel.store(newBank);
}

void PlaySolo::recountSolos()
{
    // The indicator stays null until setSoloIndicator is called, so no recount happens before
    // then.
    if (RudeSolo* indicator = soloIndicator.load())
        indicator->recount();
}

void PlaySolo::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    const HwCommandResult result = content->getDevice()->getPlaybackSolo(readChannel.load(), value);
    // The solo indicator is recounted only when storeRead accepts the value.
    if (result == hwResultDone && storeRead(loads, [&] { setLatchedState(value != 0); }))
        recountSolos();
    handleGetResult(result, this);
}

void PlaySolo::doSet()
{
    // A negative index means nothing is pending.
    const int o = takeNextPending();
    if (o < 0)
        return;
    const HwCommandResult result =
        content->getDevice()->setPlaybackSolo(o, playbackEntry(content, o, 1));
    // A failed send re-marks the channel so a later pass retries it.
    if (result < 0)
        markPending(o);
    handleSetResult(result);
    recountSolos();
    // Requeued after each send, so the remaining pending channels go out one per call.
    getHwThread()->queueSet(this);
}

void PlaySolo::fromData(ConsoleState& /*state*/, bool markAll)
{
    // Reads the entry byte in the image rather than a ConsoleState accessor.
    const bool on = playbackEntry(content, bank, 1) != 0;
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    recountSolos();
    if (markAll)
        markPendingRange(bank & 1, channelCount(content), 2);
}

void PlaySolo::toData(ConsoleState& /*state*/)
{
    // A state the image already shows keeps its byte.
    const bool on = getLatchedState();
    if (onMessageThread() && (playbackEntry(content, bank, 1) != 0) != on)
        setPlaybackEntry(content, bank, 1, on ? 1 : 0);
}

void PlaySolo::reset()
{
    // Clears only channels of this strip's parity. Every channel is already marked, so fromData
    // below runs without markAll.
    for (int o = bank & 1; o < channelCount(content); o += 2)
    {
        setPlaybackEntry(content, o, 1, 0);
        markPending(o);
    }
    fromData(content->getState(), false);
}

// --- PlayAlias, PlayGang ---------------------------------------------------------------------

PlayAlias::PlayAlias(ControlHost* host, juce::Component* parent, int first)
    : Alias(host), channel(first)
{
    setBounds(content->getSkin()->getPlaybackAliasBounds(first));
    setup(parent);
}

void PlayAlias::setChannel(int newChannel)
{
    ConsoleState& state = content->getState();
    // The text being left is stored under the old channel before the new channel's name is shown;
    // channel changes last so the save goes to the right slot.
    state.setPlayAlias(channel, getText());
    setText(state.getPlayAlias(newChannel), juce::dontSendNotification);
    channel = newChannel;
}

void PlayAlias::refresh()
{
    ConsoleState& state = content->getState();
    const HwInfoCaps& caps = content->getCaps();
    // A device with one group of two outputs names its channels Left and Right.
    const bool leftRight = caps.getNumOutputGroups() == 1 && caps.getOutputGroupSize(0) == 2;
    for (int i = channel & 1; i < strips::playbackChannelCount(caps); i += 2)
    {
        // Names already set are kept; only empty ones get a default.
        if (state.getPlayAlias(i).isNotEmpty())
            continue;
        // Otherwise the name is "Play ", the group's short name and the 1-based index within the
        // group, so the first output of a group ends in 1.
        const juce::String name =
            leftRight ? juce::String((i & 1) == 0 ? "Left" : "Right")
                      : "Play " + caps.getOutputGroupShortName(caps.getOutputGroupIndex(i)) +
                            juce::String(caps.getOutputIndexInGroup(i) + 1);
        state.setPlayAlias(i, name);
    }
    setText(state.getPlayAlias(channel), juce::dontSendNotification);
}

void PlayAlias::clearName()
{
    // Clears the names of every channel of this strip's parity.
    for (int i = channel & 1; i < strips::playbackChannelCount(content->getCaps()); i += 2)
        content->getState().setPlayAlias(i, {});
}

void PlayAlias::labelTextChanged(juce::Label* /*label*/)
{
    // Each edit is stored at once under the current channel.
    content->getState().setPlayAlias(channel, getText());
}

PlayGang::PlayGang(ControlHost* host, juce::Component* parent, int newChannel) : Gang(host)
{
    setBounds(content->getSkin()->getPlaybackGangBounds());
    setup(parent);
    // setChannel also shows the stored gang state.
    setChannel(newChannel);
}

void PlayGang::setChannel(int newChannel)
{
    channel = newChannel;
    refresh();
}

void PlayGang::refresh()
{
    setToggleState(content->getState().isPlaybackGanged(channel), juce::dontSendNotification);
}

void PlayGang::clicked()
{
    // Stores the switch's new state for this switch's channel.
    content->getState().setPlaybackGanged(getToggleState(), channel);
}

// --- PlayStrip -------------------------------------------------------------------------------

PlayStrip::PlayStrip(ControlHost* host, juce::Component* parent, int first, int newChannel)
    : content(host), channel(newChannel), aliasChannel(newChannel)
{
    const ConsoleSkin* skin = content->getSkin();
    upperLabel = std::make_unique<juce::Label>(
        juce::String::formatted("upper play label %d", first), juce::String(first + 1));
    upperLabel->setJustificationType(juce::Justification::centred);
    upperLabel->setBounds(
        skin->getPlaybackLabelBounds().translated(first * skin->getStripPitch(), 0));
    skin->applyPlaybackLabelStyle(*upperLabel);
    parent->addAndMakeVisible(*upperLabel);

    // Each control adds itself to the parent.
    alias = std::make_unique<PlayAlias>(content, parent, first);
    mute = std::make_unique<PlayMute>(content, parent, first, newChannel);
    fader = std::make_unique<PlayFader>(content, parent, first, newChannel);
    solo = std::make_unique<PlaySolo>(content, parent, newChannel);
}

PlayStrip::~PlayStrip() = default;

void PlayStrip::setChannel(int b)
{
    channel = b;
    aliasChannel = b;
    // setBank saves the old channel's values before switching.
    fader->setBank(b);
    mute->setBank(b);
    // Only the even strip of a pair moves the gang, which is shared by both strips; gang stays
    // null until setGang.
    if ((b & 1) == 0 && gang != nullptr)
        gang->setChannel(b);
    alias->setChannel(b);
    upperLabel->setText(juce::String(b + 1), juce::dontSendNotification);
    solo->setBank(b);
}

void PlayStrip::setGang(PlayGang* gangSwitch, PlayStrip* partner)
{
    // Links each control to the same control of the partner strip under the shared switch; the
    // switch is kept for setChannel.
    fader->setGang(gangSwitch, partner->fader.get());
    mute->setGang(gangSwitch, partner->mute.get());
    solo->setGang(gangSwitch, partner->solo.get());
    gang = gangSwitch;
}

// --- PlayStripBox, DirectPlayStripBox --------------------------------------------------------

PlayStripBox::PlayStripBox(ControlHost* host, juce::Component* parent)
    : juce::Component("play strip box"), content(host)
{
    setBounds(content->getSkin()->getPlaybackStripBoxBounds());
    // Marked opaque, so paint must fill the box.
    setOpaque(true);
    parent->addAndMakeVisible(this);
}

void PlayStripBox::setPair(int newPair)
{
    pair = newPair;
    repaint();
}

void PlayStripBox::paint(juce::Graphics& g)
{
    // The panel image covers two strips.
    const juce::Image& panel = content->getSkin()->getPlaybackPanelImage();
    // One panel image per two strips, side by side. With two strips it is drawn once at x 0.
    for (int i = 0; i < strips.size(); i += 2)
        g.drawImageAt(panel, (i / 2) * panel.getWidth(), 0);
}

DirectPlayStripBox::DirectPlayStripBox(ControlHost* host, juce::Component* page)
    : PlayStripBox(host, page)
{
    for (int s = 0; s < 2; ++s)
        strips.add(new PlayStrip(content, this, s, s));
    makeGangs();
}

void DirectPlayStripBox::makeGangs()
{
    const int pitch = content->getSkin()->getStripPitch();
    int offset = 0;
    // One gang per full pair of strips; an odd last strip gets none.
    for (int i = 0; i + 1 < strips.size(); i += 2)
    {
        auto* gang = gangs.add(std::make_unique<PlayGang>(content, this, i)); // adds itself
        strips[i]->setGang(gang, strips[i + 1]);
        strips[i + 1]->setGang(gang, strips[i]);
        // Each later gang is moved right by two strip pitches from the skin position.
        gang->setTopLeftPosition(gang->getX() + offset, gang->getY());
        offset += 2 * pitch;
    }
}

void DirectPlayStripBox::showChannels(int newPair)
{
    for (int i = 0; i + 1 < strips.size(); i += 2)
    {
        // Each pair of strips shows newPair and newPair + 1.
        strips[i]->setChannel(newPair);
        strips[i + 1]->setChannel(newPair + 1);
    }
    PlayStripBox::setPair(newPair);
}

void DirectPlayStripBox::setSoloIndicator(RudeSolo* indicator)
{
    // Every strip's solo gets the same indicator.
    for (auto* strip : strips)
        strip->getSolo()->setSoloIndicator(indicator);
}

// --- PlayStripHdr ----------------------------------------------------------------------------

PlayStripHdr::PlayStripHdr(ControlHost* host, juce::Component* parent)
    : juce::Label("play strip hdr", {}), content(host)
{
    setFont(juce::Font(14.0f, juce::Font::bold));
    setColour(juce::Label::textColourId, juce::Colours::white);
    setColour(juce::Label::backgroundColourId, headerColour);
    setJustificationType(juce::Justification::centred);
    // Set before the bounds, so the header has its text from the start.
    updateText();
    setBounds(content->getSkin()->getPlaybackHeaderBounds());
    setOpaque(true);
    parent->addAndMakeVisible(this);
}

void PlayStripHdr::setPair(int newPair)
{
    pair = newPair;
    updateText();
}

void PlayStripHdr::updateText()
{
    const HwInfoCaps& caps = content->getCaps();
    // A device with one output group shows "PLAYBACK"; otherwise the header shows the caption of
    // the kind of the output at pair.
    const juce::String text = caps.getNumOutputGroups() == 1
                                  ? juce::String("PLAYBACK")
                                  : outputTypeCaption(caps.getOutputKind(pair));
    setText(text, juce::dontSendNotification);
}
