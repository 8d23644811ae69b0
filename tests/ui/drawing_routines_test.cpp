#include "editor/drawing_routines.h"
#include "editor/theme_palette.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
bool painted (juce::Colour c) { return c.getAlpha() != 0; }

// Pixels painted outside `area` grown by `margin` (clipped to the image).
int paintedOutside (const juce::Image& image, juce::Rectangle<float> area, float margin)
{
    const auto inside = area.expanded (margin).getSmallestIntegerContainer();
    return countPixels (image, image.getBounds(), [] (juce::Colour c) { return painted (c); })
         - countPixels (image, inside, [] (juce::Colour c) { return painted (c); });
}
} // namespace

TEST (DrawingRoutines, ScaledSaturationKeepsHueBrightnessAndAlphaAndCapsAtFull)
{
    const juce::Colour colours[] = { juce::Colour (0xff3bd9ff), juce::Colour (0x80b35c00), juce::Colour (0xff808080) };
    for (const auto colour : colours)
        for (const float factor : { 0.0f, 0.24f, 1.0f, 3.0f })
        {
            const auto scaled = withScaledSaturation (colour, factor);
            EXPECT_EQ (scaled, colour.withMultipliedSaturation (factor));
            EXPECT_EQ (scaled.getAlpha(), colour.getAlpha());
            EXPECT_LE (scaled.getSaturation(), 1.0f);
        }
    EXPECT_EQ (withScaledSaturation (juce::Colour (0xffff0000), 0.0f), juce::Colour (0xffffffff));
    EXPECT_EQ (withScaledSaturation (juce::Colour (0xff3bd9ff), -1.0f), withScaledSaturation (juce::Colour (0xff3bd9ff), 0.0f));
}

TEST (DrawingRoutines, GlowPathDrawsAFaintHaloAroundTheStrokeAndNothingForAnEmptyPath)
{
    const juce::Colour colour (0xff3bd9ff);
    juce::Path line;
    line.startNewSubPath (10.0f, 20.5f);
    line.lineTo (90.0f, 20.5f);
    const auto image = paintImage (100, 40, [&] (juce::Graphics& g) { strokeGlowPath (g, line, colour, 2.0f); });
    EXPECT_EQ (colourDistance (image.getPixelAt (50, 20), colour), 0);
    // The row 1.5 to 2.5 px off the line: outside the 2-px stroke, inside the 5.6-px halo.
    EXPECT_NEAR (image.getPixelAt (50, 22).getAlpha(), 0x2e, 2);
    EXPECT_EQ (image.getPixelAt (50, 26).getAlpha(), 0);

    const auto empty = paintImage (40, 40, [&] (juce::Graphics& g) { strokeGlowPath (g, juce::Path(), colour, 2.0f); });
    EXPECT_EQ (countPixels (empty, empty.getBounds(), painted), 0);
}

// The dark screens glow beyond their area, up to 3 px plus half the ring's line; the light screen stays inside.
// The switch needs nothing but the palette: the next paint draws the other look.
TEST (DrawingRoutines, DarkScreenPanelsRingOutsideTheirAreaLightOnesDoNot)
{
    const juce::Rectangle<float> area (20.0f, 20.0f, 60.0f, 30.0f);
    const auto accent = juce::Colour (0xff2ed1f2);
    for (const int theme : { 0, 1, 2 })
    {
        SCOPED_TRACE (theme);
        loadThemePalette (theme);
        const auto image = paintImage (100, 70, [&] (juce::Graphics& g) { drawScreenPanel (g, ThemePalette::unowned(), area, accent); });
        const bool dark = theme != 1;
        EXPECT_EQ (painted (image.getPixelAt (17, 35)), dark); // 2.5 px left of the area
        EXPECT_EQ (painted (image.getPixelAt (50, 52)), dark); // 2.5 px below it
        EXPECT_EQ (paintedOutside (image, area, 3.7f), 0);
        EXPECT_EQ (paintedOutside (image, area, 0.5f) > 0, dark);
        if (! dark)
        {
            EXPECT_LE (colourDistance (image.getPixelAt (50, 35), ThemePalette::unowned().screenBackground), 8); // under the faint accent tint
        }
    }
}

TEST (DrawingRoutines, HeaderStripAndModulePanelFollowThePaletteAndKeepToTheirArea)
{
    const juce::Rectangle<float> area (10.0f, 10.0f, 80.0f, 24.0f);
    for (const int theme : { 0, 1 })
    {
        SCOPED_TRACE (theme);
        loadThemePalette (theme);
        const auto strip = paintImage (100, 50, [&] (juce::Graphics& g) { drawHeaderStrip (g, ThemePalette::unowned(), area, juce::Colours::red); });
        EXPECT_EQ (paintedOutside (strip, area, 0.5f), 0);
        EXPECT_EQ (strip.getPixelAt (50, 20).getAlpha(), 255);

        const auto module = paintImage (100, 50, [&] (juce::Graphics& g) { drawModulePanel (g, ThemePalette::unowned(), area, juce::Colours::red); });
        // The drop shadow reaches 1.5 px below the frame and nowhere else.
        EXPECT_GT (module.getPixelAt (50, 35).getAlpha(), 0);
        EXPECT_EQ (paintedOutside (module, area.withHeight (area.getHeight() + 1.5f), 0.7f), 0);
        // Light and dark surfaces differ: the body follows the theme's control colour.
        const auto body = module.getPixelAt (50, 14);
        EXPECT_EQ (body.getBrightness() > 0.5f, theme == 1);
    }
}

// A screen or strip only 2 px high (or empty) is smaller than its insets: the inner shapes shrink to nothing
// and every routine still paints without a negative size and without leaving its area.
TEST (DrawingRoutines, DegenerateAreasDrawOnlyWithinTheirBounds)
{
    const juce::Rectangle<float> areas[] = { { 20.0f, 20.0f, 60.0f, 2.0f }, { 20.0f, 20.0f, 2.0f, 2.0f }, { 20.0f, 20.0f, 0.0f, 0.0f } };
    for (const int theme : { 0, 1 })
        for (const auto& area : areas)
        {
            loadThemePalette (theme);
            const auto image = paintImage (100, 50, [&] (juce::Graphics& g)
            {
                drawScreenPanel (g, ThemePalette::unowned(), area, juce::Colours::orange);
                drawHeaderStrip (g, ThemePalette::unowned(), area, juce::Colours::orange);
                drawModulePanel (g, ThemePalette::unowned(), area, juce::Colours::orange);
            });
            EXPECT_EQ (paintedOutside (image, area.withHeight (area.getHeight() + 1.5f), 3.7f), 0);
        }
}
} // namespace kest::test
