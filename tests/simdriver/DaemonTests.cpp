// The daemon and the control command as separate processes.
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace simtest;

namespace
{
// A process started by spawn, with the read end of the pipe that carries its output; pid stays -1
// when the pipe or the fork failed.
struct Child
{
    pid_t pid = -1;
    int out = -1; // its stdout
};

// stderrToo: its stderr goes into the same pipe. bare: without any runtime folder variable.
Child spawn(const std::vector<std::string>& args, bool stderrToo = false, bool bare = false)
{
    int pipeFds[2];
    // Both pipe ends are close-on-exec so they do not leak into the started program; dup2 in the
    // child makes copies on descriptor 1 (and 2) without that flag, so only the copies survive
    // execv.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(pipeFds[1], 1);
        // With stderrToo, error text lands in the same pipe, so tests can search refusal messages
        // in the same text where "ready" would appear.
        if (stderrToo)
            ::dup2(pipeFds[1], 2);
        // bare removes both variables, so the daemon cannot take a folder from its environment.
        if (bare)
        {
            ::unsetenv("ZUMO_SIMDRIVER_DIR");
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        // argv points into the strings of args, which stay alive until execv replaces the process;
        // argv[0] is the program path.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the list to end with a null; if execv returns, the child leaves with
        // _exit(127), so it runs none of the test process's exit handlers.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end just before this, so reads on out return 0 once the child
    // and whatever inherited its stdout have ended, and readAll stops.
    return {pid, pipeFds[0]};
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reads until end of file or an error and returns whatever arrived, an empty string if nothing
    // did.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    return text;
}

std::string readLine(int fd)
{
    std::string line;
    char c;
    // One byte per read, so nothing after the line feed is taken out of the pipe and a later
    // readLine or readAll still sees it; at end of file the partial line is returned, an empty
    // string if there is none.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no expected exit code matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs zumo-simctl; returns its exit code and output.
std::pair<int, std::string> simctl(const std::string& dir, std::vector<std::string> words)
{
    // Prepends the program path and --dir, so callers pass only the command words; words is taken
    // by value for this.
    words.insert(words.begin(), {ZUMO_SIMCTL_PATH, "--dir", dir});
    Child c = spawn(words);
    // Output is read to end of file before waiting, so a child that writes more than the pipe
    // holds cannot block while the parent sits in waitpid; only stdout is captured.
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
    // The daemon writes "ready" once it serves, and blocking on that line is what lets the simctl
    // calls below find the control socket; --strict turns on the protocol check whose findings
    // "violations" lists later.
    ASSERT_EQ(readLine(daemon.out), "ready");

    auto [rc, out] = simctl(dir.path(), {"list"});
    EXPECT_EQ(rc, 0);
    // rfind with position 0 is a prefix test; device 1 is the one from --plug.
    ASSERT_EQ(out.rfind("ok\n1 kestrane12 ", 0), 0u) << out;

    std::tie(rc, out) = simctl(dir.path(), {"plug", "vask4", "name=Desk Top"});
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(out.rfind("ok 2 ", 0), 0u) << out;
    // The answer is "ok 2 ", the path and a line feed; for "ok 2 /r/x\n", 10 characters, substr(5,
    // 4) gives "/r/x".
    const std::string path = out.substr(5, out.size() - 6);

    // The new device answers on its socket.
    {
        // The inner scope closes the handle before the next list.
        Handle h(path);
        const Reply r = h.command(frame(1, 4, 6), 32);
        ASSERT_TRUE(r.succeeded);
        EXPECT_EQ(r.param(0), 0x8000u);
    }
    std::tie(rc, out) = simctl(dir.path(), {"list"});
    EXPECT_NE(out.find("\n2 vask4 " + path), std::string::npos) << out;

    std::tie(rc, out) = simctl(dir.path(), {"fault", "2", "nosuch"});
    EXPECT_EQ(rc, 1);
    // An empty argument reaches the driver as an empty word, in its place.
    std::tie(rc, out) = simctl(dir.path(), {"unplug", "", "2"});
    // The empty word makes unplug fail with exit code 1, and the answer names the empty word after
    // "bad number ", hence the trailing blank.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "error bad number \n");
    // An argument holding a line feed makes simctl exit with 2; the list after it shows both
    // devices still plugged, so neither 2 nor 1 was unplugged.
    std::tie(rc, out) = simctl(dir.path(), {"unplug", "2\n1"});
    EXPECT_EQ(rc, 2) << out;
    std::tie(rc, out) = simctl(dir.path(), {"list"});
    EXPECT_NE(out.find("\n1 kestrane12 "), std::string::npos) << out;
    EXPECT_NE(out.find("\n2 vask4 "), std::string::npos) << out;
    std::tie(rc, out) = simctl(dir.path(), {"violations"});
    // "ok" with nothing after it: the strict check found no departure in the traffic above.
    EXPECT_EQ(out, "ok\n");

    std::tie(rc, out) = simctl(dir.path(), {"quit"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(waitFor(daemon.pid), 0);
    ::close(daemon.out);
    // After quit the daemon exits 0 and its control socket is gone.
    EXPECT_NE(::access((dir.path() + "/control.sock").c_str(), F_OK), 0);
}

TEST(Daemon, PlugOptionSetsFirmwareVersions)
{
    testsupport::TempDir dir;
    // A --plug value is a profile key, optional key=value settings after commas, then a colon and
    // the name; the name keeps its own comma and blank.
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH, "--dir", dir.path(), "--plug",
                          "kestrane12,arm=5.6.0,dsp=0x0102030e:Rack, left", "--plug", "tessiv"});
    ASSERT_EQ(readLine(daemon.out), "ready");
    auto [rc, out] = simctl(dir.path(), {"list"});
    ASSERT_EQ(rc, 0);
    // "ok", then "ID PROFILE PATH" per device.
    std::istringstream lines(out);
    std::string line, path;
    // The first getline takes "ok", the second the line of device 1.
    std::getline(lines, line);
    std::getline(lines, line);
    ASSERT_EQ(line.rfind("1 kestrane12 ", 0), 0u) << out;
    path = line.substr(std::string("1 kestrane12 ").size());
    {
        Handle h(path);
        const Reply r = h.command(frame(0, 0, 6), 288);
        ASSERT_TRUE(r.succeeded);
        // arm=5.6.0 arrives as 0x05060000, one byte each for 5, 6 and 0 from the top; the dsp
        // value given as a hex word arrives unchanged.
        EXPECT_EQ(r.param(41), 0x05060000u);
        EXPECT_EQ(r.param(40), 0x0102030Eu);
    }
    std::ifstream name(path + "/" + simwire::uniqueNameValueName);
    std::string nameText;
    // The name file holds the string with its terminator, so reading up to the null gives the text
    // alone.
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
        // A version with two parts, an unknown setting and a setting without a value: each ends
        // the daemon with exit code 2 before it writes "ready"; the folder can be reused because
        // the daemon above has quit.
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
    // The path runs from the first slash to just before the final line feed of "ok\n1 kestrane12
    // <path>\n".
    const std::string path = out.substr(out.find('/'), out.size() - out.find('/') - 1);
    // Several times what a socket's send buffer holds.
    constexpr std::uint32_t requests = 5000;
    {
        Handle h(path);
        // Each request's version word tells its line.
        for (std::uint32_t i = 0; i < requests; ++i)
        {
            Bytes request = frame(1, 4, 6);
            // Word 2 carries i, so each log line can be matched to its request.
            setWord(request, 2, i);
            // Only delivery is checked; the content of the reply does not matter here.
            ASSERT_TRUE(h.command(request, 32).delivered);
        }
    }
    std::tie(rc, out) = simctl(dir.path(), {"log", std::to_string(requests)});
    EXPECT_EQ(rc, 0);
    // More than 100 bytes per line on average over 5000 lines, so simctl must keep reading until
    // the whole answer is in.
    EXPECT_GT(out.size(), 500000u);
    // "ok" plus one line per request.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), requests + 1);
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ok");
    // Line i must hold version i, so the log is complete and in request order.
    for (std::uint32_t i = 0; i < requests && std::getline(lines, line); ++i)
        ASSERT_NE(line.find(" version " + std::to_string(i) + ","), std::string::npos)
            << "line " << i << ": " << line;
    EXPECT_EQ(simctl(dir.path(), {"quit"}).first, 0);
    ::close(daemon.out);
    EXPECT_EQ(waitFor(daemon.pid), 0);
}

// Runs zumo-simctl with its stderr; a run that does not end within 30 s is killed and
// reported as exit code -2, so that a test of giving up cannot hang.
std::pair<int, std::string> simctlBounded(std::vector<std::string> args)
{
    args.insert(args.begin(), ZUMO_SIMCTL_PATH);
    Child c = spawn(args, true);
    std::string out;
    // One deadline for the whole run, so the poll time-out shrinks with each read.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              giveUp - std::chrono::steady_clock::now())
                              .count();
        pollfd p{c.out, POLLIN, 0};
        // Time is up or poll saw nothing in the time left: the child is killed and reaped so no
        // process outlives the test, and what it had written is kept in the result; a poll error
        // falls through to the read.
        if (left <= 0 || ::poll(&p, 1, int(left)) == 0)
        {
            ::kill(c.pid, SIGKILL);
            waitFor(c.pid);
            ::close(c.out);
            return {-2, out + "(still running after 30 s)"};
        }
        char buffer[512];
        const ssize_t n = ::read(c.out, buffer, sizeof buffer);
        // End of file or a read error ends the loop.
        if (n <= 0)
            break;
        out.append(buffer, std::size_t(n));
    }
    ::close(c.out);
    return {waitFor(c.pid), out};
}

// Control sockets that never give a whole answer: the time-out covers the connection and
// the whole reply.
TEST(Simctl, GivesUpOnADriverThatNeverAnswers)
{
    enum class Driver
    {
        takesTheCommand, // and never answers
        acceptsNobody,   // its queue is full: the connection itself waits
        answersOnePart,  // of a reply in parts, and never the rest
    };
    const std::pair<Driver, const char*> drivers[] = {
        {Driver::takesTheCommand, "takes the command"},
        {Driver::acceptsNobody, "accepts nobody"},
        {Driver::answersOnePart, "answers one part"},
    };
    for (const auto& [driver, what] : drivers)
    {
        SCOPED_TRACE(what);
        testsupport::TempDir dir;
        // The test listens on control.sock itself, in place of a daemon, so it decides how the
        // connection is served.
        const int listener = simwire::listenOn(dir.path() + "/control.sock");
        ASSERT_GE(listener, 0);
        std::vector<int> queued;
        std::thread server;
        if (driver == Driver::acceptsNobody)
        {
            // Non-blocking connects until one fails with EAGAIN, which for a Unix socket means the
            // listener's queue is full; simctl's own connect then has to wait. The bound of 1000
            // keeps the loop finite, and the assertion after it checks that the queue did fill.
            for (int i = 0; i < 1000; ++i)
            {
                const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string path = dir.path() + "/control.sock";
                ASSERT_LT(path.size(), sizeof address.sun_path);
                // Copies the terminator too; the size check above guarantees that it fits.
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                {
                    ASSERT_EQ(errno, EAGAIN);
                    ::close(fd);
                    break;
                }
                queued.push_back(fd);
            }
            ASSERT_LT(queued.size(), 1000u) << "the queue never filled";
        }
        if (driver == Driver::answersOnePart)
            server = std::thread(
                [listener]
                {
                    // Accepts the one connection simctl makes and reads its command.
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    Bytes command;
                    std::vector<int> fds;
                    simwire::receivePacket(fd, command, fds);
                    // A packet starting with "more\n" that is never followed: the client holds
                    // part of an answer and waits for the rest.
                    const std::string part = "more\nok" + std::string(1000, 'x');
                    // The receive after this send blocks until simctl, killed or exited, closes
                    // its end.
                    simwire::sendPacket(fd, part.data(), part.size());
                    // Holds the connection until the client goes.
                    simwire::receivePacket(fd, command, fds);
                    ::close(fd);
                });
        // With takesTheCommand nobody calls accept, yet the connection lands in the queue and the
        // command is taken, so only the wait for the answer can time out.
        const auto [rc, out] = simctlBounded({"--timeout", "0.2", "--dir", dir.path(), "list"});
        EXPECT_EQ(rc, 2);
        EXPECT_EQ(out, "zumo-simctl: no answer from the simulated driver at " + dir.path() +
                           " within 0.2 s\n");
        // Joined only after simctl has gone, which is what ends the thread's second receive.
        if (server.joinable())
            server.join();
        for (int fd : queued)
            ::close(fd);
        ::close(listener);
    }

    testsupport::TempDir dir;
    // Zero, negative, a word, a number with a unit and a not-a-number: each is a usage error with
    // exit code 2.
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
    // SIGTERM ends the daemon with exit code 0; afterwards simctl exits with 2 because nothing
    // answers in the folder.
    EXPECT_EQ(waitFor(daemon.pid), 0);
    ::close(daemon.out);
    EXPECT_EQ(simctl(dir.path(), {"list"}).first, 2) << "nobody listens any more";
}
TEST(Daemon, RefusesARuntimeFolderOthersMayReach)
{
    testsupport::TempDir dir;
    // A runtime folder every user may write: the daemon exits with 1 naming the mode, never writes
    // "ready" and leaves no control socket.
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
    // No --dir and, with bare, no runtime folder variable: the daemon picks the folder itself.
    Child daemon = spawn({ZUMO_SIMDRIVER_PATH}, true, true);
    // The folder is told before "ready".
    std::string line, folder;
    // The loop also stops at an empty line, which readLine returns at end of file, so a daemon
    // that dies early cannot hang the test.
    while ((line = readLine(daemon.out)) != "ready" && !line.empty())
    {
        const std::string prefix = "  export ZUMO_SIMDRIVER_DIR=";
        if (line.rfind(prefix, 0) == 0)
            folder = line.substr(prefix.size());
    }
    ASSERT_EQ(line, "ready");
    ASSERT_FALSE(folder.empty());
    // The first "/zumo-simdriver-" sits at the last slash, so the folder's own name starts with
    // that prefix.
    EXPECT_EQ(folder.find("/zumo-simdriver-"), folder.rfind('/')) << folder;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(simctl(folder, {"list"}).first, 0);
    EXPECT_EQ(simctl(folder, {"quit"}).first, 0);
    ::close(daemon.out);
    EXPECT_EQ(waitFor(daemon.pid), 0);
    // A folder the daemon made itself is removed when it quits.
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "its own folder goes with it";
}
} // namespace
