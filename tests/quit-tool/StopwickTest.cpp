// The Stopwick program against real target processes on a private X server.
#include "QuitTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace
{
using quittest::TestProcess;

// Bare file name of the target binary; Stopwick is given this, and the full path is shown below
// not to match.
const std::string targetName = std::filesystem::path(STOPWICK_TARGET).filename().string();

// One Xvfb server serves the whole suite; each test gets its own runtime folder and may point
// targets and Stopwick at a display of its own through display.
class StopwickTest : public testing::Test
{
protected:
    // Allocated once here and freed in TearDownTestSuite, so every test in the suite shares the
    // same server.
    static void SetUpTestSuite() { server = new quittest::PrivateXServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // Targets are children of the test, not of Stopwick, and Stopwick has to trace them, so
        // the test is skipped where Yama forbids tracing a non-child.
        ASSERT_TRUE(server->ok()) << "Xvfb did not start";
        if (const std::string why = quittest::ptraceOfNonChildForbidden(); !why.empty())
            GTEST_SKIP() << "Stopwick must trace a process that is not its child: " << why;
    }

    std::vector<std::string> env() const
    {
        // display, when a test sets it, replaces the suite server for both targets and Stopwick,
        // as the openbox test does.
        return {"DISPLAY=" + (display.empty() ? server->display() : display),
                "XDG_RUNTIME_DIR=" + runtime.path()};
    }

    std::unique_ptr<TestProcess> startTarget(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv{STOPWICK_TARGET};
        argv.insert(argv.end(), args.begin(), args.end());
        auto target = std::make_unique<TestProcess>(argv, env());
        std::string line;
        // The target prints "ready" only after a server round trip, so once it is read its window
        // is known to the server and Stopwick can find it.
        EXPECT_TRUE(target->readLine(line, 30000) && line == "ready") << "target did not start";
        return target;
    }

    // Runs Stopwick to its end; its exit code. It waits for the process it ends, so
    // afterwards every target is either gone or was left alone.
    int runStopwick(const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> argv{STOPWICK};
        argv.insert(argv.end(), args.begin(), args.end());
        auto environment = env();
        environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
        TestProcess stopwick(argv, environment);
        int status = 0;
        // -2 when Stopwick does not end within the timeout, kept apart from its real exit codes.
        if (!stopwick.waitExit(status, 30000))
            return -2;
        return quittest::exitCodeOf(status);
    }

    static int exitCode(TestProcess& p)
    {
        int status = 0;
        return p.waitExit(status) ? quittest::exitCodeOf(status) : -2;
    }

    static quittest::PrivateXServer* server;
    // Empty unless a test sets it; env() reads it on every call, so it must be set before
    // startTarget.
    std::string display; // a test's own display in place of the suite's
    quittest::TempFolder runtime;
};

quittest::PrivateXServer* StopwickTest::server = nullptr;

TEST_F(StopwickTest, EndsTheProcessWithExitCodeZero)
{
    auto target = startTarget();
    EXPECT_EQ(runStopwick({targetName}), 0);
    EXPECT_FALSE(target->running());
    EXPECT_EQ(exitCode(*target), 0);
}

TEST_F(StopwickTest, AStoppedTargetEndsToo)
{
    auto target = startTarget();
    ASSERT_EQ(kill(target->pid(), SIGSTOP), 0);
    int status = 0;
    // WUNTRACED makes waitpid return once the stop has taken effect, so Stopwick really meets a
    // stopped process; the test can wait because the target is its child.
    ASSERT_EQ(waitpid(target->pid(), &status, WUNTRACED), target->pid());
    EXPECT_EQ(runStopwick({targetName}), 0);
    EXPECT_EQ(exitCode(*target), 0);
    // The single instance is free again: a later run ends the next target.
    auto next = startTarget();
    EXPECT_EQ(runStopwick({targetName}), 0);
    EXPECT_EQ(exitCode(*next), 0);
}

TEST_F(StopwickTest, EndsAFramedWindowsProcessThatSetsNoPid)
{
    // A second server with openbox as window manager; with --no-pid the window has no _NET_WM_PID,
    // so Stopwick has to find its process without it.
    testsupport::PrivateDisplay framed(testsupport::PrivateDisplay::Manager::openbox);
    ASSERT_TRUE(framed.ok()) << "Xvfb with openbox did not start";
    display = framed.display();
    auto target = startTarget({"--no-pid", "--managed"});
    EXPECT_EQ(runStopwick({targetName}), 0);
    EXPECT_EQ(exitCode(*target), 0);
}

TEST_F(StopwickTest, AnythingButTheExactBareNameLeavesItRunning)
{
    auto target = startTarget();
    std::string upper = targetName;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Upper-cased name, full path, quoted name, no argument, and a correct name followed by an
    // extra argument; each run still exits 0 and the target survives.
    const std::vector<std::vector<std::string>> arguments{
        {upper}, {STOPWICK_TARGET}, {"\"" + targetName + "\""}, {}, {targetName, "extra"}};
    for (const auto& args : arguments)
    {
        EXPECT_EQ(runStopwick(args), 0);
        EXPECT_TRUE(target->running()) << "argument: " << (args.empty() ? "" : args[0]);
    }
}

TEST_F(StopwickTest, OnlyTheProcessOfTheFirstWindowInWindowOrderEnds)
{
    {
        auto older = startTarget();
        auto newer = startTarget(); // a new window goes on top
        EXPECT_EQ(runStopwick({targetName}), 0);
        EXPECT_EQ(exitCode(*newer), 0);
        EXPECT_TRUE(older->running());
    }
    {
        auto older = startTarget();
        // --lower stacks this window below older, so older now comes first in window order and is
        // the one ended.
        auto lowered = startTarget({"--lower"});
        EXPECT_EQ(runStopwick({targetName}), 0);
        EXPECT_EQ(exitCode(*older), 0);
        EXPECT_TRUE(lowered->running());
    }
}

TEST_F(StopwickTest, WithoutADisplayThereAreNoWindowsAndNothingEnds)
{
    auto target = startTarget();
    // Adding the bare entry DISPLAY is how this test takes the display away; Stopwick still exits
    // 0 but finds no window.
    EXPECT_EQ(runStopwick({targetName}, {"DISPLAY"}), 0);
    EXPECT_TRUE(target->running());
}

TEST_F(StopwickTest, ASecondCopyHandsItsCommandLineToTheRunningOneAndDoesNothing)
{
    // A running copy, as far as the instance rule is concerned.
    TestProcess running({SINGLE_INSTANCE_PROBE, "Stopwick"}, env());
    std::string line;
    ASSERT_TRUE(running.readLine(line));
    ASSERT_EQ(line, "primary");

    auto target = startTarget();
    EXPECT_EQ(runStopwick({targetName}), 0);
    ASSERT_TRUE(running.readLine(line));
    // Stopwick's command line, the bare target name, reaches the probe instead of being acted on.
    EXPECT_EQ(line, "received " + targetName);
    EXPECT_TRUE(target->running());
}
} // namespace
