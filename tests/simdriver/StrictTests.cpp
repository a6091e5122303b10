// Strict mode's value checks, the request log, and the driver as a door into the user's
// session: its runtime folder, its connection bound, and what it tells when it stops.
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace simtest;

namespace
{
// Exercises the simulated driver's strict checks: each case sends one command or driver request,
// and expectViolations compares what the driver flagged against the expected texts. The fixture
// plugs two devices, one without a DSP and one with, so the flash lock rule can be checked against
// both. Other tests cover the request log with its process names, the connection limit, a replaced
// reply, the removal events sent when the driver stops, and the rules for its runtime folder and
// the variables that name it. Removal events are compared against removeComplete.
constexpr std::uint32_t removeComplete = 0x8004;

class StrictTest : public testsupport::SimDriverFixture
{
protected:
    void SetUp() override
    {
        SimDriverFixture::SetUp();
        id = plug("kestrane12"); // no DSP: its flash has a lock
        dspId = plug("kestrane12a");
    }
    std::string path(sim::DeviceId d) { return driver().interfacePath(d); }

    sim::DeviceId id = 0, dspId = 0;
};

// Takes the bytes by value and returns the changed copy, so a case can alter one word of a built
// frame inline.
Bytes withWord(Bytes b, std::size_t word, std::uint32_t v)
{
    setWord(b, word, v);
    return b;
}

TEST_F(StrictTest, EachFixedValueIsChecked)
{
    const struct
    {
        const char* name;
        std::uint32_t code;
        Bytes input;
        std::uint32_t outSize;
        const char* violation;
    } cases[] = {
        {"SetClock p2", ioctlCommand, frame(3, 0, 9, {0, 48000, 7}), 28, "SetClock p2 = 0x7"},
        {"ChangeFlags swapped", ioctlCommand, frame(3, 3, 8, {0, 1}), 28,
         "ChangeFlags sets 0x0 and clears 0x1"},
        {"ChangeFlags both", ioctlCommand, frame(3, 3, 8, {0x10002, 0}), 28, "ChangeFlags sets"},
        {"sequence word", ioctlCommand, withWord(frame(3, 1, 6), 3, 9), 40, "sequence word 0x9"},
        {"statistics p0", ioctlCommand, frame(0, 4, 22, {5}), 92, "Statistics p0 = 0x5"},
        {"session words", ioctlCommand, frame(0, 3, 8, {0, 65}), 292, "ReadSessionBlock p1"},
        {"flash lock value", ioctlCommand, frame(1, 5, 7, {2}), 308, "Flash Lock p0 = 0x2"},
        {"flash erase inside a sector", ioctlCommand, frame(1, 0, 7, {0x1F0004}), 308,
         "Flash Erase of 0x1f0004"},
        {"guitar mode", ioctlCommand, frame(10, 6, 7, {1}), 28, "SetMode p0 = 0x1"},
        {"guitar charging", ioctlCommand, frame(10, 7, 9, {0x101, 1, 300}), 28,
         "SetCharging p0 = 0x101"},
        {"unlock mask", ioctlRequest, driverRequest(10, {0xFFFFFFFF, 0}), 64,
         "ChangeDriverFlags keeps 0xffffffff and sets 0x0"},
        {"surround mask", ioctlRequest, driverRequest(10, {0xFFFFFFFE, 2}), 64,
         "ChangeDriverFlags keeps 0xfffffffe and sets 0x2"},
        {"unused request word", ioctlRequest, driverRequest(3, {0, 0, 0, 0, 0, 1}), 64,
         "GetDriverInfo word 8 = 0x1"},
        {"argument past SetBufferSize's", ioctlRequest, driverRequest(9, {256, 1}), 64,
         "SetBufferSize word 4"},
        {"request status word", ioctlRequest, withWord(driverRequest(15), 0, 0x102), 64,
         "GetCoreAudioRate status word 0x102"},
        {"request sub-code", ioctlRequest, withWord(driverRequest(15), 1, 2), 64,
         "GetCoreAudioRate sub-code 2"},
        {"event log index", ioctlRequest, driverRequest(19, {16384}), 64,
         "ReadEventLogEntry index 16384"},
    };
    // A fresh handle per case keeps state a handle holds, such as the version word it has shown,
    // from reaching the next case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handle h(path(id));
        // The call must still be delivered; the bad value shows only among the violations.
        EXPECT_TRUE(h.call(c.code, c.input, c.outSize).delivered);
        expectViolations({c.violation});
    }
}

