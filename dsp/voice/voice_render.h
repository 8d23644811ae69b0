#pragma once

#include "dsp/voice/voice.h"

// Rendering of one group of four voices, sample by sample, the four voices being the four lanes of SIMD
// arithmetic wherever their work is alike (amplitude envelopes, LFOs, table reads, filters). Control work
// that differs per voice runs per lane in Voice's control step; heavy control work is spread over
// 16-sample blocks with linear ramps in between.
namespace kest
{
// One lane's scratch for one sample, cleared at the start of every sample.
struct LaneSample
{
    float bus1 = 0.0f;
    float bus2 = 0.0f;
    float oscillatorOutput[numOscillators] {};
    float ampLevel = 0.0f;
    bool pitchRampTick = false;
};

// The plain path, { directRead = false, simd = false, standIns = nullptr }, is the reference every speed layer
// is tested against: each voice steps on its own records, sample by sample, with the plain-loop twins of the lane
// kernels. With `simd` on, a call may take the speed layers, each chosen in one place: the cached call and its held
// lane plan (takesCachedCall, group_run.cpp), the lean path (GroupRun, group_run.cpp), settled and forward
// oscillators (planOscillatorLanes, stages/oscillator_plan.h), quiet LFO runs and envelope plateaus and moving runs
// (GroupLanesCache, stages/group_lanes.h), filter plans (planFilterLanes, dsp/filters/lane_plan.h) and the matrix's
// held plans and program (planModulationLanes, modulation_routing.h). dsp/voice/README.md maps them (entry, state,
// flush, proof) and defines the terms.
struct VoiceRenderOptions
{
    bool directRead = true; // the fast table read when nothing moves the pitch or phase
    bool simd = true;       // vector kernels and the speed layers above; false runs the plain-loop twins
    // Optional per-lane copies of each voice's contribution (added into, like the main outputs).
    float* laneLeft[voicesPerGroup] {};
    float* laneRight[voicesPerGroup] {};
    // Optional: three voices prepared at the voices' rate, never sounding themselves. A call with lanes that
    // hold no sounding voice fills those lanes with stand-ins of a sounding one, so that the group renders as
    // four sounding lanes (far cheaper than lanes one by one); what the stand-ins render is never heard.
    Voice* standIns = nullptr;
};

// Renders one group (voices[0..3], each non-null) over sampleCount samples, adding into the two channels.
// `bank` is the processor's current wavetable bank: every lane reads oscillator i's table from it, so a lane
// never reads a table of a bank that is no longer current.
void renderVoices (Voice* const voices[voicesPerGroup], const WavetableBank& bank, float* outLeft, float* outRight,
                   int sampleCount, const VoiceRenderOptions& options = {}) noexcept;

// Two groups over the same samples, adding into the same channels: the same output, to the bit, as renderVoices
// on the first group and then on the second, and the same records after. The two render side by side, sample
// by sample, which lets each group's filter chains of dependent steps overlap with the other group's work.
// The groups hold eight different voices (each sample's sums go into the channels and per-lane copies in the
// same order as in turn, so those may be shared). One stand-in array serves one group at a time: when both options
// name the same array and the first group has a lane without a sounding voice, the two render in turn.
void renderVoicePair (Voice* const first[voicesPerGroup], Voice* const second[voicesPerGroup], const WavetableBank& bank,
                      float* outLeft, float* outRight, int sampleCount, const VoiceRenderOptions& firstOptions,
                      const VoiceRenderOptions& secondOptions) noexcept;

// One unison sub-voice index of one oscillator for four lanes (dead lanes pass a live lane's sub-voice and
// are not stepped).
void renderUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                        const float pitchRatios[4], const bool pitchChanged[4], const bool alive[4], float out[4]) noexcept;
void renderUnisonLanesLoop (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                            const float pitchRatios[4], const bool pitchChanged[4], const bool alive[4], float out[4]) noexcept;

// The fast form of renderUnisonLanes when no lane glides, crossfades, has a phase offset, a pitch ratio
// other than 1 or a pitch change: reads the target mip level directly; gives the same samples.
void renderDirectLanes (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4], float out[4]) noexcept;
void renderDirectLanesLoop (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4], float out[4]) noexcept;

void renderNoiseLanes (UnisonVoice* const unison[4], const float pitchRatios[4], const bool alive[4], float out[4]) noexcept;

// selectMipLevel for the per-sample path (same result, without the level search).
int mipLevelForFrequency (const Wavetable& table, float frequencyHz) noexcept;
// The same through the sub-voice's cache of the frequency range of its last level.
int cachedMipLevel (UnisonVoice& unison, const Wavetable& table, float frequencyHz) noexcept;

// Linearly interpolated reads of one table at four mip levels and phases.
void readWavetableLanes (const Wavetable& table, const int mipLevels[4], const float phases[4], float out[4]) noexcept;
void readWavetableLanesLoop (const Wavetable& table, const int mipLevels[4], const float phases[4], float out[4]) noexcept;
} // namespace kest
