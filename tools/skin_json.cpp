// kest_skin_json: writes the default skin, resources/KestSkin.json, from the tables below.
//
// The file is compiled into the program and its bytes are checked by the tests, so it is always regenerated
// with this tool, never edited by hand:
//
//     build/kest_skin_json resources/KestSkin.json
//
// The text is JUCE's multi-line JSON form plus a final CRLF. Map keys (themes, roles, sections, controls) are
// written in byte order, which is the order the editor's skin store writes; the tables may list them in any
// order. Colours are eight lower-case hexadecimal digits.

#include "editor/theme_palette.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
// A rectangle in pixels. rectObject writes its members as x, y, width, height.
struct Rect
{
    int x, y, width, height;
};


// These values go unchanged into the skin's leading members. The compact canvas keeps the full
// width with a shorter height.
constexpr int version = 5;
constexpr int grid = 8;
constexpr int canvasWidth = 1176;
constexpr int canvasHeight = 1096;
constexpr int compactCanvasWidth = 1176;
constexpr int compactCanvasHeight = 664;

// The themes' colours are the editor's own built-in table (editor/theme_palette.cpp): one truth for the colours
// the editor draws with and the colours the default skin lists.

// Sections: full view, compact tab 0, compact tab 1; empty where the view has no such section.
struct SectionRow
{
    const char* name;
    // An empty optional leaves the section out of that view's map, with no null entry. "keyboard",
    // for example, appears only in the full view's sections.
    std::optional<Rect> full, tab0, tab1;
};

// Row order does not matter, because objectInByteOrder sorts every map before it is written.
const SectionRow sectionRows[] = {
    { "effects", Rect { 24, 544, 1136, 160 }, Rect { 24, 480, 1136, 168 }, {} },
    { "envelope", Rect { 456, 376, 312, 160 }, {}, Rect { 16, 56, 576, 152 } },
    { "filters", Rect { 24, 376, 424, 160 }, Rect { 24, 376, 1136, 96 }, Rect { 32, 96, 1136, 104 } },
    { "keyboard", Rect { 24, 889, 1132, 32 }, {}, {} },
    { "lfo", Rect { 776, 376, 384, 160 }, {}, Rect { 600, 56, 560, 152 } },
    { "matrix", Rect { 24, 712, 528, 368 }, {}, Rect { 16, 216, 576, 432 } },
    { "oscillators", Rect { 24, 56, 1136, 312 }, Rect { 24, 56, 1136, 312 }, {} },
    { "pm", Rect { 468, 94, 244, 220 }, {}, {} },
    { "scope", Rect { 472, 64, 240, 64 }, Rect { 472, 64, 240, 64 }, {} },
    { "tracker", Rect { 560, 712, 600, 368 }, {}, Rect { 600, 216, 560, 432 } },
};

// Controls: the full-view rectangle and where the control sits on compact tab 0.
enum class OnTab0
{
    // No entry is written for the control on compact tab 0.
    absent,
    same, // the full-view rectangle
    // The control uses its row's tab0 rectangle on compact tab 0.
    own,
};

struct ControlRow
{
    const char* id;
    Rect full;
    OnTab0 onTab0;
    // Read only for rows marked own. Rows marked absent or same leave it at its zero default.
    Rect tab0 {};
};

// Short names that keep each table row on one line.
constexpr auto absent = OnTab0::absent;
constexpr auto same = OnTab0::same;
constexpr auto own = OnTab0::own;

