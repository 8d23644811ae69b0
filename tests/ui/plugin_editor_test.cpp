/*
 * Opens the plugin editor on a fresh processor and a skin file of its own, then checks what it
 * does through the saved skin, the processor's state tree, child bounds and transforms, and
 * painted snapshots. EditorFixture writes the default skin with one edit before open(), so the
 * edit has to be in place before the editor is built; each check then reads what that editor did.
 * The tests cover skin repair at opening, how the theme is read and stored, layout through the
 * canvas transform, the compact view and its tabs, and painting. Tests that need a real display or
 * a small screen skip themselves when there is none.
 */
#include "editor/plugin_editor.h"
#include "processor/state/state_upgrade.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

// The editor window as the host opens it: the skin it reads and repairs, the theme it opens in, the views it
// switches between, and what it paints.
namespace kest::test
{
namespace
{
using Rect = juce::Rectangle<int>;

// A processor and a skin file of its own for each test.
struct EditorFixture : ::testing::Test, SkinFolder
{
    // One processor per test. Its parameters.state holds the stored theme index, which a later
    // editor reads.
    ProcessorRig rig;

    // Each call builds a new editor on the same processor and skin path, so a test can open twice
    // and see what the first editor left behind. The caller owns the editor, and destroying it
    // closes it.
    std::unique_ptr<KestV2AudioProcessorEditor> open()
    {
        return std::make_unique<KestV2AudioProcessorEditor> (rig.processor, skinFile.getFullPathName());
    }

    // The default skin with one change made to its parsed form.
    void writeDefaultSkinWith (const std::function<void (juce::DynamicObject&)>& change) const
    {
        // If the parse gives no object, the ASSERT returns from this helper only, not from the
        // test.
        auto skin = juce::JSON::parse (getDefaultSkinJson());
        ASSERT_NE (skin.getDynamicObject(), nullptr);
        // The change works on the parsed object in place, and that same object is written out
        // below.
        change (*skin.getDynamicObject());
        skinFile.replaceWithText (juce::JSON::toString (skin, true));
    }

    // Reads the skin file as it is now on disk, not as it was written before opening.
    Rect savedSection (const juce::String& name) const { return rectIn (savedSkin()["sections"][juce::Identifier (name)]); }
};

// Sections sit under "sections" as rectangles keyed by section name, such as "matrix", "tracker"
// and "scope".
juce::DynamicObject& sectionsOf (juce::DynamicObject& skin) { return *skin.getProperty ("sections").getDynamicObject(); }

// Counts writes of one property on the tree's root.
struct PropertyWrites : juce::ValueTree::Listener
{
    juce::ValueTree tree;
    juce::Identifier property;
    int count = 0;

