/*
 * Tests that a sink installed with setDebugSink gets each debugLine and debugPrintf as one line
 * ending in exactly one newline, and that putting back the returned previous sink stops the
 * capture.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

TEST(DebugOutput, SinkCapturesWholeLines)
{
    std::vector<std::string> lines;
    DebugSink previous = setDebugSink([&](const std::string& line) { lines.push_back(line); });
    debugLine("plain");
    debugLine("ended\n");
    debugPrintf("Console - set rval is %d - %s", -1, "sleeping");
    setDebugSink(previous);
    debugLine("not captured");
    EXPECT_EQ(lines, (std::vector<std::string>{"plain\n", "ended\n",
                                               "Console - set rval is -1 - sleeping\n"}));
}
