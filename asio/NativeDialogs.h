// The system's own settings dialog and message box of the driver: Windows' resource dialog
// and MessageBox; elsewhere there is none (tests drive the dialog's logic).
#pragma once

#include "asio/AsioSettings.h"

#include <string>

namespace asio
{
// Runs the settings dialog modally: 1 OK, 0 cancel or close, -1 when it did not appear.
int runNativeSettingsDialog(AsioPanelSettings& settings);
void nativeMessageBox(const std::string& caption, const std::string& text);
// True on Windows NT 6.0 or later.
bool isNt6OrLater();
} // namespace asio
