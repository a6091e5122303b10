// The Tallyscope application: one instance per user, one main window with its position
// kept in the registry, and the end of the program when the last device leaves.
#pragma once

#include "diagnostics/Content.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class zhwlist;

namespace platform
{
class SingleInstance;
class WindowEventWakeup;
} // namespace platform

namespace diag
{
// "HKEY_CURRENT_USER\Software\Tallyscope": values "x" and "y" hold the window's left and
// top edges as decimal text.
extern const char* const registryKeyPath;
// The stored edge, or the default when the value is missing; a damaged value gives what
// its leading digits say (0 without any).
int loadWindowCoordinate(const char* valueName, int defaultValue);
void saveWindowPosition(int x, int y);

class AppWindow : public juce::DocumentWindow
{
public:
    AppWindow(zhwlist& list, int defaultX, int defaultY, std::function<void()> quit);
    ~AppWindow() override; // saves the position
    void closeButtonPressed() override;
    Content& getContent() { return *content; }

    // Positions of the outer window (frame included), as stored.
    void setFramePosition(int x, int y);
    juce::Point<int> getFramePosition() const;

private:
    juce::Point<int> frameOffset() const;

    Content* content = nullptr; // owned by the window
    std::function<void()> quitProgram;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AppWindow)
};

class AppListener : public juce::MessageListener
{
public:
    void handleMessage(const juce::Message& message) override;
};

class App : public juce::JUCEApplication
{
public:
    App();
    ~App() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override { return "Tallyscope"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }

    // True when another instance holds the lock.
    bool acquireInstanceLock();
    void createWindow(int x, int y);

private:
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<zhwlist> devices;
    std::unique_ptr<platform::SingleInstance> instanceLock;
    std::unique_ptr<AppListener> listener;
    // Keys and the window manager's close reach the window however quiet the server is.
    std::unique_ptr<platform::WindowEventWakeup> windowEvents;
};
} // namespace diag
