#include "tests/processor/state_test_support.h"

#include "presets/preset_names.h"
#include "processor/state/state_xml.h"
#include "tests/support/state_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kest::test
{
namespace
{
juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
{
    return juce::parseXML (textOf (block));
}

// A processor with a few parameters moved, a theme stored and a named preset whose reference differs from the
// current values (unsaved changes).
std::unique_ptr<KestV2AudioProcessor> editedProcessor()
{
    auto processor = std::make_unique<KestV2AudioProcessor>();
    setPlain (*processor, "filter1_cutoff", 1234.0f);
    setPlain (*processor, "osc2_carrierWave", 3.0f);
    setPlain (*processor, "masterLevel", -7.5f);
    processor->presetManager.setCurrentPreset ("Bass/Sub One", processor->parameters.copyState());
    setPlain (*processor, "delay1_time", 0.3f);
    setPlain (*processor, "tracker_s3_c2_velocity", 40.0f);
    setPlain (*processor, "lfo2_sync", 1.0f);
    processor->parameters.state.setProperty (stateIds::uiTheme, 1, nullptr);
    return processor;
}

TEST (PluginState, SavedBlobHasTheWrapperAndDocumentFormat)
{
    auto processor = editedProcessor();
    const auto blob = saveState (*processor);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());

    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), static_cast<juce::uint32> (blob.getSize() - 9));
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = textOf (blob);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KEST_STATE ")) << text.substring (0, 80);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));

    const auto document = documentOf (blob);
    ASSERT_NE (document, nullptr);
    for (const auto& [name, value] : allMarkers)
        EXPECT_EQ (document->getStringAttribute (name), juce::String (value)) << name;
    EXPECT_EQ (document->getStringAttribute ("kestPresetName"), "Bass/Sub One");
    EXPECT_EQ (document->getStringAttribute ("uiTheme"), "1");

    // Origin order: the live tree's properties, the preset attributes, then the markers.
    EXPECT_EQ (document->getAttributeName (0), "uiTheme");
    EXPECT_EQ (document->getAttributeName (1), "kestPresetName");
    EXPECT_EQ (document->getAttributeName (2), "kestPresetReferenceXml");
    EXPECT_EQ (document->getAttributeName (3), "kestCrossFmRange");
    EXPECT_EQ (document->getAttributeName (7), "kestEffectOrderSlots");

    // One PARAM per parameter, ascending by code point, each value reading back to the parameter's value.
    ASSERT_EQ (document->getNumChildElements(), static_cast<int> (processor->getParameters().size()));
    std::string previous;
    for (auto* param : document->getChildIterator())
    {
        EXPECT_EQ (param->getTagName(), "PARAM");
        const auto id = param->getStringAttribute ("id");
        EXPECT_LT (previous, id.toStdString());
        previous = id.toStdString();
        EXPECT_EQ (static_cast<float> (param->getStringAttribute ("value").getDoubleValue()), plain (*processor, id)) << id;
    }
    EXPECT_EQ (document->getChildByAttribute ("id", "filter1_cutoff")->getStringAttribute ("value"), "1234.0");
    EXPECT_EQ (document->getChildByAttribute ("id", "masterLevel")->getStringAttribute ("value"), "-7.5");

    // The reference: a whole multi-line document of its own, with its own markers and the values of the preset.
    const auto referenceText = document->getStringAttribute ("kestPresetReferenceXml");
    EXPECT_TRUE (referenceText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KEST_STATE"));
    EXPECT_TRUE (referenceText.contains ("\r\n  <PARAM"));
    const auto reference = juce::parseXML (referenceText);
    ASSERT_NE (reference, nullptr);
    for (const auto& [name, value] : allMarkers)
        EXPECT_EQ (reference->getStringAttribute (name), juce::String (value)) << name;
    EXPECT_EQ (reference->getChildByAttribute ("id", "delay1_time")->getStringAttribute ("value").getFloatValue(),
               paramValue (processor->defaultParameterState(), "delay1_time"));
    EXPECT_EQ (reference->getChildByAttribute ("id", "filter1_cutoff")->getStringAttribute ("value"), "1234.0");

    // The markers go into what is written, never into the live tree or the manager's reference.
    EXPECT_FALSE (processor->parameters.copyState().hasProperty (stateIds::crossFmRange));
    EXPECT_FALSE (processor->presetManager.getReferenceState().hasProperty (stateIds::crossFmRange));
}

