// The driver around the devices: interfaces in the runtime folder, events, faults, removal
// and the strict protocol check.
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include "BuildSettings.h"

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace simtest;

namespace
{
// Event codes the tests expect in Event::event when an interface is added and when it is removed.
constexpr std::uint32_t arrival = 0x8000, removeComplete = 0x8004;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file as bytes; a missing file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    // A folder that cannot be opened, as after the last interface is removed, gives an empty list.
    if (DIR* d = ::opendir(path.c_str()))
    {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // Sorted, so that tests can compare positions; InterfacesAppearInPlugOrderWithTheirValues
    // expects this order to match the plug order.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes poll()
{
    // The request the tests use as a poll; faults aimed at hwCommand(0, 1) hit it.
    return frame(0, 1, 6);
}

class DriverTest : public testsupport::SimDriverFixture
{
protected:
    // The folder that holds one entry per plugged interface.
    std::string classDir() const { return runtimeDir() + "/interfaces/" + guidText(); }
    static std::string guidText()
    {
        char text[40];
        const auto& d4 = buildsettings::interfaceGuidData4;
        // Builds the braced, lower-case 8-4-4-4-12 text from the build settings; its 38 characters
        // plus the terminator fit in 40.
        std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                      buildsettings::interfaceGuidData1, buildsettings::interfaceGuidData2,
                      buildsettings::interfaceGuidData3, d4[0], d4[1], d4[2], d4[3], d4[4], d4[5],
                      d4[6], d4[7]);
        return text;
    }
    std::uint32_t pollSize(sim::DeviceId d)
    {
        const auto& p = driver().device(d).profile();
        // Four bytes per physical output and input plus 64; a profile with 8 of each gives (8 + 8)
        // * 4 + 64 = 128. It reads the model through device(d), which keeps working after unplug.
        return (p.physicalOutputs + p.physicalInputs) * 4 + 64;
    }
};

TEST_F(DriverTest, InterfacesAppearInPlugOrderWithTheirValues)
{
    const sim::DeviceId a = plug("vask12");
    const sim::DeviceId b = plug("marrowick2");
    sim::SimDriver::PlugOptions named;
    named.uniqueName = "Studio B";
    named.uniqueId = 0x0A5E0100000000FFull;
    // The third device is plugged with its own name and id.
    const sim::DeviceId c = driver().plug(*sim::findProfile("ambrell"), named);

    const auto names = listDir(classDir());
    // Exactly three entries, so no temporary file stays behind.
    ASSERT_EQ(names.size(), 3u) << "no hidden leftovers";
    EXPECT_EQ(driver().devices(), (std::vector<sim::DeviceId>{a, b, c}));
    // The sorted names line up with the plug order.
    EXPECT_EQ(classDir() + "/" + names[0], driver().interfacePath(a));
    EXPECT_EQ(classDir() + "/" + names[1], driver().interfacePath(b));
    EXPECT_EQ(classDir() + "/" + names[2], driver().interfacePath(c));

    const std::string path = driver().interfacePath(c);
    // The capability file equals what encodeHwinfo gives for the profile and the id passed.
    EXPECT_EQ(readFile(path + "/hwinfo_caps"),
              sim::encodeHwinfo(*sim::findProfile("ambrell"), 0x0A5E0100000000FFull));
    // The name is stored with a terminating null byte.
    EXPECT_EQ(readFile(path + "/unique_name"), (Bytes{'S', 't', 'u', 'd', 'i', 'o', ' ', 'B', 0}));
    const Bytes defaultName = readFile(driver().interfacePath(a) + "/unique_name");
    ASSERT_FALSE(defaultName.empty());
    EXPECT_EQ(defaultName.back(), 0) << "registry strings carry their terminator";
    // A device plugged without a name gets a default one built from its profile; only its first
    // eight bytes are checked.
    EXPECT_EQ(std::string(defaultName.begin(), defaultName.begin() + 8), "Vask 12 ");

    sim::SimDriver::PlugOptions bare;
    // writeHwinfo false leaves out the capability file; rawUniqueName is written as given, here 64
    // bytes with no terminator added.
    bare.writeHwinfo = false;
    bare.rawUniqueName = Bytes(64, 'x');
    const sim::DeviceId d = driver().plug(*sim::findProfile("vask4"), bare);
    EXPECT_FALSE(exists(driver().interfacePath(d) + "/hwinfo_caps"));
    EXPECT_EQ(readFile(driver().interfacePath(d) + "/unique_name"), Bytes(64, 'x'));
}

TEST_F(DriverTest, EventsReachEveryConnectedClient)
{
    // Both clients connect before the plug, so each one gets the arrival event.
    EventClient first(runtimeDir()), second(runtimeDir());
    ASSERT_TRUE(first.isOpen() && second.isOpen());
    const sim::DeviceId id = plug("kestrane8");
    const std::string path = driver().interfacePath(id);

    for (EventClient* client : {&first, &second})
    {
        Event e;
        ASSERT_TRUE(client->next(e));
        EXPECT_EQ(e.event, arrival);
        EXPECT_EQ(e.name, path);
        std::uint32_t data1;
        // The first four GUID bytes are Data1 in host order; bytes 8 to 15 are Data4.
        std::memcpy(&data1, e.guid, 4);
        EXPECT_EQ(data1, buildsettings::interfaceGuidData1);
        EXPECT_EQ(0, std::memcmp(e.guid + 8, buildsettings::interfaceGuidData4, 8));
    }

    // sendEvent passes the name as given, here the path in upper case; unplug then sends
    // removeComplete with the original path. Only the first client is read from here on.
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    driver().sendEvent(id, 0x8001, upper);
    driver().unplug(id);
    Event e;
    ASSERT_TRUE(first.next(e));
    EXPECT_EQ(e.event, 0x8001u);
    EXPECT_EQ(e.name, upper);
    ASSERT_TRUE(first.next(e));
    EXPECT_EQ(e.event, removeComplete);
    EXPECT_EQ(e.name, path);
}

TEST_F(DriverTest, UnplugFailsOpenHandlesAndRemovesTheInterface)
{
    const sim::DeviceId id = plug("marrowick4");
    const std::string path = driver().interfacePath(id);
    Handle h(path);
    // The handle works before the unplug.
    ASSERT_TRUE(h.command(poll(), pollSize(id)).succeeded);
    driver().unplug(id);

    // An open handle's next command is not delivered once its device is gone; pollSize still works
    // because the model stays inspectable.
    EXPECT_FALSE(h.command(poll(), pollSize(id)).delivered);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(listDir(classDir()).empty());
    EXPECT_FALSE(Handle(path).isOpen());
    // The device leaves the list and its folder goes, yet device(id) still returns the model.
    EXPECT_TRUE(driver().devices().empty());
    EXPECT_EQ(driver().device(id).profile().key, "marrowick4") << "the model stays inspectable";
}

// The request held by a delay fault ends when its device goes, and fails. The device's
// record must outlive the wait: a model handed out keeps it anyway, one never handed out
// leaves only the request to keep it (AddressSanitizer sees the record freed under the wait).
TEST_F(DriverTest, UnplugWhileARequestIsInFlightFailsThatRequest)
{
    for (const bool handedOut : {false, true})
    {
        // handedOut decides whether device(id) was ever called before the unplug.
        SCOPED_TRACE(handedOut ? "model handed out" : "model never handed out");
        const sim::DeviceId id = plug("marrowick4");
        if (handedOut)
            driver().device(id);
        const sim::Profile& profile = *sim::findProfile("marrowick4");
        // The size is computed from the profile rather than by pollSize, which would call
        // device(id) and so hand the model out in the case that must not.
        const std::uint32_t size = (profile.physicalOutputs + profile.physicalInputs) * 4 + 64;
        sim::Fault slow;
        slow.kind = sim::Fault::Kind::delay;
        // Far longer than the test runs, so the delay can end only through the unplug.
        slow.value = 600000; // ends when the device goes
        slow.target = sim::FaultTarget::hwCommand(0, 1);
        driver().injectFault(id, slow);
        // Starts true, so a false can only come from the finished call.
        std::atomic<bool> answered{true};
        Handle h(driver().interfacePath(id));
        std::thread caller([&] { answered = h.command(poll(), size).delivered; });
        // The unplug waits until the driver holds the request, so it lands during the delay.
        EXPECT_TRUE(driver().waitForHeldRequests(1, 60000));
        driver().unplug(id);
        caller.join();
        EXPECT_FALSE(answered);
        // The request's connection ends once the request is done with the record.
        EXPECT_TRUE(driver().waitForOpenConnections(0, 60000));
        // The record may be checked only once the request's connection has ended; without a
        // handed-out model nothing keeps the record after that, and device(id) throws.
        if (handedOut)
            EXPECT_EQ(driver().device(id).profile().key, "marrowick4");
        else
            EXPECT_THROW(driver().device(id), std::out_of_range);
    }
}

TEST_F(DriverTest, RequestsOnDifferentConnectionsRunInParallel)
{
    const sim::DeviceId id = plug("marrowick4");
    sim::Fault slow;
    slow.kind = sim::Fault::Kind::delay;
    // A 1000 ms delay on the poll only.
    slow.value = 1000;
    slow.target = sim::FaultTarget::hwCommand(0, 1);
    driver().injectFault(id, slow);
    Handle slowHandle(driver().interfacePath(id)), fastHandle(driver().interfacePath(id));
    Reply slowReply;
    std::thread caller([&] { slowReply = slowHandle.command(poll(), pollSize(id)); });
    int answeredMeanwhile = 0;
    // The fast handle keeps sending until the driver reports two requests running at once; every
    // answer counted arrives while the poll is still held.
    while (driver().overlappingRequests() == 0)
    {
        ASSERT_TRUE(fastHandle.command(frame(3, 1, 6), 40).succeeded);
        ++answeredMeanwhile;
    }
    caller.join();
    EXPECT_TRUE(slowReply.succeeded);
    EXPECT_GE(answeredMeanwhile, 1);
    // The last logged request is a command.
    EXPECT_EQ(driver().requestLog().back().controlCode, ioctlCommand);
}

struct FaultCase
{
    const char* name;
    sim::Fault::Kind kind;
    std::uint32_t value;
    bool succeeded;
    std::uint32_t status, result, returned; // returned 0: the full reply
};

TEST_F(DriverTest, EachFaultKindShapesTheAnswer)
{
    using K = sim::Fault::Kind;
    const sim::DeviceId id = plug("marrowick2");
    const std::uint32_t full = pollSize(id);
    // callFails is checked only for failing; the status faults set the status with result 0, the
    // device faults set the result, deviceBusy giving 12, and shortReply cuts the reply to value
    // bytes.
    const FaultCase cases[] = {
        {"call fails", K::callFails, 0, false, 0, 0, 0},
        {"driver timeout", K::driverTimeout, 0, true, 0x102, 0, 0},
        {"driver busy", K::driverBusy, 0, true, 0xC0120090, 0, 0},
        {"other status", K::otherStatus, 7, true, 7, 0, 0},
        {"device busy", K::deviceBusy, 0, true, 0, 12, 0},
        {"device refusal", K::deviceRefusal, 5, true, 0, 5, 0},
        {"short reply", K::shortReply, 10, true, 0, 0, 10},
    };
    Handle h(driver().interfacePath(id));
    // A poll status of 5 shows in param(0) of any poll that actually ran.
    driver().device(id).setPollStatus(0x5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::Fault f;
        f.kind = c.kind;
        f.value = c.value;
        driver().injectFault(id, f);
        const Reply r = h.command(poll(), full);
        ASSERT_TRUE(r.delivered);
        EXPECT_EQ(r.succeeded, c.succeeded);
        if (!c.succeeded)
            continue;
        EXPECT_EQ(r.output.size(), c.returned != 0 ? c.returned : full);
        if (c.returned == 0)
        {
            EXPECT_EQ(r.status(), c.status);
            EXPECT_EQ(r.result(), c.result);
            // A failed command is not executed, so it carries no values.
            EXPECT_EQ(r.param(0), c.status == 0 && c.result == 0 ? 0x5u : 0u);
        }
        // Only the next request was hit.
        const Reply after = h.command(poll(), full);
        // With no count given, a fault hits one request only, so the next poll is clean.
        EXPECT_EQ(after.status(), 0u);
        EXPECT_EQ(after.result(), 0u);
        EXPECT_EQ(after.param(0), 0x5u);
    }
}

TEST_F(DriverTest, FaultsHitOnlyTheirTargetsAndCounts)
{
    const sim::DeviceId id = plug("marrowick2");
    Handle h(driver().interfacePath(id));
    sim::Fault refuse;
    refuse.kind = sim::Fault::Kind::deviceRefusal;
    refuse.value = 3;
    // Two hits on command 3.1.
    refuse.count = 2;
    refuse.target = sim::FaultTarget::hwCommand(3, 1);
    driver().injectFault(id, refuse);
    sim::Fault busy;
    busy.kind = sim::Fault::Kind::driverBusy;
    // The busy fault targets driver request 3 and, with no count, hits once.
    busy.target = sim::FaultTarget::request(3);
    driver().injectFault(id, busy);

    // Command 3.4 and request 15 miss both faults; request 3 is busy once and then clean; command
    // 3.1 is refused twice with result 3 and then answers 0.
    EXPECT_EQ(h.command(frame(3, 4, 6), 32).result(), 0u) << "another command";
    EXPECT_EQ(h.request(15).status(), 0u) << "another request";
    EXPECT_EQ(h.request(3).status(), 0xC0120090u);
    EXPECT_EQ(h.request(3).status(), 0u);
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).result(), 3u);
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).result(), 3u);
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).result(), 0u);

    // A control-code fault; a device fault never hits a driver request.
    sim::Fault version;
    version.kind = sim::Fault::Kind::callFails;
    // Aimed at one control code: the version call below fails, while request 3 and the command are
    // not hit by it.
    version.target = sim::FaultTarget::control(0x1D2000);
    driver().injectFault(id, version);
    sim::Fault deviceOnly;
    deviceOnly.kind = sim::Fault::Kind::deviceBusy;
    // A fault with no target hits the device command, with the result 12 that deviceBusy gives,
    // but not the driver request.
    driver().injectFault(id, deviceOnly);
    EXPECT_TRUE(h.request(3).succeeded);
    EXPECT_FALSE(h.call(ioctlVersion, {}, 4).succeeded);
    EXPECT_EQ(h.command(frame(3, 4, 6), 32).result(), 12u);

    // Unlimited until cleared.
    sim::Fault always;
    always.kind = sim::Fault::Kind::callFails;
    // A count of -1 never runs out; clearFaults removes the fault.
    always.count = -1;
    driver().injectFault(id, always);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(h.command(frame(3, 4, 6), 32).succeeded);
    driver().clearFaults(id);
    EXPECT_TRUE(h.command(frame(3, 4, 6), 32).succeeded);
}