    // Starts listening at once, so every write from construction onward is counted.
    PropertyWrites (juce::ValueTree t, juce::Identifier p) : tree (t), property (p) { tree.addListener (this); }
    // Stops listening before the counter goes away, because the tree can outlive it.
    ~PropertyWrites() override { tree.removeListener (this); }
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
    {
        // Counts only a write to the watched root and the watched property; writes on child trees
        // or to other properties add 0.
        count += (changed == tree && id == property) ? 1 : 0;
    }
};
} // namespace

// ---- The skin at opening ----

TEST_F (EditorFixture, OpeningWithTheDefaultSkinRewritesItUnchangedInLayout)
{
    // An empty change still writes the default skin through the parse-and-write path, so `before`
    // is read from a real file on disk.
    writeDefaultSkinWith ([] (juce::DynamicObject&) {});
    const auto before = savedSkin();
    open();
    const auto after = savedSkin();
    // Only the layout is compared: three sections and canvasHeight. Other keys the editor writes
    // may differ.
    for (const auto* name : { "matrix", "tracker", "scope" })
        EXPECT_EQ (rectIn (after["sections"][name]), rectIn (before["sections"][name])) << name;
    EXPECT_EQ ((int) after["canvasHeight"], (int) before["canvasHeight"]);
}

TEST_F (EditorFixture, OpeningRepairsASkinThatLacksWhatTheEditorNeeds)
{
    // Each case is a name for the trace, one edit to the default skin, and a check on the file the
    // editor saved.
    struct Case
    {
        const char* what;
        std::function<void (juce::DynamicObject&)> change;
        std::function<void (EditorFixture&)> check;
    };
    const Case cases[] {
        { "a matrix 120 high grows to 184, its routes to at least 146",
          [] (juce::DynamicObject& skin) { sectionsOf (skin).setProperty ("matrix", rectVar ({ 24, 712, 528, 120 })); },
          [] (EditorFixture& f)
          {
              // Only the height changes, 120 → 184; x, y and width stay as they were given.
              EXPECT_EQ (f.savedSection ("matrix"), Rect (24, 712, 528, 184));
              EXPECT_GE (rectIn (f.savedSkin()["controls"]["matrix.routes"]).getHeight(), 146);
          } },
        { "no matrix and no tracker: the tracker goes 10 below the built-in matrix, on the grid",
          [] (juce::DynamicObject& skin)
          {
              // With both removed, the tracker is placed from the built-in matrix. The expected y
              // of 976 means that matrix ends at 966.
              sectionsOf (skin).removeProperty ("matrix");
              sectionsOf (skin).removeProperty ("tracker");
          },
          [] (EditorFixture& f) { EXPECT_EQ (f.savedSection ("tracker"), Rect (24, 976, 1136, 368)); } },
        { "no scope: 12 below the tracker at x 850, 306 x 104, stored on the grid",
          [] (juce::DynamicObject& skin) { sectionsOf (skin).removeProperty ("scope"); },
          [] (EditorFixture& f)
          {
              // Every expected number here is a multiple of 8: x 850 → 848, width 306 → 304,
              // height 104 stays.
              const auto scope = f.savedSection ("scope");
              EXPECT_EQ (scope.getX(), 848);
              EXPECT_EQ (scope.getWidth(), 304);
              EXPECT_EQ (scope.getHeight(), 104);
              // 1080 + 12 = 1092, and 1092 / 8 = 136.5, which rounds up to 137 × 8 = 1096.
              EXPECT_EQ (scope.getY(), 1096); // the tracker ends at 1080; 1092 lies halfway and rounds up
          } },
        { "a canvas shorter than the scope's bottom plus 24 is enlarged",
          [] (juce::DynamicObject& skin)
          {
              // The scope ends at 1200 + 104 = 1304, and adding 24 gives the expected canvasHeight
              // of 1328.
              skin.setProperty ("canvasHeight", 400);
              sectionsOf (skin).setProperty ("scope", rectVar ({ 848, 1200, 304, 104 }));
          },
          [] (EditorFixture& f) { EXPECT_EQ ((int) f.savedSkin()["canvasHeight"], 1328); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Empties the folder before each case, so neither a rewrite nor a kept copy from the
        // previous case is seen.
        clear();
        writeDefaultSkinWith (c.change);
        // The returned editor is a temporary, destroyed at the end of this statement. The check
        // therefore sees only what construction wrote.
        open();
        c.check (*this);
    }
}

TEST_F (EditorFixture, AVersion2SkinIsKeptAsideBeforeItIsReplaced)
{
    writeDefaultSkinWith ([] (juce::DynamicObject& skin) { skin.setProperty ("version", 2); });
    // The exact text on disk before opening, compared below byte for byte.
    const auto original = skinFile.loadFileAsString();
    open();
    // Looks only directly in the folder, and only at names matching KestSkin*.json.
    const auto copies = folder.findChildFiles (juce::File::findFiles, false, "KestSkin*.json");
    bool kept = false;
    for (const auto& copy : copies)
        kept |= copy != skinFile && copy.loadFileAsString() == original;
    EXPECT_TRUE (kept);
}

// ---- The theme at opening and when picked ----

TEST_F (EditorFixture, AnyStoredThemeOpensAValidThemeAndWritesNothing)
{
    struct Case
    {
        juce::var stored;
        int expectedIndex;
    };
    // No stored value, 7 and 1e300 all open index 2; -1 opens 0; 1 is kept as 1.
    const Case cases[] { { juce::var(), 2 }, { 7, 2 }, { -1, 0 }, { 1, 1 }, { 1.0e300, 2 } };
    // A ValueTree copy shares its data, so writes through `state` reach the processor's own state.
    auto state = rig.processor.parameters.state;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        if (c.stored.isVoid())
            state.removeProperty (stateIds::uiTheme, nullptr);
        else
            state.setProperty (stateIds::uiTheme, c.stored, nullptr);
        // Captured after the case's value is stored, so the final check shows that opening left it
        // as stored.
        const auto before = state.getProperty (stateIds::uiTheme);

        // Attached before the editor is built, so a write made during construction would be
        // counted.
        PropertyWrites writes (state, stateIds::uiTheme);
        auto editor = open();
        // Combo box ids are the theme index plus 1, because JUCE combo boxes keep id 0 for
        // "nothing selected".
        EXPECT_EQ (editor->getThemeBox().getSelectedId(), c.expectedIndex + 1);
        EXPECT_EQ (editor->getPalette().background.getARGB(), *builtInThemes[(size_t) c.expectedIndex].colours[0]);
        EXPECT_EQ (writes.count, 0);
        EXPECT_TRUE (state.getProperty (stateIds::uiTheme) == before);
    }
}

TEST_F (EditorFixture, APickedThemeIsAppliedAndWrittenOnce)
{
    auto editor = open();
    auto state = rig.processor.parameters.state;
    PropertyWrites writes (state, stateIds::uiTheme);

    // Id 2 is theme index 1. The synchronous notification makes the handler run before the next
    // line reads its effects.
    editor->getThemeBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (writes.count, 1);
    EXPECT_EQ ((int) state.getProperty (stateIds::uiTheme), 1);
    EXPECT_TRUE (editor->getPalette().isLight);
    // Every combo box of the editor takes the new theme's control colour, the theme box included.
    EXPECT_EQ (editor->getThemeBox().findColour (juce::ComboBox::backgroundColourId), editor->getPalette().control);

    // The next editor opens in the picked theme.
    editor.reset();
    // The first editor is destroyed before this one opens, so the theme can come only from the
    // stored state.
    editor = open();
    EXPECT_EQ (editor->getThemeBox().getSelectedId(), 2);
}

// Two instances in one host, each with its own theme: each editor draws in its own, whichever opened last and
// whichever changed theme last, down to its look-and-feel, its panels and its preset library.
TEST (TwoEditors, EachDrawsInTheThemeOfItsOwnInstance)
{
    // Each instance has its own skin folder and processor. Its theme is stored before the editor
    // is built, so that editor opens in it.
    struct Instance : SkinFolder
    {
        ProcessorRig rig;
        std::unique_ptr<KestV2AudioProcessorEditor> editor;

        explicit Instance (int theme)
        {
            storeThemeIndex (rig.processor.parameters.state, theme);
            editor = std::make_unique<KestV2AudioProcessorEditor> (rig.processor, skinFile.getFullPathName());
        }

    };
    // Row 1 lies just inside the outline, where the background gradient starts at the theme
    // background brightened by 0.035.
    const auto backgroundOf = [] (const juce::Image& image) { return image.getPixelAt (8, 1); };
    const auto themeBackground = [] (int theme) { return juce::Colour (*builtInThemes[(size_t) theme].colours[0]).brighter (0.035f); };

    Instance dark (0);
    // Taken before the second instance exists, so any state the two editors share would show as a
    // difference below.
    const auto darkAlone = snapshot (*dark.editor);
    Instance light (lightThemeIndex);

    EXPECT_EQ (compareImages (snapshot (*dark.editor), darkAlone).count, 0) << "the dark editor took the light theme";
    EXPECT_LE (colourDistance (backgroundOf (snapshot (*light.editor)), themeBackground (lightThemeIndex)), 1);

    // A theme change in one instance leaves the other as it was.
    const auto lightBefore = snapshot (*light.editor);
    // Id 3 is theme index 2, the theme the dark editor's background is checked against afterwards.
    dark.editor->getThemeBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (compareImages (snapshot (*light.editor), lightBefore).count, 0) << "the light editor followed the other's change";
    EXPECT_LE (colourDistance (backgroundOf (snapshot (*dark.editor)), themeBackground (2)), 1);

    // Each library lies on its own editor's surface, beside and under its lists.
    for (auto* instance : { &dark, &light })
    {
        // Opens the library in each editor in turn.
        instance->editor->togglePresetLibrary();
        auto* panel = findChildOfType<KestPresetLibraryPanel> (*instance->editor);
        ASSERT_NE (panel, nullptr);
        const auto image = snapshot (*panel);
        const auto surface = libraryColours (instance->editor->getPalette()).surface;
        // Sampled at the panel's left edge halfway down, and near the bottom-left corner.
        EXPECT_EQ (image.getPixelAt (6, image.getHeight() / 2), surface);
        EXPECT_EQ (image.getPixelAt (20, image.getHeight() - 16), surface);
    }
    EXPECT_NE (libraryColours (dark.editor->getPalette()).surface, libraryColours (light.editor->getPalette()).surface);
}

// ---- Layout ----

TEST_F (EditorFixture, TheTopBarSitsWhereTheDefaultSkinPutsItsCanvasEdge)
{
    writeDefaultSkinWith ([] (juce::DynamicObject&) {});
    auto editor = open();
    // At the canvas size of 1176 × 1096 the scale is 1, so the bounds below are the same in canvas
    // units and editor pixels.
    editor->setSize (1176, 1096);
    EXPECT_FLOAT_EQ (editor->getContentScale(), 1.0f);
    EXPECT_EQ (editor->getThemeBox().getBounds(), Rect (1034, 17, 118, 22));
    EXPECT_EQ (editor->getCompactButton().getBounds(), Rect (744, 17, 72, 22));
    EXPECT_FALSE (editor->getSynthTabButton().isVisible());
    EXPECT_EQ (editor->getOscillatorModuleBounds (0), Rect (32, 64, 432, 144));
}

// The filter-mode boxes are placed in editor pixels instead: their menus measure the box as it is on screen.
TEST_F (EditorFixture, EveryChildButTheResizerAndTheModeBoxesIsShownThroughTheCanvasTransform)
{
    auto editor = open();
    editor->setSize (1000, 600);
    for (auto* child : editor->getChildren())
    {
        // These three kinds keep the identity transform. Every other child shares the editor's
        // content transform.
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr || dynamic_cast<TooltipBubble*> (child) != nullptr
            || dynamic_cast<KestFilterModeSelector*> (child) != nullptr)
            EXPECT_TRUE (child->getTransform().isIdentity());
        else
            EXPECT_EQ (child->getTransform(), editor->getContentTransform()) << child->getName();
    }
    const auto module = editor->getFilterModuleBounds (0);
    // The mode box is given its canvas rectangle already scaled, so it needs no transform of its
    // own.
    EXPECT_EQ (editor->getSynthesisControls().filterModeSelectors[0].getBounds(),
               editor->scaleCanvasRect (editor->getControlBoundsInModule ("filter.mode", module)));
}

TEST_F (EditorFixture, AZeroSizedEditorKeepsAnInvertibleTransform)
{
    auto editor = open();
    // Even at zero size the scale stays at 0.01 or more, so the transform can still be inverted.
    editor->setSize (0, 0);
    EXPECT_GE (editor->getContentScale(), 0.01f);
    EXPECT_FALSE (editor->getContentTransform().isSingularity());
    editor->setSize (1, 1);
    EXPECT_GE (editor->getContentScale(), 0.01f);
    // The image is thrown away; the test is that painting at 1 × 1 completes.
    snapshot (*editor); // the smallest editor paints without asserting
}

TEST_F (EditorFixture, ASectionWidgetIsPlacedShownAndColouredByItsSection)
{
    writeDefaultSkinWith ([] (juce::DynamicObject&) {});
    auto editor = open();
    juce::Slider knob;
    juce::Component panel, grid;
    panel.addAndMakeVisible (knob);
    int relayouts = 0;
    // Places the panel in the "tracker" section, coloured by the palette's tracker member, and
    // counts its relayout calls.
    editor->addSectionWidget ({ &panel, "tracker", &ThemePalette::tracker, true, {}, [&relayouts] { ++relayouts; } });
    // The cross-FM grid lies in its own area of the "pm" section.
    auto* shown = editor.get();
    // The grid takes its bounds from the callback, not from the whole "pm" section. It captures
    // the raw editor pointer.
    editor->addSectionWidget ({ &grid, "pm", nullptr, false, [shown] { return shown->getPmMatrixBounds(); }, {} });
    // Called by hand so both widgets are placed before their bounds are read.
    editor->resized();

    EXPECT_EQ (panel.getBounds(), editor->getSectionBounds ("tracker"));
    EXPECT_EQ (grid.getBounds(), editor->getPmMatrixBounds());
    EXPECT_EQ (panel.getTransform(), editor->getContentTransform());

    editor->applyTheme (0, false);
    // The knob is a child of the panel, so the section colour reaches widgets inside the panel
    // too.
    EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId), editor->getPalette().tracker);

    struct View
    {
        bool compact;
        int tab;
        bool panelShown, gridShown;
    };
    // The tab is set before the mode. The first view is the one the editor is already in, so it
    // triggers no relayout.
    for (const auto& view : { View { false, 0, true, true }, View { true, 0, false, true }, View { true, 1, true, false } })
    {
        editor->setCompactTab (view.tab);
        editor->setCompactMode (view.compact);
        SCOPED_TRACE (juce::String (view.compact ? "compact tab " : "full, tab ") + juce::String (view.tab));
        EXPECT_EQ (panel.isVisible(), view.panelShown);
        EXPECT_EQ (grid.isVisible(), view.gridShown);
        EXPECT_EQ (panel.getBounds(), editor->getSectionBounds ("tracker"));
    }
    EXPECT_EQ (relayouts, 2); // once per change of view: compact, then the second tab
    editor->setCompactMode (false);
    // The panel and grid are declared after the editor, so they are destroyed before it. Detaching
    // them here stops the editor keeping children that no longer exist.
    editor->removeChildComponent (&panel);
    editor->removeChildComponent (&grid);
}

