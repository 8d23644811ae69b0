#include "tests/ui/ui_harness.h"
#include "tools/widget_gallery.h"

#include <gtest/gtest.h>

// Probes of the screenshot gallery, each through the pixels one colour paints.
namespace kest::test
{
namespace
{
ImageDifference swapColour (juce::Component& widget, int colourId)
{
    return probeColour (widget, [&] (juce::Colour c) { widget.setColour (colourId, c); }).difference;
}

ImageDifference swapPaletteText (juce::Component& widget)
{
    return probePaletteColour (widget, &ThemePalette::text).difference;
}

class GalleryProbe : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { gallery.showTheme (GetParam()); }
    WidgetGallery gallery;
};
} // namespace

// The value arc is the only thing a knob paints in its fill colour: at 0 there is none.
TEST_P (GalleryProbe, KnobAtZeroHasNoValueArc)
{
    EXPECT_EQ (swapColour (gallery.knobAtZero, juce::Slider::rotarySliderFillColourId).count, 0);

    const auto arc = swapColour (gallery.knobAtMiddle, juce::Slider::rotarySliderFillColourId);
    EXPECT_GT (arc.count, 20);
    // From the start angle (lower left) up to the pointer at twelve o'clock: the left half of the knob.
    EXPECT_LE (arc.bounds.getRight(), gallery.knobAtMiddle.getWidth() / 2 + 3);
}

TEST_P (GalleryProbe, BipolarSliderMarksZeroAndLightsFromThere)
{
    auto& slider = gallery.bipolarAtHalf;
    const float zero = (float) slider.getPositionOfValue (0.0);
    const float value = (float) slider.getPositionOfValue (0.5);

    // The zero mark is the only thing drawn in the text colour; a unipolar slider has none.
    const auto mark = swapPaletteText (slider);
    ASSERT_GT (mark.count, 0);
    EXPECT_GE ((float) mark.bounds.getX(), zero - 1.5f);
    EXPECT_LE ((float) mark.bounds.getRight(), zero + 1.5f);
    EXPECT_EQ (swapPaletteText (gallery.unipolarSlider).count, 0);

    // Lit from zero to the value: the accent paints right of zero, nothing left of it but the thumb's reach.
    const auto lit = swapColour (slider, juce::Slider::rotarySliderFillColourId);
    EXPECT_GE ((float) lit.bounds.getX(), zero - 2.5f);
    EXPECT_GE ((float) lit.bounds.getRight(), value + 3.0f);

    // At zero nothing is lit: the accent paints the thumb only.
    const float centre = (float) gallery.bipolarAtZero.getPositionOfValue (0.0);
    const auto thumb = swapColour (gallery.bipolarAtZero, juce::Slider::rotarySliderFillColourId);
    EXPECT_GE ((float) thumb.bounds.getX(), centre - 5.0f);
    EXPECT_LE ((float) thumb.bounds.getRight(), centre + 5.0f);
}

TEST_P (GalleryProbe, UnlitLampHasNoGlowAndNoText)
{
    EXPECT_EQ (swapColour (gallery.lampUnlit, juce::TextButton::buttonOnColourId).count, 0);
    EXPECT_GT (swapColour (gallery.lampLit, juce::TextButton::buttonOnColourId).count, 0);

    // Above the lamp's socket, inside the glow's circle: lit only while on. A 26 x 18 lamp is 10 px at (8, 4).
    EXPECT_GT (snapshot (gallery.lampLit).getPixelAt (13, 2).getAlpha(), 0);
    EXPECT_EQ (snapshot (gallery.lampUnlit).getPixelAt (13, 2).getAlpha(), 0);
    // The caption "ON" is never drawn.
    EXPECT_EQ (swapColour (gallery.lampLit, juce::TextButton::textColourOnId).count, 0);
    EXPECT_EQ (swapColour (gallery.lampUnlit, juce::TextButton::textColourOffId).count, 0);
}

TEST_P (GalleryProbe, NoArrowBoxHasNoChevron)
{
    EXPECT_EQ (swapColour (gallery.noArrowBox, juce::ComboBox::arrowColourId).count, 0);

    const auto chevron = swapColour (gallery.comboBox, juce::ComboBox::arrowColourId);
    ASSERT_GT (chevron.count, 0);
    const float tip = (float) gallery.comboBox.getWidth() - 12.5f;
    EXPECT_GE ((float) chevron.bounds.getX(), tip - 5.0f);
    EXPECT_LE ((float) chevron.bounds.getRight(), tip + 5.0f);
}

TEST_P (GalleryProbe, DarkScreenPanelsRingOutsideTheirAreaLightOnesDoNot)
{
    const auto image = snapshot (gallery);
    const auto background = ThemePalette::unowned().background;
    const auto area = WidgetGallery::screenPanelArea();
    const bool dark = ! ThemePalette::unowned().isLight;
    const juce::Point<int> outside[] = { { (int) area.getX() - 3, (int) area.getCentreY() },
                                         { (int) area.getCentreX(), (int) area.getBottom() + 2 } };
    for (const auto p : outside)
        EXPECT_EQ (colourDistance (image.getPixelAt (p.x, p.y), background) > 0, dark) << p.toString();
    EXPECT_FALSE (areaDiffersFrom (image, area.expanded (8.0f).withWidth (4.0f).toNearestInt(), background));
}

// A 2-px screen is smaller than its insets: it paints a sliver and nothing beyond its glow.
TEST_P (GalleryProbe, TwoPixelScreenDrawsWithinItsReach)
{
    const auto image = snapshot (gallery);
    const auto area = WidgetGallery::smallScreenArea();
    const auto background = ThemePalette::unowned().background;
    EXPECT_TRUE (areaDiffersFrom (image, area.toNearestInt(), background));
    const auto around = area.expanded (12.0f).toNearestInt();
    const auto reach = area.expanded (3.7f).getSmallestIntegerContainer();
    EXPECT_EQ (countPixels (image, around, [&] (juce::Colour c) { return colourDistance (c, background) > 0; }),
               countPixels (image, reach, [&] (juce::Colour c) { return colourDistance (c, background) > 0; }));
}

INSTANTIATE_TEST_SUITE_P (EveryTheme, GalleryProbe, ::testing::Values (0, 1, 2),
                          [] (const auto& theme) { return themeName (theme.param).removeCharacters (" ").toStdString(); });
} // namespace kest::test
