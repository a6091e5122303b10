// Message boxes and file choosers. The real ones are JUCE's; a test installs a Responder
// that answers in place of a person.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace dialogs
{
// One message box as it would be shown.
struct Box
{
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
    bool native = false; // showNativeMessage rather than showAlert
};

// One file chooser as it would be shown.
struct FileRequest
{
    bool save = false;
    juce::String title;
    juce::File initialLocation;
    juce::String pattern;
    // Save: the extension (no dot) that a name chosen without it gets. The file chosen is the
    // one with it, and the overwrite question is asked about that file.
    juce::String defaultExtension;
};

class Responder
{
public:
    virtual ~Responder() = default;
    // Index of the chosen button, or -1 when the box was dismissed without one.
    virtual int answer(const Box& box) = 0;
    // Stands for the platform's own chooser: true with the name picked in result, false when
    // cancelled. When a save request has a default extension, the extension and the
    // overwrite question follow (through answer), as they do after the platform's chooser.
    virtual bool chooseFile(const FileRequest& request, juce::File& result) = 0;
};

// Null restores the real dialogs. Set it while no dialog is showing.
void setResponder(Responder* responder);
Responder* getResponder();

// Modal and synchronous on the message thread; no icon. Returns the index of the chosen
// button, -1 when dismissed without one.
int showAlert(const juce::String& title, const juce::String& message,
              const juce::StringArray& buttons, juce::Component* associatedComponent = nullptr);

// The platform's plain message box with one OK button.
void showNativeMessage(const juce::String& title, const juce::String& message);

// The platform's own chooser where the desktop has one (zenity or kdialog here); otherwise
// a titled window of the toolkit's file browser, painted throughout by the default
// look-and-feel.
bool chooseFileToOpen(const juce::String& title, const juce::File& initialLocation,
                      const juce::String& pattern, juce::File& result);
// Saving, the file in result is the one to write: with the default extension added to a name
// that lacks it (compared ignoring case), and asked about once when it exists. "Cancel" to
// that question goes back to the chooser.
bool chooseFileToSave(const juce::String& title, const juce::File& initialLocation,
                      const juce::String& pattern, juce::File& result,
                      const juce::String& defaultExtension = {});

// The file with "." + extension added unless its name already ends with it (ignoring case);
// unchanged when the extension is empty.
juce::File withDefaultExtension(const juce::File& file, const juce::String& extension);

// What keeps a new file from being made under this name, in a sentence for the user (the
// folder does not exist, the name is too long, a name with wildcards...); empty when the
// system makes it. Asked by making the file and removing it at once; for a name that is
// taken, the question is about a new file beside it.
juce::String whyNoNewFile(const juce::File& file);
// The sentence that refuses a folder standing where a file is to be saved.
juce::String folderInTheWay(const juce::File& folder);

// The chooser window used where the platform has none, not yet shown. Its modal result is 1
// when a file was chosen (then in getChosenFile), 0 when cancelled.
class ChooserWindow : public juce::DialogWindow
{
public:
    explicit ChooserWindow(const FileRequest& request);
    ~ChooserWindow() override;

    // The file accepted by confirm: saving, with the default extension.
    juce::File getChosenFile() const;
    juce::FileBrowserComponent& getBrowser();
    // What the OK button does: checks the choice, then closes. Saving, a name that no file
    // can have (none, a folder's, one with wildcards, one the system does not take, one in a
    // folder that is not there) is refused with a message saying why, a folder of the name
    // with the default extension likewise, and an existing file (the one with the default
    // extension) is asked about; the chooser stays open after each of these.
    void confirm();
    void closeButtonPressed() override;

private:
    class Content;
    Content* content = nullptr;
    bool saving = false;
    juce::String defaultExtension;
    juce::File chosen;
};
} // namespace dialogs
