// The ladder family's record: its coefficients from the settings and its scalar step, each by mode, the four-lane
// kernel that sends four ladders of one mode to their model's kernel, and the steps its four models' rows share.

#include "dsp/filters/ladder.h"

#include "dsp/filters/diode_ladder.h"
#include "dsp/filters/filter_model.h"
#include "dsp/filters/transistor_ladder.h"
#include "dsp/filters/wasp.h"
#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest
{
using namespace filterkernel;

namespace
{
// What the resonance and drive alone give, formed again only when either changed.
KEST_NEVER_INLINE void deriveLadderShape (LadderFilter& l, float resonance, float driveDb) noexcept
{
    // The resonance is normalised once here, and every other derived value below reads it; the
    // curve is then eased back by a quarter of the normalised drive.
    l.derivedResonance = normalisedResonance (resonance);
    l.derivedDrive = normalisedDrive (driveDb);
    l.derivedCurve = readCurveTable (powerCurveTable(), l.derivedResonance) * (1.0f - 0.25f * l.derivedDrive);
    l.derivedSqrtCurve = readCurveTable (sqrtTable(), l.derivedResonance);
    l.derivedAsymmetry = 0.12f * l.derivedResonance + 0.06f + 0.42f * l.derivedDrive;
    // The diode low-pass output gain grows with the curve: a curve of 0.5 gives 1.65.
    l.derivedDiodeOutputGain = 1.3f * l.derivedCurve + 1.0f;
    l.derivedFeedbackDrive = 1.0f + 0.06f * l.derivedDrive;
    // Until this is set, setParameters always derives again, so the first call after construction
    // cannot use stale values.
    l.derivedValid = true;
}

// What the resonance and drive give formed for a call with new ones, then the call made again (which finds them).
KEST_NEVER_INLINE void setParametersRederived (LadderFilter& l, int code, float cutoff, float resonance, float driveDb) noexcept
{
    deriveLadderShape (l, resonance, driveDb);
    // The bits must be stored before the call below. The call compares bit patterns, and if they
    // were still old it would derive again and recurse without end.
    std::memcpy (&l.derivedResonanceBits, &resonance, sizeof l.derivedResonanceBits);
    std::memcpy (&l.derivedDriveBits, &driveDb, sizeof l.derivedDriveBits);
    // This call now passes the bit check and goes on to form the cutoff rows and mode
    // coefficients.
    l.setParameters (code, cutoff, resonance, driveDb);
}

// The modes other than the diode low-pass, out of the way of the one a modulated cutoff updates most.
KEST_NEVER_INLINE void setOtherLadderModes (LadderFilter& l, float cutoff, float resonance) noexcept
{
    // Only derived fields are read here. setParameters makes them current before it calls this.
    const float r = l.derivedResonance;
    const float h = l.derivedDrive;
    const float fs = (float) l.sampleRate;
    const float fcl = limitedCutoff (cutoff, l.sampleRate);
    const float curve = l.derivedCurve;
    switch (l.mode)
    {
        case filterHuovilainenLp:
        {
            const float a = clampFinite (cutoff / fs, 5.0e-4f * lowerLimitScale (fs), 0.45f);
            // The polynomial corrects the one-pole warp. At a = 0.1 it gives 0.9407, so the
            // coefficient is (1 - e^(-0.2955)) × 1.2207 ≈ 0.312, inside its clamp of 1e-4 to 0.95.
            const float poly = ((1.873f * a + 0.4955f) * a - 0.649f) * a + 0.9988f;
            l.huovCoefficient = clampFinite ((1.0f - std::exp ((float) -pi * a * poly)) * 1.2207031f, 1.0e-4f, 0.95f);
            l.huovInputGain = 1.0f;
            l.huovOutputGain = 1.6f - 0.6f * h;
            l.huovFeedback = ((1.8409f - 3.9364f * a) * a + 0.9968f) * 3.92f * r;
            break;
        }
        case filterWaspLp: case filterWaspBp: case filterWaspHp: case filterWaspNotch: case filterWaspPeak:
            // The tangent is taken in double. The result is held between a rate-scaled floor and
            // 0.85, which keeps the integrator gain bounded near Nyquist.
            l.waspCoefficient = clampFinite ((float) std::tan (pi * (double) fcl / (2.0 * l.sampleRate)), 0.001f * lowerLimitScale (fs), 0.85f);
            // Resonance is held at 0.5 or more, so damping never exceeds 2, and a zero or negative
            // resonance cannot divide by zero.
            l.waspDamping = 1.0f / clampFinite (resonance, 0.5f, 3.0e38f);
            l.outputGain = 0.35f * curve + 1.0f;
            l.waspInputSaturation = 0.5f * h + 0.12f;
            break;
        default: // filterDiodeHp24
            // Saturation is switched off before the coefficients are set, so the two high-pass
            // stages run linear after the asymmetric input clip.
            l.highPass1.saturate = false;
            l.highPass2.saturate = false;
            l.highPass1.setParameters (fcl, resonance, 0.0f);
            // The second stage has a fixed resonance of 1, so only the first stage carries the
            // user's resonance.
            l.highPass2.setParameters (fcl, 1.0f, 0.0f);
            l.asymmetry = 0.12f * r + 0.06f + 0.42f * h;
            l.outputGain = 0.55f * curve + 1.0f;
            break;
    }
}
} // namespace

void LadderFilter::setParameters (int code, float cutoff, float resonance, float driveDb) noexcept
{
    // Ladder 24 and OTA 24 are stored as the diode low-pass, so every switch on mode sends them to
    // the diode path.
    mode = (code == filterLadder24 || code == filterOta24) ? filterDiodeLp24 : code;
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

    // Example: a 1000 Hz cutoff becomes m = 1100 before the clamp.
    const float m = clampFinite (1.1f * cutoff, 20.0f, highestCutoffHz (sampleRate));
    // The factor 4.53236 × ln 2 ≈ π, so g = 1 - e^(-π m / fs). With m = 1100 at 48 kHz, g ≈
    // 0.0695.
    g = clampFinite (1.0f - fastExp2 (-4.53236f * m / fs), 0.001f * lowerLimitScale (fs), 0.9f);
    // The drive is kept for every mode, because the diode high-pass step also reads it for its
    // input gain.
    drive = h;

    // This range test depends on the order of the mode codes, running from the Wasp modes up to
    // the diode high-pass.
    if (mode == filterHuovilainenLp || (mode >= filterWaspLp && mode <= filterDiodeHp24))
    {
        setOtherLadderModes (*this, cutoff, resonance);
        return;
    }
    // 14
    asymmetry = derivedAsymmetry;
    outputGain = derivedDiodeOutputGain;
    // t maps g over 0.001 to 0.9 onto 0 to 0.16. At g = 0.9 the feedback k is therefore cut to 84%
    // of its full value.
    const float t = std::max (g - 0.001f, 0.0f) * 0.16f / 0.899f;
    k = (1.0f - t) * 4.65f * derivedSqrtCurve * derivedFeedbackDrive;
}

float LadderFilter::processSample (float x) noexcept
{
    switch (mode)
    {
        case filterWaspLp: case filterWaspBp: case filterWaspHp: case filterWaspNotch: case filterWaspPeak:
        {
            // Only the two integrator states carry over between samples; the other fields start
            // each sample at zero.
            WaspValues<float> w { waspS1, waspS2, 0.0f, 0.0f, 0.0f };
            waspSample<float> (w, x, waspCoefficient, waspDamping, waspInputSaturation);
            waspS1 = w.s1;
            waspS2 = w.s2;
            return waspOutput (w, mode) * outputGain;
        }
        case filterDiodeHp24:
        {
            const float clipped = asymmetricClipOf ((1.0f + 0.38f * drive) * x, asymmetry);
            return highPass2.processSample (highPass1.processSample (clipped)) * outputGain;
        }
        case filterHuovilainenLp:
            // reset sets the cached coefficient to -1, which lies outside the coefficient's clamp
            // range, so the first sample after a reset always rebuilds the scaled tanh values.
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
            // Two passes are run with the same input, matching diodeStep in the four-lane kernel,
            // so the scalar and lane paths agree.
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
    s0 = s1 = s2 = s3 = 0.0f;
    for (int i = 0; i < 4; ++i)
        huovState[i] = huovScaledTanh[i] = 0.0f;
    huovScaledTanhCoefficient = -1.0f;
    highPass1.reset();
    highPass2.reset();
    waspS1 = waspS2 = 0.0f;
}

// ---- Four lanes --------------------------------------------------------------------------------------------------

namespace
{
// (in line in its two entry points, with the model kernels in line in it)
template <class V>
KEST_ALWAYS_INLINE bool ladderKernel (LadderFilter* const l[4], const float in[4], float out[4]) noexcept
{
    // If any lane runs another mode, the function returns false before any state is touched, and
    // the caller falls back to the scalar steps.
    const int mode = l[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (l[i]->mode != mode)
            return false;

    switch (mode)
    {
        case filterWaspLp: case filterWaspBp: case filterWaspHp: case filterWaspNotch: case filterWaspPeak:
            return waspKernel<V> (l, in, out, mode);
        case filterDiodeHp24:
        {
            ChamberlinSvf* hp1[4] = { &l[0]->highPass1, &l[1]->highPass1, &l[2]->highPass1, &l[3]->highPass1 };
            ChamberlinSvf* hp2[4] = { &l[0]->highPass2, &l[1]->highPass2, &l[2]->highPass2, &l[3]->highPass2 };
            // Both checks run before clipping or stepping, so a declined call changes nothing.
            if (! svfLanesAccepted (hp1) || ! svfLanesAccepted (hp2))
                return false;
            float clipped[4];
            // Each lane is clipped as a scalar with the same arithmetic as the scalar high-pass
            // step.
            for (int i = 0; i < 4; ++i)
                clipped[i] = asymmetricClipOf ((1.0f + 0.38f * l[i]->drive) * in[i], l[i]->asymmetry);
            float y[4];
            svfKernelUnchecked<V> (hp1, clipped, y);
            svfKernelUnchecked<V> (hp2, y, y);
            for (int i = 0; i < 4; ++i)
                out[i] = y[i] * l[i]->outputGain;
            return true;
        }
        case filterHuovilainenLp:
            huovilainenKernel<V> (l, in, out);
            return true;
        // The default case also runs the Ladder and OTA codes, since setParameters stored them as
        // the diode low-pass.
        default:
            diodeKernel<V> (l, in, out);
            return true;
    }
}
} // namespace

bool processLadderLanes (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept
{
    // SimdLanes uses vector registers; the loop variant below runs the same kernel with LoopLanes.
    return ladderKernel<SimdLanes> (ladders, in, out);
}
bool processLadderLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept
{
    return ladderKernel<LoopLanes> (ladders, in, out);
}

// ---- The steps the ladder's models share ------------------------------------------------------------------------

namespace filtermodel
{
void prepareLadder (MultimodeFilter& f, double sampleRate)
{
    f.ladder.sampleRate = sampleRate;
    for (ChamberlinSvf* svf : { &f.ladder.highPass1, &f.ladder.highPass2 })
    {
        svf->sampleRate = sampleRate;
        // Both stages are high-pass, oversampled and sanitizing, the settings svfLanesAccepted
        // looks for when the four-lane path checks them.
        svf->selector = svfHighPass;
        svf->oversample = true;
        svf->sanitize = true;
    }
    // The tables the coefficients read, built now rather than on the audio thread.
    sqrtTable();
    powerCurveTable();
}

void resetLadder (MultimodeFilter& f) noexcept
{
    f.ladder.reset();
}

void updateLadder (MultimodeFilter& f, int m, bool, float cutoff, float resonance, float driveDb) noexcept
{
    f.ladder.setParameters (m, cutoff, resonance, driveDb);
}

float stepLadder (MultimodeFilter& f, int, float x) noexcept
{
    // The drive gain is applied ahead of the ladder, just as the four-lane step applies it.
    return f.ladder.processSample (x * f.driveGain);
}

template <bool distinct>
bool stepLadderLanes (MultimodeFilter* const filters[4], int, const float in[4], float out[4]) noexcept
{
    LadderFilter* l[4] = { &filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder };
    // One vector store, so the kernel's load of it is not held up.
    float driven[4];
    const SimdLanes gains = KEST_FIELD_LANES (filters, driveGain);
    (SimdLanes::set (in[0], in[1], in[2], in[3]) * gains).store (driven);
    // The kernel declines only on mixed modes or unaccepted high-pass stages, and it leaves no
    // state changed when it does, so stepping each ladder below is not a double step.
    if (processLadderLanes (l, driven, out))
        return true;
    int first[4];
    laneOwners<distinct> (filters, first);
    float y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = first[i] == i ? l[i]->processSample (driven[i]) : y[first[i]];
    for (int i = 0; i < 4; ++i)
        out[i] = y[i];
    return true;
}

// These explicit instantiations give the model rows in other files both variants of the shared
// four-lane step, which filter_model.h only declares.
template bool stepLadderLanes<false> (MultimodeFilter* const[4], int, const float[4], float[4]) noexcept;
template bool stepLadderLanes<true> (MultimodeFilter* const[4], int, const float[4], float[4]) noexcept;
} // namespace filtermodel
} // namespace kest
