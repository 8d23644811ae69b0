#pragma once

// The multimode filter: the records of every model at once, the model picked by the mode code. This header and
// filter.cpp own the mode mapping, the settings' dispatch to the model and the general four-lane path; each model's
// record, kernels and plan are in dsp/filters/.

#include "dsp/filter_modes.h"
#include "dsp/filters/diode_ladder.h"
#include "dsp/filters/ladder.h"
#include "dsp/filters/lane_plan.h"
#include "dsp/filters/svf.h"
#include "dsp/filters/transistor_ladder.h"
#include "dsp/filters/wasp.h"
#include "dsp/filters/zero_delay_svf.h"
#include "dsp/simd/lanes.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace kest
{
// The mode codes and their table (family, slope, slope switch, name): canonicalFilterMode and
// filterModeHasSlopeSwitch read it.
// One filter's settings, filled once per block.
struct FilterSettings
{
    int mode = filterSvfLp12;
    bool slope24 = false;
    float cutoff = 18000.0f; // Hz
    float resonance = 0.707f;
    float drive = 0.0f; // dB
    float keyTrack = 0.0f;
    float env1Amount = 0.0f;
    float env2Amount = 0.0f;
    float pan = 0.0f;
    bool seriesRouting = false;
};

bool operator== (const FilterSettings& a, const FilterSettings& b) noexcept; // field by field, floats exactly
bool operator!= (const FilterSettings& a, const FilterSettings& b) noexcept;

// Whether moving from `previous` to `next` needs the filter's coefficients recomputed (cutoff aside, which the voice
// compares as its tracked target): mode, slope, resonance, drive or an envelope amount changed. Compare this
// BEFORE overwriting the voice's copy, or a change of mode or slope alone never reaches a sounding voice.
bool filterSettingsNeedRecompute (const FilterSettings& previous, const FilterSettings& next) noexcept;

// A complete filter: the state of every engine at once, the engine picked by the mode code.
struct MultimodeFilter
{
    static constexpr float lushOutputGain = 1.12f;

    double sampleRate = 44100.0;
    int mode = filterSvfLp12;
    std::uint32_t parameterSerial = 0; // counts setParameters (and prepare) calls: a plan tells by it what moved
    float driveGain = 1.0f;
    float outputGain = 1.0f;
    float saturationAmount = 0.0f;
    float formantSaturatorMemory = 0.0f;
    float saturatorMemory = 0.0f;
    float lastDriveDb = std::numeric_limits<float>::lowest();

    ChamberlinSvf stageA, stageB;
    ZdfSvf tpt;
    ZdfSvf lush { 1 };
    ZdfSvf lushSecond { 1 };
    LadderFilter ladder;

    ChamberlinSvf formantBands[3];
    float formantGains[3] = { 1.0f, 1.0f, 1.0f };
    float formantOutputGain = 0.82f;
    float formantSoftClip = 0.16f;

    std::vector<float> combLine; // sized by prepare only
    int combWritePosition = 0;
    float combDelay = 2.0f;
    float combFeedback = 0.2f;
    float combSaturation = 0.0f;
    float combSign = 1.0f;

    // Allocates (the comb line): call only while no audio runs.
    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (int mode, float cutoffHz, float resonance, float driveDb) noexcept;
    float processSample (float x) noexcept;
    // In line: each model's scalar step, in its own file, ends with it.
    float saturateOutput (float x, float& memory) const noexcept
    {
        const float a = saturationAmount;
        const float p = memory;
        memory = x;
        if (a < 0.01f)
            return x;
        return filterkernel::antiderivativeSaturate (x, p, a, outputGain);
    }
    void setFormant (bool female, float cutoffHz, float resonance) noexcept;
    float processComb (float x) noexcept;
};

// Comb line length for a sample rate: max(8, round-half-even(rate / 18) + 4).
int combLineLength (double sampleRate) noexcept;

// One sample for the four voices of a group (a silent voice's lane repeats a sounding lane's filter and input).
// Returns false when the lanes cannot be processed together; then no filter state has changed.
bool processFilterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept;
// The same for four different filters (no lane repeats another lane's filter), which spares looking for repeats.
bool processDistinctFilterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept;
} // namespace kest
