#include "console/app/ConsoleApp.h"

#include "BuildSettings.h"
#include "console/app/ConsoleWindow.h"
#include "console/app/CwContent.h"
#include "console/state/AppMessages.h"
#include "console/state/MessageThread.h"
#include "console/system/ConsoleTrayIcon.h"
#include "console/system/SysVolumeFactory.h"
#include "console/ui/ConsoleLookAndFeel.h"
#include "device/DeviceMessages.h"
#include "device/zhwlist.h"
#include "firmware/FirmwareUpdate.h"
#include "platform/OsQuitRequest.h"
#include "platform/SingleInstance.h"
#include "platform/WindowEvents.h"

ConsoleApp* theConsoleApp = nullptr;
bool forceFirmwareUpdate = false;

namespace
{
// Messages may be posted from other threads: the listener's weak reference is made here, on
// the message thread, rather than by the first post.
void prepareForPosts(juce::MessageListener* listener)
{
    [[maybe_unused]] const juce::WeakReference<juce::MessageListener> reference(listener);
}

// The device handle opened for a window: closed again on every way out unless the window
// took it over (the window closes it when it goes).
class WindowDeviceHandle
{
public:
    explicit WindowDeviceHandle(zhw& deviceToOpen)
        : device(deviceToOpen), opened(deviceToOpen.open() == 0)
    {
    }
    ~WindowDeviceHandle()
    {
        if (opened)
            device.close();
    }

    bool isOpen() const { return opened; }
    void handOver() { opened = false; }

private:
    zhw& device;
    bool opened;

    JUCE_DECLARE_NON_COPYABLE(WindowDeviceHandle)
};
} // namespace

// Command lines handed over by later starts, taken to the message thread.
class ConsoleApp::HandOver : public juce::MessageListener
{
public:
    explicit HandOver(ConsoleApp& owner) : app(owner) { prepareForPosts(this); }

    struct CommandLine : public juce::Message
    {
        explicit CommandLine(juce::String line) : text(std::move(line)) {}
        const juce::String text;
    };

    void handleMessage(const juce::Message& message) override
    {
        if (const auto* line = dynamic_cast<const CommandLine*>(&message))
            app.anotherInstanceStarted(line->text);
    }

private:
    ConsoleApp& app;
};

//==============================================================================
void ConsoleAppListener::handleMessage(const juce::Message& message)
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    if (const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message))
        app.handleDeviceMessage(change->intParameter1, change->pointerParameter.get());
    else if (const auto* appMessage = dynamic_cast<const AppMessage*>(&message))
        app.handleAppMessage(*appMessage);
}

void ConsoleAppTimer::timerCallback()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    app.pollWindows();
}

//==============================================================================
ConsoleApp::ConsoleApp() : timer(*this) {}

ConsoleApp::~ConsoleApp()
{
    if (theConsoleApp == this)
        theConsoleApp = nullptr;
}

juce::JUCEApplicationBase* createApplication()
{
    return new ConsoleApp();
}

void ConsoleApp::initialise(const juce::String& commandLine)
{
    theConsoleApp = this;
    startCommandLine = commandLine;

    // The single-instance rule comes first, as the toolkit's own does: a later start hands
    // its whole command line over (also "-exitall") before acting on any option itself.
    if (isAnotherInstanceRunning())
    {
        requestQuit();
        return;
    }
    if (commandLine.contains("-exitall"))
    {
        requestQuit();
        return;
    }
    hidden = commandLine.contains("-hide");
    // The Windows-version flag is a setting here (console/state/WindowsVersion.h): left as it
    // stands. Device objects made from here on follow the system volume by it.
    installSysVolumeFactory();
    installConsoleLookAndFeel();
    windowEvents = std::make_unique<platform::WindowEventWakeup>();
    forceFirmwareUpdate = commandLine.equalsIgnoreCase("-forceupdate");

    const std::uint32_t vendorIds[] = {buildsettings::vendorIdMaker, buildsettings::vendorIdGuitar};
    devices = std::make_unique<zhwlist>(2, vendorIds);
    // The tray icon posts to the listener; the device list reports to it once the windows
    // are open.
    listener = std::make_unique<ConsoleAppListener>(*this);
    prepareForPosts(listener.get());
    trayIcon = createTrayIcon();

    if (!hidden)
        for (const auto& device : devices->getSnapshot())
            openWindow(device.get());

    devices->setListener(listener.get());

    osQuitRequest = std::make_unique<platform::OsQuitRequest>([this] { systemRequestedQuit(); });
}

