/*
 * Builds the monitor input strips: for each record input a fader, pan knob, mute, solo, nominal
 * switch, name label and meter, plus the box that lays the strips out in pages under a group
 * header. Most controls are banked on an output pair. setBank stores the user's value for the old
 * pair and shows the stored value of the new one. toData writes a user change into both outputs of
 * the pair, while doGet and doSet move single outputs between the state image and the device.
 * doGet reads the bank from readBank, an atomic copy that setBank keeps. reset writes a default
 * into every output pair, marks each pair pending and then shows the current bank.
 */
#include "console/ui/InputStrips.h"

#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/StripSupport.h"
#include "device/zhw.h"

#include <algorithm>

using strips::monitorFlags;
using strips::onMessageThread;

namespace
{
// Above this many record channels, the header gets its two arrows and the box pages its groups.
constexpr int fullWidthInputs = 12;
constexpr int groupLabelHeight = 24;
constexpr int arrowSize = 17;
const juce::Colour headerColour(15, 15, 15);

const char* const stringNames[] = {"Low E", "A", "D", "G", "B", "High E"};

// The mixer output count; the reset loops step through it two at a time, one step per output pair.
int outputCount(ControlHost* content)
{
    return strips::mixerOutputCount(content->getCaps());
}

int stripCount(const HwInfoCaps& caps)
{
    // The input count, held to 0..maxStrips, so a device with more inputs shows only the first
    // strips.
    return std::clamp(caps.getRecordChannels(), 0, InputStripTable::maxStrips);
}

// Inputs of a group that have a strip: the groups follow each other in the input map.
int shownInputsOf(const HwInfoCaps& caps, int group)
{
    // The first input of the group is the sum of the earlier groups' sizes. Example: groups of 8,
    // 8 and 4 with 16 strips give 8 for group 1 and 0 for group 2.
    int first = 0;
    for (int g = 0; g < group; ++g)
        first += caps.getInputGroupSize(g);
    const int size = caps.getInputGroupSize(group);
    return std::clamp(stripCount(caps) - first, 0, size);
}
} // namespace

// --- monfader --------------------------------------------------------------------------------

monfader::monfader(ControlHost* host, juce::Component* strip, int in) : Fader(host, 0), input(in)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("mon fader %d", input));
    setBounds(skin->getMonitorFaderBounds());
    // The bounds are set before setup, which only styles the fader and adds it to the strip.
    setup(strip);
    const auto box = skin->getMonitorValueBoxBounds();
    addTextBox(strip, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
               skin->getValueBoxTextHeight());
}

void monfader::setBank(int newBank)
{
    Fader::setBank(newBank);
    // Updated after the view has switched, so that doGet then reads the new bank.
    readBank.store(newBank);
}

void monfader::doGet()
{
    // The value from beginRead goes back to storeRead, which decides whether the read reaches the
    // image.
    const std::uint32_t loads = beginRead();
    const int b = readBank.load();
    // The word as the device holds it: through decibels 0 (-inf) would come back as 1.
    std::uint32_t gain = 0;
    const HwCommandResult result = content->getDevice()->getMonitorGainWord(input, b, gain);
    if (result == hwResultDone)
        storeRead(loads, [&] { content->getState().setMonitorGainWord(input, b, gain); });
    // Runs for every result, failures included, not only when the word was stored.
    handleGetResult(result, this);
}

void monfader::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    // The lambda sends the word that the image holds for output o, not the slider's value, so each
    // output keeps its own word.
    sendNextPending(
        [&](int o)
        { return device->setMonitorGainWord(input, o, state.getMonitorGainWord(input, o)); });
}

void monfader::fromData(ConsoleState& state, bool markAll)
{
    // This clears the user flag, so a following toData writes nothing until the user moves the
    // fader.
    showStoredValue(state.getMonitorGain(input, bank));
    if (markAll)
        markPendingRange(0, outputCount(content), 2);
}

void monfader::toData(ConsoleState& state)
{
    // Writes only on the message thread, and only once the user has set the value. A shown value
    // that was clamped or snapped never overwrites the image's word.
    if (!onMessageThread() || !holdsUserValue())
        return;
    const auto dB = static_cast<float>(getValue());
    state.setMonitorGain(input, bank, dB);
    // Both outputs of the pair get the same gain. Example: bank 4 writes outputs 4 and 5.
    state.setMonitorGain(input, bank + 1, dB);
}

