/*
 * Checks the exact bytes of saved processor states and preset files against stored files under the
 * test data directory, byte for byte. Each test builds a processor: fresh, edited, restored from
 * an edited project, restored from a legacy document, or loaded from a preset tree. It then passes
 * the saved block to expectGolden. When KEST_WRITE_GOLDEN_STATES is set, expectGolden writes each
 * block to its file and skips the comparison, so a run in that mode passes no matter what the code
 * now produces.
 */
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"
#include "tests/processor/state_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

// The bytes a host, a project and a preset file see, held against files made by the code before the house was
// rearranged (tests/data/states/). A structural change must leave every byte as it was. To make the files anew
// (only when the format changes on purpose): KEST_WRITE_GOLDEN_STATES=1 ./kest_processor_tests
// --gtest_filter='StateGolden.*'.
namespace kest
{
namespace
{
// KEST_TEST_DATA_DIR is a compile-time path; the result is <dir>/states/<name>.
juce::File goldenFile (const char* name)
{
    return juce::File (KEST_TEST_DATA_DIR).getChildFile ("states").getChildFile (name);
}

// Only the first character is tested, so "1" and "10" both enable writing, while an unset, empty
// or "0" variable does not.
bool writingGoldenFiles()
{
    const char* flag = std::getenv ("KEST_WRITE_GOLDEN_STATES");
    return flag != nullptr && flag[0] == '1';
}

void expectGolden (const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = goldenFile (name);
    // The parent directory is created first so the files can be written where no states folder
    // exists yet.
    if (writingGoldenFiles())
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << name;
        // Writing replaces checking, so nothing here can fail on content.
        return;
    }

