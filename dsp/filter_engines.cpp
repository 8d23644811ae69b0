/*
 * Sets up and runs three filter engines: a Chamberlin state-variable filter, a
 * trapezoidal-integrator state-variable filter with an optional saturating ("lush") variant, and a
 * ladder filter that serves several mode codes. Each setParameters turns cutoff, resonance and
 * drive into coefficients stored on the object, and each processSample reads only those
 * coefficients and its own state, so a new setting reaches the sound only through setParameters.
 * Shared helpers normalise resonance and drive to 0..1, cap the cutoff, scale lower coefficient
 * limits above 48 kHz and read two curve tables by linear interpolation. The ladder caches what
 * depends on resonance and drive alone, so a cutoff-only change skips that work.
 */
#include "dsp/filter_engines.h"

#include "dsp/fast_math.h"
#include "dsp/filter_kernels.h"
#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest
{
using namespace filterkernel;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The constructor fills both curves at x = i / 4096, one sqrt and one pow call per entry.
struct CurveTables
{
    float sqrtCurve[filterCurveTableSize];
    float powerCurve[filterCurveTableSize];

    CurveTables() noexcept
    {
        for (int i = 0; i < filterCurveTableSize; ++i)
        {
            const double x = (double) i / 4096.0;
            sqrtCurve[i] = (float) std::sqrt (x);
            powerCurve[i] = (float) std::pow (x, 1.35);
        }
    }
};

const CurveTables& curveTables() noexcept
{
    // A function-local static: C++ constructs it once, on the first call, even with several
    // threads calling, so that first call pays for filling both tables.
    static const CurveTables tables;
    return tables;
}

// r and h: resonance and drive normalised to 0..1.
float normalisedResonance (float resonance) noexcept { return clampFinite ((resonance - 0.1f) / 9.9f, 0.0f, 1.0f); }
// Maps 0..24 dB to 0..1, e.g. 12 dB to 0.5; the resonance above maps 0.1..10 to 0..1.
float normalisedDrive (float driveDb) noexcept { return clampFinite (driveDb / 24.0f, 0.0f, 1.0f); }
float limitedCutoff (float cutoff, double sampleRate) noexcept
{
    // The cap is 0.45 of the rate, e.g. 21600 Hz at 48 kHz.
    return clampFinite (cutoff, 20.0f, (float) (0.45 * sampleRate));
}

// The lower limits of the filters' coefficients are set for rates up to 48 kHz. A coefficient stands for
// cutoff / rate, so above 48 kHz a fixed limit would stand for a higher cutoff (the Wasp's 0.001 is 31 Hz at
// 48 kHz but 245 Hz at 384 kHz) and a filter swept low would stop short there: the limits scale with the rate.
float lowerLimitScale (float fs) noexcept
{
    // At 96 kHz the scale is 0.5, halving each lower limit.
    return fs > 48000.0f ? 48000.0f / fs : 1.0f;
}
} // namespace

const float* sqrtTable() noexcept { return curveTables().sqrtCurve; }
const float* powerCurveTable() noexcept { return curveTables().powerCurve; }

float readCurveTable (const float* table, float x) noexcept
{
    // x = 0.3 gives t = 1228.8, i = 1228, 80% of the way to entry 1229; capping i at 4095 makes x
    // = 1 land exactly on entry 4096 without reading past it.
    const float t = clampFinite (x, 0.0f, 1.0f) * 4096.0f;
    int i = (int) t;
    if (i > 4095)
        i = 4095;
    return table[i] + (table[i + 1] - table[i]) * (t - (float) i);
}

// ---- ChamberlinSvf -------------------------------------------------------------------------------------------