TEST (PluginState, FreshProcessorSavesDefaultAndReopensWithoutChanges)
{
    KestV2AudioProcessor first;
    const auto blob = saveState (first);
    const auto document = documentOf (blob);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("kestPresetName"), "Default");
    const auto reference = juce::parseXML (document->getStringAttribute ("kestPresetReferenceXml"));
    ASSERT_NE (reference, nullptr);
    for (auto* param : reference->getChildIterator())
        EXPECT_EQ (param->getStringAttribute ("value").getFloatValue(),
                   static_cast<float> (paramValue (first.defaultParameterState(), param->getStringAttribute ("id"))));

    KestV2AudioProcessor second;
    restoreState (second, blob);
    EXPECT_EQ (second.presetManager.getCurrentPresetName(), "Default");
    EXPECT_FALSE (second.presetManager.hasUnsavedChanges());
    EXPECT_EQ (plainValues (second), plainValues (first));
    EXPECT_EQ (saveState (second), blob);
}

TEST (PluginState, RestoreBringsBackValuesNameThemeAndUnsavedChanges)
{
    auto source = editedProcessor();
    ASSERT_TRUE (source->presetManager.hasUnsavedChanges());
    const auto blob = saveState (*source);

    KestV2AudioProcessor restored;
    const auto revision = restored.presetManager.stateRevision.load();
    restoreState (restored, blob);

    EXPECT_EQ (plainValues (restored), plainValues (*source));
    EXPECT_EQ (restored.presetManager.getCurrentPresetName(), "Bass/Sub One");
    EXPECT_TRUE (restored.presetManager.hasUnsavedChanges());
    EXPECT_GT (restored.presetManager.stateRevision.load(), revision);
    EXPECT_EQ (restored.parameters.copyState().getProperty (stateIds::uiTheme).toString(), "1");
    EXPECT_EQ (restored.parameters.state.getType(), stateIds::stateType);
    EXPECT_EQ (saveState (restored), blob);

    // The block road learns of the new state exactly once.
    EXPECT_TRUE (restored.consumeStateRestoreRequest());
    EXPECT_FALSE (restored.consumeStateRestoreRequest());

    // A state without a theme takes the stored one away again.
    KestV2AudioProcessor plainOne;
    restoreState (restored, saveState (plainOne));
    EXPECT_FALSE (restored.parameters.copyState().hasProperty (stateIds::uiTheme));
    EXPECT_FALSE (restored.presetManager.hasUnsavedChanges());
}