// ---- Compact view ----

TEST_F (EditorFixture, SwitchingTheViewTwiceSavesEachChoiceAndFlashes)
{
    auto editor = open();
    // The flash fades one step per tick; ticks are stepped here by hand, so no tick can land while the click
    // is pumped through and the flash is read exactly where the switch left it.
    editor->stopTimer();
    EXPECT_EQ (editor->getCompactButton().getButtonText(), "COMPACT");

    editor->getCompactButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return editor->isCompactView(); }));
    EXPECT_TRUE ((bool) savedSkin()["compactMode"]);
    // A switch starts the flash at 0.52, and each manual tick lowers it without taking it to zero.
    EXPECT_FLOAT_EQ (editor->getFlashAlpha(), 0.52f);
    editor->timerCallback();
    EXPECT_LT (editor->getFlashAlpha(), 0.52f);
    EXPECT_GT (editor->getFlashAlpha(), 0.0f);
    EXPECT_EQ (editor->getCompactButton().getButtonText(), "FULL UI");
    EXPECT_TRUE (editor->getSynthTabButton().isVisible());

    // A direct call, not a click, also flashes and saves the choice.
    editor->setCompactMode (false);
    EXPECT_FLOAT_EQ (editor->getFlashAlpha(), 0.52f);
    EXPECT_FALSE ((bool) savedSkin()["compactMode"]);
    EXPECT_EQ (editor->getCompactButton().getButtonText(), "COMPACT");
    EXPECT_FALSE (editor->getModArpTabButton().isVisible());
}