TEST_F(DriverTest, TimedFaultsLapse)
{
    const sim::DeviceId id = plug("marrowick2");
    Handle h(driver().interfacePath(id));
    sim::Fault f;
    f.kind = sim::Fault::Kind::driverTimeout;
    // While its duration lasts the fault hits every request, though no count was set.
    f.durationMs = 60000;
    driver().injectFault(id, f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.command(frame(3, 4, 6), 32).status(), 0x102u) << "not limited by a count";
    driver().clearFaults(id);

    // A 1 ms fault has lapsed after the 20 ms sleep, so the command gets status 0.
    f.durationMs = 1;
    driver().injectFault(id, f);
    // The passage of time is what is tested here; there is nothing to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(h.command(frame(3, 4, 6), 32).status(), 0u);
}

TEST_F(DriverTest, FewerWordsFaultShortensSessionBlocks)
{
    const sim::DeviceId id = plug("marrowick2");
    Handle h(driver().interfacePath(id));
    sim::Fault f;
    f.kind = sim::Fault::Kind::fewerWords;
    // A fault of 0 words for two hits.
    f.value = 0;
    f.count = 2;
    driver().injectFault(id, f);
    // Command 3.1 is not a session block read and does not use up the count, since both reads
    // below are still hit.
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).result(), 0u) << "not a session block read";
    // A session block read of 64 words answers 0 words in param(1) while the fault lasts.
    EXPECT_EQ(h.command(frame(0, 3, 8, {0, 64}), 292).param(1), 0u);
    EXPECT_EQ(h.command(frame(0, 3, 8, {0, 64}), 292).param(1), 0u);
    const Reply r = h.command(frame(0, 3, 8, {0, 64}), 292);
    // The third read is past the count and gets all 64 words.
    EXPECT_EQ(r.param(1), 64u);
    EXPECT_EQ(r.param(2), 3348u);
}

