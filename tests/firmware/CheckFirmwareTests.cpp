// The out-of-date decision before a console window opens, and the checks made before an
// update touches the device.
#include "tests/firmware/FirmwareTestSupport.h"

#include "firmware/FirmwareUpdate.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace
{
// Short form of a packed three-part version word, used for the minimums and the device versions
// below.
constexpr std::uint32_t v(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return firmwareVersionWord(a, b, c);
}

// Text used as the question when the caller passes an empty prompt.
const juce::String defaultQuestion = "\nWould you like to update your firmware now?";
// Prepended to the question only when the version is below the table's minimum. A forced update of
// current firmware shows the question alone.
const juce::String outOfDate = "\nThe firmware for this FireWire device is out of date.\n";
// Shown alone, with a single Close button, for firmware below 3.0.0.
const juce::String cannotUpdate = "The firmware for this FireWire device is out of date and "
                                  "cannot be automatically updated.  Please contact customer "
                                  "service.";

// `id` is shared state: openDevice sets it through plugDevice, and flashRequests, takeLog and
// unplug then act on that last-plugged device.
class CheckFirmware : public FirmwareFixture
{
protected:
    // Only the ARM version is replaced. DSP and FPGA keep the profile's values, so the ARM word
    // alone decides each case. A failed open is reported as a test failure, but the device is
    // still returned.
    zhw::Ptr openDevice(const std::string& key, std::uint32_t armVersion)
    {
        zhw::Ptr device = plugDevice(key, &id);
        const auto& p = driver().device(id).profile();
        driver().device(id).setFirmwareVersions(p.dspVersion, armVersion, p.fpgaVersion);
        EXPECT_EQ(0, device->open());
        return device;
    }
    // Flash commands the device received.
    int flashRequests()
    {
        // takeLog drains the device's request log, so each call counts only the requests made
        // since the last drain. A request whose input word 4 is 1 counts as a flash command.
        int n = 0;
        for (const auto& e : takeLog(id))
            n += e.inputWord(4) == 1 ? 1 : 0;
        return n;
    }

    sim::DeviceId id = 0;
};
} // namespace

