#include "processor/output_stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kest
{
float softClip (float threshold, float knee, float x) noexcept
{
    const float magnitude = std::fabs (x);
    if (magnitude <= threshold)
        return x;
    const float shaped = threshold + knee * (1.0f - std::exp (-(magnitude - threshold) / knee));
    return std::copysign (shaped, x);
}

OutputMonitorData::OutputMonitorData() noexcept
{
    for (auto& p : peakLevels)
        p.store (0.0f, std::memory_order_relaxed);
    for (auto& s : scopeRing)
        s.store (0.0f, std::memory_order_relaxed);
}

namespace
{
float coefficientFor (double seconds, double sampleRate) noexcept
{
    const float o = static_cast<float> (std::max (sampleRate, 1.0));
    return std::exp (-1.0f / (static_cast<float> (seconds) * o));
}
} // namespace

void prepareOutputStage (OutputStage& stage, OutputMonitorData& monitor, double sampleRate) noexcept
{
    stage.limiterAttack = coefficientFor (0.007, sampleRate);
    stage.limiterRelease = coefficientFor (0.1, sampleRate);
    stage.meterDecay = coefficientFor (0.45, sampleRate);
    stage.limiterGain = 1.0f;
    monitor.peakLevels[0].store (0.0f, std::memory_order_relaxed);
    monitor.peakLevels[1].store (0.0f, std::memory_order_relaxed);
}

void applySafetyLimiter (OutputStage& stage, OutputMonitorData& monitor, float* left, float* right, int numSamples,
                         bool enabled) noexcept
{
    float peakL = 0.0f, peakR = 0.0f;
    numSamples = std::max (numSamples, 0);

    // At rest (the step towards unity keeps every bit of the gain) and with no sample above the ceiling,
    // the gain would stay the same all block long: the samples are scaled without the smoothing chain.
    bool atRest = false;
    if (enabled && stage.restShortcut)
    {
        const float gain = stage.limiterGain;
        const float step = (gain - 1.0f) * (gain > 1.0f ? stage.limiterAttack : stage.limiterRelease) + 1.0f;
        atRest = std::memcmp (&step, &gain, sizeof (float)) == 0;
        bool loud = false;
        for (int i = 0; atRest && i < numSamples; ++i)
            loud |= std::max (std::fabs (right[i]), std::fabs (left[i])) > limiterCeiling;
        atRest = atRest && ! loud;
    }

    if (atRest)
    {
        const float gain = stage.limiterGain;
        for (int i = 0; i < numSamples; ++i)
        {
            float l = gain * left[i], r = gain * right[i];
            if (std::fabs (l) > limiterCeiling)
                l = softClip (limiterCeiling, limiterKnee, l);
            if (std::fabs (r) > limiterCeiling)
                r = softClip (limiterCeiling, limiterKnee, r);
            left[i] = l;
            right[i] = r;
            peakL = std::max (peakL, std::fabs (l));
            peakR = std::max (peakR, std::fabs (r));
        }
    }
    else if (enabled)
    {
        float gain = stage.limiterGain;
        for (int i = 0; i < numSamples; ++i)
        {
            const float inL = left[i], inR = right[i];
            const float p = std::max (std::fabs (inR), std::fabs (inL));
            const float target = p > limiterCeiling ? limiterCeiling / p : 1.0f;
            const float coefficient = gain > target ? stage.limiterAttack : stage.limiterRelease;
            gain = (gain - target) * coefficient + target;

            float l = gain * inL, r = gain * inR;
            // The gain follows the peak without look-ahead, so the first samples of a sudden peak still land
            // above the ceiling: the clipper catches them.
            if (std::fabs (l) > limiterCeiling)
                l = softClip (limiterCeiling, limiterKnee, l);
            if (std::fabs (r) > limiterCeiling)
                r = softClip (limiterCeiling, limiterKnee, r);
            left[i] = l;
            right[i] = r;
            peakL = std::max (peakL, std::fabs (l));
            peakR = std::max (peakR, std::fabs (r));
        }
        stage.limiterGain = gain;
    }
    else
    {
        stage.limiterGain = 1.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            peakL = std::max (peakL, std::fabs (left[i]));
            peakR = std::max (peakR, std::fabs (right[i]));
        }
    }

    const float decay = std::pow (stage.meterDecay, static_cast<float> (numSamples));
    const float peaks[2] = { peakL, peakR };
    for (int c = 0; c < 2; ++c)
    {
        const float decayed = monitor.peakLevels[c].load (std::memory_order_relaxed) * decay;
        monitor.peakLevels[c].store (std::max (decayed, peaks[c]), std::memory_order_relaxed);
    }
}

void applySafetyLimiter (OutputStage& stage, OutputMonitorData& monitor, juce::AudioBuffer<float>& buffer,
                         bool enabled) noexcept
{
    buffer.setNotClear();
    if (buffer.getNumChannels() < 1)
        return;
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : left;
    applySafetyLimiter (stage, monitor, left, right, buffer.getNumSamples(), enabled);
}

void writeScopeRing (OutputMonitorData& monitor, const float* left, const float* right, int numSamples) noexcept
{
    int index = monitor.scopeWriteIndex.load (std::memory_order_relaxed) & (scopeRingSize - 1);
    for (int i = 0; i < numSamples; ++i)
    {
        monitor.scopeRing[index].store ((left[i] + right[i]) * 0.5f, std::memory_order_relaxed);
        index = (index + 1) & (scopeRingSize - 1);
    }
    monitor.scopeWriteIndex.store (index, std::memory_order_relaxed);
}

std::int64_t monotonicNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void updateCpuReadouts (OutputMonitorData& monitor, const BlockTiming& timing, int numSamples, double sampleRate) noexcept
{
    const double totalMs = elapsedMilliseconds (timing.blockStart, timing.end);
    const double effectsMs = elapsedMilliseconds (timing.renderEnd, timing.metersEnd);
    const double blockMs = static_cast<double> (numSamples) * 1000.0 / std::max (sampleRate, 1.0);
    const auto share = [blockMs] (double ms) { return blockMs > 0.0 ? ms / blockMs * 100.0 : 0.0; };

    const auto blend = [] (std::atomic<float>& readout, double newShare)
    {
        const float old = readout.load (std::memory_order_relaxed);
        readout.store (0.85f * old + 0.15f * static_cast<float> (newShare), std::memory_order_relaxed);
    };
    blend (monitor.cpuTotalPercent, share (totalMs));
    blend (monitor.cpuRenderPercent, share (timing.renderMilliseconds));
    blend (monitor.cpuEffectsPercent, share (effectsMs));
}

void runOutputStage (OutputStage& stage, OutputMonitorData& monitor, juce::AudioBuffer<float>& buffer,
                     bool limiterEnabled, bool measuring, BlockTiming& timing, double sampleRate) noexcept
{
    applySafetyLimiter (stage, monitor, buffer, limiterEnabled);
    if (measuring)
        timing.metersEnd = monotonicNanoseconds();

    if (buffer.getNumChannels() > 0)
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;
        writeScopeRing (monitor, left, right, buffer.getNumSamples());
    }

    if (measuring)
    {
        timing.end = monotonicNanoseconds();
        updateCpuReadouts (monitor, timing, buffer.getNumSamples(), sampleRate);
    }
}
} // namespace kest
