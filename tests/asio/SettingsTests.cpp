// Per-user settings, the settings dialog's logic and the host detection.
#include "asio/AsioSettings.h"
#include "asio/AsioZumo.h"
#include "asio/ComServer.h"
#include "platform/Registry.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
namespace reg = platform::registry;
using asiotest::AsioFixture;

// Fixture whose helpers write DWORD values under the per-user settings key, read single values
// back, and report what a fresh driver instance loads from them.
class SettingsTest : public AsioFixture
{
protected:
    // Creates the settings key under the current user and writes each entry as a 4-byte DWORD. A
    // failed create ends only this helper, not the calling test.
    void store(const std::map<std::string, std::uint32_t>& values)
    {
        reg::Key key = nullptr;
        ASSERT_EQ(reg::createKey(reg::currentUser(), asio::asioSettingsKey, key), reg::success);
        for (const auto& [name, value] : values)
            reg::setValue(key, name, reg::typeDword, &value, 4);
        reg::closeKey(key);
    }
    // Returns false both when the key cannot be opened and when the value query fails, so callers
    // cannot tell a missing key from a missing value.
    bool read(const char* name, std::uint32_t& value)
    {
        reg::Key key = nullptr;
        if (reg::openKey(reg::currentUser(), asio::asioSettingsKey, false, key) != reg::success)
            return false;
        std::uint32_t size = 4;
        const bool ok = reg::queryValue(key, name, nullptr, &value, size) == reg::success;
        reg::closeKey(key);
        return ok;
    }

    // The three values a driver exposes after readSettings, compared field by field against each
    // case.
    struct Read
    {
        double rate;
        std::int32_t mmcss, dwm;
    };
    // Releasing the instance stores the sample rate, as ReleaseStoresTheRateAndCreatesTheKeyPath
    // shows, so every readBack leaves a rate behind for the next reader.
    Read readBack()
    {
        asio::AsioZumo* driver = asio::AsioZumo::createInstance(nullptr);
        driver->readSettings();
        double rate = 0;
        driver->getSampleRate(&rate);
        Read r{rate, driver->useMmcssValue(), driver->lowerDwmPriorityValue()};
        driver->Release();
        return r;
    }
};

// The "options without a rate" case stores both options as 0 yet reads the defaults 1 and 1: the
// options count only when a sample rate is stored beside them.
TEST_F(SettingsTest, OptionsAreReadOnlyAfterTheSampleRate)
{
    struct Case
    {
        const char* what;
        std::map<std::string, std::uint32_t> stored;
        double rate;
        std::int32_t mmcss, dwm;
    } cases[] = {
        {"no key", {}, 48000.0, 1, 1},
        {"options without a rate", {{"Use MMCSS", 0}, {"Lower DWM priority", 0}}, 48000.0, 1, 1},
        {"rate and MMCSS off", {{"Sample rate", 44100}, {"Use MMCSS", 0}}, 44100.0, 0, 1},
        {"all three",
         {{"Sample rate", 96000}, {"Use MMCSS", 0}, {"Lower DWM priority", 0}},
         96000.0,
         0,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left, including the rate that its readBack's Release
        // stored, which would otherwise turn the "no key" case into one with a rate.
        reg::deleteTree(reg::currentUser(), "Software\\Zumo");
        // With an empty map the key is not created at all, so "no key" means no key rather than an
        // empty one.
        if (!c.stored.empty())
            store(c.stored);
        const Read r = readBack();
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.mmcss, c.mmcss);
        EXPECT_EQ(r.dwm, c.dwm);
    }
}

// No settings are stored here: a bare create and Release must write the default rate of 48000 and
// create every level of the key path.
TEST_F(SettingsTest, ReleaseStoresTheRateAndCreatesTheKeyPath)
{
    asio::AsioZumo* driver = asio::AsioZumo::createInstance(nullptr);
    driver->Release();
    std::uint32_t value = 0;
    ASSERT_TRUE(read("Sample rate", value));
    EXPECT_EQ(value, 48000u);
    EXPECT_FALSE(read("Use MMCSS", value)); // only the dialog's OK writes the options
}

// Counts reset requests across both controlPanel calls of the next test, and is zeroed before the
// first.
int resetRequests = 0;
// Host message callback that counts only reset requests and answers 0 to every selector.
asio::AsioLong countResets(asio::AsioLong selector, asio::AsioLong, void*, double*)
{
    if (selector == asio::kAsioResetRequest)
        ++resetRequests;
    return 0;
}

