#include "editor/parameter_access.h"
#include "editor/parameter_attachments.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

namespace kest::test
{
TEST (ParameterAttachments, ASliderTakesTheParametersRangeAndValueAndWritesBack)
{
    ProcessorRig rig;
    auto& parameters = rig.processor.parameters;
    juce::Slider tempo;
    const auto attachment = makeTempoAttachment (parameters, tempo);
    ASSERT_NE (attachment, nullptr);

    const auto& range = parameters.getParameter ("standaloneTempo")->getNormalisableRange();
    EXPECT_DOUBLE_EQ (tempo.getMinimum(), range.start);
    EXPECT_DOUBLE_EQ (tempo.getMaximum(), range.end);
    EXPECT_DOUBLE_EQ (tempo.getValue(), 120.0);

    tempo.setValue (95.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (readPlainValue (parameters, "standaloneTempo"), 95.0f);
}

TEST (ParameterAttachments, AnUnknownIdLeavesTheControlUnbound)
{
    ProcessorRig rig;
    juce::Slider slider;
    slider.setRange (0.0, 10.0);
    slider.setValue (3.0);
    EXPECT_EQ (makeSliderAttachment (rig.processor.parameters, "noSuchParameter", slider), nullptr);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 10.0);
    EXPECT_DOUBLE_EQ (slider.getValue(), 3.0);
}

TEST (ParameterAttachments, TheSeriesSwitchFollowsFilterRouting)
{
    ProcessorRig rig;
    juce::TextButton series { "SERIES" };
    const auto attachment = makeSeriesButtonAttachment (rig.processor.parameters, series);
    ASSERT_NE (attachment, nullptr);
    rig.set ("filterRoutingSeries", 1.0f);
    pumpUntil ([&] { return series.getToggleState(); });
    EXPECT_TRUE (series.getToggleState());
}
} // namespace kest::test
