/*
 * Turns four cross-FM depth parameters into two draggable points on one plot, and draws a faint
 * ghost beside each point, shifted by the current modulation. The constructor looks the depths up
 * once. Each editor tick pulls offsets from the feed, eases them through followOffsets, and
 * repaints only when the quantised point and ghost positions change. A press picks a pair and
 * opens gestures on its two parameters; every drag then writes both normalised values, and release
 * closes the gestures. Drawing, hit tests and value mapping all take their positions from
 * getPlotBounds.
 */
#include "editor/panels/cross_fm_grid.h"

#include "editor/drawing_routines.h"
#include "editor/parameter_access.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"
#include "processor/state/parameter_ids.h"

#include <cmath>

namespace kest
{
namespace
{
// Top of the plot. The plot ends 25 px above the component's bottom, which leaves room for legend
// B beneath it.
constexpr float plotTop = 39.0f;
// An offset of 1 moves a ghost a tenth of the plot's width or height away from its point, and the
// ghost is then held inside the plot.
constexpr float ghostScale = 0.1f;
// Each tick closes 60 % of the gap to the fed offset: easing from 0 toward 1, the ghost goes 0.6,
// 0.84, 0.936.
constexpr float offsetSmoothing = 0.6f;

// A value that is not finite would leave the ghost stuck at NaN for good.
float finiteOffset (float offset) { return std::isfinite (offset) ? offset : 0.0f; }

// One row per draggable point: its caption, the parameter ids it writes on X and Y, its colour and
// its legend.
struct Pair
{
    const char* label;
    const char* xId;
    const char* yId;
    // A pointer to a palette member, so the colour is read from whichever palette paints, and a
    // theme change needs nothing rebuilt here.
    juce::Colour ThemePalette::*colour;
    const char* legend;
};

const Pair pairs[2] {
    { "A", "xyFm1", "xyFm2", &ThemePalette::synthesis, "A    X = 1 > 2     Y = 1 > 3" },
    { "B", "xyFm3", "xyFm4", &ThemePalette::intermodulation, "B    X = 2 > 4     Y = 3 > 4" },
};
} // namespace

CrossFmGrid::CrossFmGrid (juce::AudioProcessorValueTreeState& p, const DisplayFeed& f) : parameters (p), feed (f)
{
    // Slots 0 to 3 hold A's X, A's Y, B's X and B's Y, as indexed by 2 * pair and 2 * pair + 1; a
    // missing or non-ranged parameter leaves a null, which normalisedValue reads as 0.
    for (int i = 0; i < 4; ++i)
        depthParameters[i] = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (parameterIds::crossModulation (i + 1)));
}

// A grid that goes mid-drag closes the pair's gestures through its OpenGestures.
CrossFmGrid::~CrossFmGrid() = default;

juce::Rectangle<float> CrossFmGrid::getPlotBounds() const
{
    // For a 200 x 150 grid this is (1, 39, 198, 86); widths under 2 or heights under 64 give an
    // empty plot.
    return { 1.0f, plotTop, (float) juce::jmax (0, getWidth() - 2), (float) juce::jmax (0, getHeight() - 64) };
}

bool CrossFmGrid::plotHasArea() const
{
    const auto plot = getPlotBounds();
    return plot.getWidth() > 0.0f && plot.getHeight() > 0.0f;
}

