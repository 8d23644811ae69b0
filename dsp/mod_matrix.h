#pragma once

#include "dsp/simd/lanes.h"

#include <cstddef>
#include <cstdint>

// The sixteen-slot modulation matrix: every voice keeps its own copy of the slots, the routing lists
// derived from them and the running state, and evaluates them once per sample in its control step.
namespace kest
{
struct Voice;

constexpr int numModulationSlots = 16;

// Source codes (the texts of the source choice list).
enum ModulationSource : std::int32_t
{
    modSourceOff = 0,
    modSourceEnv1 = 1,       // 1..4
    modSourceLfo1 = 5,       // 5..8
    modSourceOsc1 = 9,       // 9..12
    modSourceFilter1 = 13,   // 13, 14
    modSourceVelocity = 15,
    modSourcePitchBend = 16, // 16..21: the six controller inputs in order
    modSourceModWheel = 17,
    modSourceAftertouch = 18,
    modSourceMpePitch = 19,
    modSourceMpePressure = 20,
    modSourceMpeTimbre = 21,
    modSourceNoteRandom = 22,
    numModulationSources = 23
};

// Destination codes (the destination choice minus one; -1 is none).
enum ModulationDestination : std::int32_t
{
    modDestNone = -1,
    modDestPitch1 = 0,        // 0..3
    modDestCutoff1 = 4,       // 4, 5
    modDestResonance1 = 6,    // 6, 7
    modDestLevel1 = 8,        // 8..11
    modDestPhase1 = 12,       // 12..15
    modDestSlotAmount1 = 16,  // 16..31
    modDestCrossFm1 = 32,     // 32..35: 1>2, 1>3, 2>4, 3>4
    modDestPan1 = 36,         // 36, 37
    modDestVolume = 38,
    modDestFine1 = 39,        // 39..42
    modDestEnvRetrigger1 = 43,// 43..46
    numModulationDestinations = 47
};

constexpr int numControlDestinations = 16;

struct ModulationSlot
{
    bool enabled = false;
    std::int32_t source = 0;
    std::int32_t destination = -1;
    float amount = 0.0f;
};

bool operator== (const ModulationSlot& a, const ModulationSlot& b) noexcept;
inline bool operator!= (const ModulationSlot& a, const ModulationSlot& b) noexcept { return ! (a == b); }

inline bool isAudioRateSource (std::int32_t source) noexcept { return source >= 9 && source <= 14; }
bool isBipolarSource (std::int32_t source) noexcept;

// One slot's work in the per-sample pass. `source` is the byte offset into the voice of the float the
// source lives in, or with stepBuffered of the pointer to the per-sample buffer (a null buffer reads 0);
// offsets rather than pointers, so that a copied voice reads its own fields. (No member initialisers, so that
// the four-voice lanes' step lists cost nothing to create; value-initialise where the zeros matter.)
struct ModulationStep
{
    std::int32_t source;
    std::int8_t slot;
    std::int8_t index; // into the output the step writes
    std::uint8_t flags;
};

enum : std::uint8_t
{
    stepBuffered = 1,
    stepBipolar = 2, // the source spans -1..1
    stepCloses = 4   // the last step writing its output: clamps it, or takes the scaled slot's amount
};

// A write of lane outputs to the four voices: one output (a column) or four in a row (transposed).
struct ModulationLaneStore
{
    alignas (16) float low[4]; // the clamp applied first, where the store has one
    alignas (16) float high[4];
    std::int32_t offset;       // byte offset of the first float written in the voice
    std::uint8_t output;       // the (first) output
    bool limited;
    bool row;                  // four outputs from `output` on, transposed
};

// The part of a lanes' plan (see ModulationLanesPlan) that follows from the routing and from which of its
// sources hold through a call, apart from the steps themselves.
struct ModulationLanesShape
{
    static constexpr int numOutputs = 32;
    ModulationLaneStore stores[16]; // columns, limited columns, rows, limited rows (each of the at most eight
                                    // groups of four outputs a row or up to two columns)
    std::int32_t storeEnds[4];
    std::int16_t ramps[numControlDestinations]; // destinations as byte offsets into the lanes' rows
    std::int8_t zeros[numOutputs];
    std::int8_t ones[4];
    std::int8_t scaleResets[numModulationSlots]; // slots whose scale starts again from 1
    std::int32_t storeCount, rampCount, zeroCount, oneCount, scaleResetCount;
    bool fmBase; // outputs 16..19 start from the voices' cross-FM bases
};

// The shapes of the last plans the lanes made for a routing, and what they were made for (see
// planModulationLanes in mod_matrix.cpp): the next call with the same sources holding takes them as they are.
struct ModulationLanesMemo
{
    bool valid;
    std::uint16_t scaled, held, ramped; // slots whose scale moves; steps reading held sources; ramps running
    std::uint16_t kept;                 // the steps of the full plan the changing one keeps
    std::uint16_t fullStarts, changingStarts; // the steps (of each plan) that start their output
    std::int32_t changingStepEnds[6];
    ModulationLanesShape full, changing;
};

// Slot lists rebuilt when the routing changes; all entries are slot indices unless named otherwise.
struct ModulationRouting
{
    std::int32_t enabledSlots[16] {};
    std::int32_t controlSlots[16] {};
    std::int32_t perSampleSlots[16] {};
    std::int32_t perBlockSlots[16] {};
    std::int32_t slotAmountSlots[16] {};
    std::int32_t fmSlots[16] {};
    std::int32_t panSlots[16] {};
    std::int32_t volumeSlots[16] {};
    std::int32_t fineSlots[16] {};
    std::int32_t retriggerSlots[16] {};
    std::int32_t smoothingSlots[16] {};
    std::int32_t enabledCount = 0;
    std::int32_t controlCount = 0;
    std::int32_t perSampleCount = 0;
    std::int32_t perBlockCount = 0;
    std::int32_t slotAmountCount = 0;
    std::int32_t fmCount = 0;
    std::int32_t panCount = 0;
    std::int32_t volumeCount = 0;
    std::int32_t fineCount = 0;
    std::int32_t retriggerCount = 0;
    std::int32_t smoothingCount = 0;
    std::int32_t activeDestinations[16] {}; // control destination codes 0..15
    std::int32_t scaledSlots[16] {};
    std::int32_t activeDestinationCount = 0;
    std::int32_t scaledCount = 0;