void ChamberlinSvf::setParameters (float newCutoff, float newResonance, float newCubic) noexcept
{
    cutoffHz = newCutoff;
    resonance = newResonance;
    cubicAmount = newCubic;
    // w is π fc / fs; f2 = 2 sin(w/2) drives the half-step kernel and f1 = 2 sin(w) the
    // single-rate step. At 1 kHz and 48 kHz, w ≈ 0.06545, f2 ≈ 0.06544 and f1 ≈ 0.1308.
    const float w = (float) (pi * (double) newCutoff / sampleRate);
    f2 = clampFinite (2.0f * std::sin (w * 0.5f), 0.0f, 1.95f);
    // Oversampled stages (all the prepared ones) never read f1: it waits for the single-rate step.
    singleRateAngle = w;
    f1Pending = true;
    // The half-step pair is stable only while q < 2/f - f/2; at the bound itself one mode never decays, so a
    // cutoff move at high cutoff would leave a constant offset behind. Keep a margin below it.
    const float stabilityBound = 0.98f * (2.0f / f2 - f2 * 0.5f);
    // At f2 ≈ 0.0654 the bound is ≈ 29.9, so 2 wins; at the 1.95 clamp it is ≈ 0.0496, which then
    // overrides any resonance. Resonance 0.707 gives ≈ 1.414.
    float q = minOf (stabilityBound, 2.0f);
    q = minOf (q, 1.0f / clampFinite (newResonance, 0.5f, 3.0e38f));
    damping = maxOf (q, 5.0e-5f);
}

float ChamberlinSvf::processSample (float x) noexcept
{
    // The runtime flags pick one of eight instantiations, ordered <saturate, sanitize, cubic>, so
    // the kernel tests none of them inside its step; state goes in through SvfValues and is
    // written back after.
    if (saturate || cubicAmount != 0.0f || oversample)
    {
        SvfValues<float> s { low, high, band, notch };
        const bool cubic = cubicAmount != 0.0f;
        if (saturate)
        {
            if (sanitize) cubic ? svfHalfSteps<float, true, true, true> (s, x, f2, damping, cubicAmount)
                                : svfHalfSteps<float, true, true, false> (s, x, f2, damping, cubicAmount);
            else cubic ? svfHalfSteps<float, true, false, true> (s, x, f2, damping, cubicAmount)
                       : svfHalfSteps<float, true, false, false> (s, x, f2, damping, cubicAmount);
        }
        else
        {
            if (sanitize) cubic ? svfHalfSteps<float, false, true, true> (s, x, f2, damping, cubicAmount)
                                : svfHalfSteps<float, false, true, false> (s, x, f2, damping, cubicAmount);
            else cubic ? svfHalfSteps<float, false, false, true> (s, x, f2, damping, cubicAmount)
                       : svfHalfSteps<float, false, false, false> (s, x, f2, damping, cubicAmount);
        }
        low = s.low;
        high = s.high;
        band = s.band;
        notch = s.notch;
    }
    else
    {
        // Computed here, once after each setParameters, so a stage that only runs oversampled
        // never pays for this sine.
        if (f1Pending)
        {
            f1 = clampFinite (2.0f * std::sin (singleRateAngle), 0.0f, 1.95f);
            f1Pending = false;
        }
        // low advances on the previous band, then band on this sample's high; this order is the
        // single-rate update itself.
        notch = x - damping * band;
        low = f1 * band + low;
        high = notch - low;
        band = f1 * high + band;
    }
    return svfOutput (SvfValues<float> { low, high, band, notch }, selector);
}

void ChamberlinSvf::reset() noexcept
{
    low = high = band = notch = 0.0f;
}

// ---- ZdfSvf ----------------------------------------------------------------------------------------------------

