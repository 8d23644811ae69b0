/*
 * Draws the output scope: a cached still picture of the screen and its grid, the trace of the
 * processor's scope ring over it, and the CPU readouts on top. The editor calls tick, which reads
 * the ring into traceNow and compares it with traceShown. Every ticksPerLoadReading ticks it also
 * reads the loads, rebuilding readoutsDue only when loadsShown.changed reports a change, and it
 * then repaints either the whole moving area or just the readout strip. paint draws the trace only
 * when the clip reaches its bounds, and paintTrace picks a stroked path or a filled band depending
 * on how often the trace turns.
 */
#include "editor/widgets/output_monitor.h"

#include "editor/drawing_routines.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kest
{
namespace
{
// The screen's rim in pixels: the grid, trace and readouts all lie inside it.
constexpr int inset = 7;
constexpr float readoutHeight = 13.0f;
constexpr juce::uint8 gridAlpha = 0x1f;
constexpr float traceWidth = 1.05f;

// Nearest integer, halves to the even one (the default rounding mode).
int roundHalfEven (float value) { return (int) std::nearbyint (value); }

// A trace that turns more often than this is drawn as the band it covers: stroking hundreds of sharp turns with
// rounded joints costs milliseconds a frame (noise, high notes), and at under a pixel a sample the band is what
// the stroke would show anyway.
constexpr int denseTurns = 64;

// Counts changes of vertical direction; a flat step keeps the last direction. For y values 0, 1,
// 1, 0, 2 the steps are +1, 0, -1, +2: the first sets a direction, and -1 and +2 each turn, giving
// 2.
int countTurns (const std::vector<juce::Point<float>>& points)
{
    int turns = 0;
    float lastStep = 0.0f;
    for (size_t i = 1; i < points.size(); ++i)
    {
        const float step = points[i].y - points[i - 1].y;
        if (step != 0.0f)
        {
            turns += (step > 0.0f) != (lastStep > 0.0f) && lastStep != 0.0f ? 1 : 0;
            lastStep = step;
        }
    }
    return turns;
}

// The band a dense trace covers, one column a unit wide at a time, grown by half a stroke width above and below.
juce::Path traceBand (const std::vector<juce::Point<float>>& points, float left, int columns, float halfWidth)
{
    // Columns start at the extremes, so the first segment touching a column sets its top and
    // bottom.
    std::vector<float> top ((size_t) columns, std::numeric_limits<float>::max());
    std::vector<float> bottom ((size_t) columns, std::numeric_limits<float>::lowest());
    for (size_t i = 1; i < points.size(); ++i)
    {
        const auto a = points[i - 1], b = points[i];
        // Each segment marks every column its x range touches, clamped to the band. A segment from
        // 2.3 to 4.1 units past `left` widens columns 2, 3 and 4 to its lowest and highest y.
        const int first = juce::jlimit (0, columns - 1, (int) std::floor (a.x - left));
        const int last = juce::jlimit (0, columns - 1, (int) std::floor (b.x - left));
        for (int c = first; c <= last; ++c)
        {
            top[(size_t) c] = juce::jmin (top[(size_t) c], a.y, b.y);
            bottom[(size_t) c] = juce::jmax (bottom[(size_t) c], a.y, b.y);
        }
    }
    juce::Path band;
    for (int c = 0; c < columns; ++c)
    {
        // The top edge runs left to right through the column centres and the bottom edge comes
        // back right to left, so the band is one closed outline.
        const juce::Point<float> p (left + (float) c + 0.5f, top[(size_t) c] - halfWidth);
        if (c == 0)
            band.startNewSubPath (p);
        else
            band.lineTo (p);
    }
    for (int c = columns; --c >= 0;)
        band.lineTo (left + (float) c + 0.5f, bottom[(size_t) c] + halfWidth);
    band.closeSubPath();
    return band;
}
} // namespace

KestOutputMonitor::KestOutputMonitor (const OutputMonitorData& data) : monitor (data)
{
    // Both start equal, so the strip repaints only once the loads have moved.
    readoutsDue = readoutsShown = currentReadouts();
    setInterceptsMouseClicks (false, false);
}

KestOutputMonitor::~KestOutputMonitor() = default;

KestOutputMonitor::Readouts KestOutputMonitor::readouts (float voicePercent, float effectsPercent, float totalPercent)
{
    // Loads of 12.34, 4.2 and 15.5 give "MASTER  V 12.3  FX 4.2" and "CPU 15.5%".
    return { "MASTER  V " + juce::String (voicePercent, 1) + "  FX " + juce::String (effectsPercent, 1),
             "CPU " + juce::String (totalPercent, 1) + "%" };
}

void KestOutputMonitor::readTrace (std::vector<float>& samples) const
{
    // Oldest sample first: the write index points at the oldest entry.
    samples.resize ((size_t) scopeRingSize);
    const int start = monitor.scopeWriteIndex.load (std::memory_order_relaxed);
    // Wraps the write index into the ring even when it is negative or too large: with 512 entries,
    // -1 gives 511 and 515 gives 3.
    int index = (start % scopeRingSize + scopeRingSize) % scopeRingSize;
    for (auto& sample : samples)
    {
        const float raw = monitor.scopeRing[index].load (std::memory_order_relaxed);
        // Infinities clamp to ±1 and NaN becomes 0, so the trace's geometry and the minimum and
        // maximum that paint takes from it stay finite.
        sample = std::isnan (raw) ? 0.0f : juce::jlimit (-1.0f, 1.0f, raw);
        if (++index == scopeRingSize)
            index = 0;
    }
}

std::vector<float> KestOutputMonitor::traceSamples() const
{
    std::vector<float> samples;
    readTrace (samples);
    return samples;
}

bool KestOutputMonitor::traceMoved()
{
    // After the swap, traceShown holds the ring just read and traceNow holds the older copy, whose
    // storage the next read reuses without allocating.
    readTrace (traceNow);
    const bool moved = traceNow != traceShown;
    std::swap (traceNow, traceShown);
    return moved;
}

KestOutputMonitor::Readouts KestOutputMonitor::currentReadouts() const
{
    return readouts (monitor.cpuRenderPercent.load (std::memory_order_relaxed),
                     monitor.cpuEffectsPercent.load (std::memory_order_relaxed),
                     monitor.cpuTotalPercent.load (std::memory_order_relaxed));
}

juce::Rectangle<float> KestOutputMonitor::readoutArea() const
{
    return { (float) inset, (float) inset, (float) juce::jmax (0, getWidth() - 2 * inset), readoutHeight };
}

void KestOutputMonitor::tick()
{
    // The loads are read a few times a second, as a reader can follow them, formatted only when they moved, and
    // their strip repainted only when the text did.
    if (--loadsCountdown <= 0)
    {
        loadsCountdown = ticksPerLoadReading;
        if (loadsShown.changed ({ monitor.cpuRenderPercent.load (std::memory_order_relaxed),
                                  monitor.cpuEffectsPercent.load (std::memory_order_relaxed),
                                  monitor.cpuTotalPercent.load (std::memory_order_relaxed) }))
            readoutsDue = currentReadouts();
    }
    // Everything that moves lies inside the screen's rim, which stays as it is.
    if (traceMoved())
        repaint (movingArea());
    else if (readoutsDue.left != readoutsShown.left || readoutsDue.right != readoutsShown.right)
        repaint (readoutArea().getSmallestIntegerContainer().expanded (1));
    // Set after either branch: once the repaint is queued, the due text counts as shown.
    readoutsShown = readoutsDue;
}

juce::Rectangle<int> KestOutputMonitor::movingArea() const
{
    // Shrinks the bounds by the inset less half the glowing stroke's width, rounded up, and one
    // more pixel, so a trace at the inner edge keeps its glow inside the repainted area.
    return getLocalBounds().reduced (inset - (int) std::ceil ((traceWidth + glowExtraWidth) / 2.0f) - 1);
}

void KestOutputMonitor::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    const int width = getWidth(), height = getHeight();
    const int innerWidth = juce::jmax (0, width - 2 * inset), innerHeight = juce::jmax (0, height - 2 * inset);
    const float centreY = (float) inset + (float) innerHeight / 2.0f;

    // The lambda runs only when the cache needs the picture drawn. It draws a centre line and
    // three verticals at the quarters: with inset 7 and innerWidth 200 they sit at x 57, 107 and
    // 157. A zero-sized inner area gets no grid.
    screen.draw (g, *this, CachedPicture::themeKey (g, palette),
                 [&] (juce::Graphics& image)
                 {
                     drawScreenPanel (image, palette, getLocalBounds().toFloat(), palette.synthesis);
                     image.setColour (palette.synthesis.withAlpha (gridAlpha));
                     if (innerWidth > 0)
                         image.fillRect (inset, roundHalfEven (centreY), innerWidth, 1);
                     if (innerHeight > 0)
                         for (int i = 1; i <= 3; ++i)
                             image.fillRect (roundHalfEven ((float) inset + (float) i * (float) innerWidth / 4.0f), inset, 1, innerHeight);
                 });

    // A repaint of the readouts alone leaves a trace far from them as it is.
    const float reach = (traceWidth + glowExtraWidth) / 2.0f + 1.0f;
    const auto samples = traceSamples();
    const auto [lowest, highest] = std::minmax_element (samples.begin(), samples.end());
    // y grows downward, so the highest sample gives the top of the trace's bounds and the lowest
    // gives the bottom, each widened by the stroke's reach. samples always holds scopeRingSize
    // values, so both iterators point at a value.
    if (g.clipRegionIntersects (juce::Rectangle<float>::leftTopRightBottom ((float) inset - reach, centreY - (float) innerHeight * *highest / 2.0f - reach,
                                                                            (float) (inset + innerWidth) + reach, centreY - (float) innerHeight * *lowest / 2.0f + reach)
                                    .getSmallestIntegerContainer()))
        paintTrace (g, samples);
    paintReadouts (g);
}

