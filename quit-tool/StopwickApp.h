// The process-quit tool's application: ends the program named on the command line, then
// quits. Opens no window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace stopwick
{
class StopwickApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Stopwick"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    // Without the framework's own instance check: its lock is one per machine rather than
    // per user, and its hand-over does nothing on Linux. runStopwick keeps the rule.
    bool initialiseApp() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override {}
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
};

// The whole program: one copy at a time (a later copy hands its command line to the running
// one, which ignores it, and ends), then the application. Always returns 0.
int runStopwick(int argc, const char* argv[]);
} // namespace stopwick
