// The mixer page and the tab bar: the page's parts and its bank switch, the tabs each device
// gets (captions, narrow layout, lights), selection by the saved tab and by the mouse.
#include "console/app/ConsoleWindow.h"
#include "console/app/MixerPage.h"
#include "console/app/ZumoTopTabBar.h"
#include "console/settings/Settings.h"
#include "console/state/WindowsVersion.h"
#include "console/system/SysVolumeFactory.h"
#include "console/ui/StripSupport.h"
#include "tests/console/app/AppTestSupport.h"
#include "tests/console/ui/StripTestSupport.h"
#include "tests/support/DialogRecorder.h"

#include <cstring>
#include <iterator>

namespace
{
// --- the page ----------------------------------------------------------------------------

class MixerPage : public striptest::StripTest
{
protected:
    TabbedUiBox& build()
    {
        auto* box = new TabbedUiBox(host.get(), &page);
        refreshAll();
        return *box;
    }
};

TEST_F(MixerPage, HoldsTheStripsAndTheMidiPanelOrASpacer)
{
    openWith("marrowick2"); // one MIDI output
    TabbedUiBox& box = build();
    EXPECT_EQ(juce::String("tabbed UI box"), box.getName());
    EXPECT_EQ(&box, skin->getMixerPage(page));
    EXPECT_EQ(skin->getPageBounds(), box.getBounds());
    EXPECT_TRUE(box.isVisible());
    EXPECT_TRUE(box.isOpaque());
    const std::vector<juce::Component*> expected = {
        box.getInputStrips(),  box.getSoloIndicator(), box.getPlayHeader(), box.getPlayStrips(),
        box.getMasterHeader(), box.getMasterStrips(),  box.getMidiStatus()};
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(box.getNumChildComponents()));
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NE(nullptr, expected[i]) << i;
        EXPECT_EQ(expected[i], box.getChildComponent(static_cast<int>(i))) << i;
    }
    closeWindow();

    openWith("tessiv"); // no MIDI
    TabbedUiBox& bare = build();
    EXPECT_EQ(nullptr, bare.getMidiStatus());
    juce::Component* last = bare.getChildComponent(bare.getNumChildComponents() - 1);
    EXPECT_NE(nullptr, dynamic_cast<Spacer*>(last));
    EXPECT_EQ(skin->getMidiPanelBounds(), last->getBounds());
    EXPECT_TRUE(last->isVisible());
}

TEST_F(MixerPage, SelectingABankSwitchesEveryStripToThePair)
{
    openWith("marrowick2");
    TabbedUiBox& box = build();
    settle();
    sent();

    box.selectBank(4);
    EXPECT_EQ(4, box.getBank());
    for (int i = 0; i < box.getInputStrips()->getNumStrips(); ++i)
        EXPECT_EQ(4, box.getInputStrips()->getStrip(i)->getBank()) << i;
    EXPECT_EQ(4, box.getPlayStrips()->getPair());
    EXPECT_EQ(5, box.getPlayStrips()->getStrip(1)->getChannel());
    EXPECT_EQ(juce::String("HEADPHONES"), box.getPlayHeader()->getText());
    EXPECT_EQ(4, box.getMasterStrips()->getPair());
    EXPECT_EQ(juce::String("HEADPHONES"), box.getMasterHeader()->getCaption());
    // The switch itself sends nothing; the playback faders read their new channels.
    settle();
    const auto commands = sent();
    EXPECT_EQ((std::vector<std::uint32_t>{4, 5}),
              channelsOf(commands, CatPlaybackMix, striptest::getGain));
    EXPECT_EQ(2u, commands.size());
}

TEST_F(MixerPage, EverySoloLightsTheSoloPanelAndMetersFollowThePoll)
{
    openWith("marrowick2");
    TabbedUiBox& box = build();
    EXPECT_EQ(0, box.getSoloIndicator()->getSoloCount());
    click(*box.getInputStrips()->getStrip(2)->getMonSolo());
    settle(); // the recount on the hwthread reads every solo of the image
    click(*box.getPlayStrips()->getStrip(0)->getSolo());
    settle();
    flushMessages();
    EXPECT_EQ(3, box.getSoloIndicator()->getSoloCount()) << "both cells of the monitor pair";

    model().setInputMeter(1, 0x40000000);
    model().setOutputMeter(1, 0x01000000);
    ASSERT_EQ(hwResultDone, device->poll());
    box.updateMeters();
    EXPECT_EQ(36, box.getInputStrips()->getStrip(1)->getMeter()->getEdge());
    EXPECT_EQ(147, box.getMasterStrips()->getMeter(1)->getEdge());
}

