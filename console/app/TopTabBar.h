// The row of tabs over a console window's pages: one tab per output pair and a settings tab.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CwContent;

class TopTabBar : public juce::Component
{
public:
    explicit TopTabBar(CwContent* owner) : juce::Component("top tab bar"), content(owner) {}

    // A saved tab: negative selects the settings tab, past the output tabs the first one.
    virtual void selectTab(int tab) = 0;
    // -1 while the settings tab is selected.
    virtual int getSelectedTab() = 0;
    // The activity lights follow the last status poll's output meters.
    virtual void updateLights() = 0;

protected:
    CwContent* content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TopTabBar)
};
