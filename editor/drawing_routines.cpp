#include "editor/drawing_routines.h"

#include "editor/theme_palette.h"

namespace kest
{
namespace
{
juce::Colour desaturated (juce::Colour role) noexcept { return withScaledSaturation (role, 0.24f); }

// How far a panel's outlines, rings and rounded corners reach in from its edges and out past them.
constexpr int edgeReachIn = 7, edgeReachOut = 5;

// Whether the graphics may paint only in the flat middle of `area`, clear of the band along its edges: there a
// panel is its fills alone, each a plain rectangle. The parts that move with the sound repaint such strips many
// times a second, and building the rounded shapes and outlines of a whole panel for each costs more than the
// strip's pixels.
bool paintsOnlyInterior (const juce::Graphics& g, juce::Rectangle<float> area)
{
    auto band = area.getSmallestIntegerContainer().expanded (edgeReachOut);
    const int reach = edgeReachIn + edgeReachOut + 1;
    return ! (g.clipRegionIntersects (band.removeFromTop (reach)) || g.clipRegionIntersects (band.removeFromBottom (reach))
              || g.clipRegionIntersects (band.removeFromLeft (reach)) || g.clipRegionIntersects (band.removeFromRight (reach)));
}

void fillRounded (juce::Graphics& g, juce::Rectangle<float> area, float corner, bool interior)
{
    if (interior)
        g.fillRect (area);
    else
        g.fillRoundedRectangle (area, corner);
}

void fillVerticalGradient (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom, float corner, bool interior)
{
    g.setGradientFill (juce::ColourGradient (top, area.getCentreX(), area.getY(), bottom, area.getCentreX(), area.getBottom(), false));
    fillRounded (g, area, corner, interior);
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
    const bool interior = paintsOnlyInterior (g, area);
    if (palette.isLight)
    {
        g.setColour (palette.screenBackground);
        fillRounded (g, area, 3.5f, interior);
        g.setColour (accent.withAlpha ((juce::uint8) 6));
        fillRounded (g, area.reduced (1.0f), 2.5f, interior);
        if (interior)
            return;
        g.setColour (palette.outline.withAlpha ((juce::uint8) 0x94));
        g.drawRoundedRectangle (area, 3.5f, 1.0f);
        return;
    }

    constexpr juce::uint8 ringAlphas[] = { 4, 7, 11 }; // outermost first
    if (! interior)
        for (int n = 3; n >= 1; --n)
        {
            g.setColour (accent.withAlpha (ringAlphas[3 - n]));
            g.drawRoundedRectangle (area.expanded ((float) n), 4.0f + (float) n, 1.4f);
        }
    fillVerticalGradient (g, area, withScaledSaturation (palette.inset, 0.45f).darker (0.1f),
                          withScaledSaturation (palette.inset, 0.28f).darker (0.24f), 3.5f, interior);
    g.setColour (accent.withAlpha ((juce::uint8) 0x0b));
    fillRounded (g, area.reduced (1.5f), 2.5f, interior);
    if (interior)
        return;
    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xf5));
    g.drawRoundedRectangle (area, 3.5f, 1.15f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x3d));
    g.drawRoundedRectangle (area.reduced (1.3f), 2.5f, 0.75f);
}

void drawHeaderStrip (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent)
{
    const bool interior = paintsOnlyInterior (g, area);
    fillVerticalGradient (g, area, desaturated (palette.raisedPanel).brighter (0.018f), desaturated (palette.panel).darker (0.025f), 4.0f, interior);
    g.setColour (accent.withAlpha ((juce::uint8) 0x0b));
    fillRounded (g, area.reduced (0.7f), 3.4f, interior);
    if (interior)
        return;
    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xb8));
    g.drawRoundedRectangle (area, 4.0f, 0.85f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x29));
    g.drawRoundedRectangle (area.reduced (1.1f), 3.0f, 0.65f);
}

void drawModulePanel (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent)
{
    const bool interior = paintsOnlyInterior (g, area);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x47));
    fillRounded (g, area.translated (0.0f, 1.5f), 5.5f, interior);
    fillVerticalGradient (g, area, desaturated (palette.control).darker (0.025f), desaturated (palette.raisedPanel).darker (0.055f), 5.0f, interior);
    if (interior)
        return;
    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xeb));
    g.drawRoundedRectangle (area, 5.0f, 1.2f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x24));
    g.drawRoundedRectangle (area.reduced (1.3f), 4.0f, 0.8f);
}
} // namespace kest
