#pragma once

#include "dsp/voice/stages/modulator_lanes.h"

// The LFOs and audio-rate envelopes that all four voices run per sample, stepped by the group as four lanes on their
// modulator lanes (in runs while every LFO is quiet and every envelope on a plateau or a straight stage); the values
// go to the voices' modulator rows for the matrix.
namespace kest
{
namespace
{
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
    static bool stepCached (LfoLanes& c, SimdLanes& out) noexcept { return tickCachedLfoLanes (c, out); }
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
    static bool stepCached (EnvelopeLanes& c, SimdLanes& out) noexcept { return stepCachedEnvelopeLanes (c, out); }
    static void flush (EnvelopeLanes& c) noexcept { flushEnvelopeLanes (c); }
    static void stepLanes (MultiStageEnvelope* const r[4], float* out) noexcept { stepEnvelopeLanes (r, out); }
    static void stepLoop (MultiStageEnvelope* const r[4], float* out) noexcept { stepEnvelopeLanesScalar (r, out); }
};

// Modulator k (an LFO or an audio-rate envelope) of the four voices, stepped together; only for one all four
// run per sample.
template <class Kind>
KEST_ALWAYS_INLINE SimdLanes stepGroupModulator (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                              const VoiceRenderOptions& options, int k) noexcept
{
    typename Kind::Lanes* const c = cache != nullptr ? &Kind::lanesOf (*cache, k) : nullptr;
    SimdLanes v;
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
    return SimdLanes::loadAligned (values);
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
        stepGroupModulator<Kind> (voices, cache, options, k).storeAligned (values);
        for (int l = 0; l < 4; ++l)
            Kind::outputsOf (*voices[l])[k] = values[l];
        done[k] = true;
    }
}

KEST_ALWAYS_INLINE SimdLanes tickGroupLfo (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                        const VoiceRenderOptions& options, int k) noexcept
{
    return stepGroupModulator<GroupLfoKind> (voices, cache, options, k);
}

KEST_ALWAYS_INLINE SimdLanes stepGroupEnvelope (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                             const VoiceRenderOptions& options, int k) noexcept
{
    return stepGroupModulator<GroupEnvelopeKind> (voices, cache, options, k);
}

// The values of the group's modulators, one vector per modulator (lane = voice): the envelopes', then the LFOs'.
struct GroupModulatorLanes
{
    SimdLanes envelope[numVoiceEnvelopes];
    SimdLanes lfo[numVoiceLfos];
};

// Four lane vectors (lane = voice) handed to the voices' records as one row per voice.
inline void storeRows (Voice* const voices[voicesPerGroup], const SimdLanes (&lanes)[4], float (Voice::*row)[4]) noexcept
{
    float* const rows[4] { voices[0]->*row, voices[1]->*row, voices[2]->*row, voices[3]->*row };
    storeFields (rows, lanes);
}

// The values handed to the voices' records, one row per voice.
inline void storeGroupModulators (Voice* const voices[voicesPerGroup], const GroupModulatorLanes& m) noexcept
{
    static_assert (numVoiceEnvelopes == 4 && numVoiceLfos == 4, "one transpose each");
    storeRows (voices, m.envelope, &Voice::envelopeOutput);
    storeRows (voices, m.lfo, &Voice::lfoValue);
}

// The group steps all four LFOs and all four envelopes of its voices (`all`, the usual case, compiled on its own),
// or those set in the flags (a lighter patch: four bytes of 0 or 1 as one word); the others' rows of `out` are left as
// they are.
inline bool modulatorUsed (bool all, std::uint32_t flags, int k) noexcept { return all || (flags >> 8 * k & 1u) != 0u; }

// The LFOs' values of a quiet run (see GroupLanesCache::lfoRun).
template <bool all>
KEST_ALWAYS_INLINE void tickLfoRun (GroupLanesCache& cache, GroupModulatorLanes& out, std::uint32_t flags) noexcept
{
    --cache.lfoRun;
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
        if (modulatorUsed (all, flags, k))
            out.lfo[k] = tickQuietLfoLanes (cache.lfo[k]);
}

// The step stepCachedEnvelopeLanes takes on a level stretch, for the envelopes of a plateau run at once.
template <bool all>
KEST_ALWAYS_INLINE void stepEnvelopeRun (GroupLanesCache& cache, GroupModulatorLanes& out, std::uint32_t flags) noexcept
{
    --cache.envelopeRun;
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
        if (modulatorUsed (all, flags, k))
        {
            --cache.envelope[k].plateauSteps;
            out.envelope[k] = cache.envelopeRows[k];
        }
}

