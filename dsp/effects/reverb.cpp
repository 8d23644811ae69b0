// The reverb: pre-delay, two diffusers per channel and eight modulated, damped combs read four at a time. It reads
// the unit's derived size, decay, damping and width, and hands back each sample mixed with the wet field.
#include "dsp/effect_unit.h"
#include "dsp/effects/band_eq_lanes.h"
#include "dsp/effects/effect_values.h"
#include "dsp/effects/rest.h"
#include "dsp/effects/value_texts.h"
#include "dsp/fast_math.h"
#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kest
{
using namespace effect_detail;

void EffectUnit::deriveReverb (const ReverbSettings& r) noexcept
{
    const float fs = sampleRate;
    reverb.damping = safeClamp (15.0f * r.damping + 0.16f, 0.05f, 0.92f);
    // The damping is a one-pole stepped per sample and voiced at 48 kHz: above that rate its coefficient is taken for
    // the same cutoff, so that a patch keeps its sound.
    if (sampleRate > 48000.0f)
        reverb.damping = (float) std::pow ((double) reverb.damping, 48000.0 / (double) sampleRate);
    const float size = safeClamp ((r.size - 0.025f) / 0.465f * 0.775f + 0.225f, 0.225f, 1.0f);
    reverb.width = safeClamp (std::fabs (r.width), 0.0f, 1.0f, 1.0f);
    const float decaySeconds = 0.2f * std::pow (100.0f, safeClamp (r.decay, 0.0f, 1.0f));
    reverb.feedbackGain = safeClamp (std::pow (10.0f, -3.0f * 0.059f * size / decaySeconds), 0.2f, 0.996f);
    for (int i = 0; i < Reverb::numCombs; ++i)
    {
        const float length = (float) reverb.combs[i].line.size();
        reverb.combDelays[i] = std::max (1.0f, std::min ((length - 2.0f) * (0.68f * size + 0.32f), length - 2.0f));
    }
    for (auto& channel : reverb.allpasses)
        for (auto& ap : channel)
        {
            const int length = (int) ap.line.size();
            const int d = (int) std::lround ((float) length * (0.58f * size + 0.42f));
            ap.delay = std::max (1, std::min (d, length));
        }
    reverb.modulationDepth = 0.48f * size + 0.12f;
    reverb.preDelay = safeClamp (r.preDelay, 0.0f, 1.0f) * fs;
    reverb.preDelayWhole = (int) reverb.preDelay;
    reverb.preDelayFraction = reverb.preDelay - (float) reverb.preDelayWhole;
}

namespace
{
// Sign patterns A and B over the eight combs: they spread the diffused input and mix the comb outputs.
constexpr float patternA[Reverb::numCombs] = { 1, 1, -1, -1, 1, 1, -1, -1 };
constexpr float patternB[Reverb::numCombs] = { 1, -1, 1, -1, 1, -1, 1, -1 };
constexpr float combMilliseconds[Reverb::numCombs] = { 62, 74, 86, 106, 122, 142, 166, 194 };
constexpr float combLfoPrimes[Reverb::numCombs] = { 2, 3, 5, 7, 11, 13, 17, 23 };
constexpr float allpassMilliseconds[2] = { 21, 39 };

int reverbLineLength (float milliseconds, float sampleRate) noexcept
{
    const int n = (int) std::lround ((double) milliseconds * sampleRate / 1000.0);
    return n < 2 ? 1 : n;
}

// Only finite values are ever written, so what is read back (and y - gain w) is finite as well.
inline float processAllpass (ReverbAllpass& ap, float x) noexcept
{
    float* line = ap.line.data();
    const int length = ap.length;
    int r = ap.writePosition - ap.delay;
    r += r < 0 ? length : 0;
    const float y = line[r];
    const float w = finiteOrZero (x + ap.gain * y);
    line[ap.writePosition] = w;
    const int next = ap.writePosition + 1;
    ap.writePosition = next >= length ? 0 : next;
    return y - ap.gain * w;
}
} // namespace

void Reverb::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    const size_t preDelayLength = (size_t) std::ceil ((double) newSampleRate) + 2;
    allocateLine (preDelayLeft, preDelayLength);
    allocateLine (preDelayRight, preDelayLength);

    for (int i = 0; i < numCombs; ++i)
    {
        combLengths[i] = reverbLineLength (combMilliseconds[i], newSampleRate);
        combMaxDistances[i] = (float) std::max (1, combLengths[i] - 1);
        allocateLine (combs[i].line, (size_t) combLengths[i]);
    }

    for (auto& channel : allpasses)
        for (int s = 0; s < 2; ++s)
        {
            channel[s].length = reverbLineLength (allpassMilliseconds[s], newSampleRate);
            allocateLine (channel[s].line, (size_t) channel[s].length);
        }

    for (int i = 0; i < numCombs; ++i)
    {
        const double p = (i + 1) * 0.618034;
        lfoPhases[i] = (float) (p - std::floor (p));
        lfoIncrements[i] = (float) (0.043 * std::sqrt ((double) combLfoPrimes[i]) / newSampleRate);
    }

    reset();
}

void Reverb::reset() noexcept
{
    for (int i = 0; i < numCombs; ++i)
    {
        std::fill (combs[i].line.begin(), combs[i].line.end(), 0.0f);
        combWritePositions[i] = 0;
        combDelays[i] = 1.0f;
    }
    for (auto& channel : allpasses)
        for (auto& ap : channel)
        {
            std::fill (ap.line.begin(), ap.line.end(), 0.0f);
            ap.writePosition = 0;
        }
    std::fill (std::begin (combValues), std::end (combValues), 0.0f);
    std::fill (std::begin (dampingStates), std::end (dampingStates), 0.0f);
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    preDelayPosition = 0;
}