// Each case plugs a fresh device and unplugs it at the end, so no log or fault carries over to the
// next case.
TEST_F(CheckFirmware, DecisionTable)
{
    struct Case
    {
        const char* name;
        std::uint32_t arm;
        bool force;
        juce::String prompt;
        juce::String question; // empty: no box and true
    };
    // kestrane12: minimum 5.7.3.
    const Case cases[] = {
        {"at the minimum", v(5, 7, 3), false, {}, {}},
        {"above the minimum", v(5, 9, 0), false, {}, {}},
        {"below the minimum", v(5, 7, 2), false, {}, outOfDate + defaultQuestion},
        {"below, own prompt", v(5, 7, 2), false, "Go?", outOfDate + "Go?"},
        {"backup image running", v(5, 9, 0) | 0xE, false, {}, outOfDate + defaultQuestion},
        {"3.0.0 is updatable", v(3, 0, 0), false, {}, outOfDate + defaultQuestion},
        {"forced, current", v(5, 7, 3), true, {}, defaultQuestion},
        {"forced, own prompt", v(5, 9, 0), true, "Update from the About box?",
         "Update from the About box?"},
        {"forced, out of date", v(5, 0, 0), true, "Go?", outOfDate + "Go?"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::DialogRecorder recorder;
        recorder.answerWith({1}); // "No"
        zhw::Ptr device = openDevice("kestrane12", c.arm);
        // The result says whether the console window may open. For example, 5.7.2 against the
        // 5.7.3 minimum gives outOfDate plus the default question, and a false result.
        const bool opens = checkFirmware(*device, c.force, c.prompt);
        const auto boxes = recorder.boxes();
        if (c.question.isEmpty())
        {
            EXPECT_TRUE(opens);
            EXPECT_TRUE(boxes.empty());
        }
        else
        {
            // Any box that offers an update means false, whatever the answer.
            EXPECT_FALSE(opens) << "an offered update opens no window, even after No";
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(device->getName(), boxes[0].title);
            EXPECT_EQ(c.question, boxes[0].message);
            EXPECT_EQ(juce::StringArray("Yes", "No"), boxes[0].buttons);
        }
        EXPECT_EQ(0, flashRequests()) << "nothing flashed without a Yes";
        device->close();
        // The reference is released before unplugging, so the simulated device is not held open
        // across cases.
        device = nullptr;
        driver().unplug(id);
    }
}

TEST_F(CheckFirmware, FirmwareBelowThreeCannotBeUpdated)
{
    // Both versions are below 3.0.0, including one carrying the same low bits as the backup-image
    // case. Forcing the update does not change the outcome.
    for (std::uint32_t arm : {v(2, 9, 9), v(0, 0, 0) | 0xE})
    {
        testsupport::DialogRecorder recorder;
        zhw::Ptr device = openDevice("kestrane12", arm);
        EXPECT_FALSE(checkFirmware(*device, true, {}));
        const auto boxes = recorder.boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(cannotUpdate, boxes[0].message);
        EXPECT_EQ(juce::StringArray("Close"), boxes[0].buttons);
        device->close();
        device = nullptr;
        driver().unplug(id);
    }
}

TEST_F(CheckFirmware, DevicesOutsideTheTableOpenWithoutABox)
{
    // Unknown vendor, even with firmware too old to update.
    zhw::Ptr device = openDevice("foreign", v(1, 0, 0));
    // The "foreign" profile has no row in the firmware table, so there is no minimum to compare
    // against. It opens even when forced and even with 1.0.0.
    EXPECT_TRUE(checkFirmware(*device, true, {}));
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(CheckFirmware, TryAgainAnswersAreRetriedForTwoSeconds)
{
    // Virtual time moves only when the observer below advances it, 100 ms per request. Time in
    // this test is therefore counted in requests.
    platform::ScopedVirtualClock clock;
    zhw::Ptr device = openDevice("kestrane12", v(5, 0, 0));
    // Drains the requests made by open, so the counts below cover only the check.
    takeLog(id);
    driver().setRequestObserver([&clock](const sim::LogEntry&) { clock->advance(100); });

    // A few busy answers, then the version: the question follows.
    driver().injectFault(id,
                         {sim::Fault::Kind::driverBusy, 0, sim::FaultTarget::hwCommand(0, 0), 3});
    dialogs->answerWith({1});
    // Three busy answers are followed by a real 5.0.0, which is below the minimum. That gives one
    // box and false.
    EXPECT_FALSE(checkFirmware(*device, false, {}));
    EXPECT_EQ(1u, dialogs->boxes().size());
    // 4 requests: the three busy ones plus the one that answered.
    EXPECT_EQ(4u, takeLog(id).size());

    // Busy for longer than 2000 ms: taken as current, without a box.
    driver().injectFault(
        id, {sim::Fault::Kind::driverTimeout, 0, sim::FaultTarget::hwCommand(0, 0), -1});
    // A fault count of -1 makes every request time out. With no version read, the check returns
    // true and shows nothing, even though the update is forced.
    EXPECT_TRUE(checkFirmware(*device, true, {}));
    EXPECT_EQ(1u, dialogs->boxes().size()) << "not even the forced question";
    // After the 20th request the clock reads 2000 ms and retrying stops, so no request is made at
    // 2000.
    EXPECT_EQ(20u, takeLog(id).size()) << "asks at 0, 100, ... 1900 ms";

    // A failure result ends it at once.
    driver().clearFaults(id);
    driver().injectFault(
        id, {sim::Fault::Kind::deviceRefusal, 3, sim::FaultTarget::hwCommand(0, 0), 1});
    // A refusal is not retried. It yields one request, true, and no new box: the count stays at
    // the 1 from the first part.
    EXPECT_TRUE(checkFirmware(*device, true, {}));
    EXPECT_EQ(1u, takeLog(id).size());
    EXPECT_EQ(1u, dialogs->boxes().size());
    // The observer captures the clock, which is destroyed at the end of the test, so it is removed
    // here.
    driver().setRequestObserver(nullptr);
}

TEST_F(CheckFirmware, UnreadableVersionIsNeverCalledOutOfDate)
{
    // Each reply below carries no version: the window opens and nothing is shown, never
    // the out-of-date texts (a busy or short reply holds zeros or stale words), even when
    // an update is forced.
    using K = sim::Fault::Kind;
    struct Case
    {
        const char* name;
        K kind;
        std::uint32_t value;
        bool force;
    };
    const Case cases[] = {
        {"device busy", K::deviceBusy, 0, false},
        {"header only", K::shortReply, 28, false},
        {"one word short", K::shortReply, 284, true},
        {"nothing back", K::shortReply, 0, false},
        {"call fails", K::callFails, 0, false},
        {"other driver status", K::otherStatus, 7, true},
        {"refused", K::deviceRefusal, 5, false},
    };
    // The virtual clock keeps the busy case's retries bounded in virtual time, with no real
    // waiting.
    platform::ScopedVirtualClock clock;
    driver().setRequestObserver([&clock](const sim::LogEntry&) { clock->advance(100); });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::DialogRecorder recorder;
        // Old firmware: a version read as zeros would be "cannot be updated".
        zhw::Ptr device = openDevice("kestrane12", v(5, 0, 0));
        // Read before the faulty check, to show that a failed read does not overwrite the cached
        // ARM version.
        const std::uint32_t recorded = device->getCaps().getArmVersion();
        // The -1 count applies the fault to every request, so no retry can recover a version.
        driver().injectFault(id, {c.kind, c.value, sim::FaultTarget::hwCommand(0, 0), -1});
        EXPECT_TRUE(checkFirmware(*device, c.force, {}));
        EXPECT_TRUE(recorder.boxes().empty());
        EXPECT_EQ(0, flashRequests());
        EXPECT_EQ(recorded, device->getCaps().getArmVersion()) << "record left as it was";
        driver().clearFaults(id);
        device->close();
        device = nullptr;
        driver().unplug(id);
    }
    driver().setRequestObserver(nullptr);
}

TEST_F(CheckFirmware, MissingImageFileStopsBeforeTheDevice)
{
    // marrowick8's row: bootstrap, marrowick8, kestrane12_E, MarrowickARM.
    const char* const names[] = {"bootstrap", "marrowick8", "kestrane12_E", "MarrowickARM"};
    // Index 2 and then index 3 are left absent. The other files are written as small valid DAT
    // images, so only the absent one can stop the update.
    for (int missing : {2, 3})
    {
        SCOPED_TRACE(missing);
        testsupport::DialogRecorder recorder;
        // Yes is chosen, so the check goes on to look for the image files.
        recorder.answerWith({0}); // "Yes"
        for (int i = 0; i < 4; ++i)
        {
            const juce::File f = folders->exeFolder().getChildFile(juce::String(names[i]) + ".dat");
            if (i == missing)
                f.deleteFile();
            else
                writeFile(f, datText(datQuadlets({1, 0x20000}, {1, 2})));
        }
        zhw::Ptr device = openDevice("marrowick8", v(5, 0, 0));
        // Compared after the check: an equal count shows no flash thread kept a reference to the
        // device.
        const int references = device->getReferenceCount();
        takeLog(id);
        EXPECT_FALSE(checkFirmware(*device, false, {}));
        const auto boxes = recorder.boxes();
        // Two boxes: the update question, then the file error with a single OK button.
        ASSERT_EQ(2u, boxes.size());
        const juce::String path = folders->exeFolder()
                                      .getChildFile(juce::String(names[missing]) + ".dat")
                                      .getFullPathName();
        EXPECT_EQ("Unable to locate file " + path, boxes[1].message);
        EXPECT_EQ(juce::StringArray("OK"), boxes[1].buttons);
        EXPECT_EQ(device->getName(), boxes[1].title);
        const auto requests = takeLog(id);
        // The one request is the check's own hardware-information query, whose input word 4 is 0.
        ASSERT_EQ(1u, requests.size()) << "only the check's own request: no thread started";
        EXPECT_EQ(0u, requests[0].inputWord(4)) << "hardware information";
        EXPECT_EQ(references, device->getReferenceCount());
        device->close();
        device = nullptr;
        driver().unplug(id);
    }
}
