// Zumo FireWire Console: one mixer window per connected device.
#include "console/app/ConsoleApp.h"

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
