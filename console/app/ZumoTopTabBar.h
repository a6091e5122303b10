// The console window's tab bar: one tab per output pair, each with two activity lights fed
// from the pair's output meters, and a last tab "SETTINGS". When the output tabs do not fit
// at their normal width the bar goes narrow: the selected tab is wide, the others short.
// When even the narrow tabs run past the bar, "SETTINGS" stays at its right end and the
// output tabs scroll between two arrow buttons before it, the selected tab always in view
// when it is selected.
#pragma once

#include "console/app/TopTabBar.h"
#include "console/ui/Indicators.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ZumoTopTabBar : public TopTabBar
{
public:
    struct Tab
    {
        juce::String caption;      // shown while the tab is selected
        juce::String shortCaption; // shown otherwise
        int x = 0;
        int width = 0;
        int textWidthAdjustment = 0; // output tabs leave room for their lights
    };

    static constexpr int outputTabAdjustment = -16;
    static constexpr int narrowThreshold = 115;
    static constexpr int maxTabWidth = 140;
    static constexpr int narrowSelectedWidth = 130;
    static constexpr int narrowWidth = 60;
    static constexpr int settingsWidth = 80;
    static constexpr int lightSize = 5;
    static constexpr int scrollButtonWidth = 20;

    // Sized to the content's width and the skin's tab bar height; added to the content.
    explicit ZumoTopTabBar(CwContent* content);

    // A saved tab: past the output tabs selects the first, negative the settings tab.
    void selectTab(int tab) override;
    // -1 while the settings tab is selected.
    int getSelectedTab() override;
    void updateLights() override;
    // Selects a tab, switching the page and the bank; nothing happens when it is already
    // selected.
    void setSelected(int tab);

    int getSettingsTabIndex() const { return static_cast<int>(tabs.size()) - 1; }
    bool isNarrow() const { return narrow; }
    // The output tabs scroll: only the shown ones have a width; the others have width 0.
    bool isScrolling() const { return scrolling; }
    int getFirstShownTab() const { return firstShown; }
    bool isTabShown(int tab) const;
    // Scrolling mode: moves the shown output tabs by one (negative: towards the first).
    // False when they cannot move that way.
    bool scrollTabs(int direction);
    // The two arrow buttons in scrolling mode; empty otherwise.
    juce::Rectangle<int> getScrollButtonBounds(int direction) const;
    const std::vector<Tab>& getTabs() const { return tabs; }
    int getNumLights() const { return lights.size(); }
    ActivityLight* getLight(int index) const { return lights[index]; }
    // The text a tab shows now.
    juce::String getShownCaption(int tab) const;
    // The tab under a point of the bar; -1 for none.
    int tabAt(juce::Point<int> position) const;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    void layoutNarrow();
    // Scrolling mode: the settings tab at the bar's right end, the arrow buttons before it,
    // and the output tabs from firstShown on as far as they fit.
    void layoutScrolling();
    void placeTabsFrom(int first);
    bool canScroll(int direction) const;
    int scrollButtonAt(juce::Point<int> position) const;
    void placeLights();
    void paintScrollButton(juce::Graphics& g, int direction) const;

    int selected = 0;
    bool narrow = false;
    bool scrolling = false;
    int firstShown = 0;
    int hoverScrollButton = 0; // -1 or 1 while the pointer is over that arrow
    std::vector<Tab> tabs;
    juce::OwnedArray<ActivityLight> lights; // children; 2t and 2t + 1 belong to output tab t
    int hoverTab = -1;
    bool buttonHeld = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZumoTopTabBar)
};
