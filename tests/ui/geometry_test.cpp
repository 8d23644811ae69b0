/*
 * Checks the pure layout functions that turn a canvas, its sections and skin rectangles into
 * editor bounds. Skin rectangles reach them through a ControlLookup, here a map that answers with
 * the caller's fallback for any id it lacks, so most cases run once with no skin and once with a
 * few entries. The cases cover the content transform, the default section, canvas and control
 * tables, module and placement rectangles, the top bar, which sections each view shows, and the
 * fit of an oversized window to a display's area.
 */
#include "editor/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace kest::test
{
namespace
{
using Rect = juce::Rectangle<int>;

// A skin's control rectangles as a plain map, answering like the skin store.
struct SkinControls
{
    std::map<juce::String, Rect> entries;
    // The returned lambda holds this, so the SkinControls must outlive every call made through it.
    ControlLookup lookup() const
    {
        return [this] (const juce::String& id, Rect fallback)
        {
            const auto found = entries.find (id);
            // A missing id answers with the caller's fallback, which is how noSkin makes each
            // function use its built-in rectangle.
            return found != entries.end() ? found->second : fallback;
        };
    }
};

// The default skin's rectangles that the layout examples below rely on.
const Rect defaultSkinOscillators { 24, 56, 1136, 312 }, defaultSkinPm { 468, 94, 244, 220 };
const SkinControls defaultSkin { { { "osc.module1", { 8, 8, 432, 144 } }, { "osc.enable", { 408, -8, 16, 24 } },
                                   { "osc.octave", { 0, 72, 48, 56 } } } };
const SkinControls noSkin;
} // namespace

TEST (ContentTransform, CanvasIsShownWholeAndCentred)
{
    const Rect canvas (0, 0, 1180, 960);
    // The scale is the smaller of 1000/1180 and 600/960, so 0.625; the canvas is then 737.5 wide,
    // centred with (1000 − 737.5) / 2 = 131.25 on the left, while its height fills exactly.
    const auto t = contentTransformFor (canvas, 1000, 600);
    EXPECT_FLOAT_EQ (t.scale, 0.625f);
    EXPECT_FLOAT_EQ (t.offsetX, 131.25f);
    EXPECT_FLOAT_EQ (t.offsetY, 0.0f);
    const auto shown = juce::Point<float> (188.0f, 17.0f).transformedBy (t.affine());
    // 188 × 0.625 + 131.25 = 248.75 and 17 × 0.625 = 10.625.
    EXPECT_FLOAT_EQ (shown.x, 248.75f);
    EXPECT_FLOAT_EQ (shown.y, 10.625f);
    // Edges round to the nearest pixel: 248.75 to 249, 10.625 to 11, and 22 × 0.625 = 13.75 to 14.
    EXPECT_EQ (scaleCanvasRect ({ 188, 17, 22, 22 }, t), Rect (249, 11, 14, 14));

    const auto exact = contentTransformFor (canvas, 1180, 960);
    EXPECT_FLOAT_EQ (exact.scale, 1.0f);
    EXPECT_FLOAT_EQ (exact.offsetX, 0.0f);
    EXPECT_FLOAT_EQ (exact.offsetY, 0.0f);
    // At scale 1 with no offset a rectangle passes through unchanged.
    EXPECT_EQ (scaleCanvasRect ({ 7, 22, 76, 22 }, exact), Rect (7, 22, 76, 22));
}

// A host may size the editor to nothing: the transform stays invertible instead of collapsing to a point.
TEST (ContentTransform, ZeroSizedEditorKeepsAnInvertibleTransform)
{
    for (const auto& size : { juce::Point<int> (0, 0), juce::Point<int> (0, 500), juce::Point<int> (800, 0) })
    {
        // With either side zero the smaller ratio is 0, so the scale is held at
        // minimumContentScale instead.
        const auto t = contentTransformFor ({ 0, 0, 1180, 960 }, size.x, size.y);
        EXPECT_FLOAT_EQ (t.scale, minimumContentScale);
        EXPECT_FALSE (t.affine().isSingularity());
        EXPECT_TRUE (std::isfinite (t.offsetX) && std::isfinite (t.offsetY));
    }
}

TEST (SectionTables, FullAndCompactDefaults)
{
    EXPECT_EQ (defaultSectionBounds ("pm"), Rect (468, 94, 244, 220));
    EXPECT_EQ (defaultSectionBounds ("tracker"), Rect (24, 999, 1132, 370));
    EXPECT_EQ (defaultSectionBounds ("Matrix"), Rect (24, 999, 1132, 370)); // names compare case-sensitively
    EXPECT_EQ (defaultCompactSectionBounds ("scope", 0), Rect (468, 52, 244, 64));
    EXPECT_EQ (defaultCompactSectionBounds ("scope", 1), Rect (850, 1380, 306, 104));
    EXPECT_EQ (defaultCompactSectionBounds ("tracker", 1), Rect (24, 278, 1132, 328));
    EXPECT_EQ (defaultCompactSectionBounds ("filters", 1), Rect (24, 616, 1132, 105));
    // The keyboard keeps its full-view rectangle on compact tab 0.
    EXPECT_EQ (defaultCompactSectionBounds ("keyboard", 0), defaultSectionBounds ("keyboard"));
    EXPECT_EQ (defaultCanvasBounds (false), Rect (0, 0, 1180, 960));
    // The compact canvas is 60 shorter than the full one, at the same width.
    EXPECT_EQ (defaultCanvasBounds (true), Rect (0, 0, 1180, 900));
}

TEST (ControlTable, RowsStretchWithTheirAreaWithinTheirMinimums)
{
    struct Case
    {
        const char* id;
        int a;
        Rect expected;
    };
    const Case cases[] = {
        { "osc.octave", 416, { 8, 70, 42, 48 } },       // R = 300, k = 42
        { "osc.route", 416, { 260, 70, 42, 48 } },
        { "osc.octave", 100, { 8, 70, 24, 48 } },       // R held at 168, k = 24
        { "osc.secondary", 100, { 8, 70, 168, 48 } },
        { "osc.preview", 416, { 316, 27, 92, 35 } },
        { "osc.preview", 200, { 248, 27, 92, 35 } },
        { "osc.spectral", 416, { 316, 62, 92, 20 } },   // under the preview
        { "filter.cutoff", 555, { 116, 16, 62, 42 } },  // F = 434, m = 62
        { "filter.pan", 555, { 488, 16, 62, 42 } },
        { "filter.resonance", 100, { 134, 16, 18, 42 } }, // F held at 120, m = 18
        { "filter.series", 555, { 473, 1, 76, 14 } },
        { "filter.series", 100, { 116, 1, 76, 14 } },
        { "output.amp", 300, { 6, 90, 288, 32 } },
        { "output.amp", 50, { 6, 90, 120, 32 } },
        { "effects.order", 1200, { 767, 47, 220, 18 } },
        { "effects.order", 800, { 767, 47, 80, 18 } },
        { "effects.limiter", 1132, { 1078, 61, 42, 13 } },
        { "effects.output", 1132, { 761, 25, 364, 99 } },
        { "effects.output", 900, { 761, 25, 240, 99 } },
        { "matrix.routes", 100, { 8, 8, 180, 168 } },
        { "no.such.control", 416, { 0, 0, 32, 32 } },
    };
    // An id with no entry in the table answers with a 32 by 32 rectangle at the origin.
    for (const auto& c : cases)
        EXPECT_EQ (defaultControlBounds (c.id, c.a), c.expected) << c.id << " at a = " << c.a;

    // The spectral slider follows the preview wherever the skin puts it.
    const SkinControls movedPreview { { { "osc.preview", { 288, 24, 128, 56 } } } };
    // The skin moves only the preview; the spectral slider takes the preview's x and width and
    // sits at its bottom edge, 24 + 56 = 80, at its own height of 20, just as the default 27 + 35
    // = 62 above.
    EXPECT_EQ (defaultControlBounds ("osc.spectral", 416, movedPreview.lookup()), Rect (288, 80, 128, 20));
    // controlBounds agrees here because the skin has no osc.spectral entry of its own.
    EXPECT_EQ (controlBounds ("osc.spectral", 416, movedPreview.lookup()), Rect (288, 80, 128, 20));
}

TEST (Modules, OscillatorFilterAndGridRectanglesFromTheSections)
{
    const auto oscillators = defaultSectionBounds ("oscillators"), pm = defaultSectionBounds ("pm");
    const Rect expected[] = { { 32, 64, 428, 142 }, { 720, 64, 428, 142 }, { 32, 214, 428, 142 }, { 720, 214, 428, 142 } };
    // Two columns and two rows, the rows starting at 64 and 214.
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ (oscillatorModuleBounds (n, oscillators, pm, noSkin.lookup()), expected[n]) << n;
    // An index past the last module is held to module 3.
    EXPECT_EQ (oscillatorModuleBounds (9, oscillators, pm, noSkin.lookup()), expected[3]);

    // With the default skin: the module from the skin, relative to the section.
    EXPECT_EQ (oscillatorModuleBounds (0, defaultSkinOscillators, defaultSkinPm, defaultSkin.lookup()), Rect (32, 64, 432, 144));

    // A section too low for two rows: modules of height 0, the bottom row 16 below the section's top.
    const Rect flat (24, 52, 1132, 20);
    EXPECT_EQ (oscillatorModuleBounds (0, flat, pm, noSkin.lookup()).getHeight(), 0);
    EXPECT_EQ (oscillatorModuleBounds (2, flat, pm, noSkin.lookup()).getY(), 68);

    // A grid wider than the oscillators: both columns held at 160, the right one over the grid.
    const Rect widePm (0, 94, 1300, 220);
    EXPECT_EQ (oscillatorModuleBounds (0, oscillators, widePm, noSkin.lookup()).getWidth(), 160);
    EXPECT_EQ (oscillatorModuleBounds (1, oscillators, widePm, noSkin.lookup()).getWidth(), 160);

    const auto filters = defaultSectionBounds ("filters");
    // The two filter modules share one row, each 555 wide, the second starting 6 past the first's
    // right edge: 32 + 555 = 587, then 593.
    EXPECT_EQ (filterModuleBounds (0, filters, noSkin.lookup()), Rect (32, 406, 555, 67));
    EXPECT_EQ (filterModuleBounds (1, filters, noSkin.lookup()), Rect (593, 406, 555, 67));
    // A section only 10 high still gives filter modules 40 high.
    EXPECT_EQ (filterModuleBounds (0, { 0, 0, 100, 10 }, noSkin.lookup()).getHeight(), 40);

    // Without a skin entry the grid fills the pm section exactly.
    EXPECT_EQ (pmMatrixBounds (pm, noSkin.lookup()), pm);
    const SkinControls grid { { { "pm.matrix", { 0, 40, 248, 216 } } } };
    // The skin entry is relative to the section: 468 + 0 = 468 and 94 + 40 = 134, at the skin's
    // own size.
    EXPECT_EQ (pmMatrixBounds (pm, grid.lookup()), Rect (468, 134, 248, 216));
}

TEST (Placement, KnobsAndSlidersInsideTheirRectangles)
{
    // Module 0 of the built-in sections: origin (38, 70), a = 416.
    const juce::Point<int> origin (38, 70);
    EXPECT_EQ (placeKnob (origin, controlBounds ("osc.octave", 416, noSkin.lookup())), Rect (52, 155, 30, 30));
    // placePlain only offsets by the origin: 32 + 116 = 148 and 406 + 16 = 422, with the size
    // unchanged.
    EXPECT_EQ (placePlain ({ 32, 406 }, controlBounds ("filter.cutoff", 555, noSkin.lookup())), Rect (148, 422, 62, 42));

    // With the default skin: module (32, 64, 432, 144), origin (38, 70).
    EXPECT_EQ (placePlain (origin, controlBounds ("osc.enable", 420, defaultSkin.lookup())), Rect (446, 62, 16, 24));
    EXPECT_EQ (placeKnob (origin, controlBounds ("osc.octave", 420, defaultSkin.lookup())), Rect (43, 157, 38, 38));

    // Minimums hold for tiny rectangles.
    const Rect tiny (0, 0, 4, 4);
    // In a 4 by 4 rectangle the knob is held at 18 by 18, the slope knob at height 18, the
    // spectral slider at 12 by 8 and the balance slider at 12 by 15, so each overhangs the
    // rectangle.
    EXPECT_EQ (placeKnob ({}, tiny), Rect (-7, 15, 18, 18));
    EXPECT_EQ (placeSlopeKnob ({}, tiny), Rect (0, 14, 4, 18));
    EXPECT_EQ (placeSpectralSlider ({}, tiny), Rect (14, 10, 12, 8));
    EXPECT_EQ (placeBalanceSlider ({}, tiny), Rect (14, 2, 12, 15));
    // With room, the balance slider is inset 14 on each side: 10 + 14 = 24 and 136 − 28 = 108.
    EXPECT_EQ (placeBalanceSlider ({ 10, 10 }, { 0, 0, 136, 48 }), Rect (24, 34, 108, 16));
}

TEST (Placement, AmplifierRowSplitsIntoFiveKnobsAndTheVoiceButtonsFollowTheirRectangle)
{
    const SkinControls output { { { "effects.output", { 761, 25, 300, 99 } } } };
    // The area's origin is the section's corner plus the skin rectangle's: 24 + 761 = 785 and 639
    // + 25 = 664; its width is the skin's 300.
    const auto area = outputArea ({ 24, 639, 1132, 130 }, output.lookup());
    EXPECT_EQ (area.origin, juce::Point<int> (785, 664));
    EXPECT_EQ (area.width, 300);
    const auto knobs = ampKnobBounds (area, output.lookup());
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ (knobs[(size_t) j], Rect (785 + 6 + j * 57, 664 + 90, 57, 32)) << j;

    // Without a skin the output area is the section's width less 768, not held at 240.
    EXPECT_EQ (outputArea ({ 24, 639, 900, 130 }, noSkin.lookup()).width, 132);

    const auto buttons = voiceButtonBounds (area, output.lookup());
    // The first two buttons are 34 wide with 4 between them: 791 + 38 = 829 and 829 + 38 = 867,
    // where the third, 48 wide, starts.
    EXPECT_EQ (buttons[0], Rect (791, 730, 34, 14));
    EXPECT_EQ (buttons[1], Rect (829, 730, 34, 14));
    EXPECT_EQ (buttons[2], Rect (867, 730, 48, 14));
}

TEST (TopBar, RightHandItemsFollowTheCanvasWidthAndTheView)
{
    EXPECT_EQ (topBarBounds (TopBarItem::themeBox, 1176, false), Rect (1034, 17, 118, 22));
    EXPECT_EQ (topBarBounds (TopBarItem::compactButton, 1176, false), Rect (744, 17, 72, 22));
    // In the compact view the same button moves 4 left and loses 4 of its width.
    EXPECT_EQ (topBarBounds (TopBarItem::compactButton, 1176, true), Rect (740, 17, 68, 22));
    EXPECT_EQ (topBarBounds (TopBarItem::updateButton, 1180, true), Rect (938, 17, 48, 22));
    EXPECT_EQ (topBarBounds (TopBarItem::tempoSlider, 1176, true), Rect (582, 4, 46, 46));
    EXPECT_EQ (presetLibraryBounds (1176, false), Rect (214, 45, 600, 380));
}

TEST (Visibility, SectionsByViewAndTab)
{
    struct Case
    {
        const char* name;
        bool full, tab0, tab1;
    };
    const Case cases[] = {
        { "oscillators", true, true, false }, { "pm", true, true, false },     { "effects", true, true, false },
        { "filters", true, true, false },     { "scope", true, true, false },  { "envelope", true, false, true },
        { "lfo", true, false, true },         { "matrix", true, false, true }, { "tracker", true, false, true },
        { "keyboard", true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The full view ignores the tab, passed here as 1.
        EXPECT_EQ (isSectionVisible (c.name, false, 1), c.full);
        // Tab 0 shows the synthesis sections and tab 1 the modulation ones; the keyboard shows on
        // both.
        EXPECT_EQ (isSectionVisible (c.name, true, 0), c.tab0);
        EXPECT_EQ (isSectionVisible (c.name, true, 1), c.tab1);
    }
}

TEST (Visibility, SlopeSwitchShowsForCascadableModesOnTheSynthesisTab)
{
    for (const int shown : { 0, 1, 2, 8, 19, 20, 21, 22, 23, 25, 34, 36 })
        EXPECT_TRUE (isSlopeSwitchVisible ((float) shown, false, 0)) << shown;
    for (const int hidden : { 12, 13, 14, 24, 35, 38 })
        EXPECT_FALSE (isSlopeSwitchVisible ((float) hidden, false, 0)) << hidden;
    EXPECT_TRUE (isSlopeSwitchVisible (19.7f, true, 0)); // the raw value truncates to its code
    // On compact tab 1 no switch shows, even for a mode that shows one on tab 0.
    EXPECT_FALSE (isSlopeSwitchVisible (0.0f, true, 1));
    // A NaN or a value far out of range shows no switch instead of being converted to a code.
    EXPECT_FALSE (isSlopeSwitchVisible (std::numeric_limits<float>::quiet_NaN(), false, 0));
    EXPECT_FALSE (isSlopeSwitchVisible (1.0e30f, false, 0));
}

TEST (FitToDisplayArea, ShrinksToLeaveTheMarginAndNeverGrows)
{
    struct Case
    {
        Rect rect, area, expected;
    };
    const Case cases[] = {
        { { 0, 0, 1180, 960 }, { 0, 0, 1280, 720 }, { 0, 0, 826, 672 } },
        { { 0, 0, 1176, 1096 }, { 0, 0, 1024, 600 }, { 0, 0, 592, 552 } },
        { { 5, 7, 400, 300 }, { 0, 0, 1600, 1000 }, { 5, 7, 400, 300 } },
        { { 0, 0, 1180, 960 }, { 0, 0, 48, 2000 }, { 0, 0, 1180, 960 } },
        { { 0, 0, 1180, 960 }, { 0, 0, 49, 49 }, { 0, 0, 1, 1 } },
        { { 0, 0, 0, 960 }, { 0, 0, 1280, 720 }, { 0, 0, 0, 960 } },
        { { 0, 0, 1180, -4 }, { 0, 0, 1280, 720 }, { 0, 0, 1180, -4 } },
    };
    // The rectangle keeps its corner and aspect and is scaled to fit the area less 48 in each
    // dimension. For 1180 by 960 in 1280 by 720 the room is 1232 by 672, so the scale is
    // min(1232/1180, 672/960) = 0.7, giving 826 by 672. A rectangle already inside is never grown.
    // An area that leaves no room, such as one 48 wide, or a rectangle with a zero or negative
    // side, is left as is, and a room of 1 by 1 gives 1 by 1.
    for (const auto& c : cases)
        EXPECT_EQ (fitToDisplayArea (c.rect, c.area), c.expected) << c.rect.toString() << " in " << c.area.toString();
}
} // namespace kest::test
