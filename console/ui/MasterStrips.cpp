/*
 * Builds and runs the master section for one output pair: two strips, side 0 on the even output
 * and side 1 on the odd one, each with a gain fader, mute, optional nominal switch, name and
 * meter, plus one gang switch and a header naming the pair's output kind. Each banked control
 * keeps the selected output in bank for the message thread and a copy in an atomic readChannel
 * that doGet uses for device reads. doSet sends pending outputs one at a time, taking each value
 * from the state image. Loading with markAll and reset cover every output with the strip's parity,
 * so a strip stands for its side of every pair. MasterStripBox::setPair moves all the controls to
 * a new pair and records the pair that updateMeters reads.
 */
#include "console/ui/MasterStrips.h"

#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/StripSupport.h"
#include "device/zhw.h"

using strips::onMessageThread;

namespace
{
const juce::Colour headerColour(15, 15, 15);

int outputCount(ControlHost* content)
{
    return strips::mixerOutputCount(content->getCaps());
}

// Reads one byte of an output's entry in the state image; mute is byte 0 and nominal is byte 1.
std::uint8_t outputEntry(ControlHost* content, int output, int byte)
{
    return strips::entryByte(content->getState(), image::outputEntries, output, byte);
}

// Narrows value to one byte before storing it, so callers pass small ints such as 0, 1 or 2.
void setOutputEntry(ControlHost* content, int output, int byte, int value)
{
    strips::setEntryByte(content->getState(), image::outputEntries, output, byte,
                         static_cast<std::uint8_t>(value));
}

bool isAnalogOutput(ControlHost* content, int output)
{
    return content->getCaps().getOutputKind(output) == GroupAnalog;
}
} // namespace

// Maps an output kind to its header caption. S/PDIF, ADAT and generic digital outputs all read
// "DIGITAL", and any kind not listed here reads "OUTPUT".
juce::String outputTypeCaption(int kind)
{
    switch (kind)
    {
    case GroupAnalog:
        return "ANALOG";
    case GroupSpdif:
    case GroupAdat:
    case GroupDigital:
        return "DIGITAL";
    case GroupHeadphones:
        return "HEADPHONES";
    default:
        return "OUTPUT";
    }
}

// --- MasterFader -----------------------------------------------------------------------------

MasterFader::MasterFader(ControlHost* host, juce::Component* box, int side)
    : Fader(host, side), readChannel(side)
{
    // readChannel starts at side, so before the first setBank a device read addresses output 0 or
    // 1.
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("master fader %d", side));
    setBounds(skin->getMasterFaderBounds(side));
    setup(box);
    const auto valueBox = skin->getMasterValueBoxBounds(side);
    addTextBox(box, valueBox.getX(), valueBox.getY(), valueBox.getWidth(), valueBox.getHeight(),
               skin->getValueBoxTextHeight());
}

void MasterFader::setBank(int newBank)
{
    Fader::setBank(newBank);
    // The atomic copy is what doGet reads on the hwthread, because bank itself belongs to the
    // message thread.
    readChannel.store(newBank);
}

void MasterFader::doGet()
{
    const std::uint32_t loads = beginRead();
    // The channel is loaded once, so the device query and the state update address the same output
    // even if setBank runs in between.
    const int c = readChannel.load();
    std::uint32_t gain = 0; // the device's word as it stands
    const HwCommandResult result = content->getDevice()->getOutputGainWord(c, gain);
    if (result == hwResultDone)
        storeRead(loads, [&] { content->getState().setOutputGainWord(c, gain); });
    handleGetResult(result, this);
}

void MasterFader::doSet()
{
    ConsoleState& state = content->getState();
    zhw* device = content->getDevice();
    // The lambda is called with an output number and sends that output's gain word as the state
    // image holds it.
    sendNextPending([&](int o)
                    { return device->setOutputGainWord(o, state.getOutputGainWord(o)); });
}

void MasterFader::fromData(ConsoleState& state, bool markAll)
{
    showStoredValue(state.getOutputGain(bank));
    // The arguments match reset's loop: start at bank & 1, stop at the output count, step 2. With
    // bank 3 and 8 outputs, that covers outputs 1, 3, 5 and 7.
    if (markAll)
        markPendingRange(bank & 1, outputCount(content), 2);
}

void MasterFader::toData(ConsoleState& state)
{
    // A value only goes back to the state from the message thread, and only while the fader holds
    // a value the user set.
    if (onMessageThread() && holdsUserValue())
        state.setOutputGain(bank, static_cast<float>(getValue()));
}

