#pragma once

#include "dsp/simd/lanes.h"

#include <array>
#include <cstdint>
#include <limits>

// The voice's envelopes: eight-stage looping envelopes with curved stages (modulation sources and the
// filter envelopes) and the one-pole ADSR that gates the voice.
namespace kest
{
constexpr int envelopeStageCount = 8;
constexpr int envelopeCurveTableSize = 1025;
constexpr int envelopeCount = 4;
constexpr int envelopeControlBlock = 16; // samples per control-rate advance

struct EnvelopeSettings
{
    std::array<float, envelopeStageCount> time { 0.01f, 0.12f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0005f, 0.3f };
    std::array<float, envelopeStageCount> level { 1.0f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.0f };
    std::array<float, envelopeStageCount> curve {};
    std::int32_t loopStart = 2;
    std::int32_t loopEnd = 6;
    float velocitySensitivity = 0.0f;
};

void makeDefaultEnvelopeSettings (EnvelopeSettings* settings); // fills settings[0..3]

struct AmpEnvelopeSettings
{
    float attack = 0.01f;
    float decay = 0.12f;
    float sustain = 0.72f;
    float release = 0.3f;
    float velocitySensitivity = 1.0f;
};

struct MultiStageEnvelope
{
    static constexpr float noCurve = std::numeric_limits<float>::quiet_NaN();

