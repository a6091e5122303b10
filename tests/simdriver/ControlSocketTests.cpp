// The control socket's replies: long ones arrive whole, in parts; a client that stops
// reading holds up neither other clients nor the driver's stop. Clients that come while the
// driver starts wait until it is whole.
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <poll.h>
#include <thread>

using namespace simtest;

namespace
{
constexpr int failAfterMs = 30000; // bounds a wait that should end at once

int connectControl(const std::string& runtimeDir)
{
    return withTimeout(simwire::connectTo(runtimeDir + "/" + simwire::controlSocketName));
}

std::string ask(const std::string& runtimeDir, const std::string& command)
{
    const int fd = connectControl(runtimeDir);
    std::string reply;
    const bool answered =
        fd >= 0 && simwire::sendPacket(fd, command.data(), command.size()) &&
        simwire::receiveControlReply(fd, reply, failAfterMs) == simwire::ReceiveResult::received;
    if (fd >= 0)
        ::close(fd);
    return answered ? reply : "(no reply)";
}

// What a new socket's send buffer holds (the driver's sockets are made alike).
std::size_t sendBufferBytes()
{
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int bytes = 0;
    socklen_t size = sizeof bytes;
    ::getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &bytes, &size);
    ::close(probe);
    return std::size_t(bytes);
}

std::size_t lineCount(const std::string& text)
{
    return std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
}

// A driver whose request log reads as at least `entries` lines and, through the control
// socket, as several times what one socket's send buffer holds.
class LongLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        driver = std::make_unique<sim::SimDriver>(temp.path());
        const sim::DeviceId id = driver->plug(*sim::findProfile("kestrane12"));
        const std::size_t sendBuffer = sendBufferBytes();
        ASSERT_GT(sendBuffer, 0u);
        Handle h(driver->interfacePath(id));
        std::size_t requests = 0;
        for (std::size_t wanted = entries; requests < wanted;)
        {
            for (; requests < wanted; ++requests)
                ASSERT_TRUE(h.command(frame(1, 4, 6), 32).succeeded);
            whole = driver->controlCommand("log " + std::to_string(requests));
            if (whole.size() < 4 * sendBuffer)
                wanted = requests * (4 * sendBuffer / whole.size() + 1);
        }
        command = "log " + std::to_string(requests);
        ASSERT_EQ(lineCount(whole), requests + 1);
    }

    static constexpr std::size_t entries = 5000;
    testsupport::TempDir temp;
    std::unique_ptr<sim::SimDriver> driver;
    std::string command; // "log N" for every entry
    std::string whole;   // its reply, made in-process
};

TEST_F(LongLog, ArrivesWholeThroughTheControlSocket)
{
    EXPECT_EQ(ask(temp.path(), command), whole);
    // A short reply is still one packet as it is.
    const int fd = connectControl(temp.path());
    ASSERT_TRUE(simwire::sendPacket(fd, "log 1", 5));
    Bytes packet;
    std::vector<int> fds;
    ASSERT_TRUE(simwire::receivePacket(fd, packet, fds));
    ::close(fd);
    EXPECT_EQ(std::string(packet.begin(), packet.end()), driver->controlCommand("log 1"));
}

