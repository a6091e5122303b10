/*
 * Lays out and paints the console window's tab bar and handles the mouse on it. The constructor
 * builds one Tab per output pair, then a final settings tab, and two ActivityLights per output
 * tab. It then picks a normal, narrow or scrolling layout from the bar width. setSelected is the
 * only place the selection changes: it tells the content which page and bank to show, lays the
 * tabs out again in narrow and scrolling modes and moves the lights. Tab geometry lives only in
 * the tabs vector. paint, tabAt and placeLights all read x and width from it, and a width of 0
 * marks a tab scrolled out of view.
 */
#include "console/app/ZumoTopTabBar.h"

#include "console/app/CwContent.h"
#include "console/ui/ConsoleSkin.h"
#include "console/ui/StripSupport.h"
#include "device/zhw.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour tabColour(15, 15, 15);
const juce::Colour tabOutlineColour(146, 146, 146);
const juce::Colour selectedColour = juce::Colour::greyLevel(0.7f);
// The bar leaves this much beside the output tabs.
constexpr int reservedWidth = 86;
constexpr int firstTabX = 3;
} // namespace

ZumoTopTabBar::ZumoTopTabBar(CwContent* owner) : TopTabBar(owner)
{
    const HwInfoCaps& caps = content->getCaps();
    const int barWidth = content->getWidth();
    const int barHeight = content->getSkin()->getTabBarHeight();
    setRepaintsOnMouseActivity(true);
    setOpaque(true);
    setBounds(0, 0, barWidth, barHeight);

    // With one output group every caption starts with OUTPUTS and the short caption is just the
    // output numbers; with several groups each tab takes its group's name.
    const bool single = caps.getNumOutputGroups() == 1;
    juce::String groupCaption = single ? "OUTPUTS" : "";

    // A device with fewer than two mixer outputs has no output tab: only the settings tab.
    const int outputs = strips::mixerOutputCount(caps);
    const int pairs = outputs / 2;
    int width = 0;
    if (pairs > 0)
    {
        // Example: a 1000-pixel bar with 8 pairs gives (1000 - 86) / 8 = 114, below 115, so the
        // bar goes narrow: the first tab gets 130 and each later tab 60. With 4 pairs, 228 is
        // capped at 140.
        width = (barWidth - reservedWidth) / pairs;
        narrow = width < narrowThreshold;
        width = narrow ? narrowSelectedWidth : std::min(width, maxTabWidth);
    }

    int x = firstTabX;
    for (int i = 0; pairs > 0 && i < outputs; i += 2)
    {
        const int group = caps.getOutputGroupIndex(i);
        const int k = caps.getOutputIndexInGroup(i);
        if (!single)
            groupCaption = caps.getOutputGroupName(group);
        // Numbers are added only for groups larger than one pair: an output with k = 2 in a
        // four-output group gets " 3-4".
        const juce::String numbers = caps.getOutputGroupSize(group) > 2
                                         ? juce::String::formatted(" %d-%d", k + 1, k + 2)
                                         : juce::String();
        const int kind = caps.getOutputKind(i);
        Tab tab;
        tab.caption = groupCaption.toUpperCase() + numbers;
        // Headphone and I2S groups get no OUT suffix.
        if (!single && kind != GroupHeadphones && kind != GroupI2s)
            tab.caption += " OUT";
        tab.shortCaption = single ? juce::String::formatted("%d-%d", i + 1, i + 2)
                                  : caps.getOutputGroupShortName(group).toUpperCase() + numbers;
        // At normal width every tab shows its full caption; only narrow tabs use the short one.
        if (!narrow)
            tab.shortCaption = tab.caption;
        tab.x = x;
        tab.width = width;
        tab.textWidthAdjustment = outputTabAdjustment;
        tabs.push_back(tab);
        x += width;
        // Only the first tab, which is selected at start, keeps the wide width.
        if (narrow)
            width = narrowWidth;
    }
    const int outputTabs = static_cast<int>(tabs.size());

    Tab settings;
    settings.caption = settings.shortCaption = "SETTINGS";
    settings.x = x;
    settings.width = settingsWidth;
    tabs.push_back(settings);
    // Many output pairs on a narrow page: the settings tab would lie past the window's edge.
    scrolling = narrow && settings.x + settings.width > barWidth;
    if (scrolling)
        layoutScrolling();

    // The lights are centred vertically, one pixel lower; placeLights sets their x.
    const int lightY = (barHeight - lightSize) / 2 + 1;
    // Lights 2t and 2t + 1 belong to output tab t, and updateLights feeds light i from output
    // meter i.
    for (int i = 0; i < 2 * outputTabs; ++i)
    {
        auto* light = lights.add(std::make_unique<ActivityLight>());
        light->setBounds(0, lightY, lightSize, lightSize);
        addAndMakeVisible(*light);
    }
    placeLights();

    // Without output tabs nothing is selected yet, so that the first selectTab switches to
    // the settings page.
    if (outputTabs == 0)
        selected = -1;

    content->addAndMakeVisible(this);
}