// A gain above 0 dB shows as 0.0: ctrl-click stores and sends 0 dB all the same, on every kind
// of fader.
TEST_F(MixerPage, CtrlReleaseSendsZeroDecibelsAlsoWhenTheFaderShowsThemAlready)
{
    openWith("marrowick2");
    const std::uint32_t above = gainWord(6.0), unity = 0x01000000;
    const int monitorCell = image::monitorGain + 4 * (1 * image::channels + 0);
    state->setWord(monitorCell, above);
    state->setWord(monitorCell + 4, above);
    state->setWord(image::outputGain + 4 * 1, above);
    state->setWord(image::playbackGain + 4 * 0, above);
    // The device holds the same (the playback fader reads its channel).
    model().setPlaybackGain(0, above);
    ASSERT_EQ(hwResultDone, device->setMonitorGainWord(1, 0, above));
    ASSERT_EQ(hwResultDone, device->setOutputGainWord(1, above));
    TabbedUiBox& box = build();
    settle();
    flushMessages();
    sent();

    struct Case
    {
        const char* name;
        Fader* fader;
        std::vector<int> cells; // image offsets of the fader's gain
        std::function<std::uint32_t()> deviceGain;
    };
    const Case cases[] = {
        {"monitor send",
         box.getInputStrips()->getStrip(1)->getFader(),
         {monitorCell, monitorCell + 4},
         [&] { return model().monitorGain(1, 0); }},
        {"output",
         box.getMasterStrips()->getFader(1),
         {image::outputGain + 4},
         [&] { return model().outputGain(1); }},
        {"playback",
         box.getPlayStrips()->getStrip(0)->getFader(),
         {image::playbackGain},
         [&] { return model().playbackGain(0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fader& f = *c.fader;
        ASSERT_EQ(juce::String("0.0"), f.getTextBox()->getText());
        const float x = f.getWidth() / 2.0f;
        const float y = static_cast<float>(f.getPositionOfValue(0.0));
        f.mouseDown(widgettest::mouseAt(f, x, y, widgettest::leftButton(true), {x, y}, false));
        f.mouseUp(widgettest::mouseAt(f, x, y, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier),
                                      {x, y}, false));
        flushMessages();
        settle();
        for (int cell : c.cells)
            EXPECT_EQ(unity, state->getWord(cell)) << cell;
        EXPECT_EQ(unity, c.deviceGain());
        EXPECT_EQ(juce::String("0.0"), f.getTextBox()->getText());
    }
}

// Ganged, the partner moves by the step the ctrl-click made, from the value it showed. A click
// on a fader at 0.0 already is no step; a partner that the step does not move on screen keeps
// its stored word (-inf, above 0 dB), in the image and on the device.
TEST_F(MixerPage, CtrlReleaseMovesAGangedPartnerOnlyByTheStepOfTheClickedFader)
{
    openWith("marrowick2");
    state->setInputGanged(true, 0);
    TabbedUiBox& box = build();
    Fader& f = *box.getInputStrips()->getStrip(0)->getFader();
    ASSERT_TRUE(f.isGangOn());
    const std::uint32_t unity = 0x01000000, above = gainWord(6.0);
    // Both cells of each input's monitor pair.
    const int cell = image::monitorGain, partnerCell = image::monitorGain + 4 * image::channels;

    struct Case
    {
        const char* name;
        double from;           // the clicked fader
        std::uint32_t partner; // the partner's stored word
        std::uint32_t partnerAfter;
    };
    const Case cases[] = {
        {"at 0.0, partner at -inf", 0.0, 0, 0},
        {"at 0.0, partner above 0 dB", 0.0, above, above},
        {"-12 to 0, partner at -30 dB", -12.0, gainWord(-30.0), gainWord(-18.0)},
        {"-12 to 0, partner at -inf, shown as -60", -12.0, 0, gainWord(-48.0)},
        {"-12 to 0, partner above 0 dB, held at the top", -12.0, above, above},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int o : {0, 4})
        {
            state->setWord(cell + o, gainWord(c.from));
            state->setWord(partnerCell + o, c.partner);
        }
        ASSERT_EQ(hwResultDone, device->setMonitorGainWord(0, 0, gainWord(c.from)));
        ASSERT_EQ(hwResultDone, device->setMonitorGainWord(1, 0, c.partner));
        refreshAll();
        settle();
        flushMessages();
        sent();

        const float x = f.getWidth() / 2.0f;
        const float y = static_cast<float>(f.getPositionOfValue(c.from));
        f.mouseDown(widgettest::mouseAt(f, x, y, widgettest::leftButton(true), {x, y}, false));
        f.mouseUp(widgettest::mouseAt(f, x, y, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier),
                                      {x, y}, false));
        flushMessages();
        settle();
        const std::vector<std::uint32_t> sentInputs = c.partnerAfter != c.partner
                                                          ? std::vector<std::uint32_t>{0, 1}
                                                          : std::vector<std::uint32_t>{0};
        EXPECT_EQ(sentInputs, channelsOf(sent(), CatMonitorMix, widgettest::monSetGain));
        for (int o : {0, 4})
        {
            EXPECT_EQ(unity, state->getWord(cell + o)) << o;
            EXPECT_EQ(c.partnerAfter, state->getWord(partnerCell + o)) << o;
        }
        EXPECT_EQ(unity, model().monitorGain(0, 0));
        EXPECT_EQ(c.partnerAfter, model().monitorGain(1, 0));
    }
}

// --- the tab bar -------------------------------------------------------------------------

