#pragma once

#include "dsp/voice/modulator_lanes.h"
#include "dsp/voice/oscillator_reads.h"
#include "dsp/voice/stage_lanes.h"

// The oscillator stage of a group: the sub-voices' vector copies, the settled and unsettled steps, the plan of which
// oscillators run, and renderOscillators, which hands the filter buses (and the outputs the matrix reads) on.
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
        const SimdInts moved = lanesAsBits (laneMask (dynamicMask));
        levels = blendLanes (moved, e.levelCurrent, e.levelTarget);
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
    const SimdMask valid { laneMask (inside) };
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
    const SimdInts moved = mixed ? lanesAsBits (laneMask (dynamicMask)) : SimdInts (0);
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
            levels = blendLanes (moved, e.levelCurrent, e.levelTarget);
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
        cache.constants = { SimdLanes (1.0f), SimdLanes (2048.0f), SimdLanes (0.25f), SimdLanes (-8.0f), SimdLanes (8.0f) };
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
KEST_ALWAYS_INLINE bool oscillatorLevelLanes (Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i, SimdLanes& levelFactor,
                                              SimdLanes& levelMod) noexcept
{
    if (mod != nullptr)
    {
        levelFactor = modulationLaneLevelFactor (*mod, i);
        levelMod = modulationLaneDestination (*mod, modDestLevel1 + i);
    }
    else
    {
        const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
        levelFactor = SimdLanes::set (a.modulation.levelFactor[i], b.modulation.levelFactor[i], e.modulation.levelFactor[i],
                                      d.modulation.levelFactor[i]);
        const int m = modDestLevel1 + i;
        levelMod = SimdLanes::set (a.modulation.destinationValue[m], b.modulation.destinationValue[m], e.modulation.destinationValue[m],
                                   d.modulation.destinationValue[m]);
    }
    return laneBits (notEqualTo (levelMod, SimdLanes (0.0f))) != 0;
}

// One oscillator's output `dc` in four lanes, at its gains (the level modulation clamped to [0, 2]), added to the
// two filter buses.
KEST_ALWAYS_INLINE void addOscillatorToBuses (const OutputStageLanes& c, SimdLanes dc, SimdLanes levelFactor, bool levelModulated,
                                              SimdLanes levelMod, SimdLanes& bus1, SimdLanes& bus2) noexcept
{
    SimdLanes gain = levelFactor * c.level;
    if (levelModulated)
    {
        const SimdLanes x = SimdLanes (1.0f) + levelMod;
        // clampf (x, 0, 2): NaN and below 0 give 0
        const SimdMask above = greaterThan (x, SimdLanes (2.0f));
        const SimdLanes clamped = keepWhere (greaterEqual (x, SimdLanes (0.0f)), select (above, SimdLanes (2.0f), x));
        gain = gain * clamped;
    }
    const SimdLanes out = gain * dc;
    bus1 = bus1 + out * c.balance1;
    bus2 = bus2 + out * c.balance2;
}

// The output stage of one oscillator in four sounding lanes (the vector stage of renderOscillatorStage, the same
// arithmetic): the DC blocker, the gains and the buses. Returns the oscillator's output.
KEST_ALWAYS_INLINE SimdLanes stepOutputStageLanes (OutputStageLanes& c, SimdLanes sum, SimdLanes levelFactor, bool levelModulated,
                                                   SimdLanes levelMod, SimdLanes& bus1, SimdLanes& bus2) noexcept
{
    const SimdLanes in = sum * c.unisonGain;
    const SimdLanes dc = SimdLanes (c.dcOutput) * c.dcCoefficient + (in - c.dcLastInput);
    c.dcOutput = dc;
    c.dcLastInput = in;
    addOscillatorToBuses (c, dc, levelFactor, levelModulated, levelMod, bus1, bus2);
    return dc;
}

// The voices' records of the outputs with the vector hand-over where some oscillators do not run (the same stores
// as at the end of renderOscillatorStage): all four at once, or, once the outputs of oscillators 2 and 3 are 0 in
// the records (see GroupLanesCache::upperOutputsCleared), the first two.
// All four outputs of the four lanes into the voices' records, one transpose.
KEST_ALWAYS_INLINE void storeOscillatorOutputs (Voice* const voices[voicesPerGroup], const SimdLanes (&outputs)[numOscillators]) noexcept
{
    static_assert (numOscillators == 4, "four outputs a voice");
    float* const rows[4] { voices[0]->oscillatorOutput, voices[1]->oscillatorOutput, voices[2]->oscillatorOutput, voices[3]->oscillatorOutput };
    storeFields (rows, outputs);
}

