// The reverb: pre-delay, two diffusers per channel and eight modulated, damped combs read four at a time. It reads
// the unit's derived size, decay, damping and width, and hands back each sample mixed with the wet field.
#include "dsp/effect_unit.h"
#include "dsp/effects/band_eq_lanes.h"
#include "dsp/effects/effect_values.h"
#include "dsp/fast_math.h"
#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/simd/simde.h"

namespace kest
{
using namespace effect_detail;

void EffectUnit::deriveReverb (const ReverbSettings& r) noexcept
{
    const float fs = sampleRate;
    reverb.damping = safeClamp (15.0f * r.damping + 0.16f, 0.05f, 0.92f);
    if (sampleRate > 48000.0f) // (see prepare)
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
    __m128 phase, increment, delay, maxDistance, lengthF;
    __m128i position, length;
    const float* lines[4];

    CombLanes (const Reverb& rv, int first) noexcept
        : phase (_mm_load_ps (rv.lfoPhases + first)), increment (_mm_load_ps (rv.lfoIncrements + first)),
          delay (_mm_load_ps (rv.combDelays + first)), maxDistance (_mm_load_ps (rv.combMaxDistances + first)),
          lengthF (_mm_cvtepi32_ps (_mm_load_si128 ((const __m128i*) (rv.combLengths + first)))),
          position (_mm_load_si128 ((const __m128i*) (rv.combWritePositions + first))),
          length (_mm_load_si128 ((const __m128i*) (rv.combLengths + first)))
    {
        for (int k = 0; k < 4; ++k)
            lines[k] = rv.combs[first + k].line.data();
    }

    // The read distances at LFO phase p: the delays moved by the LFO (-cos as the sine of a triangle), clamped.
    KEST_ALWAYS_INLINE __m128 distances (__m128 p, __m128 modulationDepth) const noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 tri = _mm_sub_ps (one, _mm_mul_ps (_mm_set1_ps (4.0f), _mm_and_ps (_mm_sub_ps (p, _mm_set1_ps (0.5f)), absMask)));
        const __m128 x = _mm_mul_ps (tri, _mm_set1_ps (pi * 0.5f));
        const __m128 x2 = _mm_mul_ps (x, x);
        __m128 t = _mm_add_ps (_mm_set1_ps (sineC7), _mm_mul_ps (x2, _mm_set1_ps (sineC9)));
        t = _mm_add_ps (_mm_set1_ps (sineC5), _mm_mul_ps (x2, t));
        t = _mm_add_ps (_mm_set1_ps (sineC3), _mm_mul_ps (x2, t));
        t = _mm_add_ps (one, _mm_mul_ps (x2, t));
        const __m128 lfo = _mm_mul_ps (x, t);

        const __m128 distance = _mm_add_ps (delay, _mm_mul_ps (lfo, modulationDepth));
        return _mm_max_ps (_mm_min_ps (distance, maxDistance), one);
    }

