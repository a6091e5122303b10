// The daemon and the control command as separate processes.
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace simtest;

namespace
{
struct Child
{
    pid_t pid = -1;
    int out = -1; // its stdout
};

// stderrToo: its stderr goes into the same pipe. bare: without any runtime folder variable.
Child spawn(const std::vector<std::string>& args, bool stderrToo = false, bool bare = false)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(pipeFds[1], 1);
        if (stderrToo)
            ::dup2(pipeFds[1], 2);
        if (bare)
        {
            ::unsetenv("ZUMO_SIMDRIVER_DIR");
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    return text;
}

std::string readLine(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs zumo-simctl; returns its exit code and output.
std::pair<int, std::string> simctl(const std::string& dir, std::vector<std::string> words)
{
    words.insert(words.begin(), {ZUMO_SIMCTL_PATH, "--dir", dir});
    Child c = spawn(words);
    std::string out = readAll(c.out);
    ::close(c.out);
    return {waitFor(c.pid), out};
}

TEST(Daemon, ServesDevicesUntilToldToQuit)
{
    testsupport::TempDir dir;
    Child daemon = spawn(
        {ZUMO_SIMDRIVER_PATH, "--dir", dir.path(), "--strict", "--plug", "kestrane12:Main Rack"});
    ASSERT_GT(daemon.pid, 0);
    ASSERT_EQ(readLine(daemon.out), "ready");

    auto [rc, out] = simctl(dir.path(), {"list"});
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(out.rfind("ok\n1 kestrane12 ", 0), 0u) << out;

    std::tie(rc, out) = simctl(dir.path(), {"plug", "vask4", "name=Desk Top"});
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(out.rfind("ok 2 ", 0), 0u) << out;
    const std::string path = out.substr(5, out.size() - 6);

    // The new device answers on its socket.
    {
        Handle h(path);
        const Reply r = h.command(frame(1, 4, 6), 32);
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.param(0), 0x8000u);
    }
    std::tie(rc, out) = simctl(dir.path(), {"list"});
    EXPECT_NE(out.find("\n2 vask4 " + path), std::string::npos) << out;

    std::tie(rc, out) = simctl(dir.path(), {"fault", "2", "nosuch"});
    EXPECT_EQ(rc, 1);
    std::tie(rc, out) = simctl(dir.path(), {"violations"});
    EXPECT_EQ(out, "ok\n");

    std::tie(rc, out) = simctl(dir.path(), {"quit"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(waitFor(daemon.pid), 0);
    ::close(daemon.out);
    EXPECT_NE(::access((dir.path() + "/control.sock").c_str(), F_OK), 0);
}

TEST(Daemon, PlugOptionSetsFirmwareVersions)
{
    testsupport::TempDir dir;
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH, "--dir", dir.path(), "--plug",
                          "kestrane12,arm=5.6.0,dsp=0x0102030e:Rack, left", "--plug", "tessiv"});
    ASSERT_EQ(readLine(daemon.out), "ready");
    auto [rc, out] = simctl(dir.path(), {"list"});
    ASSERT_EQ(rc, 0);
    // "ok", then "ID PROFILE PATH" per device.
    std::istringstream lines(out);
    std::string line, path;
    std::getline(lines, line);
    std::getline(lines, line);
    ASSERT_EQ(line.rfind("1 kestrane12 ", 0), 0u) << out;
    path = line.substr(std::string("1 kestrane12 ").size());
    {
        Handle h(path);
        const Reply r = h.command(frame(0, 0, 6), 288);
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.param(41), 0x05060000u);
        EXPECT_EQ(r.param(40), 0x0102030Eu);
    }
    std::ifstream name(path + "/" + simwire::uniqueNameValueName);
    std::string nameText;
    std::getline(name, nameText, '\0');
    EXPECT_EQ(nameText, "Rack, left");
    std::tie(rc, out) = simctl(dir.path(), {"firmware", "1", "arm=5.7.3"});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(simctl(dir.path(), {"quit"}).first, 0);
    ::close(daemon.out);
    EXPECT_EQ(waitFor(daemon.pid), 0);

    // A setting that does not parse stops the daemon before it serves anything.
    for (const char* plug : {"kestrane12,arm=5.6", "kestrane12,speed=5.6.0", "kestrane12,arm"})
    {
        Child bad = spawn({ZUMO_SIMDRIVER_PATH, "--dir", dir.path(), "--plug", plug}, true);
        const std::string text = readAll(bad.out);
        ::close(bad.out);
        EXPECT_EQ(waitFor(bad.pid), 2) << plug;
        EXPECT_EQ(text.find("ready"), std::string::npos) << plug;
    }
}

