#pragma once

#include <cstdint>

#include "effects/effect_types.h"

// One effect slot: a stereo processor that holds the state of every effect type at once, each in its own record,
// so that switching the type on the audio thread never allocates. Every line is sized in prepare(). What the unit
// does for the current type it asks of the type's row (dsp/effects/effect_types.h).
namespace kest
{
constexpr int modulationSineTableSize = 2049;

// sin(2 pi i / 2048) for i = 0..2048; built once per process (thread-safe static).
const float* modulationSineTable() noexcept;

struct EffectUnit
{
    static constexpr int reverbChunkLength = 64; // the longest run the reverb takes in one go

    EffectSlotSettings settings;
    bool audioStateClear = false; // nothing has run since the audio state was last cleared
    // Rest (dsp/effects/rest.h): every value of the audio state is exactly zero, and for how many samples back the
    // input and the lines hold nothing beyond restFloor (the newest run of samples whose input and writes all
    // stayed within it).
    bool stateSilent = true;
    std::int64_t quietSamples = 0;
    float sampleRate = 44100.0f;
    // The delay's vibrato and the phaser's sweep step one phase, the slot's (in double for the reason Chorus gives):
    // a type switch resets it with the rest of the audio state, but one made while nothing has run since the last
    // clear (only rests have moved it on) hands it to the new type as it stands, as it does every position.
    double modulationPhase = 0.0;
    double modulationIncrement = 0.0;
    float mix = 0.25f; // the copied mix, a non-finite one taken as 0 (dry)
    float crossoverCoefficients[3] = {};
    bool bandEqEnabled = false;
    float bandGains[4] = { 1.0f, 1.0f, 1.0f, 1.0f }; // the copied gains, a non-finite one taken as 1
    float bandStatesLeft[3] = {}, bandStatesRight[3] = {};
    // A record for every type of the table.
    Delay delay;
    Phaser phaser;
    Reverb reverb;
    Chorus chorus;

    // Sizes every line for maxDelaySeconds at this rate, clears all state and re-derives the copied settings
    // for the new rate, so the unit is consistent straight after preparation. Allocates: never call while
    // audio runs.
    void prepare (double newSampleRate, float maxDelaySeconds);
    void reset() noexcept;
    // Takes a slot whose values differ from the unit's copy. Clears the unit's audio state when the type
    // changes or the unit is switched on, so no old audio is replayed.
    void applySettings (const EffectSlotSettings& slot) noexcept;
    void updateCrossovers() noexcept;
    // One stereo sample in place. A disabled or unprepared unit leaves it unchanged.
    void processSample (float& left, float& right) noexcept;
    // A run of samples in place (left and right must be distinct buffers), the same bits as processSample
    // sample by sample.
    void processBlock (float* left, float* right, int count) noexcept;
    // The chain's steps (rest, dsp/effects/rest.h). settle: a state that has rung out becomes exact zeros; returns
    // whether the state is at zeros. restOnSilentRun: with the state at zeros, a run of silent input is taken
    // without any work (it comes back as it went in, which is what running it would give) and true; false when
    // the unit must run. processRun: processBlock, keeping count of how long the input and the lines have held
    // nothing beyond the floor.
    bool settle() noexcept;
    bool restOnSilentRun (int count) noexcept;
    void processRun (float* left, float* right, int count) noexcept;

    float applyBandEq (float x, float* states) const noexcept;

    // Each type's work, defined with the type and reached through its steps in the type table.
    void deriveDelay (const DelaySettings& values) noexcept;
    void deriveReverb (const ReverbSettings& values) noexcept;
    void derivePhaser (const PhaserSettings& values) noexcept;
    void deriveChorus (const ChorusSettings& values) noexcept;
    // The delay over a run of samples (one for processSample).
    void processDelay (float* left, float* right, int count) noexcept;
    // processDelay over a run while the delay time holds still, with the same bits; false (nothing done) when it
    // does not.
    bool processSteadyDelay (float* left, float* right, int count) noexcept;
    // The delay's share of a skipped silent run.
    void skipDelay (int count) noexcept;
    void processReverb (float& left, float& right) noexcept;
    void processReverbChunk (float* left, float* right, int count) noexcept;
    void processPhaser (float& left, float& right) noexcept;
    void processChorus (float& left, float& right) noexcept;

private:
    // prepare() has sized the lines (the delay's stand for every type's).
    bool prepared() const noexcept { return ! delay.lineLeft.empty(); }
    void clearAudioState() noexcept;
    // Rest: whether the current type's state has rung out, setting it to exact zeros, how many of the newest (at
    // most `limit`) samples wrote nothing beyond the floor into its lines, and moving on what carries no sound
    // (modulation phases, write positions, the delay's glide) as `count` samples of silence would have.
    bool hasRungOut() const noexcept;
    void silenceAudioState() noexcept;
    int quietWriteTail (int limit) const noexcept;
    void skipSilentRun (int count) noexcept;
    void deriveFromSettings() noexcept;
    // The current type's steps; none for a code beyond the table, which plays nothing.
    const EffectTypeSteps* currentSteps() const noexcept
    {
        const auto* row = effectTypeRowOf (settings.type);
        return row != nullptr ? row->steps : nullptr;
    }
};

// A block for a type that works a sample at a time: its samples in turn.
template <void (EffectUnit::*processSample) (float&, float&) noexcept>
void processSampleBySample (EffectUnit& unit, float* left, float* right, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        (unit.*processSample) (left[i], right[i]);
}
} // namespace kest
