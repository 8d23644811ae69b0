#include "dsp/voice_render.h"

#include "dsp/bits.h"
#include "dsp/fast_math.h"
#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kest
{
namespace
{
constexpr float quarterPi = 0.78539816339744830962f;

// NaN goes to the lower limit, so a broken input never becomes a NaN state or index.
inline float clampf (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : (x > hi ? hi : x); }
inline float wrapPhase (float x) noexcept { return x - std::floor (x); }
inline int clampMip (int m) noexcept { return m < 0 ? 0 : (m > wavetableLevels - 1 ? wavetableLevels - 1 : m); }
inline float minf (float a, float b) noexcept { return b < a ? b : a; }

// One glide step; snaps when within 1e-9 or once the float update no longer moves the increment (a float
// one-pole stalls short of its target and would keep the voice "gliding" a few cents off for ever).
inline void stepGlide (UnisonVoice& u) noexcept
{
    const float before = u.increment;
    u.increment += (u.targetIncrement - u.increment) * u.glideCoefficient;
    if (std::fabs (u.targetIncrement - u.increment) <= 1.0e-9f || u.increment == before)
    {
        u.increment = u.targetIncrement;
        u.gliding = false;
    }
}

// The per-lane control part of a unison step, shared by the loop and the SIMD forms so that both take the
// same decisions: glide, mip re-selection, and which mip and weight each lane reads.
struct UnisonPlan
{
    int mip[4];
    int previousMip[4];
    float weight[4];
    bool anyCrossfade;
};

inline UnisonPlan planUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float ratios[4],
                                   const bool changed[4], const bool alive[4]) noexcept
{
    UnisonPlan plan;
    plan.anyCrossfade = false;
    for (int l = 0; l < 4; ++l)
    {
        UnisonVoice& u = *unison[l];
        const bool wasGliding = u.gliding;
        if (alive[l] && u.gliding)
            stepGlide (u);
        const bool dynamic = wasGliding || u.gliding || changed[l] || ratios[l] != 1.0f || u.mipCrossfade < 1.0f;
        if (alive[l] && dynamic)
        {
            const int m = cachedMipLevel (u, table, ratios[l] * u.increment * u.sampleRate);
            if (m != u.mipCurrent)
            {
                u.mipPrevious = u.mipCurrent;
                u.mipCurrent = m;
                u.mipCrossfade = 0.0f;
            }
        }
        plan.mip[l] = clampMip (dynamic ? u.mipCurrent : u.mipTarget);
        plan.previousMip[l] = clampMip (u.mipPrevious);
        plan.weight[l] = dynamic ? u.mipCrossfade : 1.0f;
        plan.anyCrossfade = plan.anyCrossfade || plan.weight[l] < 1.0f;
    }
    return plan;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Table reads

// selectMipLevel written out for the per-sample path: the first level whose harmonic count fits below
// Nyquist is 10 - floor(log2 n) for n = 1..1022 harmonics below Nyquist (0 from 1023 on, 10 below 1).
int mipLevelForFrequency (const Wavetable& table, float frequency) noexcept
{
    double f = (double) frequency;
    if (! (f > 1.0))
        f = 1.0;
    const double harmonics = std::floor (table.sampleRate * 0.5 / f);
    if (harmonics >= 1023.0)
        return 0;
    if (! (harmonics >= 1.0))
        return wavetableLevels - 1;
    return 10 - highestSetBit ((std::uint32_t) harmonics);
}

void readWavetableLanesLoop (const Wavetable& table, const int mipLevels[4], const float phases[4], float out[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        const float x = phases[l] * 2048.0f;
        const int i = (int) x;
        const float frac = x - (float) i;
        const float* t = table.tables[(size_t) clampMip (mipLevels[l])].data();
        const float a = t[i & 2047];
        const float b = t[(i + 1) & 2047];
        out[l] = a + (b - a) * frac;
    }
}

namespace
{
inline __m128 readLanes (const Wavetable& table, const int mipLevels[4], __m128 phases) noexcept
{
    const __m128 x = _mm_mul_ps (phases, _mm_set1_ps (2048.0f));
    const __m128i i = _mm_cvttps_epi32 (x);
    const __m128 frac = _mm_sub_ps (x, _mm_cvtepi32_ps (i));
    alignas (16) std::int32_t index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), i);
    alignas (16) float a[4], b[4];
    for (int l = 0; l < 4; ++l)
    {
        const float* t = table.tables[(size_t) clampMip (mipLevels[l])].data();
        a[l] = t[index[l] & 2047];
        b[l] = t[(index[l] + 1) & 2047];
    }
    const __m128 va = _mm_load_ps (a);
    return _mm_add_ps (va, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (b), va), frac));
}
} // namespace

void readWavetableLanes (const Wavetable& table, const int mipLevels[4], const float phases[4], float out[4]) noexcept
{
    _mm_storeu_ps (out, readLanes (table, mipLevels, _mm_loadu_ps (phases)));
}

int cachedMipLevel (UnisonVoice& u, const Wavetable& table, float frequency) noexcept
{
    if (frequency > u.mipCacheLow && frequency < u.mipCacheHigh && u.mipCacheRate == table.sampleRate)
        return u.mipCacheLevel;
    const int level = mipLevelForFrequency (table, frequency);
    // Level L holds for n = floor(R/f) in [lowest, highest] harmonics, i.e. R/(highest + 1) < f <= R/lowest.
    // The cached range stays a little inside those limits so that rounding can never disagree with the
    // exact selection; frequencies near a limit simply take the exact path.
    const double halfRate = table.sampleRate * 0.5;
    const double lowest = level == 0 ? 1023.0 : (level == wavetableLevels - 1 ? 0.0 : (double) (1024 >> level));
    const double highest = level == 0 ? 0.0 : (level == 1 ? 1022.0 : (double) ((1024 >> (level - 1)) - 1));
    u.mipCacheLow = level == 0 ? 1.0f : (float) (halfRate / (highest + 1.0) * (1.0 + 1e-5));
    u.mipCacheHigh = level == wavetableLevels - 1 ? 3.0e38f : (float) (halfRate / lowest * (1.0 - 1e-5));
    u.mipCacheLevel = level;
    u.mipCacheRate = table.sampleRate;
    return level;
}

// ---------------------------------------------------------------------------------------------------------
// Unison lanes

void renderUnisonLanesLoop (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                            const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept
{
    const UnisonPlan plan = planUnisonLanes (unison, table, ratios, changed, alive);
    float readPhase[4];
    for (int l = 0; l < 4; ++l)
        readPhase[l] = wrapPhase (unison[l]->phase + phaseOffsets[l]);
    readWavetableLanesLoop (table, plan.mip, readPhase, out);
    if (plan.anyCrossfade)
    {
        float previous[4];
        readWavetableLanesLoop (table, plan.previousMip, readPhase, previous);
        // Only crossfading lanes blend: prev + (out - prev)·1 is not always out, and one lane's fade must not
        // touch the samples of the others.
        for (int l = 0; l < 4; ++l)
            if (plan.weight[l] < 1.0f)
                out[l] = previous[l] + (out[l] - previous[l]) * plan.weight[l];
    }
    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        UnisonVoice& u = *unison[l];
        u.phase = wrapPhase (u.phase + ratios[l] * u.increment);
        u.mipCrossfade = minf (1.0f, u.mipCrossfade + u.mipCrossfadeStep);
    }
}

namespace
{
// Interpolated reads of four table rows (already clamped mip levels). A sample and its neighbour share one
// 64-bit load; at the last sample the neighbour is the row's guard, a copy of its first.
inline __m128 readRows (const float* const rows[4], __m128 phases) noexcept
{
    static_assert (wavetableRowSize == wavetableSize + 1, "the last sample's neighbour is the guard after it");
    const __m128 x = _mm_mul_ps (phases, _mm_set1_ps (2048.0f));
    const __m128i i = _mm_cvttps_epi32 (x);
    const __m128 frac = _mm_sub_ps (x, _mm_cvtepi32_ps (i));
    const __m128i wrapped = _mm_and_si128 (i, _mm_set1_epi32 (2047));
    alignas (16) std::uint32_t index[4]; // unsigned: no sign extension on the way to an address
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), wrapped);
    // Lanes 0 and 1 in one vector (a0 b0 a1 b1), lanes 2 and 3 in the other.
    const __m128 p01 = _mm_loadh_pi (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[0] + index[0]))),
                                     reinterpret_cast<const __m64*> (rows[1] + index[1]));
    const __m128 p23 = _mm_loadh_pi (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[2] + index[2]))),
                                     reinterpret_cast<const __m64*> (rows[3] + index[3]));
    const __m128 a = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));
}

// Keeps the four values just stored in memory for the scalar reads that follow, so that the compiler does not
// replace those reads by lane extractions (GCC and Clang do; the extractions cost more micro-operations).
inline void keepInMemory (std::uint32_t (&values)[4]) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    asm ("" : "+m" (values));
#else
    (void) values;
#endif
}

// readRows for rows of one table given as sample offsets from its first row (level x wavetableRowSize): the
// offsets come from one store, in place of four row pointers and four lane extractions.
// UnitPhases: every phase is in [+0, 1), where the sample index needs no wrap (x 2048 is exact).
// tableScale: 2048 in every lane (a caller that steps many tables per sample passes it as an operand, see
// OscillatorStageConstants).
template <bool UnitPhases = false>
inline __m128 readLevels (const float* base, __m128i levelOffsets, __m128 phases, __m128 tableScale = _mm_set1_ps (2048.0f)) noexcept
{
    const __m128 x = _mm_mul_ps (phases, tableScale);
    const __m128i i = _mm_cvttps_epi32 (x);
    __m128 frac = _mm_sub_ps (x, _mm_cvtepi32_ps (i));
    // The fraction taken here: left to itself, GCC keeps x and the converted index apart until the interpolation
    // and spills one of them to the stack for each read of a many-table step.
#if defined(__GNUC__) || defined(__clang__)
    asm ("" : "+x" (frac));
#endif
    const __m128i wrapped = UnitPhases ? i : _mm_and_si128 (i, _mm_set1_epi32 (2047));
    const __m128i at = _mm_add_epi32 (levelOffsets, wrapped);
    // One store and four loads: fewer micro-operations than extracting the lanes, which the compiler would
    // otherwise turn them into.
    alignas (16) std::uint32_t index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), at);
    keepInMemory (index);
    const __m128 p01 = _mm_loadh_pi (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (base + index[0]))),
                                     reinterpret_cast<const __m64*> (base + index[1]));
    const __m128 p23 = _mm_loadh_pi (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (base + index[2]))),
                                     reinterpret_cast<const __m64*> (base + index[3]));
    const __m128 a = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));
}

// The settled case of renderUnisonLanes: no lane glides or crossfades, and every live pitch-moved lane's
// frequency stays inside its cached mip range at its current level. Decides without touching any state;
// returns false (nothing changed) when a lane needs the full plan. dynamic[l] is changed[l] || ratio != 1.
inline bool settledUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float ratios[4], __m128 ratio,
                                __m128 offset, const bool dynamic[4], const bool alive[4], __m128& result) noexcept
{
    const float* rows[4];
    for (int l = 0; l < 4; ++l)
    {
        const UnisonVoice& u = *unison[l];
        // Dead lanes too: the full plan would blend their (unused) samples while their record crossfades.
        if (u.gliding || ! (u.mipCrossfade >= 1.0f))
            return false;
        if (alive[l] && dynamic[l])
        {
            const float frequency = ratios[l] * u.increment * u.sampleRate;
            if (! (frequency > u.mipCacheLow && frequency < u.mipCacheHigh && u.mipCacheRate == table.sampleRate
                   && u.mipCacheLevel == u.mipCurrent))
                return false;
        }
        rows[l] = table.tables[(size_t) clampMip (dynamic[l] ? u.mipCurrent : u.mipTarget)].data();
    }
    const __m128 phase = _mm_setr_ps (unison[0]->phase, unison[1]->phase, unison[2]->phase, unison[3]->phase);
    result = readRows (rows, wrapLanes (_mm_add_ps (phase, offset)));

    const __m128 increment = _mm_setr_ps (unison[0]->increment, unison[1]->increment, unison[2]->increment, unison[3]->increment);
    alignas (16) float next[4];
    _mm_store_ps (next, wrapLanes (_mm_add_ps (phase, _mm_mul_ps (ratio, increment))));
    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        UnisonVoice& u = *unison[l];
        u.phase = next[l];
        u.mipCrossfade = minf (1.0f, u.mipCrossfade + u.mipCrossfadeStep);
    }
    return true;
}

inline __m128 directLanes (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4]) noexcept
{
    const float* const rows[4] { table.tables[(size_t) clampMip (unison[0]->mipTarget)].data(),
                                 table.tables[(size_t) clampMip (unison[1]->mipTarget)].data(),
                                 table.tables[(size_t) clampMip (unison[2]->mipTarget)].data(),
                                 table.tables[(size_t) clampMip (unison[3]->mipTarget)].data() };
    const __m128 phase = _mm_setr_ps (unison[0]->phase, unison[1]->phase, unison[2]->phase, unison[3]->phase);
    const __m128 result = readRows (rows, phase);
    const __m128 increment = _mm_setr_ps (unison[0]->increment, unison[1]->increment, unison[2]->increment, unison[3]->increment);
    alignas (16) float next[4];
    _mm_store_ps (next, wrapLanes (_mm_add_ps (phase, increment)));
    for (int l = 0; l < 4; ++l)
        if (alive[l])
            unison[l]->phase = next[l];
    return result;
}

void renderPlannedUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                               const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept;
} // namespace

void renderUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                        const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept
{
    bool dynamic[4];
    for (int l = 0; l < 4; ++l)
        dynamic[l] = changed[l] || ratios[l] != 1.0f;
    __m128 result;
    if (settledUnisonLanes (unison, table, ratios, _mm_loadu_ps (ratios), _mm_loadu_ps (phaseOffsets), dynamic, alive, result))
        _mm_storeu_ps (out, result);
    else
        renderPlannedUnisonLanes (unison, table, phaseOffsets, ratios, changed, alive, out);
}

namespace
{
void renderPlannedUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                               const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept
{
    const UnisonPlan plan = planUnisonLanes (unison, table, ratios, changed, alive);
    const __m128 phase = _mm_setr_ps (unison[0]->phase, unison[1]->phase, unison[2]->phase, unison[3]->phase);
    const __m128 readPhase = wrapLanes (_mm_add_ps (phase, _mm_loadu_ps (phaseOffsets)));
    __m128 result = readLanes (table, plan.mip, readPhase);
    if (plan.anyCrossfade)
    {
        const __m128 previous = readLanes (table, plan.previousMip, readPhase);
        const __m128 weight = _mm_loadu_ps (plan.weight);
        const __m128 blended = _mm_add_ps (previous, _mm_mul_ps (_mm_sub_ps (result, previous), weight));
        const __m128 fading = _mm_cmplt_ps (weight, _mm_set1_ps (1.0f));
        result = blendLanes (fading, blended, result);
    }
    _mm_storeu_ps (out, result);

    const __m128 increment = _mm_setr_ps (unison[0]->increment, unison[1]->increment, unison[2]->increment, unison[3]->increment);
    alignas (16) float next[4];
    _mm_store_ps (next, wrapLanes (_mm_add_ps (phase, _mm_mul_ps (_mm_loadu_ps (ratios), increment))));
    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        UnisonVoice& u = *unison[l];
        u.phase = next[l];
        u.mipCrossfade = minf (1.0f, u.mipCrossfade + u.mipCrossfadeStep);
    }
}

} // namespace

void renderDirectLanesLoop (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4], float out[4]) noexcept
{
    int mip[4];
    float phase[4];
    for (int l = 0; l < 4; ++l)
    {
        mip[l] = unison[l]->mipTarget;
        phase[l] = unison[l]->phase;
    }
    readWavetableLanesLoop (table, mip, phase, out);
    for (int l = 0; l < 4; ++l)
        if (alive[l])
            unison[l]->phase = wrapPhase (unison[l]->phase + unison[l]->increment);
}

void renderDirectLanes (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4], float out[4]) noexcept
{
    _mm_storeu_ps (out, directLanes (unison, table, alive));
}

void renderNoiseLanes (UnisonVoice* const unison[4], const float ratios[4], const bool alive[4], float out[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        UnisonVoice& u = *unison[l];
        if (alive[l] && u.gliding)
            stepGlide (u);
        const float dt = minf (0.45f, u.increment * u.noiseRate * ratios[l]);
        float t = u.noisePhase + dt;
        if (t >= 1.0f)
        {
            t -= std::floor (t);
            if (alive[l])
            {
                u.noiseState = u.noiseState * 1664525u + 1013904223u;
                u.noisePrevious = u.noiseNext;
                u.noiseNext = (float) (u.noiseState >> 8) / 8388607.5f - 1.0f;
            }
        }
        out[l] = u.noisePrevious + (u.noiseNext - u.noisePrevious) * t;
        if (alive[l])
        {
            u.noisePhase = t;
            u.phase = wrapPhase (u.phase + ratios[l] * u.increment);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Oscillators

namespace
{
// Within one render call the phases of settled sub-voices live in vectors instead of their records: one
// sub-voice index of one oscillator for the four lanes, loaded on first use, written back when a sample
// needs the records (glide, mip change, crossfade, noise) and at the end of the call. Everything else the
// settled step reads is fixed while it runs, so it is taken once at load.
struct SubVoiceLanes
{
    __m128 phase;
    __m128 increment;
    __m128 sampleRate;
    __m128 cacheLow;
    __m128 cacheHigh;
    // The current and target levels' rows as offsets from the table's first row (see readLevels).
    __m128i levelCurrent;
    __m128i levelTarget;
    UnisonVoice* record[4]; // the lanes' records (a dead lane's: borrowed, see recordMask)
    int recordMask;         // the lanes whose record the phase belongs to (the live ones at load)
    int steadyMask;         // not gliding, crossfade done for good
    int cacheMask;          // the cached mip range is for this table and the current level
    int noiseMask;
    bool loaded;
    std::uint8_t cooldown;  // samples left on the record path after a fallback
};

// LFO k of the four voices while the group ticks it: phases, outputs and the waveform's parameters in
// vectors for the whole call, written back before anything else steps the records and at the end.
struct LfoLanes
{
    __m128d phase01, phase23;
    __m128d increment01, increment23; // the rate / sample rate quotient step() adds
    __m128 output;
    __m128 apex, riseSlope, fallSlope, fallingSaw, risingSaw, squareThreshold;
    __m128 riseCoefficient, fallCoefficient;
    __m128 randomValue;    // the held value of the random waveform
    __m128i segment;       // its sixteenth of the cycle
    Lfo* record[4];
    std::int32_t waveform;
    int quiet;   // samples after the last checked one on which no phase can wrap or leave its sixteenth
    bool anySaw; // a lane with a ramp shape: without one both saw selections leave the value as it is
    bool unsmoothed; // both coefficients 1 in every lane: the smoothing step multiplies by 1, which changes nothing
    bool loaded;
    bool unsuitable; // not one waveform (sine, triangle, square or random) in all four lanes: the records are stepped instead
    int* run;        // set while the group ticks its LFOs as one run (GroupLanesCache::lfoRun): a flush ends it
    int runKind;     // the waveform when no lane has a ramp shape and unsmoothed, else -1
    // The waveforms' constants, kept here so that each tick reads them as operands (a constant the compiler
    // sees is built again at every use from a scalar and a shuffle).
    __m128 unit, two, signBit, halfPi, sine9, sine7, sine5, sine3;
    // Within a run, a sine's argument for the next sample, taken a sample ahead: the polynomial's chain of
    // dependent steps is then split over two samples (whole, it outlasts what the processor can look ahead).
    __m128 nextX;
};

// Audio-rate envelope k of the four voices while the group steps it, within one stage of every lane: the
// position, levels and curve rows in vectors; a stage end, a lane leaving the group step and the end of the
// call hand the state back to the records.
struct EnvelopeLanes
{
    __m128i samplesLeft;
    __m128 level;
    __m128 inverseLength, startLevel, target;
    __m128 running, curved;
    __m128i decrement; // 1 in the running lanes
    // A stage in which every running lane stays where it is (a straight line to the level it starts from): the
    // level and output every step of it gives.
    __m128 plateauLevel, plateauOutput;
    const float* curveRow[4];
    MultiStageEnvelope* record[4];
    // On such a stretch, the steps no running lane can end on: they leave only their count, and samplesLeft
    // takes the ones counted down (plateauStart - plateauSteps) when it is next needed.
    int plateauSteps, plateauStart;
    // A straight stage that moves, every lane running: the steps no lane can end on, which need neither the
    // end test nor the lane masks; difference is target - startLevel.
    __m128 difference, unit;
    int straightSteps;
    // Set while the group steps these envelopes as one run (GroupLanesCache::envelopeRun, envelopeMovingRun): a
    // flush ends the run.
    int* run;
    bool allRunning; // no lane to keep as it is
    bool anyCurved;
    bool plateau;
    bool loaded;
    bool unsuitable; // modulation may restart these envelopes from the control step
};

// Oscillator i's output stage of the four voices (DC blocker state and the per-note gains) for one call.
struct OutputStageLanes
{
    __m128 dcOutput, dcLastInput;
    __m128 unisonGain, dcCoefficient, level, balance1, balance2;
    Voice* record[4]; // the lanes' voices (written back: the live ones at load, recordMask)
    int recordMask;
    bool loaded;
};

// Oscillator i's phase-modulation input and control-rate pitch ramp of the four voices for one call.
struct InputStageLanes
{
    __m128 pmInputSmoothed, pmScale, fmSmoothing;
    __m128 pitchFactor, pitchStep;
    __m128 pmLanes, pitchLanes; // lanes with a phase input; lanes with a control-rate pitch ramp
    Voice* record[4]; // the lanes' voices (written back: the live ones at load, recordMask)
    int recordMask;
    int pmMask, pitchMask;
    bool loaded;
    bool unsuitable; // audio-rate pitch modulation: the records are used instead
};

constexpr int minimumCachedSamples = 3;

// GroupLanesCache::inputKind
constexpr int forwardDirect = 1, forwardPhase = 2, forwardPitch = 3, forwardPhasePitch = 4;

// Everything a render call keeps in vectors; each part is loaded on first use and written back to the
// records before anything else reads or steps them.
// The constants of the oscillator stage's vector steps, read as operands: a constant the compiler sees is built
// again from a scalar and a shuffle in each oscillator's step.
struct OscillatorStageConstants
{
    __m128 one, tableScale, quarter, fmLow, fmHigh;
};

struct GroupLanesCache
{
    SubVoiceLanes sub[numOscillators][maxUnison];
    InputStageLanes input[numOscillators];
    OutputStageLanes stage[numOscillators];
    LfoLanes lfo[numVoiceLfos];
    EnvelopeLanes envelope[numVoiceEnvelopes];
    // Samples on which every envelope above stays on its level stretch: each gives its plateau output, so the
    // group hands over these outputs (one vector per envelope) and counts the envelopes' steps down.
    int envelopeRun = 0;
    __m128 envelopeRows[4];
    // Samples on which every envelope above either stays on its level stretch or moves along a straight stage
    // without ending it (the straight ones' counts come off when the run starts).
    int envelopeMovingRun = 0;
    // Samples on which no LFO above can wrap or leave its sixteenth (taken off their quiet counts when the run
    // starts).
    int lfoRun = 0;
    // Which oscillators the lanes run together and their unison count, decided for the live lanes in
    // planAliveMask (settings do not change within a call; -1: not decided yet).
    int planAliveMask;
    // The other group's first filter in flight, two of its stages taken amid the oscillator stage (null: none).
    DiodeLanesInFlight* partnerFlight = nullptr;
    int oscillatorCount[numOscillators]; // 0: the oscillator does not run
    // The live lanes for which every sub-voice of an oscillator steps on its vector copy (loaded, no cooldown,
    // no noise, steady): such an oscillator skips the per-sub-voice tests (-1: not known; reset with the plan).
    int settledMask[numOscillators];
    // Per lane, a range of ratios at which all sub-voices of such an oscillator pass the mip range test: a
    // frequency is ratio x increment x rate, monotonic in the ratio even when rounded, so every ratio between
    // two that pass passes too (an empty range where the ends could not be shown to pass).
    __m128 passLow[numOscillators];
    __m128 passHigh[numOscillators];
    // Such an oscillator runs in all four lanes, its phases all lie in [+0, 1) and its increments are not below
    // 0, and no step at a ratio inside the ranges above (never below 0) or at a ratio of 1 reaches 1: the steps
    // keep the phases in [+0, 1), their wrap needs no floor correction, and a phase offset of zero reads at the
    // phases themselves. Cleared when a step runs at a ratio outside the ranges.
    bool forward[numOscillators];
    bool allRun; // every oscillator runs
    bool fullUnison; // every oscillator runs with the most sub-voices
    int runMask; // bit i: oscillator i runs
    // Oscillators 2 and 3 do not run and the voices' records hold the 0 of their outputs the vector hand-over
    // writes (from its first sample after the plan on): the later samples write the first two outputs only.
    bool upperOutputsCleared;
    // The running oscillators with nothing to take per sample before their sub-voices step (input stage loaded, no
    // phase input and no pitch ramp in the live lanes, no ratio input, the direct read on), fixed with the plan;
    // and those of them that are settled and forward (see above) for the live lanes: each sample just reads them
    // directly.
    int plainInputMask;
    int directRunMask;
    // With four live lanes, what the input stage of a running oscillator does per sample, fixed with the plan
    // (forwardDirect: nothing, as in plainInputMask; forwardPhase, forwardPitch, forwardPhasePitch: a phase input, a
    // pitch ramp or both in every lane and the rest as for plainInputMask; 0: anything else); and the same kind
    // while the oscillator is also settled and forward in the four lanes (0 otherwise).
    int inputKind[numOscillators];
    int forwardKind[numOscillators];
    // The live lanes' pitch ratio inputs (null: none, or a dead lane), fixed through the call.
    const float* ratioInput[4];
    bool anyRatioInput;
    // A sample's filter buses, lane by lane, where the oscillator stage hands them over as vectors.
    __m128 bus1, bus2;
    OscillatorStageConstants constants; // set with the plan
};

// Four consecutive 32-bit fields of four records, from `first` of each on, turned into one vector per field.
template <class Record, class Field>
KEST_ALWAYS_INLINE void fieldLanes (const Record& a, const Record& b, const Record& c, const Record& d, Field Record::*first,
                                    __m128 out[4]) noexcept
{
    static_assert (sizeof (Field) == 4, "32-bit fields");
    __m128 r0 = _mm_loadu_ps (reinterpret_cast<const float*> (&(a.*first))),
           r1 = _mm_loadu_ps (reinterpret_cast<const float*> (&(b.*first))),
           r2 = _mm_loadu_ps (reinterpret_cast<const float*> (&(c.*first))),
           r3 = _mm_loadu_ps (reinterpret_cast<const float*> (&(d.*first)));
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}

void loadEnvelopeLanes (EnvelopeLanes& c, MultiStageEnvelope* const envelopes[4]) noexcept
{
    // The vectors are built from the records' fields directly (no arrays written lane by lane).
    const MultiStageEnvelope &a = *envelopes[0], &b = *envelopes[1], &d = *envelopes[2], &f = *envelopes[3];
    const auto sa = (std::size_t) a.stage, sb = (std::size_t) b.stage, sd = (std::size_t) d.stage, sf = (std::size_t) f.stage;
    for (int l = 0; l < 4; ++l)
        c.record[l] = envelopes[l];
    // The position fields lie side by side in each record: two transposes give them by field (running is a byte
    // followed by padding).
    static_assert (offsetof (MultiStageEnvelope, startLevel) == offsetof (MultiStageEnvelope, level) + 4
                       && offsetof (MultiStageEnvelope, samplesLeft) == offsetof (MultiStageEnvelope, level) + 16
                       && offsetof (MultiStageEnvelope, running) == offsetof (MultiStageEnvelope, samplesLeft) + 12
                       && offsetof (MultiStageEnvelope, tableCurve) >= offsetof (MultiStageEnvelope, running) + 4,
                   "the fields read together follow each other");
    __m128 levels[4], counts[4];
    fieldLanes (a, b, d, f, &MultiStageEnvelope::level, levels);       // level, startLevel, velocityScale, stage
    fieldLanes (a, b, d, f, &MultiStageEnvelope::samplesLeft, counts); // samplesLeft, loopStart, loopEnd, running
    c.samplesLeft = _mm_castps_si128 (counts[0]);
    c.level = levels[0];
    c.inverseLength = _mm_setr_ps (a.inverseLength[sa], b.inverseLength[sb], d.inverseLength[sd], f.inverseLength[sf]);
    c.startLevel = levels[1];
    c.target = _mm_setr_ps (a.scaledLevel[sa], b.scaledLevel[sb], d.scaledLevel[sd], f.scaledLevel[sf]);
    c.running = _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_and_si128 (_mm_castps_si128 (counts[3]), _mm_set1_epi32 (0xff)),
                                                   _mm_setzero_si128()));
    // A running lane whose exponent is not 1 (NaN included) reads its curve table.
    const __m128 exponent = _mm_setr_ps (a.curveExponent[sa], b.curveExponent[sb], d.curveExponent[sd], f.curveExponent[sf]);
    c.curved = _mm_and_ps (c.running, _mm_cmpneq_ps (exponent, _mm_set1_ps (1.0f)));
    c.anyCurved = _mm_movemask_ps (c.curved) != 0;
    // Only a curved lane reads its stage's curve table (the stage holds until the copy is handed back).
    if (c.anyCurved)
    {
        c.curveRow[0] = a.curveTable[sa].data();
        c.curveRow[1] = b.curveTable[sb].data();
        c.curveRow[2] = d.curveTable[sd].data();
        c.curveRow[3] = f.curveTable[sf].data();
    }
    c.allRunning = _mm_movemask_ps (c.running) == 15;
    c.decrement = _mm_and_si128 (_mm_castps_si128 (c.running), _mm_set1_epi32 (1));
    // Where the target is the start level, the step adds (target - start) x shaped, a zero of the difference's
    // sign for every shaped value a straight stage gives (0 to 1): the level is that sum at every step. Curved
    // lanes read their value from a table, so they are left to the full step.
    const __m128 zero = _mm_setzero_ps();
    const __m128 difference = _mm_sub_ps (c.target, c.startLevel);
    const __m128 flat = _mm_andnot_ps (c.curved, _mm_cmpeq_ps (difference, zero));
    c.plateau = (_mm_movemask_ps (_mm_andnot_ps (flat, c.running)) == 0);
    const __m128 flatLevel = _mm_add_ps (c.startLevel, _mm_mul_ps (difference, zero));
    c.plateauLevel = blendLanes (c.running, flatLevel, c.level);
    c.plateauOutput = _mm_and_ps (c.running, _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (zero, c.plateauLevel)));
    c.plateauSteps = 0;
    c.difference = difference;
    // A running lane ends its stage on the step that takes its samplesLeft below 1.
    const auto fewerOf = [] (__m128i x, __m128i y) {
        const __m128i above = _mm_cmpgt_epi32 (x, y);
        return blendLanes (above, y, x);
    };
    const __m128i runningLanes = _mm_castps_si128 (c.running);
    __m128i counted = blendLanes (runningLanes, c.samplesLeft, _mm_set1_epi32 (1 << 30));
    counted = fewerOf (counted, _mm_shuffle_epi32 (counted, _MM_SHUFFLE (1, 0, 3, 2)));
    counted = fewerOf (counted, _mm_shuffle_epi32 (counted, _MM_SHUFFLE (2, 3, 0, 1)));
    const int fewest = _mm_cvtsi128_si32 (counted);
    const int safeSteps = fewest > 1 ? fewest - 1 : 0;
    if (c.plateau)
    {
        // Every step of the stretch sets the level to this; the records see it only after a step, since a stage
        // end on the first step flushes and then steps the records, which set the level again.
        c.level = c.plateauLevel;
        c.plateauSteps = safeSteps;
    }
    c.plateauStart = c.plateauSteps;
    c.straightSteps = ! c.plateau && c.allRunning && ! c.anyCurved ? safeSteps : 0;
    c.unit = _mm_set1_ps (1.0f);
    c.run = nullptr;
    c.loaded = true;
}

// samplesLeft after the steps counted down on a level stretch.
inline void settleEnvelopeCountdown (EnvelopeLanes& c) noexcept
{
    const int taken = c.plateauStart - c.plateauSteps;
    c.samplesLeft = _mm_sub_epi32 (c.samplesLeft, _mm_and_si128 (_mm_castps_si128 (c.running), _mm_set1_epi32 (taken)));
    c.plateauStart = c.plateauSteps = 0;
}

void flushEnvelopeLanes (EnvelopeLanes& c) noexcept
{
    if (! c.loaded)
        return;
    if (c.run != nullptr)
        *c.run = 0;
    settleEnvelopeCountdown (c);
    alignas (16) std::int32_t left[4];
    alignas (16) float level[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (left), c.samplesLeft);
    _mm_store_ps (level, c.level);
    for (int l = 0; l < 4; ++l)
    {
        // Lanes that are not running were never stepped: their records are as they were.
        if (! c.record[l]->running)
            continue;
        c.record[l]->samplesLeft = left[l];
        c.record[l]->level = level[l];
    }
    c.loaded = false;
}

// The full step below with every lane running, no curve and no lane ending (the caller counts it).
KEST_ALWAYS_INLINE __m128 stepStraightEnvelopeLanes (EnvelopeLanes& c) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = c.unit;
    __m128 p = _mm_sub_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (c.samplesLeft), c.inverseLength));
    p = _mm_min_ps (_mm_max_ps (p, zero), one);
    c.level = _mm_add_ps (c.startLevel, _mm_mul_ps (c.difference, p));
    c.samplesLeft = _mm_sub_epi32 (c.samplesLeft, _mm_set1_epi32 (1));
    return _mm_min_ps (one, _mm_max_ps (zero, c.level));
}

