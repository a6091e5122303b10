// The routing group: which playback pair of the computer feeds each of the first three
// output pairs, kept in the state image's routing map and sent whole to the device.
#pragma once

#include "console/state/HwCtrl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

class Settings;

class IsocMap : public juce::GroupComponent, public HwCtrl, public juce::ComboBox::Listener
{
public:
    static constexpr int mapWords = 70;
    using Map = std::uint32_t[mapWords];

    IsocMap(ControlHost* content, Settings* page);

    void doGet() override;
    void doSet() override;
    void fromData(ConsoleState& state, bool markAll) override;
    void reset() override;

    void handleCommandMessage(int id) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    juce::ComboBox* getPairBox(int r) const { return pairBoxes[r].get(); }
    juce::Label* getPairLabel(int r) const { return pairLabels[r].get(); }
    // Every copy of the map between the state and this group is made under this lock. It is
    // taken before the hwthread's lock, never after.
    juce::CriticalSection& getMapLock() { return mapLock; }

    // The output label of pair r (outputs 2r and 2r + 1).
    static juce::String outputPairName(const HwInfoCaps& caps, int output);

private:
    void copyFromState(Map& map);
    void copyToState(const Map& map);

    ControlHost* content;
    juce::CriticalSection mapLock;
    // Children.
    std::unique_ptr<juce::ComboBox> pairBoxes[3];
    std::unique_ptr<juce::Label> pairLabels[3];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IsocMap)
};