void MasterFader::reset()
{
    ConsoleState& state = content->getState();
    // Zeroes the gain of every output with this strip's parity, not just the selected one, and
    // marks each one so doSet sends it.
    for (int o = bank & 1; o < outputCount(content); o += 2)
    {
        state.setOutputGain(o, 0.0f);
        markPending(o);
    }
    // Shows the freshly stored gain of the current bank on the fader.
    handleCommandMessage(0);
}

void MasterFader::handleCommandMessage(int /*commandId*/)
{
    showStoredValue(content->getState().getOutputGain(bank));
}

// --- MasterMute ------------------------------------------------------------------------------

MasterMute::MasterMute(ControlHost* host, juce::Component* box, int side)
    : ToggleBanked(host, side), readChannel(side)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("master mute %d", side));
    const auto& images = skin->getMuteImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getMasterMuteBounds(side));
    setup(box);
}

void MasterMute::setBank(int newBank)
{
    ToggleBanked::setBank(newBank);
    readChannel.store(newBank);
}

void MasterMute::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    // The value returned for the selected output is treated as muted when it is nonzero.
    const HwCommandResult result = content->getDevice()->getOutputMute(readChannel.load(), value);
    if (result == hwResultDone)
        storeRead(loads, [&] { setLatchedState(value != 0); });
    handleGetResult(result, this);
}

void MasterMute::doSet()
{
    zhw* device = content->getDevice();
    sendNextPending([&](int o) { return device->setOutputMute(o, outputEntry(content, o, 0)); });
}

void MasterMute::fromData(ConsoleState& /*state*/, bool markAll)
{
    // Any nonzero byte 0 counts as muted. The toggle and the latched state are both set without
    // notification, so loading does not read as a click.
    const bool on = outputEntry(content, bank, 0) != 0;
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    if (markAll)
        markPendingRange(bank & 1, outputCount(content), 2);
}

void MasterMute::toData(ConsoleState& /*state*/)
{
    // A state the image already shows keeps its byte, whatever nonzero value means muted.
    const bool on = getLatchedState();
    // With byte 3 stored and the mute on, nothing is written. A write happens only when the on/off
    // meaning changes, and it then stores 1 or 0.
    if (onMessageThread() && (outputEntry(content, bank, 0) != 0) != on)
        setOutputEntry(content, bank, 0, on ? 1 : 0);
}

void MasterMute::reset()
{
    setToggleState(false, juce::dontSendNotification);
    setLatchedState(false);
    for (int o = bank & 1; o < outputCount(content); o += 2)
    {
        setOutputEntry(content, o, 0, 0);
        markPending(o);
    }
    handleCommandMessage(0);
}

// --- OutNominal ------------------------------------------------------------------------------

OutNominal::OutNominal(ControlHost* host, juce::Component* box, int side)
    : ToggleBanked(host, side), readChannel(side)
{
    const ConsoleSkin* skin = content->getSkin();
    setName(juce::String::formatted("out nominal %d", side));
    const auto& images = skin->getNominalImages();
    setImages(images.off, images.on, images.down);
    setBounds(skin->getOutputNominalBounds(side));
    setup(box);
}

void OutNominal::setBank(int newBank)
{
    ToggleBanked::setBank(newBank);
    readChannel.store(newBank);
}

void OutNominal::doGet()
{
    const std::uint32_t loads = beginRead();
    int value = 0;
    const HwCommandResult result =
        content->getDevice()->getOutputNominal(readChannel.load(), value);
    if (result == hwResultDone)
        storeRead(loads, [&] { setLatchedState(value != 0); });
    handleGetResult(result, this);
}

void OutNominal::doSet()
{
    zhw* device = content->getDevice();
    sendNextPending([&](int o) { return device->setOutputNominal(o, outputEntry(content, o, 1)); });
}

void OutNominal::fromData(ConsoleState& state, bool markAll)
{
    // Only the byte value 2 counts as on, so a stored 1 shows the switch off.
    const bool on = outputEntry(content, bank, 1) == 2;
    setToggleState(on, juce::dontSendNotification);
    setLatchedState(on);
    repaint();
    toData(state);
    if (markAll)
        markPendingRange(bank & 1, outputCount(content), 2);
}

void OutNominal::toData(ConsoleState& /*state*/)
{
    // Only analog outputs have a nominal level; for the others nothing is stored.
    // A state the image already shows keeps its byte.
    const bool on = getLatchedState();
    // Writes only on the message thread, only for an analog output, and only when the byte's
    // meaning differs from the switch. It then stores 2 for on and 0 for off.
    if (onMessageThread() && isAnalogOutput(content, bank) &&
        (outputEntry(content, bank, 1) == 2) != on)
        setOutputEntry(content, bank, 1, on ? 2 : 0);
}