// Every row gets an entry under "controls", and its tab-0 entry depends on onTab0. "filter.cutoff"
// is absent from tab 0, "osc.level" reuses {240, 72, 48, 56}, and "filter.mode" moves to {8, 24,
// 72, 24}. Tab-1 controls come only from tab1ControlRows.
const ControlRow controlRows[] = {
    { "effects.crush", { 536, 8, 232, 72 }, own, { 536, 16, 224, 72 } },
    { "effects.crush.enabled", { 752, 8, 16, 16 }, own, { 736, 16, 24, 16 } },
    { "effects.delay1", { 8, 8, 256, 144 }, own, { 8, 16, 256, 144 } },
    { "effects.delay1.enabled", { 248, 8, 16, 16 }, own, { 232, 24, 24, 16 } },
    { "effects.delay2", { 272, 8, 256, 144 }, own, { 272, 16, 256, 144 } },
    { "effects.delay2.enabled", { 512, 8, 16, 16 }, own, { 496, 24, 24, 16 } },
    { "effects.effect1.division", { 16, 40, 80, 24 }, own, { 16, 48, 80, 24 } },
    { "effects.effect1.feedback", { 96, 40, 80, 24 }, own, { 96, 48, 80, 24 } },
    { "effects.effect1.mix", { 176, 40, 80, 24 }, own, { 176, 48, 80, 24 } },
    { "effects.effect1.modDepth", { 96, 64, 80, 24 }, own, { 96, 72, 80, 24 } },
    { "effects.effect1.modRate", { 16, 64, 80, 24 }, own, { 16, 72, 80, 24 } },
    { "effects.effect1.pan", { 176, 64, 80, 24 }, own, { 176, 72, 80, 24 } },
    { "effects.effect1.phaserBase", { 16, 64, 80, 24 }, own, { 16, 72, 80, 24 } },
    { "effects.effect1.pingPong", { 64, 16, 40, 16 }, own, { 56, 24, 40, 16 } },
    { "effects.effect1.preDelay", { 16, 64, 80, 24 }, own, { 16, 72, 80, 24 } },
    { "effects.effect1.sync", { 112, 16, 40, 16 }, own, { 104, 24, 40, 16 } },
    { "effects.effect1.time", { 16, 40, 80, 24 }, own, { 16, 48, 80, 24 } },
    { "effects.effect1.type", { 160, 16, 64, 16 }, own, { 152, 24, 72, 16 } },
    { "effects.effect2.division", { 0, -16, 8, 8 }, own, { 0, 0, 8, 8 } },
    { "effects.effect2.feedback", { 360, 40, 80, 24 }, own, { 360, 48, 80, 24 } },
    { "effects.effect2.mix", { 440, 40, 80, 24 }, own, { 440, 48, 80, 24 } },
    { "effects.effect2.modDepth", { 360, 64, 80, 24 }, own, { 360, 72, 80, 24 } },
    { "effects.effect2.modRate", { 0, 0, 24, 8 }, own, { 280, 72, 80, 24 } },
    { "effects.effect2.pan", { 440, 64, 80, 24 }, own, { 440, 72, 80, 24 } },
    { "effects.effect2.phaserBase", { 0, 0, 24, 8 }, own, { 280, 72, 80, 24 } },
    { "effects.effect2.pingPong", { 0, -16, 8, 8 }, own, { 320, 24, 40, 16 } },
    { "effects.effect2.preDelay", { 280, 64, 80, 24 }, own, { 280, 72, 80, 24 } },
    { "effects.effect2.sync", { 0, -16, 8, 8 }, own, { 368, 24, 40, 16 } },
    { "effects.effect2.time", { 280, 40, 80, 24 }, own, { 280, 48, 80, 24 } },
    { "effects.effect2.type", { 424, 16, 64, 16 }, own, { 416, 24, 72, 16 } },
    { "effects.eq", { 536, 88, 232, 64 }, own, { 536, 96, 224, 64 } },
    { "effects.eq.enabled", { 752, 88, 16, 16 }, own, { 736, 96, 24, 16 } },
    { "effects.limiter", { 936, 128, 32, 16 }, own, { 936, 136, 32, 16 } },
    { "effects.master", { 784, 128, 152, 16 }, own, { 776, 136, 160, 16 } },
    { "effects.meter", { 976, 128, 144, 16 }, own, { 976, 136, 144, 16 } },
    { "effects.order", { 784, 48, 200, 16 }, own, { 776, 56, 208, 16 } },
    { "effects.output", { 776, 8, 352, 144 }, own, { 768, 16, 360, 144 } },
    { "envelope.graph", { 8, 32, 296, 120 }, own, { 8, 40, 560, 104 } },
    { "envelope.header", { 8, 8, 296, 16 }, own, { 8, 8, 560, 24 } },
    { "filter.cutoff", { 0, 32, 48, 40 }, absent },
    { "filter.drive", { 96, 32, 48, 40 }, absent },
    { "filter.env1", { 80, 88, 48, 40 }, absent },
    { "filter.env2", { 128, 88, 48, 40 }, absent },
    { "filter.keyTrack", { 32, 88, 48, 40 }, absent },
    { "filter.mode", { 56, 8, 64, 16 }, own, { 8, 24, 72, 24 } },
    { "filter.module1", { 8, 8, 192, 144 }, own, { 8, 8, 552, 80 } },
    { "filter.module2", { 208, 8, 200, 144 }, own, { 568, 8, 560, 80 } },
    { "filter.pan", { 144, 32, 48, 40 }, absent },
    { "filter.resonance", { 48, 32, 48, 40 }, absent },
    { "filter.series", { 152, 8, 40, 16 }, own, { 8, 56, 72, 16 } },
    { "filter.slope", { 120, 8, 24, 16 }, own, { 88, 24, 32, 24 } },
    { "lfo.controls", { 8, 104, 368, 48 }, own, { 8, 96, 544, 48 } },
    { "lfo.graph", { 8, 40, 368, 64 }, own, { 8, 40, 544, 56 } },
    { "lfo.header", { 8, 8, 368, 24 }, own, { 8, 8, 544, 24 } },
    { "lfo.steps", { 8, 136, 392, 40 }, absent },
    { "matrix.routes", { 8, 8, 512, 352 }, absent },
    { "osc.carrierSlope", { 88, 24, 40, 48 }, same },
    { "osc.carrierWave", { 8, 40, 80, 24 }, same },
    { "osc.enable", { 408, -8, 16, 24 }, same },
    { "osc.fine", { 48, 72, 48, 56 }, same },
    { "osc.fm", { 96, 72, 48, 56 }, same },
    { "osc.header", { 16, 0, 160, 16 }, same },
    { "osc.level", { 240, 72, 48, 56 }, same },
    { "osc.modulatorSlope", { 216, 24, 40, 48 }, same },
    { "osc.modulatorWave", { 136, 40, 80, 24 }, same },
    { "osc.module1", { 8, 8, 432, 144 }, same },
    { "osc.module2", { 696, 8, 432, 144 }, same },
    { "osc.module3", { 8, 160, 432, 144 }, same },
    { "osc.module4", { 696, 160, 432, 144 }, same },
    { "osc.octave", { 0, 72, 48, 56 }, same },
    { "osc.preview", { 288, 24, 128, 56 }, same },
    { "osc.ratio", { 144, 72, 48, 56 }, same },
    { "osc.retrigger", { 48, 0, 64, 16 }, same },
    { "osc.route", { 288, 96, 136, 40 }, same },
    { "osc.spectral", { 288, 80, 136, 24 }, same },
    { "osc.spread", { 192, 72, 48, 56 }, same },
    { "osc.title", { 0, 0, 48, 16 }, same },
    { "output.amp", { 8, 72, 216, 32 }, own, { 8, 72, 224, 32 } },
    { "output.glide", { 232, 72, 40, 32 }, own, { 240, 72, 40, 32 } },
    { "output.voice", { 216, 40, 128, 16 }, own, { 224, 40, 128, 16 } },
    { "pm.matrix", { 0, 40, 248, 216 }, own, { 0, 8, 248, 216 } },
};

