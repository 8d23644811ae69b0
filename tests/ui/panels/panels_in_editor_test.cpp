#include "editor/plugin_editor.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

// Both panels inside the editor on a real display, driven by the X server's own pointer: what a user of the
// standalone program does to them reaches the sound's parameters.
namespace kest::test
{
namespace
{
template <typename PanelType>
PanelType* findPanel (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* panel = dynamic_cast<PanelType*> (child))
            return panel;
    return nullptr;
}

juce::Point<int> onScreen (juce::Component& component, juce::Point<float> local)
{
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    return (component.localPointToGlobal (local) * scale).roundToInt();
}

// Presses at `from`, moves in steps and releases at `to`, through the X server.
void xdotoolDrag (juce::Component& component, juce::Point<float> from, juce::Point<float> to, int steps = 10)
{
    const auto start = onScreen (component, from);
    runXdotool ({ "mousemove", "--sync", juce::String (start.x), juce::String (start.y) });
    pumpMessages (50);
    runXdotool ({ "mousedown", "1" });
    pumpMessages (50);
    for (int i = 1; i <= steps; ++i)
    {
        const auto at = onScreen (component, from + (to - from) * ((float) i / (float) steps));
        runXdotool ({ "mousemove", "--sync", juce::String (at.x), juce::String (at.y) });
        pumpMessages (20);
    }
    runXdotool ({ "mouseup", "1" });
    pumpMessages (100);
}

struct PanelsInEditor : ::testing::Test, SkinFolder
{
    ProcessorRig rig;
    float value (const juce::String& id) const { return rig.processor.parameters.getRawParameterValue (id)->load(); }
};
} // namespace

TEST_F (PanelsInEditor, RealPointerEditsEffectsAndEnvelopeOnDisplay)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    KestV2AudioProcessorEditor editor (rig.processor, skinFile.getFullPathName());
    TestWindow window ("Kest V2 editor", editor, true);
    ASSERT_TRUE (pumpUntil ([&] { return editor.isShowing(); }));
    auto* effects = findPanel<KestEffectsPanel> (editor);
    auto* envelope = findPanel<KestEnvelopePanel> (editor);
    ASSERT_NE (effects, nullptr);
    ASSERT_NE (envelope, nullptr);
    ASSERT_TRUE (effects->isShowing());
    ASSERT_TRUE (envelope->isShowing());
    ParameterRecorder recorder (rig.processor);

    // "CR" dragged in front of "E1".
    xdotoolDrag (*effects, effects->getOrderChipArea (2).getCentre(), effects->getOrderChipArea (0).getCentre().translated (-8.0f, 0.0f));
    EXPECT_EQ (effects->getEffectOrder(), (std::array<int, 4> { 2, 0, 1, 3 }));
    EXPECT_EQ (value ("effectsOrder1"), 2.0f);
    EXPECT_EQ (recorder.openGestures ("effectsOrder1"), 0);

    // SYNC on the first slot: its division takes the time slider's place.
    auto& sync = effects->getSyncButton (0);
    xdotoolClick (sync, sync.getLocalBounds().getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return effects->getDivisionSlider (0).isVisible(); }));
    EXPECT_EQ (value ("delay1_sync"), 1.0f);
    EXPECT_FALSE (effects->getEffectSlider (0, KestEffectsPanel::timeSlider).isVisible());

    // The second equaliser band pulled up.
    const auto point = effects->eqPoint (1);
    xdotoolDrag (*effects, point, point.translated (0.0f, -20.0f));
    EXPECT_GT (value ("eq2_gain"), 3.0f);
    EXPECT_EQ (recorder.openGestures ("eq2_frequency"), 0);

    // Envelope 2 chosen, its third point dragged up to the top.
    auto& env2 = envelope->getEnvelopeButton (1);
    xdotoolClick (env2, env2.getLocalBounds().getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return envelope->getSelectedEnvelope() == 1; }));
    const auto geometry = envelope->geometry();
    xdotoolDrag (*envelope, geometry.points[2], { geometry.points[2].x, geometry.graph.getY() - 10.0f });
    EXPECT_EQ (value ("env2_stage3_level"), 1.0f);
    EXPECT_EQ (value ("env1_stage3_level"), rig.processor.parameters.getParameter ("env1_stage3_level")->convertFrom0to1 (
                                                 rig.processor.parameters.getParameter ("env1_stage3_level")->getDefaultValue()));
}
} // namespace kest::test
