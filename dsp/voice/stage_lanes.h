#pragma once

#include "dsp/voice/group_lanes.h"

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
} // namespace
} // namespace kest
