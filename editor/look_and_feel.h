#pragma once

#include "editor/theme_palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// Texts and component ids that pick a drawing variant; compared exactly.
inline constexpr const char* lampButtonText = "ON";                       // a text button drawn as a round lamp
inline constexpr const char* noArrowComponentId = "NoArrow";             // a combo box without chevron
inline constexpr const char* tempoReadoutComponentId = "StandaloneTempoValue"; // a label drawn as a lit display

// The font to draw `text` in: `font` itself when its typeface has every character of it, otherwise a font of the
// same height in the installed face nearest to it that has them all (a name in Chinese, say), since the framework
// draws a character its typeface lacks as an empty box. Message thread.
juce::Font fontForText (const juce::Font& font, const juce::String& text);

// The maker's base look: a fixed dark palette, the vertical slider and the combo-box text placement.
class HalvmarkLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HalvmarkLookAndFeel();

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
};

// The rings and body of a rotary knob, in the knob's own coordinates.
struct KnobGeometry
{
    float radius, ringThickness, bodyRadius, arcRadius, centreX, centreY;
};

KnobGeometry knobGeometry (float x, float y, float width, float height) noexcept;

// Everything in the editor is drawn through this one: it takes its colours from its editor's palette at paint
// time, so a theme change shows at the next repaint without rebuilding anything. Made without a palette, it
// draws in the unowned one.
class KestLookAndFeel : public HalvmarkLookAndFeel, public PaletteSource
{
public:
    explicit KestLookAndFeel (const ThemePalette& palette = ThemePalette::unowned()) noexcept : drawingPalette (palette) {}
    const ThemePalette& getPalette() const noexcept override { return drawingPalette; }

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

private:
    const ThemePalette& drawingPalette;

    void drawLamp (juce::Graphics&, juce::Button&, bool highlighted, bool down);
    void drawTempoReadout (juce::Graphics&, juce::Label&);
};
} // namespace kest
