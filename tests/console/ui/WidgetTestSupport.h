// The widget tests' window: a control host over a simulated device with a running hwthread,
// the skin, and strip-like controls bound to the monitor mix the way the input strips bind
// them, so that a widget change can be followed to the device request it makes.
#pragma once

#include "console/state/HwCtrl.h"
#include "console/ui/Alias.h"
#include "console/ui/ConsoleLookAndFeel.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/Faders.h"
#include "console/ui/Indicators.h"
#include "console/ui/Toggles.h"
#include "device/Encodings.h"
#include "tests/console/ConsoleTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace widgettest
{
// Whether a label shows its whole text on one line: the text, squashed no further than the
// label allows, fits the area inside the label's margins (as the look-and-feel draws it),
// and the font is no taller than that area.
inline ::testing::AssertionResult textFits(juce::Label& label)
{
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    const juce::Font font = label.getLookAndFeel().getLabelFont(label);
    float scale = label.getMinimumHorizontalScale();
    if (scale == 0.0f)
        scale = juce::Font::getDefaultMinimumHorizontalScaleFactor();
    const float width = font.getStringWidthFloat(label.getText());
    if (width * scale >= (float)area.getWidth() || font.getHeight() > (float)area.getHeight())
        return ::testing::AssertionFailure()
               << label.getName() << " \"" << label.getText() << "\" needs " << width * scale
               << " x " << font.getHeight() << " in " << area.toString();
    return ::testing::AssertionSuccess();
}

// Monitor-mix commands (CatMonitorMix).
constexpr std::uint32_t monSetGain = 0, monGetGain = 1, monSetMute = 2, monGetMute = 3,
                        monSetPan = 6;
// CatPhysInput SetNominal.
constexpr std::uint32_t inSetNominal = 8;

// A logged device command: category, command and the first three parameters.
struct Command
{
    std::uint32_t category, command, p0, p1, p2;
    bool operator==(const Command& o) const
    {
        return category == o.category && command == o.command && p0 == o.p0 && p1 == o.p1 &&
               p2 == o.p2;
    }
};

inline std::vector<Command> commandsOf(const std::vector<sim::LogEntry>& log)
{
    std::vector<Command> out;
    for (const auto& e : log)
        if (e.controlCode == IOCTL_HW_COMMAND)
            out.push_back(
                {e.inputWord(4), e.inputWord(5), e.inputWord(7), e.inputWord(8), e.inputWord(9)});
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const Command& c)
{
    return os << "{cat " << c.category << " cmd " << c.command << " " << c.p0 << ", " << c.p1
              << ", 0x" << std::hex << c.p2 << std::dec << "}";
}

// What the window content is to its controls.
class Host : public ControlHost
{
public:
    Host(zhw* device, ConsoleState& image, ConsoleSkin* consoleSkin)
        : state(image), dev(device), skin(consoleSkin)
    {
        thread = std::make_unique<hwthread>(&window, device, &image);
    }
    hwthread* getHwThread() const override { return thread.get(); }
    void registerHwCtrl(HwCtrl* control) override
    {
        control->setNextControl(controls);
        controls = control;
    }
    const HwInfoCaps& getCaps() const override { return dev->getCaps(); }
    ConsoleState& getState() const override { return state; }
    zhw* getDevice() const override { return dev; }
    ConsoleSkin* getSkin() const override { return skin; }
    void addFaderTextBox(juce::Component* box) override { ring.add(box); }

    juce::Component window;
    std::unique_ptr<hwthread> thread;
    HwCtrl* controls = nullptr;
    FaderTextBoxRing ring;

private:
    ConsoleState& state;
    zhw* dev;
    ConsoleSkin* skin;
};

// Marks the end of everything queued before it. Queued for setting, it runs after the sets
// queued before it and then queues itself for reading: the thread drains the whole set
// queue (a banked control's re-queues included) before it turns to the reads. (A read
// sentinel alone could run while the thread is still draining the reads, before sets queued
// just ahead of it.)
struct Sentinel : HwCtrl
{
    using HwCtrl::HwCtrl;
    void doSet() override { getHwThread()->queueGet(this); }
    void doGet() override { ran.signal(); }
    juce::WaitableEvent ran;
};

// The monitor send of one input to the selected pair, bound as the input strips bind it.
class MonitorFader : public Fader
{
public:
    MonitorFader(ControlHost* host, int in) : Fader(host, 0), input(in)
    {
        setName("mon fader " + juce::String(in));
    }
    void toData(ConsoleState& s) override
    {
        s.setMonitorGain(input, bank, static_cast<float>(getValue()));
        s.setMonitorGain(input, bank + 1, static_cast<float>(getValue()));
    }
    void fromData(ConsoleState& s, bool markAll) override
    {
        setValue(s.getMonitorGain(input, bank), false, false);
        if (markAll)
            markPendingRange(0, content->getCaps().getMixerOutputs(), 2);
    }
    void doSet() override
    {
        ConsoleState& s = content->getState();
        sendNextPending(
            [&](int o)
            { return content->getDevice()->setMonitorGain(input, o, s.getMonitorGain(input, o)); });
    }
    void doGet() override
    {
        float dB = 0.0f;
        const HwCommandResult r = content->getDevice()->getMonitorGain(input, bank, dB);
        if (r == hwResultDone)
            content->getState().setMonitorGain(input, bank, dB);
        handleGetResult(r, this);
    }
    void handleCommandMessage(int) override
    {
        setValue(content->getState().getMonitorGain(input, bank), false, false);
    }

    const int input;
};

class MonitorPan : public PanKnob
{
public:
    MonitorPan(ControlHost* host, juce::Component* parent, int in)
        : PanKnob(host, parent), input(in)
    {
    }
    double getStatePan() override { return content->getState().getMonitorPan(input, bank); }
    void setStatePan(float value) override
    {
        content->getState().setMonitorPan(input, bank, value);
    }
    void toData(ConsoleState&) override { setStatePan(static_cast<float>(getValue())); }
    void fromData(ConsoleState&, bool) override
    {
        juce::Slider::setValue(getStatePan(), juce::dontSendNotification);
    }
    void doSet() override
    {
        ConsoleState& s = content->getState();
        sendNextPending(
            [&](int o)
            { return content->getDevice()->setMonitorPan(input, o, s.getMonitorPan(input, o)); });
    }
    void doGet() override
    {
        float pan = 0.0f;
        const HwCommandResult r = content->getDevice()->getMonitorPan(input, bank, pan);
        if (r == hwResultDone)
            content->getState().setMonitorPan(input, bank, pan);
        handleGetResult(r, this);
    }

    const int input;
};

inline std::uint8_t& monitorFlags(ConsoleState& s, int input, int output)
{
    return s.data()[image::monitorFlags + input * image::channels + output];
}

// The monitor mute of one input: bit 0 of its monitor flag cells.
class MonitorMute : public CtrlGroupedButton
{
public:
    MonitorMute(ControlHost* host, int in) : CtrlGroupedButton(host, 0), input(in)
    {
        setName("mon mute");
        const auto& images = host->getSkin()->getMuteImages();
        setImages(images.off, images.on, images.down);
        setBounds(host->getSkin()->getMonitorMuteBounds());
    }
    void toData(ConsoleState& s) override
    {
        for (int o : {bank, bank + 1})
        {
            auto& flags = monitorFlags(s, input, o);
            flags = static_cast<std::uint8_t>(getToggleState() ? (flags | 1) : (flags & ~1));
        }
    }
    void fromData(ConsoleState& s, bool) override
    {
        const bool on = (monitorFlags(s, input, bank) & 1) != 0;
        setToggleState(on, juce::dontSendNotification);
        setLatchedState(on);
    }
    void doSet() override
    {
        ConsoleState& s = content->getState();
        sendNextPending(
            [&](int o) {
                return content->getDevice()->setMonitorMute(input, o,
                                                            monitorFlags(s, input, o) & 1);
            });
    }
    void doGet() override
    {
        int value = 0;
        const HwCommandResult r = content->getDevice()->getMonitorMute(input, bank, value);
        if (r == hwResultDone)
            setLatchedState(value != 0);
        handleGetResult(r, this);
    }
    CtrlGroupedButton* buttonInStrip(juce::Component* strip) override;

    const int input;
};

// One input's strip as far as the ctrl-click needs it.
struct TestStrip : juce::Component
{
    ~TestStrip() override { deleteAllChildren(); }
    MonitorMute* mute = nullptr;
};

inline CtrlGroupedButton* MonitorMute::buttonInStrip(juce::Component* strip)
{
    return static_cast<TestStrip*>(strip)->mute;
}

// The input strip box: up to 16 strips in its table.
struct StripBox : juce::Component, InputStripTable
{
    ~StripBox() override { deleteAllChildren(); }
    juce::Component* getStripInTable(int index) const override
    {
        return index >= 0 && index < static_cast<int>(strips.size()) ? strips[index] : nullptr;
    }
    std::vector<TestStrip*> strips;
};

// The input nominal switch: one parameter, byte 0 of the input entry (2 on, 0 off).
class InputNominal : public Toggle
{
public:
    InputNominal(ControlHost* host, int in) : Toggle(host), input(in)
    {
        const auto& images = host->getSkin()->getNominalImages();
        setImages(images.off, images.on, images.down);
        setBounds(host->getSkin()->getInputNominalBounds());
    }
    std::uint8_t& entry(ConsoleState& s) const
    {
        return s.data()[image::inputEntries + input * image::entryBytes];
    }
    void toData(ConsoleState& s) override { entry(s) = getToggleState() ? 2 : 0; }
    void doSet() override
    {
        handleSetResult(content->getDevice()->setInputNominal(input, entry(content->getState())));
    }

    const int input;
};

class InputGang : public Gang
{
public:
    InputGang(ControlHost* host, int ch) : Gang(host), channel(ch)
    {
        setBounds(host->getSkin()->getMonitorGangBounds());
    }
    void refresh() override
    {
        setToggleState(content->getState().isInputGanged(channel), juce::dontSendNotification);
    }
    void clicked() override { content->getState().setInputGanged(getToggleState(), channel); }

    const int channel;
};

class InputAlias : public Alias
{
public:
    InputAlias(ControlHost* host, int ch) : Alias(host), channel(ch)
    {
        setBounds(host->getSkin()->getInputAliasBounds());
    }
    void clearName() override { content->getState().setInputAlias(channel, {}); }
    void refresh() override
    {
        ConsoleState& s = content->getState();
        if (s.getInputAlias(channel).isEmpty())
            s.setInputAlias(channel, "In " + juce::String(channel + 1));
        setText(s.getInputAlias(channel), juce::dontSendNotification);
    }
    void labelTextChanged(juce::Label*) override
    {
        content->getState().setInputAlias(channel, getText());
    }

    const int channel;
};

// Records what a component asks to repaint (JUCE hands every repaint of a component with a
// cached image to that image first).
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    // The component takes ownership of the recorder.
    static RepaintRecorder& attachTo(juce::Component& c)
    {
        auto* recorder = new RepaintRecorder(c);
        c.setCachedComponentImage(recorder);
        recorder->areas.clear(); // attaching repaints
        return *recorder;
    }

    void paint(juce::Graphics& g) override { component.paint(g); }
    bool invalidateAll() override
    {
        areas.push_back(component.getLocalBounds());
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return false;
    }
    void releaseResources() override {}

    juce::Component& component;
    std::vector<juce::Rectangle<int>> areas;

private:
    explicit RepaintRecorder(juce::Component& c) : component(c) {}
};