// A name and rectangle for a list that has only one view, unlike ControlRow.
struct NamedRect
{
    const char* name;
    Rect rect;
};

// Compact tab 1 shows the matrix's routes alone.
const NamedRect tab1ControlRows[] = {
    { "matrix.routes", { 8, 8, 560, 408 } },
};

// JSON object members keep the order they were set in, so each map is filled from a sorted list.
template <typename Value>
juce::var objectInByteOrder (std::vector<std::pair<std::string, Value>> members)
{
    // Comparing std::string values gives byte order. "effects.crush" sorts before
    // "effects.crush.enabled" as the shorter prefix, and any upper-case letter sorts before every
    // lower-case one.
    std::sort (members.begin(), members.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    // Handing the object to the returned var gives it a reference-counted owner, so no delete is
    // needed here.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        object->setProperty (juce::Identifier (name.c_str()), value);
    return object;
}

// Written in this fixed order, not byte order, which would have put height and width before x and
// y.
juce::var rectObject (Rect r)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("x", r.x);
    object->setProperty ("y", r.y);
    object->setProperty ("width", r.width);
    object->setProperty ("height", r.height);
    return object;
}

// toHexString drops leading zeros, so the text is padded back to eight digits: 0x0000ff00 becomes
// "ff00" and then "0000ff00". The widening to int64 keeps a value with the top bit set, such as
// 0xff102030, positive, so it prints as "ff102030".
juce::String colourText (std::uint32_t argb)
{
    return juce::String::toHexString ((juce::int64) argb).paddedLeft ('0', 8).toLowerCase();
}

