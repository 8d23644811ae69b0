#include "editor/look_and_feel.h"
#include "tests/ui/ui_harness.h"
#include "tools/widget_gallery.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
const juce::Colour red (0xffff0000), green (0xff00ff00), blue (0xff0000ff);

struct Ink
{
    int count = 0;
    juce::Rectangle<int> bounds;
};

// Where a snapshot holds pixels near `colour`.
Ink inkOf (const juce::Image& image, juce::Colour colour, int tolerance = 60)
{
    Ink ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                ink.bounds = ink.count++ == 0 ? pixel : ink.bounds.getUnion (pixel);
            }
    return ink;
}
} // namespace

// Text the default face can draw keeps its font, so captions look as before; text it cannot draw (Chinese) gets
// another face at the same height.
TEST (TextFonts, OnlyTextTheDefaultFaceLacksChangesFace)
{
    const juce::Font bold (12.0f, juce::Font::bold);
    for (const auto* text : { "Lead", "Caf\xc3\xa9 Cr\xc3\xa8me", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1" })
        EXPECT_TRUE (fontForText (bold, juce::String::fromUTF8 (text)) == bold) << text;

    const auto chinese = fontForText (bold, juce::String::fromUTF8 ("\xe9\x9b\xa8"));
    EXPECT_NE (chinese.getTypefacePtr()->getName(), bold.getTypefacePtr()->getName())
        << "the tests need a Chinese font: fonts-noto-cjk";
    EXPECT_FLOAT_EQ (chinese.getHeight(), 12.0f);
}

TEST (KnobGeometry, RingsAndBodyFollowTheSizeWithinTheirLimits)
{
    struct Case
    {
        float width, height, radius, ring, body, arc;
    };
    const Case cases[] = {
        { 10.0f, 10.0f, 4.0f, 1.5f, 1.0f, 3.25f },   // the smallest ring and body
        { 56.0f, 56.0f, 27.0f, 4.0f, 21.0f, 25.0f },   // ring at its widest
        { 30.0f, 60.0f, 14.0f, 2.52f, 9.48f, 12.74f }, // the shorter side decides
        { 2.0f, 2.0f, 1.0f, 1.5f, 1.0f, 0.25f },
        { 0.0f, 0.0f, 1.0f, 1.5f, 1.0f, 0.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto k = knobGeometry (4.0f, 6.0f, c.width, c.height);
        EXPECT_FLOAT_EQ (k.radius, c.radius);
        EXPECT_NEAR (k.ringThickness, c.ring, 1e-5f);
        EXPECT_NEAR (k.bodyRadius, c.body, 1e-5f);
        EXPECT_NEAR (k.arcRadius, c.arc, 1e-5f);
        EXPECT_FLOAT_EQ (k.centreX, 4.0f + c.width * 0.5f);
        EXPECT_FLOAT_EQ (k.centreY, 6.0f + c.height * 0.5f);
    }
}

TEST (KestLookAndFeel, DisabledKnobDimsItsValueArc)
{
    WidgetGallery gallery;
    gallery.showTheme (2);
    auto& knob = gallery.knobDisabled;
    knob.setColour (juce::Slider::rotarySliderFillColourId, red);
    const auto dim = inkOf (snapshot (knob), red, 40).count;
    knob.setEnabled (true);
    const auto bright = inkOf (snapshot (knob), red, 40).count;
    EXPECT_EQ (dim, 0);
    EXPECT_GT (bright, 20);
}

// The accent of a horizontal slider: its fill colour, else its thumb colour, else the palette's synthesis.
TEST (KestLookAndFeel, HorizontalSliderAccentFallsBackToThumbThenSynthesis)
{
    WidgetGallery gallery;
    gallery.showTheme (0);
    auto& slider = gallery.unipolarSlider;
    const auto litPoint = juce::Point<int> ((int) slider.getPositionOfValue (0.15), slider.getHeight() / 2);

    struct Case
    {
        juce::Colour fill, thumb, expected;
    };
    const Case cases[] = {
        { red, green, red },
        { juce::Colours::transparentBlack, green, green },
        { juce::Colours::transparentBlack, juce::Colours::transparentWhite, ThemePalette::unowned().synthesis },
    };
    for (const auto& c : cases)
    {
        slider.setColour (juce::Slider::rotarySliderFillColourId, c.fill);
        slider.setColour (juce::Slider::thumbColourId, c.thumb);
        // The lit segment is the accent at alpha 0xcc over the dark track: nearer the accent than anything else.
        const auto pixel = snapshot (slider).getPixelAt (litPoint.x, litPoint.y);
        EXPECT_LT (colourDistance (pixel.withAlpha ((juce::uint8) 255), c.expected), 70) << pixel.toDisplayString (true);
    }
}

// The track runs the slider's length: the positions the framework hands in for a one-value slider's unused
// minimum and maximum coincide and would leave none.
TEST (KestLookAndFeel, VerticalSliderHasA14WideTrackAndA10By14Thumb)
{
    for (const int theme : { 0, 1 })
    {
        WidgetGallery gallery;
        gallery.showTheme (theme);
        auto& slider = gallery.verticalSlider;
        slider.setColour (juce::Slider::backgroundColourId, red);
        slider.setColour (juce::Slider::rotarySliderOutlineColourId, green);
        slider.setColour (juce::Slider::rotarySliderFillColourId, blue);
        const auto image = snapshot (slider);
        const auto thumb = inkOf (image, blue, 0);
        EXPECT_EQ (thumb.bounds.getWidth(), 10);
        EXPECT_NEAR (thumb.bounds.getHeight(), 14, 1); // its top and bottom rows may fall between pixels
        const auto track = inkOf (image, green, 0);
        EXPECT_EQ (track.bounds.getWidth(), 14);
        EXPECT_GE (track.bounds.getHeight(), slider.getHeight() - 24);
        EXPECT_EQ (track.bounds.getX() + 2, thumb.bounds.getX());
        EXPECT_EQ (inkOf (image, red, 0).bounds.getWidth(), 12);
    }
}

TEST (HalvmarkLookAndFeel, NoArrowBoxTextFillsTheBoxCentredInBold13)
{
    WidgetGallery gallery;
    auto* noArrowText = dynamic_cast<juce::Label*> (gallery.noArrowBox.getChildComponent (0));
    auto* plainText = dynamic_cast<juce::Label*> (gallery.comboBox.getChildComponent (0));
    ASSERT_NE (noArrowText, nullptr);
    ASSERT_NE (plainText, nullptr);

    EXPECT_EQ (noArrowText->getBounds(), gallery.noArrowBox.getLocalBounds());
    EXPECT_EQ (noArrowText->getFont(), juce::Font (13.0f, juce::Font::bold));
    EXPECT_EQ (noArrowText->getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (plainText->getBounds(), juce::Rectangle<int> (1, 1, gallery.comboBox.getWidth() - 30, gallery.comboBox.getHeight() - 2));
    EXPECT_FALSE (plainText->getFont().isBold());
}

// Mode names differ a lot in length: the selector's label shrinks a long one to fit its box, never below 5.
TEST (KestLookAndFeel, FilterModeLabelShrinksLongNamesIntoItsBox)
{
    WidgetGallery gallery;
    gallery.showTheme (2);
    auto& label = gallery.filterModeLabel();
    label.setColour (juce::Label::textColourId, red);

    const auto inkFor = [&] (const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        return inkOf (snapshot (label), red, 120);
    };
    const auto shortName = inkFor ("LP");
    const auto longName = inkFor ("LP 24 Transistor Ladder");
    const auto endless = inkFor (juce::String::repeatedString ("Comb ", 40));

    for (const auto& ink : { shortName, longName, endless })
    {
        ASSERT_GT (ink.count, 0);
        EXPECT_GE (ink.bounds.getX(), 2);
        EXPECT_LE (ink.bounds.getRight(), label.getWidth() - 2);
    }
    EXPECT_LT (longName.bounds.getHeight(), shortName.bounds.getHeight());
    EXPECT_GE (endless.bounds.getHeight(), 3); // still drawn at the 5-px floor
}

// The tempo readout is a lit display in the dark themes, tinted all over by the accent, and a flat screen in
// the light theme, where the accent paints only the outline and the text.
TEST (KestLookAndFeel, TempoReadoutIsLitInDarkThemesAndFlatInTheLightOne)
{
    for (const int theme : { 0, 1, 2 })
    {
        SCOPED_TRACE (theme);
        WidgetGallery gallery;
        gallery.showTheme (theme);
        const auto accent = probePaletteColour (gallery.tempoReadout, &ThemePalette::synthesis);

        // A corner of the inside, away from the outline and the centred text.
        const juce::Rectangle<int> quietCorner (3, 3, 4, 4);
        const auto quiet = compareImages (accent.first.getClippedImage (quietCorner), accent.second.getClippedImage (quietCorner));
        EXPECT_EQ (quiet.count > 0, theme != 1);
        EXPECT_GT (accent.difference.count, 0);
        if (theme == 1)
        {
            EXPECT_LE (colourDistance (accent.first.getPixelAt (4, 4), ThemePalette::unowned().screenBackground), 2);
        }
    }
}

// The focus frame needs real keyboard focus, which only a window on a display gives.
TEST (KestLookAndFeelOnDisplay, FocusedLampDrawsAFocusFrame)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    WidgetGallery gallery;
    gallery.showTheme (0);
    TestWindow window ("Kest lamp focus", gallery);
    auto& lamp = gallery.lampUnlit;
    lamp.setColour (juce::TextButton::buttonOnColourId, red);
    const auto edge = [&] { return snapshot (lamp).getPixelAt (1, lamp.getHeight() / 2).getAlpha(); };

    EXPECT_EQ (edge(), 0);
    lamp.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return lamp.hasKeyboardFocus (true); }));
    EXPECT_GT (edge(), 0);
}
} // namespace kest::test
