/*
 * Tests theme selection and colouring. themeName and loadThemePalette pick a built-in theme by
 * index, and any index outside the themes falls back to "Slate Contrast". Loading rewrites one
 * shared palette reached through ThemePalette::unowned(), so later checks depend on the order of
 * earlier loads. The file also covers colour overrides by role name and themeColour lookups. It
 * checks that applyThemeColours walks a component tree. Finally, it checks how the theme index is
 * read from and stored in the "uiTheme" property of a ValueTree.
 */
#include "editor/theme_palette.h"

#include <gtest/gtest.h>

#include <iterator>

namespace kest::test
{
namespace
{
// The screen colour that loading the light theme writes.
constexpr std::uint32_t lightScreen = 0xffe2ede7;

// Compares colours as packed ARGB integers, so a mismatch prints as one number.
std::uint32_t argb (juce::Colour c) { return c.getARGB(); }
} // namespace

TEST (ThemePalette, IndexPicksTheThemeAndOnlyTheLightOneSetsItsScreenColour)
{
    struct Case
    {
        int index;
        const char* name;
        bool light;
        std::uint32_t background;
    };
    // Indices 7 and -1 show that out-of-range indices in either direction load theme 2.
    const Case cases[] = {
        { 0, "Dark Neon", false, 0xff101817 },   { 1, "Studio Light", true, 0xffcad8d4 },
        { 2, "Slate Contrast", false, 0xff202a2c }, { 7, "Slate Contrast", false, 0xff202a2c },
        { -1, "Slate Contrast", false, 0xff202a2c },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        EXPECT_EQ (themeName (c.index), c.name);
        loadThemePalette (c.index);
        const auto& palette = ThemePalette::unowned();
        EXPECT_EQ (palette.isLight, c.light);
        EXPECT_EQ (argb (palette.background), c.background);
    }

    // The screen colour sticks: a dark theme never reads it, so it keeps the last light one.
    auto& palette = ThemePalette::unowned();
    // A value set directly survives a dark load. The light load replaces it, and a later dark load
    // keeps the light one.
    palette.screenBackground = juce::Colour (0x12345678u);
    loadThemePalette (0);
    EXPECT_EQ (argb (palette.screenBackground), 0x12345678u);
    loadThemePalette (1);
    EXPECT_EQ (argb (palette.screenBackground), lightScreen);
    loadThemePalette (0);
    EXPECT_FALSE (palette.isLight);
    EXPECT_EQ (argb (palette.screenBackground), lightScreen);
    // The dark load still rewrites its other roles, unlike the screen colour.
    EXPECT_EQ (argb (palette.tracker), 0xffb790ffu);
}

TEST (ThemePalette, BuiltInThemesHoldEveryRoleButTheDarkScreenColour)
{
    for (const auto& theme : builtInThemes)
    {
        SCOPED_TRACE (theme.name);
        // Every role has a value except the last, which only Studio Light sets.
        for (size_t r = 0; r < colourRoles.size(); ++r)
            EXPECT_EQ (theme.colours[r].has_value(), r + 1 < colourRoles.size() || juce::String (theme.name) == "Studio Light");
        // Filter section and modulation panels share a colour in the built-in themes, yet stay two roles.
        EXPECT_EQ (theme.colours[9], theme.colours[10]);
    }
    // The shared colour sits on roles 9 and 10, and their names fix what those indices mean.
    EXPECT_EQ (juce::String (colourRoles[9].name), "shaping");
    EXPECT_EQ (juce::String (colourRoles[10].name), "modulation");
}

TEST (ThemePalette, OverridesReplaceOnlyTheirRolesAndUnknownRolesAreOpaqueBlack)
{
    // Overrides name roles as text. The one unknown name is passed in and must change no role.
    loadThemePalette (0, { { "panel", 0xff000000 }, { "warning", 0x00ffffff }, { "noSuchRole", 0xff00ff00 } });
    const auto& palette = ThemePalette::unowned();
    EXPECT_EQ (argb (palette.panel), 0xff000000u);
    EXPECT_EQ (argb (palette.warning), 0x00ffffffu); // a transparent override is a colour like any other
    // Roles without an override keep the theme's own values.
    EXPECT_EQ (argb (palette.raisedPanel), 0xff182b28u);
    EXPECT_EQ (argb (palette.synthesis), 0xff3bd9ffu);

    // A role the theme leaves empty and an unknown theme both give opaque black. An override of
    // another role does not change the one asked for.
    EXPECT_EQ (themeColour ("Dark Neon", "screenBackground"), 0xff000000u);
    EXPECT_EQ (themeColour ("No Such Theme", "panel"), 0xff000000u);
    EXPECT_EQ (themeColour ("Studio Light", "panel"), 0xffdbe6e2u);
    EXPECT_EQ (themeColour ("Studio Light", "panel", { { "text", 1u } }), 0xffdbe6e2u);
}

TEST (ThemePalette, ApplyThemeColoursColoursSlidersBoxesAndButtonsAllTheWayDown)
{
    loadThemePalette (2);
    const auto& palette = ThemePalette::unowned();
    const juce::Colour accent (0xffc3a0ff);

    // An empty subclass checks that slider colouring reaches derived types, not only juce::Slider
    // itself.
    struct DerivedSlider : juce::Slider
    {
    };
    juce::Component root, nested;
    juce::Slider slider;
    DerivedSlider derived;
    juce::ComboBox box;
    juce::TextButton button;
    juce::Label label;
    // Children are added without being shown, and some are one level down. The colouring must
    // reach hidden and nested components alike.
    root.addChildComponent (slider);
    root.addChildComponent (nested);
    nested.addChildComponent (derived);
    nested.addChildComponent (box);
    nested.addChildComponent (button);
    nested.addChildComponent (label);
    label.setColour (juce::Label::textColourId, juce::Colours::orange);

    applyThemeColours (root, accent);

    for (juce::Slider* s : { &slider, static_cast<juce::Slider*> (&derived) })
    {
        EXPECT_EQ (s->findColour (juce::Slider::rotarySliderFillColourId), accent);
        EXPECT_EQ (s->findColour (juce::Slider::rotarySliderOutlineColourId), palette.grid);
        EXPECT_EQ (s->findColour (juce::Slider::trackColourId), palette.grid);
        EXPECT_EQ (s->findColour (juce::Slider::thumbColourId), accent);
        EXPECT_EQ (s->findColour (juce::Slider::textBoxTextColourId), palette.text);
    }
    // The box outline is the accent with its alpha replaced by 0x73.
    EXPECT_EQ (argb (box.findColour (juce::ComboBox::outlineColourId)), 0x73c3a0ffu);
    EXPECT_EQ (box.findColour (juce::ComboBox::backgroundColourId), palette.control);
    EXPECT_EQ (box.findColour (juce::ComboBox::arrowColourId), accent);
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId), palette.text);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), palette.control);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), accent);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), palette.text);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId), palette.background);
    // A label keeps the colour it already had, and no background is set on it.
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colours::orange);
    EXPECT_FALSE (label.isColourSpecified (juce::Label::backgroundColourId));
}
} // namespace kest::test