float Reverb::readPreDelay (std::vector<float>& line) noexcept
{
    // Only finite samples are written to the pre-delay lines, so none needs scrubbing here.
    const int length = (int) line.size();
    const bool between = preDelayFraction > 0.0f;
    int i = preDelayPosition - preDelayWhole - (between ? 1 : 0);
    if (i < 0) i += length;
    const int next = i + 1 >= length ? 0 : i + 1;
    const float frac = between ? 1.0f - preDelayFraction : 0.0f;
    return line[(size_t) i] + frac * (line[(size_t) next] - line[(size_t) i]);
}

std::int64_t Reverb::reach() const noexcept
{
    // Every comb and diffuser line is written all round once per length, and reads never go further back.
    int longest = 0;
    for (const auto& comb : combs)
        longest = std::max (longest, (int) comb.line.size());
    for (const auto& channel : allpasses)
        for (const auto& ap : channel)
            longest = std::max (longest, ap.length);
    if (preDelay > 0.5f)
        longest = std::max (longest, preDelayWhole + 2);
    return longest;
}

bool Reverb::dampingRungOut() const noexcept
{
    return withinRestFloor (dampingStates, numCombs);
}

int Reverb::quietWriteTail (int limit) const noexcept
{
    // Each line's write position has moved on by one slot a sample: its newest writes lie just behind it.
    int tail = limit;
    for (int k = 0; k < numCombs && tail > 0; ++k)
        tail = std::min (tail, quietTail (combs[k].line.data(), combLengths[k], combWritePositions[k], tail));
    for (const auto& channel : allpasses)
        for (const auto& ap : channel)
            if (tail > 0)
                tail = std::min (tail, quietTail (ap.line.data(), ap.length, ap.writePosition, tail));
    return tail;
}

void Reverb::silence() noexcept
{
    for (auto& comb : combs)
        std::fill (comb.line.begin(), comb.line.end(), 0.0f);
    for (auto& channel : allpasses)
        for (auto& ap : channel)
            std::fill (ap.line.begin(), ap.line.end(), 0.0f);
    std::fill (std::begin (combValues), std::end (combValues), 0.0f);
    std::fill (std::begin (dampingStates), std::end (dampingStates), 0.0f);
    if (preDelay > 0.5f)
    {
        std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
        std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    }
}

void Reverb::skip (int count) noexcept
{
    for (int k = 0; k < numCombs; ++k)
    {
        lfoPhases[k] = stepPhase (lfoPhases[k], lfoIncrements[k], count);
        combWritePositions[k] = (int) ((combWritePositions[k] + (std::int64_t) count) % combLengths[k]);
    }
    for (auto& channel : allpasses)
        for (auto& ap : channel)
            ap.writePosition = (int) ((ap.writePosition + (std::int64_t) count) % ap.length);
    if (preDelay > 0.5f)
        preDelayPosition = (int) ((preDelayPosition + (std::int64_t) count) % (std::int64_t) preDelayLeft.size());
}

//==============================================================================
namespace
{
// The odd series of sin(x) up to x^9, for |x| <= pi/2 (error below 4e-6).
constexpr float sineC3 = -1.0f / 6.0f, sineC5 = 1.0f / 120.0f, sineC7 = -1.0f / 5040.0f, sineC9 = 1.0f / 362880.0f;
}

void readReverbCombs4Scalar (Reverb& rv, int first) noexcept
{
    for (int k = first; k < first + 4; ++k)
    {
        float p = rv.lfoPhases[k] + rv.lfoIncrements[k];
        p = p - (p >= 1.0f ? 1.0f : 0.0f);
        rv.lfoPhases[k] = p;

        // -cos(2 pi p) as the sine of a triangle.
        const float tri = 1.0f - 4.0f * std::fabs (p - 0.5f);
        const float x = tri * (pi * 0.5f);
        const float x2 = x * x;
        const float lfo = x * (1.0f + x2 * (sineC3 + x2 * (sineC5 + x2 * (sineC7 + x2 * sineC9))));

        const int length = rv.combLengths[k];
        float distance = rv.combDelays[k] + lfo * rv.modulationDepth;
        distance = std::max (std::min (distance, rv.combMaxDistances[k]), 1.0f);
        float a = (float) rv.combWritePositions[k] - distance;
        a = a + (a < 0.0f ? (float) length : 0.0f);
        int i0 = (int) a;
        const float frac = a - (float) i0;
        i0 = i0 - (i0 >= length ? length : 0);
        int i1 = i0 + 1;
        i1 = i1 < length ? i1 : 0;
        const float* line = rv.combs[k].line.data();
        const float s0 = line[i0], s1 = line[i1];
        rv.combValues[k] = s0 + frac * (s1 - s0);
    }
}

namespace
{
// Four combs' read state held in registers: LFO phases, write positions and the constant per-comb values.
struct CombLanes
{
    SimdLanes phase, increment, delay, maxDistance, lengthF;
    SimdInts position, length;
    const float* lines[4];

    CombLanes (const Reverb& rv, int first) noexcept
        : phase (SimdLanes::loadAligned (rv.lfoPhases + first)), increment (SimdLanes::loadAligned (rv.lfoIncrements + first)),
          delay (SimdLanes::loadAligned (rv.combDelays + first)), maxDistance (SimdLanes::loadAligned (rv.combMaxDistances + first)),
          lengthF (toLanes (SimdInts::loadAligned (rv.combLengths + first))),
          position (SimdInts::loadAligned (rv.combWritePositions + first)),
          length (SimdInts::loadAligned (rv.combLengths + first))
    {
        for (int k = 0; k < 4; ++k)
            lines[k] = rv.combs[first + k].line.data();
    }

