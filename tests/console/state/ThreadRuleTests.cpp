// Entry points of the message thread check that they run there: a call from another thread
// reaches the check's handler (in the program: a debug line and abort) in every build.
#include "console/state/HwCtrl.h"
#include "console/state/MessageThread.h"
#include "tests/console/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::mutex violationsLock;
std::vector<std::string> violations;

void recordViolation(const char* where)
{
    const std::lock_guard<std::mutex> l(violationsLock);
    violations.emplace_back(where);
}

class ThreadRuleTest : public consoletest::StateFixture
{
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        violations.clear();
        messagethread::setViolationHandler(recordViolation);
    }
    void TearDown() override
    {
        messagethread::setViolationHandler(nullptr);
        StateFixture::TearDown();
    }
};

TEST_F(ThreadRuleTest, DetachingAWindowFromAnotherThreadIsReported)
{
    openDevice("marrowick2");
    juce::Component window;
    hwthread thread(&window, device.get(), state.get());

    std::thread([&] { thread.detachWindow(); }).join();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0], "detachWindow");

    // On the message thread (this one, which made the message manager): nothing to report.
    thread.detachWindow();
    EXPECT_EQ(violations.size(), 1u);
}
} // namespace
