/*
 * Builds the About dialog and the logo in the corner of the mixer page, choosing the logo, the web
 * link and the credit lines by whether the device's vendor id is the guitar vendor's. runAboutBox
 * makes an AboutDlg, puts an AboutDlgContent into it without handing over ownership and runs it
 * modally. The content builds a KrVersions group that reads the driver, file and firmware versions
 * once, when it is made. The Close button and the window's close button both end the modal loop
 * through AboutDlg::closeButtonPressed. The update button hides the window, pauses the timer set
 * through setApplicationTimer, runs the firmware check, closes the dialog and then restarts the
 * timer.
 */
#include "console/settings/AboutBox.h"

#include "AboutSettings.h"
#include "BuildSettings.h"
#include "console/state/HwCtrl.h"
#include "console/state/MessageThread.h"
#include "device/zhw.h"
#include "firmware/FirmwareUpdate.h"
#include "platform/Folders.h"

namespace
{
// Shared by every About box; while it is null, a forced update pauses nothing.
juce::Timer* applicationTimer = nullptr;

// Both the window and the fill behind the logo in the About content and in LogoBox use this
// colour, so each logo sits on the same dark ground.
const juce::Colour background(15, 15, 15);

// Windows' MAX_PATH buffer: a longer system folder cannot be had.
constexpr int systemPathBuffer = 261;

juce::Font boldFont(float height)
{
    return juce::Font(height, juce::Font::bold);
}
} // namespace

// The major and minor bytes are always written, and each lower byte only when it is not 0. So
// 0x0A000100 gives "10.0.1": the minor 0 stays and the zero last byte is dropped. A zero third
// byte with a non-zero fourth still gives three fields.
void formatDriverVersion(juce::String& text, std::uint32_t version)
{
    text = juce::String(int(version >> 24)) + "." + juce::String(int((version >> 16) & 0xFF));
    if (((version >> 8) & 0xFF) != 0)
        text << "." << int((version >> 8) & 0xFF);
    if ((version & 0xFF) != 0)
        text << "." << int(version & 0xFF);
}

void getFileVersionString(const juce::File& path, juce::String& text)
{
    // Cleared first because the caller reuses one string for every row: a file without a version
    // resource must give an empty value, not the previous row's.
    text = {};
    folders::FileVersion version;
    if (!folders::readFileVersion(path, version))
        return;
    // These are the four 16-bit fields of the two 32-bit words: the first two are always shown and
    // each later one only when it is not 0. Most 0x00020001 and least 0x00000004 read "2.1.4".
    text = juce::String(version.mostSignificant >> 16) + "." +
           juce::String(version.mostSignificant & 0xFFFF);
    if ((version.leastSignificant >> 16) != 0)
        text << "." << juce::String(version.leastSignificant >> 16);
    if ((version.leastSignificant & 0xFFFF) != 0)
        text << "." << juce::String(version.leastSignificant & 0xFFFF);
}

bool isGuitarFirmDevice(const zhw& device)
{
    return device.getVendorId() == buildsettings::vendorIdGuitar;
}

