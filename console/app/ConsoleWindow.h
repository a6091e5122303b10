// The top-level window of one device: it owns the device's state image, skin, properties
// file and content, and takes part in the application's ring of open windows.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ConsoleSkin;
class ConsoleState;
class CwContent;
class zhw;

class ConsoleWindow : public juce::DocumentWindow
{
public:
    // Reads the device's session image, loads the properties file, builds the pages and
    // starts the window's hwthread. The device must be open; the caller holds a reference.
    ConsoleWindow(zhw* device, int x, int y);
    ~ConsoleWindow() override; // out of line: the skin's type is complete there

    // A hidden window gives up its native window, and with it the toolkit's display-refresh
    // timer that runs for every native window; showing it makes a new one.
    void setVisible(bool shouldBeVisible) override;
    void moved() override;
    void activeWindowStatusChanged() override;
    // The user close: properties saved, window hidden, the hwthread runs the final sync and
    // reports back with msgCloseWindow. Ignored while a file chooser is open and once a
    // user close has begun.
    void closeButtonPressed() override;
    // The user close has begun (the window is hidden, its final sync may still run).
    bool isUserClosing() const { return userCloseUnderway; }

    // Position from the properties file, kept on screen by the constrainer.
    void restorePosition();
    void saveAndReleaseProperties();

    zhw* getDevice() const { return device; }
    ConsoleState& getState() const { return *state; }
    CwContent* getContent() const { return content; }
    ConsoleSkin* getSkin() const { return skin.get(); }
    juce::PropertiesFile* getProperties() const { return properties.get(); }

    // Ring links, kept by ConsoleApp.
    ConsoleWindow* next = nullptr;
    ConsoleWindow* previous = nullptr;

    // The per-user properties file of a device: the application-data folder, a folder named
    // after the program, the device's name with the extension "properties".
    static juce::PropertiesFile::Options propertiesOptions(const zhw& device);
    static juce::File propertiesFileFor(const zhw& device);

    static constexpr const char* programName = "Zumo FireWire Console";

private:
    zhw* device;
    std::unique_ptr<ConsoleSkin> skin;
    std::unique_ptr<juce::PropertiesFile> properties;
    std::unique_ptr<ConsoleState> state;
    CwContent* content = nullptr; // owned through the base class
    juce::ComponentBoundsConstrainer constrainer;
    bool userCloseUnderway = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConsoleWindow)
};
