#include "effect_unit.h"

#include "fast_math.h"
#include "inlining.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/simd/simde.h"

namespace kest
{
namespace
{
constexpr float pi = 3.14159265358979f;

// NaN goes to the fallback and infinities to the nearer limit, so a value from automation can never become a
// non-finite read distance or table index.
inline float safeClamp (float x, float lo, float hi, float fallback) noexcept
{
    if (x != x) return fallback;
    return x < lo ? lo : (x > hi ? hi : x);
}

inline float safeClamp (float x, float lo, float hi) noexcept { return safeClamp (x, lo, hi, lo); }

inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

inline float wrapPhase (float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }
inline double wrapPhase (double p) noexcept { return p >= 1.0 ? p - 1.0 : p; }

struct ModulationSine
{
    float values[modulationSineTableSize];

    ModulationSine() noexcept
    {
        for (int i = 0; i < modulationSineTableSize; ++i)
            values[i] = (float) std::sin (2.0 * 3.14159265358979323846 * i / 2048.0);
    }
};

constexpr float chorusRateMultipliers[4][4] = {
    { 1.0f, 0.0f, 0.0f, 0.0f },
    { 0.965f, 1.035f, 0.0f, 0.0f },
    { 0.94f, 1.0f, 1.065f, 0.0f },
    { 0.92f, 0.98f, 1.025f, 1.085f },
};

// Sign patterns A and B over the eight combs: they spread the diffused input and mix the comb outputs.
constexpr float patternA[Reverb::numCombs] = { 1, 1, -1, -1, 1, 1, -1, -1 };
constexpr float patternB[Reverb::numCombs] = { 1, -1, 1, -1, 1, -1, 1, -1 };
constexpr float combMilliseconds[Reverb::numCombs] = { 62, 74, 86, 106, 122, 142, 166, 194 };
constexpr float combLfoPrimes[Reverb::numCombs] = { 2, 3, 5, 7, 11, 13, 17, 23 };
constexpr float allpassMilliseconds[2] = { 21, 39 };

// A fresh allocation of exactly n zeros: a line never keeps the capacity of a longer one from an earlier rate,
// so memory follows the rate and an address checker sees the true end of every line.
void allocateLine (std::vector<float>& line, size_t n)
{
    std::vector<float> (n, 0.0f).swap (line);
}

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

// Reads a line `distance` samples behind `position` with linear interpolation; the distance must be finite
// and within 0..length-1.
inline float readBehind (const float* line, int length, int position, float distance) noexcept
{
    float a = (float) position - distance;
    if (a < 0.0f) a += (float) length;
    int i = (int) a;
    if (i >= length) i -= length;
    const float frac = a - (float) (int) a;
    const int next = i + 1 >= length ? 0 : i + 1;
    return line[i] + frac * (line[next] - line[i]);
}
} // namespace

bool operator== (const EffectSlotSettings& a, const EffectSlotSettings& b) noexcept
{
    if (a.enabled != b.enabled || a.type != b.type || a.pingPong != b.pingPong) return false;
    if (! (a.time == b.time && a.feedback == b.feedback && a.mix == b.mix && a.modRate == b.modRate
           && a.modDepth == b.modDepth && a.preDelay == b.preDelay && a.phaserBase == b.phaserBase && a.pan == b.pan))
        return false;
    for (int i = 0; i < 3; ++i)
        if (! (a.crossovers[i] == b.crossovers[i])) return false;
    for (int i = 0; i < 4; ++i)
        if (! (a.bandGains[i] == b.bandGains[i])) return false;
    return true;
}

const float* modulationSineTable() noexcept
{
    static const ModulationSine table;
    return table.values;
}

//==============================================================================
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

void Chorus::reset() noexcept
{
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    writePosition = 0;
    for (int k = 0; k < 4; ++k)
        tapPhases[k] = (double) k / (double) taps;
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

//==============================================================================
void EffectUnit::prepare (double newSampleRate, float maxDelaySeconds)
{
    modulationSineTable();
    sampleRate = (float) newSampleRate;
    // The delay's glide and the reverb's damping are one-poles stepped per sample and voiced at 48 kHz: above that
    // rate their coefficients are taken for the same time constant and cutoff, so that a patch keeps its sound.
    delayGlide = newSampleRate > 48000.0 ? (float) (1.0 - std::pow (1.0 - 0.0015, 48000.0 / newSampleRate)) : 0.0015f;

    const size_t lineLength = (size_t) std::ceil (newSampleRate * (double) maxDelaySeconds) + 4;
    allocateLine (lineLeft, lineLength);
    allocateLine (lineRight, lineLength);

    reverb.prepare (sampleRate);

    chorus.sampleRate = sampleRate;
    const size_t chorusLength = (size_t) std::ceil (newSampleRate * 0.09) + 4;
    allocateLine (chorus.left, chorusLength);
    allocateLine (chorus.right, chorusLength);
    for (int i = 0; i < Chorus::sineTableSize; ++i)
        chorus.sineTable[i] = (float) std::sin (2.0 * 3.14159265358979323846 * i / 1024.0);
    chorus.reset();

    audioStateClear = false; // the positions and states belong to the old lines
    reset();

    // Every value held in samples belongs to the old rate (or to the reset above): derive them again from the
    // copied settings, so no read reaches beyond the new lines and the reverb keeps its size.
    smoothedDelay = 0.0f;
    phaserTableRange = -1.0f;
    phaserTableBase = -1.0f;
    deriveFromSettings();
    smoothedDelay = 0.0f; // the next configuration (or the first sample) jumps to its time instead of gliding
}

void EffectUnit::reset() noexcept
{
    clearAudioState();
}

void EffectUnit::clearAudioState() noexcept
{
    // Nothing has run since the last clear (a unit switched on straight after preparation, say): the lines and
    // states are still clear, and sweeping them again would cost the audio thread a good deal for nothing.
    if (audioStateClear)
        return;
    audioStateClear = true;
    // The delay lines (up to eight seconds each) are cleared lazily: reads treat every slot not written since
    // this point as silence, so a type change or a switch-on costs no sweep over the lines on the audio thread.
    delaySamplesWritten = 0;
    writePosition = 0;
    modulationPhase = 0.0;
    std::fill (std::begin (bandStatesLeft), std::end (bandStatesLeft), 0.0f);
    std::fill (std::begin (bandStatesRight), std::end (bandStatesRight), 0.0f);
    for (auto& channel : phaserStates)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    phaserFeedbackStates[0] = phaserFeedbackStates[1] = 0.0f;
    reverb.reset();
    chorus.reset();
}

void EffectUnit::applySettings (const EffectSlotSettings& slot) noexcept
{
    const bool typeChanged = slot.type != settings.type;
    const bool switchedOn = slot.enabled && ! settings.enabled;
    const bool preDelayWasActive = reverb.preDelay > 0.5f;

    settings = slot;

    // A unit switched back on would otherwise resume lines frozen when it was switched off.
    if (typeChanged || switchedOn)
        clearAudioState();

    deriveFromSettings();

    // The pre-delay lines are not written while the pre-delay is bypassed: drop what they held from before.
    if (! preDelayWasActive && reverb.preDelay > 0.5f)
    {
        std::fill (reverb.preDelayLeft.begin(), reverb.preDelayLeft.end(), 0.0f);
        std::fill (reverb.preDelayRight.begin(), reverb.preDelayRight.end(), 0.0f);
        reverb.preDelayPosition = 0;
    }
}

void EffectUnit::deriveFromSettings() noexcept
{
    const float fs = sampleRate;
    const auto& s = settings;

    bandEqEnabled = false;
    for (int i = 0; i < 4; ++i)
    {
        bandGains[i] = std::isfinite (s.bandGains[i]) ? s.bandGains[i] : 1.0f;
        if (std::fabs (bandGains[i] - 1.0f) > 1.0e-6f) bandEqEnabled = true;
    }

    // Delay
    const float lineLength = (float) lineLeft.size();
    const float samples = s.time * fs;
    if (! (samples >= 1.0f) || lineLength < 4.0f)
        targetDelay = 1.0f;
    else
        targetDelay = std::min (samples, lineLength - 3.0f);
    if (! (smoothedDelay > 0.0f) || ! std::isfinite (smoothedDelay))
        smoothedDelay = targetDelay;

    feedback = safeClamp (s.feedback, 0.0f, 0.985f);
    mix = std::isfinite (s.mix) ? s.mix : 0.0f;
    modulationIncrement = (double) safeClamp (s.modRate, 0.0f, 20.0f) / (double) fs;

    const float pan = safeClamp (s.pan, -1.0f, 1.0f, 0.0f);
    const float angle = (pan + 1.0f) * pi * 0.25f;
    outputGainLeft = std::sqrt (2.0f) * std::cos (angle);
    outputGainRight = std::sqrt (2.0f) * std::sin (angle);
    if (pan == 0.0f) outputGainLeft = outputGainRight = 1.0f;

    // Reverb
    reverb.damping = safeClamp (15.0f * s.modDepth + 0.16f, 0.05f, 0.92f);
    if (sampleRate > 48000.0f) // (see prepare)
        reverb.damping = (float) std::pow ((double) reverb.damping, 48000.0 / (double) sampleRate);
    const float size = safeClamp ((s.time - 0.025f) / 0.465f * 0.775f + 0.225f, 0.225f, 1.0f);
    reverb.width = safeClamp (std::fabs (s.pan), 0.0f, 1.0f, 1.0f);
    const float decaySeconds = 0.2f * std::pow (100.0f, safeClamp (s.feedback, 0.0f, 1.0f));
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
    reverb.preDelay = safeClamp (s.preDelay, 0.0f, 1.0f) * fs;
    reverb.preDelayWhole = (int) reverb.preDelay;
    reverb.preDelayFraction = reverb.preDelay - (float) reverb.preDelayWhole;

    // Chorus
    chorus.baseDelay = safeClamp (s.time, chorusMinDelaySeconds, chorusMaxDelaySeconds) * fs;
    chorus.depth = safeClamp (s.modDepth, chorusMinDepthSeconds, chorusMaxDepthSeconds) * fs;
    chorus.increment = (double) safeClamp (s.modRate, chorusMinRateHz, chorusMaxRateHz) / (double) fs;
    const int taps = std::max (1, std::min ((int) std::lround (safeClamp (s.feedback * 3.2f, 0.0f, 4.0f)) + 1, 4));
    if (taps != chorus.taps)
    {
        chorus.taps = taps;
        for (int k = 0; k < 4; ++k)
            chorus.tapPhases[k] = (double) k / (double) taps;
    }
    chorus.spread = safeClamp (std::fabs (s.pan), 0.0f, 1.0f, 0.0f);

    // Phaser
    const float range = safeClamp (s.modDepth / 0.05f, 0.0f, 1.0f);
    const float base = safeClamp (s.phaserBase, 50.0f, std::max (50.0f, 0.22f * fs));
    if (std::fabs (range - phaserTableRange) > 1.0e-5f || std::fabs (base - phaserTableBase) > 1.0e-4f)
    {
        for (int k = 0; k < phaserTableSize; ++k)
        {
            const float octaves = (1.0f - 4.0f * std::fabs ((float) k / 256.0f - 0.5f)) * (3.5f * range + 0.1f);
            const float f = std::max (50.0f, std::min (base * std::exp2 (octaves), 0.22f * fs));
            const float t = std::tan (pi * f / fs);
            phaserTable[k] = (1.0f - t) / (1.0f + t);
        }
        phaserTableRange = range;
        phaserTableBase = base;
        ++phaserTableBuilds;
    }

    updateCrossovers();
}

void EffectUnit::updateCrossovers() noexcept
{
    const float fs = sampleRate;
    const auto limit = [] (float x, float lo, float hi) {
        const float v = (x >= lo) ? x : lo; // NaN takes the lower limit
        return std::min (v, hi);
    };
    const float c1 = limit (settings.crossovers[0], 30.0f, 0.12f * fs);
    const float c2 = limit (settings.crossovers[1], c1 + 20.0f, 0.22f * fs);
    const float c3 = limit (settings.crossovers[2], c2 + 20.0f, 0.42f * fs);
    const float c[3] = { c1, c2, c3 };
    for (int i = 0; i < 3; ++i)
        crossoverCoefficients[i] = 1.0f - std::exp (-2.0f * pi * c[i] / fs);
}

float EffectUnit::applyBandEq (float x, float* states) const noexcept
{
    if (! bandEqEnabled)
        return x;
    states[0] += (x - states[0]) * crossoverCoefficients[0];
    states[1] += (x - states[1]) * crossoverCoefficients[1];
    states[2] += (x - states[2]) * crossoverCoefficients[2];
    const float* g = bandGains;
    return g[0] * states[0] + g[1] * (states[1] - states[0]) + g[2] * (states[2] - states[1]) + g[3] * (x - states[2]);
}

namespace
{
// Where a delay read falls: the same for both lines, which share the write position.
struct DelayTap
{
    int i, next;
    float frac;
    std::int64_t age; // slot i was written this many samples ago
};

inline DelayTap delayTap (int length, std::int64_t writePosition, float delaySamples) noexcept
{
    // Double precision: the write position of an eight-second line at 192 kHz no longer has a fraction in float.
    double a = (double) writePosition - (double) delaySamples;
    if (a < 0.0) a += length;
    int i = (int) a;
    if (i >= length) i -= length;
    const float frac = (float) (a - std::floor (a));
    const int next = i + 1 >= length ? 0 : i + 1;
    std::int64_t age = writePosition - i;
    if (age <= 0) age += length;
    return { i, next, frac, age };
}

// Slots older than the last clear hold stale audio and read as 0.
inline float readTap (const float* line, const DelayTap& tap, std::int64_t samplesWritten) noexcept
{
    const float s0 = tap.age <= samplesWritten ? line[(size_t) tap.i] : 0.0f;
    const float s1 = tap.age - 1 <= samplesWritten ? line[(size_t) tap.next] : 0.0f;
    return s0 + tap.frac * (s1 - s0);
}

// EffectUnit::readDelay with the line, the write position and the count of samples written passed in.
inline float readDelayLine (const float* line, int length, std::int64_t writePosition, std::int64_t samplesWritten,
                            float delaySamples) noexcept
{
    return readTap (line, delayTap (length, writePosition, delaySamples), samplesWritten);
}
} // namespace

float EffectUnit::readDelay (const std::vector<float>& line, float delaySamples) const noexcept
{
    return readDelayLine (line.data(), (int) line.size(), writePosition, delaySamplesWritten, delaySamples);
}

float EffectUnit::phaserLfo (float phase) const noexcept
{
    if (phase >= 1.0f) phase -= 1.0f;
    const float x = phase * 256.0f;
    int i = (int) x;
    if (i > 255) i = 255;
    if (i < 0) i = 0;
    return phaserTable[i] + (x - (float) i) * (phaserTable[i + 1] - phaserTable[i]);
}

void EffectUnit::processSample (float& left, float& right) noexcept
{
    if (! settings.enabled || lineLeft.empty())
        return;
    audioStateClear = false;

    switch (settings.type)
    {
        case effectDelay: processDelay (&left, &right, 1); break;
        case effectReverb: processReverb (left, right); break;
        case effectPhaser: processPhaser (left, right); break;
        case effectChorus: processChorus (left, right); break;
        default: break;
    }
}

// The running values are held in locals over the run: the line writes could otherwise alias them.
void EffectUnit::processDelay (float* left, float* right, int count) noexcept
{
    const int length = (int) lineLeft.size();
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    const float* const table = modulationSineTable();
    const float modDepth = settings.modDepth, rate = sampleRate;
    const double increment = modulationIncrement;
    const float target = targetDelay, fb = feedback, wetMix = mix, gainL = outputGainLeft, gainR = outputGainRight;
    const bool pingPong = settings.pingPong;
    float smoothed = smoothedDelay;
    const float glide = delayGlide;
    double phase = modulationPhase;
    std::int64_t position = writePosition, written = delaySamplesWritten;

    for (int n = 0; n < count; ++n)
    {
        const float L = left[n], R = right[n];

        if (! (smoothed > 0.0f)) // first use after preparation: start at the target instead of gliding from 0
            smoothed = target;
        smoothed += (target - smoothed) * glide;

        float vibrato = 0.0f;
        if (modDepth != 0.0f)
        {
            phase = wrapPhase (phase + increment);
            const float x = (float) phase * 2048.0f;
            int i = (int) x;
            if (i > 2047) i = 2047;
            const float sine = table[i] + (x - (float) i) * (table[i + 1] - table[i]);
            vibrato = sine * modDepth * rate;
        }

        float d = smoothed + vibrato;
        if (! (d >= 1.0f)) d = 1.0f; // also catches NaN
        if (d > (float) (length - 3)) d = (float) (length - 3);

        const DelayTap tap = delayTap (length, position, d);
        const float wetL = applyBandEq (readTap (lineL, tap, written), bandStatesLeft);
        const float wetR = applyBandEq (readTap (lineR, tap, written), bandStatesRight);

        const size_t w = (size_t) position;
        if (pingPong)
        {
            lineL[w] = finiteOrZero (fastTanh ((L + R) * 0.5f + wetR * fb));
            lineR[w] = finiteOrZero (fastTanh (wetL * fb));
        }
        else
        {
            lineL[w] = finiteOrZero (fastTanh (wetL * fb + L));
            lineR[w] = finiteOrZero (fastTanh (wetR * fb + R));
        }
        if (++position >= length) position = 0;
        if (written < length) ++written;

        left[n] = L + (gainL * wetL - L) * wetMix;
        right[n] = R + (gainR * wetR - R) * wetMix;
    }

    smoothedDelay = smoothed;
    modulationPhase = phase;
    writePosition = position;
    delaySamplesWritten = written;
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

void EffectUnit::processBlock (float* left, float* right, int count) noexcept
{
    if (! settings.enabled || lineLeft.empty())
        return;
    audioStateClear = false;

    if (settings.type == effectDelay)
    {
        if (! processSteadyDelay (left, right, count))
            processDelay (left, right, count);
        return;
    }
    if (settings.type != effectReverb)
    {
        for (int i = 0; i < count; ++i)
            processSample (left[i], right[i]);
        return;
    }

    // The reverb runs in chunks short enough that no comb or diffuser reads a slot written within the chunk:
    // every read of a chunk can then be taken before any of its writes.
    int chunk = reverbChunkLength;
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
        processReverbChunk (left + start, right + start, std::min (chunk, count - start));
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

// The wet band EQ of both channels at once, left in lane 0 and right in lane 1.
struct BandEqLanes
{
    __m128 s0, s1, s2, c0, c1, c2, g0, g1, g2, g3;

    explicit BandEqLanes (const EffectUnit& u) noexcept
        : s0 (_mm_setr_ps (u.bandStatesLeft[0], u.bandStatesRight[0], 0.0f, 0.0f)),
          s1 (_mm_setr_ps (u.bandStatesLeft[1], u.bandStatesRight[1], 0.0f, 0.0f)),
          s2 (_mm_setr_ps (u.bandStatesLeft[2], u.bandStatesRight[2], 0.0f, 0.0f)),
          c0 (_mm_set1_ps (u.crossoverCoefficients[0])), c1 (_mm_set1_ps (u.crossoverCoefficients[1])),
          c2 (_mm_set1_ps (u.crossoverCoefficients[2])), g0 (_mm_set1_ps (u.bandGains[0])),
          g1 (_mm_set1_ps (u.bandGains[1])), g2 (_mm_set1_ps (u.bandGains[2])), g3 (_mm_set1_ps (u.bandGains[3]))
    {
    }

    __m128 process (__m128 x) noexcept
    {
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_sub_ps (x, s0), c0));
        s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_sub_ps (x, s1), c1));
        s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_sub_ps (x, s2), c2));
        const __m128 low = _mm_add_ps (_mm_mul_ps (g0, s0), _mm_mul_ps (g1, _mm_sub_ps (s1, s0)));
        return _mm_add_ps (_mm_add_ps (low, _mm_mul_ps (g2, _mm_sub_ps (s2, s1))), _mm_mul_ps (g3, _mm_sub_ps (x, s2)));
    }

    void store (EffectUnit& u) const noexcept
    {
        alignas (16) float v[3][4];
        _mm_store_ps (v[0], s0);
        _mm_store_ps (v[1], s1);
        _mm_store_ps (v[2], s2);
        for (int k = 0; k < 3; ++k)
        {
            u.bandStatesLeft[k] = v[k][0];
            u.bandStatesRight[k] = v[k][1];
        }
    }
};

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

