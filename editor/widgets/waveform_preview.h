#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace kest
{
struct Wavetable;

inline constexpr int previewPointCount = 257;

// The trace colour of oscillator 0 ... 3 (held to that range) in a dark or the light theme.
juce::Colour previewTraceColour (int oscillatorIndex, bool lightTheme) noexcept;

// The drawn cycle's gain: 1 / its peak over 1024 evenly spread positions, the peak taken as at least 0.0001, so
// a quiet table is drawn as tall as a loud one and a silent one stays a flat line.
float previewDisplayGain (const float* cycle) noexcept;

// The cycle at a position 0 ... 2048 (wrapping), linearly interpolated.
float previewSampleAt (const float* cycle, float position) noexcept;

// The line shown in noise mode: value noise that depends only on the oscillator and the carrier slope (a steeper
// slope changes value more often), so every repaint draws the same line.
std::array<float, previewPointCount> previewNoiseLine (int oscillatorIndex, float carrierSlope) noexcept;

// One cycle of an oscillator's wavetable as it would sound now, or a noise trace in noise mode. It builds that
// cycle with the engine's own builder whenever one of the eight parameters it watches changes (checked at every
// editor tick, at most one build per check), always at 44.1 kHz. It takes no clicks.
class WaveformPreview : public juce::Component
{
public:
    WaveformPreview (const juce::AudioProcessorValueTreeState& parameters, int oscillatorIndex);
    ~WaveformPreview() override;

    void paint (juce::Graphics&) override;

    // Rebuilds the table when a watched value moved since the last build.
    static constexpr int tickDivider = 1;
    void tick();

    int getOscillatorIndex() const noexcept { return oscillatorIndex; }
    float getDisplayGain() const noexcept { return displayGain; }
    int getBuildCount() const noexcept { return buildCount; }
    bool isShowingNoise() const noexcept { return lastValues[noiseModeIndex] >= 0.5f; }
    // The 257 values drawn, each between -1 and 1 (what a trace point's height is made of).
    std::array<float, previewPointCount> traceValues() const noexcept;

private:
    static constexpr int watchedCount = 8, noiseModeIndex = 6;

    int oscillatorIndex;
    std::unique_ptr<Wavetable> previewTable;
    std::array<const std::atomic<float>*, watchedCount> watchedValues {};
    std::array<float, watchedCount> lastValues {};
    float displayGain = 1.0f;
    int buildCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformPreview)
};
} // namespace kest
