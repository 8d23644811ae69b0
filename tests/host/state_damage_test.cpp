#include "tests/host/vst3_host.h"
#include "tests/support/state_documents.h"

#include <gtest/gtest.h>

#include <vector>

// Damaged projects through the real VST3: the host hands the plug-in's chunk back with bytes changed or missing,
// as a bad disk, a broken sync or a truncated download leaves it. Each is refused or loaded, never a crash.
namespace kest::test
{
namespace
{
// The wrapper ends every chunk with its own trailer: 8 zero bytes, its private block, the block's 8-byte size,
// then this identifier.
constexpr const char* trailerIdentifier = "JUCEPrivateData";
constexpr size_t identifierBytes = 15;
constexpr size_t sizeFieldBytes = 8;

// A host state holds the component's chunk as base 64 inside the host's own document.
juce::MemoryBlock componentChunk (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    juce::MemoryBlock chunk;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

void giveComponentChunk (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

void runBlock (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

struct Damage
{
    juce::String what;
    juce::MemoryBlock bytes;
};

juce::MemoryBlock flipped (const juce::MemoryBlock& chunk, size_t at, juce::uint8 mask)
{
    juce::MemoryBlock copy (chunk);
    static_cast<juce::uint8*> (copy.getData())[at] ^= mask;
    return copy;
}

// Every byte of the trailer's size field flipped in its lowest, highest and all bits; every byte of the last
// 64 flipped whole; the chunk cut short byte by byte through the trailer and at a few coarser places.
std::vector<Damage> damagedChunks (const juce::MemoryBlock& chunk)
{
    std::vector<Damage> cases;
    const auto size = chunk.getSize();
    const auto sizeField = size - identifierBytes - sizeFieldBytes;
    for (size_t at = sizeField; at < sizeField + sizeFieldBytes; ++at)
        for (const juce::uint8 mask : { 0x01, 0x80, 0xff })
            cases.push_back ({ "size byte " + juce::String (at - sizeField) + " ^ " + juce::String (mask),
                               flipped (chunk, at, mask) });
    for (size_t at = size - 64; at < size; ++at)
        cases.push_back ({ "byte " + juce::String (at) + " of " + juce::String (size) + " ^ 255", flipped (chunk, at, 0xff) });
    for (size_t cut = 1; cut <= 64; ++cut)
        cases.push_back ({ "cut to " + juce::String (size - cut), juce::MemoryBlock (chunk.getData(), size - cut) });
    for (const size_t keep : { size_t { 1 }, size_t { 8 }, size_t { 9 }, size_t { 23 }, size_t { 24 }, size / 2 })
        cases.push_back ({ "cut to " + juce::String (keep), juce::MemoryBlock (chunk.getData(), keep) });
    return cases;
}

TEST (StateDamage, DamagedChunksAreRefusedOrLoadedNeverACrash)
{
    auto plugin = loadBuiltPlugin (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    auto* cutoff = findParameter (*plugin, "filter1_cutoff");
    ASSERT_NE (cutoff, nullptr);

    // The project that gets damaged, and the state the instance holds when the damaged one arrives.
    cutoff->setValueNotifyingHost (0.75f);
    runBlock (*plugin);
    const auto project = componentChunk (*plugin);
    cutoff->setValueNotifyingHost (0.25f);
    runBlock (*plugin);
    const auto holding = componentChunk (*plugin);
    ASSERT_GT (project.getSize(), 1000u);
    ASSERT_FALSE (project == holding);
    ASSERT_EQ (juce::String (static_cast<const char*> (project.getData()) + project.getSize() - identifierBytes, identifierBytes),
               trailerIdentifier);

    int refused = 0, loaded = 0;
    for (const auto& damage : damagedChunks (project))
    {
        giveComponentChunk (*plugin, damage.bytes);
        runBlock (*plugin);
        const auto after = componentChunk (*plugin);
        const bool wasRefused = after == holding;
        const bool wasLoaded = after == project;
        EXPECT_TRUE (wasRefused || wasLoaded) << damage.what << ": the instance holds neither state";
        refused += wasRefused ? 1 : 0;
        loaded += wasLoaded ? 1 : 0;

        // Back to the state the next case meets.
        giveComponentChunk (*plugin, holding);
        ASSERT_TRUE (componentChunk (*plugin) == holding) << damage.what;
    }
    // Damage past the plug-in's own document loses nothing; a document cut short is refused.
    EXPECT_GT (loaded, 0);
    EXPECT_GT (refused, 0);
    plugin->releaseResources();
}

// A project whose state is of the largest size, in the shapes that cost a reader most: the host's setState returns
// within seconds, with the state's real sound or with the previous state kept.
TEST (StateDamage, StatesOfTheLargestSizeAreTakenOrRefusedInSecondsWhateverTheirShape)
{
    auto plugin = loadBuiltPlugin (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    auto* octave = findParameter (*plugin, hostileOctaveId);
    ASSERT_NE (octave, nullptr);
    // Normalised over -4 ... 4 octaves: two down, and the one up each document holds.
    constexpr float twoDown = 0.25f, oneUp = 0.625f;
    octave->setValueNotifyingHost (twoDown);
    runBlock (*plugin);
    const auto holding = componentChunk (*plugin);

    for (const auto& c : hostileStates())
    {
        SCOPED_TRACE (c.what);
        giveComponentChunk (*plugin, holding);
        ASSERT_EQ (octave->getValue(), twoDown);

        const auto start = std::chrono::steady_clock::now();
        giveComponentChunk (*plugin, wrapStateText (c.text));
        EXPECT_LT (secondsSince (start), hostileStateSeconds);
        runBlock (*plugin);
        EXPECT_EQ (octave->getValue(), c.taken ? oneUp : twoDown);
        if (! c.taken)
            EXPECT_TRUE (componentChunk (*plugin) == holding);
    }
    plugin->releaseResources();
}

// The wrapper's own block in the trailer still comes back: a bypassed instance reopens bypassed.
TEST (StateDamage, WrapperBypassStillComesBackWithTheProject)
{
    const auto bypassOf = [] (juce::AudioPluginInstance& plugin) -> juce::AudioProcessorParameter* {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (256) == "Bypass")
                return parameter;
        return nullptr;
    };
    for (const float bypassed : { 1.0f, 0.0f })
    {
        auto original = loadBuiltPlugin (48000.0, 256);
        auto reopened = loadBuiltPlugin (48000.0, 256);
        ASSERT_TRUE (original != nullptr && reopened != nullptr);
        auto* bypass = bypassOf (*original);
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (bypassed);
        bypassOf (*reopened)->setValueNotifyingHost (1.0f - bypassed);
        runBlock (*original);

        giveComponentChunk (*reopened, componentChunk (*original));
        EXPECT_EQ (bypassOf (*reopened)->getValue(), bypassed);
        original->releaseResources();
        reopened->releaseResources();
    }
}
} // namespace
} // namespace kest::test