    double sampleRate = 44100.0;
    std::array<float, envelopeStageCount> stageTime { 0.01f, 0.12f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.3f };
    std::array<float, envelopeStageCount> stageLevel { 1.0f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.0f };
    std::array<float, envelopeStageCount> scaledLevel { 1.0f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.0f };
    std::array<float, envelopeStageCount> stageCurve {};
    std::array<std::int32_t, envelopeStageCount> length {};
    std::array<float, envelopeStageCount> inverseLength {};
    std::array<float, envelopeStageCount> curveExponent {};
    std::array<std::array<float, envelopeCurveTableSize>, envelopeStageCount> curveTable {};
    float level = 0.0f;
    float startLevel = 0.0f;
    float velocityScale = 1.0f;
    std::int32_t stage = 0;
    std::int32_t samplesLeft = 0;
    std::int32_t loopStart = 2;
    std::int32_t loopEnd = 6;
    bool running = false;
    // The curve each stage's table was last built for (NaN: not built), so that a configuration rebuilds
    // only the tables whose curve changed.
    std::array<float, envelopeStageCount> tableCurve { noCurve, noCurve, noCurve, noCurve,
                                                      noCurve, noCurve, noCurve, noCurve };
};

enum AmpEnvelopeState : std::int32_t
{
    ampIdle = 0,
    ampAttack = 1,
    ampDecay = 2,
    ampSustain = 3,
    ampRelease = 4
};

struct AmpEnvelope
{
    double sampleRate = 44100.0;
    float attack = 0.01f;
    float decay = 0.12f;
    float sustain = 0.72f;
    float release = 0.3f;
    float attackCoefficient = 1.0f;
    float attackCoefficientInUse = 1.0f;
    float fadeCoefficient = 1.0f;
    float decayCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    float level = 0.0f;
    float velocityGain = 1.0f;
    float attackTarget = 1.0f;
    float sustainTarget = 0.72f;
    std::int32_t state = ampIdle;
};

// Samples in a stage of `seconds` at `sampleRate`, truncated, except that a product within float
// rounding of a whole number counts as that number (0.01 s at 44.1 kHz is 441 samples, not 440).
std::int32_t stageLengthInSamples (float seconds, double sampleRate) noexcept;

// ---- Multi-stage envelope ----

// Sample rate max(fs, 1); lengths, reciprocals, exponents and curve tables recomputed from the stored
// times and curves. Not for the audio thread (curve tables).
void prepareEnvelope (MultiStageEnvelope& envelope, double sampleRate);

// Stage data and loop points from the settings (the velocity sensitivity is the voice's to keep). A stage
// whose length changes while it plays keeps its progress. Rebuilds the curve tables of changed curves only.
void configureEnvelope (MultiStageEnvelope& envelope, const EnvelopeSettings& settings) noexcept;

// The curve tables of one envelope's eight stages for a set of settings, built once and copied into each voice's
// envelope that takes those settings. Every voice's configuration would otherwise build its own: with eight notes
// held, a preset that changes all 32 curves cost 262,000 powers (about 2.8 ms) in one block.
struct EnvelopeCurveTables
{
    // The curve each table was built for, as configureEnvelope clamps it (NaN: none built).
    std::array<float, envelopeStageCount> curve { MultiStageEnvelope::noCurve, MultiStageEnvelope::noCurve, MultiStageEnvelope::noCurve,
                                                  MultiStageEnvelope::noCurve, MultiStageEnvelope::noCurve, MultiStageEnvelope::noCurve,
                                                  MultiStageEnvelope::noCurve, MultiStageEnvelope::noCurve };
    std::array<std::array<float, envelopeCurveTableSize>, envelopeStageCount> table {};
};

// Builds the tables whose curve changed.
void refreshCurveTables (EnvelopeCurveTables& tables, const EnvelopeSettings& settings) noexcept;

// Copies in each table the envelope lacks (one built for another curve than the envelope's table was). A table
// always travels with its curve, so a configuration that follows builds only what the copies did not bring.
void adoptCurveTables (MultiStageEnvelope& envelope, const EnvelopeCurveTables& tables) noexcept;

// velocityScale = clamp(1 + (velocity - 1)·sensitivity, 0, 2); scaledLevel = stageLevel × velocityScale.
void setEnvelopeVelocity (MultiStageEnvelope& envelope, float velocity, float sensitivity) noexcept;

// Note start or retrigger: stage 0 from the present level (restart) or from 0; a stage 0 of length 0
// ends at once.
void startEnvelope (MultiStageEnvelope& envelope, bool restart) noexcept;

// Note-off: a running envelope jumps to stage loopEnd + 1 from its present level (nothing once it is past
// the loop).
void releaseEnvelope (MultiStageEnvelope& envelope) noexcept;

// The level for the present position in the stage.
void updateLevel (MultiStageEnvelope& envelope) noexcept;

// Ends the present stage: exact target, then the next stage (looping loopEnd -> loopStart), or stop
// after stage 7.
void nextStage (MultiStageEnvelope& envelope) noexcept;

// One audio-rate sample: returns the envelope output clamp(level, 0, 1), or 0 when not running.
float stepEnvelope (MultiStageEnvelope& envelope) noexcept;

// Control-rate advance by `samples` (normally envelopeControlBlock), ending stages on the way.
void advanceEnvelope (MultiStageEnvelope& envelope, int samples) noexcept;

// stepEnvelope for four envelopes (one per voice of a group): the progress, square root and blend run as
// one SIMD step; the scalar twin gives bit-identical results. No pointer may be null.
void stepEnvelopeLanes (MultiStageEnvelope* const envelopes[4], float out[4]) noexcept;
void stepEnvelopeLanesScalar (MultiStageEnvelope* const envelopes[4], float out[4]) noexcept;

// ---- Amplitude envelope ----

// Sample rate fs, coefficients recomputed, idle at level 0.
void prepareAmpEnvelope (AmpEnvelope& envelope, double sampleRate) noexcept;

// Coefficients from the times and the sample rate (each segment covers 60 dB of its distance in its time).
void updateCoefficients (AmpEnvelope& envelope) noexcept;

// Times and sustain from the settings, then updateCoefficients.
void configureAmpEnvelope (AmpEnvelope& envelope, const AmpEnvelopeSettings& settings) noexcept;

// Velocity gain (not clamped) and the attack and sustain targets.
void setAmpVelocity (AmpEnvelope& envelope, float velocity, float velocitySensitivity) noexcept;

// Attack from 0 (fresh voice) or, on a restart, from the present level and no faster than the 3 ms fade.
void startAmpEnvelope (AmpEnvelope& envelope, bool restart) noexcept;

// Note-off: Release unless idle.
void releaseAmpEnvelope (AmpEnvelope& envelope) noexcept;

// One sample; returns the level. A segment ends within its threshold of the target or as soon as a step no
// longer moves the level (a float one-pole with a small coefficient would otherwise stall short of it).
float stepAmpEnvelope (AmpEnvelope& envelope) noexcept;

// The same for the four voices of a group, the level update as one SIMD step; levels[i] = new level. Returns
// what the four states are after the step, as AmpLanesFacts bits (the step often knows without reading them).
enum AmpLanesFacts : int
{
    ampLanesAllSustained = 1, // all four sustaining
    ampLanesAnyIdle = 2       // at least one idle
};
int stepAmpEnvelopeLanes (AmpEnvelope* const envelopes[4], float levels[4]) noexcept;
int stepAmpEnvelopeLanesScalar (AmpEnvelope* const envelopes[4], float levels[4]) noexcept;

// Four amplitude envelopes in one segment (attack, decay or release) held as vectors through the steps in which
// none ends it: the levels stay here and reach the records when handed back. Nothing but these steps may move
// or read the records' levels while they are held.
struct AmpSegmentLanes
{
    SimdLanes level, target, coefficient, threshold;
    AmpEnvelope* record[4];
    bool release;
    bool loaded = false;
};

// Holds the four when they are in one such segment; returns whether it did.
bool loadAmpSegmentLanes (AmpSegmentLanes& lanes, AmpEnvelope* const envelopes[4]) noexcept;

// The levels back to the records (nothing when not held).
void flushAmpSegmentLanes (AmpSegmentLanes& lanes) noexcept;

// stepAmpEnvelopeLanes on held lanes (the same arithmetic, facts 0); returns false, changing nothing, when a lane
// would end its segment on this step or its level is not a number (the records take that step).
inline bool stepHeldAmpSegmentLanes (AmpSegmentLanes& c, float levels[4]) noexcept
{
    const SimdLanes level = c.level;
    const SimdLanes next = level + (c.target - level) * c.coefficient;
    const SimdMask ends = c.release ? lessThan (next, c.threshold) : lessThan (absOf (next - c.target), c.threshold);
    if (anyLane (ends | equalTo (next, level) | isNan (next)))
        return false;
    c.level = next;
    next.store (levels);
    return true;
}

bool operator== (const AmpEnvelopeSettings& a, const AmpEnvelopeSettings& b) noexcept;
inline bool operator!= (const AmpEnvelopeSettings& a, const AmpEnvelopeSettings& b) noexcept { return ! (a == b); }

// Curve-table reads of four lanes at progress p (0..1): each row is one lane's table for its stage, read
// at sqrt(p) and interpolated, exactly as the scalar step reads it.
inline SimdLanes curveTableLanes (const float* const rows[4], SimdLanes p) noexcept
{
    const SimdLanes x = sqrtOf (p) * SimdLanes (1024.0f);
    const SimdInts index = minOf (truncateLanes (x), SimdInts (1023));
    alignas (16) int i[4];
    index.storeAligned (i);
    const SimdLanes a = SimdLanes::set (rows[0][i[0]], rows[1][i[1]], rows[2][i[2]], rows[3][i[3]]);
    const SimdLanes b = SimdLanes::set (rows[0][i[0] + 1], rows[1][i[1] + 1], rows[2][i[2] + 1], rows[3][i[3] + 1]);
    const SimdLanes frac = x - toLanes (index);
    return a + (b - a) * frac;
}
} // namespace kest
