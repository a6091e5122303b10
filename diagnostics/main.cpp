// Tallyscope: the driver's timing statistics and event log for every connected device.
#include "diagnostics/TallyscopeApp.h"

START_JUCE_APPLICATION(diag::App)