KEST_ALWAYS_INLINE void storeSomeOscillatorOutputs (Voice* const voices[voicesPerGroup], GroupLanesCache& cache,
                                                    const SimdLanes (&outputs)[numOscillators]) noexcept
{
    if (cache.upperOutputsCleared)
    {
        // The records' outputs of oscillators 2 and 3 stay at 0: only the first two are written.
        float* const rows[4] { voices[0]->oscillatorOutput, voices[1]->oscillatorOutput, voices[2]->oscillatorOutput,
                               voices[3]->oscillatorOutput };
        storeLanePairs (outputs[0], outputs[1], rows);
        return;
    }
    storeOscillatorOutputs (voices, outputs);
    cache.upperOutputsCleared = cache.oscillatorCount[2] == 0 && cache.oscillatorCount[3] == 0;
}

// The pitch ramps of oscillator i that start on this sample (changedMask: their lanes), towards the pitch the
// modulation now asks for, from the matrix's lanes where they hold it (not null), else from the records.
KEST_ALWAYS_INLINE void startPitchRamps (InputStageLanes& prep, Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i,
                                         int changedMask) noexcept
{
    const SimdLanes fine = mod != nullptr ? SimdLanes (modulationLaneFineMod (*mod, i))
                                          : SimdLanes::set (voices[0]->modulation.fineMod[i], voices[1]->modulation.fineMod[i],
                                                            voices[2]->modulation.fineMod[i], voices[3]->modulation.fineMod[i]);
    const int d = modDestPitch1 + i;
    const SimdLanes pitch = mod != nullptr ? SimdLanes (modulationLaneDestination (*mod, d))
                                           : SimdLanes::set (voices[0]->modulation.destinationValue[d], voices[1]->modulation.destinationValue[d],
                                                             voices[2]->modulation.destinationValue[d], voices[3]->modulation.destinationValue[d]);
    // fastExp2 in four lanes, the same operations in the same order: every lane computed, the changed ones kept.
    const SimdLanes p = fine / SimdLanes (12.0f) + pitch;
    const SimdLanes step = (SimdLanes (exp2Lanes (p)) - prep.pitchFactor) * SimdLanes (0.0625f);
    const SimdMask changed { laneMask (changedMask) };
    prep.pitchStep = changedMask == 15 ? step : select (changed, step, prep.pitchStep);
}

