#pragma once

#include <cstdint>

// The crusher: its settings, the sample-and-hold and the transfer curve (drive, asymmetric power, bit grid). It
// takes a run of stereo samples in place and hands back the same run, crushed and mixed with the input.
namespace kest
{
// The longest run processCrusherRun takes in one go.
constexpr int crusherRunLength = 256;

struct CrusherSettings
{
    float mix = 0.0f;
    float rateReduction = 1.0f;
    float bits = 16.0f;
    float character = 0.0f;
    float drive = 0.0f;
};

struct Crusher
{
    bool enabled = false;
    float mix = 0.0f, rateReduction = 1.0f, bits = 16.0f, character = 0.0f, drive = 0.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    std::int32_t holdCounter = 0;
    std::int32_t holdLength = 1;
    float driveGain = 1.0f;
    float positiveExponent = 0.65f, negativeExponent = 1.35f;
    float levels = 32768.0f, levelsReciprocal = 1.0f / 32768.0f;

    void prepare() noexcept; // clears the held pair and the hold counter
    void configure (bool isEnabled, const CrusherSettings& values) noexcept;
    // The transfer curve: drive into a soft clip, an asymmetric power curve, then the bit grid.
    float shapeSample (float x) const noexcept;
    // shapeSample of n values, four at a time in SSE lanes: the same bits.
    void shapeSamples (const float* in, float* out, int n) const noexcept;
    // Takes a new shaped pair every holdLength samples and mixes it with the input.
    void processSample (float& left, float& right) noexcept;
};

// Crusher::processSample over a run of at most crusherRunLength samples: the same bits, the takes shaped together.
void processCrusherRun (Crusher& crusher, float* left, float* right, int n) noexcept;

// A run of silent input through a crusher that holds zeros: every take shapes a zero into a zero and the mix hands
// the zeros back, so only the hold count moves on, with no other work. False (and nothing done) while it holds
// anything else. (Rest, dsp/effects/rest.h.)
bool restOnSilentRun (Crusher& crusher, int n) noexcept;
} // namespace kest