class TabBarContent : public CwContent
{
public:
    using CwContent::CwContent;
    ZumoTopTabBar* bar = nullptr;

protected:
    std::unique_ptr<TopTabBar> createTabBar() override
    {
        auto made = std::make_unique<ZumoTopTabBar>(this);
        bar = made.get();
        return made;
    }
};

class TabBar : public apptest::AppFixture
{
protected:
    void TearDown() override
    {
        bare.reset();
        closeContent();
        skin.reset();
        properties.reset();
        AppFixture::TearDown();
    }
    ControlHost* sentinelHost() override { return content.get(); }

    // As the window does: the thread ends before the content goes.
    void closeContent()
    {
        if (content != nullptr)
            content->stopHardwareThread();
        content.reset();
    }

    void openProfile(const sim::Profile& profile)
    {
        id = driver().plug(profile);
        device = deviceFor(id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        state = std::make_unique<ConsoleState>(device.get());
    }
    static sim::Profile withOutputs(std::vector<sim::GroupSpec> outputs, int mixerOutputs)
    {
        sim::Profile p = *sim::findProfile("marrowick8");
        p.outputGroups = std::move(outputs);
        p.physicalOutputs = p.playbackSingle = 0;
        for (const auto& g : p.outputGroups)
            p.physicalOutputs += g.channels;
        p.playbackSingle = p.physicalOutputs;
        p.mixerOutputs = static_cast<std::uint32_t>(mixerOutputs);
        return p;
    }

    // A content of the given width with only its tab bar: showTab keeps the bank.
    ZumoTopTabBar& bareBar(int width)
    {
        bare.reset();
        closeContent();
        skin = std::make_unique<ConsoleSkin>(device.get());
        content = std::make_unique<TabBarContent>(skin.get(), device.get(), *state);
        content->setSize(width, skin->getContentHeight());
        bare = std::make_unique<ZumoTopTabBar>(content.get());
        return *bare;
    }
    std::unique_ptr<ZumoTopTabBar> bare; // a child of the content, which does not own it
    // A content whose pages are built with the tab saved in its properties file.
    ZumoTopTabBar& builtWithSavedTab(int tab)
    {
        closeContent();
        properties = std::make_unique<juce::PropertiesFile>(
            juce::File(homeDir.path()).getChildFile("window.properties"),
            ConsoleWindow::propertiesOptions(*device));
        properties->setValue("tab", tab);
        skin = std::make_unique<ConsoleSkin>(device.get());
        content = std::make_unique<TabBarContent>(skin.get(), device.get(), *state);
        content->setSize(skin->getContentWidth(), skin->getContentHeight());
        content->buildPages(&window, properties.get());
        return *content->bar;
    }

    static std::vector<juce::String> shownCaptions(const ZumoTopTabBar& bar)
    {
        std::vector<juce::String> out;
        for (int t = 0; t < static_cast<int>(bar.getTabs().size()); ++t)
            out.push_back(bar.getShownCaption(t));
        return out;
    }
    static std::vector<int> widths(const ZumoTopTabBar& bar)
    {
        std::vector<int> out;
        for (const auto& t : bar.getTabs())
            out.push_back(t.width);
        return out;
    }
    static void releaseAt(ZumoTopTabBar& bar, int x, int y)
    {
        const auto at = juce::Point<float>(static_cast<float>(x), static_cast<float>(y));
        bar.mouseUp(widgettest::mouseAt(bar, at.x, at.y, juce::ModifierKeys(), at, false));
    }

    juce::Component window;
    std::unique_ptr<juce::PropertiesFile> properties;
    std::unique_ptr<ConsoleSkin> skin;
    std::unique_ptr<TabBarContent> content;
};

using Captions = std::vector<juce::String>;

TEST_F(TabBar, WideTabsShowTheGroupNameAndNumbers)
{
    openDevice("marrowick9"); // analog 8, S/PDIF 2, headphones 2
    ZumoTopTabBar& bar = bareBar(1000);
    EXPECT_EQ(juce::String("top tab bar"), bar.getName());
    EXPECT_EQ(content.get(), bar.getParentComponent());
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 1000, skin->getTabBarHeight()), bar.getBounds());
    EXPECT_FALSE(bar.isNarrow());
    const Captions all = {"ANALOG 1-2 OUT", "ANALOG 3-4 OUT", "ANALOG 5-6 OUT", "ANALOG 7-8 OUT",
                          "S/PDIF OUT",     "HEADPHONES",     "SETTINGS"};
    EXPECT_EQ(all, shownCaptions(bar));
    bar.setSelected(3);
    EXPECT_EQ(all, shownCaptions(bar)) << "wide tabs show the caption either way";
    // (1000 - 86) / 6 = 152, held to 140.
    EXPECT_EQ((std::vector<int>{140, 140, 140, 140, 140, 140, 80}), widths(bar));
    EXPECT_EQ(3 + 6 * 140, bar.getTabs().back().x);
    EXPECT_EQ(-16, bar.getTabs()[0].textWidthAdjustment);
    EXPECT_EQ(0, bar.getTabs().back().textWidthAdjustment);

    // Two lights per output tab at its right edge: left light the even output.
    ASSERT_EQ(12, bar.getNumLights());
    const int right = 3 + 140;
    EXPECT_EQ(juce::Rectangle<int>(right - 16, 13, 5, 5), bar.getLight(0)->getBounds());
    EXPECT_EQ(juce::Rectangle<int>(right - 10, 13, 5, 5), bar.getLight(1)->getBounds());
}

