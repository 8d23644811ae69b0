#pragma once

#include "dsp/simd/lanes.h"
#include "dsp/voice/modulation_routing.h"

#include <cstddef>
#include <cstdint>

// The matrix's evaluation: every sample, the steps the routing built run over the voice's sources and leave the
// destination values, the per-sample outputs and the level factors in the voice for the oscillators, filters
// and output stage to read; four voices with the same routing run it lane by lane.
namespace kest
{
struct Voice;

struct ModulationState
{
    float smoothedAmount[16] {};
    bool smoothingActive[16] {};
    float amountScale[16] { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    float effectiveAmount[16] {};
    // Block sums: the per-block slots' sums, taken at a tick every 16 samples; each destination's ramp moves from
    // its value to the new sum over the 16 samples after (rampStep a sixteenth of the way each sample).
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

// The present value of a slot's source; sampleIndex indexes the per-sample input buffers.
float modulationSourceValue (const Voice& voice, int slot, int sampleIndex) noexcept;

// Evaluates the matrix for one sample (called by the control step after envelopes and LFOs moved).
void applyModulation (Voice& voice, int sampleIndex) noexcept;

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
    // (The full plan: all of the first sample's work. The changing plan: what a later sample of the call redoes.)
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
    // The program (a changing plan compiled to a flat list of ops on lane rows, run without decoding any step).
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
    laneWorkWhole = 0, // the whole pass: the plan's every list, as the first sample of a call walks it
    // idle lanes: four voices without an enabled slot: a sample only counts (the records took the neutral outputs at the load,
    // and the flush hands back the counters and the priming of the ramps)
    laneWorkCount,
    // ramps alone: after the first sample, the changing plan moves nothing but the ramps (taking their new steps at the ticks)
    // and stores them
    laneWorkRamps,
    // a program: after the first sample, the changing plan's steps all read modulators with amounts that hold: a deferring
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