TEST_F (EditorFixture, ATabSwitchKeepsSizeAndLimitsAndTheSameTabDoesNothing)
{
    auto editor = open();
    editor->setCompactMode (true);
    const auto size = editor->getBounds();
    auto* constrainer = editor->getConstrainer();
    // The constrainer's limits and aspect ratio are recorded so the tab switch can be shown to
    // leave them all unchanged.
    const auto limits = std::make_tuple (constrainer->getMinimumWidth(), constrainer->getMinimumHeight(),
                                         constrainer->getMaximumWidth(), constrainer->getMaximumHeight(),
                                         constrainer->getFixedAspectRatio());

    editor->setCompactTab (1);
    EXPECT_EQ (editor->getBounds(), size);
    EXPECT_EQ (limits, std::make_tuple (constrainer->getMinimumWidth(), constrainer->getMinimumHeight(),
                                        constrainer->getMaximumWidth(), constrainer->getMaximumHeight(),
                                        constrainer->getFixedAspectRatio()));
    EXPECT_TRUE (editor->getModArpTabButton().getToggleState());
    EXPECT_FALSE (editor->getSynthTabButton().getToggleState());
    EXPECT_EQ ((int) savedSkin()["compactTab"], 1);

    // A click on the tab already shown changes nothing: no flash, no save, and the button stays lit.
    skinFile.deleteFile();
    editor->getModArpTabButton().triggerClick();
    // Gives any queued handling time to run before the file is checked.
    pumpMessages (30);
    EXPECT_FALSE (skinFile.exists());
    EXPECT_TRUE (editor->getModArpTabButton().getToggleState());
}

