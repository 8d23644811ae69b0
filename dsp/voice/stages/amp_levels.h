#pragma once

#include "dsp/voice/stages/lane_math.h"

#include "dsp/envelope.h"

// The four lanes' amplitude levels of each sample, as a layer of its own: stepped on the envelopes' records, held in
// vectors while the four sit in one segment none ends (AmpSegmentLanes), or fixed once all four sustain. Nothing
// else moves or reads the records' levels within a call while they are held.
namespace kest
{
namespace
{
struct AmpLevelLanes
{
    AmpEnvelope* amps[4];
    AmpSegmentLanes held;
    int holdCooldown = 0;
    // All four sustaining: their levels fixed for the rest of the call.
    bool sustained = false;
    float sustainedLevels[4] {};

    explicit AmpLevelLanes (Voice* const voices[voicesPerGroup]) noexcept
    {
        for (int l = 0; l < 4; ++l)
            amps[l] = &voices[l]->ampEnvelope;
    }

    // The sample's levels into `levels`; returns whether any envelope is idle. `simd`: the vector step (else its
    // plain twin); `holdSegments`: may hold a segment (a lean, cached call); `cached`: may fix sustained levels.
    KEST_ALWAYS_INLINE bool step (float levels[4], bool simd, bool holdSegments, bool cached) noexcept
    {
        if (sustained)
        {
            SimdLanes::load (sustainedLevels).storeAligned (levels);
            return false;
        }
        int ampFacts = 0;
        if (! (held.loaded && stepHeldAmpSegmentLanes (held, levels)))
        {
            flushAmpSegmentLanes (held);
            ampFacts = simd ? stepAmpEnvelopeLanes (amps, levels) : stepAmpEnvelopeLanesScalar (amps, levels);
            // Four lanes in one segment that none ended: the following steps keep the levels in vectors. Lanes
            // found in different segments are looked at again only some samples on.
            if (holdSegments && ampFacts == 0 && --holdCooldown <= 0 && ! loadAmpSegmentLanes (held, amps))
                holdCooldown = 32;
        }
        // A sustaining envelope's step sets its level to its target and keeps it sustaining: from here on every
        // step of the call leaves the four as they are (nothing else moves an amplitude envelope within a call).
        // The calls without the vector state step them all the same.
        sustained = cached && (ampFacts & ampLanesAllSustained) != 0;
        if (sustained)
            for (int l = 0; l < 4; ++l)
                sustainedLevels[l] = levels[l];
        return (ampFacts & ampLanesAnyIdle) != 0;
    }

    // The held levels back to the records (sustained levels are the records' already).
    void flush() noexcept { flushAmpSegmentLanes (held); }
};
} // namespace
} // namespace kest
