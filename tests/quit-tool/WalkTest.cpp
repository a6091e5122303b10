// The window walk and the remote exit against a made-up desktop.
#include "quit-tool/Stopwick.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace
{
using platform::ProcessHandle;
using platform::ProcessId;
using platform::ProcessState;
using platform::TopLevelWindow;

// One made-up process; the defaults give an active process whose handle opens and duplicates and
// whose remote exit starts.
struct FakeProcess
{
    std::string imagePath; // empty: the name cannot be read
    bool openable = true;
    bool duplicable = true;
    ProcessState state = ProcessState::stillActive;
    std::uint32_t startError = 0; // non-zero: the remote exit cannot start
};

// Windows in window order, each with its owner's pid (0: unknown), and the processes.
class FakeDesktop : public stopwick::ProcessAccess
{
public:
    // Pairs of window and owner pid, visited in this order by enumTopLevelWindows.
    std::vector<std::pair<TopLevelWindow, ProcessId>> windows;
    // Keyed by pid; openProcessForQuery uses find, so a pid without an entry cannot be opened,
    // while the other methods use operator[] on pids of handles already open.
    std::map<ProcessId, FakeProcess> processes;

    // Every window whose owner was asked for, in order; tests read it to see where the walk
    // stopped.
    std::vector<TopLevelWindow> windowsAsked;
    std::vector<ProcessId> exitStarted;
    std::vector<std::uint32_t> exitCodes;
    std::vector<ProcessId> waitedFor;
    // One entry per processState call: true when it was given a duplicate handle, false for the
    // handle from openProcessForQuery.
    std::vector<bool> stateReadOnDuplicate;
    // Handles opened minus handles closed; tests expect 0 at the end, so an unclosed handle shows
    // up.
    int openHandles = 0;

    void enumTopLevelWindows(platform::WindowVisitor visit, void* context) override
    {
        // Stops as soon as the visitor returns false, which is how a walk ends right after a
        // match.
        for (const auto& w : windows)
            if (!visit(w.first, context))
                return;
    }
    ProcessId windowProcessId(TopLevelWindow window) override
    {
        windowsAsked.push_back(window);
        for (const auto& w : windows)
            if (w.first == window)
                return w.second;
        // 0 is the unknown owner, as for window 1 in the skip test.
        return 0;
    }
    ProcessHandle openProcessForQuery(ProcessId pid) override
    {
        auto it = processes.find(pid);
        if (it == processes.end() || !it->second.openable)
            return nullptr;
        return newHandle(pid, false);
    }
    ProcessHandle duplicateWithAllAccess(ProcessHandle process) override
    {
        const ProcessId pid = handleOf(process).pid;
        // Only a duplicate carries duplicate=true, which processState then records in
        // stateReadOnDuplicate.
        return processes[pid].duplicable ? newHandle(pid, true) : nullptr;
    }
    void closeProcessHandle(ProcessHandle process) override
    {
        // Closing a null handle fails the test; closing lowers openHandles and forgets the handle,
        // so any later use is flagged by handleOf.
        ASSERT_NE(process, nullptr);
        --openHandles;
        handles.erase(process);
    }
    bool processImageFileName(ProcessHandle process, std::string& path) override
    {
        path = processes[handleOf(process).pid].imagePath;
        // An empty imagePath makes the read fail, as for pid 600 in the skip test.
        return !path.empty();
    }
    ProcessState processState(ProcessHandle process) override
    {
        stateReadOnDuplicate.push_back(handleOf(process).duplicate);
        return processes[handleOf(process).pid].state;
    }
    bool startRemoteExit(ProcessHandle process, std::uint32_t exitCode) override
    {
        const FakeProcess& p = processes[handleOf(process).pid];
        if (p.startError != 0)
        {
            // Sets the platform's last error as a failing system call would, so tests can check
            // the error exitProcessRemotely leaves behind.
            platform::setLastErrorValue(p.startError);
            return false;
        }
        exitStarted.push_back(handleOf(process).pid);
        exitCodes.push_back(exitCode);
        return true;
    }
    void waitForProcessEnd(ProcessHandle process) override
    {
        // Returns at once and only records the pid, so tests see whether a wait followed a started
        // exit.
        waitedFor.push_back(handleOf(process).pid);
    }

private:
    struct Handle
    {
        ProcessId pid;
        bool duplicate;
    };
    // Owns each Handle; its address is the opaque ProcessHandle given out, so open handles are
    // distinct.
    std::map<ProcessHandle, std::unique_ptr<Handle>> handles;

    // Each call allocates a new Handle, so opening the same pid twice yields two different
    // handles, each counted.
    ProcessHandle newHandle(ProcessId pid, bool duplicate)
    {
        auto h = std::make_unique<Handle>(Handle{pid, duplicate});
        ProcessHandle key = h.get();
        handles[key] = std::move(h);
        ++openHandles;
        return key;
    }
    const Handle& handleOf(ProcessHandle process)
    {
        // Returned after the EXPECT fails for an unknown handle, so the test goes on with pid 0
        // instead of reading freed memory.
        static const Handle none{0, false};
        auto it = handles.find(process);
        EXPECT_NE(it, handles.end()) << "a handle that is not open";
        return it == handles.end() ? none : *it->second;
    }
};

// Two windows in order: window 1 owned by pid 100 (notepad.exe), then window 2 owned by pid 200
// (app.exe), so a match on app.exe has to pass over window 1.
FakeDesktop desktopWithApp()
{
    FakeDesktop d;
    d.windows = {{1, 100}, {2, 200}};
    d.processes[100].imagePath = "/usr/lib/other/notepad.exe";
    d.processes[200].imagePath = "/opt/programs/app.exe";
    return d;
}

struct NameCase
{
    const char* argument;
    bool ends;
};

class ImageNameMatch : public testing::TestWithParam<NameCase>
{
};

TEST_P(ImageNameMatch, OnlyTheExactBareFileNameMatches)
{
    FakeDesktop d = desktopWithApp();
    stopwick::stopProcessByImageName(GetParam().argument, d);
    if (GetParam().ends)
    {
        EXPECT_EQ(d.exitStarted, std::vector<ProcessId>{200});
        // The walk hands 0 as exit code to the remote exit.
        EXPECT_EQ(d.exitCodes, std::vector<std::uint32_t>{0});
        EXPECT_EQ(d.waitedFor, std::vector<ProcessId>{200});
    }
    else
    {
        EXPECT_TRUE(d.exitStarted.empty());
        // With no match nothing stops the walk early, so both windows are asked.
        EXPECT_EQ(d.windowsAsked.size(), d.windows.size()) << "every window is examined";
    }
    EXPECT_EQ(d.openHandles, 0);
}

// Only "app.exe" equals the file name of /opt/programs/app.exe; other case, directories, quotes,
// missing or extra characters and the empty string all fail.
INSTANTIATE_TEST_SUITE_P(Arguments, ImageNameMatch,
                         testing::Values(NameCase{"app.exe", true}, NameCase{"APP.EXE", false},
                                         NameCase{"App.exe", false},
                                         NameCase{"/opt/programs/app.exe", false},
                                         NameCase{"programs/app.exe", false},
                                         NameCase{"\"app.exe\"", false}, NameCase{"app", false},
                                         NameCase{"pp.exe", false}, NameCase{"app.exe.exe", false},
                                         NameCase{"", false}));

TEST(StopwickWalk, EndsOnlyTheFirstMatchingWindowsProcessAndStops)
{
    FakeDesktop d;
    // Pid 300 owns windows 2 and 4, pid 200 owns window 3; window 2 is the first match, so 300
    // ends and windows 3 and 4 are never asked.
    d.windows = {{1, 100}, {2, 300}, {3, 200}, {4, 300}};
    d.processes[100].imagePath = "/bin/other";
    d.processes[200].imagePath = "/opt/a/app.exe";
    d.processes[300].imagePath = "/opt/b/app.exe";
    stopwick::stopProcessByImageName("app.exe", d);

    EXPECT_EQ(d.exitStarted, std::vector<ProcessId>{300});
    EXPECT_EQ(d.windowsAsked, (std::vector<TopLevelWindow>{1, 2})) << "the walk stops at 2";
    EXPECT_EQ(d.openHandles, 0);
}

TEST(StopwickWalk, WindowsWhoseProcessCannotBeExaminedAreSkipped)
{
    FakeDesktop d;
    // Window 1 has owner 0, 400 has no entry, 500 refuses to open, 600's name is unreadable; 700
    // is the only process that can match.
    d.windows = {{1, 0}, {2, 400}, {3, 500}, {4, 600}, {5, 700}};
    d.processes[500].openable = false;
    d.processes[500].imagePath = "/x/app.exe";
    d.processes[600].imagePath = ""; // name unreadable
    d.processes[700].imagePath = "/y/app.exe";
    // 400 is not in the list: it cannot be opened.
    stopwick::stopProcessByImageName("app.exe", d);

    // 500 carries a matching path but is skipped because it cannot be opened, so the first usable
    // match is 700.
    EXPECT_EQ(d.exitStarted, std::vector<ProcessId>{700});
    EXPECT_EQ(d.openHandles, 0) << "the handle of an unreadable process is closed too";
}

TEST(StopwickWalk, EmptyDesktopEndsNothing)
{
    FakeDesktop d;
    stopwick::stopProcessByImageName("app.exe", d);
    EXPECT_TRUE(d.windowsAsked.empty());
    EXPECT_TRUE(d.exitStarted.empty());
}

struct ExitCase
{
    const char* what;
    FakeProcess process;
    bool result;
    bool exitStarted;
    std::uint32_t lastError; // checked when the result is false
};

class RemoteExit : public testing::TestWithParam<ExitCase>
{
};

TEST_P(RemoteExit, StartsOnlyWhileStillActiveAndReportsWhy)
{
    const ExitCase& c = GetParam();
    FakeDesktop d;
    d.processes[42] = c.process;
    // Opened through the fake so it counts in openHandles; the test closes it itself at the end.
    ProcessHandle h = d.openProcessForQuery(42);
    ASSERT_NE(h, nullptr);
    // Cleared so an error left by an earlier test cannot pass for the expected one.
    platform::setLastErrorValue(0);

    const bool result = stopwick::exitProcessRemotely(h, 7, d);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(!d.exitStarted.empty(), c.exitStarted);
    EXPECT_EQ(d.waitedFor.size(), c.result ? 1u : 0u) << "waits only for an exit that started";
    if (c.exitStarted)
    {
        EXPECT_EQ(d.exitCodes, std::vector<std::uint32_t>{7});
    }
    if (!c.result)
    {
        EXPECT_EQ(platform::lastErrorValue(), c.lastError);
    }
    // The state is read on the duplicate when there is one, else on the handle passed in.
    ASSERT_EQ(d.stateReadOnDuplicate.size(), 1u);
    // withoutDuplicate makes duplicable false, so the state is read on h itself and the recorded
    // entry is false.
    EXPECT_EQ(d.stateReadOnDuplicate[0], c.process.duplicable);
    d.closeProcessHandle(h);
    EXPECT_EQ(d.openHandles, 0) << "the duplicate is closed";
}

FakeProcess withState(ProcessState s)
{
    FakeProcess p;
    p.state = s;
    return p;
}
FakeProcess withoutDuplicate()
{
    FakeProcess p;
    p.duplicable = false;
    return p;
}
FakeProcess refusingStart(std::uint32_t error)
{
    FakeProcess p;
    p.startError = error;
    return p;
}

// running and noDuplicate start the exit with code 7; the ended and unknown states give
// errorProcessAborted without starting; a refused start keeps the fake's errorAccessDenied.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteExit,
    testing::Values(ExitCase{"running", FakeProcess{}, true, true, 0},
                    ExitCase{"alreadyEnded", withState(ProcessState::ended), false, false,
                             platform::errorProcessAborted},
                    ExitCase{"stateUnreadable", withState(ProcessState::unknown), false, false,
                             platform::errorProcessAborted},
                    ExitCase{"noDuplicate", withoutDuplicate(), true, true, 0},
                    ExitCase{"startRefused", refusingStart(platform::errorAccessDenied), false,
                             false, platform::errorAccessDenied}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.what); });

TEST(StopwickWalk, AMatchThatHasAlreadyEndedStillStopsTheWalk)
{
    FakeDesktop d;
    // Pid 100 matches first but has ended: no exit starts, the walk still stops at window 1, and
    // the error from exitProcessRemotely is left behind.
    d.windows = {{1, 100}, {2, 200}};
    d.processes[100].imagePath = "/a/app.exe";
    d.processes[100].state = ProcessState::ended;
    d.processes[200].imagePath = "/b/app.exe";
    stopwick::stopProcessByImageName("app.exe", d);
    EXPECT_TRUE(d.exitStarted.empty());
    EXPECT_EQ(d.windowsAsked, std::vector<TopLevelWindow>{1});
    EXPECT_EQ(platform::lastErrorValue(), platform::errorProcessAborted);
}
} // namespace