//==============================================================================
AboutDlg::AboutDlg() : juce::DocumentWindow("About", background, juce::DocumentWindow::closeButton)
{
    setResizable(false, false);
    setUsingNativeTitleBar(true);
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::closeButtonPressed()
{
    // Leaving the modal state lets runModalLoop in runAboutBox return; the window is not deleted
    // here, since runAboutBox holds it on its stack.
    exitModalState(0);
}

//==============================================================================
KrVersions::KrVersions(ControlHost* owner, juce::Component* parent)
    : juce::GroupComponent("versions", "Version information")
{
    setSize(220, 170);
    parent->addAndMakeVisible(this);

    zhw* device = owner->getDevice();
    const HwInfoCaps& caps = owner->getCaps();
    const bool fpga = caps.hasFpga();

    // The fifth row names the FPGA or the DSP firmware from the caps, and the value made for it
    // below reads the matching version.
    const char* rowNames[] = {"WDM driver", "ASIO driver", "Console", "ARM firmware",
                              fpga ? "FPGA" : "DSP firmware"};
    // Rows start 20 px down and sit 22 px apart: 20, 42, 64, 86, 108.
    int y = 20;
    for (const char* name : rowNames)
    {
        auto* label = names.add(std::make_unique<juce::Label>("version L", name));
        label->setBounds(26, y, 100, 20);
        label->setFont(boldFont(14.0f));
        addAndMakeVisible(*label);
        y += 22;
    }

    juce::StringArray texts;
    juce::String text;
    formatDriverVersion(text, device->getDriverVersion());
    texts.add(text);
    // Only the driver version comes straight from the device. When the system folder is not found,
    // or its path would not fit that buffer, just one value label is made. getValueLabel then
    // gives null for rows 1 to 4, and their clipboard lines hold the name alone.
    const juce::File system = folders::systemFolder();
    if (system != juce::File() && system.getFullPathName().length() < systemPathBuffer)
    {
        // The ASIO driver's version is read from a module in the system folder; the console's
        // version is read from the running executable.
        getFileVersionString(folders::moduleFile(system, asioDriverFile), text);
        texts.add(text);
        getFileVersionString(juce::File::getSpecialLocation(juce::File::currentExecutableFile),
                             text);
        texts.add(text);
        formatFirmwareVersion(text, caps.getArmVersion());
        texts.add(text);
        formatFirmwareVersion(text, fpga ? caps.getFpgaVersion() : caps.getDspVersion());
        texts.add(text);
    }
    // Values restart at the names' y, so value i lines up with name i.
    y = 20;
    for (const juce::String& value : texts)
    {
        auto* label = values.add(std::make_unique<juce::Label>("version R", value));
        label->setBounds(136, y, 70, 20);
        label->setFont(boldFont(14.0f));
        addAndMakeVisible(*label);
        y += 22;
    }
}

KrVersions::~KrVersions() = default;

juce::String KrVersions::getClipboardText() const
{
    juce::String text;
    for (int row = 0; row < names.size(); ++row)
    {
        text << names[row]->getText() << " ";
        if (row < values.size())
            text << values[row]->getText();
        text << "\r\n";
    }
    return text;
}

//==============================================================================
void AboutDlgContent::setApplicationTimer(juce::Timer* timer)
{
    // The pointer is not owned: the timer must outlive any forced update that can run while it is
    // set.
    applicationTimer = timer;
}

AboutDlgContent::AboutDlgContent(ControlHost* o)
    : owner(o), guitarFirm(isGuitarFirmDevice(*o->getDevice()))
{
    setSize(530, 260);
    versions = std::make_unique<KrVersions>(owner, this); // adds itself
    // The group's right edge sits 15 px in from the content's: at width 220 it spans x 295 to 515
    // and y 30 to 200.
    versions->setTopRightPosition(getWidth() - 15, 30);
    // The left column, 530 - 220 - 15 = 295 px wide, is where the logo, the link and the credit
    // lines are centred.
    leftWidth = getWidth() - versions->getWidth() - 15;

    const juce::URL site(guitarFirm ? aboutsettings::guitarWebSite : aboutsettings::makerWebSite);
    webLink = std::make_unique<juce::HyperlinkButton>(site.getDomain(), site);
    // The link sits at y 165 for the maker's layout and at y 125 for the guitar vendor's.
    webLink->setBounds(0, guitarFirm ? 125 : 165, leftWidth, 20);
    webLink->setColour(juce::HyperlinkButton::textColourId, juce::Colours::white);
    webLink->setFont(juce::Font(14.0f, juce::Font::bold | juce::Font::underlined), true,
                     juce::Justification::horizontallyCentred);
    addAndMakeVisible(*webLink);

    logo = getAboutLogo(guitarFirm);

    // Every button reports to buttonClicked through this content as its listener; each is owned by
    // the member it is stored in.
    auto addButton = [this](const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto button = std::make_unique<juce::ToggleButton>(text);
        button->setBounds(bounds);
        button->addListener(this);
        addAndMakeVisible(*button);
        return button;
    };
    // Centred on the whole width: x (530 - 80) / 2 = 225, y 260 - 42 = 218.
    closeButton = addButton("Close", {(getWidth() - 80) / 2, getHeight() - 42, 80, 22});
    closeButton->addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
    // Centred under the version group on the Close button's line: x 295 + (220 - 160) / 2 = 325.
    updateButton =
        addButton("Update " + owner->getCaps().getModelName(),
                  {versions->getX() + (versions->getWidth() - 160) / 2, getHeight() - 42, 160, 22});
    // Inside the bottom of the group: y 200 - 34 = 166.
    copyButton =
        addButton("Copy to clipboard", {versions->getX() + (versions->getWidth() - 120) / 2,
                                        versions->getBottom() - 34, 120, 22});
}

void AboutDlgContent::paint(juce::Graphics& g)
{
    g.fillAll(background);
    g.drawImageAt(logo, (leftWidth - logo.getWidth()) / 2, 45);
    g.setColour(juce::Colours::white);
    // Draws one centred line across the left column; text that is too long is squeezed to no less
    // than 70% width instead of wrapping.
    auto line = [&](const juce::String& text, int y)
    { g.drawFittedText(text, 0, y, leftWidth, 20, juce::Justification::centred, 1, 0.7f); };
    if (guitarFirm)
    {
        g.setFont(boldFont(13.0f));
        const int y = logo.getHeight() + 95;
        line("Hardware and software developed by", y);
        line("Zumo", y + 18);
    }
    else
    {
        g.setFont(boldFont(14.0f));
        const int y = logo.getHeight() + 60;
        line(aboutsettings::makerNoticeLine1, y);
        line(aboutsettings::makerNoticeLine2, y + 20);
    }
}

void AboutDlgContent::buttonClicked(juce::Button* button)
{
    // The buttons are toggles: keep them from showing a tick.
    button->setToggleState(false, juce::dontSendNotification);
    if (button == copyButton.get())
        juce::SystemClipboard::copyTextToClipboard(versions->getClipboardText());
    else if (button == updateButton.get())
        runForcedUpdate();
    else if (button == closeButton.get())
        closeDialog();
}

void AboutDlgContent::closeDialog()
{
    // Does nothing when the content is not inside an AboutDlg.
    if (auto* dialog = findParentComponentOfClass<AboutDlg>())
        dialog->closeButtonPressed();
}

void AboutDlgContent::runForcedUpdate()
{
    // The window is hidden unless the content is itself the top-level component.
    if (auto* window = getTopLevelComponent(); window != this)
        window->setVisible(false);
    // The status poll would talk to the device while it is being flashed.
    int period = 0;
    // period stays 0 when there is no timer or it was not running, so the timer is restarted only
    // if it ran before, at its old interval.
    if (applicationTimer != nullptr && applicationTimer->isTimerRunning())
    {
        period = applicationTimer->getTimerInterval();
        applicationTimer->stopTimer();
    }
    checkFirmware(*owner->getDevice(), true, updatePrompt);
    closeDialog();
    // The restart comes only after checkFirmware has returned and the dialog has been told to
    // close.
    if (period > 0 && applicationTimer != nullptr)
        applicationTimer->startTimer(period);
}

//==============================================================================
LogoBox::LogoBox(ControlHost* o, juce::Component* pageBox)
    : juce::Component("logo box"), owner(o),
      logo(createCornerLogo(isGuitarFirmDevice(*o->getDevice())))
{
    // Right-aligned at the top of pageBox and sized to the logo; the position follows pageBox's
    // width only as it is at construction.
    setBounds(pageBox->getWidth() - logo.getWidth(), 0, logo.getWidth(), logo.getHeight());
    // Can be opaque because paint fills every pixel.
    setOpaque(true);
    pageBox->addAndMakeVisible(this);
}

LogoBox::~LogoBox() = default;

void LogoBox::paint(juce::Graphics& g)
{
    g.fillAll(background);
    g.drawImageAt(logo, 0, 0);
}

//==============================================================================
void runAboutBox(ControlHost* owner)
{
    ZUMO_ASSERT_MESSAGE_THREAD();
    AboutDlg dialog;
    // content is declared after dialog and so is destroyed first; clearContentComponent below
    // detaches it before that.
    const auto content = std::make_unique<AboutDlgContent>(owner);
    // With resizing on, the window takes the content's 530 x 260.
    dialog.setContentNonOwned(content.get(), true);
    dialog.centreAroundComponent(juce::TopLevelWindow::getActiveTopLevelWindow(), dialog.getWidth(),
                                 dialog.getHeight());
    dialog.setVisible(true);
    // Blocks until closeButtonPressed calls exitModalState.
    dialog.runModalLoop();
    dialog.clearContentComponent();
}
