#pragma once

#include "dsp/voice/stages/lane_math.h"

// The table reads of one unison sub-voice index of one oscillator for four lanes: the unison plan (glide, mip
// choice, crossfade), the row reads and the settled and direct steps. oscillator_reads.cpp builds the public lane
// functions on them; the oscillator stage inlines them into its per-sample steps.
// Settled: no lane glides or crossfades and each moved pitch stays inside its cached mip range, so a step is a
// read at the current level and a phase add. Direct read: the settled step with no pitch or phase moved at all.
namespace kest
{
namespace
{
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

inline SimdLanes readLanes (const Wavetable& table, const int mipLevels[4], SimdLanes phases) noexcept
{
    const SimdLanes x = phases * SimdLanes (2048.0f);
    const SimdInts i = truncateLanes (x);
    const SimdLanes frac = x - toLanes (i);
    alignas (16) std::int32_t index[4];
    i.storeAligned (index);
    alignas (16) float a[4], b[4];
    for (int l = 0; l < 4; ++l)
    {
        const float* t = table.tables[(size_t) clampMip (mipLevels[l])].data();
        a[l] = t[index[l] & 2047];
        b[l] = t[(index[l] + 1) & 2047];
    }
    const SimdLanes va = SimdLanes::loadAligned (a);
    return va + (SimdLanes::loadAligned (b) - va) * frac;
}

// Interpolated reads of four table rows (already clamped mip levels). A sample and its neighbour share one
// 64-bit load; at the last sample the neighbour is the row's guard, a copy of its first.
inline SimdLanes readRows (const float* const rows[4], SimdLanes phases) noexcept
{
    static_assert (wavetableRowSize == wavetableSize + 1, "the last sample's neighbour is the guard after it");
    const SimdLanes x = phases * SimdLanes (2048.0f);
    const SimdInts i = truncateLanes (x);
    const SimdLanes frac = x - toLanes (i);
    const SimdInts wrapped = i & SimdInts (2047);
    alignas (16) std::uint32_t index[4]; // unsigned: no sign extension on the way to an address
    storeIntsAligned (wrapped, index);
    // Lanes 0 and 1 in one vector (a0 b0 a1 b1), lanes 2 and 3 in the other.
    const SimdLanes p01 = loadTwoPairs (rows[0] + index[0], rows[1] + index[1]);
    const SimdLanes p23 = loadTwoPairs (rows[2] + index[2], rows[3] + index[3]);
    const SimdLanes a = pickLanes<0, 2, 0, 2> (p01, p23);
    const SimdLanes b = pickLanes<1, 3, 1, 3> (p01, p23);
    return a + (b - a) * frac;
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
inline SimdLanes readLevels (const float* base, SimdInts levelOffsets, SimdLanes phases, SimdLanes tableScale = SimdLanes (2048.0f)) noexcept
{
    const SimdLanes x = phases * tableScale;
    const SimdInts i = truncateLanes (x);
    SimdLanes frac = x - toLanes (i);
    // The fraction taken here: left to itself, GCC keeps x and the converted index apart until the interpolation
    // and spills one of them to the stack for each read of a many-table step.
#if defined(__GNUC__) || defined(__clang__)
    asm ("" : "+x" (frac.v));
#endif
    const SimdInts wrapped = UnitPhases ? i : i & SimdInts (2047);
    const SimdInts at = levelOffsets + wrapped;
    // One store and four loads: fewer micro-operations than extracting the lanes, which the compiler would
    // otherwise turn them into.
    alignas (16) std::uint32_t index[4];
    storeIntsAligned (at, index);
    keepInMemory (index);
    const SimdLanes p01 = loadTwoPairs (base + index[0], base + index[1]);
    const SimdLanes p23 = loadTwoPairs (base + index[2], base + index[3]);
    const SimdLanes a = pickLanes<0, 2, 0, 2> (p01, p23);
    const SimdLanes b = pickLanes<1, 3, 1, 3> (p01, p23);
    return a + (b - a) * frac;
}

// The end of a unison step in the live lanes: the phase one increment on at the lane's pitch ratio (phase: the
// phases the step read from), and a crossfade between mip levels one step further. Dead lanes keep their state.
KEST_ALWAYS_INLINE void advanceUnisonLanes (UnisonVoice* const unison[4], SimdLanes phase, SimdLanes ratio, const bool alive[4]) noexcept
{
    const SimdLanes increment = KEST_FIELD_LANES (unison, increment);
    alignas (16) float next[4];
    wrapLanes (phase + ratio * increment).storeAligned (next);
    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        UnisonVoice& u = *unison[l];
        u.phase = next[l];
        u.mipCrossfade = minf (1.0f, u.mipCrossfade + u.mipCrossfadeStep);
    }
}

// The settled case of renderUnisonLanes: no lane glides or crossfades, and every live pitch-moved lane's
// frequency stays inside its cached mip range at its current level. Decides without touching any state;
// returns false (nothing changed) when a lane needs the full plan. dynamic[l] is changed[l] || ratio != 1.
// Lanes is SimdLanes, or the register it holds for a caller that keeps registers.
template <class Lanes>
inline bool settledUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float ratios[4], SimdLanes ratio,
                                SimdLanes offset, const bool dynamic[4], const bool alive[4], Lanes& result) noexcept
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
    const SimdLanes phase = KEST_FIELD_LANES (unison, phase);
    result = readRows (rows, wrapLanes (phase + offset));

    advanceUnisonLanes (unison, phase, ratio, alive);
    return true;
}

inline SimdLanes directLanes (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4]) noexcept
{
    const float* const rows[4] { table.tables[(size_t) clampMip (unison[0]->mipTarget)].data(),
                                 table.tables[(size_t) clampMip (unison[1]->mipTarget)].data(),
                                 table.tables[(size_t) clampMip (unison[2]->mipTarget)].data(),
                                 table.tables[(size_t) clampMip (unison[3]->mipTarget)].data() };
    const SimdLanes phase = KEST_FIELD_LANES (unison, phase);
    const SimdLanes result = readRows (rows, phase);
    const SimdLanes increment = KEST_FIELD_LANES (unison, increment);
    alignas (16) float next[4];
    wrapLanes (phase + increment).storeAligned (next);
    for (int l = 0; l < 4; ++l)
        if (alive[l])
            unison[l]->phase = next[l];
    return result;
}

void renderPlannedUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                               const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept
{
    const UnisonPlan plan = planUnisonLanes (unison, table, ratios, changed, alive);
    const SimdLanes phase = KEST_FIELD_LANES (unison, phase);
    const SimdLanes readPhase = wrapLanes (phase + SimdLanes::load (phaseOffsets));
    SimdLanes result = readLanes (table, plan.mip, readPhase);
    if (plan.anyCrossfade)
    {
        const SimdLanes previous = readLanes (table, plan.previousMip, readPhase);
        const SimdLanes weight = SimdLanes::load (plan.weight);
        const SimdLanes blended = previous + (result - previous) * weight;
        result = select (lessThan (weight, SimdLanes (1.0f)), blended, result);
    }
    result.store (out);

    advanceUnisonLanes (unison, phase, SimdLanes::load (ratios), alive);
}
} // namespace
} // namespace kest
