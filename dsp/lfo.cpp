/*
 * Runs low-frequency oscillators on a double phase that wraps each cycle. A ramp bent by the shape
 * setting gives the sine, triangle, saw and square values, Steps reads a table by sixteenth of the
 * cycle, and Random holds a hashed value drawn from a counter at each new sixteenth. configure
 * derives slopes and smoothing coefficients, restartLfo resets phase and seed, and advance or
 * skipSamples move the phase. The raw value is then smoothed with separate rise and fall
 * coefficients, four LFOs at once in tickLfoLanes.
 */
#include "dsp/lfo.h"
#include "dsp/repeated_addition.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest
{
namespace
{
int sixteenthOf (double phase) noexcept
{
    const int s = (int) (phase * 16.0);
    return s < 0 ? 0 : (s > 15 ? 15 : s);
}

void draw (Lfo& lfo) noexcept
{
    lfo.randomValue = randomStep (lfo.randomCounter);
    lfo.randomCounter += 1u;
}

float smoothingCoefficient (float seconds, double sampleRate) noexcept
{
    // Times up to 0.1 ms, and NaN, give 1: the output jumps straight to the raw value.
    if (! (seconds > 1.0e-4f))
        return 1.0f;
    // One-pole coefficient 1 − e^(−1/(T·fs)); 10 ms at 48 kHz gives about 0.0021 per sample.
    return (float) (1.0 - std::exp (-1.0 / ((double) seconds * sampleRate)));
}
} // namespace

float randomStep (std::uint32_t k) noexcept
{
    std::uint32_t z = 495056334u + k * 0x9E3779B9u;
    z ^= z >> 16;
    z *= 0x85EBCA6Bu;
    z ^= z >> 13;
    // The low 24 bits, 0..16777215, scaled to −1..1: 0 gives −1 and 16777215 gives exactly 1.
    return (float) (z & 0xFFFFFFu) / 8388607.5f - 1.0f;
}

std::uint32_t positionSeed (double position) noexcept
{
    if (! std::isfinite (position))
        return 0u;
    // llround is undefined beyond the 64-bit range; an absurd position saturates instead.
    const double scaled = position * 1000000.0;
    std::int64_t n;
    if (scaled >= 9.2e18)
        n = INT64_MAX;
    else if (scaled <= -9.2e18)
        n = INT64_MIN;
    else
        n = std::llround (scaled);
    // A negative count keeps its two's-complement bits, and the two halves are folded by XOR into
    // the 32 bits the mix works on.
    const auto u = (std::uint64_t) n;
    std::uint32_t z = (std::uint32_t) (u >> 32) ^ (std::uint32_t) u;
    z ^= z >> 16;
    z *= 0x7FEB352Du;
    z ^= z >> 15;
    z *= 0x846CA68Bu;
    z ^= z >> 16;
    return z;
}

float lfoRateFor (const LfoSettings& settings, double beatsPerMinute) noexcept
{
    if (! settings.sync)
        return settings.rate;
    // The division is clamped to 0..7; rate = cycles per beat × bpm / 60, ×1.5 for triplet. 1/4 at
    // 120 bpm gives 2 Hz, or 3 Hz as a triplet.
    static constexpr auto cyclesPerBeat = columnOf (lfoDivisionRows, &LfoDivisionRow::cyclesPerBeat);
    const int division = std::clamp (settings.division, 0, numLfoDivisions - 1);
    return (float) ((settings.triplet ? 1.5 : 1.0) * cyclesPerBeat[(std::size_t) division] * (beatsPerMinute / 60.0));
}

void prepareLfo (Lfo& lfo, double sampleRate) noexcept
{
    lfo.sampleRate = std::max (1.0, sampleRate);
}

void configure (Lfo& lfo, int waveform, float rate, float shape, float attack, float release, const float* steps) noexcept
{
    const bool switchedToRandom = lfo.waveform != lfoRandom && waveform == lfoRandom;

    lfo.rate = rate >= 0.001f ? rate : 0.001f; // NaN counts as the minimum
    lfo.waveform = std::clamp (waveform, 0, numLfoWaveforms - 1);

    lfo.shape = shape == shape ? std::clamp (shape, -1.0f, 1.0f) : 0.0f;
    // Near ±1 the apex reaches 0 or 1 and one slope would be infinite, so these use the plain saw
    // formulas instead.
    if (lfo.shape <= -0.9999f)
        lfo.rampKind = -1;
    else if (lfo.shape >= 0.9999f)
        lfo.rampKind = 1;
    else
    {
        lfo.rampKind = 0;
        // Shape 0 gives apex 0.5 and both slopes 4; shape 0.5 gives apex 0.75, rise 2.67 and fall
        // 8, so either side spans −1..1.
        lfo.apex = (lfo.shape + 1.0f) / 2.0f;
        lfo.riseSlope = 2.0f / lfo.apex;
        lfo.fallSlope = 2.0f / (1.0f - lfo.apex);
    }

    lfo.riseCoefficient = smoothingCoefficient (attack, lfo.sampleRate);
    lfo.fallCoefficient = smoothingCoefficient (release, lfo.sampleRate);

    std::memcpy (lfo.steps.data(), steps, sizeof (float) * lfoStepCount);

    if (switchedToRandom)
    {
        lfo.cycleStarted = true;
        lfo.segment = sixteenthOf (lfo.phase);
        // Seed plus sixteenth is the counter this sixteenth takes in a Random run that draws once
        // per sixteenth from the cycle's seed; the counter is left one past it for the next draw.
        const std::uint32_t k = lfo.randomSeed + (std::uint32_t) lfo.segment;
        lfo.randomCounter = k + 1u;
        lfo.randomValue = lfo.output = randomStep (k);
    }
}

float restartLfo (Lfo& lfo, std::uint32_t seed) noexcept
{
    lfo.phase = 0.0;
    lfo.segment = 0;
    lfo.randomSeed = seed;
    lfo.randomCounter = seed;
    draw (lfo);
    lfo.cycleStarted = true;
    lfo.output = currentValue (lfo);
    return lfo.output;
}

namespace
{
// The bodies of currentValue and advance, inline so that the four-lane tick runs without calls.
inline float valueAt (const Lfo& lfo) noexcept
{
    if (lfo.waveform == lfoRandom)
        return lfo.randomValue;

    const float p = (float) lfo.phase;
    float r;
    // Ramp r in −1..1: with apex 0.5, p = 0.25 and p = 0.75 both give 0, and p = 0.5 gives 1.
    if (lfo.rampKind < 0)
        r = 1.0f - 2.0f * p;
    else if (lfo.rampKind > 0)
        r = 2.0f * p - 1.0f;
    else
        r = p < lfo.apex ? p * lfo.riseSlope - 1.0f : 1.0f - (p - lfo.apex) * lfo.fallSlope;

    switch (lfo.waveform)
    {
        case lfoSine:
        {
            // The sine of r·π/2 by its odd series up to x^9, so the sine follows the shaped ramp:
            // r = 1 gives 1.
            const float x = r * 1.5707963705062866f;
            const float x2 = x * x;
            return ((((x2 / 362880.0f - 1.0f / 5040.0f) * x2 + 1.0f / 120.0f) * x2 - 1.0f / 6.0f) * x2 + 1.0f) * x;
        }
        case lfoTriangle:
            return r;
        case lfoSquare:
            // The threshold −shape sets the duty cycle; at shape 0 the output is high for p in
            // 0.25..0.75.
            return r >= -lfo.shape ? 1.0f : -1.0f;
        case lfoSteps:
            return lfo.steps[(std::size_t) sixteenthOf (lfo.phase)];
        default:
            return 0.0f;
    }
}

// One sample's move: the phase, its wrap, and the Random waveform's draws.
inline void move (Lfo& lfo) noexcept
{
    lfo.phase += (double) lfo.rate / lfo.sampleRate;
    if (lfo.phase >= 1.0)
    {
        // Subtracting the floor also wraps increments of a whole cycle or more, keeping the phase
        // in 0..1.
        lfo.phase -= std::floor (lfo.phase);
        lfo.segment = 0;
        if (lfo.waveform == lfoRandom)
        {
            lfo.randomSeed = lfo.randomCounter;
            lfo.cycleStarted = true;
            draw (lfo);
        }
    }
    if (lfo.waveform == lfoRandom)
    {
        const int s = sixteenthOf (lfo.phase);
        if (s != lfo.segment)
        {
            lfo.segment = s;
            draw (lfo);
        }
    }
}

inline float step (Lfo& lfo) noexcept
{
    move (lfo);
    return valueAt (lfo);
}

} // namespace

float currentValue (const Lfo& lfo) noexcept { return valueAt (lfo); }

float advance (Lfo& lfo) noexcept { return step (lfo); }

void skipSamples (Lfo& lfo, int n) noexcept
{
    const double increment = (double) lfo.rate / lfo.sampleRate;
    while (n > 0)
    {
        // The phase runs freely inside its binade; the sample of a wrap, and for Random the first of a new sixteenth
        // (phase·16 is exact, so its bound is too), is moved on its own.
        double ceiling = 1.0;
        if (lfo.waveform == lfoRandom)
        {
            const int s = sixteenthOf (lfo.phase);
            // A stale segment gives ceiling 0, so no run is taken and move draws for the new
            // sixteenth first.
            ceiling = s == lfo.segment ? (double) (s + 1) / 16.0 : 0.0;
        }
        const auto run = uniformAdditions (lfo.phase, increment, n, ceiling);
        if (run.count > 0)
        {
            lfo.phase += (double) run.count * run.step;
            n -= run.count;
        }
        else
        {
            move (lfo);
            --n;
        }
    }
}

void tickLfoLanesScalar (Lfo* const lfos[4], float out[4]) noexcept
{
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = smoothLfoOutput (*lfos[lane], step (*lfos[lane]));
}

void tickLfoLanes (Lfo* const lfos[4], float out[4]) noexcept
{
    // Vectors are built from registers, not from an array just written lane by lane: a wide load of four
    // narrow stores stalls on store forwarding and would cost more than the arithmetic saves.
    const float raw0 = step (*lfos[0]), raw1 = step (*lfos[1]), raw2 = step (*lfos[2]), raw3 = step (*lfos[3]);
    const SimdLanes r = SimdLanes::set (raw0, raw1, raw2, raw3);
    const SimdLanes o = KEST_FIELD_LANES (lfos, output);
    const SimdLanes rise = KEST_FIELD_LANES (lfos, riseCoefficient);
    const SimdLanes fall = KEST_FIELD_LANES (lfos, fallCoefficient);
    // Rise where the raw value is above the output, else fall: the same test smoothLfoOutput
    // makes.
    const SimdLanes coefficient = select (greaterThan (r, o), rise, fall);
    (o + (r - o) * coefficient).store (out);

    for (int lane = 0; lane < 4; ++lane)
        lfos[lane]->output = out[lane];
}
bool operator== (const LfoSettings& a, const LfoSettings& b) noexcept
{
    if (! (a.waveform == b.waveform && a.rate == b.rate && a.shape == b.shape && a.attack == b.attack
           && a.release == b.release && a.sync == b.sync && a.division == b.division && a.triplet == b.triplet
           && a.freeRun == b.freeRun && a.arpReset == b.arpReset))
        return false;
    // Compared element by element as floats, so 0 equals −0 and a NaN step never equals itself.
    for (size_t i = 0; i < a.steps.size(); ++i)
        if (! (a.steps[i] == b.steps[i]))
            return false;
    return true;
}

} // namespace kest
