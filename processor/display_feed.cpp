/*
 * Gives an editor read-only views of engine state that the audio thread publishes into atomics:
 * voice envelopes, LFO phases, rates and random steps, cross-FM offsets, the tracker step and the
 * preset's name and revision. Each getter does one relaxed load, so values read in separate calls
 * may come from different blocks.
 */
#include "processor/display_feed.h"

#include "presets/preset_manager.h"
#include "processor/engine_state.h"
#include "processor/plugin_processor.h"

#include <algorithm>

namespace kest
{
// Only references are kept, so every object passed in must outlive the feed.
DisplayFeed::DisplayFeed (const KestV2AudioProcessor& o, const EngineState& e, const OutputMonitorData& m,
                          const KestPresetManager& p, std::atomic<bool>& attached) noexcept
    : owner (o), engine (e), monitor (m), presets (p), editorAttached (attached)
{
}

int DisplayFeed::newestVoiceAmpState() const noexcept
{
    return engine.voiceDisplay.newestAmpState.load (std::memory_order_relaxed);
}

float DisplayFeed::newestVoiceEnvelopeOutput (int envelope) const noexcept
{
    // A bad index and having no newest voice both read as 0.
    if (envelope < 0 || envelope >= numVoiceEnvelopes || engine.voiceDisplay.newestVoice.load (std::memory_order_relaxed) < 0)
        return 0.0f;
    return engine.voiceDisplay.newestEnvelopeOutput[envelope].load (std::memory_order_relaxed);
}

float DisplayFeed::newestVoiceEnvelopeTime (int envelope) const noexcept
{
    // No voice gives -1 before the index is checked, so a bad index with no voice still gives -1
    // rather than 0.
    if (engine.voiceDisplay.newestVoice.load (std::memory_order_relaxed) < 0)
        return -1.0f;
    if (envelope < 0 || envelope >= numVoiceEnvelopes)
        return 0.0f;
    return engine.voiceDisplay.newestEnvelopeTime[envelope].load (std::memory_order_relaxed);
}

float DisplayFeed::lfoDisplayValue (int index) const noexcept
{
    // The index is clamped to 0..3, so 7 reads LFO 3 and -1 reads LFO 0.
    return engine.lfoDisplayPhases[std::clamp (index, 0, 3)].load (std::memory_order_relaxed);
}

float DisplayFeed::globalLfoRate (int index) const noexcept
{
    return engine.globalLfos.rates[std::clamp (index, 0, 3)].load (std::memory_order_relaxed);
}

void DisplayFeed::globalLfoRandomSteps (int index, float out[16]) const noexcept
{
    // The steps are recomputed from the published seed into 16 floats, which `out` must hold.
    randomStepsForSeed (engine.globalLfos.displaySeeds[std::clamp (index, 0, 3)].load (std::memory_order_relaxed), out);
}

void DisplayFeed::crossFmModulationOffsets (float out[4]) const noexcept
{
    // Each offset is the first active voice's FM amount minus its setting, or 0 with no voice;
    // renderPiece stores these only while an editor is attached.
    for (int i = 0; i < 4; ++i)
        out[i] = engine.crossFmModOffsets[i].load (std::memory_order_relaxed);
}

int DisplayFeed::trackerDisplayStep() const noexcept
{
    return engine.tracker.trackerDisplayStep.load (std::memory_order_relaxed);
}

bool DisplayFeed::trackerCellCanPlay (int step, int lane) const noexcept
{
    return owner.trackerCellCanPlay (step, lane);
}

juce::String DisplayFeed::presetName() const
{
    return presets.getCurrentPresetName();
}

std::int64_t DisplayFeed::presetRevision() const noexcept
{
    return presets.stateRevision.load (std::memory_order_relaxed);
}
} // namespace kest
