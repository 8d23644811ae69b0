#include "processor/parameter_layout.h"
#include "processor/plugin_processor.h"

#include <gtest/gtest.h>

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

TEST (Processor, CachesAPointerForEveryParameterTheEngineReads)
{
    KestV2AudioProcessor processor;
    std::set<juce::String> bound;
    ParameterPointers pointers;
    TrackerCellPointers cells {};
    int nulls = 0;
    const int count = bindParameterPointers (pointers, cells,
                                             [&] (const juce::String& id) { return processor.parameters.getRawParameterValue (id); },
                                             [&] (const juce::String& id, RawParameter p)
                                             {
                                                 bound.insert (id);
                                                 nulls += p == nullptr ? 1 : 0;
                                             });
    EXPECT_EQ (count, 735);
    EXPECT_EQ (nulls, 0);
    EXPECT_EQ ((int) bound.size(), 735) << "an identifier was looked up twice";

    // The parameters nothing reads at run time: the rest of the 759.
    std::set<juce::String> unbound;
    for (const auto& spec : parameterSpecs())
        if (bound.count (juce::String (spec.id)) == 0)
            unbound.insert (juce::String (spec.id));
    std::set<juce::String> expected { "delay1_crossFeedback", "delay2_crossFeedback", "tracker_length", "effectsOrder" };
    for (int n = 1; n <= 4; ++n)
        expected.insert ("env" + juce::String (n) + "_loopEnabled");
    for (int n = 1; n <= 16; ++n)
        expected.insert ("mod" + juce::String (n) + "_enabled");
    EXPECT_EQ (unbound, expected);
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
        const float expected = spec->snapToLegalValue (spec->defaultValue);
        EXPECT_NEAR ((float) child.getProperty ("value"), expected, 1e-6f) << id;
    }
    EXPECT_EQ (params, numParameters);
    EXPECT_TRUE (state.isEquivalentTo (processor.parameters.copyState()));
}

TEST (Processor, EditorMarksItselfAttachedWhileItExists)
{
    KestV2AudioProcessor processor;
    EXPECT_FALSE (processor.displayFeed().isEditorAttached());
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (processor.displayFeed().isEditorAttached());
    }
    EXPECT_FALSE (processor.displayFeed().isEditorAttached());
}
} // namespace
} // namespace kest
