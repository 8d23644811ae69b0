#pragma once

// What the delay plays: its time in seconds, the feedback, the vibrato's rate (Hz) and depth (s), the output pan
// and ping-pong. The effect unit maps the slot's fields to it and owns the lines the delay runs on.
namespace kest
{
struct DelaySettings
{
    float time = 0.375f;
    float feedback = 0.35f;
    float vibratoRate = 0.25f;
    float vibratoDepth = 0.0f;
    float pan = 0.0f;
    bool pingPong = false;
};
} // namespace kest
