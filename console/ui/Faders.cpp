#include "console/ui/Faders.h"

#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/Toggles.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr double faderSkew = 1.5;
constexpr double faderStep = 0.1;

juce::NotificationType notificationFor(bool notify, bool synchronous)
{
    if (!notify)
        return juce::dontSendNotification;
    return synchronous ? juce::sendNotificationSync : juce::sendNotificationAsync;
}
} // namespace

// --- Fader ---------------------------------------------------------------------------------

Fader::Fader(ControlHost* host, int initialBank)
    : juce::Slider("fader"), HwCtrlBanked(host), content(host), bank(initialBank)
{
}

Fader::~Fader()
{
    // The box lives among the parent's children; when the fader goes first it takes the box
    // with it, so the box never points at a deleted fader.
    delete textBox.getComponent();
}

void Fader::setup(juce::Component* parent)
{
    setSliderStyle(juce::Slider::LinearVertical);
    setSkewFactor(faderSkew);
    const ConsoleSkin* skin = content->getSkin();
    setRange(skin->getFaderMinimum(), skin->getFaderMaximum(), faderStep);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    parent->addAndMakeVisible(this);
}

void Fader::addTextBox(juce::Component* parent, int x, int y, int width, int height,
                       float textHeight)
{
    auto* box = new FaderTextBox(this);
    textBox = box;
    box->setBounds(x, y, width, height);
    box->setJustificationType(juce::Justification::centred);
    box->setEditable(true, false, false);
    content->getSkin()->applyValueBoxStyle(*box);
    juce::Font font = box->getFont().boldened();
    if (textHeight != 0.0f)
        font.setHeight(textHeight);
    box->setFont(font);
    content->addFaderTextBox(box);
    parent->addAndMakeVisible(box);
}

void Fader::setValue(double value, bool notify, bool synchronous)
{
    juce::Slider::setValue(value, notificationFor(notify, synchronous));
    if (auto* box = getTextBox())
        box->showValue(value, notify);
}

void Fader::showStoredValue(double dB)
{
    setValue(dB, false, false);
    userValue = false;
}

void Fader::setBank(int newBank)
{
    ConsoleState& state = content->getState();
    toData(state);
    bank = newBank;
    userValue = false;
    fromData(state, false);
}

void Fader::setGang(Gang* gang, Fader* other)
{
    gangButton = gang;
    partner = other;
}

bool Fader::isGangOn() const
{
    return gangButton != nullptr && partner != nullptr && gangButton->getToggleState();
}

void Fader::storeAndQueue()
{
    // The value is in the image before the channel is marked, so the thread can never take
    // the channel and send the value it had before.
    userValue = true;
    toData(content->getState());
    markPending(bank);
    getHwThread()->queueSet(this);
}

void Fader::startedDragging()
{
    dragStartValue = getValue();
    if (isGangOn())
        partner->dragStartValue = partner->getValue();
}

void Fader::valueChanged()
{
    const double v = getValue();
    storeAndQueue();
    if (auto* box = getTextBox())
        box->showValue(v, false);
    if (isGangOn())
    {
        // Without notification, so the partner's valueChanged does not run; the slider holds
        // it to the range. A partner that stays where it stands (no step, or held at the end
        // of the range) keeps its stored word, which it may not be able to show (-inf, above
        // 0 dB).
        const double partnerBefore = partner->getValue();
        partner->setValue(v - dragStartValue + partner->dragStartValue, false, false);
        if (partner->getValue() != partnerBefore)
            partner->storeAndQueue();
    }
}

void Fader::mouseUp(const juce::MouseEvent& e)
{
    if (e.mods.isCtrlDown())
    {
        // The slider notifies only a change: a fader that shows 0.0 already (its stored gain
        // may be above 0 dB) stores and sends 0 dB all the same.
        const bool shownAlready = getValue() == 0.0;
        setValue(0.0, true, false);
        if (shownAlready)
            valueChanged();
        return;
    }
    juce::Slider::mouseUp(e);
}

// --- FaderTextBox ----------------------------------------------------------------------------

FaderTextBox::FaderTextBox(Fader* f) : juce::Label(f->getName() + " fader text", {}), fader(f) {}

FaderTextBox::~FaderTextBox()
{
    if (ring != nullptr)
        ring->remove(this);
}

void FaderTextBox::showValue(double /*ignored*/, bool notify)
{
    double v = fader->getValue();
    // Values that round to zero show 0.0, never -0.0.
    if (std::abs(v) < 0.05)
        v = 0.0;
    setText(juce::String::formatted("%.1f", v),
            notify ? juce::sendNotification : juce::dontSendNotification);
}

void FaderTextBox::textWasEdited()
{
    // Not a number reads as 0; the slider holds the value to the range and the 0.1 steps.
    const double value = getText().getDoubleValue();
    fader->juce::Slider::setValue(value, juce::dontSendNotification);
    fader->storeAndQueue();
    showValue(fader->getValue(), false);
}