TEST_F(DriverTest, UnplugFaultMakesTheDeviceVanishMidRequest)
{
    const sim::DeviceId id = plug("kestrane8");
    const std::string path = driver().interfacePath(id);
    EventClient events(runtimeDir());
    Handle h(path), other(path);
    sim::Fault f;
    f.kind = sim::Fault::Kind::unplug;
    // An unplug fault on the poll command.
    f.target = sim::FaultTarget::hwCommand(0, 1);
    driver().injectFault(id, f);
    // The other handle's command is not the target, so it works before the fault fires.
    EXPECT_TRUE(other.command(frame(3, 1, 6), 40).succeeded);

    // The targeted poll makes the device vanish: the request is not delivered, the folder goes,
    // every handle fails, and clients get removeComplete with the path.
    EXPECT_FALSE(h.command(poll(), pollSize(id)).delivered);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(other.command(frame(3, 1, 6), 40).delivered) << "every handle of it fails";
    Event e;
    ASSERT_TRUE(events.next(e));
    EXPECT_EQ(e.event, removeComplete);
    EXPECT_EQ(e.name, path);
    const auto log = driver().requestLog();
    ASSERT_FALSE(log.empty());
    // The request that set off the unplug is logged as failed.
    EXPECT_FALSE(log.back().succeeded);
}