TEST_F(SettingsTest, ControlPanelOkStoresOptionsAndANewSizeAsksForAReset)
{
    const auto id = plug("marrowick2");
    asio::AsioZumo* asioDriver = asio::AsioZumo::createInstance(nullptr);
    ASSERT_EQ(asioDriver->init(nullptr), 1);
    asio::AsioCallbacks callbacks{nullptr, nullptr, countResets, nullptr};
    asio::AsioLong size = 0;
    asio::AsioLong granularity = -1;
    asioDriver->getBufferSize(&size, &size, &size, &granularity);
    asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
    // Buffers are created with callbacks so that an accepted dialog can reach the host through
    // countResets.
    ASSERT_EQ(asioDriver->createBuffers(&info, 1, size, &callbacks), asio::aseOk);

    asio::AsioPanelSettings shown{};
    // This runner edits useMmcss but returns 0, so the driver must ignore the edit; the copy in
    // shown lets the test check the range 32 to 2048 in steps of 32 with 256 current.
    asio::setSettingsDialogRunner(
        [&](asio::AsioPanelSettings& s)
        {
            shown = s;
            s.useMmcss = 0;
            return 0; // cancel: nothing changes
        });
    resetRequests = 0;
    EXPECT_EQ(asioDriver->controlPanel(), asio::aseOk);
    EXPECT_EQ(shown.minimum, 32);
    EXPECT_EQ(shown.maximum, 2048);
    EXPECT_EQ(shown.granularity, 32);
    EXPECT_EQ(shown.current, 256);
    EXPECT_EQ(asioDriver->useMmcssValue(), 1);

    // Accepting with MMCSS off and 512 frames must apply both options, resize the device's buffers
    // to 512, ask the host for exactly one reset and store "Use MMCSS" as 0.
    asio::setSettingsDialogRunner(
        [](asio::AsioPanelSettings& s)
        {
            s.useMmcss = 0;
            s.current = 512;
            return 1;
        });
    EXPECT_EQ(asioDriver->controlPanel(), asio::aseOk);
    // Clears the runner so later tests see showSettingsDialog without one, which returns -1.
    asio::setSettingsDialogRunner(nullptr);
    EXPECT_EQ(asioDriver->useMmcssValue(), 0);
    EXPECT_EQ(driver().device(id).bufferSize(), 512u);
    EXPECT_EQ(resetRequests, 1);
    // Starts at 1 so a read that leaves the value untouched cannot pass for a stored 0.
    std::uint32_t stored = 1;
    ASSERT_TRUE(read("Use MMCSS", stored));
    EXPECT_EQ(stored, 0u);
    asioDriver->Release();
}

// Points the registry at a temporary directory through ZUMO_REGISTRY_DIR, so this test needs no
// fixture.
TEST(CreateKeyPath, EmptyPathGivesTheRootAndLongLevelsAreSplit)
{
    testsupport::TempDir temp;
    ::setenv("ZUMO_REGISTRY_DIR", temp.path().c_str(), 1);
    EXPECT_EQ(asio::createKeyPath(reg::currentUser(), "", true), reg::currentUser());
    // A 70-character level must be stored as a 63-character level with a 7-character level beneath
    // it, 63 + 7 = 70, which the probe below opens.
    const std::string longName(70, 'k');
    reg::Key key = asio::createKeyPath(reg::currentUser(), ("A\\" + longName).c_str(), true);
    ASSERT_NE(key, nullptr);
    reg::closeKey(key);
    reg::Key probe = nullptr;
    EXPECT_EQ(
        reg::openKey(reg::currentUser(), "A\\" + std::string(63, 'k') + "\\kkkkkkk", false, probe),
        reg::success);
    reg::closeKey(probe);
    ::unsetenv("ZUMO_REGISTRY_DIR");
}

// Controls of the dialog as a scripted host sees them.
class ScriptedControls : public asio::SettingsDialogControls
{
public:
    // Keeps the last text set for each control id.
    void setText(int id, const std::string& text) override { texts[id] = text; }
    void focusTrackbar() override { focused = true; }
    void setTrackbarRange(std::uint32_t lo, std::uint32_t hi) override
    {
        minimum = lo;
        maximum = hi;
    }
    void setTrackbarPos(std::uint32_t p) override { position = p; }
    // Reads the position the test can set directly, standing in for a user dragging the thumb.
    std::uint32_t trackbarPos() override { return position; }
    void setChecked(int id, bool on) override { checked[id] = on; }
    // operator[] inserts false for an id never set, so unset boxes read as unchecked.
    bool isChecked(int id) override { return checked[id]; }
    void enable(int id, bool on) override { enabled[id] = on; }

    std::map<int, std::string> texts;
    std::map<int, bool> checked, enabled;
    bool focused = false;
    std::uint32_t minimum = 0, maximum = 0, position = 0;
};