    // The lists above as steps for the per-sample pass, each slot's source decoded (see ModulationStep);
    // rebuilt with the lists, and when an LFO moves between its own value and the shared buffer. Steps
    // that write the same output keep the order of the lists, so that every sum adds as they do.
    ModulationStep scaleSteps[16] {};  // the slot-amount slots
    ModulationStep blockSteps[16] {};  // the per-block slots, pitch destinations first
    ModulationStep sampleSteps[16] {}; // per-sample control slots, cross-FM, pan, volume, fine, retrigger
    std::int32_t scaleStepCount = 0;
    std::int32_t blockPitchStepCount = 0;
    std::int32_t blockStepCount = 0;
    std::int32_t sampleStepEnds[6] {}; // where each kind of sample step ends (kinds in mod_matrix.cpp)
    std::int32_t activeGroupCount = 0; // groups of four control destinations up to the last one aimed at
    // Limits of the destinations as the ramps write them: the clamp range, or none where a per-sample
    // step adds to the destination afterwards (the last such step clamps).
    alignas (16) float rampLow[16] {};
    alignas (16) float rampHigh[16] {};
    std::uint32_t stepLfoModes = 0; // the LFO modes the steps were decoded for, one byte per LFO
    // Groups of four slots (bit g for slots 4g..4g+3): with an enabled slot, with a scaled one, with a slot
    // scaling another.
    std::uint8_t laneGroups = 0, scaledGroups = 0, scaleSourceGroups = 0;
    float silence = 0.0f;           // what a slot without a known source reads
    // A number no other build of the lists gets (0: never built): equal numbers mean equal lists. The lists of
    // other builds found equal to these are remembered, so that the lanes compare them once.
    std::uint64_t build = 0;
    std::uint64_t sameBuilds[3] {};
    std::uint32_t sameBuildNext = 0;
    ModulationLanesMemo lanesMemo {}; // (cleared with every build)
    // The slots smoothing when the lists of the split were last made: with the routing as it was and the same
    // slots smoothing, they come out as they are.
    bool splitSmoothing[16] {};
    bool splitKnown = false;
};

struct ModulationState
{
    float smoothedAmount[16] {};
    bool smoothingActive[16] {};
    float amountScale[16] { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    float effectiveAmount[16] {};
    alignas (16) float destinationValue[16] {}; // aligned, as the ramps read and write them four at a time
    alignas (16) float rampValue[16] {};
    alignas (16) float rampStep[16] {};
    bool perBlockMember[16] {};
    std::uint8_t modulationCounter = 15;
    bool rampsPrimed = false;
    float panMod[2] {};
    float volumeMod = 0.0f;
    float fineMod[4] {};
    float levelFactor[4] { 1, 1, 1, 1 };
    bool retriggerPrevious[16] {};
    // effectiveAmount holds amountScale x smoothedAmount for every slot whose scale no slot modulates, so
    // that only the scaled ones need the product again; cleared wherever amounts or scales are set.
    bool amountsCurrent = false;
};

// Pitch range of an amount in semitones: 12 per unit up to 0.5, steeper above, 48 at full amount.
float modAmountToSemitones (float amount) noexcept;

// Takes the processor's 16 slots into the voice: diffs them against the voice's copy, rebuilds the lists
// when the routing changed, splits the control slots into per-sample and per-block work.
void updateModulationRouting (Voice& voice, const ModulationSlot slots[numModulationSlots]) noexcept;

// Note-start values of the running state (non-legato start).
void resetModulationForNote (Voice& voice) noexcept;

// The present value of a slot's source; sampleIndex indexes the per-sample input buffers.
float modulationSourceValue (const Voice& voice, int slot, int sampleIndex) noexcept;

// Evaluates the matrix for one sample (called by the control step after envelopes and LFOs moved).
void applyModulation (Voice& voice, int sampleIndex) noexcept;

// One step of the lanes' pass, its four sources found for the call.
struct ModulationLaneStep
{
    alignas (16) float held[4]; // the four values of a source that keeps them through the call
    const float* source[4];     // each lane's float, or its sample buffer
    ModulationStep step;
    std::uint8_t read;          // how the four are read (kinds in mod_matrix.cpp)
    std::int8_t modulator;      // the source's row in applyModulationLanes' modulators (envelopes 0..3, LFOs 4..7)
};

// What a sample in the lanes computes and writes. Outputs are numbered 0..15 for the destinations and
// 16 on for the per-sample outputs (cross-FM, pan, volume, fine tune, level factors).
// (Filled by the load; the arrays are left uninitialised, as only the counted entries are read.)
struct ModulationLanesPlan : ModulationLanesShape
{
    ModulationLaneStep scaleSteps[numModulationSlots];
    ModulationLaneStep steps[numModulationSlots];
    std::int32_t stepEnds[6];
    std::int32_t scaleStepCount;
    std::uint32_t sections; // which of the sample's lists are not empty (bits in mod_matrix.cpp)
};

// A per-block step's source in each lane, found at the load: a float in the voice, or its sample buffer (read at the
// sample's byte offset, which the mask keeps, or clears for a float).
struct ModulationLaneTickStep
{
    const char* source[4];
    std::ptrdiff_t sampleMask[4];
};

// A per-sample step of the lanes' program (see ModulationLanes::program): byte offsets of its source row among the
// modulators, and in the lanes of its factor row (an amount, or what follows from one), of the row it adds to or
// scales (its output, or a row of zeros or ones where it starts the output) and of its output.
struct ModulationLaneOp
{
    std::int16_t source, factor, input, output;
};

// The running state of four voices' matrices held lane by lane ([slot or destination][lane]) through a render
// call, for four distinct voices with the same routing; the records stay the reference between calls.
struct ModulationLanes
{
    alignas (16) float rampValue[numControlDestinations][4];
    alignas (16) float rampStep[numControlDestinations][4];
    alignas (16) float effectiveAmount[numModulationSlots][4];
    alignas (16) float smoothedAmount[numModulationSlots][4];
    alignas (16) float amountScale[numModulationSlots][4];
    alignas (16) float rampLow[numControlDestinations][4]; // the routing's ramp limits in every lane (those in use)
    alignas (16) float rampHigh[numControlDestinations][4];
    std::uint8_t counterAtLoad[4] {}; // the voices' counters when the lanes took them
    std::int32_t samplesHeld = 0;
    std::int32_t nextTick = 0;        // samplesHeld at the next 16-sample tick of any lane
    std::uint8_t rampGroups = 0;   // the groups of four destinations the lanes hold (bit g for 4g..4g+3)
    std::uint8_t scaledGroups = 0; // the groups of four slots whose scales and amounts the lanes move
    bool stepsMoved = false;       // a tick took new ramp steps
    bool loaded = false;
    // What a sample of the loaded lanes does besides counting, where that is less than the whole pass (see
    // ModulationLaneWork).
    std::uint8_t work = 0;
    bool eligible = true; // cleared for the rest of the call once the four routings differ
    // Outputs no step writes keep the value the load wrote through the call.
    bool fmWritten = false, sumsWritten = false, levelsWritten = false;
    // The first sample after the load computes and writes every output; the later ones only those that can
    // change within the call, the others keeping here what the first sample left.
    ModulationLanesPlan full, changing;
    std::int32_t rampColumns[numControlDestinations]; // with laneWorkRamps: where each ramp of the changing plan lies in a voice
    // The per-block steps as the ticks take them, found at the load (a per-block slot's amount holds through the
    // call): pitch steps first, each with its source, the factor the source is scaled by (the amount, or for a pitch
    // step its semitones) and its destination; and the destinations whose ramps take new steps (those that run).
    ModulationLaneTickStep tickSteps[numModulationSlots];
    alignas (16) float tickFactors[numModulationSlots][4];
    std::int8_t tickOutputs[numModulationSlots];
    std::int8_t tickDestinations[numControlDestinations];
    std::int32_t tickStepCount, tickPitchStepCount, tickDestinationCount;
    // By samplesHeld % 16: the lanes that tick (bit l for lane l), and the samples to the next tick of any lane.
    std::uint8_t tickMasks[16], tickGaps[16];
    alignas (16) float outputs[ModulationLanesPlan::numOutputs][4];
    // With laneWorkProgram: the changing plan's steps, all reading the modulator rows with amounts that hold after the
    // first sample, as ops by what they do (adds, closing adds, pitch adds, closing pitch adds, level factors, cross-FM,
    // sums; each output's steps in their order), their factors worked out at the end of the first sample.
    ModulationLaneOp program[numModulationSlots];
    std::uint8_t programEnds[7];
    std::uint8_t programKinds; // the kinds with ops (bit k for kind k)
    alignas (16) float programFactors[3 * numModulationSlots][4];
    // Zeros and ones, read by the ops starting their outputs; then the ops' constants (-4, 4, 12, 8), read as operands
    // (a constant the compiler sees is built again from a scalar and a shuffle at every call).
    alignas (16) float constantRows[6][4];
    bool outputsPending = false; // the last sample's outputs are not yet in the voices' records (see deferStores)
};

// The work of a sample the lanes hold, where it is less than the whole pass.
enum ModulationLaneWork : std::uint8_t
{
    laneWorkWhole = 0,
    // four voices without an enabled slot: a sample only counts (the records took the neutral outputs at the load,
    // and the flush hands back the counters and the priming of the ramps)
    laneWorkCount,
    // after the first sample, the changing plan moves nothing but the ramps (taking their new steps at the ticks)
    // and stores them
    laneWorkRamps,
    // after the first sample, the changing plan's steps all read modulators with amounts that hold: a deferring
    // sample with the modulator rows takes the ticks and runs the ramps and the program (the others the whole pass)
    laneWorkProgram
};

// Where the per-sample outputs lie in ModulationLanes::outputs, after the sixteen destinations.
constexpr int laneOutputFm = 16, laneOutputPan = 20, laneOutputVolume = 22, laneOutputFine = 23, laneOutputLevel = 28;

// applyModulation of the four voices for one sample, the same per voice to the bit. Takes the voices' state
// into the lanes on first use; samples the lanes do not cover (amount smoothing, ramps not yet primed,
// envelope retriggers, differing routings) hand the state back and run applyModulation per voice. Four voices
// without an enabled slot only count their samples in the lanes, lanes left with nothing but ramps to move
// after their first sample step those alone, and lanes whose later samples read nothing but envelopes and LFOs (with
// amounts that hold) run those as a program when the modulator rows come with them.
// `modulators`, where not null, holds the voices' envelope outputs and then their LFO values, one row of four
// lanes per modulator, newer than the voices' records: the per-sample steps read them there. The records must be
// current whenever modulationLanesReadRecords says so.
// With `deferStores`, a sample the lanes hold leaves its outputs in the lanes (read them with the accessors below)
// and the records as they were: storeModulationLaneOutputs, or the flush, writes them before anything reads those.
// (the whole pass, and the lesser work of a sample the lanes hold)
void evaluateModulationLanes (ModulationLanes& lanes, Voice* const voices[4], int sampleIndex, const float (*modulators)[4],
                              bool deferStores) noexcept;
void stepModulationLaneRamps (ModulationLanes& lanes, Voice* const voices[4], int sampleIndex, const float (*modulators)[4],
                              bool deferStores) noexcept;
void stepModulationLanes (ModulationLanes& lanes, Voice* const voices[4], int sampleIndex, const float (*modulators)[4],
                          bool deferStores) noexcept; // (the program where the lanes run one, else the whole pass)
inline void applyModulationLanes (ModulationLanes& lanes, Voice* const voices[4], int sampleIndex,
                                  const float (*modulators)[4] = nullptr, bool deferStores = false) noexcept
{
    if (lanes.work == laneWorkCount)
        ++lanes.samplesHeld;
    else if (lanes.work == laneWorkRamps)
        stepModulationLaneRamps (lanes, voices, sampleIndex, modulators, deferStores);
    else
        stepModulationLanes (lanes, voices, sampleIndex, modulators, deferStores);
}

// The last sample's outputs of four voices across the lanes, each as the voices' records hold it once stored; only
// while lanes.loaded (the lanes evaluated that sample). Outputs no step writes hold what the records held at the load.
inline simde__m128 modulationLaneDestination (const ModulationLanes& lanes, int destination) noexcept
{
    return SimdLanes::loadAligned (lanes.outputs[destination]);
}
inline simde__m128 modulationLaneLevelFactor (const ModulationLanes& lanes, int oscillator) noexcept
{
    return SimdLanes::loadAligned (lanes.outputs[laneOutputLevel + oscillator]);
}
inline simde__m128 modulationLaneFmAmount (const ModulationLanes& lanes, int path) noexcept
{
    return minOf (maxOf (SimdLanes::loadAligned (lanes.outputs[laneOutputFm + path]), SimdLanes (-8.0f)), SimdLanes (8.0f));
}
inline simde__m128 modulationLaneFineMod (const ModulationLanes& lanes, int oscillator) noexcept
{
    return minOf (maxOf (SimdLanes::loadAligned (lanes.outputs[laneOutputFine + oscillator]), SimdLanes (-1.0f)), SimdLanes (1.0f));
}
inline simde__m128 modulationLaneVolumeMod (const ModulationLanes& lanes) noexcept
{
    return minOf (maxOf (SimdLanes::loadAligned (lanes.outputs[laneOutputVolume]), SimdLanes (-1.0f)), SimdLanes (1.0f));
}

// Writes the outputs a deferring applyModulationLanes left in the lanes to the voices' records (a no-op when none wait).
void storePendingModulationLaneOutputs (ModulationLanes& lanes, Voice* const voices[4]) noexcept;
inline void storeModulationLaneOutputs (ModulationLanes& lanes, Voice* const voices[4]) noexcept
{
    if (lanes.outputsPending)
        storePendingModulationLaneOutputs (lanes, voices);
}

// Whether the next applyModulationLanes reads envelope and LFO values from the voices' records: on a sample
// the lanes do not hold, and on a tick of the per-block sums.
inline bool modulationLanesReadRecords (const ModulationLanes& lanes) noexcept
{
    return ! lanes.loaded || lanes.samplesHeld + 1 == lanes.nextTick;
}

// Hands the lanes' state back to the four voices, pending outputs included (a no-op when nothing is held).
void flushModulationLanes (ModulationLanes& lanes, Voice* const voices[4]) noexcept;
} // namespace kest