void OutNominal::reset()
{
    setToggleState(false, juce::dontSendNotification);
    setLatchedState(false);
    for (int o = bank & 1; o < outputCount(content); o += 2)
    {
        setOutputEntry(content, o, 1, 0);
        markPending(o);
    }
    handleCommandMessage(0);
}

// --- MasterAlias, OutMeter, MasterGang -------------------------------------------------------

MasterAlias::MasterAlias(ControlHost* host, juce::Component* box, int side)
    : Alias(host), channel(side)
{
    setBounds(content->getSkin()->getMasterAliasBounds(side));
    setup(box);
}

void MasterAlias::setChannel(int output)
{
    // The current text is saved under the old channel before the new channel's name is loaded.
    // Reversing these steps would save the edit under the wrong output.
    ConsoleState& state = content->getState();
    state.setOutputAlias(channel, getText());
    setText(state.getOutputAlias(output), juce::dontSendNotification);
    channel = output;
}

void MasterAlias::refresh()
{
    ConsoleState& state = content->getState();
    const HwInfoCaps& caps = content->getCaps();
    // A device with one output group of exactly two outputs names them Left and Right. Otherwise a
    // name is "Out " plus the group's short name plus the one-based index in the group; index 1
    // gives a trailing "2".
    const bool leftRight = caps.getNumOutputGroups() == 1 && caps.getOutputGroupSize(0) == 2;
    for (int i = channel & 1; i < outputCount(content); i += 2)
    {
        // Only empty names are filled, so names the user gave survive a refresh.
        if (state.getOutputAlias(i).isNotEmpty())
            continue;
        const int group = caps.getOutputGroupIndex(i);
        const juce::String name =
            leftRight ? juce::String((i & 1) == 0 ? "Left" : "Right")
                      : "Out " + caps.getOutputGroupShortName(group) +
                            juce::String::formatted("%d", caps.getOutputIndexInGroup(i) + 1);
        state.setOutputAlias(i, name);
    }
    setText(state.getOutputAlias(channel), juce::dontSendNotification);
}

void MasterAlias::clearName()
{
    // Clears the names of every output on this side, leaving the label's text as it is.
    for (int i = channel & 1; i < outputCount(content); i += 2)
        content->getState().setOutputAlias(i, {});
}

void MasterAlias::labelTextChanged(juce::Label* /*label*/)
{
    content->getState().setOutputAlias(channel, getText());
}

OutMeter::OutMeter(ControlHost* host, juce::Component* box, int side)
{
    const ConsoleSkin* skin = host->getSkin();
    setBounds(skin->getOutputMeterBounds(side));
    litImage = skin->getMeterLitImage();
    unlitImage = skin->getMeterUnlitImage();
    setup(box);
}

MasterGang::MasterGang(ControlHost* host, juce::Component* box) : Gang(host)
{
    setBounds(content->getSkin()->getMasterGangBounds());
    setup(box);
    setChannel(0);
}

void MasterGang::setChannel(int output)
{
    // Clearing bit 0 makes the gang address the pair's even output; output 5 gives 4.
    channel = output & ~1;
    refresh();
}

void MasterGang::refresh()
{
    setToggleState(content->getState().isOutputGanged(channel), juce::dontSendNotification);
}

void MasterGang::clicked()
{
    // Stores the button's new state as the gang flag of the pair whose even output is channel.
    content->getState().setOutputGanged(getToggleState(), channel);
}

// --- MasterStripBox --------------------------------------------------------------------------

