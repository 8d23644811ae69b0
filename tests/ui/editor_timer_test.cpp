/*
 * Drives the editor's timer callback by hand, one call per tick, and checks what each call
 * changes. The compact-view flash is read back as progress and alpha after every tick. The
 * revision poll runs against a reader that counts its calls. An idle editor is watched through
 * listeners on its children, and an oversized window is watched for the single shrink that fits it
 * to its screen.
 */
#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The editor's tick: the fading flash after a change of view and the cadence of the preset poll.
namespace kest::test
{
namespace
{
struct EditorTimerTest : ::testing::Test, EditorRig
{
};
} // namespace

TEST_F (EditorTimerTest, TheFlashFadesInFiveTicksAndASecondSwitchRestartsIt)
{
    // About 150 ms at 30 ticks a second.
    const std::pair<float, float> table[] {
        { 0.217105f, 0.318721f }, { 0.434211f, 0.166461f }, { 0.651316f, 0.063222f }, { 0.868421f, 0.009003f }, { 1.0f, 0.0f },
    };
    // Entering the compact view starts the flash, so the very first tick already reads the first
    // row of the table.
    editor->setCompactMode (true);
    int tickNumber = 0;
    for (const auto& [progress, alpha] : table)
    {
        tick();
        ++tickNumber;
        EXPECT_NEAR (editor->getFlashProgress(), progress, 1.0e-5f) << tickNumber;
        EXPECT_NEAR (editor->getFlashAlpha(), alpha, 1.0e-5f) << tickNumber;
    }

    // The fade above has ended at progress 1; switching tabs restarts it, and two ticks bring it
    // to the second row again.
    editor->setCompactTab (1);
    tick (2);
    EXPECT_NEAR (editor->getFlashProgress(), table[1].first, 1.0e-5f);
    // A switch in mid-fade resets at once, before any tick: alpha goes back to its starting 0.52
    // and progress to 0.
    editor->setCompactTab (0);
    EXPECT_EQ (editor->getFlashAlpha(), 0.52f);
    EXPECT_EQ (editor->getFlashProgress(), 0.0f);
    tick (5);
    EXPECT_EQ (editor->getFlashAlpha(), 0.0f);
    EXPECT_EQ (editor->getFlashProgress(), 1.0f);
}

TEST (RevisionPoll, LooksOnTicksOneSevenAndThirteenAndAnswersOnlyWhenTheCounterMoved)
{
    RevisionPoll poll;
    std::int64_t revision = 5;
    int reads = 0;
    const auto read = [&] { ++reads; return revision; };
    std::vector<int> answered;
    // The revision moves at tick 9, between the looks at 7 and 13, so only the look at 13 sees the
    // change.
    for (int tick = 1; tick <= 19; ++tick)
    {
        if (tick == 9)
            ++revision;
        if (poll.tick (read))
            answered.push_back (tick);
    }
    EXPECT_EQ (reads, 4); // ticks 1, 7, 13, 19
    EXPECT_EQ (answered, (std::vector<int> { 1, 13 }));
}

TEST_F (EditorTimerTest, AnIdleTickTouchesNothing)
{
    // Three ticks first, so any settling on the opening ticks is not counted.
    tick (3);
    struct Counter : juce::ComponentListener
    {
        int moves = 0;
        void componentVisibilityChanged (juce::Component&) override { ++moves; }
        void componentMovedOrResized (juce::Component&, bool, bool) override { ++moves; }
    } counter;
    // Only direct children are watched, and only for visibility changes, moves and resizes.
    for (auto* child : editor->getChildren())
        child->addComponentListener (&counter);
    tick (20);
    for (auto* child : editor->getChildren())
        child->removeComponentListener (&counter);
    EXPECT_EQ (counter.moves, 0);
}

// A window opened larger than its screen shrinks once, on the sixth tick it is showing (about a fifth of a second); a window that fits is
// left alone.
TEST (EditorTimerOnDisplay, AWindowLargerThanTheScreenShrinksOnceOnTheSixthShowingTick)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    EditorRig open;
    auto& editor = *open.editor;
    editor.stopTimer();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // The limits are raised so the oversized size below is not clamped before the window opens.
    editor.setResizeLimits (100, 100, 8000, 8000);
    editor.setSize (display->userArea.getWidth() + 400, (int) ((display->userArea.getWidth() + 400) * 960.0 / 1176.0));
    const auto opened = editor.getBounds();
    TestWindow window ("Kest fit", editor, true);
    pumpMessages (100);
    open.tick (5);
    EXPECT_EQ (editor.getWidth(), opened.getWidth());
    open.tick();
    EXPECT_LT (editor.getWidth(), opened.getWidth());
    EXPECT_LE (editor.getHeight(), display->userArea.getHeight() - 48);
    const auto fitted = editor.getBounds();
    // A size chosen after the fit stays through 30 more ticks, since the shrink happens only once.
    editor.setSize (fitted.getWidth() + 40, fitted.getHeight() + 32);
    open.tick (30);
    EXPECT_EQ (editor.getWidth(), fitted.getWidth() + 40);
}
} // namespace kest::test