    // The read distances at LFO phase p: the delays moved by the LFO (-cos as the sine of a triangle), clamped.
    KEST_ALWAYS_INLINE SimdLanes distances (SimdLanes p, SimdLanes modulationDepth) const noexcept
    {
        const SimdLanes one (1.0f);
        const SimdLanes tri = one - SimdLanes (4.0f) * absOf (p - SimdLanes (0.5f));
        const SimdLanes x = tri * SimdLanes (pi * 0.5f);
        const SimdLanes x2 = x * x;
        SimdLanes t = SimdLanes (sineC7) + x2 * SimdLanes (sineC9);
        t = SimdLanes (sineC5) + x2 * t;
        t = SimdLanes (sineC3) + x2 * t;
        t = one + x2 * t;
        const SimdLanes lfo = x * t;

        const SimdLanes distance = delay + lfo * modulationDepth;
        return maxOf (minOf (distance, maxDistance), one);
    }

    // Each comb's two samples from index0 on, when they are neighbours (no read wraps round its line): one load
    // each. The indices are never negative; taken unsigned, they need no sign extension after leaving the lanes.
    KEST_ALWAYS_INLINE void neighbours (const int* index0, SimdLanes& v0, SimdLanes& v1) const noexcept
    {
        const SimdLanes pairs01 = loadTwoPairs (lines[0] + (unsigned) index0[0], lines[1] + (unsigned) index0[1]);
        const SimdLanes pairs23 = loadTwoPairs (lines[2] + (unsigned) index0[2], lines[3] + (unsigned) index0[3]);
        v0 = pickLanes<0, 2, 0, 2> (pairs01, pairs23);
        v1 = pickLanes<1, 3, 1, 3> (pairs01, pairs23);
    }

    // Advances the LFOs and reads the four combs (modulated, interpolated) at the current write positions.
    SimdLanes read (SimdLanes modulationDepth) noexcept
    {
        const SimdLanes one (1.0f);
        SimdLanes p = phase + increment;
        p = p - keepWhere (greaterEqual (p, one), one);
        phase = p;

        const SimdLanes distance = distances (p, modulationDepth);
        SimdLanes a = toLanes (position) - distance;
        a = a + keepWhere (lessThan (a, SimdLanes (0.0f)), lengthF);
        SimdInts i0 = truncateLanes (a);
        const SimdLanes frac = a - toLanes (i0);
        i0 = i0 - keepWhereNot (lessThan (i0, length), length);

        alignas (16) int index0[4];
        i0.storeAligned (index0);
        SimdLanes v0, v1;
        const SimdInts last = length - SimdInts (1);
        if (! anyLane (equalTo (i0, last)))
            neighbours (index0, v0, v1);
        else
        {
            SimdInts i1 = i0 + SimdInts (1);
            i1 = keepWhere (lessThan (i1, length), i1);
            alignas (16) int index1[4];
            i1.storeAligned (index1);
            v0 = gatherLanes (lines, index0);
            v1 = gatherLanes (lines, index1);
        }
        return v0 + frac * (v1 - v0);
    }

    // read() within a run where, comb by comb, no LFO phase reaches 1, the write position stays short of the
    // line's end and every read stays on one side of it: `readOffset` is what read() adds there (0, or the
    // length where the read lies behind the line's start) and no read wraps. The same values without the
    // tests. positionF holds the write positions as floats.
    KEST_ALWAYS_INLINE SimdLanes readUnwrapped (SimdLanes modulationDepth, SimdLanes positionF, SimdLanes readOffset) noexcept
    {
        const SimdLanes p = phase + increment;
        phase = p;
        const SimdLanes a = (positionF - distances (p, modulationDepth)) + readOffset;
        const SimdInts i0 = truncateLanes (a);
        const SimdLanes frac = a - toLanes (i0);
        alignas (16) int index0[4];
        i0.storeAligned (index0);
#if defined(__GNUC__)
        // Keeps the indices in memory: one store and four plain loads take fewer instructions than the
        // shuffles the compiler would otherwise pick to take them out of the register.
        asm ("" : "+m" (index0));
#endif
        SimdLanes v0, v1;
        neighbours (index0, v0, v1);
        return v0 + frac * (v1 - v0);
    }

    // Moves the write positions on by one sample, as the comb writes do.
    void advance() noexcept
    {
        const SimdInts next = position + SimdInts (1);
        position = keepWhere (lessThan (next, length), next);
    }
};

// Reads combs first..first+3 into out[0..3]; the write positions are the combs' current ones.
KEST_ALWAYS_INLINE void readCombLanes (Reverb& rv, int first, float* out) noexcept
{
    CombLanes lanes (rv, first);
    lanes.read (SimdLanes (rv.modulationDepth)).storeAligned (out);
    lanes.phase.storeAligned (rv.lfoPhases + first);
}
} // namespace

