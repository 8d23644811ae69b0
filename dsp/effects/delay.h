#pragma once

#include "effect_slot.h"

#include <cstdint>
#include <vector>

// The delay's state: the stereo line pair with its write position, the glide of the delay time, the feedback and the
// output gains. The effect unit derives its values from the slot's settings; its vibrato runs on the unit's
// modulation phase, which the phaser's sweep shares.
namespace kest
{
// What the delay plays: its time in seconds, the feedback, the vibrato's rate (Hz) and depth (s), the output pan
// and ping-pong.
struct DelaySettings
{
    float time = 0.375f;
    float feedback = 0.35f;
    float vibratoRate = 0.25f;
    float vibratoDepth = 0.0f;
    float pan = 0.0f;
    bool pingPong = false;
};

struct Delay
{
    std::vector<float> lineLeft, lineRight;
    std::int64_t writePosition = 0; // the same for both lines
    std::int64_t samplesWritten = 0; // since the lines were last cleared (at most their length)
    float targetDelay = 1.0f; // samples
    float smoothedDelay = 0.0f;
    float glide = 0.0015f; // the per-sample step of smoothedDelay towards targetDelay (see prepare)
    float feedback = 0.35f;
    float outputGainLeft = 1.0f, outputGainRight = 1.0f;

    // Sizes both lines for maxSeconds at this rate and takes the glide's step for it. Allocates.
    void prepare (double sampleRate, float maxSeconds);
    // The lines (up to eight seconds each) are cleared lazily: reads treat every slot not written since this point
    // as silence, so a type change or a switch-on costs no sweep over the lines on the audio thread.
    void reset() noexcept;
    // Rest (dsp/effects/rest.h): how far back the reads reach, in samples, for a vibrato of this depth (s), and
    // how many of the newest (at most `limit`) samples wrote nothing beyond the floor into the lines.
    std::int64_t reach (float vibratoDepth, float sampleRate) const noexcept;
    int quietWriteTail (int limit) const noexcept;
};

// The slot read as the delay: its time, feedback, vibrato rate and depth, output pan and ping-pong.
inline DelaySettings delaySettingsOf (const EffectSlotSettings& s) noexcept
{
    return { s.time, s.feedback, s.modRate, s.modDepth, s.pan, s.pingPong };
}

extern const EffectTypeSteps delaySteps;
} // namespace kest
