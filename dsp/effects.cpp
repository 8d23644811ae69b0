#include "effects.h"

#include "fast_math.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>

namespace kest
{
const float delayDivisionBeats[numDelayDivisions] = {
    0.125f, 0.25f, 1.0f / 6.0f, 0.5f, 1.0f / 3.0f, 0.75f, 1.0f, 2.0f / 3.0f,
    1.5f, 2.0f, 4.0f / 3.0f, 3.0f, 4.0f, 8.0f / 3.0f, 6.0f, 8.0f,
};

void repairEffectsOrder (const int requested[4], std::int32_t order[4]) noexcept
{
    bool taken[4] = {};
    int search = 0;
    for (int j = 0; j < 4; ++j)
    {
        int v = requested[j];
        if (v < 0 || v > 3 || taken[v])
        {
            while (taken[search])
                ++search;
            v = search;
        }
        order[j] = v;
        taken[v] = true;
    }
}

float syncedDelaySeconds (double tempo, int division) noexcept
{
    if (! (tempo > 0.0) || ! std::isfinite (tempo))
        tempo = 120.0;
    division = std::max (0, std::min (division, numDelayDivisions - 1));
    // Halving keeps the echoes on the beat; a tempo so slow that the time is no finite float falls back to 120.
    float seconds = (float) (60.0 / tempo) * delayDivisionBeats[division];
    if (! std::isfinite (seconds))
        seconds = 0.5f * delayDivisionBeats[division];
    while (seconds > maxEffectDelaySeconds)
        seconds *= 0.5f;
    return seconds;
}

//==============================================================================
void prepareEffectsEngine (EffectsEngine& engine, double sampleRate, int maxBlockSize)
{
    for (auto& unit : engine.units)
        unit.prepare (sampleRate, maxEffectDelaySeconds);
    engine.eq.prepare (sampleRate);
    engine.crusher.prepare();
    engine.maxBlockSize = maxBlockSize;
    // Everything that depends on the rate is re-derived by the next block, whether or not a setting moved.
    engine.settingsApplied = false;
}

namespace
{
bool sameEq (const EffectsSettings& a, const EffectsSettings& b) noexcept
{
    if (a.eqEnabled != b.eqEnabled) return false;
    for (int i = 0; i < 2; ++i)
        if (! (a.eqBands[i].frequency == b.eqBands[i].frequency && a.eqBands[i].gain == b.eqBands[i].gain
               && a.eqBands[i].q == b.eqBands[i].q))
            return false;
    return true;
}

bool sameCrusher (const EffectsSettings& a, const EffectsSettings& b) noexcept
{
    const auto& x = a.crusher;
    const auto& y = b.crusher;
    return a.crusherEnabled == b.crusherEnabled && x.mix == y.mix && x.rateReduction == y.rateReduction
           && x.bits == y.bits && x.character == y.character && x.drive == y.drive;
}

void buildActiveList (EffectsEngine& engine, const EffectsSettings& settings) noexcept
{
    engine.activeCount = 0;
    for (const std::int32_t id : settings.order)
    {
        bool on = false;
        switch (id)
        {
            case unitEffectSlot1:
            case unitEffectSlot2: on = settings.slot[id].enabled; break;
            case unitCrusher: on = settings.crusherEnabled; break;
            case unitEqualiser: on = settings.eqEnabled; break;
            default: break; // unknown identifiers are skipped
        }
        if (on && engine.activeCount < 4)
            engine.activeUnits[engine.activeCount++] = id;
    }
}
} // namespace

namespace
{
// The chain works through a block in runs of this length, on copies of the two channels: each unit then takes
// a whole run at a time, and a one-channel buffer (right == left) still gives every unit two inputs.
constexpr int chainRunLength = crusherRunLength;

// Runs the active units over the block, one run of chainRunLength samples at a time, and stores the result
// times the gain through the locals, so a one-channel buffer gets the gain once.
void processActiveUnits (EffectsEngine& engine, const std::int32_t* active, int count, float gain, float* left,
                         float* right, int numSamples) noexcept
{
    alignas (16) float runLeft[chainRunLength], runRight[chainRunLength];
    for (int start = 0; start < numSamples; start += chainRunLength)
    {
        const int n = std::min (chainRunLength, numSamples - start);
        std::copy (left + start, left + start + n, runLeft);
        std::copy (right + start, right + start + n, runRight);
        for (int k = 0; k < count; ++k)
        {
            switch (active[k])
            {
                case unitEffectSlot1: engine.units[0].processBlock (runLeft, runRight, n); break;
                case unitEffectSlot2: engine.units[1].processBlock (runLeft, runRight, n); break;
                case unitCrusher: processCrusherRun (engine.crusher, runLeft, runRight, n); break;
                default: processEqRun (engine.eq, runLeft, runRight, n); break;
            }
        }
        for (int i = 0; i < n; ++i)
        {
            const float l = runLeft[i] * gain, r = runRight[i] * gain;
            left[start + i] = l;
            right[start + i] = r;
        }
    }
}
} // namespace

void runEffectsChain (EffectsEngine& engine, const EffectsSettings& settings, float* left, float* right,
                      int numSamples) noexcept
{
    const bool force = ! engine.settingsApplied;
    for (int s = 0; s < 2; ++s)
        if (force || settings.slot[s] != engine.lastApplied.slot[s])
            engine.units[s].applySettings (settings.slot[s]);

    if (force || ! sameEq (settings, engine.lastApplied))
        engine.eq.configure (settings.eqEnabled, settings.eqBands);

    if (force || ! sameCrusher (settings, engine.lastApplied))
        engine.crusher.configure (settings.crusherEnabled, settings.crusher);

    engine.lastApplied = settings;
    engine.settingsApplied = true;
    buildActiveList (engine, settings);

    if (left == nullptr || numSamples <= 0)
        return;
    if (right == nullptr)
        right = left;

    const float gain = settings.masterGain;

    if (engine.activeCount == 0)
    {
        if (gain != 1.0f)
        {
            for (int i = 0; i < numSamples; ++i)
                left[i] *= gain;
            if (right != left)
                for (int i = 0; i < numSamples; ++i)
                    right[i] *= gain;
        }
        return;
    }

    processActiveUnits (engine, engine.activeUnits, engine.activeCount, gain, left, right, numSamples);
}
} // namespace kest
