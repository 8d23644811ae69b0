#pragma once

#include "dsp/filter_engines.h"

#include "dsp/simd/lanes.h"

// Four-lane kernels: four filters of one group stepped together with fixed 4-wide SSE. Each kernel has a plain
// loop twin (the same arithmetic, lane by lane) that the tests hold it to bit for bit. A kernel that cannot run
// the four lanes returns false before changing anything.
namespace kest
{
// Two-half-step path of ChamberlinSvf; needs oversample on and one selector, saturate and sanitize flag for all.
// The saturating tanh runs on its argument clamped to +-4 (giving +-172/171 beyond).
bool processSvfLanes (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept;
bool processSvfLanesLoop (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept;
// The same for lanes already found acceptable (oversample on, one selector, saturate and sanitize flag), as a
// caller that steps them sample after sample knows them to be while their settings stay put: their coefficients
// gathered once (they hold until setParameters runs on any of the four) and their state rows (low, high, band,
// notch) held by the caller, taken from and given back to the records with takeLaneRows / giveLaneRows.
struct SvfLanesCoefficients
{
    simde__m128 rows[4]; // f2, f1 (read by no kernel), damping, cubic amount
    int selector;
    bool cubic, saturate, sanitize;
};
void gatherSvfLanes (ChamberlinSvf* const svfs[4], SvfLanesCoefficients& coefficients) noexcept;
void processAcceptedSvfLanes (const SvfLanesCoefficients& coefficients, simde__m128 state[4], const float in[4],
                              float out[4]) noexcept;

// Saturated ("Lush") zero-delay SVF; needs four distinct Lush filters with one mode code.
bool processZdfSvfLanes (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept;
bool processZdfSvfLanesLoop (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept;
// The coefficients of four such filters gathered once (they hold until setParameters runs on any of the four), with
// k g and g g + 1 formed from them; shaped: every lane's input drive at least 1e-4 and neither damping saturation
// amount below it (lushPassWith's shaped form then gives the same results).
struct ZdfLanesCoefficients
{
    simde__m128 g, k, kg, g2p1, inputDrive, inputGain, positive, negative;
    bool shaped;
};
void gatherZdfSvfLanes (ZdfSvf* const svfs[4], ZdfLanesCoefficients& coefficients) noexcept;

// The ladder family; needs one internal mode for all four. Wasp codes go to processWaspLanes; the diode
// high-pass runs its clipper and the two high-pass stages through the SVF kernel (and declines when that would);
// the transistor ladder runs here too, with the same accurate tanh as its scalar path.
bool processLadderLanes (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept;
bool processLadderLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept;

// The diode ladder low-pass of processLadderLanes for four ladders already found to share one of its mode codes
// (ladderLanesAreDiode): the rows of its per-sample arithmetic that depend on the coefficients alone, in the order
// of the kernels' DiodeLadderRows, and the output gain.
struct DiodeLanesCoefficients
{
    simde__m128 rows[15];
    simde__m128 outputGain;
    simde__m128 drive, asymmetry; // the rows after g, g1 and gk were formed from these (when shapeValid)
    bool shapeValid = false;
};
void gatherDiodeLadderLanes (LadderFilter* const ladders[4], DiodeLanesCoefficients& coefficients) noexcept;
bool ladderLanesAreDiode (LadderFilter* const ladders[4]) noexcept;
// Whether the four ladders all run the transistor ladder (35).
bool ladderLanesAreHuovilainen (LadderFilter* const ladders[4]) noexcept;
// Whether the four ladders all run the diode high-pass (24) with stages the SVF kernel takes, as processLadderLanes
// asks.
bool diodeHighPassLanesAccepted (LadderFilter* const ladders[4]) noexcept;
// The Wasp mode (19 to 23) the four ladders share, or -1.
int ladderLanesWaspMode (LadderFilter* const ladders[4]) noexcept;

// Four consecutive floats of four records as four lane rows, and back.
void takeLaneRows (float* const rows[4], simde__m128 out[4]) noexcept;
void giveLaneRows (float* const rows[4], const simde__m128 in[4]) noexcept;

bool processWaspLanes (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept;
bool processWaspLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept;
} // namespace kest