// fastTanh then finiteOrZero, lane by lane: the same operations as the scalar forms.
inline __m128 fastTanhFiniteLanes (__m128 x) noexcept
{
    const __m128 x2 = _mm_mul_ps (x, x);
    __m128 y = _mm_div_ps (_mm_mul_ps (_mm_add_ps (x2, _mm_set1_ps (27.0f)), x),
                           _mm_add_ps (_mm_mul_ps (_mm_set1_ps (9.0f), x2), _mm_set1_ps (27.0f)));
    const __m128 below = _mm_cmplt_ps (x, _mm_set1_ps (-4.0f)), above = _mm_cmpgt_ps (x, _mm_set1_ps (4.0f));
    y = _mm_or_ps (_mm_andnot_ps (_mm_or_ps (below, above), y),
                   _mm_or_ps (_mm_and_ps (below, _mm_set1_ps (-1.0f)), _mm_and_ps (above, _mm_set1_ps (1.0f))));
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), y);
    return _mm_and_ps (y, _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max())));
}

// The longest stretch the steady delay takes in one go, and the shortest delay (whole samples) it takes at all:
// below that the stretches would be too short to pay.
constexpr int steadyDelayStretch = 256;
constexpr int steadyDelayMinimumAge = 8;
} // namespace

// While the delay time holds still (no vibrato, the glide settled where another step no longer moves it), the
// read falls the same whole number of samples behind the write, at the same fraction, every sample. A stretch
// shorter than that distance reads nothing it writes itself, so all its reads can be taken first, four samples
// at a time, then the wet EQ, then the writes and the mix. The edges of the lines, and the sample where the first
// of the two slots read becomes one written since the last clear, go through processDelay one sample at a time.
bool EffectUnit::processSteadyDelay (float* left, float* right, int count) noexcept
{
    if (! (settings.modDepth == 0.0f))
        return false;
    const float target = targetDelay;
    const float smoothed = smoothedDelay > 0.0f ? smoothedDelay : target;
    const float glided = smoothed + (target - smoothed) * delayGlide;
    if (std::memcmp (&glided, &smoothed, sizeof (float)) != 0)
        return false;

    const int length = (int) lineLeft.size();
    float d = glided + 0.0f; // no vibrato
    if (! (d >= 1.0f)) d = 1.0f;
    if (d > (float) (length - 3)) d = (float) (length - 3);
    const DelayTap tap = delayTap (length, writePosition, d);
    if (tap.age < steadyDelayMinimumAge)
        return false;
    smoothedDelay = glided;

    const int age = (int) tap.age;
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    const __m128 frac = _mm_set1_ps (tap.frac), fb = _mm_set1_ps (feedback), wetMix = _mm_set1_ps (mix);
    const __m128 gainL = _mm_set1_ps (outputGainLeft), gainR = _mm_set1_ps (outputGainRight), half = _mm_set1_ps (0.5f);
    const bool pingPong = settings.pingPong;
    alignas (16) float wetL[steadyDelayStretch], wetR[steadyDelayStretch];

    for (int n = 0; n < count;)
    {
        const int p = (int) writePosition;
        int i = p - age;
        if (i < 0) i += length;
        const std::int64_t written = delaySamplesWritten;
        int m = std::min (std::min (count - n, steadyDelayStretch), std::min (length - p, length - 1 - i));
        m = std::min (m, age - 1);
        const bool filled = written >= age;
        if (! filled)
            m = (int) std::min<std::int64_t> (m, age - 1 - written); // both slots read stay unwritten
        if (m < 1)
        {
            processDelay (left + n, right + n, 1);
            ++n;
            continue;
        }

        float* const l = left + n;
        float* const r = right + n;
        const float* const readL = lineL + i;
        const float* const readR = lineR + i;
        const auto wetOf = [frac, filled] (const float* line) {
            const __m128 s0 = filled ? _mm_loadu_ps (line) : _mm_setzero_ps();
            const __m128 s1 = filled ? _mm_loadu_ps (line + 1) : _mm_setzero_ps();
            return _mm_add_ps (s0, _mm_mul_ps (frac, _mm_sub_ps (s1, s0)));
        };
        int k = 0;
        for (; k + 4 <= m; k += 4)
        {
            _mm_store_ps (wetL + k, wetOf (readL + k));
            _mm_store_ps (wetR + k, wetOf (readR + k));
        }
        for (; k < m; ++k)
        {
            const float f = tap.frac;
            const float l0 = filled ? readL[k] : 0.0f, l1 = filled ? readL[k + 1] : 0.0f;
            const float r0 = filled ? readR[k] : 0.0f, r1 = filled ? readR[k + 1] : 0.0f;
            wetL[k] = l0 + f * (l1 - l0);
            wetR[k] = r0 + f * (r1 - r0);
        }

        if (bandEqEnabled)
        {
            BandEqLanes eq (*this);
            for (k = 0; k < m; ++k)
            {
                const __m128 wet = eq.process (_mm_unpacklo_ps (_mm_load_ss (wetL + k), _mm_load_ss (wetR + k)));
                _mm_store_ss (wetL + k, wet);
                _mm_store_ss (wetR + k, _mm_shuffle_ps (wet, wet, 1));
            }
            eq.store (*this);
        }

        // The writes and the mix, four samples at a time; the last few go through the same lanes, padded.
        float* const writeL = lineL + p;
        float* const writeR = lineR + p;
        const auto group = [&] (__m128 L, __m128 R, int at, float* lineValuesL, float* lineValuesR, float* outL, float* outR) {
            const __m128 wL = _mm_load_ps (wetL + at), wR = _mm_load_ps (wetR + at);
            if (pingPong)
            {
                _mm_storeu_ps (lineValuesL, fastTanhFiniteLanes (_mm_add_ps (_mm_mul_ps (_mm_add_ps (L, R), half), _mm_mul_ps (wR, fb))));
                _mm_storeu_ps (lineValuesR, fastTanhFiniteLanes (_mm_mul_ps (wL, fb)));
            }
            else
            {
                _mm_storeu_ps (lineValuesL, fastTanhFiniteLanes (_mm_add_ps (_mm_mul_ps (wL, fb), L)));
                _mm_storeu_ps (lineValuesR, fastTanhFiniteLanes (_mm_add_ps (_mm_mul_ps (wR, fb), R)));
            }
            _mm_storeu_ps (outL, _mm_add_ps (L, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (gainL, wL), L), wetMix)));
            _mm_storeu_ps (outR, _mm_add_ps (R, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (gainR, wR), R), wetMix)));
        };
        for (k = 0; k + 4 <= m; k += 4)
            group (_mm_loadu_ps (l + k), _mm_loadu_ps (r + k), k, writeL + k, writeR + k, l + k, r + k);
        if (k < m)
        {
            const int c = m - k;
            alignas (16) float inL[4] = {}, inR[4] = {}, lineValuesL[4], lineValuesR[4], outL[4], outR[4];
            std::copy (l + k, l + m, inL);
            std::copy (r + k, r + m, inR);
            group (_mm_load_ps (inL), _mm_load_ps (inR), k, lineValuesL, lineValuesR, outL, outR);
            std::copy (lineValuesL, lineValuesL + c, writeL + k);
            std::copy (lineValuesR, lineValuesR + c, writeR + k);
            std::copy (outL, outL + c, l + k);
            std::copy (outR, outR + c, r + k);
        }

        writePosition = p + m >= length ? 0 : p + m;
        delaySamplesWritten = std::min<std::int64_t> (written + m, length);
        n += m;
    }
    return true;
}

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