TEST_F(TabBar, NarrowTabsWidenOnlyTheSelectedOne)
{
    openDevice("marrowick9");
    // (700 - 86) / 6 = 102 < 115.
    ZumoTopTabBar& bar = bareBar(700);
    ASSERT_TRUE(bar.isNarrow());
    EXPECT_EQ((Captions{"ANALOG 1-2 OUT", "A 3-4", "A 5-6", "A 7-8", "S", "H", "SETTINGS"}),
              shownCaptions(bar));
    EXPECT_EQ((std::vector<int>{130, 60, 60, 60, 60, 60, 80}), widths(bar));

    bar.setSelected(3);
    EXPECT_EQ(6, content->getCurrentBank());
    EXPECT_EQ((Captions{"A 1-2", "A 3-4", "A 5-6", "ANALOG 7-8 OUT", "S", "H", "SETTINGS"}),
              shownCaptions(bar));
    EXPECT_EQ((std::vector<int>{60, 60, 60, 130, 60, 60, 80}), widths(bar));
    std::vector<int> xs;
    for (const auto& t : bar.getTabs())
        xs.push_back(t.x);
    EXPECT_EQ((std::vector<int>{3, 63, 123, 183, 313, 373, 433}), xs);
    EXPECT_EQ(313 - 16, bar.getLight(6)->getX());
    EXPECT_EQ(313 - 10, bar.getLight(7)->getX());
    EXPECT_EQ(63 - 16, bar.getLight(0)->getX());
}

TEST_F(TabBar, OneOutputGroupIsCalledOutputs)
{
    openProfile(withOutputs({{0, 8}}, 8));
    {
        ZumoTopTabBar& bar = bareBar(1000); // (1000 - 86) / 4 = 228, held to 140
        EXPECT_EQ(
            (Captions{"OUTPUTS 1-2", "OUTPUTS 3-4", "OUTPUTS 5-6", "OUTPUTS 7-8", "SETTINGS"}),
            shownCaptions(bar));
        EXPECT_EQ((std::vector<int>{140, 140, 140, 140, 80}), widths(bar));
    }
    ZumoTopTabBar& narrow = bareBar(300);
    ASSERT_TRUE(narrow.isNarrow());
    EXPECT_EQ((Captions{"OUTPUTS 1-2", "3-4", "5-6", "7-8", "SETTINGS"}), shownCaptions(narrow));
}

TEST_F(TabBar, TheSavedTabIsSelectedWhenThePagesAreBuilt)
{
    struct Case
    {
        int saved;
        int selected; // getSelectedTab
        int bank;
        bool settingsShown;
    };
    const Case cases[] = {
        {-1, -1, 0, true}, // the settings tab
        {0, 0, 0, false},  {2, 2, 4, false},
        {6, 0, 0, false}, // as many as there are output tabs: the first
        {99, 0, 0, false},
    };
    openDevice("marrowick9");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.saved);
        ZumoTopTabBar& bar = builtWithSavedTab(c.saved);
        EXPECT_EQ(c.selected, bar.getSelectedTab());
        EXPECT_EQ(c.bank, content->getCurrentBank());
        ASSERT_NE(nullptr, content->getSettingsPage());
        EXPECT_EQ(c.settingsShown, content->getSettingsPage()->isVisible());
        content->saveTab(*properties);
        EXPECT_EQ(c.selected, properties->getIntValue("tab", 1234));
        closeContent();
    }
}

TEST_F(TabBar, ReleasingTheMouseOverATabSelectsIt)
{
    openDevice("marrowick9");
    ZumoTopTabBar& bar = bareBar(1000);
    const auto& tabs = bar.getTabs();
    const int y = 15;
    releaseAt(bar, tabs[2].x + 10, y);
    EXPECT_EQ(2, bar.getSelectedTab());
    EXPECT_EQ(4, content->getCurrentBank());

    // The selected tab again: no page switch.
    content->showTab(0);
    releaseAt(bar, tabs[2].x + 1, y);
    EXPECT_EQ(0, content->getCurrentBank());
    // Below the row, or beside the tabs: nothing.
    releaseAt(bar, tabs[4].x + 10, bar.getHeight());
    releaseAt(bar, 1, y);
    EXPECT_EQ(2, bar.getSelectedTab());

    releaseAt(bar, tabs.back().x + 5, y);
    EXPECT_EQ(-1, bar.getSelectedTab());
    releaseAt(bar, tabs[5].x + tabs[5].width - 1, y);
    EXPECT_EQ(5, bar.getSelectedTab());
    EXPECT_EQ(10, content->getCurrentBank());
}

TEST_F(TabBar, EachLightShowsItsOutputMeter)
{
    openDevice("marrowick9");
    ZumoTopTabBar& bar = bareBar(1000);
    const std::uint32_t levels[] = {0x20000000u, 90u << 24, 0, 0x01FFFFFFu, 0x00FFFFFFu};
    for (int i = 0; i < 5; ++i)
        model().setOutputMeter(i, levels[i]);
    ASSERT_EQ(hwResultDone, device->poll());
    bar.updateLights();
    const int frames[] = {2, 3, 0, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frames[i], bar.getLight(i)->getFrame()) << i;
}