void monfader::reset()
{
    ConsoleState& state = content->getState();
    for (int o = 0; o < outputCount(content); o += 2)
    {
        state.setMonitorGain(input, o, 0.0f);
        state.setMonitorGain(input, o + 1, 0.0f);
        // Only the even output of each pair is marked pending, although both outputs were written.
        markPending(o);
    }
    handleCommandMessage(0);
}

void monfader::handleCommandMessage(int /*commandId*/)
{
    // Shows the stored gain of the current bank; reset also calls it directly to show its new
    // value.
    showStoredValue(content->getState().getMonitorGain(input, bank));
}

// --- InPanKnob -------------------------------------------------------------------------------

InPanKnob::InPanKnob(ControlHost* host, juce::Component* strip, int in)
    : PanKnob(host, strip), input(in)
{
}

void InPanKnob::setBank(int newBank)
{
    PanKnob::setBank(newBank);
    // Masked to the even output, as PanKnob::setBank masks the bank. Example: 5 becomes 4, so the
    // read matches the pan that the knob shows.
    readBank.store(newBank & ~1);
}

double InPanKnob::getStatePan()
{
    return content->getState().getMonitorPan(input, bank);
}

void InPanKnob::setStatePan(float value)
{
    content->getState().setMonitorPan(input, bank, value);
}

void InPanKnob::doGet()
{
    const std::uint32_t loads = beginRead();
    const int b = readBank.load();
    float pan = 0.0f;
    const HwCommandResult result = content->getDevice()->getMonitorPan(input, b, pan);
    if (result == hwResultDone)
        storeRead(loads, [&] { content->getState().setMonitorPan(input, b, pan); });
    handleGetResult(result, this);
}

void InPanKnob::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    sendNextPending([&](int o)
                    { return device->setMonitorPan(input, o, state.getMonitorPan(input, o)); });
}

void InPanKnob::fromData(ConsoleState& /*state*/, bool markAll)
{
    // No notification is sent, so valueChanged does not run and nothing is stored or queued. The
    // state argument is not used; getStatePan reads the content's state.
    juce::Slider::setValue(getStatePan(), juce::dontSendNotification);
    if (markAll)
        markPendingRange(0, outputCount(content), 2);
}

// The default pan. Guitar and piezo inputs sit in the centre, and a string group spreads by its
// index over five steps. The remaining inputs go hard left when even and hard right when odd.
float InPanKnob::resetPan() const
{
    const HwInfoCaps& caps = content->getCaps();
    switch (caps.getInputKind(input))
    {
    case GroupGuitar:
    case GroupPiezo:
        return 0.5f;
    case GroupString:
        // Six strings spread from left to right.
        return static_cast<float>(caps.getInputIndexInGroup(input) / 5.0);
    default:
        return (input & 1) != 0 ? 1.0f : 0.0f;
    }
}

void InPanKnob::reset()
{
    ConsoleState& state = content->getState();
    const float p = resetPan();
    for (int o = 0; o < outputCount(content); o += 2)
    {
        // Only the even output of each pair gets the pan, unlike the fader's reset, which writes
        // both outputs.
        state.setMonitorPan(input, o, p);
        markPending(o);
    }
    // Sets the knob from the stored pan of the current bank without notification.
    handleCommandMessage(0);
}

// --- monitor flag buttons --------------------------------------------------------------------

MonitorFlagButton::MonitorFlagButton(ControlHost* host, int in, std::uint8_t flagBit)
    : CtrlGroupedButton(host, 0), input(in), bit(flagBit)
{
}

void MonitorFlagButton::setBank(int newBank)
{
    ToggleBanked::setBank(newBank);
    // Unlike the pan knob, the bank is stored unmasked.
    readBank.store(newBank);
}

bool MonitorFlagButton::storedState(ConsoleState& state, int output) const
{
    // True when this button's bit is set in the input's flag byte for that output.
    return (monitorFlags(state, input, output) & bit) != 0;
}

void MonitorFlagButton::store(ConsoleState& state, int output, bool on) const
{
    // Sets or clears only this button's bit, so the other flags in the byte survive.
    state.changeByteBits(strips::monitorFlagsOffset(input, output), bit, on);
}