    juce::MemoryBlock expected;
    ASSERT_TRUE (file.loadFileAsData (expected)) << "missing golden file " << file.getFullPathName();
    // Sizes are compared on their own first so a failure reports both lengths before the plain
    // byte comparison.
    EXPECT_EQ (bytes.getSize(), expected.getSize()) << name;
    EXPECT_TRUE (bytes == expected) << name << " differs from the golden bytes";
}

void setPlainValue (KestV2AudioProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The parameter takes a normalised 0..1 value, so the plain number goes through the
    // parameter's own range first. The ASSERT above only leaves this helper, not the calling test.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

juce::MemoryBlock stateOf (KestV2AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::ValueTree documentTree (std::initializer_list<std::pair<const char*, const char*>> attributes,
                              std::initializer_list<std::pair<const char*, const char*>> params)
{
    // All values are stored as text, as a parsed document would hold them, not as numbers.
    juce::ValueTree tree ("KEST_STATE");
    for (const auto& [name, value] : attributes)
        tree.setProperty (juce::Identifier (name), juce::String (value), nullptr);
    for (const auto& [id, value] : params)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", juce::String (id), nullptr);
        param.setProperty ("value", juce::String (value), nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}

// A document of the oldest kind: no markers, a gain for the master level, the three-way effect order, legacy
// filter codes and a 12 dB code standing for 24 dB.
juce::ValueTree legacyDocument()
{
    // The list includes an id that matches no parameter, so the golden bytes also fix what a
    // restore does with an unknown id.
    return documentTree ({ { "uiTheme", "2" } },
                         { { "xyFm1", "2.0" },
                           { "xyFm3", "8" },
                           { "masterLevel", "0.5" },
                           { "effectsOrder", "1" },
                           { "filter1_mode", "16" },
                           { "filter2_mode", "3" },
                           { "filter1_cutoff", "777.7" },
                           { "osc3_enabled", "1" },
                           { "osc3_level", "0.333" },
                           { "env2_stage4_time", "1.2345" },
                           { "tracker_s7_c4_arp", "513" },
                           { "lfo1_waveform", "4" },
                           { "delay2_crossFeedback", "0.4" },
                           { "unknown_parameter", "3" } });
}

// A processor as a user leaves it: parameters moved, a theme, a named preset whose reference differs.
std::unique_ptr<KestV2AudioProcessor> editedProcessor()
{
    auto processor = std::make_unique<KestV2AudioProcessor>();
    setPlainValue (*processor, "filter1_cutoff", 1234.0f);
    setPlainValue (*processor, "osc2_carrierWave", 3.0f);
    setPlainValue (*processor, "masterLevel", -7.5f);
    setPlainValue (*processor, "filter2_mode", 24.0f);
    setPlainValue (*processor, "filter2_slope24", 1.0f);
    // The reference is copied here, after the first five changes. The five changes after it make
    // the live state differ from the preset's reference.
    processor->presetManager.setCurrentPreset ("Bass/Sub One", processor->parameters.copyState());
    setPlainValue (*processor, "delay1_time", 0.3f);
    setPlainValue (*processor, "tracker_s3_c2_velocity", 40.0f);
    setPlainValue (*processor, "lfo2_sync", 1.0f);
    setPlainValue (*processor, "effectsOrder2", 3.0f);
    setPlainValue (*processor, "mod4_amount", -0.42f);
    // The theme is a property on the state root, not a parameter.
    processor->parameters.state.setProperty ("uiTheme", 1, nullptr);
    return processor;
}

// What a preset file holds (as savePreset writes it): the live state without the theme, the five markers, the
// framework's default text format.
juce::MemoryBlock presetFileBytes (KestV2AudioProcessor& processor)
{
    auto tree = processor.parameters.copyState();
    tree.removeProperty ("uiTheme", nullptr);
    // The theme is removed before the markers are stamped, so a preset file never carries a theme.
    stampVersionMarkers (tree);
    const auto text = tree.createXml()->toString();
    // getNumBytesAsUTF8 leaves out the terminating null, so the file holds the text alone.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace

TEST (StateGolden, FreshInstance)
{
    KestV2AudioProcessor processor;
    expectGolden ("fresh.state", stateOf (processor));
}

TEST (StateGolden, EditedInstance)
{
    auto processor = editedProcessor();
    expectGolden ("edited.state", stateOf (*processor));
}

TEST (StateGolden, RestoredProject)
{
    auto edited = editedProcessor();
    const auto saved = stateOf (*edited);

    KestV2AudioProcessor restored;
    // The restored state is saved again, so the golden file fixes the whole round trip rather than
    // the restore alone.
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    expectGolden ("restored.state", stateOf (restored));
}

TEST (StateGolden, RestoredLegacyProject)
{
    auto document = legacyDocument();
    // The name and the reference text are added as root attributes. The reference is a second,
    // smaller document with its own masterLevel and filter1_mode.
    document.setProperty ("kestPresetName", "Leads/Old Saw", nullptr);
    document.setProperty ("kestPresetReferenceXml",
                          documentTree ({}, { { "masterLevel", "0.7" }, { "filter1_mode", "1" } }).createXml()->toString(),
                          nullptr);

    KestV2AudioProcessor processor;
    // Single-line text matches the format wrapStateTree uses in the shared test support.
    const auto blob = test::wrapStateText (document.createXml()->toString (juce::XmlElement::TextFormat().singleLine()));
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    expectGolden ("restored_legacy.state", stateOf (processor));
}

TEST (StateGolden, LoadedPreset)
{
    KestV2AudioProcessor processor;
    // The theme is set before the preset loads, so the golden bytes show what loadPresetTree does
    // with it.
    processor.parameters.state.setProperty ("uiTheme", 3, nullptr);
    // The preset tree is a document without any markers.
    ASSERT_TRUE (processor.presetManager.loadPresetTree ("Pads/Glass", legacyDocument()));
    expectGolden ("preset_loaded.state", stateOf (processor));
}

TEST (StateGolden, SavedPreset)
{
    auto processor = editedProcessor();
    expectGolden ("saved_preset.xml", presetFileBytes (*processor));

    // The fresh processor gives a second file that fixes the preset text for default values.
    KestV2AudioProcessor fresh;
    expectGolden ("saved_preset_fresh.xml", presetFileBytes (fresh));
}
} // namespace kest
