// Whole updates against the simulated device's flash, behind the real progress window
// (these need a display: see run-with-display.sh).
#include "tests/firmware/FirmwareTestSupport.h"

#include "firmware/FirmwareUpdate.h"
#include "firmware/FlashProgressWindow.h"
#include "firmware/FlashThread.h"
#include "firmware/FlashThreadCheck.h"
#include "platform/Clock.h"
#include "tests/support/NeedsDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace fwtest;

namespace
{
// The box that ends a successful update; several failure cases expect it too, because a retry
// within the attempt recovers.
const juce::String complete = "Flash update complete.  Please power down your FireWire device "
                              "and then power it up again to apply the update.";
// The box shown after the last of the three attempts fails.
const juce::String unableToProgram = "Unable to program flash memory.  Please do not power down "
                                     "your device and contact Zumo customer service.";
constexpr std::uint32_t sessionBase = 0x1F0000; // kestrane12

// kestrane12's row flashes "kestrane12" then "MarrowickARM".
class UpdateOnDisplay : public FirmwareFixture
{
protected:
    void SetUp() override
    {
        FirmwareFixture::SetUp();
        ZUMO_NEEDS_DISPLAY();
        prepareDevice();
    }
    // A fresh kestrane12 with the two images beside the program and a session image.
    void prepareDevice()
    {
        // Also called by replug, so each call must leave the same state: the device open, the
        // images written, the session area filled and the request log drained.
        device = plugDevice("kestrane12", &id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        row = findFirmwareEntry(*device);
        ASSERT_NE(nullptr, row);
        model().setFlashBusyPolls(2, 1);
        // An FPGA image across the 8 KiB / 64 KiB boundary, and a relocated ARM image.
        fpgaData = pattern(4096, 1);
        armData = pattern(100, 2);
        // The header fields in order: type, start, length (0 takes the data count), trailer,
        // version, relocate and relocated length.
        writeImage("kestrane12", datQuadlets({3, 0xE000, 0, 0, 0x02010000}, fpgaData));
        // Relocated: 100 data quadlets in a 200-quadlet region whose last two quadlets hold the
        // version and the trailer.
        writeImage("MarrowickARM",
                   datQuadlets({1, 0x20000, 0, 0x7A11E700, 0x05080000, 1, 200}, armData));
        // The flash expected after the ARM write: the data, then erased words up to quadlet 198,
        // then the version and the trailer, the same layout ArmImagesCarryTheirVersionAtTheEnd
        // checks on the demo image.
        armFlash = armData;
        armFlash.resize(200, 0xFFFFFFFFu);
        armFlash[198] = 0x05080000;
        armFlash[199] = 0x7A11E700;
        // A session image that the update must erase.
        model().writeFlashBytes(sessionBase, std::vector<std::uint8_t>(0x100, 0x5A));
        // Drains the requests made while preparing, so each test's log holds only its own
        // requests.
        takeLog(id);
    }
    void TearDown() override
    {
        // SetUp may stop before a device is plugged, hence the null check.
        if (device != nullptr)
            device->close();
        device = nullptr;
        FirmwareFixture::TearDown();
    }

    sim::SimDevice& model() { return driver().device(id); }
    void writeImage(const char* name, const std::vector<std::uint32_t>& quadlets)
    {
        writeFile(folders->exeFolder().getChildFile(juce::String(name) + ".dat"),
                  datText(quadlets, "\r\n"));
    }
    // Builds each word from four bytes, lowest first, so the result does not depend on the host's
    // byte order: bytes 01 02 03 04 give 0x04030201.
    std::vector<std::uint32_t> flashWords(std::uint32_t address, std::size_t count)
    {
        const auto bytes = model().readFlashBytes(address, static_cast<std::uint32_t>(count * 4));
        std::vector<std::uint32_t> words(count);
        for (std::size_t i = 0; i < count; ++i)
            words[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
                       std::uint32_t(bytes[4 * i + 2]) << 16 |
                       std::uint32_t(bytes[4 * i + 3]) << 24;
        return words;
    }
    bool sessionSectorErased()
    {
        // Above 0x10000 a sector is 64 KiB, so this reads the whole sector and requires every byte
        // to be erased.
        const auto bytes = model().readFlashBytes(sessionBase, 0x10000);
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
    }
    // Addresses of the erase commands, and the values of the output-mute sets, in order.
    std::vector<std::uint32_t> erases(const std::vector<sim::LogEntry>& log)
    {
        // Category 1, command 0 requests; word 7 carries the flash address.
        std::vector<std::uint32_t> addresses;
        for (const auto& e : log)
            if (e.inputWord(4) == 1 && e.inputWord(5) == 0)
                addresses.push_back(e.inputWord(7));
        return addresses;
    }
    juce::String lastBox()
    {
        const auto boxes = dialogs->boxes();
        // An empty string when no box was shown.
        return boxes.empty() ? juce::String() : boxes.back().message;
    }
    int count(const juce::String& line)
    {
        // Counts whole-line matches in the update log file.
        int n = 0;
        for (const auto& l : logLines())
            n += l == line ? 1 : 0;
        return n;
    }
    // Each expected line appears, in this order, somewhere in the log.
    void expectInOrder(const juce::StringArray& expected)
    {
        const auto lines = logLines();
        // A forward scan that uses up each line it matches, so a line expected twice must appear
        // twice, and a line found only before the previous match is not found.
        int at = 0;
        for (const auto& line : expected)
        {
            while (at < lines.size() && lines[at] != line)
                ++at;
            ASSERT_LT(at, lines.size()) << "missing or out of order: \"" << line << "\"\nlog:\n"
                                        << lines.joinIntoString("\n");
            ++at;
        }
    }

    // Virtual time: the tests read the time slept and advance the clock from request observers,
    // and the update's delays and timeouts are checked against those readings.
    platform::ScopedVirtualClock clock;
    sim::DeviceId id = 0;
    zhw::Ptr device;
    const FirmwareEntry* row = nullptr;
    std::vector<std::uint32_t> fpgaData, armData, armFlash;
};
} // namespace

// Before the update the user has muted outputs 1 and 3 and set 44.1 kHz from clock source 1.
// Afterwards the test checks the images, the erased session sector and the locked flash. It also
// expects the clock left at 48 kHz on source 0 and the mutes back as the user set them.
TEST_F(UpdateOnDisplay, ProgramsEveryImageAndRestoresTheDevice)
{
    // The user's mutes, which the update must give back.
    model().setOutputMute(1, 1);
    model().setOutputMute(3, 1);
    ASSERT_EQ(0, device->setClock(44100, 1));
    // Drains the clock request, so the log holds only the update's requests.
    takeLog(id);

    startFirmwareUpdate(*device, *row);

    EXPECT_EQ(fpgaData, flashWords(0xE000, fpgaData.size()));
    EXPECT_EQ(armFlash, flashWords(0x20000, armFlash.size()));
    // The quadlet after the 200-quadlet relocated region stays erased.
    EXPECT_EQ(0xFFFFFFFFu, flashWords(0x20000 + 4 * 200, 1)[0]);
    EXPECT_TRUE(sessionSectorErased());
    // The flash is locked again after writing.
    EXPECT_TRUE(model().flashLocked());
    EXPECT_EQ(48000u, model().sampleRate());
    EXPECT_EQ(0u, model().clockSource());
    const int outputs = device->getCaps().getMixerOutputs();
    for (int o = 0; o < outputs; ++o)
        EXPECT_EQ(o == 1 || o == 3 ? 1u : 0u, model().outputMute(o)) << "output " << o;

    const auto log = takeLog(id);
    // The session sector first, then the FPGA image's two sectors, then the ARM image's one
    // sector.
    EXPECT_EQ((std::vector<std::uint32_t>{sessionBase, 0xE000, 0x10000, 0x20000}), erases(log));
    // Every output muted before the first erase, restored after the last write.
    std::size_t firstErase = 0, lastWrite = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
    {
        // firstErase keeps the index of the first erase; lastWrite (category 1, command 2) ends on
        // the last write.
        if (log[i].inputWord(4) == 1 && log[i].inputWord(5) == 0 && firstErase == 0)
            firstErase = i;
        if (log[i].inputWord(4) == 1 && log[i].inputWord(5) == 2)
            lastWrite = i;
    }
    int mutedBefore = 0, restoredAfter = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
    {
        // Only output-mute sets (category 4, command 2); word 8 is the value, 1 for muted.
        if (log[i].inputWord(4) != 4 || log[i].inputWord(5) != 2)
            continue;
        if (i < firstErase && log[i].inputWord(8) == 1)
            ++mutedBefore;
        if (i > lastWrite)
            ++restoredAfter;
    }
    // Each output gets one mute set before the first erase and one more after the last write.
    EXPECT_EQ(outputs, mutedBefore);
    EXPECT_EQ(outputs, restoredAfter);

    EXPECT_EQ(complete, lastBox());
    // A single box, titled with the device's name and offering only OK.
    ASSERT_EQ(1u, dialogs->boxes().size());
    EXPECT_EQ(device->getName(), dialogs->boxes()[0].title);
    EXPECT_EQ(juce::StringArray("OK"), dialogs->boxes()[0].buttons);

    // The empty strings match blank lines in the log.
    expectInOrder({
        "Zumo FireWire firmware update log",
        device->getName() + "  (force_rewrite 0)",
        "ARM firmware: 0x05070300",
        "",
        "Setting device to 48 kHz, internal clock",
        "Validation okay for kestrane12.dat (version 0xffffffff)",
        "Validation okay for MarrowickARM.dat (version 0x5080000)",
        "Session base address 0x1f0000",
        "Test read result 0",
        "Erasing session storage",
        "Erasing  flashaddr:0x1f0000  erasequads:0x1",
        "Erase successful",
        "",
        "---------Writing kestrane12.dat",
        "    loading file (memblock reset)",
        "Erasing  flashaddr:0xe000  erasequads:0x1000",
        "Erase successful",
        "Writing  flashaddr:0xe000  writequads:0x1000",
        "Write verify passed",
        "---------Writing MarrowickARM.dat",
        "Erasing  flashaddr:0x20000  erasequads:0xc8",
        "Writing  flashaddr:0x20000  writequads:0xc8",
        "Write verify passed",
    });
    EXPECT_EQ(0, count("Unable to restore output mutes"));
}

TEST_F(UpdateOnDisplay, ImageAlreadyInFlashIsSkipped)
{
    // Little-endian bytes of each word, the inverse of flashWords.
    auto bytesOf = [](const std::vector<std::uint32_t>& words)
    {
        std::vector<std::uint8_t> bytes(words.size() * 4);
        for (std::size_t i = 0; i < words.size(); ++i)
            for (int b = 0; b < 4; ++b)
                bytes[4 * i + static_cast<std::size_t>(b)] =
                    static_cast<std::uint8_t>(words[i] >> (8 * b));
        return bytes;
    };
    // The flash already holds both images as the update would write them, so each comparison finds
    // them equal.
    model().writeFlashBytes(0xE000, bytesOf(fpgaData));
    model().writeFlashBytes(0x20000, bytesOf(armFlash));
    takeLog(id);

    startFirmwareUpdate(*device, *row);

    // One such line per image.
    EXPECT_EQ(2, count("Flash data was same and force rewrite is off"));
    const auto log = takeLog(id);
    // Only the session sector is erased, and no write or lock/unlock request (category 1, command
    // 5) is sent.
    EXPECT_EQ(std::vector<std::uint32_t>{sessionBase}, erases(log)) << "only the session area";
    for (const auto& e : log)
        EXPECT_FALSE(e.inputWord(4) == 1 && (e.inputWord(5) == 2 || e.inputWord(5) == 5))
            << "no write and no unlock";
    EXPECT_EQ(complete, lastBox());
}

TEST_F(UpdateOnDisplay, FailedProgrammingIsRetried)
{
    // The first write of two programming attempts is refused.
    driver().injectFault(
        id, {sim::Fault::Kind::deviceRefusal, 3, sim::FaultTarget::hwCommand(1, 2), 2});

    startFirmwareUpdate(*device, *row);

    EXPECT_EQ(fpgaData, flashWords(0xE000, fpgaData.size()));
    EXPECT_EQ(armFlash, flashWords(0x20000, armFlash.size()));
    // Each image gets five tries per attempt, counted down from 4 remaining: the two refused
    // writes use two tries and the third try passes.
    expectInOrder({"---------Writing kestrane12.dat", "Write verify failed",
                   "Error during flash write.  Remaining retries: 4", "Write verify failed",
                   "Error during flash write.  Remaining retries: 3", "Write verify passed",
                   "---------Writing MarrowickARM.dat", "Write verify passed"});
    EXPECT_EQ(2, count("Write verify failed"));
    EXPECT_GE(clock->totalSleptMs(), 2000u) << "a second's pause after each failure";
    EXPECT_EQ(complete, lastBox());
    EXPECT_EQ(1u, dialogs->boxes().size());
}

TEST_F(UpdateOnDisplay, ThreeFailedAttemptsGiveTheOutputsBack)
{
    model().setOutputMute(1, 1);
    model().setOutputMute(3, 1);
    // Every write is refused, so all three attempts of startFirmwareUpdate run out of tries.
    driver().injectFault(
        id, {sim::Fault::Kind::deviceRefusal, 3, sim::FaultTarget::hwCommand(1, 2), -1});

    startFirmwareUpdate(*device, *row);

    EXPECT_EQ(unableToProgram, lastBox());
    ASSERT_EQ(1u, dialogs->boxes().size()) << "one box after the last attempt";
    // Each of the three attempts ends with no retries left.
    EXPECT_EQ(3, count("Error during flash write.  Remaining retries: 0"));
    EXPECT_EQ(2, count("Delay for 60000 msec")) << "before the second and the third attempt";
    EXPECT_GE(clock->totalSleptMs(), 120000u);
    EXPECT_EQ(0, count("Writing MarrowickARM.dat"));
    // The running firmware is intact, so the outputs play again, as the user had them.
    for (int o = 0; o < device->getCaps().getMixerOutputs(); ++o)
        EXPECT_EQ(o == 1 || o == 3 ? 1u : 0u, model().outputMute(o)) << "output " << o;
}

TEST_F(UpdateOnDisplay, InvalidSecondImageErasesNothing)
{
    const juce::File arm = folders->exeFolder().getChildFile("MarrowickARM.dat");
    // Its first number differs from the 1651 that datText writes first, so validation of the
    // second image fails.
    writeFile(arm, "1652 1 0 0 0\n");

    startFirmwareUpdate(*device, *row);

    // The box names the file's full path and the reason.
    EXPECT_EQ("DAT file error\n\n" + arm.getFullPathName() + "\n\nBad magic number", lastBox());
    EXPECT_EQ(1u, dialogs->boxes().size()) << "no further attempt";
    EXPECT_EQ(1, count("Validation failed for MarrowickARM.dat"));
    // No erase at all, not even of the session sector: every image is validated before anything is
    // erased.
    EXPECT_TRUE(erases(takeLog(id)).empty());
    EXPECT_EQ(0x5A5A5A5Au, flashWords(sessionBase, 1)[0]) << "session area untouched";
}

TEST_F(UpdateOnDisplay, TimedOutComparisonNeverPassesAsEqual)
{
    // Both images already in flash, but every flash read answers "try again" for good: a
    // comparison that gives up must not count as equal, before writing or after.
    const auto small = pattern(16, 7);
    // 16 quadlets at 0x30000 and 0x40000, also written into flash, so both images really are
    // there.
    writeImage("kestrane12", datQuadlets({3, 0x30000}, small));
    writeImage("MarrowickARM", datQuadlets({1, 0x40000}, small));
    std::vector<std::uint8_t> bytes(small.size() * 4);
    std::memcpy(bytes.data(), small.data(), bytes.size());
    model().writeFlashBytes(0x30000, bytes);
    model().writeFlashBytes(0x40000, bytes);
    // A session base the updater does not accept: the area is left alone, so no test read.
    model().setSessionBase(0x9000);
    model().writeFlashBytes(0x9000, std::vector<std::uint8_t>(16, 0x5A));
    // Each request moves the clock on by 50 ms, so loops that wait on busy answers reach their
    // time limits.
    driver().setRequestObserver([this](const sim::LogEntry&) { clock->advance(50); });
    // Every flash read (category 1, command 1) answers busy for the rest of the test.
    driver().injectFault(id,
                         {sim::Fault::Kind::driverBusy, 0, sim::FaultTarget::hwCommand(1, 1), -1});

    startFirmwareUpdate(*device, *row);
    driver().setRequestObserver(nullptr);

    // The base is checked and rejected once in each of the three attempts, and the area it names
    // keeps its 0x5A bytes.
    EXPECT_EQ(3, count("Invalid session base address 0x9000")) << "once per attempt";
    EXPECT_EQ(0x5A5A5A5Au, flashWords(0x9000, 1)[0]);
    // Neither comparison may pass as equal although both images are in flash, and no write may
    // verify, because the verifying reads time out too.
    EXPECT_EQ(0, count("Flash data was same and force rewrite is off"));
    EXPECT_EQ(0, count("Write verify passed"));
    EXPECT_EQ(15, count("Write verify failed")) << "five tries in each of three attempts";
    EXPECT_EQ(unableToProgram, lastBox());
}

namespace
{
const juce::String earlyTermination = "Early termination - Unable to complete flash programming.  "
                                      "Please do not power down your device.";
const juce::String deviceGone = "The FireWire device was disconnected during the flash update.  "
                                "Please do not power down your device, and run the update again "
                                "once it is connected.";
const juce::String muteTimedOut = "Unable to mute hardware outputs: the device did not answer.  "
                                  "Nothing was written to its flash memory.";
const juce::String muteRefused = "Unable to mute hardware outputs: the device refused.  Nothing "
                                 "was written to its flash memory.";
const juce::String muteFailed = "Unable to mute hardware outputs: the request to the device "
                                "failed.  Nothing was written to its flash memory.";
// Appended to another box's text when the outputs' mutes cannot be restored.
const juce::String stillMuted =
    "\n\nThe outputs muted for the update could not be unmuted and are still muted.";

// One attempt of the procedure, run the way the updater runs it, with what a case's request
// hook may reach while it runs (on the driver's thread).
struct AttemptRun
{
    // Atomics, because runAttempt sets them on the test thread and hooks read them on the driver's
    // thread; null outside an attempt.
    std::atomic<FlashThread*> thread{nullptr};
    std::atomic<FlashProgressWindow*> window{nullptr};
    std::atomic<int> seen{0};  // for the hook's own counting
    std::uint32_t startMs = 0; // the clock when the attempt began
    // Guards statusSeen and progressSeen, which a hook writes and the test reads afterwards.
    std::mutex mutex;
    juce::String statusSeen;
    // -1 until a hook records the window's progress.
    float progressSeen = -1.0f;
};

class FailuresOnDisplay : public UpdateOnDisplay
{
protected:
    struct Outcome
    {
        bool flag;
        juce::String message;
    };
    // Runs one attempt only, without startFirmwareUpdate's retries and 60-second delays. The file
    // list points into files, which outlives the thread, and the result is read from the thread
    // before it is destroyed.
    Outcome runAttempt(int delay, AttemptRun& run)
    {
        juce::OwnedArray<juce::File> files;
        juce::Array<juce::File*> list;
        for (int i = 0; i < row->imageCount; ++i)
            list.add(files.add(new juce::File(getFirmwareFile(row->imageNames[i], "dat"))));
        FlashProgressWindow window(nullptr, true);
        run.window = &window;
        auto thread = std::make_unique<FlashThread>(device.get(), &window, list, delay, false);
        run.thread = thread.get();
        thread->startThread();
        // Holds the test thread until the modal loop ends; meanwhile the flash thread works and
        // hooks run on the driver's thread.
        window.runModalLoop();
        window.setVisible(false);
        Outcome outcome{thread->getResultFlag(), thread->getResultMessage()};
        thread.reset();
        run.thread = nullptr;
        run.window = nullptr;
        return outcome;
    }
    // Faults are cleared before unplugging, so none carries over to the fresh kestrane12 that
    // prepareDevice plugs with its images and session area rewritten.
    void replug()
    {
        device->close();
        device = nullptr;
        driver().clearFaults(id);
        driver().unplug(id);
        prepareDevice();
    }
    // The mutes the user set before an update: some outputs muted, most not.
    static std::uint32_t userMute(int output) { return output % 3 == 1 ? 1u : 0u; }
    void setUserMutes()
    {
        for (int o = 0; o < device->getCaps().getMixerOutputs(); ++o)
            model().setOutputMute(o, userMute(o));
    }
    // Outputs below mutedBelow muted, the rest as the user set them.
    void expectOutputs(int mutedBelow)
    {
        for (int o = 0; o < device->getCaps().getMixerOutputs(); ++o)
            EXPECT_EQ(o < mutedBelow ? 1u : userMute(o), model().outputMute(o)) << "output " << o;
    }
    void expectUserMutes() { expectOutputs(0); }
    void expectAllMuted() { expectOutputs(device->getCaps().getMixerOutputs()); }
    // The default count of 1 hits the next matching request once; -1 hits every one of them.
    void inject(sim::Fault::Kind kind, std::uint32_t value, std::uint32_t category,
                std::uint32_t command, int count = 1)
    {
        driver().injectFault(id,
                             {kind, value, sim::FaultTarget::hwCommand(category, command), count});
    }
    // Small images, quick to program, with the session area in place.
    void smallImages()
    {
        writeImage("kestrane12", datQuadlets({3, 0x30000}, pattern(16, 3)));
        writeImage("MarrowickARM", datQuadlets({1, 0x40000}, pattern(16, 4)));
    }
    // Small images of zeros where the flash is erased, and no session area to erase.
    void zeroImagesWithoutSessionArea()
    {
        writeImage("kestrane12", datQuadlets({3, 0x30000}, std::vector<std::uint32_t>(16, 0)));
        writeImage("MarrowickARM", datQuadlets({1, 0x40000}, std::vector<std::uint32_t>(16, 0)));
        model().setSessionBase(0x9000);
    }
};

bool isCommand(const sim::LogEntry& e, std::uint32_t category, std::uint32_t command)
{
    // A hardware command request with its category in word 4 and its command in word 5.
    return e.controlCode == IOCTL_HW_COMMAND && e.inputWord(4) == category &&
           e.inputWord(5) == command;
}

// Done: neither the driver's status nor the device's result says otherwise.
bool answered(const sim::LogEntry& e)
{
    return e.succeeded && e.outputWord(0) == 0 && e.outputWord(6) == 0;
}
} // namespace

TEST_F(FailuresOnDisplay, EachFaultEndsWithItsMessage)
{
    using K = sim::Fault::Kind;
    // With anyMutes the case checks the outputs itself. restored and untouched both expect the
    // user's mutes: restored after the update muted the outputs, untouched when it never got that
    // far. muted expects every output muted.
    enum Outputs
    {
        anyMutes,
        muted,
        restored,
        untouched
    };
    // setup injects faults before the attempt; onRequest may inject more faults or act as requests
    // are answered; the logInOrder lines must appear in order, and the notLogged lines not at all.
    struct Case
    {
        const char* name;
        std::function<void()> setup;
        // Runs on the driver's thread as each request is answered.
        std::function<void(const sim::LogEntry&, AttemptRun&)> onRequest;
        int delay;
        juce::String message;
        bool flag;
        juce::StringArray logInOrder;
        juce::StringArray notLogged;
        Outputs outputs;
        std::function<void(AttemptRun&)> check;
    };
    const juce::String logHeader = "Zumo FireWire firmware update log";
    // The one case with a delay of 60000 passes that wait to the flash thread before it touches
    // the device; every other case uses 0.
    const Case cases[] = {
        {"mute pass never answers",
         [&] { inject(K::driverBusy, 0, 4, 3, -1); },
         {},
         0,
         muteTimedOut,
         true,
         {"Unable to mute hardware outputs"},
         {"Setting device to 48 kHz, internal clock"},
         untouched,
         [&](AttemptRun&) { EXPECT_EQ(0u, erases(takeLog(id)).size()); }},
        {"mute refused",
         [&] { inject(K::deviceRefusal, 5, 4, 2); },
         {},
         0,
         muteRefused,
         true,
         {"Unable to mute hardware outputs"},
         {"Setting device to 48 kHz, internal clock"},
         untouched,
         [&](AttemptRun&) { EXPECT_EQ(0u, erases(takeLog(id)).size()); }},
        {"mute request fails",
         [&] { inject(K::callFails, 0, 4, 2); },
         {},
         0,
         muteFailed,
         true,
         {"Unable to mute hardware outputs"},
         {"validating"},
         untouched,
         {}},
        {"mute pass answered busy once",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // Output 0 is muted, then the pass is repeated: it must not take that mute for
             // the output's own.
             if (isCommand(e, 4, 2) && run.seen++ == 0)
                 inject(K::driverBusy, 0, 4, 2);
         },
         0,
         complete,
         true,
         {"Write verify passed"},
         {"Unable to mute hardware outputs"},
         restored,
         {}},
        {"mute pass progresses slowly",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The first four outputs' mutes are each followed by a second of busy answers:
             // twice 2000 ms in all, but never 2000 ms without getting further.
             if (isCommand(e, 4, 2) && answered(e) && e.inputWord(8) == 1 &&
                 static_cast<int>(e.inputWord(7)) == run.seen && run.seen < 4)
             {
                 // seen is the output whose mute comes next. Only that output's answered mute set,
                 // with value 1 and word 7 equal to seen, arms 100 busy answers. The observer's 10
                 // ms per request turns those into a second, so four outputs take over 4000 ms.
                 ++run.seen;
                 inject(K::driverBusy, 0, 4, 2, 100);
             }
         },
         0,
         complete,
         true,
         {"Setting device to 48 kHz, internal clock", "Write verify passed"},
         {"Unable to mute hardware outputs"},
         restored,
         [&](AttemptRun& run) { EXPECT_GT(clock->milliseconds() - run.startMs, 4000u); }},
        {"mute pass stuck after a few outputs",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // Outputs 0 to 2 are muted, then the device answers "try again" for good: no
             // repeat gets further, and neither does the restore.
             if (isCommand(e, 4, 2) && e.inputWord(7) == 2 && run.seen++ == 0)
                 inject(K::driverBusy, 0, 4, 2, -1);
         },
         0,
         muteTimedOut + stillMuted,
         true,
         {"Unable to mute hardware outputs", "Unable to restore output mutes"},
         {"Setting device to 48 kHz, internal clock"},
         anyMutes,
         [&](AttemptRun& run)
         {
             // Outputs 0 to 2 were muted before the stall, and the restore could not unmute them.
             expectOutputs(3);
             EXPECT_LT(clock->milliseconds() - run.startMs, 4500u)
                 << "2000 ms after the last progress, for the mute pass and for the restore";
         }},
        {"clock refused",
         [&] { inject(K::deviceRefusal, 5, 3, 0); },
         {},
         0,
         "Unable to set device clock.",
         true,
         {"Setting device to 48 kHz, internal clock"},
         {"validating", "Erasing session storage"},
         restored,
         {}},
        {"session base refused",
         [&] { inject(K::deviceRefusal, 4, 1, 4); },
         {},
         0,
         "Failed to read base address.",
         true,
         {"Failed to read session base address 2"},
         {},
         restored,
         {}},
        {"session base never answers",
         [&] { inject(K::driverBusy, 0, 1, 4, -1); },
         {},
         0,
         "Failed to read base address.",
         true,
         {"Failed to read session base address -1"},
         {},
         restored,
         {}},
        {"test read refused",
         [&] { inject(K::deviceRefusal, 6, 1, 1); },
         {},
         0,
         "Test read failed.",
         true,
         {"Session base address 0x1f0000", "Test read result 2"},
         {"Erasing session storage"},
         restored,
         {}},
        {"test read answered busy",
         [&] { inject(K::deviceBusy, 0, 1, 1); },
         {},
         0,
         "Test read failed.",
         true,
         {"Test read result -1"},
         {"Erasing session storage"},
         restored,
         {}},
        {"session erase refused",
         [&] { inject(K::deviceRefusal, 6, 1, 0); },
         {},
         0,
         "Unable to erase flash memory",
         true,
         {"Erasing session storage", "eraseflash error  address:0x1f0000  result:2"},
         {"Erase successful"},
         restored,
         {}},
        {"session erase never answers",
         [&] { inject(K::driverBusy, 0, 1, 0, -1); },
         {},
         0,
         "Unable to erase flash memory",
         true,
         {"Erasing session storage", "eraseflash timed out  address:0x1f0000"},
         {"Erase successful", "---------Writing kestrane12.dat"},
         restored,
         [&](AttemptRun&) { EXPECT_EQ(0x5A5A5A5Au, flashWords(sessionBase, 1)[0]); }},
        {"session erase answered busy and not done",
         [&] { inject(K::deviceBusy, 0, 1, 0); },
         {},
         0,
         "Verification failed - unable to erase flash memory",
         true,
         {"erase verify failure  address:0x1f0000  result:0"},
         {"Erase successful"},
         restored,
         {}},
        {"erase read-back refused",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The first erase arms one refusal for the next flash read, the read-back that
             // verifies the erase.
             if (isCommand(e, 1, 0) && run.seen++ == 0)
                 inject(K::deviceRefusal, 5, 1, 1);
         },
         0,
         "Unable to read flash memory",
         true,
         {"readflash error during erase verify  address:0x1f0000  result:2"},
         {"Erase successful"},
         restored,
         {}},
        {"erase read-back never answers",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The same trigger, but the read-back then answers busy for good, so it times out
             // instead.
             if (isCommand(e, 1, 0) && run.seen++ == 0)
                 inject(K::driverBusy, 0, 1, 1, -1);
         },
         0,
         "Unable to read flash memory",
         true,
         {"readflash timed out during erase verify  address:0x1f0000"},
         {"Erase successful"},
         restored,
         {}},
        {"flash status refused",
         [&] { inject(K::deviceRefusal, 2, 1, 3); },
         {},
         0,
         "Unable to get flash memory status",
         true,
         {"waitforflash error  address:0x1f0000  result:2"},
         {"Erase successful"},
         restored,
         {}},
        {"flash never ready",
         [&] { inject(K::deviceBusy, 0, 1, 3, -1); },
         {},
         0,
         "Timed out reading flash memory status",
         true,
         {"waitforflash error  address:0x1f0000  result:1"},
         {"Erase successful"},
         restored,
         {}},
        {"unlock refused",
         [&] { inject(K::deviceRefusal, 5, 1, 5, -1); },
         {},
         0,
         unableToProgram,
         false,
         {"---------Writing kestrane12.dat", "setflashlock false error  result:2",
          "Error during flash write.  Remaining retries: 4",
          "Error during flash write.  Remaining retries: 0"},
         {"---------Writing MarrowickARM.dat"},
         restored,
         {}},
        {"lock refused after the write",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The first write arms one refusal of the lock that follows it; the retry then finds
             // the data already in flash, skips the write and moves on.
             if (isCommand(e, 1, 2) && run.seen++ == 0)
                 inject(K::deviceRefusal, 5, 1, 5);
         },
         0,
         complete,
         true,
         {"setflashlock true error  result:2", "Error during flash write.  Remaining retries: 4",
          "Flash data was same and force rewrite is off", "---------Writing MarrowickARM.dat"},
         {},
         restored,
         {}},
        {"short flash read in the compare",
         [&]
         {
             // The short reply hits one flash read in the comparison; that try counts as failed,
             // and the retry writes the zeros.
             zeroImagesWithoutSessionArea();
             inject(K::shortReply, 28, 1, 1);
         },
         {},
         0,
         complete,
         true,
         {"verifyblocks readflash error  address:0x30000  result:1",
          "Error during flash write.  Remaining retries: 4", "Write verify passed"},
         {},
         restored,
         [&](AttemptRun&)
         { EXPECT_EQ(std::vector<std::uint32_t>(16, 0), flashWords(0x30000, 16)); }},
        {"busy flash read in the compare",
         [&]
         {
             // One busy read in the comparison: the updater must write the image rather than take
             // it as already present.
             zeroImagesWithoutSessionArea();
             inject(K::deviceBusy, 0, 1, 1);
         },
         {},
         0,
         complete,
         true,
         {"---------Writing kestrane12.dat", "Write verify passed"},
         {"Flash data was same and force rewrite is off"},
         restored,
         [&](AttemptRun&)
         {
             EXPECT_EQ(std::vector<std::uint32_t>(16, 0), flashWords(0x30000, 16))
                 << "a busy read is no proof that the image is there";
         }},
        {"asked to stop while writing",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The stop is requested from the driver's thread at the first write, through the
             // thread pointer that runAttempt published.
             if (isCommand(e, 1, 2) && run.seen++ == 0)
                 run.thread.load()->requestStop();
         },
         0,
         earlyTermination,
         true,
         {"---------Writing kestrane12.dat", "Write verify interrupted"},
         {"---------Writing MarrowickARM.dat", "Write verify passed"},
         restored,
         {}},
        {"output mutes never restored",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The lock after the last image's write: only the restore pass follows.
             if (isCommand(e, 1, 5) && e.inputWord(7) == 1 && ++run.seen == 2)
                 inject(K::driverBusy, 0, 4, 2, -1);
         },
         0,
         complete + stillMuted,
         true,
         {"---------Writing MarrowickARM.dat", "Unable to restore output mutes"},
         {},
         muted,
         {}},
        {"output mutes restored slowly",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // After the last lock, the first four outputs' restores are each followed by a
             // second of busy answers.
             if (isCommand(e, 1, 5) && e.inputWord(7) == 1 && ++run.seen == 2)
                 run.seen = 100;
             // After the second lock, seen jumps to 100 and from then on holds 100 plus the output
             // whose restore comes next; it stops at 104, after four outputs.
             if (run.seen >= 100 && isCommand(e, 4, 2) && answered(e) &&
                 static_cast<int>(e.inputWord(7)) == run.seen - 100 && run.seen < 104)
             {
                 ++run.seen;
                 inject(K::driverBusy, 0, 4, 2, 100);
             }
         },
         0,
         complete,
         true,
         {"---------Writing MarrowickARM.dat", "Write verify passed"},
         {"Unable to restore output mutes"},
         restored,
         {}},
        {"unplugged while writing",
         [&] { inject(K::unplug, 0, 1, 2); },
         {},
         0,
         deviceGone,
         true,
         {"---------Writing kestrane12.dat",
          "writeblocks writeflash error  address:0xe000  result:1", "Device disconnected"},
         {"Error during flash write.  Remaining retries: 4"},
         muted,
         {}},
        {"waiting before the device is touched",
         {},
         [&](const sim::LogEntry&, AttemptRun& run)
         {
             // Only the first request counts: it comes after the delay, so the window still shows
             // the wait's status and progress; the mutex orders this write before the check's
             // read.
             if (run.seen++ != 0)
                 return;
             const std::lock_guard<std::mutex> g(run.mutex);
             run.statusSeen = run.window.load()->getStatus();
             run.progressSeen = run.window.load()->getProgress();
         },
         60000,
         complete,
         true,
         {"Delay for 60000 msec", "Write verify passed"},
         {},
         restored,
         [&](AttemptRun& run)
         {
             // Read under the same mutex the hook wrote under.
             const std::lock_guard<std::mutex> g(run.mutex);
             EXPECT_EQ(juce::String("Waiting..."), run.statusSeen);
             EXPECT_GT(run.progressSeen, 0.98f) << "the bar grew over the whole minute";
             EXPECT_GE(clock->totalSleptMs(), 60000u);
         }},
        {"long log is trimmed to its newest part",
         [&]
         {
             // About 15 bytes per line, over 400 KB in all, far above the size the check allows.
             std::string old;
             for (int i = 0; i < 30000; ++i)
                 old += "old line " + std::to_string(i) + "\n";
             // The fresh documents folder may not yet hold the log's directory.
             firmwareUpdateLogFile().getParentDirectory().createDirectory();
             writeFile(firmwareUpdateLogFile(), old);
             // A refused clock ends the attempt early, so only a few new lines follow the old
             // ones.
             inject(K::deviceRefusal, 5, 3, 0);
         },
         {},
         0,
         "Unable to set device clock.",
         true,
         {"old line 29999", logHeader},
         {"old line 0"},
         restored,
         [&](AttemptRun&)
         {
             const auto lines = logLines();
             // The trimmed log may exceed 128 KiB by at most 4096 bytes, which leaves room for
             // this attempt's lines.
             EXPECT_LE(firmwareUpdateLogFile().getSize(), 131072 + 4096);
             EXPECT_FALSE(lines.contains("old line 20000")) << "the oldest part goes";
             EXPECT_TRUE(lines.contains("old line 25000"));
         }},
    };

    // Every case starts from a replugged device, an empty log and the user's mutes, and each of
    // its requests moves the clock on by 10 ms.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        replug();
        // Each case reads only its own log.
        firmwareUpdateLogFile().deleteFile();
        setUserMutes();
        if (c.setup)
            c.setup();
        // Drains the setup's requests, so checks that call erases(takeLog(id)) see only the
        // attempt's requests.
        takeLog(id);
        AttemptRun run;
        // The attempt's start, against which the timing checks measure.
        run.startMs = clock->milliseconds();
        // Copied into the observer, which stays with the driver until it is cleared.
        const auto onRequest = c.onRequest;
        driver().setRequestObserver(
            [this, &run, onRequest](const sim::LogEntry& e)
            {
                // Time passes with every request, so that loops of busy answers run out.
                clock->advance(10);
                if (onRequest)
                    onRequest(e, run);
            });
        const Outcome outcome = runAttempt(c.delay, run);
        // Cleared before the checks, because the hook refers to run, which ends with this
        // iteration.
        driver().setRequestObserver(nullptr);

        EXPECT_EQ(c.message, outcome.message);
        EXPECT_EQ(c.flag, outcome.flag) << "false: the updater tries the whole update again";
        expectInOrder(c.logInOrder);
        for (const auto& line : c.notLogged)
            EXPECT_EQ(0, count(line)) << line;
        // anyMutes matches neither branch here; such a case checks the outputs itself.
        if (c.outputs == muted)
            expectAllMuted();
        if (c.outputs == restored || c.outputs == untouched)
            expectUserMutes();
        if (c.check)
            c.check(run);
    }
}