namespace
{
// Magnitudes beyond 0.95 are compressed softly towards 1.5, the sign kept.
inline float compressCombInput (float x) noexcept
{
    const float magnitude = std::fabs (x);
    const float e = std::max (magnitude - 0.95f, 0.0f);
    const float compressed = 0.95f + e * 0.55f / (e + 0.55f);
    return magnitude > 0.95f ? std::copysign (compressed, x) : x;
}

// compressCombInput lane by lane, `over` holding the lanes whose magnitude lies beyond 0.95.
inline SimdLanes compressCombInputLanes (SimdLanes x, SimdMask over) noexcept
{
    const SimdLanes threshold (0.95f), knee (0.55f);
    const SimdLanes e = maxOf (absOf (x) - threshold, SimdLanes (0.0f));
    const SimdLanes compressed = threshold + (e * knee) / (e + knee);
    return select (over, withSignOf (compressed, x), x);
}

// The lanes whose magnitude lies beyond 0.95, where compressCombInput takes hold.
inline SimdMask overCompressionThreshold (SimdLanes x) noexcept { return greaterThan (absOf (x), SimdLanes (0.95f)); }

inline float loopGuard (float energy) noexcept
{
    const float excess = std::max (energy - 1.0f, 0.0f);
    // Below the limit the guard is exactly 1 (1 / sqrt (1)): the usual case skips the root and the division.
    return excess > 0.0f ? 1.0f / std::sqrt (1.0f + excess * excess) : 1.0f;
}

inline void writeCombInputs (Reverb& rv, const float* input) noexcept
{
    for (int i = 0; i < Reverb::numCombs; ++i)
    {
        rv.combs[i].line[(size_t) rv.combWritePositions[i]] = input[i];
        if (++rv.combWritePositions[i] >= rv.combLengths[i]) rv.combWritePositions[i] = 0;
    }
}

} // namespace

// The comb lines only ever receive finite, compressed values, so what is read back is finite too.
void processReverbCombsScalar (Reverb& rv, float dL, float dR, float& sumA, float& sumB) noexcept
{
    readReverbCombs4Scalar (rv, 0);
    readReverbCombs4Scalar (rv, 4);

    const float keep = 1.0f - rv.damping;
    float* q = rv.dampingStates;
    const float* c = rv.combValues;
    for (int i = 0; i < Reverb::numCombs; ++i)
        q[i] = q[i] + (c[i] - q[i]) * keep;

    float e[4], s[4], a[4], b[4];
    for (int k = 0; k < 4; ++k)
    {
        e[k] = q[k] * q[k] + q[k + 4] * q[k + 4];
        s[k] = q[k] + q[k + 4];
        a[k] = patternA[k] * c[k] + patternA[k + 4] * c[k + 4];
        b[k] = patternB[k] * c[k] + patternB[k + 4] * c[k + 4];
    }
    const float energy = (e[0] + e[2]) + (e[1] + e[3]);
    const float mean = 0.25f * ((s[0] + s[2]) + (s[1] + s[3]));
    const float loopGain = rv.feedbackGain * loopGuard (energy);

    float input[Reverb::numCombs];
    for (int i = 0; i < Reverb::numCombs; ++i)
        input[i] = compressCombInput (0.125f * (patternA[i] * dR + patternB[i] * dL) + (mean - q[i]) * loopGain);
    writeCombInputs (rv, input);

    sumA = (a[0] + a[2]) + (a[1] + a[3]);
    sumB = (b[0] + b[2]) + (b[1] + b[3]);
}

namespace
{
// The coupled part of one comb sample, given the comb values c0 (combs 0..3) and c1 (4..7): damps, guards the
// loop energy, feeds back through the reflection with the diffused input and compresses into `input` (eight
// aligned floats), and takes the pattern sums. q0 and q1 are the damping states, updated in place.
KEST_ALWAYS_INLINE void coupleCombLanes (SimdLanes& q0, SimdLanes& q1, SimdLanes c0, SimdLanes c1, SimdLanes keep,
                                         float feedbackGain, float dL, float dR, float* input, float& sumA,
                                         float& sumB) noexcept
{
    q0 = q0 + (c0 - q0) * keep;
    q1 = q1 + (c1 - q1) * keep;

    const SimdLanes a0 = SimdLanes::load (patternA), a1 = SimdLanes::load (patternA + 4);
    const SimdLanes b0 = SimdLanes::load (patternB), b1 = SimdLanes::load (patternB + 4);
    // The energy and the sum of the states reduced side by side, each in the order of sumLanes: lane 0 of
    // `sums` holds (e0 + e2) + (e1 + e3), lane 2 (s0 + s2) + (s1 + s3).
    const SimdLanes e = q0 * q0 + q1 * q1, s = q0 + q1;
    const SimdLanes pairs = lowHalves (e, s) + highHalves (e, s);
    const SimdLanes sums = pairs + pickLanes<1, 1, 3, 3> (pairs);
    const float energy = laneOf<0> (sums);
    const SimdLanes vMean = SimdLanes (0.25f) * pickLanes<2, 2, 2, 2> (sums);
    const SimdLanes loopGain (feedbackGain * loopGuard (energy));

    const SimdLanes vdL (dL), vdR (dR);
    const SimdLanes eighth (0.125f);
    const SimdLanes patternsA[2] = { a0, a1 }, patternsB[2] = { b0, b1 }, states[2] = { q0, q1 };
    for (int g = 0; g < 2; ++g)
    {
        const SimdLanes x = eighth * (patternsA[g] * vdR + patternsB[g] * vdL) + (vMean - states[g]) * loopGain;
        const SimdMask over = overCompressionThreshold (x);
        if (! anyLane (over))
        {
            // Nothing to compress (the usual case): the blend below would pick x in every lane.
            x.storeAligned (input + 4 * g);
            continue;
        }
        compressCombInputLanes (x, over).storeAligned (input + 4 * g);
    }

    sumA = sumLanes (a0 * c0 + a1 * c1);
    sumB = sumLanes (b0 * c0 + b1 * c1);
}
} // namespace

