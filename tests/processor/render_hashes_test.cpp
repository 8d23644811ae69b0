#include "bench/processor/heavy_patch.h"
#include "tests/processor/processor_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The bits a fixed set of patches renders to, kept as hashes in tests/data/render_hashes.csv, so that reshaping how
// the engine is written (files, lane types, speed layers) is shown to leave every output sample exactly as it was.
// The table may be rewritten (KEST_WRITE_RENDER_HASHES=1) only when a change mends a fault in what is heard, and
// the commit that rewrites it says which fault and why the new bits are the right ones. A restructuring, a
// speed-up or a tidy that moves a hash is a fault in that change, not a reason to rewrite the table; a new case is
// added with its rows and nothing else moving. Renders are offline so tables are built in the block that asks for
// them, and each starts from a fresh processor so no case depends on another.
namespace kest::test
{
namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// A MIDI message at a time in seconds: the same performance lands on the same samples whatever the block size.
struct TimedEvent
{
    double seconds;
    juce::MidiMessage message;
};

using Score = std::vector<TimedEvent>;

constexpr double renderSeconds = 0.35;

// A chord with a late fourth note, released before the end so the release and the effect tails are heard too.
Score chord (std::initializer_list<int> keys)
{
    Score score;
    double t = 0.0;
    for (int key : keys)
    {
        score.push_back ({ t, juce::MidiMessage::noteOn (1, key, (juce::uint8) (80 + key % 40)) });
        t += 0.013;
    }
    score.push_back ({ 0.08, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 110) });
    score.push_back ({ 0.12, juce::MidiMessage::controllerEvent (1, 1, 90) });
    for (int key : keys)
        score.push_back ({ 0.22, juce::MidiMessage::noteOff (1, key) });
    score.push_back ({ 0.24, juce::MidiMessage::noteOff (1, 72) });
    return score;
}

Score triad() { return chord ({ 48, 55, 64 }); }

// Overlapping notes, so a mono voice glides from one to the next.
Score legatoLine()
{
    Score score;
    const int keys[] = { 48, 60, 55, 67 };
    for (int i = 0; i < 4; ++i)
    {
        score.push_back ({ 0.07 * i, juce::MidiMessage::noteOn (1, keys[i], (juce::uint8) 100) });
        if (i > 0)
            score.push_back ({ 0.07 * i + 0.02, juce::MidiMessage::noteOff (1, keys[i - 1]) });
    }
    score.push_back ({ 0.3, juce::MidiMessage::noteOff (1, keys[3]) });
    return score;
}

// A lower zone, two notes on member channels, each bent its own way, with pressure and timbre moving too.
Score mpeBends()
{
    Score score;
    for (const auto meta : juce::MPEMessages::setLowerZone (7, 48, 2))
        score.push_back ({ 0.0, meta.getMessage() });
    score.push_back ({ 0.001, juce::MidiMessage::noteOn (2, 57, (juce::uint8) 100) });
    score.push_back ({ 0.004, juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90) });
    for (int step = 0; step < 24; ++step)
    {
        const double t = 0.01 + 0.01 * step;
        score.push_back ({ t, juce::MidiMessage::pitchWheel (2, 8192 + step * 300) });
        score.push_back ({ t + 0.005, juce::MidiMessage::pitchWheel (3, 8192 - step * 200) });
        score.push_back ({ t, juce::MidiMessage::channelPressureChange (2, 40 + step * 3) });
        score.push_back ({ t, juce::MidiMessage::controllerEvent (3, 74, 100 - step * 2) });
    }
    score.push_back ({ 0.27, juce::MidiMessage::noteOff (2, 57) });
    score.push_back ({ 0.28, juce::MidiMessage::noteOff (3, 64) });
    return score;
}

// Keys held through the render: the tracker plays its steps over them.
Score heldKeys()
{
    Score score;
    for (int key : { 60, 64, 67 })
        score.push_back ({ 0.0, juce::MidiMessage::noteOn (1, key, (juce::uint8) 100) });
    return score;
}

Score eightVoices() { return chord ({ 36, 43, 48, 52, 55, 60, 64, 67 }); }

struct Case
{
    std::string name;
    Settings settings;
    std::function<Score()> score = triad;
    std::function<void (KestV2AudioProcessor&)> patch = nullptr;
    double seconds = renderSeconds;
    bool endsAtRest = false; // the effects' tails ring out under the floor and the units rest before the end
};