TEST_F(FailuresOnDisplay, EveryEndOfAnUpdateGivesTheUsersMutesBackOrSaysSo)
{
    // Whole updates, every attempt included: the box they end with, and the outputs'
    // mutes on the device afterwards.
    using K = sim::Fault::Kind;
    const juce::File arm = folders->exeFolder().getChildFile("MarrowickARM.dat");
    // The box shown when an image fails validation: the file's path and the reason.
    const juce::String badImage =
        "DAT file error\n\n" + arm.getFullPathName() + "\n\nBad magic number";
    // Replaces the ARM image with one whose first magic number is wrong.
    const auto spoilArmImage = [arm] { writeFile(arm, "1652 1 0 0 0\n"); };
    struct Case
    {
        const char* name;
        std::function<void()> setup;
        // Runs on the driver's thread as each request is answered.
        std::function<void(const sim::LogEntry&, AttemptRun&)> onRequest;
        juce::String box;
        // The number of whole attempts, counted through the 60-second delays logged before the
        // second and each later attempt.
        int attempts;
        int mutedBelow; // these outputs stay muted; the others are as the user set them
    };
    // A refusal count of FlashThread::programAttempts uses up all of the first attempt's tries, so
    // the second attempt succeeds; -1 uses up all three attempts.
    const Case cases[] = {
        {"every image programmed", {}, {}, complete, 1, 0},
        {"mute pass stops part-way",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // Outputs 0 to 2 muted, then the device refuses output 3.
             if (isCommand(e, 4, 2) && e.inputWord(7) == 2 && run.seen++ == 0)
                 inject(K::deviceRefusal, 5, 4, 2);
         },
         muteRefused,
         1,
         0},
        {"mute pass stops part-way, and the outputs cannot be unmuted",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // First, output 2's mute set arms one refusal for output 3. Then the first unanswered
             // mute set, which is that refused one, arms refusals for good. The restore of outputs
             // 0 to 2 fails, and they stay muted.
             if (!isCommand(e, 4, 2))
                 return;
             if (e.inputWord(7) == 2 && run.seen == 0)
             {
                 run.seen = 1;
                 inject(K::deviceRefusal, 5, 4, 2);
             }
             else if (run.seen == 1 && !answered(e))
             {
                 run.seen = 2;
                 inject(K::deviceRefusal, 5, 4, 2, -1);
             }
         },
         muteRefused + stillMuted,
         1,
         3},
        {"an output's mute cannot be read",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // Output 1, which the user muted, is neither muted by the update nor unmuted
             // after it.
             if (isCommand(e, 4, 3) && e.inputWord(7) == 0 && run.seen++ == 0)
                 inject(K::deviceRefusal, 5, 4, 3);
         },
         complete,
         1,
         0},
        {"clock refused",
         [&] { inject(K::deviceRefusal, 5, 3, 0); },
         {},
         "Unable to set device clock.",
         1,
         0},
        {"an image fails validation", spoilArmImage, {}, badImage, 1, 0},
        {"session base refused",
         [&] { inject(K::deviceRefusal, 4, 1, 4); },
         {},
         "Failed to read base address.",
         1,
         0},
        {"session test read refused",
         [&] { inject(K::deviceRefusal, 6, 1, 1); },
         {},
         "Test read failed.",
         1,
         0},
        {"session erase refused",
         [&] { inject(K::deviceRefusal, 6, 1, 0); },
         {},
         "Unable to erase flash memory",
         1,
         0},
        {"an image fails to load for programming",
         {},
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // Spoilt after validation, before programming: the first attempt fails and
             // the second one's validation stops it.
             if (isCommand(e, 1, 0) && run.seen++ == 0)
                 spoilArmImage();
         },
         badImage,
         2,
         0},
        {"programming fails, then a good retry",
         [&] { inject(K::deviceRefusal, 3, 1, 2, FlashThread::programAttempts); },
         {},
         complete,
         2,
         0},
        {"programming fails and its outputs cannot be unmuted, then a good retry",
         [&] { inject(K::deviceRefusal, 3, 1, 2, FlashThread::programAttempts); },
         [&](const sim::LogEntry& e, AttemptRun& run)
         {
             // The failed attempt's restore is refused: its outputs stay muted, and the
             // retry must not take them for the user's.
             if (isCommand(e, 1, 2) && !answered(e) && ++run.seen == FlashThread::programAttempts)
                 inject(K::deviceRefusal, 5, 4, 2);
         },
         complete, 2, 0},
        {"programming fails in every attempt",
         [&] { inject(K::deviceRefusal, 3, 1, 2, -1); },
         {},
         unableToProgram,
         3,
         0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        replug();
        firmwareUpdateLogFile().deleteFile();
        smallImages();
        // smallImages replaces replug's images, so these updates program quickly.
        setUserMutes();
        if (c.setup)
            c.setup();
        // A fresh run per case; startFirmwareUpdate creates its own flash thread, so the hooks
        // here use only seen.
        AttemptRun run;
        const auto onRequest = c.onRequest;
        driver().setRequestObserver(
            [this, &run, onRequest](const sim::LogEntry& e)
            {
                clock->advance(10);
                if (onRequest)
                    onRequest(e, run);
            });
        // Exactly one box per update, however many attempts it takes.
        const std::size_t boxesBefore = dialogs->boxes().size();
        startFirmwareUpdate(*device, *row);
        driver().setRequestObserver(nullptr);

        EXPECT_EQ(boxesBefore + 1, dialogs->boxes().size());
        EXPECT_EQ(c.box, lastBox());
        // One 60-second delay before each attempt after the first.
        EXPECT_EQ(c.attempts - 1, count("Delay for 60000 msec"));
        expectOutputs(c.mutedBelow);
    }
}

