// The settings page: which groups a device gets, where they go, the start-up command, the
// temporary lock and the page's own drawing.
#include "console/settings/BufferSize.h"
#include "console/settings/DeviceOptions.h"
#include "console/settings/RateSettings.h"
#include "tests/console/settings/SettingsTestSupport.h"

#include <map>

using namespace settingstest;

namespace
{
struct Placed
{
    const char* name;
    int x, y, width, height;
};

struct LayoutCase
{
    const char* profile;
    bool vista;
    std::vector<Placed> groups; // every group of the page
    int aboutX;
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c)
{
    return os << c.profile << (c.vista ? " (Vista)" : " (before Vista)");
}

// Worked out by hand from the page's rules: columns of page width / 2, 12 pixels between
// groups, the routing group centred when there is no phantom power, the guitar group full
// width below its column.
const LayoutCase layoutCases[] = {
    // Nothing optional, on a page too narrow for two columns of groups: one column.
    {"foreign",
     true,
     {{"sample rate display", 64, 16, 200, 60},
      {"sample rate select", 64, 88, 200, 68},
      {"buffer size box", 64, 168, 200, 80}},
     124},
    // Before Vista: no display, and the rate group has room for "Locked".
    {"foreign",
     false,
     {{"sample rate select", 64, 16, 200, 96}, {"buffer size box", 64, 124, 200, 80}},
     124},
    {"marrowick2",
     true,
     {{"sample rate display", 9, 16, 200, 60},
      {"sample rate select", 9, 88, 200, 96},
      {"clock source select", 9, 196, 200, 92},
      {"phantom power", 19, 300, 180, 52},
      {"spdif format", 227, 16, 200, 80},
      {"wave cfg", 227, 108, 200, 80},
      {"buffer size box", 227, 200, 200, 80},
      {"soft clip", 227, 292, 200, 52}},
     178},
    // No phantom power: routing would be centred between the left column and the About
    // button, but the left column is too tall (it would reach 519 of 506): it follows the
    // buffer size in the right column instead.
    {"kestrane8",
     true,
     {{"sample rate display", 89, 16, 200, 60},
      {"sample rate select", 89, 88, 200, 124},
      {"clock source select", 89, 224, 200, 118},
      {"digital mode", 99, 354, 180, 108},
      {"isoc map", 442, 292, 250, 124},
      {"spdif format", 467, 16, 200, 80},
      {"wave cfg", 467, 108, 200, 80},
      {"buffer size box", 467, 200, 200, 80}},
     338},
    // The same where routing centred below the left column would cover the About button.
    {"wide64",
     true,
     {{"sample rate display", 171, 16, 200, 60},
      {"sample rate select", 171, 88, 200, 96},
      {"clock source select", 171, 196, 200, 92},
      {"digital mode", 181, 300, 180, 108},
      {"isoc map", 688, 292, 250, 124},
      {"spdif format", 713, 16, 200, 80},
      {"wave cfg", 713, 108, 200, 80},
      {"buffer size box", 713, 200, 200, 80}},
     502},
    // No clock source: the guitar group 36 pixels below the left column.
    {"kolmar",
     true,
     {{"sample rate display", 63, 16, 200, 60},
      {"sample rate select", 63, 88, 200, 68},
      {"guitar mode", 126, 192, 400, 180},
      {"buffer size box", 389, 16, 200, 80}},
     286},
    // Phantom power: routing follows the buffer size in the right column.
    {"kestrane12",
     false,
     {{"sample rate select", 130, 16, 200, 152},
      {"clock source select", 130, 180, 200, 118},
      {"digital mode", 140, 310, 180, 108},
      {"phantom power", 140, 430, 180, 52},
      {"spdif format", 590, 16, 200, 80},
      {"wave cfg", 590, 108, 200, 80},
      {"buffer size box", 590, 200, 200, 80},
      {"isoc map", 565, 292, 250, 124},
      {"soft clip", 590, 428, 200, 52}},
     420},
};

class PageLayoutTest : public SettingsTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(PageLayoutTest, GroupsFollowTheCapabilities)
{
    const LayoutCase& c = GetParam();
    openPage(c.profile, c.vista);

    EXPECT_EQ(juce::Rectangle<int>(0, 30, pageWidthFor(device->getCaps()), 506), page->getBounds());
    EXPECT_EQ(juce::String("kr settings"), page->getName());
    EXPECT_FALSE(page->isVisible()) << "the content shows the page with its tab";
    EXPECT_EQ(host.get(), page->getParentComponent());

    std::map<juce::String, juce::Rectangle<int>> actual;
    for (auto* child : page->getChildren())
        if (child != page->getAboutButton())
            actual[child->getName()] = child->getBounds();
    std::map<juce::String, juce::Rectangle<int>> expected;
    for (const Placed& p : c.groups)
        expected[p.name] = {p.x, p.y, p.width, p.height};
    EXPECT_EQ(expected, actual);

