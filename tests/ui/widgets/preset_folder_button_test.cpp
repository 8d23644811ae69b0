#include "editor/look_and_feel.h"
#include "editor/widgets/preset_folder_button.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

// The presets folder button draws a folder, not its text.
namespace kest::test
{
TEST (PresetFolderButton, DrawsAFolderOutlineInItsTextColour)
{
    loadThemePalette (2);
    KestLookAndFeel lookAndFeel;
    KestPresetFolderButton button;
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (22, 22);

    const auto probe = probeColour (button, [&button] (juce::Colour c) { button.setColour (juce::TextButton::textColourOffId, c); });
    // The outline runs from (5, 7) to (17, 16); a 1.1 wide stroke with its soft edge reaches one pixel beyond.
    const auto& area = probe.difference.bounds;
    EXPECT_GT (probe.difference.count, 30);
    EXPECT_GE (area.getX(), 4);
    EXPECT_LE (area.getRight(), 19);
    EXPECT_GE (area.getY(), 6);
    EXPECT_LE (area.getBottom(), 18);
    EXPECT_LE (area.getX(), 5);
    EXPECT_GE (area.getRight(), 17);
    // The box's inside stays clear: no text is drawn.
    int inside = 0;
    for (int y = 11; y < 14; ++y)
        for (int x = 8; x < 14; ++x)
            inside += colourDistance (probe.first.getPixelAt (x, y), probe.second.getPixelAt (x, y)) > 0 ? 1 : 0;
    EXPECT_EQ (inside, 0);
    button.setLookAndFeel (nullptr);
}

TEST (PresetFolderButton, OutlineScalesWithTheButtonAndCollapsesWhenTiny)
{
    const auto big = KestPresetFolderButton::folderOutline (22.0f, 22.0f).getBounds();
    EXPECT_EQ (big, juce::Rectangle<float> (5.0f, 7.0f, 12.0f, 9.0f));
    const auto tiny = KestPresetFolderButton::folderOutline (4.0f, 4.0f).getBounds();
    EXPECT_EQ (tiny, juce::Rectangle<float> (5.0f, 6.0f, 0.0f, 3.0f));
}
} // namespace kest::test
