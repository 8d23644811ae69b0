/*
 * Holds the built-in colour themes and turns them into ThemePalette values. colourRoles pairs each
 * role name with a palette member, and each theme's colour column follows that order. themeColour
 * resolves a role from the overrides first, then from the theme's column. loadThemePalette copies
 * every resolved role into a palette. Components find their palette through their LookAndFeel,
 * falling back to one shared static palette. The chosen theme is stored as an index in the state
 * tree and clamped when read.
 */
#include "editor/theme_palette.h"

#include "editor/skin_layout.h"

#include "processor/state/state_upgrade.h"

#include <cmath>

namespace kest
{
ThemePalette& ThemePalette::unowned() noexcept
{
    // This palette is shared by every component whose LookAndFeel supplies none, so loading into
    // it changes all of them.
    static ThemePalette palette;
    return palette;
}

const ThemePalette& ThemePalette::of (const juce::Component& component) noexcept
{
    // Only a LookAndFeel that is also a PaletteSource supplies its own palette.
    if (const auto* source = dynamic_cast<const PaletteSource*> (&component.getLookAndFeel()))
        return source->getPalette();
    return unowned();
}

// This order sets the column order of every built-in theme's colours, so adding or moving a role
// means changing every theme row as well.
const std::array<ColourRole, colourRoleCount> colourRoles { {
    { "background", &ThemePalette::background },
    { "panel", &ThemePalette::panel },
    { "raisedPanel", &ThemePalette::raisedPanel },
    { "inset", &ThemePalette::inset },
    { "control", &ThemePalette::control },
    { "grid", &ThemePalette::grid },
    { "outline", &ThemePalette::outline },
    { "synthesis", &ThemePalette::synthesis },
    { "intermodulation", &ThemePalette::intermodulation },
    { "shaping", &ThemePalette::shaping },
    { "modulation", &ThemePalette::modulation },
    { "effects", &ThemePalette::effects },
    { "tracker", &ThemePalette::tracker },
    { "text", &ThemePalette::text },
    { "mutedText", &ThemePalette::mutedText },
    { "highlight", &ThemePalette::highlight },
    { "keyboardWhite", &ThemePalette::keyboardWhite },
    { "keyboardBlack", &ThemePalette::keyboardBlack },
    { "trackerPanel", &ThemePalette::trackerPanel },
    { "trackerCell", &ThemePalette::trackerCell },
    { "trackerHeld", &ThemePalette::trackerHeld },
    { "warning", &ThemePalette::warning },
    { "screenBackground", &ThemePalette::screenBackground },
} };

// Columns follow the role order above.
const std::array<BuiltInTheme, themeCount> builtInThemes { {
    { "Dark Neon",
      { 0xff101817, 0xff14221f, 0xff182b28, 0xff102421, 0xff1d302e, 0xff335148, 0xff365248, 0xff3bd9ff,
        0xff63dfba, 0xff76e6a1, 0xff76e6a1, 0xffffbb55, 0xffb790ff, 0xffd7f5e9, 0xffa7c9bd, 0xffe8fff2,
        0xffcbd9d2, 0xff17211f, 0xff1a1624, 0xff201c29, 0xff35233a, 0xffffb0cb, std::nullopt } },
    { "Studio Light",
      { 0xffcad8d4, 0xffdbe6e2, 0xffe8efec, 0xff1c3933, 0xffb8cac4, 0xff628178, 0xff365b50, 0xff007fa5,
        0xff00886d, 0xff16804d, 0xff16804d, 0xffb35c00, 0xff7948b9, 0xff102b24, 0xff31554a, 0xffffffff,
        0xfff8fcfa, 0xff253a35, 0xffd8d0e5, 0xffe9e3f0, 0xffc8b8dc, 0xffa03966, 0xffe2ede7 } },
    { "Slate Contrast",
      { 0xff202a2c, 0xff29383a, 0xff314244, 0xff182628, 0xff3a5051, 0xff6e8987, 0xff91aaa6, 0xff2ed1f2,
        0xff6ce4bd, 0xff78e7a1, 0xff78e7a1, 0xffffb24a, 0xffc3a0ff, 0xfff2f8f6, 0xffb8ceca, 0xffffffff,
        0xffdbe9e5, 0xff152021, 0xff292137, 0xff342b45, 0xff44345c, 0xffffa6c3, std::nullopt } },
} };

juce::String themeName (int index)
{
    // Only 0 and 1 map to themselves; any other index, including negative ones, gives the third
    // theme.
    return builtInThemes[(size_t) (index == 0 || index == 1 ? index : 2)].name;
}

std::uint32_t themeColour (const juce::String& theme, const juce::String& role, const ThemeColourOverrides& overrides)
{
    // An override for the role wins over the theme's own colour.
    if (const auto found = overrides.find (role); found != overrides.end())
        return found->second;

    for (const auto& builtIn : builtInThemes)
        if (theme == builtIn.name)
            for (size_t r = 0; r < colourRoles.size(); ++r)
                if (role == colourRoles[r].name && builtIn.colours[r].has_value())
                    return *builtIn.colours[r];

    return 0xff000000;
}

void loadThemePalette (ThemePalette& palette, int index, const ThemeColourOverrides& overrides)
{
    const auto name = themeName (index);
    // Only the theme at lightThemeIndex counts as light.
    const bool light = index == lightThemeIndex;

    for (const auto& role : colourRoles)
        if (role.colour != &ThemePalette::screenBackground || light)
            palette.*role.colour = juce::Colour (themeColour (name, role.name, overrides));

    palette.isLight = light;
}

void loadThemePalette (ThemePalette& palette, const SkinLayout& skin, int index)
{
    loadThemePalette (palette, index, skin.getThemeColours (themeName (index)));
}

void loadThemePalette (int index, const ThemeColourOverrides& overrides)
{
    loadThemePalette (ThemePalette::unowned(), index, overrides);
}

namespace
{
void applyOwnThemeColours (juce::Component& component, juce::Colour accent, const ThemePalette& palette)
{
    // A component that is not a Slider, ComboBox or TextButton keeps its colours, but its children
    // are still visited by applyThemeColours.
    if (dynamic_cast<juce::Slider*> (&component) != nullptr)
    {
        component.setColour (juce::Slider::rotarySliderFillColourId, accent);
        component.setColour (juce::Slider::rotarySliderOutlineColourId, palette.grid);
        component.setColour (juce::Slider::trackColourId, palette.grid);
        component.setColour (juce::Slider::thumbColourId, accent);
        component.setColour (juce::Slider::textBoxTextColourId, palette.text);
    }
    else if (dynamic_cast<juce::ComboBox*> (&component) != nullptr)
    {
        component.setColour (juce::ComboBox::backgroundColourId, palette.control);
        component.setColour (juce::ComboBox::outlineColourId, accent.withAlpha ((juce::uint8) 0x73));
        component.setColour (juce::ComboBox::arrowColourId, accent);
        component.setColour (juce::ComboBox::textColourId, palette.text);
    }
    else if (dynamic_cast<juce::TextButton*> (&component) != nullptr)
    {
        component.setColour (juce::TextButton::buttonColourId, palette.control);
        component.setColour (juce::TextButton::buttonOnColourId, accent);
        component.setColour (juce::TextButton::textColourOffId, palette.text);
        component.setColour (juce::TextButton::textColourOnId, palette.background);
    }
}
} // namespace

void applyThemeColours (juce::Component& root, juce::Colour accent)
{
    // The component's own palette is looked up at each level, so children with a different
    // LookAndFeel use their own palette.
    applyOwnThemeColours (root, accent, ThemePalette::of (root));
    for (auto* child : root.getChildren())
        applyThemeColours (*child, accent);
}

int storedThemeIndex (const juce::ValueTree& state)
{
    constexpr int fallback = themeCount - 1;
    const auto& stored = state.getProperty (stateIds::uiTheme);
    // A state with no stored theme opens on the last theme.
    if (stored.isVoid() || stored.isUndefined())
        return fallback;
    // Through a double, so a number from a hand-made or damaged state never meets an out-of-range integer cast.
    const auto number = static_cast<double> (stored);
    if (std::isnan (number))
        return fallback;
    // A fractional value is truncated after the clamp. For example, 1.7 gives 1, and anything
    // above the last index gives the last index.
    return (int) juce::jlimit (0.0, (double) (themeCount - 1), number);
}

void storeThemeIndex (juce::ValueTree& state, int index)
{
    // Passing no undo manager means this change is not undoable.
    state.setProperty (stateIds::uiTheme, index, nullptr);
}

void applyThemeToLookAndFeel (juce::LookAndFeel& lookAndFeel, const ThemePalette& palette)
{
    // These are the LookAndFeel defaults for controls that set no colours of their own.
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, palette.synthesis);
    lookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, palette.grid);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, palette.text);
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, palette.control);
    lookAndFeel.setColour (juce::ComboBox::outlineColourId, palette.outline);
    lookAndFeel.setColour (juce::ComboBox::arrowColourId, palette.synthesis);
}
} // namespace kest