TEST_F(DriverTest, RequestLogKeepsExactBytes)
{
    const sim::DeviceId id = plug("marrowick2");
    Handle a(driver().interfacePath(id)), b(driver().interfacePath(id));
    // The log must keep this exact input, along with the size asked for and the output.
    const Bytes request = frame(4, 0, 8, {1, 0x00800000});
    a.command(request, 36);
    b.request(3);
    const auto log = driver().requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].device, id);
    EXPECT_EQ(log[0].controlCode, ioctlCommand);
    EXPECT_EQ(log[0].input, request);
    EXPECT_EQ(log[0].outSize, 36u);
    EXPECT_TRUE(log[0].succeeded);
    EXPECT_EQ(log[0].output.size(), 36u);
    // inputWord reads from the logged bytes: word 8 of the command is 0x00800000, word 2 of the
    // driver request is 3.
    EXPECT_EQ(log[0].inputWord(8), 0x00800000u);
    EXPECT_EQ(log[1].inputWord(2), 3u);
    // Two handles show up in the log as two connections.
    EXPECT_NE(log[0].connection, log[1].connection);
    driver().clearRequestLog();
    EXPECT_TRUE(driver().requestLog().empty());
}

TEST_F(DriverTest, StrictModeFlagsDeparturesFromTheProtocolSizes)
{
    const sim::DeviceId id = plug("marrowick2");
    Handle h(driver().interfacePath(id));
    // The three commands whose sizes do not follow the length rule are no departure.
    std::vector<std::uint32_t> write{0x8000, 20};
    // The write carries 0x8000, the count 20 and 20 further words of all ones, 22 words in all.
    write.resize(22, 0xFFFFFFFF);
    h.command(frame(1, 2, 72, write, 36 + 4 * 20), 308);
    h.command(frame(1, 3, 8, {}, 28), 308);
    h.command(frame(9, 7, 76, {}, 308), 308);
    // These three sizes pass the strict check.
    EXPECT_TRUE(driver().violations().empty());

    // Each entry breaks one size rule: a length word of 7, a 32-byte request, a 28-byte reply
    // buffer, a write of 2 words with length 22, and a driver request with a 60-byte reply.
    const struct
    {
        const char* name;
        Bytes request;
        std::uint32_t outSize;
    } departures[] = {
        {"length word", frame(4, 1, 7, {0}, 36), 36},
        {"request size", frame(4, 1, 8, {0}, 32), 36},
        {"reply size", frame(3, 1, 6), 28},
        {"write length", frame(1, 2, 22, {0x8000, 2, 0, 0}, 44), 308},
        {"driver request size", driverRequest(3, {}), 60},
    };
    for (const auto& d : departures)
    {
        SCOPED_TRACE(d.name);
        driver().clearViolations();
        // A 64-byte request is sent as a driver request, any other as a command.
        const std::uint32_t code = d.request.size() == 64 ? ioctlRequest : ioctlCommand;
        const Reply r = h.call(code, d.request, d.outSize);
        // Each departure is recorded exactly once.
        EXPECT_EQ(driver().violations().size(), 1u);
        // A reply larger than the buffer is cut to it.
        EXPECT_LE(r.output.size(), d.outSize);
    }
    // A 32-byte buffer for a reply that takes 40 is cut to 32 bytes, and param(0) reads 0.
    const Reply cut = h.command(frame(3, 1, 6), 32);
    EXPECT_EQ(cut.output.size(), 32u);
    EXPECT_EQ(cut.param(0), 0u);
    // The cut reply is itself a departure, so the record is cleared before strict is turned off.
    driver().clearViolations();

    driver().setStrict(false);
    // The same length-word departure is no longer recorded.
    h.command(frame(4, 1, 7, {0}, 36), 36);
    EXPECT_TRUE(driver().violations().empty());
}

