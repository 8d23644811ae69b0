#pragma once

// What the phaser plays: the feedback, the sweep's rate (Hz) and range, the base frequency (Hz) and the stereo
// phase. The effect unit maps the slot's fields to it and owns the all-pass states and the coefficient table.
namespace kest
{
struct PhaserSettings
{
    float feedback = 0.35f;
    float sweepRate = 0.25f;
    float sweepRange = 0.0f;
    float baseFrequency = 700.0f;
    float stereoPhase = 0.0f;
};
} // namespace kest
