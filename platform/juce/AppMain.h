// Starts a JUCE application from main. On Windows JUCE reads the command line from the
// process itself; elsewhere it takes main's arguments.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
inline int runJuceApplication(juce::JUCEApplicationBase::CreateInstanceFunction create, int argc,
                              const char* argv[])
{
    juce::JUCEApplicationBase::createInstance = create;
#if JUCE_WINDOWS
    juce::ignoreUnused(argc, argv);
    return juce::JUCEApplicationBase::main();
#else
    return juce::JUCEApplicationBase::main(argc, argv);
#endif
}
} // namespace platform
