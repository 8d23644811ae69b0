#pragma once

#include "dsp/voice/stages/lane_math.h"

// What one render call of a group holds in vectors rather than in the voices' records (GroupLanesCache): the
// sub-voices' phases, the oscillators' input and output stages, the LFOs and envelopes, and the plan of which
// oscillators run. Each part is loaded on first use and handed back (flushed) before anything else reads the records.
// Held lane plan: the per-call decisions kept here (which oscillators run, settled and forward masks), made once
// and kept while the settings cannot change, so each sample skips the tests that made them.
namespace kest
{
namespace
{
// Within one render call the phases of settled sub-voices live in vectors instead of their records: one
// sub-voice index of one oscillator for the four lanes, loaded on first use, written back when a sample
// needs the records (glide, mip change, crossfade, noise) and at the end of the call. Everything else the
// settled step reads is fixed while it runs, so it is taken once at load.
struct SubVoiceLanes
{
    SimdLanes phase;
    SimdLanes increment;
    SimdLanes sampleRate;
    SimdLanes cacheLow;
    SimdLanes cacheHigh;
    // The current and target levels' rows as offsets from the table's first row (see readLevels).
    SimdInts levelCurrent;
    SimdInts levelTarget;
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
    DoublePair phase01, phase23;
    DoublePair increment01, increment23; // the rate / sample rate quotient step() adds
    SimdLanes output;
    SimdLanes apex, riseSlope, fallSlope, fallingSaw, risingSaw, squareThreshold;
    SimdLanes riseCoefficient, fallCoefficient;
    SimdLanes randomValue;   // the held value of the random waveform
    SimdInts segment;        // its sixteenth of the cycle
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
    SimdLanes unit, two, signBit, halfPi, sine9, sine7, sine5, sine3;
    // Within a run, a sine's argument for the next sample, taken a sample ahead: the polynomial's chain of
    // dependent steps is then split over two samples (whole, it outlasts what the processor can look ahead).
    SimdLanes nextX;
};

// Audio-rate envelope k of the four voices while the group steps it, within one stage of every lane: the
// position, levels and curve rows in vectors; a stage end, a lane leaving the group step and the end of the
// call hand the state back to the records.
struct EnvelopeLanes
{
    SimdInts samplesLeft;
    SimdLanes level;
    SimdLanes inverseLength, startLevel, target;
    SimdLanes running, curved;
    SimdInts decrement; // 1 in the running lanes
    // A stage in which every running lane stays where it is (a straight line to the level it starts from): the
    // level and output every step of it gives.
    SimdLanes plateauLevel, plateauOutput;
    const float* curveRow[4];
    MultiStageEnvelope* record[4];
    // On such a stretch, the steps no running lane can end on: they leave only their count, and samplesLeft
    // takes the ones counted down (plateauStart - plateauSteps) when it is next needed.
    int plateauSteps, plateauStart;
    // A straight stage that moves, every lane running: the steps no lane can end on, which need neither the
    // end test nor the lane masks; difference is target - startLevel.
    SimdLanes difference, unit;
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
    SimdLanes dcOutput, dcLastInput;
    SimdLanes unisonGain, dcCoefficient, level, balance1, balance2;
    Voice* record[4]; // the lanes' voices (written back: the live ones at load, recordMask)
    int recordMask;
    bool loaded;
};

// Oscillator i's phase-modulation input and control-rate pitch ramp of the four voices for one call.
struct InputStageLanes
{
    SimdLanes pmInputSmoothed, pmScale, fmSmoothing;
    SimdLanes pitchFactor, pitchStep;
    SimdLanes pmLanes, pitchLanes; // lanes with a phase input; lanes with a control-rate pitch ramp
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
    SimdLanes one, tableScale, quarter, fmLow, fmHigh;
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
    SimdLanes envelopeRows[4];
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
    SimdLanes passLow[numOscillators];
    SimdLanes passHigh[numOscillators];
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
    SimdLanes bus1, bus2;
    OscillatorStageConstants constants; // set with the plan
};

} // namespace
} // namespace kest
