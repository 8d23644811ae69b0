#include "global_lfos.h"

#include <cmath>

namespace kest
{
const float lfoDivisionCyclesPerBeat[8] = { 0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f };

namespace
{
inline int clampDivision (int d) noexcept { return d < 0 ? 0 : (d > 7 ? 7 : d); }

inline float cyclesPerBeatFor (const LfoSettings& s) noexcept
{
    return (s.triplet ? 1.5f : 1.0f) * lfoDivisionCyclesPerBeat[clampDivision (s.division)];
}

// Places a synced LFO at the phase the beat position gives; a Random one also on its cycle's seed.
void placeOnBeatGrid (Lfo& lfo, double beat, double startBeat, float cyclesPerBeat) noexcept
{
    const double b = (beat - startBeat) * (double) cyclesPerBeat;
    const double c = std::floor (b);
    lfo.phase = b - c;
    if (lfo.waveform == lfoRandom)
    {
        // The cycle number converts through a 64-bit wrap so huge or negative positions stay defined.
        const auto cycle = (std::uint32_t) (std::uint64_t) (std::int64_t) (std::fabs (c) < 9.0e18 ? c : 0.0);
        const std::uint32_t seed = 16u * cycle;
        if (seed != lfo.randomSeed)
        {
            lfo.randomSeed = seed;
            lfo.cycleStarted = true;
        }
        int segment = (int) (lfo.phase * 16.0);
        segment = segment < 0 ? 0 : (segment > 15 ? 15 : segment);
        lfo.segment = segment;
        lfo.randomValue = randomStep (lfo.randomSeed + (std::uint32_t) segment);
    }
}
} // namespace

double chooseTempo (bool hostHasTempo, double hostTempo, const std::atomic<float>* standaloneTempo) noexcept
{
    if (hostHasTempo && hostTempo >= 1.0 && hostTempo <= 1000.0)
        return hostTempo;
    if (standaloneTempo != nullptr)
    {
        const double t = standaloneTempo->load (std::memory_order_relaxed);
        if (std::isfinite (t) && t > 0.0)
            return t;
    }
    return 120.0;
}

bool usableBeatPosition (double ppq) noexcept
{
    return std::isfinite (ppq) && std::fabs (ppq) < 1.0e12;
}

void setInitialGlobalLfoRates (GlobalLfos& g, const LfoSettings settings[lfoCount], double tempo) noexcept
{
    for (int i = 0; i < lfoCount; ++i)
        g.rates[i].store (settings[i].sync ? cyclesPerBeatFor (settings[i]) * (float) (tempo / 60.0) : settings[i].rate,
                          std::memory_order_relaxed);
}

void prepareGlobalLfos (GlobalLfos& g, double sampleRate, int maxBlockSize, const LfoSettings settings[lfoCount], double tempo)
{
    g.sampleRate = sampleRate;
    g.beatPosition = 0.0;
    g.beatsPerSample = 0.0;
    for (int i = 0; i < lfoCount; ++i)
    {
        g.startBeat[i] = 0.0;
        auto& lfo = g.lfos.lfos[(size_t) i];
        prepareLfo (lfo, sampleRate);
        restartLfo (lfo, 0);
        g.buffers[i].assign ((size_t) std::max (1, maxBlockSize), 0.0f);
        g.settings[i] = settings[i];
    }
    g.configured = false;
    configureGlobalLfos (g, settings, tempo);
}

void updateBeatPosition (GlobalLfos& g, double tempo, bool hostHasPosition, double hostBeatPosition) noexcept
{
    g.beatsPerSample = tempo / (std::max (g.sampleRate, 1.0) * 60.0);
    if (hostHasPosition && usableBeatPosition (hostBeatPosition))
        g.beatPosition = hostBeatPosition;
}

void configureGlobalLfos (GlobalLfos& g, const LfoSettings settings[lfoCount], double tempo) noexcept
{
    for (int i = 0; i < lfoCount; ++i)
    {
        const auto& next = settings[i];
        const auto& old = g.settings[i];
        const bool tempoChanged = next.sync && tempo != g.tempo;
        if (g.configured && ! tempoChanged && next == old)
            continue;

        const bool syncSwitchedOn = next.sync && ! (g.configured && old.sync);
        const bool freeRunSwitchedOn = next.sync && next.freeRun && ! (g.configured && old.freeRun);
        const bool becameGlobalRandom = next.waveform == lfoRandom && runsGlobally (next)
                                        && ! (g.configured && old.waveform == lfoRandom && runsGlobally (old));
        if (syncSwitchedOn || freeRunSwitchedOn)
            g.startBeat[i] = 0.0;

        g.cyclesPerBeat[i] = cyclesPerBeatFor (next);
        const float rate = next.sync ? g.cyclesPerBeat[i] * (float) (tempo / 60.0) : next.rate;
        g.rates[i].store (rate, std::memory_order_relaxed);

        auto& lfo = g.lfos.lfos[(size_t) i];
        configure (lfo, next.waveform, rate, next.shape, next.attack, next.release, next.steps.data());

        if (becameGlobalRandom && next.sync)
        {
            placeOnBeatGrid (lfo, g.beatPosition, g.startBeat[i], g.cyclesPerBeat[i]);
            lfo.cycleStarted = true;
            lfo.randomCounter = lfo.randomSeed + (std::uint32_t) lfo.segment + 1u;
            lfo.output = lfo.randomValue;
        }
        g.settings[i] = next;
    }
    g.tempo = tempo;
    g.configured = true;
}

void advanceGlobalLfos (GlobalLfos& g, int startSample, int numSamples) noexcept
{
    bool global[lfoCount];
    bool anyGlobal = false;
    for (int j = 0; j < lfoCount; ++j)
        anyGlobal |= (global[j] = runsGlobally (g.settings[j]));

    if (! anyGlobal)
    {
        g.beatPosition += g.beatsPerSample * (double) std::max (0, numSamples);
        return;
    }

    for (int k = startSample; k < startSample + numSamples; ++k)
    {
        for (int j = 0; j < lfoCount; ++j)
        {
            if (! global[j])
                continue;
            auto& lfo = g.lfos.lfos[(size_t) j];
            float rawValue;
            if (g.settings[j].sync)
            {
                placeOnBeatGrid (lfo, g.beatPosition, g.startBeat[j], g.cyclesPerBeat[j]);
                rawValue = currentValue (lfo);
            }
            else
            {
                rawValue = advance (lfo);
            }
            g.buffers[j][(size_t) k] = smoothLfoOutput (lfo, rawValue);
            if (lfo.cycleStarted)
            {
                lfo.cycleStarted = false;
                g.displaySeeds[j].store (lfo.randomSeed, std::memory_order_relaxed);
            }
        }
        g.beatPosition += g.beatsPerSample;
    }

    for (int j = 0; j < lfoCount; ++j)
        g.displayPhases[j].store ((float) g.lfos.lfos[(size_t) j].phase, std::memory_order_relaxed);
}

void resetGlobalLfos (GlobalLfos& g, const LfoSettings settings[lfoCount]) noexcept
{
    for (int i = 0; i < lfoCount; ++i)
    {
        if (! settings[i].arpReset)
            continue;
        if (settings[i].sync)
            g.startBeat[i] = g.beatPosition;
        restartLfo (g.lfos.lfos[(size_t) i], 0);
    }
}

void randomStepsForSeed (std::uint32_t seed, float out[16]) noexcept
{
    for (int m = 0; m < 16; ++m)
        out[m] = randomStep (seed + (std::uint32_t) m);
}
} // namespace kest
