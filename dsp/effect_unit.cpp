#include "effect_unit.h"

#include "dsp/effects/effect_values.h"
#include "dsp/effects/rest.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>

namespace kest
{
using namespace effect_detail;

namespace
{
// What quietSamples holds for lines that hold nothing but zeros: further back than any read, with room to count on.
constexpr std::int64_t everythingQuiet = std::int64_t (1) << 60;

struct ModulationSine
{
    float values[modulationSineTableSize];

    ModulationSine() noexcept
    {
        for (int i = 0; i < modulationSineTableSize; ++i)
            values[i] = (float) std::sin (2.0 * 3.14159265358979323846 * i / 2048.0);
    }
};
} // namespace

bool operator== (const EffectSlotSettings& a, const EffectSlotSettings& b) noexcept
{
    if (a.enabled != b.enabled || a.type != b.type || a.pingPong != b.pingPong) return false;
    if (! (a.time == b.time && a.feedback == b.feedback && a.mix == b.mix && a.modRate == b.modRate
           && a.modDepth == b.modDepth && a.preDelay == b.preDelay && a.phaserBase == b.phaserBase && a.pan == b.pan))
        return false;
    for (int i = 0; i < 3; ++i)
        if (! (a.crossovers[i] == b.crossovers[i])) return false;
    for (int i = 0; i < 4; ++i)
        if (! (a.bandGains[i] == b.bandGains[i])) return false;
    return true;
}

const float* modulationSineTable() noexcept
{
    static const ModulationSine table;
    return table.values;
}

//==============================================================================
void EffectUnit::prepare (double newSampleRate, float maxDelaySeconds)
{
    modulationSineTable();
    sampleRate = (float) newSampleRate;
    // Every value held in samples belongs to the old rate: each type marks its own stale, so that deriving them
    // again from the copied settings below keeps every read within the new lines and the reverb at its size.
    for (const auto& row : effectTypeTable)
        row.steps->prepare (*this, newSampleRate, maxDelaySeconds);

    audioStateClear = false; // the positions and states belong to the old lines
    reset();

    deriveFromSettings();
    delay.smoothedDelay = 0.0f; // the next configuration (or the first sample) jumps to its time instead of gliding
}

void EffectUnit::reset() noexcept
{
    clearAudioState();
}

void EffectUnit::clearAudioState() noexcept
{
    // Nothing has run since the last clear (a unit switched on straight after preparation, say): the lines and
    // states are still clear, and sweeping them again would cost the audio thread a good deal for nothing.
    stateSilent = true;
    quietSamples = everythingQuiet;
    if (audioStateClear)
        return;
    audioStateClear = true;
    modulationPhase = 0.0;
    std::fill (std::begin (bandStatesLeft), std::end (bandStatesLeft), 0.0f);
    std::fill (std::begin (bandStatesRight), std::end (bandStatesRight), 0.0f);
    for (const auto& row : effectTypeTable)
        row.steps->clear (*this);
}

void EffectUnit::applySettings (const EffectSlotSettings& slot) noexcept
{
    const bool typeChanged = slot.type != settings.type;
    const bool switchedOn = slot.enabled && ! settings.enabled;
    const bool preDelayWasActive = reverb.preDelay > 0.5f;

    settings = slot;

    // A unit switched back on would otherwise resume lines frozen when it was switched off.
    if (typeChanged || switchedOn)
        clearAudioState();

    deriveFromSettings();

    // The pre-delay lines are not written while the pre-delay is bypassed: drop what they held from before.
    if (! preDelayWasActive && reverb.preDelay > 0.5f)
    {
        std::fill (reverb.preDelayLeft.begin(), reverb.preDelayLeft.end(), 0.0f);
        std::fill (reverb.preDelayRight.begin(), reverb.preDelayRight.end(), 0.0f);
        reverb.preDelayPosition = 0;
    }
}

// Every type's values are derived whatever the type, so a type switch on the audio thread finds them ready.
void EffectUnit::deriveFromSettings() noexcept
{
    const auto& s = settings;

    bandEqEnabled = false;
    for (int i = 0; i < 4; ++i)
    {
        bandGains[i] = std::isfinite (s.bandGains[i]) ? s.bandGains[i] : 1.0f;
        if (std::fabs (bandGains[i] - 1.0f) > 1.0e-6f) bandEqEnabled = true;
    }
    mix = std::isfinite (s.mix) ? s.mix : 0.0f;

    // The delay's vibrato and the phaser's sweep step the slot's one modulation phase, both at the modulation rate.
    modulationIncrement = (double) safeClamp (s.modRate, 0.0f, 20.0f) / (double) sampleRate;

    for (const auto& row : effectTypeTable)
        row.steps->derive (*this);

    updateCrossovers();
}

void EffectUnit::updateCrossovers() noexcept
{
    const float fs = sampleRate;
    const auto limit = [] (float x, float lo, float hi) {
        const float v = (x >= lo) ? x : lo; // NaN takes the lower limit
        return std::min (v, hi);
    };
    const float c1 = limit (settings.crossovers[0], 30.0f, 0.12f * fs);
    const float c2 = limit (settings.crossovers[1], c1 + 20.0f, 0.22f * fs);
    const float c3 = limit (settings.crossovers[2], c2 + 20.0f, 0.42f * fs);
    const float c[3] = { c1, c2, c3 };
    for (int i = 0; i < 3; ++i)
        crossoverCoefficients[i] = 1.0f - std::exp (-2.0f * pi * c[i] / fs);
}

float EffectUnit::applyBandEq (float x, float* states) const noexcept
{
    if (! bandEqEnabled)
        return x;
    states[0] += (x - states[0]) * crossoverCoefficients[0];
    states[1] += (x - states[1]) * crossoverCoefficients[1];
    states[2] += (x - states[2]) * crossoverCoefficients[2];
    const float* g = bandGains;
    return g[0] * states[0] + g[1] * (states[1] - states[0]) + g[2] * (states[2] - states[1]) + g[3] * (x - states[2]);
}

void EffectUnit::processSample (float& left, float& right) noexcept
{
    if (! settings.enabled || ! prepared())
        return;
    audioStateClear = false;
    stateSilent = false;
    quietSamples = 0;

    if (const auto* steps = currentSteps())
        steps->processSample (*this, left, right);
}

void EffectUnit::processBlock (float* left, float* right, int count) noexcept
{
    if (! settings.enabled || ! prepared())
        return;
    audioStateClear = false;
    stateSilent = false;
    quietSamples = 0;

    if (const auto* steps = currentSteps())
        steps->processBlock (*this, left, right, count);
}

//==============================================================================
// Rest (dsp/effects/rest.h).
bool EffectUnit::hasRungOut() const noexcept
{
    if (quietSamples <= 0)
        return false;
    if (bandEqEnabled && ! (withinRestFloor (bandStatesLeft, 3) && withinRestFloor (bandStatesRight, 3)))
        return false;
    const auto* steps = currentSteps();
    return steps == nullptr || steps->hasRungOut (*this);
}

void EffectUnit::silenceAudioState() noexcept
{
    // Every other type's state was cleared when the type last changed and has not run since.
    if (const auto* steps = currentSteps())
        steps->silence (*this);
    std::fill (std::begin (bandStatesLeft), std::end (bandStatesLeft), 0.0f);
    std::fill (std::begin (bandStatesRight), std::end (bandStatesRight), 0.0f);
    stateSilent = true;
    quietSamples = everythingQuiet;
}

int EffectUnit::quietWriteTail (int limit) const noexcept
{
    const auto* steps = currentSteps();
    return steps != nullptr ? steps->quietWriteTail (*this, limit) : limit;
}

void EffectUnit::skipSilentRun (int count) noexcept
{
    if (const auto* steps = currentSteps())
        steps->skip (*this, count);
}

bool EffectUnit::settle() noexcept
{
    if (! settings.enabled || ! prepared() || stateSilent)
        return true;
    if (! hasRungOut())
        return false;
    silenceAudioState();
    return true;
}

bool EffectUnit::restOnSilentRun (int count) noexcept
{
    if (! settings.enabled || ! prepared())
        return true; // hands every run back as it is
    if (! stateSilent)
        return false;
    skipSilentRun (count);
    return true;
}

void EffectUnit::processRun (float* left, float* right, int count) noexcept
{
    if (! settings.enabled || ! prepared())
        return;
    // The newest samples whose input and writes stayed within the floor lengthen the run of them before when they
    // are all of this run's, and start it again when they are not.
    const int quietInput = quietInputTail (left, right, count);
    const std::int64_t quietBefore = quietSamples;
    processBlock (left, right, count);
    const int quiet = quietInput > 0 ? quietWriteTail (quietInput) : 0;
    quietSamples = quiet == count ? std::min (quietBefore, everythingQuiet) + count : quiet;
}
} // namespace kest
