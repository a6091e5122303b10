// The window's hardware thread: queues, banked channels, retries and result handling, and the
// final flash sync on a user close.
#include "console/state/HwCtrl.h"
#include "device/HwInfoCaps.h"
#include "firmware/FlashProgressWindow.h"
#include "platform/DebugOutput.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/NeedsDisplay.h"
#include "tests/support/XLibraries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace consoletest;

namespace
{
// Keeps the X libraries loaded for the whole test program.
class KeepXLibraries : public ::testing::Environment
{
public:
    void SetUp() override { testsupport::keepXLibrariesLoaded(); }
};
// AddGlobalTestEnvironment takes ownership of the environment; the pointer exists only so the
// registration runs during static initialization.
[[maybe_unused]] ::testing::Environment* const keepXLibraries =
    ::testing::AddGlobalTestEnvironment(new KeepXLibraries);

constexpr std::uint32_t setMute = 2, getMute = 3; // CatPhysOutput commands
// Flash command numbers, used below to find the erase, write and lock requests in the log.
constexpr std::uint32_t flashErase = 0, flashWrite = 2, flashLock = 5;

// Device command words of a logged request: category, command, first parameters.
struct Command
{
    // Words 4, 5, 7 and 8 of the request input: for a mute p0 is the output and p1 the value; for
    // flash p0 of an erase is the address, p1 of a write the size and p0 of a lock its argument.
    std::uint32_t category, command, p0, p1;
};
// Only device commands are kept, in log order; driver requests are skipped.
std::vector<Command> commandsOf(const std::vector<sim::LogEntry>& log)
{
    std::vector<Command> out;
    for (const auto& e : log)
        if (e.controlCode == IOCTL_HW_COMMAND)
            out.push_back({e.inputWord(4), e.inputWord(5), e.inputWord(7), e.inputWord(8)});
    return out;
}

class Host : public ControlHost
{
public:
    // The thread gets a bare component as its window and is built but not started; each test
    // chooses when to call startThread.
    Host(zhw* device, ConsoleState& image) : state(image), dev(device)
    {
        window.setSize(400, 300);
        thread = std::make_unique<hwthread>(&window, device, &image);
    }
    hwthread* getHwThread() const override { return thread.get(); }
    // Controls form a singly linked list, newest first.
    void registerHwCtrl(HwCtrl* control) override
    {
        control->setNextControl(controls);
        controls = control;
    }
    const HwInfoCaps& getCaps() const override { return dev->getCaps(); }
    ConsoleState& getState() const override { return state; }
    zhw* getDevice() const override { return dev; }
    ConsoleSkin* getSkin() const override { return nullptr; }
    void addFaderTextBox(juce::Component*) override {}

    juce::Component window;
    std::unique_ptr<hwthread> thread;
    HwCtrl* controls = nullptr;

private:
    ConsoleState& state;
    zhw* dev;
};

// Marks the end of everything queued before it: queued for setting, it queues itself for
// reading, which runs only after the set queue (re-queues included) has drained.
struct Sentinel : HwCtrl
{
    using HwCtrl::HwCtrl;
    void doSet() override { getHwThread()->queueGet(this); }
    void doGet() override { ran.signal(); }
    juce::WaitableEvent ran; // real time: the test runs on a virtual clock
};

// An output mute per channel, the image's output entry byte 0 as its value.
struct MuteCtrl : juce::Component, HwCtrlBanked
{
    MuteCtrl(ControlHost* host)
        : HwCtrlBanked(host), device(host->getDevice()), state(host->getState())
    {
    }
    // Counts each call, then sends one pending channel per call through sendNextPending; the value
    // is byte 0 of that output's entry in the image.
    void doSet() override
    {
        ++setCalls;
        sendNextPending(
            [this](int n) {
                return device->setOutputMute(
                    n, state.getByte(image::outputEntries + n * image::entryBytes));
            });
    }
    // Reads the mute of readChannel; the value is thrown away and the return code goes to
    // handleGetResult, which posts a refresh on success.
    void doGet() override
    {
        int value = 0;
        handleGetResult(device->getOutputMute(readChannel, value), this);
    }
    void handleCommandMessage(int id) override
    {
        // Message 0 is the refresh that handleGetResult posts; it arrives on the message thread.
        if (id == 0)
            ++refreshes;
    }
    zhw* device;
    ConsoleState& state;
    int readChannel = 0;
    // Atomic because the hwthread increments it while the test thread reads it.
    std::atomic<int> setCalls{0};
    int refreshes = 0;
};

class HwThreadTest : public StateFixture
{
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        openDevice("marrowick2");
        // The hwthread writes debug lines, so they are collected under a lock with the trailing CR
        // and LF removed; a line of only newlines becomes empty, since npos + 1 is 0.
        previousSink = platform::setDebugSink(
            [this](const std::string& line)
            {
                const std::lock_guard<std::mutex> l(linesLock);
                lines.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
            });
        host = std::make_unique<Host>(device.get(), *state);
    }
    void TearDown() override
    {
        // The thread stops first, while the controls it may still be holding are alive.
        if (host != nullptr)
            host->thread->stop();
        controls.clear();
        host.reset();
        platform::setDebugSink(previousSink);
        StateFixture::TearDown();
    }