float CrossFmGrid::normalisedValue (int parameter) const
{
    const auto* p = depthParameters[parameter];
    // No parameter, NaN or infinity all read as 0; anything else is clamped to 0...1.
    const float value = p != nullptr ? p->getValue() : 0.0f;
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

juce::Point<float> CrossFmGrid::getPointPosition (int pair) const
{
    const auto plot = getPlotBounds();
    pair = juce::jlimit (0, 1, pair);
    // Y is inverted, so value 0 sits at the bottom: in the 200 x 150 plot, values 0.25 and 0.5 put
    // the point at (50.5, 82).
    return { plot.getX() + normalisedValue (2 * pair) * plot.getWidth(),
             plot.getY() + plot.getHeight() - normalisedValue (2 * pair + 1) * plot.getHeight() };
}

std::optional<juce::Point<float>> CrossFmGrid::getGhostPosition (int pair) const
{
    const auto plot = getPlotBounds();
    pair = juce::jlimit (0, 1, pair);
    const auto point = getPointPosition (pair);
    // Example: in a plot 198 wide, an X offset of 0.5 puts the ghost 198 * 0.5 * 0.1 = 9.9 px
    // right of its point.
    const juce::Point<float> ghost {
        juce::jlimit (plot.getX(), plot.getRight(), point.x + plot.getWidth() * smoothedOffsets[2 * pair] * ghostScale),
        juce::jlimit (plot.getY(), plot.getBottom(), point.y - plot.getHeight() * smoothedOffsets[2 * pair + 1] * ghostScale)
    };
    if (point.getDistanceFrom (ghost) > 1.0f)
        return ghost;
    return std::nullopt;
}

void CrossFmGrid::followOffsets (const float offsets[4])
{
    // Non-finite inputs ease toward 0 instead of staying in the stored offset.
    for (int k = 0; k < 4; ++k)
        smoothedOffsets[k] += (finiteOffset (offsets[k]) - smoothedOffsets[k]) * offsetSmoothing;
}

void CrossFmGrid::visibilityChanged()
{
    // Snapping here skips the easing, so a stale offset does not glide across.
    if (! isVisible())
        return;
    float offsets[4];
    feed.crossFmModulationOffsets (offsets);
    for (int k = 0; k < 4; ++k)
        smoothedOffsets[k] = finiteOffset (offsets[k]);
}

void CrossFmGrid::tick()
{
    float offsets[4];
    feed.crossFmModulationOffsets (offsets);
    followOffsets (offsets);

    // Points and ghosts to a quarter pixel: while they stay put there is nothing new to draw.
    std::vector<float> markers;
    // Coordinates are kept in quarter pixels (50.5 becomes 202), so only moves that cross a
    // quarter-pixel step count.
    const auto add = [&markers] (juce::Point<float> p) { markers.insert (markers.end(), { std::round (p.x * 4.0f), std::round (p.y * 4.0f) }); };
    for (int pair = 0; pair < 2; ++pair)
    {
        add (getPointPosition (pair));
        // A missing ghost is recorded as (-1, -1), so a ghost appearing or vanishing still alters
        // the list.
        add (getGhostPosition (pair).value_or (juce::Point<float> (-1.0f, -1.0f)));
    }
    if (shown.changed (markers))
        repaint();
}

// ---- Mouse ----

void CrossFmGrid::setPairFrom (juce::Point<float> position)
{
    const auto plot = getPlotBounds();
    // Callers check plotHasArea first, so these divisions never meet a zero size; positions
    // outside the plot clamp to its edges.
    const float vX = juce::jlimit (0.0f, 1.0f, (position.x - plot.getX()) / plot.getWidth());
    const float vY = juce::jlimit (0.0f, 1.0f, (plot.getBottom() - position.y) / plot.getHeight());
    writeNormalisedValue (parameters, pairs[selectedPair].xId, vX);
    writeNormalisedValue (parameters, pairs[selectedPair].yId, vY);
    repaint();
}

void CrossFmGrid::mouseDown (const juce::MouseEvent& event)
{
    dragging = plotHasArea();
    if (! dragging)
        return;
    const auto p = event.position;
    const float distA = p.getDistanceFrom (getPointPosition (0)), distB = p.getDistanceFrom (getPointPosition (1));
    // When the two distances differ by under 4 px, as when the points overlap, each press switches
    // to the other pair so both stay reachable; otherwise the nearer point is taken.
    if (std::abs (distA - distB) < 4.0f)
        selectedPair = 1 - selectedPair;
    else
        selectedPair = distB > distA ? 0 : 1;
    // Both gestures open before the first write and stay open until mouseUp.
    gestures.begin (pairs[selectedPair].xId);
    gestures.begin (pairs[selectedPair].yId);
    setPairFrom (p);
}

void CrossFmGrid::mouseDrag (const juce::MouseEvent& event)
{
    // Rechecked in case the grid was resized to nothing mid-drag.
    if (dragging && plotHasArea())
        setPairFrom (event.position);
}

void CrossFmGrid::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    gestures.endAll();
}

