// A window's content without a window: its controls, the status poll and its refresh, the
// identify command, the saved tab and the session commands with their keys.
#include "tests/console/app/AppTestSupport.h"

#include "console/app/ConsoleWindow.h"
#include "console/app/CwcCtrl.h"
#include "console/settings/Settings.h"
#include "console/ui/ConsoleSkin.h"
#include "simdriver/Protocol.h"
#include "tests/support/DialogRecorder.h"

using namespace apptest;

namespace
{
// Each test works on a simulated "kestrane12" whose state is already read from the device, plus a
// properties file in the test's own home. Building is left to build() so a test can store
// properties (such as the tab) first.
class Content : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        openDevice("kestrane12");
        state->readFromDevice();
        properties = std::make_unique<juce::PropertiesFile>(
            juce::File(homeDir.path()).getChildFile("window.properties"),
            ConsoleWindow::propertiesOptions(*device));
    }
    void TearDown() override
    {
        // The content goes first: its destructor stops the hwthread while the controls it may be
        // running still exist. Only then go the skin it was built from and the properties it was
        // given.
        content.reset();
        skin.reset();
        properties.reset();
        AppFixture::TearDown();
    }

    // The skin is made before the content, which takes it. After the commands are registered, the
    // mappings are reset to their defaults, which are the keys the session tests press.
    void build()
    {
        skin = std::make_unique<ConsoleSkin>(device.get());
        content = std::make_unique<TestContent>(skin.get(), device.get(), *state);
        content->setSize(skin->getContentWidth(), skin->getContentHeight());
        content->buildPages(&window, properties.get());
        content->getCommandManager().registerAllCommandsForTarget(content.get());
        content->getCommandManager().getKeyMappings()->resetToDefaultMappings();
    }

    // The drain sentinel is a control on the content, so drainThread can only be used after
    // build().
    ControlHost* sentinelHost() override { return content.get(); }

    // One status poll, carried through to the refresh it may post.
    void pollOnce()
    {
        content->poll();
        drainThread(*content->getHwThread());
        ASSERT_TRUE(deliverPosted());
    }

    juce::Component window; // what the thread reports closed
    std::unique_ptr<juce::PropertiesFile> properties;
    std::unique_ptr<ConsoleSkin> skin;
    std::unique_ptr<TestContent> content;
};
} // namespace

TEST_F(Content, BuildRefreshesControlsFromTheImageWithoutSending)
{
    // The early control is made while the tab bar is created, before the widgets are refreshed. It
    // gets one plain fromData and no mark-all, and the drain shows nothing was queued to send or
    // read.
    build();
    ASSERT_NE(content->early, nullptr);
    EXPECT_EQ(content->early->fromDataPlain, 1);
    EXPECT_EQ(content->early->fromDataMarkAll, 0);
    drainThread(*content->getHwThread());
    EXPECT_EQ(content->early->sets.load(), 0);
    EXPECT_EQ(content->early->gets.load(), 0);
    // The settings page is part of the content, hidden behind the mixer tabs.
    ASSERT_NE(content->getSettingsPage(), nullptr);
    EXPECT_EQ(content->getSettingsPage()->getParentComponent(), content.get());
    EXPECT_FALSE(content->getSettingsPage()->isVisible());
    // Every control of the window is in the list, the status control among them.
    bool statusListed = false;
    // The controls form a linked list starting at getFirstControl.
    for (HwCtrl* c = content->getFirstControl(); c != nullptr; c = c->getNextControl())
        statusListed |= c == content->getStatusControl();
    EXPECT_TRUE(statusListed);
}

TEST_F(Content, GoodStatusPollRefreshesTheWindow)
{
    build();
    // The meter value is set on the simulated device. After one good poll the device reports it
    // back, and the tab bar has updated its lights once.
    model().setOutputMeter(0, 0x40000000);
    pollOnce();
    EXPECT_TRUE(content->getStatusControl()->isStatusValid());
    EXPECT_EQ(content->bar->lightUpdates, 1);
    EXPECT_EQ(device->getOutputMeter(0), 0x40000000u);
}