// stepEnvelopeLanes on the vector copy (the same arithmetic); returns false, changing nothing, when a running
// lane ends its stage on this sample (the records take that one).
KEST_ALWAYS_INLINE bool stepCachedEnvelopeLanes (EnvelopeLanes& c, __m128& out) noexcept
{
    if (c.plateauSteps > 0)
    {
        --c.plateauSteps;
        out = c.plateauOutput;
        return true;
    }
    if (c.straightSteps > 0)
    {
        --c.straightSteps;
        out = stepStraightEnvelopeLanes (c);
        return true;
    }
    if (c.plateauStart != 0)
        settleEnvelopeCountdown (c);
    const __m128i one32 = _mm_set1_epi32 (1);
    const bool all = c.allRunning;
    const __m128i left = _mm_sub_epi32 (c.samplesLeft, c.decrement);
    const __m128 ended = _mm_castsi128_ps (_mm_cmplt_epi32 (left, one32));
    if (_mm_movemask_ps (_mm_and_ps (c.running, ended)) != 0)
        return false;
    if (c.plateau)
    {
        c.level = c.plateauLevel;
        c.samplesLeft = left;
        out = c.plateauOutput;
        return true;
    }
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps (1.0f);
    __m128 p = _mm_sub_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (c.samplesLeft), c.inverseLength));
    p = _mm_min_ps (_mm_max_ps (p, zero), one);
    __m128 shaped = p;
    if (c.anyCurved)
    {
        const __m128 curve = curveTableLanes (c.curveRow, p);
        shaped = blendLanes (c.curved, curve, p);
    }
    const __m128 level = _mm_add_ps (c.startLevel, _mm_mul_ps (_mm_sub_ps (c.target, c.startLevel), shaped));
    c.level = all ? level : blendLanes (c.running, level, c.level);
    c.samplesLeft = left;
    // clamp (level, 0, 1) as the envelope output does, 0 where not running. maxps and minps give their second
    // operand unless the comparison holds, so NaN passes and -0 stays -0, as in the envelope's own clamp.
    const __m128 clamped = _mm_min_ps (one, _mm_max_ps (zero, c.level));
    out = all ? clamped : _mm_and_ps (c.running, clamped);
    return true;
}

inline void transposedLanes (const float* a, const float* b, const float* c, const float* d, __m128 out[4]) noexcept;
inline int aliveLaneMask (const bool alive[voicesPerGroup]) noexcept;

// The input stages of the running oscillators not loaded yet (and not found unsuitable), all four oscillators'
// fields taken with one transpose per field.
void loadInputStageLanes (InputStageLanes (&stages)[numOscillators], Voice* const voices[4], const bool alive[4],
                          const int runCount[numOscillators]) noexcept
{
    static_assert (numOscillators == 4 && sizeof (bool) == 1, "one float or one four-flag word per oscillator row");
    static_assert (offsetof (Voice, pitchModAudioRate) == offsetof (Voice, pitchModulated) + 4
                       && offsetof (Voice, phaseInput) == offsetof (Voice, pitchModulated) + 8
                       && offsetof (Voice, staticFmInput) == offsetof (Voice, pitchModulated) + 12,
                   "the four flag rows follow each other");
    const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
    // Per voice the flag rows pitchModulated, pitchModAudioRate, phaseInput, staticFmInput; transposed, one row
    // of four voices per vector, oscillator i's flag in byte i of each lane (0 or 1).
    __m128 f0 = _mm_loadu_ps (reinterpret_cast<const float*> (a.pitchModulated)),
           f1 = _mm_loadu_ps (reinterpret_cast<const float*> (b.pitchModulated)),
           f2 = _mm_loadu_ps (reinterpret_cast<const float*> (e.pitchModulated)),
           f3 = _mm_loadu_ps (reinterpret_cast<const float*> (d.pitchModulated));
    _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
    const __m128i modulated = _mm_castps_si128 (f0), audioRate = _mm_castps_si128 (f1);
    const __m128i phaseFlags = _mm_or_si128 (_mm_castps_si128 (f2), _mm_castps_si128 (f3));
    const __m128i pitchFlags = _mm_andnot_si128 (audioRate, modulated);
    const __m128i audioPitchFlags = _mm_and_si128 (audioRate, modulated);
    __m128 pm[4], factor[4], step[4];
    transposedLanes (a.pmInputSmoothed, b.pmInputSmoothed, e.pmInputSmoothed, d.pmInputSmoothed, pm);
    transposedLanes (a.pitchFactor, b.pitchFactor, e.pitchFactor, d.pitchFactor, factor);
    transposedLanes (a.pitchStep, b.pitchStep, e.pitchStep, d.pitchStep, step);
    const __m128 scale = _mm_setr_ps (a.pmScale, b.pmScale, e.pmScale, d.pmScale);
    const __m128 smoothing = _mm_setr_ps (a.fmSmoothing, b.fmSmoothing, e.fmSmoothing, d.fmSmoothing);
    const int aliveMask = aliveLaneMask (alive);
    for (int i = 0; i < numOscillators; ++i)
    {
        InputStageLanes& c = stages[i];
        if (runCount[i] == 0 || c.loaded || c.unsuitable)
            continue;
        // Flag i (bit 8i) to the sign bit, spread over the lane.
        const __m128i shift = _mm_cvtsi32_si128 (31 - 8 * i);
        const auto lanesOf = [&shift] (__m128i flags) { return _mm_srai_epi32 (_mm_sll_epi32 (flags, shift), 31); };
        const __m128 pmLanes = _mm_castsi128_ps (lanesOf (phaseFlags));
        const __m128 pitchLanes = _mm_castsi128_ps (lanesOf (pitchFlags));
        c.pmMask = _mm_movemask_ps (pmLanes);
        c.pitchMask = _mm_movemask_ps (pitchLanes);
        c.unsuitable = (aliveMask & _mm_movemask_ps (_mm_castsi128_ps (lanesOf (audioPitchFlags)))) != 0;
        if (c.unsuitable)
            continue; // not loaded: the records stay in charge for the whole call
        std::memcpy (c.record, voices, sizeof c.record);
        c.recordMask = aliveMask;
        c.pmInputSmoothed = pm[i];
        c.pmScale = scale;
        c.fmSmoothing = smoothing;
        c.pitchFactor = factor[i];
        c.pitchStep = step[i];
        c.pmLanes = pmLanes;
        c.pitchLanes = pitchLanes;
        c.loaded = true;
    }
}

void flushInputStageLanes (InputStageLanes& c, int i) noexcept
{
    if (! c.loaded)
        return;
    alignas (16) float pm[4], factor[4], step[4];
    _mm_store_ps (pm, c.pmInputSmoothed);
    _mm_store_ps (factor, c.pitchFactor);
    _mm_store_ps (step, c.pitchStep);
    for (int l = 0; l < 4; ++l)
        if ((c.recordMask >> l & 1) != 0)
        {
            c.record[l]->pmInputSmoothed[i] = pm[l];
            c.record[l]->pitchFactor[i] = factor[l];
            c.record[l]->pitchStep[i] = step[l];
        }
    c.loaded = false;
}

// The output stages of the running oscillators not loaded yet, all four oscillators' fields taken with one
// transpose per field.
void loadOutputStageLanes (OutputStageLanes (&stages)[numOscillators], Voice* const voices[4], int aliveMask,
                           const int runCount[numOscillators]) noexcept
{
    static_assert (numOscillators == 4, "one oscillator per row");
    const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
    __m128 dcOutput[4], dcLastInput[4], unisonGain[4], level[4], balance1[4], balance2[4];
    transposedLanes (a.dcOutput, b.dcOutput, e.dcOutput, d.dcOutput, dcOutput);
    transposedLanes (a.dcLastInput, b.dcLastInput, e.dcLastInput, d.dcLastInput, dcLastInput);
    transposedLanes (a.unisonGain, b.unisonGain, e.unisonGain, d.unisonGain, unisonGain);
    transposedLanes (a.oscLevel, b.oscLevel, e.oscLevel, d.oscLevel, level);
    transposedLanes (a.balanceGain1, b.balanceGain1, e.balanceGain1, d.balanceGain1, balance1);
    transposedLanes (a.balanceGain2, b.balanceGain2, e.balanceGain2, d.balanceGain2, balance2);
    const __m128 dcCoefficient = _mm_setr_ps (a.dcCoefficient, b.dcCoefficient, e.dcCoefficient, d.dcCoefficient);
    for (int i = 0; i < numOscillators; ++i)
    {
        OutputStageLanes& c = stages[i];
        if (runCount[i] == 0 || c.loaded)
            continue;
        std::memcpy (c.record, voices, sizeof c.record);
        c.recordMask = aliveMask;
        c.dcOutput = dcOutput[i];
        c.dcLastInput = dcLastInput[i];
        c.unisonGain = unisonGain[i];
        c.dcCoefficient = dcCoefficient;
        c.level = level[i];
        c.balance1 = balance1[i];
        c.balance2 = balance2[i];
        c.loaded = true;
    }
}

void flushOutputStageLanes (OutputStageLanes& c, int i) noexcept
{
    if (! c.loaded)
        return;
    alignas (16) float out[4], last[4];
    _mm_store_ps (out, c.dcOutput);
    _mm_store_ps (last, c.dcLastInput);
    for (int l = 0; l < 4; ++l)
        if ((c.recordMask >> l & 1) != 0)
        {
            c.record[l]->dcOutput[i] = out[l];
            c.record[l]->dcLastInput[i] = last[l];
        }
    c.loaded = false;
}

void loadLfoLanes (LfoLanes& c, Lfo* const lfos[4]) noexcept
{
    const Lfo &a = *lfos[0], &b = *lfos[1], &e = *lfos[2], &d = *lfos[3];
    const int waveform = a.waveform;
    if (! (waveform == lfoSine || waveform == lfoTriangle || waveform == lfoSquare || waveform == lfoRandom)
        || b.waveform != waveform || e.waveform != waveform || d.waveform != waveform)
    {
        c.unsuitable = true;
        return;
    }
    // The fields a tick reads lie side by side in each record: three transposes give them by field (the row
    // after shape is padding, read and dropped).
    static_assert (offsetof (Lfo, rate) == offsetof (Lfo, waveform) + 4 && offsetof (Lfo, shape) == offsetof (Lfo, waveform) + 8
                       && offsetof (Lfo, phase) >= offsetof (Lfo, waveform) + 16
                       && offsetof (Lfo, randomValue) == offsetof (Lfo, output) + 4
                       && offsetof (Lfo, riseCoefficient) == offsetof (Lfo, output) + 8
                       && offsetof (Lfo, fallCoefficient) == offsetof (Lfo, output) + 12
                       && offsetof (Lfo, riseSlope) == offsetof (Lfo, apex) + 4
                       && offsetof (Lfo, fallSlope) == offsetof (Lfo, apex) + 8
                       && offsetof (Lfo, rampKind) == offsetof (Lfo, apex) + 12,
                   "the fields read together follow each other");
    __m128 settings[4], state[4], slopes[4];
    fieldLanes (a, b, e, d, &Lfo::waveform, settings); // waveform, rate, shape, padding
    fieldLanes (a, b, e, d, &Lfo::output, state);      // output, randomValue, riseCoefficient, fallCoefficient
    fieldLanes (a, b, e, d, &Lfo::apex, slopes);       // apex, riseSlope, fallSlope, rampKind
    c.randomValue = state[1];
    c.segment = _mm_setr_epi32 (a.segment, b.segment, e.segment, d.segment);
    for (int l = 0; l < 4; ++l)
        c.record[l] = lfos[l];
    c.waveform = waveform;
    c.phase01 = _mm_setr_pd (a.phase, b.phase);
    c.phase23 = _mm_setr_pd (e.phase, d.phase);
    const __m128 rate = settings[1];
    c.increment01 = _mm_div_pd (_mm_cvtps_pd (rate), _mm_setr_pd (a.sampleRate, b.sampleRate));
    c.increment23 = _mm_div_pd (_mm_cvtps_pd (_mm_movehl_ps (rate, rate)), _mm_setr_pd (e.sampleRate, d.sampleRate));
    c.output = state[0];
    c.apex = slopes[0];
    c.riseSlope = slopes[1];
    c.fallSlope = slopes[2];
    const __m128i kind = _mm_castps_si128 (slopes[3]);
    c.fallingSaw = _mm_castsi128_ps (_mm_cmplt_epi32 (kind, _mm_setzero_si128()));
    c.risingSaw = _mm_castsi128_ps (_mm_cmpgt_epi32 (kind, _mm_setzero_si128()));
    c.anySaw = _mm_movemask_ps (_mm_or_ps (c.fallingSaw, c.risingSaw)) != 0;
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    c.squareThreshold = _mm_xor_ps (settings[2], signBit); // -shape
    c.quiet = 0;
    c.riseCoefficient = state[2];
    c.fallCoefficient = state[3];
    c.unsmoothed = _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (c.riseCoefficient, one), _mm_cmpeq_ps (c.fallCoefficient, one))) == 15;
    c.run = nullptr;
    c.runKind = ! c.anySaw && c.unsmoothed ? waveform : -1;
    c.unit = one;
    c.two = _mm_set1_ps (2.0f);
    c.signBit = signBit;
    if (waveform == lfoSine) // only the sine's value reads these
    {
        c.halfPi = _mm_set1_ps (1.5707963705062866f);
        c.sine9 = _mm_set1_ps (362880.0f);
        c.sine7 = _mm_set1_ps (1.0f / 5040.0f);
        c.sine5 = _mm_set1_ps (1.0f / 120.0f);
        c.sine3 = _mm_set1_ps (1.0f / 6.0f);
    }
    c.loaded = true;
}

void flushLfoLanes (LfoLanes& c) noexcept
{
    if (! c.loaded)
        return;
    if (c.run != nullptr)
        *c.run = 0;
    alignas (16) double phase[4];
    alignas (16) float output[4];
    _mm_store_pd (phase, c.phase01);
    _mm_store_pd (phase + 2, c.phase23);
    _mm_store_ps (output, c.output);
    for (int l = 0; l < 4; ++l)
    {
        c.record[l]->phase = phase[l];
        c.record[l]->output = output[l];
    }
    c.loaded = false;
}

template <int Waveform, bool MaySaw = true>
KEST_ALWAYS_INLINE __m128 periodicLfoValueOf (const LfoLanes& c, __m128d p01, __m128d p23) noexcept;

// currentValue of the periodic waveforms at the new phases.
inline __m128 periodicLfoValue (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    if (c.waveform == lfoSine)
        return periodicLfoValueOf<lfoSine> (c, p01, p23);
    if (c.waveform == lfoTriangle)
        return periodicLfoValueOf<lfoTriangle> (c, p01, p23);
    return periodicLfoValueOf<lfoSquare> (c, p01, p23);
}

// The triangle with its apex (or the ramp of a lane with a ramp shape) at the new phases, from -1 to 1: the
// periodic waveforms are made from it.
template <bool MaySaw>
KEST_ALWAYS_INLINE __m128 lfoShapeLanes (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    const __m128 p = _mm_movelh_ps (_mm_cvtpd_ps (p01), _mm_cvtpd_ps (p23));
    const __m128 unit = c.unit;
    const __m128 two = c.two;
    const __m128 rise = _mm_sub_ps (_mm_mul_ps (p, c.riseSlope), unit);
    const __m128 fall = _mm_sub_ps (unit, _mm_mul_ps (_mm_sub_ps (p, c.apex), c.fallSlope));
    const __m128 rising = _mm_cmplt_ps (p, c.apex);
    __m128 r = blendLanes (rising, rise, fall);
    if (MaySaw && c.anySaw)
    {
        r = blendLanes (c.fallingSaw, _mm_sub_ps (unit, _mm_mul_ps (two, p)), r);
        r = blendLanes (c.risingSaw, _mm_sub_ps (_mm_mul_ps (two, p), unit), r);
    }
    return r;
}

// The sine's polynomial at x (x2 = x x).
KEST_ALWAYS_INLINE __m128 sineLanes (const LfoLanes& c, __m128 x, __m128 x2) noexcept
{
    __m128 y = _mm_sub_ps (_mm_div_ps (x2, c.sine9), c.sine7);
    y = _mm_add_ps (_mm_mul_ps (y, x2), c.sine5);
    y = _mm_sub_ps (_mm_mul_ps (y, x2), c.sine3);
    y = _mm_add_ps (_mm_mul_ps (y, x2), c.unit);
    return _mm_mul_ps (y, x);
}

// The same for a waveform known in advance (and, without MaySaw, no lane with a ramp shape).
template <int Waveform, bool MaySaw>
KEST_ALWAYS_INLINE __m128 periodicLfoValueOf (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    const __m128 r = lfoShapeLanes<MaySaw> (c, p01, p23);
    if (Waveform == lfoSine)
    {
        const __m128 x = _mm_mul_ps (r, c.halfPi);
        return sineLanes (c, x, _mm_mul_ps (x, x));
    }
    if (Waveform == lfoTriangle)
        return r;
    const __m128 high = _mm_cmpge_ps (r, c.squareThreshold);
    // -1 is 1 with the sign bit set.
    return _mm_or_ps (c.unit, _mm_andnot_ps (high, c.signBit));
}

// The sine's argument for the sample after the one at phases p01, p23 (see LfoLanes::nextX).
template <bool MaySaw = true>
KEST_ALWAYS_INLINE void primeNextSineLanes (LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    const __m128 x = _mm_mul_ps (lfoShapeLanes<MaySaw> (c, _mm_add_pd (p01, c.increment01), _mm_add_pd (p23, c.increment23)), c.halfPi);
    c.nextX = x;
}

// How many samples after one at phases p (each below its limit: 1, or for the random waveform the end of its
// sixteenth) certainly stay below the limits. Every step adds the increment once and rounds by at most half an ulp
// of a result below 1, 2^-54: j steps add at most j (increment + 2^-52). The count is taken a little short of
// what that allows; a lane whose increment is not a positive finite number allows none.
KEST_NEVER_INLINE int quietLfoSamples (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    // Two lanes a vector; every comparison is false for NaN, as in a lane-by-lane test.
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    __m128d limit01 = one, limit23 = one;
    if (c.waveform == lfoRandom)
    {
        const __m128i next = _mm_add_epi32 (c.segment, _mm_set1_epi32 (1));
        const __m128d sixteen = _mm_set1_pd (16.0);
        limit01 = _mm_div_pd (_mm_cvtepi32_pd (next), sixteen);
        limit23 = _mm_div_pd (_mm_cvtepi32_pd (_mm_srli_si128 (next, 8)), sixteen);
    }
    const auto allowed = [&] (__m128d inc, __m128d phase, __m128d limit) {
        return _mm_and_pd (_mm_and_pd (_mm_cmpgt_pd (inc, zero), _mm_cmplt_pd (inc, one)),
                           _mm_and_pd (_mm_cmpge_pd (phase, zero), _mm_cmplt_pd (phase, limit)));
    };
    if ((_mm_movemask_pd (allowed (c.increment01, p01, limit01)) & _mm_movemask_pd (allowed (c.increment23, p23, limit23))) != 3)
        return 0;
    const __m128d epsilon = _mm_set1_pd (0x1p-52), margin = _mm_set1_pd (1.0 - 1.0e-6), two = _mm_set1_pd (2.0);
    const auto steps = [&] (__m128d inc, __m128d phase, __m128d limit) {
        return _mm_sub_pd (_mm_mul_pd (_mm_div_pd (_mm_sub_pd (limit, phase), _mm_add_pd (inc, epsilon)), margin), two);
    };
    // The steps are finite here, so the fewest does not depend on the order taken.
    __m128d quiet = _mm_min_pd (steps (c.increment01, p01, limit01), steps (c.increment23, p23, limit23));
    quiet = _mm_min_sd (quiet, _mm_unpackhi_pd (quiet, quiet));
    quiet = _mm_min_sd (quiet, _mm_set_sd (4096.0));
    return _mm_comigt_sd (quiet, zero) ? _mm_cvttsd_si32 (quiet) : 0;
}

