/*
 * Opens the editor over prepared skin files and checks what it shows and what it leaves on disk.
 * OpenedEditor lets each case write the skin file through a callback, then builds an editor and
 * records four things: the path, editor-relative bounds and visibility of every component (through
 * layoutOf and collect), the canvas bounds, and what savedSkin returns. The refused cases compare
 * that record with a run that had no skin file. They also expect exactly one
 * KestSkin.rejected-*.json holding the user's text. The other tests count the files in the skin
 * folder, showing that a hand-edited file survives exactly once and that a file the editor wrote
 * gets no copy.
 */
#include "editor/plugin_editor.h"
#include "editor/skin_layout.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A skin file the store refuses: the editor opens as with no skin file at all, and the user's file is kept.
namespace kest::test
{
namespace
{
// One component as the editor placed it. It equals another only when path, bounds and visibility
// all match, so two layouts can be compared entry by entry.
struct PlacedComponent
{
    juce::String path;
    juce::Rectangle<int> bounds; // in the editor's pixels
    bool visible;

    bool operator== (const PlacedComponent& other) const
    {
        return path == other.path && bounds == other.bounds && visible == other.visible;
    }
};

// Walks depth-first, parent before its children, so entry order follows the component tree and two
// editors built alike give vectors of equal length and matching order.
void collect (const juce::Component& editor, const juce::Component& parent, const juce::String& path,
              std::vector<PlacedComponent>& into)
{
    for (int i = 0; i < parent.getNumChildComponents(); ++i)
    {
        const auto& child = *parent.getChildComponent (i);
        // The path joins each child's index, name and component ID onto its parent's path, for
        // example "/3:name:id". Siblings that share a name still get distinct paths.
        const auto childPath = path + "/" + juce::String (i) + ":" + child.getName() + ":" + child.getComponentID();
        // Bounds are mapped into the editor's own coordinates, so a deeply nested component is
        // compared by where it lands, not by its offset inside its parent.
        into.push_back ({ childPath, editor.getLocalArea (&child, child.getLocalBounds()), child.isVisible() });
        collect (editor, child, childPath, into);
    }
}

// Where everything the editor shows lies, and how big the editor opens.
std::vector<PlacedComponent> layoutOf (const KestV2AudioProcessorEditor& editor)
{
    // The first entry carries the editor's own bounds, which is how the size the editor opens at
    // enters the comparison.
    std::vector<PlacedComponent> placed { { "editor", editor.getBounds(), true } };
    collect (editor, editor, {}, placed);
    return placed;
}

struct OpenedEditor : SkinFolder
{
    ProcessorRig rig;
    std::vector<PlacedComponent> layout;
    juce::Rectangle<int> canvas;
    juce::var saved;

