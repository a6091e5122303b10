#include "platform/Dialogs.h"

#include <atomic>

namespace dialogs
{
namespace
{
std::atomic<Responder*> currentResponder{nullptr};

bool chooseFile(const FileRequest& request, juce::File& result)
{
    if (auto* responder = currentResponder.load())
        return responder->chooseFile(request, result);

    juce::FileChooser chooser(request.title, request.initialLocation, request.pattern);
    const bool chosen =
        request.save ? chooser.browseForFileToSave(true) : chooser.browseForFileToOpen();
    if (chosen)
        result = chooser.getResult();
    return chosen;
}
} // namespace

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
                      const juce::String& pattern, juce::File& result)
{
    return chooseFile({true, title, initialLocation, pattern}, result);
}
} // namespace dialogs