// The trackbar counts in steps of the granularity 32: the range 2 to 64 is 64/32 to 2048/32, and
// position 8 is 256/32. Id 1017 shows the size, 1023 the MMCSS box, 1014 the DWM box.
TEST(SettingsDialog, TrackbarStepsInGranularityAndOkStoresTheChoice)
{
    asio::AsioPanelSettings s{2048, 64, 32, 256, 1, 0};
    ScriptedControls c;
    asio::SettingsDialogLogic logic(s, c, true);
    logic.init();
    EXPECT_TRUE(c.focused);
    EXPECT_EQ(c.minimum, 2u);
    EXPECT_EQ(c.maximum, 64u);
    EXPECT_EQ(c.position, 8u);
    EXPECT_EQ(c.texts[1017], "256");
    EXPECT_TRUE(c.checked[1023]);
    EXPECT_FALSE(c.checked[1014]);

    // The position comes from the high 16 bits: 64 steps of 32 give 2048, shown with a thousands
    // separator.
    logic.scroll(64u << 16); // thumb message with its position
    EXPECT_EQ(c.texts[1017], "2,048");
    // Other scroll messages read the trackbar itself: 33 steps of 32 give 1056.
    c.position = 33;
    logic.scroll(0); // other scroll messages read the trackbar
    EXPECT_EQ(c.texts[1017], "1,056");
    c.checked[1014] = true;
    // Accepting stores the last size shown and both boxes as they stand, the DWM box now ticked.
    EXPECT_EQ(logic.ok(), 1);
    EXPECT_EQ(s.current, 1056);
    EXPECT_EQ(s.useMmcss, 1);
    EXPECT_EQ(s.lowerDwmPriority, 1);
}

// With false as the last argument the stored options 1 and 1 are shown unchecked and disabled, and
// accepting writes both as 0.
TEST(SettingsDialog, BeforeNt6TheOptionsAreOffAndDisabled)
{
    asio::AsioPanelSettings s{2048, 64, 32, 512, 1, 1};
    ScriptedControls c;
    asio::SettingsDialogLogic logic(s, c, false);
    logic.init();
    EXPECT_FALSE(c.checked[1023]);
    EXPECT_FALSE(c.enabled[1023]);
    EXPECT_FALSE(c.enabled[1014]);
    logic.ok();
    EXPECT_EQ(s.useMmcss, 0);
    EXPECT_EQ(s.lowerDwmPriority, 0);
}

TEST(SettingsDialog, OnlyOneDialogAtATime)
{
    // -5 is a result neither call gives, so the check below shows the inner call ran.
    int inner = -5;
    asio::setSettingsDialogRunner(
        [&](asio::AsioPanelSettings& s)
        {
            inner = asio::showSettingsDialog(s);
            return 1;
        });
    asio::AsioPanelSettings s{};
    EXPECT_EQ(asio::showSettingsDialog(s), 1);
    // The nested call, made while the runner is still open, gets 2 instead of a second dialog.
    EXPECT_EQ(inner, 2);
    asio::setSettingsDialogRunner(nullptr);
    EXPECT_EQ(asio::showSettingsDialog(s), -1);
}

TEST_F(SettingsTest, RegistrationNeedsTheDriverLoadedUnderItsOwnName)
{
    // This process has not loaded the driver file: registration must fail, writing nothing.
    EXPECT_EQ(asio::registerAsioDriver(asio::asioClassId(), asio::driverFileName, asio::driverName,
                                       asio::driverName, "Apartment"),
              1);
    // getStringValue returns the given default "none" when the CLSID value is absent, so "none"
    // means nothing was written.
    EXPECT_EQ(reg::getStringValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\ASIO Zumo FireWire\\CLSID",
                                  "none"),
              "none");
}

// The cases show the rule: the file name must begin right after a backslash, start with "sonar" in
// any case and end in ".exe" in any case.
TEST(HostDetection, OnlySonarExecutablesGetTheHostFlag)
{
    struct Case
    {
        const char* path;
        bool flag;
    } cases[] = {
        {"C:\\Program Files\\Cakes\\SONARx.EXE", true},
        {"D:\\sonar.exe", true},
        {"\\Sonar8Producer.Exe", true},
        {"C:\\bin\\mysonar.exe", false},
        {"C:\\bin\\sonar.dll", false},
        {"sonar.exe", false}, // no backslash: the part must begin with one
    };
    for (const Case& c : cases)
        EXPECT_EQ(asio::detectHostFromPath(c.path), c.flag) << c.path;
}
} // namespace
