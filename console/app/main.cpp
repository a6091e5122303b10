// Zumo FireWire Console: one mixer window per connected device.
#include "console/app/ConsoleApp.h"
#include "platform/juce/AppMain.h"

int main(int argc, char* argv[])
{
    return platform::runJuceApplication(&createApplication, argc, const_cast<const char**>(argv));
}