    MuteCtrl& addMute()
    {
        // The fixture owns the control; the reference stays valid as the vector holds only
        // pointers.
        controls.push_back(std::make_unique<MuteCtrl>(host.get()));
        return static_cast<MuteCtrl&>(*controls.back());
    }
    void setImageMute(int output, std::uint8_t value)
    {
        // Byte 0 of the output's entry, the value MuteCtrl sends.
        state->data()[image::outputEntries + output * image::entryBytes] = value;
    }
    // Waits until everything queued so far has run.
    void drain()
    {
        // The sentinel lives on the stack, so the wait must end before this returns.
        Sentinel sentinel(host.get());
        host->thread->queueSet(&sentinel);
        ASSERT_TRUE(sentinel.ran.wait(10000));
    }
    std::vector<std::string> debugLines()
    {
        const std::lock_guard<std::mutex> l(linesLock);
        return lines;
    }
    // Delivers every message posted so far: one posted now arrives after all of them.
    static void deliverPosted()
    {
        // callAsync queues behind every message already posted; once it has run, all of those have
        // been delivered.
        auto done = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([done] { *done = true; });
        while (!*done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }

    std::unique_ptr<Host> host;
    std::vector<std::unique_ptr<HwCtrl>> controls;
    std::mutex linesLock;
    std::vector<std::string> lines;
    platform::DebugSink previousSink;
};

TEST_F(HwThreadTest, ControlQueuedTwiceIsSentOnceAndBankedChannelsGoInOrder)
{
    MuteCtrl& mute = addMute();
    setImageMute(0, 1);
    setImageMute(2, 1);
    // Marked 2 then 0, yet the commands go 0 then 2: pending channels are sent in channel order.
    mute.markPending(2);
    mute.markPending(0);
    host->thread->queueSet(&mute);
    // The second queueSet of a control already queued adds nothing: only two mute commands follow.
    host->thread->queueSet(&mute);
    // Clears the log before the thread starts, so only the thread's requests are counted.
    takeLog(id);
    host->thread->startThread();
    drain();

    const auto commands = commandsOf(takeLog(id));
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ((std::vector<std::uint32_t>{commands[0].p0, commands[1].p0}),
              (std::vector<std::uint32_t>{0, 2}));
    for (const auto& c : commands)
        EXPECT_EQ(setMute, c.command);
    EXPECT_EQ(1u, model().outputMute(0));
    EXPECT_EQ(1u, model().outputMute(2));
    // Channel 0, channel 2, then one call that finds nothing pending.
    EXPECT_EQ(3, mute.setCalls.load());
    EXPECT_FALSE(mute.hasPending());
}

TEST_F(HwThreadTest, RetryResendsTheFailedChannelWithTheRemainingOnes)
{
    MuteCtrl& mute = addMute();
    setImageMute(1, 1);
    setImageMute(3, 1);
    // Marks channels 1 and 3, the two the log then shows being sent.
    mute.markPendingRange(1, 4, 2);
    sim::Fault busy;
    busy.kind = sim::Fault::Kind::driverBusy;
    busy.target = sim::FaultTarget::hwCommand(CatPhysOutput, setMute);
    // The first set of a mute answers busy; the channel is sent again after a sleep, and channel 3
    // follows.
    driver().injectFault(id, busy);
    // Sleeps go to the virtual clock, so the 60 ms checked below are measured, not waited.
    const std::uint64_t sleptBefore = clock->totalSleptMs();
    takeLog(id);
    host->thread->startThread();
    host->thread->queueSet(&mute);
    drain();

    const auto commands = commandsOf(takeLog(id));
    std::vector<std::uint32_t> channels;
    for (const auto& c : commands)
        channels.push_back(c.p0);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 1, 3}), channels);
    EXPECT_EQ(1u, model().outputMute(1));
    EXPECT_EQ(1u, model().outputMute(3));
    EXPECT_EQ(60u, clock->totalSleptMs() - sleptBefore);
    const auto seen = debugLines();
    EXPECT_EQ(1, std::count(seen.begin(), seen.end(), "Console - set rval is -1 - sleeping"));
}