TEST(Daemon, SimctlPrintsALongLogWhole)
{
    testsupport::TempDir dir;
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH, "--dir", dir.path(), "--plug", "kestrane12"});
    ASSERT_EQ(readLine(daemon.out), "ready");
    auto [rc, out] = simctl(dir.path(), {"list"});
    ASSERT_EQ(rc, 0);
    const std::string path = out.substr(out.find('/'), out.size() - out.find('/') - 1);
    // Several times what a socket's send buffer holds.
    constexpr std::uint32_t requests = 5000;
    {
        Handle h(path);
        // Each request's version word tells its line.
        for (std::uint32_t i = 0; i < requests; ++i)
        {
            Bytes request = frame(1, 4, 6);
            setWord(request, 2, i);
            ASSERT_TRUE(h.command(request, 32).delivered);
        }
    }
    std::tie(rc, out) = simctl(dir.path(), {"log", std::to_string(requests)});
    EXPECT_EQ(rc, 0);
    EXPECT_GT(out.size(), 500000u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), requests + 1);
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ok");
    for (std::uint32_t i = 0; i < requests && std::getline(lines, line); ++i)
        ASSERT_NE(line.find(" version " + std::to_string(i) + ","), std::string::npos)
            << "line " << i << ": " << line;
    EXPECT_EQ(simctl(dir.path(), {"quit"}).first, 0);
    ::close(daemon.out);
    EXPECT_EQ(waitFor(daemon.pid), 0);
}

// A control socket that takes the command and never answers.
TEST(Simctl, GivesUpOnADriverThatNeverAnswers)
{
    testsupport::TempDir dir;
    const int listener = simwire::listenOn(dir.path() + "/control.sock");
    ASSERT_GE(listener, 0);
    Child c = spawn({ZUMO_SIMCTL_PATH, "--timeout", "0.2", "--dir", dir.path(), "list"}, true);
    const std::string out = readAll(c.out);
    ::close(c.out);
    EXPECT_EQ(waitFor(c.pid), 2);
    EXPECT_EQ(out, "zumo-simctl: no answer from the simulated driver at " + dir.path() +
                       " within 0.2 s\n");
    ::close(listener);

    for (const char* bad : {"0", "-1", "soon", "2s", "nan"})
    {
        Child b = spawn({ZUMO_SIMCTL_PATH, "--timeout", bad, "--dir", dir.path(), "list"}, true);
        const std::string text = readAll(b.out);
        ::close(b.out);
        EXPECT_EQ(waitFor(b.pid), 2) << bad;
        EXPECT_EQ(text.rfind("usage: zumo-simctl", 0), 0u) << bad << ": " << text;
    }
}

TEST(Daemon, StopsOnSigterm)
{
    testsupport::TempDir dir;
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH, "--dir", dir.path()});
    ASSERT_EQ(readLine(daemon.out), "ready");
    ::kill(daemon.pid, SIGTERM);
    EXPECT_EQ(waitFor(daemon.pid), 0);
    ::close(daemon.out);
    EXPECT_EQ(simctl(dir.path(), {"list"}).first, 2) << "nobody listens any more";
}
TEST(Daemon, RefusesARuntimeFolderOthersMayReach)
{
    testsupport::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH, "--dir", dir.path()}, true);
    const std::string out = readAll(daemon.out);
    ::close(daemon.out);
    EXPECT_EQ(waitFor(daemon.pid), 1);
    EXPECT_NE(out.find("has mode 0777: other users may reach it"), std::string::npos) << out;
    EXPECT_EQ(out.find("ready"), std::string::npos) << out;
    EXPECT_NE(::access((dir.path() + "/control.sock").c_str(), F_OK), 0);
}

TEST(Daemon, WithoutAFolderServesAFreshPrivateOne)
{
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH}, true, true);
    // The folder is told before "ready".
    std::string line, folder;
    while ((line = readLine(daemon.out)) != "ready" && !line.empty())
    {
        const std::string prefix = "  export ZUMO_SIMDRIVER_DIR=";
        if (line.rfind(prefix, 0) == 0)
            folder = line.substr(prefix.size());
    }
    ASSERT_EQ(line, "ready");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.find("/zumo-simdriver-"), folder.rfind('/')) << folder;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(simctl(folder, {"list"}).first, 0);
    EXPECT_EQ(simctl(folder, {"quit"}).first, 0);
    ::close(daemon.out);
    EXPECT_EQ(waitFor(daemon.pid), 0);
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "its own folder goes with it";
}
} // namespace