TEST_F(StrictTest, WhatTheClientsSendPasses)
{
    Handle h(path(id));
    const struct
    {
        std::uint32_t code;
        Bytes input;
        std::uint32_t outSize;
    } cases[] = {
        {ioctlCommand, frame(3, 0, 9, {0xFFFFFFFF, 44100, 0}), 28},
        {ioctlCommand, frame(3, 0, 9, {1, 0xFFFFFFFF, 0}), 28},
        {ioctlCommand, frame(3, 3, 8, {1, 0}), 28},
        {ioctlCommand, frame(3, 3, 8, {2, 0}), 28},
        {ioctlCommand, frame(3, 3, 8, {0, 2}), 28},
        {ioctlCommand, frame(3, 3, 8, {0x10000, 0}), 28},
        {ioctlCommand, frame(3, 3, 8, {0, 0x10000}), 28},
        {ioctlCommand, frame(0, 4, 22, {0xFFFFFFFF, 7, 7, 7}), 92}, // stale words are fine
        {ioctlCommand, frame(1, 5, 7, {0}), 308},
        {ioctlCommand, frame(1, 0, 7, {0x1F0000}), 308},
        {ioctlCommand, frame(10, 7, 9, {1, 1, 300}), 28},
        {ioctlRequest, driverRequest(10, {0xFFFFFFFF, 1}), 64},
        {ioctlRequest, driverRequest(10, {0xFFFFFFFE, 0}), 64},
        {ioctlRequest, driverRequest(10, {0xFFFFFFFF, 2}), 64},
        {ioctlRequest, driverRequest(10, {0xFFFFFFFD, 0}), 64},
        {ioctlRequest, driverRequest(19, {16383}), 64},
    };
    // All cases share one handle and together must leave no violation.
    for (const auto& c : cases)
        EXPECT_TRUE(h.call(c.code, c.input, c.outSize).delivered);
    expectViolations({});
}

TEST_F(StrictTest, FlashLockNeverGoesToADeviceWithADsp)
{
    Handle h(path(dspId));
    // The lock frame is delivered but flagged, since this device has a DSP.
    EXPECT_TRUE(h.command(frame(1, 5, 7, {1}), 308).delivered);
    expectViolations({"Flash Lock sent to a device with a DSP"});
}

// The version word tells the ASIO driver's frame (1) from a device object's (0).
TEST_F(StrictTest, VersionWordFollowsTheSender)
{
    // Word 2 is the version word, so setClock1 is setClock0 with it set to 1.
    const Bytes setClock1 = withWord(frame(3, 0, 9, {0xFFFFFFFF, 48000, 0}), 2, 1);
    const Bytes setClock0 = frame(3, 0, 9, {0xFFFFFFFF, 48000, 0});
    {
        // A device object opens its handle with MapStatisticsBlock.
        Handle h(path(id));
        // Request 7, which the log test shows as MapStatisticsBlock, marks this handle as a device
        // object's.
        h.request(7);
        h.command(setClock0, 28);
        h.command(setClock1, 28);
        expectViolations({"SetClock version word 0x1 from a device object, expected 0"});
    }
    {
        // The streaming client may set the clock before it maps its block: frames with
        // version 0 sent earlier on its handle count once it shows itself.
        Handle h(path(id));
        h.command(setClock0, 28);
        expectViolations({});
        // This request shows the handle as the streaming client's, so the earlier version-0 frame
        // now counts against it.
        h.call(ioctlRequest, withWord(driverRequest(1, {1}), 1, 2), 64);
        h.command(setClock1, 28);
        // This frame breaks the streaming client's rule on its own.
        h.command(setClock0, 28);
        h.request(2);
        expectViolations({"version word 0x0 on the streaming client's handle",
                          "SetClock version word 0x0 from the streaming client, expected 1"});
    }
    {
        // Output ready shows a streaming client too.
        Handle h(path(id));
        h.command(setClock0, 28);
        h.call(ioctlOutputReady, {}, 0);
        expectViolations({"version word 0x0 on the streaming client's handle"});
    }
    {
        // Anyone else keeps one version word.
        Handle h(path(id));
        h.command(setClock1, 28);
        h.command(setClock1, 28);
        h.command(setClock0, 28);
        h.command(withWord(setClock0, 2, 5), 28);
        // The two version-1 frames fix the handle at 1; the 0 and the 5 each break that, and the 5
        // is also out of range, giving three violations.
        expectViolations({"SetClock version word 0x0 after 0x1 on the same handle",
                          "SetClock version word 0x5, expected 0 or 1", "after 0x1"});
    }
}