TEST_F(HwThreadTest, ReadResultsRefreshOrLogAndDrop)
{
    MuteCtrl& failing = addMute();
    MuteCtrl& good = addMute();
    sim::Fault fails;
    fails.kind = sim::Fault::Kind::callFails;
    fails.target = sim::FaultTarget::hwCommand(CatPhysOutput, getMute);
    // Both controls read channel 0; the failure falls on the first get, the failing control's,
    // since it was queued first.
    driver().injectFault(id, fails);
    host->thread->startThread();
    host->thread->queueGet(&failing);
    host->thread->queueGet(&good);
    drain();
    // Both reads have run, so every refresh they posted is on the queue.
    deliverPosted();
    EXPECT_EQ(1, good.refreshes);
    EXPECT_EQ(0, failing.refreshes);
    const auto seen = debugLines();
    // A failed read writes one log line and posts no refresh.
    EXPECT_EQ(1, std::count(seen.begin(), seen.end(), "Console - hard error for get - rval 1"));
}

TEST_F(HwThreadTest, RefreshOfADeletedControlIsDropped)
{
    // Counts deliveries in a counter outside the control, so the count can be read after the
    // control is deleted.
    struct Counted : MuteCtrl
    {
        Counted(ControlHost* h, int& counter) : MuteCtrl(h), delivered(counter) {}
        void handleCommandMessage(int) override { ++delivered; }
        int& delivered;
    };
    int delivered = 0;
    // Owned here rather than by the fixture, so the test can delete it while its refresh is still
    // queued.
    auto counted = std::make_unique<Counted>(host.get(), delivered);
    MuteCtrl& mute = addMute();
    host->thread->startThread();
    host->thread->queueGet(counted.get());
    host->thread->queueGet(&mute);
    drain();
    // Both refreshes are posted; the first control goes before the message thread delivers.
    counted.reset();
    deliverPosted();
    EXPECT_EQ(1, mute.refreshes);
    // The refresh for the deleted control was dropped, not delivered to freed memory, while the
    // other control still got its own.
    EXPECT_EQ(0, delivered);
}

TEST_F(HwThreadTest, DetachedWindowRunsNothingAndPostsNoClose)
{
    MuteCtrl& mute = addMute();
    mute.markPending(0);
    int closes = 0;
    host->thread->setCloseWindowPoster([&](juce::Component*) { ++closes; });
    host->thread->startThread();
    // Detached after starting: what is queued later sends nothing, and no close is posted.
    host->thread->detachWindow();
    takeLog(id);
    host->thread->queueGet(&mute);
    host->thread->queueSet(&mute);
    // Makes no progress window once the window is detached.
    host->thread->prepareFinalSync();
    host->thread->stop();

    EXPECT_TRUE(takeLog(id).empty());
    EXPECT_EQ(0, mute.setCalls.load());
    EXPECT_EQ(0, closes);
    EXPECT_EQ(nullptr, host->thread->getProgressWindow());
}

// A device read of output gains: it takes the load count, then (held by the test where it
// matters) stores what the device "answered" into every output gain word at once.
struct GainReader : HwCtrl
{
    explicit GainReader(ControlHost* host) : HwCtrl(host), state(host->getState()) {}
    void doGet() override
    {
        // beginRead returns the load count when the read starts; storeRead compares it and stores
        // only when no load, apply to the controls or set of this control has come in between,
        // returning whether it stored.
        const std::uint32_t loads = beginRead();
        // Waits between the request and the store so the test can load a session at that moment.
        if (holdAfterRequest)
        {
            requested.signal();
            proceed.wait(10000);
        }
        const std::uint32_t value = answer.load();
        stored = storeRead(loads,
                           [&]
                           {
                               // Every output gain word takes the same value inside one store, so
                               // a mix of values in the block shows an interleaved write.
                               for (int o = 0; o < image::channels; ++o)
                                   state.setWord(image::outputGain + 4 * o, value);
                           });
        reads.fetch_add(1);
        // With repeat on, each read queues the next with a new answer, so stores keep coming.
        if (repeat.load())
        {
            answer.fetch_add(1);
            getHwThread()->queueGet(this);
        }
        done.signal();
    }
    void doSet() override { ++sets; }
    ConsoleState& state;
    bool holdAfterRequest = false;
    std::atomic<bool> repeat{false};
    std::atomic<std::uint32_t> answer{0x11111111};
    std::atomic<bool> stored{false};
    std::atomic<int> reads{0};
    std::atomic<int> sets{0};
    juce::WaitableEvent requested, proceed, done; // real time: the test runs on a virtual clock
};

