// The console's look-and-feel: a dark colour scheme, image-based faders and
// knobs, lozenge toggle buttons and a lighter group outline. One instance becomes JUCE's
// default at start-up; each playback fader owns a PlaySliderLookAndFeel.
//
// Based on LookAndFeel_V2, the descendant of the JUCE 1.5x look-and-feel that the system
// was written against: every colour and drawing not overridden here is that one's (its
// text editors are white, which the black editor text of the colour table expects).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ConsoleLookAndFeel : public juce::LookAndFeel_V2
{
public:
    ConsoleLookAndFeel();
    ~ConsoleLookAndFeel() override;

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool mouseOver,
                          bool buttonDown) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height,
                               juce::TextEditor& editor) override;
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    int getSliderThumbRadius(juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                          juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    void drawGroupComponentOutline(juce::Graphics& g, int width, int height,
                                   const juce::String& text, const juce::Justification& position,
                                   juce::GroupComponent& group) override;

    // --- button faces (Algorithms, 1): used by drawToggleButton and the skin ----------
    enum class Face
    {
        off,
        on,
        pressed
    };
    static void drawOffFace(juce::Graphics& g, int width, int height, juce::Colour fill,
                            const juce::String& caption, bool enabled);
    static void drawOnFace(juce::Graphics& g, int width, int height, juce::Colour fill,
                           juce::Colour captionColour, const juce::String& caption);
    static void drawPressedFace(juce::Graphics& g, int width, int height,
                                const juce::String& caption);
    // A face with a caption drawn into a new ARGB image cleared to transparent. The off
    // face takes the default look-and-feel's TextButton::buttonColourId and is enabled;
    // onFill and onCaption are used by the on face only.
    static juce::Image makeFaceImage(Face face, int width, int height, const juce::String& caption,
                                     juce::Colour onFill = {}, juce::Colour onCaption = {});

    // --- the arithmetic of the drawings, for their users and tests --------------------
    // Top row of the thumb for a vertical fader (Algorithms, 6).
    static int faderThumbTop(float sliderPos, int trackHeight, int thumbHeight);
    // First row in the knob strip of the frame for a rotary angle (Algorithms, 8): n =
    // (angle - 5pi/4) / (3pi/2) x 1596 rounded half to even, then (n / 42) x 42. Held to the
    // strip's 39 frames.
    static int knobFrameTop(double angle);
    // A float alpha as a byte: x 255, rounded half to even, held to 0..255.
    static juce::uint8 alphaByte(float alpha);

    // Colours of the table that are not JUCE colour ids.
    static const juce::Colour panelColour;        // RGB(15, 15, 15): menus, value boxes
    static const juce::Colour captionColour;      // D0FFFFFF: off and pressed captions
    static const juce::Colour groupOutlineColour; // grey level 0.65
    static const juce::Colour groupTextColour;    // grey level 0.7

protected:
    // The vertical fader drawing shared with PlaySliderLookAndFeel.
    static void drawFaderImages(juce::Graphics& g, int x, float sliderPos,
                                const juce::Image& track);

    juce::Image knobStrip;
};

// The playback faders' look-and-feel: the same, with another fader track for every style.
class PlaySliderLookAndFeel : public ConsoleLookAndFeel
{
public:
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
};

// Makes the program's single ConsoleLookAndFeel (built on the first call, destroyed at
// program exit) JUCE's default look-and-feel. Message thread, before any window opens.
ConsoleLookAndFeel& installConsoleLookAndFeel();