    // Each comb's two samples from index0 on, when they are neighbours (no read wraps round its line): one load
    // each. The indices are never negative; taken unsigned, they need no sign extension after leaving the lanes.
    KEST_ALWAYS_INLINE void neighbours (const int* index0, __m128& v0, __m128& v1) const noexcept
    {
        const __m128 pairs01 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (lines[0] + (unsigned) index0[0])),
                                             (const __m64*) (lines[1] + (unsigned) index0[1]));
        const __m128 pairs23 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (lines[2] + (unsigned) index0[2])),
                                             (const __m64*) (lines[3] + (unsigned) index0[3]));
        v0 = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
        v1 = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
    }

    // Advances the LFOs and reads the four combs (modulated, interpolated) at the current write positions.
    __m128 read (__m128 modulationDepth) noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f);
        __m128 p = _mm_add_ps (phase, increment);
        p = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, one), one));
        phase = p;

        const __m128 distance = distances (p, modulationDepth);
        __m128 a = _mm_sub_ps (_mm_cvtepi32_ps (position), distance);
        a = _mm_add_ps (a, _mm_and_ps (_mm_cmplt_ps (a, _mm_setzero_ps()), lengthF));
        __m128i i0 = _mm_cvttps_epi32 (a);
        const __m128 frac = _mm_sub_ps (a, _mm_cvtepi32_ps (i0));
        i0 = _mm_sub_epi32 (i0, _mm_andnot_si128 (_mm_cmplt_epi32 (i0, length), length));

        alignas (16) int index0[4];
        _mm_store_si128 ((__m128i*) index0, i0);
        __m128 v0, v1;
        const __m128i last = _mm_sub_epi32 (length, _mm_set1_epi32 (1));
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (i0, last)) == 0)
            neighbours (index0, v0, v1);
        else
        {
            __m128i i1 = _mm_add_epi32 (i0, _mm_set1_epi32 (1));
            i1 = _mm_and_si128 (i1, _mm_cmplt_epi32 (i1, length));
            alignas (16) int index1[4];
            _mm_store_si128 ((__m128i*) index1, i1);
            v0 = _mm_setr_ps (lines[0][index0[0]], lines[1][index0[1]], lines[2][index0[2]], lines[3][index0[3]]);
            v1 = _mm_setr_ps (lines[0][index1[0]], lines[1][index1[1]], lines[2][index1[2]], lines[3][index1[3]]);
        }
        return _mm_add_ps (v0, _mm_mul_ps (frac, _mm_sub_ps (v1, v0)));
    }

    // read() within a run where, comb by comb, no LFO phase reaches 1, the write position stays short of the
    // line's end and every read stays on one side of it: `readOffset` is what read() adds there (0, or the
    // length where the read lies behind the line's start) and no read wraps. The same values without the
    // tests. positionF holds the write positions as floats.
    KEST_ALWAYS_INLINE __m128 readUnwrapped (__m128 modulationDepth, __m128 positionF, __m128 readOffset) noexcept
    {
        const __m128 p = _mm_add_ps (phase, increment);
        phase = p;
        const __m128 a = _mm_add_ps (_mm_sub_ps (positionF, distances (p, modulationDepth)), readOffset);
        const __m128i i0 = _mm_cvttps_epi32 (a);
        const __m128 frac = _mm_sub_ps (a, _mm_cvtepi32_ps (i0));
        alignas (16) int index0[4];
        _mm_store_si128 ((__m128i*) index0, i0);
#if defined(__GNUC__)
        // Keeps the indices in memory: one store and four plain loads take fewer instructions than the
        // shuffles the compiler would otherwise pick to take them out of the register.
        asm ("" : "+m" (index0));
#endif
        __m128 v0, v1;
        neighbours (index0, v0, v1);
        return _mm_add_ps (v0, _mm_mul_ps (frac, _mm_sub_ps (v1, v0)));
    }

    // Moves the write positions on by one sample, as the comb writes do.
    void advance() noexcept
    {
        const __m128i next = _mm_add_epi32 (position, _mm_set1_epi32 (1));
        position = _mm_and_si128 (next, _mm_cmplt_epi32 (next, length));
    }
};