void processReverbCombs (Reverb& rv, float dL, float dR, float& sumA, float& sumB) noexcept
{
    readCombLanes (rv, 0, rv.combValues);
    readCombLanes (rv, 4, rv.combValues + 4);

    SimdLanes q0 = SimdLanes::loadAligned (rv.dampingStates), q1 = SimdLanes::loadAligned (rv.dampingStates + 4);
    alignas (16) float input[Reverb::numCombs];
    coupleCombLanes (q0, q1, SimdLanes::loadAligned (rv.combValues), SimdLanes::loadAligned (rv.combValues + 4),
                     SimdLanes (1.0f - rv.damping), rv.feedbackGain, dL, dR, input, sumA, sumB);
    q0.storeAligned (rv.dampingStates);
    q1.storeAligned (rv.dampingStates + 4);
    writeCombInputs (rv, input);
}

void EffectUnit::processReverb (float& left, float& right) noexcept
{
    Reverb& rv = reverb;
    const float inL = left, inR = right;
    float L = inL, R = inR;

    if (rv.preDelay > 0.5f)
    {
        // Write before reading, so a pre-delay under one sample reads between this sample and the last one
        // instead of the oldest slot of the line.
        const size_t p = (size_t) rv.preDelayPosition;
        rv.preDelayLeft[p] = finiteOrZero (L);
        rv.preDelayRight[p] = finiteOrZero (R);
        L = rv.readPreDelay (rv.preDelayLeft);
        R = rv.readPreDelay (rv.preDelayRight);
        if (++rv.preDelayPosition >= (int) rv.preDelayLeft.size()) rv.preDelayPosition = 0;
    }

    const float dL = processAllpass (rv.allpasses[0][1], processAllpass (rv.allpasses[0][0], L));
    const float dR = processAllpass (rv.allpasses[1][1], processAllpass (rv.allpasses[1][0], R));

    float outA, outB;
    processReverbCombs (rv, dL, dR, outA, outB);

    const float mid = (outA + outB) * 0.125f;
    const float side = (outB - outA) * 0.125f * rv.width;
    const float wetL = applyBandEq (mid + side, bandStatesLeft);
    const float wetR = applyBandEq (mid - side, bandStatesRight);

    left = inL + (wetL - inL) * mix;
    right = inR + (wetR - inR) * mix;
}

namespace
{
// Copies n <= length values out of a ring from `start` on, or into it.
inline void readRing (const float* line, int length, int start, float* out, int n) noexcept
{
    const int first = std::min (n, length - start);
    std::copy (line + start, line + start + first, out);
    std::copy (line, line + (n - first), out + first);
}

inline void writeRing (float* line, int length, int start, const float* in, int n) noexcept
{
    const int first = std::min (n, length - start);
    std::copy (in, in + first, line + start);
    std::copy (in + first, in + n, line);
}

// processAllpass over n <= delay samples in place: every read lies before the first write.
inline void processAllpassChunk (ReverbAllpass& ap, float* x, int n) noexcept
{
    float y[EffectUnit::reverbChunkLength], w[EffectUnit::reverbChunkLength];
    const int length = ap.length;
    int r = ap.writePosition - ap.delay;
    r += r < 0 ? length : 0;
    readRing (ap.line.data(), length, r, y, n);
    const float g = ap.gain;
    for (int i = 0; i < n; ++i)
    {
        w[i] = finiteOrZero (x[i] + g * y[i]);
        x[i] = y[i] - g * w[i];
    }
    writeRing (ap.line.data(), length, ap.writePosition, w, n);
    const int next = ap.writePosition + n;
    ap.writePosition = next >= length ? next - length : next;
}

// An unwrapped run: a run of comb reads none of which wraps round its line, so the wrap tests can be left out.
// Whether, over the next n samples, no LFO phase of combs first..first+3 reaches 1, no write position reaches
// its line's end and every read stays at least two samples clear of the line's start on one side of it, so that
// no read wraps: then readOffsets holds what CombLanes::read would add to each read position all run long.
// The bounds of the modulated distance are taken with half a sample to spare.
bool combReadsStayUnwrapped (const Reverb& rv, int first, int n, float* readOffsets) noexcept
{
    for (int k = first; k < first + 4; ++k)
    {
        const int position = rv.combWritePositions[k], length = rv.combLengths[k];
        if (position + n > length)
            return false;
        if ((double) rv.lfoPhases[k] + (double) (n + 1) * rv.lfoIncrements[k] * 1.001 + 1.0e-5 >= 1.0)
            return false;
        const double longest = (double) rv.combDelays[k] + rv.modulationDepth + 0.5;
        const double shortest = (double) rv.combDelays[k] - rv.modulationDepth - 0.5;
        if ((double) position - longest >= 1.0)
            readOffsets[k - first] = 0.0f; // every read lies at least one sample after the line's start
        else if ((double) (position + n - 1) - shortest <= -2.0)
            readOffsets[k - first] = (float) length; // every read lies at least two samples behind it
        else
            return false;
    }
    return true;
}
} // namespace

