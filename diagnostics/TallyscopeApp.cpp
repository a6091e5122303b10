#include "diagnostics/TallyscopeApp.h"

#include "device/DeviceMessages.h"
#include "device/zhwlist.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "platform/WindowEvents.h"

namespace diag
{
const char* const registryKeyPath = "HKEY_CURRENT_USER\\Software\\Tallyscope";

namespace
{
void quitApplication()
{
    juce::JUCEApplicationBase::quit();
}

std::string valuePath(const char* name)
{
    return std::string(registryKeyPath) + "\\" + name;
}
} // namespace

int loadWindowCoordinate(const char* valueName, int defaultValue)
{
    const std::string text =
        platform::registry::getStringValue(valuePath(valueName), std::to_string(defaultValue));
    return juce::String(text).getIntValue();
}

void saveWindowPosition(int x, int y)
{
    platform::registry::setStringValue(valuePath("x"), std::to_string(x));
    platform::registry::setStringValue(valuePath("y"), std::to_string(y));
}

AppWindow::AppWindow(zhwlist& list, int defaultX, int defaultY, std::function<void()> quit)
    : juce::DocumentWindow("Tallyscope", juce::Colour(15, 15, 15),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           false),
      quitProgram(std::move(quit))
{
    setOpaque(true);
    // Switching to the native title bar on the desktop would show the window at once, at
    // its first size and wherever the window manager likes: the window goes on the
    // desktop only when its content, size and position are set.
    setUsingNativeTitleBar(true);
    // When the window gains the focus, it goes on to the content (which handles the keys)
    // instead of staying with the window itself.
    setWantsKeyboardFocus(false);
    auto made = std::make_unique<Content>(list, quitProgram);
    content = made.get();
    setContentOwned(made.release(), true);
    setFramePosition(loadWindowCoordinate("x", defaultX), loadWindowCoordinate("y", defaultY));
    addToDesktop();
}

// The stored position is the outer window's, frame included, which is what a window
// manager places when asked to move a window. The toolkit's own position is the client
// area's, and it knows the frame only once the window manager has framed the window: the
// two positions are converted through the frame known at the time of each call, so a
// position restored and saved again without a move stays the same.
juce::Point<int> AppWindow::frameOffset() const
{
    if (const auto* peer = getPeer())
    {
        if (const auto frame = peer->getFrameSizeIfPresent())
            return {frame->getLeft(), frame->getTop()};
    }
    return {};
}

void AppWindow::setFramePosition(int x, int y)
{
    const juce::Point<int> offset = frameOffset();
    juce::DocumentWindow::setTopLeftPosition(x + offset.x, y + offset.y);
}

juce::Point<int> AppWindow::getFramePosition() const
{
    return getPosition() - frameOffset();
}

AppWindow::~AppWindow()
{
    const juce::Point<int> position = getFramePosition();
    saveWindowPosition(position.x, position.y);
    clearContentComponent();
}

void AppWindow::closeButtonPressed()
{
    quitProgram();
}

void AppListener::handleMessage(const juce::Message& message)
{
    const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message);
    if (change != nullptr && change->intParameter1 == msgDeviceRemoved)
        quitApplication();
}

App::App() = default;
App::~App() = default;

bool App::acquireInstanceLock()
{
    instanceLock = std::make_unique<platform::SingleInstance>("Tallyscope lock");
    // The command line is not looked at, so nothing is handed over.
    return !instanceLock->claim(std::string(), [](const std::string&) {});
}

void App::createWindow(int x, int y)
{
    window = std::make_unique<AppWindow>(*devices, x, y, quitApplication);
    window->setVisible(true);
    // At a window's first paint the toolkit moves the window again to the position it
    // knows. Painted later, that may be one it read while the window manager was framing
    // the window (the new frame stands at the screen's corner until it is placed), and the
    // window would end there. Painted now, before any event is read, it is the position
    // just restored.
    if (auto* peer = window->getPeer())
        peer->performAnyPendingRepaintsNow();
    window->toFront(true);
    // Takes effect now when the window already has the system's focus, otherwise when it
    // gets it.
    window->getContent().grabKeyboardFocus();
}

void App::initialise(const juce::String&)
{
    if (acquireInstanceLock())
    {
        quit();
        return;
    }
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    lookAndFeel.setColour(juce::Label::textColourId, juce::Colour(0xFFFFFFFF));
    lookAndFeel.setColour(juce::Label::backgroundColourId, juce::Colour(15, 15, 15));
    lookAndFeel.setColour(juce::TextButton::buttonColourId, juce::Colour(0, 200, 0));
    windowEvents = std::make_unique<platform::WindowEventWakeup>();

    int defaultX = 0, defaultY = 0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        defaultX = display->userArea.getWidth() / 20;
        defaultY = display->userArea.getHeight() / 20;
    }
    listener = std::make_unique<AppListener>();
    devices = std::make_unique<zhwlist>(0, nullptr);
    devices->setListener(listener.get());
    if (devices->getNumDevices() > 0)
        createWindow(defaultX, defaultY);
    else
    {
        dialogs::showNativeMessage("Tallyscope", "\nNo compatible hardware detected.");
        quit();
    }
}

void App::shutdown()
{
    window.reset();
    if (devices != nullptr)
        devices->setListener(nullptr);
    listener.reset();
    devices.reset();
    instanceLock.reset();
    windowEvents.reset();
}
} // namespace diag
