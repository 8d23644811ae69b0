/*
 * The processor is checked here through its host-facing answers and bus rules, the table that
 * binds parameter pointers, the silence of inert parameters, its default state and the
 * editor-attached flag. Each test builds its own processor or rig and shares nothing with the
 * others. The inert-parameter test renders two rigs that differ only in their inert parameters and
 * compares the two outputs sample by sample.
 */
#include "processor/parameter_layout.h"
#include "processor/plugin_processor.h"
#include "tests/processor/processor_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace kest
{
namespace
{
TEST (Processor, AnswersTheHostAsASynth)
{
    KestV2AudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Kest V2");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.supportsMPE());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_TRUE (processor.hasEditor());
    // The processor exposes exactly as many parameters as the layout's numParameters.
    EXPECT_EQ (processor.getParameters().size(), numParameters);

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.parameters.state.getType().toString(), "KEST_STATE");
}

TEST (Processor, AcceptsOnlyAStereoMainOutput)
{
    KestV2AudioProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        juce::Array<Set> inputs, outputs;
        bool accepted;
    };
    // Only the output side decides: a stereo input bus next to a stereo output is still accepted,
    // while a mono, 5.1, missing or disabled main output is rejected.
    const Case cases[] = {
        { "stereo out", {}, { Set::stereo() }, true },
        { "stereo out with a stereo input", { Set::stereo() }, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, false },
        { "5.1 out", {}, { Set::create5point1() }, false },
        { "no output bus", {}, {}, false },
        { "disabled output", {}, { Set::disabled() }, false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

// The layout table is the one place that says which pointer is whose: bound through it, every slot of the record
// holds the value of the parameter whose row names that slot, no slot is left out or shared, and exactly the rows
// the table marks as inert (parameters without an audio-thread pointer) stay unbound, each with its reason.
TEST (Processor, TheTableBindsEveryPointerTheEngineReadsOnce)
{
    KestV2AudioProcessor processor;
    ParameterPointers pointers;
    // The returned lookup count must equal the number of pointer slots, so each slot is looked up
    // once.
    const int lookups = bindParameterPointers (pointers, [&] (const juce::String& id) { return processor.parameters.getRawParameterValue (id); });
    EXPECT_EQ (lookups, parameterPointerSlots);

    // The pointer record is read as a flat array of parameterPointerSlots RawParameter values, so
    // index i is the record's i-th pointer.
    const auto* slots = reinterpret_cast<const RawParameter*> (&pointers);
    std::set<RawParameter> distinct;
    for (int i = 0; i < parameterPointerSlots; ++i)
    {
        EXPECT_NE (slots[i], nullptr) << "slot " << i << " is bound by no row";
        distinct.insert (slots[i]);
    }
    // Duplicates collapse in the set: if two slots held the same parameter, the size would be
    // parameterPointerSlots - 1 and the check would fail.
    EXPECT_EQ (static_cast<int> (distinct.size()), parameterPointerSlots) << "two slots hold the same parameter";

    std::map<juce::String, InertReason> unbound;
    for (const auto& spec : parameterSpecs())
    {
        const juce::String id (spec.id);
        // The rule holds in both directions: a row has no pointer slot exactly when it carries an
        // inert reason.
        EXPECT_EQ (spec.pointerSlot < 0, spec.inert != InertReason::none) << id;
        if (spec.pointerSlot >= 0)
            EXPECT_EQ (slots[spec.pointerSlot], processor.parameters.getRawParameterValue (id)) << id;
        else
            unbound[id] = spec.inert;
    }

    // That makes 24 unbound rows: the four named here, four envelope loop switches and sixteen
    // modulation slot switches.
    std::map<juce::String, InertReason> expected { { "delay1_crossFeedback", InertReason::legacyCrossFeedback },
                                                   { "delay2_crossFeedback", InertReason::legacyCrossFeedback },
                                                   { "tracker_length", InertReason::trackerLength },
                                                   { "effectsOrder", InertReason::legacyEffectsOrder } };
    for (int n = 1; n <= 4; ++n)
        expected["env" + juce::String (n) + "_loopEnabled"] = InertReason::envelopeLoopSwitch;
    for (int n = 1; n <= 16; ++n)
        expected["mod" + juce::String (n) + "_enabled"] = InertReason::modulationSlotSwitch;
    EXPECT_EQ (unbound, expected);
}

// The inert parameters are saved like every other and change nothing audible.
TEST (Processor, InertParametersChangeNothingAudible)
{
    // Both delays, the tracker and one modulation slot are switched on so that inert parameters
    // next to these features have active audio paths they could touch.
    const auto render = [] (bool moveInert)
    {
        test::ProcessorRig rig;
        rig.set ("delay1_enabled", 1.0f);
        rig.set ("delay1_mix", 0.5f);
        rig.set ("delay2_enabled", 1.0f);
        rig.set ("delay2_mix", 0.5f);
        rig.set ("delay2_type", 1.0f);
        rig.set ("tracker_enabled", 1.0f);
        rig.setSlots ({ { 5, 5, 0.5f } }); // LFO 1 -> filter 1 cutoff
        if (moveInert)
            for (const auto& spec : parameterSpecs())
                if (spec.inert != InertReason::none)
                    rig.set (juce::String (spec.id), spec.kind == ParameterKind::Float ? spec.maxValue * 0.5f
                                                                                       : (spec.defaultValue > spec.minValue ? spec.minValue : spec.maxValue));
        // Key 57 is held for 20 blocks after the note-on block, then released for 20 more, giving
        // 42 blocks of 512 samples, or 21504 samples.
        rig.block (test::ProcessorRig::noteOn (57));
        rig.blocks (20);
        rig.block (test::ProcessorRig::noteOff (57));
        rig.blocks (20);
        return rig.left;
    };

    const auto plain = render (false);
    const auto moved = render (true);
    ASSERT_EQ (plain.size(), moved.size());
    // Exact equality, not a tolerance: both renders get identical input, so any difference must
    // come from the moved inert parameters.
    EXPECT_TRUE (plain == moved) << "an inert parameter changed the sound";
    float peak = 0.0f;
    for (const auto x : plain)
        peak = std::max (peak, std::abs (x));
    // The peak check rules out the two outputs matching only because both are silent.
    EXPECT_GT (peak, 0.01f);
}

TEST (Processor, DefaultStateHoldsEveryParameterAtItsDefault)
{
    KestV2AudioProcessor processor;
    const auto& state = processor.defaultParameterState();
    ASSERT_TRUE (state.isValid());
    EXPECT_EQ (state.getType().toString(), "KEST_STATE");

    int params = 0;
    for (const auto& child : state)
    {
        if (! child.hasType ("PARAM"))
            continue;
        ++params;
        const auto id = child.getProperty ("id").toString();
        const auto* spec = findParameterSpec (id.toStdString());
        ASSERT_NE (spec, nullptr) << id;
        // The default is passed through snapToLegalValue before the comparison, so a parameter
        // with steps or choices is compared at the legal value the state stores.
        const float expected = spec->snapToLegalValue (spec->defaultValue);
        EXPECT_NEAR ((float) child.getProperty ("value"), expected, 1e-6f) << id;
    }
    EXPECT_EQ (params, numParameters);
    // A freshly built processor's live parameter state must match its default state.
    EXPECT_TRUE (state.isEquivalentTo (processor.parameters.copyState()));
}

TEST (Processor, EditorMarksItselfAttachedWhileItExists)
{
    KestV2AudioProcessor processor;
    EXPECT_FALSE (processor.displayFeed().isEditorAttached());
    {
        // The editor lives only within this scope; destroying it at the closing brace must clear
        // the attached flag again.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (processor.displayFeed().isEditorAttached());
    }
    EXPECT_FALSE (processor.displayFeed().isEditorAttached());
}
} // namespace
} // namespace kest