void ZdfSvf::setParameters (int newMode, float cutoff, float resonance, float driveDb) noexcept
{
    mode = newMode;
    const float fcl = limitedCutoff (cutoff, sampleRate);
    float gain;
    if (lush != 0)
    {
        // sin w / (1 + cos w) equals tan(w/2), the same gain tan(π fc / (2 fs)) the other branch
        // takes from tan directly; at 1 kHz and 48 kHz it is ≈ 0.03274.
        const double w = pi * (double) fcl / sampleRate;
        gain = (float) (std::sin (w) / (1.0 + std::cos (w)));
    }
    else
    {
        gain = (float) std::tan (pi * (double) fcl / (2.0 * sampleRate));
    }
    g = clampFinite (gain, 1.0e-4f * lowerLimitScale ((float) sampleRate), 8.0f);
    // The 0.5 floor on resonance caps k at 2.
    k = 1.0f / clampFinite (resonance, 0.5f, 3.0e38f);

    if (lush != 0)
    {
        const float r = normalisedResonance (resonance);
        const float h = normalisedDrive (driveDb);
        // Dividing the dB by 40 gives half the dB as amplitude: 12 dB multiplies the input by
        // 10^0.3 ≈ 2.0. The ±240 dB clamp keeps pow finite.
        inputGain = std::pow (10.0f, clampFinite (driveDb, -240.0f, 240.0f) / 40.0f);
        // At 12 dB (h = 0.5) and resonance 0.707 (r ≈ 0.061): inputDrive ≈ 2.175,
        // saturationPositive ≈ 1.240, saturationNegative ≈ 0.936.
        inputDrive = 2.15f * h + 1.1f;
        saturationPositive = 2.45f * h + 0.25f * r;
        saturationNegative = 1.85f * h + 0.18f * r;
    }
    else
    {
        // The plain branch of processSample reads none of the saturation terms.
        inputGain = 1.0f;
        inputDrive = saturationPositive = saturationNegative = 0.0f;
    }
}

float ZdfSvf::processSample (float x) noexcept
{
    float low = 0.0f, high = 0.0f;
    if (lush != 0)
    {
        ZdfValues<float> z { s1, s2, v, 0.0f, 0.0f };
        const float prev = previousInput;
        // The first pass is fed the midpoint of the previous and current input, the second the
        // current input: two steps per sample on a linearly interpolated input.
        lushPass<float> (z, inputGain * (prev + (x - prev) * 0.5f), g, k, inputDrive, saturationPositive, saturationNegative);
        lushPass<float> (z, inputGain * (prev + (x - prev) * 1.0f), g, k, inputDrive, saturationPositive, saturationNegative);
        s1 = z.s1;
        s2 = z.s2;
        v = z.v;
        low = z.low;
        high = z.high;
    }
    else
    {
        // Two passes per sample with x held, matching g's half-rate prewarp; each solves v in
        // closed form and updates both trapezoidal integrators as 2y - s, clamped to ±32.
        for (int pass = 0; pass < 2; ++pass)
        {
            v = (s1 + g * (x - s2)) / (1.0f + g * (g + k));
            low = s2 + g * v;
            high = x - k * v - low;
            s1 = clampSymmetric (2.0f * v - s1, 32.0f);
            s2 = clampSymmetric (2.0f * low - s2, 32.0f);
        }
    }
    // Kept in both variants, so switching to lush interpolates from the real last input; reset
    // sets it to 0.
    previousInput = x;
    return zdfOutput (low, v, high, mode);
}

void ZdfSvf::reset() noexcept
{
    s1 = s2 = v = previousInput = 0.0f;
}

// ---- LadderFilter ------------------------------------------------------------------------------------------------