TEST_F(TabBar, WithoutMixerOutputsThereIsOnlyTheSettingsTab)
{
    for (int outputs : {0, 1})
    {
        SCOPED_TRACE(outputs);
        openProfile(withOutputs({{0, 2}}, outputs));
        ZumoTopTabBar& bar = builtWithSavedTab(0);
        ASSERT_EQ(1u, bar.getTabs().size());
        EXPECT_EQ(0, bar.getNumLights());
        EXPECT_EQ(juce::String("SETTINGS"), bar.getShownCaption(0));
        EXPECT_EQ(-1, bar.getSelectedTab());
        EXPECT_TRUE(content->getSettingsPage()->isVisible());
        bar.updateLights();
        closeContent();
    }
}

// Every model the simulator knows, at the window's own width: each tab, "SETTINGS"
// included, lies inside the window or comes into it through the arrows, and a click on it
// shows its page.
TEST_F(TabBar, EveryTabOfEveryModelIsReachableAndOpensItsPage)
{
    for (const auto& profile : sim::profiles())
    {
        SCOPED_TRACE(profile.key);
        openProfile(profile);
        ZumoTopTabBar& bar = builtWithSavedTab(0);
        ASSERT_EQ(skin->getContentWidth(), content->getWidth());
        const int settingsTab = bar.getSettingsTabIndex();
        const auto& tabs = bar.getTabs();
        for (int t = 0; t <= settingsTab; ++t)
        {
            SCOPED_TRACE(t);
            for (int clicks = 0; !bar.isTabShown(t) && clicks < settingsTab; ++clicks)
            {
                const auto arrow = bar.getScrollButtonBounds(t < bar.getFirstShownTab() ? -1 : 1);
                releaseAt(bar, arrow.getCentreX(), arrow.getCentreY());
            }
            ASSERT_TRUE(bar.isTabShown(t));
            const auto& tab = tabs[static_cast<std::size_t>(t)];
            EXPECT_GE(tab.x, 0);
            EXPECT_LE(tab.x + tab.width, bar.getWidth());
            EXPECT_EQ(bar.getWidth(), content->getWidth());

            releaseAt(bar, tab.x + tab.width / 2, bar.getHeight() / 2);
            EXPECT_TRUE(bar.isTabShown(t)) << "the clicked tab stays in view";
            const bool settings = t == settingsTab;
            EXPECT_EQ(settings ? -1 : t, bar.getSelectedTab());
            EXPECT_EQ(settings, content->getSettingsPage()->isVisible());
            EXPECT_EQ(!settings, content->getMixerPage()->isVisible());
            if (!settings)
            {
                EXPECT_EQ(2 * t, content->getCurrentBank());
            }
        }
        closeContent();
    }
}

TEST_F(TabBar, TabsPastTheWindowScrollBesideSettingsAtItsRightEnd)
{
    openDevice("kestrane12"); // 16 output pairs on a 921-pixel window
    ZumoTopTabBar& bar = builtWithSavedTab(0);
    ASSERT_TRUE(bar.isNarrow());
    ASSERT_TRUE(bar.isScrolling());
    const auto& tabs = bar.getTabs();
    const int width = bar.getWidth();
    EXPECT_EQ(width - 3 - 80, tabs.back().x);
    EXPECT_EQ(80, tabs.back().width);
    const auto back = bar.getScrollButtonBounds(-1), forward = bar.getScrollButtonBounds(1);
    EXPECT_EQ(tabs.back().x - 2, forward.getRight());
    EXPECT_EQ(forward.getX(), back.getRight());

    // Narrow widths (130 for the selected tab, 60 for the others) from the first tab on, as
    // many as fit before the arrows.
    auto shown = [&]
    {
        std::vector<int> out;
        for (int t = 0; t < bar.getSettingsTabIndex(); ++t)
            if (bar.isTabShown(t))
                out.push_back(t);
        return out;
    };
    const int fit = 1 + (back.getX() - 2 - 3 - 130) / 60;
    ASSERT_EQ(static_cast<std::size_t>(fit), shown().size());
    EXPECT_EQ(0, shown().front());
    EXPECT_EQ(3, tabs[0].x);
    EXPECT_EQ(130, tabs[0].width);
    EXPECT_EQ(133, tabs[1].x);
    EXPECT_EQ(60, tabs[1].width);
    EXPECT_FALSE(bar.scrollTabs(-1));
    // Hidden tabs take no clicks and their lights go with them.
    EXPECT_EQ(-1, bar.tabAt({0, 15}));
    EXPECT_FALSE(bar.getLight(2 * fit)->isVisible());
    EXPECT_TRUE(bar.getLight(2 * fit - 1)->isVisible());

    // Forward until the last output tab shows, then no further.
    int steps = 0;
    while (bar.scrollTabs(1))
        ++steps;
    EXPECT_GT(steps, 0);
    EXPECT_TRUE(bar.isTabShown(15));
    EXPECT_FALSE(bar.isTabShown(0));
    EXPECT_LE(tabs[15].x + tabs[15].width, back.getX() - 2);
    EXPECT_EQ(0, bar.getSelectedTab()) << "scrolling selects nothing";
    EXPECT_EQ(0, content->getCurrentBank());

    // Selecting a hidden tab brings it into view, wide.
    bar.selectTab(1);
    EXPECT_EQ(1, bar.getFirstShownTab());
    EXPECT_EQ(3, tabs[1].x);
    EXPECT_EQ(130, tabs[1].width);
    EXPECT_EQ(2, content->getCurrentBank());

    // The wheel scrolls too: up shows earlier tabs.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    bar.mouseWheelMove(
        widgettest::mouseAt(bar, 50.0f, 15.0f, juce::ModifierKeys(), {50.0f, 15.0f}, false), wheel);
    EXPECT_EQ(0, bar.getFirstShownTab());
    EXPECT_TRUE(bar.isTabShown(1));
}

