/*
 * Pins the plug-in's parameter layout to a golden table and checks that three views of it agree:
 * the host list that a LayoutHost's value tree builds from createParameterLayout, the plain
 * descriptions from parameterSpecs, and the golden rows. Most tests build a fresh LayoutHost,
 * reach parameters by index or id, and compare kinds, ranges, skews, defaults, choice texts and
 * flags. Other tests push values in through host writes and through restored state to check
 * snapping, clamping, value texts and a save-and-restore round trip. The id builder must compose
 * every numbered id of the table, and the shared choice lists are checked for their sizes and for
 * the entries in which they differ.
 */
#include "tests/support/golden_parameters.h"
#include "processor/choice_lists.h"
#include "processor/parameter_layout.h"
#include "processor/state/parameter_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef KEST_TEST_DATA_DIR
#error "KEST_TEST_DATA_DIR must name the folder that holds parameters.csv"
#endif

namespace kest
{
namespace
{

using GoldenRow = test::GoldenParameter;
// Every test that compares against the table reads its rows through this. Each row carries an
// index, id, kind, caption, label, range, step, skew, default and choice text.
const std::vector<GoldenRow>& goldenRows() { return test::goldenParameters(); }

// The smallest processor that owns a parameter tree built from the layout, as the plug-in does.
class LayoutHost final : public juce::AudioProcessor
{
public:
    // No buses are declared. The tree is built with this processor and a null undo manager, under
    // the root type "KEST_STATE", so the layout's parameters join the processor in layout order.
    // That order is what the index checks below rely on.
    LayoutHost() : juce::AudioProcessor (BusesProperties()), tree (*this, nullptr, "KEST_STATE", createParameterLayout()) {}

    // This and the overrides that follow only satisfy the abstract base. Nothing processes audio,
    // and the processor's own state methods do nothing, so state is moved through the tree
    // directly.
    const juce::String getName() const override { return "LayoutHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Throws with the id in the message instead of returning null. A misspelt id in a case table
    // then shows up in gtest's report of the uncaught exception, rather than as a dereference of
    // null.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = tree.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);
        return *p;
    }

    // The value the tree's raw pointer hands the engine. At construction the tree derives it from the
    // normalised default, so it can sit a float rounding away from the listed default.
    float raw (const char* id) { return tree.getRawParameterValue (id)->load(); }

    // The parameter's own stored value, which holds the default exactly as created.
    float stored (const char* id)
    {
        // Tries the four concrete kinds in turn. An int is widened to float, a bool becomes 1 or
        // 0, and a choice gives its index. Any other kind returns a fixed sentinel, so a
        // comparison against a listed default shows the mismatch.
        auto* p = &parameter (id);
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
            return f->get();
        if (auto* i = dynamic_cast<juce::AudioParameterInt*> (p))
            return static_cast<float> (i->get());
        if (auto* b = dynamic_cast<juce::AudioParameterBool*> (p))
            return b->get() ? 1.0f : 0.0f;
        if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (p))
            return static_cast<float> (c->getIndex());
        return -12345.0f;
    }

    // Goes through the normalised form a host automates with. The plain value is first mapped into
    // 0 to 1 by the parameter's own range, and the parameter maps it back. The tests below then
    // read the snapped and clamped result through raw().
    void setFromHost (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    // Edits a copy of the tree's state and hands it back through replaceState, which is the road a
    // restored host state takes. The plain value is written into the "value" property of the child
    // whose "id" matches. The function returns void because ASSERT_TRUE may only be used in void
    // functions.
    void setFromRestoredState (const char* id, float plainValue)
    {
        auto state = tree.copyState();
        auto param = state.getChildWithProperty ("id", id);
        ASSERT_TRUE (param.isValid());
        param.setProperty ("value", plainValue, nullptr);
        tree.replaceState (state);
    }

    // Left public so that tests can copy, serialise and replace its state directly. It is declared
    // after the base class, so it is built once the processor exists.
    juce::AudioProcessorValueTreeState tree;
};

// Maps the parameter's dynamic type to the same spelling the golden table's kind column uses. A
// null pointer, or a kind outside the four, gives "unknown", and no table kind is spelled that
// way.
std::string kindOf (juce::AudioProcessorParameter* p)
{
    if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)
        return "float";
    if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr)
        return "int";
    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        return "bool";
    if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
        return "choice";
    return "unknown";
}

