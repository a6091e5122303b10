// The strip tests' window: the widget tests' control host over a simulated device, with the
// console's system-volume objects on its devices (from Vista on, or before), and what a
// window does with all its controls at once (initial refresh, session load, reset).
#pragma once

#include "console/state/WindowsVersion.h"
#include "console/system/SysVolumeFactory.h"
#include "console/ui/InputStrips.h"
#include "console/ui/MasterStrips.h"
#include "console/ui/PlaybackStrips.h"
#include "simdriver/OsVolume.h"
#include "simdriver/Profiles.h"
#include "tests/console/ui/WidgetTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace striptest
{
using namespace widgettest;

// Command numbers of the physical output, physical input and playback categories.
constexpr std::uint32_t setGain = 0, getGain = 1, setMute = 2, getMute = 3, setSolo = 4,
                        getSolo = 5, setNominal = 8, monSetSolo = 4, monGetSolo = 5;

class StripTest : public WidgetTest
{
protected:
    void TearDown() override
    {
        WidgetTest::TearDown();
        SysVolume::setFactory(nullptr);
        setVistaOrLater(true);
    }

    // A device of a built-in profile or of a profile of the test's own, with the console's
    // system-volume object for the Windows version given.
    void openWith(const std::string& key, bool vista = true)
    {
        setVistaOrLater(vista);
        installSysVolumeFactory();
        open(key);
    }
    void openWith(const sim::Profile& profile, bool vista = true)
    {
        setVistaOrLater(vista);
        installSysVolumeFactory();
        open(profile);
    }

    // Ends the window of the device opened last, so that a table of cases can open the next
    // device on the same driver.
    void closeWindow()
    {
        if (host != nullptr)
            host->thread->stop();
        page.deleteAllChildren();
        host.reset();
        skin.reset();
        state.reset();
        device = nullptr;
    }

    // A built-in profile with other groups; every channel is a port and a mixer output.
    static sim::Profile withGroups(const std::string& key, std::vector<sim::GroupSpec> outputs,
                                   std::vector<sim::GroupSpec> inputs)
    {
        sim::Profile p = *sim::findProfile(key);
        auto count = [](const std::vector<sim::GroupSpec>& groups)
        {
            std::uint32_t n = 0;
            for (const auto& g : groups)
                n += g.channels;
            return n;
        };
        p.outputGroups = std::move(outputs);
        p.inputGroups = std::move(inputs);
        p.physicalOutputs = p.mixerOutputs = p.playbackSingle = count(p.outputGroups);
        p.physicalInputs = p.recordSingle = count(p.inputGroups);
        p.maxRate = 48000;
        p.playbackDouble = p.recordDouble = p.playbackQuad = p.recordQuad = 0;
        return p;
    }

    // What the window content does after building its pages: every control shows the image.
    void refreshAll()
    {
        for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
            c->fromData(*state, false);
    }
    // A session load: every control takes the image, marks all it can send and is queued.
    void loadSession()
    {
        for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
        {
            c->fromData(*state, true);
            host->thread->queueSet(c);
        }
    }
    // The Reset button: every control's default and a queued set. The defaults are all in
    // place before the first set runs: the solo panel's recount reads the whole image without
    // a lock, so the test keeps it apart from the resets still writing.
    void resetAll()
    {
        for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
            c->reset();
        for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
            host->thread->queueSet(c);
    }

    // A click as JUCE delivers it, with the modifier keys held at that moment.
    void click(juce::Button& b, bool ctrl = false)
    {
        const ScopedModifiers mods(ctrl ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)
                                        : juce::ModifierKeys());
        b.triggerClick();
        flushMessages();
    }
    // A drag as JUCE makes one: the drag starts, then the value moves with notification.
    static void drag(Fader& f, double to)
    {
        f.startedDragging();
        f.juce::Slider::setValue(to, juce::sendNotificationSync);
    }

    // Pumps the message loop until the condition holds; false after 10 s.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const juce::int64 deadline = juce::Time::currentTimeMillis() + 10000;
        while (!done() && juce::Time::currentTimeMillis() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return done();
    }

    // The commands of one category and command among those sent.
    static std::vector<Command> only(const std::vector<Command>& commands, std::uint32_t category,
                                     std::uint32_t command)
    {
        std::vector<Command> out;
        for (const auto& c : commands)
            if (c.category == category && c.command == command)
                out.push_back(c);
        return out;
    }
    // Channels (p0) of one command, sorted.
    static std::vector<std::uint32_t> channelsOf(const std::vector<Command>& commands,
                                                 std::uint32_t category, std::uint32_t command)
    {
        std::vector<std::uint32_t> out;
        for (const auto& c : only(commands, category, command))
            out.push_back(c.p0);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Monitor outputs (p1) sent for each input (p0) with one command, each list sorted.
    static std::map<std::uint32_t, std::vector<std::uint32_t>>
    monitorOutputs(const std::vector<Command>& commands, std::uint32_t command)
    {
        std::map<std::uint32_t, std::vector<std::uint32_t>> out;
        for (const auto& c : only(commands, CatMonitorMix, command))
            out[c.p0].push_back(c.p1);
        for (auto& [input, outputs] : out)
            std::sort(outputs.begin(), outputs.end());
        return out;
    }

    std::uint8_t& outputEntry(int output, int byte)
    {
        return state->data()[image::outputEntries + output * image::entryBytes + byte];
    }
    std::uint8_t& playbackEntry(int channel, int byte)
    {
        return state->data()[image::playbackEntries + channel * image::entryBytes + byte];
    }
    std::uint8_t& inputEntry(int input, int byte)
    {
        return state->data()[image::inputEntries + input * image::entryBytes + byte];
    }

    static std::vector<std::uint32_t> evens(int end, int first = 0)
    {
        std::vector<std::uint32_t> out;
        for (int n = first; n < end; n += 2)
            out.push_back(static_cast<std::uint32_t>(n));
        return out;
    }
    static std::vector<std::uint32_t> range(int end)
    {
        std::vector<std::uint32_t> out;
        for (int n = 0; n < end; ++n)
            out.push_back(static_cast<std::uint32_t>(n));
        return out;
    }
};
} // namespace striptest