// --- what looking at the tabs leaves of the mix ------------------------------------------

// A window over an image full of values that no fader or button shows as they stand: -inf,
// below the faders' -60 dB, between their 0.1 dB steps, above 0 dB, an odd output with a
// value of its own, bytes other than the ones a button writes. The devices have the console's
// system-volume object from before Vista, which hands playback gains to the device command.
class MixAcrossTabs : public TabBar
{
protected:
    void SetUp() override
    {
        TabBar::SetUp();
        setVistaOrLater(false);
        installSysVolumeFactory();
    }
    void TearDown() override
    {
        sentinel.reset(); // in the list of the content it drains
        TabBar::TearDown();
        SysVolume::setFactory(nullptr);
        setVistaOrLater(true);
    }

    static std::uint32_t gainAt(int n)
    {
        static const std::uint32_t gains[] = {0,          1,          0x4188,     0x00800000,
                                              0x01000000, 0x010000FF, 0x02000000, 0xFFFFFFFF,
                                              0x00400001, 0x000A0000, 0x00FFFFFF};
        return gains[static_cast<std::size_t>(n) % std::size(gains)];
    }

    void craftImage()
    {
        const HwInfoCaps& caps = device->getCaps();
        inputs = std::min(caps.getRecordChannels(), InputStripTable::maxStrips);
        outputs = strips::mixerOutputCount(caps);
        channels = strips::playbackChannelCount(caps);
        ASSERT_GT(inputs, 0);
        ASSERT_GT(outputs, 2);
        ASSERT_GT(channels, 0);
        std::uint8_t* bytes = state->data();
        for (int i = 0; i < inputs; ++i)
            for (int o = 0; o < outputs; ++o)
            {
                const int c = i * image::channels + o;
                state->setWord(image::monitorGain + 4 * c, gainAt(3 * i + o));
                bytes[image::monitorPan + c] = static_cast<std::uint8_t>(37 * i + 11 * o);
                bytes[image::monitorFlags + c] = static_cast<std::uint8_t>(0x10 | ((i + o) % 4));
            }
        for (int o = 0; o < outputs; ++o)
        {
            state->setWord(image::outputGain + 4 * o, gainAt(o + 5));
            bytes[image::outputEntries + o * image::entryBytes] = static_cast<std::uint8_t>(o % 3);
            bytes[image::outputEntries + o * image::entryBytes + 1] =
                static_cast<std::uint8_t>(o / 2 % 3);
        }
        // Named, so that the window stores no default names.
        for (int n = 0; n < image::channels; ++n)
        {
            state->setInputAlias(n, "in" + juce::String(n));
            state->setOutputAlias(n, "out" + juce::String(n));
            state->setPlayAlias(n, "play" + juce::String(n));
        }
        // The playback faders read their channels on each switch: the device holds the
        // image's words.
        for (int c = 0; c < channels; ++c)
        {
            state->setWord(image::playbackGain + 4 * c, gainAt(2 * c + 7));
            model().setPlaybackGain(c, gainAt(2 * c + 7));
            bytes[image::playbackEntries + c * image::entryBytes] =
                static_cast<std::uint8_t>(c % 3);
            bytes[image::playbackEntries + c * image::entryBytes + 1] =
                static_cast<std::uint8_t>(c % 4 == 1 ? 3 : c % 2);
        }
    }

