// Pictures of what an X server shows, taken through a connection of the test's own: the
// windows as the server composed them, including whatever a window failed to repaint.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>

namespace testsupport
{
class ScreenGrab
{
public:
    // display: ":N". ok() is false when the server cannot be reached.
    explicit ScreenGrab(const std::string& display);
    ~ScreenGrab();

    bool ok() const;
    // The part of the root window in area (screen pixels), as an RGB image; empty when the
    // area lies off the screen.
    juce::Image grab(juce::Rectangle<int> area) const;
    juce::Colour pixelAt(int x, int y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace testsupport
