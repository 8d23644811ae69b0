#include "tests/processor/state_test_support.h"

#include "presets/preset_names.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kest::test
{
namespace
{
struct ParameterView
{
    juce::RangedAudioParameter* parameter;
    std::atomic<float>* raw;
};

std::vector<ParameterView> viewParameters (KestV2AudioProcessor& processor)
{
    std::vector<ParameterView> views;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            views.push_back ({ ranged, processor.parameters.getRawParameterValue (ranged->paramID) });
    return views;
}

// Pieces that make a parser, a number reader or a rule go wrong when dropped into a document.
const char* const hostileTokens[] = {
    "nan", "inf", "-inf", "1e300", "-1e300", "1e-320", "-", "\"", "'", "<", ">", "&", "&amp;", "&#0;", "&#x110000;",
    "&unknown;", "<!DOCTYPE x>", "<!ENTITY e \"x\">", "<!-- -->", "<![CDATA[<a>]]>", "</KEST_STATE>", "<KEST_STATE>",
    "<PARAM id=\"filter1_mode\" value=\"1e9\"/>", "<PARAM id=\"effectsOrder\" value=\"-7\"/>",
    "<PARAM id=\"masterLevel\"/>", "<PARAM value=\"3\"/>", " kestFilterModeCount=\"-5\"", " kestPresetName=\"../x\"",
    " kestPresetReferenceXml=\"&lt;KEST_STATE/&gt;\"", "\xc3\x28", "\xf0\x9f\x8e\xb9", "\x01", "\r\n",
    "99999999999999999999999999", "0x7fffffff", "2.5", "-0", " ", "",
};

juce::MemoryBlock mutate (const juce::MemoryBlock& original, juce::Random& random)
{
    juce::MemoryBlock block (original);
    auto* data = static_cast<juce::uint8*> (block.getData());
    const auto size = static_cast<int> (block.getSize());

    switch (random.nextInt (6))
    {
        case 0: // flip a few bytes anywhere, the header included
            for (int i = random.nextInt (8) + 1; --i >= 0;)
                data[random.nextInt (size)] = static_cast<juce::uint8> (random.nextInt (256));
            return block;

        case 1: // cut short
            block.setSize (static_cast<size_t> (random.nextInt (size)));
            return block;

        case 2: // claim another length
        {
            const juce::uint32 lengths[] = { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu,
                                             static_cast<juce::uint32> (size), static_cast<juce::uint32> (random.nextInt (size)) };
            const auto length = lengths[random.nextInt (7)];
            for (int i = 0; i < 4; ++i)
                data[4 + i] = static_cast<juce::uint8> (length >> (8 * i));
            return block;
        }

        case 3: // a hostile token in place of a value, or anywhere in the text
        case 4:
        {
            auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data) + 8, size - 9);
            for (int i = random.nextInt (4) + 1; --i >= 0;)
            {
                const juce::String token (juce::CharPointer_UTF8 (hostileTokens[random.nextInt (juce::numElementsInArray (hostileTokens))]));
                auto at = text.indexOf (random.nextInt (juce::jmax (1, text.length())), "value=\"");
                if (at < 0 || random.nextBool())
                    at = random.nextInt (juce::jmax (1, text.length()));
                else
                    at += 7;
                const auto end = random.nextBool() ? at : juce::jmin (text.length(), at + random.nextInt (12));
                text = text.replaceSection (at, end - at, token);
            }
            return wrapStateText (text);
        }

        default: // noise behind a valid header
        {
            juce::MemoryBlock noise (static_cast<size_t> (random.nextInt (400) + 9));
            random.fillBitsRandomly (noise.getData(), noise.getSize());
            auto* bytes = static_cast<juce::uint8*> (noise.getData());
            const juce::uint8 magic[] = { 0x56, 0x43, 0x32, 0x21 };
            std::memcpy (bytes, magic, 4);
            return noise;
        }
    }
}

// Thousands of damaged and hostile projects: none may crash, and afterwards every parameter holds a finite
// value inside its range on its steps, and the preset name is one a save in place can use.
TEST (StateFuzz, DamagedStatesNeverLeaveIllegalValues)
{
    KestV2AudioProcessor processor;
    const auto views = viewParameters (processor);

    // Seeds: a full project, a small current document, and an old one with a reference.
    std::vector<juce::MemoryBlock> seeds;
    {
        KestV2AudioProcessor edited;
        setPlain (edited, "filter1_mode", 36.0f);
        setPlain (edited, "masterLevel", -3.0f);
        edited.presetManager.setCurrentPreset ("Keys/Soft", {});
        seeds.push_back (saveState (edited));
    }
    seeds.push_back (wrapStateTree (makeStateTree (allMarkers, { { "filter1_cutoff", "500" }, { "filter1_mode", "3" }, { "xyFm1", "7.5" },
                                                                 { "effectsOrder3", "1" }, { "osc1_octave", "-2" } })));
    {
        auto old = makeStateTree ({ { "kestFilterModeCount", "25" } },
                                  { { "masterLevel", "0.7" }, { "xyFm2", "6" }, { "effectsOrder", "1" }, { "filter2_mode", "9" } });
        old.setProperty (stateIds::presetName, "Old/One", nullptr);
        old.setProperty (stateIds::presetReferenceXml, makeStateTree ({}, { { "masterLevel", "0.7" } }).createXml()->toString(), nullptr);
        seeds.push_back (wrapStateTree (old));
    }

    juce::Random random (424242);
    int applied = 0;
    for (int round = 0; round < 3000; ++round)
    {
        // The full project is slow to parse; it is mutated less often than the small documents.
        const auto& seed = seeds[static_cast<size_t> (round % 20 == 0 ? 0 : 1 + random.nextInt (2))];
        const auto blob = mutate (seed, random);
        restoreState (processor, blob);
        applied += processor.consumeStateRestoreRequest() ? 1 : 0;

        for (const auto& view : views)
        {
            const auto value = view.raw->load();
            const auto& range = view.parameter->getNormalisableRange();
            if (! std::isfinite (value) || value < range.start || value > range.end || range.snapToLegalValue (value) != value)
            {
                FAIL() << "round " << round << ": " << view.parameter->paramID << " holds " << value;
            }
        }
        const auto name = processor.presetManager.getCurrentPresetName();
        ASSERT_EQ (presetNameFromOutside (name), name) << "round " << round;
    }

    // The mutations must leave many documents readable, or the rules and the rebuild were never reached.
    EXPECT_GT (applied, 300);
}
} // namespace
} // namespace kest::test
