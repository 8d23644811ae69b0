/*
 * Computes one sample of the LFO graph: the phase is wrapped into 0..1, shaped into a
 * rising-then-falling ramp whose apex the shape moves, and that ramp or the phase's sixteenth
 * drives the chosen waveform.
 */
#include "editor/panels/lfo_shape.h"

#include <algorithm>
#include <cmath>

namespace kest
{
namespace
{
int sixteenth (float p) noexcept { return std::clamp ((int) (p * 16.0f), 0, 15); }
} // namespace

float evaluateLfoShape (float phase, int waveform, float shape, const float steps[16]) noexcept
{
    if (! std::isfinite (phase))
        phase = 0.0f;
    const float p = phase - std::floor (phase);
    const float s = std::isfinite (shape) ? std::clamp (shape, -1.0f, 1.0f) : 0.0f;

    float r;
    // Near ±1 the apex would sit at 0 or 1 and the division below would blow up, so these take the
    // plain falling or rising saw.
    if (s <= -0.9999f)
        r = 1.0f - 2.0f * p;
    else if (s >= 0.9999f)
        r = 2.0f * p - 1.0f;
    else
    {
        // Shape 0 puts the apex at 0.5: the ramp goes from -1 at phase 0 to 1 at 0.5 and back to
        // -1 at phase 1.
        const float apex = (s + 1.0f) * 0.5f;
        r = p < apex ? 2.0f * p / apex - 1.0f : 1.0f - (p - apex) * 2.0f / (1.0f - apex);
    }

    switch (waveform)
    {
        case lfoSine: return std::sin (r * 1.5707964f);
        case lfoTriangle: return r;
        // With the threshold at -s, a larger shape keeps the output high for more of the cycle.
        case lfoSquare: return r >= -s ? 1.0f : -1.0f;
        case lfoRandom: return lfoRandomStepValue ((std::uint32_t) sixteenth (p));
        case lfoSteps: return steps[sixteenth (p)];
        default: return 0.0f;
    }
}
} // namespace kest
