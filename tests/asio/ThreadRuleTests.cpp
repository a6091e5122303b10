// The ASIO thread's entry points check their caller: the driver's own thread passes, a
// host thread that calls a period pass while the ASIO thread runs is reported.
#include "asio/AsioStream.h"
#include "asio/AsioThread.h"
#include "asio/AsioZumo.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using asio::AsioLong;

// Guards the recorded names, since violations may be reported from the test's own thread and from
// the thread it starts.
std::mutex violationsLock;
std::vector<std::string> violations;

// The violation handler installed for each test: it keeps the name of the entry point that was
// reported, such as "readInputs".
void recordViolation(const char* where)
{
    const std::lock_guard<std::mutex> l(violationsLock);
    violations.emplace_back(where);
}

std::vector<std::string> recordedViolations()
{
    // Returns a copy taken under the lock, so callers compare it without holding the lock.
    const std::lock_guard<std::mutex> l(violationsLock);
    return violations;
}

class ThreadRuleTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        // Cleared before the handler goes in, so each test sees only its own reports; TearDown
        // removes the handler before the fixture ends.
        violations.clear();
        asio::asiothread::setViolationHandler(recordViolation);
    }
    void TearDown() override
    {
        asio::asiothread::setViolationHandler(nullptr);
        AsioFixture::TearDown();
    }
};

TEST_F(ThreadRuleTest, AnInputPassOffTheRunningAsioThreadIsReported)
{
    if (!asio::asiothread::periodChecks)
        GTEST_SKIP() << "the period's checks are compiled into debug and sanitizer builds only";
    plug("marrowick4");
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    ASSERT_EQ(list.count(), 1u);
    bool hostFlag = false;
    asio::AsioStream stream(*list.getDevice(0), hostFlag);
    stream.setBufferSize(32);
    ASSERT_TRUE(stream.allocateBuffers());

    // No ASIO thread yet: whoever drives the stream is alone with it.
    stream.readInputs(0);
    // With no thread marked as the ASIO thread, a call from the test thread records nothing.
    EXPECT_TRUE(recordedViolations().empty());

    std::mutex m;
    std::condition_variable changed;
    bool running = false, done = false, passedInside = false;
    std::thread asioThread(
        [&]
        {
            // Marks this thread as the ASIO thread for as long as the scope lives, so the read
            // made inside it passes.
            const asio::asiothread::Scope scope;
            stream.readInputs(0);
            std::unique_lock<std::mutex> l(m);
            // Taken before `running` is set, so the test thread reads the result only once the
            // inside call has finished.
            passedInside = recordedViolations().empty();
            running = true;
            changed.notify_all();
            // The thread stays inside its scope until `done`, so the test thread's next read comes
            // while an ASIO thread is marked.
            changed.wait(l, [&] { return done; });
        });
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return running; }));
    }
    EXPECT_TRUE(passedInside);
    // A host-thread pass during the marked thread's run: this call is the one that gets reported.
    stream.readInputs(0);
    {
        const std::lock_guard<std::mutex> l(m);
        done = true;
        changed.notify_all();
    }
    asioThread.join();
    // Exactly one report, naming the input pass.
    EXPECT_EQ(recordedViolations(), std::vector<std::string>{"readInputs"});
}

// The host's side of a run: counts the buffer switches and whether they came on a thread
// that the driver marked as its ASIO thread.
struct Host
{
    std::mutex m;
    std::condition_variable changed;
    int switches = 0;
    bool allOnAsioThread = true;
};
// Plain function callbacks get no context pointer, so the switch reaches the test's state through
// this pointer, which is set before start.
Host* host = nullptr;

void bufferSwitch(AsioLong, asio::AsioBool)
{
    const std::lock_guard<std::mutex> l(host->m);
    ++host->switches;
    // Once any switch runs off the marked thread, this stays false.
    host->allOnAsioThread = host->allOnAsioThread && asio::asiothread::onAsioThread();
    host->changed.notify_all();
}

void sampleRateDidChange(asio::AsioSampleRate) {}

AsioLong asioMessage(AsioLong, AsioLong, void*, double*)
{
    return 0;
}

TEST_F(ThreadRuleTest, TheDriversOwnThreadPassesEveryCheck)
{
    Host state;
    host = &state;
    plug("marrowick2");
    asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
    ASSERT_NE(zumo, nullptr);
    ASSERT_EQ(zumo->init(nullptr), 1);
    AsioLong size = 0, ignored = 0;
    ASSERT_EQ(zumo->getBufferSize(&ignored, &ignored, &size, &ignored), asio::aseOk);
    asio::AsioBufferInfo infos[2] = {{1, 0, {nullptr, nullptr}}, {0, 0, {nullptr, nullptr}}};
    asio::AsioCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, nullptr};
    ASSERT_EQ(zumo->createBuffers(infos, 2, size, &callbacks), asio::aseOk);
    ASSERT_EQ(zumo->start(), asio::aseOk);
    {
        std::unique_lock<std::mutex> l(state.m);
        // Waits up to 30 s for at least three switches from the driver's own thread.
        EXPECT_TRUE(state.changed.wait_for(l, std::chrono::seconds(30),
                                           [&] { return state.switches >= 3; }));
    }
    EXPECT_EQ(zumo->stop(), asio::aseOk);
    zumo->Release();
    host = nullptr;
    const std::lock_guard<std::mutex> l(state.m);
    EXPECT_TRUE(state.allOnAsioThread);
    // None of the driver's own calls tripped a check.
    EXPECT_TRUE(recordedViolations().empty());
}
} // namespace
