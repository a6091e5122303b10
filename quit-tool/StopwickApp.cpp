/*
 * Runs the quit tool. runStopwick joins the arguments with blanks and lets only one copy claim the
 * platform's single instance. It then starts the JUCE application, whose initialise stops the
 * named process and quits at once.
 */
#include "quit-tool/StopwickApp.h"

#include "platform/SingleInstance.h"
#include "platform/juce/AppMain.h"
#include "quit-tool/Stopwick.h"

namespace stopwick
{
bool StopwickApp::initialiseApp()
{
    initialise(getCommandLineParameters());
    // Because initialise always ends in quit, the stop message is already sent here, so this
    // returns false.
    return !juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

void StopwickApp::initialise(const juce::String& commandLine)
{
    stopProcessByImageName(commandLine);
    quit();
}

int runStopwick(int argc, const char* argv[])
{
    // Decided before the framework starts, through the platform's single-instance facility
    // (see StopwickApp::initialiseApp).
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    platform::SingleInstance instance("Stopwick");
    if (!instance.claim(commandLine, [](const std::string&) {}))
        return 0;

    platform::runJuceApplication([]() -> juce::JUCEApplicationBase* { return new StopwickApp(); },
                                 argc, argv);
    return 0;
}
} // namespace stopwick
