// Drains the toolkit's own X connection on demand. The define has the toolkit header declare its X
// types, XSync under the toolkit's lock makes the server send everything due, and the toolkit's
// callback for the connection's descriptor then handles the queue.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "tests/support/ToolkitEvents.h"

namespace testsupport
{
void handleToolkitEventsSoFar()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync(display, False);
    }
    // The toolkit's handler of its connection takes every event queued.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
}
} // namespace testsupport
