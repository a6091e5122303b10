// The Linux backend of the window, image-name and forced-exit facility, on real processes.
#include "platform/Processes.h"

#include "QuitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/wait.h>

namespace
{
using quittest::TestProcess;

struct Handle
{
    platform::ProcessHandle h;
    explicit Handle(pid_t pid)
        : h(platform::openProcessForQuery(static_cast<platform::ProcessId>(pid)))
    {
    }
    ~Handle() { platform::closeProcessHandle(h); }
};

TEST(ImageFileNamePart, TakesWhatFollowsTheLastSlash)
{
    EXPECT_EQ(platform::imageFileNamePart("/usr/bin/app.exe"), "app.exe");
    EXPECT_EQ(platform::imageFileNamePart("app.exe"), "app.exe");
    EXPECT_EQ(platform::imageFileNamePart("/a b/c d"), "c d");
    EXPECT_EQ(platform::imageFileNamePart("/dir/"), "");
    EXPECT_EQ(platform::imageFileNamePart("C:\\Programs\\app.exe"), "C:\\Programs\\app.exe");
}

TEST(ProcessHandles, ReadTheImagePathAndStateOfALiveProcess)
{
    TestProcess sleeper({"/bin/sleep", "1000"});
    ASSERT_TRUE(sleeper.started());
    Handle p(sleeper.pid());
    ASSERT_NE(p.h, nullptr);

    std::string path;
    ASSERT_TRUE(platform::processImageFileName(p.h, path));
    EXPECT_EQ(path, std::filesystem::canonical("/bin/sleep").string());
    EXPECT_EQ(platform::processState(p.h), platform::ProcessState::stillActive);

    platform::ProcessHandle dup = platform::duplicateWithAllAccess(p.h);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(platform::processState(dup), platform::ProcessState::stillActive);
    platform::closeProcessHandle(dup);
}

TEST(ProcessHandles, AnEndedProcessIsEndedHasNoImageAndCannotBeMadeToExit)
{
    TestProcess sleeper({"/bin/sleep", "1000"});
    ASSERT_TRUE(sleeper.started());
    Handle p(sleeper.pid());
    ASSERT_NE(p.h, nullptr);
    kill(sleeper.pid(), SIGKILL);
    platform::waitForProcessEnd(p.h); // a zombie counts as ended

    EXPECT_EQ(platform::processState(p.h), platform::ProcessState::ended);
    std::string path;
    EXPECT_FALSE(platform::processImageFileName(p.h, path));
    platform::setLastErrorValue(0);
    EXPECT_FALSE(platform::startRemoteExit(p.h, 0));
    EXPECT_EQ(platform::lastErrorValue(), platform::errorProcessAborted);
}

TEST(ProcessHandles, OpeningANonexistentProcessFails)
{
    EXPECT_EQ(platform::openProcessForQuery(0), nullptr);
    // Past the largest pid the kernel hands out.
    EXPECT_EQ(platform::openProcessForQuery(0x7ffffff0u), nullptr);
}

class RemoteExitCode : public testing::TestWithParam<std::uint32_t>
{
};

// sleep is blocked in a system call when it is stopped, so this also shows that the
// interrupted call is not restarted in place of the exit.
TEST_P(RemoteExitCode, TheTargetEndsWithTheGivenCode)
{
    TestProcess sleeper({"/bin/sleep", "1000"});
    ASSERT_TRUE(sleeper.started());
    Handle p(sleeper.pid());
    ASSERT_NE(p.h, nullptr);

    ASSERT_TRUE(platform::startRemoteExit(p.h, GetParam())) << platform::lastErrorValue();
    platform::waitForProcessEnd(p.h);
    int status = 0;
    ASSERT_TRUE(sleeper.waitExit(status));
    EXPECT_EQ(quittest::exitCodeOf(status), static_cast<int>(GetParam() & 0xff));
}

INSTANTIATE_TEST_SUITE_P(Codes, RemoteExitCode, testing::Values(0u, 42u, 255u));

TEST(RemoteExit, ATargetBusyWithoutSystemCallsEndsToo)
{
    // A shell spinning in a loop is stopped between instructions, not in a system call.
    TestProcess spinner({"/bin/sh", "-c", "echo ready; while :; do :; done"});
    std::string line;
    ASSERT_TRUE(spinner.readLine(line));
    Handle p(spinner.pid());
    ASSERT_NE(p.h, nullptr);
    ASSERT_TRUE(platform::startRemoteExit(p.h, 3)) << platform::lastErrorValue();
    int status = 0;
    ASSERT_TRUE(spinner.waitExit(status));
    EXPECT_EQ(quittest::exitCodeOf(status), 3);
}

TEST(RemoteExit, AStoppedTargetEndsToo)
{
    TestProcess sleeper({"/bin/sleep", "1000"});
    ASSERT_TRUE(sleeper.started());
    ASSERT_EQ(kill(sleeper.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(sleeper.pid(), &status, WUNTRACED), sleeper.pid());
    ASSERT_TRUE(WIFSTOPPED(status));

    Handle p(sleeper.pid());
    ASSERT_NE(p.h, nullptr);
    ASSERT_TRUE(platform::startRemoteExit(p.h, 7)) << platform::lastErrorValue();
    ASSERT_TRUE(sleeper.waitExit(status));
    EXPECT_EQ(quittest::exitCodeOf(status), 7);
}

std::vector<platform::ProcessId> windowOwners()
{
    std::vector<platform::ProcessId> owners;
    platform::enumTopLevelWindows(
        [](platform::TopLevelWindow w, void* context)
        {
            static_cast<std::vector<platform::ProcessId>*>(context)->push_back(
                platform::windowProcessId(w));
            return true;
        },
        &owners);
    return owners;
}

class DisplayEnv
{
public:
    explicit DisplayEnv(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            saved = old;
        value ? setenv("DISPLAY", value, 1) : unsetenv("DISPLAY");
    }
    ~DisplayEnv() { saved ? setenv("DISPLAY", saved->c_str(), 1) : unsetenv("DISPLAY"); }

private:
    std::optional<std::string> saved;
};

TEST(TopLevelWindows, NoDisplayMeansNoWindows)
{
    DisplayEnv none(nullptr);
    EXPECT_TRUE(windowOwners().empty());
}

TEST(TopLevelWindows, ComeTopFirstWithTheirOwnersPid)
{
    quittest::PrivateXServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    DisplayEnv display(x.display().c_str());
    std::vector<std::string> env{"DISPLAY=" + x.display()};

    TestProcess first({STOPWICK_TARGET}, env);
    std::string line;
    ASSERT_TRUE(first.readLine(line));
    TestProcess second({STOPWICK_TARGET}, env);
    ASSERT_TRUE(second.readLine(line));
    TestProcess lowered({STOPWICK_TARGET, "--lower"}, env);
    ASSERT_TRUE(lowered.readLine(line));

    auto pidOf = [](const TestProcess& p) { return static_cast<platform::ProcessId>(p.pid()); };
    const auto owners = windowOwners();
    // A new window goes on top of its siblings; --lower puts it below all of them.
    EXPECT_EQ(owners,
              (std::vector<platform::ProcessId>{pidOf(second), pidOf(first), pidOf(lowered)}));
    EXPECT_EQ(platform::windowProcessId(12345), 0u) << "no such window, no pid";
}

// Many programs set no _NET_WM_PID; their windows still belong to a process. Under a
// window manager the top-level window is the manager's frame, whose own creator is the
// manager: the process wanted is the one of the client inside.
TEST(TopLevelWindows, AWindowWithoutItsPidBelongsToTheProcessThatMadeIt)
{
    using Manager = testsupport::PrivateDisplay::Manager;
    for (const Manager manager : {Manager::none, Manager::openbox})
    {
        const bool managed = manager == Manager::openbox;
        SCOPED_TRACE(managed ? "openbox" : "no window manager");
        testsupport::PrivateDisplay x(manager);
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        DisplayEnv display(x.display().c_str());
        std::vector<std::string> args{STOPWICK_TARGET, "--no-pid"};
        if (managed)
            args.push_back("--managed");
        TestProcess target(args, {"DISPLAY=" + x.display()});
        std::string line;
        ASSERT_TRUE(target.readLine(line, 30000));
        ASSERT_EQ(line, "ready");

        // Found through its frame when managed: the window itself is not the root's child.
        const auto owners = windowOwners();
        EXPECT_NE(
            std::find(owners.begin(), owners.end(), static_cast<platform::ProcessId>(target.pid())),
            owners.end());
        EXPECT_EQ(platform::windowProcessId(12345), 0u) << "no such window, no pid";
    }
}
} // namespace
