/*
 * Without a native dialog: the settings dialog reports -1, message boxes become debug lines, and
 * the NT 6 check answers true.
 */
#include "asio/NativeDialogs.h"

#include "platform/DebugOutput.h"

namespace asio
{
int runNativeSettingsDialog(AsioPanelSettings&)
{
    return -1;
}

void nativeMessageBox(const std::string& caption, const std::string& text)
{
    platform::debugLine(caption + ": " + text);
}

bool isNt6OrLater()
{
    return true;
}
} // namespace asio