    // The editor is a local of the constructor. Layout, canvas and the saved skin are captured
    // while it exists, and it is destroyed before any test reads the result.
    explicit OpenedEditor (const std::function<void (const juce::File&)>& prepareSkinFile)
    {
        prepareSkinFile (skinFile);
        const KestV2AudioProcessorEditor editor (rig.processor, skinFile.getFullPathName());
        layout = layoutOf (editor);
        canvas = editor.getCanvasBounds();
        saved = savedSkin();
    }
};

TEST (RefusedSkin, TheEditorOpensTheBuiltInLayoutAndSavesItOnlyWithTheFileKept)
{
    const OpenedEditor withoutFile ([] (const juce::File&) {});
    // Requiring more than 100 components keeps a nearly empty editor from making the
    // element-by-element comparisons below pass trivially.
    ASSERT_GT (withoutFile.layout.size(), 100u);

    // Starts from the built-in JSON and overwrites one top-level member, so each case differs from
    // an accepted skin in that member alone.
    auto defaultSkinWith = [] (const char* member, int value)
    {
        auto skin = juce::JSON::parse (getDefaultSkinJson());
        skin.getDynamicObject()->setProperty (member, value);
        return juce::JSON::toString (skin);
    };
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "version 6", defaultSkinWith ("version", 6) },
        { "version 2", defaultSkinWith ("version", 2) },
        { "a canvas 1 unit wide", defaultSkinWith ("canvasWidth", 1) },
        { "a compact canvas 1 unit high", defaultSkinWith ("compactCanvasHeight", 1) },
        { "not a skin", "[1176, 1096]" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const OpenedEditor refused ([&c] (const juce::File& skinFile) { skinFile.replaceWithText (c.text); });

        EXPECT_EQ (refused.canvas, withoutFile.canvas);
        // Both runs must open at 1176 by 1096, the canvas the editor uses with no skin file at
        // all.
        EXPECT_EQ (refused.canvas, juce::Rectangle<int> (0, 0, 1176, 1096));
        ASSERT_EQ (refused.layout.size(), withoutFile.layout.size());
        for (size_t i = 0; i < refused.layout.size(); ++i)
            EXPECT_TRUE (refused.layout[i] == withoutFile.layout[i])
                << refused.layout[i].path << " at " << refused.layout[i].bounds.toString() << " rather than "
                << withoutFile.layout[i].bounds.toString();

        // What the opening wrote is the built-in layout, and the user's file lies beside it whole.
        EXPECT_EQ (juce::JSON::toString (refused.saved), juce::JSON::toString (withoutFile.saved));
        // A non-recursive search: the rejected copy lies beside the skin file, and one opening
        // leaves exactly one of them.
        const auto kept = refused.folder.findChildFiles (juce::File::findFiles, false, "KestSkin.rejected-*.json");
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (kept[0].loadFileAsString(), c.text);
    }
}
// A skin file the store takes but would write differently: opening the editor rewrites it, and the user's bytes
// are kept whole beside it, whether or not an older backup already holds another file.
TEST (RefusedSkin, AHandEditedSkinSurvivesTheEditorOpeningWhole)
{
    auto edited = [] (const std::function<void (juce::DynamicObject&)>& edit)
    {
        auto skin = juce::JSON::parse (getDefaultSkinJson());
        edit (*skin.getDynamicObject());
        return juce::JSON::toString (skin, true); // the store's own one-line form, but for the edit
    };
    auto utf8 = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    auto utf16WithMark = [] (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeByte ((char) 0xff);
        out.writeByte ((char) 0xfe);
        // Writes 0xff 0xfe, the little-endian byte-order mark, then each character as one 16-bit
        // unit, which JUCE's writeShort writes little-endian.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            out.writeShort ((short) p.getAndAdvance()); // the skin's text is ASCII
        return out.getMemoryBlock();
    };
    const auto ownForm = edited ([] (juce::DynamicObject&) {});
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const Case cases[] = {
        { "a member of the user's own", utf8 (edited ([] (auto& skin) { skin.setProperty ("myNotes", "keep this"); })) },
        { "a grid of 16", utf8 (edited ([] (auto& skin) { skin.setProperty ("grid", 16); })) },
        { "a byte-order mark", utf8 (juce::String::fromUTF8 ("\xef\xbb\xbf") + ownForm) },
        { "UTF-16", utf16WithMark (ownForm) },
        { "a compact tab out of range", utf8 (edited ([] (auto& skin) { skin.setProperty ("compactTab", 7); })) },
        { "a section far off the canvas", utf8 (edited ([] (auto& skin) {
              skin.getProperty ("sections").getDynamicObject()->setProperty ("lfo", rectVar ({ 99999, 0, 384, 160 }));
          })) },
        { "the multi-line form", utf8 (getDefaultSkinJson()) },
    };
    // Each case runs twice. With KestSkin.backup.json already holding other text, the user's bytes
    // must still end up in exactly one file rather than being dropped because a backup exists.
    for (const bool olderBackup : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (olderBackup ? ", with an older backup" : ", without a backup"));
            const OpenedEditor opened ([&] (const juce::File& skinFile) {
                if (olderBackup)
                    skinFile.getSiblingFile ("KestSkin.backup.json").replaceWithText (ownForm);
                skinFile.replaceWithData (c.bytes.getData(), c.bytes.getSize());
            });

            juce::MemoryBlock now;
            ASSERT_TRUE (opened.skinFile.loadFileAsData (now));
            // If the skin file came back byte-identical, the count below would match the skin file
            // itself and prove nothing about a kept copy.
            EXPECT_NE (now, c.bytes) << "the opening no longer rewrites the file; this test then shows nothing";
            int copies = 0;
            for (const auto& file : opened.folder.findChildFiles (juce::File::findFiles, false, "KestSkin*.json"))
            {
                juce::MemoryBlock bytes;
                file.loadFileAsData (bytes);
                // Any KestSkin*.json whose bytes equal the input counts, so a total of one means
                // the user's bytes survive in exactly one place, neither lost nor duplicated.
                copies += bytes == c.bytes ? 1 : 0;
            }
            EXPECT_EQ (copies, 1);
        }
}

TEST (RefusedSkin, ASkinTheEditorWroteIsReplacedWithoutACopy)
{
    const OpenedEditor first ([] (const juce::File& skinFile) {
        skinFile.getSiblingFile ("KestSkin.backup.json").replaceWithText ("an older skin");
    });
    // Opened again, and again with a moved section written by another editor meanwhile.
    ProcessorRig rig;
    // Two openings of the same file. Before the second, a separate SkinLayout on that file changes
    // the lfo section's bounds.
    for (int opening = 0; opening < 2; ++opening)
    {
        if (opening == 1)
        {
            SkinLayout other (first.skinFile);
            other.setSectionBounds ("lfo", { 776, 384, 384, 152 });
        }
        const KestV2AudioProcessorEditor editor (rig.processor, first.skinFile.getFullPathName());
    }
    // Only two files remain: the skin file and the older backup, whose text is untouched. Neither
    // opening added a copy.
    EXPECT_EQ (first.folder.findChildFiles (juce::File::findFiles, false, "KestSkin*.json").size(), 2);
    EXPECT_EQ (first.folder.getChildFile ("KestSkin.backup.json").loadFileAsString(), "an older skin");
}
} // namespace
} // namespace kest::test
