#pragma once

#include "dsp/simd/lanes.h"
#include "dsp/voice/voice.h"

#include <cstdint>
#include <cstring>

// What the matrix's routing and evaluation both speak: the kinds of steps and ops, the layout of the outputs, and
// the few helpers each half reads the other's records with. Included by the two halves alone.
namespace kest::modulation_internal
{
// Kinds of per-sample steps, in the order they run (each writes outputs no other kind writes).
enum
{
    stepAdd = 0,   // destinationValue[index] += amount x source
    stepPitch,     // destinationValue[index] += semitones (amount) x source / 12
    stepLevel,     // out[index] (a level factor) scaled by the envelope source
    stepFm,        // out[index] (cross-FM) += source x amount x 8
    stepSum,       // out[index] (pan, volume, fine) += source x amount
    stepRetrigger, // envelope index restarts on a rising edge
    numStepKinds
};

// Layout of the per-sample outputs summed in one local array: cross-FM, then pan, volume and fine tune
// (laid out as in ModulationState, so that two overlapping four-lane stores write all seven), then the
// oscillator level factors.
constexpr int outFm = 0, outPan = 4, outVolume = 6, outFine = 7, outLevel = 12;

// Offsets rather than pointers, so that a copied voice reads its own fields.
inline std::int32_t offsetInVoice (const Voice& voice, const void* field) noexcept
{
    return (std::int32_t) (static_cast<const char*> (field) - reinterpret_cast<const char*> (&voice));
}

inline std::uint32_t lfoModes (const Voice& voice) noexcept
{
    static_assert (sizeof (voice.lfoUsesGlobal) == sizeof (std::uint32_t), "one byte per LFO");
    std::uint32_t modes;
    std::memcpy (&modes, voice.lfoUsesGlobal, sizeof modes);
    return modes;
}

inline SimdLanes absLanes (SimdLanes x) noexcept { return absOf (x); }

// modAmountToSemitones on four lanes.
inline SimdLanes semitonesLanes (SimdLanes x) noexcept
{
    const SimdLanes ax = absLanes (x);
    const SimdLanes one = SimdLanes (1.0f);
    const SimdLanes a = select (lessThan (ax, one), ax, one);
    const SimdLanes t = a - SimdLanes (0.5f);
    const SimdLanes b = keepWhere (greaterThan (t, SimdLanes (0.0f)), t);
    const SimdLanes r = (SimdLanes (12.0f) * a) + ((SimdLanes (144.0f) * b) * b);
    return select (lessThan (x, SimdLanes (0.0f)), flipSign (r), r);
}

// The lists of a plan a sample walks, one bit each in ModulationLanesPlan::sections: the sample skips the empty ones.
enum : std::uint32_t
{
    sectionScale = 1,             // scale resets and scale steps
    sectionStarts = 2,            // outputs set to 0 or 1, and the cross-FM bases
    sectionSteps = 4,             // per-sample steps of the first kind; the next kinds' bits follow
    sectionStores = 4 << numStepKinds // columns, limited columns, rows, limited rows
};

// How the lanes read a step's four sources.
enum : std::uint8_t
{
    readFloats = 0, // a float in each voice
    readShared,     // one sample buffer for the four
    readBuffers,    // a sample buffer each
    readHeld,       // values that hold through the call: a note's velocity, no source, no buffer
    readVoices,     // through the voices (some buffers missing)
    readModulator   // a float in each voice that is an envelope output or an LFO value (see ModulationLaneStep)
};

// Where each per-sample output goes in the voices, laid out as the stores write them.
constexpr int laneOutputOffset = 16; // outputs of the per-sample kinds follow the destinations
static_assert (laneOutputFm == laneOutputOffset + outFm && laneOutputPan == laneOutputOffset + outPan
                   && laneOutputVolume == laneOutputOffset + outVolume && laneOutputFine == laneOutputOffset + outFine
                   && laneOutputLevel == laneOutputOffset + outLevel,
               "the lanes' outputs as the header names them");

// In the lanes' copies of the steps: the first step writing an output that would start at 0 (or at 1, a level
// factor) starts from that itself, in place of the output set first.
constexpr std::uint8_t stepStarts = 8;

// Kinds of the program's ops, in the order they run (see ModulationLanes::program).
enum
{
    opAdd = 0,
    opAddCloses,
    opPitch,
    opPitchCloses,
    opLevel,
    opFm,
    opSum,
    numOpKinds
};

// Decodes the routing's lists into steps (routing); evaluation calls it again when an LFO moves between its own
// value and the shared buffer.
void buildSteps (Voice& voice) noexcept;

// The lanes' two plans for the call, the lists each walks, and the lesser work later samples do (see
// ModulationLaneWork), made at the load (after the lanes took the voices' state).
void planModulationLaneWork (ModulationLanes& c, Voice* const voices[4], int n) noexcept;

// The changing plan as a program, compiled by the first sample of lanes whose work is laneWorkProgram.
void compileLaneProgram (ModulationLanes& c) noexcept;
} // namespace kest::modulation_internal