namespace
{
// compressCombInput on four samples of every comb from `first` on, in place. Out of line: it is rarely needed,
// and inline it would keep its values in registers the usual case wants.
KEST_NEVER_INLINE void compressCombInputGroup (float (*combInputs)[EffectUnit::reverbChunkLength], int first) noexcept
{
    for (int k = 0; k < Reverb::numCombs; ++k)
    {
        const SimdLanes x = SimdLanes::loadAligned (combInputs[k] + first);
        compressCombInputLanes (x, overCompressionThreshold (x)).storeAligned (combInputs[k] + first);
    }
}

// Four samples' values of every comb (rows of Reverb::numCombs, 16-byte aligned) turned into one vector per comb
// across the four samples.
inline void loadCombColumns (const float (*rows)[Reverb::numCombs], SimdLanes columns[Reverb::numCombs]) noexcept
{
    static_assert (Reverb::numCombs == 8, "two groups of four combs");
    for (int g = 0; g < 2; ++g)
    {
        columns[4 * g] = SimdLanes::loadAligned (rows[0] + 4 * g);
        columns[4 * g + 1] = SimdLanes::loadAligned (rows[1] + 4 * g);
        columns[4 * g + 2] = SimdLanes::loadAligned (rows[2] + 4 * g);
        columns[4 * g + 3] = SimdLanes::loadAligned (rows[3] + 4 * g);
        transposeLanes (columns[4 * g], columns[4 * g + 1], columns[4 * g + 2], columns[4 * g + 3]);
    }
}

// The chunk's steps, in the order processReverbChunk takes them. A chunk is a run short enough that no comb or
// diffuser reads a slot written within it (see EffectUnit::processBlock), so each step runs over the whole chunk
// before the next. Each is inlined into the chunk: they are named for the reader, not for the call.
// Every comb's value at each sample of a chunk. The steps take it by reference to the array itself: as a bare
// pointer, the comb loop kept one more instruction per sample.
using CombsByChunk = float[EffectUnit::reverbChunkLength][Reverb::numCombs];

// The input through the pre-delay lines into dL and dR.
KEST_ALWAYS_INLINE void preDelayChunk (Reverb& rv, const float* left, const float* right, float* dL, float* dR,
                                       int n) noexcept
{
    if (rv.preDelay > 0.5f)
    {
        // Reads lie `offset` (at least one) samples behind the slot written last, so a run of up to
        // length - offset samples can be written first and read after: no slot is written again within it.
        const int length = (int) rv.preDelayLeft.size();
        const bool between = rv.preDelayFraction > 0.0f;
        const int offset = rv.preDelayWhole + (between ? 1 : 0);
        const float frac = between ? 1.0f - rv.preDelayFraction : 0.0f;
        float* lineL = rv.preDelayLeft.data();
        float* lineR = rv.preDelayRight.data();
        int p = rv.preDelayPosition;
        for (int start = 0; start < n;)
        {
            const int m = std::min (n - start, std::max (1, length - offset));
            int r = p - offset;
            if (r < 0) r += length;
            if (p + m <= length && r + m < length)
            {
                for (int i = 0; i < m; ++i)
                {
                    lineL[p + i] = finiteOrZero (left[start + i]);
                    lineR[p + i] = finiteOrZero (right[start + i]);
                }
                for (int i = 0; i < m; ++i)
                {
                    dL[start + i] = lineL[r + i] + frac * (lineL[r + i + 1] - lineL[r + i]);
                    dR[start + i] = lineR[r + i] + frac * (lineR[r + i + 1] - lineR[r + i]);
                }
                p += m;
                if (p >= length) p = 0;
            }
            else
            {
                int w = p;
                for (int i = 0; i < m; ++i)
                {
                    lineL[w] = finiteOrZero (left[start + i]);
                    lineR[w] = finiteOrZero (right[start + i]);
                    if (++w >= length) w = 0;
                }
                for (int i = 0; i < m; ++i)
                {
                    const int next = r + 1 >= length ? 0 : r + 1;
                    dL[start + i] = lineL[r] + frac * (lineL[next] - lineL[r]);
                    dR[start + i] = lineR[r] + frac * (lineR[next] - lineR[r]);
                    r = next;
                }
                p = w;
            }
            start += m;
        }
        rv.preDelayPosition = p;
    }
    else
    {
        std::copy (left, left + n, dL);
        std::copy (right, right + n, dR);
    }
}

// The comb reads of the whole chunk into values, and the damped states that follow them into states, sample by
// sample, with the write positions advancing as they would.
// The damping, the coupled part's only recurrence, is taken with the reads: the chunk's reads never see its
// writes, and each comb's state follows its own values alone.
KEST_ALWAYS_INLINE void readAndDampCombs (Reverb& rv, int n, CombsByChunk& values, CombsByChunk& states) noexcept
{
    const SimdLanes depth (rv.modulationDepth);
    const SimdLanes keep (1.0f - rv.damping);
    for (int first = 0; first < Reverb::numCombs; first += 4)
    {
        CombLanes lanes (rv, first);
        SimdLanes q = SimdLanes::loadAligned (rv.dampingStates + first);
        const auto take = [&] (int i, SimdLanes c) {
            c.storeAligned (values[i] + first);
            q = q + (c - q) * keep;
            q.storeAligned (states[i] + first);
        };
        alignas (16) float readOffsets[4];
        if (combReadsStayUnwrapped (rv, first, n, readOffsets))
        {
            const SimdLanes readOffset = SimdLanes::loadAligned (readOffsets), one (1.0f);
            SimdLanes positionF = toLanes (lanes.position);
            for (int i = 0; i < n; ++i)
            {
                take (i, lanes.readUnwrapped (depth, positionF, readOffset));
                positionF = positionF + one;
            }
            // Where a write position reaches its line's end with the run's last sample, it wraps as in advance().
            const SimdInts next = lanes.position + SimdInts (n);
            lanes.position = keepWhere (lessThan (next, lanes.length), next);
        }
        else
            for (int i = 0; i < n; ++i)
            {
                take (i, lanes.read (depth));
                lanes.advance();
            }
        lanes.phase.storeAligned (rv.lfoPhases + first);
        lanes.position.storeAligned (rv.combWritePositions + first);
        q.storeAligned (rv.dampingStates + first);
    }
}

// The rest of the coupled part four samples at a time, comb by comb (the layout the lines take their inputs
// in), with the same operations per value in the same order as coupleCombLanes: the comb inputs from the damped
// states and the diffused input, into combInputs. `groups` groups of four; the last group's spare samples run on
// the zeros the caller put there.
KEST_ALWAYS_INLINE void feedCombGroups (const Reverb& rv, int groups, const CombsByChunk& states, const float* dL,
                                        const float* dR, float (*combInputs)[EffectUnit::reverbChunkLength]) noexcept
{
    const float feedbackGain = rv.feedbackGain;
    const SimdLanes steadyGain (feedbackGain * 1.0f); // loopGuard's 1 below the limit
    const SimdLanes one (1.0f), quarter (0.25f), eighth (0.125f);
    for (int j = 0; j < 4 * groups; j += 4)
    {
        SimdLanes q[Reverb::numCombs];
        loadCombColumns (states + j, q);
        SimdLanes e[4], s[4];
        for (int k = 0; k < 4; ++k)
        {
            e[k] = q[k] * q[k] + q[k + 4] * q[k + 4];
            s[k] = q[k] + q[k + 4];
        }
        const SimdLanes energy = (e[0] + e[2]) + (e[1] + e[3]);
        const SimdLanes mean = quarter * ((s[0] + s[2]) + (s[1] + s[3]));
        SimdLanes loopGain = steadyGain;
        if (anyLane (greaterThan (energy, one)))
        {
            alignas (16) float energies[4], gains[4];
            energy.storeAligned (energies);
            for (int l = 0; l < 4; ++l)
                gains[l] = feedbackGain * loopGuard (energies[l]);
            loopGain = SimdLanes::loadAligned (gains);
        }

        const SimdLanes vdL = SimdLanes::loadAligned (dL + j), vdR = SimdLanes::loadAligned (dR + j);
        SimdLanes driven[4]; // by comb within a group: the diffused input spread by the sign patterns
        for (int k = 0; k < 4; ++k)
            driven[k] = eighth * (SimdLanes (patternA[k]) * vdR + SimdLanes (patternB[k]) * vdL);
        SimdMask anyOver = noLanes();
        for (int k = 0; k < Reverb::numCombs; ++k)
        {
            const SimdLanes x = driven[k % 4] + (mean - q[k]) * loopGain;
            x.storeAligned (combInputs[k] + j);
            anyOver = anyOver | overCompressionThreshold (x);
        }
        if (anyLane (anyOver))
            compressCombInputGroup (combInputs, j);
    }
}

// The wet pair from the comb values, mixed into left and right, four samples at a time where nothing stands
// between the two. With the band EQ on, the wet pairs are left in wetPairs, left and right side by side, for
// mixWetThroughBandEq instead. The comb values of four samples are turned comb by comb, so the pattern sums of
// the four are taken at once, lane by lane in the order sumLanes takes them:
// ((c0 + c4) + (c2 + c6)) + ((c1 + c5) + (c3 + c7)), each times its sign.
KEST_ALWAYS_INLINE void mixWetChunk (const EffectUnit& unit, const CombsByChunk& values, float* left, float* right,
                                     float* wetPairs, int n) noexcept
{
    const float width = unit.reverb.width;
    const SimdLanes eighth (0.125f), vWidth (width);
    const auto patternSum = [] (const float* pattern, const SimdLanes* c) {
        const auto term = [pattern, c] (int k) { return SimdLanes (pattern[k]) * c[k]; };
        return ((term (0) + term (4)) + (term (2) + term (6))) + ((term (1) + term (5)) + (term (3) + term (7)));
    };
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        SimdLanes c[Reverb::numCombs];
        loadCombColumns (values + j, c);
        const SimdLanes outA = patternSum (patternA, c), outB = patternSum (patternB, c);
        const SimdLanes mid = (outA + outB) * eighth;
        const SimdLanes side = ((outB - outA) * eighth) * vWidth;
        const SimdLanes wetL = mid + side, wetR = mid - side;
        if (! unit.bandEqEnabled)
        {
            // Nothing between the wet pair and the mix: four samples of each side at once.
            const SimdLanes vMix (unit.mix);
            const SimdLanes inL = SimdLanes::load (left + j), inR = SimdLanes::load (right + j);
            (inL + (wetL - inL) * vMix).store (left + j);
            (inR + (wetR - inR) * vMix).store (right + j);
            continue;
        }
        interleaveLow (wetL, wetR).storeAligned (wetPairs + 2 * j);
        interleaveHigh (wetL, wetR).storeAligned (wetPairs + 2 * j + 4);
    }
    for (; j < n; ++j)
    {
        const SimdLanes c0 = SimdLanes::loadAligned (values[j]), c1 = SimdLanes::loadAligned (values[j] + 4);
        const float outA = sumLanes (SimdLanes::load (patternA) * c0 + SimdLanes::load (patternA + 4) * c1);
        const float outB = sumLanes (SimdLanes::load (patternB) * c0 + SimdLanes::load (patternB + 4) * c1);
        const float mid = (outA + outB) * 0.125f;
        const float side = (outB - outA) * 0.125f * width;
        wetPairs[2 * j] = mid + side;
        wetPairs[2 * j + 1] = mid - side;
        if (! unit.bandEqEnabled)
        {
            left[j] = left[j] + (wetPairs[2 * j] - left[j]) * unit.mix;
            right[j] = right[j] + (wetPairs[2 * j + 1] - right[j]) * unit.mix;
        }
    }
}

