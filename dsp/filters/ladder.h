#pragma once

// The ladder family shares one record: the diode ladder low-pass (the Ladder, OTA and Diode LP codes), Wasp, the
// diode high-pass and the transistor ladder. This header: the record and the four-lane kernel that runs whichever
// model the four share; ladder.cpp: the record's coefficients and scalar step, by mode. Each model's arithmetic,
// lane kernel and plan: diode_ladder.*, wasp.*, transistor_ladder.*, diode_high_pass.cpp.

#include "dsp/filter_modes.h"
#include "dsp/filters/svf.h"

#include <cstdint>

namespace kest
{
// The ladder family: diode/ladder low-pass (codes 12..14 run as 14), "Wasp" (19..23), diode high-pass (24) and
// the transistor ladder (35). The caller multiplies the input by the drive gain.
struct LadderFilter
{
    double sampleRate = 44100.0;
    int mode = filterDiodeLp24;
    float g = 0.1f;
    float k = 0.0f;
    float drive = 0.0f; // 0..1
    float asymmetry = 0.06f;
    float outputGain = 1.0f;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;

    float huovState[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float huovScaledTanh[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // coefficient x tanh(state), valid for the coefficient below
    float huovScaledTanhCoefficient = -1.0f;               // -1: recompute before the next sample
    float huovCoefficient = 0.1f;
    float huovFeedback = 0.0f;
    float huovInputGain = 1.0f;
    float huovOutputGain = 1.0f;

    ChamberlinSvf highPass1, highPass2;

    float waspS1 = 0.0f, waspS2 = 0.0f;
    float waspCoefficient = 0.1f;
    float waspDamping = 1.0f;
    float waspInputSaturation = 0.12f;

    // What setParameters derives from the resonance and drive alone, kept for the next call with the same two
    // (the same bits); a modulated cutoff alone then costs no table reads.
    bool derivedValid = false;
    std::uint32_t derivedResonanceBits = 0, derivedDriveBits = 0;
    float derivedResonance = 0.0f, derivedDrive = 0.0f, derivedCurve = 0.0f, derivedSqrtCurve = 0.0f;
    // The diode low-pass's asymmetry, output gain and the drive's factor of its feedback, from the two alone.
    float derivedAsymmetry = 0.0f, derivedDiodeOutputGain = 1.0f, derivedFeedbackDrive = 1.0f;

    void setParameters (int mode, float cutoffHz, float resonance, float driveDb) noexcept;
    float processSample (float x) noexcept;
    void reset() noexcept;
};

// The ladder family; needs one internal mode for all four. Wasp codes go to processWaspLanes; the diode
// high-pass runs its clipper and the two high-pass stages through the SVF kernel (and declines when that would);
// the transistor ladder runs here too, with the same accurate tanh as its scalar path.
bool processLadderLanes (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept;
bool processLadderLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept;

// Whether the four ladders all run the diode high-pass (24) with stages the SVF kernel takes, as processLadderLanes
// asks (diode_high_pass.cpp).
bool diodeHighPassLanesAccepted (LadderFilter* const ladders[4]) noexcept;
} // namespace kest