// ---- Painting ----

void CrossFmGrid::drawMarker (juce::Graphics& g, juce::Point<float> at, juce::Colour colour, const juce::String& label) const
{
    g.setColour (colour);
    g.drawLine (at.x - 6.0f, at.y, at.x + 6.0f, at.y, 2.0f);
    g.drawLine (at.x, at.y - 6.0f, at.x, at.y + 6.0f, 2.0f);
    g.fillEllipse (at.x - 2.5f, at.y - 2.5f, 5.0f, 5.0f);
    // Ghost markers pass an empty label and get only the cross and dot.
    if (label.isEmpty())
        return;
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    const auto plot = getPlotBounds();
    // Within 20 px of the right edge, the label moves to the marker's left so the plot does not
    // clip it.
    if (at.x > plot.getRight() - 20.0f)
        g.drawText (label, juce::Rectangle<float> (at.x - 19.0f, at.y - 8.0f, 12.0f, 16.0f), juce::Justification::centredRight, true);
    else
        g.drawText (label, juce::Rectangle<float> (at.x + 7.0f, at.y - 8.0f, 12.0f, 16.0f), juce::Justification::centredLeft, true);
}

void CrossFmGrid::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    const float width = (float) getWidth(), height = (float) getHeight();
    const auto plot = getPlotBounds();
    const float pw = plot.getWidth(), ph = plot.getHeight();

    drawScreenPanel (g, palette, { 1.0f, 1.0f, juce::jmax (0.0f, width - 2.0f), juce::jmax (0.0f, height - 2.0f) }, palette.intermodulation);

    g.setColour (palette.mutedText);
    g.setFont (juce::Font (8.5f, juce::Font::bold));
    g.drawText ("FM / INTERMODULATION", juce::Rectangle<float> (9.0f, 9.0f, juce::jmax (0.0f, pw - 16.0f), 13.0f),
                juce::Justification::centred, true);

    g.setColour (palette.outline);
    for (int i = 1; i <= 3; ++i)
    {
        // Lines at i = 1 to 3 split the plot into quarters each way, leaving the edges undrawn.
        const float x = 1.0f + (float) i * pw / 4.0f, y = plotTop + (float) i * ph / 4.0f;
        g.drawLine (x, plotTop, x, plotTop + ph, 0.5f);
        g.drawLine (1.0f, y, 1.0f + pw, y, 0.5f);
    }

    // Ghosts go first, at alpha 51 of 255 (20 %), so the solid points lie on top of them.
    for (int pair = 0; pair < 2; ++pair)
        if (const auto ghost = getGhostPosition (pair))
            drawMarker (g, *ghost, (palette.*pairs[pair].colour).withAlpha ((juce::uint8) 51), {});
    for (int pair = 0; pair < 2; ++pair)
        drawMarker (g, getPointPosition (pair), palette.*pairs[pair].colour, pairs[pair].label);

    g.setFont (juce::Font (9.6f, juce::Font::bold));
    g.setColour (palette.synthesis);
    g.drawText (pairs[0].legend, juce::Rectangle<float> (1.0f, 18.0f, pw, 13.0f), juce::Justification::centred, true);
    g.setColour (palette.intermodulation);
    g.drawText (pairs[1].legend, juce::Rectangle<float> (1.0f, height - 20.0f, pw, 13.0f), juce::Justification::centred, true);

    // The X sits near the plot's lower right, snapped to whole pixels, and the Y at its top left.
    g.setColour ((palette.isLight ? palette.mutedText : juce::Colours::white).withAlpha ((juce::uint8) 107));
    g.setFont (juce::Font (6.5f, juce::Font::bold));
    g.drawText ("X", juce::Rectangle<float> ((float) (int) (pw - 11.0f), (float) (int) (ph + 28.0f), 8.0f, 8.0f), juce::Justification::centred, true);
    g.drawText ("Y", juce::Rectangle<float> (4.0f, 41.0f, 8.0f, 8.0f), juce::Justification::centred, true);
}
} // namespace kest