void EffectUnit::processPhaser (float& left, float& right) noexcept
{
    const float L = left, R = right;
    modulationPhase = wrapPhase (modulationPhase + modulationIncrement);
    const float stereoOffset = 0.5f * safeClamp (std::fabs (settings.pan), 0.0f, 1.0f, 0.0f);
    const float phase = (float) modulationPhase;
    const float coefficient[2] = { phaserLfo (phase), phaserLfo (phase + stereoOffset) };
    const float input[2] = { L, R };
    float wet[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        // Each stage is the first-order allpass (z^-1 - a) / (1 - a z^-1) in its normalised form: input and state
        // go through the rotation [[-a, c], [c, a]] with c = sqrt(1 - a^2), which keeps their energy whatever a is
        // from one sample to the next. The four stages with the feedback below 1 around them can then never gain
        // energy, however fast the sweep or a jump of the base frequency moves the coefficient. (The plain form,
        // y = s - a x, s = x + a y, has the same response for a held coefficient, but its state means something
        // else for each coefficient: a jump could leave a stage up to three times its input, and the loop grew
        // by itself.)
        const float a = coefficient[ch];
        const float c = std::sqrt (std::max (0.0f, 1.0f - a * a));
        float x = input[ch] + feedback * phaserFeedbackStates[ch];
        float* s = phaserStates[ch];
        for (int stage = 0; stage < 4; ++stage)
        {
            const float y = c * s[stage] - a * x;
            s[stage] = c * x + a * s[stage];
            x = y;
        }
        if (! std::isfinite (x))
        {
            // One bad input sample must not silence the phaser for good.
            std::fill (s, s + 4, 0.0f);
            x = 0.0f;
        }
        phaserFeedbackStates[ch] = x;
        wet[ch] = x;
    }

    const float wetL = applyBandEq (wet[0], bandStatesLeft);
    const float wetR = applyBandEq (wet[1], bandStatesRight);
    left = L + (wetL - L) * mix;
    right = R + (wetR - R) * mix;
}