void KestOutputMonitor::paintTrace (juce::Graphics& g, const std::vector<float>& samples) const
{
    const auto& palette = ThemePalette::of (*this);
    const int innerWidth = juce::jmax (0, getWidth() - 2 * inset), innerHeight = juce::jmax (0, getHeight() - 2 * inset);
    const float centreY = (float) inset + (float) innerHeight / 2.0f;
    std::vector<juce::Point<float>> points ((size_t) scopeRingSize);
    for (int i = 0; i < scopeRingSize; ++i)
        points[(size_t) i] = { (float) inset + (float) i / (float) (scopeRingSize - 1) * (float) innerWidth,
                               centreY - (float) innerHeight * samples[(size_t) i] / 2.0f };
    // A band needs at least two columns; below that, or at up to denseTurns turns, the path is
    // stroked.
    if (innerWidth >= 2 && countTurns (points) > denseTurns)
    {
        // Two bands: a wider one at glowAlpha, grown by the glow's extra width, then the core in
        // full colour at the trace's own width.
        g.setColour (palette.synthesis.withAlpha (glowAlpha));
        g.fillPath (traceBand (points, (float) inset, innerWidth, (traceWidth + glowExtraWidth) / 2.0f));
        g.setColour (palette.synthesis);
        g.fillPath (traceBand (points, (float) inset, innerWidth, traceWidth / 2.0f));
    }
    else
    {
        juce::Path trace;
        trace.startNewSubPath (points.front());
        for (size_t i = 1; i < points.size(); ++i)
            trace.lineTo (points[i]);
        strokeGlowPath (g, trace, palette.synthesis, traceWidth);
    }
}

void KestOutputMonitor::paintReadouts (juce::Graphics& g) const
{
    const auto& palette = ThemePalette::of (*this);
    // readoutsDue, which tick copies into readoutsShown once the repaint is queued.
    const auto& text = readoutsDue;
    const auto area = readoutArea();
    g.setFont (juce::Font (8.5f, juce::Font::bold));
    g.setColour (palette.text);
    g.drawText (text.left, area, juce::Justification::centredLeft, true);
    g.setColour (palette.mutedText);
    g.drawText (text.right, area, juce::Justification::centredRight, true);
}
} // namespace kest