// Gives the enum the same spellings as kindOf, so that the descriptions and the host parameters
// are held to one column. The trailing return covers values outside the enumerators.
const char* kindName (ParameterKind kind)
{
    switch (kind)
    {
        case ParameterKind::Float:  return "float";
        case ParameterKind::Int:    return "int";
        case ParameterKind::Bool:   return "bool";
        case ParameterKind::Choice: return "choice";
    }
    return "unknown";
}

// Only the three ranges built from a centre value carry a skew the golden table rounds; the framework
// computes it in float.
constexpr double skewTolerance = 1e-6;

// Both sizes are asserted first, so that params[row.index] stays in range for every row.
TEST (ParameterLayout, HostListMatchesTheGoldenTableRowByRow)
{
    const auto& golden = goldenRows();
    ASSERT_EQ (golden.size(), 759u);

    LayoutHost host;
    const auto& params = host.getParameters();
    ASSERT_EQ (params.size(), 759);

    for (const auto& row : golden)
    {
        SCOPED_TRACE ("index " + std::to_string (row.index) + " " + row.id);
        // A null here means the entry at this index is not a ranged parameter, and the range
        // checks below cannot run.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[row.index]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterIndex(), row.index);
        EXPECT_EQ (p->getParameterID().toStdString(), row.id);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_EQ (kindOf (p), row.kind);
        EXPECT_EQ (p->getName (1024).toStdString(), row.caption);
        EXPECT_EQ (p->getLabel().toStdString(), row.label);

        const auto& range = p->getNormalisableRange();
        // The table holds doubles. Start, end and interval are narrowed to float and compared
        // exactly, because the layout creates them from those same values.
        EXPECT_EQ (range.start, static_cast<float> (row.minValue));
        EXPECT_EQ (range.end, static_cast<float> (row.maxValue));
        EXPECT_EQ (range.interval, static_cast<float> (row.step));
        EXPECT_NEAR (range.skew, row.skew, skewTolerance);
        EXPECT_FALSE (range.symmetricSkew);

        // Defaults are created exactly as listed, even where one sits between steps; what the tree (and
        // so the engine and the host) reads is that default on the step grid.
        EXPECT_EQ (host.stored (row.id.c_str()), static_cast<float> (row.defaultValue));
        // Rounds the default onto the step grid counted from the minimum. For example, with
        // minimum 0, step 0.01 and default 0.707, round(70.7) = 71 gives 0.71, as the resonance
        // check further down expects. A step of 0 means a continuous range, so the default stands
        // as listed.
        const double onGrid = row.step > 0.0 ? row.minValue + row.step * std::round ((row.defaultValue - row.minValue) / row.step)
                                             : row.defaultValue;
        // The tolerance is 1e-6 absolute up to a maximum of 1, and relative above that. For
        // example, a maximum of 20000 allows 0.02.
        EXPECT_NEAR (host.raw (row.id.c_str()), onGrid, 1e-6 * std::max (1.0, std::abs (row.maxValue)));

        // Stays empty for every kind but choice, so those rows must carry an empty choice text.
        std::string choices;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            choices = choice->choices.joinIntoString ("|").toStdString();
        EXPECT_EQ (choices, row.choicesText);

        // Every parameter must be automatable, not a meta parameter, not inverted, and in the
        // generic category.
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

// The descriptions are indexed by row index, so each spec's own index must equal its position.
// parameterIndex must also map each id back to that same index.
TEST (ParameterLayout, PlainDescriptionsMatchTheGoldenTable)
{
    const auto& golden = goldenRows();
    const auto& specs = parameterSpecs();
    ASSERT_EQ (specs.size(), golden.size());

    for (const auto& row : golden)
    {
        SCOPED_TRACE ("index " + std::to_string (row.index) + " " + row.id);
        const auto& spec = specs[static_cast<size_t> (row.index)];
        EXPECT_EQ (spec.index, row.index);
        EXPECT_EQ (spec.id, row.id);
        EXPECT_EQ (kindName (spec.kind), row.kind);
        EXPECT_EQ (spec.caption, row.caption);
        EXPECT_EQ (spec.label, row.label);
        EXPECT_EQ (spec.minValue, static_cast<float> (row.minValue));
        EXPECT_EQ (spec.maxValue, static_cast<float> (row.maxValue));
        EXPECT_EQ (spec.step, static_cast<float> (row.step));
        EXPECT_NEAR (spec.skew, row.skew, skewTolerance);
        EXPECT_EQ (spec.defaultValue, static_cast<float> (row.defaultValue));
        // The choice list is joined with "|", the same separator the table's choice text uses.
        EXPECT_EQ (toStringArray (spec.choices).joinIntoString ("|").toStdString(), row.choicesText);
        EXPECT_EQ (parameterIndex (row.id), row.index);
    }
}

// The four kind counts add up to 302 + 273 + 59 + 125 = 759. Together with a map size of 4, this
// means no parameter fell to "unknown", and a set of 759 ids means no id repeats.
TEST (ParameterLayout, CountsKindsAndUniqueIdentifiers)
{
    LayoutHost host;
    std::map<std::string, int> kinds;
    std::set<std::string> ids;
    for (auto* p : host.getParameters())
    {
        ++kinds[kindOf (p)];
        ids.insert (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID().toStdString());
    }

    EXPECT_EQ (ids.size(), 759u);
    EXPECT_EQ (kinds["float"], 302);
    EXPECT_EQ (kinds["int"], 273);
    EXPECT_EQ (kinds["bool"], 59);
    EXPECT_EQ (kinds["choice"], 125);
    EXPECT_EQ (kinds.size(), 4u);
}

// A host lists parameters (and automation lanes) by name alone: two that share one cannot be told apart.
TEST (ParameterLayout, EveryParameterHasANameOfItsOwn)
{
    // Names are read at a length of 1024, so any truncation a host might apply does not hide a
    // clash.
    LayoutHost host;
    std::map<std::string, std::string> idByName;
    for (auto* p : host.getParameters())
    {
        const auto name = p->getName (1024).toStdString();
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID().toStdString();
        // emplace leaves the map alone when the name is already present. It then returns false
        // together with the entry that holds the earlier id, and the message reports both ids.
        const auto [first, fresh] = idByName.emplace (name, id);
        EXPECT_TRUE (fresh) << "\"" << name << "\" names both " << first->second << " and " << id;
    }
    EXPECT_EQ (idByName.size(), 759u);
}

TEST (ParameterLayout, LandmarkIndicesAndInstanceDefaults)
{
    struct Landmark
    {
        int index;
        const char* id;
        float defaultValue;
    };
    // Each default is compared against stored(), the value as created, not against raw(), which
    // sits on the step grid.
    const Landmark landmarks[] = {
        { 0, "osc1_enabled", 1.0f },          { 12, "osc1_level", 0.8f },
        { 14, "osc2_enabled", 0.0f },         { 26, "osc2_level", 0.0f },
        { 56, "filterRoutingSeries", 0.0f },  { 57, "env1_stage1_time", 0.01f },
        { 169, "amp_attack", 0.01f },         { 174, "voiceMode", 0.0f },
        { 179, "filter1_mode", 19.0f },       { 197, "lfo1_waveform", 0.0f },
        { 297, "mod1_enabled", 0.0f },        { 361, "tracker_enabled", 0.0f },
        { 365, "tracker_s1_c1_state", 1.0f }, { 370, "tracker_s1_c2_state", 1.0f },
        { 375, "tracker_s1_c3_state", 0.0f }, { 455, "tracker_s5_c3_state", 1.0f },
        { 458, "tracker_s5_c3_velocity", 96.0f }, { 460, "tracker_s5_c4_state", 0.0f },
        { 461, "tracker_s5_c4_index", 4.0f }, { 463, "tracker_s5_c4_velocity", 100.0f },
        { 684, "tracker_s16_c4_arp", 0.0f },  { 685, "xyFm1", 0.0f },
        { 689, "delay1_enabled", 0.0f },      { 692, "delay1_time", 0.375f },
        { 713, "delay2_time", 0.625f },       { 731, "eq_enabled", 0.0f },
        { 732, "eq1_frequency", 250.0f },     { 735, "eq2_frequency", 2800.0f },
        { 738, "crusher_enabled", 0.0f },     { 744, "effectsOrder", 0.0f },
        { 745, "effectsOrder1", 0.0f },       { 748, "effectsOrder4", 3.0f },
        { 749, "masterLevel", -11.5f },       { 750, "limiterEnabled", 0.0f },
        { 751, "lfo1_triplet", 0.0f },        { 758, "osc4_spectralMorph", 0.0f },
    };

    LayoutHost host;
    const auto& params = host.getParameters();
    // The cell formula below puts tracker_s16_c4_arp at 365 + (15 * 4 + 3) * 5 + 4 = 684. That
    // matches its landmark, directly before xyFm1 at 685.
    for (const auto& l : landmarks)
    {
        SCOPED_TRACE (l.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[l.index]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), l.id);
        EXPECT_EQ (host.stored (l.id), l.defaultValue);
    }

    // The cell formula: 365 + ((step - 1) * 4 + (lane - 1)) * 5 + field.
    for (int s = 1; s <= 16; ++s)
        for (int c = 1; c <= 4; ++c)
            EXPECT_EQ (parameterIndex ("tracker_s" + std::to_string (s) + "_c" + std::to_string (c) + "_arp"),
                       365 + ((s - 1) * 4 + (c - 1)) * 5 + 4);
}

// Checks where the skew puts the middle of the travel. For env1_stage2_time, 0.0005 + 9.9995 *
// 0.5^(1/0.35) comes to about 1.3805, well below the 5.0 that a linear range would give.
TEST (ParameterLayout, MiddleOfTheTravelLandsWhereTheSkewPutsIt)
{
    struct Case
    {
        const char* id;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { "filter1_cutoff", 2002.0f, 0.0f }, // 20 + 19980 * 0.5^(1/0.3) = 2002.27, snapped to 1 Hz
        { "delay1_time", 0.05f, 1e-6f },
        { "delay2_time", 0.05f, 1e-6f },
        { "delay1_modDepth", 0.003f, 1e-7f },
        { "delay1_preDelay", 0.03f, 1e-6f },
        { "env1_stage2_time", 0.0005f + 9.9995f * std::pow (0.5f, 1.0f / 0.35f), 1e-5f },
    };

    LayoutHost host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Writing the normalised value directly skips the conversion from plain to normalised.
        // Only the skewed mapping back, and its snapping, are under test.
        host.parameter (c.id).setValueNotifyingHost (0.5f);
        EXPECT_NEAR (host.raw (c.id), c.expected, c.tolerance);
        // The description must reach the same plain value from the same normalised input.
        EXPECT_NEAR (findParameterSpec (c.id)->snappedValueFrom0to1 (0.5f), c.expected, c.tolerance);
    }
}