void MonitorFlagButton::fromData(ConsoleState& state, bool markAll)
{
    const bool on = storedState(state, bank);
    // Both the toggle and the latched state follow the image, with no notification, so nothing is
    // queued.
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    if (markAll)
        markPendingRange(0, outputCount(content), 2);
}

void MonitorFlagButton::toData(ConsoleState& state)
{
    if (!onMessageThread())
        return;
    // A state the image already shows leaves both cells alone: the odd output's cell may hold
    // a state of its own.
    const bool on = getLatchedState();
    if (storedState(state, bank) == on)
        return;
    store(state, bank, on);
    store(state, bank + 1, on);
}

// Mute is bit 1 of the monitor flag byte.
monmute::monmute(ControlHost* host, juce::Component* strip, int in) : MonitorFlagButton(host, in, 1)
{
    const ConsoleSkin* skin = content->getSkin();
    setName("mon mute");
    const auto& images = skin->getMuteImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getMonitorMuteBounds());
    setup(strip);
}

void monmute::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    const HwCommandResult result =
        content->getDevice()->getMonitorMute(input, readBank.load(), value);
    if (result == hwResultDone)
        storeRead(loads, [&] { setLatchedState(value != 0); });
    handleGetResult(result, this);
}

void monmute::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    // Sends 0 or 1, bit 0 of the output's stored flag byte.
    sendNextPending(
        [&](int o) { return device->setMonitorMute(input, o, monitorFlags(state, input, o) & 1); });
}

void monmute::reset()
{
    ConsoleState& state = content->getState();
    for (int o = 0; o < outputCount(content); o += 2)
    {
        // Every output starts muted, and the marks go to the even output of each pair.
        store(state, o, true);
        store(state, o + 1, true);
        markPending(o);
    }
    // Each guitar pair, and each analog input pair whose output pair of the same number is
    // analog, is heard there; every other send starts muted.
    const HwInfoCaps& caps = content->getCaps();
    // The input's pair number. Example: input 3 gives e = 2, so outputs 2 and 3 are unmuted when
    // input 2 is a guitar, or when input 2 and output 2 are both analog.
    const int e = input & ~1;
    if (caps.getInputKind(e) == GroupGuitar ||
        (caps.getInputKind(e) == GroupAnalog && caps.getOutputKind(e) == GroupAnalog))
    {
        store(state, e, false);
        store(state, e + 1, false);
    }
    // Shows the current bank's state from the image, without marking anything.
    fromData(state, false);
}

CtrlGroupedButton* monmute::buttonInStrip(juce::Component* strip)
{
    // The strip's matching mute, or null when the component is not an input strip.
    auto* s = dynamic_cast<instrip*>(strip);
    return s != nullptr ? s->getMonMute() : nullptr;
}

// Solo is bit 2 of the monitor flag byte.
MonSolo::MonSolo(ControlHost* host, juce::Component* strip, int in) : MonitorFlagButton(host, in, 2)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("mon solo %d", input));
    const auto& images = skin->getSoloImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getMonitorSoloBounds());
    setup(strip);
}

void MonSolo::recountSolos()
{
    // Does nothing until setSoloIndicator has stored a panel.
    if (RudeSolo* indicator = soloIndicator.load())
        indicator->recount();
}

void MonSolo::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    const HwCommandResult result =
        content->getDevice()->getMonitorSolo(input, readBank.load(), value);
    // Recounts only when the read was done and storeRead reports that it stored the value.
    if (result == hwResultDone && storeRead(loads, [&] { setLatchedState(value != 0); }))
        recountSolos();
    handleGetResult(result, this);
}

void MonSolo::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    sendNextPending(
        [&](int o)
        {
            const HwCommandResult result =
                device->setMonitorSolo(input, o, monitorFlags(state, input, o) & 2);
            // Recounts after each send, whatever its result.
            recountSolos();
            return result;
        });
}

void MonSolo::fromData(ConsoleState& state, bool markAll)
{
    const bool on = storedState(state, bank);
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    // The panel also follows bank switches and loaded images.
    recountSolos();
    if (markAll)
        markPendingRange(0, outputCount(content), 2);
}

void MonSolo::reset()
{
    ConsoleState& state = content->getState();
    for (int o = 0; o < outputCount(content); o += 2)
    {
        // Clears solo on both outputs of every pair. The fromData below shows the result and
        // recounts.
        store(state, o, false);
        store(state, o + 1, false);
        markPending(o);
    }
    fromData(state, false);
}