class LoadWhileReading : public HwThreadTest
{
protected:
    // A session file of this device whose output gains all hold `gain`.
    juce::File sessionFile(const char* name, std::uint32_t gain)
    {
        // Header and image are taken from the current state, so the file matches this device.
        SessionFileHeader header;
        state->fillFileHeader(header);
        std::vector<std::uint32_t> body(image::words);
        state->copyImage(body.data());
        // The size word holds the image's length in words, and the version word the current
        // version.
        body[image::size / 4] = image::words;
        body[image::version / 4] = image::currentVersion;
        for (int o = 0; o < image::channels; ++o)
            body[static_cast<std::size_t>(image::outputGain / 4 + o)] = gain;
        // The file is the header followed by the image bytes.
        juce::MemoryBlock bytes(&header, sizeof header);
        bytes.append(body.data(), image::bytes);
        const juce::File file = juce::File(temp.path()).getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    }
    std::uint32_t outputGainWord(int o) { return state->getWord(image::outputGain + 4 * o); }

    testsupport::TempDir temp;
    testsupport::DialogRecorder dialogs;
};

TEST_F(LoadWhileReading, AReadThatBeganBeforeALoadDoesNotStoreOverIt)
{
    auto& reader =
        static_cast<GainReader&>(*controls.emplace_back(std::make_unique<GainReader>(host.get())));
    reader.holdAfterRequest = true;
    const juce::File file = sessionFile("a", 0x01000000);
    host->thread->startThread();

    // The device answers while the message thread loads the file.
    host->thread->queueGet(&reader);
    ASSERT_TRUE(reader.requested.wait(10000));
    // The load lands between the device's answer and the store.
    ASSERT_TRUE(state->loadSession(file));
    reader.proceed.signal();
    ASSERT_TRUE(reader.done.wait(10000));
    // The load came in after beginRead, so the answer is dropped and the file's gains stay.
    EXPECT_FALSE(reader.stored.load());
    for (int o = 0; o < image::channels; ++o)
        ASSERT_EQ(0x01000000u, outputGainWord(o)) << "output " << o;

    // Once the controls have taken the image (the load's end), a read that began in between
    // is dropped too, and one that finds this control's set still waiting is dropped as well.
    host->thread->queueGet(&reader);
    ASSERT_TRUE(reader.requested.wait(10000));
    // Applying to the controls also counts, so a read that began before it is dropped.
    state->applyToControls(nullptr);
    reader.proceed.signal();
    ASSERT_TRUE(reader.done.wait(10000));
    EXPECT_FALSE(reader.stored.load());

    host->thread->queueGet(&reader);
    ASSERT_TRUE(reader.requested.wait(10000));
    // A set of this control queued while its read waits drops the read's result.
    host->thread->queueSet(&reader); // a change of the user's, queued while the device answers
    reader.proceed.signal();
    ASSERT_TRUE(reader.done.wait(10000));
    EXPECT_FALSE(reader.stored.load());
    drain();
    // The set itself still runs, once, after the dropped read.
    EXPECT_EQ(1, reader.sets.load());

    // A read that began after all that stores as usual.
    host->thread->queueGet(&reader);
    ASSERT_TRUE(reader.requested.wait(10000));
    reader.proceed.signal();
    ASSERT_TRUE(reader.done.wait(10000));
    EXPECT_TRUE(reader.stored.load());
    // The answer was never advanced (repeat is off), so the store wrote 0x11111111 to every
    // output.
    EXPECT_EQ(0x11111111u, outputGainWord(39));
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(LoadWhileReading, SessionsLoadedAndSavedWhileTheThreadStoresStayWhole)
{
    auto& reader =
        static_cast<GainReader&>(*controls.emplace_back(std::make_unique<GainReader>(host.get())));
    const juce::File file = sessionFile("in", 0x02000000);
    const juce::File folder = juce::File(temp.path()).getChildFile("out");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // The reader keeps storing for the whole loop while the test thread loads and saves.
    reader.repeat = true;
    host->thread->startThread();
    host->thread->queueGet(&reader);

    for (int round = 0; round < 40; ++round)
    {
        ASSERT_TRUE(state->loadSession(file));
        // Every word of the block comes from one store: the file's or a later read's.
        std::vector<std::uint32_t> now(image::words);
        state->copyImage(now.data());
        for (int o = 1; o < image::channels; ++o)
            ASSERT_EQ(now[image::outputGain / 4], now[std::size_t(image::outputGain / 4 + o)])
                << "round " << round << ", output " << o;

        const juce::File out = folder.getChildFile("s" + juce::String(round));
        // The recorded chooser answers the save's file dialog with this file.
        dialogs.chooseWith({out});
        state->save(nullptr, true);
        juce::MemoryBlock saved;
        ASSERT_TRUE(out.withFileExtension(state->sessionExtension()).loadFileAsData(saved));
        // The saved file holds the header and the image; the image starts after the 64-byte
        // header.
        ASSERT_EQ(static_cast<std::size_t>(SessionFileHeader::fileBytes), saved.getSize());
        std::vector<std::uint32_t> words(image::words);
        std::memcpy(words.data(), static_cast<const char*>(saved.getData()) + 64, image::bytes);
        for (int o = 1; o < image::channels; ++o)
            ASSERT_EQ(words[image::outputGain / 4], words[std::size_t(image::outputGain / 4 + o)])
                << "saved round " << round << ", output " << o;
    }
    // Ends the stream of reads, and the drain lets the last one finish before teardown.
    reader.repeat = false;
    drain();
    // At least one read ran, so the thread was storing while the loads and saves ran.
    EXPECT_GT(reader.reads.load(), 0);
    EXPECT_TRUE(dialogs.boxes().empty());
}

// The final sync shows its progress window: these need a display.
class FinalSyncOnDisplay : public HwThreadTest
{
protected:
    void SetUp() override
    {
        HwThreadTest::SetUp();
        // Called after the base setup, which has already opened the device and made the host.
        ZUMO_NEEDS_DISPLAY();
    }
    void readImage() { ASSERT_EQ(0, state->readFromDevice()); }
    // Runs the user close: the sync decision, then the thread's exit and its sync.
    void closeByUser()
    {
        // Records the window the thread asks to close and how often it asks.
        host->thread->setCloseWindowPoster(
            [this](juce::Component* w)
            {
                closedWindow = w;
                ++closes;
            });
        host->thread->startThread();
        // The sync decision is made before stop runs the thread's exit and the sync itself.
        host->thread->prepareFinalSync();
        host->thread->stop();
    }
    std::vector<std::uint32_t> flashWords(std::uint32_t base)
    {
        // The image as stored in flash, in host word order, for comparing with the state.
        const auto bytes = model().readFlashBytes(base, image::bytes);
        std::vector<std::uint32_t> words(image::words);
        std::memcpy(words.data(), bytes.data(), image::bytes);
        return words;
    }

    juce::Component* closedWindow = nullptr;
    int closes = 0;
};

TEST_F(FinalSyncOnDisplay, UnchangedImageWritesNothingAndClosesAtOnce)
{
    readImage();
    takeLog(id);
    closeByUser();
    EXPECT_EQ(nullptr, host->thread->getProgressWindow());
    EXPECT_TRUE(commandsOf(takeLog(id)).empty());
    // Only one close, for the host's window.
    EXPECT_EQ(&host->window, closedWindow);
    EXPECT_EQ(1, closes);
}

TEST_F(FinalSyncOnDisplay, ChangedImageIsWrittenAcrossTheSectorBoundaryWithOutputsMuted)
{
    // The stored session moves to a base just below the first 64 KiB sector.
    model().writeFlashBytes(0xE000, model().readFlashBytes(model().sessionBase(), image::bytes));
    model().setSessionBase(0xE000);
    readImage();
    const int outputs = device->getCaps().getMixerOutputs();
    ASSERT_GE(outputs, 4);
    model().setOutputMute(0, 1);
    // Changes the image so the sync has something to write.
    state->setOutputGain(1, -12.0f);
    // Output 2's mute cannot be read: the sync leaves it as the user set it.
    model().setOutputMute(2, 1);
    // When the sync reads output 1's mute, a failure is injected for the next mute read, output
    // 2's.
    driver().setRequestObserver(
        [this](const sim::LogEntry& e)
        {
            clock->advance(msPerRequest);
            if (e.controlCode == IOCTL_HW_COMMAND && e.inputWord(4) == CatPhysOutput &&
                e.inputWord(5) == getMute && e.inputWord(7) == 1)
            {
                sim::Fault fails;
                fails.kind = sim::Fault::Kind::callFails;
                fails.target = sim::FaultTarget::hwCommand(CatPhysOutput, getMute);
                driver().injectFault(id, fails);
            }
        });
    takeLog(id);
    closeByUser();
    driver().setRequestObserver(nullptr);

    ASSERT_NE(nullptr, host->thread->getProgressWindow());
    const auto commands = commandsOf(takeLog(id));
    std::vector<std::uint32_t> erases, writeSizes, locks;
    std::size_t firstFlash = commands.size(), lastFlash = 0;
    for (std::size_t i = 0; i < commands.size(); ++i)
    {
        const auto& c = commands[i];
        if (c.category != CatFlash)
            continue;
        firstFlash = std::min(firstFlash, i);
        lastFlash = i;
        if (c.command == flashErase)
            erases.push_back(c.p0);
        if (c.command == flashWrite)
            writeSizes.push_back(c.p1);
        if (c.command == flashLock)
            locks.push_back(c.p0);
    }
    // One erase per sector the image touches.
    EXPECT_EQ((std::vector<std::uint32_t>{0xE000, 0x10000}), erases);
    // Write sizes in words: 52 writes of 64 and one of 20 add up to the 3348 words of the image.
    ASSERT_EQ(53u, writeSizes.size());
    EXPECT_EQ(64u, writeSizes.front());
    EXPECT_EQ(20u, writeSizes.back());
    // Lock takes 1 before the writes and 0 after.
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0}), locks);

    // Every output but 2 was muted before the first flash request; afterwards only those the
    // sync had muted (not 0, muted already, nor 2) were unmuted.
    std::vector<int> mutedBefore(static_cast<std::size_t>(outputs), -1);
    std::vector<int> restoredAfter(static_cast<std::size_t>(outputs), -1);
    for (std::size_t i = 0; i < commands.size(); ++i)
    {
        const auto& c = commands[i];
        if (c.category != CatPhysOutput || c.command != setMute || c.p0 >= std::uint32_t(outputs))
            continue;
        (i < firstFlash ? mutedBefore : restoredAfter)[c.p0] = static_cast<int>(c.p1);
        // No mute is sent between the first and the last flash request.
        EXPECT_TRUE(i < firstFlash || i > lastFlash);
    }
    for (int o = 0; o < outputs; ++o)
    {
        // Output 2's mute could not be read, so it was neither muted nor restored; output 0 was
        // muted but, muted already, is not unmuted.
        EXPECT_EQ(o == 2 ? -1 : 1, mutedBefore[std::size_t(o)]) << "output " << o;
        EXPECT_EQ(o == 0 || o == 2 ? -1 : 0, restoredAfter[std::size_t(o)]) << "output " << o;
    }

    // The flash now holds the image word for word, and a new read finds it unchanged.
    const auto words = flashWords(0xE000);
    // The flash at the new base now holds the image word for word.
    EXPECT_EQ(0, std::memcmp(words.data(), state->data(), image::bytes));
    EXPECT_EQ(1u, model().outputMute(0));
    EXPECT_EQ(1u, model().outputMute(2));
    EXPECT_EQ(juce::String("syncing..."), host->thread->getProgressWindow()->getStatus());
    ConsoleState again(device.get());
    ASSERT_EQ(0, again.readFromDevice());
    // A fresh read finds the stored CRC matching the image, and the new gain is there.
    EXPECT_FALSE(again.hasChanged());
    EXPECT_FLOAT_EQ(-12.0f, again.getOutputGain(1));
    EXPECT_EQ(1, closes);
}

