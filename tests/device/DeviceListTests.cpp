// The device list against the simulated driver running as a daemon in its own process,
// as the kernel driver is shared on Windows: start-up scan, vendor filter, and the
// arrival and removal messages delivered on the message thread.
#include "device/zhwlist.h"

#include "BuildSettings.h"

#include "simdriver/wire/Wire.h"
#include "tests/support/SimFixture.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Declared so posix_spawn can hand the daemon this process's environment as it stands at spawn
// time, which includes the ZUMO_SIMDRIVER_DIR value set in SetUp.
extern char** environ;

namespace
{
// Passed with a count of 2 as the vendor filter of zhwlist, so lists built with it drop the
// foreign profile while the unfiltered list in the first test keeps it.
const std::uint32_t consoleVendors[] = {buildsettings::vendorIdMaker,
                                        buildsettings::vendorIdGuitar};

// Runs the simulated driver as a child process: the constructor spawns it with stdout piped back,
// waitReady reads that pipe, command talks to its control socket under dirPath, and the destructor
// asks it to quit and reaps it.
class SimDaemon
{
public:
    explicit SimDaemon(const std::string& dir)
    {
        // out[0] is the read end kept here and out[1] becomes the child's stdout; if pipe fails
        // both pid and stdoutFd stay -1, so waitReady returns false and the destructor does
        // nothing.
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end is put on the child's stdout and the read end is closed in the child, so
        // the child keeps no reader of its own output.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string daemon = ZUMO_SIMDRIVER_DAEMON;
        // posix_spawn needs a null-terminated array of mutable char pointers; daemon and dir stay
        // alive for the whole call, so the pointers stay valid.
        std::vector<char*> argv = {const_cast<char*>(daemon.c_str()), const_cast<char*>("--dir"),
                                   const_cast<char*>(dir.c_str()), const_cast<char*>("--strict"),
                                   nullptr};
        // A failed spawn leaves pid at -1, which both waitReady and the destructor treat as no
        // child running.
        if (posix_spawn(&pid, daemon.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's copy of the write end is closed first, so once the child exits read returns
        // 0 and waitReady fails at once instead of waiting out its poll timeout.
        stdoutFd = out[0];
    }

    ~SimDaemon()
    {
        if (pid > 0)
        {
            // After the quit request it checks for exit every 10 ms, 200 times, about 2 s; a child
            // reaped in that loop makes the next WNOHANG waitpid return -1 rather than 0, so only
            // a child still running is killed and then reaped with a blocking wait.
            command("quit");
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
                ::usleep(10000);
            if (::waitpid(pid, &status, WNOHANG) == 0)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        if (stdoutFd >= 0)
            ::close(stdoutFd);
    }

    // Blocks until the daemon prints its "ready" line (or gives up after 10 s).
    bool waitReady()
    {
        std::string seen;
        for (;;)
        {
            // The 10 s poll timeout applies to each byte, not to the whole wait; lines other than
            // "ready" are read and thrown away.
            pollfd p{stdoutFd, POLLIN, 0};
            if (pid <= 0 || ::poll(&p, 1, 10000) <= 0)
                return false;
            char c;
            if (::read(stdoutFd, &c, 1) != 1)
                return false;
            if (c == '\n')
            {
                if (seen == "ready")
                    return true;
                seen.clear();
            }
            else
            {
                seen += c;
            }
        }
    }

    std::string command(const std::string& line) const
    {
        // Each command uses a fresh connection carrying one request packet and one reply packet,
        // so dirPath must be set before the first call, the destructor's quit included;
        // descriptors sent with the reply are ignored.
        const int fd = simwire::connectTo(dirPath + "/" + simwire::controlSocketName);
        if (fd < 0)
            return "error no control socket";
        std::vector<std::uint8_t> reply;
        std::vector<int> fds;
        const bool ok = simwire::sendPacket(fd, line.data(), line.size()) &&
                        simwire::receivePacket(fd, reply, fds);
        ::close(fd);
        // Failures come back as text starting with "error", which fails the "ok" checks in plug
        // and control.
        return ok ? std::string(reply.begin(), reply.end()) : "error no reply";
    }

    std::string dirPath;

private:
    pid_t pid = -1;
    int stdoutFd = -1;
};

// Filled from a reply of the form "ok <id> <path>"; when the reply does not parse, id stays -1 and
// path stays empty.
struct Plugged
{
    int id = -1;
    std::string path;
};

struct Received
{
    int id;
    zhw::Ptr device;
    bool onMessageThread;
};

// Keeps every DeviceChangeMessage with its id, device and whether it was handled on the message
// thread; the zhw::Ptr holds the device after the list drops it, and other message kinds are
// ignored.
class Recorder : public juce::MessageListener
{
public:
    void handleMessage(const juce::Message& message) override
    {
        if (auto* m = dynamic_cast<const DeviceChangeMessage*>(&message))
            received.push_back({m->intParameter1, m->pointerParameter,
                                juce::MessageManager::existsAndIsCurrentThread()});
    }
    std::vector<Received> received;
};

class DeviceList : public ::testing::Test
{
protected:
    // The variable is set before the daemon is spawned because posix_spawn copies environ only at
    // that moment.
    void SetUp() override
    {
        ::setenv("ZUMO_SIMDRIVER_DIR", temp.path().c_str(), 1);
        daemon = std::make_unique<SimDaemon>(temp.path());
        daemon->dirPath = temp.path();
        // Every later command relies on the daemon's control socket, so the test stops here when
        // the ready line never comes.
        ASSERT_TRUE(daemon->waitReady()) << "zumo-simdriver did not start";
    }

    void TearDown() override
    {
        if (daemon)
        {
            // The daemon runs with --strict, and this check has to run before reset, because reset
            // makes the daemon quit.
            EXPECT_EQ("ok", daemon->command("violations")) << "protocol violations";
        }
        daemon.reset();
    }

    Plugged plug(const std::string& profile, bool quiet = false)
    {
        // Only the word "ok" is checked here; id and path are read from the rest of the reply.
        const std::string reply = daemon->command("plug " + profile + (quiet ? " quiet" : ""));
        Plugged p;
        std::istringstream in(reply);
        std::string ok;
        in >> ok >> p.id >> p.path;
        EXPECT_EQ("ok", ok) << reply;
        return p;
    }

    void control(const std::string& line)
    {
        const std::string reply = daemon->command(line);
        // Only the first two characters are compared, so replies with text after "ok" pass.
        EXPECT_EQ("ok", reply.substr(0, 2)) << line << ": " << reply;
    }

    // Pumps the message loop until `count` messages arrived or 10 s passed.
    bool waitForMessages(std::size_t count)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (recorder.received.size() < count && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return recorder.received.size() >= count;
    }

    // Members are destroyed in reverse order, so the temporary directory outlives the daemon, and
    // TearDown has already reset the daemon before that.
    testsupport::TempDir temp;
    std::unique_ptr<SimDaemon> daemon;
    juce::ScopedJuceInitialiser_GUI juce;
    Recorder recorder;
};

std::vector<juce::String> pathsOf(const zhwlist& list)
{
    std::vector<juce::String> paths;
    for (const auto& d : list.getSnapshot())
        paths.push_back(d->getDevicePath());
    return paths;
}
} // namespace

// Devices are plugged as kestrane, marrowick, foreign, guitar, so newest first puts guitar first;
// getDevice(3) is one past the three filtered devices and gives null.
TEST_F(DeviceList, StartupScanListsNewestFirstAndFiltersVendors)
{
    const auto kestrane = plug("kestrane12", true);
    const auto marrowick = plug("marrowick2", true);
    const auto foreign = plug("foreign", true);
    const auto guitar = plug("kolmarg", true);

    zhwlist console(2, consoleVendors);
    EXPECT_EQ((std::vector<juce::String>{guitar.path, marrowick.path, kestrane.path}),
              pathsOf(console));
    ASSERT_EQ(3, console.getNumDevices());
    EXPECT_EQ(juce::String(guitar.path), console.getDevice(0)->getDevicePath());
    EXPECT_EQ(nullptr, console.getDevice(3));
    EXPECT_EQ(nullptr, console.find(foreign.path.c_str()).get());

    zhwlist everything(0, nullptr);
    EXPECT_EQ((std::vector<juce::String>{guitar.path, foreign.path, marrowick.path, kestrane.path}),
              pathsOf(everything));
    EXPECT_EQ(0xF00Du, everything.find(foreign.path.c_str())->getVendorId());
}

TEST_F(DeviceList, ArrivalAndRemovalReachTheMessageThread)
{
    zhwlist list(2, consoleVendors);
    list.setListener(&recorder);
    EXPECT_EQ(0, list.getNumDevices());

    // The foreign device posts nothing; messages come in the order of the events.
    plug("foreign");
    const auto kestrane = plug("kestrane12");
    ASSERT_TRUE(waitForMessages(1));
    ASSERT_EQ(1u, recorder.received.size());
    EXPECT_EQ(msgDeviceArrived, recorder.received[0].id);
    EXPECT_TRUE(recorder.received[0].onMessageThread);
    ASSERT_NE(nullptr, recorder.received[0].device.get());
    EXPECT_EQ(juce::String(kestrane.path), recorder.received[0].device->getDevicePath());
    // The message carries the same object the list holds, not a copy.
    EXPECT_EQ(recorder.received[0].device.get(), list.find(kestrane.path.c_str()).get());

    // A device nobody opened has no handle: its removal poll fails and it is dropped.
    control("unplug " + std::to_string(kestrane.id));
    ASSERT_TRUE(waitForMessages(2));
    EXPECT_EQ(msgDeviceRemoved, recorder.received[1].id);
    EXPECT_EQ(recorder.received[0].device.get(), recorder.received[1].device.get());
    EXPECT_EQ(0, list.getNumDevices());
    EXPECT_EQ(1, recorder.received[0].device->getReferenceCount() - 1)
        << "only the messages' references remain";
}

TEST_F(DeviceList, RemovalOfADeviceThatStillAnswersIsIgnored)
{
    zhwlist list(2, consoleVendors);
    list.setListener(&recorder);
    const auto kestrane = plug("kestrane12");
    ASSERT_TRUE(waitForMessages(1));
    zhw::Ptr device = recorder.received[0].device;
    ASSERT_EQ(0, device->open());

    // Events are handled in order: the next arrival's message shows the query-remove was
    // handled, and it posted nothing.
    control("event " + std::to_string(kestrane.id) + " query-remove");
    // This plug acts as a barrier: its arrival can only be seen once the query-remove before it
    // has been handled.
    const auto marrowick = plug("marrowick2");
    ASSERT_TRUE(waitForMessages(2));
    EXPECT_EQ(msgDeviceArrived, recorder.received[1].id);
    EXPECT_EQ(juce::String(marrowick.path), recorder.received[1].device->getDevicePath());
    EXPECT_EQ(device.get(), list.find(kestrane.path.c_str()).get());

    // Gone for real; the event names it in other letter case.
    control("unplug " + std::to_string(kestrane.id) + " quiet");
    const juce::String upper = juce::String(kestrane.path).toUpperCase();
    // A path with no letters would stay the same in upper case, and then the case-insensitive
    // match would go untested.
    ASSERT_NE(juce::String(kestrane.path), upper);
    control("event " + std::to_string(kestrane.id) +
            " remove-complete name=" + upper.toStdString());
    ASSERT_TRUE(waitForMessages(3));
    EXPECT_EQ(msgDeviceRemoved, recorder.received[2].id);
    EXPECT_EQ(device.get(), recorder.received[2].device.get());
    EXPECT_EQ(nullptr, list.find(kestrane.path.c_str()).get());
    EXPECT_EQ(1, list.getNumDevices());
    device->close();
}

TEST_F(DeviceList, RepeatedArrivalDoesNotDuplicate)
{
    zhwlist list(2, consoleVendors);
    list.setListener(&recorder);
    const auto kestrane = plug("kestrane12");
    ASSERT_TRUE(waitForMessages(1));

    // Both repeated arrivals, one with the path in upper case, come before the marrowick plug, so
    // a second message naming marrowick shows that neither repeat posted anything.
    control("event " + std::to_string(kestrane.id) + " arrival");
    const juce::String upper = juce::String(kestrane.path).toUpperCase();
    control("event " + std::to_string(kestrane.id) + " arrival name=" + upper.toStdString());
    const auto marrowick = plug("marrowick2");
    ASSERT_TRUE(waitForMessages(2));
    EXPECT_EQ(juce::String(marrowick.path), recorder.received[1].device->getDevicePath());
    EXPECT_EQ(2, list.getNumDevices());
    EXPECT_EQ(2u, recorder.received.size());
    // Scanning a path already in the list returns null and adds nothing.
    EXPECT_EQ(nullptr, list.scan(kestrane.path.c_str()).get());
    EXPECT_EQ(2, list.getNumDevices());
}