// tickCachedLfoLanes on a sample known to be quiet in every lane (within a group run, which took its samples off
// the quiet count when it started).
// Plain: no lane with a ramp shape, and unsmoothed.
template <int Waveform, bool Plain>
KEST_ALWAYS_INLINE __m128 tickQuietLfoLanes (LfoLanes& c) noexcept
{
    const __m128d p01 = _mm_add_pd (c.phase01, c.increment01);
    const __m128d p23 = _mm_add_pd (c.phase23, c.increment23);
    __m128 raw;
    if (Waveform == lfoSine)
    {
        const __m128 x = c.nextX;
        raw = sineLanes (c, x, _mm_mul_ps (x, x));
        primeNextSineLanes<! Plain> (c, p01, p23); // (the last sample of a run primes one that is not taken)
    }
    else
    {
        raw = Waveform == lfoRandom ? c.randomValue : periodicLfoValueOf<Waveform, ! Plain> (c, p01, p23);
    }
    c.phase01 = p01;
    c.phase23 = p23;
    const __m128 o = c.output;
    if (Plain || c.unsmoothed)
    {
        c.output = _mm_add_ps (o, _mm_sub_ps (raw, o));
    }
    else
    {
        const __m128 up = _mm_cmpgt_ps (raw, o);
        const __m128 coefficient = blendLanes (up, c.riseCoefficient, c.fallCoefficient);
        c.output = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (raw, o), coefficient));
    }
    return c.output;
}

KEST_NEVER_INLINE __m128 tickQuietShapedLfoLanes (LfoLanes& c) noexcept
{
    switch (c.waveform)
    {
        case lfoSine: return tickQuietLfoLanes<lfoSine, false> (c);
        case lfoTriangle: return tickQuietLfoLanes<lfoTriangle, false> (c);
        case lfoSquare: return tickQuietLfoLanes<lfoSquare, false> (c);
        default: return tickQuietLfoLanes<lfoRandom, false> (c);
    }
}

KEST_ALWAYS_INLINE __m128 tickQuietLfoLanes (LfoLanes& c) noexcept
{
    switch (c.runKind)
    {
        case lfoSine: return tickQuietLfoLanes<lfoSine, true> (c);
        case lfoTriangle: return tickQuietLfoLanes<lfoTriangle, true> (c);
        case lfoSquare: return tickQuietLfoLanes<lfoSquare, true> (c);
        case lfoRandom: return tickQuietLfoLanes<lfoRandom, true> (c);
        default: return tickQuietShapedLfoLanes (c);
    }
}

// advance, currentValue and smoothLfoOutput of four lanes (the arithmetic of step() and tickLfoLanes); returns
// false, changing nothing, when a phase wraps or a random lane reaches a new sixteenth on this sample (the
// records take that one: it draws).
inline bool tickCachedLfoLanes (LfoLanes& c, __m128& out) noexcept
{
    const __m128d p01 = _mm_add_pd (c.phase01, c.increment01);
    const __m128d p23 = _mm_add_pd (c.phase23, c.increment23);
    if (c.quiet > 0)
    {
        --c.quiet;
    }
    else
    {
        const __m128d one = _mm_set1_pd (1.0);
        if ((_mm_movemask_pd (_mm_cmpge_pd (p01, one)) | _mm_movemask_pd (_mm_cmpge_pd (p23, one))) != 0)
            return false;
        if (c.waveform == lfoRandom)
        {
            const __m128d sixteen = _mm_set1_pd (16.0);
            const __m128i segment = _mm_unpacklo_epi64 (_mm_cvttpd_epi32 (_mm_mul_pd (p01, sixteen)),
                                                        _mm_cvttpd_epi32 (_mm_mul_pd (p23, sixteen)));
            if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (segment, c.segment)) != 0xffff)
                return false;
        }
        c.quiet = quietLfoSamples (c, p01, p23);
    }
    const __m128 raw = c.waveform == lfoRandom ? c.randomValue : periodicLfoValue (c, p01, p23);
    c.phase01 = p01;
    c.phase23 = p23;
    const __m128 o = c.output;
    if (c.unsmoothed)
    {
        c.output = _mm_add_ps (o, _mm_sub_ps (raw, o));
    }
    else
    {
        const __m128 up = _mm_cmpgt_ps (raw, o);
        const __m128 coefficient = blendLanes (up, c.riseCoefficient, c.fallCoefficient);
        c.output = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (raw, o), coefficient));
    }
    out = c.output;
    return true;
}

KEST_ALWAYS_INLINE void loadSubVoiceLanes (SubVoiceLanes& e, UnisonVoice* const u[4], int aliveMask, const Wavetable& table) noexcept
{
    static_assert (sizeof (Wavetable::tables) == sizeof (float) * wavetableRowSize * wavetableLevels, "the levels' rows follow each other");
    static_assert (offsetof (UnisonVoice, sampleRate) == offsetof (UnisonVoice, phase) + 4
                       && offsetof (UnisonVoice, increment) == offsetof (UnisonVoice, phase) + 8
                       && offsetof (UnisonVoice, targetIncrement) == offsetof (UnisonVoice, phase) + 12
                       && offsetof (UnisonVoice, mipCurrent) == offsetof (UnisonVoice, mipTarget) + 4
                       && offsetof (UnisonVoice, mipPrevious) == offsetof (UnisonVoice, mipTarget) + 8
                       && offsetof (UnisonVoice, mipCrossfade) == offsetof (UnisonVoice, mipTarget) + 12
                       && offsetof (UnisonVoice, gliding) == offsetof (UnisonVoice, mipCrossfadeStep) + 4
                       && offsetof (UnisonVoice, noise) == offsetof (UnisonVoice, mipCrossfadeStep) + 5
                       && offsetof (UnisonVoice, mipCacheHigh) == offsetof (UnisonVoice, mipCacheLow) + 4
                       && offsetof (UnisonVoice, mipCacheLevel) == offsetof (UnisonVoice, mipCacheLow) + 8
                       && offsetof (UnisonVoice, mipCacheRate) >= offsetof (UnisonVoice, mipCacheLow) + 12
                       && sizeof (bool) == 1,
                   "the fields read together follow each other");
    std::memcpy (e.record, u, sizeof e.record);
    e.recordMask = aliveMask;
    // phase, sampleRate, increment (and targetIncrement) of the four records, one transpose
    __m128 r0 = _mm_loadu_ps (&u[0]->phase), r1 = _mm_loadu_ps (&u[1]->phase), r2 = _mm_loadu_ps (&u[2]->phase),
           r3 = _mm_loadu_ps (&u[3]->phase);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    e.phase = r0;
    e.sampleRate = r1;
    e.increment = r2;
    // mipTarget, mipCurrent, mipPrevious and mipCrossfade
    __m128 m0 = _mm_loadu_ps (reinterpret_cast<const float*> (&u[0]->mipTarget)),
           m1 = _mm_loadu_ps (reinterpret_cast<const float*> (&u[1]->mipTarget)),
           m2 = _mm_loadu_ps (reinterpret_cast<const float*> (&u[2]->mipTarget)),
           m3 = _mm_loadu_ps (reinterpret_cast<const float*> (&u[3]->mipTarget));
    _MM_TRANSPOSE4_PS (m0, m1, m2, m3);
    const __m128i current = _mm_castps_si128 (m1);
    const __m128i zero = _mm_setzero_si128();
    // Both levels clamped as clampMip does, in 16-bit lanes (the saturating pack keeps a level outside the range
    // on its side of it), and turned into row offsets there: a level's offset is its number times the row size,
    // 2^11 + 1, below 2^15 for every level.
    static_assert (wavetableRowSize == (1 << 11) + 1 && wavetableRowSize * (wavetableLevels - 1) < 32768,
                   "a level's offset is its number shifted by 11, plus the number, and fits 15 bits");
    const __m128i levels = _mm_min_epi16 (_mm_max_epi16 (_mm_packs_epi32 (_mm_castps_si128 (m0), current), zero),
                                          _mm_set1_epi16 (wavetableLevels - 1));
    const __m128i offsets = _mm_add_epi16 (_mm_slli_epi16 (levels, 11), levels);
    e.levelTarget = _mm_unpacklo_epi16 (offsets, zero);
    e.levelCurrent = _mm_unpackhi_epi16 (offsets, zero);
    // mipCrossfadeStep with the word that holds gliding (first byte) and noise (second byte); 64-bit loads that
    // need no 8-byte alignment.
    const auto pair = [] (const float* at) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (at))); };
    const __m128 s01 = _mm_unpacklo_ps (pair (&u[0]->mipCrossfadeStep), pair (&u[1]->mipCrossfadeStep));
    const __m128 s23 = _mm_unpacklo_ps (pair (&u[2]->mipCrossfadeStep), pair (&u[3]->mipCrossfadeStep));
    const __m128 step = _mm_movelh_ps (s01, s23);
    const __m128i flags = _mm_castps_si128 (_mm_movehl_ps (s23, s01));
    // A crossfade of exactly 1 with a non-negative step stays 1 under min (1, x + step).
    const __m128 steady = _mm_and_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (flags, _mm_set1_epi32 (0xff)), zero)),
                                      _mm_and_ps (_mm_cmpeq_ps (m3, _mm_set1_ps (1.0f)), _mm_cmpge_ps (step, _mm_setzero_ps())));
    e.steadyMask = _mm_movemask_ps (steady);
    e.noiseMask = _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (flags, _mm_set1_epi32 (0xff00)), zero))) ^ 15;
    // mipCacheLow, mipCacheHigh and mipCacheLevel; then the rates, two lanes at a time
    __m128 c0 = _mm_loadu_ps (&u[0]->mipCacheLow), c1 = _mm_loadu_ps (&u[1]->mipCacheLow), c2 = _mm_loadu_ps (&u[2]->mipCacheLow),
           c3 = _mm_loadu_ps (&u[3]->mipCacheLow);
    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
    e.cacheLow = c0;
    e.cacheHigh = c1;
    const __m128d rate = _mm_set1_pd (table.sampleRate);
    const int rateMask = _mm_movemask_pd (_mm_cmpeq_pd (_mm_loadh_pd (_mm_load_sd (&u[0]->mipCacheRate), &u[1]->mipCacheRate), rate))
                       | _mm_movemask_pd (_mm_cmpeq_pd (_mm_loadh_pd (_mm_load_sd (&u[2]->mipCacheRate), &u[3]->mipCacheRate), rate)) << 2;
    e.cacheMask = rateMask & _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (c2), current)));
    e.loaded = true;
}

void flushSubVoiceLanes (SubVoiceLanes& e) noexcept
{
    if (! e.loaded)
        return;
    alignas (16) float phase[4];
    _mm_store_ps (phase, e.phase);
    if (e.recordMask == 15)
        for (int l = 0; l < 4; ++l)
            e.record[l]->phase = phase[l];
    else
        for (int l = 0; l < 4; ++l)
            if ((e.recordMask >> l & 1) != 0)
                e.record[l]->phase = phase[l];
    e.loaded = false;
}

inline __m128 laneMask (int mask) noexcept
{
    const __m128i bits = _mm_setr_epi32 (1, 2, 4, 8);
    return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (mask), bits), bits));
}

// The settled step (see settledUnisonLanes; directRead: the direct read of renderDirectLanes) on the vector
// copy; returns false, changing nothing, when a live lane needs its record.
inline bool cachedSubVoiceLanes (SubVoiceLanes& e, const float* base, int aliveMask, __m128 aliveLanes, int checkMask,
                                 int dynamicMask, bool directRead, __m128 ratio, __m128 offset, __m128& result) noexcept
{
    if ((aliveMask & ~e.steadyMask) != 0)
        return false;
    if (checkMask != 0)
    {
        const __m128 frequency = _mm_mul_ps (_mm_mul_ps (ratio, e.increment), e.sampleRate);
        const int inside = _mm_movemask_ps (_mm_and_ps (_mm_cmpgt_ps (frequency, e.cacheLow), _mm_cmplt_ps (frequency, e.cacheHigh)));
        if ((checkMask & ~(inside & e.cacheMask)) != 0)
            return false;
    }
    // Pitch-moved lanes read the current level, the others the target; usually all lanes agree.
    __m128i levels = e.levelTarget;
    if (dynamicMask == 15)
        levels = e.levelCurrent;
    else if (dynamicMask != 0)
    {
        const __m128i moved = _mm_castps_si128 (laneMask (dynamicMask));
        levels = blendLanes (moved, e.levelCurrent, e.levelTarget);
    }
    result = readLevels (base, levels, directRead ? e.phase : wrapLanes (_mm_add_ps (e.phase, offset)));
    const __m128 next = wrapLanes (_mm_add_ps (e.phase, _mm_mul_ps (ratio, e.increment)));
    e.phase = blendLanes (aliveLanes, next, e.phase);
    return true;
}

// The lanes in which every sub-voice's frequency at these ratios lies inside its cached mip range.
inline int mipRangeLanes (const SubVoiceLanes* const sub, int count, __m128 ratio) noexcept
{
    int lanes = 15;
    for (int k = 0; k < count; ++k)
    {
        const SubVoiceLanes& e = sub[k];
        const __m128 frequency = _mm_mul_ps (_mm_mul_ps (ratio, e.increment), e.sampleRate);
        lanes &= e.cacheMask & _mm_movemask_ps (_mm_and_ps (_mm_cmpgt_ps (frequency, e.cacheLow), _mm_cmplt_ps (frequency, e.cacheHigh)));
    }
    return lanes;
}

// The ratio ranges of a settled oscillator: a little inside the limits the cached ranges give, and kept only
// in lanes where both ends pass the exact test (mipRangeLanes at each end, both taken in one pass).
inline void setPassRange (GroupLanesCache& cache, int i, int count, int aliveMask) noexcept
{
    const SubVoiceLanes* const sub = cache.sub[i];
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    __m128 low = zero, high = infinity;
    for (int k = 0; k < count; ++k)
    {
        const SubVoiceLanes& e = sub[k];
        const __m128 frequency = _mm_mul_ps (e.increment, e.sampleRate);
        low = _mm_max_ps (low, _mm_mul_ps (_mm_div_ps (e.cacheLow, frequency), _mm_set1_ps (1.0f + 1.0e-5f)));
        high = _mm_min_ps (high, _mm_mul_ps (_mm_div_ps (e.cacheHigh, frequency), _mm_set1_ps (1.0f - 1.0e-5f)));
    }
    // Per lane: both ends inside every sub-voice's range; and the forward conditions of every sub-voice, with the
    // step at the highest ratio that passes taken for both outcomes of the test: below 1 at `high` where it
    // passes, and at the -infinity that marks a lane where it fails (below 1 just for increments above 0).
    int inside = 15;
    __m128 forwardValid = _mm_castsi128_ps (_mm_set1_epi32 (-1)), forwardInvalid = forwardValid;
    for (int k = 0; k < count; ++k)
    {
        const SubVoiceLanes& e = sub[k];
        const __m128 atLow = _mm_mul_ps (_mm_mul_ps (low, e.increment), e.sampleRate);
        const __m128 atHigh = _mm_mul_ps (_mm_mul_ps (high, e.increment), e.sampleRate);
        const __m128 lowInside = _mm_and_ps (_mm_cmpgt_ps (atLow, e.cacheLow), _mm_cmplt_ps (atLow, e.cacheHigh));
        const __m128 highInside = _mm_and_ps (_mm_cmpgt_ps (atHigh, e.cacheLow), _mm_cmplt_ps (atHigh, e.cacheHigh));
        inside &= e.cacheMask & _mm_movemask_ps (_mm_and_ps (lowInside, highInside));
        // The bits of a phase in [+0, 1) read as an integer are in [0, bits of 1) (-0 and NaN are not).
        const __m128i bits = _mm_castps_si128 (e.phase);
        const __m128i unit = _mm_and_si128 (_mm_cmpgt_epi32 (bits, _mm_set1_epi32 (-1)),
                                            _mm_cmplt_epi32 (bits, _mm_set1_epi32 (0x3f800000)));
        // A step below 1 at a ratio of 1, and not below 0.
        const __m128 fits = _mm_and_ps (_mm_and_ps (_mm_castsi128_ps (unit), _mm_cmplt_ps (e.increment, one)),
                                        _mm_cmpge_ps (e.increment, zero));
        forwardValid = _mm_and_ps (forwardValid, _mm_and_ps (fits, _mm_cmplt_ps (_mm_mul_ps (high, e.increment), one)));
        forwardInvalid = _mm_and_ps (forwardInvalid, _mm_and_ps (fits, _mm_cmpgt_ps (e.increment, zero)));
    }
    const __m128 valid = laneMask (inside);
    // Not below 0: a part of a range that passes passes too.
    low = _mm_max_ps (low, zero);
    cache.passLow[i] = blendLanes (valid, low, infinity);
    cache.passHigh[i] = blendLanes (valid, high, _mm_set1_ps (-std::numeric_limits<float>::infinity()));
    const int forward = _mm_movemask_ps (blendLanes (valid, forwardValid, forwardInvalid));
    cache.forward[i] = aliveMask == 15 && forward == 15;
}

// GroupLanesCache::forwardKind of oscillator i after its settled state or forward flag changed.
inline void setForwardKind (GroupLanesCache& cache, int i) noexcept
{
    cache.forwardKind[i] = cache.settledMask[i] == 15 && cache.forward[i] ? cache.inputKind[i] : 0;
}

// Four consecutive fields of the four voices, one vector per field across the lanes.
inline void transposedLanes (const float* a, const float* b, const float* c, const float* d, __m128 out[4]) noexcept
{
    __m128 r0 = _mm_loadu_ps (a), r1 = _mm_loadu_ps (b), r2 = _mm_loadu_ps (c), r3 = _mm_loadu_ps (d);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}

// cachedSubVoiceLanes for all sub-voices of a settled oscillator whose mip ranges hold: the sum of their
// reads. The usual all-live forward oscillator (see GroupLanesCache::forward) with every lane on one level is
// compiled for the direct read, for a phase offset alone (target levels) and for moved pitches (current
// levels) with and without a phase offset; Any covers the rest (dead lanes, lanes on different levels) with
// the tests at run time.
enum class SettledStep
{
    direct,
    offset,
    moving,
    movingDirect, // moved pitches, no phase offset: read at the phases themselves (see GroupLanesCache::forward)
    any
};

// one and tableScale: 1 and 2048 in every lane (operands where the caller has them, see OscillatorStageConstants).
template <SettledStep Step>
inline __m128 stepSettledSubVoices (SubVoiceLanes* const sub, const float* base, int count, int dynamicMask, bool direct, __m128 ratio,
                                    __m128 offset, __m128 aliveLanes, __m128 one = _mm_set1_ps (1.0f),
                                    __m128 tableScale = _mm_set1_ps (2048.0f)) noexcept
{
    const bool directRead = Step == SettledStep::direct || Step == SettledStep::movingDirect || (Step == SettledStep::any && direct);
    const bool mixed = Step == SettledStep::any && dynamicMask != 0 && dynamicMask != 15;
    const __m128i moved = mixed ? _mm_castps_si128 (laneMask (dynamicMask)) : _mm_setzero_si128();
    __m128 sum = _mm_setzero_ps();
    KEST_UNROLL (3)
    for (int j = 0; j < maxUnison; ++j)
    {
        if (j == count)
            break;
        SubVoiceLanes& e = sub[j];
        __m128i levels = Step == SettledStep::moving || Step == SettledStep::movingDirect || (Step == SettledStep::any && dynamicMask == 15)
                             ? e.levelCurrent
                             : e.levelTarget;
        if (mixed)
            levels = blendLanes (moved, e.levelCurrent, e.levelTarget);
        const __m128 phase = e.phase;
        // The direct reads of a forward oscillator are at phases in [+0, 1) (see GroupLanesCache::forward).
        constexpr bool unitPhases = Step == SettledStep::direct || Step == SettledStep::movingDirect;
        sum = _mm_add_ps (sum, readLevels<unitPhases> (base, levels, directRead ? phase : wrapLanes (_mm_add_ps (phase, offset), one),
                                                       tableScale));
        // direct and offset run at a ratio of exactly 1, by which the product is the increment itself.
        const bool unitRatio = Step == SettledStep::direct || Step == SettledStep::offset;
        const __m128 x = _mm_add_ps (phase, unitRatio ? e.increment : _mm_mul_ps (ratio, e.increment));
        const __m128 next = Step != SettledStep::any ? wrapForwardLanes (x) : wrapLanes (x, one);
        e.phase = Step != SettledStep::any ? next : blendLanes (aliveLanes, next, phase);
    }
    return sum;
}

// Loads the sub-voices of running oscillator i at the plan, as its first step would, and marks the oscillator
// settled when every one of them can take the settled step in the live lanes (no cooldown, no noise, steady):
// its first sample then takes the settled path, whose mip range test is the one the per-sub-voice step makes.
void loadOscillatorLanes (GroupLanesCache& cache, Voice* const src[voicesPerGroup], const WavetableBank& bank, int i, int count,
                          int aliveMask) noexcept
{
    const Wavetable& table = bank.wavetables[(size_t) i];
    UnisonVoice* u[4] { src[0]->unison[i], src[1]->unison[i], src[2]->unison[i], src[3]->unison[i] };
    bool settled = true;
    int refused = 0; // lanes in which a sub-voice is not steady or is noise
    for (int j = 0; j < count; ++j)
    {
        SubVoiceLanes& e = cache.sub[i][j];
        if (e.cooldown != 0 || u[0]->noise)
            settled = false;
        else
        {
            if (! e.loaded)
                loadSubVoiceLanes (e, u, aliveMask, table);
            refused |= ~e.steadyMask | e.noiseMask;
        }
        for (auto& row : u)
            ++row;
    }
    if (settled && (aliveMask & refused) == 0)
    {
        cache.settledMask[i] = aliveMask;
        setPassRange (cache, i, count, aliveMask);
    }
}

// The sub-voices of oscillator i that are not all settled: each on its vector copy where it can, otherwise on
// its records. Kept out of line, away from the settled path's registers.
KEST_NEVER_INLINE __m128 stepUnsettledSubVoices (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                          const bool alive[voicesPerGroup], int first, const VoiceRenderOptions& options,
                                                          GroupLanesCache* cache, int i, int count, int aliveMask, __m128 aliveLanes,
                                                          int changedMask, int dynamicMask, bool direct, __m128 ratioLanes,
                                                          __m128 offsetLanes) noexcept
{
    const int checkMask = aliveMask & dynamicMask;
    __m128 sum = _mm_setzero_ps();
    int j = 0;
    Voice* src[4];
    for (int l = 0; l < 4; ++l)
        src[l] = alive[l] ? voices[l] : voices[first];
    alignas (16) float offset[4], ratio[4];
    _mm_store_ps (offset, offsetLanes);
    _mm_store_ps (ratio, ratioLanes);
    const bool changed[4] { (changedMask & 1) != 0, (changedMask & 2) != 0, (changedMask & 4) != 0, (changedMask & 8) != 0 };
    const Wavetable& table = bank.wavetables[(size_t) i];
    UnisonVoice* const rows[4] { src[0]->unison[i], src[1]->unison[i], src[2]->unison[i], src[3]->unison[i] };
    // The usual case first, in a loop of its own: every sub-voice steps on its vector copy, loaded here on first
    // use. The first one that cannot (resting, noise, or needing its record) goes to the loop below, which
    // decides it again: a refused settled step changes nothing. All of them stepping makes the oscillator
    // settled, from the first sample of the call on.
    bool settled = cache != nullptr;
    if (cache != nullptr)
        for (; j < count; ++j)
        {
            SubVoiceLanes& e = cache->sub[i][j];
            __m128 result;
            if (! e.loaded && e.cooldown == 0 && ! rows[0][j].noise)
            {
                UnisonVoice* const u[4] { rows[0] + j, rows[1] + j, rows[2] + j, rows[3] + j };
                loadSubVoiceLanes (e, u, aliveMask, table);
            }
            if (! e.loaded || e.cooldown != 0 || rows[0][j].noise
                || ! cachedSubVoiceLanes (e, table.tables[0].data(), aliveMask, aliveLanes, checkMask, dynamicMask,
                                          direct && (aliveMask & e.noiseMask) == 0, ratioLanes, offsetLanes, result))
                break;
            sum = _mm_add_ps (sum, result);
            settled = settled && (aliveMask & e.noiseMask) == 0;
        }
    if (settled && j == count)
    {
        cache->settledMask[i] = aliveMask;
        setPassRange (*cache, i, count, aliveMask);
        if (cache->forward[i])
            cache->directRunMask |= cache->plainInputMask & 1 << i;
        setForwardKind (*cache, i);
    }
    for (; j < count; ++j)
    {
        __m128 result;
        SubVoiceLanes* const entry = cache != nullptr ? &cache->sub[i][j] : nullptr;
        if (entry != nullptr && ! rows[0][j].noise && entry->cooldown == 0)
        {
            if (! entry->loaded)
            {
                UnisonVoice* const u[4] { rows[0] + j, rows[1] + j, rows[2] + j, rows[3] + j };
                loadSubVoiceLanes (*entry, u, aliveMask, table);
            }
            const bool directRead = direct && (aliveMask & entry->noiseMask) == 0;
            if (cachedSubVoiceLanes (*entry, table.tables[0].data(), aliveMask, aliveLanes, checkMask, dynamicMask, directRead, ratioLanes,
                                     offsetLanes, result))
            {
                sum = _mm_add_ps (sum, result);
                continue;
            }
            // The records take over for a while (a glide or crossfade lasts many samples).
            flushSubVoiceLanes (*entry);
            entry->cooldown = 16;
        }
        UnisonVoice* const u[4] { rows[0] + j, rows[1] + j, rows[2] + j, rows[3] + j };
        alignas (16) float out[4];
        if (entry != nullptr && entry->cooldown > 0)
            entry->cooldown = (std::uint8_t) (entry->cooldown - 1);
        if (u[0]->noise)
        {
            renderNoiseLanes (u, ratio, alive, out);
            result = _mm_load_ps (out);
        }
        else
        {
            bool directHere = direct;
            for (int l = 0; l < 4 && directHere; ++l)
                directHere = ! u[l]->gliding && ! u[l]->noise && u[l]->mipCrossfade >= 1.0f;
            if (directHere)
            {
                if (options.simd)
                    result = directLanes (u, table, alive);
                else
                {
                    renderDirectLanesLoop (u, table, alive, out);
                    result = _mm_load_ps (out);
                }
            }
            else if (options.simd)
            {
                const bool dynamic[4] { (dynamicMask & 1) != 0, (dynamicMask & 2) != 0, (dynamicMask & 4) != 0, (dynamicMask & 8) != 0 };
                if (! settledUnisonLanes (u, table, ratio, ratioLanes, offsetLanes, dynamic, alive, result))
                {
                    renderPlannedUnisonLanes (u, table, offset, ratio, changed, alive, out);
                    result = _mm_load_ps (out);
                }
            }
            else
            {
                renderUnisonLanesLoop (u, table, offset, ratio, changed, alive, out);
                result = _mm_load_ps (out);
            }
        }
        sum = _mm_add_ps (sum, result);
    }
    return sum;
}