void ZumoTopTabBar::selectTab(int tab)
{
    const int settingsTab = getSettingsTabIndex();
    int t = tab;
    // A value equal to the settings index counts as past the output tabs and selects the first;
    // only negatives reach settings. With no output tabs, settingsTab is 0, so every value ends at
    // 0, the settings tab.
    if (t >= settingsTab)
        t = 0;
    if (t < 0 || !content->areMixerTabsEnabled())
        t = settingsTab;
    setSelected(t);
}

int ZumoTopTabBar::getSelectedTab()
{
    return selected == getSettingsTabIndex() ? -1 : selected;
}

void ZumoTopTabBar::setSelected(int tab)
{
    // Reselecting the current tab or asking for one out of range does nothing, so the page is not
    // shown again.
    if (tab == selected || tab < 0 || tab > getSettingsTabIndex())
        return;
    selected = tab;
    // Output tab t shows bank 2t, the first output of its pair; the settings page is passed as -1.
    content->showTab(tab == getSettingsTabIndex() ? -1 : 2 * tab);
    // The selected tab changes width in narrow modes, so the tabs are laid out again before the
    // lights are placed from them.
    if (scrolling)
        layoutScrolling();
    else if (narrow)
        layoutNarrow();
    if (narrow)
        placeLights();
    repaint();
}

void ZumoTopTabBar::updateLights()
{
    const zhw* device = content->getDevice();
    for (int i = 0; i < lights.size(); ++i)
        lights[i]->setLevel(device->getOutputMeter(i));
}

// Packs the output tabs from the left again, the selected one wide and the rest 60 pixels, with
// settings right after them.
void ZumoTopTabBar::layoutNarrow()
{
    int x = firstTabX;
    const int settingsTab = getSettingsTabIndex();
    for (int t = 0; t < settingsTab; ++t)
    {
        Tab& tab = tabs[static_cast<std::size_t>(t)];
        tab.x = x;
        tab.width = t == selected ? narrowSelectedWidth : narrowWidth;
        x += tab.width;
    }
    Tab& settings = tabs.back();
    settings.x = x;
    settings.width = settingsWidth;
}

void ZumoTopTabBar::layoutScrolling()
{
    const int outputTabs = getSettingsTabIndex();
    Tab& settings = tabs.back();
    // Settings is fixed three pixels from the right edge first, because getScrollButtonBounds
    // measures from it.
    settings.x = getWidth() - firstTabX - settingsWidth;
    settings.width = settingsWidth;

    // The last first tab that still leaves no room unused after the last output tab.
    const int limit = getScrollButtonBounds(-1).getX() - 2;
    auto widthOf = [this](int t) { return t == selected ? narrowSelectedWidth : narrowWidth; };
    // Starts with only the last tab and adds earlier ones while the run still ends before limit.
    // Example: limit 300 and 60-pixel tabs give 63, 123, 183, 243, then 303 > 300, so four tabs
    // fit and lastFirst = outputTabs - 4.
    int lastFirst = outputTabs - 1;
    for (int x = firstTabX + widthOf(lastFirst); lastFirst > 0; --lastFirst)
    {
        x += widthOf(lastFirst - 1);
        if (x > limit)
            break;
    }
    // An earlier scroll position is kept unless it would leave room unused after the last tab.
    int first = std::clamp(firstShown, 0, std::max(0, lastFirst));
    // The selected tab comes into view.
    if (selected < outputTabs)
    {
        if (selected < first)
            first = selected;
        // Widening the selected tab can push it past limit, so the first shown tab moves forward
        // until the selected tab fits.
        for (placeTabsFrom(first); !isTabShown(selected) && first < selected;)
            placeTabsFrom(++first);
    }
    placeTabsFrom(first);
}