TEST_F(LongLog, AClientThatStopsReadingHoldsUpNothing)
{
    ASSERT_TRUE(driver->waitForOpenConnections(0, failAfterMs));

    // A reply that cannot leave (the client shut its reading side) ends the connection:
    // the command queued after it is never run. Both are queued first: the long reply
    // cannot all leave before the client stops reading, and a connection already ended
    // would refuse the second.
    const int closing = connectControl(temp.path());
    std::string reply;
    ASSERT_TRUE(simwire::sendPacket(closing, "list", 4));
    ASSERT_EQ(simwire::receiveControlReply(closing, reply, failAfterMs),
              simwire::ReceiveResult::received);
    ASSERT_TRUE(simwire::sendPacket(closing, command.data(), command.size()));
    ASSERT_TRUE(simwire::sendPacket(closing, "plug vask4 quiet", 16));
    ASSERT_EQ(::shutdown(closing, SHUT_RD), 0);
    EXPECT_TRUE(driver->waitForOpenConnections(0, failAfterMs));
    ::close(closing);
    EXPECT_EQ(driver->devices().size(), 1u);

    // One that stays but never reads: the first parts come, the rest waits for room.
    const int stalled = connectControl(temp.path());
    ASSERT_TRUE(simwire::sendPacket(stalled, command.data(), command.size()));
    pollfd p{stalled, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, failAfterMs), 1);
    // Others are answered meanwhile,
    EXPECT_EQ(ask(temp.path(), "violations"), "ok");
    // and the driver stops.
    driver.reset();
    std::string received;
    Bytes packet;
    std::vector<int> fds;
    while (simwire::receivePacket(stalled, packet, fds))
    {
        const std::string part(packet.begin(), packet.end());
        ASSERT_EQ(part.rfind("more\n", 0), 0u) << "the last part never left";
        received += part.substr(5);
    }
    ::close(stalled);
    EXPECT_LT(received.size(), whole.size());
    EXPECT_EQ(whole.compare(0, received.size(), received), 0);
}