namespace
{
// What the resonance and drive alone give, formed again only when either changed.
KEST_NEVER_INLINE void deriveLadderShape (LadderFilter& l, float resonance, float driveDb) noexcept
{
    // Resonance 0.707 and 0 dB give r ≈ 0.0613, curve ≈ 0.0231, sqrt curve ≈ 0.2476, asymmetry ≈
    // 0.0674, diode output gain ≈ 1.030 and feedback drive 1.
    l.derivedResonance = normalisedResonance (resonance);
    l.derivedDrive = normalisedDrive (driveDb);
    l.derivedCurve = readCurveTable (powerCurveTable(), l.derivedResonance) * (1.0f - 0.25f * l.derivedDrive);
    l.derivedSqrtCurve = readCurveTable (sqrtTable(), l.derivedResonance);
    l.derivedAsymmetry = 0.12f * l.derivedResonance + 0.06f + 0.42f * l.derivedDrive;
    l.derivedDiodeOutputGain = 1.3f * l.derivedCurve + 1.0f;
    l.derivedFeedbackDrive = 1.0f + 0.06f * l.derivedDrive;
    l.derivedValid = true;
}

// What the resonance and drive give formed for a call with new ones, then the call made again (which finds them).
KEST_NEVER_INLINE void setParametersRederived (LadderFilter& l, int code, float cutoff, float resonance, float driveDb) noexcept
{
    deriveLadderShape (l, resonance, driveDb);
    // Bit patterns, not float values, are compared later, so the call made again always matches,
    // even for a NaN that == would never match, and cannot recurse further.
    std::memcpy (&l.derivedResonanceBits, &resonance, sizeof l.derivedResonanceBits);
    std::memcpy (&l.derivedDriveBits, &driveDb, sizeof l.derivedDriveBits);
    l.setParameters (code, cutoff, resonance, driveDb);
}

// The modes other than the diode low-pass, out of the way of the one a modulated cutoff updates most.
KEST_NEVER_INLINE void setOtherLadderModes (LadderFilter& l, float cutoff, float resonance) noexcept
{
    const float r = l.derivedResonance;
    const float h = l.derivedDrive;
    const float fs = (float) l.sampleRate;
    const float fcl = limitedCutoff (cutoff, l.sampleRate);
    const float curve = l.derivedCurve;
    switch (l.mode)
    {
        case 35:
        {
            // Takes the raw cutoff, bounded by the clamp on a. At 1 kHz and 48 kHz, a ≈ 0.02083,
            // poly ≈ 0.9855 and the coefficient ≈ 0.0763 before its 1e-4..0.95 clamp.
            const float a = clampFinite (cutoff / fs, 5.0e-4f * lowerLimitScale (fs), 0.45f);
            const float poly = ((1.873f * a + 0.4955f) * a - 0.649f) * a + 0.9988f;
            l.huovCoefficient = clampFinite ((1.0f - std::exp ((float) -pi * a * poly)) * 1.2207031f, 1.0e-4f, 0.95f);
            l.huovInputGain = 1.0f;
            l.huovOutputGain = 1.6f - 0.6f * h;
            l.huovFeedback = ((1.8409f - 3.9364f * a) * a + 0.9968f) * 3.92f * r;
            break;
        }
        case 19: case 20: case 21: case 22: case 23:
            // Codes 19..23 share one coefficient set; processSample picks the output per code.
            l.waspCoefficient = clampFinite ((float) std::tan (pi * (double) fcl / (2.0 * l.sampleRate)), 0.001f * lowerLimitScale (fs), 0.85f);
            l.waspDamping = 1.0f / clampFinite (resonance, 0.5f, 3.0e38f);
            l.outputGain = 0.35f * curve + 1.0f;
            l.waspInputSaturation = 0.5f * h + 0.12f;
            break;
        default: // 24
            // Two stages in series: the first carries the resonance, the second is fixed at
            // resonance 1, so its damping is 1.
            l.highPass1.saturate = false;
            l.highPass2.saturate = false;
            l.highPass1.setParameters (fcl, resonance, 0.0f);
            l.highPass2.setParameters (fcl, 1.0f, 0.0f);
            l.asymmetry = 0.12f * r + 0.06f + 0.42f * h;
            l.outputGain = 0.55f * curve + 1.0f;
            break;
    }
}
} // namespace