// Left and right side by side in the lanes of one register: the same operations per lane as applyBandEq and
// the mix in processReverb.
KEST_ALWAYS_INLINE void mixWetThroughBandEq (EffectUnit& unit, const float* wetPairs, float* left, float* right,
                                             int n) noexcept
{
    const SimdLanes vMix (unit.mix);
    BandEqLanes eq (unit);
    for (int j = 0; j < n; ++j)
    {
        const SimdLanes wet = eq.process (loadTwo (wetPairs + 2 * j));
        const SimdLanes in = loadPair (left + j, right + j);
        storePair (in + (wet - in) * vMix, left + j, right + j);
    }
    eq.store (unit);
}
} // namespace

void EffectUnit::processReverbChunk (float* left, float* right, int n) noexcept
{
    Reverb& rv = reverb;
    alignas (16) float dL[reverbChunkLength], dR[reverbChunkLength];
    preDelayChunk (rv, left, right, dL, dR, n);

    processAllpassChunk (rv.allpasses[0][0], dL, n);
    processAllpassChunk (rv.allpasses[0][1], dL, n);
    processAllpassChunk (rv.allpasses[1][0], dR, n);
    processAllpassChunk (rv.allpasses[1][1], dR, n);

    alignas (16) int startPositions[Reverb::numCombs];
    std::copy (rv.combWritePositions, rv.combWritePositions + Reverb::numCombs, startPositions);
    alignas (16) float values[reverbChunkLength][Reverb::numCombs];
    alignas (16) float states[reverbChunkLength][Reverb::numCombs];
    readAndDampCombs (rv, n, values, states);
    std::copy (values[n - 1], values[n - 1] + Reverb::numCombs, rv.combValues);

    // The last group's spare samples run on zeros and are never written to the lines.
    const int groups = (n + 3) / 4;
    for (int i = n; i < 4 * groups; ++i)
    {
        std::fill (states[i], states[i] + Reverb::numCombs, 0.0f);
        dL[i] = dR[i] = 0.0f;
    }
    alignas (16) float combInputs[Reverb::numCombs][reverbChunkLength];
    feedCombGroups (rv, groups, states, dL, dR, combInputs);
    for (int k = 0; k < Reverb::numCombs; ++k)
        writeRing (rv.combs[k].line.data(), rv.combLengths[k], startPositions[k], combInputs[k], n);

    alignas (16) float wetPairs[2 * reverbChunkLength];
    mixWetChunk (*this, values, left, right, wetPairs, n);
    if (bandEqEnabled)
        mixWetThroughBandEq (*this, wetPairs, left, right, n);
}