TEST_F(Content, FailedStatusReadsLeaveTheWindowAsItIs)
{
    struct Case
    {
        const char* name;
        sim::FaultTarget target;
        int driverInfoLines;
    };
    // Each fault fails one call: the poll after it is valid again. Only the driver-information
    // failure writes the "failed to get driver info" line.
    const Case cases[] = {
        {"poll fails", sim::FaultTarget::hwCommand(CatHwInfo, 1), 0},
        {"driver information fails", sim::FaultTarget::request(GetDriverInfo), 1},
    };
    build();
    // A good poll first sets the baseline of one light update that each case checks against.
    pollOnce();
    ASSERT_EQ(content->bar->lightUpdates, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DebugLines lines;
        sim::Fault fault;
        fault.kind = sim::Fault::Kind::callFails;
        fault.target = c.target;
        driver().injectFault(id, fault);
        pollOnce();
        EXPECT_FALSE(content->getStatusControl()->isStatusValid());
        EXPECT_EQ(content->bar->lightUpdates, 1);
        EXPECT_EQ(lines.count("failed to get driver info"), c.driverInfoLines);
        // Not retried: the next poll is the retry.
        EXPECT_EQ(lines.count("Console - get rval"), 0);

        pollOnce();
        EXPECT_TRUE(content->getStatusControl()->isStatusValid());
        EXPECT_EQ(content->bar->lightUpdates, 2);
        // The count is put back to the baseline so the next case starts from 1.
        content->bar->lightUpdates = 1;
    }
}

TEST_F(Content, IdentifyGoesThroughTheThreadWithRetries)
{
    build();
    sim::Fault busy;
    busy.kind = sim::Fault::Kind::driverBusy;
    // The device-control command answers busy, so the identify is retried from the hwthread. The
    // single "sleeping" line shows there was exactly one retry.
    busy.target = sim::FaultTarget::hwCommand(CatDeviceControl, 5);
    driver().injectFault(id, busy);
    DebugLines lines;
    const auto before = model().identifyCount();
    content->queueIdentify();
    drainThread(*content->getHwThread());
    // The busy answer is retried after 60 ms; the sentinel may run in between.
    ASSERT_TRUE(pumpUntil([&] { return model().identifyCount() == before + 1; }));
    EXPECT_EQ(lines.count("Console - set rval is -1 - sleeping"), 1);
}

TEST_F(Content, SavedTabIsSelectedAndSavedBack)
{
    // With tab -1 saved, RecordingTabBar passes -1 on to showTab, which shows the settings page.
    properties->setValue("tab", -1);
    build();
    EXPECT_EQ(content->bar->selected, std::vector<int>{-1});
    EXPECT_TRUE(content->getSettingsPage()->isVisible());

    // current is set directly because saveTab stores whatever getSelectedTab returns.
    content->bar->current = 3;
    content->saveTab(*properties);
    EXPECT_EQ(properties->getIntValue("tab", -99), 3);
}

TEST_F(Content, NoSavedTabSelectsTheFirst)
{
    build();
    EXPECT_EQ(content->bar->selected, std::vector<int>{0});
    EXPECT_FALSE(content->getSettingsPage()->isVisible());
    EXPECT_EQ(content->getCurrentBank(), 0);
}

TEST_F(Content, ShowTabSwitchesPagesAndBank)
{
    build();
    content->showTab(-1);
    EXPECT_TRUE(content->getSettingsPage()->isVisible());
    content->showTab(-1); // already showing: nothing changes
    EXPECT_TRUE(content->getSettingsPage()->isVisible());
    // RecordingTabBar maps tab t to showTab(2t), so tab 2 would arrive here as 4, and the argument
    // becomes the current bank.
    content->showTab(4);
    EXPECT_EQ(content->getCurrentBank(), 4);
}

TEST_F(Content, SessionCommandsAndTheirKeys)
{
    build();
    struct Expected
    {
        int id;
        const char* name;
        const char* description;
        juce::KeyPress key; // invalid: none
    };
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const Expected expected[] = {
        {1, "Save", "Save session to disk", juce::KeyPress('s', ctrl, 0)},
        {2, "Save as", "Save session to disk with file dialog", juce::KeyPress()},
        {3, "Load", "Load session from disk", juce::KeyPress('o', ctrl, 0)},
    };
    juce::Array<juce::CommandID> ids;
    content->getAllCommands(ids);
    EXPECT_EQ(ids, juce::Array<juce::CommandID>({1, 2, 3}));
    auto* mappings = content->getCommandManager().getKeyMappings();
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.id);
        juce::ApplicationCommandInfo info(e.id);
        content->getCommandInfo(e.id, info);
        EXPECT_EQ(info.shortName, e.name);
        EXPECT_EQ(info.description, e.description);
        EXPECT_EQ(info.categoryName, "Session");
        const auto keys = mappings->getKeyPressesAssignedToCommand(e.id);
        if (e.key.isValid())
        {
            ASSERT_EQ(keys.size(), 1);
            EXPECT_EQ(keys[0], e.key);
        }
        else
        {
            EXPECT_TRUE(keys.isEmpty());
        }
    }
    // Command 4 is not one of the three session commands, so perform declines it.
    juce::ApplicationCommandTarget::InvocationInfo unknown(4);
    EXPECT_FALSE(content->perform(unknown));
}

