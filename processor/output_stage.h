#pragma once

#include <atomic>
#include <cstdint>

namespace juce { template <typename> class AudioBuffer; }

// The last stage of every block: the safety limiter (or a plain peak scan), the peak meters, the scope ring
// and the CPU readouts.
namespace kest
{
constexpr int scopeRingSize = 512;
constexpr float limiterCeiling = 0.94f;
constexpr float limiterKnee = 0.06f;

// Bends samples above threshold towards threshold + knee, which it approaches and never exceeds.
float softClip (float threshold, float knee, float x) noexcept;

// Display data the audio thread writes and the editor reads on the message thread, each value a relaxed atomic.
struct OutputMonitorData
{
    std::atomic<float> peakLevels[2];              // decaying peaks of left and right, linear
    std::atomic<float> scopeRing[scopeRingSize];   // the last 512 samples as (L + R) / 2
    std::atomic<std::int32_t> scopeWriteIndex { 0 }; // where the next sample goes: the oldest entry
    std::atomic<float> cpuTotalPercent { 0.0f };
    std::atomic<float> cpuRenderPercent { 0.0f };
    std::atomic<float> cpuEffectsPercent { 0.0f };

    OutputMonitorData() noexcept;
    OutputMonitorData (const OutputMonitorData&) = delete;
    OutputMonitorData& operator= (const OutputMonitorData&) = delete;
};

// The audio thread's own state of the output stage.
struct OutputStage
{
    float limiterGain = 1.0f;
    float limiterAttack = 0.0f;  // coefficient while the gain falls (7 ms)
    float limiterRelease = 0.0f; // coefficient while the gain rises (100 ms)
    float meterDecay = 0.0f;     // per-sample meter decay (450 ms)
    bool restShortcut = true;    // off: every block takes the plain sample-by-sample path (the shortcuts' reference)
    int scopeSilentSamples = 0;  // how many of the newest scope entries are known zeros (at most the ring's size)
};

// From prepareToPlay: coefficients for the sample rate, unity gain, meters at 0. The scope ring and the CPU
// readouts are left as they are.
void prepareOutputStage (OutputStage& stage, OutputMonitorData& monitor, double sampleRate) noexcept;

// Limiter (enabled) or plain peak scan over numSamples, then the peak meters. right may equal left (one
// channel); the same gain then applies once. silent: every sample is known to be a zero, which a limiter at rest
// and the peak scan then need not look at.
void applySafetyLimiter (OutputStage& stage, OutputMonitorData& monitor, float* left, float* right, int numSamples,
                         bool enabled, bool silent = false) noexcept;
// The same over a buffer, which is marked as not clear; with one channel, left and right are that channel.
void applySafetyLimiter (OutputStage& stage, OutputMonitorData& monitor, juce::AudioBuffer<float>& buffer,
                         bool enabled, bool silent = false) noexcept;

void writeScopeRing (OutputMonitorData& monitor, const float* left, const float* right, int numSamples) noexcept;

// A monotonic clock in nanoseconds, for the CPU readouts.
std::int64_t monotonicNanoseconds() noexcept;
inline double elapsedMilliseconds (std::int64_t fromNs, std::int64_t toNs) noexcept
{
    return static_cast<double> (toNs - fromNs) / 1.0e6;
}

// Time points of one measured block, in monotonic nanoseconds.
struct BlockTiming
{
    std::int64_t blockStart = 0;
    std::int64_t renderEnd = 0;
    std::int64_t metersEnd = 0;
    std::int64_t end = 0;
    double renderMilliseconds = 0.0; // summed over the block's render calls
};

// Blends the block's shares of its own duration into the three readouts (0.85 old, 0.15 new).
void updateCpuReadouts (OutputMonitorData& monitor, const BlockTiming& timing, int numSamples, double sampleRate) noexcept;

// The whole stage as the block road runs it after the effects: limiter and meters, then (measuring) the
// end-of-meters time, the scope ring, and (measuring) the end time and the CPU readouts. timing holds the
// block start, the end of rendering and the render time when measuring; the rest is filled in here. silent: every
// sample of the buffer is known to be a zero (a scope ring that holds only zeros is then not written again).
void runOutputStage (OutputStage& stage, OutputMonitorData& monitor, juce::AudioBuffer<float>& buffer,
                     bool limiterEnabled, bool measuring, BlockTiming& timing, double sampleRate,
                     bool silent = false) noexcept;
} // namespace kest
