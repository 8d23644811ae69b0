#pragma once

#include "dsp/simd/lanes.h"
#include "dsp/voice/modulation_slots.h"

#include <cstddef>
#include <cstdint>

// The matrix's routing: the lists and steps a voice derives from its sixteen slots when they change, and the
// plans four voices' lanes derive from those lists at the start of a render call. Evaluation
// (modulation_evaluation.h) only runs what is built here.
namespace kest
{
struct Voice;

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
// planModulationLanes in modulation_routing.cpp): the next call with the same sources holding takes them as they are.
// (A held plan: a shape kept here and taken again by a later call instead of being worked out anew.)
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
    std::int32_t sampleStepEnds[6] {}; // where each kind of sample step ends (kinds in modulation_internal.h)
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

// Takes the processor's 16 slots into the voice: diffs them against the voice's copy, rebuilds the lists
// when the routing changed, splits the control slots into per-sample and per-block work.
void updateModulationRouting (Voice& voice, const ModulationSlot slots[numModulationSlots]) noexcept;

// Note-start values of the running state (non-legato start).
void resetModulationForNote (Voice& voice) noexcept;

// One step of the lanes' pass, its four sources found for the call.
struct ModulationLaneStep
{
    alignas (16) float held[4]; // the four values of a source that keeps them through the call
    const float* source[4];     // each lane's float, or its sample buffer
    ModulationStep step;
    std::uint8_t read;          // how the four are read (kinds in modulation_internal.h)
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
    std::uint32_t sections; // which of the sample's lists are not empty (bits in modulation_internal.h)
};
} // namespace kest