TEST_F(FinalSyncOnDisplay, EraseThatGivesUpWritesNothingAndStillUnlocksAndRestores)
{
    readImage();
    const auto before = flashWords(model().sessionBase());
    state->setOutputGain(0, -3.0f);
    // Keeps the flash reporting busy, so the erase never completes.
    model().setFlashBusyPolls(1000000, 0);
    takeLog(id);
    closeByUser();

    const auto commands = commandsOf(takeLog(id));
    int writes = 0;
    std::vector<std::uint32_t> locks;
    for (const auto& c : commands)
    {
        if (c.category == CatFlash && c.command == flashWrite)
            ++writes;
        if (c.category == CatFlash && c.command == flashLock)
            locks.push_back(c.p0);
    }
    EXPECT_EQ(0, writes);
    // The lock still goes to 1 and back to 0 although nothing was written.
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0}), locks);
    // Output 0, muted by the sync, is unmuted again.
    EXPECT_EQ(0u, model().outputMute(0));
    EXPECT_EQ(1, closes);
    EXPECT_NE(before, flashWords(model().sessionBase())); // erased, never rewritten
    // The window says so until it goes.
    EXPECT_EQ(juce::String("Unable to erase the flash - settings not stored"),
              host->thread->getProgressWindow()->getStatus());
}

