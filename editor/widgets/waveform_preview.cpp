/*
 * Draws one oscillator's waveform preview from its parameters. tick reads the watched raw values
 * and, only when one changed, rebuilds a private wavetable at a fixed 44.1 kHz, recomputes the
 * gain that brings its peak to full height, and repaints. The constructor calls tick once, so a
 * table exists before the first paint. traceValues samples the cycle, or a seeded noise line when
 * isShowingNoise holds, and paint draws it as a glowing path in the oscillator's accent colour.
 */
#include "editor/widgets/waveform_preview.h"

#include "dsp/wavetable.h"
#include "editor/drawing_routines.h"
#include "editor/theme_palette.h"
#include "processor/state/parameter_ids.h"

#include <cmath>
#include <cstdint>

namespace kest
{
namespace
{
// In the order the builder takes them, noise mode among them.
constexpr const char* watchedFields[] { "carrierWave", "modulatorWave", "carrierSlope", "modulatorSlope",
                                        "modulatorOctaves", "fmAmount", "noiseMode", "spectralMorph" };
// lastValues start at this, so the constructor's tick sees a change and builds.
constexpr float notYetBuilt = 99.0f;
constexpr double previewSampleRate = 44100.0;

// Maps the state's top 24 bits onto -1 … 1: a state of 0 gives -1, and 0xffffffff gives 16777215 /
// 8388607.5 - 1 = 1.
float unitNoise (std::uint32_t state) noexcept { return (float) (state >> 8) / 8388607.5f - 1.0f; }

int waveIndex (float rawValue) noexcept
{
    if (! std::isfinite (rawValue))
        return 0;
    // Clamps, then truncates to a wave number 0 … 6: 2.9 gives 2, -3 gives 0 and a non-finite
    // value gives 0.
    return (int) juce::jlimit (0.0f, 6.0f, rawValue);
}
} // namespace

juce::Colour previewTraceColour (int oscillatorIndex, bool lightTheme) noexcept
{
    static constexpr juce::uint32 dark[] { 0xff3bd9ff, 0xff95ebb0, 0xffffbb55, 0xffd88cff };
    static constexpr juce::uint32 light[] { 0xff007697, 0xff24734c, 0xff9b500d, 0xff803a9c };
    // Indices outside 0 … 3 take the colour of the nearest end.
    const auto index = (size_t) juce::jlimit (0, 3, oscillatorIndex);
    return juce::Colour (lightTheme ? light[index] : dark[index]);
}

float previewSampleAt (const float* cycle, float position) noexcept
{
    const int whole = (int) std::floor (position);
    const float fraction = position - (float) whole;
    // The mask wraps only while wavetableSize is a power of two; a position past the last entry
    // then interpolates toward entry 0.
    const float a = cycle[(size_t) (whole & (wavetableSize - 1))];
    const float b = cycle[(size_t) ((whole + 1) & (wavetableSize - 1))];
    return a + (b - a) * fraction;
}

float previewDisplayGain (const float* cycle) noexcept
{
    // 1024 evenly spaced reads across one cycle; the 0.0001 floor keeps a silent cycle from
    // dividing by zero, and traceValues clamps what the large gain would give.
    float peak = 0.0001f;
    for (int i = 0; i < 1024; ++i)
        peak = juce::jmax (peak, std::abs (previewSampleAt (cycle, (float) i / 1024.0f * (float) wavetableSize)));
    return 1.0f / peak;
}

std::array<float, previewPointCount> previewNoiseLine (int oscillatorIndex, float carrierSlope) noexcept
{
    const auto k = (std::uint32_t) oscillatorIndex;
    // Each oscillator index seeds its own fixed states, so the line is the same at every paint and
    // differs between oscillators.
    std::uint32_t state = k * 0xA2F0F1F5u + 0xA72D6CC8u;
    float current = unitNoise (state);
    float previous = unitNoise (k * 0x02F66989u + 0x082F85CDu);
    // The line reaches a new random value every 1 / rate points: slope 0 gives 0.0125, a new value
    // every 80 points, and slope 1 gives 0.2, one every 5 points.
    const float rate = std::pow (2.0f, 4.0f * carrierSlope) * 0.0125f;
    float accumulator = 0.0f;

    std::array<float, previewPointCount> line {};
    for (auto& value : line)
    {
        accumulator += rate;
        if (accumulator >= 1.0f)
        {
            accumulator -= 1.0f;
            previous = current;
            // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
            state = state * 1664525u + 1013904223u;
            current = unitNoise (state);
        }
        value = previous + (current - previous) * accumulator;
    }
    return line;
}

WaveformPreview::WaveformPreview (const juce::AudioProcessorValueTreeState& parameters, int index)
    : oscillatorIndex (juce::jlimit (0, 3, index)), previewTable (std::make_unique<Wavetable>())
{
    setInterceptsMouseClicks (false, false);
    // A field whose parameter id is not found is read as 0 by tick.
    for (size_t i = 0; i < watchedValues.size(); ++i)
        watchedValues[i] = parameters.getRawParameterValue (parameterIds::oscillator (oscillatorIndex + 1, watchedFields[i]));
    lastValues.fill (notYetBuilt);

    tick();
}

WaveformPreview::~WaveformPreview() = default;

void WaveformPreview::tick()
{
    std::array<float, watchedCount> now {};
    bool changed = false;
    for (size_t i = 0; i < now.size(); ++i)
    {
        now[i] = watchedValues[i] != nullptr ? watchedValues[i]->load (std::memory_order_relaxed) : 0.0f;
        // Not-a-number never compares equal, so it also rebuilds.
        changed = changed || ! (now[i] == lastValues[i]);
    }
    if (! changed)
        return;
    lastValues = now;

    // now[6], the noise mode, is not passed to the build: it is watched so that a change to it
    // still rebuilds and repaints.
    buildWavetable (*previewTable, waveIndex (now[0]), waveIndex (now[1]), now[2], now[3], now[4], now[5],
                    previewSampleRate, now[7]);
    ++buildCount;
    // The noise line already lies in -1 … 1, so it is drawn at unit gain.
    displayGain = isShowingNoise() ? 1.0f : previewDisplayGain (previewTable->tables[0].data());
    repaint();
}

std::array<float, previewPointCount> WaveformPreview::traceValues() const noexcept
{
    // The noise line takes its rate from the carrier slope as last read.
    auto values = isShowingNoise() ? previewNoiseLine (oscillatorIndex, lastValues[2]) : std::array<float, previewPointCount> {};
    if (! isShowingNoise())
    {
        const float* cycle = previewTable->tables[0].data();
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = previewSampleAt (cycle, (float) i / 256.0f * (float) wavetableSize);
    }
    for (auto& value : values)
        value = juce::jlimit (-1.0f, 1.0f, value * displayGain);
    return values;
}

void WaveformPreview::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    const float width = (float) getWidth(), height = (float) getHeight();
    const auto accent = previewTraceColour (oscillatorIndex, palette.isLight);

    drawScreenPanel (g, palette, { 0.0f, 0.0f, width, height }, accent);
    g.setColour (palette.grid);
    g.drawLine (4.0f, height * 0.5f, width - 4.0f, height * 0.5f, 0.5f);

    const auto values = traceValues();
    juce::Path trace;
    for (size_t i = 0; i < values.size(); ++i)
    {
        // x runs from 4 to width - 4. A value of ±1 reaches 0.38 of the height from the centre
        // line, leaving a margin above and below.
        const float x = 4.0f + (width - 8.0f) * (float) i / 256.0f;
        const float y = height * 0.5f - 0.38f * height * values[i];
        if (i == 0)
            trace.startNewSubPath (x, y);
        else
            trace.lineTo (x, y);
    }
    strokeGlowPath (g, trace, accent, 1.35f);

    if (isShowingNoise())
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0xe6));
        g.setFont (juce::Font (7.0f, juce::Font::bold));
        g.drawText ("NOISE", juce::Rectangle<float> (4.0f, 4.0f, juce::jmax (width - 8.0f, 0.0f), juce::jmax (height - 8.0f, 0.0f)),
                    juce::Justification::topLeft, true);
    }
}
} // namespace kest
