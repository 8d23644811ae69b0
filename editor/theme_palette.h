#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace kest
{
class SkinLayout;

// The colours every piece of drawing code takes from at paint time. Each editor owns one and loads its own
// instance's theme into it, so two instances in one host each draw in their own theme.
struct ThemePalette
{
    juce::Colour background, panel, raisedPanel, inset, control, grid, outline;
    juce::Colour synthesis, intermodulation, shaping, modulation, effects, tracker;
    juce::Colour text, mutedText, highlight, keyboardWhite, keyboardBlack;
    juce::Colour trackerPanel, trackerCell, trackerHeld, warning, screenBackground;
    bool isLight = false;

    // The palette a component draws in: the one of the look-and-feel it draws through (its editor's), or, for a
    // component outside any editor (a panel a tool or test shows on its own), the unowned palette.
    static const ThemePalette& of (const juce::Component&) noexcept;
    // The palette of components no editor owns: every colour transparent black until a theme is loaded into it.
    static ThemePalette& unowned() noexcept;
};

// A look-and-feel that draws in a palette of its own; the components drawing through it draw in it too.
class PaletteSource
{
public:
    virtual ~PaletteSource() = default;
    virtual const ThemePalette& getPalette() const noexcept = 0;
};

// The roles in their fixed order, each with the name a skin file uses for it. The last one, the screen colour,
// is loaded with the light theme only.
struct ColourRole
{
    const char* name;
    juce::Colour ThemePalette::*colour;
};

inline constexpr int colourRoleCount = 23;
extern const std::array<ColourRole, colourRoleCount> colourRoles;

inline constexpr int themeCount = 3;
inline constexpr int lightThemeIndex = 1;

// Any index other than 0 and 1 names the third theme, so a stored index out of range still opens a theme.
juce::String themeName (int index);

// A built-in theme as data: one ARGB value per role in role order; a role the theme leaves out is empty.
struct BuiltInTheme
{
    const char* name;
    std::array<std::optional<std::uint32_t>, colourRoleCount> colours;
};

extern const std::array<BuiltInTheme, themeCount> builtInThemes;

// Role name -> ARGB: what a user's skin sets for one theme; roles it leaves out keep the built-in colour.
using ThemeColourOverrides = std::map<juce::String, std::uint32_t>;

// The colour of a role in a theme (by name), an override first; opaque black when neither knows the role.
std::uint32_t themeColour (const juce::String& theme, const juce::String& role, const ThemeColourOverrides& overrides = {});

// Loads the theme of this index into a palette. The screen colour is read only for the light theme, so a dark
// theme loaded afterwards keeps the last light screen colour.
void loadThemePalette (ThemePalette& palette, int index, const ThemeColourOverrides& overrides = {});
// The same with the colours the user's skin sets for that theme.
void loadThemePalette (ThemePalette& palette, const SkinLayout& skin, int index);
// Loads a theme into the unowned palette, for components shown outside any editor.
void loadThemePalette (int index, const ThemeColourOverrides& overrides = {});

// Gives a component and everything below it the colours of the palette it draws in for its kind (slider,
// combo box, text button), with `accent` as the lit colour; components of other kinds keep theirs.
void applyThemeColours (juce::Component& root, juce::Colour accent);

// The theme index a state tree holds ("uiTheme"). Absent, empty or not a number gives the third theme (a fresh
// instance opens in it); any number is truncated and held to the themes there are, however large.
int storedThemeIndex (const juce::ValueTree& state);

// Writes the index into the state tree without an undo manager; writing the value it holds notifies no one.
void storeThemeIndex (juce::ValueTree& state, int index);

// The look-and-feel's own colours that follow the theme (widgets without colours of their own use these).
void applyThemeToLookAndFeel (juce::LookAndFeel& lookAndFeel, const ThemePalette& palette);
} // namespace kest