TEST_F(FinalSyncOnDisplay, RefusedMuteStopsMutingAndOnlyWhatTheSyncMutedIsUnmuted)
{
    readImage();
    const int outputs = device->getCaps().getMixerOutputs();
    ASSERT_GE(outputs, 4);
    // The user muted output 3; the device refuses to mute output 1.
    model().setOutputMute(3, 1);
    state->setOutputGain(0, -6.0f);
    // When output 1's mute is read, a failure is injected for the next mute set, output 1's.
    driver().setRequestObserver(
        [this](const sim::LogEntry& e)
        {
            clock->advance(msPerRequest);
            if (e.controlCode == IOCTL_HW_COMMAND && e.inputWord(4) == CatPhysOutput &&
                e.inputWord(5) == getMute && e.inputWord(7) == 1)
            {
                sim::Fault refuses;
                refuses.kind = sim::Fault::Kind::callFails;
                refuses.target = sim::FaultTarget::hwCommand(CatPhysOutput, setMute);
                driver().injectFault(id, refuses);
            }
        });
    takeLog(id);
    closeByUser();
    driver().setRequestObserver(nullptr);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> sets;
    for (const auto& c : commandsOf(takeLog(id)))
        if (c.category == CatPhysOutput && c.command == setMute)
            sets.emplace_back(c.p0, c.p1);
    // Output 0 muted, output 1 refused (muting stops), at the end output 0 alone unmuted.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0, 1}, {1, 1}, {0, 0}};
    // Muting stops at the refused output: output 1 is not unmuted (its mute never took), and
    // outputs 2 and 3 are never touched.
    EXPECT_EQ(expected, sets);
    EXPECT_EQ(0u, model().outputMute(0));
    EXPECT_EQ(0u, model().outputMute(1));
    EXPECT_EQ(1u, model().outputMute(3)) << "the user's mute stays";
    EXPECT_EQ(1, closes);
}