// Renders a component's own paint into an image of its size.
inline juce::Image render(juce::Component& c)
{
    juce::Image out(juce::Image::ARGB, c.getWidth(), c.getHeight(), true,
                    juce::SoftwareImageType());
    juce::Graphics g(out);
    c.paint(g);
    return out;
}

// An image as drawing it at 0, 0 into a cleared image of its size gives it (the renderer
// rounds faint pixels, so painted results are compared with drawn ones).
inline juce::Image drawn(const juce::Image& image)
{
    juce::Image out(juce::Image::ARGB, image.getWidth(), image.getHeight(), true,
                    juce::SoftwareImageType());
    juce::Graphics g(out);
    g.drawImageAt(image, 0, 0);
    return out;
}

inline ::testing::AssertionResult sameBlock(const juce::Image& a, int ax, int ay,
                                            const juce::Image& b, int bx, int by, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.getPixelAt(ax + x, ay + y) != b.getPixelAt(bx + x, by + y))
                return ::testing::AssertionFailure()
                       << "differs at " << x << ", " << y << ": " << std::hex
                       << a.getPixelAt(ax + x, ay + y).getARGB() << " vs "
                       << b.getPixelAt(bx + x, by + y).getARGB();
    return ::testing::AssertionSuccess();
}

// A mouse event of the main mouse source on a component.
inline juce::MouseEvent mouseAt(juce::Component& c, float x, float y, juce::ModifierKeys mods,
                                juce::Point<float> downAt, bool dragged)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            now, downAt, now, 1, dragged);
}