// Reads combs first..first+3 into out[0..3]; the write positions are the combs' current ones.
KEST_ALWAYS_INLINE void readCombLanes (Reverb& rv, int first, float* out) noexcept
{
    CombLanes lanes (rv, first);
    _mm_store_ps (out, lanes.read (_mm_set1_ps (rv.modulationDepth)));
    _mm_store_ps (rv.lfoPhases + first, lanes.phase);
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
inline __m128 compressCombInputLanes (__m128 x, __m128 over) noexcept
{
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 threshold = _mm_set1_ps (0.95f), knee = _mm_set1_ps (0.55f);
    const __m128 e = _mm_max_ps (_mm_sub_ps (_mm_andnot_ps (signMask, x), threshold), _mm_setzero_ps());
    const __m128 compressed = _mm_add_ps (threshold, _mm_div_ps (_mm_mul_ps (e, knee), _mm_add_ps (e, knee)));
    const __m128 signedCompressed = _mm_or_ps (compressed, _mm_and_ps (signMask, x));
    return _mm_or_ps (_mm_and_ps (over, signedCompressed), _mm_andnot_ps (over, x));
}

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

// Horizontal sum in the fixed order (v0 + v2) + (v1 + v3).
inline float sumLanes (__m128 v) noexcept
{
    const __m128 pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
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
KEST_ALWAYS_INLINE void coupleCombLanes (__m128& q0, __m128& q1, __m128 c0, __m128 c1, __m128 keep,
                                                            float feedbackGain, float dL, float dR, float* input,
                                                            float& sumA, float& sumB) noexcept
{
    q0 = _mm_add_ps (q0, _mm_mul_ps (_mm_sub_ps (c0, q0), keep));
    q1 = _mm_add_ps (q1, _mm_mul_ps (_mm_sub_ps (c1, q1), keep));

    const __m128 a0 = _mm_loadu_ps (patternA), a1 = _mm_loadu_ps (patternA + 4);
    const __m128 b0 = _mm_loadu_ps (patternB), b1 = _mm_loadu_ps (patternB + 4);
    // The energy and the sum of the states reduced side by side, each in the order of sumLanes: lane 0 of
    // `sums` holds (e0 + e2) + (e1 + e3), lane 2 (s0 + s2) + (s1 + s3).
    const __m128 e = _mm_add_ps (_mm_mul_ps (q0, q0), _mm_mul_ps (q1, q1)), s = _mm_add_ps (q0, q1);
    const __m128 pairs = _mm_add_ps (_mm_movelh_ps (e, s), _mm_movehl_ps (s, e));
    const __m128 sums = _mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (3, 3, 1, 1)));
    const float energy = _mm_cvtss_f32 (sums);
    const __m128 vMean = _mm_mul_ps (_mm_set1_ps (0.25f), _mm_shuffle_ps (sums, sums, _MM_SHUFFLE (2, 2, 2, 2)));
    const __m128 loopGain = _mm_set1_ps (feedbackGain * loopGuard (energy));

    const __m128 vdL = _mm_set1_ps (dL), vdR = _mm_set1_ps (dR);
    const __m128 eighth = _mm_set1_ps (0.125f);
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 threshold = _mm_set1_ps (0.95f);
    const __m128 patternsA[2] = { a0, a1 }, patternsB[2] = { b0, b1 }, states[2] = { q0, q1 };
    for (int g = 0; g < 2; ++g)
    {
        const __m128 x = _mm_add_ps (_mm_mul_ps (eighth, _mm_add_ps (_mm_mul_ps (patternsA[g], vdR), _mm_mul_ps (patternsB[g], vdL))),
                                     _mm_mul_ps (_mm_sub_ps (vMean, states[g]), loopGain));
        const __m128 magnitude = _mm_andnot_ps (signMask, x);
        const __m128 over = _mm_cmpgt_ps (magnitude, threshold);
        if (_mm_movemask_ps (over) == 0)
        {
            // Nothing to compress (the usual case): the blend below would pick x in every lane.
            _mm_store_ps (input + 4 * g, x);
            continue;
        }
        _mm_store_ps (input + 4 * g, compressCombInputLanes (x, over));
    }

    sumA = sumLanes (_mm_add_ps (_mm_mul_ps (a0, c0), _mm_mul_ps (a1, c1)));
    sumB = sumLanes (_mm_add_ps (_mm_mul_ps (b0, c0), _mm_mul_ps (b1, c1)));
}
} // namespace