void ZumoTopTabBar::placeTabsFrom(int first)
{
    firstShown = first;
    const int outputTabs = getSettingsTabIndex();
    const int limit = getScrollButtonBounds(-1).getX() - 2;
    int x = firstTabX;
    bool room = true; // the tabs after one that did not fit stay hidden too
    for (int t = 0; t < outputTabs; ++t)
    {
        Tab& tab = tabs[static_cast<std::size_t>(t)];
        const int width = t == selected ? narrowSelectedWidth : narrowWidth;
        // A tab is shown only from first on, and only while every tab before it from first also
        // fitted. Hidden tabs get x and width 0.
        const bool shown = t >= first && room && x + width <= limit;
        if (t >= first && !shown)
            room = false;
        tab.x = shown ? x : 0;
        tab.width = shown ? width : 0;
        if (shown)
            x += width;
    }
}

bool ZumoTopTabBar::isTabShown(int tab) const
{
    // Indices out of range count as hidden, so paint can pass selected even when it is -1 before
    // any selection.
    return tab >= 0 && tab < static_cast<int>(tabs.size()) &&
           tabs[static_cast<std::size_t>(tab)].width > 0;
}

bool ZumoTopTabBar::canScroll(int direction) const
{
    if (!scrolling || direction == 0)
        return false;
    if (direction < 0)
        return firstShown > 0;
    // Forwards while the last output tab is hidden.
    return !isTabShown(getSettingsTabIndex() - 1);
}

bool ZumoTopTabBar::scrollTabs(int direction)
{
    if (!canScroll(direction))
        return false;
    // Only firstShown moves. The tabs are placed again from it, and the lights follow.
    placeTabsFrom(firstShown + (direction < 0 ? -1 : 1));
    placeLights();
    repaint();
    return true;
}

juce::Rectangle<int> ZumoTopTabBar::getScrollButtonBounds(int direction) const
{
    if (!scrolling)
        return {};
    const int right = tabs.back().x - 2; // the settings tab's left edge, less a gap
    // The back arrow sits two button widths left of that edge and the forward arrow just before
    // it. With settings at 917, right is 915, so back starts at 875 and forward at 895.
    const int x = right - (direction < 0 ? 2 : 1) * scrollButtonWidth;
    return {x, 0, scrollButtonWidth, getHeight()};
}

int ZumoTopTabBar::scrollButtonAt(juce::Point<int> position) const
{
    for (int direction : {-1, 1})
        if (getScrollButtonBounds(direction).contains(position))
            return direction;
    return 0;
}

void ZumoTopTabBar::placeLights()
{
    for (int i = 0; i < lights.size(); ++i)
    {
        const Tab& tab = tabs[static_cast<std::size_t>(i / 2)];
        const int right = tab.x + tab.width;
        // The pair sits at the tab's right end. For a tab from 3 to 133 the even light starts at
        // 133 - 16 = 117 and the odd one at 133 - 10 = 123, with one pixel between the 5-pixel
        // lights.
        const int x = (i % 2) == 0 ? right - 2 * lightSize - 6 : right - lightSize - 5;
        lights[i]->setTopLeftPosition(x, lights[i]->getY());
        // Lights of tabs scrolled out of view are hidden.
        lights[i]->setVisible(tab.width > 0);
    }
}

juce::String ZumoTopTabBar::getShownCaption(int tab) const
{
    const Tab& t = tabs[static_cast<std::size_t>(tab)];
    return tab == selected ? t.caption : t.shortCaption;
}

int ZumoTopTabBar::tabAt(juce::Point<int> position) const
{
    if (position.y < 0 || position.y >= getHeight())
        return -1;
    // Hidden tabs have width 0 and so never match.
    for (std::size_t t = 0; t < tabs.size(); ++t)
        if (tabs[t].x <= position.x && position.x < tabs[t].x + tabs[t].width)
            return static_cast<int>(t);
    return -1;
}

