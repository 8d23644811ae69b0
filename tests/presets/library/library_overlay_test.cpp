#include "presets/library/library_overlay.h"
#include "tests/presets/library/library_editor_stand_in.h"
#include "tests/presets/library/library_test_support.h"
#include "tests/ui/ui_harness.h"

namespace kest::test
{
namespace
{
// Builds a left-button press at a local point on the given component. That component is both the
// event and the originating component, the click count is 1 and both times are now, so
// pressHidesLibrary can be tested without a real mouse.
juce::MouseEvent pressOn (juce::Component& component, juce::Point<float> local)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, local, now, 1, false);
}

class LibraryOverlay : public LibraryFixture
{
protected:
    LibraryOverlay() { loadThemePalette (2); }

    PresetLibraryOverlay::DialogsFactory fakes()
    {
        // The log is captured by value, so every Dialogs the factory makes records into the same
        // shared log.
        return [l = log] { return std::unique_ptr<Dialogs> (std::make_unique<FakeDialogs> (l)); };
    }
};
} // namespace

TEST_F (LibraryOverlay, TogglingMakesThePanelOnceAndPlacesItBelowTheNameButton)
{
    EditorStandIn editor (manager, fakes());
    EXPECT_EQ (editor.overlay.getPanel(), nullptr);
    editor.overlay.toggle();
    auto* panel = editor.overlay.getPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_TRUE (panel->isAlwaysOnTop());
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (40, 40, 600, 380));
    editor.overlay.toggle();
    EXPECT_FALSE (panel->isVisible());
    editor.overlay.toggle();
    // The third toggle returns the same pointer: the panel is created once and only hidden or
    // shown afterwards.
    EXPECT_EQ (editor.overlay.getPanel(), panel);
}

TEST_F (LibraryOverlay, OnlyPressesOnTheEditorOutsideThePanelHideIt)
{
    EditorStandIn editor (manager, fakes());
    editor.overlay.toggle();
    auto& panel = *editor.overlay.getPanel();
    juce::Component menuWindow; // a popup menu or prompt: another window, not inside the editor
    struct Case
    {
        const char* name;
        juce::Component& pressed;
        juce::Point<float> at;
        bool hides;
    };
    // The panel sits at x 40 (see the bounds above). A press at x 39 on the editor is therefore
    // outside it and hides, while x 40 is already inside.
    const Case cases[] {
        { "editor background", editor, { 800, 300 }, true },
        { "another control", editor.otherControl, { 5, 5 }, true },
        { "the panel", panel, { 10, 10 }, false },
        { "a list in the panel", panel.getFolderList(), { 10, 10 }, false },
        { "the name button", editor.nameButton, { 5, 5 }, false },
        { "a menu window", menuWindow, { 5, 5 }, false },
        { "just left of the panel", editor, { 39, 100 }, true },
        { "the panel's first column", editor, { 40, 100 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pressHidesLibrary (editor, panel, &editor.nameButton, pressOn (c.pressed, c.at)), c.hides) << c.name;

    // A scaled editor: the panel as displayed counts.
    panel.setTransform (juce::AffineTransform::scale (0.5f));
    // Scaling by 0.5 about the origin shows the 40,40,600,380 panel at 20,20,300,190. So 20+299,
    // 20+189 is still its last pixel, and 20+301 lies past its right edge.
    EXPECT_FALSE (pressHidesLibrary (editor, panel, &editor.nameButton, pressOn (editor, { 20 + 299, 20 + 189 })));
    EXPECT_TRUE (pressHidesLibrary (editor, panel, &editor.nameButton, pressOn (editor, { 20 + 301, 20 + 100 })));

    panel.setVisible (false);
    // Once the panel is hidden, even a press on the bare editor background no longer counts as
    // hiding it.
    EXPECT_FALSE (pressHidesLibrary (editor, panel, &editor.nameButton, pressOn (editor, { 800, 300 })));
}

} // namespace kest::test