TEST_F(StrictTest, RequestLogNamesTheSendingProcess)
{
    Handle h(path(id));
    // Two requests: log[0] is the mapping and log[1] the clock.
    h.request(7);
    h.command(frame(3, 0, 9, {0xFFFFFFFF, 44100, 0}), 28);
    const auto log = driver().requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].pid, ::getpid());
    char self[64] = {};
    FILE* comm = std::fopen("/proc/self/comm", "r");
    ASSERT_NE(comm, nullptr);
    ASSERT_NE(std::fgets(self, sizeof self, comm), nullptr);
    std::fclose(comm);
    std::string name = self;
    name.pop_back(); // its line feed
    EXPECT_EQ(log[1].process, name);

    // log 2 prints the last two entries, each headed by the process name and pid.
    const std::string text = driver().controlCommand("log 2");
    const std::string who = name + "[" + std::to_string(::getpid()) + "]";
    EXPECT_NE(text.find("\n" + who + " handle " + std::to_string(log[0].connection) + " device " +
                        std::to_string(id) + ": MapStatisticsBlock, status 0x0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(": SetClock (3.0) length 9 version 0 params 0xffffffff 0xac44 0x0, 40/28 bytes, "
                  "status 0x0 result 0"),
        std::string::npos)
        << text;
    EXPECT_EQ(driver().controlCommand("log 1").find("MapStatisticsBlock"), std::string::npos)
        << "only the last request";
}

TEST_F(StrictTest, ConnectionsBeyondTheLimitAreRefused)
{
    driver().setConnectionLimit(3);
    std::vector<std::unique_ptr<Handle>> handles;
    for (int i = 0; i < 3; ++i)
    {
        handles.push_back(std::make_unique<Handle>(path(id)));
        // Each of the three handles is shown to be served before the limit is tried.
        ASSERT_TRUE(handles.back()->request(15).succeeded) << "handle " << i;
    }
    EXPECT_EQ(driver().openConnections(), 3u);
    for (int i = 0; i < 2; ++i)
    {
        Handle refused(path(id));
        EXPECT_FALSE(refused.request(15).delivered) << "closed at once, not queued";
    }
    EXPECT_EQ(driver().openConnections(), 3u);

    // A closed connection frees its place.
    handles.erase(handles.begin());
    // The server closes the connection on its own thread, so the count is awaited before the next
    // handle.
    ASSERT_TRUE(driver().waitForOpenConnections(2, 10000));
    Handle next(path(id));
    EXPECT_TRUE(next.request(15).succeeded);
    for (const auto& h : handles)
        EXPECT_TRUE(h->request(15).succeeded) << "the others are still served";
}

