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

TEST_F (EditorTimerTest, TheFlashFadesInTenTicksAndASecondSwitchRestartsIt)
{
    const std::pair<float, float> table[] {
        { 0.105f, 0.416533f }, { 0.21f, 0.324532f }, { 0.315f, 0.243997f }, { 0.42f, 0.174928f }, { 0.525f, 0.117325f },
        { 0.63f, 0.071188f },  { 0.735f, 0.036517f }, { 0.84f, 0.013312f },  { 0.945f, 0.001573f }, { 1.0f, 0.0f },
    };
    editor->setCompactMode (true);
    int tickNumber = 0;
    for (const auto& [progress, alpha] : table)
    {
        tick();
        ++tickNumber;
        EXPECT_NEAR (editor->getFlashProgress(), progress, 1.0e-5f) << tickNumber;
        EXPECT_NEAR (editor->getFlashAlpha(), alpha, 1.0e-5f) << tickNumber;
        if (tickNumber == 4)
        {
            editor->setCompactTab (1);
            EXPECT_EQ (editor->getFlashAlpha(), 0.52f);
            EXPECT_EQ (editor->getFlashProgress(), 0.0f);
            tickNumber = 0;
            break;
        }
    }
    tick (10);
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
    tick (3);
    struct Counter : juce::ComponentListener
    {
        int moves = 0;
        void componentVisibilityChanged (juce::Component&) override { ++moves; }
        void componentMovedOrResized (juce::Component&, bool, bool) override { ++moves; }
    } counter;
    for (auto* child : editor->getChildren())
        child->addComponentListener (&counter);
    tick (20);
    for (auto* child : editor->getChildren())
        child->removeComponentListener (&counter);
    EXPECT_EQ (counter.moves, 0);
}

// A window opened larger than its screen shrinks once, on the twelfth tick it is showing; a window that fits is
// left alone.
TEST (EditorTimerOnDisplay, AWindowLargerThanTheScreenShrinksOnceOnTheTwelfthShowingTick)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    EditorRig open;
    auto& editor = *open.editor;
    editor.stopTimer();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    editor.setResizeLimits (100, 100, 8000, 8000);
    editor.setSize (display->userArea.getWidth() + 400, (int) ((display->userArea.getWidth() + 400) * 960.0 / 1176.0));
    const auto opened = editor.getBounds();
    TestWindow window ("Kest fit", editor, true);
    pumpMessages (100);
    open.tick (11);
    EXPECT_EQ (editor.getWidth(), opened.getWidth());
    open.tick();
    EXPECT_LT (editor.getWidth(), opened.getWidth());
    EXPECT_LE (editor.getHeight(), display->userArea.getHeight() - 48);
    const auto fitted = editor.getBounds();
    editor.setSize (fitted.getWidth() + 40, fitted.getHeight() + 32);
    open.tick (30);
    EXPECT_EQ (editor.getWidth(), fitted.getWidth() + 40);
}
} // namespace kest::test