void renderOscillators (Voice* const voices[voicesPerGroup], const WavetableBank& bank, LaneSample lanes[voicesPerGroup],
                        const bool alive[voicesPerGroup], int n, const VoiceRenderOptions& options,
                        GroupLanesCache* cache) noexcept;
} // namespace

namespace
{
// The live lanes as a mask: the four flags (0 or 1 each) gathered into one byte by a multiplication, in
// which no two products overlap.
inline int aliveLaneMask (const bool alive[voicesPerGroup]) noexcept
{
    static_assert (sizeof (bool) == 1 && voicesPerGroup == 4, "four one-byte flags");
    std::uint32_t aliveWord;
    std::memcpy (&aliveWord, alive, sizeof aliveWord);
    return (int) ((aliveWord * 0x01020408u) >> 24);
}

// Which oscillators run in the live lanes and their unison counts (0: not running), with the lanes' pitch ratio
// inputs; settings do not change within a call. Dead lanes borrow the first live lane's voice: its sub-voices for
// the SIMD reads (never stepped for the dead lane) and its decisions, never records of their own that may be stale.
inline bool planOscillatorRuns (Voice* const voices[voicesPerGroup], const bool alive[voicesPerGroup], int first, Voice* src[4],
                                int runCount[numOscillators], const float* ratioInput[4]) noexcept
{
    bool anyRatioInput = false;
    for (int l = 0; l < 4; ++l)
    {
        src[l] = alive[l] ? voices[l] : voices[first];
        ratioInput[l] = alive[l] ? voices[l]->pitchRatioInput : nullptr;
        anyRatioInput = anyRatioInput || ratioInput[l] != nullptr;
    }
    for (int i = 0; i < numOscillators; ++i)
    {
        const bool enabled = src[0]->oscEnabled[i];
        const int count = src[0]->unisonCount[i];
        bool agree = true;
        for (int l = 1; l < 4; ++l)
            agree = agree && src[l]->oscEnabled[i] == enabled && src[l]->unisonCount[i] == count;
        runCount[i] = (! enabled || ! agree || count < 1 || count > maxUnison) ? 0 : count;
    }
    return anyRatioInput;
}

// The cache's plan for these live lanes (once per call, or again when the live lanes change): the stages and
// sub-voices of the running oscillators are loaded here, before their first step.
KEST_NEVER_INLINE void planOscillatorLanes (GroupLanesCache& cache, Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                            const bool alive[voicesPerGroup], int aliveMask, int first, bool directRead) noexcept
{
    Voice* src[4];
    int runCount[numOscillators];
    const float* ratioInput[4];
    cache.anyRatioInput = planOscillatorRuns (voices, alive, first, src, runCount, ratioInput);
    cache.planAliveMask = aliveMask;
    cache.allRun = true;
    cache.fullUnison = true;
    cache.upperOutputsCleared = false;
    cache.runMask = 0;
    loadInputStageLanes (cache.input, voices, alive, runCount);
    loadOutputStageLanes (cache.stage, voices, aliveMask, runCount);
    cache.plainInputMask = 0;
    cache.directRunMask = 0;
    for (int i = 0; i < numOscillators; ++i)
    {
        const InputStageLanes& input = cache.input[i];
        const bool plain = runCount[i] != 0 && input.loaded && ! input.unsuitable && ! cache.anyRatioInput && directRead;
        if (plain && ((input.pmMask | input.pitchMask) & aliveMask) == 0)
            cache.plainInputMask |= 1 << i;
        const int phase = input.pmMask & aliveMask, pitch = input.pitchMask & aliveMask;
        cache.inputKind[i] = ! plain || aliveMask != 15 || (phase != 0 && phase != 15) || (pitch != 0 && pitch != 15)
                                 ? 0
                                 : (phase == 0 ? (pitch == 0 ? forwardDirect : forwardPitch) : (pitch == 0 ? forwardPhase : forwardPhasePitch));
    }
    for (int i = 0; i < numOscillators; ++i)
    {
        cache.oscillatorCount[i] = runCount[i];
        cache.settledMask[i] = -1;
        cache.allRun = cache.allRun && runCount[i] != 0;
        cache.fullUnison = cache.fullUnison && runCount[i] == maxUnison;
        cache.runMask |= runCount[i] != 0 ? 1 << i : 0;
        if (runCount[i] != 0)
            loadOscillatorLanes (cache, src, bank, i, runCount[i], aliveMask);
        if (cache.settledMask[i] == aliveMask && cache.forward[i])
            cache.directRunMask |= cache.plainInputMask & 1 << i;
        setForwardKind (cache, i);
    }
    for (int l = 0; l < 4; ++l)
        cache.ratioInput[l] = ratioInput[l];
    // Read only by the bodies that step forward oscillators (every oscillator or the first two running).
    if (cache.runMask == 15 || cache.runMask == 3)
        cache.constants = { _mm_set1_ps (1.0f), _mm_set1_ps (2048.0f), _mm_set1_ps (0.25f), _mm_set1_ps (-8.0f), _mm_set1_ps (8.0f) };
}

// Which oscillators run (with the cache): read from the plan at run time, or known for the whole body (all of
// them; the first alone; the first two alone; some other choice). full: all of them, each with the most sub-voices,
// with the matrix's lanes loaded (the vector hand-over).
enum class OscillatorRuns
{
    planned,
    all,
    first,
    firstTwo,
    some,
    full
};

// Whether oscillator i may run in a body compiled for `runs`, and whether it surely does.
constexpr bool mayRun (OscillatorRuns runs, int i) noexcept
{
    return runs == OscillatorRuns::first ? i == 0 : (runs == OscillatorRuns::firstTwo ? i < 2 : true);
}
constexpr bool everyOneRuns (OscillatorRuns runs) noexcept
{
    return runs == OscillatorRuns::all || runs == OscillatorRuns::full;
}
constexpr bool surelyRuns (OscillatorRuns runs, int i) noexcept
{
    return everyOneRuns (runs) || (runs == OscillatorRuns::first && i == 0) || (runs == OscillatorRuns::firstTwo && i < 2);
}

// Oscillator i's level factor and level modulation for the vector output stage where not every oscillator runs:
// from the matrix's lanes where they hold them (not null), else from the records. Returns whether the modulation is
// not 0 in some lane (0 everywhere scales by exactly 1, which the stage then leaves out).
KEST_ALWAYS_INLINE bool oscillatorLevelLanes (Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i, __m128& levelFactor,
                                              __m128& levelMod) noexcept
{
    if (mod != nullptr)
    {
        levelFactor = modulationLaneLevelFactor (*mod, i);
        levelMod = modulationLaneDestination (*mod, modDestLevel1 + i);
    }
    else
    {
        const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
        levelFactor = _mm_setr_ps (a.modulation.levelFactor[i], b.modulation.levelFactor[i], e.modulation.levelFactor[i],
                                   d.modulation.levelFactor[i]);
        const int m = modDestLevel1 + i;
        levelMod = _mm_setr_ps (a.modulation.destinationValue[m], b.modulation.destinationValue[m], e.modulation.destinationValue[m],
                                d.modulation.destinationValue[m]);
    }
    return _mm_movemask_ps (_mm_cmpneq_ps (levelMod, _mm_setzero_ps())) != 0;
}

// One oscillator's output `dc` in four lanes, at its gains (the level modulation clamped to [0, 2]), added to the
// two filter buses.
KEST_ALWAYS_INLINE void addOscillatorToBuses (const OutputStageLanes& c, __m128 dc, __m128 levelFactor, bool levelModulated,
                                              __m128 levelMod, __m128& bus1, __m128& bus2) noexcept
{
    __m128 gain = _mm_mul_ps (levelFactor, c.level);
    if (levelModulated)
    {
        const __m128 x = _mm_add_ps (_mm_set1_ps (1.0f), levelMod);
        // clampf (x, 0, 2): NaN and below 0 give 0
        const __m128 above = _mm_cmpgt_ps (x, _mm_set1_ps (2.0f));
        const __m128 clamped = _mm_and_ps (_mm_cmpge_ps (x, _mm_setzero_ps()),
                                           blendLanes (above, _mm_set1_ps (2.0f), x));
        gain = _mm_mul_ps (gain, clamped);
    }
    const __m128 out = _mm_mul_ps (gain, dc);
    bus1 = _mm_add_ps (bus1, _mm_mul_ps (out, c.balance1));
    bus2 = _mm_add_ps (bus2, _mm_mul_ps (out, c.balance2));
}

// The output stage of one oscillator in four sounding lanes (the vector stage of renderOscillatorStage, the same
// arithmetic): the DC blocker, the gains and the buses. Returns the oscillator's output.
KEST_ALWAYS_INLINE __m128 stepOutputStageLanes (OutputStageLanes& c, __m128 sum, __m128 levelFactor, bool levelModulated, __m128 levelMod,
                                                __m128& bus1, __m128& bus2) noexcept
{
    const __m128 in = _mm_mul_ps (sum, c.unisonGain);
    const __m128 dc = _mm_add_ps (_mm_mul_ps (c.dcOutput, c.dcCoefficient), _mm_sub_ps (in, c.dcLastInput));
    c.dcOutput = dc;
    c.dcLastInput = in;
    addOscillatorToBuses (c, dc, levelFactor, levelModulated, levelMod, bus1, bus2);
    return dc;
}

// The voices' records of the outputs with the vector hand-over where some oscillators do not run (the same stores
// as at the end of renderOscillatorStage): all four at once, or, once the outputs of oscillators 2 and 3 are 0 in
// the records (see GroupLanesCache::upperOutputsCleared), the first two.
// All four outputs of the four lanes into the voices' records, one transpose.
KEST_ALWAYS_INLINE void storeOscillatorOutputs (Voice* const voices[voicesPerGroup], const __m128 (&outputs)[numOscillators]) noexcept
{
    __m128 o0 = outputs[0], o1 = outputs[1], o2 = outputs[2], o3 = outputs[3];
    _MM_TRANSPOSE4_PS (o0, o1, o2, o3);
    _mm_storeu_ps (voices[0]->oscillatorOutput, o0);
    _mm_storeu_ps (voices[1]->oscillatorOutput, o1);
    _mm_storeu_ps (voices[2]->oscillatorOutput, o2);
    _mm_storeu_ps (voices[3]->oscillatorOutput, o3);
}

KEST_ALWAYS_INLINE void storeSomeOscillatorOutputs (Voice* const voices[voicesPerGroup], GroupLanesCache& cache,
                                                    const __m128 (&outputs)[numOscillators]) noexcept
{
    if (cache.upperOutputsCleared)
    {
        // The records' outputs of oscillators 2 and 3 stay at 0: only the first two are written.
        const __m128 o01 = _mm_unpacklo_ps (outputs[0], outputs[1]);
        const __m128 o23 = _mm_unpackhi_ps (outputs[0], outputs[1]);
        _mm_storel_pi (reinterpret_cast<__m64*> (voices[0]->oscillatorOutput), o01);
        _mm_storeh_pi (reinterpret_cast<__m64*> (voices[1]->oscillatorOutput), o01);
        _mm_storel_pi (reinterpret_cast<__m64*> (voices[2]->oscillatorOutput), o23);
        _mm_storeh_pi (reinterpret_cast<__m64*> (voices[3]->oscillatorOutput), o23);
        return;
    }
    storeOscillatorOutputs (voices, outputs);
    cache.upperOutputsCleared = cache.oscillatorCount[2] == 0 && cache.oscillatorCount[3] == 0;
}

// fastExp2 of four lanes: the clamps as max and min (NaN to the low end, as there), the index clamped through t
// (t is at least 0, and any t of 4095 or more truncates to 4095 either way), and each lane's pair of neighbours in
// one 64-bit load.
KEST_ALWAYS_INLINE __m128 exp2Lanes (__m128 x) noexcept
{
    const float* const table = exp2Values.values;
    x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-16.0f)), _mm_set1_ps (16.0f));
    const __m128 t = _mm_add_ps (_mm_mul_ps (x, _mm_set1_ps (128.0f)), _mm_set1_ps (2048.0f));
    const __m128i i = _mm_cvttps_epi32 (_mm_min_ps (t, _mm_set1_ps (4095.0f)));
    const auto pairAt = [table] (int k) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + k))); };
    const __m128 p01 = _mm_unpacklo_ps (pairAt (_mm_cvtsi128_si32 (i)), pairAt (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 1))));
    const __m128 p23 = _mm_unpacklo_ps (pairAt (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 2))), pairAt (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 3))));
    const __m128 low = _mm_movelh_ps (p01, p23), high = _mm_movehl_ps (p23, p01);
    return _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (high, low), _mm_sub_ps (t, _mm_cvtepi32_ps (i))));
}

// The pitch ramps of oscillator i that start on this sample (changedMask: their lanes), towards the pitch the
// modulation now asks for, from the matrix's lanes where they hold it (not null), else from the records.
KEST_ALWAYS_INLINE void startPitchRamps (InputStageLanes& prep, Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i,
                                         int changedMask) noexcept
{
    const __m128 fine = mod != nullptr ? modulationLaneFineMod (*mod, i)
                                       : _mm_setr_ps (voices[0]->modulation.fineMod[i], voices[1]->modulation.fineMod[i],
                                                      voices[2]->modulation.fineMod[i], voices[3]->modulation.fineMod[i]);
    const int d = modDestPitch1 + i;
    const __m128 pitch = mod != nullptr ? modulationLaneDestination (*mod, d)
                                        : _mm_setr_ps (voices[0]->modulation.destinationValue[d], voices[1]->modulation.destinationValue[d],
                                                       voices[2]->modulation.destinationValue[d], voices[3]->modulation.destinationValue[d]);
    // fastExp2 in four lanes, the same operations in the same order: every lane computed, the changed ones kept.
    const __m128 p = _mm_add_ps (_mm_div_ps (fine, _mm_set1_ps (12.0f)), pitch);
    const __m128 step = _mm_mul_ps (_mm_sub_ps (exp2Lanes (p), prep.pitchFactor), _mm_set1_ps (0.0625f));
    const __m128 changed = laneMask (changedMask);
    prep.pitchStep = changedMask == 15 ? step : blendLanes (changed, step, prep.pitchStep);
}

// A settled forward oscillator (see GroupLanesCache::forwardKind) whose ratios left their pass ranges on this
// sample: what the general stage does there (the exact mip range test, then the any step or the unsettled one), out
// of line.
KEST_NEVER_INLINE __m128 leaveForwardOscillator (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                 const bool alive[voicesPerGroup], const VoiceRenderOptions& options, GroupLanesCache& cache,
                                                 int i, int count, int changedMask, int dynamicMask, __m128 ratioLanes,
                                                 __m128 offsetLanes) noexcept
{
    const __m128 allLanes = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    const bool inside = (dynamicMask & ~mipRangeLanes (cache.sub[i], count, ratioLanes)) == 0;
    cache.forward[i] = false;
    cache.directRunMask &= ~(1 << i);
    cache.forwardKind[i] = 0;
    if (inside)
        return stepSettledSubVoices<SettledStep::any> (cache.sub[i], bank.wavetables[(size_t) i].tables[0].data(), count, dynamicMask, false,
                                                       ratioLanes, offsetLanes, allLanes);
    cache.settledMask[i] = -1;
    return stepUnsettledSubVoices (voices, bank, alive, 0, options, &cache, i, count, 15, allLanes, changedMask, dynamicMask, false, ratioLanes,
                                   offsetLanes);
}

// The sum of the count sub-voices of oscillator i in a body of the vector hand-over with the matrix's lanes loaded,
// where the oscillator is settled and forward and its input stage moves the phase (Phase), the pitch (Pitch), both
// in every lane, or nothing: the general stage's steps for that case, without its tests. With an offset in every lane the
// reads are at the wrapped offset phases even where the offsets are 0 (the general stage then reads directly): a
// forward oscillator's phases lie in [+0, 1), which the wrap leaves as they are.
template <bool Phase, bool Pitch>
KEST_ALWAYS_INLINE __m128 stepForwardOscillator (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                 const bool alive[voicesPerGroup], const VoiceRenderOptions& options, GroupLanesCache& cache,
                                                 const ModulationLanes& mod, int i, int count, const __m128 (&outputs)[numOscillators],
                                                 int tickMask) noexcept
{
    InputStageLanes& prep = cache.input[i];
    const OscillatorStageConstants& k = cache.constants;
    const __m128 one = k.one, tableScale = k.tableScale;
    __m128 ratioLanes = one, offsetLanes = _mm_setzero_ps();
    int changedMask = 0;
    if (Phase)
    {
        // modulationLaneFmAmount with its limits as operands.
        const auto fmAmount = [&] (int path) {
            return _mm_min_ps (_mm_max_ps (_mm_load_ps (mod.outputs[laneOutputFm + path]), k.fmLow), k.fmHigh);
        };
        __m128 input = _mm_setzero_ps();
        if (i == 1)
            input = _mm_mul_ps (outputs[0], fmAmount (0));
        else if (i == 2)
            input = _mm_mul_ps (outputs[0], fmAmount (1));
        else if (i == 3)
            input = _mm_add_ps (_mm_mul_ps (outputs[1], fmAmount (2)), _mm_mul_ps (outputs[2], fmAmount (3)));
        prep.pmInputSmoothed = _mm_add_ps (prep.pmInputSmoothed,
                                           _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (input, prep.pmScale), prep.pmInputSmoothed), prep.fmSmoothing));
        offsetLanes = _mm_add_ps (_mm_mul_ps (k.quarter, modulationLaneDestination (mod, modDestPhase1 + i)), prep.pmInputSmoothed);
    }
    int dynamicMask = 0;
    if (Pitch)
    {
        changedMask = tickMask;
        if (changedMask != 0)
            startPitchRamps (prep, voices, &mod, i, changedMask);
        // The ratio is the factor itself: no pitch ratio input, so the general stage scales it by exactly 1.
        ratioLanes = _mm_add_ps (prep.pitchFactor, prep.pitchStep);
        prep.pitchFactor = ratioLanes;
        dynamicMask = changedMask | _mm_movemask_ps (_mm_cmpneq_ps (ratioLanes, one));
    }
    SubVoiceLanes* const e = cache.sub[i];
    const float* const base = bank.wavetables[(size_t) i].tables[0].data();
    const __m128 allLanes = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    if (dynamicMask == 0)
        return Phase ? stepSettledSubVoices<SettledStep::offset> (e, base, count, 0, false, ratioLanes, offsetLanes, allLanes, one, tableScale)
                     : stepSettledSubVoices<SettledStep::direct> (e, base, count, 0, true, ratioLanes, offsetLanes, allLanes, one, tableScale);
    if ((dynamicMask & ~_mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (ratioLanes, cache.passLow[i]), _mm_cmple_ps (ratioLanes, cache.passHigh[i]))))
        != 0)
        return leaveForwardOscillator (voices, bank, alive, options, cache, i, count, changedMask, dynamicMask, ratioLanes, offsetLanes);
    if (dynamicMask == 15)
        return Phase ? stepSettledSubVoices<SettledStep::moving> (e, base, count, 15, false, ratioLanes, offsetLanes, allLanes, one, tableScale)
                     : stepSettledSubVoices<SettledStep::movingDirect> (e, base, count, 15, false, ratioLanes, offsetLanes, allLanes, one,
                                                                        tableScale);
    return stepSettledSubVoices<SettledStep::any> (e, base, count, dynamicMask, false, ratioLanes, offsetLanes, allLanes, one, tableScale);
}

