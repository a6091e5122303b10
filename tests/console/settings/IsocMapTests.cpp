// Routing: the output pairs' playback sources in the state's routing map, sent whole.
#include "console/settings/IsocMap.h"
#include "tests/console/settings/SettingsTestSupport.h"

#include <future>
#include <thread>

using namespace settingstest;

namespace
{
// Copies routingMapBytes from the routing map's offset in the image into mapWords words.
std::vector<std::uint32_t> mapWords(const ConsoleState& state)
{
    std::vector<std::uint32_t> words(IsocMap::mapWords);
    std::memcpy(words.data(), state.data() + image::routingMap, image::routingMapBytes);
    return words;
}

// Writes the words back at the same offset; words must hold at least routingMapBytes bytes.
void setMap(ConsoleState& state, const std::vector<std::uint32_t>& words)
{
    std::memcpy(state.data() + image::routingMap, words.data(), image::routingMapBytes);
}

// Zero except words 2, 5 and 6; words 4..6 are the pair words, and 0, 2, 4 show as items 0, 1, 2,
// a word standing for item word/2.
std::vector<std::uint32_t> defaultMap()
{
    std::vector<std::uint32_t> words(IsocMap::mapWords, 0);
    words[2] = 3;
    words[5] = 2;
    words[6] = 4;
    return words;
}

class IsocMapTest : public SettingsTest
{
protected:
    // The image holds the default map unless prepare says otherwise.
    void open(const std::function<void()>& prepare = {})
    {
        // The default map is written before prepare runs, so prepare can read it and change parts
        // of it.
        openPage("kestrane8", true,
                 [&]
                 {
                     setMap(*state, defaultMap());
                     if (prepare)
                         prepare();
                 });
        settle();
        takeRequests();
        routing = group<IsocMap>("isoc map");
        ASSERT_NE(nullptr, routing);
    }

    // Selected item index of each of the three boxes, -1 where none is selected.
    std::vector<int> shown() const
    {
        std::vector<int> items;
        for (int r = 0; r < 3; ++r)
            items.push_back(routing->getPairBox(r)->getSelectedItemIndex());
        return items;
    }

    IsocMap* routing = nullptr;
};

TEST_F(IsocMapTest, BoxesAndLabels)
{
    open();
    for (int r = 0; r < 3; ++r)
    {
        juce::ComboBox* box = routing->getPairBox(r);
        EXPECT_EQ(juce::String("isoc map cb"), box->getName());
        // Boxes are stacked 28 apart from y 25, each label beside its box at x 140.
        EXPECT_EQ(juce::Rectangle<int>(20, 25 + 28 * r, 110, 22), box->getBounds());
        ASSERT_EQ(3, box->getNumItems());
        EXPECT_EQ(juce::String("Playback 1-2"), box->getItemText(0));
        EXPECT_EQ(juce::String("Playback 5-6"), box->getItemText(2));
        // Item ids are the index plus one.
        EXPECT_EQ(3, box->getItemId(2));
        EXPECT_EQ(juce::Rectangle<int>(140, 25 + 28 * r, 100, 22),
                  routing->getPairLabel(r)->getBounds());
    }
    EXPECT_EQ(juce::String("Analog out 1-2"), routing->getPairLabel(0)->getText());
    EXPECT_EQ(juce::String("Analog out 3-4"), routing->getPairLabel(1)->getText());
    EXPECT_EQ(juce::String("Analog out 5-6"), routing->getPairLabel(2)->getText());
}

TEST(IsocMapNames, OutputPairNamesByGroup)
{
    // The profile's output groups are encoded as a hardware info record and parsed into caps; the
    // name depends on the group a channel falls in, and only the last, eight-channel group gets a
    // pair number.
    sim::Profile profile = *sim::findProfile("foreign");
    profile.outputGroups = {{0, 2}, {1, 2}, {5, 2}, {2, 8}};
    const auto record = sim::encodeHwinfo(profile);
    HwInfoCaps caps;
    caps.setImage(record.data(), record.size());
    caps.buildChannelMaps();
    EXPECT_EQ(juce::String("Analog out"), IsocMap::outputPairName(caps, 0));
    EXPECT_EQ(juce::String("S/PDIF out"), IsocMap::outputPairName(caps, 2));
    EXPECT_EQ(juce::String("Headphones"), IsocMap::outputPairName(caps, 4));
    EXPECT_EQ(juce::String("ADAT out 3-4"), IsocMap::outputPairName(caps, 8));
}

TEST_F(IsocMapTest, AChangeRewritesAllThreePairsAndSendsTheWholeMap)
{
    open(
        [this]
        {
            // Every word gets 1000 plus its index so untouched words can be told apart; the pair
            // words are then 0, 5 and 2.
            std::vector<std::uint32_t> words(IsocMap::mapWords);
            for (std::size_t i = 0; i < words.size(); ++i)
                words[i] = 1000 + std::uint32_t(i);
            words[4] = 0;
            words[5] = 5; // odd: shows Playback 5-6
            words[6] = 2;
            setMap(*state, words);
        });
    // Word 5 is odd: 5 halves to item 2, so the boxes show 0, 2, 1.
    EXPECT_EQ((std::vector<int>{0, 2, 1}), shown());

    // Item 2 on box 0 writes 2 times 2, 4, into word 4, and all three pair words are rewritten
    // from the boxes, so word 5 also becomes 4 and word 6 stays 2.
    routing->getPairBox(0)->setSelectedItemIndex(2, juce::sendNotificationSync);
    const auto words = mapWords(*state);
    EXPECT_EQ(4u, words[4]);
    EXPECT_EQ(4u, words[5]) << "written back from the box";
    EXPECT_EQ(2u, words[6]);
    EXPECT_EQ(1000u, words[0]);
    EXPECT_EQ(1069u, words[69]);

    settle();
    const auto requests = takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].is(cmd::catIo, cmd::setIsocMap));
    // The request's first mapWords words equal the whole map in the image.
    EXPECT_EQ(words, std::vector<std::uint32_t>(requests[0].words.begin(),
                                                requests[0].words.begin() + IsocMap::mapWords));
    EXPECT_EQ(words, model().isocMap());
}