    EXPECT_EQ(juce::Rectangle<int>(c.aboutX, 464, 80, 22), page->getAboutButton()->getBounds());
    EXPECT_EQ(juce::String("About"), page->getAboutButton()->getButtonText());
    EXPECT_FALSE(page->getAboutButton()->getClickingTogglesState());
}

INSTANTIATE_TEST_SUITE_P(Profiles, PageLayoutTest, ::testing::ValuesIn(layoutCases));

TEST_F(SettingsTest, GuitarGroupBelowTheRightColumnWhenThereIsAClockSource)
{
    // A right column (S/PDIF, wave devices, buffer size) that ends below the left one.
    sim::Profile profile = *sim::findProfile("kolmar");
    profile.clockMask |= 1u << ClockSpdif;
    profile.flags &= ~sim::caps::guitarCharging;
    profile.outputGroups = {{0, 4}, {1, 2}};
    openPage(profile, true);

    auto* guitar = group<juce::Component>("guitar mode");
    auto* buffer = group<juce::Component>("buffer size box");
    ASSERT_NE(nullptr, guitar);
    ASSERT_NE(nullptr, group<juce::Component>("clock source select"));
    ASSERT_NE(nullptr, group<juce::Component>("wave cfg"));
    EXPECT_EQ(buffer->getBottom() + 12, guitar->getY());
    EXPECT_EQ((page->getWidth() - 400) / 2, guitar->getX());
    EXPECT_TRUE(page->groupsFit());
}

TEST_F(SettingsTest, GuitarGroupBelowBothColumnsWhereTheRuleWouldOverlapTheLeft)
{
    // The right column ends above the left one: the guitar group, full width below the
    // right column, would cover the clock source. It goes below both columns.
    sim::Profile profile = *sim::findProfile("kolmar");
    profile.clockMask |= 1u << ClockSpdif;
    openPage(profile, true);

    auto* guitar = group<juce::Component>("guitar mode");
    ASSERT_NE(nullptr, guitar);
    ASSERT_NE(nullptr, group<juce::Component>("clock source select"));
    EXPECT_TRUE(page->groupsFit());
    for (auto* child : page->getChildren())
    {
        if (child != guitar && child != page->getAboutButton())
        {
            EXPECT_LE(child->getBottom() + 12, guitar->getY()) << child->getName();
        }
    }
    EXPECT_EQ((page->getWidth() - 400) / 2, guitar->getX());
}

// Every model the simulated driver knows, both ways of choosing the rate group: each group
// and the About button lie inside the page, none over another.
class EveryProfileLayout : public SettingsTest,
                           public ::testing::WithParamInterface<std::tuple<std::string, bool>>
{
};

TEST_P(EveryProfileLayout, GroupsInsideThePageWithoutOverlap)
{
    const auto& [key, vista] = GetParam();
    openPage(key, vista);
    const auto area = page->getLocalBounds();
    const auto children = page->getChildren();
    for (int i = 0; i < children.size(); ++i)
    {
        const auto a = children[i]->getBounds();
        EXPECT_TRUE(area.contains(a))
            << children[i]->getName() << " " << a.toString() << " outside " << area.toString();
        for (int j = i + 1; j < children.size(); ++j)
            EXPECT_FALSE(a.intersects(children[j]->getBounds()))
                << children[i]->getName() << " " << a.toString() << " over "
                << children[j]->getName() << " " << children[j]->getBounds().toString();
    }
}

std::vector<std::string> everyProfileKey()
{
    std::vector<std::string> keys;
    for (const auto& p : sim::profiles())
        keys.push_back(p.key);
    return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, EveryProfileLayout,
    ::testing::Combine(::testing::ValuesIn(everyProfileKey()), ::testing::Bool()),
    [](const auto& info)
    { return std::get<0>(info.param) + (std::get<1>(info.param) ? "_vista" : "_beforeVista"); });

TEST_F(SettingsTest, WaveDeviceGroupByModelOrFirstOutputGroup)
{
    struct Case
    {
        std::uint32_t modelId;
        std::vector<sim::GroupSpec> outputs;
        bool shown;
    };
    const Case cases[] = {
        {0xDC2, {{1, 2}}, true},           // that model always
        {0x0101, {{0, 4}, {1, 2}}, true},  // first group analog with 4 channels
        {0x0101, {{0, 2}, {0, 8}}, false}, // first group only a pair
        {0x0101, {{2, 8}, {0, 8}}, false}, // first output not analog
        {0x0101, {{0, 3}}, true},          // 3 channels are enough
    };
    for (const Case& c : cases)
    {
        sim::Profile profile = *sim::findProfile("foreign");
        profile.modelId = c.modelId;
        profile.outputGroups = c.outputs;
        openPage(profile, true);
        EXPECT_EQ(c.shown, group<Surround>("wave cfg") != nullptr)
            << "model " << std::hex << c.modelId << " first group size "
            << int(c.outputs[0].channels);
        closePage();
    }
}

TEST_F(SettingsTest, StartupCommandSetsTheSettingsFlagBeforeAnyRead)
{
    openPage("marrowick2", true, [this] { driver().clearRequestLog(); });
    const auto requests = decode(driver().requestLog());
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests[0].is(cmd::catDevice, cmd::changeFlags));
    EXPECT_EQ(1u, requests[0].p(0));
    EXPECT_EQ(0u, requests[0].p(1));
    EXPECT_EQ(1u, model().hwFlags() & 1u);
}

