/*
 * Tests the message-window layer: posting and pumping messages, device-change notifications fed by
 * FakeEvents, and what happens when the owning thread ends. The record callback gets the Seen
 * vector as its window context and appends one entry per delivered message. For device-change
 * messages it also copies the record that lParam points to, because that record is only valid
 * during the call. Tests pump until the expected count arrives or pumpMessage returns false after
 * a close, and only then check the vector.
 */
#include "platform/MessageWindow.h"
#include "FakeDriver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

using namespace platform;
using namespace platformtest;

namespace
{
struct Seen
{
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
    // For WM_DEVICECHANGE: the record as the handler saw it.
    std::uint32_t recordSize = 0;
    std::uint32_t deviceType = 0;
    Guid classGuid{};
    std::string name;
    bool nameTerminatedInside = false;
};

// lParam carries a pointer to the device-interface record for WM_DEVICECHANGE; other messages are
// copied as they are.
void record(void* context, std::uint32_t message, WParam wParam, LParam lParam)
{
    Seen s{message, wParam, lParam};
    if (message == wmDeviceChange && lParam != 0)
    {
        const auto* r = reinterpret_cast<const DevBroadcastDeviceInterface*>(lParam);
        s.recordSize = r->size;
        s.deviceType = r->deviceType;
        s.classGuid = r->classGuid;
        s.name = r->name;
        // True when the name together with its terminating zero fits inside the size the record
        // claims.
        s.nameTerminatedInside =
            offsetof(DevBroadcastDeviceInterface, name) + s.name.size() + 1 <= r->size;
    }
    static_cast<std::vector<Seen>*>(context)->push_back(s);
}
} // namespace

TEST(MessageWindow, PostedMessagesArriveInOrderAndCloseEndsPumping)
{
    std::vector<Seen> seen;
    WindowHandle window = createMessageWindow("platform test window", record, &seen);
    ASSERT_NE(window, nullptr);

    // Posting happens on another thread while this thread pumps, so the test checks that order is
    // kept across threads.
    std::thread poster(
        [&]
        {
            EXPECT_TRUE(postMessage(window, wmUser + 1, 11, -11));
            EXPECT_TRUE(postMessage(window, wmUser + 2, 22, 22));
            EXPECT_TRUE(postMessage(window, wmClose, 0, 0));
        });
    int pumped = 0;
    // pumpMessage returns true for each delivered message, the close included, then false, so
    // three posts give pumped == 3.
    while (pumpMessage(window))
        ++pumped;
    poster.join();

    EXPECT_EQ(pumped, 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, wmUser + 1);
    EXPECT_EQ(seen[0].wParam, 11u);
    EXPECT_EQ(seen[0].lParam, -11);
    EXPECT_EQ(seen[1].message, wmUser + 2);
    EXPECT_EQ(seen[2].message, wmClose);
    // After the close has been pumped the handle is dead: posting and pumping both fail.
    EXPECT_FALSE(postMessage(window, wmUser, 0, 0)); // the window is gone
    EXPECT_FALSE(pumpMessage(window));

    // A new window of the same class gets a different handle.
    WindowHandle second = createMessageWindow("platform test window", record, &seen);
    EXPECT_NE(second, window);
    // The close is delivered once, with true; the next pump returns false.
    EXPECT_TRUE(postMessage(second, wmClose, 0, 0));
    EXPECT_TRUE(pumpMessage(second));
    EXPECT_FALSE(pumpMessage(second));
}

TEST(MessageWindow, DeviceChangeNotificationsOfTheRegisteredClass)
{
    TempRuntime runtime;
    FakeEvents events(runtime.path());
    std::vector<Seen> seen;
    WindowHandle window = createMessageWindow("platform notify window", record, &seen);
    ASSERT_NE(window, nullptr);
    NotificationHandle handle = registerDeviceInterfaceNotification(window, testClass());
    ASSERT_NE(handle, nullptr);
    // Registration connects a reader to the event socket; waiting for that client ensures the
    // events below are not sent before anyone listens.
    ASSERT_TRUE(events.waitForClients(1));

    std::string name = runtime.classFolder(testClass()) + "/dev-1";
    // An arrival for another class must never reach the window, so only two messages are expected.
    events.send(dbtDeviceArrival, otherClass(), "/elsewhere/x"); // filtered out
    events.send(dbtDeviceArrival, testClass(), name);
    events.send(dbtDeviceRemoveComplete, testClass(), "abc");
    // pumpMessage blocks until a message arrives, so the loop stops as soon as the two wanted ones
    // are in.
    while (seen.size() < 2 && pumpMessage(window))
    {
    }
    unregisterDeviceNotification(handle);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, wmDeviceChange);
    EXPECT_EQ(seen[0].wParam, dbtDeviceArrival);
    EXPECT_EQ(seen[0].deviceType, dbtDevtypDeviceInterface);
    EXPECT_EQ(seen[0].classGuid, testClass());
    EXPECT_EQ(seen[0].name, name);
    EXPECT_TRUE(seen[0].nameTerminatedInside);
    EXPECT_EQ(seen[0].recordSize % 4, 0u);
    EXPECT_EQ(seen[1].wParam, dbtDeviceRemoveComplete);
    EXPECT_EQ(seen[1].name, "abc");
    // The record for the three-letter name "abc" is 32 bytes long.
    EXPECT_EQ(seen[1].recordSize, 32u);

    // After unregistering nothing more arrives.
    events.send(dbtDeviceArrival, testClass(), name);
    EXPECT_TRUE(postMessage(window, wmClose, 0, 0));
    while (pumpMessage(window))
    {
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].message, wmClose);
}

TEST(MessageWindow, RegistrationFailsWithoutEventSocketOrWindow)
{
    TempRuntime runtime;
    std::vector<Seen> seen;
    WindowHandle window = createMessageWindow("platform notify window", record, &seen);
    // No event socket exists yet, so registration fails even for a live window.
    EXPECT_EQ(registerDeviceInterfaceNotification(window, testClass()), nullptr);
    FakeEvents events(runtime.path());
    // With the socket present, a null window is still refused.
    EXPECT_EQ(registerDeviceInterfaceNotification(nullptr, testClass()), nullptr);
    // Unregistering a null handle must return without effect.
    unregisterDeviceNotification(nullptr);
    postMessage(window, wmClose, 0, 0);
    while (pumpMessage(window))
    {
    }
}

TEST(MessageWindow, DriverGoneEndsReaderAndThreadEndDestroysItsWindow)
{
    TempRuntime runtime;
    std::vector<Seen> seen;
    WindowHandle window = nullptr;
    std::thread owner(
        [&]
        {
            window = createMessageWindow("platform notify window", record, &seen);
            NotificationHandle handle;
            {
                FakeEvents events(runtime.path());
                handle = registerDeviceInterfaceNotification(window, testClass());
                ASSERT_NE(handle, nullptr);
                ASSERT_TRUE(events.waitForClients(1));
                // This event may sit in the queue, but nothing ever pumps it.
                events.send(dbtDeviceArrival, testClass(), "maybe queued, never pumped");
            } // the driver goes away: the reader ends on its own
            unregisterDeviceNotification(handle);
            // Posting still works here because the window's thread is alive.
            EXPECT_TRUE(postMessage(window, wmUser, 0, 0));
        });
    owner.join();
    // As on Windows the window died with its thread; what was queued is freed (ASan).
    EXPECT_FALSE(postMessage(window, wmUser, 0, 0));
    EXPECT_TRUE(seen.empty());
}