TEST_F(FinalSyncOnDisplay, ImageNotReadWholeIsNotWritten)
{
    sim::Fault timeout;
    timeout.kind = sim::Fault::Kind::driverTimeout;
    timeout.target = sim::FaultTarget::anyRequest();
    timeout.count = -1;
    driver().injectFault(id, timeout);
    // Every request times out, so the read fails and the image is not whole.
    EXPECT_LT(state->readFromDevice(), 0);
    driver().clearFaults(id);
    // Even with a change, an image that was not read whole is not synced.
    state->setOutputGain(0, -3.0f);
    takeLog(id);
    closeByUser();
    EXPECT_EQ(nullptr, host->thread->getProgressWindow());
    EXPECT_TRUE(commandsOf(takeLog(id)).empty());
    // The close is still posted, once.
    EXPECT_EQ(1, closes);
}

TEST_F(FinalSyncOnDisplay, SecondCloseKeepsTheRunningSyncsWindow)
{
    readImage();
    state->setOutputGain(0, -6.0f);
    // The thread is never started; the progress window is made by prepareFinalSync itself.
    host->thread->prepareFinalSync();
    FlashProgressWindow* first = host->thread->getProgressWindow();
    ASSERT_NE(nullptr, first);
    host->thread->prepareFinalSync();
    // A second call keeps the first window rather than making another.
    EXPECT_EQ(first, host->thread->getProgressWindow());
}
} // namespace