inline juce::ModifierKeys leftButton(bool ctrl = false)
{
    return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier |
                              (ctrl ? juce::ModifierKeys::ctrlModifier : 0));
}

// Sets JUCE's current modifier keys for the scope (a click takes them from there).
class ScopedModifiers
{
public:
    explicit ScopedModifiers(juce::ModifierKeys mods) : saved(juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = mods;
    }
    ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = saved; }

private:
    juce::ModifierKeys saved;
};

class WidgetTest : public consoletest::StateFixture
{
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        installConsoleLookAndFeel();
    }
    void TearDown() override
    {
        if (host != nullptr)
            host->thread->stop();
        page.deleteAllChildren();
        host.reset();
        skin.reset();
        StateFixture::TearDown();
    }

    // A device of a built-in profile, its skin and a started hwthread.
    void open(const std::string& profileKey)
    {
        openDevice(profileKey);
        build();
    }
    void open(const sim::Profile& profile)
    {
        id = driver().plug(profile);
        device = deviceFor(id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        state = std::make_unique<ConsoleState>(device.get());
        build();
    }
    void build()
    {
        skin = std::make_unique<ConsoleSkin>(device.get());
        host = std::make_unique<Host>(device.get(), *state, skin.get());
        page.setSize(skin->getPageWidth(), skin->getPageHeight());
        host->thread->startThread();
    }

    // Waits until everything queued so far has run on the hwthread.
    void settle()
    {
        Sentinel sentinel(host.get());
        host->thread->queueSet(&sentinel);
        ASSERT_TRUE(sentinel.ran.wait(10000));
        // Unlink it from the host's list again: it is going away.
        host->controls = sentinel.getNextControl();
    }
    // Delivers every message posted so far.
    void flushMessages()
    {
        bool reached = false;
        juce::MessageManager::callAsync([&reached] { reached = true; });
        const juce::int64 deadline = juce::Time::currentTimeMillis() + 10000;
        while (!reached && juce::Time::currentTimeMillis() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        ASSERT_TRUE(reached);
    }
    // The device commands sent since the last call.
    std::vector<Command> sent() { return commandsOf(takeLog(id)); }

    MonitorFader& addFader(int input)
    {
        auto* f = new MonitorFader(host.get(), input);
        f->setBounds(skin->getMonitorFaderBounds().translated(input * skin->getStripPitch(), 0));
        f->setup(&page);
        const auto box = skin->getMonitorValueBoxBounds();
        f->addTextBox(&page, box.getX() + input * skin->getStripPitch(), box.getY(), box.getWidth(),
                      box.getHeight(), skin->getValueBoxTextHeight());
        f->fromData(*state, false);
        return *f;
    }
    MonitorPan& addPan(int input)
    {
        auto* p = new MonitorPan(host.get(), &page, input);
        p->fromData(*state, false);
        return *p;
    }
    InputGang& addGang(int channel, bool on)
    {
        state->setInputGanged(on, channel);
        auto* g = new InputGang(host.get(), channel);
        g->setup(&page);
        g->refresh();
        return *g;
    }

    static std::uint32_t gainWord(double dB) { return dbToGain(static_cast<float>(dB)); }

    std::unique_ptr<ConsoleSkin> skin;
    std::unique_ptr<Host> host;
    juce::Component page;
};
} // namespace widgettest