void ConsoleApp::shutdown()
{
    osQuitRequest.reset();
    closeAllWindows(programEnds);
    // The tray icon looks at the device list: it goes before the list.
    trayIcon.reset();
    if (devices != nullptr)
        devices->setListener(nullptr);
    devices.reset();
    listener.reset();
    windowEvents.reset();
    instanceLock.reset(); // gives the name up
    handOver.reset();
    Win32NotificationWindow::removeListener(this);
}

bool ConsoleApp::isAnotherInstanceRunning()
{
    if (instanceLock != nullptr)
        return false;
    handOver = std::make_unique<HandOver>(*this);
    auto lock = std::make_unique<platform::SingleInstance>(instanceLockName);
    HandOver* target = handOver.get();
    const bool claimed = lock->claim(
        startCommandLine.toStdString(), [target](const std::string& line)
        { target->postMessage(new HandOver::CommandLine(juce::String::fromUTF8(line.c_str()))); });
    if (!claimed)
    {
        handOver.reset();
        return true;
    }
    instanceLock = std::move(lock);
    return false;
}

void ConsoleApp::anotherInstanceStarted(const juce::String& commandLine)
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    if (commandLine.contains("-exitall"))
    {
        requestQuit();
        return;
    }
    if (devices == nullptr)
        return;
    // Counted references: a modal box of the firmware check lets the list change meanwhile.
    for (const auto& device : devices->getSnapshot())
        if (findWindow(device.get()) == nullptr)
            openWindow(device.get());
}

void ConsoleApp::systemRequestedQuit()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    if (windowCount == 0)
    {
        requestQuit();
        return;
    }
    // Each window starts its user close; the last window to go ends the program (unless
    // hidden), also when its device goes during the final sync and a removal closes it. The
    // ring changes only when those messages arrive.
    if (!hidden)
        quitAsked = true;
    ConsoleWindow* window = head;
    for (int i = 0; i < windowCount; ++i, window = window->next)
        window->closeButtonPressed();
}

void ConsoleApp::requestQuit()
{
    if (quitHandler)
        quitHandler();
    else
        quit();
}

//==============================================================================
void ConsoleApp::openWindow(zhw* device)
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    if (device == nullptr)
        return;
    const zhw::Ptr held(device); // the firmware check's boxes run the message loop
    WindowDeviceHandle handle(*device);
    if (!handle.isOpen())
        return;
    if (!checkFirmware(*device, forceFirmwareUpdate, juce::String()))
        return;

    int x = 0, y = 0;
    getCascadePosition(windowCount, x, y);
    // Owned by the ring of open windows from here; closeWindow deletes it.
    auto* window = new ConsoleWindow(device, x, y);
    handle.handOver();
    moveToCascadePosition(*window, windowCount);
    window->setVisible(true);
    window->toFront(true);

    if (head == nullptr)
    {
        head = window;
        window->next = window->previous = window;
    }
    else
    {
        // Just before the head: walking next from the head follows the order of opening.
        window->next = head;
        window->previous = head->previous;
        head->previous->next = window;
        head->previous = window;
    }
    ++windowCount;

    window->restorePosition();
    if (windowCount == 1)
        timer.startTimer(pollIntervalMs);
    device->incReferenceCount(); // the window's, released by closeWindow
}

void ConsoleApp::closeWindow(ConsoleWindow* window, int reason)
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    if (window == nullptr || !isOpenWindow(window))
        return;

    window->saveAndReleaseProperties();
    // Detached first: no final sync starts and no msgCloseWindow comes for it. A sync that
    // a user close started already is waited for when the window is deleted.
    if (CwContent* content = window->getContent())
    {
        if (hwthread* thread = content->getHwThread())
            thread->detachWindow();
        content->finishHardwareThread();
    }

    if (window->next == window)
    {
        head = nullptr;
        timer.stopTimer();
    }
    else
    {
        window->previous->next = window->next;
        window->next->previous = window->previous;
        if (head == window)
            head = window->next;
    }
    window->next = window->previous = nullptr;

    // A window that the user closed ends the program when it goes, also when a removal
    // closes it before its final sync is done; so does every window once a quit was asked
    // (the shutdown's own closes need no second quit).
    const bool closedByUser =
        reason == userClosed || (reason == deviceRemoved && (quitAsked || window->isUserClosing()));
    zhw* device = window->getDevice();
    delete window;
    --windowCount;
    device->decReferenceCount();

    if (closedByUser && windowCount == 0 && !hidden)
    {
        timer.stopTimer();
        requestQuit();
    }
}

void ConsoleApp::closeAllWindows(int reason)
{
    while (head != nullptr)
        closeWindow(head, reason);
}

void ConsoleApp::arrangeWindows()
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    ConsoleWindow* window = head;
    for (int i = 0; i < windowCount; ++i, window = window->next)
        moveToCascadePosition(*window, i);
}