// Cached: the call keeps its state in `cache` (never null then); otherwise the records are stepped directly.
// AllAlive: all four lanes sound (the usual case, compiled on its own). BusesOut (with both): the buses go to
// the cache's bus1 and bus2 and the oscillators' outputs straight to the voices, rather than into the lanes'
// records (the voices' outputs are read as modulation sources only, before this stage); the caller's lanes start
// every sample cleared, so an oscillator that does not run has the output 0 there.
// laneOutputs (with BusesOut, never null then): the matrix's lanes, which hold this sample's outputs while loaded, the
// voices' records perhaps not yet; the vector stages read them there, and the records are brought up to date for the
// others.
// Runs (with Cached): other than planned when the caller has made the plan and knows which oscillators run.
template <bool Cached, bool AllAlive, bool BusesOut, OscillatorRuns Runs>
KEST_NEVER_INLINE void renderOscillatorStage (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                              LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                              const VoiceRenderOptions& options, GroupLanesCache* cache,
                                              ModulationLanes* laneOutputs) noexcept
{
    static_assert (! BusesOut || (Cached && AllAlive), "the vector hand-over is for four sounding lanes");
    static_assert (Runs == OscillatorRuns::planned || Cached, "a plan to know");
    static_assert (Runs != OscillatorRuns::full || BusesOut, "the matrix's lanes to read");
    ModulationLanes* const mod = Runs == OscillatorRuns::full ? laneOutputs : (BusesOut && laneOutputs->loaded ? laneOutputs : nullptr);
    const int aliveMask = AllAlive ? 15 : aliveLaneMask (alive);
    // Without a sounding lane there is nothing to substitute for the dead ones.
    if (aliveMask == 0)
        return;
    const int first = (aliveMask & 1) != 0 ? 0 : ((aliveMask & 2) != 0 ? 1 : ((aliveMask & 4) != 0 ? 2 : 3));
    // Lanes whose control step starts a pitch ramp on this sample (-1: not read yet; only a pitch ramp needs them,
    // and with every oscillator running one usually does).
    const auto readTickMask = [lanes] {
        return (lanes[0].pitchRampTick ? 1 : 0) | (lanes[1].pitchRampTick ? 2 : 0) | (lanes[2].pitchRampTick ? 4 : 0)
             | (lanes[3].pitchRampTick ? 8 : 0);
    };
    int tickMask = everyOneRuns (Runs) ? readTickMask() : -1;
    const __m128 aliveLanes = AllAlive ? _mm_castsi128_ps (_mm_set1_epi32 (-1)) : laneMask (aliveMask);
    // Filter buses of the vector output stage; the lanes start every sample at 0.
    __m128 bus1 = _mm_setzero_ps(), bus2 = _mm_setzero_ps();
    bool busUsed = false;
    // This sample's oscillator outputs (0 for one that does not run), for the phase inputs of the later ones; with
    // every oscillator running, each is set before anything reads it.
    __m128 oscillatorOut[numOscillators];
    if (! everyOneRuns (Runs))
        for (auto& o : oscillatorOut)
            o = _mm_setzero_ps();

    int localRunCount[numOscillators];
    const float* localRatioInput[4];
    bool localAnyRatioInput = false;
    if (! Cached)
    {
        Voice* src[4];
        localAnyRatioInput = planOscillatorRuns (voices, alive, first, src, localRunCount, localRatioInput);
    }
    else if (Runs == OscillatorRuns::planned && cache->planAliveMask != aliveMask)
        planOscillatorLanes (*cache, voices, bank, alive, aliveMask, first, options.directRead);
    // Every oscillator runs.
    const bool allRun = everyOneRuns (Runs) || (Runs == OscillatorRuns::planned && Cached && cache->allRun);
    const int* const runCount = Cached ? cache->oscillatorCount : localRunCount;
    const bool directRead = options.directRead;
    // The live lanes' pitch ratio inputs (1 in the others).
    const float* const* ratioInput = Cached ? cache->ratioInput : localRatioInput;
    __m128 baseRatioLanes = _mm_set1_ps (1.0f);
    if (Cached ? cache->anyRatioInput : localAnyRatioInput)
        baseRatioLanes = _mm_setr_ps (ratioInput[0] != nullptr ? ratioInput[0][n] : 1.0f, ratioInput[1] != nullptr ? ratioInput[1][n] : 1.0f,
                                      ratioInput[2] != nullptr ? ratioInput[2][n] : 1.0f, ratioInput[3] != nullptr ? ratioInput[3][n] : 1.0f);

    // The per-oscillator gains and cross-FM amounts of the vector stages. With every oscillator running, all four
    // oscillators' at once; otherwise each running one takes its own in its stage.
    __m128 levelFactorLanes[numOscillators], levelModLanes[numOscillators], fmLanes[4];
    // Each is set below before it is read; the body that reads the plan at run time clears them first, as the
    // compiler cannot see that there.
    if (Runs == OscillatorRuns::planned)
        for (int k = 0; k < 4; ++k)
            levelFactorLanes[k] = levelModLanes[k] = fmLanes[k] = _mm_setzero_ps();
    bool fmLoaded = false;
    // A level modulation that is not 0 in some lane (0 everywhere scales by exactly 1, which the stage then leaves
    // out): with every oscillator running, all four with one test (15 or 0); otherwise each running one's own.
    int levelModulatedMask = 0;
    if (Cached && allRun)
    {
        bool levelModulated = false;
        if (mod != nullptr)
        {
            // The stages read the rows in the matrix's lanes where they need them.
            const __m128 zero = _mm_setzero_ps();
            __m128 none = _mm_castsi128_ps (_mm_set1_epi32 (-1));
            for (int i = 0; i < numOscillators; ++i)
                none = _mm_and_ps (none, _mm_cmpeq_ps (modulationLaneDestination (*mod, modDestLevel1 + i), zero));
            levelModulated = _mm_movemask_ps (none) != 15;
        }
        else
        {
            const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
            transposedLanes (a.modulation.levelFactor, b.modulation.levelFactor, e.modulation.levelFactor, d.modulation.levelFactor,
                             levelFactorLanes);
            const float* const rows[4] { a.modulation.destinationValue + modDestLevel1, b.modulation.destinationValue + modDestLevel1,
                                         e.modulation.destinationValue + modDestLevel1, d.modulation.destinationValue + modDestLevel1 };
            const __m128 zero = _mm_setzero_ps();
            const __m128 none = _mm_and_ps (_mm_and_ps (_mm_cmpeq_ps (_mm_loadu_ps (rows[0]), zero), _mm_cmpeq_ps (_mm_loadu_ps (rows[1]), zero)),
                                            _mm_and_ps (_mm_cmpeq_ps (_mm_loadu_ps (rows[2]), zero), _mm_cmpeq_ps (_mm_loadu_ps (rows[3]), zero)));
            levelModulated = _mm_movemask_ps (none) != 15;
            if (levelModulated)
                transposedLanes (rows[0], rows[1], rows[2], rows[3], levelModLanes);
        }
        levelModulatedMask = levelModulated ? 15 : 0;
    }
    // The vector output stage of oscillator i from the sum of its sub-voices.
    const auto finishOscillator = [&] (int i, __m128 sum) {
        // The per-lane stage (the loop at the end of each oscillator below), four lanes at a time; only live lanes
        // move their DC blocker.
        OutputStageLanes& c = cache->stage[i];
        const __m128 in = _mm_mul_ps (sum, c.unisonGain);
        const __m128 dc = _mm_add_ps (_mm_mul_ps (c.dcOutput, c.dcCoefficient), _mm_sub_ps (in, c.dcLastInput));
        c.dcOutput = aliveMask == 15 ? dc : blendLanes (aliveLanes, dc, c.dcOutput);
        c.dcLastInput = aliveMask == 15 ? in : blendLanes (aliveLanes, in, c.dcLastInput);
        __m128 levelFactor, levelMod = _mm_setzero_ps();
        bool levelModulated;
        if (allRun && mod != nullptr)
        {
            levelFactor = modulationLaneLevelFactor (*mod, i);
            levelModulated = levelModulatedMask != 0;
            if (levelModulated)
                levelMod = modulationLaneDestination (*mod, modDestLevel1 + i);
        }
        else if (allRun)
        {
            levelFactor = levelFactorLanes[i];
            levelModulated = levelModulatedMask != 0;
            if (levelModulated)
                levelMod = levelModLanes[i];
        }
        else
            levelModulated = oscillatorLevelLanes (voices, mod, i, levelFactor, levelMod);
        addOscillatorToBuses (c, dc, levelFactor, levelModulated, levelMod, bus1, bus2);
        busUsed = true;
        // Dead lanes take their copy too (nothing reads a dead lane's sample); stored with the buses below.
        oscillatorOut[i] = dc;
    };
    // Unrolled, each oscillator's stage finds its cross-FM sources, record fields and cache parts at fixed places.
    KEST_UNROLL (4)
    for (int i = 0; i < numOscillators; ++i)
    {
        if (Cached && i == 2 && cache->partnerFlight != nullptr)
            stepDiodeLanes (*cache->partnerFlight, 2);
        if (! mayRun (Runs, i))
            continue;
        const int count = Runs == OscillatorRuns::full ? maxUnison : runCount[i];
        if (! surelyRuns (Runs, i) && count == 0)
            continue;
        if (BusesOut && (Runs == OscillatorRuns::full || (Runs == OscillatorRuns::firstTwo && mod != nullptr)))
        {
            // A settled forward oscillator: its input stage known from the plan (see forwardKind). Only in these two
            // bodies: more copies of the step grow this file's code past what the compiler then inlines elsewhere.
            const auto ticks = [&] {
                if (! everyOneRuns (Runs) && tickMask < 0)
                    tickMask = readTickMask();
                return tickMask;
            };
            switch (cache->forwardKind[i])
            {
                case forwardDirect:
                    finishOscillator (i, stepForwardOscillator<false, false> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                              oscillatorOut, tickMask));
                    continue;
                case forwardPhase:
                    finishOscillator (i, stepForwardOscillator<true, false> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                             oscillatorOut, tickMask));
                    continue;
                case forwardPitch:
                    finishOscillator (i, stepForwardOscillator<false, true> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                             oscillatorOut, ticks()));
                    continue;
                case forwardPhasePitch:
                    finishOscillator (i, stepForwardOscillator<true, true> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                            oscillatorOut, ticks()));
                    continue;
                default:
                    break;
            }
        }
        else if (Cached && (cache->directRunMask >> i & 1) != 0)
        {
            // Ratios of exactly 1, no phase offsets, nothing on the input stage moves (see directRunMask).
            finishOscillator (i, stepSettledSubVoices<SettledStep::direct> (cache->sub[i], bank.wavetables[(size_t) i].tables[0].data(),
                                                                            count, 0, true, _mm_set1_ps (1.0f), _mm_setzero_ps(),
                                                                            aliveLanes));
            continue;
        }

        __m128 ratioLanes = baseRatioLanes, offsetLanes = _mm_setzero_ps();
        bool plainPhase = directRead; // the direct read is on and no lane has a phase input: every offset is exactly 0
        int changedMask = 0;
        InputStageLanes* const prep = Cached ? &cache->input[i] : nullptr;
        if (prep != nullptr && ! prep->unsuitable)
        {
            // The loop below, four lanes at a time; only live lanes move their state. The records are read only
            // where the matrix's lanes do not hold the values (their pointers taken there).
            // Lanes with a phase input (usually all four or none).
            const int phaseLanes = prep->pmMask & aliveMask;
            if (phaseLanes != 0)
            {
                // Each path when the one oscillator it feeds takes it (from the records, all four at once when every
                // oscillator runs).
                if (allRun && mod == nullptr && ! fmLoaded)
                {
                    transposedLanes (voices[0]->fmAmount, voices[1]->fmAmount, voices[2]->fmAmount, voices[3]->fmAmount, fmLanes);
                    fmLoaded = true;
                }
                const auto fmPath = [&] (int k) {
                    return mod != nullptr ? modulationLaneFmAmount (*mod, k)
                         : allRun         ? fmLanes[k]
                                          : _mm_setr_ps (voices[0]->fmAmount[k], voices[1]->fmAmount[k], voices[2]->fmAmount[k],
                                                         voices[3]->fmAmount[k]);
                };
                __m128 input = _mm_setzero_ps();
                if (i == 1)
                    input = _mm_mul_ps (oscillatorOut[0], fmPath (0));
                else if (i == 2)
                    input = _mm_mul_ps (oscillatorOut[0], fmPath (1));
                else if (i == 3)
                    input = _mm_add_ps (_mm_mul_ps (oscillatorOut[1], fmPath (2)), _mm_mul_ps (oscillatorOut[2], fmPath (3)));
                const __m128 smoothed = _mm_add_ps (prep->pmInputSmoothed, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (input, prep->pmScale),
                                                                                                  prep->pmInputSmoothed), prep->fmSmoothing));
                const __m128 moving = _mm_and_ps (prep->pmLanes, aliveLanes);
                prep->pmInputSmoothed = phaseLanes == 15 ? smoothed
                                                         : blendLanes (moving, smoothed, prep->pmInputSmoothed);
                const int m = modDestPhase1 + i;
                const __m128 phaseMod = mod != nullptr
                                            ? modulationLaneDestination (*mod, m)
                                            : _mm_setr_ps (voices[0]->modulation.destinationValue[m], voices[1]->modulation.destinationValue[m],
                                                           voices[2]->modulation.destinationValue[m], voices[3]->modulation.destinationValue[m]);
                offsetLanes = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.25f), phaseMod), prep->pmInputSmoothed);
                if (phaseLanes != 15)
                    offsetLanes = _mm_and_ps (moving, offsetLanes);
                plainPhase = false;
            }
            const int pitchLanes = prep->pitchMask & aliveMask;
            if (pitchLanes != 0)
            {
                if (! everyOneRuns (Runs) && tickMask < 0)
                    tickMask = readTickMask();
                changedMask = pitchLanes & tickMask;
                if (changedMask != 0)
                    startPitchRamps (*prep, voices, mod, i, changedMask);
                const __m128 factor = _mm_add_ps (prep->pitchFactor, prep->pitchStep);
                if (pitchLanes == 15)
                {
                    prep->pitchFactor = factor;
                    ratioLanes = _mm_mul_ps (baseRatioLanes, factor);
                }
                else
                {
                    const __m128 moving = _mm_and_ps (prep->pitchLanes, aliveLanes);
                    prep->pitchFactor = blendLanes (moving, factor, prep->pitchFactor);
                    ratioLanes = blendLanes (moving, _mm_mul_ps (baseRatioLanes, prep->pitchFactor), baseRatioLanes);
                }
            }
        }
        else
        {
            // The vector stage keeps this sample's outputs in vectors until the end; the lanes' copies are read here.
            if (mod != nullptr)
                storeModulationLaneOutputs (*mod, voices);
            if (Cached)
                for (int k = 0; k < numOscillators; ++k)
                    if (k < i && mayRun (Runs, k) && runCount[k] != 0)
                    {
                        alignas (16) float o[4];
                        _mm_store_ps (o, oscillatorOut[k]);
                        for (int l = 0; l < 4; ++l)
                            lanes[l].oscillatorOutput[k] = o[l];
                    }
            alignas (16) float offset[4] {}, ratio[4] { 1.0f, 1.0f, 1.0f, 1.0f }, baseRatio[4];
            _mm_store_ps (baseRatio, baseRatioLanes);
            for (int l = 0; l < 4; ++l)
            {
                if (! alive[l])
                    continue;
                Voice& v = *voices[l];
                const LaneSample& lane = lanes[l];
                ratio[l] = baseRatio[l];
                if (v.staticFmInput[i] || v.phaseInput[i])
                {
                    float input = 0.0f;
                    if (i == 1)
                        input = lane.oscillatorOutput[0] * v.fmAmount[0];
                    else if (i == 2)
                        input = lane.oscillatorOutput[0] * v.fmAmount[1];
                    else if (i == 3)
                        input = lane.oscillatorOutput[1] * v.fmAmount[2] + lane.oscillatorOutput[2] * v.fmAmount[3];
                    v.pmInputSmoothed[i] += (input * v.pmScale - v.pmInputSmoothed[i]) * v.fmSmoothing;
                    offset[l] = 0.25f * v.modulation.destinationValue[modDestPhase1 + i] + v.pmInputSmoothed[i];
                }
                if (v.pitchModulated[i])
                {
                    const float p = v.modulation.fineMod[i] / 12.0f + v.modulation.destinationValue[modDestPitch1 + i];
                    if (v.pitchModAudioRate[i])
                    {
                        ratio[l] *= fastExp2 (clampf (p, -16.0f, 16.0f));
                        changedMask |= 1 << l;
                    }
                    else
                    {
                        if (lane.pitchRampTick)
                        {
                            v.pitchStep[i] = (fastExp2 (p) - v.pitchFactor[i]) * 0.0625f;
                            changedMask |= 1 << l;
                        }
                        v.pitchFactor[i] += v.pitchStep[i];
                        ratio[l] *= v.pitchFactor[i];
                    }
                }
            }
            ratioLanes = _mm_load_ps (ratio);
            offsetLanes = _mm_load_ps (offset);
            plainPhase = false;
        }
        if (aliveMask != 15)
        {
            // Dead lanes take the first live lane's inputs.
            alignas (16) float offset[4], ratio[4];
            _mm_store_ps (offset, offsetLanes);
            _mm_store_ps (ratio, ratioLanes);
            const bool firstChanged = (changedMask >> first & 1) != 0;
            for (int l = 0; l < 4; ++l)
            {
                if (alive[l])
                    continue;
                offset[l] = offset[first];
                ratio[l] = ratio[first];
                changedMask = firstChanged ? changedMask | 1 << l : changedMask & ~(1 << l);
            }
            offsetLanes = _mm_load_ps (offset);
            ratioLanes = _mm_load_ps (ratio);
        }
        // Lane masks: dynamic = changed or ratio != 1 (NaN included); direct = no lane moves pitch or phase.
        const int dynamicMask = changedMask | _mm_movemask_ps (_mm_cmpneq_ps (ratioLanes, _mm_set1_ps (1.0f)));
        const bool direct = directRead && dynamicMask == 0
                         && _mm_movemask_ps (_mm_cmpeq_ps (offsetLanes, _mm_setzero_ps())) == 15;
        const int checkMask = aliveMask & dynamicMask;

        __m128 sum = _mm_setzero_ps();
        int j = 0;
        // Settled oscillator: only the mip ranges can refuse the vector step, so they are tested first for all
        // sub-voices (the test changes nothing), and then every sub-voice steps without further tests.
        if (Cached && cache->settledMask[i] == aliveMask)
        {
            bool inside = true, forward = cache->forward[i];
            if (checkMask != 0
                && (checkMask & ~_mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (ratioLanes, cache->passLow[i]),
                                                              _mm_cmple_ps (ratioLanes, cache->passHigh[i])))) != 0)
            {
                inside = (checkMask & ~mipRangeLanes (cache->sub[i], count, ratioLanes)) == 0;
                // Outside the ratio ranges a step may leave [+0, 1).
                forward = false;
                cache->forward[i] = false;
                cache->directRunMask &= ~(1 << i);
                cache->forwardKind[i] = 0;
            }
            if (inside)
            {
                SubVoiceLanes* const e = cache->sub[i];
                const float* const base = bank.wavetables[(size_t) i].tables[0].data();
                if (! forward || (dynamicMask != 0 && dynamicMask != 15))
                    sum = stepSettledSubVoices<SettledStep::any> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes, aliveLanes);
                else if (direct)
                    sum = stepSettledSubVoices<SettledStep::direct> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes,
                                                                     aliveLanes);
                else if (dynamicMask == 0)
                    sum = stepSettledSubVoices<SettledStep::offset> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes,
                                                                     aliveLanes);
                else if (plainPhase)
                    sum = stepSettledSubVoices<SettledStep::movingDirect> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes,
                                                                           aliveLanes);
                else
                    sum = stepSettledSubVoices<SettledStep::moving> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes,
                                                                     aliveLanes);
                j = count;
            }
            else
            {
                cache->settledMask[i] = -1;
                cache->directRunMask &= ~(1 << i);
                cache->forwardKind[i] = 0;
            }
        }
        if (j < count)
            sum = stepUnsettledSubVoices (voices, bank, alive, first, options, cache, i, count, aliveMask, aliveLanes, changedMask,
                                          dynamicMask, direct, ratioLanes, offsetLanes);
        if (Cached)
        {
            finishOscillator (i, sum);
            continue;
        }

        alignas (16) float sums[4];
        _mm_store_ps (sums, sum);

        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l])
                continue;
            Voice& v = *voices[l];
            LaneSample& lane = lanes[l];
            const float s = sums[l] * v.unisonGain[i];
            v.dcOutput[i] = v.dcOutput[i] * v.dcCoefficient + (s - v.dcLastInput[i]);
            v.dcLastInput[i] = s;
            const float levelMod = v.modulation.destinationValue[modDestLevel1 + i];
            const float out = v.modulation.levelFactor[i] * v.oscLevel[i] * clampf (1.0f + levelMod, 0.0f, 2.0f) * v.dcOutput[i];
            lane.bus1 += out * v.balanceGain1[i];
            lane.bus2 += out * v.balanceGain2[i];
            lane.oscillatorOutput[i] = v.dcOutput[i];
        }
    }
    if (Cached && busUsed)
    {
        // The buses of the live lanes and the outputs of the oscillators that ran, one transpose for all lanes;
        // everything else keeps the value the lanes hold.
        if (aliveMask != 15)
        {
            bus1 = blendLanes (aliveLanes, bus1, _mm_setr_ps (lanes[0].bus1, lanes[1].bus1, lanes[2].bus1, lanes[3].bus1));
            bus2 = blendLanes (aliveLanes, bus2, _mm_setr_ps (lanes[0].bus2, lanes[1].bus2, lanes[2].bus2, lanes[3].bus2));
        }
        // With the vector hand-over the lanes are cleared: the 0 an oscillator that does not run has here already.
        if (! allRun && ! BusesOut)
            for (int i = 0; i < numOscillators; ++i)
                if (runCount[i] == 0)
                    oscillatorOut[i] = _mm_setr_ps (lanes[0].oscillatorOutput[i], lanes[1].oscillatorOutput[i],
                                                    lanes[2].oscillatorOutput[i], lanes[3].oscillatorOutput[i]);
        if (BusesOut)
        {
            cache->bus1 = bus1;
            cache->bus2 = bus2;
            if (allRun)
                storeOscillatorOutputs (voices, oscillatorOut);
            else
                storeSomeOscillatorOutputs (voices, *cache, oscillatorOut);
            return;
        }
        static_assert (offsetof (LaneSample, bus2) == offsetof (LaneSample, bus1) + 4
                           && offsetof (LaneSample, oscillatorOutput) == offsetof (LaneSample, bus1) + 8 && numOscillators == 4,
                       "bus1, bus2 and the four outputs follow each other");
        __m128 r0 = bus1, r1 = bus2, r2 = oscillatorOut[0], r3 = oscillatorOut[1];
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        _mm_storeu_ps (&lanes[0].bus1, r0);
        _mm_storeu_ps (&lanes[1].bus1, r1);
        _mm_storeu_ps (&lanes[2].bus1, r2);
        _mm_storeu_ps (&lanes[3].bus1, r3);
        const __m128 o01 = _mm_unpacklo_ps (oscillatorOut[2], oscillatorOut[3]), o23 = _mm_unpackhi_ps (oscillatorOut[2], oscillatorOut[3]);
        _mm_storel_pi (reinterpret_cast<__m64*> (lanes[0].oscillatorOutput + 2), o01);
        _mm_storeh_pi (reinterpret_cast<__m64*> (lanes[1].oscillatorOutput + 2), o01);
        _mm_storel_pi (reinterpret_cast<__m64*> (lanes[2].oscillatorOutput + 2), o23);
        _mm_storeh_pi (reinterpret_cast<__m64*> (lanes[3].oscillatorOutput + 2), o23);
    }
    else if (BusesOut)
    {
        // No oscillator ran: what the cleared lanes hold.
        cache->bus1 = cache->bus2 = _mm_setzero_ps();
        for (int l = 0; l < 4; ++l)
            _mm_storeu_ps (voices[l]->oscillatorOutput, _mm_setzero_ps());
    }
}