CtrlGroupedButton* MonSolo::buttonInStrip(juce::Component* strip)
{
    auto* s = dynamic_cast<instrip*>(strip);
    return s != nullptr ? s->getMonSolo() : nullptr;
}

// --- InNominal -------------------------------------------------------------------------------

InNominal::InNominal(ControlHost* host, juce::Component* strip, int in) : Toggle(host), input(in)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("in nominal %d", input));
    const auto& images = skin->getNominalImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getInputNominalBounds());
    setup(strip);
}

void InNominal::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    // Not banked: one nominal value per input.
    const HwCommandResult result = content->getDevice()->getInputNominal(input, value);
    if (result == hwResultDone)
        storeRead(loads, [&] { setLatchedState(value != 0); });
    handleGetResult(result, this);
}

void InNominal::doSet()
{
    // On is sent as 2 and off as 0, the same coding as byte 0 of the input's entry in the image.
    handleSetResult(content->getDevice()->setInputNominal(input, getLatchedState() ? 2 : 0));
}

void InNominal::fromData(ConsoleState& state, bool /*markAll*/)
{
    // Only a stored 2 reads as on. Any other value shows off, and the toData below then writes it
    // back as 0.
    const bool on = strips::entryByte(state, image::inputEntries, input, 0) == 2;
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    toData(state);
}

void InNominal::toData(ConsoleState& state)
{
    if (!onMessageThread())
        return;
    strips::setEntryByte(state, image::inputEntries, input, 0, getLatchedState() ? 2 : 0);
}

void InNominal::reset()
{
    setToggleState(false, juce::dontSendNotification);
    setLatchedState(false);
    // Only the image is written; nothing is marked pending or queued here.
    toData(content->getState());
    repaint();
}

// --- InAlias ---------------------------------------------------------------------------------

InAlias::InAlias(ControlHost* host, juce::Component* strip, int in) : Alias(host), input(in)
{
    setBounds(content->getSkin()->getInputAliasBounds());
    setup(strip);
}

juce::String InAlias::defaultName(const HwInfoCaps& caps, int input)
{
    // Groups of fewer than two inputs take the group's own name.
    const int group = caps.getInputGroupIndex(input);
    const int index = caps.getInputIndexInGroup(input);
    if (caps.getInputGroupSize(group) < 2)
        return caps.getInputGroupName(group);
    if (caps.getInputKind(input) == GroupString)
    {
        if (index < static_cast<int>(std::size(stringNames)))
            return stringNames[index];
        return juce::String::formatted("String%d", index + 1);
    }
    // Example: the third input of a group reads "In " plus the group's short name plus "3".
    return "In " + caps.getInputGroupShortName(group) + juce::String(index + 1);
}

void InAlias::refresh()
{
    ConsoleState& state = content->getState();
    // An empty alias is replaced by the default and stored, so the image holds the name
    // afterwards.
    if (state.getInputAlias(input).isEmpty())
        state.setInputAlias(input, defaultName(content->getCaps(), input));
    setText(state.getInputAlias(input), juce::dontSendNotification);
}

void InAlias::clearName()
{
    // The next refresh puts the default name back.
    content->getState().setInputAlias(input, {});
}

void InAlias::labelTextChanged(juce::Label* /*label*/)
{
    // Every text change goes straight into the image.
    content->getState().setInputAlias(input, getText());
}

// --- InMeter, MonGang ------------------------------------------------------------------------

InMeter::InMeter(ControlHost* host, juce::Component* strip, int /*input*/)
{
    const ConsoleSkin* skin = host->getSkin();
    setBounds(skin->getInputMeterBounds());
    // Both images are set before setup, which uses the bounds for the unlit starting edge.
    litImage = skin->getMeterLitImage();
    unlitImage = skin->getMeterUnlitImage();
    setup(strip);
}

MonGang::MonGang(ControlHost* host, juce::Component* parent, int input) : Gang(host), channel(input)
{
    setBounds(content->getSkin()->getMonitorGangBounds());
    setup(parent);
    // Shows the pair's stored gang flag at once.
    refresh();
}

void MonGang::refresh()
{
    setToggleState(content->getState().isInputGanged(channel), juce::dontSendNotification);
}

void MonGang::clicked()
{
    // The flag comes first and the even input of the pair second.
    content->getState().setInputGanged(getToggleState(), channel);
}

