#include "console/app/ConsoleWindow.h"

#include "console/app/CwContent.h"
#include "console/state/ConsoleState.h"
#include "console/ui/ConsoleSkin.h"
#include "device/zhw.h"
#include "platform/DebugOutput.h"
#include "platform/SafeFile.h"

namespace
{
// Minimum amounts of the window kept on screen: the whole top edge, 100 pixels elsewhere.
constexpr int onScreenTop = 0x10000;
constexpr int onScreenOther = 100;
} // namespace

juce::PropertiesFile::Options ConsoleWindow::propertiesOptions(const zhw& forDevice)
{
    juce::PropertiesFile::Options options;
    options.applicationName = juce::File::createLegalFileName(forDevice.getName());
    options.folderName = juce::File::createLegalFileName(programName);
    options.filenameSuffix = "properties";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::File ConsoleWindow::propertiesFileFor(const zhw& forDevice)
{
    // The user's application-data folder on every system (JUCE's own default on Linux
    // would be the home folder itself).
    const auto options = propertiesOptions(forDevice);
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(options.folderName)
        .getChildFile(options.applicationName + "." + options.filenameSuffix);
}

ConsoleWindow::ConsoleWindow(zhw* deviceToShow, int x, int y)
    : juce::DocumentWindow("Console", juce::Colours::white,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           false),
      device(deviceToShow)
{
    // The hwthread reports the end of a user close with a weak reference to the window,
    // made on that thread: the reference's shared part must exist before.
    [[maybe_unused]] const juce::WeakReference<juce::Component> reference(this);
    // Off the desktop until shown (setVisible): a native window made now would pass through
    // the toolkit's minimum size before the content's, and a window manager that answers
    // late can leave the window at the passing size.
    setName(device->getName());
    platform::debugLine(("Creating window for " + device->getName()).toStdString());
    skin = std::make_unique<ConsoleSkin>(device);
    setTopLeftPosition(x, y);
    properties = std::make_unique<juce::PropertiesFile>(propertiesFileFor(*device),
                                                        propertiesOptions(*device));
    setOpaque(true);
    setUsingNativeTitleBar(true);

    state = std::make_unique<ConsoleState>(device);
    state->readFromDevice(); // the window opens with whatever was read
    state->loadProperties(*properties);

    auto made = std::make_unique<CwContent>(skin.get(), device, *state);
    made->setSize(skin->getContentWidth(), skin->getContentHeight());
    content = made.get();
    setContentOwned(made.release(), true);
    content->buildPages(this, properties.get());

    auto& commands = content->getCommandManager();
    commands.registerAllCommandsForTarget(content);
    commands.getKeyMappings()->resetToDefaultMappings();
    addKeyListener(commands.getKeyMappings());
}

ConsoleWindow::~ConsoleWindow()
{
    // The thread goes first: a device removal, "Hide all windows" or the shutdown may find
    // it inside a request of a control, or in the final sync of an earlier user close, which
    // needs the device handle open until its flash write is done.
    content->stopHardwareThread();
    device->close();
    removeKeyListener(content->getCommandManager().getKeyMappings());
    clearContentComponent(); // deletes the content, and with it the pages and all controls
    content = nullptr;
    skin.reset();
    state.reset();
    properties.reset();
}

void ConsoleWindow::moved()
{
    juce::DocumentWindow::moved();
    if (properties != nullptr)
    {
        properties->setValue("x", getX());
        properties->setValue("y", getY());
    }
}

void ConsoleWindow::setVisible(bool shouldBeVisible)
{
    const bool newOnDesktop = shouldBeVisible && !isOnDesktop();
    if (newOnDesktop)
        addToDesktop();
    juce::DocumentWindow::setVisible(shouldBeVisible);
    // At a window's first paint the toolkit moves the window again to the position it
    // knows. Painted later, that may be one it read while the window manager was framing
    // the window (the new frame stands at the screen's corner until it is placed), and the
    // window would end there. Painted now, before any event is read, it is the position
    // just set.
    if (newOnDesktop)
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    if (!shouldBeVisible && isOnDesktop())
        removeFromDesktop();
}

void ConsoleWindow::restorePosition()
{
    int x = getX(), y = getY();
    if (properties != nullptr)
    {
        x = properties->getIntValue("x", x);
        y = properties->getIntValue("y", y);
    }
    constrainer.setMinimumOnscreenAmounts(onScreenTop, onScreenOther, onScreenOther, onScreenOther);
    setConstrainer(&constrainer);
    setBoundsConstrained({x, y, content->getWidth(), content->getHeight()});
}

void ConsoleWindow::activeWindowStatusChanged()
{
    if (isActiveWindow() && content != nullptr)
        content->queueIdentify();
    juce::DocumentWindow::activeWindowStatusChanged();
}

void ConsoleWindow::closeButtonPressed()
{
    // A file chooser of the window is open, or the close runs already (its final sync keeps
    // its progress window).
    if (!isEnabled() || userCloseUnderway)
        return;
    userCloseUnderway = true;
    saveAndReleaseProperties();
    setVisible(false);
    content->finishHardwareThread();
}

void ConsoleWindow::saveAndReleaseProperties()
{
    if (properties == nullptr)
        return;
    state->saveProperties(*properties);
    content->saveTab(*properties);
    // Written beside the old file and renamed over it only when whole: the toolkit's own
    // save would let a short last write replace the old file.
    if (properties->needsToBeSaved())
    {
        const juce::File file = properties->getFile();
        if (const auto xml = properties->createXml("PROPERTIES");
            xml != nullptr && file.getParentDirectory().createDirectory().wasOk())
            safefile::replaceContents(file, xml->toString().toStdString());
        properties->setNeedsToBeSaved(false);
    }
    properties.reset();
}
