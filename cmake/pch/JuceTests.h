// The toolkit's and the test framework's headers, parsed once per build for the test programs.
#include <juce_gui_extra/juce_gui_extra.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