void processReverbCombs (Reverb& rv, float dL, float dR, float& sumA, float& sumB) noexcept
{
    readCombLanes (rv, 0, rv.combValues);
    readCombLanes (rv, 4, rv.combValues + 4);

    __m128 q0 = _mm_load_ps (rv.dampingStates), q1 = _mm_load_ps (rv.dampingStates + 4);
    alignas (16) float input[Reverb::numCombs];
    coupleCombLanes (q0, q1, _mm_load_ps (rv.combValues), _mm_load_ps (rv.combValues + 4), _mm_set1_ps (1.0f - rv.damping),
                     rv.feedbackGain, dL, dR, input, sumA, sumB);
    _mm_store_ps (rv.dampingStates, q0);
    _mm_store_ps (rv.dampingStates + 4, q1);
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
        const __m128 x = _mm_load_ps (combInputs[k] + first);
        const __m128 over = _mm_cmpgt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (0.95f));
        _mm_store_ps (combInputs[k] + first, compressCombInputLanes (x, over));
    }
}

// Four samples' values of every comb (rows of Reverb::numCombs, 16-byte aligned) turned into one vector per comb
// across the four samples.
inline void loadCombColumns (const float (*rows)[Reverb::numCombs], __m128 columns[Reverb::numCombs]) noexcept
{
    static_assert (Reverb::numCombs == 8, "two groups of four combs");
    for (int g = 0; g < 2; ++g)
    {
        columns[4 * g] = _mm_load_ps (rows[0] + 4 * g);
        columns[4 * g + 1] = _mm_load_ps (rows[1] + 4 * g);
        columns[4 * g + 2] = _mm_load_ps (rows[2] + 4 * g);
        columns[4 * g + 3] = _mm_load_ps (rows[3] + 4 * g);
        _MM_TRANSPOSE4_PS (columns[4 * g], columns[4 * g + 1], columns[4 * g + 2], columns[4 * g + 3]);
    }
}
} // namespace