MasterStripBox::MasterStripBox(ControlHost* host, juce::Component* parent) : content(host)
{
    const ConsoleSkin* skin = content->getSkin();
    const HwInfoCaps& caps = content->getCaps();
    setBounds(skin->getMasterStripBoxBounds());
    setOpaque(true);
    parent->addAndMakeVisible(this);

    // Each control adds itself to the box.
    for (int s = 0; s < 2; ++s)
        faders[sideIndex(s)] = std::make_unique<MasterFader>(content, this, s);
    for (int s = 0; s < 2; ++s)
        mutes[sideIndex(s)] = std::make_unique<MasterMute>(content, this, s);
    // Nominal switches exist only when the caps report them, and they start visible only if output
    // 0 is analog. The later checks for nominals[0] rely on the switches being made for both sides
    // or for neither.
    if (caps.hasOutputNominal())
    {
        const bool analog = isAnalogOutput(content, 0);
        for (int s = 0; s < 2; ++s)
        {
            nominals[sideIndex(s)] = std::make_unique<OutNominal>(content, this, s);
            nominals[sideIndex(s)]->setVisible(analog);
        }
    }
    for (int s = 0; s < 2; ++s)
        aliases[sideIndex(s)] = std::make_unique<MasterAlias>(content, this, s);
    for (int s = 0; s < 2; ++s)
        meters[sideIndex(s)] = std::make_unique<OutMeter>(content, this, s);
    gang = std::make_unique<MasterGang>(content, this);

    // The faders, mutes and nominal switches are each linked to their partner through the one gang
    // switch; names and meters are not linked.
    faders[0]->setGang(gang.get(), faders[1].get());
    faders[1]->setGang(gang.get(), faders[0].get());
    mutes[0]->setGang(gang.get(), mutes[1].get());
    mutes[1]->setGang(gang.get(), mutes[0].get());
    if (nominals[0] != nullptr)
    {
        nominals[0]->setGang(gang.get(), nominals[1].get());
        nominals[1]->setGang(gang.get(), nominals[0].get());
    }

    makeUpperLabel(0);
    makeUpperLabel(1);
}

void MasterStripBox::makeUpperLabel(int side)
{
    const ConsoleSkin* skin = content->getSkin();
    auto& label = upperLabels[sideIndex(side)];
    label = std::make_unique<juce::Label>("master upper label", juce::String());
    label->setJustificationType(juce::Justification::centred);
    label->setBounds(skin->getMasterUpperLabelBounds(side));
    label->setFont(skin->getStripLabelFont(*label));
    setUpperLabel(label.get(), side);
    addAndMakeVisible(*label);
}

void MasterStripBox::setUpperLabel(juce::Label* label, int output)
{
    // The label shows the output's one-based index within its group, so an output at index 0 reads
    // "Out 1".
    const int number = content->getCaps().getOutputIndexInGroup(output) + 1;
    label->setText(juce::String::formatted("Out %d", number), juce::dontSendNotification);
}

void MasterStripBox::setPair(int p)
{
    for (int s = 0; s < 2; ++s)
    {
        const auto i = static_cast<std::size_t>(s);
        faders[i]->setBank(p + s);
        mutes[i]->setBank(p + s);
        aliases[i]->setChannel(p + s);
        setUpperLabel(upperLabels[i].get(), p + s);
    }
    gang->setChannel(p);
    if (nominals[0] != nullptr)
    {
        // Visibility follows the kind of the even output only, and the same value applies to both
        // switches.
        const bool analog = isAnalogOutput(content, p);
        for (int s = 0; s < 2; ++s)
        {
            const auto i = static_cast<std::size_t>(s);
            nominals[i]->setVisible(analog);
            nominals[i]->setBank(p + s);
        }
    }
    // pair is stored after the controls move, and updateMeters reads outputs pair and pair + 1
    // from it.
    pair = p;
}

void MasterStripBox::updateMeters()
{
    const zhw* device = content->getDevice();
    meters[0]->setLevel(device->getOutputMeter(pair));
    meters[1]->setLevel(device->getOutputMeter(pair + 1));
}

void MasterStripBox::paint(juce::Graphics& g)
{
    g.drawImageAt(content->getSkin()->getMasterPanelImage(), 0, 0);
}

// --- MasterStripHdr --------------------------------------------------------------------------

MasterStripHdr::MasterStripHdr(ControlHost* host, juce::Component* parent) : content(host)
{
    setBounds(content->getSkin()->getMasterHeaderBounds());
    setOpaque(true);
    parent->addAndMakeVisible(this);
}

void MasterStripHdr::setPair(int p)
{
    pair = p;
    repaint();
}

juce::String MasterStripHdr::getCaption() const
{
    // The caption follows the kind of the pair's even output.
    return outputTypeCaption(content->getCaps().getOutputKind(pair));
}

void MasterStripHdr::paint(juce::Graphics& g)
{
    g.fillAll(headerColour);
    g.setColour(juce::Colours::white);
    // The font height is 60% of the header's height, so a 20-pixel header gets 12-point bold text.
    // The fitted text stays on one line and may be squeezed down to 70% width.
    g.setFont(g.getCurrentFont().withHeight(0.6f * static_cast<float>(getHeight())).boldened());
    g.drawFittedText(getCaption(), 0, 0, getWidth(), getHeight(), juce::Justification::centred, 1,
                     0.7f);
}
