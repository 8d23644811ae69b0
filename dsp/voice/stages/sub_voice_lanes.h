#pragma once

#include "dsp/voice/stages/modulator_lanes.h"
#include "dsp/voice/stages/oscillator_reads.h"
#include "dsp/voice/stages/stage_lanes.h"

// The sub-voices' vector copies (SubVoiceLanes): loading them from the records and flushing their phases back, the
// settled step on the copies, and the unsettled step, which takes a copy where it can and the records elsewhere.
// Settled oscillator: every sub-voice steps on its vector copy and passes the cached mip range test in the live lanes.
// Forward: settled in all four lanes with phases that stay in [+0, 1), so steps need neither wrap correction nor test.
namespace kest
{
namespace
{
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
    const float* const timing[4] { &u[0]->phase, &u[1]->phase, &u[2]->phase, &u[3]->phase };
    SimdLanes r[4];
    loadFields (timing, r);
    e.phase = r[0];
    e.sampleRate = r[1];
    e.increment = r[2];
    // mipTarget, mipCurrent, mipPrevious and mipCrossfade
    const float* const mips[4] { reinterpret_cast<const float*> (&u[0]->mipTarget), reinterpret_cast<const float*> (&u[1]->mipTarget),
                                 reinterpret_cast<const float*> (&u[2]->mipTarget), reinterpret_cast<const float*> (&u[3]->mipTarget) };
    SimdLanes m[4];
    loadFields (mips, m);
    const SimdInts current = lanesAsBits (m[1]);
    const SimdInts zero (0);
    // Both levels clamped as clampMip does, in 16-bit lanes (the saturating pack keeps a level outside the range
    // on its side of it), and turned into row offsets there: a level's offset is its number times the row size,
    // 2^11 + 1, below 2^15 for every level.
    static_assert (wavetableRowSize == (1 << 11) + 1 && wavetableRowSize * (wavetableLevels - 1) < 32768,
                   "a level's offset is its number shifted by 11, plus the number, and fits 15 bits");
    SimdInts levelTarget, levelCurrent;
    clampedRowOffsets<11> (lanesAsBits (m[0]), current, wavetableLevels - 1, levelTarget, levelCurrent);
    e.levelTarget = levelTarget;
    e.levelCurrent = levelCurrent;
    // mipCrossfadeStep with the word that holds gliding (first byte) and noise (second byte); 64-bit loads that
    // need no 8-byte alignment.
    const SimdLanes p0 = loadTwo (&u[0]->mipCrossfadeStep), p1 = loadTwo (&u[1]->mipCrossfadeStep), p2 = loadTwo (&u[2]->mipCrossfadeStep),
                    p3 = loadTwo (&u[3]->mipCrossfadeStep);
    const SimdLanes step = gatherField<0> (p0, p1, p2, p3);
    const SimdInts flags = lanesAsBits (gatherField<1> (p0, p1, p2, p3));
    // A crossfade of exactly 1 with a non-negative step stays 1 under min (1, x + step).
    const SimdMask steady = equalTo (flags & SimdInts (0xff), zero) & (equalTo (m[3], SimdLanes (1.0f)) & greaterEqual (step, SimdLanes (0.0f)));
    e.steadyMask = laneBits (steady);
    e.noiseMask = laneBits (equalTo (flags & SimdInts (0xff00), zero)) ^ 15;
    // mipCacheLow, mipCacheHigh and mipCacheLevel; then the rates, two lanes at a time
    const float* const caches[4] { &u[0]->mipCacheLow, &u[1]->mipCacheLow, &u[2]->mipCacheLow, &u[3]->mipCacheLow };
    SimdLanes c[4];
    loadFields (caches, c);
    e.cacheLow = c[0];
    e.cacheHigh = c[1];
    const DoublePair rate (table.sampleRate);
    const int rateMask = equalBits (DoublePair::set (u[0]->mipCacheRate, u[1]->mipCacheRate), rate)
                       | equalBits (DoublePair::set (u[2]->mipCacheRate, u[3]->mipCacheRate), rate) << 2;
    e.cacheMask = rateMask & laneBits (equalTo (lanesAsBits (c[2]), current));
    e.loaded = true;
}

void flushSubVoiceLanes (SubVoiceLanes& e) noexcept
{
    if (! e.loaded)
        return;
    alignas (16) float phase[4];
    SimdLanes (e.phase).storeAligned (phase);
    if (e.recordMask == 15)
        for (int l = 0; l < 4; ++l)
            e.record[l]->phase = phase[l];
    else
        for (int l = 0; l < 4; ++l)
            if ((e.recordMask >> l & 1) != 0)
                e.record[l]->phase = phase[l];
    e.loaded = false;
}

// The settled step (see settledUnisonLanes; directRead: the direct read of renderDirectLanes) on the vector
// copy; returns false, changing nothing, when a live lane needs its record.
inline bool cachedSubVoiceLanes (SubVoiceLanes& e, const float* base, int aliveMask, SimdMask aliveLanes, int checkMask,
                                 int dynamicMask, bool directRead, SimdLanes ratio, SimdLanes offset, SimdLanes& result) noexcept
{
    if ((aliveMask & ~e.steadyMask) != 0)
        return false;
    if (checkMask != 0)
    {
        const SimdLanes frequency = ratio * e.increment * e.sampleRate;
        const int inside = laneBits (greaterThan (frequency, e.cacheLow) & lessThan (frequency, e.cacheHigh));
        if ((checkMask & ~(inside & e.cacheMask)) != 0)
            return false;
    }
    // Pitch-moved lanes read the current level, the others the target; usually all lanes agree.
    SimdInts levels = e.levelTarget;
    if (dynamicMask == 15)
        levels = e.levelCurrent;
    else if (dynamicMask != 0)
    {
        levels = select (laneMask (dynamicMask), e.levelCurrent, e.levelTarget);
    }
    const SimdLanes phase = e.phase;
    result = readLevels (base, levels, directRead ? phase : wrapLanes (phase + offset));
    const SimdLanes next = wrapLanes (phase + ratio * e.increment);
    e.phase = select (aliveLanes, next, phase);
    return true;
}

// The lanes in which every sub-voice's frequency at these ratios lies inside its cached mip range.
inline int mipRangeLanes (const SubVoiceLanes* const sub, int count, SimdLanes ratio) noexcept
{
    int lanes = 15;
    for (int k = 0; k < count; ++k)
    {
        const SubVoiceLanes& e = sub[k];
        const SimdLanes frequency = ratio * e.increment * e.sampleRate;
        lanes &= e.cacheMask & laneBits (greaterThan (frequency, e.cacheLow) & lessThan (frequency, e.cacheHigh));
    }
    return lanes;
}

// The ratio ranges of a settled oscillator: a little inside the limits the cached ranges give, and kept only
// in lanes where both ends pass the exact test (mipRangeLanes at each end, both taken in one pass).
inline void setPassRange (GroupLanesCache& cache, int i, int count, int aliveMask) noexcept
{
    const SubVoiceLanes* const sub = cache.sub[i];
    const SimdLanes zero (0.0f), one (1.0f);
    const SimdLanes infinity (std::numeric_limits<float>::infinity());
    SimdLanes low = zero, high = infinity;
    for (int k = 0; k < count; ++k)
    {
        const SubVoiceLanes& e = sub[k];
        const SimdLanes increment = e.increment;
        const SimdLanes frequency = increment * e.sampleRate;
        low = maxOf (low, SimdLanes (e.cacheLow) / frequency * SimdLanes (1.0f + 1.0e-5f));
        high = minOf (high, SimdLanes (e.cacheHigh) / frequency * SimdLanes (1.0f - 1.0e-5f));
    }
    // Per lane: both ends inside every sub-voice's range; and the forward conditions of every sub-voice, with the
    // step at the highest ratio that passes taken for both outcomes of the test: below 1 at `high` where it
    // passes, and at the -infinity that marks a lane where it fails (below 1 just for increments above 0).
    int inside = 15;
    SimdMask forwardValid = asMask (SimdInts (-1)), forwardInvalid = forwardValid;
    for (int k = 0; k < count; ++k)
    {
        const SubVoiceLanes& e = sub[k];
        const SimdLanes increment = e.increment;
        const SimdLanes atLow = low * increment * e.sampleRate;
        const SimdLanes atHigh = high * increment * e.sampleRate;
        const SimdMask lowInside = greaterThan (atLow, e.cacheLow) & lessThan (atLow, e.cacheHigh);
        const SimdMask highInside = greaterThan (atHigh, e.cacheLow) & lessThan (atHigh, e.cacheHigh);
        inside &= e.cacheMask & laneBits (lowInside & highInside);
        // The bits of a phase in [+0, 1) read as an integer are in [0, bits of 1) (-0 and NaN are not).
        const SimdInts bits = lanesAsBits (e.phase);
        const SimdMask unit = greaterThan (bits, SimdInts (-1)) & lessThan (bits, SimdInts (0x3f800000));
        // A step below 1 at a ratio of 1, and not below 0.
        const SimdMask fits = unit & lessThan (increment, one) & greaterEqual (increment, zero);
        forwardValid = forwardValid & (fits & lessThan (high * increment, one));
        forwardInvalid = forwardInvalid & (fits & greaterThan (increment, zero));
    }
    const SimdMask valid = laneMask (inside);
    // Not below 0: a part of a range that passes passes too.
    low = maxOf (low, zero);
    cache.passLow[i] = select (valid, low, infinity);
    cache.passHigh[i] = select (valid, high, SimdLanes (-std::numeric_limits<float>::infinity()));
    const int forward = laneBits (SimdMask { blendLanes (valid.m, forwardValid.m, forwardInvalid.m) });
    cache.forward[i] = aliveMask == 15 && forward == 15;
}

// GroupLanesCache::forwardKind of oscillator i after its settled state or forward flag changed.
inline void setForwardKind (GroupLanesCache& cache, int i) noexcept
{
    cache.forwardKind[i] = cache.settledMask[i] == 15 && cache.forward[i] ? cache.inputKind[i] : 0;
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
inline SimdLanes stepSettledSubVoices (SubVoiceLanes* const sub, const float* base, int count, int dynamicMask, bool direct,
                                       SimdLanes ratio, SimdLanes offset, SimdMask aliveLanes, SimdLanes one = SimdLanes (1.0f),
                                       SimdLanes tableScale = SimdLanes (2048.0f)) noexcept
{
    const bool directRead = Step == SettledStep::direct || Step == SettledStep::movingDirect || (Step == SettledStep::any && direct);
    const bool mixed = Step == SettledStep::any && dynamicMask != 0 && dynamicMask != 15;
    const SimdMask moved = mixed ? laneMask (dynamicMask) : noLanes();
    SimdLanes sum (0.0f);
    KEST_UNROLL (3)
    for (int j = 0; j < maxUnison; ++j)
    {
        if (j == count)
            break;
        SubVoiceLanes& e = sub[j];
        SimdInts levels = Step == SettledStep::moving || Step == SettledStep::movingDirect || (Step == SettledStep::any && dynamicMask == 15)
                              ? e.levelCurrent
                              : e.levelTarget;
        if (mixed)
            levels = select (moved, e.levelCurrent, e.levelTarget);
        const SimdLanes phase = e.phase;
        // The direct reads of a forward oscillator are at phases in [+0, 1) (see GroupLanesCache::forward).
        constexpr bool unitPhases = Step == SettledStep::direct || Step == SettledStep::movingDirect;
        sum = sum + SimdLanes (readLevels<unitPhases> (base, levels, directRead ? phase : SimdLanes (wrapLanes (phase + offset, one)), tableScale));
        // direct and offset run at a ratio of exactly 1, by which the product is the increment itself.
        const bool unitRatio = Step == SettledStep::direct || Step == SettledStep::offset;
        const SimdLanes increment = e.increment;
        const SimdLanes x = phase + (unitRatio ? increment : ratio * increment);
        const SimdLanes next = Step != SettledStep::any ? wrapForwardLanes (x) : wrapLanes (x, one);
        e.phase = Step != SettledStep::any ? next : select (aliveLanes, next, phase);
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
KEST_NEVER_INLINE SimdLanes stepUnsettledSubVoices (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    const bool alive[voicesPerGroup], int first, const VoiceRenderOptions& options,
                                                    GroupLanesCache* cache, int i, int count, int aliveMask, SimdMask aliveLanes,
                                                    int changedMask, int dynamicMask, bool direct, SimdLanes ratioLanes,
                                                    SimdLanes offsetLanes) noexcept
{
    const int checkMask = aliveMask & dynamicMask;
    SimdLanes sum (0.0f);
    int j = 0;
    Voice* src[4];
    for (int l = 0; l < 4; ++l)
        src[l] = alive[l] ? voices[l] : voices[first];
    alignas (16) float offset[4], ratio[4];
    offsetLanes.storeAligned (offset);
    ratioLanes.storeAligned (ratio);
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
            SimdLanes result;
            if (! e.loaded && e.cooldown == 0 && ! rows[0][j].noise)
            {
                UnisonVoice* const u[4] { rows[0] + j, rows[1] + j, rows[2] + j, rows[3] + j };
                loadSubVoiceLanes (e, u, aliveMask, table);
            }
            if (! e.loaded || e.cooldown != 0 || rows[0][j].noise
                || ! cachedSubVoiceLanes (e, table.tables[0].data(), aliveMask, aliveLanes, checkMask, dynamicMask,
                                          direct && (aliveMask & e.noiseMask) == 0, ratioLanes, offsetLanes, result))
                break;
            sum = sum + result;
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
        SimdLanes result;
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
                sum = sum + result;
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
            result = SimdLanes::loadAligned (out);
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
                    result = SimdLanes::loadAligned (out);
                }
            }
            else if (options.simd)
            {
                const bool dynamic[4] { (dynamicMask & 1) != 0, (dynamicMask & 2) != 0, (dynamicMask & 4) != 0, (dynamicMask & 8) != 0 };
                if (! settledUnisonLanes (u, table, ratio, ratioLanes, offsetLanes, dynamic, alive, result.v))
                {
                    renderPlannedUnisonLanes (u, table, offset, ratio, changed, alive, out);
                    result = SimdLanes::loadAligned (out);
                }
            }
            else
            {
                renderUnisonLanesLoop (u, table, offset, ratio, changed, alive, out);
                result = SimdLanes::loadAligned (out);
            }
        }
        sum = sum + result;
    }
    return sum;
}
} // namespace
} // namespace kest
