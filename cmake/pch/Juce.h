// The toolkit's headers, parsed once per build for every target that compiles against them.
#include <juce_gui_extra/juce_gui_extra.h>
