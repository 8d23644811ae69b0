#pragma once

// Plans: four different filters stepped together sample after sample, what the general four-lane path finds out
// about them found once, and their state held in lane rows between samples. This header: the plan record and its
// entry points; lane_plan.cpp: the planning, which finds a plan's kind by the filters' mode and gathers its rows, and
// takes and gives back its held state, through the kind's row; each kind's operations and kernels live with its
// model (dsp/filters/<model>.cpp, which defines the model's row: filter_model.h).
// Plan: what was found about four filters (their kind, their kernel, their coefficients as lane rows), good until
// setParameters runs on any of them. Kind: the model whose kernel the plan runs (FilterPlanKind).
// Held state: the filters' state kept in the plan's lane rows between samples, the records stale until the release.

#include "dsp/filter_modes.h"
#include "dsp/filters/diode_ladder.h"
#include "dsp/filters/ladder.h"
#include "dsp/filters/svf.h"
#include "dsp/filters/zero_delay_svf.h"
#include "dsp/simd/lanes.h"

#include <cstdint>

namespace kest
{
struct MultimodeFilter;

// The kind of a plan: none fits all four (distinct: processDistinctFilterLanes on every sample, nothing held), or
// the engine's filter model whose kernels the plan runs, one kind per model (filter_modes.h), in the models' order.
enum class FilterPlanKind : int
{
    distinct,
#define KEST_FILTER_PLAN_KIND(name) name,
    KEST_FILTER_MODELS (KEST_FILTER_PLAN_KIND)
#undef KEST_FILTER_PLAN_KIND
};

constexpr int filterPlanKindCount = filterModelCount + 1;

constexpr FilterPlanKind filterPlanKindOf (FilterModel model) noexcept { return (FilterPlanKind) ((int) model + 1); }

// Four different filters stepped together sample after sample: what processDistinctFilterLanes finds out about
// them each time, found once, and their state held in lane rows between samples. A plan holds until setParameters
// runs on any of the four; plan again after that (a held state stays held). Before anything else reads or steps
// the filters, releaseFilterLanes gives the held state back to them.
struct FilterLanesPlan;
// The kernel of a plan not yet made: declines (clears the plan's accepted flag), changing nothing.
simde__m128 declineUnplannedFilterLanes (FilterLanesPlan& plan, simde__m128 in) noexcept;

struct FilterLanesPlan
{
    // One sample of the plan's filters; planFilterLanes picks it. The lanes go in and out in a register; a
    // kernel that declines clears accepted and returns its input (only the unplanned and the general kernel
    // can).
    using Kernel = simde__m128 (*) (FilterLanesPlan& plan, simde__m128 in) noexcept;

