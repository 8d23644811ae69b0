#pragma once

#include "dsp/choice_rows.h"

#include <array>
#include <cstdint>

// Low-frequency oscillators: one record serves the per-voice LFOs and the processor's global ones.
namespace kest
{
constexpr int lfoCount = 4;
constexpr int lfoStepCount = 16;
constexpr std::uint32_t lfoSeedSpacing = 0x9E3779B9u; // LFO i of a voice is seeded with seed XOR i·spacing

// Waveform codes (the waveform choice's index).
enum LfoWaveform : std::int32_t
{
    lfoSine = 0,
    lfoTriangle = 1,
    lfoSquare = 2,
    lfoRandom = 3,
    lfoSteps = 4,
    numLfoWaveforms = 5
};

inline constexpr CodedChoice<LfoWaveform> lfoWaveformRows[numLfoWaveforms] {
    { lfoSine, "Sine" }, { lfoTriangle, "Triangle" }, { lfoSquare, "Square" }, { lfoRandom, "Random" },
    { lfoSteps, "Steps" },
};
static_assert (inCodeOrder (lfoWaveformRows));

// The tempo divisions of a synced LFO, by division index, longest first.
struct LfoDivisionRow
{
    const char* caption;  // the text of its choice (a state stores the index: never reorder)
    double cyclesPerBeat; // every value is exact in float too: the global LFOs reckon their rate in float
};

constexpr int numLfoDivisions = 8;
inline constexpr LfoDivisionRow lfoDivisionRows[numLfoDivisions] {
    { "4/1", 0.0625 }, { "2/1", 0.125 }, { "1/1", 0.25 }, { "1/2", 0.5 },
    { "1/4", 1.0 },    { "1/8", 2.0 },   { "1/16", 4.0 }, { "1/32", 8.0 },
};
static_assert (
    [] {
        for (const auto& row : lfoDivisionRows)
            if ((double) (float) row.cyclesPerBeat != row.cyclesPerBeat)
                return false;
        return true;
    }(),
    "a division's rate is the same in float and double");

// The row of a division index; one outside the list reads as its nearer end.
constexpr const LfoDivisionRow& lfoDivisionRow (int division) noexcept
{
    return lfoDivisionRows[division < 0 ? 0 : (division > numLfoDivisions - 1 ? numLfoDivisions - 1 : division)];
}

struct LfoSettings
{
    std::int32_t waveform = lfoSine;
    float rate = 1.0f;
    float shape = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    bool sync = false;
    std::int32_t division = 2; // lfoDivisionRows: "1/1"
    bool triplet = false;
    bool freeRun = true;
    bool arpReset = false;
    std::array<float, lfoStepCount> steps {};
};

struct Lfo
{
    double sampleRate = 44100.0;
    std::int32_t waveform = lfoSine;
    float rate = 1.0f;
    float shape = 0.0f;
    // Double precision: a float phase rounds slow increments to its ulp and runs slow LFOs off rate.
    double phase = 0.0;
    float output = 0.0f;
    float randomValue = 0.0f;
    float riseCoefficient = 1.0f;
    float fallCoefficient = 1.0f;
    float apex = 0.5f;
    float riseSlope = 4.0f;
    float fallSlope = 4.0f;
    std::int32_t rampKind = 0; // -1 falling saw, 0 triangle, +1 rising saw
    std::uint32_t randomCounter = 0;
    std::uint32_t randomSeed = 0;
    std::int32_t segment = 0;
    bool cycleStarted = true;
    std::array<float, lfoStepCount> steps {};
};

struct LfoBank
{
    std::array<Lfo, lfoCount> lfos;
};

// The Random waveform's value for counter k, in -1..1.
float randomStep (std::uint32_t k) noexcept;

// Seed from a host position (seconds or beats); 0 for a non-finite position.
std::uint32_t positionSeed (double position) noexcept;

// Rate in Hz for the settings: the free rate, or the tempo-synced one (the division's row, ×1.5 triplet).
float lfoRateFor (const LfoSettings& settings, double beatsPerMinute) noexcept;

// Sample rate max(1, fs).
void prepareLfo (Lfo& lfo, double sampleRate) noexcept;

// Applies settings; `steps` points to 16 values. Switching to Random mid-cycle draws the value of the
// present sixteenth.
void configure (Lfo& lfo, int waveform, float rate, float shape, float attack, float release, const float* steps) noexcept;

inline void configure (Lfo& lfo, const LfoSettings& settings, double beatsPerMinute) noexcept
{
    configure (lfo, settings.waveform, lfoRateFor (settings, beatsPerMinute), settings.shape, settings.attack,
               settings.release, settings.steps.data());
}

// Restart at phase 0 with the given random seed (note start, retrigger): the Random value of the first
// sixteenth is drawn and the output jumps to the value at phase 0, which is also returned.
float restartLfo (Lfo& lfo, std::uint32_t seed) noexcept;

// The raw value at the present phase.
float currentValue (const Lfo& lfo) noexcept;

// One sample: moves the phase, draws Random values, returns the raw value.
float advance (Lfo& lfo) noexcept;

// n samples of advance without their values: phase, wraps and Random draws end exactly as n calls of advance
// leave them, in a few steps per cycle (the output, which the smoothing makes of the values, is left alone).
void skipSamples (Lfo& lfo, int n) noexcept;

// The rise/fall smoothing towards a raw value; returns the new output.
inline float smoothLfoOutput (Lfo& lfo, float raw) noexcept
{
    lfo.output += (raw - lfo.output) * (raw > lfo.output ? lfo.riseCoefficient : lfo.fallCoefficient);
    return lfo.output;
}

// advance + smoothing for the same LFO of four voices, the smoothing as one SIMD step; out[i] = output.
// The scalar twin gives bit-identical results. No pointer may be null.
void tickLfoLanes (Lfo* const lfos[4], float out[4]) noexcept;
void tickLfoLanesScalar (Lfo* const lfos[4], float out[4]) noexcept;
bool operator== (const LfoSettings& a, const LfoSettings& b) noexcept;
inline bool operator!= (const LfoSettings& a, const LfoSettings& b) noexcept { return ! (a == b); }

} // namespace kest