TEST_F (EditorFixture, ACompactCanvasWithoutWidthFallsBackTo1180By900)
{
    // A width of 0 makes the editor fall back to the built-in compact canvas.
    writeDefaultSkinWith ([] (juce::DynamicObject& skin) { skin.setProperty ("compactCanvasWidth", 0); });
    auto editor = open();
    editor->setCompactMode (true);
    EXPECT_EQ (editor->getCanvasBounds(), Rect (0, 0, 1180, 900));
    // The fixed aspect ratio follows the fallback canvas: 1180 / 900 ≈ 1.311.
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 1180.0 / 900.0);
}

TEST_F (EditorFixture, TheNextEditorReopensInTheViewAndTabLeft)
{
    {
        // The inner block destroys this editor before the second one opens, so only what it saved
        // can carry over.
        auto editor = open();
        editor->setCompactTab (1);
        editor->setCompactMode (true);
    }
    auto editor = open();
    EXPECT_TRUE (editor->isCompactView());
    EXPECT_EQ (editor->getCompactTab(), 1);
    EXPECT_EQ (editor->getCompactButton().getButtonText(), "FULL UI");
    EXPECT_TRUE (editor->getModArpTabButton().getToggleState());
    EXPECT_FALSE (editor->getSynthTabButton().getToggleState());
    EXPECT_TRUE (editor->getModArpTabButton().isVisible());
}

