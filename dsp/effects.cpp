#include "effects.h"

#include "fast_math.h"
#include "dsp/choice_rows.h"
#include "dsp/effects/rest.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kest
{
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
    static constexpr auto divisionBeats = columnOf (delayDivisionRows, &DelayDivisionRow::beats);
    if (! (tempo > 0.0) || ! std::isfinite (tempo))
        tempo = 120.0;
    division = std::max (0, std::min (division, numDelayDivisions - 1));
    // Halving keeps the echoes on the beat; a tempo so slow that the time is no finite float falls back to 120.
    const float beats = divisionBeats[(std::size_t) division];
    float seconds = (float) (60.0 / tempo) * beats;
    if (! std::isfinite (seconds))
        seconds = 0.5f * beats;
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
    engine.samplesRun = 0;
    // Everything that depends on the rate is re-derived by the next block, whether or not a setting moved.
    engine.settingsApplied = false;
}

void clearEffectsAudio (EffectsEngine& engine) noexcept
{
    for (auto& unit : engine.units)
        unit.reset();
    engine.eq.clearStates();
    engine.crusher.prepare();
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

// One unit over a run.
void runUnit (EffectsEngine& engine, std::int32_t id, float* left, float* right, int n) noexcept
{
    switch (id)
    {
        case unitEffectSlot1:
        case unitEffectSlot2: engine.units[id].processRun (left, right, n); break;
        case unitCrusher: processCrusherRun (engine.crusher, left, right, n); break;
        default:
            engine.eqInputQuiet = quietInputTail (left, right, n) > 0;
            processEqRun (engine.eq, left, right, n);
            break;
    }
}

// One unit's rest on a silent run: whether it took the run without running.
bool restUnit (EffectsEngine& engine, std::int32_t id, int n) noexcept
{
    switch (id)
    {
        case unitEffectSlot1:
        case unitEffectSlot2: return engine.units[id].restOnSilentRun (n);
        case unitCrusher: return restOnSilentRun (engine.crusher, n);
        default: return engine.eqInputQuiet = restOnSilentRun (engine.eq, n);
    }
}

// One unit's settling: whether its state is at zeros after it.
bool settleUnit (EffectsEngine& engine, std::int32_t id) noexcept
{
    switch (id)
    {
        case unitEffectSlot1:
        case unitEffectSlot2: return engine.units[id].settle();
        case unitCrusher: return restOnSilentRun (engine.crusher, 0); // at zeros when its held pair is: nothing to set
        default: return settle (engine.eq, engine.eqInputQuiet);
    }
}

// Zeros times the gain are the same zeros: a run that comes out of the chain silent needs no store.
bool gainKeepsZeros (float gain) noexcept { return gain >= 0.0f && gain <= std::numeric_limits<float>::max(); }

// Runs the active units over the block, one run at a time (at most chainRunLength samples, broken where the chain's
// count reaches a settling point), and stores the result times the gain through the locals, so a one-channel
// buffer gets the gain once. A run of silent input passes the units that rest on it without any work; where all
// of them do, it is left as it is. Returns whether every run was left so.
bool processActiveUnits (EffectsEngine& engine, const std::int32_t* active, int count, float gain, float* left,
                         float* right, int numSamples) noexcept
{
    const bool resting = engine.restWhenRungOut;
    const bool keepsZeros = gainKeepsZeros (gain);
    bool allSilent = true;
    alignas (16) float runLeft[chainRunLength], runRight[chainRunLength];
    for (int start = 0, n = 0; start < numSamples; start += n)
    {
        const int toSettle = restSettleInterval - (int) (engine.samplesRun % restSettleInterval);
        n = std::min ({ chainRunLength, numSamples - start, toSettle });
        // From the last unit back, each only while those after it are at zeros.
        for (int k = count - 1; resting && toSettle == restSettleInterval && k >= 0;)
            k = settleUnit (engine, active[k]) ? k - 1 : -1;
        engine.samplesRun += n;

        bool silent = resting && isSilentRun (left + start, right + start, n);
        int k = 0;
        const auto restWhileSilent = [&] {
            while (silent && k < count && restUnit (engine, active[k], n))
                ++k;
        };
        restWhileSilent();
        if (k == count && keepsZeros)
            continue;
        allSilent = false;

        std::copy (left + start, left + start + n, runLeft);
        std::copy (right + start, right + start + n, runRight);
        while (k < count)
        {
            runUnit (engine, active[k], runLeft, runRight, n);
            ++k;
            silent = resting && k < count && isSilentRun (runLeft, runRight, n);
            restWhileSilent();
        }
        for (int i = 0; i < n; ++i)
        {
            const float l = runLeft[i] * gain, r = runRight[i] * gain;
            left[start + i] = l;
            right[start + i] = r;
        }
    }
    return allSilent;
}
} // namespace

bool runEffectsChain (EffectsEngine& engine, const EffectsSettings& settings, float* left, float* right,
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
        return false;
    if (right == nullptr)
        right = left;

    const float gain = settings.masterGain;

    if (engine.activeCount == 0)
    {
        engine.samplesRun += numSamples;
        if (engine.restWhenRungOut && gainKeepsZeros (gain) && isSilentRun (left, right, numSamples))
            return true;
        if (gain != 1.0f)
        {
            for (int i = 0; i < numSamples; ++i)
                left[i] *= gain;
            if (right != left)
                for (int i = 0; i < numSamples; ++i)
                    right[i] *= gain;
        }
        return false;
    }

    return processActiveUnits (engine, engine.activeUnits, engine.activeCount, gain, left, right, numSamples);
}
} // namespace kest
