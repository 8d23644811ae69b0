/*
 * Tests the parameter access helpers that write and read parameters in plain units. Writes snap to
 * the parameter's steps and range, send exactly one host notification and no gesture, and are
 * refused for unknown ids or values that are not finite. Reads of unknown ids, and truncated reads
 * of NaN, give 0.
 */
#include "editor/parameter_access.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <limits>

namespace kest::test
{
TEST (ParameterAccess, WritesSnapToLegalValuesAndNotifyTheHostWithoutGestures)
{
    ProcessorRig rig;
    auto& parameters = rig.processor.parameters;
    ParameterRecorder recorder (rig.processor);

    struct Case
    {
        const char* id;
        float written, read;
    };
    // Worked numbers: 2.6 snaps to the integer step 3, and -99 is held to the bottom of the range
    // at -4.
    const Case cases[] = {
        { "osc1_octave", 2.6f, 3.0f },   // integer steps
        { "osc1_octave", -99.0f, -4.0f }, // held to the range
        { "voiceMode", 1.0f, 1.0f },      // a choice by index
        { "amp_sustain", 0.25f, 0.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        recorder.clear();
        EXPECT_TRUE (writePlainValue (parameters, c.id, c.written));
        EXPECT_NEAR (readPlainValue (parameters, c.id), c.read, 1e-4f);
        // Exactly one host write per call, with no begin or end gesture around it.
        ASSERT_EQ (recorder.writes().size(), 1u);
        EXPECT_EQ (recorder.writes().front().id, c.id);
        EXPECT_TRUE (recorder.gestures().empty());
    }
}

TEST (ParameterAccess, UnknownIdsAndNonFiniteValuesAreDropped)
{
    ProcessorRig rig;
    auto& parameters = rig.processor.parameters;
    ParameterRecorder recorder (rig.processor);
    const float before = readPlainValue (parameters, "amp_sustain");

    EXPECT_FALSE (writePlainValue (parameters, "no_such_parameter", 1.0f));
    // An empty id is refused like any other unknown id.
    EXPECT_FALSE (writePlainValue (parameters, "", 1.0f));
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
        EXPECT_FALSE (writePlainValue (parameters, "amp_sustain", bad));

    EXPECT_TRUE (recorder.writes().empty());
    EXPECT_EQ (readPlainValue (parameters, "amp_sustain"), before);
    // Reading an unknown id gives 0 rather than failing.
    EXPECT_EQ (readPlainValue (parameters, "no_such_parameter"), 0.0f);

    // Normalised writes (the pads and the step drawing) drop what is not finite the same way, and hold the rest to 0..1.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        EXPECT_FALSE (writeNormalisedValue (parameters, "xyFm1", bad));
    EXPECT_FALSE (writeNormalisedValue (parameters, "no_such_parameter", 0.5f));
    EXPECT_TRUE (recorder.writes().empty());
    // A normalised 7 is accepted and held to 1, the top of the range, which reads back as 8 in
    // plain units.
    EXPECT_TRUE (writeNormalisedValue (parameters, "xyFm1", 7.0f));
    EXPECT_EQ (readPlainValue (parameters, "xyFm1"), 8.0f);
}

TEST (ParameterAccess, WholeNumbersReadWhatIsNotANumberAsZero)
{
    ProcessorRig rig;
    auto& parameters = rig.processor.parameters;
    rig.set ("lfo2_division", 6.0f);
    EXPECT_EQ (readTruncatedValue (parameters, "lfo2_division"), 6);
    rig.set ("osc1_octave", -3.0f);
    EXPECT_EQ (readTruncatedValue (parameters, "osc1_octave"), -3);
    // NaN is written straight through setValue to test the read side.
    parameters.getParameter ("amp_sustain")->setValue (std::numeric_limits<float>::quiet_NaN());
    // Reading NaN as a whole number gives 0.
    EXPECT_EQ (readTruncatedValue (parameters, "amp_sustain"), 0);
    EXPECT_EQ (readTruncatedValue (parameters, "no_such_parameter"), 0);
}
} // namespace kest::test