// --- instrip ---------------------------------------------------------------------------------

instrip::instrip(ControlHost* host, int in) : content(host), input(in)
{
    const ConsoleSkin* skin = content->getSkin();
    const HwInfoCaps& caps = content->getCaps();
    setOpaque(true);
    background = skin->getInputStripImage();

    const int group = caps.getInputGroupIndex(input);
    if (caps.getInputGroupSize(group) > 1)
    {
        // Strings are numbered 6 down to 1.
        const int index = caps.getInputIndexInGroup(input);
        // Example: string index 0 shows 6 and index 5 shows 1. Other groups count up from 1.
        const int number = caps.getInputKind(input) == GroupString ? 6 - index : index + 1;
        upperLabel = std::make_unique<juce::Label>(juce::String::formatted("upper label %d", input),
                                                   juce::String(number));
        upperLabel->setJustificationType(juce::Justification::centred);
        upperLabel->setBounds(skin->getUpperLabelBounds());
        skin->applyPlaybackLabelStyle(*upperLabel);
        addAndMakeVisible(*upperLabel);
    }

    // Each control adds itself to the strip.
    alias = std::make_unique<InAlias>(content, this, input);
    // Made only when the device has a nominal switch, so nominal may be null; setGang and layout
    // check it.
    if (caps.hasInputNominal())
        nominal = std::make_unique<InNominal>(content, this, input);
    solo = std::make_unique<MonSolo>(content, this, input);
    mute = std::make_unique<monmute>(content, this, input);
    pan = std::make_unique<InPanKnob>(content, this, input);
    levelMeter = std::make_unique<InMeter>(content, this, input);
    fader = std::make_unique<monfader>(content, this, input);
}

void instrip::setBank(int newBank)
{
    // Nominal and alias are not banked and keep their values.
    bank = newBank;
    fader->setBank(newBank);
    mute->setBank(newBank);
    solo->setBank(newBank);
    pan->setBank(newBank);
}

void instrip::updateMeter()
{
    levelMeter->setLevel(content->getDevice()->getInputMeter(input));
}

void instrip::setGang(Gang* gang, instrip* partner)
{
    // The caller links both directions; each control then follows its partner only while the
    // switch is on.
    fader->setGang(gang, partner->fader.get());
    mute->setGang(gang, partner->mute.get());
    pan->setGang(gang, partner->pan.get());
    solo->setGang(gang, partner->solo.get());
    // Nominal is linked only when both strips have one.
    if (nominal != nullptr && partner->nominal != nullptr)
        nominal->setGang(gang, partner->nominal.get());
    // Only the even strip of a pair keeps the switch, placed at the skin's offset from this
    // strip's x.
    if ((input & 1) == 0)
    {
        gangSwitch = gang;
        gang->setBounds(content->getSkin()->getMonitorGangBounds().translated(getX(), 0));
    }
}

int instrip::layout(int mode, int x)
{
    const ConsoleSkin* skin = content->getSkin();
    // Mode 0 is full width and mode 1 is collapsed. Any other value is taken as a width and leaves
    // the children as they are.
    int width = mode;
    if (mode == 0 || mode == 1)
    {
        const bool full = mode == 0;
        width = full ? skin->getStripPitch() : skin->getCollapsedStripWidth();
        if (upperLabel != nullptr)
            upperLabel->setBounds(full ? skin->getUpperLabelBounds()
                                       : skin->getCollapsedUpperLabelBounds());
        levelMeter->setBounds(full ? skin->getInputMeterBounds() : skin->getCollapsedMeterBounds());
        background = full ? skin->getInputStripImage() : skin->getCollapsedStripImage();
        // A collapsed strip shows its meter, its upper label and a sliver of its solo button.
        alias->setVisible(full);
        mute->setVisible(full);
        pan->setVisible(full);
        fader->setVisible(full);
        if (auto* box = fader->getTextBox())
            box->setVisible(full);
        // Only the even strip holds a switch, so the pair's switch hides and shows with that
        // strip.
        if (gangSwitch != nullptr)
            gangSwitch->setVisible(full);
        if (nominal != nullptr)
            nominal->setVisible(full);
    }
    setBounds(x, getY(), width, getHeight());
    layoutMode = mode;
    repaint();
    // Returns the width, so the caller can place the next strip at x + width.
    return width;
}