// The vector hand-over of four sounding lanes where the running oscillators are the first alone or the first two
// and every one of them takes the direct read (see GroupLanesCache::directRunMask): renderOscillatorStage for that
// case, small enough to need no registers that must be kept for the caller.
template <OscillatorRuns Runs>
KEST_NEVER_INLINE void renderDirectOscillatorLanes (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    GroupLanesCache* cache, ModulationLanes* laneOutputs) noexcept
{
    static_assert (Runs == OscillatorRuns::first || Runs == OscillatorRuns::firstTwo, "the first one or two");
    const ModulationLanes* const mod = laneOutputs->loaded ? laneOutputs : nullptr;
    const __m128 allLanes = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    __m128 bus1 = _mm_setzero_ps(), bus2 = _mm_setzero_ps();
    __m128 outputs[numOscillators] { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
    for (int i = 0; i < (Runs == OscillatorRuns::first ? 1 : 2); ++i)
    {
        // Ratios of exactly 1, no phase offsets, nothing on the input stage moves.
        const __m128 sum = stepSettledSubVoices<SettledStep::direct> (cache->sub[i], bank.wavetables[(size_t) i].tables[0].data(),
                                                                      cache->oscillatorCount[i], 0, true, _mm_set1_ps (1.0f),
                                                                      _mm_setzero_ps(), allLanes);
        __m128 levelFactor, levelMod;
        const bool levelModulated = oscillatorLevelLanes (voices, mod, i, levelFactor, levelMod);
        outputs[i] = stepOutputStageLanes (cache->stage[i], sum, levelFactor, levelModulated, levelMod, bus1, bus2);
    }
    cache->bus1 = bus1;
    cache->bus2 = bus2;
    storeSomeOscillatorOutputs (voices, *cache, outputs);
}

// The vector hand-over's body for the plan (made): all oscillators running, the first alone, the first two (each of
// those two also without input work, see renderDirectOscillatorLanes) or some other choice.
template <bool Cached, bool AllAlive, bool BusesOut>
KEST_ALWAYS_INLINE void renderPlannedOscillatorStage (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                      LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                                      const VoiceRenderOptions& options, GroupLanesCache* cache,
                                                      ModulationLanes* laneOutputs) noexcept
{
    switch (cache->runMask)
    {
        case 15:
            if (cache->fullUnison && laneOutputs->loaded)
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::full> (voices, bank, lanes, alive, n, options,
                                                                                         cache, laneOutputs);
            else
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::all> (voices, bank, lanes, alive, n, options,
                                                                                        cache, laneOutputs);
            break;
        case 1:
            if (cache->directRunMask == 1)
                renderDirectOscillatorLanes<OscillatorRuns::first> (voices, bank, cache, laneOutputs);
            else
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::first> (voices, bank, lanes, alive, n, options,
                                                                                          cache, laneOutputs);
            break;
        case 3:
            if (cache->directRunMask == 3)
                renderDirectOscillatorLanes<OscillatorRuns::firstTwo> (voices, bank, cache, laneOutputs);
            else
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::firstTwo> (voices, bank, lanes, alive, n, options,
                                                                                             cache, laneOutputs);
            break;
        default:
            renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::some> (voices, bank, lanes, alive, n, options,
                                                                                     cache, laneOutputs);
    }
}

// The first sample of a plan, kept apart so that the usual sample reaches its body by a jump alone.
template <bool Cached, bool AllAlive, bool BusesOut>
KEST_NEVER_INLINE void planAndRenderOscillatorStage (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                     LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                                     const VoiceRenderOptions& options, GroupLanesCache* cache,
                                                     ModulationLanes* laneOutputs) noexcept
{
    planOscillatorLanes (*cache, voices, bank, alive, 15, 0, options.directRead);
    renderPlannedOscillatorStage<Cached, AllAlive, BusesOut> (voices, bank, lanes, alive, n, options, cache, laneOutputs);
}

// The oscillator stage (see renderOscillatorStage). With the vector hand-over the plan is made first, and the body
// compiled for the oscillators that run is chosen by it.
template <bool Cached, bool AllAlive, bool BusesOut = false>
KEST_NEVER_INLINE void renderOscillatorsWith (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                              LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                              const VoiceRenderOptions& options, GroupLanesCache* cache,
                                              ModulationLanes* laneOutputs = nullptr) noexcept
{
    if constexpr (BusesOut)
    {
        if (cache->planAliveMask != 15)
            planAndRenderOscillatorStage<Cached, AllAlive, BusesOut> (voices, bank, lanes, alive, n, options, cache, laneOutputs);
        else
            renderPlannedOscillatorStage<Cached, AllAlive, BusesOut> (voices, bank, lanes, alive, n, options, cache, laneOutputs);
    }
    else
        renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::planned> (voices, bank, lanes, alive, n, options, cache,
                                                                                    laneOutputs);
}

void renderOscillators (Voice* const voices[voicesPerGroup], const WavetableBank& bank, LaneSample lanes[voicesPerGroup],
                        const bool alive[voicesPerGroup], int n, const VoiceRenderOptions& options,
                        GroupLanesCache* cache) noexcept
{
    if (cache == nullptr)
        renderOscillatorsWith<false, false> (voices, bank, lanes, alive, n, options, nullptr);
    else if (aliveLaneMask (alive) == 15)
        renderOscillatorsWith<true, true> (voices, bank, lanes, alive, n, options, cache);
    else
        renderOscillatorsWith<true, false> (voices, bank, lanes, alive, n, options, cache);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Control step

namespace
{
inline bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// Four bools (0 or 1 each) as one word, so that a set of flags is tested at once.
inline std::uint32_t boolWord (const bool flags[4]) noexcept
{
    static_assert (sizeof (bool) == 1, "four flags in one word");
    std::uint32_t word;
    std::memcpy (&word, flags, sizeof word);
    return word;
}

// One-pole move towards a target that snaps once within 1e-5 or once the step no longer changes the value;
// returns whether the value moved.
inline bool smoothTowards (float& value, float target, float coefficient) noexcept
{
    if (! (std::fabs (target - value) > 1.0e-5f))
    {
        value = target;
        return false;
    }
    const float next = value + (target - value) * coefficient;
    value = (next == value || std::fabs (target - next) <= 1.0e-5f) ? target : next;
    return true;
}
} // namespace

namespace
{
// filtersSettled: null, or the caller's flag for this voice through one render call, set once both filters
// are found settled. They stay so until the call ends: the targets and the modulation rate only change
// between calls, and only the smoothing below moves the smoothed values.
// groupStepsAll: the group stepped every LFO and envelope of the voice, all of which it runs per sample.
// The control step up to the matrix: what the matrix reads of the voice moves here; returns whether the voice
// still sounds.
template <bool groupStepsAll = false>
KEST_ALWAYS_INLINE bool controlStepStart (Voice& voice, LaneSample& lane, float& ampLevel, const bool lfoDoneByGroup[numVoiceLfos],
                                          const bool* envelopeDoneByGroup) noexcept
{
    voice.noteRandom += (voice.freshNoteRandom - voice.noteRandom) * voice.noteRandomGlide;

    voice.envelopeControlCounter += 1u;
    const bool envelopeTick = (voice.envelopeControlCounter & 15u) == 0u;
    // The four flags of a kind as one word: one test finds the usual case of nothing left to step here
    // (every envelope at audio rate and stepped by the group; every per-voice LFO ticked by the group).
    const std::uint32_t groupEnvelopes = envelopeDoneByGroup != nullptr ? boolWord (envelopeDoneByGroup) : 0u;
    const bool envelopesLeft = ! groupStepsAll && (boolWord (voice.envelopeAudioRate) != 0x01010101u || groupEnvelopes != 0x01010101u);
    for (int k = 0; k < numVoiceEnvelopes && envelopesLeft; ++k)
    {
        MultiStageEnvelope& e = voice.envelopes[k];
        if (voice.envelopeAudioRate[k])
        {
            if (envelopeDoneByGroup == nullptr || ! envelopeDoneByGroup[k])
                voice.envelopeOutput[k] = stepEnvelope (e);
        }
        else
        {
            voice.envelopeOutput[k] = 0.0f;
            if (envelopeTick && e.running)
                advanceEnvelope (e, envelopeControlBlock);
        }
    }

    if (ampLevel != ampLevel)
        ampLevel = stepAmpEnvelope (voice.ampEnvelope);
    lane.ampLevel = ampLevel;

    if (voice.ampEnvelope.state == ampIdle)
    {
        voice.active = false;
        return false;
    }

    voice.age += 1;
    if (voice.released)
        voice.releaseAge += 1;

    if (! groupStepsAll && (boolWord (voice.lfoTickedPerVoice) & ~boolWord (lfoDoneByGroup)) != 0u)
        for (int k = 0; k < numVoiceLfos; ++k)
            if (voice.lfoTickedPerVoice[k] && ! lfoDoneByGroup[k])
                voice.lfoValue[k] = smoothLfoOutput (voice.lfos[k], advance (voice.lfos[k]));
    return true;
}

// Where the four-lane control path holds values newer than a voice's records: the matrix's outputs in the lanes
// (while they hold the state) and the group's envelope rows (the envelopes' values first), lane `lane` of each.
struct NewerControlInputs
{
    const ModulationLanes* modulation;
    const float (*modulators)[4];
    int lane;
};

// A filter's cutoff on a control tick: its smoothed cutoff moved by x octaves/4 (cutoff modulation plus envelope
// amounts), held to 20 Hz .. 0.45 of the sample rate.
KEST_ALWAYS_INLINE float modulatedCutoff (const Voice& voice, int f, float x, float maxCutoff) noexcept
{
    if (x == 0.0f)
        return voice.cutoffHz[f];
    // (fastExp2's own limits leave the clamped argument as it is)
    const float c = voice.cutoffHz[f] * fastExp2 (clampf (4.0f * x, -16.0f, 16.0f));
    return c < 20.0f ? 20.0f : minf (c, maxCutoff);
}

// The end of a filter's second half on a tick where its arguments are worked out: the filter is set unless it is
// clean and the arguments are those of its last call (the filters' coefficients follow from them alone). Returns
// whether it was set.
KEST_ALWAYS_INLINE bool setTickedFilter (Voice& voice, int f, float cutoff, float resonance) noexcept
{
    const FilterSettings& settings = voice.filterSettings[f];
    Voice::FilterCall& call = voice.lastFilterCall[f];
    if (! voice.filterDirty[f] && call.valid && call.mode == settings.mode && sameBits (call.cutoff, cutoff)
        && sameBits (call.resonance, resonance) && sameBits (call.drive, voice.driveSmoothed[f])
        && call.sampleRate == voice.filters[f].sampleRate)
        return false;
    call.sampleRate = voice.filters[f].sampleRate;
    call.mode = settings.mode;
    call.cutoff = cutoff;
    call.resonance = resonance;
    call.drive = voice.driveSmoothed[f];
    call.valid = true;
    voice.filters[f].setParameters (settings.mode, cutoff, resonance, voice.driveSmoothed[f]);
    // The cascade stage only runs with the slope switch on; a change of the switch marks the filter dirty.
    if (settings.slope24 && filterModeHasSlopeSwitch (settings.mode))
        voice.cascadeFilters[f].setParameters (settings.mode, cutoff, 1.0f, 0.0f);
    voice.filterDirty[f] = false;
    return true;
}

// The control step after the matrix: the filters follow its outputs (read in `newer`, where not null).
KEST_ALWAYS_INLINE void controlStepFinish (Voice& voice, LaneSample& lane, bool* filtersSettled, bool* filtersSet,
                                           const NewerControlInputs* newer = nullptr) noexcept
{
    voice.filterControlCounter += 1u;
    const bool filterTick = (voice.filterControlCounter & 15u) == 0u;

    if (voice.controlRatePitchMod)
    {
        voice.pitchRampCounter = (std::uint8_t) (voice.pitchRampCounter + 1);
        lane.pitchRampTick = (voice.pitchRampCounter & 15) == 0;
    }
    else
    {
        lane.pitchRampTick = false;
    }

    // Settled (each smoothed value already its target, to the bit) and modulated at control rate: between
    // ticks every step below leaves everything as it is.
    const auto settled = [&voice] (int f) {
        const FilterSettings& settings = voice.filterSettings[f];
        return ! voice.audioRateFilterMod[f] && ! voice.filterDirty[f] && sameBits (voice.cutoffSmoothed[f], voice.cutoffTarget[f])
            && sameBits (voice.resonanceSmoothed[f], settings.resonance) && sameBits (voice.driveSmoothed[f], settings.drive);
    };
    static_assert (numVoiceFilters == 2, "both filters tested at once");
    if (! filterTick && filtersSettled != nullptr && *filtersSettled)
        return;
    if (! filterTick && settled (0) && settled (1))
    {
        if (filtersSettled != nullptr)
            *filtersSettled = true;
        return;
    }
    // Settled filters' smoothing would leave every value as it is.
    const bool knownSettled = filtersSettled != nullptr && *filtersSettled;
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const FilterSettings& settings = voice.filterSettings[f];
        if (! filterTick && settled (f))
            continue;
        bool cutoffMoved = false, resonanceMoved = false, driveMoved = false;
        if (! knownSettled)
        {
            cutoffMoved = smoothTowards (voice.cutoffSmoothed[f], voice.cutoffTarget[f], voice.cutoffSmoothing);
            if (cutoffMoved)
                voice.cutoffHz[f] = fastExp2 (clampf (voice.cutoffSmoothed[f], -16.0f, 16.0f));
            resonanceMoved = smoothTowards (voice.resonanceSmoothed[f], settings.resonance, voice.resonanceSmoothing);
            driveMoved = smoothTowards (voice.driveSmoothed[f], settings.drive, voice.resonanceSmoothing);
        }

        const bool newerOutputs = newer != nullptr && newer->modulation->loaded;
        const float cutoffMod = newerOutputs ? newer->modulation->outputs[modDestCutoff1 + f][newer->lane]
                                             : voice.modulation.destinationValue[modDestCutoff1 + f];
        const float resonanceMod = newerOutputs ? newer->modulation->outputs[modDestResonance1 + f][newer->lane]
                                                : voice.modulation.destinationValue[modDestResonance1 + f];
        const float envelope1 = newer != nullptr ? newer->modulators[0][newer->lane] : voice.envelopeOutput[0];
        const float envelope2 = newer != nullptr ? newer->modulators[1][newer->lane] : voice.envelopeOutput[1];
        const float envelopeAmount = settings.env1Amount * envelope1 + settings.env2Amount * envelope2;

        bool recompute = cutoffMoved || resonanceMoved || driveMoved || voice.filterDirty[f];
        if (! recompute && (cutoffMod != 0.0f || resonanceMod != 0.0f || envelopeAmount != 0.0f))
        {
            const bool formant = settings.mode == filterFormantMale || settings.mode == filterFormantFemale;
            recompute = filterTick || (voice.audioRateFilterMod[f] && ! formant);
        }
        if (! recompute)
            continue;

        const float maxCutoff = (float) (0.45 * voice.sampleRate);
        const float cutoff = modulatedCutoff (voice, f, cutoffMod + envelopeAmount, maxCutoff);
        const float resonance = clampf (voice.resonanceSmoothed[f] + 4.0f * resonanceMod, 0.1f, 20.0f);
        if (setTickedFilter (voice, f, cutoff, resonance) && filtersSet != nullptr)
            *filtersSet = true;
    }
}

template <bool groupStepsAll = false>
KEST_ALWAYS_INLINE bool controlStep (Voice& voice, int n, LaneSample& lane, float& ampLevel,
                                                         const bool lfoDoneByGroup[numVoiceLfos], const bool* envelopeDoneByGroup,
                                                         bool* filtersSettled, bool* filtersSet = nullptr) noexcept
{
    if (! controlStepStart<groupStepsAll> (voice, lane, ampLevel, lfoDoneByGroup, envelopeDoneByGroup))
        return false;
    applyModulation (voice, n);
    controlStepFinish (voice, lane, filtersSettled, filtersSet);
    return true;
}

// The counting the control steps do when the four-lane path leaves the rest of them out: the first halves
// (nothing read of them but the counters, between calls) and the second halves that do nothing but count
// (no tick, settled filters). They pile up here and reach the records before anything else steps them.
struct PendingControlSteps
{
    int starts = 0;
    int finishes = 0;
    int finishesTaken[4] {}; // of `finishes`, those lane l's record already took (its second half run alone)
};

// The second halves' counters alone: all the second half of a control step reads of them.
inline void flushPendingFinishesOfLane (PendingControlSteps& p, Voice& v, int l) noexcept
{
    const int finishes = p.finishes - p.finishesTaken[l];
    v.filterControlCounter += (std::uint32_t) finishes;
    if (v.controlRatePitchMod)
        v.pitchRampCounter = (std::uint8_t) (v.pitchRampCounter + finishes);
    p.finishesTaken[l] = p.finishes;
}

inline void flushPendingFinishes (PendingControlSteps& p, Voice* const voices[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        flushPendingFinishesOfLane (p, *voices[l], l);
        p.finishesTaken[l] = 0;
    }
    p.finishes = 0;
}

inline void flushPendingControlSteps (PendingControlSteps& p, Voice* const voices[4]) noexcept
{
    if ((p.starts | p.finishes) == 0)
        return;
    for (int l = 0; l < 4; ++l)
    {
        Voice& v = *voices[l];
        v.envelopeControlCounter += (std::uint32_t) p.starts;
        v.age += p.starts;
        if (v.released)
            v.releaseAge += p.starts;
        flushPendingFinishesOfLane (p, v, l);
        p.finishesTaken[l] = 0;
    }
    p.starts = p.finishes = 0;
}

// Samples from position `at` of 16-position rings of four lanes (bit 4p + l) to the next position that holds a
// bit (1 to 16; some bit set).
inline int samplesToNextRingBit (std::uint64_t ring, int at) noexcept
{
    const int from = 4 * ((at + 1) & 15);
    const std::uint64_t rotated = (ring >> from) | (ring << ((64 - from) & 63));
    return lowestSetBit (rotated) / 4 + 1;
}

// With every lane's filters settled, the second halves do more than count only at their 16-sample ticks: a
// filter tick, and a pitch-ramp tick (which only raises the lane's flag). Both repeat every 16 samples, so the
// lanes' ticks are taken once as rings of 16 positions, bit 4p + l for lane l ticking p samples (modulo 16)
// after they were taken; the four-lane path then visits the positions that hold a tick, doing each lane's work
// alone.
struct ControlTickRings
{
    std::uint64_t filter = 0, pitch = 0;
    int at = 0;        // the position of the next tick
    bool held = false; // taken since the path last stepped the records
};

// The rings from the records as they stand (every pending second half taken), their position 0 the sample just
// stepped; returns the samples until the first tick.
inline int takeControlTickRings (ControlTickRings& r, Voice* const voices[4]) noexcept
{
    r.filter = r.pitch = 0;
    for (int l = 0; l < 4; ++l)
    {
        const Voice& v = *voices[l];
        r.filter |= std::uint64_t { 1 } << (4 * (int) (-v.filterControlCounter & 15u) + l);
        if (v.controlRatePitchMod)
            r.pitch |= std::uint64_t { 1 } << (4 * (-v.pitchRampCounter & 15) + l);
    }
    r.held = true;
    const int until = samplesToNextRingBit (r.filter | r.pitch, 0);
    r.at = until & 15;
    return until;
}

// clampf lane by lane, to the bit (NaN to lo).
inline __m128 clampfLanes (__m128 x, __m128 lo, __m128 hi) noexcept
{
    return blendLanes (_mm_cmpge_ps (x, lo), blendLanes (_mm_cmpgt_ps (x, hi), hi, x), lo);
}

// controlStepFinish of one lane of the four-lane path on its filter tick, its filters settled and not dirty and the
// matrix's outputs in its lanes (its pending second halves taken): the same steps without the tests those facts
// settle. Returns false, changing nothing, where the lane does not fit.
KEST_ALWAYS_INLINE bool laneFilterTick (Voice& voice, LaneSample& lane, bool filtersSettled, bool& filtersSet,
                                        const NewerControlInputs& newer) noexcept
{
    if (! newer.modulation->loaded || newer.modulators == nullptr || ! filtersSettled || ((voice.filterControlCounter + 1u) & 15u) != 0u
        || voice.filterDirty[0] || voice.filterDirty[1])
        return false;
    voice.filterControlCounter += 1u;
    if (voice.controlRatePitchMod)
    {
        voice.pitchRampCounter = (std::uint8_t) (voice.pitchRampCounter + 1);
        lane.pitchRampTick = (voice.pitchRampCounter & 15) == 0;
    }
    else
    {
        lane.pitchRampTick = false;
    }
    const int l = newer.lane;
    const float envelope1 = newer.modulators[0][l], envelope2 = newer.modulators[1][l];
    const float maxCutoff = (float) (0.45 * voice.sampleRate);
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const FilterSettings& settings = voice.filterSettings[f];
        const float cutoffMod = newer.modulation->outputs[modDestCutoff1 + f][l];
        const float resonanceMod = newer.modulation->outputs[modDestResonance1 + f][l];
        const float envelopeAmount = settings.env1Amount * envelope1 + settings.env2Amount * envelope2;
        // (on a tick, any modulation other than 0 recomputes)
        if (! (cutoffMod != 0.0f || resonanceMod != 0.0f || envelopeAmount != 0.0f))
            continue;
        const float cutoff = modulatedCutoff (voice, f, cutoffMod + envelopeAmount, maxCutoff);
        const float resonance = clampf (voice.resonanceSmoothed[f] + 4.0f * resonanceMod, 0.1f, 20.0f);
        if (setTickedFilter (voice, f, cutoff, resonance))
            filtersSet = true;
    }
    return true;
}

// The second halves of four lanes that all take their filter tick on this sample, their filters settled and the
// matrix's outputs in its lanes: each filter's arguments worked out across the lanes with controlStepFinish's
// arithmetic, then set lane by lane where they moved. Returns false, changing nothing, where the lanes do not fit.
inline bool fourLaneFilterTick (Voice* const voices[voicesPerGroup], LaneSample lanes[4], PendingControlSteps& pending,
                                const bool filtersSettled[4], bool& filtersSet, const ModulationLanes& modulationLanes,
                                const float (*modulatorRows)[4]) noexcept
{
    static_assert (numVoiceFilters == 2, "two filters a lane");
    if (! modulationLanes.loaded || modulatorRows == nullptr)
        return false;
    for (int l = 0; l < 4; ++l)
    {
        const Voice& v = *voices[l];
        const std::uint32_t counter = v.filterControlCounter + (std::uint32_t) (pending.finishes - pending.finishesTaken[l]) + 1u;
        if (! filtersSettled[l] || (counter & 15u) != 0u || v.filterDirty[0] || v.filterDirty[1])
            return false;
    }
    for (int l = 0; l < 4; ++l)
    {
        // controlStepFinish up to its filters, on a tick
        Voice& v = *voices[l];
        flushPendingFinishesOfLane (pending, v, l);
        ++pending.finishesTaken[l];
        v.filterControlCounter += 1u;
        if (v.controlRatePitchMod)
        {
            v.pitchRampCounter = (std::uint8_t) (v.pitchRampCounter + 1);
            lanes[l].pitchRampTick = (v.pitchRampCounter & 15) == 0;
        }
        else
        {
            lanes[l].pitchRampTick = false;
        }
    }
    const Voice &a = *voices[0], &b = *voices[1], &c = *voices[2], &d = *voices[3];
    const __m128 zero = _mm_setzero_ps(), four = _mm_set1_ps (4.0f);
    const __m128 envelope1 = _mm_loadu_ps (modulatorRows[0]), envelope2 = _mm_loadu_ps (modulatorRows[1]);
    const __m128 maxCutoff = _mm_setr_ps ((float) (0.45 * a.sampleRate), (float) (0.45 * b.sampleRate), (float) (0.45 * c.sampleRate),
                                          (float) (0.45 * d.sampleRate));
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const __m128 cutoffMod = _mm_load_ps (modulationLanes.outputs[modDestCutoff1 + f]);
        const __m128 resonanceMod = _mm_load_ps (modulationLanes.outputs[modDestResonance1 + f]);
        const __m128 amount1 = _mm_setr_ps (a.filterSettings[f].env1Amount, b.filterSettings[f].env1Amount, c.filterSettings[f].env1Amount,
                                            d.filterSettings[f].env1Amount);
        const __m128 amount2 = _mm_setr_ps (a.filterSettings[f].env2Amount, b.filterSettings[f].env2Amount, c.filterSettings[f].env2Amount,
                                            d.filterSettings[f].env2Amount);
        const __m128 envelopeAmount = _mm_add_ps (_mm_mul_ps (amount1, envelope1), _mm_mul_ps (amount2, envelope2));
        // (on a tick, any modulation other than 0 recomputes)
        const int recompute = _mm_movemask_ps (_mm_or_ps (_mm_or_ps (_mm_cmpneq_ps (cutoffMod, zero), _mm_cmpneq_ps (resonanceMod, zero)),
                                                          _mm_cmpneq_ps (envelopeAmount, zero)));
        if (recompute == 0)
            continue;
        const __m128 x = _mm_add_ps (cutoffMod, envelopeAmount);
        const __m128 cutoffHz = _mm_setr_ps (a.cutoffHz[f], b.cutoffHz[f], c.cutoffHz[f], d.cutoffHz[f]);
        // (fastExp2's own limits leave the clamped argument as it is)
        const __m128 exp2 = exp2Lanes (clampfLanes (_mm_mul_ps (four, x), _mm_set1_ps (-16.0f), _mm_set1_ps (16.0f)));
        const __m128 product = _mm_mul_ps (cutoffHz, exp2);
        const __m128 limited = blendLanes (_mm_cmplt_ps (product, _mm_set1_ps (20.0f)), _mm_set1_ps (20.0f),
                                            blendLanes (_mm_cmplt_ps (maxCutoff, product), maxCutoff, product));
        alignas (16) float cutoff[4], resonance[4];
        _mm_store_ps (cutoff, blendLanes (_mm_cmpneq_ps (x, zero), limited, cutoffHz));
        const __m128 resonanceSmoothed = _mm_setr_ps (a.resonanceSmoothed[f], b.resonanceSmoothed[f], c.resonanceSmoothed[f],
                                                      d.resonanceSmoothed[f]);
        _mm_store_ps (resonance, clampfLanes (_mm_add_ps (resonanceSmoothed, _mm_mul_ps (four, resonanceMod)), _mm_set1_ps (0.1f),
                                              _mm_set1_ps (20.0f)));
        for (int l = 0; l < 4; ++l)
            if ((recompute >> l & 1) != 0)
                if (setTickedFilter (*voices[l], f, cutoff[l], resonance[l]))
                    filtersSet = true;
    }
    return true;
}

// The second halves of a sample of the four-lane control path with some lane having more to do than count (the
// rings held: only the lanes that tick here, the others counting on); returns the samples until the next such.
KEST_NEVER_INLINE int fourLaneControlWork (Voice* const voices[voicesPerGroup], LaneSample lanes[4], PendingControlSteps& pending,
                                           ControlTickRings& ticks, bool filtersSettled[4], bool& filtersSet,
                                           const ModulationLanes& modulationLanes, const float (*modulatorRows)[4]) noexcept
{
    if (ticks.held)
    {
        const int at = ticks.at;
        // (the lanes' flags start the sample cleared)
        for (int pitchLanes = (int) (ticks.pitch >> 4 * at) & 15; pitchLanes != 0; pitchLanes &= pitchLanes - 1)
            lanes[lowestSetBit ((std::uint32_t) pitchLanes)].pitchRampTick = true;
        int filterLanes = (int) (ticks.filter >> 4 * at) & 15;
        if (filterLanes == 15 && fourLaneFilterTick (voices, lanes, pending, filtersSettled, filtersSet, modulationLanes, modulatorRows))
            filterLanes = 0;
        for (; filterLanes != 0; filterLanes &= filterLanes - 1)
        {
            const int l = lowestSetBit ((std::uint32_t) filterLanes);
            flushPendingFinishesOfLane (pending, *voices[l], l);
            ++pending.finishesTaken[l];
            const NewerControlInputs newer { &modulationLanes, modulatorRows, l };
            if (! laneFilterTick (*voices[l], lanes[l], filtersSettled[l], filtersSet, newer))
                controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &filtersSet, &newer);
        }
        ++pending.finishes;
        const int until = samplesToNextRingBit (ticks.filter | ticks.pitch, at);
        ticks.at = (at + until) & 15;
        return until;
    }
    flushPendingFinishes (pending, voices);
    for (int l = 0; l < 4; ++l)
    {
        const NewerControlInputs newer { &modulationLanes, modulatorRows, l };
        controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &filtersSet, &newer);
    }
    // A filter not yet found settled has its second half stepped every sample.
    const bool allSettled = filtersSettled[0] && filtersSettled[1] && filtersSettled[2] && filtersSettled[3];
    return allSettled ? takeControlTickRings (ticks, voices) : 1;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Group rendering

namespace
{
// Filter slot f of the four lanes; dead lanes repeat the first live lane's filter and input. When the lanes
// cannot run together, each live voice's filter runs on its own.
void runFilterLanes (Voice* const voices[4], const bool alive[4], int first, int f, const float in[4], float out[4]) noexcept
{
    MultimodeFilter* filters[4];
    float input[4];
    int aliveCount = 0;
    for (int l = 0; l < 4; ++l)
    {
        const int s = alive[l] ? l : first;
        filters[l] = &voices[s]->filters[f];
        input[l] = in[s];
        aliveCount += alive[l] ? 1 : 0;
    }
    if (aliveCount == 1)
    {
        // One filter to run: its own step, with none of the lanes' repeats.
        const float y = voices[first]->filters[f].processSample (in[first]);
        for (int l = 0; l < 4; ++l)
            out[l] = y;
    }
    else if (! processFilterLanes (filters, input, out))
        for (int l = 0; l < 4; ++l)
            if (alive[l])
                out[l] = voices[l]->filters[f].processSample (input[l]);

    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        Voice& v = *voices[l];
        if (v.filterSettings[f].slope24 && filterModeHasSlopeSwitch (v.filterSettings[f].mode))
            out[l] = v.cascadeFilters[f].processSample (out[l]);
    }
}

// Filter slot f of four sounding lanes, each voice's filter on its own (where the planned lanes decline).
__m128 filterLanesOneByOne (Voice* const voices[4], int f, __m128 in) noexcept
{
    alignas (16) float x[4];
    _mm_store_ps (x, in);
    for (int l = 0; l < 4; ++l)
        x[l] = voices[l]->filters[f].processSample (x[l]);
    return _mm_load_ps (x);
}

// The cascade stages of filter slot f on the lanes that run one.
__m128 cascadeLanesOneByOne (Voice* const voices[4], const bool cascadeLane[4], int f, __m128 in) noexcept
{
    alignas (16) float x[4];
    _mm_store_ps (x, in);
    for (int l = 0; l < 4; ++l)
        if (cascadeLane[l])
            x[l] = voices[l]->cascadeFilters[f].processSample (x[l]);
    return _mm_load_ps (x);
}

// The gains the pans aim at (voice.panTarget), worked out again where an angle moved; `panMod` the pans' modulation
// (the record's, or newer).
inline void updatePanTargets (Voice& v, const float panMod[numVoiceFilters]) noexcept
{
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const float angle = (clampf (v.filterSettings[f].pan + panMod[f], -1.0f, 1.0f) + 1.0f) * quarterPi;
        if (! sameBits (angle, v.panAngle[f]))
        {
            v.panAngle[f] = angle;
            v.panTarget[f] = std::cos (angle);
            v.panTarget[2 + f] = std::sin (angle);
        }
    }
}

void updatePanRamp (Voice& v) noexcept
{
    v.panRampCounter = (std::uint8_t) (v.panRampCounter + 1);
    if ((v.panRampCounter & 15) != 0)
        return;
    updatePanTargets (v, v.modulation.panMod);
    const float* const target = v.panTarget;
    for (int g = 0; g < 4; ++g)
    {
        if (v.panRampPrimed)
        {
            v.panGainSteps[g] = (target[g] - v.panGainsRamped[g]) / 16.0f;
        }
        else
        {
            // The first ramp of a note starts at its target: a fresh voice's ramp would otherwise rise from 0.
            v.panGainsRamped[g] = target[g];
            v.panGainSteps[g] = 0.0f;
        }
    }
    v.panRampPrimed = true;
}
} // namespace

namespace
{
// The pan gains of four sounding lanes while the four-lane path runs: the ramped gains and their steps as rows
// (filter 1 left, filter 2 left, filter 1 right, filter 2 right) across the lanes, the counters as an offset from
// where they were taken. A lane's ramp takes its new targets in the rows; the ramped gains and the steps go back
// to the records when the rows are handed back.
struct PanLanes
{
    alignas (16) float ramped[4][4];
    alignas (16) float steps[4][4];
    __m128 fixed[4];
    __m128 rampedLanes;
    // The ramped lanes' ticks, every 16 samples each: bit 4p + l for lane l ticking p samples (modulo 16) after the
    // counters were taken.
    std::uint64_t ticks;
    int at;         // the position of the next tick
    std::uint8_t counter[4];
    int elapsed;    // samples stepped since the counters were taken
    int untilTick;  // samples until the next ramped lane's counter reaches a multiple of 16
    bool loaded;
};

void loadPanLanes (PanLanes& p, Voice* const voices[4], const bool rampedPan[4]) noexcept
{
    alignas (16) std::int32_t mask[4];
    p.ticks = 0;
    for (int l = 0; l < 4; ++l)
    {
        Voice& v = *voices[l];
        p.counter[l] = v.panRampCounter;
        mask[l] = rampedPan[l] ? -1 : 0;
        if (rampedPan[l])
            p.ticks |= std::uint64_t { 1 } << (4 * (-v.panRampCounter & 15) + l);
        else
        {
            v.panRampCounter = 15;
            v.panRampPrimed = false;
        }
    }
    p.rampedLanes = _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (mask)));
    __m128 ramped[4], steps[4];
    transposedLanes (voices[0]->panGainsRamped, voices[1]->panGainsRamped, voices[2]->panGainsRamped, voices[3]->panGainsRamped,
                     ramped);
    transposedLanes (voices[0]->panGainSteps, voices[1]->panGainSteps, voices[2]->panGainSteps, voices[3]->panGainSteps, steps);
    transposedLanes (voices[0]->panGains, voices[1]->panGains, voices[2]->panGains, voices[3]->panGains, p.fixed);
    for (int g = 0; g < 4; ++g)
    {
        _mm_store_ps (p.ramped[g], _mm_and_ps (p.rampedLanes, ramped[g]));
        _mm_store_ps (p.steps[g], _mm_and_ps (p.rampedLanes, steps[g]));
    }
    p.elapsed = 0;
    // (a lane ticks again only 16 samples on: a tick at position 0 is 16 samples away)
    p.untilTick = p.ticks != 0 ? samplesToNextRingBit (p.ticks, 0) : 1 << 30;
    p.at = p.untilTick & 15;
    p.loaded = true;
}

KEST_NEVER_INLINE void flushPanLanes (PanLanes& p, Voice* const voices[4], const bool rampedPan[4]) noexcept
{
    if (! p.loaded)
        return;
    __m128 r0 = _mm_load_ps (p.ramped[0]), r1 = _mm_load_ps (p.ramped[1]), r2 = _mm_load_ps (p.ramped[2]), r3 = _mm_load_ps (p.ramped[3]);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    const __m128 rows[4] = { r0, r1, r2, r3 };
    __m128 s0 = _mm_load_ps (p.steps[0]), s1 = _mm_load_ps (p.steps[1]), s2 = _mm_load_ps (p.steps[2]), s3 = _mm_load_ps (p.steps[3]);
    _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
    const __m128 stepRows[4] = { s0, s1, s2, s3 };
    for (int l = 0; l < 4; ++l)
        if (rampedPan[l])
        {
            _mm_storeu_ps (voices[l]->panGainsRamped, rows[l]);
            _mm_storeu_ps (voices[l]->panGainSteps, stepRows[l]);
            voices[l]->panRampCounter = (std::uint8_t) (p.counter[l] + p.elapsed);
        }
    p.loaded = false;
}

// The sample on which some ramped lanes' counters reach a multiple of 16: those lanes aim their ramps at their pans'
// gains as updatePanRamp does, in the rows, each on its own. The pans' modulation is read in the matrix's lanes
// while they hold the state, as the records take it: limited to [-1, 1] (NaN to -1).
KEST_NEVER_INLINE void tickPanLanes (PanLanes& p, Voice* const voices[4], const ModulationLanes& mod) noexcept
{
    const int at = p.at;
    int primedTicking = 0; // the ticking lanes whose ramps were primed: their steps are taken as rows below
    for (int ticking = (int) (p.ticks >> 4 * at) & 15; ticking != 0; ticking &= ticking - 1)
    {
        const int l = lowestSetBit ((std::uint32_t) ticking);
        Voice& v = *voices[l];
        float panMod[numVoiceFilters];
        for (int f = 0; f < numVoiceFilters; ++f)
        {
            float x = v.modulation.panMod[f];
            if (mod.loaded)
            {
                x = mod.outputs[laneOutputPan + f][l];
                x = x > -1.0f ? x : -1.0f; // (maxps, then minps)
                x = x < 1.0f ? x : 1.0f;
            }
            panMod[f] = x;
        }
        updatePanTargets (v, panMod);
        if (v.panRampPrimed)
            primedTicking |= 1 << l;
        else
            // The first ramp of a note starts at its target, with no step.
            for (int g = 0; g < 4; ++g)
            {
                p.ramped[g][l] = v.panTarget[g];
                p.steps[g][l] = 0.0f;
            }
        v.panRampPrimed = true;
    }
    if (primedTicking != 0)
    {
        // Each row written whole: the step below reads it as a vector, which lane-by-lane stores would keep waiting.
        const __m128i laneBits = _mm_setr_epi32 (1, 2, 4, 8);
        const __m128 primed = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (primedTicking), laneBits), laneBits));
        const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
        for (int g = 0; g < 4; ++g)
        {
            const __m128 target = _mm_setr_ps (a.panTarget[g], b.panTarget[g], e.panTarget[g], d.panTarget[g]);
            const __m128 step = _mm_div_ps (_mm_sub_ps (target, _mm_load_ps (p.ramped[g])), _mm_set1_ps (16.0f));
            _mm_store_ps (p.steps[g], blendLanes (primed, step, _mm_load_ps (p.steps[g])));
        }
    }
    ++p.elapsed;
    p.untilTick = p.ticks != 0 ? samplesToNextRingBit (p.ticks, at) : 1 << 30;
    p.at = (at + p.untilTick) & 15;
}

