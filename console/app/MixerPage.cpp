/*
 * Builds the mixer page and passes bank changes and meter refreshes on to its children. The page
 * takes its bounds from the skin and adds itself to the window content first. Each child box then
 * adds itself to the page as it is made. selectBank sends the same bank number to the input
 * strips, the playback and master strips and both headers. updateMeters refreshes only the input
 * and master strips.
 */
#include "console/app/MixerPage.h"

#include "console/ui/ConsoleSkin.h"
#include "console/ui/Indicators.h"
#include "console/ui/InputStrips.h"
#include "console/ui/MasterStrips.h"
#include "console/ui/PlaybackStrips.h"

namespace
{
// Spacer and the page fill with the same colour, so a spacer looks the same as the page behind it.
const juce::Colour pageColour(15, 15, 15);
}

Spacer::Spacer(int x, int y, int width, int height, juce::Component* parent)
{
    setBounds(x, y, width, height);
    parent->addAndMakeVisible(this);
}

void Spacer::paint(juce::Graphics& g)
{
    g.fillAll(pageColour);
}

TabbedUiBox::TabbedUiBox(ControlHost* controls, juce::Component* content)
    : juce::Component(componentName), host(controls)
{
    const ConsoleSkin* skin = host->getSkin();
    setBounds(skin->getPageBounds());
    setOpaque(true);
    content->addAndMakeVisible(this);

    inputStrips = std::make_unique<instripbox>(host, this);
    soloIndicator = std::make_unique<RudeSolo>(host, this);
    playHeader = std::make_unique<PlayStripHdr>(host, this);
    playStrips = std::make_unique<DirectPlayStripBox>(host, this);
    masterHeader = std::make_unique<MasterStripHdr>(host, this);
    masterStrips = std::make_unique<MasterStripBox>(host, this);
    if (host->getCaps().getNumMidiOut() > 0)
    {
        midiStatus = std::make_unique<MidiStatus>(host, this);
    }
    else
    {
        const auto r = skin->getMidiPanelBounds();
        midiSpacer =
            std::make_unique<Spacer>(r.getX(), r.getY(), r.getWidth(), r.getHeight(), this);
    }

    // The solo controls recount the panel, which is made after the input strips.
    inputStrips->setSoloIndicator(soloIndicator.get());
    playStrips->setSoloIndicator(soloIndicator.get());
}

TabbedUiBox::~TabbedUiBox() = default;

void TabbedUiBox::selectBank(int newBank)
{
    inputStrips->setBank(newBank);
    playStrips->setPair(newBank);
    playHeader->setPair(newBank);
    masterStrips->setPair(newBank);
    masterHeader->setPair(newBank);
    // bank is stored only after every child has switched, so getBank then returns the new value.
    bank = newBank;
}

void TabbedUiBox::updateMeters()
{
    inputStrips->updateMeters();
    masterStrips->updateMeters();
}

void TabbedUiBox::paint(juce::Graphics& g)
{
    g.fillAll(pageColour);
}