namespace
{
// Filled by the violation handler, which may run on a thread other than the test's.
std::mutex violationsLock;
std::vector<std::string> violations;

void recordViolation(const char* where)
{
    const std::lock_guard<std::mutex> l(violationsLock);
    violations.emplace_back(where);
}
} // namespace

// The hook's call on the running flash thread must be the only one the handler records, and the
// attempt still completes.
TEST_F(FailuresOnDisplay, ImageStateBelongsToTheFlashThreadWhileItRuns)
{
    violations.clear();
    // Installed before the attempt and removed after it, so other tests run without it.
    flashthread::setViolationHandler(recordViolation);
    AttemptRun run;
    // From the driver's thread, while the procedure waits for its first answer.
    driver().setRequestObserver(
        [&run](const sim::LogEntry&)
        {
            if (run.seen++ != 0)
                return;
            juce::MemoryBlock none;
            // An empty block: the call is made only to see whether the check catches it.
            run.thread.load()->loadDat(none);
        });
    const Outcome outcome = runAttempt(0, run);
    driver().setRequestObserver(nullptr);
    flashthread::setViolationHandler(nullptr);

    EXPECT_EQ(complete, outcome.message) << "the procedure's own calls pass the check";
    ASSERT_EQ(1u, violations.size());
    EXPECT_EQ("loadDat", violations[0]);
}

