#include "processor/output_stage.h"
#include "dsp/simd/lanes.h"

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

namespace
{
// The clipper for a sample the limiter's gain left above the ceiling.
inline float clipOverCeiling (float x) noexcept
{
    return std::fabs (x) > limiterCeiling ? softClip (limiterCeiling, limiterKnee, x) : x;
}

// One step of the limiter's gain towards its target: fast down, slow back up.
inline float stepLimiterGain (const OutputStage& stage, float gain, float target) noexcept
{
    const float coefficient = gain > target ? stage.limiterAttack : stage.limiterRelease;
    return (gain - target) * coefficient + target;
}

// The peaks held in four lanes each, taken into the running peaks.
inline void addLanePeaks (SimdLanes lanesLeft, SimdLanes lanesRight, float& peakL, float& peakR) noexcept
{
    alignas (16) float lanesL[4], lanesR[4];
    lanesLeft.storeAligned (lanesL);
    lanesRight.storeAligned (lanesR);
    for (int k = 0; k < 4; ++k)
    {
        peakL = std::max (peakL, lanesL[k]);
        peakR = std::max (peakR, lanesR[k]);
    }
}

// The largest magnitude, NaN skipped, as the running std::max over the samples gives it; four lanes at a time
// (MAXPS keeps its second operand when the first is NaN).
float peakOf (const float* x, int n) noexcept
{
    SimdLanes lanes (0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        lanes = maxOf (absOf (SimdLanes::load (x + i)), lanes);
    alignas (16) float l[4];
    lanes.storeAligned (l);
    float peak = 0.0f;
    for (int k = 0; k < 4; ++k)
        peak = std::max (peak, l[k]);
    for (; i < n; ++i)
        peak = std::max (peak, std::fabs (x[i]));
    return peak;
}

// The limiter's moving gain over a block, with the same bits as the sample-by-sample form: the gain targets
// are taken four samples at a time, the gain itself (a chain from sample to sample) in a tight loop, then the
// gain is applied, the rare sample over the ceiling clipped and the peaks taken four samples at a time.
float limitMovingGain (const OutputStage& stage, float gain, float* left, float* right, int numSamples, float& peakL,
                       float& peakR) noexcept
{
    constexpr int chunk = 64;
    alignas (16) float gains[chunk];
    const SimdLanes ceiling (limiterCeiling), one (1.0f);
    SimdLanes pl (0.0f), pr (0.0f);
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* const l = left + start;
        float* const r = right + start;

        // The targets: std::max (|r|, |l|) keeps |r| unless |l| is larger, as MAXPS (|l|, |r|) does, NaN included.
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const SimdLanes p = maxOf (absOf (SimdLanes::load (l + i)), absOf (SimdLanes::load (r + i)));
            select (greaterThan (p, ceiling), ceiling / p, one).storeAligned (gains + i);
        }
        for (; i < n; ++i)
        {
            const float p = std::max (std::fabs (r[i]), std::fabs (l[i]));
            gains[i] = p > limiterCeiling ? limiterCeiling / p : 1.0f;
        }

        // The chain from sample to sample, unrolled so the loop's own count weighs less.
        i = 0;
        const auto step = [&stage, &gain] (float& slot) {
            gain = stepLimiterGain (stage, gain, slot);
            slot = gain;
        };
        for (; i + 4 <= n; i += 4)
        {
            step (gains[i]);
            step (gains[i + 1]);
            step (gains[i + 2]);
            step (gains[i + 3]);
        }
        for (; i < n; ++i)
            step (gains[i]);

        // The samples over the ceiling are rare: they are clipped after the run, which keeps the clipper's
        // call out of the loop, and the run's peaks are then taken again.
        SimdMask over { SimdLanes (0.0f) };
        SimdLanes runL (0.0f), runR (0.0f);
        for (i = 0; i + 4 <= n; i += 4)
        {
            const SimdLanes g = SimdLanes::loadAligned (gains + i);
            const SimdLanes outL = g * SimdLanes::load (l + i), outR = g * SimdLanes::load (r + i);
            outL.store (l + i);
            outR.store (r + i);
            const SimdLanes absL = absOf (outL), absR = absOf (outR);
            over = over | (greaterThan (absL, ceiling) | greaterThan (absR, ceiling));
            runL = maxOf (absL, runL);
            runR = maxOf (absR, runR);
        }
        const int lanesEnd = i;
        if (anyLane (over))
        {
            runL = runR = SimdLanes (0.0f);
            for (int k = 0; k < lanesEnd; ++k)
            {
                // Both read first: with one channel, l and r are the same sample, clipped once.
                const float outL = clipOverCeiling (l[k]), outR = clipOverCeiling (r[k]);
                l[k] = outL;
                r[k] = outR;
            }
            for (int k = 0; k < lanesEnd; k += 4)
            {
                runL = maxOf (absOf (SimdLanes::load (l + k)), runL);
                runR = maxOf (absOf (SimdLanes::load (r + k)), runR);
            }
        }
        pl = maxOf (runL, pl);
        pr = maxOf (runR, pr);
        for (; i < n; ++i)
        {
            const float outL = clipOverCeiling (gains[i] * l[i]), outR = clipOverCeiling (gains[i] * r[i]);
            l[i] = outL;
            r[i] = outR;
            peakL = std::max (peakL, std::fabs (outL));
            peakR = std::max (peakR, std::fabs (outR));
        }
    }
    addLanePeaks (pl, pr, peakL, peakR);
    return gain;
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
                         bool enabled, bool silent) noexcept
{
    float peakL = 0.0f, peakR = 0.0f;
    numSamples = std::max (numSamples, 0);
    // Zeros: none above the ceiling, and peaks of 0.
    silent = silent && stage.restShortcut;

    // At rest (the step towards unity keeps every bit of the gain, which is at most 1) and with no sample above
    // the ceiling, the gain would stay the same all block long and nothing would reach the clipper
    // (|gain·x| ≤ |x| ≤ ceiling): the samples are scaled four at a time without the smoothing chain. The
    // peaks skip NaN as the scalar maximum does, so they come out the same.
    bool atRest = false;
    if (enabled && stage.restShortcut && stage.limiterGain <= 1.0f)
    {
        const float gain = stage.limiterGain;
        const float step = (gain - 1.0f) * (gain > 1.0f ? stage.limiterAttack : stage.limiterRelease) + 1.0f;
        atRest = std::memcmp (&step, &gain, sizeof (float)) == 0;
        const SimdLanes ceiling (limiterCeiling);
        SimdMask loud { SimdLanes (0.0f) };
        int i = silent ? numSamples : 0;
        for (; atRest && i + 4 <= numSamples; i += 4)
        {
            loud = loud | greaterThan (absOf (SimdLanes::load (left + i)), ceiling);
            loud = loud | greaterThan (absOf (SimdLanes::load (right + i)), ceiling);
        }
        bool anyLoud = anyLane (loud);
        for (; atRest && i < numSamples; ++i)
            anyLoud |= std::fabs (left[i]) > limiterCeiling || std::fabs (right[i]) > limiterCeiling;
        atRest = atRest && ! anyLoud;
    }

    if (atRest && ! silent)
    {
        const float gain = stage.limiterGain;
        const SimdLanes g (gain);
        SimdLanes pl (0.0f), pr (0.0f);
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            const SimdLanes l = g * SimdLanes::load (left + i);
            const SimdLanes r = g * SimdLanes::load (right + i);
            l.store (left + i);
            r.store (right + i);
            pl = maxOf (absOf (l), pl);
            pr = maxOf (absOf (r), pr);
        }
        addLanePeaks (pl, pr, peakL, peakR);
        for (; i < numSamples; ++i)
        {
            const float l = gain * left[i], r = gain * right[i];
            left[i] = l;
            right[i] = r;
            peakL = std::max (peakL, std::fabs (l));
            peakR = std::max (peakR, std::fabs (r));
        }
    }
    else if (atRest)
    {
        // Zeros times the gain are the same zeros, and their peaks are 0.
    }
    else if (enabled && stage.restShortcut)
    {
        stage.limiterGain = limitMovingGain (stage, stage.limiterGain, left, right, numSamples, peakL, peakR);
    }
    else if (enabled)
    {
        float gain = stage.limiterGain;
        for (int i = 0; i < numSamples; ++i)
        {
            const float inL = left[i], inR = right[i];
            const float p = std::max (std::fabs (inR), std::fabs (inL));
            gain = stepLimiterGain (stage, gain, p > limiterCeiling ? limiterCeiling / p : 1.0f);

            // The gain follows the peak without look-ahead, so the first samples of a sudden peak still land
            // above the ceiling: the clipper catches them.
            const float l = clipOverCeiling (gain * inL), r = clipOverCeiling (gain * inR);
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
        if (! silent)
        {
            peakL = peakOf (left, numSamples);
            peakR = peakOf (right, numSamples);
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
                         bool enabled, bool silent) noexcept
{
    buffer.setNotClear();
    if (buffer.getNumChannels() < 1)
        return;
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : left;
    applySafetyLimiter (stage, monitor, left, right, buffer.getNumSamples(), enabled, silent);
}

void writeScopeRing (OutputMonitorData& monitor, const float* left, const float* right, int numSamples) noexcept
{
    int index = monitor.scopeWriteIndex.load (std::memory_order_relaxed) & (scopeRingSize - 1);
    // In runs up to the ring's end, so the loop needs no wrap per sample.
    for (int i = 0; i < numSamples;)
    {
        const int run = std::min (numSamples - i, scopeRingSize - index);
        std::atomic<float>* const ring = monitor.scopeRing + index;
        int k = 0;
        // Four values at a time, each still stored on its own.
        for (; k + 4 <= run; k += 4)
        {
            const SimdLanes v = (SimdLanes::load (left + i + k) + SimdLanes::load (right + i + k)) * SimdLanes (0.5f);
            ring[k].store (laneOf<0> (v), std::memory_order_relaxed);
            ring[k + 1].store (laneOf<1> (v), std::memory_order_relaxed);
            ring[k + 2].store (laneOf<2> (v), std::memory_order_relaxed);
            ring[k + 3].store (laneOf<3> (v), std::memory_order_relaxed);
        }
        for (; k < run; ++k)
            ring[k].store ((left[i + k] + right[i + k]) * 0.5f, std::memory_order_relaxed);
        i += run;
        index = (index + run) & (scopeRingSize - 1);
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
                     bool limiterEnabled, bool measuring, BlockTiming& timing, double sampleRate, bool silent) noexcept
{
    applySafetyLimiter (stage, monitor, buffer, limiterEnabled, silent);
    if (measuring)
        timing.metersEnd = monotonicNanoseconds();

    if (buffer.getNumChannels() > 0)
    {
        const int n = buffer.getNumSamples();
        silent = silent && stage.restShortcut;
        if (silent && stage.scopeSilentSamples >= scopeRingSize)
        {
            // Zeros over zeros: only the place of the next sample moves on.
            const int index = monitor.scopeWriteIndex.load (std::memory_order_relaxed);
            monitor.scopeWriteIndex.store ((index + n) & (scopeRingSize - 1), std::memory_order_relaxed);
        }
        else
        {
            const float* left = buffer.getReadPointer (0);
            const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;
            writeScopeRing (monitor, left, right, n);
        }
        stage.scopeSilentSamples = silent ? std::min (stage.scopeSilentSamples + n, scopeRingSize) : 0;
    }

    if (measuring)
    {
        timing.end = monotonicNanoseconds();
        updateCpuReadouts (monitor, timing, buffer.getNumSamples(), sampleRate);
    }
}
} // namespace kest