    Kernel kernel = declineUnplannedFilterLanes;     // what the next sample runs: heldKernel, or first taking the state
    Kernel heldKernel = declineUnplannedFilterLanes; // the sample on the held state
    MultimodeFilter* filters[4] {};
    LadderFilter* ladders[4] {};
    ChamberlinSvf* stages[2][4] {};
    // The rows below without an initializer are written before anything reads them (planning, or taking the
    // state), so a plan made for each render call does not clear them first.
    simde__m128 driveGains;  // the ladder's drive gains (diode and Wasp)
    simde__m128 saturation;  // the SVF's saturation amounts
    simde__m128 outputGains; // and output gains (where the saturation is not bypassed)
    simde__m128 limits[2] { SimdLanes (-32.0f), SimdLanes (32.0f) }; // the SVF's state limits
    DiodeLanesCoefficients diode;
    SvfLanesCoefficients svf[3] {}; // the SVF's stages, the formant filter's three bands or the diode high-pass's stages
    simde__m128 state[3][4]; // the ladder's s0..s3, or the SVF stages' (and the diode high-pass's stages') low, high,
                        // band, notch (high and notch held unsanitized by some kernels; the release sanitizes
                        // them), or Wasp's s1, s2 and its coefficient and damping (read from the records, never
                        // given back to them), or the zero-delay SVF's s1, s2, v and previous input, or the
                        // transistor ladder's four stages and then their coefficient x tanh (valid for
                        // huovilainen[0]), or the Lush stages' s1, s2, v and previous input, or the formant bands'
                        // low, high, band, notch (high and notch held unsanitized by the usual kernel)
                        // (the saturation rows of the SVF, both zero-delay SVFs and the formant filter are
                        // saturation, outputGains, memory)
    simde__m128 memory;      // the saturator memory (the formant filter's own for the formant filter)
    simde__m128 waspSaturation, waspGains; // the Wasp filter's input saturation and output gains
    simde__m128 tptG, tptK;                // the linear zero-delay SVF's coefficients
    simde__m128 huovilainen[4];            // the transistor ladder's coefficient, feedback, input gain, output gain
    ZdfLanesCoefficients lush[2];     // the Lush filter's stages (the second where the mode has one)
    simde__m128 formant[5];                // the formant filter's band gains, output gain and soft clip
    simde__m128 diodeHighPass[3];          // the diode high-pass's clipper gain (1 + 0.38 drive), asymmetry, output gain
    struct CombLanes
    {
        float* lines[4];       // the records' delay lines, which the kernel reads and writes in place
        int lengths[4];
        simde__m128 length;         // the lengths as floats
        simde__m128i lengthInt;
        simde__m128i position;      // the write positions, held (given back by the release)
        simde__m128 delay;
        simde__m128 signFeedback;   // sign x feedback
        simde__m128 signOutput;     // sign x 0.78
        simde__m128 fedShape;       // 3.2 saturation + 0.45
        simde__m128 saturation;
        simde__m128 saturates;      // the lanes whose saturation is at least 0.001
    } comb;
    FilterPlanKind kind = FilterPlanKind::distinct;
    bool cascade = false;
    bool saturationBypassed = false;
    bool stateHeld = false;
    bool accepted = true; // whether the last sample ran
    int mode = 0; // the filters' mode when planned (for a kind other than distinct, the mode of all four)
    alignas (16) std::uint64_t modeSerials[4]; // each filter's mode and parameter serial as planned (every plan writes them)
};

// Planning again for the plan's own filters, all still in the mode they were planned in (as after their coefficients
// moved), keeps the kind and the held state and gathers only the rows that follow the parameters; where no
// setParameters (or prepare) ran on any of the four since, it changes nothing. So settings written into the records
// by hand reach a plan only with a setParameters after them, or in a new plan.
void planFilterLanes (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
// processDistinctFilterLanes for the plan's filters, the same result bit for bit; false, changing nothing, before
// the first planFilterLanes.
// In the register: `lanes` goes in and comes out filtered, or as it went in where the plan declines.
inline bool processPlannedFilterLanes (FilterLanesPlan& plan, simde__m128& lanes) noexcept
{
    lanes = plan.kernel (plan, lanes);
    return plan.accepted;
}
inline bool processPlannedFilterLanes (FilterLanesPlan& plan, const float in[4], float out[4]) noexcept
{
    simde__m128 y = SimdLanes::load (in);
    const bool accepted = processPlannedFilterLanes (plan, y);
    if (accepted)
        SimdLanes (y).store (out);
    return accepted;
}
void releaseFilterLanes (FilterLanesPlan& plan) noexcept;

// One sample of a plan's diode ladders taken a few stages at a time, for a caller with other work to put in
// between: each stage waits on the one before for a long while, and the work in between runs meanwhile. The
// same result and state, bit for bit, as processPlannedFilterLanes. Nothing else steps the plan in the meantime.
struct DiodeLanesInFlight
{
    FilterLanesPlan* plan = nullptr; // null: none in flight
    simde__m128 input, clipped, largest;
    simde__m128 state[4];
    int stagesDone; // of 8 (two passes of four); -1: the input not yet clipped
};

// Starts one when the plan's next sample is a diode ladder's on its held state, and returns whether it did.
bool beginDiodeLanes (DiodeLanesInFlight& flight, FilterLanesPlan& plan, simde__m128 in) noexcept;
// Takes up to `stages` more stages of one in flight (none without one).
void stepDiodeLanes (DiodeLanesInFlight& flight, int stages) noexcept;
// Takes the rest, leaves the state in the plan and returns the sample's output; none is in flight after.
simde__m128 finishDiodeLanes (DiodeLanesInFlight& flight) noexcept;
} // namespace kest
