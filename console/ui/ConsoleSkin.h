// The per-window holder of the console's artwork and layout. Each
// ConsoleWindow makes one for its device before its ConsoleState and content, and deletes
// it after the content. Read-only after construction; message thread only.
//
// The constructor draws the captioned button images with the default look-and-feel's
// button colour, so installConsoleLookAndFeel must have run first.
//
// Every rectangle is computed from the image sizes, so other artwork moves the controls
// with it; the numbers in the comments are those of our artwork. Page coordinates have the mixer
// page's top left at 0, 0; strip coordinates the input strip's; box coordinates the strip box's.
// Per-side operations take the side s (0 or 1) of a two-strip box.
#pragma once

#include "device/HwInfoCaps.h"

#include <juce_gui_basics/juce_gui_basics.h>

class zhw;

class ConsoleSkin
{
public:
    explicit ConsoleSkin(zhw* device);
    ~ConsoleSkin();

    ConsoleSkin(const ConsoleSkin&) = delete;
    ConsoleSkin& operator=(const ConsoleSkin&) = delete;

    zhw* getDevice() const { return device; }
    const HwInfoCaps& getCaps() const { return caps; }

    // --- drawn button images ------------------------------------------------------------
    // off, on and pressed faces. The controls copy them; nothing looks them up by id.
    struct ButtonImages
    {
        juce::Image off, on, down;
    };
    const ButtonImages& getMuteImages() const { return mute; } // 46 x 19 "Mute"
    const ButtonImages& getSoloImages() const { return solo; } // 46 x 19 "Solo"
    const ButtonImages& getGangImages() const { return gang; } // 44 x 17 "Gang"
    // Nominal buttons: off = "+4", on = "-10", down = blank; all three off faces, 46 x 23.
    const ButtonImages& getNominalImages() const { return nominal; }
    // Session buttons, 60 x 25: off and down only (on stays null).
    const ButtonImages& getSaveImages() const { return save; }
    const ButtonImages& getLoadImages() const { return load; }
    const ButtonImages& getResetImages() const { return reset; }

    // The image cache's hash code of a drawn image: the four characters of its id as a
    // big-endian number in the low 32 bits ("mton" = 0x6D746F6E), high 32 bits 0.
    static juce::int64 cacheIdFor(const char* fourCharacters);

    // --- embedded images ---------------------------------------------------------------
    const juce::Image& getInputStripImage() const { return inputStripImage; }         // 54 x 465
    const juce::Image& getCollapsedStripImage() const { return collapsedStripImage; } // 13 x 465
    const juce::Image& getPlaybackPanelImage() const { return playbackPanelImage; }   // 108 x 369
    const juce::Image& getMasterPanelImage() const { return masterPanelImage; }       // 113 x 369
    const juce::Image& getFaderTrackImage() const { return faderTrackImage; }         // 26 x 212
    const juce::Image& getPlayFaderTrackImage() const { return playFaderTrackImage; } // 26 x 212
    const juce::Image& getFaderThumbImage() const { return faderThumbImage; }         // 26 x 20
    const juce::Image& getKnobStripImage() const { return knobStripImage; }           // 42 x 1638
    const juce::Image& getMeterLitImage() const { return meterLitImage; }             // 10 x 192
    const juce::Image& getMeterUnlitImage() const { return meterUnlitImage; }         // 10 x 192
    const juce::Image& getSoloPanelImage() const { return soloPanelImage; }           // 113 x 20
    const juce::Image& getSoloLedImage() const { return soloLedImage; }               // 10 x 10
    // MidiStatus: the panel (113 x 50) and the LED for each direction (10 x 10).
    void getMidiImages(juce::Image& panel, juce::Image& outLed, juce::Image& inLed) const;
    // The tray icon's 16 x 16 image; needs no skin.
    static juce::Image getTrayImage();

    // --- window level ------------------------------------------------------------------
    int getStripPitch() const;          // P: input strip image width (54)
    int getStripHeight() const;         // H: input strip image height (465)
    int getCollapsedStripWidth() const; // 13
    int getNumInputs() const;           // N: HwInfoCaps::getRecordChannels, at most 16
    int getInputAreaWidth() const;      // W: P x N up to 12 inputs, else P x G0 + 13 x (N - G0)
    int getPageWidth() const;           // PW = W + 108 + 113
    int getPageHeight() const;          // H + 41 (506)
    int getTabBarHeight() const;        // 30
    juce::Rectangle<int> getPageBounds() const; // in the content: 0, 30, PW, 506
    int getContentWidth() const;                // PW
    int getContentHeight() const;               // H + 41 + 30 (536)
    double getFaderMinimum() const;             // -60 dB
    double getFaderMaximum() const;             // 0 dB