std::size_t threadsOfThisProcess()
{
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Clients that connect while a driver is being made, as a script polling `zumo-simctl list`
// for readiness does: the constructor is held at the point where the sockets listen.
struct EarlyClients
{
    static inline int control = -1;
    static inline int events = -1;
    static inline std::size_t threadsWhileStarting = 0;
    static inline bool answeredWhileStarting = false;
    static inline int watchMs = 0;

    static void connect(const std::string& runtimeDir)
    {
        control = connectControl(runtimeDir);
        if (control >= 0 && !simwire::sendPacket(control, "list", 4))
        {
            ::close(control);
            control = -1;
        }
        events = withTimeout(simwire::connectTo(runtimeDir + "/" + simwire::eventSocketName));
        threadsWhileStarting = threadsOfThisProcess();
        // A driver that served them now would answer within this (or, not whole, fall
        // over); one that waits never does.
        pollfd p{control, POLLIN, 0};
        answeredWhileStarting = ::poll(&p, 1, watchMs) != 0;
    }
};

TEST(StartingDriver, ClientsThatComeEarlyAreServedOnceItIsWhole)
{
    // Every start meets clients in its window; the first also holds it a while, so that a
    // driver serving before it is whole would be caught doing so.
    for (int start = 0; start < 20; ++start)
    {
        SCOPED_TRACE("start " + std::to_string(start));
        testsupport::TempDir temp;
        EarlyClients::watchMs = start == 0 ? 50 : 0;
        const std::size_t threadsBefore = threadsOfThisProcess();
        sim::SimDriver::setStartingHook(&EarlyClients::connect);
        auto driver = std::make_unique<sim::SimDriver>(temp.path());
        sim::SimDriver::setStartingHook(nullptr);
        ASSERT_GE(EarlyClients::control, 0);
        ASSERT_GE(EarlyClients::events, 0);
        // While it was not whole it ran no thread of its own: nothing could serve them.
        EXPECT_EQ(EarlyClients::threadsWhileStarting, threadsBefore);
        EXPECT_FALSE(EarlyClients::answeredWhileStarting);

        std::string reply;
        EXPECT_EQ(simwire::receiveControlReply(EarlyClients::control, reply, failAfterMs),
                  simwire::ReceiveResult::received);
        EXPECT_EQ(reply, "ok");
        ::close(EarlyClients::control);
        // The early event client is told of what comes next.
        const sim::DeviceId id = driver->plug(*sim::findProfile("vask4"));
        Bytes packet;
        std::vector<int> fds;
        ASSERT_TRUE(simwire::receivePacket(EarlyClients::events, packet, fds));
        simwire::EventHeader h;
        ASSERT_EQ(packet.size(), sizeof h + driver->interfacePath(id).size());
        std::memcpy(&h, packet.data(), sizeof h);
        EXPECT_EQ(h.event, 0x8000u);
        ::close(EarlyClients::events);
        EXPECT_EQ(ask(temp.path(), "list").rfind("ok\n1 vask4 ", 0), 0u);
    }
}

// What the driver's set-up does (a daemon plugging its command line's devices) is done for
// the first client, however early it came; a set-up that fails leaves no socket behind.
TEST(StartingDriver, ASetUpIsDoneBeforeTheFirstClientIsServed)
{
    const auto plugVask4 = [](sim::SimDriver& driver) { driver.plug(*sim::findProfile("vask4")); };
    {
        testsupport::TempDir temp;
        EarlyClients::watchMs = 0;
        const std::size_t threadsBefore = threadsOfThisProcess();
        std::size_t threadsInSetUp = 0;
        sim::SimDriver::setStartingHook(&EarlyClients::connect);
        sim::SimDriver driver(temp.path(),
                              [&](sim::SimDriver& setUp)
                              {
                                  plugVask4(setUp);
                                  threadsInSetUp = threadsOfThisProcess();
                              });
        sim::SimDriver::setStartingHook(nullptr);
        ASSERT_GE(EarlyClients::control, 0);
        // Nothing ran to serve the client before the set-up was done.
        EXPECT_EQ(threadsInSetUp, threadsBefore);
        std::string reply;
        EXPECT_EQ(simwire::receiveControlReply(EarlyClients::control, reply, failAfterMs),
                  simwire::ReceiveResult::received);
        EXPECT_EQ(reply.rfind("ok\n1 vask4 ", 0), 0u) << reply;
        ::close(EarlyClients::control);
        ::close(EarlyClients::events);
    }
    {
        testsupport::TempDir temp;
        sim::SimDriver::setStartingHook(&EarlyClients::connect);
        EXPECT_THROW(sim::SimDriver(temp.path(),
                                    [&](sim::SimDriver& driver)
                                    {
                                        plugVask4(driver);
                                        throw std::runtime_error("set-up failed");
                                    }),
                     std::runtime_error);
        sim::SimDriver::setStartingHook(nullptr);
        ASSERT_GE(EarlyClients::control, 0);
        // Its early client is let go unanswered, and nothing listens any more.
        std::string reply;
        EXPECT_NE(simwire::receiveControlReply(EarlyClients::control, reply, failAfterMs),
                  simwire::ReceiveResult::received);
        ::close(EarlyClients::control);
        ::close(EarlyClients::events);
        EXPECT_LT(connectControl(temp.path()), 0);
    }
}

// The parts' framing over a socket pair, around the part size, at whole parts' text and
// past a packet's limit, with text that looks like the parts' prefixes. A reply whose last
// part never comes ends with the sender's socket: it does not arrive.
TEST(ControlReply, PartsJoinToTheReply)
{
    const std::size_t part = simwire::controlPartBytes;
    const std::size_t partText = part - 5; // after "more\n" or "last\n"
    std::string prefixes;
    while (prefixes.size() < 3 * part)
        prefixes += "last\nmore\n";
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"short", "ok"},
        {"one part exactly", "ok" + std::string(part - 2, 'x')},
        {"one byte over", "ok" + std::string(part - 1, 'x')},
        {"one part's text", "ok" + std::string(partText - 2, 'x')},
        {"two parts' text", "ok" + std::string(2 * partText - 2, 'x')},
        {"two parts' text and a byte", "ok" + std::string(2 * partText - 1, 'x')},
        {"three parts' text", "ok" + std::string(3 * partText - 2, 'x')},
        {"prefixes inside", "ok\n" + prefixes},
        {"past a packet's limit", "ok" + std::string(simwire::maxPacket * 2, 'y')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        bool sent = false;
        std::thread sender(
            [&]
            {
                sent = simwire::sendControlReply(pair[0], c.text);
                ::close(pair[0]);
            });
        std::string reply;
        EXPECT_EQ(simwire::receiveControlReply(pair[1], reply, failAfterMs),
                  simwire::ReceiveResult::received);
        sender.join();
        EXPECT_TRUE(sent);
        EXPECT_TRUE(reply == c.text) << reply.size() << " bytes of " << c.text.size();
        ::close(pair[1]);
    }
}