// For each built-in theme, only the roles with a colour are written, keyed by the role's name.
// Both the theme map and each role map are in byte order.
juce::var themes()
{
    std::vector<std::pair<std::string, juce::var>> byName;
    for (const auto& theme : kest::builtInThemes)
    {
        std::vector<std::pair<std::string, juce::var>> roles;
        for (size_t r = 0; r < kest::colourRoles.size(); ++r)
            if (theme.colours[r].has_value())
                roles.emplace_back (kest::colourRoles[r].name, colourText (*theme.colours[r]));
        byName.emplace_back (theme.name, objectInByteOrder (std::move (roles)));
    }
    return objectInByteOrder (std::move (byName));
}

using RectList = std::vector<std::pair<std::string, juce::var>>;

// Lets a section missing from a view leave no entry in that view's list.
void addIfPresent (RectList& list, const char* name, const std::optional<Rect>& rect)
{
    if (rect.has_value())
        list.emplace_back (name, rectObject (*rect));
}

// The explicit template argument is needed because a braced list cannot deduce Value. "tab0" and
// "tab1" already sort in this order.
juce::var tabs (RectList tab0, RectList tab1)
{
    return objectInByteOrder<juce::var> ({ { "tab0", objectInByteOrder (std::move (tab0)) },
                                           { "tab1", objectInByteOrder (std::move (tab1)) } });
}

// Collects the section and control maps for the full view and both compact tabs, then builds the
// top-level object. Any change to member order, number formatting or line ending changes the bytes
// the tests check.
juce::String defaultSkinText()
{
    // Index 0 holds compact tab 0 and index 1 holds compact tab 1, matching the SectionRow fields.
    RectList sections, compactSections[2];
    for (const auto& row : sectionRows)
    {
        addIfPresent (sections, row.name, row.full);
        addIfPresent (compactSections[0], row.name, row.tab0);
        addIfPresent (compactSections[1], row.name, row.tab1);
    }

    RectList controls, compactControls[2];
    for (const auto& row : controlRows)
    {
        controls.emplace_back (row.id, rectObject (row.full));
        if (row.onTab0 != OnTab0::absent)
            compactControls[0].emplace_back (row.id, rectObject (row.onTab0 == OnTab0::same ? row.full : row.tab0));
    }
    for (const auto& row : tab1ControlRows)
        compactControls[1].emplace_back (row.name, rectObject (row.rect));

    // The top level has the store's fixed member order, not byte order.
    auto* skin = new juce::DynamicObject();
    skin->setProperty ("version", version);
    skin->setProperty ("grid", grid);
    skin->setProperty ("canvasWidth", canvasWidth);
    skin->setProperty ("canvasHeight", canvasHeight);
    skin->setProperty ("compactMode", false);
    skin->setProperty ("compactTab", 0);
    skin->setProperty ("compactCanvasWidth", compactCanvasWidth);
    skin->setProperty ("compactCanvasHeight", compactCanvasHeight);
    skin->setProperty ("themes", themes());
    skin->setProperty ("sections", objectInByteOrder (std::move (sections)));
    skin->setProperty ("controls", objectInByteOrder (std::move (controls)));
    skin->setProperty ("compactSections", tabs (std::move (compactSections[0]), std::move (compactSections[1])));
    skin->setProperty ("compactControls", tabs (std::move (compactControls[0]), std::move (compactControls[1])));

    // Passing false selects the multi-line layout. The CRLF is added after it as the file's last
    // line ending.
    return juce::JSON::toString (juce::var (skin), false) + "\r\n";
}
} // namespace

// Exactly one argument is required, and it must not start with "-", so a stray option is never
// taken as the output file. A relative path is resolved against the working directory.
int main (int argc, char** argv)
{
    if (argc != 2 || juce::String (argv[1]).isEmpty() || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "Usage: kest_skin_json FILE\nWrites the default skin (resources/KestSkin.json) to FILE.\n";
        return 2;
    }

    const auto text = defaultSkinText();
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    // The parent directory must already exist, because it is not created here. Either failure
    // exits with status 1.
    if (! file.getParentDirectory().isDirectory() || ! file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
        std::cerr << "kest_skin_json: could not write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