// A settled forward oscillator (see GroupLanesCache::forwardKind) whose ratios left their pass ranges on this
// sample: what the general stage does there (the exact mip range test, then the any step or the unsettled one), out
// of line.
KEST_NEVER_INLINE SimdLanes leaveForwardOscillator (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    const bool alive[voicesPerGroup], const VoiceRenderOptions& options, GroupLanesCache& cache,
                                                    int i, int count, int changedMask, int dynamicMask, SimdLanes ratioLanes,
                                                    SimdLanes offsetLanes) noexcept
{
    const SimdMask allLanes = asMask (SimdInts (-1));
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
KEST_ALWAYS_INLINE SimdLanes stepForwardOscillator (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    const bool alive[voicesPerGroup], const VoiceRenderOptions& options, GroupLanesCache& cache,
                                                    const ModulationLanes& mod, int i, int count, const SimdLanes (&outputs)[numOscillators],
                                                    int tickMask) noexcept
{
    InputStageLanes& prep = cache.input[i];
    const OscillatorStageConstants& k = cache.constants;
    const SimdLanes one = k.one, tableScale = k.tableScale;
    SimdLanes ratioLanes = one, offsetLanes (0.0f);
    int changedMask = 0;
    if (Phase)
    {
        // modulationLaneFmAmount with its limits as operands.
        const auto fmAmount = [&] (int path) KEST_LAMBDA_INLINE {
            return minOf (maxOf (SimdLanes::loadAligned (mod.outputs[laneOutputFm + path]), k.fmLow), k.fmHigh);
        };
        SimdLanes input (0.0f);
        if (i == 1)
            input = outputs[0] * fmAmount (0);
        else if (i == 2)
            input = outputs[0] * fmAmount (1);
        else if (i == 3)
            input = outputs[1] * fmAmount (2) + outputs[2] * fmAmount (3);
        const SimdLanes smoothed = prep.pmInputSmoothed;
        prep.pmInputSmoothed = smoothed + (input * prep.pmScale - smoothed) * prep.fmSmoothing;
        offsetLanes = SimdLanes (k.quarter) * modulationLaneDestination (mod, modDestPhase1 + i) + prep.pmInputSmoothed;
    }
    int dynamicMask = 0;
    if (Pitch)
    {
        changedMask = tickMask;
        if (changedMask != 0)
            startPitchRamps (prep, voices, &mod, i, changedMask);
        // The ratio is the factor itself: no pitch ratio input, so the general stage scales it by exactly 1.
        ratioLanes = SimdLanes (prep.pitchFactor) + prep.pitchStep;
        prep.pitchFactor = ratioLanes;
        dynamicMask = changedMask | laneBits (notEqualTo (ratioLanes, one));
    }
    SubVoiceLanes* const e = cache.sub[i];
    const float* const base = bank.wavetables[(size_t) i].tables[0].data();
    const SimdMask allLanes = asMask (SimdInts (-1));
    if (dynamicMask == 0)
        return Phase ? stepSettledSubVoices<SettledStep::offset> (e, base, count, 0, false, ratioLanes, offsetLanes, allLanes, one, tableScale)
                     : stepSettledSubVoices<SettledStep::direct> (e, base, count, 0, true, ratioLanes, offsetLanes, allLanes, one, tableScale);
    if ((dynamicMask & ~laneBits (greaterEqual (ratioLanes, cache.passLow[i]) & lessEqual (ratioLanes, cache.passHigh[i]))) != 0)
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
    const SimdMask aliveLanes = AllAlive ? asMask (SimdInts (-1)) : SimdMask { laneMask (aliveMask) };
    // Filter buses of the vector output stage; the lanes start every sample at 0.
    SimdLanes bus1 (0.0f), bus2 (0.0f);
    bool busUsed = false;
    // This sample's oscillator outputs (0 for one that does not run), for the phase inputs of the later ones; with
    // every oscillator running, each is set before anything reads it.
    SimdLanes oscillatorOut[numOscillators];
    if (! everyOneRuns (Runs))
        for (auto& o : oscillatorOut)
            o = SimdLanes (0.0f);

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
    SimdLanes baseRatioLanes (1.0f);
    if (Cached ? cache->anyRatioInput : localAnyRatioInput)
        baseRatioLanes = SimdLanes::set (ratioInput[0] != nullptr ? ratioInput[0][n] : 1.0f, ratioInput[1] != nullptr ? ratioInput[1][n] : 1.0f,
                                         ratioInput[2] != nullptr ? ratioInput[2][n] : 1.0f, ratioInput[3] != nullptr ? ratioInput[3][n] : 1.0f);

    // The per-oscillator gains and cross-FM amounts of the vector stages. With every oscillator running, all four
    // oscillators' at once; otherwise each running one takes its own in its stage.
    SimdLanes levelFactorLanes[numOscillators], levelModLanes[numOscillators], fmLanes[4];
    // Each is set below before it is read; the body that reads the plan at run time clears them first, as the
    // compiler cannot see that there.
    if (Runs == OscillatorRuns::planned)
        for (int k = 0; k < 4; ++k)
            levelFactorLanes[k] = levelModLanes[k] = fmLanes[k] = SimdLanes (0.0f);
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
            const SimdLanes zero (0.0f);
            SimdMask none = asMask (SimdInts (-1));
            for (int i = 0; i < numOscillators; ++i)
                none = none & equalTo (modulationLaneDestination (*mod, modDestLevel1 + i), zero);
            levelModulated = laneBits (none) != 15;
        }
        else
        {
            const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
            const float* const factors[4] { a.modulation.levelFactor, b.modulation.levelFactor, e.modulation.levelFactor,
                                            d.modulation.levelFactor };
            loadFields (factors, levelFactorLanes);
            const float* const rows[4] { a.modulation.destinationValue + modDestLevel1, b.modulation.destinationValue + modDestLevel1,
                                         e.modulation.destinationValue + modDestLevel1, d.modulation.destinationValue + modDestLevel1 };
            const SimdLanes zero (0.0f);
            const SimdMask none = (equalTo (SimdLanes::load (rows[0]), zero) & equalTo (SimdLanes::load (rows[1]), zero))
                                & (equalTo (SimdLanes::load (rows[2]), zero) & equalTo (SimdLanes::load (rows[3]), zero));
            levelModulated = laneBits (none) != 15;
            if (levelModulated)
                loadFields (rows, levelModLanes);
            else
                for (auto& m : levelModLanes)
                    m = zero;
        }
        levelModulatedMask = levelModulated ? 15 : 0;
    }
    // The vector output stage of oscillator i from the sum of its sub-voices.
    const auto finishOscillator = [&] (int i, SimdLanes sum) KEST_LAMBDA_INLINE {
        // The per-lane stage (the loop at the end of each oscillator below), four lanes at a time; only live lanes
        // move their DC blocker.
        OutputStageLanes& c = cache->stage[i];
        const SimdLanes in = sum * c.unisonGain;
        const SimdLanes dc = SimdLanes (c.dcOutput) * c.dcCoefficient + (in - c.dcLastInput);
        c.dcOutput = aliveMask == 15 ? dc : select (aliveLanes, dc, c.dcOutput);
        c.dcLastInput = aliveMask == 15 ? in : select (aliveLanes, in, c.dcLastInput);
        SimdLanes levelFactor, levelMod (0.0f);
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
            const auto ticks = [&] () KEST_LAMBDA_INLINE {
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
                                                                            count, 0, true, SimdLanes (1.0f), SimdLanes (0.0f),
                                                                            aliveLanes));
            continue;
        }

        SimdLanes ratioLanes = baseRatioLanes, offsetLanes (0.0f);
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
                    const float* const amounts[4] { voices[0]->fmAmount, voices[1]->fmAmount, voices[2]->fmAmount, voices[3]->fmAmount };
                    loadFields (amounts, fmLanes);
                    fmLoaded = true;
                }
                const auto fmPath = [&] (int k) KEST_LAMBDA_INLINE {
                    return mod != nullptr ? SimdLanes (modulationLaneFmAmount (*mod, k))
                         : allRun         ? fmLanes[k]
                                          : SimdLanes::set (voices[0]->fmAmount[k], voices[1]->fmAmount[k], voices[2]->fmAmount[k],
                                                            voices[3]->fmAmount[k]);
                };
                SimdLanes input (0.0f);
                if (i == 1)
                    input = oscillatorOut[0] * fmPath (0);
                else if (i == 2)
                    input = oscillatorOut[0] * fmPath (1);
                else if (i == 3)
                    input = oscillatorOut[1] * fmPath (2) + oscillatorOut[2] * fmPath (3);
                const SimdLanes before = prep->pmInputSmoothed;
                const SimdLanes smoothed = before + (input * prep->pmScale - before) * prep->fmSmoothing;
                const SimdMask moving = SimdMask { prep->pmLanes } & aliveLanes;
                prep->pmInputSmoothed = phaseLanes == 15 ? smoothed : select (moving, smoothed, before);
                const int m = modDestPhase1 + i;
                const SimdLanes phaseMod
                    = mod != nullptr ? SimdLanes (modulationLaneDestination (*mod, m))
                                     : SimdLanes::set (voices[0]->modulation.destinationValue[m], voices[1]->modulation.destinationValue[m],
                                                       voices[2]->modulation.destinationValue[m], voices[3]->modulation.destinationValue[m]);
                offsetLanes = SimdLanes (0.25f) * phaseMod + prep->pmInputSmoothed;
                if (phaseLanes != 15)
                    offsetLanes = keepWhere (moving, offsetLanes);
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
                const SimdLanes factor = SimdLanes (prep->pitchFactor) + prep->pitchStep;
                if (pitchLanes == 15)
                {
                    prep->pitchFactor = factor;
                    ratioLanes = baseRatioLanes * factor;
                }
                else
                {
                    const SimdMask moving = SimdMask { prep->pitchLanes } & aliveLanes;
                    const SimdLanes pitchFactor = select (moving, factor, prep->pitchFactor);
                    prep->pitchFactor = pitchFactor;
                    ratioLanes = select (moving, baseRatioLanes * pitchFactor, baseRatioLanes);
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
                        oscillatorOut[k].storeAligned (o);
                        for (int l = 0; l < 4; ++l)
                            lanes[l].oscillatorOutput[k] = o[l];
                    }
            alignas (16) float offset[4] {}, ratio[4] { 1.0f, 1.0f, 1.0f, 1.0f }, baseRatio[4];
            baseRatioLanes.storeAligned (baseRatio);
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
            ratioLanes = SimdLanes::loadAligned (ratio);
            offsetLanes = SimdLanes::loadAligned (offset);
            plainPhase = false;
        }
        if (aliveMask != 15)
        {
            // Dead lanes take the first live lane's inputs.
            alignas (16) float offset[4], ratio[4];
            offsetLanes.storeAligned (offset);
            ratioLanes.storeAligned (ratio);
            const bool firstChanged = (changedMask >> first & 1) != 0;
            for (int l = 0; l < 4; ++l)
            {
                if (alive[l])
                    continue;
                offset[l] = offset[first];
                ratio[l] = ratio[first];
                changedMask = firstChanged ? changedMask | 1 << l : changedMask & ~(1 << l);
            }
            offsetLanes = SimdLanes::loadAligned (offset);
            ratioLanes = SimdLanes::loadAligned (ratio);
        }
        // Lane masks: dynamic = changed or ratio != 1 (NaN included); direct = no lane moves pitch or phase.
        const int dynamicMask = changedMask | laneBits (notEqualTo (ratioLanes, SimdLanes (1.0f)));
        const bool direct = directRead && dynamicMask == 0 && laneBits (equalTo (offsetLanes, SimdLanes (0.0f))) == 15;
        const int checkMask = aliveMask & dynamicMask;

        SimdLanes sum (0.0f);
        int j = 0;
        // Settled oscillator: only the mip ranges can refuse the vector step, so they are tested first for all
        // sub-voices (the test changes nothing), and then every sub-voice steps without further tests.
        if (Cached && cache->settledMask[i] == aliveMask)
        {
            bool inside = true, forward = cache->forward[i];
            if (checkMask != 0
                && (checkMask & ~laneBits (greaterEqual (ratioLanes, cache->passLow[i]) & lessEqual (ratioLanes, cache->passHigh[i])))
                       != 0)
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
        sum.storeAligned (sums);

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
            bus1 = select (aliveLanes, bus1, SimdLanes::set (lanes[0].bus1, lanes[1].bus1, lanes[2].bus1, lanes[3].bus1));
            bus2 = select (aliveLanes, bus2, SimdLanes::set (lanes[0].bus2, lanes[1].bus2, lanes[2].bus2, lanes[3].bus2));
        }
        // With the vector hand-over the lanes are cleared: the 0 an oscillator that does not run has here already.
        if (! allRun && ! BusesOut)
            for (int i = 0; i < numOscillators; ++i)
                if (runCount[i] == 0)
                    oscillatorOut[i] = SimdLanes::set (lanes[0].oscillatorOutput[i], lanes[1].oscillatorOutput[i],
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
        float* const rows[4] { &lanes[0].bus1, &lanes[1].bus1, &lanes[2].bus1, &lanes[3].bus1 };
        const SimdLanes fields[4] { bus1, bus2, oscillatorOut[0], oscillatorOut[1] };
        storeFields (rows, fields);
        float* const upper[4] { lanes[0].oscillatorOutput + 2, lanes[1].oscillatorOutput + 2, lanes[2].oscillatorOutput + 2,
                                lanes[3].oscillatorOutput + 2 };
        storeLanePairs (oscillatorOut[2], oscillatorOut[3], upper);
    }
    else if (BusesOut)
    {
        // No oscillator ran: what the cleared lanes hold.
        cache->bus1 = cache->bus2 = SimdLanes (0.0f);
        for (int l = 0; l < 4; ++l)
            SimdLanes (0.0f).store (voices[l]->oscillatorOutput);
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
    const SimdMask allLanes = asMask (SimdInts (-1));
    SimdLanes bus1 (0.0f), bus2 (0.0f);
    SimdLanes outputs[numOscillators] { SimdLanes (0.0f), SimdLanes (0.0f), SimdLanes (0.0f), SimdLanes (0.0f) };
    for (int i = 0; i < (Runs == OscillatorRuns::first ? 1 : 2); ++i)
    {
        // Ratios of exactly 1, no phase offsets, nothing on the input stage moves.
        const SimdLanes sum = stepSettledSubVoices<SettledStep::direct> (cache->sub[i], bank.wavetables[(size_t) i].tables[0].data(),
                                                                         cache->oscillatorCount[i], 0, true, SimdLanes (1.0f),
                                                                         SimdLanes (0.0f), allLanes);
        SimdLanes levelFactor, levelMod;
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
} // namespace kest