TEST (ParameterLayout, HostAndRestoredValuesSnapToTheStepAndClampToTheRange)
{
    struct Case
    {
        const char* id;
        float set;
        float expected;
    };
    // Each case pairs an input with its expected result. pitchBendRange rounds 2.4 down and 2.6
    // up, so its step is 1. filter1_cutoff 5 clamps up to its minimum of 20. env1_stage1_time
    // keeps 0 while env1_stage2_time lifts 0 to 0.0005, so the two stages have different minimums.
    const Case cases[] = {
        { "standaloneTempo", 120.004f, 120.0f },
        { "pitchBendRange", 2.4f, 2.0f },
        { "pitchBendRange", 2.6f, 3.0f },
        { "env1_stage1_time", 0.0f, 0.0f },
        { "env1_stage2_time", 0.0f, 0.0005f },
        { "filter1_cutoff", 1234.4f, 1234.0f },
        { "filter1_cutoff", 5.0f, 20.0f },
        { "masterLevel", 10.0f, 6.0f },
        { "masterLevel", -30.0f, -24.0f },
        { "osc1_octave", 2.6f, 3.0f },
        { "tracker_s1_c1_velocity", 250.0f, 200.0f },
        { "tracker_s1_c1_arp", 65535.0f, 65535.0f },
        { "filter1_mode", 38.0f, 38.0f },
        { "filter1_mode", 45.0f, 38.0f },
        { "osc1_noiseMode", 0.7f, 1.0f },
        { "osc1_spectralMorph", 1.2344f, 1.234f },
    };

    // Runs the same cases twice, once through a host write and once through a restored state. Each
    // pass uses a fresh host, so values set in the first pass cannot carry over into the second.
    for (const bool restored : { false, true })
    {
        LayoutHost host;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.id) + (restored ? " restored" : " from host") + " set to "
                          + std::to_string (c.set));
            if (restored)
                host.setFromRestoredState (c.id, c.set);
            else
                host.setFromHost (c.id, c.set);
            // Both roads must end at the same legal value, and the description's snapToLegalValue
            // must agree with it within 1e-4.
            EXPECT_NEAR (host.raw (c.id), c.expected, 1e-4f);
            EXPECT_NEAR (findParameterSpec (c.id)->snapToLegalValue (c.set), c.expected, 1e-4f);
        }
    }
}