namespace kest::test
{
TEST (ThemePalette, StoredThemeIndexAlwaysNamesATheme)
{
    struct Case
    {
        juce::var stored;
        int expected;
    };
    // A missing property gives theme 2. Whole numbers in range are kept, values above range give 2
    // and values below give 0. A fraction is cut toward zero (1.9 becomes 1), and NaN gives 2. The
    // text "1" parses to 1, other text gives 0, and true gives 1. 2 to the power 40 gives 2, so
    // large integers do not wrap into range.
    const Case cases[] = {
        { juce::var(), 2 },          { 0, 0 },
        { 1, 1 },                    { 7, 2 },
        { -1, 0 },                   { 1.9, 1 },
        { 1.0e12, 2 },               { -1.0e300, 0 },
        { std::nan (""), 2 },        { juce::var ("1"), 1 },
        { juce::var ("abc"), 0 },    { (juce::int64) 1 << 40, 2 },
        { true, 1 },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (i); // not the value: JUCE's text of a NaN is undefined behaviour
        juce::ValueTree state ("KEST_STATE");
        // A void case leaves the property absent rather than storing a void value.
        if (! c.stored.isVoid())
            state.setProperty ("uiTheme", c.stored, nullptr);
        EXPECT_EQ (storedThemeIndex (state), c.expected);
    }
}

TEST (ThemePalette, StoringTheHeldIndexNotifiesNoListener)
{
    struct Counter : juce::ValueTree::Listener
    {
        int changes = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    };
    // The listener counts property changes to show which stores reach listeners.
    juce::ValueTree state ("KEST_STATE");
    Counter counter;
    state.addListener (&counter);
    storeThemeIndex (state, 1);
    // Storing the index already held adds no change, so the count stays 1.
    storeThemeIndex (state, 1);
    EXPECT_EQ (counter.changes, 1);
    EXPECT_EQ (storedThemeIndex (state), 1);
    storeThemeIndex (state, 0);
    EXPECT_EQ (counter.changes, 2);
    // The property reads back as the text "0".
    EXPECT_EQ (state.getProperty ("uiTheme").toString(), "0");
}
} // namespace kest::test