TEST (PluginState, OlderStatesAndReferencesAreUpgradedBeforeUse)
{
    // No markers at all: gain instead of decibels, quarter-scale cross-FM, one effect-order choice, 24 dB codes.
    const auto reference = makeStateTree ({}, { { "masterLevel", "0.5" }, { "xyFm1", "8" }, { "effectsOrder", "2" }, { "filter1_mode", "5" } });
    auto state = makeStateTree ({}, { { "masterLevel", "0.5" }, { "xyFm1", "8" }, { "effectsOrder", "2" }, { "filter1_mode", "5" } });
    state.setProperty (stateIds::presetName, "Old/Pad", nullptr);
    state.setProperty (stateIds::presetReferenceXml, reference.createXml()->toString(), nullptr);

    KestV2AudioProcessor processor;
    restoreState (processor, wrapStateTree (state));

    EXPECT_FLOAT_EQ (plain (processor, "masterLevel"), -6.02f);
    EXPECT_FLOAT_EQ (plain (processor, "xyFm1"), 2.0f);
    EXPECT_EQ (plain (processor, "effectsOrder1"), 3.0f);
    EXPECT_EQ (plain (processor, "effectsOrder4"), 1.0f);
    EXPECT_EQ (plain (processor, "filter1_mode"), 4.0f);
    EXPECT_EQ (plain (processor, "filter1_slope24"), 1.0f);
    EXPECT_EQ (processor.presetManager.getCurrentPresetName(), "Old/Pad");
    // The reference went through the same upgrade, so nothing shows as changed.
    EXPECT_FALSE (processor.presetManager.hasUnsavedChanges());

    // The live tree keeps the markers the upgrade set; the others stay absent, as the document had them.
    const auto live = processor.parameters.copyState();
    EXPECT_TRUE (live.hasProperty (stateIds::effectOrderSlots));
    EXPECT_TRUE (live.hasProperty (stateIds::filterSlopeSwitch));
    EXPECT_FALSE (live.hasProperty (stateIds::masterLevelDb));
    EXPECT_FALSE (live.hasProperty (stateIds::presetName));
    EXPECT_FALSE (live.hasProperty (stateIds::presetReferenceXml));
}

TEST (PluginState, RestoredPresetNamesStayInsideThePresetsFolder)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { nullptr, "Default" },
        { "", "Default" },
        { "Default", "Default" },
        { "Bass/Sub One", "Bass/Sub One" },
        { "Factory/Keys/Crystal Stage Piano", "Factory/Keys/Crystal Stage Piano" },
        { "../../.config/someapp/settings", "Default" },
        { "/tmp/x", "Default" },
        { "~/Documents/x", "Default" },
        { "Bass/~user/x", "Default" },
        { "Bass//x", "Default" },
        { "Bass/./x", "Default" },
        { "C:x", "Default" },
        { "Bass\\x", "Default" },
        { "Lead.XML", "Default" },
        { "Factory/../../x", "Default" },
        { "Factory/", "Default" },
    };

    for (const auto& [saved, expected] : cases)
    {
        SCOPED_TRACE (saved == nullptr ? "(absent)" : saved);
        auto state = makeStateTree (allMarkers, {});
        if (saved != nullptr)
            state.setProperty (stateIds::presetName, juce::String (saved), nullptr);

        KestV2AudioProcessor processor;
        processor.presetManager.setCurrentPreset ("Before", {});
        restoreState (processor, wrapStateTree (state));
        EXPECT_EQ (processor.presetManager.getCurrentPresetName(), juce::String (expected));
    }
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
    {
        const auto byte = static_cast<juce::uint8> (v);
        block.append (&byte, 1);
    }
    return block;
}

juce::MemoryBlock withLength (juce::MemoryBlock block, juce::uint32 length)
{
    auto* header = static_cast<juce::uint8*> (block.getData());
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<juce::uint8> (length >> (8 * i));
    return block;
}