    static std::vector<std::uint8_t> imageOfFile(const juce::File& file)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE(file.loadFileAsData(data));
        EXPECT_EQ(SessionFileHeader::fileBytes, data.getSize());
        if (data.getSize() != SessionFileHeader::fileBytes)
            return {};
        const auto* bytes = static_cast<const std::uint8_t*>(data.getData());
        return {bytes + sizeof(SessionFileHeader), bytes + data.getSize()};
    }

    static void expectSameImage(const std::vector<std::uint8_t>& expected,
                                const std::vector<std::uint8_t>& actual)
    {
        ASSERT_EQ(expected.size(), actual.size());
        int differing = 0;
        for (std::size_t b = 0; b < expected.size(); b += 4)
        {
            if (std::memcmp(&expected[b], &actual[b], 4) == 0)
                continue;
            if (++differing <= 8)
                ADD_FAILURE() << "image byte offset " << b << ": "
                              << juce::String::toHexString(&expected[b], 4) << " became "
                              << juce::String::toHexString(&actual[b], 4);
        }
        EXPECT_EQ(0, differing) << "image words changed";
    }

    // Values that no word or byte of the image has, so that each cell the load sends shows.
    void scrambleDevice(const std::vector<std::uint8_t>& held)
    {
        for (int i = 0; i < inputs; ++i)
            for (int o = 0; o < outputs; o += 2)
            {
                const int c = i * image::channels + o;
                ASSERT_EQ(hwResultDone, device->setMonitorGain(i, o, -33.3f));
                ASSERT_EQ(hwResultDone, device->setMonitorMute(i, o, (held[flagsAt(c)] & 1) ^ 1));
                ASSERT_EQ(hwResultDone, device->setMonitorSolo(i, o, (held[flagsAt(c)] & 2) ^ 2));
                ASSERT_EQ(hwResultDone,
                          device->setMonitorPan(i, o, (held[panAt(c)] ^ 0x80) / 255.0f));
            }
        for (int o = 0; o < outputs; ++o)
        {
            ASSERT_EQ(hwResultDone, device->setOutputGain(o, -33.3f));
            ASSERT_EQ(hwResultDone, device->setOutputMute(o, 0x55));
            ASSERT_EQ(hwResultDone, device->setOutputNominal(o, 0x55));
        }
        for (int c = 0; c < channels; ++c)
        {
            model().setPlaybackGain(c, 0x00123456);
            ASSERT_EQ(hwResultDone, device->setPlaybackSolo(c, 0x55));
        }
    }

    // One command per pair, to its even output; the output and playback values as they
    // stand in the image.
    void expectDeviceHolds(const std::vector<std::uint8_t>& held)
    {
        auto word = [&](int offset)
        {
            std::uint32_t w = 0;
            std::memcpy(&w, &held[static_cast<std::size_t>(offset)], 4);
            return w;
        };
        int wrong = 0;
        auto check =
            [&](const char* what, int a, int b, std::uint32_t expected, std::uint32_t actual)
        {
            if (expected != actual && ++wrong <= 8)
                ADD_FAILURE() << what << " " << a << "," << b << ": the file holds 0x"
                              << juce::String::toHexString(static_cast<juce::int64>(expected))
                              << ", the device got 0x"
                              << juce::String::toHexString(static_cast<juce::int64>(actual));
        };
        for (int i = 0; i < inputs; ++i)
            for (int o = 0; o < outputs; o += 2)
            {
                const int c = i * image::channels + o;
                check("monitor gain", i, o, word(image::monitorGain + 4 * c),
                      model().monitorGain(i, o));
                check("monitor pan", i, o, held[panAt(c)], model().monitorPan(i, o));
                check("monitor mute", i, o, held[flagsAt(c)] & 1u, model().monitorMute(i, o));
                check("monitor solo", i, o, held[flagsAt(c)] & 2u, model().monitorSolo(i, o));
            }
        for (int o = 0; o < outputs; ++o)
        {
            const auto entry =
                static_cast<std::size_t>(image::outputEntries + o * image::entryBytes);
            check("output gain", o, 0, word(image::outputGain + 4 * o), model().outputGain(o));
            check("output mute", o, 0, held[entry], model().outputMute(o));
            check("output nominal", o, 0, held[entry + 1], model().outputNominal(o));
        }
        for (int c = 0; c < channels; ++c)
        {
            check("playback gain", c, 0, word(image::playbackGain + 4 * c),
                  model().playbackGain(c));
            check(
                "playback solo", c, 0,
                held[static_cast<std::size_t>(image::playbackEntries + c * image::entryBytes + 1)],
                model().playbackSolo(c));
        }
        EXPECT_EQ(0, wrong) << "cells the device did not get as the file holds them";
    }

    static std::size_t panAt(int c) { return static_cast<std::size_t>(image::monitorPan + c); }
    static std::size_t flagsAt(int c) { return static_cast<std::size_t>(image::monitorFlags + c); }

    int inputs = 0, outputs = 0, channels = 0;
};

TEST_F(MixAcrossTabs, LookingAtEveryTabKeepsTheImageAndALoadSendsTheFileAsItStands)
{
    testsupport::DialogRecorder dialogs;
    for (const char* key : {"marrowick8", "kestrane12"})
    {
        SCOPED_TRACE(key);
        openDevice(key);
        ASSERT_EQ(0, state->readFromDevice());
        ASSERT_NO_FATAL_FAILURE(craftImage());
        const std::vector<std::uint8_t> crafted = imageBytes();

        // The window opens on the first tab; every other tab is shown, then the first again.
        ZumoTopTabBar& bar = builtWithSavedTab(0);
        for (int t = 1; t <= bar.getSettingsTabIndex(); ++t)
            bar.setSelected(t);
        bar.setSelected(0);
        drainThread(*content->getHwThread());
        ASSERT_TRUE(apptest::deliverPosted()); // the playback faders show what they read
        expectSameImage(crafted, imageBytes());

        const juce::File file =
            juce::File(homeDir.path())
                .getChildFile(juce::String(key) + "." + state->sessionExtension());
        dialogs.chooseWith({file});
        state->save(content.get(), true);
        const std::vector<std::uint8_t> held = imageOfFile(file);
        expectSameImage(crafted, held);

        // The device holds other values until the load sends the file's.
        ASSERT_NO_FATAL_FAILURE(scrambleDevice(held));
        dialogs.chooseWith({file});
        state->load(content.get());
        drainThread(*content->getHwThread());
        ASSERT_TRUE(apptest::deliverPosted());
        expectSameImage(held, imageBytes());
        expectDeviceHolds(held);
        EXPECT_TRUE(dialogs.boxes().empty());

        sentinel.reset();
        closeContent();
    }
}