//==============================================================================
namespace
{
// The reverb runs in chunks short enough that no comb or diffuser reads a slot written within the chunk: every
// read of a chunk can then be taken before any of its writes.
void processReverbBlock (EffectUnit& unit, float* left, float* right, int count) noexcept
{
    const auto& reverb = unit.reverb;
    int chunk = EffectUnit::reverbChunkLength;
    for (const auto& channel : reverb.allpasses)
        for (const auto& ap : channel)
            chunk = std::min (chunk, ap.delay);
    float shortestComb = reverb.combDelays[0];
    for (int k = 1; k < Reverb::numCombs; ++k)
        shortestComb = std::min (shortestComb, reverb.combDelays[k]);
    // The modulation shortens a read by up to its depth; one slot more for the interpolation, one for rounding.
    const float safe = shortestComb - reverb.modulationDepth - 2.0f;
    if (! (safe >= 1.0f))
        chunk = 1;
    else if (safe < (float) chunk)
        chunk = (int) safe;

    for (int start = 0; start < count; start += chunk)
        unit.processReverbChunk (left + start, right + start, std::min (chunk, count - start));
}
} // namespace

std::string reverbSizeText (double v)
{
    return effect_texts::format (reverbSizeSlider.at (v) * 1000.0, 0) + " ms";
}

std::string reverbDecayText (double v)
{
    const double seconds = 0.2 * std::pow (100.0, std::clamp (v, 0.0, 1.0));
    if (seconds < 1.0)
        return effect_texts::format (seconds * 1000.0, 0) + " ms";
    return effect_texts::format (seconds, seconds < 10.0 ? 1 : 0) + " s";
}

std::string reverbDampText (double v) { return effect_texts::format (v * 1500.0 + 16.0, 0) + "% damp"; }
std::string reverbPreDelayText (double v) { return effect_texts::format (v * 1000.0, 0) + " ms"; }
std::string reverbWidthText (double v) { return effect_texts::format (std::abs (v) * 100.0, 0) + "%"; }

const EffectTypeSteps reverbSteps {
    [] (EffectUnit& unit, double, float) { unit.reverb.prepare (unit.sampleRate); },
    [] (EffectUnit& unit) noexcept { unit.reverb.reset(); },
    [] (EffectUnit& unit) noexcept { unit.deriveReverb (reverbSettingsOf (unit.settings)); },
    [] (EffectUnit& unit, float& left, float& right) noexcept { unit.processReverb (left, right); },
    processReverbBlock,
    [] (const EffectUnit& unit) noexcept { return unit.quietSamples >= unit.reverb.reach() && unit.reverb.dampingRungOut(); },
    [] (EffectUnit& unit) noexcept { unit.reverb.silence(); },
    [] (const EffectUnit& unit, int limit) noexcept { return unit.reverb.quietWriteTail (limit); },
    [] (EffectUnit& unit, int count) noexcept { unit.reverb.skip (count); },
};
} // namespace kest