TEST (PluginState, RejectedInputChangesNothingAtAll)
{
    KestV2AudioProcessor other;
    setPlain (other, "filter1_cutoff", 99.0f);
    const auto good = saveState (other);
    const auto goodText = textOf (good);

    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const auto deep = juce::String::repeatedString ("<a>", 100000);
    const auto huge = "<KEST_STATE pad=\"" + juce::String::repeatedString ("x", 5 * 1024 * 1024) + "\"/>";

    juce::MemoryBlock invalidUtf8 = wrapStateText ("<KEST_STATE note=\"xx\"/>");
    static_cast<juce::uint8*> (invalidUtf8.getData())[8 + 18] = 0xff;

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "header and zero byte only", withLength (juce::MemoryBlock (good.getData(), 9), 1) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (good, 0) },
        { "length -1", withLength (good, 0xffffffffu) },
        { "length most negative", withLength (good, 0x80000000u) },
        { "not XML", wrapStateText ("this is not a document") },
        { "truncated", withLength (juce::MemoryBlock (good.getData(), good.getSize() / 2), static_cast<juce::uint32> (good.getSize())) },
        { "wrong root", wrapStateText ("<FOO><PARAM id=\"filter1_cutoff\" value=\"20\"/></FOO>") },
        { "doctype", wrapStateText ("<?xml version=\"1.0\"?><!DOCTYPE KEST_STATE [<!ENTITY a \"20\">]>"
                                    "<KEST_STATE><PARAM id=\"filter1_cutoff\" value=\"&a;\"/></KEST_STATE>") },
        { "entity alone", wrapStateText ("<KEST_STATE><!ENTITY a \"x\"><PARAM id=\"filter1_cutoff\" value=\"20\"/></KEST_STATE>") },
        { "external file", wrapStateText ("<!DOCTYPE KEST_STATE SYSTEM \"/dev/zero\"><KEST_STATE a=\"&x;\"/>") },
        { "too deep", wrapStateText ("<KEST_STATE>" + deep + "</KEST_STATE>") },
        { "too large", wrapStateText (huge) },
        // The framework's parser copies a run once per reference in it: minutes for these few megabytes.
        { "an attribute of references", wrapStateText ("<KEST_STATE pad=\"" + juce::String::repeatedString ("&lt;", 900000) + "\"/>") },
        { "a text of references", wrapStateText ("<KEST_STATE>" + juce::String::repeatedString ("&amp;", 700000) + "</KEST_STATE>") },
        { "invalid UTF-8", invalidUtf8 },
        { "random bytes", bytes ({ 0x56, 0x43, 0x32, 0x21, 4, 0, 0, 0, 0x80, 0x81, 0x82, 0x83, 0 }) },
    };

    auto processor = editedProcessor();
    const auto values = plainValues (*processor);
    const auto name = processor->presetManager.getCurrentPresetName();
    const auto reference = processor->presetManager.getReferenceState();
    const auto revision = processor->presetManager.stateRevision.load();
    const auto theme = processor->parameters.copyState().getProperty (stateIds::uiTheme);

    for (const auto& [what, blob] : cases)
    {
        SCOPED_TRACE (what);
        restoreState (*processor, blob);
        EXPECT_EQ (plainValues (*processor), values);
        EXPECT_EQ (processor->presetManager.getCurrentPresetName(), name);
        EXPECT_EQ (processor->presetManager.getReferenceState(), reference); // the very same tree
        EXPECT_EQ (processor->presetManager.stateRevision.load(), revision);
        EXPECT_EQ (processor->parameters.copyState().getProperty (stateIds::uiTheme), theme);
        EXPECT_FALSE (processor->consumeStateRestoreRequest());
    }

    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (plainValues (*processor), values);

    // A length beyond the data reads what is there; a whole document is then applied.
    restoreState (*processor, withLength (good, static_cast<juce::uint32> (good.getSize() + 1000)));
    EXPECT_EQ (plain (*processor, "filter1_cutoff"), 99.0f);
    EXPECT_TRUE (processor->consumeStateRestoreRequest());
}

TEST (PluginState, RootTagInAnotherCaseIsAppliedUnderTheExactType)
{
    KestV2AudioProcessor processor;
    restoreState (processor, wrapStateText ("<kest_state><PARAM id=\"filter1_cutoff\" value=\"500\"/></kest_state>"));
    EXPECT_EQ (plain (processor, "filter1_cutoff"), 500.0f);
    EXPECT_EQ (processor.parameters.copyState().getType(), stateIds::stateType);

    // ...so presets still load afterwards, and the next save writes the exact tag.
    EXPECT_TRUE (processor.presetManager.loadPresetTree ("Lead", makeStateTree (allMarkers, { { "filter1_cutoff", "700" } })));
    EXPECT_EQ (plain (processor, "filter1_cutoff"), 700.0f);
    EXPECT_TRUE (textOf (saveState (processor)).contains ("<KEST_STATE "));
}