    // --- mixer page (page coordinates) ---------------------------------------------------
    juce::Rectangle<int> getInputAreaBounds() const;        // 0, 0, W, 506
    juce::Rectangle<int> getInputGroupHeaderBounds() const; // 0, 0, W, 41
    juce::Rectangle<int> getSessionBoxBounds() const;       // W, 0, 108, 114
    // In the session box; size = the button images (60 x 25).
    juce::Rectangle<int> getLoadButtonBounds() const;       // 24, 19
    juce::Rectangle<int> getSaveButtonBounds() const;       // 24, 44
    juce::Rectangle<int> getResetButtonBounds() const;      // 24, 69
    juce::Rectangle<int> getPlaybackHeaderBounds() const;   // W, 114, 108, 23
    juce::Rectangle<int> getPlaybackStripBoxBounds() const; // W, 137, 108, 369
    juce::Rectangle<int> getSoloPanelBounds() const;        // W + 108, 44, 113, 20
    juce::Point<int> getSoloLedPosition() const;            // 8, 6 in the panel
    // MidiStatus, or the spacer in its place.
    juce::Rectangle<int> getMidiPanelBounds() const;      // W + 108, 64, 113, 50
    juce::Point<int> getMidiInLedPosition() const;        // 8, 6 in the panel (every port)
    juce::Point<int> getMidiOutLedPosition() const;       // 8, 26 in the panel (every port)
    juce::Rectangle<int> getMasterHeaderBounds() const;   // W + 108, 114, 113, 23
    juce::Rectangle<int> getMasterStripBoxBounds() const; // W + 108, 137, 113, 369
    // The page into which the session box and the logo add themselves: the content's
    // child named "tabbed UI box", or null before it exists.
    juce::Component* getMixerPage(juce::Component& content) const;

    // --- input strip (strip coordinates) ------------------------------------------------
    juce::Rectangle<int> getUpperLabelBounds() const;          // 3, 3, 51, 12
    juce::Rectangle<int> getCollapsedUpperLabelBounds() const; // 2, 3, 12, 12
    juce::Rectangle<int> getInputAliasBounds() const;          // 5, 20, 48, 18
    juce::Rectangle<int> getInputNominalBounds() const;        // 7, 40, 46, 23
    juce::Rectangle<int> getPanKnobBounds() const;             // 7, 76, 42, 59
    int getPanKnobTextBoxHeight() const;                       // 10
    double getPanKnobStartAngle() const;                       // 5 pi / 4
    double getPanKnobEndAngle() const;                         // 11 pi / 4
    int getPanKnobTextBoxOffset() const;                       // 0
    juce::Rectangle<int> getMonitorSoloBounds() const;         // 7, 140, 46, 19
    juce::Rectangle<int> getMonitorMuteBounds() const;         // 7, 163, 46, 19
    juce::Rectangle<int> getMonitorFaderBounds() const;        // 12, 192, 36, 212
    juce::Rectangle<int> getMonitorValueBoxBounds() const;     // 10, 413, 36, 16
    float getValueBoxTextHeight() const;                       // 12.5 (every value box)
    juce::Rectangle<int> getInputMeterBounds() const;          // 8, 203, 10, 192
    juce::Rectangle<int> getCollapsedMeterBounds() const;      // 6, 203, 5, 192
    // In the strip box, before the strip box moves it right by the strip's x.
    juce::Rectangle<int> getMonitorGangBounds() const; // 34, 484, 44, 17

    // --- master strip box, side s (box coordinates) -----------------------------------
    juce::Rectangle<int> getMasterUpperLabelBounds(int side) const; // 54s + 10, 2, 38, 12
    juce::Rectangle<int> getMasterAliasBounds(int side) const;      // 54s + 5, 19, 48, 18
    juce::Rectangle<int> getOutputNominalBounds(int side) const;    // 54s + 7, 41, 46, 23
    juce::Rectangle<int> getMasterMuteBounds(int side) const;       // 54s + 7, 67, 46, 19
    juce::Rectangle<int> getMasterFaderBounds(int side) const;      // 54s + 12, 96, 36, 212
    juce::Rectangle<int> getMasterValueBoxBounds(int side) const;   // 54s + 10, 317, 36, 16
    juce::Rectangle<int> getOutputMeterBounds(int side) const;      // 54s + 8, 107, 10, 192
    juce::Rectangle<int> getMasterGangBounds() const;               // 34, 345, 44, 17

    // --- playback strip box, side s (box coordinates) ---------------------------------
    // Not per side: the strip shifts it right by P x s itself.
    juce::Rectangle<int> getPlaybackLabelBounds() const;            // 14, 2, 30, 12
    juce::Rectangle<int> getPlaybackAliasBounds(int side) const;    // the master alias
    juce::Rectangle<int> getPlaybackSoloBounds(int side) const;     // 54s + 7, 44, 46, 19
    juce::Rectangle<int> getPlaybackMuteBounds(int side) const;     // 54s + 7, 67, 46, 19
    juce::Rectangle<int> getPlaybackFaderBounds(int side) const;    // 54s + 6, 96, 36, 212
    juce::Rectangle<int> getPlaybackValueBoxBounds(int side) const; // 54s + 10, 317, 36, 16
    juce::Rectangle<int> getPlaybackGangBounds() const;             // 34, 345, 44, 17

    // --- label styles -----------------------------------------------------------------
    // Name labels (Alias): transparent black background, black text.
    void applyNameLabelStyle(juce::Label& label) const;
    // Fader value boxes (FaderTextBox): black text.
    void applyValueBoxStyle(juce::Label& label) const;
    // Strip labels: bold, as tall as the label.
    juce::Font getStripLabelFont(const juce::Label& label) const;
    // Playback and upper labels: the strip-label font, transparent background, white text.
    // Set the label's bounds first: the font is as tall as the label.
    void applyPlaybackLabelStyle(juce::Label& label) const;

private:
    void drawButtonImages();

    zhw* device;
    HwInfoCaps caps;

    juce::Image inputStripImage, collapsedStripImage, playbackPanelImage, masterPanelImage;
    juce::Image faderTrackImage, playFaderTrackImage, faderThumbImage, knobStripImage;
    juce::Image meterLitImage, meterUnlitImage, soloPanelImage, soloLedImage;
    ButtonImages mute, solo, nominal, gang, save, load, reset;
};