void EffectUnit::processReverbChunk (float* left, float* right, int n) noexcept
{
    Reverb& rv = reverb;
    alignas (16) float dL[reverbChunkLength], dR[reverbChunkLength];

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

    processAllpassChunk (rv.allpasses[0][0], dL, n);
    processAllpassChunk (rv.allpasses[0][1], dL, n);
    processAllpassChunk (rv.allpasses[1][0], dR, n);
    processAllpassChunk (rv.allpasses[1][1], dR, n);

    // The comb reads of the whole chunk, sample by sample, with the write positions advancing as they would.
    alignas (16) int startPositions[Reverb::numCombs];
    std::copy (rv.combWritePositions, rv.combWritePositions + Reverb::numCombs, startPositions);
    // The damping, the coupled part's only recurrence, is taken with the reads: the chunk's reads never see its
    // writes, and each comb's state follows its own values alone.
    alignas (16) float values[reverbChunkLength][Reverb::numCombs];
    alignas (16) float states[reverbChunkLength][Reverb::numCombs];
    const __m128 depth = _mm_set1_ps (rv.modulationDepth);
    const __m128 keep = _mm_set1_ps (1.0f - rv.damping);
    for (int first = 0; first < Reverb::numCombs; first += 4)
    {
        CombLanes lanes (rv, first);
        __m128 q = _mm_load_ps (rv.dampingStates + first);
        const auto take = [&] (int i, __m128 c) {
            _mm_store_ps (values[i] + first, c);
            q = _mm_add_ps (q, _mm_mul_ps (_mm_sub_ps (c, q), keep));
            _mm_store_ps (states[i] + first, q);
        };
        alignas (16) float readOffsets[4];
        if (combReadsStayUnwrapped (rv, first, n, readOffsets))
        {
            const __m128 readOffset = _mm_load_ps (readOffsets), one = _mm_set1_ps (1.0f);
            __m128 positionF = _mm_cvtepi32_ps (lanes.position);
            for (int i = 0; i < n; ++i)
            {
                take (i, lanes.readUnwrapped (depth, positionF, readOffset));
                positionF = _mm_add_ps (positionF, one);
            }
            // Where a write position reaches its line's end with the run's last sample, it wraps as in advance().
            const __m128i next = _mm_add_epi32 (lanes.position, _mm_set1_epi32 (n));
            lanes.position = _mm_and_si128 (next, _mm_cmplt_epi32 (next, lanes.length));
        }
        else
            for (int i = 0; i < n; ++i)
            {
                take (i, lanes.read (depth));
                lanes.advance();
            }
        _mm_store_ps (rv.lfoPhases + first, lanes.phase);
        _mm_store_si128 ((__m128i*) (rv.combWritePositions + first), lanes.position);
        _mm_store_ps (rv.dampingStates + first, q);
    }
    std::copy (values[n - 1], values[n - 1] + Reverb::numCombs, rv.combValues);

    // The rest of the coupled part four samples at a time, comb by comb (the layout the lines take their inputs
    // in), with the same operations per value in the same order as coupleCombLanes.
    // The last group's spare samples run on zeros and are never written to the lines.
    const int groups = (n + 3) / 4;
    for (int i = n; i < 4 * groups; ++i)
    {
        std::fill (states[i], states[i] + Reverb::numCombs, 0.0f);
        dL[i] = dR[i] = 0.0f;
    }
    alignas (16) float combInputs[Reverb::numCombs][reverbChunkLength];
    {
        const float feedbackGain = rv.feedbackGain;
        const __m128 steadyGain = _mm_set1_ps (feedbackGain * 1.0f); // loopGuard's 1 below the limit
        const __m128 one = _mm_set1_ps (1.0f), quarter = _mm_set1_ps (0.25f), eighth = _mm_set1_ps (0.125f);
        const __m128 signMask = _mm_set1_ps (-0.0f), threshold = _mm_set1_ps (0.95f);
        for (int j = 0; j < 4 * groups; j += 4)
        {
            __m128 q[Reverb::numCombs];
            loadCombColumns (states + j, q);
            __m128 e[4], s[4];
            for (int k = 0; k < 4; ++k)
            {
                e[k] = _mm_add_ps (_mm_mul_ps (q[k], q[k]), _mm_mul_ps (q[k + 4], q[k + 4]));
                s[k] = _mm_add_ps (q[k], q[k + 4]);
            }
            const __m128 energy = _mm_add_ps (_mm_add_ps (e[0], e[2]), _mm_add_ps (e[1], e[3]));
            const __m128 mean = _mm_mul_ps (quarter, _mm_add_ps (_mm_add_ps (s[0], s[2]), _mm_add_ps (s[1], s[3])));
            __m128 loopGain = steadyGain;
            if (_mm_movemask_ps (_mm_cmpgt_ps (energy, one)) != 0)
            {
                alignas (16) float energies[4], gains[4];
                _mm_store_ps (energies, energy);
                for (int l = 0; l < 4; ++l)
                    gains[l] = feedbackGain * loopGuard (energies[l]);
                loopGain = _mm_load_ps (gains);
            }

            const __m128 vdL = _mm_load_ps (dL + j), vdR = _mm_load_ps (dR + j);
            __m128 driven[4]; // by comb within a group: the diffused input spread by the sign patterns
            for (int k = 0; k < 4; ++k)
                driven[k] = _mm_mul_ps (eighth, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (patternA[k]), vdR),
                                                            _mm_mul_ps (_mm_set1_ps (patternB[k]), vdL)));
            __m128 anyOver = _mm_setzero_ps();
            for (int k = 0; k < Reverb::numCombs; ++k)
            {
                const __m128 x = _mm_add_ps (driven[k % 4], _mm_mul_ps (_mm_sub_ps (mean, q[k]), loopGain));
                _mm_store_ps (combInputs[k] + j, x);
                anyOver = _mm_or_ps (anyOver, _mm_cmpgt_ps (_mm_andnot_ps (signMask, x), threshold));
            }
            if (_mm_movemask_ps (anyOver) != 0)
                compressCombInputGroup (combInputs, j);
        }
    }
    for (int k = 0; k < Reverb::numCombs; ++k)
        writeRing (rv.combs[k].line.data(), rv.combLengths[k], startPositions[k], combInputs[k], n);

    // Left and right side by side in the lanes of one register: the same operations per lane as applyBandEq
    // and the mix in processReverb.
    // The wet pairs come first, four samples at a time, left and right side by side. The comb values of four
    // samples are turned comb by comb, so the pattern sums of the four are taken at once, lane by lane in the
    // order sumLanes takes them: ((c0 + c4) + (c2 + c6)) + ((c1 + c5) + (c3 + c7)), each times its sign.
    const float width = rv.width;
    alignas (16) float wetPairs[2 * reverbChunkLength];
    {
        const __m128 eighth = _mm_set1_ps (0.125f), vWidth = _mm_set1_ps (width);
        const auto patternSum = [] (const float* pattern, const __m128* c) {
            const auto term = [pattern, c] (int k) { return _mm_mul_ps (_mm_set1_ps (pattern[k]), c[k]); };
            return _mm_add_ps (_mm_add_ps (_mm_add_ps (term (0), term (4)), _mm_add_ps (term (2), term (6))),
                               _mm_add_ps (_mm_add_ps (term (1), term (5)), _mm_add_ps (term (3), term (7))));
        };
        int j = 0;
        for (; j + 4 <= n; j += 4)
        {
            __m128 c[Reverb::numCombs];
            loadCombColumns (values + j, c);
            const __m128 outA = patternSum (patternA, c), outB = patternSum (patternB, c);
            const __m128 mid = _mm_mul_ps (_mm_add_ps (outA, outB), eighth);
            const __m128 side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (outB, outA), eighth), vWidth);
            const __m128 wetL = _mm_add_ps (mid, side), wetR = _mm_sub_ps (mid, side);
            if (! bandEqEnabled)
            {
                // Nothing between the wet pair and the mix: four samples of each side at once.
                const __m128 vMix = _mm_set1_ps (mix);
                const __m128 inL = _mm_loadu_ps (left + j), inR = _mm_loadu_ps (right + j);
                _mm_storeu_ps (left + j, _mm_add_ps (inL, _mm_mul_ps (_mm_sub_ps (wetL, inL), vMix)));
                _mm_storeu_ps (right + j, _mm_add_ps (inR, _mm_mul_ps (_mm_sub_ps (wetR, inR), vMix)));
                continue;
            }
            _mm_store_ps (wetPairs + 2 * j, _mm_unpacklo_ps (wetL, wetR));
            _mm_store_ps (wetPairs + 2 * j + 4, _mm_unpackhi_ps (wetL, wetR));
        }
        for (; j < n; ++j)
        {
            const __m128 c0 = _mm_load_ps (values[j]), c1 = _mm_load_ps (values[j] + 4);
            const float outA = sumLanes (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (patternA), c0), _mm_mul_ps (_mm_loadu_ps (patternA + 4), c1)));
            const float outB = sumLanes (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (patternB), c0), _mm_mul_ps (_mm_loadu_ps (patternB + 4), c1)));
            const float mid = (outA + outB) * 0.125f;
            const float side = (outB - outA) * 0.125f * width;
            wetPairs[2 * j] = mid + side;
            wetPairs[2 * j + 1] = mid - side;
            if (! bandEqEnabled)
            {
                left[j] = left[j] + (wetPairs[2 * j] - left[j]) * mix;
                right[j] = right[j] + (wetPairs[2 * j + 1] - right[j]) * mix;
            }
        }
    }
    if (! bandEqEnabled)
        return;
    const __m128 vMix = _mm_set1_ps (mix);
    BandEqLanes eq (*this);
    for (int j = 0; j < n; ++j)
    {
        const __m128 wet = eq.process (_mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*) (wetPairs + 2 * j))));
        const __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j));
        const __m128 out = _mm_add_ps (in, _mm_mul_ps (_mm_sub_ps (wet, in), vMix));
        _mm_store_ss (left + j, out);
        _mm_store_ss (right + j, _mm_shuffle_ps (out, out, 1));
    }
    eq.store (*this);
}
} // namespace kest
