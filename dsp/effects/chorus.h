#pragma once

#include "effect_slot.h"

#include <vector>

// The chorus's state: its ranges, the short stereo line, the tap phases and its sine table. The effect unit derives
// its values from the slot's settings and runs it a sample at a time.
namespace kest
{
// The ranges the chorus plays its settings in; values beyond them play as the nearest limit.
inline constexpr float chorusMinDelaySeconds = 0.006f, chorusMaxDelaySeconds = 0.04f;
inline constexpr float chorusMinDepthSeconds = 0.0002f, chorusMaxDepthSeconds = 0.012f;
inline constexpr float chorusMinRateHz = 0.03f, chorusMaxRateHz = 8.0f;

// What the chorus plays: base delay and sweep depth in seconds, voices 0..1 (one to four taps), sweep rate in Hz,
// stereo phase as |stereoPhase|.
struct ChorusSettings
{
    float delay = 0.375f;
    float voices = 0.35f;
    float sweepRate = 0.25f;
    float sweepDepth = 0.0f;
    float stereoPhase = 0.0f;
};

struct Chorus
{
    static constexpr int sineTableSize = 1025;

    float sampleRate = 44100.0f;
    // The phases in double: a float phase rounds a slow increment at a high rate to its ulp (6e-8 above 0.5).
    double increment = 0.0;
    float baseDelay = 900.0f;
    float depth = 140.0f;
    int taps = 2;
    float spread = 0.0f;
    int writePosition = 0;
    std::vector<float> left, right;
    double tapPhases[4] = {};
    float sineTable[sineTableSize] = {};

    void reset() noexcept;
    // The tap phases and the write position moved on as `count` samples of silence through a silent line would
    // move them (rest, dsp/effects/rest.h).
    void skip (int count) noexcept;
};

// The slot read as the chorus: the time slider sets the base delay, the feedback the voices, the modulation rate
// and depth the sweep, the pan the stereo phase.
inline ChorusSettings chorusSettingsOf (const EffectSlotSettings& s) noexcept
{
    return { s.time, s.feedback, s.modRate, s.modDepth, s.pan };
}

// The time slider sets the base delay (s).
inline constexpr TimeSliderTaper chorusDelaySlider { &EffectSlotSettings::time, 0.004, 0.036 };

// The texts the chorus's sliders show: the values the chorus plays, held to its limits.
std::string chorusDelayText (double v);
std::string chorusVoicesText (double v);
std::string chorusRateText (double v);
std::string chorusDepthText (double v);
std::string chorusStereoText (double v);

extern const EffectTypeSteps chorusSteps;
} // namespace kest
