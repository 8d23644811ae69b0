#pragma once

#include "dsp/lfo.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The LFOs that run once for the whole instance (free-run or arpeggiator reset): tempo-synced ones follow the
// host's beat position sample by sample, so they never drift from its time line.
namespace kest
{
// The tempo for a block: the host's when it reports a usable one, else the standalone tempo parameter, else 120.
// A tempo that is not finite or absurd (below 1 or above 1000 bpm) counts as not reported: a tempo near zero
// would ask for synced delay times and step lengths beyond any float.
double chooseTempo (bool hostHasTempo, double hostTempo, const std::atomic<float>* standaloneTempo) noexcept;

// A host beat position is used only when it is a finite number within a sane range.
bool usableBeatPosition (double ppq) noexcept;

struct GlobalLfos
{
    LfoBank lfos;
    LfoSettings settings[lfoCount];
    bool configured = false;
    double tempo = -1.0;
    float cyclesPerBeat[lfoCount] {};
    double startBeat[lfoCount] {};
    double beatPosition = 0.0;
    double beatsPerSample = 0.0;
    double sampleRate = 44100.0;
    std::vector<float> buffers[lfoCount];
    // Runs the free-running LFOs as four SIMD lanes; off, every LFO takes the one-at-a-time path (the
    // reference the lanes are tested against).
    bool fastPath = true;
    // While nothing reads their buffers, the LFOs jump ahead to where the samples would leave them instead of
    // stepping through each; off, they step every sample (the reference the jumps are tested against).
    bool restWhileUnheard = true;

    // Display values, written on the audio thread and read by the editor without locks.
    std::atomic<float> rates[lfoCount] {};
    std::atomic<std::uint32_t> displaySeeds[lfoCount] {};
    std::atomic<float> displayPhases[lfoCount] {};
};

// Before the first block: rates from the parameters so the editor has something to show.
void setInitialGlobalLfoRates (GlobalLfos& g, const LfoSettings settings[lfoCount], double tempo) noexcept;

// prepareToPlay: new rate, buffers sized (allocates), every LFO restarted at phase 0, positions back to 0,
// then all four configured from the settings.
void prepareGlobalLfos (GlobalLfos& g, double sampleRate, int maxBlockSize, const LfoSettings settings[lfoCount], double tempo);

void updateBeatPosition (GlobalLfos& g, double tempo, bool hostHasPosition, double hostBeatPosition) noexcept;
void configureGlobalLfos (GlobalLfos& g, const LfoSettings settings[lfoCount], double tempo) noexcept;
// Advances the global LFOs over a range of the block. With writeBuffers false the LFOs end exactly where they
// would otherwise, bit for bit, but their per-sample buffers are left alone (nothing sounds that would read them)
// and the range costs a few steps rather than one per sample.
void advanceGlobalLfos (GlobalLfos& g, int startSample, int numSamples, bool writeBuffers = true) noexcept;
void resetGlobalLfos (GlobalLfos& g, const LfoSettings settings[lfoCount]) noexcept;

inline bool runsGlobally (const LfoSettings& s) noexcept { return s.freeRun || s.arpReset; }

// The sixteen values of the present random cycle for a display seed.
void randomStepsForSeed (std::uint32_t seed, float out[16]) noexcept;
} // namespace kest