TEST_F(Content, SaveKeysAndLoadCommand)
{
    build();
    testsupport::DialogRecorder dialogs;
    const juce::File folder = juce::File(homeDir.path()).getChildFile("sessions");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File chosen = folder.getChildFile("mix");
    const juce::File written = folder.getChildFile("mix." + state->sessionExtension());
    auto* mappings = content->getCommandManager().getKeyMappings();
    const juce::KeyPress ctrlS('s', juce::ModifierKeys::commandModifier, 0);

    // Nothing remembered yet: Ctrl+S asks for a file.
    dialogs.chooseWith({chosen});
    EXPECT_TRUE(mappings->keyPressed(ctrlS, content.get()));
    ASSERT_EQ(dialogs.fileRequests().size(), 1u);
    EXPECT_EQ(dialogs.fileRequests()[0].title, "Save settings");
    ASSERT_TRUE(written.existsAsFile());

    // Remembered: saved again at once, with the image as it is now.
    state->setOutputGain(0, -12.0f);
    EXPECT_TRUE(mappings->keyPressed(ctrlS, content.get()));
    EXPECT_EQ(dialogs.fileRequests().size(), 1u);
    juce::MemoryBlock saved;
    ASSERT_TRUE(written.loadFileAsData(saved));
    EXPECT_EQ(0, std::memcmp(static_cast<const char*>(saved.getData()) + 64, imageBytes().data(),
                             image::bytes));

    // Load: every control takes the image and is queued to send it.
    state->setOutputGain(0, 0.0f);
    dialogs.chooseWith({written});
    const int sendsBefore = content->early->sets.load();
    const int toDataBefore = content->early->toDatas.load();
    EXPECT_TRUE(mappings->keyPressed(juce::KeyPress('o', juce::ModifierKeys::commandModifier, 0),
                                     content.get()));
    ASSERT_EQ(dialogs.fileRequests().size(), 2u);
    EXPECT_EQ(dialogs.fileRequests()[1].title, "Load settings");
    EXPECT_FLOAT_EQ(state->getOutputGain(0), -12.0f);
    EXPECT_EQ(content->early->fromDataMarkAll, 1);
    EXPECT_EQ(content->early->toDatas.load(), toDataBefore + 1);
    drainThread(*content->getHwThread());
    EXPECT_EQ(content->early->sets.load(), sendsBefore + 1);
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(Content, HostileCountsInTheCapabilityRecordAreBounded)
{
    // Every count word of the record at its largest: the window is built from bounded
    // counts (16 input strips, 64 mixer outputs), its page width stays that of 16 strips,
    // and the settings groups stay on the page.
    auto record = sim::encodeHwinfo(*sim::findProfile("kestrane12"));
    // The listed count words are set to their largest value in an encoded copy of the profile's
    // record, and the device is then plugged with that raw record.
    for (int word :
         {hwinfo::playbackSingle, hwinfo::recordSingle, hwinfo::physicalOutputs,
          hwinfo::physicalInputs, hwinfo::numOutputGroups, hwinfo::numInputGroups, hwinfo::midiOut,
          hwinfo::midiIn, hwinfo::mixerOutputs, hwinfo::playbackDouble, hwinfo::recordDouble})
        sim::proto::putWord(record, static_cast<std::size_t>(word), 0xFFFFFFFFu);
    sim::SimDriver::PlugOptions options;
    options.rawHwinfo = record;
    // The device layer sizes its status poll by the record's counts, against the protocol's
    // fixed size; what is checked here is the window.
    driver().setStrict(false);
    const auto hostile = driver().plug(*sim::findProfile("kestrane12"), options);
    // The content refers to the state and the state to the device, so they are released in that
    // order before the device is replaced.
    content.reset();
    state.reset();
    device = deviceFor(hostile);
    ASSERT_NE(nullptr, device.get());
    ASSERT_EQ(0, device->open());
    ASSERT_EQ(0x7FFFFFFF, device->getCaps().getRecordChannels());
    state = std::make_unique<ConsoleState>(device.get());
    properties = std::make_unique<juce::PropertiesFile>(
        juce::File(homeDir.path()).getChildFile("hostile.properties"),
        ConsoleWindow::propertiesOptions(*device));
    build();

    EXPECT_EQ(54 * 12 + 13 * 4 + 221, skin->getPageWidth());
    EXPECT_EQ(skin->getContentWidth(), content->getWidth());
    Settings* page = nullptr;
    // The settings page is found among the content's children by its type.
    for (auto* child : content->getChildren())
    {
        if (auto* settings = dynamic_cast<Settings*>(child))
            page = settings;
    }
    ASSERT_NE(nullptr, page);
    EXPECT_GT(page->getWidth(), 0);
    EXPECT_TRUE(page->groupsFit());
    // A final poll shows the rebuilt content can carry out a status poll, including the drain and
    // the delivery of its refresh.
    pollOnce();
}