TEST_F(DriverTest, ControlCommandsDriveTheSameDriver)
{
    std::string reply = driver().controlCommand("plug vask4 name=Desk uid=0a5e030000000042 quiet");
    ASSERT_EQ(reply.rfind("ok 1 ", 0), 0u) << reply;
    // Here the answer has no trailing line feed, so the path is everything after "ok 1 ".
    const std::string path = reply.substr(5);
    EXPECT_EQ(path, driver().interfacePath(1));
    EXPECT_EQ(readFile(path + "/unique_name"), (Bytes{'D', 'e', 's', 'k', 0}));
    EXPECT_EQ(driver().controlCommand("list"), "ok\n1 vask4 " + path);

    // meter sets output 2 to 0x40000000, status sets the poll status word, and the fault refuses
    // command 3.1 once with result 9.
    EXPECT_EQ(driver().controlCommand("meter 1 out 2 0x40000000"), "ok");
    EXPECT_EQ(driver().controlCommand("status 1 20000100"), "ok");
    EXPECT_EQ(driver().controlCommand("fault 1 refuse value=9 target=command:3.1 count=1"), "ok");
    Handle h(path);
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).result(), 9u);
    const Reply p = h.command(poll(), pollSize(1));
    EXPECT_EQ(p.param(0), 0x20000100u);
    // Output meter 2 shows in word 16 + 2 of the poll reply.
    EXPECT_EQ(word(p.output, 16 + 2), 0x40000000u);

    // Words separated by line feeds keep their spaces.
    reply = driver().controlCommand("plug\nmarrowick2\nname=Live Room\n");
    // "Live Room" is 9 characters, 10 bytes with the terminator, so the blank survived.
    ASSERT_EQ(reply.rfind("ok 2 ", 0), 0u) << reply;
    EXPECT_EQ(readFile(driver().interfacePath(2) + "/unique_name").size(), 10u);

    // An unknown profile, device and fault kind, a bad meter number, an unknown command and an
    // empty command each answer with "error".
    for (const char* bad :
         {"plug nosuch", "unplug 99", "fault 1 nosuch", "meter 1 out x 1", "frobnicate", ""})
        EXPECT_EQ(driver().controlCommand(bad).rfind("error", 0), 0u) << bad;
    EXPECT_EQ(driver().controlCommand("unplug 1 quiet"), "ok");
    // Only device 2 is left.
    EXPECT_EQ(driver().devices(), (std::vector<sim::DeviceId>{2}));
}