TEST_F(UpdateOnDisplay, DeviceUnpluggedMidWriteEndsTheUpdateAtOnce)
{
    // One unplug at the first write; the update must stop there with the disconnection box rather
    // than retry.
    driver().injectFault(id, {sim::Fault::Kind::unplug, 0, sim::FaultTarget::hwCommand(1, 2)});

    startFirmwareUpdate(*device, *row);

    ASSERT_EQ(1u, dialogs->boxes().size());
    EXPECT_EQ(deviceGone, lastBox());
    EXPECT_EQ(0, count("Delay for 60000 msec")) << "no attempt waits for a device that went away";
    EXPECT_LT(clock->totalSleptMs(), 60000u);
}

namespace
{
// marrowick8 has a DSP: its flash guards itself, so the updater never sends the lock.
class DspUpdateOnDisplay : public FirmwareFixture
{
protected:
    void SetUp() override
    {
        FirmwareFixture::SetUp();
        ZUMO_NEEDS_DISPLAY();
        device = plugDevice("marrowick8", &id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        row = findFirmwareEntry(*device);
        ASSERT_NE(nullptr, row);
        // Confirms that the device reports a DSP, the case this fixture exists for.
        ASSERT_TRUE(device->getCaps().hasDsp());
        // Four images at 0x0, 0x4000, 0x30000 and 0x50000, with 300, 350, 400 and 450 quadlets of
        // distinct patterns.
        const std::uint32_t starts[] = {0x0, 0x4000, 0x30000, 0x50000};
        for (std::size_t i = 0; i < images.size(); ++i)
        {
            data[i] = pattern(300 + 50 * i, static_cast<std::uint32_t>(10 + i));
            writeFile(folders->exeFolder().getChildFile(juce::String(images[i]) + ".dat"),
                      datText(datQuadlets({1, starts[i]}, data[i]), "\r\n"));
            // The local starts shadows the member, hence this->.
            this->starts[i] = starts[i];
        }
        // Drains the setup's requests, so the lock check sees only the update's requests.
        takeLog(id);
    }
    void TearDown() override
    {
        if (device != nullptr)
            device->close();
        device = nullptr;
        FirmwareFixture::TearDown();
    }
    // Copies the bytes in host order, unlike UpdateOnDisplay's byte-by-byte assembly.
    std::vector<std::uint32_t> flashWords(std::uint32_t address, std::size_t count)
    {
        const auto bytes =
            driver().device(id).readFlashBytes(address, static_cast<std::uint32_t>(count * 4));
        std::vector<std::uint32_t> words(count);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }

    platform::ScopedVirtualClock clock;
    sim::DeviceId id = 0;
    zhw::Ptr device;
    const FirmwareEntry* row = nullptr;
    const std::array<const char*, 4> images{"bootstrap", "marrowick8", "kestrane12_E",
                                            "MarrowickARM"};
    std::array<std::vector<std::uint32_t>, 4> data;
    std::array<std::uint32_t, 4> starts{};
};
} // namespace

TEST_F(DspUpdateOnDisplay, ProgramsEveryImageWithoutTouchingTheLock)
{
    startFirmwareUpdate(*device, *row);

    // Each of the four images lies at its own start address, as written.
    for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(data[i], flashWords(starts[i], data[i].size())) << images[i];
    // No category 1, command 5 request at all, so neither an unlock nor a lock.
    for (const auto& e : takeLog(id))
        EXPECT_FALSE(e.inputWord(4) == 1 && e.inputWord(5) == 5) << "no flash lock request";
    const auto lines = logLines();
    // The log names the DSP version as eight hex digits.
    EXPECT_TRUE(lines.contains(juce::String::formatted(
        "DSP firmware: 0x%08x", static_cast<unsigned>(device->getCaps().getDspVersion()))));
    // Every image of the row was written, in any order.
    for (const char* image : images)
        EXPECT_TRUE(lines.contains(juce::String("---------Writing ") + image + ".dat")) << image;
    ASSERT_FALSE(dialogs->boxes().empty());
    EXPECT_TRUE(dialogs->boxes().back().message.startsWith("Flash update complete."));
}
