#include "platform/Dialogs.h"

#include "platform/NewFileCheck.h"

#include <atomic>

namespace dialogs
{
namespace
{
std::atomic<Responder*> currentResponder{nullptr};

bool hasWildcards(const juce::File& file)
{
    return file.getFileName().containsAnyOf("*?");
}

// A name as a message shows it: in quotes, a long one cut short.
juce::String quoted(const juce::String& name)
{
    constexpr int longest = 60;
    return "\"" + (name.length() > longest ? name.substring(0, longest - 3) + "..." : name) + "\"";
}

juce::String quotedPath(const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

// What is there nearest above the file: a folder, or a file standing where one should be.
juce::File nearestExisting(const juce::File& file)
{
    juce::File up = file.getParentDirectory();
    while (!up.exists() && up.getParentDirectory() != up)
        up = up.getParentDirectory();
    return up;
}

// Asked about the file that will be written; true to replace it.
bool confirmOverwrite(const juce::File& file, juce::Component* associatedComponent)
{
    return showAlert("File already exists",
                     "There's already a file called: " + file.getFullPathName() +
                         "\n\nAre you sure you want to overwrite it?",
                     {"Overwrite", "Cancel"}, associatedComponent) == 0;
}

// The platform's own chooser, or the responder that stands for it.
bool pickFile(const FileRequest& request, bool warnAboutOverwriting, juce::File& result)
{
    if (auto* responder = currentResponder.load())
        return responder->chooseFile(request, result);
    juce::FileChooser chooser(request.title, request.initialLocation, request.pattern, true);
    const bool chosen = request.save ? chooser.browseForFileToSave(warnAboutOverwriting)
                                     : chooser.browseForFileToOpen();
    if (chosen)
        result = chooser.getResult();
    return chosen;
}

bool chooseFile(FileRequest request, juce::File& result)
{
    if (currentResponder.load() == nullptr && !juce::FileChooser::isPlatformDialogAvailable())
    {
        // The toolkit's own dialog box has no title bar and leaves parts unpainted under a
        // dark look-and-feel.
        ChooserWindow window(request);
        if (window.runModalLoop() != 1)
            return false;
        result = window.getChosenFile();
        return true;
    }

    // The platform's chooser asks about the name it returns, which is the file written only
    // when no extension is added to it; otherwise the question is asked here, once, about
    // the file with the extension.
    const bool addsExtension = request.save && request.defaultExtension.isNotEmpty();
    for (;;)
    {
        juce::File picked;
        if (!pickFile(request, !addsExtension, picked))
            return false;
        if (!addsExtension)
        {
            result = picked;
            return true;
        }
        const juce::File file = withDefaultExtension(picked, request.defaultExtension);
        // A folder of that name cannot be saved over: said so, and back to the chooser.
        if (file.isDirectory())
        {
            showAlert(request.title, folderInTheWay(file), {"OK"});
            request.initialLocation = picked;
            continue;
        }
        // A name with wildcards is no file to replace: the caller refuses it.
        if (!hasWildcards(file) && file.exists() && !confirmOverwrite(file, nullptr))
        {
            request.initialLocation = picked; // back to the chooser with the name as typed
            continue;
        }
        result = file;
        return true;
    }
}
} // namespace

class ChooserWindow::Content : public juce::Component,
                               private juce::FileBrowserListener,
                               private juce::Button::Listener
{
public:
    Content(ChooserWindow& owner, const FileRequest& request)
        : window(owner), filter(request.pattern, {}, request.pattern),
          browser((request.save ? juce::FileBrowserComponent::saveMode
                                : juce::FileBrowserComponent::openMode) |
                      juce::FileBrowserComponent::canSelectFiles,
                  request.initialLocation, &filter, nullptr),
          okButton(request.save ? "Save" : "Open"), cancelButton("Cancel")
    {
        setOpaque(true);
        addAndMakeVisible(browser);
        addAndMakeVisible(okButton);
        addAndMakeVisible(cancelButton);
        browser.addListener(this);
        okButton.addListener(this);
        cancelButton.addListener(this);
        okButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
        cancelButton.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
        setSize(600, 440);
    }
    ~Content() override { browser.removeListener(this); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(findColour(juce::ResizableWindow::backgroundColourId).withAlpha(1.0f));
    }
    void resized() override
    {
        auto area = getLocalBounds().reduced(8);
        auto buttons = area.removeFromBottom(28);
        area.removeFromBottom(8);
        browser.setBounds(area);
        cancelButton.setBounds(buttons.removeFromRight(90));
        buttons.removeFromRight(8);
        okButton.setBounds(buttons.removeFromRight(90));
    }

    juce::FileBrowserComponent& getBrowser() { return browser; }

private:
    void selectionChanged() override {}
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked(const juce::File&) override { window.confirm(); }
    void browserRootChanged(const juce::File&) override {}
    void buttonClicked(juce::Button* button) override
    {
        if (button == &okButton)
            window.confirm();
        else
            window.exitModalState(0);
    }

    ChooserWindow& window;
    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::TextButton okButton, cancelButton;
};

ChooserWindow::ChooserWindow(const FileRequest& request)
    : juce::DialogWindow(request.title,
                         juce::LookAndFeel::getDefaultLookAndFeel()
                             .findColour(juce::ResizableWindow::backgroundColourId)
                             .withAlpha(1.0f),
                         true, true),
      saving(request.save), defaultExtension(request.defaultExtension)
{
    setUsingNativeTitleBar(true);
    setOpaque(true);
    content = new Content(*this, request);
    setContentOwned(content, true);
    setResizable(true, false);
    centreAroundComponent(nullptr, getWidth(), getHeight());
}

ChooserWindow::~ChooserWindow() = default;

juce::File ChooserWindow::getChosenFile() const
{
    return chosen;
}

juce::FileBrowserComponent& ChooserWindow::getBrowser()
{
    return content->getBrowser();
}

void ChooserWindow::confirm()
{
    auto& browser = content->getBrowser();
    if (!saving)
    {
        if (!browser.currentFileIsValid())
            return;
        chosen = browser.getSelectedFile(0);
        exitModalState(1);
        return;
    }

    // Every name that cannot be saved under is refused with the reason, and the chooser stays.
    const auto refuse = [this](const juce::String& why)
    { showAlert(getName(), why, {"OK"}, this); };
    juce::File file = browser.getSelectedFile(0);
    if (file == browser.getRoot())
        return refuse("No file name was given: type a name for the file.");
    // A pattern typed as the name is no name to save under.
    if (hasWildcards(file))
        return refuse(whyNoNewFile(file));
    if (file.isDirectory())
        return refuse(quoted(file.getFileName()) +
                      " is a folder: open it to save in it, or type a name for the file.");
    file = withDefaultExtension(file, defaultExtension);
    if (file.isDirectory())
        return refuse(folderInTheWay(file));
    if (file.exists())
    {
        if (!confirmOverwrite(file, this))
            return;
    }
    else if (const juce::String why = whyNoNewFile(file); why.isNotEmpty())
    {
        // As the system's own chooser does, the file is made once before the chooser closes.
        return refuse(why);
    }
    chosen = file;
    exitModalState(1);
}

void ChooserWindow::closeButtonPressed()
{
    exitModalState(0);
}

void setResponder(Responder* responder)
{
    currentResponder.store(responder);
}

Responder* getResponder()
{
    return currentResponder.load();
}

int showAlert(const juce::String& title, const juce::String& message,
              const juce::StringArray& buttons, juce::Component* associatedComponent)
{
    if (auto* responder = currentResponder.load())
        return responder->answer({title, message, buttons, false});

    juce::AlertWindow window(title, message, juce::MessageBoxIconType::NoIcon, associatedComponent);
    // Return values start at 1: 0 is what the window returns when dismissed otherwise.
    for (int i = 0; i < buttons.size(); ++i)
        window.addButton(buttons[i], i + 1);
    return window.runModalLoop() - 1;
}

void showNativeMessage(const juce::String& title, const juce::String& message)
{
    if (auto* responder = currentResponder.load())
    {
        responder->answer({title, message, juce::StringArray("OK"), true});
        return;
    }
    juce::NativeMessageBox::showMessageBox(juce::MessageBoxIconType::NoIcon, title, message);
}

bool chooseFileToOpen(const juce::String& title, const juce::File& initialLocation,
                      const juce::String& pattern, juce::File& result)
{
    return chooseFile({false, title, initialLocation, pattern}, result);
}

bool chooseFileToSave(const juce::String& title, const juce::File& initialLocation,
                      const juce::String& pattern, juce::File& result,
                      const juce::String& defaultExtension)
{
    return chooseFile({true, title, initialLocation, pattern, defaultExtension}, result);
}

juce::File withDefaultExtension(const juce::File& file, const juce::String& extension)
{
    if (extension.isEmpty() || file.getFileName().endsWithIgnoreCase("." + extension))
        return file;
    return file.getSiblingFile(file.getFileName() + "." + extension);
}

juce::String whyNoNewFile(const juce::File& file)
{
    const juce::String name = file.getFileName();
    if (hasWildcards(file))
        return quoted(name) + " is not a valid file name: a file name cannot contain * or ?.";
    const juce::File folder = file.getParentDirectory();
    const juce::File probe = file.exists() ? file.getNonexistentSibling(false) : file;
    using Problem = platform::newfile::Problem;
    const auto answer = platform::newfile::check(probe.getFullPathName().toStdString());
    switch (answer.problem)
    {
    case Problem::none:
    case Problem::exists: // made by someone else meanwhile: nothing against the name
        return {};
    case Problem::folderMissing:
    {
        // Said of a folder that is there, only the system knows why (a folder of a system
        // file system that takes no new files, for one).
        if (folder.isDirectory())
            break;
        const juce::File there = nearestExisting(file);
        if (there.existsAsFile())
            return quotedPath(there) + " is a file, not a folder.";
        return "The folder " + quotedPath(folder) + " does not exist.";
    }
    case Problem::nameTooLong:
        return quoted(name) + " is too long for a file name in this folder.";
    case Problem::invalidName:
        return quoted(name) + " is not a valid file name.";
    case Problem::accessDenied:
        return "There is no permission to create files in the folder " + quotedPath(folder) + ".";
    case Problem::readOnlyDisk:
        return "The folder " + quotedPath(folder) + " is on a disk that cannot be written.";
    case Problem::diskFull:
        return "The disk of the folder " + quotedPath(folder) + " is full.";
    case Problem::other:
        break;
    }
    return "The system cannot create the file: " +
           juce::String::fromUTF8(answer.systemText.c_str()) + ".";
}

juce::String folderInTheWay(const juce::File& folder)
{
    return quoted(folder.getFileName()) +
           " is a folder, and a folder cannot be saved over: choose another name.";
}
} // namespace dialogs