// One short note, released at once.
Score shortNote()
{
    return { { 0.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, { 0.06, juce::MidiMessage::noteOff (1, 60) } };
}

Settings filterFamily (float mode)
{
    return { { "osc1_carrierWave", 1.0f }, { "filter1_mode", mode }, { "filter1_cutoff", 900.0f },
             { "filter1_resonance", 2.5f }, { "filter1_env1Amount", 0.4f } };
}

Settings effect (float type)
{
    return { { "osc1_carrierWave", 1.0f }, { "delay1_enabled", 1.0f }, { "delay1_type", type }, { "delay1_mix", 0.5f },
             { "delay1_time", 0.05f }, { "delay1_feedback", 0.6f }, { "delay1_modDepth", 0.01f } };
}

std::vector<Case> cases()
{
    std::vector<Case> table {
        { "default", {} },
        { "heavy", {}, eightVoices, bench::makeHeavyPatch },
        { "unison", { { "osc1_carrierWave", 1.0f }, { "osc1_spread", 0.6f }, { "osc2_enabled", 1.0f },
                      { "osc2_carrierWave", 2.0f }, { "osc2_spread", 1.0f }, { "osc2_octave", -1.0f } } },
        { "cross_fm", { { "osc2_enabled", 1.0f }, { "osc2_octave", 1.0f }, { "osc3_enabled", 1.0f },
                        { "osc3_carrierWave", 6.0f }, { "xyFm1", 2.5f }, { "xyFm2", 1.0f }, { "xyFm3", 0.7f },
                        { "osc1_fmAmount", 0.4f }, { "osc1_modulatorWave", 1.0f } } },
        { "glide", { { "voiceMode", 1.0f }, { "voiceGlide", 0.08f }, { "osc1_carrierWave", 1.0f } }, legatoLine },
        { "mpe_bends", { { "osc1_carrierWave", 2.0f }, { "mod1_enabled", 1.0f },
                         { "mod1_source", (float) modSourceMpePressure }, { "mod1_destination", (float) (modDestCutoff1 + 1) },
                         { "mod1_amount", 0.5f } },
          mpeBends },
        { "tracker", { { "tracker_enabled", 1.0f }, { "tracker_rate", 6.0f }, { "amp_release", 0.01f } }, heldKeys },
        { "delay", effect (0.0f) },
        { "reverb", effect (1.0f) },
        { "phaser", effect (2.0f) },
        { "chorus", effect (3.0f) },
        { "crusher", { { "osc1_carrierWave", 1.0f }, { "crusher_enabled", 1.0f }, { "crusher_mix", 0.8f },
                       { "crusher_bits", 6.0f }, { "crusher_rateReduction", 5.0f }, { "crusher_drive", 0.5f },
                       { "crusher_character", 0.5f } } },
        { "equaliser", { { "osc1_carrierWave", 1.0f }, { "eq_enabled", 1.0f }, { "eq1_gain", 9.0f },
                         { "eq1_q", 3.0f }, { "eq2_gain", -12.0f } } },
        { "limiter", { { "osc1_carrierWave", 2.0f }, { "osc1_level", 1.0f }, { "limiterEnabled", 1.0f } },
          eightVoices },
        // Every unit rings out past the floor, rests, and stays at rest to the end.
        { "tails_to_rest",
          { { "osc1_carrierWave", 1.0f }, { "amp_release", 0.02f }, { "delay1_enabled", 1.0f }, { "delay1_type", 1.0f },
            { "delay1_mix", 0.4f }, { "delay1_time", 0.2f }, { "delay1_feedback", 0.0f }, { "delay1_modDepth", 0.01f },
            { "delay2_enabled", 1.0f }, { "delay2_type", 0.0f }, { "delay2_time", 0.03f }, { "delay2_feedback", 0.3f },
            { "delay2_mix", 0.3f }, { "crusher_enabled", 1.0f }, { "crusher_mix", 0.3f }, { "crusher_bits", 12.0f },
            { "crusher_rateReduction", 3.0f }, { "eq_enabled", 1.0f }, { "eq1_gain", 4.0f }, { "limiterEnabled", 1.0f } },
          shortNote, nullptr, 2.4, true },
    };
    // One mode of each filter engine (OTA 24 and Diode LP 24 render through the ladder's).
    const std::pair<const char*, int> families[] = {
        { "svf", filterSvfLp24 },       { "formant", filterFormantMale }, { "ladder", filterLadder24 },
        { "legacy_svf", filterLegacySvfBp12 },
        { "wasp", filterWaspLp },       { "diode_hp", filterDiodeHp24 },  { "tpt", filterTptPeak },
        { "lush", filterLushNotch },    { "huovilainen", filterHuovilainenLp }, { "lush_24", filterLushLp24 },
        { "comb", filterCombPositive },
    };
    for (const auto& [name, mode] : families)
        table.push_back ({ std::string ("filter_") + name, filterFamily ((float) mode) });
    return table;
}

// FNV-1a, 64 bits, over the bytes of the left channel and then the right.
std::uint64_t hashOf (const std::vector<float>& left, const std::vector<float>& right)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const auto* channel : { &left, &right })
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (channel->data());
        for (size_t i = 0; i < channel->size() * sizeof (float); ++i)
            h = (h ^ bytes[i]) * 0x100000001b3ull;
    }
    return h;
}