void EffectUnit::processChorus (float& left, float& right) noexcept
{
    const float L = left, R = right;
    Chorus& ch = chorus;
    float wetL = 0.0f, wetR = 0.0f;
    const int length = (int) ch.left.size();

    if (length > 0)
    {
        const int n = ch.taps;
        const float* multipliers = chorusRateMultipliers[n - 1];
        const float maxDistance = (float) (length - 2);
        for (int k = 0; k < n; ++k)
        {
            ch.tapPhases[k] = wrapPhase (ch.tapPhases[k] + ch.increment * (double) multipliers[k]);
            const float phaseL = (float) ch.tapPhases[k];
            const float phaseR = wrapPhase (phaseL + 0.5f * ch.spread);

            const auto sine = [&ch] (float phase) {
                const float x = phase * 1024.0f;
                int i = (int) x;
                if (i > 1023) i = 1023;
                return ch.sineTable[i] + (x - (float) i) * (ch.sineTable[i + 1] - ch.sineTable[i]);
            };
            const float distanceL = std::max (1.0f, std::min (ch.baseDelay + ch.depth * (0.5f * sine (phaseL) + 0.5f), maxDistance));
            const float distanceR = std::max (1.0f, std::min (ch.baseDelay + ch.depth * (0.5f * sine (phaseR) + 0.5f), maxDistance));
            wetL += readBehind (ch.left.data(), length, ch.writePosition, distanceL);
            wetR += readBehind (ch.right.data(), length, ch.writePosition, distanceR);
        }
        wetL /= (float) n;
        wetR /= (float) n;

        ch.left[(size_t) ch.writePosition] = finiteOrZero (L);
        ch.right[(size_t) ch.writePosition] = finiteOrZero (R);
        if (++ch.writePosition >= length) ch.writePosition = 0;
    }

    wetL = applyBandEq (wetL, bandStatesLeft);
    wetR = applyBandEq (wetR, bandStatesRight);
    left = L + (wetL - L) * mix;
    right = R + (wetR - R) * mix;
}
} // namespace kest