void ConsoleApp::moveToCascadePosition(ConsoleWindow& window, int index) const
{
    // The frame that the window manager adds counts as part of the window.
    juce::BorderSize<int> frame;
    if (auto* peer = window.getPeer())
        if (const auto known = peer->getFrameSizeIfPresent())
            frame = *known;
    int x = 0, y = 0;
    getCascadePosition(index, window.getWidth() + frame.getLeftAndRight(),
                       window.getHeight() + frame.getTopAndBottom(), x, y);
    window.setTopLeftPosition(x, y);
}

ConsoleWindow* ConsoleApp::findWindow(const zhw* device) const
{
    ConsoleWindow* window = head;
    for (int i = 0; i < windowCount; ++i, window = window->next)
        if (window->getDevice() == device)
            return window;
    return nullptr;
}

bool ConsoleApp::isOpenWindow(const ConsoleWindow* target) const
{
    ConsoleWindow* window = head;
    for (int i = 0; i < windowCount; ++i, window = window->next)
        if (window == target)
            return true;
    return false;
}

void ConsoleApp::getCascadePosition(int index, int& x, int& y) const
{
    int w = 0, h = 0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->totalArea.getIntersection(display->userArea);
        w = area.getWidth();
        h = area.getHeight();
    }
    cascadePosition(index, w, h, x, y);
}

void ConsoleApp::getCascadePosition(int index, int windowWidth, int windowHeight, int& x,
                                    int& y) const
{
    int w = 0, h = 0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->totalArea.getIntersection(display->userArea);
        w = area.getWidth();
        h = area.getHeight();
    }
    cascadePosition(index, w, h, windowWidth, windowHeight, x, y);
}

void ConsoleApp::cascadePosition(int index, int w, int h, int& x, int& y)
{
    if (w <= 0 || h <= 0)
    {
        x = y = 0; // no screen to place on
        return;
    }
    const int dx = w / 10, dy = h / 10;
    x = static_cast<int>((static_cast<std::int64_t>(index) * dx) % w);
    y = static_cast<int>((static_cast<std::int64_t>(index) * dy) % h);
    x = x < dx ? dx : std::min(x, w - dx);
    y = y < dy ? dy : std::min(y, h - dy);
}

void ConsoleApp::cascadePosition(int index, int w, int h, int windowWidth, int windowHeight, int& x,
                                 int& y)
{
    cascadePosition(index, w, h, x, y);
    if (w <= 0 || h <= 0)
        return;
    if (x + windowWidth > w)
        x = std::max(0, w - windowWidth);
    if (y + windowHeight > h)
        y = std::max(0, h - windowHeight);
}

void ConsoleApp::postCloseWindow(juce::Component* window)
{
    if (theConsoleApp != nullptr && theConsoleApp->listener != nullptr)
        theConsoleApp->listener->postMessage(new AppMessage(msgCloseWindow, window));
}

//==============================================================================
void ConsoleApp::handleAppMessage(const AppMessage& message)
{
    switch (message.intParameter1)
    {
    case msgShowWindow:
    {
        auto* device = static_cast<zhw*>(message.pointerParameter);
        if (device == nullptr)
            break;
        if (ConsoleWindow* window = findWindow(device))
            window->toFront(true);
        else
            openWindow(device);
        break;
    }
    case msgCloseAllWindows:
        closeAllWindows(userClosed);
        break;
    case msgArrangeWindows:
        arrangeWindows();
        break;
    case msgCloseWindow:
        // A window that a removal closed in the meantime is gone.
        if (message.getWindow() != nullptr)
            closeWindow(static_cast<ConsoleWindow*>(message.pointerParameter), userClosed);
        break;
    default:
        break;
    }
}

void ConsoleApp::handleDeviceMessage(int id, zhw* device)
{
    if (id == msgDeviceArrived)
    {
        if (ConsoleWindow* window = findWindow(device))
            window->toFront(true);
        else if (!hidden)
            openWindow(device);
    }
    else if (id == msgDeviceRemoved)
    {
        if (ConsoleWindow* window = findWindow(device))
            closeWindow(window, deviceRemoved);
    }
}

void ConsoleApp::pollWindows()
{
    ConsoleWindow* window = head;
    for (int i = 0; i < windowCount; ++i, window = window->next)
        if (window->isVisible())
            window->getContent()->poll();
}

//==============================================================================
std::unique_ptr<juce::Component> ConsoleApp::createTrayIcon()
{
    // "Exit" is the same request as the system's.
    return std::make_unique<ConsoleTrayIcon>(devices.get(), listener.get(),
                                             [this] { systemRequestedQuit(); });
}
