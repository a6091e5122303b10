// The About box with its version list, and the logo in the corner of each console window.
// The logo and the credits depend on the device's vendor: the guitar firm's or the maker's.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

class ControlHost;
class zhw;

// "5.3", "5.3.2", "5.3.0.1" -> "5.3.1": the two upper bytes, then each lower byte that is not 0.
void formatDriverVersion(juce::String& text, std::uint32_t version);
// "2.1", "2.1.3", "2.1.3.4" from the file's version resource; empty without one.
void getFileVersionString(const juce::File& path, juce::String& text);

bool isGuitarFirmDevice(const zhw& device);

// The About logo of a vendor, through the image cache.
juce::Image getAboutLogo(bool guitarFirm);
// The logo in the corner of the mixer page.
juce::Image createCornerLogo(bool guitarFirm);

class AboutDlg : public juce::DocumentWindow
{
public:
    AboutDlg();
    ~AboutDlg() override;
    // Ends the modal run with 0.
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutDlg)
};

class KrVersions : public juce::GroupComponent
{
public:
    // Builds the list for the owner's device and adds itself, visible, to parent.
    KrVersions(ControlHost* owner, juce::Component* parent);
    ~KrVersions() override;

    // One line per row: name, a space, the value; each line ends in CR LF.
    juce::String getClipboardText() const;

    int getNumRows() const { return names.size(); }
    juce::Label* getNameLabel(int row) const { return names[row]; }
    juce::Label* getValueLabel(int row) const { return values[row]; } // null: no value

    static constexpr const char* asioDriverFile = "ASIOZumoFireWire.dll";

private:
    juce::OwnedArray<juce::Label> names;
    juce::OwnedArray<juce::Label> values;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KrVersions)
};

class AboutDlgContent : public juce::Component, public juce::Button::Listener
{
public:
    explicit AboutDlgContent(ControlHost* owner);

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

    // The application's status-poll timer, stopped while a forced update runs. Set by the
    // application at start-up (message thread).
    static void setApplicationTimer(juce::Timer* timer);

    KrVersions* getVersions() const { return versions.get(); }
    juce::HyperlinkButton* getWebLink() const { return webLink.get(); }
    juce::ToggleButton* getCloseButton() const { return closeButton.get(); }
    juce::ToggleButton* getUpdateButton() const { return updateButton.get(); }
    juce::ToggleButton* getCopyButton() const { return copyButton.get(); }
    const juce::Image& getLogo() const { return logo; }

    static constexpr const char* updatePrompt =
        "\nThis will flash your device with the current firmware and reset it to the default "
        "settings.  Would you like to continue?";

private:
    void closeDialog();
    void runForcedUpdate();

    ControlHost* owner;
    const bool guitarFirm;
    juce::Image logo;
    int leftWidth = 0;
    // Children in the order they are made; they go in reverse.
    std::unique_ptr<KrVersions> versions;
    std::unique_ptr<juce::HyperlinkButton> webLink;
    std::unique_ptr<juce::ToggleButton> closeButton;
    std::unique_ptr<juce::ToggleButton> updateButton;
    std::unique_ptr<juce::ToggleButton> copyButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutDlgContent)
};

class LogoBox : public juce::Component
{
public:
    // Adds itself, visible, to the top-right corner of the window's mixer page.
    LogoBox(ControlHost* owner, juce::Component* pageBox);
    ~LogoBox() override;

    void paint(juce::Graphics& g) override;

private:
    ControlHost* owner;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LogoBox)
};

// Runs the About box of the owner's device modally on the message thread until it closes.
void runAboutBox(ControlHost* owner);