void instrip::paint(juce::Graphics& g)
{
    g.drawImageAt(background, 0, 0);
}

// --- instriphdrs -----------------------------------------------------------------------------

instriphdrs::instriphdrs(ControlHost* host, juce::Component* parent,
                         juce::Button::Listener* listener)
    : content(host)
{
    const ConsoleSkin* skin = content->getSkin();
    const HwInfoCaps& caps = content->getCaps();
    setBounds(skin->getInputGroupHeaderBounds());
    setOpaque(true);
    parent->addAndMakeVisible(this);

    const juce::Font font(14.0f, juce::Font::bold);
    const int pitch = skin->getStripPitch();
    // Held to maxGroups, the size of the label and arrow arrays.
    numGroups = std::min(caps.getNumInputGroups(), maxGroups);
    int spanX = 0;
    for (int i = 0; i < numGroups; ++i)
    {
        const int span = shownInputs(i) * pitch;
        auto& label = labels[static_cast<std::size_t>(i)];
        label = std::make_unique<juce::Label>("input group label",
                                              caps.getInputGroupName(i).toUpperCase());
        // Centres a pitch-wide label on the group's span. Example: 8 strips start it at spanX +
        // 3.5 pitches.
        label->setBounds(spanX + (span - pitch) / 2, (getHeight() - groupLabelHeight) / 2, pitch,
                         groupLabelHeight);
        label->setJustificationType(juce::Justification::centred);
        label->setFont(font);
        addAndMakeVisible(*label);
        spanX += span;
    }

    // The arrows and paging exist only above fullWidthInputs record channels.
    if (caps.getRecordChannels() > fullWidthInputs)
    {
        const float directions[] = {0.0f, 0.5f}; // right, left
        for (int slot = 0; slot < 2; ++slot)
        {
            auto& arrow = arrows[static_cast<std::size_t>(slot)];
            arrow = std::make_unique<juce::ArrowButton>("instriphdr button", directions[slot],
                                                        juce::Colours::white);
            arrow->setBounds(0, (getHeight() - arrowSize) / 2 + 1, arrowSize, arrowSize);
            arrow->addListener(listener);
            addAndMakeVisible(*arrow);
        }
        // Lays out the first page: group 0 expanded.
        showPage(0);
    }
}

int instriphdrs::shownInputs(int group) const
{
    return shownInputsOf(content->getCaps(), group);
}

void instriphdrs::showPage(int firstInput)
{
    const ConsoleSkin* skin = content->getSkin();
    const int g = content->getCaps().getInputGroupIndex(firstInput);
    int x = 0;
    for (int i = 0; i < numGroups; ++i)
    {
        // Page 0 expands only group 0. Any later page expands every group from the first input's
        // group on.
        const bool expanded = g == 0 ? i == 0 : i >= g;
        const int n = shownInputs(i);
        const int width = n * (expanded ? skin->getStripPitch() : skin->getCollapsedStripWidth());
        juce::Label* label = labels[static_cast<std::size_t>(i)].get();
        label->setBounds(x, (getHeight() - label->getHeight()) / 2, width, label->getHeight());
        // A collapsed group keeps its label only with more than three inputs, which leaves room
        // for it.
        label->setVisible(expanded || n > 3);
        // Only slots 0 and 1 hold arrows, so only groups 0 and 1 can show one, over their
        // collapsed span.
        if (juce::Button* arrow = arrows[static_cast<std::size_t>(i)].get())
        {
            arrow->setVisible(!expanded);
            arrow->setTopLeftPosition(x, arrow->getY());
        }
        x += width;
    }
}

int instriphdrs::pageForButton(juce::Button* button) const
{
    // The index of the clicked arrow is the page. Arrow 0 returns 0 and expands group 0; arrow 1
    // expands groups 1 onwards.
    for (int i = 0; i < numGroups; ++i)
        if (arrows[static_cast<std::size_t>(i)].get() == button)
            return i;
    // A button that is not one of the arrows gives page 0.
    return 0;
}

juce::Label* instriphdrs::getGroupLabel(int group) const
{
    return group >= 0 && group < numGroups ? labels[static_cast<std::size_t>(group)].get()
                                           : nullptr;
}

juce::Button* instriphdrs::getArrow(int slot) const
{
    return slot >= 0 && slot < maxGroups ? arrows[static_cast<std::size_t>(slot)].get() : nullptr;
}

