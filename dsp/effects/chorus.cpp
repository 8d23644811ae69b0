// The chorus: up to four taps on a short stereo line, each swept by its own sine at a slightly different rate.
// It reads the unit's derived delay, depth, rate and spread, and hands back each sample mixed with the taps.
#include "dsp/effect_unit.h"
#include "dsp/effects/effect_values.h"
#include "dsp/effects/rest.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>

namespace kest
{
using namespace effect_detail;

void EffectUnit::deriveChorus (const ChorusSettings& c) noexcept
{
    const float fs = sampleRate;
    chorus.baseDelay = safeClamp (c.delay, chorusMinDelaySeconds, chorusMaxDelaySeconds) * fs;
    chorus.depth = safeClamp (c.sweepDepth, chorusMinDepthSeconds, chorusMaxDepthSeconds) * fs;
    chorus.increment = (double) safeClamp (c.sweepRate, chorusMinRateHz, chorusMaxRateHz) / (double) fs;
    const int taps = std::max (1, std::min ((int) std::lround (safeClamp (c.voices * 3.2f, 0.0f, 4.0f)) + 1, 4));
    if (taps != chorus.taps)
    {
        chorus.taps = taps;
        for (int k = 0; k < 4; ++k)
            chorus.tapPhases[k] = (double) k / (double) taps;
    }
    chorus.spread = safeClamp (std::fabs (c.stereoPhase), 0.0f, 1.0f, 0.0f);
}

namespace
{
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
    if (a < 0.0f) a += (float) length;
    int i = (int) a;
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
        const float maxDistance = (float) (length - 2);
        for (int k = 0; k < n; ++k)
        {
            ch.tapPhases[k] = wrapPhase (ch.tapPhases[k] + ch.increment * (double) multipliers[k]);
            const float phaseL = (float) ch.tapPhases[k];
            const float phaseR = wrapPhase (phaseL + 0.5f * ch.spread);

            const auto sine = [&ch] (float phase) {
                const float x = phase * 1024.0f;
                int i = (int) x;
                if (i > 1023) i = 1023;
                return ch.sineTable[i] + (x - (float) i) * (ch.sineTable[i + 1] - ch.sineTable[i]);
            };
            const float distanceL = std::max (1.0f, std::min (ch.baseDelay + ch.depth * (0.5f * sine (phaseL) + 0.5f), maxDistance));
            const float distanceR = std::max (1.0f, std::min (ch.baseDelay + ch.depth * (0.5f * sine (phaseR) + 0.5f), maxDistance));
            wetL += readBehind (ch.left.data(), length, ch.writePosition, distanceL);
            wetR += readBehind (ch.right.data(), length, ch.writePosition, distanceR);
        }
        wetL /= (float) n;
        wetR /= (float) n;

        ch.left[(size_t) ch.writePosition] = finiteOrZero (L);
        ch.right[(size_t) ch.writePosition] = finiteOrZero (R);
        if (++ch.writePosition >= length) ch.writePosition = 0;
    }

    wetL = applyBandEq (wetL, bandStatesLeft);
    wetR = applyBandEq (wetR, bandStatesRight);
    left = L + (wetL - L) * mix;
    right = R + (wetR - R) * mix;
}
} // namespace kest
