// The public four-lane reads of the oscillator stage and their plain-loop twins, which the tests hold the vector
// forms against. The per-sample group render calls the same inline steps from oscillator_reads.h.
#include "dsp/voice/stages/oscillator_reads.h"

#include "dsp/bits.h"

#include <cmath>

namespace kest
{
// ---------------------------------------------------------------------------------------------------------
// Table reads

// selectMipLevel written out for the per-sample path: the first level whose harmonic count fits below
// Nyquist is 10 - floor(log2 n) for n = 1..1022 harmonics below Nyquist (0 from 1023 on, 10 below 1).
int mipLevelForFrequency (const Wavetable& table, float frequency) noexcept
{
    double f = (double) frequency;
    if (! (f > 1.0))
        f = 1.0;
    const double harmonics = std::floor (table.sampleRate * 0.5 / f);
    if (harmonics >= 1023.0)
        return 0;
    if (! (harmonics >= 1.0))
        return wavetableLevels - 1;
    return 10 - highestSetBit ((std::uint32_t) harmonics);
}

void readWavetableLanesLoop (const Wavetable& table, const int mipLevels[4], const float phases[4], float out[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        const float x = phases[l] * 2048.0f;
        const int i = (int) x;
        const float frac = x - (float) i;
        const float* t = table.tables[(size_t) clampMip (mipLevels[l])].data();
        const float a = t[i & 2047];
        const float b = t[(i + 1) & 2047];
        out[l] = a + (b - a) * frac;
    }
}

void readWavetableLanes (const Wavetable& table, const int mipLevels[4], const float phases[4], float out[4]) noexcept
{
    readLanes (table, mipLevels, SimdLanes::load (phases)).store (out);
}

int cachedMipLevel (UnisonVoice& u, const Wavetable& table, float frequency) noexcept
{
    if (frequency > u.mipCacheLow && frequency < u.mipCacheHigh && u.mipCacheRate == table.sampleRate)
        return u.mipCacheLevel;
    const int level = mipLevelForFrequency (table, frequency);
    // Level L holds for n = floor(R/f) in [lowest, highest] harmonics, i.e. R/(highest + 1) < f <= R/lowest.
    // The cached range stays a little inside those limits so that rounding can never disagree with the
    // exact selection; frequencies near a limit simply take the exact path.
    const double halfRate = table.sampleRate * 0.5;
    const double lowest = level == 0 ? 1023.0 : (level == wavetableLevels - 1 ? 0.0 : (double) (1024 >> level));
    const double highest = level == 0 ? 0.0 : (level == 1 ? 1022.0 : (double) ((1024 >> (level - 1)) - 1));
    u.mipCacheLow = level == 0 ? 1.0f : (float) (halfRate / (highest + 1.0) * (1.0 + 1e-5));
    u.mipCacheHigh = level == wavetableLevels - 1 ? 3.0e38f : (float) (halfRate / lowest * (1.0 - 1e-5));
    u.mipCacheLevel = level;
    u.mipCacheRate = table.sampleRate;
    return level;
}

// ---------------------------------------------------------------------------------------------------------
// Unison lanes

void renderUnisonLanesLoop (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                            const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept
{
    const UnisonPlan plan = planUnisonLanes (unison, table, ratios, changed, alive);
    float readPhase[4];
    for (int l = 0; l < 4; ++l)
        readPhase[l] = wrapPhase (unison[l]->phase + phaseOffsets[l]);
    readWavetableLanesLoop (table, plan.mip, readPhase, out);
    if (plan.anyCrossfade)
    {
        float previous[4];
        readWavetableLanesLoop (table, plan.previousMip, readPhase, previous);
        // Only crossfading lanes blend: prev + (out - prev)·1 is not always out, and one lane's fade must not
        // touch the samples of the others.
        for (int l = 0; l < 4; ++l)
            if (plan.weight[l] < 1.0f)
                out[l] = previous[l] + (out[l] - previous[l]) * plan.weight[l];
    }
    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        UnisonVoice& u = *unison[l];
        u.phase = wrapPhase (u.phase + ratios[l] * u.increment);
        u.mipCrossfade = minf (1.0f, u.mipCrossfade + u.mipCrossfadeStep);
    }
}

void renderUnisonLanes (UnisonVoice* const unison[4], const Wavetable& table, const float phaseOffsets[4],
                        const float ratios[4], const bool changed[4], const bool alive[4], float out[4]) noexcept
{
    bool dynamic[4];
    for (int l = 0; l < 4; ++l)
        dynamic[l] = changed[l] || ratios[l] != 1.0f;
    SimdLanes result;
    if (settledUnisonLanes (unison, table, ratios, SimdLanes::load (ratios), SimdLanes::load (phaseOffsets), dynamic, alive, result))
        result.store (out);
    else
        renderPlannedUnisonLanes (unison, table, phaseOffsets, ratios, changed, alive, out);
}

void renderDirectLanesLoop (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4], float out[4]) noexcept
{
    int mip[4];
    float phase[4];
    for (int l = 0; l < 4; ++l)
    {
        mip[l] = unison[l]->mipTarget;
        phase[l] = unison[l]->phase;
    }
    readWavetableLanesLoop (table, mip, phase, out);
    for (int l = 0; l < 4; ++l)
        if (alive[l])
            unison[l]->phase = wrapPhase (unison[l]->phase + unison[l]->increment);
}

void renderDirectLanes (UnisonVoice* const unison[4], const Wavetable& table, const bool alive[4], float out[4]) noexcept
{
    directLanes (unison, table, alive).store (out);
}

void renderNoiseLanes (UnisonVoice* const unison[4], const float ratios[4], const bool alive[4], float out[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        UnisonVoice& u = *unison[l];
        if (alive[l] && u.gliding)
            stepGlide (u);
        const float dt = minf (0.45f, u.increment * u.noiseRate * ratios[l]);
        float t = u.noisePhase + dt;
        if (t >= 1.0f)
        {
            t -= std::floor (t);
            if (alive[l])
            {
                u.noiseState = u.noiseState * 1664525u + 1013904223u;
                u.noisePrevious = u.noiseNext;
                u.noiseNext = (float) (u.noiseState >> 8) / 8388607.5f - 1.0f;
            }
        }
        out[l] = u.noisePrevious + (u.noiseNext - u.noisePrevious) * t;
        if (alive[l])
        {
            u.noisePhase = t;
            u.phase = wrapPhase (u.phase + ratios[l] * u.increment);
        }
    }
}
} // namespace kest
