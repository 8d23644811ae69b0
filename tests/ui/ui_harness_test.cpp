#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

// The harness against plain framework widgets and a real processor: if these fail, editor tests built on the
// harness would pass or fail for the wrong reasons.
namespace kest::test
{
namespace
{
struct ScaledPanel : juce::Component
{
    juce::TextButton button { "SAVE" };
    juce::TextEditor editor;
    int clicks = 0;

    ScaledPanel()
    {
        setSize (400, 300);
        button.setBounds (100, 50, 80, 30);
        editor.setBounds (100, 150, 160, 30);
        button.onClick = [this] { ++clicks; };
        addAndMakeVisible (button);
        addAndMakeVisible (editor);
        // The editor shows its canvas through a transform; events must find children through it too.
        button.setTransform (juce::AffineTransform::scale (0.5f).translated (50.0f, 25.0f));
    }
};
} // namespace

TEST (UiHarness, MouseClickReachesTheChildUnderThePointThroughItsTransform)
{
    ScaledPanel panel;
    SyntheticMouse mouse (panel);
    // The button covers (100, 50)-(180, 80) in its own frame, shown halved and moved: (100, 50)-(140, 65).
    mouse.click ({ 120.0f, 57.0f });
    EXPECT_EQ (panel.clicks, 1);
    EXPECT_EQ (mouse.lastTarget(), &panel.button);

    mouse.click ({ 170.0f, 75.0f }); // where the button would be without the transform
    EXPECT_EQ (panel.clicks, 1);
}

TEST (UiHarness, PointerMovesEnterAndLeaveAndWheelAndDoubleClickArrive)
{
    struct Pad : juce::Component
    {
        juce::StringArray events;
        void mouseEnter (const juce::MouseEvent&) override { events.add ("enter"); }
        void mouseExit (const juce::MouseEvent&) override { events.add ("exit"); }
        void mouseMove (const juce::MouseEvent& e) override { events.add ("move " + e.position.toString()); }
        void mouseDoubleClick (const juce::MouseEvent&) override { events.add ("double"); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override
        {
            events.add ("wheel " + juce::String (wheel.deltaY));
        }
    };
    juce::Component root;
    Pad left, right;
    root.setSize (200, 100);
    left.setBounds (0, 0, 100, 100);
    right.setBounds (100, 0, 100, 100);
    root.addAndMakeVisible (left);
    root.addAndMakeVisible (right);

    SyntheticMouse mouse (root);
    mouse.move ({ 10.0f, 20.0f });
    mouse.move ({ 150.0f, 20.0f });
    mouse.wheel ({ 150.0f, 20.0f }, 0.25f);
    mouse.doubleClick ({ 150.0f, 20.0f });
    EXPECT_EQ (left.events.joinIntoString (", "), "enter, move 10, 20, exit");
    EXPECT_EQ (right.events.joinIntoString (", "), "enter, move 50, 20, wheel 0.25, double");
}

TEST (UiHarness, KeysWithTextCharactersTypeAndBareKeyCodesDoNot)
{
    ScaledPanel panel;
    typeText (panel.editor, "Kest 2");
    EXPECT_EQ (panel.editor.getText(), "Kest 2");
    pressKey (panel.editor, 'q');
    EXPECT_EQ (panel.editor.getText(), "Kest 2");
    EXPECT_TRUE (pressKey (panel.editor, juce::KeyPress::backspaceKey));
    EXPECT_EQ (panel.editor.getText(), "Kest ");
}

TEST (UiHarness, RecorderSeesADragOnAnAttachedSliderAsOneGestureOfWrites)
{
    ProcessorRig rig;
    ParameterRecorder recorder (rig.processor);
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 200, 20);
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (rig.processor.parameters, "amp_sustain", slider);

    SyntheticMouse mouse (slider);
    mouse.drag ({ 20.0f, 10.0f }, { 180.0f, 10.0f });
    const auto writes = recorder.writesTo ("amp_sustain");
    ASSERT_FALSE (writes.empty());
    EXPECT_GT (writes.back().normalisedValue, 0.7f);
    EXPECT_EQ (recorder.openGestures ("amp_sustain"), 0);
    ASSERT_EQ (recorder.gestures().size(), 2u);
    EXPECT_TRUE (recorder.gestures().front().starting);
    EXPECT_TRUE (recorder.writesTo ("amp_attack").empty());
}

TEST (UiHarness, PumpRunsQueuedWorkAndSnapshotsShowPaintedPixels)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (pumpUntil ([&] { return ran; }));

    juce::Label label;
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    label.setSize (20, 10);
    const auto image = snapshot (label, 2.0f);
    EXPECT_EQ (image.getWidth(), 40);
    EXPECT_EQ (colourDistance (image.getPixelAt (39, 19), juce::Colours::red), 0);
    EXPECT_FALSE (areaDiffersFrom (image, image.getBounds(), juce::Colours::red));
}

// The real X11 path: a window on the display, the pointer and keys moved by xdotool.
TEST (UiHarnessOnDisplay, XdotoolClicksAndTypesIntoARealWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    if (runXdotool ({ "version" }) != 0)
        GTEST_SKIP() << "xdotool missing (tools/setup.sh installs it)";

    ScaledPanel panel;
    panel.button.setTransform ({});
    TestWindow window ("Kest harness", panel);
    xdotoolClick (panel, { 140, 65 });
    EXPECT_TRUE (pumpUntil ([&] { return panel.clicks == 1; }));

    xdotoolClick (panel, { 180, 165 });
    EXPECT_TRUE (pumpUntil ([&] { return panel.editor.hasKeyboardFocus (false); }));
    xdotoolKey ("k");
    EXPECT_TRUE (pumpUntil ([&] { return panel.editor.getText() == "k"; })) << panel.editor.getText();
}
} // namespace kest::test

namespace kest::test
{
// The runner of the small-screen tests hands them the screen they are written for; JUCE 7 on Linux takes the
// whole screen as its user area.
TEST (UiHarnessOnSmallScreen, TheScreenIs1024By600)
{
    if (! onSmallScreenRunner())
        GTEST_SKIP() << "runs under tests/ui/small_screen.sh";
    ASSERT_TRUE (hasDisplay());
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto scale = display->scale;
    EXPECT_EQ ((display->totalArea.toDouble() * scale).toNearestInt(), juce::Rectangle<int> (0, 0, 1024, 600));
    EXPECT_EQ (display->userArea, display->totalArea);
}
} // namespace kest::test