TEST (ParameterLayout, PlainDescriptionsMapLikeTheHostParameters)
{
    // State upgrade and the CLAP layer convert through the descriptions; they must agree with the tree.
    LayoutHost host;
    const auto& params = host.getParameters();
    for (const auto& spec : parameterSpecs())
    {
        SCOPED_TRACE (spec.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[spec.index]);
        // The comparison is exact at five points, including both ends. The descriptions must
        // reproduce the tree's float arithmetic, not just come close to it.
        for (const float normalised : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
            EXPECT_EQ (spec.snappedValueFrom0to1 (normalised), p->convertFrom0to1 (normalised));
        // The middle of the plain range checks the reverse direction, from plain to normalised.
        const float mid = 0.5f * (spec.minValue + spec.maxValue);
        EXPECT_EQ (spec.convertTo0to1 (mid), p->convertTo0to1 (mid));
    }
}

TEST (ParameterLayout, ValueTextsFollowTheStepAndTheChoiceLists)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Indices 3 and 7 of osc1_carrierWave read differently from index 3 of the modulator list.
    // filter1_mode 19 is also the instance default listed among the landmarks.
    const Case cases[] = {
        { "filter1_mode", 38.0f, "Character Comb -" },
        { "filter1_mode", 19.0f, "Wasp LP" },
        { "filter2_mode", 15.0f, "Legacy SVF LP 12" },
        { "osc1_carrierWave", 3.0f, "Noise Wave" },
        { "osc1_carrierWave", 7.0f, "NOISE" },
        { "osc1_modulatorWave", 3.0f, "Noise" },
        { "mod1_destination", 17.0f, "Mod 1 Amount" },
        { "mod16_source", 21.0f, "MPE Timbre" },
        { "tracker_rate", 4.0f, "1/16" },
        { "delay2_division", 6.0f, "1/4" },
        { "effectsOrder", 2.0f, "EQ > Crusher > D1 + D2" },
        { "filter1_cutoff", 18000.0f, "18000" },      // whole-number step: no decimals
        { "standaloneTempo", 120.0f, "120.00" },      // step 0.01: two decimals
        { "osc1_spectralMorph", 1.5f, "1.500" },      // step 0.001: three decimals
        { "amp_attack", 0.25f, "0.2500000" },         // continuous: seven decimals
        { "masterLevel", -6.0f, "-6.00" },
        { "tracker_s1_c1_velocity", 96.0f, "96" },
        { "osc1_octave", -4.0f, "-4" },
        { "osc1_enabled", 1.0f, "On" },
        { "osc1_enabled", 0.0f, "Off" },
    };

    LayoutHost host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = host.parameter (c.id);
        // The text comes from the normalised form with a maximum length of 0. The number of
        // decimals follows the step, as the cases annotate.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 0).toStdString(), c.text);
    }

    // The resonance default lies between steps: the parameter is created at 0.707, but the tree, the
    // host and the text all see it on the 0.01 grid.
    EXPECT_FLOAT_EQ (host.stored ("filter1_resonance"), 0.707f);
    EXPECT_FLOAT_EQ (host.raw ("filter1_resonance"), 0.71f);
    // The current text is taken from the snapped value, so it reads 0.71 and not 0.707.
    EXPECT_EQ (host.parameter ("filter1_resonance").getCurrentValueAsText().toStdString(), "0.71");
}