TEST_F(IsocMapTest, TwoPairsMayShareAPlaybackPair)
{
    open();
    // Box 2 takes item 0 while box 0 already shows it; both words become 0 and nothing refuses the
    // duplicate.
    routing->getPairBox(2)->setSelectedItemIndex(0, juce::sendNotificationSync);
    settle();
    const auto sent = model().isocMap();
    EXPECT_EQ(0u, sent[4]);
    EXPECT_EQ(2u, sent[5]);
    EXPECT_EQ(0u, sent[6]);
}

TEST_F(IsocMapTest, AWordPastTheItemsShowsNothingAndIsKept)
{
    open(
        [this]
        {
            auto words = mapWords(*state);
            words[4] = 0;
            words[5] = 2;
            words[6] = 9;
            setMap(*state, words);
        });
    // Word 9 halves to item 4, past the three items, so box 2 shows nothing.
    EXPECT_EQ((std::vector<int>{0, 1, -1}), shown());
    routing->getPairBox(0)->setSelectedItemIndex(1, juce::sendNotificationSync);
    const auto words = mapWords(*state);
    EXPECT_EQ(2u, words[4]);
    EXPECT_EQ(9u, words[6]) << "a box without a selection does not write its word";
}

TEST_F(IsocMapTest, ResetGivesTheDefaultMap)
{
    open(
        [this]
        {
            // Every word holds the same pattern, so the test can see that reset writes the whole
            // default map and not just the pair words.
            std::vector<std::uint32_t> words(IsocMap::mapWords, 0xAAAAAAAAu);
            setMap(*state, words);
        });
    routing->reset();
    const std::vector<std::uint32_t> expected = defaultMap();
    EXPECT_EQ(expected, mapWords(*state));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), shown());
    host->thread->queueSet(routing);
    settle();
    EXPECT_EQ(expected, model().isocMap());
}

TEST_F(IsocMapTest, ARetriedSetCarriesTheMapOfThatMoment)
{
    open();
    sim::Fault busy;
    busy.kind = sim::Fault::Kind::driverBusy;
    busy.target = sim::FaultTarget::hwCommand(CatIoConfig, 6);
    driver().injectFault(id, busy);
    // The busy fault on the map command forces a second send, and that send reads the map as
    // stored then: word 5 is 0.
    routing->getPairBox(1)->setSelectedItemIndex(0, juce::sendNotificationSync);
    settle();
    EXPECT_EQ(2u, takeRequests().size());
    EXPECT_EQ(0u, model().isocMap()[5]);
}

// The map lock is taken before the hwthread's lock (a change queues the group while holding
// it) and the thread sends without its own lock, so changes on the message thread and sends
// on the hwthread never wait for each other in a circle, and every send carries a map that
// was whole when copied.
TEST_F(IsocMapTest, ChangesAndSendsRunTogetherWithoutDeadlockOrTornMaps)
{
    open();
    // Written by the observer on the hardware thread, read on the test thread after the worker
    // ends.
    std::atomic<bool> torn{false};
    std::atomic<int> sends{0};
    driver().setRequestObserver(
        [&](const sim::LogEntry& e)
        {
            clock->advance(msPerRequest);
            if (e.controlCode != IOCTL_HW_COMMAND || e.inputWord(5) != cmd::setIsocMap)
                return;
            ++sends;
            // Every word after the pair words carries the same stamp.
            const std::uint32_t stamp = e.inputWord(7 + 7);
            for (std::size_t i = 8; i < 70; ++i)
                if (e.inputWord(7 + i) != stamp)
                    torn = true;
        });

    // A second thread writes a fresh stamp into words 7..69, 300 times, under the map lock,
    // queuing the group each time.
    auto worker = std::async(std::launch::async,
                             [&]
                             {
                                 for (std::uint32_t stamp = 1; stamp <= 300; ++stamp)
                                 {
                                     // As comboBoxChanged does: map lock, then the queue.
                                     const juce::ScopedLock sl(routing->getMapLock());
                                     auto words = mapWords(*state);
                                     for (std::size_t i = 7; i < 70; ++i)
                                         words[i] = stamp;
                                     setMap(*state, words);
                                     host->thread->queueSet(routing);
                                 }
                             });
    // Meanwhile the message thread changes the pair boxes 300 times, cycling through the boxes and
    // their items.
    for (int i = 0; i < 300; ++i)
        routing->getPairBox(i % 3)->setSelectedItemIndex((i / 3) % 3, juce::sendNotificationSync);
    ASSERT_EQ(std::future_status::ready, worker.wait_for(std::chrono::seconds(60)))
        << "deadlock between the map lock and the hwthread lock";
    settle();
    EXPECT_FALSE(torn);
    EXPECT_GT(sends.load(), 0);
    // The last stamp, 300, must reach the model, since its write queued one more send.
    EXPECT_EQ(300u, model().isocMap()[69]);
}
} // namespace
