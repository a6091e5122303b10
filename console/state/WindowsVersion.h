// Whether the console takes the Windows Vista-and-later paths. JUCE reports Linux here, so
// it is a setting: on by default, and tests switch it to run both paths.
#pragma once

bool isVistaOrLater();
void setVistaOrLater(bool on);