void LadderFilter::setParameters (int code, float cutoff, float resonance, float driveDb) noexcept
{
    // Codes 12 and 13 run as 14; any code outside 19..24 and 35 takes the diode path here and in
    // processSample's default.
    mode = (code == 12 || code == 13) ? 14 : code;
    std::uint32_t resonanceBits, driveBits;
    std::memcpy (&resonanceBits, &resonance, sizeof resonanceBits);
    std::memcpy (&driveBits, &driveDb, sizeof driveBits);
    if (! derivedValid || resonanceBits != derivedResonanceBits || driveBits != derivedDriveBits)
    {
        // (out of line, so that the usual call, a moving cutoff, keeps no registers across a call)
        setParametersRederived (*this, code, cutoff, resonance, driveDb);
        return;
    }
    const float h = derivedDrive;
    const float fs = (float) sampleRate;

    // m ≤ 0.45 fs keeps fastExp2's argument within about -2.04..0, inside its table. At 1 kHz and
    // 48 kHz, m = 1100 and g = 1 - 2^-0.1039 ≈ 0.0695.
    const float m = clampFinite (1.1f * cutoff, 20.0f, (float) (0.45 * sampleRate));
    g = clampFinite (1.0f - fastExp2 (-4.53236f * m / fs), 0.001f * lowerLimitScale (fs), 0.9f);
    // Set for every code before the branch: mode 24's clip reads drive.
    drive = h;

    if (mode == 35 || (mode >= 19 && mode <= 24))
    {
        setOtherLadderModes (*this, cutoff, resonance);
        return;
    }
    // 14
    asymmetry = derivedAsymmetry;
    outputGain = derivedDiodeOutputGain;
    // g is capped at 0.9, so t runs 0..0.16 and lowers the feedback by up to 16% at high cutoff.
    // With g ≈ 0.0695 and the 0.707/0 dB shape, t ≈ 0.0122 and k ≈ 1.137.
    const float t = std::max (g - 0.001f, 0.0f) * 0.16f / 0.899f;
    k = (1.0f - t) * 4.65f * derivedSqrtCurve * derivedFeedbackDrive;
}

float LadderFilter::processSample (float x) noexcept
{
    switch (mode)
    {
        case 19: case 20: case 21: case 22: case 23:
        {
            WaspValues<float> w { waspS1, waspS2, 0.0f, 0.0f, 0.0f };
            waspSample<float> (w, x, waspCoefficient, waspDamping, waspInputSaturation);
            waspS1 = w.s1;
            waspS2 = w.s2;
            return waspOutput (w, mode) * outputGain;
        }
        case 24:
        {
            const float clipped = asymmetricClipOf ((1.0f + 0.38f * drive) * x, asymmetry);
            return highPass2.processSample (highPass1.processSample (clipped)) * outputGain;
        }
        case 35:
            // The four tanh terms are refreshed only when the coefficient changed since they were
            // formed; reset stores -1, which a coefficient set by setParameters (at least 1e-4)
            // never equals, so the first sample after reset refreshes them.
            if (huovScaledTanhCoefficient != huovCoefficient)
            {
                for (int n = 0; n < 4; ++n)
                    huovScaledTanh[n] = accurateTanhTimes (huovState[n], huovCoefficient);
                huovScaledTanhCoefficient = huovCoefficient;
            }
            return huovilainenSample<float> (huovState, huovScaledTanh, x, huovCoefficient, huovFeedback, huovInputGain)
                 * huovOutputGain;
        default:
        {
            LadderValues<float> l { s0, s1, s2, s3 };
            // Two passes on the same input per sample; the last stage, s3, is the output.
            diodeLadderPass<float> (l, x, g, k, drive, asymmetry);
            diodeLadderPass<float> (l, x, g, k, drive, asymmetry);
            s0 = l.s0;
            s1 = l.s1;
            s2 = l.s2;
            s3 = l.s3;
            return s3 * outputGain;
        }
    }
}

void LadderFilter::reset() noexcept
{
    // Clears the state of every mode, high-pass stages and wasp integrators included, so any mode
    // restarts from silence.
    s0 = s1 = s2 = s3 = 0.0f;
    for (int i = 0; i < 4; ++i)
        huovState[i] = huovScaledTanh[i] = 0.0f;
    huovScaledTanhCoefficient = -1.0f;
    highPass1.reset();
    highPass2.reset();
    waspS1 = waspS2 = 0.0f;
}
} // namespace kest