// The envelopes of a moving run, each on its level stretch or straight stage.
template <bool all>
KEST_ALWAYS_INLINE void stepEnvelopeMovingRun (GroupLanesCache& cache, GroupModulatorLanes& out, std::uint32_t flags) noexcept
{
    --cache.envelopeMovingRun;
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
    {
        if (! modulatorUsed (all, flags, k))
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
                                                  const VoiceRenderOptions& options, GroupModulatorLanes& out, std::uint32_t lfoFlags,
                                                  std::uint32_t envelopeFlags) noexcept
{
    if (cache != nullptr && cache->lfoRun > 0)
    {
        tickLfoRun<all> (*cache, out, lfoFlags);
    }
    else
    {
        KEST_UNROLL (4)
        for (int k = 0; k < 4; ++k)
            if (modulatorUsed (all, lfoFlags, k))
                out.lfo[k] = tickGroupLfo (voices, cache, options, k);
        // All quiet past this sample: the following samples skip the checks.
        LfoLanes* const c = cache != nullptr ? cache->lfo : nullptr;
        bool quiet = c != nullptr;
        int run = 1 << 30;
        KEST_UNROLL (4)
        for (int k = 0; k < 4 && quiet; ++k)
            if (modulatorUsed (all, lfoFlags, k))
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
                if (modulatorUsed (all, lfoFlags, k))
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
        stepEnvelopeRun<all> (*cache, out, envelopeFlags);
        return;
    }
    if (cache != nullptr && cache->envelopeMovingRun > 0)
    {
        stepEnvelopeMovingRun<all> (*cache, out, envelopeFlags);
        return;
    }
    KEST_UNROLL (4)
    for (int k = 0; k < 4; ++k)
        if (modulatorUsed (all, envelopeFlags, k))
            out.envelope[k] = stepGroupEnvelope (voices, cache, options, k);
    if (cache != nullptr)
    {
        // All on level stretches that go on past this sample: the following samples run as one.
        EnvelopeLanes* const c = cache->envelope;
        bool plateau = true;
        int run = 1 << 30;
        KEST_UNROLL (4)
        for (int k = 0; k < 4 && plateau; ++k)
            if (modulatorUsed (all, envelopeFlags, k))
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
                if (modulatorUsed (all, envelopeFlags, k))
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
                if (modulatorUsed (all, envelopeFlags, k))
                {
                    const int steps = ! c[k].loaded ? 0 : (c[k].plateau ? c[k].plateauSteps : c[k].straightSteps);
                    moving = steps < moving ? steps : moving;
                }
            if (moving > 0)
            {
                cache->envelopeMovingRun = moving;
                KEST_UNROLL (4)
                for (int k = 0; k < 4; ++k)
                    if (modulatorUsed (all, envelopeFlags, k))
                    {
                        if (! c[k].plateau)
                            c[k].straightSteps -= moving;
                        c[k].run = &cache->envelopeMovingRun;
                    }
            }
        }
    }
}

// The LFOs and envelopes the group steps (every one in every lane with `all`; otherwise those set in the flags, where
// no lane runs another per sample), for the four voices: the values go to `out`, one vector per modulator
// (storeGroupModulators hands them to the voices). Out of line, so that its vectors have the registers to
// themselves; the usual sample of held notes, both kinds in a run, needs no saved registers.
template <bool all>
KEST_NEVER_INLINE void stepGroupModulators (Voice* const voices[voicesPerGroup], GroupLanesCache* cache,
                                            const VoiceRenderOptions& options, GroupModulatorLanes& out, std::uint32_t lfoFlags = allFourFlags,
                                            std::uint32_t envelopeFlags = allFourFlags) noexcept
{
    if (cache == nullptr || cache->lfoRun <= 0)
    {
        stepGroupModulatorsInTurn<all> (voices, cache, options, out, lfoFlags, envelopeFlags);
        return;
    }
    if (cache->envelopeRun > 0)
    {
        tickLfoRun<all> (*cache, out, lfoFlags);
        stepEnvelopeRun<all> (*cache, out, envelopeFlags);
        return;
    }
    if (cache->envelopeMovingRun > 0)
    {
        tickLfoRun<all> (*cache, out, lfoFlags);
        stepEnvelopeMovingRun<all> (*cache, out, envelopeFlags);
        return;
    }
    stepGroupModulatorsInTurn<all> (voices, cache, options, out, lfoFlags, envelopeFlags);
}

// The group modulators' layer through a call: the values of the sample the group stepped, as rows, handed to the
// voices' records only where something reads those (pending until then); and whether the cache's LFO and envelope
// lanes may hold state, handed back on a sample where not every voice runs (the control steps take over the
// records there; only the group's steps load them again).
struct GroupModulatorStep
{
    GroupModulatorLanes values;
    bool pending = false;
    bool cachesMayHold = true;

    // The group's step of every modulator (`all`) or of those set in the flags, into the rows.
    template <bool all>
    KEST_ALWAYS_INLINE void step (Voice* const voices[voicesPerGroup], GroupLanesCache* cache, const VoiceRenderOptions& options,
                                  std::uint32_t lfoFlags = allFourFlags, std::uint32_t envelopeFlags = allFourFlags) noexcept
    {
        stepGroupModulators<all> (voices, cache, options, values, lfoFlags, envelopeFlags);
        pending = true;
    }

    // The rows to the records.
    void store (Voice* const voices[voicesPerGroup]) noexcept
    {
        if (pending)
            storeGroupModulators (voices, values);
        pending = false;
    }

    // The cache's LFO and envelope lanes back to the records on a sample where not every voice runs.
    KEST_ALWAYS_INLINE void handCachesBack (bool allRunning, GroupLanesCache* cache) noexcept
    {
        if (! allRunning && cache != nullptr && cachesMayHold)
        {
            for (auto& c : cache->lfo)
                flushLfoLanes (c);
            for (auto& c : cache->envelope)
                flushEnvelopeLanes (c);
            cachesMayHold = false;
        }
        cachesMayHold = cachesMayHold || allRunning;
    }
};
} // namespace
} // namespace kest
