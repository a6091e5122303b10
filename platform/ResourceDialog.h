// Modal dialogs made from a module's dialog resources, and plain message boxes: the Windows
// dialog manager. Elsewhere no dialog appears and a box becomes a debug line.
#pragma once

#include <cstdint>
#include <string>

namespace platform::dialog
{
// The controls of an open resource dialog, by control id.
class Controls
{
public:
    virtual ~Controls() = default;
    virtual void setText(int id, const std::string& text) = 0;
    // Moves the focus to the control, as the dialog's own tab order would.
    virtual void focus(int id) = 0;
    virtual void setTrackbarRange(int id, std::uint32_t minimum, std::uint32_t maximum) = 0;
    virtual void setTrackbarPos(int id, std::uint32_t position) = 0;
    virtual std::uint32_t trackbarPos(int id) = 0;
    virtual void setChecked(int id, bool checked) = 0;
    virtual bool isChecked(int id) = 0;
    virtual void enable(int id, bool enabled) = 0;
};

// What a dialog does on its messages; called on the thread that runs the dialog.
class Handler
{
public:
    virtual ~Handler() = default;
    // Before the dialog shows; the handler sets the focus itself.
    virtual void init(Controls& controls) = 0;
    // A horizontal scroll message, with its wParam.
    virtual void scroll(std::uint32_t wParam) = 0;
    // OK was pressed: the dialog ends with the value returned.
    virtual int ok() = 0;
};

// Runs dialog `resourceId` of the loaded module `moduleName` modally over the active
// window: ok()'s value, 0 for Cancel or close, -1 when the dialog did not appear.
int runResourceDialog(const char* moduleName, int resourceId, Handler& handler);
// A modal box with one OK button over the active window.
void messageBox(const std::string& caption, const std::string& text);
// True on Windows NT 6.0 or later (and where there is no Windows).
bool isNt6OrLater();
} // namespace platform::dialog