// A session loaded from a file: from Vista on the load hands the playback words to the
// endpoints as levels, and the device comes to hold other words for some of them (-inf as 1,
// words finer than single precision as a neighbour, words past the range as its ends). The reads of
// every tab switch leave the file's words in the image all the same: saved again, the file is the
// same, and a close has nothing to write to the flash, which holds the same session.
TEST_F(MixAcrossTabs, ALoadedSessionComesBackAsItWasAfterEveryTabWasShown)
{
    testsupport::DialogRecorder dialogs;
    // The first two do not come back as they were through decibels; the last four are past
    // the endpoints' range (-144 to +6 dB) and come back as its ends.
    const std::uint32_t playback[] = {0,          0x01000001, 2,          0x4188,
                                      0x00400001, 0x010000FF, 0x00FFFFFF, 0x000A0000,
                                      1,          0x01FEC986, 0x02000000, 0xFFFFFFFF};
    for (const bool vista : {false, true})
    {
        const juce::String row = vista ? "endpoints" : "legacy mixers";
        SCOPED_TRACE(row);
        setVistaOrLater(vista);
        installSysVolumeFactory();
        openDevice("kestrane12");
        ASSERT_EQ(0, state->readFromDevice());
        ASSERT_NO_FATAL_FAILURE(craftImage());
        // An endpoint's mute is all its channels': none muted, so that the mutes come back.
        for (int c = 0; c < channels; ++c)
        {
            state->setWord(image::playbackGain + 4 * c, playback[c % std::size(playback)]);
            state->data()[image::playbackEntries + c * image::entryBytes] = 0;
        }
        state->setWord(image::crc, state->computeCrc());
        const std::vector<std::uint8_t> crafted = imageBytes();
        model().writeFlashBytes(model().sessionBase(), crafted);
        ASSERT_EQ(0, state->readFromDevice());
        ASSERT_EQ(crafted, imageBytes());

        ZumoTopTabBar& bar = builtWithSavedTab(0);
        const juce::File home(homeDir.path());
        const juce::File file = home.getChildFile(row + "." + state->sessionExtension());
        dialogs.chooseWith({file});
        state->save(content.get(), true);
        ASSERT_NO_FATAL_FAILURE(scrambleDevice(imageOfFile(file)));
        dialogs.chooseWith({file});
        state->load(content.get());
        drainThread(*content->getHwThread());
        ASSERT_TRUE(apptest::deliverPosted());
        for (int c = 0; c < channels; ++c)
        {
            const std::uint32_t word = playback[c % std::size(playback)];
            EXPECT_EQ(device->heldPlaybackGainWord(c, word), model().playbackGain(c)) << c;
        }

        for (int t = 1; t <= bar.getSettingsTabIndex(); ++t)
            bar.setSelected(t);
        bar.setSelected(0);
        drainThread(*content->getHwThread());
        ASSERT_TRUE(apptest::deliverPosted());
        expectSameImage(crafted, imageBytes());

        const juce::File again = home.getChildFile(row + " again." + state->sessionExtension());
        dialogs.chooseWith({again});
        state->save(content.get(), true);
        EXPECT_TRUE(again.hasIdenticalContentTo(file));
        // What a close decides its flash write on.
        EXPECT_FALSE(state->hasChanged());
        for (const auto& box : dialogs.boxes())
            ADD_FAILURE() << box.title << ": " << box.message;

        sentinel.reset();
        closeContent();
    }
}

TEST_F(TabBar, TheSelectedTabOpensIntoThePage)
{
    openDevice("marrowick9");
    ZumoTopTabBar& bar = bareBar(1000);
    bar.setSelected(2);
    const juce::Image image = widgettest::render(bar);
    const int bottom = bar.getHeight() - 1;
    const auto& tab = bar.getTabs()[2];
    const juce::Colour line = juce::Colour::greyLevel(0.7f);
    EXPECT_EQ(line, image.getPixelAt(1, bottom));
    EXPECT_EQ(line, image.getPixelAt(995, bottom));
    EXPECT_EQ(juce::Colour(15, 15, 15), image.getPixelAt(tab.x + tab.width / 2, bottom));
    EXPECT_EQ(line, image.getPixelAt(bar.getTabs()[0].x + 70, bottom));
    EXPECT_EQ(juce::Colours::black, image.getPixelAt(1, 1));
}
} // namespace