// The clock of a reply's deadline, moved on by the test's sender before each part and by
// each reading of it.
std::atomic<std::int64_t> virtualSeconds{0};
std::atomic<std::int64_t> secondsEachReading{0};
simwire::Deadline virtualNow()
{
    const std::int64_t step = secondsEachReading.load();
    return simwire::Deadline(std::chrono::seconds(virtualSeconds.fetch_add(step) + step));
}

// The deadline is the whole reply's: parts that each come well within it but the last of
// them after it are no answer, nor is a last part taken as the deadline passes.
TEST(ControlReply, TheDeadlineBoundsTheWholeReply)
{
    const std::string text = "ok" + std::string(3 * (simwire::controlPartBytes - 5) - 2, 'p');
    const struct
    {
        const char* what;
        int secondsBeforeEachPart; // of three, with the deadline at 100 s
        int secondsEachReading;
        simwire::ReceiveResult result;
    } cases[] = {
        {"all within the deadline", 30, 0, simwire::ReceiveResult::received},
        {"the last part after it", 40, 0, simwire::ReceiveResult::timedOut},
        // Read before each wait and after each part: 18 s to 90 s before the last part comes,
        // 108 s once it is taken.
        {"the deadline passes while the last part is taken", 0, 18,
         simwire::ReceiveResult::timedOut},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        virtualSeconds = 0;
        secondsEachReading = 0;
        const simwire::Deadline deadline = virtualNow() + std::chrono::seconds(100);
        secondsEachReading = c.secondsEachReading;
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        std::thread sender(
            [&]
            {
                const std::size_t partText = simwire::controlPartBytes - 5;
                for (std::size_t at = 0; at < text.size(); at += partText)
                {
                    virtualSeconds += c.secondsBeforeEachPart;
                    const bool last = at + partText >= text.size();
                    const std::string part =
                        (last ? "last\n" : "more\n") + text.substr(at, partText);
                    if (!simwire::sendPacket(pair[0], part.data(), part.size()))
                        return; // the receiver gave up
                }
            });
        std::string reply;
        EXPECT_EQ(simwire::receiveControlReply(pair[1], reply, deadline, virtualNow), c.result);
        ::close(pair[1]);
        sender.join();
        ::close(pair[0]);
        if (c.result == simwire::ReceiveResult::received)
        {
            EXPECT_TRUE(reply == text) << reply.size() << " bytes of " << text.size();
        }
    }
}

TEST(ControlReply, EndsWhenThePeerGoesOrTheSocketShutsDown)
{
    // Without a reader the reply waits for room; closing the reader ends it.
    const std::string text = "ok" + std::string(4 * sendBufferBytes(), 'z');
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    bool sent = true;
    std::thread sender([&] { sent = simwire::sendControlReply(pair[0], text); });
    pollfd p{pair[1], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, failAfterMs), 1);
    ::close(pair[1]);
    sender.join();
    EXPECT_FALSE(sent);
    ::close(pair[0]);

    // With the reader still there, a shutdown of the sending socket ends it (so the driver
    // stops).
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    sent = true;
    sender = std::thread([&] { sent = simwire::sendControlReply(pair[0], text); });
    p = {pair[1], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, failAfterMs), 1);
    ASSERT_EQ(::shutdown(pair[0], SHUT_RDWR), 0);
    sender.join();
    EXPECT_FALSE(sent);
    ::close(pair[0]);
    ::close(pair[1]);
}
} // namespace