// ---- What it paints ----

TEST_F (EditorFixture, TheBackgroundRunsFromTheThemeBackgroundBrightenedToDarkened)
{
    auto editor = open();
    // Repainted once per built-in theme on the same editor, through applyTheme.
    for (int theme = 0; theme < themeCount; ++theme)
    {
        SCOPED_TRACE (themeName (theme));
        editor->applyTheme (theme, false);
        const auto image = snapshot (*editor);
        const auto background = editor->getPalette().background;
        // Rows 0 and h - 1 carry the outline; the gradient's ends lie just inside.
        const int x = 8, bottom = image.getHeight() - 2;
        EXPECT_LE (colourDistance (image.getPixelAt (x, 1), background.brighter (0.035f)), 1);
        EXPECT_LE (colourDistance (image.getPixelAt (x, bottom), background.darker (0.04f)), 1);
        // The top of the middle column matches the left sample, so the gradient does not run
        // across the width.
        EXPECT_LE (colourDistance (image.getPixelAt (image.getWidth() / 2, 1), background.brighter (0.035f)), 1);
    }
}

TEST_F (EditorFixture, TheTitleIsDrawnInTheSynthesisColour)
{
    auto editor = open();
    editor->setSize (1176, 1096);
    // More than 50 changed pixels inside the title box is taken to mean that the title follows the
    // synthesis colour.
    const auto probe = probePaletteColour (*editor, &ThemePalette::synthesis);
    const Rect titleBox (28, 13, 150, 28);
    EXPECT_GT (compareImages (probe.first.getClippedImage (titleBox), probe.second.getClippedImage (titleBox)).count, 50);
}

// ---- On a display ----

TEST_F (EditorFixture, EditorAttachedFollowsTwentyOpeningsAndClosingsOnDisplay)
{
    // Without a display the test skips, so it passes without checking anything.
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    auto& feed = rig.processor.displayFeed();
    for (int round = 0; round < 20; ++round)
    {
        // Built the way a host does it, through createEditor. The unique_ptr owns it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor.createEditor());
        {
            // The window sits in its own block so it closes before the editor is destroyed, since
            // it only refers to the editor.
            TestWindow window ("Kest V2 editor", *editor, true);
            pumpMessages (10);
            EXPECT_TRUE (feed.isEditorAttached());
            EXPECT_TRUE (editor->isShowing());
        }
        editor.reset();
        // The feed is detached once the editor is gone, in every one of the 20 rounds.
        EXPECT_FALSE (feed.isEditorAttached());
    }
}

