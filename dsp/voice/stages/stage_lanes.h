#pragma once

#include "dsp/voice/stages/group_lanes.h"

#include <cstddef>

// The oscillators' input and output stages of the four voices held in vectors for a call: the phase input and the
// control-rate pitch ramp going in, the DC blocker, level and bus balance coming out. The oscillator stage steps
// them; the cached call hands them back to the voices at its end.
namespace kest
{
namespace
{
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
    SimdLanes flagRows[4];
    transposedLanes (reinterpret_cast<const float*> (a.pitchModulated), reinterpret_cast<const float*> (b.pitchModulated),
                     reinterpret_cast<const float*> (e.pitchModulated), reinterpret_cast<const float*> (d.pitchModulated), flagRows);
    const SimdInts modulated = lanesAsBits (flagRows[0]), audioRate = lanesAsBits (flagRows[1]);
    const SimdInts phaseFlags = lanesAsBits (flagRows[2]) | lanesAsBits (flagRows[3]);
    const SimdInts audioPitchFlags = audioRate & modulated;
    // Modulated and not at audio rate: each byte is 0 or 1, so taking away the bytes set in both borrows nothing.
    const SimdInts pitchFlags = modulated - audioPitchFlags;
    SimdLanes pm[4], factor[4], step[4];
    transposedLanes (a.pmInputSmoothed, b.pmInputSmoothed, e.pmInputSmoothed, d.pmInputSmoothed, pm);
    transposedLanes (a.pitchFactor, b.pitchFactor, e.pitchFactor, d.pitchFactor, factor);
    transposedLanes (a.pitchStep, b.pitchStep, e.pitchStep, d.pitchStep, step);
    const SimdLanes scale = KEST_FIELD_LANES (voices, pmScale);
    const SimdLanes smoothing = KEST_FIELD_LANES (voices, fmSmoothing);
    const int aliveMask = aliveLaneMask (alive);
    for (int i = 0; i < numOscillators; ++i)
    {
        InputStageLanes& c = stages[i];
        if (runCount[i] == 0 || c.loaded || c.unsuitable)
            continue;
        // The lanes whose flag i (bit 8i) is set.
        const SimdInts flag (1 << (8 * i));
        const auto lanesOf = [&flag] (SimdInts flags) { return equalTo (flags & flag, flag); };
        const SimdMask pmLanes = lanesOf (phaseFlags);
        const SimdMask pitchLanes = lanesOf (pitchFlags);
        c.pmMask = laneBits (pmLanes);
        c.pitchMask = laneBits (pitchLanes);
        c.unsuitable = (aliveMask & laneBits (lanesOf (audioPitchFlags))) != 0;
        if (c.unsuitable)
            continue; // not loaded: the records stay in charge for the whole call
        std::memcpy (c.record, voices, sizeof c.record);
        c.recordMask = aliveMask;
        c.pmInputSmoothed = pm[i];
        c.pmScale = scale;
        c.fmSmoothing = smoothing;
        c.pitchFactor = factor[i];
        c.pitchStep = step[i];
        c.pmLanes = maskAsLanes (pmLanes);
        c.pitchLanes = maskAsLanes (pitchLanes);
        c.loaded = true;
    }
}

void flushInputStageLanes (InputStageLanes& c, int i) noexcept
{
    if (! c.loaded)
        return;
    alignas (16) float pm[4], factor[4], step[4];
    SimdLanes (c.pmInputSmoothed).storeAligned (pm);
    SimdLanes (c.pitchFactor).storeAligned (factor);
    SimdLanes (c.pitchStep).storeAligned (step);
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
    SimdLanes dcOutput[4], dcLastInput[4], unisonGain[4], level[4], balance1[4], balance2[4];
    transposedLanes (a.dcOutput, b.dcOutput, e.dcOutput, d.dcOutput, dcOutput);
    transposedLanes (a.dcLastInput, b.dcLastInput, e.dcLastInput, d.dcLastInput, dcLastInput);
    transposedLanes (a.unisonGain, b.unisonGain, e.unisonGain, d.unisonGain, unisonGain);
    transposedLanes (a.oscLevel, b.oscLevel, e.oscLevel, d.oscLevel, level);
    transposedLanes (a.balanceGain1, b.balanceGain1, e.balanceGain1, d.balanceGain1, balance1);
    transposedLanes (a.balanceGain2, b.balanceGain2, e.balanceGain2, d.balanceGain2, balance2);
    const SimdLanes dcCoefficient = KEST_FIELD_LANES (voices, dcCoefficient);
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
    SimdLanes (c.dcOutput).storeAligned (out);
    SimdLanes (c.dcLastInput).storeAligned (last);
    for (int l = 0; l < 4; ++l)
        if ((c.recordMask >> l & 1) != 0)
        {
            c.record[l]->dcOutput[i] = out[l];
            c.record[l]->dcLastInput[i] = last[l];
        }
    c.loaded = false;
}
} // namespace
} // namespace kest
