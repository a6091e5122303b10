// The out-of-date check made before a console window opens (and from the About box), and
// the update it may start. Both run on the message thread.
#pragma once

#include "firmware/FirmwareTable.h"

#include <juce_core/juce_core.h>

class zhw;

// True when the console window for this device may open. force offers an update even for
// current firmware; an empty prompt uses the default question.
bool checkFirmware(zhw& device, bool force, const juce::String& prompt);

// Locates the row's image files and runs up to three attempts of the flash procedure
// behind a progress window; the outcome is shown in a message box.
void startFirmwareUpdate(zhw& device, const FirmwareEntry& row);
