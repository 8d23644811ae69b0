#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
juce::TooltipWindow* tooltipWindowOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* window = dynamic_cast<juce::TooltipWindow*> (child))
            return window;
    return nullptr;
}

void movePointerTo (juce::Point<int> screen)
{
    // A synchronous move waits for the pointer to move, so it must never start where the pointer already is.
    runXdotool ({ "mousemove", juce::String (screen.x + 1), juce::String (screen.y) });
    runXdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) });
}
} // namespace

// The real pointer, through the X server: over a button its tooltip shows; once the pointer has left the editor
// no tooltip window is left polling the mouse.
TEST (HoverTooltipsOnDisplay, TipsShowWhileThePointerIsOverTheEditorAndNothingPollsOnceItLeft)
{
    if (const auto why = whyNoXdotoolOnDisplay(); why.isNotEmpty())
        GTEST_SKIP() << why;
    EditorRig open;
    auto& editor = *open.editor;
    TestWindow window ("Kest tooltips", editor);
    ASSERT_TRUE (pumpUntil ([&] { return editor.isShowing(); }));
    pumpMessages (300);

    auto& next = editor.getNextPresetButton();
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    movePointerTo ((next.localPointToGlobal (next.getLocalBounds().getCentre()).toFloat() * scale).roundToInt());
    ASSERT_TRUE (pumpUntil ([&] { return tooltipWindowOf (editor) != nullptr && tooltipWindowOf (editor)->isVisible(); }, 5000))
        << "no tooltip over the next-preset button";

    const auto outside = (editor.getScreenBounds().getBottomRight().toFloat() * scale).roundToInt() + juce::Point<int> (40, 40);
    movePointerTo (outside);
    EXPECT_TRUE (pumpUntil ([&] { return tooltipWindowOf (editor) == nullptr; }, 3000)) << "a tooltip window outlived the hover";

    movePointerTo ((next.localPointToGlobal (next.getLocalBounds().getCentre()).toFloat() * scale).roundToInt());
    EXPECT_TRUE (pumpUntil ([&] { return tooltipWindowOf (editor) != nullptr && tooltipWindowOf (editor)->isVisible(); }, 5000))
        << "no tooltip after coming back";
}
} // namespace kest::test
