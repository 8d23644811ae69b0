#include "tests/processor/processor_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// A preset switch or a host's state restore while a chord sounds, heard on the rendered output: the old sound
// leaves without a click and the new one plays from the next key.
namespace kest::test
{
namespace
{
constexpr double rate = 48000.0;

// The largest step from one sample to the next over [from, to), either channel.
float largestStep (const ProcessorRig& rig, size_t from, size_t to)
{
    float largest = 0.0f;
    for (const auto* channel : { &rig.left, &rig.right })
        for (size_t i = std::max<size_t> (from, 1); i < std::min (to, channel->size()); ++i)
            largest = std::max (largest, std::fabs ((*channel)[i] - (*channel)[i - 1]));
    return largest;
}

float peak (const ProcessorRig& rig, size_t from, size_t to)
{
    float largest = 0.0f;
    for (const auto* channel : { &rig.left, &rig.right })
        for (size_t i = from; i < std::min (to, channel->size()); ++i)
            largest = std::max (largest, std::fabs ((*channel)[i]));
    return largest;
}

size_t samples (double seconds) { return (size_t) (seconds * rate); }

juce::MemoryBlock savedState (std::function<void (ProcessorRig&)> patch)
{
    ProcessorRig other (rate, 256);
    patch (other);
    juce::MemoryBlock state;
    other.processor.getStateInformation (state);
    return state;
}

void loadFactory (ProcessorRig& rig, const char* name)
{
    ASSERT_TRUE (rig.processor.presetManager.loadPreset (name)) << name;
}

struct SwitchCase
{
    const char* what;
    std::function<void (ProcessorRig&)> before; // the sound the chord starts in
    std::function<void (ProcessorRig&)> change; // the switch, made on the message thread while the chord sounds
};

std::vector<SwitchCase> switches()
{
    const auto sawState = savedState ([] (ProcessorRig& r) {
        r.set ("osc1_carrierWave", 1.0f);
        r.set ("masterLevel", 6.0f);
    });
    return {
        { "Default to a factory pad", [] (ProcessorRig&) {},
          [] (ProcessorRig& r) { loadFactory (r, "Factory/Cosmic Analog/Celestial Choir"); } },
        { "pad with reverb to a bass", [] (ProcessorRig& r) { loadFactory (r, "Factory/Cosmic Analog/Celestial Choir"); },
          [] (ProcessorRig& r) { loadFactory (r, "Factory/80s & FM/PG Pulse Bass"); } },
        { "brass to a host restore", [] (ProcessorRig& r) { loadFactory (r, "Factory/80s & FM/Prophet Chorus Brass"); },
          [sawState] (ProcessorRig& r) { r.processor.setStateInformation (sawState.getData(), (int) sawState.getSize()); } },
    };
}
} // namespace

// The chord C3-G3-C4-E4 is held through the switch. The largest sample-to-sample step around the switch may be no
// larger than the sustained chord's own; the old sound is gone a few milliseconds later; the next key sounds.
TEST (SwitchFade, AChordHeldThroughASwitchLeavesWithoutAStep)
{
    for (const int block : { 64, 512 })
        for (const auto& c : switches())
        {
            const auto what = std::string (c.what) + ", block " + std::to_string (block);
            ProcessorRig rig (rate, block);
            rig.processor.setNonRealtime (true);
            c.before (rig);
            juce::MidiBuffer chord;
            for (const int key : { 48, 55, 60, 64 })
                chord.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            rig.block (chord);
            rig.seconds (0.6);

            const auto switchedAt = rig.left.size();
            const float sustained = largestStep (rig, switchedAt - samples (0.3), switchedAt);
            ASSERT_GT (peak (rig, switchedAt - samples (0.1), switchedAt), 0.01f) << what << ": the chord sounds";

            c.change (rig);
            rig.seconds (0.1);
            EXPECT_LE (largestStep (rig, switchedAt - 1, switchedAt + samples (0.05)), sustained) << what;
            EXPECT_LT (peak (rig, switchedAt + samples (0.015), switchedAt + samples (0.1)), 1.0e-4f)
                << what << ": the old sound has left";

            const auto keyAt = rig.left.size();
            rig.block (ProcessorRig::noteOn (67));
            rig.seconds (0.3);
            EXPECT_GT (peak (rig, keyAt, rig.left.size()), 0.01f) << what << ": the next key sounds";
        }
}
} // namespace kest::test
