#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
const TooltipBubble* bubbleOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* bubble = dynamic_cast<TooltipBubble*> (child))
            return bubble;
    return nullptr;
}

bool tipShows (juce::Component& editor, const juce::String& tip)
{
    const auto* bubble = bubbleOf (editor);
    return bubble != nullptr && bubble->isVisible() && bubble->getTip() == tip;
}

// Timers the framework's tooltip window would run while it exists; the editor must run none of them at rest.
bool anyTooltipWindow()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (dynamic_cast<juce::TooltipWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            return true;
    return false;
}

void movePointerTo (juce::Point<int> screen)
{
    // A synchronous move waits for the pointer to move, so it must never start where the pointer already is.
    runXdotool ({ "mousemove", juce::String (screen.x + 1), juce::String (screen.y) });
    runXdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) });
}
} // namespace

// The real pointer, through the X server: over a button its tooltip shows; once the pointer has left the editor
// the tip is gone, and a pointer at rest leaves no timer running.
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
    const auto tip = next.getTooltip();
    ASSERT_TRUE (tip.isNotEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return tipShows (editor, tip); }, 5000)) << "no tooltip over the next-preset button";
    const auto* bubble = bubbleOf (editor);
    EXPECT_TRUE (editor.getLocalBounds().contains (bubble->getBounds())) << "the tip lies outside the editor";
    EXPECT_FALSE (anyTooltipWindow());
    EXPECT_FALSE (editor.getTooltips().isWaiting()) << "a tip on show keeps a timer running";

    const auto outside = (editor.getScreenBounds().getBottomRight().toFloat() * scale).roundToInt() + juce::Point<int> (40, 40);
    movePointerTo (outside);
    EXPECT_TRUE (pumpUntil ([&] { return ! bubble->isVisible(); }, 3000)) << "the tip outlived the hover";
    EXPECT_FALSE (editor.getTooltips().isWaiting());

    movePointerTo ((next.localPointToGlobal (next.getLocalBounds().getCentre()).toFloat() * scale).roundToInt());
    EXPECT_TRUE (pumpUntil ([&] { return tipShows (editor, tip); }, 5000)) << "no tooltip after coming back";

    // A click puts the tip away, and it stays away while the pointer rests where it clicked.
    runXdotool ({ "click", "1" });
    EXPECT_TRUE (pumpUntil ([&] { return ! bubble->isVisible(); }, 3000)) << "the tip outlived a click";
    pumpMessages (HoverTooltips::delayMs + 500);
    EXPECT_FALSE (bubble->isVisible()) << "the tip came back under a pointer that has not moved since its click";
}
} // namespace kest::test
