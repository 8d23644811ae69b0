#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The common backgrounds of the editor and its panels. Each call takes the base colours from the palette it is
// handed (the one the caller draws in) and the section's accent from the caller; nothing is cached, so the next
// repaint after a theme change already draws the new theme.
namespace kest
{
struct ThemePalette;

// The theme colour with its saturation scaled (capped at full saturation); hue, brightness and alpha kept.
juce::Colour withScaledSaturation (juce::Colour colour, float factor) noexcept;

// A trace with a soft halo: a wide faint stroke (glowExtraWidth wider, at glowAlpha) under the stroke itself.
inline constexpr float glowExtraWidth = 3.6f;
inline constexpr juce::uint8 glowAlpha = 0x2e;
void strokeGlowPath (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width);

// The recessed display behind graphs and scopes. In the dark themes its glow rings reach up to 3.7 px beyond
// the area, so callers leave that much room around it.
void drawScreenPanel (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent);

void drawHeaderStrip (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent);

// A section's framed module background with its drop shadow 1.5 px below.
void drawModulePanel (juce::Graphics& g, const ThemePalette& palette, juce::Rectangle<float> area, juce::Colour accent);
} // namespace kest