TEST_F(StrictTest, ReplacedReplyComesBackCutToTheCallersBuffer)
{
    Handle h(path(id));
    sim::Fault f;
    f.kind = sim::Fault::Kind::replaceReply;
    f.target = sim::FaultTarget::hwCommand(3, 1);
    // 64 replacement bytes against the caller's 40-byte buffer.
    f.reply = Bytes(64, 0xAB);
    driver().injectFault(id, f);
    const Reply r = h.command(frame(3, 1, 6), 40);
    EXPECT_TRUE(r.succeeded);
    // Only the first 40 bytes come back.
    EXPECT_EQ(r.output, Bytes(40, 0xAB));
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).param(1), 48000u) << "for the next request only";
}

TEST(SimDriverStop, ReportsEveryDeviceRemoved)
{
    testsupport::TempDir dir;
    auto driver = std::make_unique<sim::SimDriver>(dir.path() + "/run");
    const sim::DeviceId a = driver->plug(*sim::findProfile("kestrane8"));
    const sim::DeviceId b = driver->plug(*sim::findProfile("vask4"));
    const std::string pathA = driver->interfacePath(a), pathB = driver->interfacePath(b);
    // Subscribed before the driver stops, so its removal events are received.
    EventClient events(dir.path() + "/run");
    ASSERT_TRUE(events.isOpen());

    // Destroying the driver removes every device, one event each, in plug order.
    driver.reset();
    std::vector<std::string> removed;
    Event e;
    while (events.next(e))
    {
        EXPECT_EQ(e.event, removeComplete);
        removed.push_back(e.name);
    }
    EXPECT_EQ(removed, (std::vector<std::string>{pathA, pathB}));
}

TEST(SimDriverFolder, RefusesAFolderOthersMayReach)
{
    testsupport::TempDir dir;
    const std::string shared = dir.path() + "/shared";
    // Made 0700 and then widened, so the mode does not depend on the umask.
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    try
    {
        sim::SimDriver driver(shared);
        ADD_FAILURE() << "a folder that others may enter was served";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("has mode 0755"), std::string::npos) << e.what();
    }
    struct stat st;
    ASSERT_EQ(::stat((shared).c_str(), &st), 0);
    // The refused folder gets no event socket.
    EXPECT_NE(::access((shared + "/events.sock").c_str(), F_OK), 0) << "nothing served there";

    // A new folder is made private.
    {
        sim::SimDriver driver(dir.path() + "/new/run");
        ASSERT_EQ(::stat((dir.path() + "/new/run").c_str(), &st), 0);
        // A folder the driver makes itself is private to its owner.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // Changing an owner needs root, so the foreign-owner case runs only then.
    if (::geteuid() == 0)
    {
        const std::string foreign = dir.path() + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(sim::SimDriver driver(foreign), std::runtime_error);
    }
    const std::string link = dir.path() + "/link";
    // A link to a good, private folder is still refused.
    ASSERT_EQ(::symlink((dir.path() + "/new/run").c_str(), link.c_str()), 0);
    EXPECT_THROW(sim::SimDriver driver(link), std::runtime_error) << "not through a link";
}

TEST(SimDriverFolder, NoFolderWithoutTheVariables)
{
    const char* names[] = {simwire::runtimeDirVariable, "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, bool>> saved;
    // Both variables are saved and cleared, so neither can stand in for the other.
    for (const char* n : names)
    {
        const char* v = std::getenv(n);
        saved.emplace_back(v != nullptr ? v : "", v != nullptr);
        ::unsetenv(n);
    }
    EXPECT_EQ(simwire::runtimeDir(), "");
    EXPECT_EQ(simwire::runtimePath(simwire::eventSocketName), "");
    EXPECT_EQ(simwire::classDir(simwire::runtimeDir(), "{x}"), "");
    EXPECT_EQ(simwire::connectTo(simwire::runtimePath(simwire::eventSocketName)), -1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(simwire::runtimeDir(), "/run/user/4242/zumo-simdriver");
    // Each variable is restored as found: set again, or left unset.
    for (std::size_t i = 0; i < 2; ++i)
        if (saved[i].second)
            ::setenv(names[i], saved[i].first.c_str(), 1);
        else
            ::unsetenv(names[i]);
}
} // namespace