// Every number of every command: too large for its type or for any, signed where it may not
// be, not only digits, empty, or no number at all, it is named in the answer and nothing
// happens. Words that end with line feeds keep blanks and empty words in place.
TEST_F(DriverTest, ControlCommandsRefuseBadNumbers)
{
    ASSERT_EQ(driver().controlCommand("plug vask4 quiet").rfind("ok 1 ", 0), 0u);
    // A snapshot, so it can be shown later that no window was changed.
    const std::string windowsBefore = driver().controlCommand("os-list");
    // Twenty digits.
    const std::string huge = "99999999999999999999"; // beyond 64 bits
    const struct
    {
        std::string command;
        std::string number;
    } cases[] = {
        {"log " + huge, huge},
        {"log 4294967296", "4294967296"},
        {"log -1", "-1"},
        {"log many", "many"},
        {"unplug " + huge, huge},
        {"meter 1 out 0 " + huge, huge},
        {"meter 1 in " + huge + " 1", huge},
        {"status 1 fffffffffffffffffffff", "fffffffffffffffffffff"},
        {"status 1 1ffffffff", "1ffffffff"},
        {"status 1 -3", "-3"},
        {"fault 1 busy count=" + huge, huge},
        {"fault 1 busy count=2147483648", "2147483648"},
        {"fault 1 busy value=" + huge, huge},
        {"fault 1 busy ms=" + huge, huge},
        {"fault 1 busy target=request:" + huge, huge},
        {"fault 1 busy target=command:3." + huge, huge},
        {"fault 1 busy target=ioctl:1d20041d2004", "0x1d20041d2004"},
        {"plug vask4 uid=1" + huge, "1" + huge},
        {"plug vask4 uid=-1", "-1"},
        {"os-volume 1 2 1e99", "1e99"},
        {"os-volume 1 2 loud", "loud"},
        {"os-mute 1 " + huge + " 1", huge},
        {"os-endpoint " + huge + " enable", huge},
        {"os-foreign endpoint Speakers channels=" + huge, huge},
        // Blanks, signs and empty words, which the library's conversions would let through.
        {"unplug\n 1\n", " 1"},
        {"unplug\n\t1\n", "\t1"},
        {"unplug +1", "+1"},
        {"unplug\n\n1\n", ""},
        {"unplug\n\n", ""},
        {"log +5", "+5"},
        {"meter\n1\nout\n\n0\n1\n", ""},
        {"meter 1 out 0 +1", "+1"},
        {"meter 1 out 0 0x", "0x"},
        {"meter 1 out 0 0x+1", "0x+1"},
        {"meter 1 out 0 0x0x1", "0x0x1"},
        {"status 1 +ff", "+ff"},
        {"status\n1\n ff\n", " ff"},
        {"status\n1\n\n", ""},
        {"fault 1 busy count=", ""},
        {"fault 1 busy count=+2", "+2"},
        {"fault 1 busy count=--1", "--1"},
        {"fault 1 busy count=-+1", "-+1"},
        {"fault\n1\nbusy\ncount= 2\n", " 2"},
        {"fault 1 busy value=+1", "+1"},
        {"fault 1 busy target=request:+3", "+3"},
        {"fault 1 busy target=ioctl:+1d2004", "0x+1d2004"},
        {"plug vask4 uid=+1", "+1"},
        {"plug\nvask4\nuid= 1\n", " 1"},
        {"os-mute 1 2 nan", "nan"},
        {"os-mute 1 2 1e20", "1e20"},
        {"os-mute 1 2 0.5", "0.5"},
        {"os-mute 1 2 2", "2"},
        {"os-mute 1 2 -1", "-1"},
        {"os-mute 1 2 0x1", "0x1"},
        {"os-mute\n1\n2\n\n", ""},
        {"os-volume 1 2 nan", "nan"},
        {"os-volume 1 2 -nan", "-nan"},
        {"os-volume 1 2 inf", "inf"},
        {"os-volume 1 2 -infinity", "-infinity"},
        {"os-volume 1 2 +3", "+3"},
        {"os-volume 1 2 0x1p3", "0x1p3"},
        {"os-volume 1 2 -12dB", "-12dB"},
        {"os-volume\n1\n2\n -12\n", " -12"},
        {"os-volume\n1\n2\n\n", ""},
        {"os-volume 1 +2 -12", "+2"},
        {"os-endpoint +1 enable", "+1"},
    };
    // Each answer names the offending word as written, except the ioctl target, which is named
    // with 0x before it.
    for (const auto& c : cases)
        EXPECT_EQ(driver().controlCommand(c.command), "error bad number " + c.number) << c.command;
    // Nothing was plugged, set or injected.
    EXPECT_EQ(driver().devices(), (std::vector<sim::DeviceId>{1}));
    // Nothing changed: still device 1, the same windows list, and a poll shows status 0 and no
    // fault.
    EXPECT_EQ(driver().controlCommand("os-list"), windowsBefore);
    Handle h(driver().interfacePath(1));
    const Reply p = h.command(poll(), pollSize(1));
    ASSERT_TRUE(p.succeeded);
    EXPECT_EQ(p.status(), 0u);
    EXPECT_EQ(p.param(0), 0u);
    // An id past any device's is no device, not a bad number.
    EXPECT_EQ(driver().controlCommand("unplug 4294967295"), "error no simulated device 4294967295");
    // Digits are decimal unless the word starts with 0x, a leading 0 included.
    EXPECT_EQ(driver().controlCommand("unplug 010"), "error no simulated device 10");
    // 4294967295 parses but names no device; 010 is read as ten, 0x10 as sixteen.
    EXPECT_EQ(driver().controlCommand("unplug 0x10"), "error no simulated device 16");
    // An empty option word is refused too, and leaves the device plugged.
    EXPECT_EQ(driver().controlCommand("unplug\n1\n\n"), "error empty word");
    // A trailing empty word is refused as such, a leading one as an empty command, and the device
    // stays plugged.
    EXPECT_EQ(driver().controlCommand("\nunplug\n1\n"), "error empty command");
    EXPECT_EQ(driver().devices(), (std::vector<sim::DeviceId>{1}));
    // The numbers that are well formed still pass.
    EXPECT_EQ(driver().controlCommand("fault\n1\nbusy\ncount=-1\n"), "ok");
    // count=-1, a well-formed negative, is accepted; clear-faults removes that fault so it does
    // not disturb the requests below.
    EXPECT_EQ(driver().controlCommand("clear-faults 1"), "ok");
    EXPECT_EQ(driver().controlCommand("os-volume 1 1 -12.5"), "ok");
    EXPECT_EQ(driver().controlCommand("os-mute 1 1 1"), "ok");
    // The accepted volume and mute change the windows list.
    EXPECT_NE(driver().controlCommand("os-list"), windowsBefore);
}

