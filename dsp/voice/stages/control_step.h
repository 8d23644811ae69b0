#pragma once

#include "dsp/voice/stages/lane_math.h"

#include "dsp/bits.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The control step of each voice, split at the matrix (the start moves what the matrix reads, the finish lets the
// filters follow its outputs), with the smoothing it uses; and the counting the four-lane path defers. It hands the
// filter step (filter_step.h) the filters' ticks and the group run the samples until the next control work.
// Pending control steps: steps that only count, piled up and added to the records before anything else reads them.
// Control tick rings: the lanes' 16-sample filter and pitch ticks as rings, visited only where a lane ticks.
namespace kest
{
namespace
{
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
    const bool envelopesLeft = ! groupStepsAll && (boolWord (voice.envelopeAudioRate) != allFourFlags || groupEnvelopes != allFourFlags);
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

// How a filter's modulation moves its arguments on a control tick, for one lane here and for four in
// fourLaneFilterTick: the cutoff moves by cutoffOctavesPerUnit octaves per unit of cutoff modulation plus envelope
// amounts (the octaves held to +-cutoffOctaveLimit), then is held to lowestModulatedCutoff .. highestCutoffHz; the
// resonance moves by resonancePerUnit per unit, held to lowestResonance .. highestResonance.
constexpr float cutoffOctavesPerUnit = 4.0f, cutoffOctaveLimit = 16.0f, lowestModulatedCutoff = 20.0f;
constexpr float resonancePerUnit = 4.0f, lowestResonance = 0.1f, highestResonance = 20.0f;

// A filter's cutoff on a control tick: its smoothed cutoff moved by x (cutoff modulation plus envelope amounts).
KEST_ALWAYS_INLINE float modulatedCutoff (const Voice& voice, int f, float x, float maxCutoff) noexcept
{
    if (x == 0.0f)
        return voice.cutoffHz[f];
    // (fastExp2's own limits leave the clamped argument as it is)
    const float c = voice.cutoffHz[f] * fastExp2 (clampf (cutoffOctavesPerUnit * x, -cutoffOctaveLimit, cutoffOctaveLimit));
    return c < lowestModulatedCutoff ? lowestModulatedCutoff : minf (c, maxCutoff);
}

// A filter's resonance on a control tick: its smoothed resonance moved by its modulation.
KEST_ALWAYS_INLINE float modulatedResonance (const Voice& voice, int f, float resonanceMod) noexcept
{
    return clampf (voice.resonanceSmoothed[f] + resonancePerUnit * resonanceMod, lowestResonance, highestResonance);
}

// What the two envelopes add to filter f's cutoff modulation.
KEST_ALWAYS_INLINE float filterEnvelopeAmount (const FilterSettings& settings, float envelope1, float envelope2) noexcept
{
    return settings.env1Amount * envelope1 + settings.env2Amount * envelope2;
}

// The counters of a second half: the filters' 16-sample tick (returns whether it falls on this sample) and, where the
// pitch is modulated at control rate, the pitch ramps' (the lane's flag: a ramp starts on this sample).
KEST_ALWAYS_INLINE bool countSecondHalf (Voice& voice, LaneSample& lane) noexcept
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
    return filterTick;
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

// Filter f settled: each smoothed value already its target, to the bit, and modulated at control rate.
KEST_ALWAYS_INLINE bool filterSettled (const Voice& voice, int f) noexcept
{
    const FilterSettings& settings = voice.filterSettings[f];
    return ! voice.audioRateFilterMod[f] && ! voice.filterDirty[f] && sameBits (voice.cutoffSmoothed[f], voice.cutoffTarget[f])
        && sameBits (voice.resonanceSmoothed[f], settings.resonance) && sameBits (voice.driveSmoothed[f], settings.drive);
}

// The control step after the matrix: the filters follow its outputs (read in `newer`, where not null).
KEST_ALWAYS_INLINE void controlStepFinish (Voice& voice, LaneSample& lane, bool* filtersSettled, bool* filtersSet,
                                           const NewerControlInputs* newer = nullptr) noexcept
{
    const bool filterTick = countSecondHalf (voice, lane);

    // Between ticks every step below leaves settled filters as they are.
    static_assert (numVoiceFilters == 2, "both filters tested at once");
    if (! filterTick && filtersSettled != nullptr && *filtersSettled)
        return;
    if (! filterTick && filterSettled (voice, 0) && filterSettled (voice, 1))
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
        if (! filterTick && filterSettled (voice, f))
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
        const float envelopeAmount = filterEnvelopeAmount (settings, envelope1, envelope2);

        bool recompute = cutoffMoved || resonanceMoved || driveMoved || voice.filterDirty[f];
        if (! recompute && (cutoffMod != 0.0f || resonanceMod != 0.0f || envelopeAmount != 0.0f))
        {
            const bool formant = settings.mode == filterFormantMale || settings.mode == filterFormantFemale;
            recompute = filterTick || (voice.audioRateFilterMod[f] && ! formant);
        }
        if (! recompute)
            continue;

        const float maxCutoff = highestCutoffHz (voice.sampleRate);
        const float cutoff = modulatedCutoff (voice, f, cutoffMod + envelopeAmount, maxCutoff);
        const float resonance = modulatedResonance (voice, f, resonanceMod);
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

KEST_ALWAYS_INLINE void flushPendingControlSteps (PendingControlSteps& p, Voice* const voices[4]) noexcept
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
} // namespace
} // namespace kest
