#include "editor/drawing_routines.h"

#include "editor/theme_palette.h"

namespace kest
{
namespace
{
juce::Colour desaturated (juce::Colour role) noexcept { return withScaledSaturation (role, 0.24f); }

void fillVerticalGradient (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom, float corner)
{
    g.setGradientFill (juce::ColourGradient (top, area.getCentreX(), area.getY(), bottom, area.getCentreX(), area.getBottom(), false));
    g.fillRoundedRectangle (area, corner);
}
} // namespace

juce::Colour withScaledSaturation (juce::Colour colour, float factor) noexcept
{
    // A negative factor would make a negative saturation, which the colour model has no meaning for.
    return colour.withMultipliedSaturation (juce::jmax (0.0f, factor));
}

void strokeGlowPath (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    g.setColour (colour.withAlpha (glowAlpha));
    g.strokePath (path, juce::PathStrokeType (width + glowExtraWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawScreenPanel (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent)
{
    if (palette.isLight)
    {
        g.setColour (palette.screenBackground);
        g.fillRoundedRectangle (area, 3.5f);
        g.setColour (accent.withAlpha ((juce::uint8) 6));
        g.fillRoundedRectangle (area.reduced (1.0f), 2.5f);
        g.setColour (palette.outline.withAlpha ((juce::uint8) 0x94));
        g.drawRoundedRectangle (area, 3.5f, 1.0f);
        return;
    }

    constexpr juce::uint8 ringAlphas[] = { 4, 7, 11 }; // outermost first
    for (int n = 3; n >= 1; --n)
    {
        g.setColour (accent.withAlpha (ringAlphas[3 - n]));
        g.drawRoundedRectangle (area.expanded ((float) n), 4.0f + (float) n, 1.4f);
    }
    fillVerticalGradient (g, area, withScaledSaturation (palette.inset, 0.45f).darker (0.1f),
                          withScaledSaturation (palette.inset, 0.28f).darker (0.24f), 3.5f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x0b));
    g.fillRoundedRectangle (area.reduced (1.5f), 2.5f);
    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xf5));
    g.drawRoundedRectangle (area, 3.5f, 1.15f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x3d));
    g.drawRoundedRectangle (area.reduced (1.3f), 2.5f, 0.75f);
}

void drawHeaderStrip (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent)
{
    fillVerticalGradient (g, area, desaturated (palette.raisedPanel).brighter (0.018f), desaturated (palette.panel).darker (0.025f), 4.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x0b));
    g.fillRoundedRectangle (area.reduced (0.7f), 3.4f);
    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xb8));
    g.drawRoundedRectangle (area, 4.0f, 0.85f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x29));
    g.drawRoundedRectangle (area.reduced (1.1f), 3.0f, 0.65f);
}

void drawModulePanel (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x47));
    g.fillRoundedRectangle (area.translated (0.0f, 1.5f), 5.5f);
    fillVerticalGradient (g, area, desaturated (palette.control).darker (0.025f), desaturated (palette.raisedPanel).darker (0.055f), 5.0f);
    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xeb));
    g.drawRoundedRectangle (area, 5.0f, 1.2f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x24));
    g.drawRoundedRectangle (area.reduced (1.3f), 4.0f, 0.8f);
}
} // namespace kest
