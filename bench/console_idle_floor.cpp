// The floor of the console's idle cost: a bare JUCE program with windows like the console's
// (native title bar, an opaque content of the given size painted once), doing nothing else.
// What it spends is the toolkit's own cost of having those windows open.
//   console_idle_floor [WIDTHxHEIGHT ...]
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace
{
class Page : public juce::Component
{
public:
    Page(int width, int height)
    {
        setOpaque(true);
        setSize(width, height);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(15, 15, 15)); }
};

class FloorWindow : public juce::DocumentWindow
{
public:
    FloorWindow(int index, int width, int height)
        : juce::DocumentWindow(
              "Floor " + juce::String(index + 1), juce::Colours::white,
              juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar(true);
        setOpaque(true);
        setContentOwned(new Page(width, height), true);
        setTopLeftPosition(60 + 40 * index, 60 + 40 * index);
        setVisible(true);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

class FloorApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "console_idle_floor"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto sizes = getCommandLineParameterArray();
        for (int i = 0; i < sizes.size(); ++i)
        {
            const int width = sizes[i].upToFirstOccurrenceOf("x", false, false).getIntValue();
            const int height = sizes[i].fromFirstOccurrenceOf("x", false, false).getIntValue();
            if (width > 0 && height > 0)
                windows.push_back(std::make_unique<FloorWindow>(i, width, height));
        }
    }
    void shutdown() override { windows.clear(); }

private:
    std::vector<std::unique_ptr<FloorWindow>> windows;
};
} // namespace

START_JUCE_APPLICATION(FloorApp)
