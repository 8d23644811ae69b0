#include "tests/host/vst3_host.h"
#include "tests/support/golden_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kest::test
{
namespace
{
TEST (Vst3Host, DescribesTheSynthAsADawSeesIt)
{
    const auto description = describeBuiltPlugin();
    ASSERT_TRUE (description.has_value()) << "the VST3 bundle did not scan: " << builtBundlePath();
    EXPECT_EQ (description->name, "Kest V2");
    EXPECT_EQ (description->manufacturerName, "Halvmark Audio");
    EXPECT_EQ (description->version, KEST_VERSION); // the project's version (CMakeLists.txt)
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 0);
    EXPECT_EQ (description->numOutputChannels, 2);
    EXPECT_TRUE (description->category.contains ("Instrument"));
    EXPECT_TRUE (description->category.contains ("Synth"));
}

TEST (Vst3Host, PublishesOurParametersAndIsSilentWithoutNotes)
{
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (countOwnParameters (*plugin), 759);

    // Every identifier of the golden table is there, under the id a DAW stores in its automation, at its place
    // in the list and under a name no other parameter has (a DAW's automation menu shows the name alone).
    ASSERT_EQ (goldenParameters().size(), 759u);
    std::set<juce::String> names;
    for (const auto& row : goldenParameters())
    {
        auto* parameter = findParameter (*plugin, row.id);
        ASSERT_NE (parameter, nullptr) << row.id;
        EXPECT_EQ (parameter->getParameterIndex(), row.index) << row.id;
        EXPECT_EQ (parameter->getName (128).toStdString(), row.caption) << row.id;
        EXPECT_TRUE (names.insert (parameter->getName (128)).second) << "a second parameter named " << row.caption;
    }

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 7, 0.5f); // whatever the host leaves in the buffer must not leak out
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "block " << block << " ch " << ch << " sample " << i;
    }
    plugin->releaseResources();
}
} // namespace
} // namespace kest::test