TEST (ParameterLayout, EveryValueSurvivesASaveAndRestoreIntoAFreshTree)
{
    // Includes the groups nothing reads (envelope loop switches, tracker length, legacy cross feedback):
    // they must still come back as saved.
    LayoutHost source;
    const auto& params = source.getParameters();
    // (i * 37) % 101 / 100 spreads the normalised values over 0 to 1, so neighbours get different
    // values: i = 3 gives 111 % 101 = 10, so 0.10. A value that comes back under the wrong index
    // would then show.
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost (static_cast<float> ((i * 37) % 101) / 100.0f);
    // These three are set after the pattern, so that each group nothing reads has a known,
    // distinct value to look for.
    source.setFromHost ("env3_loopEnabled", 0.0f);
    source.setFromHost ("tracker_length", 7.0f);
    source.setFromHost ("delay2_crossFeedback", 0.42f);

    // Serialising to XML text makes every value pass through its string form before it is read
    // back.
    const auto xml = source.tree.copyState().createXml()->toString();

    LayoutHost target;
    // The target is a separate host that starts from its own defaults. Any value it still holds
    // afterwards was never restored.
    target.tree.replaceState (juce::ValueTree::fromXml (xml));

    for (const auto& spec : parameterSpecs())
    {
        SCOPED_TRACE (spec.id);
        // Uses the same scaled tolerance as the default check, covering the loss of the round trip
        // through text.
        EXPECT_NEAR (target.raw (spec.id.c_str()), source.raw (spec.id.c_str()), 1e-6f * std::max (1.0f, std::abs (spec.maxValue)));
    }
    EXPECT_EQ (target.raw ("env3_loopEnabled"), 0.0f);
    EXPECT_EQ (target.raw ("tracker_length"), 7.0f);
    EXPECT_NEAR (target.raw ("delay2_crossFeedback"), 0.42f, 1e-6f);
}

