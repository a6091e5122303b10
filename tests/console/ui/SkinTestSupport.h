// Helpers of the skin and look-and-feel tests: a JUCE GUI environment with the console
// look-and-feel installed, devices of the in-process simulated driver, and pixel checks
// on images (everything renders into images; no display is needed).
#pragma once

#include "console/resources/ConsoleImages.h"
#include "console/ui/ConsoleLookAndFeel.h"
#include "console/ui/ConsoleSkin.h"
#include "tests/device/DeviceTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace uitest
{
inline juce::Image blankImage(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

inline juce::uint32 argb(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB();
}

// Whether a w x h block of one image equals a block of another, pixel for pixel.
inline ::testing::AssertionResult sameBlock(const juce::Image& a, int ax, int ay,
                                            const juce::Image& b, int bx, int by, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (argb(a, ax + x, ay + y) != argb(b, bx + x, by + y))
                return ::testing::AssertionFailure()
                       << "differs at " << x << ", " << y << ": " << std::hex
                       << argb(a, ax + x, ay + y) << " vs " << argb(b, bx + x, by + y);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return ::testing::AssertionFailure() << "sizes differ";
    return sameBlock(a, 0, 0, b, 0, 0, a.getWidth(), a.getHeight());
}

// A JUCE GUI environment whose default look-and-feel is the console's.
class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override { lookAndFeel = &installConsoleLookAndFeel(); }

    juce::ScopedJuceInitialiser_GUI juceInit;
    ConsoleLookAndFeel* lookAndFeel = nullptr;
};

// The same with the simulated driver, for skins of real device objects.
class SkinTest : public devicetest::DeviceFixture
{
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        installConsoleLookAndFeel();
    }
    void TearDown() override
    {
        skin.reset();
        device = nullptr;
        DeviceFixture::TearDown();
    }

    ConsoleSkin& skinFor(const std::string& profileKey)
    {
        skin.reset();
        device = plugDevice(profileKey);
        EXPECT_NE(nullptr, device.get());
        skin = std::make_unique<ConsoleSkin>(device.get());
        return *skin;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    zhw::Ptr device;
    std::unique_ptr<ConsoleSkin> skin;
};
} // namespace uitest
