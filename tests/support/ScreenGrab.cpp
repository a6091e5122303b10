/*
 * Takes pixels of the root window through a connection opened for the test and turns them into
 * JUCE images. The constructor opens the display and the destructor closes it, and while ok() is
 * false every grab gives an invalid image. pixelAt is a grab of a one-pixel area.
 */
#include "tests/support/ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport
{
struct ScreenGrab::Impl
{
    Display* display = nullptr;
};

ScreenGrab::ScreenGrab(const std::string& display) : impl(std::make_unique<Impl>())
{
    impl->display = XOpenDisplay(display.c_str());
}

ScreenGrab::~ScreenGrab()
{
    if (impl->display != nullptr)
        XCloseDisplay(impl->display);
}

bool ScreenGrab::ok() const
{
    return impl->display != nullptr;
}

juce::Image ScreenGrab::grab(juce::Rectangle<int> area) const
{
    if (impl->display == nullptr || area.isEmpty())
        return {};
    const Window root = DefaultRootWindow(impl->display);
    XImage* shot = XGetImage(impl->display, root, area.getX(), area.getY(),
                             static_cast<unsigned>(area.getWidth()),
                             static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    // XGetImage gives null when the server does not return the area, such as one reaching past the
    // root window, and the caller then gets an invalid image.
    if (shot == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // Each server pixel value is read as 0xRRGGBB: 0x20242c becomes red 0x20, green 0x24
            // and blue 0x2c, and any bits above 23 are dropped.
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xFF),
                                          static_cast<juce::uint8>((pixel >> 8) & 0xFF),
                                          static_cast<juce::uint8>(pixel & 0xFF)));
        }
    XDestroyImage(shot);
    return image;
}

juce::Colour ScreenGrab::pixelAt(int x, int y) const
{
    const juce::Image image = grab({x, y, 1, 1});
    // A failed grab gives the default Colour.
    return image.isValid() ? image.getPixelAt(0, 0) : juce::Colour();
}
} // namespace testsupport
