/*
 * Edits the routing group: three boxes choose which playback pair feeds each of the first three
 * output pairs, held as words 4 to 6 of the state image's routing map. Each edit copies the whole
 * map out of the state, changes the pair words, copies it back and queues a set. doSet on the
 * hwthread sends the whole map, and doGet stores the device's map into the state. Every copy
 * between this group and the state is made under mapLock.
 */
#include "console/settings/IsocMap.h"

#include "console/settings/Settings.h"
#include "console/state/ConsoleState.h"
#include "device/zhw.h"

#include <cstring>

// The copies move sizeof(Map) bytes, so the map must match the image region and the device's word
// count exactly.
static_assert(sizeof(IsocMap::Map) == image::routingMapBytes, "routing map is 280 bytes");
static_assert(IsocMap::mapWords == zhw::isocMapWords, "routing map is 70 words");

namespace
{
// Map words 4, 5 and 6 hold the first playback channel that feeds output pairs 1 to 3.
constexpr int firstPairWord = 4;
} // namespace

IsocMap::IsocMap(ControlHost* c, Settings* page)
    : juce::GroupComponent("isoc map", "Routing"), HwCtrl(c), content(c)
{
    setSize(250, 124);
    page->addAndMakeVisible(this);

    const HwInfoCaps& caps = content->getCaps();
    for (int r = 0; r < 3; ++r)
    {
        const int y = 25 + 28 * r;
        auto& box = pairBoxes[r];
        box = std::make_unique<juce::ComboBox>("isoc map cb");
        box->setBounds(20, y, 110, 22);
        for (int k = 0; k < 3; ++k)
            box->addItem("Playback " + juce::String(2 * k + 1) + "-" + juce::String(2 * k + 2),
                         k + 1);
        // Item index r starts selected, so output pair r + 1 is fed by playback pair r + 1 until a
        // read or reset changes it.
        box->setSelectedItemIndex(r, juce::dontSendNotification);
        box->addListener(this);
        addAndMakeVisible(*box);

        auto& label = pairLabels[r];
        label = std::make_unique<juce::Label>(juce::String(), outputPairName(caps, 2 * r));
        label->setBounds(box->getRight() + 10, y, 100, 22);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setFont(label->getFont().boldened());
        addAndMakeVisible(*label);
    }
}

juce::String IsocMap::outputPairName(const HwInfoCaps& caps, int output)
{
    const int group = caps.getOutputGroupIndex(output);
    juce::String name = caps.getOutputGroupName(group);
    if (caps.getOutputKind(output) != GroupHeadphones)
    {
        name << " out";
        // A group of two outputs needs no range. In a larger group, the output at index 2 gets "
        // out 3-4". Headphone groups keep only the group name.
        if (caps.getOutputGroupSize(group) > 2)
        {
            const int index = caps.getOutputIndexInGroup(output);
            name << " " << (index + 1) << "-" << (index + 2);
        }
    }
    return name;
}

void IsocMap::copyFromState(Map& map)
{
    content->getState().readBytes(image::routingMap, map, sizeof(Map));
}

void IsocMap::copyToState(const Map& map)
{
    content->getState().writeBytes(image::routingMap, map, sizeof(Map));
}

void IsocMap::doGet()
{
    const std::uint32_t loads = beginRead();
    Map map = {};
    const HwCommandResult result = content->getDevice()->getIsocMap(map);
    // On failure the state keeps its map, and the result still goes to handleGetResult.
    if (result == 0)
    {
        const juce::ScopedLock sl(mapLock);
        storeRead(loads, [&] { copyToState(map); });
    }
    handleGetResult(result, this);
}

void IsocMap::doSet()
{
    Map map;
    {
        // The lock covers only the copy, so the device call runs without it.
        const juce::ScopedLock sl(mapLock);
        copyFromState(map);
    }
    handleSetResult(content->getDevice()->setIsocMap(map));
}

void IsocMap::fromData(ConsoleState&, bool)
{
    // The state argument is not used: the boxes are refreshed from the content's state.
    handleCommandMessage(0);
}

void IsocMap::reset()
{
    const juce::ScopedLock sl(mapLock);
    Map map = {};
    // Word 2 is set to 3, and every word other than word 2 and the pair words stays zero.
    map[2] = 3;
    for (int r = 0; r < 3; ++r)
    {
        // Pair r is fed from playback channel 2r, matching the box item r selected next to it.
        map[firstPairWord + r] = static_cast<std::uint32_t>(2 * r);
        pairBoxes[r]->setSelectedItemIndex(r, juce::dontSendNotification);
    }
    copyToState(map);
}

void IsocMap::handleCommandMessage(int)
{
    const juce::ScopedLock sl(mapLock);
    Map map;
    copyFromState(map);
    for (int r = 0; r < 3; ++r)
    {
        // A value of 6 or more names no item: the box shows no selection.
        const std::uint32_t item = map[firstPairWord + r] / 2;
        // Odd words round down, so a word of 3 shows item 1, "Playback 3-4".
        if (item < 3)
            pairBoxes[r]->setSelectedItemIndex(static_cast<int>(item), juce::dontSendNotification);
        else
            pairBoxes[r]->setSelectedId(0, juce::dontSendNotification);
    }
}

void IsocMap::comboBoxChanged(juce::ComboBox*)
{
    const juce::ScopedLock sl(mapLock);
    Map map;
    copyFromState(map);
    for (int r = 0; r < 3; ++r)
    {
        // A box without a selection keeps its word as it is.
        const int index = pairBoxes[r]->getSelectedItemIndex();
        if (index >= 0)
            map[firstPairWord + r] = static_cast<std::uint32_t>(index * 2);
    }
    copyToState(map);
    // The state holds the new map before the set is queued, so doSet sends it.
    getHwThread()->queueSet(this);
}