std::string render (const Case& c, double rate, int block)
{
    ProcessorRig rig (rate, block);
    if (c.patch)
        c.patch (rig.processor);
    for (const auto& [id, value] : c.settings)
        rig.set (id, value);
    rig.processor.setNonRealtime (true);
    rig.prepare (rate, block);

    const Score score = c.score();
    const int total = (int) std::ceil (c.seconds * rate);
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        juce::MidiBuffer midi;
        for (const auto& e : score)
        {
            const int at = (int) std::floor (e.seconds * rate);
            if (at >= start && at < start + n)
                midi.addEvent (e.message, at - start);
        }
        rig.block (midi, n);
    }
    if (c.endsAtRest)
    {
        const size_t last = rig.left.size() - (size_t) (0.1 * rate);
        EXPECT_TRUE (std::all_of (rig.left.begin() + (long) last, rig.left.end(), [] (float x) { return x == 0.0f; })) << c.name;
        EXPECT_TRUE (EngineProbe::engine (rig.processor).effects.units[0].stateSilent) << c.name;
        EXPECT_TRUE (EngineProbe::engine (rig.processor).effects.units[1].stateSilent) << c.name;
    }
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) hashOf (rig.left, rig.right));
    return text;
}

const std::string tablePath = std::string (KEST_TEST_DATA_DIR) + "/render_hashes.csv";
constexpr const char* header = "case,sample_rate,block,fnv1a64";

// Key "case,rate,block" to hash.
std::map<std::string, std::string> readTable()
{
    std::map<std::string, std::string> table;
    std::ifstream in (tablePath);
    std::string line;
    while (std::getline (in, line))
    {
        const auto comma = line.rfind (',');
        if (line == header || comma == std::string::npos)
            continue;
        table[line.substr (0, comma)] = line.substr (comma + 1);
    }
    return table;
}

TEST (RenderHashes, EveryPatchRendersTheBitsInTheTable)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 1, 64, 512 };
    std::vector<std::pair<std::string, std::string>> rendered;
    for (const auto& c : cases())
        for (double rate : rates)
            for (int block : blocks)
                rendered.push_back ({ c.name + "," + std::to_string ((int) rate) + "," + std::to_string (block),
                                      render (c, rate, block) });

    if (const char* write = std::getenv ("KEST_WRITE_RENDER_HASHES"); write != nullptr && std::strcmp (write, "1") == 0)
    {
        std::ofstream out (tablePath);
        out << header << "\n";
        for (const auto& [key, hash] : rendered)
            out << key << "," << hash << "\n";
        ASSERT_TRUE (out.good()) << "could not write " << tablePath;
        std::printf ("wrote %zu rows to %s\n", rendered.size(), tablePath.c_str());
        return;
    }

    const auto table = readTable();
    std::ostringstream differences;
    int failures = 0;
    for (const auto& [key, hash] : rendered)
    {
        const auto row = table.find (key);
        if (row == table.end() || row->second != hash)
        {
            ++failures;
            differences << "  " << key << ": table " << (row == table.end() ? "(no row)" : row->second)
                        << ", rendered " << hash << "\n";
        }
    }
    EXPECT_EQ (table.size(), rendered.size()) << "the table has rows for renders this test no longer makes";
    EXPECT_EQ (failures, 0) << "renders differ from " << tablePath << ":\n"
                            << differences.str()
                            << "The output bits changed. If the change mends a fault, rewrite the table with "
                               "KEST_WRITE_RENDER_HASHES=1 and give the fault in the commit message; otherwise "
                               "the change is at fault.";
}
} // namespace
} // namespace kest::test
