// The vendors' logos, drawn in code (the program carries no image files): the About box's
// through the image cache, the window corner's as a fresh image.
#include "console/settings/AboutBox.h"

namespace
{
// Image cache keys; the high word is 'ZLGO'.
constexpr juce::int64 aboutMakerHash = 0x5A4C474F00000001LL;
constexpr juce::int64 aboutGuitarHash = 0x5A4C474F00000002LL;

juce::Image blank(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// The maker: the name in a framed block with an underline.
void drawMaker(juce::Graphics& g, juce::Rectangle<float> area, float textHeight)
{
    const juce::Colour accent(0xffd8a31a);
    g.setColour(accent);
    g.drawRoundedRectangle(area.reduced(1.5f), 6.0f, 2.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(textHeight, juce::Font::bold));
    auto text = area.reduced(6.0f);
    g.drawFittedText("ZUMO", text.removeFromTop(text.getHeight() * 0.75f).toNearestInt(),
                     juce::Justification::centred, 1);
    g.setColour(accent);
    g.fillRect(text.withSizeKeepingCentre(text.getWidth() * 0.6f, 2.0f));
}

// The guitar firm: a body outline beside its name.
void drawGuitarFirm(juce::Graphics& g, juce::Rectangle<float> area, float textHeight)
{
    const juce::Colour wood(0xffc9782c);
    auto body = area.removeFromLeft(area.getHeight() * 0.6f).reduced(2.0f);
    g.setColour(wood);
    g.fillEllipse(body.removeFromBottom(body.getHeight() * 0.6f));
    g.fillEllipse(body.withSizeKeepingCentre(body.getWidth() * 0.75f, body.getHeight() * 0.9f)
                      .translated(0.0f, body.getHeight() * 0.2f));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(textHeight, juce::Font::bold | juce::Font::italic));
    g.drawFittedText("Ambrell", area.toNearestInt(), juce::Justification::centred, 1);
}

juce::Image draw(bool guitarFirm, int width, int height)
{
    juce::Image image = blank(width, height);
    juce::Graphics g(image);
    const auto area = image.getBounds().toFloat();
    if (guitarFirm)
        drawGuitarFirm(g, area, static_cast<float>(height) * 0.42f);
    else
        drawMaker(g, area, static_cast<float>(height) * 0.5f);
    return image;
}
} // namespace

juce::Image getAboutLogo(bool guitarFirm)
{
    const juce::int64 hash = guitarFirm ? aboutGuitarHash : aboutMakerHash;
    juce::Image image = juce::ImageCache::getFromHashCode(hash);
    if (image.isNull())
    {
        image = guitarFirm ? draw(true, 105, 66) : draw(false, 101, 66);
        juce::ImageCache::addImageToCache(image, hash);
    }
    return image;
}

juce::Image createCornerLogo(bool guitarFirm)
{
    return draw(guitarFirm, 113, 44);
}
