// The chorus: up to four taps on a short stereo line, each swept by its own sine at a slightly different rate.
// It reads the unit's derived delay, depth, rate and spread, and hands back each sample mixed with the taps.
#include "dsp/effect_unit.h"
#include "dsp/effects/effect_values.h"
#include "dsp/effects/rest.h"
#include "dsp/effects/value_texts.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>

namespace kest
{
using namespace effect_detail;

// Turns the settings into per-sample values at the unit's rate: seconds become samples and Hz a
// phase step per sample. The tap phases are spread again only when the tap count changes, so a
// settings change alone never restarts the sweeps.
void EffectUnit::deriveChorus (const ChorusSettings& c) noexcept
{
    const float fs = sampleRate;
    chorus.baseDelay = safeClamp (c.delay, chorusMinDelaySeconds, chorusMaxDelaySeconds) * fs;
    chorus.depth = safeClamp (c.sweepDepth, chorusMinDepthSeconds, chorusMaxDepthSeconds) * fs;
    chorus.increment = (double) safeClamp (c.sweepRate, chorusMinRateHz, chorusMaxRateHz) / (double) fs;
    // Voices 0..1 map to one to four taps: the default 0.35 gives lround(1.12) + 1 = 2 taps, and
    // 0.95 gives lround(3.04) + 1 = 4.
    const int taps = std::max (1, std::min ((int) std::lround (safeClamp (c.voices * 3.2f, 0.0f, 4.0f)) + 1, 4));
    if (taps != chorus.taps)
    {
        chorus.taps = taps;
        for (int k = 0; k < 4; ++k)
            chorus.tapPhases[k] = (double) k / (double) taps;
    }
    // A right-channel sweep runs 0.5 x spread of a cycle ahead of the left one, so a spread of 1
    // puts the two sweeps half a cycle apart.
    chorus.spread = safeClamp (std::fabs (c.stereoPhase), 0.0f, 1.0f, 0.0f);
}

namespace
{
// Row n-1 holds the rate factors for n taps. Each tap sweeps at a slightly different rate, so the
// taps drift apart instead of moving together. Zeros fill the columns no tap uses.
constexpr float chorusRateMultipliers[4][4] = {
    { 1.0f, 0.0f, 0.0f, 0.0f },
    { 0.965f, 1.035f, 0.0f, 0.0f },
    { 0.94f, 1.0f, 1.065f, 0.0f },
    { 0.92f, 0.98f, 1.025f, 1.085f },
};

// Reads a line `distance` samples behind `position` with linear interpolation; the distance must be finite
// and within 0..length-1.
inline float readBehind (const float* line, int length, int position, float distance) noexcept
{
    float a = (float) position - distance;
    // A single wrap is enough because the distance stays within 0..length-1. Example: length 100,
    // position 3, distance 10.5 gives a = 92.5, i = 92, frac = 0.5.
    if (a < 0.0f) a += (float) length;
    int i = (int) a;
    // A tiny negative a plus length can round to exactly length in float.
    if (i >= length) i -= length;
    const float frac = a - (float) (int) a;
    const int next = i + 1 >= length ? 0 : i + 1;
    return line[i] + frac * (line[next] - line[i]);
}
} // namespace

void Chorus::reset() noexcept
{
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    writePosition = 0;
    for (int k = 0; k < 4; ++k)
        tapPhases[k] = (double) k / (double) taps;
}

// Each tap's phase moves on at its own rate, as processChorus would move it. The write position
// advances in 64-bit, so a large count cannot overflow before the modulo.
void Chorus::skip (int count) noexcept
{
    const float* multipliers = chorusRateMultipliers[taps - 1];
    for (int k = 0; k < taps; ++k)
        tapPhases[k] = stepPhase (tapPhases[k], increment * (double) multipliers[k], count);
    if (! left.empty())
        writePosition = (int) ((writePosition + (std::int64_t) count) % (std::int64_t) left.size());
}

void EffectUnit::processChorus (float& left, float& right) noexcept
{
    const float L = left, R = right;
    Chorus& ch = chorus;
    float wetL = 0.0f, wetR = 0.0f;
    const int length = (int) ch.left.size();

    if (length > 0)
    {
        const int n = ch.taps;
        const float* multipliers = chorusRateMultipliers[n - 1];
        // Distances are held to 1..length-2, so every read stays inside the range readBehind
        // needs. Taps are read before the input is written, so a distance of 1 reads the previous
        // sample.
        const float maxDistance = (float) (length - 2);
        for (int k = 0; k < n; ++k)
        {
            ch.tapPhases[k] = wrapPhase (ch.tapPhases[k] + ch.increment * (double) multipliers[k]);
            const float phaseL = (float) ch.tapPhases[k];
            const float phaseR = wrapPhase (phaseL + 0.5f * ch.spread);

            // The table has 1025 entries, so i + 1 is still in range at i = 1023; the clamp
            // catches a phase that rounds up to 1.0.
            const auto sine = [&ch] (float phase) {
                const float x = phase * 1024.0f;
                int i = (int) x;
                if (i > 1023) i = 1023;
                return ch.sineTable[i] + (x - (float) i) * (ch.sineTable[i + 1] - ch.sineTable[i]);
            };
            // Example at 44.1 kHz: a base of 0.01 s is 441 samples and a depth of 0.002 s is 88.2.
            // A sine of 0 then gives 441 + 44.1 = 485.1 samples.
            const float distanceL = std::max (1.0f, std::min (ch.baseDelay + ch.depth * (0.5f * sine (phaseL) + 0.5f), maxDistance));
            const float distanceR = std::max (1.0f, std::min (ch.baseDelay + ch.depth * (0.5f * sine (phaseR) + 0.5f), maxDistance));
            wetL += readBehind (ch.left.data(), length, ch.writePosition, distanceL);
            wetR += readBehind (ch.right.data(), length, ch.writePosition, distanceR);
        }
        // Averaging keeps the wet level the same whatever the tap count.
        wetL /= (float) n;
        wetR /= (float) n;

        // A non-finite input is stored as zero so it cannot circulate in the line.
        ch.left[(size_t) ch.writePosition] = finiteOrZero (L);
        ch.right[(size_t) ch.writePosition] = finiteOrZero (R);
        if (++ch.writePosition >= length) ch.writePosition = 0;
    }

    wetL = applyBandEq (wetL, bandStatesLeft);
    wetR = applyBandEq (wetR, bandStatesRight);
    // A mix of 0 hands back the dry input and a mix of 1 the band-EQ'd taps alone.
    left = L + (wetL - L) * mix;
    right = R + (wetR - R) * mix;
}

//==============================================================================
std::string chorusDelayText (double v)
{
    // The raw slider value goes through the time taper first, then it is clamped to the range the
    // chorus plays.
    const double seconds = std::clamp (chorusDelaySlider.at (v), (double) chorusMinDelaySeconds,
                                       (double) chorusMaxDelaySeconds);
    return effect_texts::format (seconds * 1000.0, 1) + " ms";
}

std::string chorusVoicesText (double v)
{
    // Halves round to even.
    const double voices = std::isfinite (v) ? std::clamp (std::nearbyint (v * 3.2) + 1.0, 1.0, 4.0) : 1.0;
    return std::to_string ((int) voices) + " voices";
}

std::string chorusRateText (double v)
{
    return effect_texts::format (std::clamp (v, (double) chorusMinRateHz, (double) chorusMaxRateHz), 2) + " Hz";
}

std::string chorusDepthText (double v)
{
    return effect_texts::format (std::clamp (v, (double) chorusMinDepthSeconds, (double) chorusMaxDepthSeconds) * 1000.0, 1)
           + " ms";
}

// The shown angle is |v| x 180 degrees, matching the half-cycle offset at a spread of 1.
std::string chorusStereoText (double v) { return effect_texts::format (std::abs (v) * 180.0, 0) + effect_texts::degreeSign; }

const EffectTypeSteps chorusSteps {
    [] (EffectUnit& unit, double sampleRate, float) {
        auto& chorus = unit.chorus;
        chorus.sampleRate = (float) sampleRate;
        // The line covers 0.09 s plus four slots, which is more than the longest delay plus depth
        // (0.04 + 0.012 s).
        const size_t length = (size_t) std::ceil (sampleRate * 0.09) + 4;
        allocateLine (chorus.left, length);
        allocateLine (chorus.right, length);
        // One sine cycle spans entries 0..1023, and entry 1024 repeats entry 0 for the
        // interpolation.
        for (int i = 0; i < Chorus::sineTableSize; ++i)
            chorus.sineTable[i] = (float) std::sin (2.0 * 3.14159265358979323846 * i / 1024.0);
        chorus.reset();
    },
    [] (EffectUnit& unit) noexcept { unit.chorus.reset(); },
    [] (EffectUnit& unit) noexcept { unit.deriveChorus (chorusSettingsOf (unit.settings)); },
    [] (EffectUnit& unit, float& left, float& right) noexcept { unit.processChorus (left, right); },
    processSampleBySample<&EffectUnit::processChorus>,
    // The chorus writes its input and nothing else.
    [] (const EffectUnit& unit) noexcept { return unit.quietSamples >= (std::int64_t) unit.chorus.left.size(); },
    [] (EffectUnit& unit) noexcept {
        // Zeroing the lines leaves the tap phases and write position where they are.
        std::fill (unit.chorus.left.begin(), unit.chorus.left.end(), 0.0f);
        std::fill (unit.chorus.right.begin(), unit.chorus.right.end(), 0.0f);
    },
    [] (const EffectUnit&, int limit) noexcept { return limit; },
    [] (EffectUnit& unit, int count) noexcept { unit.chorus.skip (count); },
};
} // namespace kest