void ZumoTopTabBar::paint(juce::Graphics& g)
{
    const int barHeight = getHeight();
    g.fillAll(juce::Colours::black);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    for (std::size_t i = 0; i < tabs.size(); ++i)
    {
        const Tab& tab = tabs[i];
        if (tab.width <= 0)
            continue; // scrolled out of view
        const bool isSelected = static_cast<int>(i) == selected;
        // The lower corners fall below the bar: the tab opens into the page.
        const juce::Rectangle<float> r(static_cast<float>(tab.x), 4.0f,
                                       static_cast<float>(tab.width),
                                       static_cast<float>(barHeight + 8));
        g.setColour(tabColour);
        g.fillRoundedRectangle(r, 8.0f);
        g.setColour(isSelected ? selectedColour : tabOutlineColour);
        g.drawRoundedRectangle(r, 8.0f, isSelected ? 2.0f : 1.5f);

        float alpha = 1.0f;
        // Unselected captions are drawn at 0.7 alpha, rising to 0.8 under the pointer and 0.9
        // while the button is held.
        if (!isSelected)
            alpha = static_cast<int>(i) != hoverTab ? 0.7f : (buttonHeld ? 0.9f : 0.8f);
        g.setColour(juce::Colours::white.withAlpha(alpha));
        g.drawFittedText(isSelected ? tab.caption : tab.shortCaption, tab.x, 2,
                         tab.width + tab.textWidthAdjustment, barHeight - 2,
                         juce::Justification::centred, 1, 0.7f);
    }

    g.setColour(selectedColour);
    const auto lineY = static_cast<float>(barHeight - 1);
    const auto barWidth = static_cast<float>(getWidth());
    if (scrolling)
    {
        paintScrollButton(g, -1);
        paintScrollButton(g, 1);
        // Painting the scroll buttons changes the colour, so it is set again for the bottom line.
        g.setColour(selectedColour);
    }
    // The bottom line breaks under the selected tab, so that tab opens into the page. When the
    // selected tab is scrolled out of view, the line runs the full width.
    if (isTabShown(selected))
    {
        const Tab& tab = tabs[static_cast<std::size_t>(selected)];
        g.drawLine(0.0f, lineY, static_cast<float>(tab.x), lineY, 2.0f);
        g.drawLine(static_cast<float>(tab.x + tab.width), lineY, barWidth, lineY, 2.0f);
    }
    else
    {
        g.drawLine(0.0f, lineY, barWidth, lineY, 2.0f);
    }
}

void ZumoTopTabBar::paintScrollButton(juce::Graphics& g, int direction) const
{
    const auto area = getScrollButtonBounds(direction);
    const juce::Rectangle<float> r(static_cast<float>(area.getX()), 4.0f,
                                   static_cast<float>(area.getWidth()),
                                   static_cast<float>(getHeight() + 8));
    g.setColour(tabColour);
    g.fillRoundedRectangle(r, 8.0f);
    g.setColour(tabOutlineColour);
    g.drawRoundedRectangle(r, 8.0f, 1.5f);

    float alpha = 0.3f; // nothing more that way
    if (canScroll(direction))
        alpha = hoverScrollButton != direction ? 0.7f : (buttonHeld ? 0.9f : 0.8f);
    const auto centre = area.toFloat().getCentre().translated(0.0f, 2.0f);
    const float half = 4.0f;
    juce::Path arrow;
    // direction flips the triangle: -1 puts the tip on the left, 1 on the right.
    arrow.addTriangle(centre.x - direction * half, centre.y - half, centre.x + direction * half,
                      centre.y, centre.x - direction * half, centre.y + half);
    g.setColour(juce::Colours::white.withAlpha(alpha));
    g.fillPath(arrow);
}

void ZumoTopTabBar::mouseMove(const juce::MouseEvent& e)
{
    hoverTab = tabAt(e.getPosition());
    hoverScrollButton = scrollButtonAt(e.getPosition());
    repaint();
}

void ZumoTopTabBar::mouseDrag(const juce::MouseEvent& e)
{
    hoverTab = tabAt(e.getPosition());
    hoverScrollButton = scrollButtonAt(e.getPosition());
    repaint();
}

void ZumoTopTabBar::mouseDown(const juce::MouseEvent& e)
{
    hoverTab = tabAt(e.getPosition());
    hoverScrollButton = scrollButtonAt(e.getPosition());
    buttonHeld = true;
    repaint();
}

void ZumoTopTabBar::mouseUp(const juce::MouseEvent& e)
{
    buttonHeld = false;
    // The release acts on what lies under the pointer at that moment, and the arrows are checked
    // before the tabs.
    if (const int direction = scrollButtonAt(e.getPosition()); direction != 0)
        scrollTabs(direction);
    else if (const int tab = tabAt(e.getPosition()); tab >= 0)
        setSelected(tab);
    repaint();
}

void ZumoTopTabBar::mouseExit(const juce::MouseEvent& /*e*/)
{
    hoverTab = -1;
    hoverScrollButton = 0;
    repaint();
}

void ZumoTopTabBar::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Up or left shows earlier tabs.
    const float delta =
        std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (!scrolling || delta == 0.0f)
    {
        // Outside scrolling mode, or with no movement, the wheel is left to the base class.
        TopTabBar::mouseWheelMove(e, wheel);
        return;
    }
    scrollTabs(delta > 0.0f ? -1 : 1);
}
