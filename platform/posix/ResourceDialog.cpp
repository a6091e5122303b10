/*
 * Shows no dialog windows: a resource dialog returns -1 without running, and a message box becomes
 * one debug line.
 */
#include "platform/ResourceDialog.h"

#include "platform/DebugOutput.h"

namespace platform::dialog
{
int runResourceDialog(const char*, int, Handler&)
{
    return -1;
}

void messageBox(const std::string& caption, const std::string& text)
{
    // Caption and text are joined as "caption: text", so "Error" and "disk full" give "Error: disk
    // full".
    debugLine(caption + ": " + text);
}

bool isNt6OrLater()
{
    return true;
}
} // namespace platform::dialog