// A word a command does not take, after its positional words or among its options, is
// named in the answer, an empty one too, and nothing happens; strict takes only on and off.
TEST_F(DriverTest, ControlCommandsRefuseExtraWords)
{
    ASSERT_EQ(driver().controlCommand("plug vask4 quiet").rfind("ok 1 ", 0), 0u);
    const std::string path = driver().interfacePath(1);
    EventClient events(runtimeDir());
    // An unlimited refusal of command 3.1, strict on, and snapshots of dump, hwinfo and windows,
    // so that any change a refused command made would show below.
    sim::Fault refuse;
    refuse.kind = sim::Fault::Kind::deviceRefusal;
    refuse.value = 9;
    refuse.target = sim::FaultTarget::hwCommand(3, 1);
    refuse.count = -1;
    driver().injectFault(1, refuse);
    driver().setStrict(true);
    const std::string windowsBefore = driver().controlCommand("os-list");
    const std::string dumpBefore = driver().controlCommand("dump 1");
    const auto hwinfoBefore = driver().sharedDevice(1)->hwinfo();

    const struct
    {
        std::string command;
        std::string answer;
    } cases[] = {
        {"help junk", "error unexpected word junk"},
        {"list junk", "error unexpected word junk"},
        {"profiles junk", "error unexpected word junk"},
        {"violations junk", "error unexpected word junk"},
        {"os-list junk", "error unexpected word junk"},
        {"quit junk", "error unexpected word junk"},
        {"log 5 junk", "error unexpected word junk"},
        {"dump 1 junk", "error unexpected word junk"},
        {"plug vask4 junk", "error unexpected word junk"},
        {"plug vask4 quiet junk=1", "error unexpected word junk=1"},
        {"plug vask4 quiet=1", "error unexpected word quiet=1"},
        {"plug vask4 name", "error unexpected word name"},
        {"firmware 1 arm=2.9.0 quiet", "error unexpected word quiet"},
        {"firmware 1 arm=2.9.0 name=x", "error unexpected word name=x"},
        {"unplug 1 junk", "error unexpected word junk"},
        {"unplug 1 quiet junk", "error unexpected word junk"},
        {"event 1 arrival junk", "error unexpected word junk"},
        {"event 1 arrival name=x uid=1", "error unexpected word uid=1"},
        {"meter 1 out 0 5 junk", "error unexpected word junk"},
        {"meter 1 in 0 5 6", "error unexpected word 6"},
        {"status 1 ff junk", "error unexpected word junk"},
        {"fault 1 busy junk", "error unexpected word junk"},
        {"fault 1 busy count=1 quiet", "error unexpected word quiet"},
        {"fault 1 busy count=1 name=x", "error unexpected word name=x"},
        {"clear-faults 1 junk", "error unexpected word junk"},
        {"strict off junk", "error unexpected word junk"},
        {"os-volume 1 1 -12 junk", "error unexpected word junk"},
        {"os-mute 1 1 1 junk", "error unexpected word junk"},
        {"os-endpoint 1 disable junk", "error unexpected word junk"},
        {"os-foreign endpoint Speakers junk", "error unexpected word junk"},
        {"os-foreign endpoint Speakers channels=2 quiet", "error unexpected word quiet"},
        // A trailing empty word, as a script that ends a list with a line feed too many sends.
        {"meter\n1\nout\n0\n5\n\n", "error empty word"},
        {"status\n1\nff\n\n", "error empty word"},
        {"strict\noff\n\n", "error empty word"},
        {"plug\nvask4\nquiet\n\n", "error empty word"},
        {"clear-faults\n1\n\n", "error empty word"},
        {"os-mute\n1\n1\n1\n\n", "error empty word"},
        {"list\n\n", "error empty word"},
        {"quit\n\n", "error empty word"},
        // strict: nothing but on and off.
        {"strict yes", "error strict on|off"},
        {"strict 1", "error strict on|off"},
        {"strict 0", "error strict on|off"},
        {"strict ON", "error strict on|off"},
        {"strict\n\n", "error strict on|off"},
    };
    // Each answer names the first word the command does not take, or reports the empty word.
    for (const auto& c : cases)
        EXPECT_EQ(driver().controlCommand(c.command), c.answer) << c.command;

    // Nothing was plugged, unplugged, set, injected, cleared or sent, and strict is still on.
    EXPECT_EQ(driver().devices(), (std::vector<sim::DeviceId>{1}));
    EXPECT_EQ(driver().controlCommand("dump 1"), dumpBefore);
    EXPECT_EQ(driver().sharedDevice(1)->hwinfo(), hwinfoBefore);
    EXPECT_EQ(driver().controlCommand("os-list"), windowsBefore);
    Handle h(path);
    // The unlimited refusal is still in force.
    EXPECT_EQ(h.command(frame(3, 1, 6), 40).result(), 9u) << "the fault is still there";
    const Reply p = h.command(poll(), pollSize(1));
    ASSERT_TRUE(p.succeeded);
    // Status 0 shows that no busy fault was injected.
    EXPECT_EQ(p.status(), 0u) << "no fault was added";
    EXPECT_TRUE(driver().violations().empty());
    // A length word of 7 is a departure, so a recorded violation proves strict is still on.
    h.command(frame(4, 1, 7, {0}, 36), 36);
    EXPECT_FALSE(driver().violations().empty()) << "strict is still on";
    driver().clearViolations();
    // The marker is the first event the client sees, so none of the refused commands sent one.
    EXPECT_EQ(driver().controlCommand("event 1 query-remove name=marker"), "ok");
    Event e;
    ASSERT_TRUE(events.next(e));
    EXPECT_EQ(e.name, "marker") << "the first event sent";

    // What each command takes stays valid, the optional words included.
    for (const char* good : {"strict off", "strict on", "log", "log 1", "meter\n1\nout\n0\n5\n",
                             "fault 1 busy value=1 target=any count=1 ms=60000", "clear-faults 1",
                             "firmware 1 arm=5.7.3 dsp=1.0.0 fpga=1.0.0", "event 1 arrival name=x",
                             "os-foreign mixer Line channels=2",
                             "plug vask4 name=a uid=42 arm=5.7.3 quiet quiet", "unplug 2 quiet"})
        EXPECT_EQ(driver().controlCommand(good).rfind("ok", 0), 0u) << good;
}
} // namespace