// One sample of the pan ramps of four sounding lanes: the gains rows this sample uses.
KEST_ALWAYS_INLINE void stepPanLanes (PanLanes& p, Voice* const voices[4], const bool rampedPan[4], bool allRamped, bool anyRamped,
                                      const ModulationLanes& mod, __m128 gains[4]) noexcept
{
    if (! p.loaded)
        loadPanLanes (p, voices, rampedPan);
    if (! anyRamped)
    {
        // no lane ramps: the fixed gains, with nothing to step, tick or hand back
        for (int g = 0; g < 4; ++g)
            gains[g] = p.fixed[g];
        return;
    }
    if (--p.untilTick == 0)
        tickPanLanes (p, voices, mod);
    else
        ++p.elapsed;
    for (int g = 0; g < 4; ++g)
    {
        const __m128 ramped = _mm_add_ps (_mm_load_ps (p.ramped[g]), _mm_load_ps (p.steps[g]));
        _mm_store_ps (p.ramped[g], ramped);
        gains[g] = allRamped ? ramped : blendLanes (p.rampedLanes, ramped, p.fixed[g]);
    }
}

// What the group step of one kind of modulator needs: its lane cache, the voices' records, and the cached,
// four-lane and plain-loop steps. An unsuitable modulator is never loaded, so a loaded copy is a suitable one.
struct GroupLfoKind
{
    using Lanes = LfoLanes;
    using Record = Lfo;
    static LfoLanes& lanesOf (GroupLanesCache& c, int k) noexcept { return c.lfo[k]; }
    static Lfo& recordOf (Voice& v, int k) noexcept { return v.lfos[k]; }
    static float* outputsOf (Voice& v) noexcept { return v.lfoValue; }
    static void load (LfoLanes& c, Lfo* const r[4]) noexcept { loadLfoLanes (c, r); }
    static bool stepCached (LfoLanes& c, __m128& out) noexcept { return tickCachedLfoLanes (c, out); }
    static void flush (LfoLanes& c) noexcept { flushLfoLanes (c); }
    static void stepLanes (Lfo* const r[4], float* out) noexcept { tickLfoLanes (r, out); }
    static void stepLoop (Lfo* const r[4], float* out) noexcept { tickLfoLanesScalar (r, out); }
};

struct GroupEnvelopeKind
{
    using Lanes = EnvelopeLanes;
    using Record = MultiStageEnvelope;
    static EnvelopeLanes& lanesOf (GroupLanesCache& c, int k) noexcept { return c.envelope[k]; }
    static MultiStageEnvelope& recordOf (Voice& v, int k) noexcept { return v.envelopes[k]; }
    static float* outputsOf (Voice& v) noexcept { return v.envelopeOutput; }
    static void load (EnvelopeLanes& c, MultiStageEnvelope* const r[4]) noexcept { loadEnvelopeLanes (c, r); }
    static bool stepCached (EnvelopeLanes& c, __m128& out) noexcept { return stepCachedEnvelopeLanes (c, out); }
    static void flush (EnvelopeLanes& c) noexcept { flushEnvelopeLanes (c); }
    static void stepLanes (MultiStageEnvelope* const r[4], float* out) noexcept { stepEnvelopeLanes (r, out); }
    static void stepLoop (MultiStageEnvelope* const r[4], float* out) noexcept { stepEnvelopeLanesScalar (r, out); }
};

// Modulator k (an LFO or an audio-rate envelope) of the four voices, stepped together; only for one all four
// run per sample.
template <class Kind>
KEST_ALWAYS_INLINE __m128 stepGroupModulator (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                              const VoiceRenderOptions& options, int k) noexcept
{
    typename Kind::Lanes* const c = cache != nullptr ? &Kind::lanesOf (*cache, k) : nullptr;
    __m128 v;
    if (c != nullptr && c->loaded && Kind::stepCached (*c, v))
        return v;
    typename Kind::Record* const records[4] { &Kind::recordOf (*voices[0], k), &Kind::recordOf (*voices[1], k),
                                              &Kind::recordOf (*voices[2], k), &Kind::recordOf (*voices[3], k) };
    alignas (16) float values[4];
    if (c != nullptr && ! c->unsuitable)
    {
        if (! c->loaded)
            Kind::load (*c, records);
        if (c->loaded && Kind::stepCached (*c, v))
            return v;
        Kind::flush (*c);
        Kind::stepLanes (records, values);
    }
    else if (options.simd)
        Kind::stepLanes (records, values);
    else
        Kind::stepLoop (records, values);
    return _mm_load_ps (values);
}

// The modulators of one kind that all four lanes run are stepped together and their values handed to the
// voices; the others leave the lane cache (the control step steps their records).
template <class Kind>
KEST_ALWAYS_INLINE void stepModulatorsInAllLanes (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                                  const VoiceRenderOptions& options, const bool inAllLanes[4], bool done[4]) noexcept
{
    static_assert (numVoiceLfos == 4 && numVoiceEnvelopes == 4, "four modulators of each kind");
    for (int k = 0; k < 4; ++k)
    {
        if (! inAllLanes[k])
        {
            if (cache != nullptr)
                Kind::flush (Kind::lanesOf (*cache, k));
            continue;
        }
        alignas (16) float values[4];
        _mm_store_ps (values, stepGroupModulator<Kind> (voices, cache, options, k));
        for (int l = 0; l < 4; ++l)
            Kind::outputsOf (*voices[l])[k] = values[l];
        done[k] = true;
    }
}

KEST_ALWAYS_INLINE __m128 tickGroupLfo (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                        const VoiceRenderOptions& options, int k) noexcept
{
    return stepGroupModulator<GroupLfoKind> (voices, cache, options, k);
}

KEST_ALWAYS_INLINE __m128 stepGroupEnvelope (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                             const VoiceRenderOptions& options, int k) noexcept
{
    return stepGroupModulator<GroupEnvelopeKind> (voices, cache, options, k);
}

// The values of the group's modulators, one vector per modulator (lane = voice): the envelopes', then the LFOs'.
struct GroupModulatorLanes
{
    __m128 envelope[numVoiceEnvelopes];
    __m128 lfo[numVoiceLfos];
};

// Four lane vectors (lane = voice) handed to the voices' records as one row per voice.
inline void storeRows (Voice* const voices[voicesPerGroup], const __m128 lanes[4], float (Voice::*row)[4]) noexcept
{
    __m128 r0 = lanes[0], r1 = lanes[1], r2 = lanes[2], r3 = lanes[3];
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    _mm_storeu_ps (voices[0]->*row, r0);
    _mm_storeu_ps (voices[1]->*row, r1);
    _mm_storeu_ps (voices[2]->*row, r2);
    _mm_storeu_ps (voices[3]->*row, r3);
}

// The values handed to the voices' records, one row per voice.
inline void storeGroupModulators (Voice* const voices[voicesPerGroup], const GroupModulatorLanes& m) noexcept
{
    static_assert (numVoiceEnvelopes == 4 && numVoiceLfos == 4, "one transpose each");
    storeRows (voices, m.envelope, &Voice::envelopeOutput);
    storeRows (voices, m.lfo, &Voice::lfoValue);
}

// The group steps all four LFOs and all four envelopes of its voices (`all`, the usual case, compiled on its own),
// or those in the masks (a lighter patch); the others' rows of `out` are left as they are.
inline bool modulatorUsed (bool all, int mask, int k) noexcept { return all || (mask >> k & 1) != 0; }

// The LFOs' values of a quiet run (see GroupLanesCache::lfoRun).
template <bool all>
KEST_ALWAYS_INLINE void tickLfoRun (GroupLanesCache& cache, GroupModulatorLanes& out, int mask) noexcept
{
    --cache.lfoRun;
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
        if (modulatorUsed (all, mask, k))
            out.lfo[k] = tickQuietLfoLanes (cache.lfo[k]);
}

// The step stepCachedEnvelopeLanes takes on a level stretch, for the envelopes of a plateau run at once.
template <bool all>
KEST_ALWAYS_INLINE void stepEnvelopeRun (GroupLanesCache& cache, GroupModulatorLanes& out, int mask) noexcept
{
    --cache.envelopeRun;
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
        if (modulatorUsed (all, mask, k))
        {
            --cache.envelope[k].plateauSteps;
            out.envelope[k] = cache.envelopeRows[k];
        }
}

// The envelopes of a moving run, each on its level stretch or straight stage.
template <bool all>
KEST_ALWAYS_INLINE void stepEnvelopeMovingRun (GroupLanesCache& cache, GroupModulatorLanes& out, int mask) noexcept
{
    --cache.envelopeMovingRun;
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
    {
        if (! modulatorUsed (all, mask, k))
            continue;
        EnvelopeLanes& c = cache.envelope[k];
        if (c.plateau)
        {
            --c.plateauSteps;
            out.envelope[k] = c.plateauOutput;
        }
        else
        {
            out.envelope[k] = stepStraightEnvelopeLanes (c);
        }
    }
}

// stepGroupModulators when not both kinds are in a run.
template <bool all>
KEST_NEVER_INLINE void stepGroupModulatorsInTurn (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                                  const VoiceRenderOptions& options, GroupModulatorLanes& out, int lfoMask,
                                                  int envelopeMask) noexcept
{
    if (cache != nullptr && cache->lfoRun > 0)
    {
        tickLfoRun<all> (*cache, out, lfoMask);
    }
    else
    {
        KEST_UNROLL (4)
        for (int k = 0; k < 4; ++k)
            if (modulatorUsed (all, lfoMask, k))
                out.lfo[k] = tickGroupLfo (voices, cache, options, k);
        // All quiet past this sample: the following samples skip the checks.
        LfoLanes* const c = cache != nullptr ? cache->lfo : nullptr;
        bool quiet = c != nullptr;
        int run = 1 << 30;
        KEST_UNROLL (4)
        for (int k = 0; k < 4 && quiet; ++k)
            if (modulatorUsed (all, lfoMask, k))
            {
                quiet = c[k].loaded && c[k].quiet > 0;
                if (quiet)
                    run = c[k].quiet < run ? c[k].quiet : run;
            }
        if (quiet)
        {
            // The run's samples come off the counts now: a run cut short leaves them lower than they might be,
            // which only brings the next check sooner.
            cache->lfoRun = run;
            KEST_UNROLL (4)
            for (int k = 0; k < 4; ++k)
                if (modulatorUsed (all, lfoMask, k))
                {
                    c[k].quiet -= run;
                    c[k].run = &cache->lfoRun;
                    if (c[k].waveform == lfoSine)
                        primeNextSineLanes (c[k], c[k].phase01, c[k].phase23);
                }
        }
    }
    if (cache != nullptr && cache->envelopeRun > 0)
    {
        stepEnvelopeRun<all> (*cache, out, envelopeMask);
        return;
    }
    if (cache != nullptr && cache->envelopeMovingRun > 0)
    {
        stepEnvelopeMovingRun<all> (*cache, out, envelopeMask);
        return;
    }
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
        if (modulatorUsed (all, envelopeMask, k))
            out.envelope[k] = stepGroupEnvelope (voices, cache, options, k);
    if (cache != nullptr)
    {
        // All on level stretches that go on past this sample: the following samples run as one.
        EnvelopeLanes* const c = cache->envelope;
        bool plateau = true;
        int run = 1 << 30;
        KEST_UNROLL (4)
        for (int k = 0; k < 4 && plateau; ++k)
            if (modulatorUsed (all, envelopeMask, k))
            {
                plateau = c[k].loaded && c[k].plateauSteps > 0;
                if (plateau)
                    run = c[k].plateauSteps < run ? c[k].plateauSteps : run;
            }
        if (plateau)
        {
            cache->envelopeRun = run;
            KEST_UNROLL (4)
            for (int k = 0; k < 4; ++k)
                if (modulatorUsed (all, envelopeMask, k))
                {
                    cache->envelopeRows[k] = out.envelope[k];
                    c[k].run = &cache->envelopeRun;
                }
        }
        else
        {
            // Each on a level stretch or a straight stage that goes on past this sample: the following samples
            // run as one, with a test of the kind per envelope.
            int moving = 1 << 30;
            KEST_UNROLL (4)
            for (int k = 0; k < 4; ++k)
                if (modulatorUsed (all, envelopeMask, k))
                {
                    const int steps = ! c[k].loaded ? 0 : (c[k].plateau ? c[k].plateauSteps : c[k].straightSteps);
                    moving = steps < moving ? steps : moving;
                }
            if (moving > 0)
            {
                cache->envelopeMovingRun = moving;
                KEST_UNROLL (4)
                for (int k = 0; k < 4; ++k)
                    if (modulatorUsed (all, envelopeMask, k))
                    {
                        if (! c[k].plateau)
                            c[k].straightSteps -= moving;
                        c[k].run = &cache->envelopeMovingRun;
                    }
            }
        }
    }
}

// The LFOs and envelopes the group steps (every one in every lane with `all`; otherwise those in the masks, where
// no lane runs another per sample), for the four voices: the values go to `out`, one vector per modulator
// (storeGroupModulators hands them to the voices). Out of line, so that its vectors have the registers to
// themselves; the usual sample of held notes, both kinds in a run, needs no saved registers.
template <bool all>
KEST_NEVER_INLINE void stepGroupModulators (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                            const VoiceRenderOptions& options, GroupModulatorLanes& out, int lfoMask = 15,
                                            int envelopeMask = 15) noexcept
{
    if (cache == nullptr || cache->lfoRun <= 0)
    {
        stepGroupModulatorsInTurn<all> (voices, cache, options, out, lfoMask, envelopeMask);
        return;
    }
    if (cache->envelopeRun > 0)
    {
        tickLfoRun<all> (*cache, out, lfoMask);
        stepEnvelopeRun<all> (*cache, out, envelopeMask);
        return;
    }
    if (cache->envelopeMovingRun > 0)
    {
        tickLfoRun<all> (*cache, out, lfoMask);
        stepEnvelopeMovingRun<all> (*cache, out, envelopeMask);
        return;
    }
    stepGroupModulatorsInTurn<all> (voices, cache, options, out, lfoMask, envelopeMask);
}

// Samples until the first half of some lane's control step has more to do than count: the 16-sample tick of an
// envelope that runs at control rate. `pendingStarts` first halves are counted but not yet in the records.
inline int samplesUntilStartWork (Voice* const voices[voicesPerGroup], int pendingStarts) noexcept
{
    int until = 1 << 30;
    for (int l = 0; l < 4; ++l)
    {
        const Voice& v = *voices[l];
        bool ticking = false;
        for (int k = 0; k < numVoiceEnvelopes; ++k)
            ticking = ticking || (! v.envelopeAudioRate[k] && v.envelopes[k].running);
        if (! ticking)
            continue;
        const std::uint32_t counter = v.envelopeControlCounter + (std::uint32_t) pendingStarts;
        const int tick = 16 - (int) (counter & 15u);
        until = tick < until ? tick : until;
    }
    return until;
}

// One group's render through a call, a sample at a time. sampleFront takes a sample up to its filters on the
// four-lane path, or through them on the general path; the four-lane tail (the two filters, then finishSample)
// does the rest. The parts apart let a pair of groups (renderVoicePair) take one group's first filter, whose
// steps wait on one another for a long while, amid the other group's front.
enum SampleStage
{
    sampleStopped,     // nothing left to render in this call: no further samples
    sampleDone,        // rendered whole, nothing added to the outputs (no lane sounding)
    sampleLeanTail,    // the four-lane filters and what follows them to come
    sampleGeneralTail  // the sums of the lanes to add
};

