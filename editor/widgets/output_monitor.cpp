#include "editor/widgets/output_monitor.h"

#include "editor/drawing_routines.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"

#include <cmath>

namespace kest
{
namespace
{
constexpr int inset = 7;
constexpr float readoutHeight = 13.0f;
constexpr juce::uint8 gridAlpha = 0x1f;

// Nearest integer, halves to the even one (the default rounding mode).
int roundHalfEven (float value) { return (int) std::nearbyint (value); }
} // namespace

KestOutputMonitor::KestOutputMonitor (const OutputMonitorData& data) : monitor (data)
{
    setInterceptsMouseClicks (false, false);
    startTimer (16);
}

KestOutputMonitor::~KestOutputMonitor() = default;

KestOutputMonitor::Readouts KestOutputMonitor::readouts (float voicePercent, float effectsPercent, float totalPercent)
{
    return { "MASTER  V " + juce::String (voicePercent, 1) + "  FX " + juce::String (effectsPercent, 1),
             "CPU " + juce::String (totalPercent, 1) + "%" };
}

void KestOutputMonitor::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::current();
    const int width = getWidth(), height = getHeight();
    drawScreenPanel (g, getLocalBounds().toFloat(), palette.synthesis);

    const int innerWidth = juce::jmax (0, width - 2 * inset), innerHeight = juce::jmax (0, height - 2 * inset);
    const float centreY = (float) inset + (float) innerHeight / 2.0f;

    g.setColour (palette.synthesis.withAlpha (gridAlpha));
    if (innerWidth > 0)
        g.fillRect (inset, roundHalfEven (centreY), innerWidth, 1);
    if (innerHeight > 0)
        for (int i = 1; i <= 3; ++i)
            g.fillRect (roundHalfEven ((float) inset + (float) i * (float) innerWidth / 4.0f), inset, 1, innerHeight);

    // Oldest sample first: the write index points at the oldest entry.
    const int start = monitor.scopeWriteIndex.load (std::memory_order_relaxed);
    juce::Path trace;
    for (int i = 0; i < scopeRingSize; ++i)
    {
        const int index = ((start + i) % scopeRingSize + scopeRingSize) % scopeRingSize;
        const float raw = monitor.scopeRing[index].load (std::memory_order_relaxed);
        const float sample = std::isnan (raw) ? 0.0f : juce::jlimit (-1.0f, 1.0f, raw);
        const juce::Point<float> point ((float) inset + (float) i / (float) (scopeRingSize - 1) * (float) innerWidth,
                                        centreY - (float) innerHeight * sample / 2.0f);
        if (i == 0)
            trace.startNewSubPath (point);
        else
            trace.lineTo (point);
    }
    strokeGlowPath (g, trace, palette.synthesis, 1.05f);

    const auto text = readouts (monitor.cpuRenderPercent.load (std::memory_order_relaxed),
                                monitor.cpuEffectsPercent.load (std::memory_order_relaxed),
                                monitor.cpuTotalPercent.load (std::memory_order_relaxed));
    const juce::Rectangle<float> readoutArea ((float) inset, (float) inset, (float) innerWidth, readoutHeight);
    g.setFont (juce::Font (8.5f, juce::Font::bold));
    g.setColour (palette.text);
    g.drawText (text.left, readoutArea, juce::Justification::centredLeft, true);
    g.setColour (palette.mutedText);
    g.drawText (text.right, readoutArea, juce::Justification::centredRight, true);
}
} // namespace kest
