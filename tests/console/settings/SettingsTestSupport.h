// A window content stand-in for the settings page: a component that hosts the controls, a
// state image over a device of the in-process simulated driver, and the window's hwthread.
// Time is virtual: it moves 10 ms with every request the driver answers and with every
// sleep of the hwthread.
#pragma once

#include "console/settings/Settings.h"
#include "console/state/HwCtrl.h"
#include "console/state/WindowsVersion.h"
#include "platform/DebugOutput.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/DialogRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace settingstest
{
// Command numbers as the device takes them (category, command).
namespace cmd
{
constexpr std::uint32_t catDevice = 3, setClock = 0, getClock = 1, changeFlags = 3, getFlags = 4;
constexpr std::uint32_t catMonitor = 8, setMute = 2, getMute = 3;
constexpr std::uint32_t catIo = 9, setDigitalMode = 2, setPhantom = 4, setIsocMap = 6;
constexpr std::uint32_t catGuitar = 10, setMode = 6, setCharging = 7, getCharging = 8;
} // namespace cmd

// One logged request, decoded: a device command or a driver request.
struct Request
{
    bool isCommand = false;
    std::uint32_t category = 0;       // commands
    std::uint32_t command = 0;        // commands; the request code for driver requests
    std::vector<std::uint32_t> words; // parameters / arguments

    std::uint32_t p(std::size_t i) const { return i < words.size() ? words[i] : 0; }
    bool is(std::uint32_t cat, std::uint32_t c) const
    {
        return isCommand && category == cat && command == c;
    }
    bool isDriver(std::uint32_t code) const { return !isCommand && command == code; }
};

// Requests of the kind a test looks at: device commands and driver requests (the version
// request is left out). The window's status polls are left out too: the poll command and
// the driver-information request that follows it on the same connection.
inline std::vector<Request> decode(const std::vector<sim::LogEntry>& log)
{
    std::vector<Request> out;
    std::uint64_t pollConnection = 0;
    bool afterPoll = false;
    for (const auto& e : log)
    {
        Request r;
        const bool wasAfterPoll = afterPoll && e.connection == pollConnection;
        afterPoll = false;
        if (e.controlCode == IOCTL_HW_COMMAND)
        {
            r.isCommand = true;
            r.category = e.inputWord(4);
            r.command = e.inputWord(5);
            if (r.category == CatHwInfo && r.command == 1)
            {
                afterPoll = true;
                pollConnection = e.connection;
                continue;
            }
            for (std::size_t i = 7; i < e.input.size() / 4; ++i)
                r.words.push_back(e.inputWord(i));
        }
        else if (e.controlCode == IOCTL_DRIVER_REQUEST)
        {
            r.command = e.inputWord(2);
            if (wasAfterPoll && r.command == GetDriverInfo)
                continue;
            for (std::size_t i = 3; i < 16; ++i)
                r.words.push_back(e.inputWord(i));
        }
        else
        {
            continue;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// "cmd 3.0" / "req 9" per request, to check order.
inline std::vector<std::string> names(const std::vector<Request>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(r.isCommand
                          ? "cmd " + std::to_string(r.category) + "." + std::to_string(r.command)
                          : "req " + std::to_string(r.command));
    return out;
}

// What a slider's text box shows.
inline juce::String textBoxText(const juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label->getText();
    return "(no text box)";
}

class Host : public juce::Component, public ControlHost
{
public:
    Host(zhw* device, ConsoleState& image) : state(image), dev(device)
    {
        thread = std::make_unique<hwthread>(this, device, &image);
    }
    ~Host() override { deleteAllChildren(); }

    hwthread* getHwThread() const override { return thread.get(); }
    void registerHwCtrl(HwCtrl* control) override
    {
        control->setNextControl(controls);
        controls = control;
    }
    const HwInfoCaps& getCaps() const override { return dev->getCaps(); }
    ConsoleState& getState() const override { return state; }
    zhw* getDevice() const override { return dev; }
    ConsoleSkin* getSkin() const override { return nullptr; }
    void addFaderTextBox(juce::Component*) override {}

    std::unique_ptr<hwthread> thread;
    HwCtrl* controls = nullptr; // newest first

private:
    ConsoleState& state;
    zhw* dev;
};

// Signals when its doGet has run: queued last, it marks the end of everything queued before.
// Queued for setting, it queues itself for reading: its read runs only after everything
// queued before it (sets first, then reads) has run.
struct Sentinel : HwCtrl
{
    using HwCtrl::HwCtrl;
    void doSet() override { getHwThread()->queueGet(this); }
    void doGet() override { ran.signal(); }
    juce::WaitableEvent ran;
};

// The skin's page width: 54 per input up to 12 inputs, else the first group at full width
// and every other input collapsed to 13, plus the playback and master panels. Only the
// first 16 inputs have strips.
inline int pageWidthFor(const HwInfoCaps& caps)
{
    const int n = std::min(caps.getRecordChannels(), 16);
    const int g0 = std::min(caps.getInputGroupSize(0), n);
    const int inputs = n <= 12 ? 54 * n : 54 * g0 + 13 * (n - g0);
    return inputs + 221;
}

class SettingsTest : public consoletest::StateFixture
{
protected:
    static constexpr int contentHeight = 536;

    void SetUp() override
    {
        StateFixture::SetUp();
        driver().setRequestObserver([this](const sim::LogEntry&) { clock->advance(msPerRequest); });
        previousSink = platform::setDebugSink(
            [this](const std::string& line)
            {
                const std::lock_guard<std::mutex> l(linesLock);
                lines.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
            });
    }

    void TearDown() override
    {
        closePage();
        platform::setDebugSink(previousSink);
        driver().setRequestObserver(nullptr);
        setVistaOrLater(true);
        StateFixture::TearDown();
    }

    // Opens the device and builds the page as the window's content does: the page, then
    // every control takes the state image, then the thread starts. prepare runs between
    // opening the device and building the page (to set up the device or the image).
    void openPage(const std::string& profileKey, bool vista,
                  const std::function<void()>& prepare = {})
    {
        openDevice(profileKey);
        buildPage(vista, prepare);
    }

    void openPage(const sim::Profile& profile, bool vista,
                  const std::function<void()>& prepare = {})
    {
        id = driver().plug(profile);
        device = deviceFor(id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        state = std::make_unique<ConsoleState>(device.get());
        buildPage(vista, prepare);
    }

    void buildPage(bool vista, const std::function<void()>& prepare)
    {
        setVistaOrLater(vista);
        if (prepare)
            prepare();
        host = std::make_unique<Host>(device.get(), *state);
        host->setSize(pageWidthFor(device->getCaps()), contentHeight);
        page = new Settings(host.get());
        for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
            c->fromData(*state, false);
        sentinel = std::make_unique<Sentinel>(host.get());
        host->thread->startThread();
    }

    void closePage()
    {
        if (host == nullptr)
            return;
        host->thread->detachWindow();
        host->thread->stop();
        host.reset(); // deletes the page
        page = nullptr;
        sentinel.reset();
    }

    // Delivers every message posted so far on this (the message) thread.
    static void pump()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([done] { *done = true; });
        while (!*done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }

    // Waits until the hwthread has run everything queued, including what that queued in
    // turn, and the refreshes it posted have been delivered.
    void settle()
    {
        for (int round = 0; round < 50; ++round)
        {
            const std::size_t before = driver().requestLog().size();
            sentinel->ran.reset();
            host->thread->queueSet(sentinel.get());
            ASSERT_TRUE(sentinel->ran.wait(10000)) << "hwthread did not come round";
            pump();
            if (driver().requestLog().size() == before)
                return;
        }
        FAIL() << "hwthread kept sending";
    }

    std::vector<Request> takeRequests() { return decode(takeLog(id)); }

    // A click as the user makes it, delivered now.
    void click(juce::Button* button)
    {
        ASSERT_NE(nullptr, button);
        button->triggerClick();
        pump();
    }

    // What the window's status control does on every 100 ms poll: the status poll and the
    // driver information, then the page's update when both went through.
    bool statusPoll()
    {
        if (device->poll() != 0 || device->getDriverInfo() != 0)
            return false;
        page->update();
        return true;
    }

    template <typename T> T* group(const char* componentName) const
    {
        for (auto* child : page->getChildren())
            if (child->getName() == componentName)
                return dynamic_cast<T*>(child);
        return nullptr;
    }

    std::vector<std::string> debugLines()
    {
        const std::lock_guard<std::mutex> l(linesLock);
        return lines;
    }

    std::unique_ptr<Host> host;
    Settings* page = nullptr;
    std::unique_ptr<Sentinel> sentinel;
    testsupport::DialogRecorder dialogs;

private:
    platform::DebugSink previousSink;
    std::mutex linesLock;
    std::vector<std::string> lines;
};
} // namespace settingstest