// Lookup is case-sensitive and whole-id only. An unknown or empty id gives a null spec or an index
// of -1, and the last layout entry sits at numParameters - 1.
TEST (ParameterLayout, LookupIsByExactIdentifier)
{
    ASSERT_NE (findParameterSpec ("filter1_cutoff"), nullptr);
    EXPECT_EQ (findParameterSpec ("filter1_cutoff")->index, 181);
    EXPECT_EQ (findParameterSpec ("Filter1_cutoff"), nullptr);
    EXPECT_EQ (findParameterSpec ("filter3_cutoff"), nullptr);
    EXPECT_EQ (findParameterSpec (""), nullptr);
    EXPECT_EQ (parameterIndex ("osc5_level"), -1);
    EXPECT_EQ (parameterIndex ("osc4_spectralMorph"), numParameters - 1);
}

// The editor binds its controls through the id builder: every numbered id of the table, taken apart, is what the
// builder puts together again from its pieces, so no group's spelling can drift between the table and the editor.
TEST (ParameterIds, TheBuilderComposesEveryNumberedIdOfTheTable)
{
    namespace ids = parameterIds;
    using Compose = std::function<std::string (const std::smatch&)>;
    // Converts a captured run of digits to the number the builder takes.
    const auto number = [] (const std::ssub_match& m) { return std::stoi (m.str()); };
    // The order matters, because the loop below stops at the first full match. "env1_stage1_time"
    // and "lfo1_step3" would also match the general env and lfo patterns, since \w includes the
    // underscore. Listing the stage and step patterns first makes sure their own builders are the
    // ones tested.
    const std::pair<std::regex, Compose> groups[] {
        { std::regex ("env(\\d+)_stage(\\d+)_(\\w+)"), [&] (auto& m) { return ids::envelopeStage (number (m[1]), number (m[2]), m[3].str()); } },
        { std::regex ("lfo(\\d+)_step(\\d+)"), [&] (auto& m) { return ids::lfoStep (number (m[1]), number (m[2])); } },
        { std::regex ("tracker_s(\\d+)_c(\\d+)_(\\w+)"), [&] (auto& m) { return ids::trackerCell (number (m[1]), number (m[2]), m[3].str()); } },
        { std::regex ("osc(\\d+)_(\\w+)"), [&] (auto& m) { return ids::oscillator (number (m[1]), m[2].str()); } },
        { std::regex ("filter(\\d+)_(\\w+)"), [&] (auto& m) { return ids::filter (number (m[1]), m[2].str()); } },
        { std::regex ("env(\\d+)_(\\w+)"), [&] (auto& m) { return ids::envelope (number (m[1]), m[2].str()); } },
        { std::regex ("lfo(\\d+)_(\\w+)"), [&] (auto& m) { return ids::lfo (number (m[1]), m[2].str()); } },
        { std::regex ("mod(\\d+)_(\\w+)"), [&] (auto& m) { return ids::modulationSlot (number (m[1]), m[2].str()); } },
        { std::regex ("xyFm(\\d+)"), [&] (auto& m) { return ids::crossModulation (number (m[1])); } },
        { std::regex ("delay(\\d+)_(\\w+)"), [&] (auto& m) { return ids::effectSlot (number (m[1]), m[2].str()); } },
        { std::regex ("eq(\\d+)_(\\w+)"), [&] (auto& m) { return ids::equaliserBand (number (m[1]), m[2].str()); } },
        { std::regex ("effectsOrder(\\d+)"), [&] (auto& m) { return ids::effectsOrderPosition (number (m[1])); } },
    };

    std::map<std::string, int> composedPerGroup;
    // Counts ids that some pattern matched. Ids that no pattern matches are left to the total
    // below.
    int numberedIds = 0;
    for (const auto& spec : parameterSpecs())
    {
        for (const auto& [pattern, compose] : groups)
        {
            std::smatch match;
            if (! std::regex_match (spec.id, match, pattern))
                continue;
            // Rebuilding the id from its captured pieces must give back the table's spelling
            // exactly.
            EXPECT_EQ (compose (match), spec.id);
            ++numberedIds;
            break;
        }
    }
    // Everything but the few single parameters (voice, amp, crusher, tracker switches, master) is numbered.
    EXPECT_EQ (numberedIds, numParameters - 25);

    // The builder's own spelling, for a call of each kind the editor makes.
    const std::pair<std::string, const char*> calls[] {
        { ids::oscillator (4, "carrierWave"), "osc4_carrierWave" }, { ids::filter (2, "mode"), "filter2_mode" },
        { ids::envelopeStage (1, 8, "curve"), "env1_stage8_curve" }, { ids::envelope (3, "loopEnd"), "env3_loopEnd" },
        { ids::lfoStep (4, 16), "lfo4_step16" },                     { ids::modulationSlot (16, "amount"), "mod16_amount" },
        { ids::trackerCell (16, 4, "arp"), "tracker_s16_c4_arp" },   { ids::crossModulation (4), "xyFm4" },
        { ids::effectSlot (2, ids::numbered ("band", 4)), "delay2_band4" }, { ids::equaliserBand (2, "q"), "eq2_q" },
        { ids::effectsOrderPosition (4), "effectsOrder4" },
    };
    // Each built id must have the expected spelling and must also name a real parameter in the
    // table.
    for (const auto& [built, expected] : calls)
    {
        EXPECT_EQ (built, expected);
        EXPECT_NE (findParameterSpec (built), nullptr) << built;
    }
}

