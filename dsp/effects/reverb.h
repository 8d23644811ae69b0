#pragma once

#include "effect_slot.h"

#include <cstdint>
#include <vector>

// The reverb's state: pre-delay lines, the diffusers and eight combs laid out lane by lane, and the comb kernels.
// The effect unit derives its values from the slot's settings; the comb kernels hand back two pattern sums a sample.
namespace kest
{
// What the reverb plays, in the host fields' own units: size 0.025..0.49, decay, damping and pre-delay (s) as
// set, width as |width|.
struct ReverbSettings
{
    float size = 0.375f;
    float decay = 0.35f;
    float damping = 0.0f;
    float preDelay = 0.0f;
    float width = 0.0f;
};

// The comb lines' samples; their write positions and delays live in `Reverb`, lane by lane, so that four combs
// are read at once.
struct ReverbCombLine
{
    std::vector<float> line;
};

struct ReverbAllpass
{
    std::vector<float> line;
    int length = 0; // of the line
    int writePosition = 0;
    int delay = 1;
    float gain = 0.62f;
};

struct Reverb
{
    static constexpr int numCombs = 8;

    float sampleRate = 44100.0f;
    float feedbackGain = 0.72f;
    float damping = 0.25f;
    float width = 1.0f;
    float modulationDepth = 0.25f;
    float preDelay = 0.0f; // samples
    int preDelayWhole = 0;  // its whole samples and fraction, for the reads
    float preDelayFraction = 0.0f;
    int preDelayPosition = 0;
    std::vector<float> preDelayLeft, preDelayRight;
    ReverbCombLine combs[numCombs];
    alignas (16) int combLengths[numCombs] = {};
    alignas (16) int combWritePositions[numCombs] = {};
    alignas (16) float combDelays[numCombs] = { 1, 1, 1, 1, 1, 1, 1, 1 }; // samples
    alignas (16) float combMaxDistances[numCombs] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    ReverbAllpass allpasses[2][2]; // [channel][stage]
    alignas (16) float combValues[numCombs] = {};
    alignas (16) float dampingStates[numCombs] = {};
    alignas (16) float lfoPhases[numCombs] = {};
    alignas (16) float lfoIncrements[numCombs] = {};

    void prepare (float newSampleRate);
    void reset() noexcept;
    // Reads `preDelay` samples behind the slot written last (the current input), interpolating linearly.
    float readPreDelay (std::vector<float>& line) noexcept;

    // Rest: how many samples back the reads reach (the longest comb or diffuser line, or the pre-delay), whether
    // the damping states lie within the floor, how many of the newest (at most `limit`) samples wrote nothing
    // beyond it into the combs and diffusers, every line and state set to zeros (the pre-delay lines only while
    // they are in use: they are cleared when the pre-delay comes on), and the comb LFOs and the write positions
    // moved on as `count` samples of silence through that state would move them.
    std::int64_t reach() const noexcept;
    bool dampingRungOut() const noexcept;
    int quietWriteTail (int limit) const noexcept;
    void silence() noexcept;
    void skip (int count) noexcept;
};

// Advances the LFOs of combs first..first+3 and reads those combs (modulated, interpolated) into
// reverb.combValues: the plain four-iteration twin of the SSE kernel, which gives the same bits.
void readReverbCombs4Scalar (Reverb& reverb, int first) noexcept;

// One sample of the eight combs: read, damp, guard the loop energy, feed back through the reflection
// (mean - q) with the diffused input, compress and write. Returns the comb values summed with sign patterns A
// and B. The SSE kernel and its plain twin give the same bits (sums are taken in the same fixed order).
void processReverbCombs (Reverb& reverb, float diffusedLeft, float diffusedRight, float& sumA, float& sumB) noexcept;
void processReverbCombsScalar (Reverb& reverb, float diffusedLeft, float diffusedRight, float& sumA, float& sumB) noexcept;

// The slot read as the reverb: the time slider sets the size, the feedback the decay, the modulation depth the
// damping, the pan the width; and the pre-delay.
inline ReverbSettings reverbSettingsOf (const EffectSlotSettings& s) noexcept
{
    return { s.time, s.feedback, s.modDepth, s.preDelay, s.pan };
}

// The time slider sets the size (s).
inline constexpr TimeSliderTaper reverbSizeSlider { &EffectSlotSettings::time, 0.025, 0.465 };

// The texts the reverb's sliders show.
std::string reverbSizeText (double v);
std::string reverbDecayText (double v);
std::string reverbDampText (double v);
std::string reverbPreDelayText (double v);
std::string reverbWidthText (double v);

extern const EffectTypeSteps reverbSteps;
} // namespace kest
