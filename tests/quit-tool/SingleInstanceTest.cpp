// Single instance with hand-over, between real processes (and once within one process,
// where an fcntl lock would not conflict).
#include "platform/SingleInstance.h"

#include "QuitTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace
{
using quittest::TestProcess;

// Each test gets its own runtime folder, passed to probes as XDG_RUNTIME_DIR, and the lock file
// and socket end up there, so names claimed in one test never meet another test's instances.
class SingleInstanceTest : public testing::Test
{
protected:
    quittest::TempFolder runtime;
    // Declared after runtime because members initialise in declaration order; swapped,
    // runtime.path() would be read before the folder exists.
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path()};

    std::unique_ptr<TestProcess> probe(std::vector<std::string> args)
    {
        args.insert(args.begin(), SINGLE_INSTANCE_PROBE);
        return std::make_unique<TestProcess>(args, env);
    }
    static std::string firstLine(TestProcess& p)
    {
        std::string line;
        EXPECT_TRUE(p.readLine(line));
        return line;
    }
    static int exitCode(TestProcess& p)
    {
        int status = 0;
        // -2 when waitExit fails, kept apart from any real exit code of the probe.
        return p.waitExit(status) ? quittest::exitCodeOf(status) : -2;
    }
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsCommandLineOverAndQuits)
{
    auto first = probe({"app"});
    ASSERT_EQ(firstLine(*first), "primary");

    auto second = probe({"app", "-open", "two words"});
    EXPECT_EQ(firstLine(*second), "secondary");
    EXPECT_EQ(exitCode(*second), 0);
    // The probe joins its words with single spaces, so the single argument "two words" arrives
    // just like two separate words would.
    EXPECT_EQ(firstLine(*first), "received -open two words");

    auto empty = probe({"app"});
    EXPECT_EQ(firstLine(*empty), "secondary");
    EXPECT_EQ(firstLine(*first), "received ") << "an empty command line is handed over too";

    auto stopper = probe({"app", "quit"});
    EXPECT_EQ(firstLine(*stopper), "secondary");
    EXPECT_EQ(firstLine(*first), "received quit");
    // Receiving "quit" releases the primary's wait, so it exits 0 and the name is given up for the
    // last probe.
    EXPECT_EQ(exitCode(*first), 0);

    // The name is free again once the instance has ended.
    auto next = probe({"app"});
    EXPECT_EQ(firstLine(*next), "primary");
}

TEST_F(SingleInstanceTest, AnInstanceThatDiedLeavesTheNameFree)
{
    auto first = probe({"app"});
    ASSERT_EQ(firstLine(*first), "primary");
    // SIGKILL gives the probe no chance to clean up, so the next claim has to cope with a stale
    // lock file and socket.
    kill(first->pid(), SIGKILL);
    int status = 0;
    ASSERT_TRUE(first->waitExit(status));
    // Its lock file and socket are still there.
    EXPECT_FALSE(std::filesystem::is_empty(runtime.path()));

    auto next = probe({"app"});
    ASSERT_EQ(firstLine(*next), "primary");
    auto later = probe({"app", "hello"});
    EXPECT_EQ(firstLine(*later), "secondary");
    EXPECT_EQ(firstLine(*next), "received hello");
}

TEST_F(SingleInstanceTest, NamesAreIndependentAndMayBeLong)
{
    // c and d differ only in the trailing x; both becoming primary shows that long names are not
    // cut down to a shared prefix.
    const std::string longName(300, 'n');
    auto a = probe({"Zumo FireWire Console lock"});
    auto b = probe({"Tallyscope"});
    auto c = probe({longName});
    auto d = probe({longName + "x"});
    for (auto* p : {a.get(), b.get(), c.get(), d.get()})
        EXPECT_EQ(firstLine(*p), "primary");
    auto e = probe({longName, "hi"});
    EXPECT_EQ(firstLine(*e), "secondary");
    // Only c, holding exactly longName, gets the hand-over; d and the short names hear nothing.
    EXPECT_EQ(firstLine(*c), "received hi");
}

TEST_F(SingleInstanceTest, ConflictsWithinOneProcessToo)
{
    // The test changes this process's own environment, so the old value is kept and put back at
    // the end.
    std::optional<std::string> saved;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
        saved = old;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::string received;
    std::mutex mutex;
    std::condition_variable cv;
    {
        platform::SingleInstance first("in-process");
        ASSERT_TRUE(first.claim("",
                                [&](const std::string& text)
                                {
                                    std::lock_guard<std::mutex> lock(mutex);
                                    received = text;
                                    cv.notify_all();
                                }));
        platform::SingleInstance second("in-process");
        // A secondary only hands its text over, so it needs no receiver and nullptr is passed.
        EXPECT_FALSE(second.claim("from second", nullptr));
        std::unique_lock<std::mutex> lock(mutex);
        // The hand-over reaches first's callback asynchronously, so the wait is bounded at 10
        // seconds to fail rather than hang.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
        EXPECT_EQ(received, "from second");
    }
    platform::SingleInstance third("in-process");
    EXPECT_TRUE(third.claim("", nullptr)) << "given up at destruction";
    // Restores the variable, or removes it if it was unset before, so later tests see the original
    // environment.
    saved ? setenv("XDG_RUNTIME_DIR", saved->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}
} // namespace