TEST (PluginState, PresetLoadAppliesUpgradesKeepsTheThemeAndSetsTheReference)
{
    KestV2AudioProcessor processor;
    processor.parameters.state.setProperty (stateIds::uiTheme, 0, nullptr);
    setPlain (processor, "filter2_cutoff", 300.0f);

    // Preset files carry no theme and may be old: this one has no markers.
    const auto preset = makeStateTree ({}, { { "masterLevel", "0.25" }, { "filter1_mode", "36" } });
    ASSERT_TRUE (processor.presetManager.loadPresetTree ("Factory/Pads/Glass", preset));

    EXPECT_EQ (processor.presetManager.getCurrentPresetName(), "Factory/Pads/Glass");
    EXPECT_FALSE (processor.presetManager.hasUnsavedChanges());
    EXPECT_FLOAT_EQ (plain (processor, "masterLevel"), -12.04f);
    EXPECT_EQ (plain (processor, "filter1_mode"), 6.0f); // an old writer knew 19 codes: 36 is limited to 18, which is 6
    EXPECT_EQ (plain (processor, "filter2_cutoff"), static_cast<float> (paramValue (processor.defaultParameterState(), "filter2_cutoff")));
    EXPECT_EQ (processor.parameters.copyState().getProperty (stateIds::uiTheme).toString(), "0");
    EXPECT_TRUE (processor.consumeStateRestoreRequest());
    EXPECT_FALSE (preset.hasProperty (stateIds::effectOrderSlots)); // the caller's tree is not touched

    // The manager refuses what is not a state document and changes nothing.
    const auto revision = processor.presetManager.stateRevision.load();
    EXPECT_FALSE (processor.presetManager.loadPresetTree ("X", juce::ValueTree ("FOO")));
    EXPECT_FALSE (processor.presetManager.loadPresetTree ("X", juce::ValueTree()));
    EXPECT_EQ (processor.presetManager.getCurrentPresetName(), "Factory/Pads/Glass");
    EXPECT_EQ (processor.presetManager.stateRevision.load(), revision);

    // An invalid tree given to the callback applies nothing; the unchanged state becomes the reference.
    setPlain (processor, "filter2_cutoff", 400.0f);
    ASSERT_TRUE (processor.presetManager.hasUnsavedChanges());
    processor.presetManager.applyPresetTree (juce::ValueTree());
    EXPECT_EQ (plain (processor, "filter2_cutoff"), 400.0f);
    EXPECT_FALSE (processor.presetManager.hasUnsavedChanges());
}
// A new instance starts quieter than earlier versions did, yet every stored sound keeps its level: a host state, a
// preset (its file or a reference copy) that leaves the level out was made at 0 dB, and plays at 0 dB.
TEST (PluginState, StoredSoundsThatLeaveTheLevelOutKeepTheLevelTheyWereMadeAt)
{
    struct Case
    {
        const char* what;
        Attributes markers, params;
        float level;
    };
    const Case cases[] {
        { "an old document", {}, { { "filter1_cutoff", "800" } }, 0.0f },
        { "a current document", allMarkers, { { "filter1_cutoff", "800" } }, 0.0f },
        { "a document that stores the level", allMarkers, { { "masterLevel", "-4" } }, -4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto document = makeStateTree (c.markers, c.params);

        KestV2AudioProcessor restored;
        EXPECT_FLOAT_EQ (plain (restored, "masterLevel"), static_cast<float> (paramValue (restored.defaultParameterState(), "masterLevel")));
        EXPECT_LT (plain (restored, "masterLevel"), -6.0f) << "a new instance starts quieter";
        document.setProperty (stateIds::presetName, "Keys/Old", nullptr);
        document.setProperty (stateIds::presetReferenceXml, makeStateTree (c.markers, c.params).createXml()->toString(), nullptr);
        restoreState (restored, wrapStateTree (document));
        EXPECT_FLOAT_EQ (plain (restored, "masterLevel"), c.level);
        EXPECT_FALSE (restored.presetManager.hasUnsavedChanges()) << "the reference copy is read the same way";

        KestV2AudioProcessor loaded;
        ASSERT_TRUE (loaded.presetManager.loadPresetTree ("Keys/Old", makeStateTree (c.markers, c.params)));
        EXPECT_FLOAT_EQ (plain (loaded, "masterLevel"), c.level);
    }
}

// A preset is read up to the same 4 MiB as a host state. What it carries beyond the state format (padding, empty
// elements, foreign elements) must not reach the live state or its reference copy: the host state would grow past
// what the next instance reads, and the project would reopen without its sound.
TEST (PluginState, OversizedPresetsLeaveOnlyTheStateFormatBehind)
{
    const auto params = juce::String ("<PARAM id=\"filter1_cutoff\" value=\"1234\"/><PARAM id=\"osc1_octave\" value=\"1\"/>");
    const auto junk = juce::String::repeatedString ("x", 3 * 1024 * 1024);
    struct Case
    {
        const char* what;
        juce::String document;
    };
    const Case cases[] = {
        { "a 3 MB attribute", "<KEST_STATE kestJunk=\"" + junk + "\">" + params + "</KEST_STATE>" },
        { "a 3 MB known attribute", "<KEST_STATE uiTheme=\"" + junk + "\">" + params + "</KEST_STATE>" },
        { "200,000 empty PARAMs",
          "<KEST_STATE>" + juce::String::repeatedString ("<PARAM/>", 200000) + params + "</KEST_STATE>" },
        { "a 3 MB foreign element", "<KEST_STATE><NOTES text=\"" + junk + "\"/>" + params + "</KEST_STATE>" },
        { "a 3 MB attribute on a PARAM",
          "<KEST_STATE><PARAM id=\"amp_attack\" value=\"0.5\" note=\"" + junk + "\"/>" + params + "</KEST_STATE>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_LT (c.document.getNumBytesAsUTF8(), maxStateTextBytes);
        const auto xml = parseOutsideXml (c.document);
        ASSERT_NE (xml, nullptr);

        KestV2AudioProcessor processor;
        ASSERT_TRUE (processor.presetManager.loadPresetTree ("Big", juce::ValueTree::fromXml (*xml)));
        EXPECT_FLOAT_EQ (plain (processor, "filter1_cutoff"), 1234.0f);

        const auto live = processor.parameters.copyState();
        const auto reference = processor.presetManager.getCurrentPreset().reference;
        for (const auto& tree : { live, reference })
        {
            EXPECT_EQ (tree.getNumChildren(), processor.defaultParameterState().getNumChildren());
            EXPECT_LT (tree.createXml()->toString().length(), 200000);
        }

        // Saved, the project reopens in a fresh instance with the same sound and the same preset.
        const auto saved = saveState (processor);
        EXPECT_LT (saved.getSize(), 400000u);
        KestV2AudioProcessor reopened;
        EXPECT_TRUE (reopened.restoreState (saved.getData(), static_cast<int> (saved.getSize())));
        EXPECT_EQ (plainValues (reopened), plainValues (processor));
        EXPECT_EQ (reopened.presetManager.getCurrentPresetName(), "Big");
        EXPECT_FALSE (reopened.presetManager.hasUnsavedChanges());
    }
}

// A host state of the largest size, in the shapes that cost a reader most, is taken or refused within seconds. A
// taken one brings its real state (and its reference copy, the same shapes inside an attribute) and nothing more;
// a refused one leaves the previous state.
TEST (PluginState, StatesOfTheLargestSizeAreTakenOrRefusedInSecondsWhateverTheirShape)
{
    auto processor = editedProcessor();
    const auto holding = saveState (*processor);
    const auto holdingValues = plainValues (*processor);

    for (const auto& c : hostileStates())
    {
        SCOPED_TRACE (c.what);
        ASSERT_LT (c.text.getNumBytesAsUTF8(), maxStateTextBytes);
        ASSERT_TRUE (processor->restoreState (holding.getData(), (int) holding.getSize()));

        const auto blob = wrapStateText (c.text);
        const auto start = std::chrono::steady_clock::now();
        const bool taken = processor->restoreState (blob.getData(), (int) blob.getSize());
        EXPECT_LT (secondsSince (start), hostileStateSeconds);

        EXPECT_EQ (taken, c.taken);
        if (! taken)
        {
            EXPECT_EQ (plainValues (*processor), holdingValues);
            EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "Bass/Sub One");
            continue;
        }
        EXPECT_EQ (plain (*processor, hostileOctaveId), 1.0f);
        EXPECT_EQ (processor->presetManager.getCurrentPresetName(), hostilePresetName);
        const auto theme = processor->parameters.copyState().getProperty (stateIds::uiTheme);
        EXPECT_EQ (theme.toString(), c.text.contains ("uiTheme=\"1\"") ? "1" : "");
        EXPECT_FALSE (processor->presetManager.hasUnsavedChanges());
        // Nothing of the padding lives on in the project.
        EXPECT_LT (saveState (*processor).getSize(), 400000u);
    }

    // The same shapes, smaller, as the reference copy inside a host state (escaped, a copy of a few hundred
    // kilobytes is all the gate lets through in one attribute): the reference is read through the same gate.
    for (const auto& c : hostileStates (100'000))
    {
        SCOPED_TRACE (juce::String ("as the reference copy: ") + c.what);
        auto tree = makeStateTree (allMarkers, { { hostileOctaveId, "1" } });
        tree.setProperty (stateIds::presetName, hostilePresetName, nullptr);
        tree.setProperty (stateIds::presetReferenceXml, c.text, nullptr);
        const auto blob = wrapStateTree (tree);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE (processor->restoreState (blob.getData(), (int) blob.getSize()));
        EXPECT_LT (secondsSince (start), hostileStateSeconds);
        EXPECT_EQ (plain (*processor, hostileOctaveId), 1.0f);
        EXPECT_FALSE (processor->presetManager.hasUnsavedChanges());
    }
}

// Whatever the live state or the preset manager came to hold, the saved state is one the plug-in reads back.
TEST (PluginState, NoSavedStateIsTooLargeToReadBack)
{
    const auto junk = juce::String::repeatedString ("y", 5 * 1024 * 1024);
    const std::function<void (KestV2AudioProcessor&)> grow[] = {
        [&] (KestV2AudioProcessor& p) { p.parameters.state.setProperty ("kestJunk", junk, nullptr); },
        [&] (KestV2AudioProcessor& p) {
            juce::ValueTree foreign ("NOTES");
            foreign.setProperty ("text", junk, nullptr);
            p.parameters.state.appendChild (foreign, nullptr);
        },
        [&] (KestV2AudioProcessor& p) {
            auto reference = p.parameters.copyState();
            reference.setProperty ("kestJunk", junk, nullptr);
            p.presetManager.setCurrentPreset ("Lead", reference);
        },
        [&] (KestV2AudioProcessor& p) { p.presetManager.setCurrentPreset (junk, p.parameters.copyState()); },
    };

    for (size_t i = 0; i < std::size (grow); ++i)
    {
        SCOPED_TRACE (i);
        KestV2AudioProcessor processor;
        setPlain (processor, "filter1_cutoff", 777.0f);
        grow[i] (processor);

        const auto saved = saveState (processor);
        EXPECT_LE (saved.getSize(), KestV2AudioProcessor::largestStateBytes());
        KestV2AudioProcessor reopened;
        EXPECT_TRUE (reopened.restoreState (saved.getData(), static_cast<int> (saved.getSize())));
        EXPECT_EQ (plainValues (reopened), plainValues (processor));
    }
}
} // namespace
} // namespace kest::test
