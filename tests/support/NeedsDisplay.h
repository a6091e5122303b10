// The suites named *OnDisplay put windows on an X display with a window manager, which
// run-with-display.sh gives them. Each of their fixtures starts its SetUp with
// ZUMO_NEEDS_DISPLAY(), before anything reaches the desktop: run by name where there is no
// such display, the test is skipped with a message saying what is missing (the toolkit would
// crash on the missing screen). Inside run-with-display.sh, which promises a display, the
// same message fails the test instead, so a display that did not come up is never taken
// for a pass.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport
{
// Empty when DISPLAY names an X server that answers and a window manager has announced
// itself on it (inside run-with-display.sh: and has framed a window); otherwise what is
// missing, in words.
std::string missingDisplay();
// True inside run-with-display.sh.
bool displayPromised();
} // namespace testsupport

#define ZUMO_NEEDS_DISPLAY()                                                                       \
    do                                                                                             \
    {                                                                                              \
        const std::string zumoMissingDisplay = ::testsupport::missingDisplay();                    \
        if (!zumoMissingDisplay.empty())                                                           \
        {                                                                                          \
            if (::testsupport::displayPromised())                                                  \
                FAIL() << zumoMissingDisplay;                                                      \
            GTEST_SKIP() << zumoMissingDisplay;                                                    \
        }                                                                                          \
    } while (false)
