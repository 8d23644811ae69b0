#pragma once

#include "dsp/lfo.h"

#include <cstdint>

// What the LFO graph draws of one cycle, the same shapes the engine plays.
namespace kest
{
// The Random waveform's value for a step counter, -1..1: the engine's own hash.
inline float lfoRandomStepValue (std::uint32_t counter) noexcept { return randomStep (counter); }

// The display waveform at a phase (wrapped to 0..1): 0 SIN, 1 TRI, 2 SQR, 3 RND (steps of the counter 0 ... 15),
// 4 STEP (the 16 step values); any other waveform gives 0. The shape (held to -1..1) moves the ramp's apex.
float evaluateLfoShape (float phase, int waveform, float shape, const float steps[16]) noexcept;
} // namespace kest