std::unique_ptr<juce::ComponentTraverser> FaderTextBox::createKeyboardFocusTraverser()
{
    return std::make_unique<FtbTraverser>(this);
}

// --- FtbTraverser ----------------------------------------------------------------------------

juce::Component* FtbTraverser::getNextComponent(juce::Component* /*current*/)
{
    return textBox->getNext();
}

juce::Component* FtbTraverser::getPreviousComponent(juce::Component* /*current*/)
{
    return textBox->getPrevious();
}

// --- FaderTextBoxRing ------------------------------------------------------------------------

FaderTextBoxRing::~FaderTextBoxRing()
{
    // Boxes that outlive the ring keep their links but forget it.
    if (first == nullptr)
        return;
    FaderTextBox* box = first;
    do
    {
        box->ring = nullptr;
        box = box->next;
    } while (box != first);
}

void FaderTextBoxRing::add(juce::Component* component)
{
    auto* box = dynamic_cast<FaderTextBox*>(component);
    if (box == nullptr || box->ring != nullptr)
        return;
    box->ring = this;
    if (first == nullptr)
    {
        first = box;
        box->next = box->previous = box;
        return;
    }
    FaderTextBox* last = first->previous;
    box->previous = last;
    box->next = first;
    last->next = box;
    first->previous = box;
}

int FaderTextBoxRing::size() const
{
    if (first == nullptr)
        return 0;
    int n = 0;
    const FaderTextBox* box = first;
    do
    {
        ++n;
        box = box->next;
    } while (box != first);
    return n;
}

void FaderTextBoxRing::remove(FaderTextBox* box)
{
    if (box->next == box)
    {
        first = nullptr;
    }
    else
    {
        box->previous->next = box->next;
        box->next->previous = box->previous;
        if (first == box)
            first = box->next;
    }
    box->next = box->previous = box;
    box->ring = nullptr;
}

// --- PanKnob ---------------------------------------------------------------------------------

PanKnob::PanKnob(ControlHost* host, juce::Component* parent)
    : juce::Slider("pan"), HwCtrlBanked(host), content(host)
{
    const ConsoleSkin* skin = content->getSkin();
    const juce::Rectangle<int> bounds = skin->getPanKnobBounds();
    setBounds(bounds);
    setSliderStyle(juce::Slider::Rotary);
    setTextBoxStyle(juce::Slider::TextBoxBelow, true, bounds.getWidth(),
                    skin->getPanKnobTextBoxHeight());
    setRange(0.0, 1.0, 0.0);
    setRotaryParameters(static_cast<float>(skin->getPanKnobStartAngle()),
                        static_cast<float>(skin->getPanKnobEndAngle()), true);
    if (auto* valueBox = getChildComponent(0))
        valueBox->setTopLeftPosition(valueBox->getX(),
                                     valueBox->getY() + skin->getPanKnobTextBoxOffset());
    parent->addAndMakeVisible(this);
}

void PanKnob::setBank(int newBank)
{
    ConsoleState& state = content->getState();
    toData(state);
    bank = newBank & ~1;
    fromData(state, false);
}

void PanKnob::centre()
{
    setStatePan(0.5f);
    juce::Slider::setValue(0.5, juce::sendNotificationAsync);
}

void PanKnob::setGang(Gang* gang, PanKnob* other)
{
    gangButton = gang;
    partner = other;
}

bool PanKnob::isGangOn() const
{
    return gangButton != nullptr && partner != nullptr && gangButton->getToggleState();
}

void PanKnob::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isCtrlDown())
    {
        centre();
        return;
    }
    juce::Slider::mouseDown(e);
}

void PanKnob::mouseDrag(const juce::MouseEvent& e)
{
    if (e.mods.isCtrlDown())
    {
        centre();
        return;
    }
    juce::Slider::mouseDrag(e);
}

void PanKnob::handleCommandMessage(int /*commandId*/)
{
    juce::Slider::setValue(getStatePan(), juce::dontSendNotification);
}

void PanKnob::valueChanged()
{
    const double v = getValue();
    setStatePan(static_cast<float>(v));
    markPending(bank);
    getHwThread()->queueSet(this);
    if (isGangOn())
    {
        partner->juce::Slider::setValue(1.0 - v, juce::dontSendNotification);
        partner->setStatePan(static_cast<float>(1.0 - v));
        partner->markPending(partner->bank);
        partner->getHwThread()->queueSet(partner);
    }
}

juce::String PanKnob::getTextFromValue(double value)
{
    double x = value * 200.0 - 100.0;
    // The value carries binary representation error (0.5075 x 200 - 100 comes out just
    // below 1.5): snap to millionths first so that a half is an exact half.
    x = std::round(x * 1.0e6) / 1.0e6;
    const long n = std::lrint(x); // halves to even
    if (n == 0)
        return "C";
    return juce::String(x < 0.0 ? "L" : "R") + juce::String(std::labs(n));
}