void instriphdrs::paint(juce::Graphics& g)
{
    g.fillAll(headerColour);
}

// --- instripbox ------------------------------------------------------------------------------

instripbox::instripbox(ControlHost* host, juce::Component* parent) : content(host)
{
    const ConsoleSkin* skin = content->getSkin();
    const HwInfoCaps& caps = content->getCaps();
    setBounds(skin->getInputAreaBounds());
    setOpaque(true);
    parent->addAndMakeVisible(this);

    header = std::make_unique<instriphdrs>(content, this, this);

    // The design holds at most 16 inputs; a device with more shows its first 16.
    numInputs = stripCount(caps);
    // Strips begin under the header and fill the remaining height.
    const int top = header->getBottom();
    int x = 0;
    for (int i = 0; i < numInputs; ++i)
    {
        auto& strip = strips[static_cast<std::size_t>(i)];
        strip = std::make_unique<instrip>(content, i);
        strip->setBounds(x, top, skin->getStripPitch(), getHeight() - header->getHeight());
        addAndMakeVisible(*strip);
        x += strip->getWidth();
    }

    // String inputs are not ganged, nor is a last input without a partner.
    for (int i = 0; i + 1 < numInputs; i += 2)
    {
        // The pair is skipped when its even input is a string. Example: with 5 inputs, pairs 0-1
        // and 2-3 can gang and input 4 has no gang.
        if (caps.getInputKind(i) == GroupString)
            continue;
        // The gang is owned by gangs; its constructor adds it to this box.
        auto* gang = gangs.add(std::make_unique<MonGang>(content, this, i)); // adds itself
        instrip* even = strips[static_cast<std::size_t>(i)].get();
        instrip* odd = strips[static_cast<std::size_t>(i + 1)].get();
        even->setGang(gang, odd);
        odd->setGang(gang, even);
    }

    // Without paging, all strips stay at full width as built above.
    if (caps.getRecordChannels() > fullWidthInputs)
        showPage(0);
}

void instripbox::setBank(int bank)
{
    for (int i = 0; i < numInputs; ++i)
        strips[static_cast<std::size_t>(i)]->setBank(bank);
}

void instripbox::updateMeters()
{
    for (int i = 0; i < numInputs; ++i)
        strips[static_cast<std::size_t>(i)]->updateMeter();
}

void instripbox::showPage(int page)
{
    const ConsoleSkin* skin = content->getSkin();
    const HwInfoCaps& caps = content->getCaps();
    const int gangX = skin->getMonitorGangBounds().getX();
    int x = 0;
    int input = 0;
    bool headerShown = false;
    // The loop also stops once every strip is placed, so a group past the strips is left alone.
    for (int g = 0; g < caps.getNumInputGroups() && input < numInputs; ++g)
    {
        // Any page from 1 up behaves as page 1.
        const bool expanded = page == 0 ? g == 0 : g >= 1;
        if (expanded && !headerShown)
        {
            // Called once, with the first input of the first expanded group, so that the header's
            // page matches this layout.
            header->showPage(input);
            headerShown = true;
        }
        const int size = caps.getInputGroupSize(g);
        for (int k = 0; k < size && input < numInputs; ++k, ++input)
        {
            instrip* strip = strips[static_cast<std::size_t>(input)].get();
            const int width = strip->layout(expanded ? 0 : 1, x);
            if (Gang* gang = strip->getGangSwitch())
                gang->setTopLeftPosition(strip->getX() + gangX, gang->getY());
            x += width;
        }
    }
}

void instripbox::buttonClicked(juce::Button* button)
{
    // An unknown button gives page 0.
    showPage(header->pageForButton(button));
    repaint();
}

void instripbox::setSoloIndicator(RudeSolo* indicator)
{
    // The monitor solo of every strip feeds the same panel.
    for (int i = 0; i < numInputs; ++i)
        strips[static_cast<std::size_t>(i)]->getMonSolo()->setSoloIndicator(indicator);
}

juce::Component* instripbox::getStripInTable(int index) const
{
    return getStrip(index);
}

instrip* instripbox::getStrip(int index) const
{
    // Null outside 0..numInputs-1.
    return index >= 0 && index < numInputs ? strips[static_cast<std::size_t>(index)].get()
                                           : nullptr;
}

void instripbox::paint(juce::Graphics& g)
{
    g.fillAll(headerColour);
}