namespace
{
// The runtime folder is refused where another user could swap it: under a parent that
// others may write without the sticky bit, or that belongs to someone else.
TEST(RuntimeFolder, RefusedUnderAParentOthersMayChange)
{
    // A parent mode, whether the parent is given to user 65534, and the expected refusal text.
    struct Case
    {
        const char* what;
        mode_t mode;
        bool foreignOwner;
        const char* refusal; // null: served
    } cases[] = {
        {"private parent", 0700, false, nullptr},
        {"parent others may read", 0755, false, nullptr},
        {"shared sticky parent", 01777, false, nullptr},
        {"parent others may write", 0777, false, "has mode 0777: other users may replace"},
        {"parent the group may write", 0775, false, "has mode 0775: other users may replace"},
        {"another user's parent", 0755, true, "belongs to user 65534, neither this user nor root"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        testsupport::TempDir temp;
        const std::string parent = temp.path() + "/parent";
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
        // Giving the folder away needs root; otherwise the case is skipped.
        if (c.foreignOwner && ::chown(parent.c_str(), 65534, 65534) != 0)
        {
            std::printf("skipped \"%s\": only root can give the folder away\n", c.what);
            continue;
        }
        const std::string runtime = parent + "/run";
        std::string refusal;
        try
        {
            // The constructor throws runtime_error on refusal; a driver that is served is
            // destroyed at the end of the try block.
            sim::SimDriver driver(runtime);
        }
        catch (const std::runtime_error& e)
        {
            refusal = e.what();
        }
        if (c.refusal == nullptr)
        {
            EXPECT_EQ(refusal, "");
            continue;
        }
        // Each refusal names either the mode or the owner; for a parent never given away, the
        // chown back below changes nothing.
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        // Refused before anything is served from it.
        EXPECT_FALSE(exists(runtime + "/control.sock"));
        // Back to this user, so that the temp folder can be removed.
        EXPECT_EQ(::chown(parent.c_str(), ::geteuid(), ::getegid()), 0);
    }
}
} // namespace