TEST (ParameterChoiceLists, SizesAndTheEntriesThatDifferBetweenLists)
{
    EXPECT_EQ (modulatorWaveformNames().size(), 7);
    EXPECT_EQ (carrierSourceNames().size(), 8);
    EXPECT_EQ (filterModeNames().size(), 39);
    EXPECT_EQ (modulationSourceNames().size(), 23);
    EXPECT_EQ (modulationDestinationNames().size(), 48);

    EXPECT_EQ (modulatorWaveformNames()[3], "Noise");
    EXPECT_EQ (carrierSourceNames()[3], "Noise Wave");
    // For the first seven entries the carrier and modulator lists agree, except at index 3. The
    // carrier list's eighth entry, index 7, has no modulator counterpart.
    for (int i = 0; i < 7; ++i)
    {
        if (i != 3)
        {
            EXPECT_EQ (carrierSourceNames()[i], modulatorWaveformNames()[i]) << i;
        }
    }

    // The destinations from 17 to 32 name the sixteen slot amounts in order. k = 1 gives index 17,
    // the "Mod 1 Amount" that the value-text test reads from mod1_destination.
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ (modulationDestinationNames()[16 + k], "Mod " + juce::String (k) + " Amount");
    EXPECT_EQ (modulationSourceNames()[19], "MPE Pitch");
    EXPECT_EQ (modulationSourceNames()[20], "MPE Pressure");
    EXPECT_EQ (modulationSourceNames()[21], "MPE Timbre");

    // The names list must equal the choice list in its StringArray form, entry for entry.
    EXPECT_EQ (filterModeNames(), toStringArray (filterModeChoices()));
}

} // namespace
} // namespace kest
