#pragma once

#include <cstdint>

// The filter engines that the multimode filter selects between: the two-integrator state-variable stage, the
// zero-delay state-variable filter (linear and saturated forms) and the ladder family. Every engine is a plain
// record with inline state, so switching engines never allocates.
namespace kest
{
constexpr int filterCurveTableSize = 4097;

// sqrt(i/4096) and (i/4096)^1.35 for i = 0..4096; built once per process on first use, read-only afterwards.
const float* sqrtTable() noexcept;
const float* powerCurveTable() noexcept;

// Linear interpolation in one of the two curve tables at x in 0..1 (non-finite or out-of-range x is clamped).
float readCurveTable (const float* table, float x) noexcept;

// Clamp that also maps NaN to the lower limit, so automation glitches never become an index or a state.
inline float clampFinite (float v, float lo, float hi) noexcept
{
    if (! (v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

enum SvfOutput : int
{
    svfLowPass = 0,
    svfBandPass = 1,
    svfHighPass = 2,
    svfNotch = 3,
    svfPeak = 4
};

// Two-integrator state-variable stage; normally run as two half-rate steps per sample.
struct ChamberlinSvf
{
    double sampleRate = 44100.0;
    float cutoffHz = 1000.0f;
    float resonance = 1.0f;
    float f2 = 0.0f; // coefficient of the half-rate step
    float f1 = 0.0f; // coefficient of the single-rate step: formed by that step when it first runs after setParameters
    float damping = 1.0f;
    float cubicAmount = 0.0f;
    bool saturate = false;
    bool oversample = false;
    bool sanitize = false;
    float low = 0.0f, high = 0.0f, band = 0.0f, notch = 0.0f;
    int selector = svfLowPass;
    float singleRateAngle = 0.0f; // pi cutoff / rate, from which the single-rate step forms f1 when f1Pending
    bool f1Pending = false;

    void setParameters (float cutoffHz, float resonance, float cubicAmount) noexcept;
    float processSample (float x) noexcept;
    void reset() noexcept;
};

// Zero-delay (trapezoidal) state-variable filter: linear ("TPT", lush = 0) or with saturated damping ("Lush").
struct ZdfSvf
{
    std::int32_t lush = 0;
    double sampleRate = 44100.0;
    int mode = 25;
    float g = 0.1f;
    float k = 1.0f;
    float s1 = 0.0f, s2 = 0.0f, v = 0.0f, previousInput = 0.0f;
    float inputDrive = 0.0f;
    float inputGain = 1.0f;
    float saturationPositive = 0.0f;
    float saturationNegative = 0.0f;

    void setParameters (int mode, float cutoffHz, float resonance, float driveDb) noexcept;
    float processSample (float x) noexcept;
    void reset() noexcept;
};

// The ladder family: diode/ladder low-pass (codes 12..14 run as 14), "Wasp" (19..23), diode high-pass (24) and
// the transistor ladder (35). The caller multiplies the input by the drive gain.
struct LadderFilter
{
    double sampleRate = 44100.0;
    int mode = 14;
    float g = 0.1f;
    float k = 0.0f;
    float drive = 0.0f; // 0..1
    float asymmetry = 0.06f;
    float outputGain = 1.0f;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;

    float huovState[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float huovScaledTanh[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // coefficient x tanh(state), valid for the coefficient below
    float huovScaledTanhCoefficient = -1.0f;               // -1: recompute before the next sample
    float huovCoefficient = 0.1f;
    float huovFeedback = 0.0f;
    float huovInputGain = 1.0f;
    float huovOutputGain = 1.0f;

    ChamberlinSvf highPass1, highPass2;

    float waspS1 = 0.0f, waspS2 = 0.0f;
    float waspCoefficient = 0.1f;
    float waspDamping = 1.0f;
    float waspInputSaturation = 0.12f;

    // What setParameters derives from the resonance and drive alone, kept for the next call with the same two
    // (the same bits); a modulated cutoff alone then costs no table reads.
    bool derivedValid = false;
    std::uint32_t derivedResonanceBits = 0, derivedDriveBits = 0;
    float derivedResonance = 0.0f, derivedDrive = 0.0f, derivedCurve = 0.0f, derivedSqrtCurve = 0.0f;
    // The diode low-pass's asymmetry, output gain and the drive's factor of its feedback, from the two alone.
    float derivedAsymmetry = 0.0f, derivedDiodeOutputGain = 1.0f, derivedFeedbackDrive = 1.0f;

    void setParameters (int mode, float cutoffHz, float resonance, float driveDb) noexcept;
    float processSample (float x) noexcept;
    void reset() noexcept;
};
} // namespace kest