TEST_F(SettingsTest, StartupCommandRetriesOnlyWhileTheDriverAsksFor2000Ms)
{
    struct Case
    {
        sim::Fault::Kind kind;
        int count;
        std::size_t attemptsMin, attemptsMax;
    };
    // Every request moves the virtual clock by 10 ms.
    const Case cases[] = {
        {sim::Fault::Kind::driverTimeout, 3, 4, 4},
        {sim::Fault::Kind::driverBusy, -1, 200, 201},
        {sim::Fault::Kind::deviceRefusal, -1, 1, 1},
        {sim::Fault::Kind::callFails, -1, 1, 1},
    };
    for (const Case& c : cases)
    {
        std::uint32_t startMs = 0;
        openPage("foreign", true,
                 [&]
                 {
                     sim::Fault fault;
                     fault.kind = c.kind;
                     fault.value = 5;
                     fault.count = c.count;
                     fault.target = sim::FaultTarget::hwCommand(CatDeviceControl, 3);
                     driver().injectFault(id, fault);
                     driver().clearRequestLog();
                     startMs = platform::milliseconds();
                 });
        std::size_t attempts = 0;
        for (const auto& r : decode(driver().requestLog()))
            attempts += r.is(cmd::catDevice, cmd::changeFlags) ? 1 : 0;
        EXPECT_GE(attempts, c.attemptsMin) << int(c.kind);
        EXPECT_LE(attempts, c.attemptsMax) << int(c.kind);
        if (c.count < 0 && c.attemptsMin > 1)
        {
            EXPECT_GE(platform::milliseconds() - startMs, Settings::startupRetryMs);
        }
        // The page is built all the same.
        EXPECT_NE(nullptr, page->getBufferSize());
        driver().clearFaults(id);
        closePage();
        driver().clearRequestLog();
    }
}

// Only the groups whose value lives in the driver or the guitar read at start, in the order
// the page creates them; before Vista the rate lock is read just before the rate.
TEST_F(SettingsTest, StartupReadsInCreationOrder)
{
    struct Case
    {
        const char* profile;
        bool vista;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"kestrane12", true, {"cmd 3.1", "req 15", "req 3", "req 3"}},
        {"kestrane12", false, {"req 3", "cmd 3.1", "req 3", "req 3"}},
        {"kolmar", true, {"cmd 3.1", "req 15", "req 3", "cmd 10.8"}},
        {"foreign", false, {"req 3", "cmd 3.1", "req 3"}},
    };
    for (const Case& c : cases)
    {
        openPage(c.profile, c.vista, [this] { driver().clearRequestLog(); });
        settle();
        auto reads = names(takeRequests());
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ("cmd 3.3", reads.front()) << "the start-up command comes first";
        reads.erase(reads.begin());
        EXPECT_EQ(c.reads, reads) << c.profile << (c.vista ? " Vista" : "");
        closePage();
    }
}

TEST_F(SettingsTest, LockTemporarilyDisablesEveryControlUntilTheTimer)
{
    openPage("kestrane8", true);
    settle();
    takeRequests();
    auto* rates = group<SampleRate>("sample rate select");

    page->lockTemporarily();
    EXPECT_FALSE(page->isEnabled());
    EXPECT_TRUE(page->isTimerRunning());
    EXPECT_EQ(Settings::lockMs, page->getTimerInterval());
    click(rates->getRateButton(3));
    click(page->getAboutButton());
    settle();
    EXPECT_TRUE(takeRequests().empty()) << "a click on a locked page went through";

    page->timerCallback();
    EXPECT_TRUE(page->isEnabled());
    EXPECT_FALSE(page->isTimerRunning());
    click(rates->getRateButton(3));
    settle();
    EXPECT_FALSE(takeRequests().empty());
}

TEST_F(SettingsTest, PageIsOpaqueAndDark)
{
    openPage("marrowick2", true);
    EXPECT_TRUE(page->isOpaque());
    const juce::Image image = page->createComponentSnapshot(page->getLocalBounds());
    EXPECT_EQ(juce::Colour(15, 15, 15), image.getPixelAt(2, 500));
}

TEST_F(SettingsTest, EveryGroupIsAControlOfTheContent)
{
    openPage("kestrane12", false);
    std::vector<juce::String> registered;
    for (HwCtrl* c = host->controls; c != nullptr; c = c->getNextControl())
        if (auto* component = dynamic_cast<juce::Component*>(c))
            registered.push_back(component->getName());
    for (const char* name :
         {"sample rate select", "clock source select", "phantom power", "buffer size box",
          "spdif format", "wave cfg", "digital mode", "isoc map", "soft clip", "Locked"})
        EXPECT_NE(registered.end(), std::find(registered.begin(), registered.end(), name)) << name;
}
} // namespace
