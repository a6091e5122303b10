// The console's application object: start-up and its options, the single-instance rule,
// the ring of open windows with their cascade, the 100 ms status poll, the application and
// device messages, and when the program quits.
#pragma once

#include "device/Win32NotificationWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class AppMessage;
class ConsoleApp;
class ConsoleWindow;
class zhw;
class zhwlist;

namespace platform
{
class OsQuitRequest;
class SingleInstance;
class WindowEventWakeup;
} // namespace platform

// The one application object; set first thing in initialise.
extern ConsoleApp* theConsoleApp;
// The command line was "-forceupdate" (any letter case): the firmware check offers the
// update also for current firmware.
extern bool forceFirmwareUpdate;

// Receives every application message and the device list's arrivals and removals, on the
// message thread.
class ConsoleAppListener : public juce::MessageListener
{
public:
    explicit ConsoleAppListener(ConsoleApp& owner) : app(owner) {}
    void handleMessage(const juce::Message& message) override;

private:
    ConsoleApp& app;
};

// The status poll of every visible window; runs while a window is open.
class ConsoleAppTimer : public juce::Timer
{
public:
    explicit ConsoleAppTimer(ConsoleApp& owner) : app(owner) {}
    void timerCallback() override;

private:
    ConsoleApp& app;
};

class ConsoleApp : public juce::JUCEApplication, public Win32MessageListener
{
public:
    // Reasons for closeWindow. Only a user close can end the program, or a removal of a
    // window whose user close had begun or once a quit was asked.
    enum CloseReason
    {
        deviceRemoved = 0,
        userClosed = 1,
        programEnds = 2,
    };

    static constexpr int pollIntervalMs = 100;
    static constexpr const char* instanceLockName = "Zumo FireWire Console lock";

    ConsoleApp();
    ~ConsoleApp() override;

    const juce::String getApplicationName() override { return "Zumo FireWire Console"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    // One instance per user all the same: the console's own lock and hand-over
    // (platform::SingleInstance) stand in for the toolkit's, which is machine-wide here
    // and cannot hand a command line over.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // Never registered: the application takes device changes through the list's messages.
    void handleMessage(std::uint32_t, platform::WParam, platform::LParam) override {}

    void openWindow(zhw* device);
    void closeWindow(ConsoleWindow* window, int reason);
    void closeAllWindows(int reason);
    void arrangeWindows();
    ConsoleWindow* findWindow(const zhw* device) const;
    bool isOpenWindow(const ConsoleWindow* window) const;
    void getCascadePosition(int index, int& x, int& y) const;
    // The cascade place of a window of that outer size, shifted back onto the work area
    // where the window would run off it.
    void getCascadePosition(int index, int windowWidth, int windowHeight, int& x, int& y) const;
    // Takes the instance lock; when another process holds it, the command line has been
    // handed to that process and this one must quit.
    bool isAnotherInstanceRunning();

    // Cascade arithmetic over a work area of width w and height h.
    static void cascadePosition(int index, int w, int h, int& x, int& y);
    // The same for a window of windowWidth x windowHeight: where its far edge would pass
    // the area's, it moves back so that it ends there, but never past the area's near edge.
    static void cascadePosition(int index, int w, int h, int windowWidth, int windowHeight, int& x,
                                int& y);

    // The hwthread's report at the end of a user close (any thread).
    static void postCloseWindow(juce::Component* window);

    ConsoleWindow* getFirstWindow() const { return head; }
    int getWindowCount() const { return windowCount; }
    bool isHidden() const { return hidden; }
    zhwlist* getDeviceList() const { return devices.get(); }
    ConsoleAppListener* getListener() const { return listener.get(); }
    bool isPollRunning() const { return timer.isTimerRunning(); }

    // Replaces the toolkit's quit (tests); null restores it.
    void setQuitHandler(std::function<void()> handler) { quitHandler = std::move(handler); }

private:
    friend class ConsoleAppListener;
    friend class ConsoleAppTimer;
    class HandOver;

    void requestQuit();
    void handleAppMessage(const AppMessage& message);
    void handleDeviceMessage(int id, zhw* device);
    void pollWindows();
    void moveToCascadePosition(ConsoleWindow& window, int index) const;
    std::unique_ptr<juce::Component> createTrayIcon();

    ConsoleWindow* head = nullptr;
    int windowCount = 0;
    bool hidden = false;
    // A quit was asked with windows open (not hidden): the last window to close ends the
    // program, however it closes.
    bool quitAsked = false;
    juce::String startCommandLine;
    std::unique_ptr<zhwlist> devices;
    std::unique_ptr<juce::Component> trayIcon;
    std::unique_ptr<platform::SingleInstance> instanceLock;
    std::unique_ptr<HandOver> handOver;
    std::unique_ptr<ConsoleAppListener> listener;
    std::unique_ptr<platform::OsQuitRequest> osQuitRequest;
    // The windows behind a modal box go on painting.
    std::unique_ptr<platform::WindowEventWakeup> windowEvents;
    ConsoleAppTimer timer;
    std::function<void()> quitHandler;

    JUCE_DECLARE_NON_COPYABLE(ConsoleApp)
};

// JUCE's create-instance hook.
juce::JUCEApplicationBase* createApplication();
