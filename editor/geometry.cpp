/*
 * Computes every default rectangle of the editor from constant tables: sections for each view,
 * controls by id, and top-bar items. Each table is searched linearly by name and falls back to a
 * catch-all rectangle when nothing matches. Control defaults are functions of RowWidths, so rows
 * stretch with the width `a` of their area. The skin lookup then replaces any default it holds,
 * and moduleInSection passes module rectangles to the skin in section-relative units.
 * contentTransformFor and scaleCanvasRect map canvas units to editor pixels, and the visibility
 * helpers decide what each compact tab shows.
 */
#include "editor/geometry.h"

#include "dsp/filter_modes.h"

#include <cmath>
#include <optional>

namespace kest
{
namespace
{
using Rect = juce::Rectangle<int>;

struct NamedRect
{
    const char* name;
    Rect rect;
};

// "pm" lies inside "oscillators" (x 468 to 712 within 24 to 1156). oscillatorModuleBounds builds
// on this: it puts the left modules before the pm section and the right modules after it.
const NamedRect fullSections[] = {
    { "pm", { 468, 94, 244, 220 } },       { "oscillators", { 24, 52, 1132, 312 } }, { "filters", { 24, 376, 1132, 105 } },
    { "envelope", { 24, 491, 560, 138 } }, { "lfo", { 590, 491, 566, 138 } },         { "effects", { 24, 639, 1132, 130 } },
    { "matrix", { 24, 779, 1132, 184 } },  { "scope", { 850, 1380, 306, 104 } },
};
// Any other name: where the tracker goes.
const Rect otherSection { 24, 999, 1132, 370 };

// One optional rectangle per compact tab. An empty one falls through to defaultSectionBounds, the
// full view's rectangle.
struct CompactSection
{
    const char* name;
    // Indexed by tab 0 or 1. "scope" has no tab-1 entry, so it gets the full view's (850, 1380,
    // 306, 104); isSectionVisible hides it on that tab anyway.
    std::optional<Rect> tabs[2]; // empty: the full view's default
};

const CompactSection compactSections[] = {
    { "filters", { Rect { 24, 400, 1132, 105 }, Rect { 24, 616, 1132, 105 } } },
    { "envelope", { Rect { 24, 515, 560, 138 }, Rect { 24, 731, 560, 138 } } },
    { "lfo", { Rect { 590, 515, 566, 138 }, Rect { 590, 731, 566, 138 } } },
    { "oscillators", { Rect { 24, 84, 1132, 306 }, Rect { 24, 84, 1132, 306 } } },
    { "scope", { Rect { 468, 52, 244, 64 }, std::nullopt } },
    { "pm", { Rect { 468, 126, 244, 216 }, Rect { 468, 126, 244, 216 } } },
    { "effects", { Rect { 24, 663, 1132, 130 }, Rect { 24, 663, 1132, 130 } } },
    { "matrix", { Rect { 24, 84, 1132, 184 }, Rect { 24, 84, 1132, 184 } } },
    { "tracker", { Rect { 24, 278, 1132, 330 }, Rect { 24, 278, 1132, 328 } } },
};

// The widths a control row stretches with: R and k for the oscillator row, F and m for the filter row.
struct RowWidths
{
    // With a = 560: oscRow = 444 and oscStep = 63; filterRow = 439 and filterStep = 62. Each row
    // is divided into seven equal steps, one per knob.
    int a, oscRow, oscStep, filterRow, filterStep;
    // Filled only for "osc.spectral"; every other id leaves it zero from the value-initialisation
    // in defaultControlBounds.
    Rect preview;
};

// Captureless lambdas convert to this function pointer, so the table below stays a constant array.
struct ControlDefault
{
    const char* id;
    Rect (*rect) (const RowWidths&);
};

// Sits 100 in from the area's right edge, but never left of x = 248. For example, a = 560 gives x
// 460, and a = 300 gives 248. The "osc.preview" row and the spectral slider's lookup both use it,
// so they agree when the skin holds no preview.
Rect previewDefault (int a) { return { juce::jmax (a - 100, 248), 27, 92, 35 }; }

// Knob k of the oscillator row sits at k * oscStep + 8, and knob k of the filter row at k *
// filterStep + 116. The "osc.secondary" and "filter.controls" rectangles span the same rows.
const ControlDefault controlDefaults[] = {
    { "osc.header", [] (const RowWidths&) { return Rect (8, 0, 160, 18); } },
    { "osc.title", [] (const RowWidths&) { return Rect (2, 0, 44, 18); } },
    { "osc.enable", [] (const RowWidths&) { return Rect (54, 0, 42, 18); } },
    { "osc.retrigger", [] (const RowWidths&) { return Rect (98, 0, 82, 18); } },
    { "osc.carrierWave", [] (const RowWidths&) { return Rect (8, 38, 79, 26); } },
    { "osc.modulatorWave", [] (const RowWidths&) { return Rect (129, 38, 79, 26); } },
    { "osc.preview", [] (const RowWidths& w) { return previewDefault (w.a); } },
    { "osc.spectral", [] (const RowWidths& w) { return Rect (w.preview.getX(), w.preview.getBottom(), w.preview.getWidth(), 20); } },
    { "osc.secondary", [] (const RowWidths& w) { return Rect (8, 70, w.oscRow, 48); } },
    { "osc.octave", [] (const RowWidths& w) { return Rect (8, 70, w.oscStep, 48); } },
    { "osc.fine", [] (const RowWidths& w) { return Rect (w.oscStep + 8, 70, w.oscStep, 48); } },
    { "osc.ratio", [] (const RowWidths& w) { return Rect (2 * w.oscStep + 8, 70, w.oscStep, 48); } },
    { "osc.fm", [] (const RowWidths& w) { return Rect (3 * w.oscStep + 8, 70, w.oscStep, 48); } },
    { "osc.spread", [] (const RowWidths& w) { return Rect (4 * w.oscStep + 8, 70, w.oscStep, 48); } },
    { "osc.level", [] (const RowWidths& w) { return Rect (5 * w.oscStep + 8, 70, w.oscStep, 48); } },
    { "osc.route", [] (const RowWidths& w) { return Rect (6 * w.oscStep + 8, 70, w.oscStep, 48); } },
    { "osc.carrierSlope", [] (const RowWidths&) { return Rect (87, 24, 34, 42); } },
    { "osc.modulatorSlope", [] (const RowWidths&) { return Rect (208, 24, 34, 42); } },
    { "filter.mode", [] (const RowWidths&) { return Rect (7, 22, 76, 22); } },
    { "filter.slope", [] (const RowWidths&) { return Rect (85, 22, 26, 22); } },
    { "filter.series", [] (const RowWidths& w) { return Rect (juce::jmax (w.a - 82, 116), 1, 76, 14); } },
    { "filter.controls", [] (const RowWidths& w) { return Rect (116, 16, w.filterRow, 42); } },
    { "filter.cutoff", [] (const RowWidths& w) { return Rect (116, 16, w.filterStep, 42); } },
    { "filter.resonance", [] (const RowWidths& w) { return Rect (w.filterStep + 116, 16, w.filterStep, 42); } },
    { "filter.drive", [] (const RowWidths& w) { return Rect (2 * w.filterStep + 116, 16, w.filterStep, 42); } },
    { "filter.keyTrack", [] (const RowWidths& w) { return Rect (3 * w.filterStep + 116, 16, w.filterStep, 42); } },
    { "filter.env1", [] (const RowWidths& w) { return Rect (4 * w.filterStep + 116, 16, w.filterStep, 42); } },
    { "filter.env2", [] (const RowWidths& w) { return Rect (5 * w.filterStep + 116, 16, w.filterStep, 42); } },
    { "filter.pan", [] (const RowWidths& w) { return Rect (6 * w.filterStep + 116, 16, w.filterStep, 42); } },
    { "output.voice", [] (const RowWidths&) { return Rect (6, 66, 124, 14); } },
    { "output.glide", [] (const RowWidths&) { return Rect (132, 57, 40, 32); } },
    { "output.amp", [] (const RowWidths& w) { return Rect (6, 90, juce::jmax (w.a - 12, 120), 32); } },
    { "envelope.header", [] (const RowWidths& w) { return Rect (8, 8, juce::jmax (w.a - 16, 180), 22); } },
    { "envelope.graph", [] (const RowWidths& w) { return Rect (8, 30, juce::jmax (w.a - 16, 180), 96); } },
    { "lfo.header", [] (const RowWidths& w) { return Rect (10, 10, juce::jmax (w.a - 20, 180), 22); } },
    { "lfo.graph", [] (const RowWidths& w) { return Rect (10, 38, juce::jmax (w.a - 20, 180), 44); } },
    { "lfo.controls", [] (const RowWidths& w) { return Rect (10, 80, juce::jmax (w.a - 20, 180), 48); } },
    { "lfo.steps", [] (const RowWidths& w) { return Rect (10, 92, juce::jmax (w.a - 20, 180), 36); } },
    { "matrix.routes", [] (const RowWidths& w) { return Rect (8, 8, juce::jmax (w.a - 16, 180), 168); } },
    { "tracker.arp", [] (const RowWidths&) { return Rect (8, 6, 60, 24); } },
    { "effects.delay1", [] (const RowWidths&) { return Rect (7, 25, 262, 99); } },
    { "effects.delay2", [] (const RowWidths&) { return Rect (275, 25, 262, 99); } },
    { "effects.crush", [] (const RowWidths&) { return Rect (543, 25, 212, 47); } },
    { "effects.eq", [] (const RowWidths&) { return Rect (543, 77, 212, 47); } },
    { "effects.output", [] (const RowWidths& w) { return Rect (761, 25, juce::jmax (w.a - 768, 240), 99); } },
    { "effects.order", [] (const RowWidths& w) { return Rect (767, 47, juce::jmin (juce::jmax (w.a - 780, 80), 220), 18); } },
    { "effects.master", [] (const RowWidths& w) { return Rect (767, 79, juce::jmax (w.a - 780, 80), 14); } },
    { "effects.meter", [] (const RowWidths& w) { return Rect (767, 97, juce::jmax (w.a - 780, 80), 10); } },
    { "effects.limiter", [] (const RowWidths& w) { return Rect (juce::jmax (w.a - 54, 962), 61, 42, 13); } },
};
// An id missing from the table gets a 32 x 32 box at its area's origin, which controlBounds still
// offers to the skin.
const Rect otherControl { 0, 0, 32, 32 };

// A module's default taken relative to its section, replaced by the skin's entry, and moved back.
Rect moduleInSection (const juce::String& id, Rect section, Rect defaultInCanvas, const ControlLookup& skin)
{
    // The default goes to the skin relative to the section and comes back shifted by the same
    // origin. For example, canvas (32, 406) in filters at (24, 376) becomes (8, 30).
    const auto origin = section.getPosition();
    return skin (id, defaultInCanvas - origin) + origin;
}
} // namespace

juce::Rectangle<int> defaultCanvasBounds (bool compact)
{
    return { 0, 0, defaultCanvasWidth, compact ? defaultCompactCanvasHeight : defaultFullCanvasHeight };
}

juce::Rectangle<int> defaultSectionBounds (const juce::String& name)
{
    // First match wins. Names not listed, "tracker" among them, get otherSection.
    for (const auto& section : fullSections)
        if (name == section.name)
            return section.rect;
    return otherSection;
}

juce::Rectangle<int> defaultCompactSectionBounds (const juce::String& name, int tab)
{
    for (const auto& section : compactSections)
        if (name == section.name)
            if (const auto& rect = section.tabs[tab == 1 ? 1 : 0])
                return *rect;
    return defaultSectionBounds (name);
}

juce::Rectangle<int> noSkinControl (const juce::String&, juce::Rectangle<int> fallback)
{
    return fallback;
}

juce::Rectangle<int> defaultControlBounds (const juce::String& id, int a, const ControlLookup& skin)
{
    // Value-initialised so the preview is an empty rectangle for every id but the spectral one.
    RowWidths widths {};
    widths.a = a;
    widths.oscRow = juce::jmax (a - 116, 168);
    widths.oscStep = juce::jmax (widths.oscRow / 7, 24);
    widths.filterRow = juce::jmax (a - 121, 120);
    widths.filterStep = juce::jmax (widths.filterRow / 7, 18);
    // The slider follows a preview the skin has moved, so only this id asks the skin here. The
    // slider's own skin entry is applied afterwards, in controlBounds.
    if (id == "osc.spectral")
        widths.preview = skin ("osc.preview", previewDefault (a));

    for (const auto& control : controlDefaults)
        if (id == control.id)
            return control.rect (widths);
    return otherControl;
}

juce::Rectangle<int> controlBounds (const juce::String& id, int a, const ControlLookup& skin)
{
    // For "osc.spectral" the skin is consulted twice: once for the preview inside the default,
    // then for the slider's own id.
    return skin (id, defaultControlBounds (id, a, skin));
}

ContentTransform contentTransformFor (juce::Rectangle<int> canvas, int editorWidth, int editorHeight)
{
    // Clamping to 1 keeps the divisions below finite for an empty canvas.
    const float canvasWidth = (float) juce::jmax (1, canvas.getWidth()), canvasHeight = (float) juce::jmax (1, canvas.getHeight());
    const float width = (float) editorWidth, height = (float) editorHeight;
    ContentTransform t;
    // The smaller of the two ratios fits the whole canvas. For example, canvas 1180 x 960 in a 590
    // x 600 editor: ratios 0.625 (height) and 0.5 (width) give scale 0.5, offsetX 0 and offsetY
    // (600 - 480) / 2 = 60.
    t.scale = juce::jmax (minimumContentScale, juce::jmin (height / canvasHeight, width / canvasWidth));
    t.offsetX = (width - t.scale * canvasWidth) * 0.5f;
    t.offsetY = (height - t.scale * canvasHeight) * 0.5f;
    return t;
}

juce::Rectangle<int> scaleCanvasRect (juce::Rectangle<int> r, const ContentTransform& t)
{
    // Position and size are rounded separately, so the right edge can land one pixel from round((x
    // + w) * scale + offset).
    return { juce::roundToInt ((float) r.getX() * t.scale + t.offsetX), juce::roundToInt ((float) r.getY() * t.scale + t.offsetY),
             juce::roundToInt ((float) r.getWidth() * t.scale), juce::roundToInt ((float) r.getHeight() * t.scale) };
}

juce::Rectangle<int> oscillatorModuleBounds (int index, juce::Rectangle<int> o, juce::Rectangle<int> pm, const ControlLookup& skin)
{
    // Out-of-range indices are clamped to the nearest module.
    index = juce::jlimit (0, 3, index);
    const int innerHeight = juce::jmax (o.getHeight() - 16, 0);
    // Two rows with 12 between them, after 16 of padding. For example, height 312 gives inner 296
    // and rows of 142. A section 4 or fewer high inside yields -4, clamped to 0 below.
    const int rowHeight = innerHeight > 4 ? (innerHeight - 12) / 2 : -4;
    // Index 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
    const bool right = (index % 2) == 1, bottom = index >= 2;

    const int x = right ? pm.getRight() + 8 : o.getX() + 8;
    // With the full defaults, the left module runs from x 32 for 468 - 8 - 32 = 428. The right
    // module runs from 720 for 1116 + 24 - 712 = 428. Both are held at least 160 wide.
    const int width = right ? juce::jmax (juce::jmax (o.getWidth() - 16, 0) + o.getX() - pm.getRight(), 160)
                            : juce::jmax (pm.getX() - 8 - (o.getX() + 8), 160);
    // Top rows start 12 below the section's top, at 64, and end at 206. Bottom rows start at 52 +
    // 20 + 142 = 214, leaving 8 between the rows.
    const int y = bottom ? o.getY() + 20 + rowHeight : o.getY() + 12;
    // Skin ids are 1-based: "osc.module1" to "osc.module4".
    return moduleInSection ("osc.module" + juce::String (index + 1), o, { x, y, width, juce::jmax (rowHeight, 0) }, skin);
}

juce::Rectangle<int> filterModuleBounds (int index, juce::Rectangle<int> s, const ControlLookup& skin)
{
    index = juce::jlimit (0, 1, index);
    // Two modules with 8 of margin and 6 between them. A 1132-wide section gives modules 555 wide,
    // the second at x 569. The height is h - 38, at least 40: 67 for 105.
    const int moduleWidth = (s.getWidth() - 22) / 2;
    const Rect relative (index * (moduleWidth + 6) + 8, 30, moduleWidth, juce::jmax (s.getHeight() - 38, 40));
    // The relative rectangle is turned into canvas units only for moduleInSection to take the
    // section origin off again.
    return moduleInSection ("filter.module" + juce::String (index + 1), s, relative + s.getPosition(), skin);
}

juce::Rectangle<int> pmMatrixBounds (juce::Rectangle<int> pm, const ControlLookup& skin)
{
    // The default is the whole pm section. The skin's "pm.matrix" entry is relative to it.
    return moduleInSection ("pm.matrix", pm, pm, skin);
}

OutputArea outputArea (juce::Rectangle<int> effects, const ControlLookup& skin)
{
    // Unlike the control table's row, this default is not held at 240 wide.
    const auto r = skin ("effects.output", { 761, 25, effects.getWidth() - 768, 99 });
    return { effects.getPosition() + r.getPosition(), r.getWidth() };
}

juce::Rectangle<int> placePlain (juce::Point<int> origin, juce::Rectangle<int> r)
{
    return r + origin;
}

juce::Rectangle<int> placeKnob (juce::Point<int> origin, juce::Rectangle<int> r)
{
    // The diameter is the smaller of the height less 18 and the width, at least 18. For example, a
    // 63 x 48 cell gives a 30 knob, centred across the cell and starting 15 down.
    const int d = juce::jmax (juce::jmin (r.getHeight() - 18, r.getWidth()), 18);
    return { origin.x + r.getX() + r.getWidth() / 2 - d / 2, origin.y + r.getY() + 15, d, d };
}

juce::Rectangle<int> placeSlopeKnob (juce::Point<int> origin, juce::Rectangle<int> r)
{
    // Drops 14 from the top for the caption, keeping a height of at least 18. For example, the 34
    // x 42 carrier slope becomes 34 x 28.
    return { origin.x + r.getX(), origin.y + r.getY() + 14, r.getWidth(), juce::jmax (r.getHeight() - 14, 18) };
}

juce::Rectangle<int> placeSpectralSlider (juce::Point<int> origin, juce::Rectangle<int> r)
{
    // Inset 14 on each side and 10 from the top, with at least 12 x 8 left.
    return { origin.x + r.getX() + 14, origin.y + r.getY() + 10, juce::jmax (r.getWidth() - 28, 12), juce::jmax (r.getHeight() - 10, 8) };
}

juce::Rectangle<int> placeBalanceSlider (juce::Point<int> origin, juce::Rectangle<int> r)
{
    // Starts halfway down; a third of the height, at least 15.
    return { origin.x + r.getX() + 14, origin.y + r.getY() + r.getHeight() / 2, juce::jmax (r.getWidth() - 28, 12),
             juce::jmax (r.getHeight() / 3, 15) };
}

std::array<juce::Rectangle<int>, 5> ampKnobBounds (const OutputArea& area, const ControlLookup& skin)
{
    const auto r = controlBounds ("output.amp", area.width, skin);
    // Integer division leaves the remainder unused at the right. For example, area width 364 gives
    // "output.amp" 352 wide, steps of 70 and 2 spare.
    const int step = r.getWidth() / 5;
    std::array<Rect, 5> knobs;
    for (int j = 0; j < 5; ++j)
        knobs[(size_t) j] = { area.origin.x + r.getX() + j * step, area.origin.y + r.getY(), step, r.getHeight() };
    return knobs;
}

std::array<juce::Rectangle<int>, 3> voiceButtonBounds (const OutputArea& area, const ControlLookup& skin)
{
    const auto r = controlBounds ("output.voice", area.width, skin) + area.origin;
    // Fixed widths of 34, 34 and 48 at offsets 0, 38 and 76 fill the default 124. A skin rectangle
    // moves the buttons and sets their height, but not their widths.
    return { Rect (r.getX(), r.getY(), 34, r.getHeight()), Rect (r.getX() + 38, r.getY(), 34, r.getHeight()),
             Rect (r.getX() + 76, r.getY(), 48, r.getHeight()) };
}

namespace
{
struct TopBarRow
{
    TopBarItem item;
    // The item's left edge sits this far before the right edge. For example, themeBox in a 1180
    // canvas lands at x 1038.
    bool fromRight; // x counts back from the canvas's right edge
    Rect full, compact;
};

// Only the update and compact buttons differ between the two views.
const TopBarRow topBarRows[] = {
    { TopBarItem::previousPreset, false, { 188, 17, 22, 22 }, { 188, 17, 22, 22 } },
    { TopBarItem::presetName, false, { 214, 17, 170, 22 }, { 214, 17, 170, 22 } },
    { TopBarItem::nextPreset, false, { 388, 17, 22, 22 }, { 388, 17, 22, 22 } },
    { TopBarItem::save, false, { 416, 17, 48, 22 }, { 416, 17, 48, 22 } },
    { TopBarItem::saveAs, false, { 468, 17, 66, 22 }, { 468, 17, 66, 22 } },
    { TopBarItem::presetFolder, false, { 538, 17, 22, 22 }, { 538, 17, 22, 22 } },
    { TopBarItem::tempoSlider, false, { 582, 4, 46, 46 }, { 582, 4, 46, 46 } },
    { TopBarItem::tempoLabel, false, { 638, 14, 102, 26 }, { 638, 14, 102, 26 } },
    { TopBarItem::themeBox, true, { 142, 17, 118, 22 }, { 142, 17, 118, 22 } },
    { TopBarItem::updateButton, true, { 280, 17, 72, 22 }, { 242, 17, 48, 22 } },
    { TopBarItem::compactButton, true, { 432, 17, 72, 22 }, { 436, 17, 68, 22 } },
    { TopBarItem::synthTab, true, { 364, 17, 46, 22 }, { 364, 17, 46, 22 } },
    { TopBarItem::modArpTab, true, { 314, 17, 68, 22 }, { 314, 17, 68, 22 } },
    { TopBarItem::presetNotice, false, { 188, 1, 380, 15 }, { 188, 1, 380, 15 } },
};
} // namespace

juce::Rectangle<int> topBarBounds (TopBarItem item, int canvasWidth, bool compact)
{
    for (const auto& row : topBarRows)
        if (row.item == item)
        {
            const auto r = compact ? row.compact : row.full;
            return row.fromRight ? r.withX (canvasWidth - r.getX()) : r;
        }
    // An item missing from the table asserts in debug builds and gets an empty rectangle.
    jassertfalse;
    return {};
}

juce::Rectangle<int> presetLibraryBounds (int canvasWidth, bool compact)
{
    const auto name = topBarBounds (TopBarItem::presetName, canvasWidth, compact);
    // In the full view this is (214, 45, 600, 380): 6 below the name box.
    return { name.getX(), name.getBottom() + 6, 600, 380 };
}

// The full view counts both tabs as shown. In the compact view, a tab other than 0 or 1 shows
// neither tab's sections.
bool isSynthesisTabShown (bool compact, int tab) { return ! compact || tab == 0; }
bool isModulationTabShown (bool compact, int tab) { return ! compact || tab == 1; }

bool isSectionVisible (const juce::String& name, bool compact, int tab)
{
    // Built once. A name in neither list is shown in every view and on every tab.
    static const juce::StringArray synthesisSections { "oscillators", "pm", "effects", "filters", "scope" };
    static const juce::StringArray modulationSections { "envelope", "lfo", "matrix", "tracker" };
    if (synthesisSections.contains (name))
        return isSynthesisTabShown (compact, tab);
    if (modulationSections.contains (name))
        return isModulationTabShown (compact, tab);
    return true;
}

bool isSlopeSwitchVisible (float rawFilterMode, bool compact, int tab)
{
    // The raw value is a mode code held as a float; anything that is not a finite code shows no switch.
    if (! std::isfinite (rawFilterMode) || std::abs (rawFilterMode) > 1.0e6f)
        return false;
    // The cast truncates toward zero, so 2.7 reads as mode 2.
    return isSynthesisTabShown (compact, tab) && filterModeHasSlopeSwitch ((int) rawFilterMode);
}

juce::Rectangle<int> fitToDisplayArea (juce::Rectangle<int> rect, juce::Rectangle<int> area)
{
    // An area 48 or smaller would leave no room after the margin.
    if (rect.getWidth() <= 0 || rect.getHeight() <= 0 || area.getWidth() <= 48 || area.getHeight() <= 48)
        return rect;
    // For example, 1180 x 960 on an 800-high, 1280-wide area: ratios 752/960 = 0.783, 1232/1180 =
    // 1.04 and the cap 1 give 0.783, so the size becomes 924 x 752. The position is kept.
    const float scale = juce::jmin ((float) (area.getHeight() - 48) / (float) rect.getHeight(),
                                    (float) (area.getWidth() - 48) / (float) rect.getWidth(), 1.0f);
    return { rect.getX(), rect.getY(), juce::jmax (juce::roundToInt ((float) rect.getWidth() * scale), 1),
             juce::jmax (juce::roundToInt ((float) rect.getHeight() * scale), 1) };
}
} // namespace kest