class GroupRun
{
public:
    GroupRun (Voice* const groupVoices[voicesPerGroup], const WavetableBank& wavetables, float* left, float* right,
              const VoiceRenderOptions& renderOptions, GroupLanesCache* lanesCache, int standIns_) noexcept
        : bank (wavetables), outLeft (left), outRight (right), options (renderOptions), cache (lanesCache),
          standInMask (standIns_)
    {
        for (int l = 0; l < 4; ++l)
            voices[l] = groupVoices[l];
        for (int l = 0; l < 4; ++l)
            amps[l] = &voices[l]->ampEnvelope;
        // Which LFOs and envelopes all four voices run per sample: set by the routing, fixed through the call. A
        // voice's four flags are four bytes of 0 or 1: the voices' words ANDed hold 1 where all four are set.
        static_assert (numVoiceLfos == 4 && numVoiceEnvelopes == 4 && sizeof (bool) == 1, "four flags to a word");
        const auto flagsInAllLanes = [this] (const bool (Voice::*flags)[4]) noexcept {
            std::uint32_t all = ~0u;
            for (int l = 0; l < 4; ++l)
            {
                std::uint32_t word;
                std::memcpy (&word, voices[l]->*flags, sizeof word);
                all &= word;
            }
            return all;
        };
        lfoFlags = flagsInAllLanes (&Voice::lfoTickedPerVoice);
        envelopeFlags = flagsInAllLanes (&Voice::envelopeAudioRate);
        // The same modulators per sample in every lane (as one patch gives): the group steps them, and no control
        // step steps another per sample.
        flagsAgree = true;
        for (int l = 0; l < 4; ++l)
        {
            std::uint32_t lfoWord, envelopeWord;
            std::memcpy (&lfoWord, voices[l]->lfoTickedPerVoice, sizeof lfoWord);
            std::memcpy (&envelopeWord, voices[l]->envelopeAudioRate, sizeof envelopeWord);
            flagsAgree = flagsAgree && lfoWord == lfoFlags && envelopeWord == envelopeFlags;
        }
        std::memcpy (lfoInAllLanes, &lfoFlags, sizeof lfoFlags);
        std::memcpy (envelopeInAllLanes, &envelopeFlags, sizeof envelopeFlags);

        // What the filter and output stages of four sounding lanes read that stays put through the call: the
        // filters, which lanes run a cascade stage, series routing and pan ramps. Samples with a silent lane take
        // the general path below, and so does a group that holds one voice twice (its lanes step in turn there).
        bool distinctVoices = true;
        for (int l = 0; l < 4; ++l)
            for (int j = 0; j < l; ++j)
                distinctVoices = distinctVoices && voices[j] != voices[l];
        lean = options.simd && distinctVoices;
        leanCached = lean && cache != nullptr;
        alignas (16) std::int32_t seriesLanes[4];
        for (int l = 0; l < 4; ++l)
        {
            const Voice& v = *voices[l];
            for (int f = 0; f < numVoiceFilters; ++f)
            {
                laneFilters[f][l] = &voices[l]->filters[f];
                cascadeLane[f][l] = v.filterSettings[f].slope24 && filterModeHasSlopeSwitch (v.filterSettings[f].mode);
                anyCascade[f] = anyCascade[f] || cascadeLane[f][l];
            }
            rampedPan[l] = v.routing.panCount > 0;
            seriesLanes[l] = v.seriesRouting ? -1 : 0;
        }
        seriesMask = _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (seriesLanes)));
        standIns = laneMask (standInMask);
        // The volume modulation sums the volume slots alone: without one in any lane it stays 0 through the call.
        volumeModulated = voices[0]->routing.volumeCount > 0 || voices[1]->routing.volumeCount > 0
                                  || voices[2]->routing.volumeCount > 0 || voices[3]->routing.volumeCount > 0;
        allRamped = rampedPan[0] && rampedPan[1] && rampedPan[2] && rampedPan[3];
        anyRamped = rampedPan[0] || rampedPan[1] || rampedPan[2] || rampedPan[3];
        pan.loaded = false;
        // The four-lane path's filter dispatch, planned again after any of its filters took new parameters.
        // Two separate channels and no per-lane copies: each channel's four additions can run in a register.
        plainSums = outLeft != outRight;
        for (int l = 0; l < 4; ++l)
            plainSums = plainSums && options.laneLeft[l] == nullptr && options.laneRight[l] == nullptr;

        allLfosInAllLanes = lfoFlags == 0x01010101u;
        allEnvelopesInAllLanes = envelopeFlags == 0x01010101u;
        for (int k = 0; k < 4; ++k)
        {
            lfoUsedMask |= lfoInAllLanes[k] ? 1 << k : 0;
            envelopeUsedMask |= envelopeInAllLanes[k] ? 1 << k : 0;
        }

        // Only the steps below move or read the amplitude envelopes' levels within the call (a level that is not a
        // number, which a control step would step again, is never held).
        // A note's random value that its glide step no longer moves stays so through the call (its target and
        // glide only change between calls).
        for (int l = 0; l < 4; ++l)
        {
            const Voice& v = *voices[l];
            const float next = v.noteRandom + (v.freshNoteRandom - v.noteRandom) * v.noteRandomGlide;
            noteRandomMoves[l] = ! sameBits (next, v.noteRandom);
            anyNoteRandomMoves = anyNoteRandomMoves || noteRandomMoves[l];
        }
        // Each sample's lanes start cleared (the oscillator stage adds into them); eight vector stores do it.
        static_assert (sizeof (LaneSample) == 32, "a lane is two vectors");
        // Only the group steps (on samples with every voice running) load the LFO and envelope lane caches: once
        // flushed, they stay so until such a sample.
        // Every voice still sounding: only the control steps silence a voice within the call.
        allActive = voices[0]->active && voices[1]->active && voices[2]->active && voices[3]->active;
        // The group's LFO and envelope values of the sample; the four-lane control path hands them to the matrix
        // as they are and to the voices' records only where something reads those (pending until then).
        static_assert (sizeof (GroupModulatorLanes) == 8 * sizeof (__m128), "eight rows of four lanes");
        if (flagsAgree && ! (allLfosInAllLanes && allEnvelopesInAllLanes))
        {
            // Rows the group does not step hold what the control steps would leave: 0 for an envelope at control rate,
            // and for an LFO no lane ticks, the value it keeps.
            for (int k = 0; k < numVoiceEnvelopes; ++k)
                modulators.envelope[k] = _mm_setzero_ps();
            __m128 r0 = _mm_loadu_ps (voices[0]->lfoValue), r1 = _mm_loadu_ps (voices[1]->lfoValue), r2 = _mm_loadu_ps (voices[2]->lfoValue),
                   r3 = _mm_loadu_ps (voices[3]->lfoValue);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            modulators.lfo[0] = r0;
            modulators.lfo[1] = r1;
            modulators.lfo[2] = r2;
            modulators.lfo[3] = r3;
        }
        modulatorRows = reinterpret_cast<const float (*)[4]> (&modulators);
    }

    GroupRun (const GroupRun&) = delete;
    GroupRun& operator= (const GroupRun&) = delete;

    // Inline in each render loop, two copies in a pair's: measured faster than one copy out of line.
    KEST_ALWAYS_INLINE SampleStage sampleFront (int n) noexcept
    {
        if (! allActive)
        {
            bool anyActive = false;
            for (int l = 0; l < 4; ++l)
                anyActive = anyActive || voices[l]->active;
            // Inactive lanes only hold an idle amplitude envelope: nothing is left to render in this range.
            if (! anyActive)
                return sampleStopped;
        }

        bool anyAmpIdle = false;
        if (ampsSustained)
        {
            _mm_store_ps (ampLevels, _mm_loadu_ps (sustainedLevels));
        }
        else
        {
            int ampFacts = 0;
            if (! (heldAmps.loaded && stepHeldAmpSegmentLanes (heldAmps, ampLevels)))
            {
                flushAmpSegmentLanes (heldAmps);
                ampFacts = options.simd ? stepAmpEnvelopeLanes (amps, ampLevels) : stepAmpEnvelopeLanesScalar (amps, ampLevels);
                // Four lanes in one segment that none ended: the following steps keep the levels in vectors. Lanes
                // found in different segments are looked at again only some samples on.
                if (leanCached && ampFacts == 0 && --ampHoldCooldown <= 0 && ! loadAmpSegmentLanes (heldAmps, amps))
                    ampHoldCooldown = 32;
            }
            // A sustaining envelope's step sets its level to its target and keeps it sustaining: from here on
            // every step of the call leaves the four as they are (nothing else moves an amplitude envelope
            // within a call). The calls without the vector state step them all the same.
            ampsSustained = cache != nullptr && (ampFacts & ampLanesAllSustained) != 0;
            anyAmpIdle = (ampFacts & ampLanesAnyIdle) != 0;
            if (ampsSustained)
                for (int l = 0; l < 4; ++l)
                    sustainedLevels[l] = ampLevels[l];
        }

        bool lfoDone[numVoiceLfos] {};
        bool envelopeDone[numVoiceEnvelopes] {};
        const bool allRunning = allActive && (ampsSustained || ! anyAmpIdle);
        if (! allRunning && cache != nullptr && groupCachesMayHold)
        {
            // the control steps take over the records
            for (auto& c : cache->lfo)
                flushLfoLanes (c);
            for (auto& c : cache->envelope)
                flushEnvelopeLanes (c);
            groupCachesMayHold = false;
        }
        groupCachesMayHold = groupCachesMayHold || allRunning;
        static_assert (numVoiceLfos == 4 && numVoiceEnvelopes == 4, "one transpose each");
        // Every voice sounding and every LFO and envelope stepped here for all four.
        const bool groupStepsAll = allRunning && allLfosInAllLanes && allEnvelopesInAllLanes;
        // Every modulator run per sample in any lane stepped here for all four.
        const bool groupStepsUsed = allRunning && flagsAgree;
        if (groupStepsAll)
        {
            stepGroupModulators<true> (voices, cache, options, modulators);
            modulatorsPending = true;
            for (int k = 0; k < 4; ++k)
                lfoDone[k] = envelopeDone[k] = true;
        }
        else if (groupStepsUsed)
        {
            stepGroupModulators<false> (voices, cache, options, modulators, lfoUsedMask, envelopeUsedMask);
            modulatorsPending = true;
            std::memcpy (lfoDone, lfoInAllLanes, sizeof lfoDone);
            std::memcpy (envelopeDone, envelopeInAllLanes, sizeof envelopeDone);
        }
        else
        {
            storeModulators();
            if (allRunning)
            {
                stepModulatorsInAllLanes<GroupLfoKind> (voices, cache, options, lfoInAllLanes, lfoDone);
                // Envelopes all four voices run at audio rate step together; the step is the one the control
                // step would take (it depends on nothing else in that step).
                stepModulatorsInAllLanes<GroupEnvelopeKind> (voices, cache, options, envelopeInAllLanes, envelopeDone);
            }
        }

        stepPartner (3);
        for (int i = 0; i < 8; ++i)
            _mm_store_ps (reinterpret_cast<float*> (lanes) + 4 * i, _mm_setzero_ps());
        first = -1;
        bool allAlive = true;
        // With every lane sounding and levels that are numbers, no control step can silence its voice: what is
        // left of the first halves is the note random glide and counting, and the second halves only run when
        // some lane has more to do than count.
        const __m128 levels = _mm_load_ps (ampLevels);
        bool fourLaneControl = groupStepsUsed && lean && _mm_movemask_ps (_mm_cmpunord_ps (levels, levels)) == 0;
        if (! allEnvelopesInAllLanes)
        {
            // A first half with an envelope tick to take goes the way below that runs the first halves.
            if (fourLaneControl && untilStartWork == 0)
                untilStartWork = samplesUntilStartWork (voices, pending.starts);
            fourLaneControl = fourLaneControl && untilStartWork > 1;
            untilStartWork = fourLaneControl ? untilStartWork - 1 : 0;
        }
        if (fourLaneControl)
        {
            if (anyNoteRandomMoves)
                for (int l = 0; l < 4; ++l)
                    if (noteRandomMoves[l])
                    {
                        Voice& v = *voices[l];
                        v.noteRandom += (v.freshNoteRandom - v.noteRandom) * v.noteRandomGlide;
                    }
            ++pending.starts;
            if (modulationLanesReadRecords (modulationLanes))
                storeModulators();
            // The cached oscillator stage, the second halves and the pan ramps' ticks read the matrix's outputs in its
            // lanes: the records take them only where something else reads them (the other oscillator stages, other
            // paths).
            applyModulationLanes (modulationLanes, voices, n, modulatorRows, true);
            if (--untilControlWork == 0)
                untilControlWork = fourLaneControlWork (voices, lanes, pending, ticks, filtersSettled, filtersSet, modulationLanes,
                                                        modulatorRows);
            else
            {
                ++pending.finishes;
            }
            const std::uint32_t allFour = 0x01010101u;
            std::memcpy (alive, &allFour, sizeof allFour);
            first = 0;
        }
        else if (allRunning && lean)
        {
            storeModulators();
            flushPendingControlSteps (pending, voices);
            untilControlWork = 1;
            ticks.held = false;
            // Each voice's matrix reads only what its own control step moved before it, so the four run
            // together between the two halves of the control steps. Modulators the group did not step (control-rate
            // envelopes, LFOs not ticked in every lane) are stepped by the first halves.
            for (int l = 0; l < 4; ++l)
                alive[l] = groupStepsAll ? controlStepStart<true> (*voices[l], lanes[l], ampLevels[l], lfoDone, envelopeDone)
                                         : controlStepStart<false> (*voices[l], lanes[l], ampLevels[l], lfoDone, envelopeDone);
            if (alive[0] && alive[1] && alive[2] && alive[3])
                applyModulationLanes (modulationLanes, voices, n);
            else
            {
                flushModulationLanes (modulationLanes, voices);
                for (int l = 0; l < 4; ++l)
                    if (alive[l])
                        applyModulation (*voices[l], n);
            }
            for (int l = 0; l < 4; ++l)
                if (alive[l])
                    controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &filtersSet);
            // (a four-lane sample to follow takes the second halves' ticks from here)
            if (alive[0] && alive[1] && alive[2] && alive[3] && filtersSettled[0] && filtersSettled[1] && filtersSettled[2]
                && filtersSettled[3])
                untilControlWork = takeControlTickRings (ticks, voices);
            for (int l = 0; l < 4 && first < 0; ++l)
                first = alive[l] ? l : -1;
        }
        else if (groupStepsAll)
        {
            storeModulators();
            flushPendingControlSteps (pending, voices);
            untilControlWork = 1;
            ticks.held = false;
            for (int l = 0; l < 4; ++l)
                alive[l] = controlStep<true> (*voices[l], n, lanes[l], ampLevels[l], lfoDone, envelopeDone, &filtersSettled[l],
                                              &filtersSet);
            for (int l = 0; l < 4 && first < 0; ++l)
                first = alive[l] ? l : -1;
        }
        else
        {
            storeModulators();
            flushPendingControlSteps (pending, voices);
            untilControlWork = 1;
            ticks.held = false;
            flushModulationLanes (modulationLanes, voices);
            for (int l = 0; l < 4; ++l)
            {
                alive[l] = voices[l]->active
                        && controlStep (*voices[l], n, lanes[l], ampLevels[l], lfoDone, envelopeDone, &filtersSettled[l],
                                        &filtersSet);
                if (alive[l] && first < 0)
                    first = l;
            }
        }
        if (! fourLaneControl)
        {
            allAlive = alive[0] && alive[1] && alive[2] && alive[3];
            allActive = allActive && allAlive;
        }

        stepPartner (3);
        // Four sounding lanes with the vector state take the oscillator stage's vectors as they are.
        const bool busesInLanes = leanCached && allAlive;
        if (busesInLanes)
            renderOscillatorsWith<true, true, true> (voices, bank, lanes, alive, n, options, cache, &modulationLanes);
        else
        {
            storeModulationLaneOutputs (modulationLanes, voices);
            renderOscillators (voices, bank, lanes, alive, n, options, cache);
        }
        if (first < 0)
            return sampleDone;

        if (lean && allAlive)
        {
            // The general path below with every lane sounding, the per-lane sums in vectors.
            static_assert (offsetof (LaneSample, bus1) == 0 && offsetof (LaneSample, bus2) == 4, "the buses lead each lane");
            __m128 in1, bus2;
            if (busesInLanes)
            {
                in1 = cache->bus1;
                bus2 = cache->bus2;
            }
            else
            {
                const __m128 buses01 = _mm_unpacklo_ps (_mm_load_ps (&lanes[0].bus1), _mm_load_ps (&lanes[1].bus1));
                const __m128 buses23 = _mm_unpacklo_ps (_mm_load_ps (&lanes[2].bus1), _mm_load_ps (&lanes[3].bus1));
                in1 = _mm_movelh_ps (buses01, buses23);
                bus2 = _mm_movehl_ps (buses23, buses01);
                for (int l = 0; l < 4; ++l)
                    _mm_storeu_ps (voices[l]->oscillatorOutput, _mm_loadu_ps (lanes[l].oscillatorOutput));
            }
            leanStateHeld = true;
            if (filtersSet)
            {
                planFilterLanes (filterPlans[0], laneFilters[0]);
                planFilterLanes (filterPlans[1], laneFilters[1]);
                filtersSet = false;
            }
            leanIn1 = in1;
            leanBus2 = bus2;
            return sampleLeanTail;
        }

        if (leanStateHeld)
        {
            // the general path steps the records
            flushPanLanes (pan, voices, rampedPan);
            releaseFilterLanes (filterPlans[0]);
            releaseFilterLanes (filterPlans[1]);
            leanStateHeld = false;
        }
        float in1[4], out1[4], in2[4], out2[4];
        for (int l = 0; l < 4; ++l)
            in1[l] = lanes[l].bus1;
        runFilterLanes (voices, alive, first, 0, in1, out1);
        // (runFilterLanes reads the live lanes' inputs only)
        for (int l = 0; l < 4; ++l)
            if (alive[l])
                in2[l] = lanes[l].bus2 + (voices[l]->seriesRouting ? out1[l] : 0.0f);
        runFilterLanes (voices, alive, first, 1, in2, out2);

        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l])
                continue;
            Voice& v = *voices[l];
            const float* gains = v.panGains;
            if (v.routing.panCount > 0)
            {
                updatePanRamp (v);
                _mm_storeu_ps (v.panGainsRamped, _mm_add_ps (_mm_loadu_ps (v.panGainsRamped), _mm_loadu_ps (v.panGainSteps)));
                gains = v.panGainsRamped;
            }
            else
            {
                v.panRampCounter = 15;
                v.panRampPrimed = false;
            }

            const float f1L = v.seriesRouting ? 0.0f : out1[l] * gains[0];
            const float f1R = v.seriesRouting ? 0.0f : out1[l] * gains[2];
            const float f2L = out2[l] * gains[1];
            const float f2R = out2[l] * gains[3];
            const float volume = clampf (1.0f + v.modulation.volumeMod, 0.0f, 1.0f);
            const float left = (f2L + f1L) * lanes[l].ampLevel * volume;
            const float right = (f2R + f1R) * lanes[l].ampLevel * volume;
            generalLeft[l] = left;
            generalRight[l] = right;

            for (int i = 0; i < numOscillators; ++i)
                v.oscillatorOutput[i] = lanes[l].oscillatorOutput[i];
            v.filterOutput[0] = 0.5f * (f1L + f1R);
            v.filterOutput[1] = 0.5f * (f2L + f2R);
        }
        return sampleGeneralTail;
    }

    // The first filter of a four-lane tail.
    void leanFirstFilter() noexcept
    {
        const __m128 in1 = leanIn1;
        __m128 o1 = in1;
        if (! processPlannedFilterLanes (filterPlans[0], o1))
            o1 = filterLanesOneByOne (voices, 0, o1);
        if (anyCascade[0])
            o1 = cascadeLanesOneByOne (voices, cascadeLane[0], 0, o1);
        leanOut1 = o1;
    }

    // The first filter of a four-lane tail as a diode ladder in flight, taken a few stages at a time within the
    // other group's front (see interleave); or whole here, where it is some other filter.
    void beginLeanFirstFilter() noexcept
    {
        if (! beginDiodeLanes (flight, filterPlans[0], leanIn1))
            leanFirstFilter();
    }

    // The first filter begun so, in flight (null: taken whole).
    DiodeLanesInFlight* firstFilterInFlight() noexcept { return flight.plan != nullptr ? &flight : nullptr; }

    // Ends the first filter begun so.
    void completeLeanFirstFilter() noexcept
    {
        if (flight.plan == nullptr)
            return;
        __m128 o1 = finishDiodeLanes (flight);
        if (anyCascade[0])
            o1 = cascadeLanesOneByOne (voices, cascadeLane[0], 0, o1);
        leanOut1 = o1;
    }

    // The other group's first filter in flight, stepped within the samples' fronts from here on (null: none).
    void interleave (DiodeLanesInFlight* other) noexcept
    {
        partner = other;
        if (cache != nullptr)
            cache->partnerFlight = other;
    }

    // The second, after the first.
    void leanSecondFilter() noexcept
    {
        __m128 o2 = _mm_add_ps (leanBus2, _mm_and_ps (seriesMask, leanOut1));
        if (! processPlannedFilterLanes (filterPlans[1], o2))
            o2 = filterLanesOneByOne (voices, 1, o2);
        if (anyCascade[1])
            o2 = cascadeLanesOneByOne (voices, cascadeLane[1], 1, o2);
        leanOut2 = o2;
    }

    // The rest of a sample that sampleFront left at `stage`: for a four-lane tail, the end of its first filter
    // (begun by leanFirstFilter or beginLeanFirstFilter), the second filter, pan and sums.
    void finishSample (SampleStage stage, int n) noexcept
    {
        if (stage == sampleLeanTail)
        {
            completeLeanFirstFilter();
            leanSecondFilter();
            finishLean (n);
        }
        else if (stage == sampleGeneralTail)
            addGeneralSums (n);
    }

    // What the call leaves in the records.
    void finish() noexcept
    {
        storeModulators();
        flushPendingControlSteps (pending, voices);
        flushModulationLanes (modulationLanes, voices);
        flushPanLanes (pan, voices, rampedPan);
        flushAmpSegmentLanes (heldAmps);
        releaseFilterLanes (filterPlans[0]);
        releaseFilterLanes (filterPlans[1]);
    }

private:
    // Stages of the other group's first filter in flight, at three places in a sample's front (3 after the
    // modulators' step, 3 before the oscillators, 2 amid them): each few stages have the work up to the next
    // place to overlap with. (The first place comes after the modulators rather than straight after the amplitude
    // envelopes: the first group's input comes late from its oscillators, and its stages would wait on it there.)
    void stepPartner (int stages) noexcept
    {
        if (partner != nullptr)
            stepDiodeLanes (*partner, stages);
    }

    void storeModulators() noexcept
    {
        if (modulatorsPending)
            storeGroupModulators (voices, modulators);
        modulatorsPending = false;
    }

    void finishLean (int n) noexcept
    {
        const __m128 o1 = leanOut1, o2 = leanOut2;
        // Rows: filter 1 left, filter 2 left, filter 1 right, filter 2 right.
        __m128 gainRows[4];
        stepPanLanes (pan, voices, rampedPan, allRamped, anyRamped, modulationLanes, gainRows);
        const __m128 g0 = gainRows[0], g1 = gainRows[1], g2 = gainRows[2], g3 = gainRows[3];
        const __m128 f1L = _mm_andnot_ps (seriesMask, _mm_mul_ps (o1, g0));
        const __m128 f1R = _mm_andnot_ps (seriesMask, _mm_mul_ps (o1, g2));
        const __m128 f2L = _mm_mul_ps (o2, g1);
        const __m128 f2R = _mm_mul_ps (o2, g3);
        // The control steps leave each lane's level in ampLevels.
        const __m128 amp = _mm_load_ps (ampLevels);
        __m128 leftLanes = _mm_mul_ps (_mm_add_ps (f2L, f1L), amp);
        __m128 rightLanes = _mm_mul_ps (_mm_add_ps (f2R, f1R), amp);
        // Without a volume slot the volume is clampf (1 + 0, 0, 1): a product by 1 changes no bit of a sum.
        if (volumeModulated)
        {
            const __m128 x = _mm_add_ps (_mm_set1_ps (1.0f),
                                         modulationLanes.loaded
                                             ? modulationLaneVolumeMod (modulationLanes)
                                             : _mm_setr_ps (voices[0]->modulation.volumeMod, voices[1]->modulation.volumeMod,
                                                            voices[2]->modulation.volumeMod, voices[3]->modulation.volumeMod));
            // clampf to [0, 1], NaN to 0
            const __m128 above = _mm_cmpgt_ps (x, _mm_set1_ps (1.0f));
            const __m128 volume = _mm_and_ps (_mm_cmpge_ps (x, _mm_setzero_ps()),
                                              blendLanes (above, _mm_set1_ps (1.0f), x));
            leftLanes = _mm_mul_ps (leftLanes, volume);
            rightLanes = _mm_mul_ps (rightLanes, volume);
        }
        if (standInMask != 0)
        {
            // A stand-in adds -0, which leaves every sum as it is.
            leftLanes = _mm_or_ps (_mm_andnot_ps (standIns, leftLanes), _mm_and_ps (standIns, _mm_set1_ps (-0.0f)));
            rightLanes = _mm_or_ps (_mm_andnot_ps (standIns, rightLanes), _mm_and_ps (standIns, _mm_set1_ps (-0.0f)));
        }
        if (plainSums)
        {
            // Both channels' sums side by side, each adding lane 0 to 3 in turn.
            const __m128 pairs01 = _mm_unpacklo_ps (leftLanes, rightLanes), pairs23 = _mm_unpackhi_ps (leftLanes, rightLanes);
            __m128 sums = _mm_unpacklo_ps (_mm_load_ss (outLeft + n), _mm_load_ss (outRight + n));
            sums = _mm_add_ps (sums, pairs01);
            sums = _mm_add_ps (sums, _mm_movehl_ps (pairs01, pairs01));
            sums = _mm_add_ps (sums, pairs23);
            sums = _mm_add_ps (sums, _mm_movehl_ps (pairs23, pairs23));
            _mm_store_ss (outLeft + n, sums);
            _mm_store_ss (outRight + n, _mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        else
        {
            alignas (16) float left[4], right[4];
            _mm_store_ps (left, leftLanes);
            _mm_store_ps (right, rightLanes);
            for (int l = 0; l < 4; ++l)
            {
                if ((standInMask >> l & 1) != 0)
                    continue;
                outLeft[n] += left[l];
                outRight[n] += right[l];
                if (options.laneLeft[l] != nullptr)
                    options.laneLeft[l][n] += left[l];
                if (options.laneRight[l] != nullptr)
                    options.laneRight[l][n] += right[l];
            }
        }
        const __m128 half = _mm_set1_ps (0.5f);
        const __m128 fo1 = _mm_mul_ps (half, _mm_add_ps (f1L, f1R));
        const __m128 fo2 = _mm_mul_ps (half, _mm_add_ps (f2L, f2R));
        const __m128 fo01 = _mm_unpacklo_ps (fo1, fo2), fo23 = _mm_unpackhi_ps (fo1, fo2);
        static_assert (numVoiceFilters == 2 && numOscillators == 4, "two filter outputs, four oscillator outputs");
        _mm_storel_pi (reinterpret_cast<__m64*> (voices[0]->filterOutput), fo01);
        _mm_storeh_pi (reinterpret_cast<__m64*> (voices[1]->filterOutput), fo01);
        _mm_storel_pi (reinterpret_cast<__m64*> (voices[2]->filterOutput), fo23);
        _mm_storeh_pi (reinterpret_cast<__m64*> (voices[3]->filterOutput), fo23);
    }

    void addGeneralSums (int n) noexcept
    {
        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l] || (standInMask >> l & 1) != 0)
                continue;
            outLeft[n] += generalLeft[l];
            outRight[n] += generalRight[l];
            if (options.laneLeft[l] != nullptr)
                options.laneLeft[l][n] += generalLeft[l];
            if (options.laneRight[l] != nullptr)
                options.laneRight[l][n] += generalRight[l];
        }
    }

    Voice* voices[voicesPerGroup];
    const WavetableBank& bank;
    float* const outLeft;
    float* const outRight;
    const VoiceRenderOptions& options;
    GroupLanesCache* const cache;
    const int standInMask;

    AmpEnvelope* amps[4];
    std::uint32_t lfoFlags, envelopeFlags;
    bool flagsAgree;
    bool lfoInAllLanes[numVoiceLfos], envelopeInAllLanes[numVoiceEnvelopes];
    bool lean, leanCached;
    MultimodeFilter* laneFilters[numVoiceFilters][4];
    bool cascadeLane[numVoiceFilters][4], anyCascade[numVoiceFilters] {};
    bool rampedPan[4];
    __m128 seriesMask, standIns;
    bool volumeModulated, allRamped, anyRamped;
    PanLanes pan;
    // The four-lane path's filter dispatch, planned again after any of its filters took new parameters.
    FilterLanesPlan filterPlans[numVoiceFilters];
    bool filtersSet = true;
    bool leanStateHeld = false; // the pan ramps or the filters' state may be held by the four-lane path
    bool filtersSettled[4] {};
    bool plainSums;
    bool allLfosInAllLanes, allEnvelopesInAllLanes;
    int lfoUsedMask = 0, envelopeUsedMask = 0;
    bool ampsSustained = false;
    float sustainedLevels[4] {};
    // Only the steps below move or read the amplitude envelopes' levels within the call (a level that is not a
    // number, which a control step would step again, is never held).
    AmpSegmentLanes heldAmps;
    int ampHoldCooldown = 0;
    ModulationLanes modulationLanes;
    bool noteRandomMoves[4];
    bool anyNoteRandomMoves = false;
    PendingControlSteps pending;
    int untilControlWork = 1;
    ControlTickRings ticks;
    int untilStartWork = 0; // 0: to be counted (see samplesUntilStartWork)
    // Each sample's lanes start cleared (the oscillator stage adds into them); eight vector stores do it.
    alignas (16) LaneSample lanes[4];
    bool groupCachesMayHold = true;
    bool allActive;
    GroupModulatorLanes modulators;
    const float (*modulatorRows)[4];
    bool modulatorsPending = false;

    // What a sample's front hands to its tail.
    alignas (16) float ampLevels[4];
    bool alive[4];
    int first;
    __m128 leanIn1, leanBus2, leanOut1, leanOut2;
    float generalLeft[4], generalRight[4];
    DiodeLanesInFlight flight;
    DiodeLanesInFlight* partner = nullptr;
};

void renderGroupSamples (Voice* const voices[voicesPerGroup], const WavetableBank& bank, float* outLeft, float* outRight,
                         int sampleCount, const VoiceRenderOptions& options, GroupLanesCache* cache, int standInMask) noexcept
{
    GroupRun run (voices, bank, outLeft, outRight, options, cache, standInMask);
    for (int n = 0; n < sampleCount; ++n)
    {
        const SampleStage stage = run.sampleFront (n);
        if (stage == sampleStopped)
            break;
        if (stage == sampleLeanTail)
            run.leanFirstFilter();
        run.finishSample (stage, n);
    }
    run.finish();
}

// What a cached group call sets up around its samples: stand-ins of the first sounding voice in lanes without
// one (their output discarded; four sounding lanes take the vector paths throughout, which lanes one by one
// cannot), and the vector state, written back to the records by flush.
struct CachedGroupCall
{
    Voice* lanes[voicesPerGroup];
    int standInMask = 0;
    GroupLanesCache cache;

    CachedGroupCall (Voice* const voices[voicesPerGroup], const VoiceRenderOptions& options) noexcept
        : lanes { voices[0], voices[1], voices[2], voices[3] }
    {
        if (options.standIns != nullptr)
        {
            int first = -1;
            for (int l = 0; l < voicesPerGroup && first < 0; ++l)
                first = voices[l]->active ? l : -1;
            int used = 0;
            for (int l = 0; l < voicesPerGroup && first >= 0; ++l)
                if (! voices[l]->active && copyVoiceForStandIn (options.standIns[used], *voices[first]))
                {
                    lanes[l] = &options.standIns[used++];
                    standInMask |= 1 << l;
                }
        }
        for (auto& row : cache.sub)
            for (auto& e : row)
            {
                e.loaded = false;
                e.cooldown = 0;
            }
        for (auto& c : cache.lfo)
            c.loaded = c.unsuitable = false;
        for (auto& c : cache.stage)
            c.loaded = false;
        for (auto& c : cache.input)
            c.loaded = c.unsuitable = false;
        bool retriggers = false;
        for (int l = 0; l < 4; ++l)
            retriggers = retriggers || lanes[l]->routing.retriggerCount > 0;
        for (auto& c : cache.envelope)
        {
            c.loaded = false;
            c.unsuitable = retriggers;
        }
        cache.planAliveMask = -1;
    }

    CachedGroupCall (const CachedGroupCall&) = delete;
    CachedGroupCall& operator= (const CachedGroupCall&) = delete;

    void flush() noexcept
    {
        for (auto& row : cache.sub)
            for (auto& e : row)
                flushSubVoiceLanes (e);
        for (auto& c : cache.lfo)
            flushLfoLanes (c);
        for (auto& c : cache.envelope)
            flushEnvelopeLanes (c);
        for (int i = 0; i < numOscillators; ++i)
        {
            flushInputStageLanes (cache.input[i], i);
            flushOutputStageLanes (cache.stage[i], i);
        }
    }
};

// Loading and writing back the vector state costs about what a few samples save: very short calls (a block cut
// at events) step the records directly.
bool takesCachedCall (int sampleCount, const VoiceRenderOptions& options) noexcept
{
    return options.simd && sampleCount >= minimumCachedSamples;
}
} // namespace

void renderVoices (Voice* const voices[voicesPerGroup], const WavetableBank& bank, float* outLeft, float* outRight,
                   int sampleCount, const VoiceRenderOptions& options) noexcept
{
    if (sampleCount < 1)
        return;
    if (! takesCachedCall (sampleCount, options))
    {
        renderGroupSamples (voices, bank, outLeft, outRight, sampleCount, options, nullptr, 0);
        return;
    }
    CachedGroupCall call (voices, options);
    renderGroupSamples (call.lanes, bank, outLeft, outRight, sampleCount, options, &call.cache, call.standInMask);
    call.flush();
}

void exp2LanesOf (const float x[4], float out[4]) noexcept
{
    _mm_storeu_ps (out, exp2Lanes (_mm_loadu_ps (x)));
}

void renderVoicePair (Voice* const first[voicesPerGroup], Voice* const second[voicesPerGroup], const WavetableBank& bank,
                      float* outLeft, float* outRight, int sampleCount, const VoiceRenderOptions& firstOptions,
                      const VoiceRenderOptions& secondOptions) noexcept
{
    if (sampleCount < 1)
        return;
    // One array of stand-ins serves one group at a time.
    bool firstNeedsStandIns = false;
    for (int l = 0; l < voicesPerGroup; ++l)
        firstNeedsStandIns = firstNeedsStandIns || ! first[l]->active;
    const bool standInsShared = firstOptions.standIns != nullptr && firstOptions.standIns == secondOptions.standIns && firstNeedsStandIns;
    if (! takesCachedCall (sampleCount, firstOptions) || ! takesCachedCall (sampleCount, secondOptions) || standInsShared)
    {
        renderVoices (first, bank, outLeft, outRight, sampleCount, firstOptions);
        renderVoices (second, bank, outLeft, outRight, sampleCount, secondOptions);
        return;
    }
    CachedGroupCall a (first, firstOptions), b (second, secondOptions);
    GroupRun runA (a.lanes, bank, outLeft, outRight, firstOptions, &a.cache, a.standInMask);
    GroupRun runB (b.lanes, bank, outLeft, outRight, secondOptions, &b.cache, b.standInMask);
    // Each group's first filter (where a diode ladder: its stages wait on one another for a long while) runs in
    // flight within the other group's front, so that it overlaps with work that does not wait on it: the first
    // group's within the second's front of the same sample, the second's within the first's front of the next.
    // The tails follow, the first group's sums into each sample before the second's, as when the groups render
    // one after the other.
    bool aRuns = true, bRuns = true;
    int bPending = -1; // a sample whose four-lane tail the second group has still to take
    const auto finishPendingB = [&] {
        if (bPending < 0)
            return;
        runB.finishSample (sampleLeanTail, bPending);
        bPending = -1;
    };
    for (int n = 0; n < sampleCount && (aRuns || bRuns); ++n)
    {
        runA.interleave (bPending >= 0 ? runB.firstFilterInFlight() : nullptr);
        const SampleStage stageA = aRuns ? runA.sampleFront (n) : sampleStopped;
        aRuns = stageA != sampleStopped;
        finishPendingB();
        if (stageA == sampleLeanTail)
            runA.beginLeanFirstFilter();
        runB.interleave (stageA == sampleLeanTail ? runA.firstFilterInFlight() : nullptr);
        const SampleStage stageB = bRuns ? runB.sampleFront (n) : sampleStopped;
        bRuns = stageB != sampleStopped;
        runA.finishSample (stageA, n);
        if (stageB == sampleLeanTail)
        {
            runB.beginLeanFirstFilter();
            bPending = n;
        }
        else
            runB.finishSample (stageB, n);
    }
    finishPendingB();
    runA.finish();
    a.flush();
    runB.finish();
    b.flush();
}
} // namespace kest