TEST_F (EditorFixture, RealClicksSwitchViewAndTabOnDisplay)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    auto editor = open();
    TestWindow window ("Kest V2 editor", *editor, true);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing(); }));

    // The buttons are laid out in canvas units and shown scaled: the clicks land where the user sees them.
    auto clickCentre = [] (juce::Button& button) { xdotoolClick (button, button.getLocalBounds().getCentre()); };
    clickCentre (editor->getCompactButton());
    ASSERT_TRUE (pumpUntil ([&] { return editor->isCompactView(); }));
    // The compact canvas of 1176 × 664 gives an aspect ratio of about 1.771.
    EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1176.0 / 664.0, 0.01);

    // The tab button appears only after the switch has been laid out, so the click waits for it.
    ASSERT_TRUE (pumpUntil ([&] { return editor->getModArpTabButton().isShowing(); }));
    clickCentre (editor->getModArpTabButton());
    ASSERT_TRUE (pumpUntil ([&] { return editor->getCompactTab() == 1; }));
    EXPECT_TRUE (editor->getModArpTabButton().getToggleState());

    clickCentre (editor->getCompactButton());
    ASSERT_TRUE (pumpUntil ([&] { return ! editor->isCompactView(); }));
    EXPECT_FALSE (editor->getModArpTabButton().isVisible());
}

TEST_F (EditorFixture, OpensFittedToASmallScreenAndCompactShrinksItOnSmallScreen)
{
    if (! onSmallScreenRunner())
        GTEST_SKIP() << "needs the 1024 x 600 screen of tests/ui/small_screen.sh";
    writeDefaultSkinWith ([] (juce::DynamicObject&) {});
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 592);
    EXPECT_EQ (editor->getHeight(), 552);
    auto* constrainer = editor->getConstrainer();
    EXPECT_EQ (constrainer->getMinimumWidth(), 592);
    EXPECT_EQ (constrainer->getMinimumHeight(), 552);
    // 592 / 552 ≈ 1.072, which is within rounding of 1176 / 1096 ≈ 1.073.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1176.0 / 1096.0);

    TestWindow window ("Kest V2 editor", *editor, true);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing(); }));
    editor->setCompactMode (true);
    pumpMessages (50);
    EXPECT_EQ (editor->getWidth(), 976);
    // 976 / 551 ≈ 1.771, the same ratio as the compact canvas of 1176 × 664.
    EXPECT_EQ (editor->getHeight(), 551);
    EXPECT_LE (constrainer->getMinimumWidth(), 976);
    EXPECT_LE (constrainer->getMinimumHeight(), 551);
}

// The preset name button opens the library below it and closes it again; a preset chosen there (here through
// the switch the library calls) loads and its name shows on the button.
TEST_F (EditorFixture, TheNameButtonOpensTheLibraryAndASwitchShowsTheNewName)
{
    auto editor = open();
    const auto nameInCanvas = topBarBounds (TopBarItem::presetName, editor->getCanvasBounds().getWidth(), false);
    // The button's canvas centre is mapped through the content transform into editor pixels, where
    // the mouse clicks.
    const auto nameCentre = nameInCanvas.getCentre().toFloat().transformedBy (editor->getContentTransform());
    SyntheticMouse mouse (*editor);

    mouse.click (nameCentre);
    pumpMessages();
    ASSERT_TRUE (editor->isPresetLibraryShowing());

    // A second click at the same point closes the library it opened.
    mouse.click (nameCentre);
    pumpMessages();
    EXPECT_FALSE (editor->isPresetLibraryShowing());

    editor->switchToPreset ("Factory/Keys/Crystal Stage Piano");
    pumpMessages();
    EXPECT_EQ (rig.processor.presetManager.getCurrentPresetName(), "Factory/Keys/Crystal Stage Piano");
    EXPECT_EQ (editor->getDisplayedPresetName(), "Factory/Keys/Crystal Stage Piano");
    // The unsaved mark may clear later than the switch, so the check waits for it instead of
    // reading it once.
    EXPECT_TRUE (pumpUntil ([&] { return ! rig.processor.presetManager.hasUnsavedChanges(); }));
}
} // namespace kest::test
