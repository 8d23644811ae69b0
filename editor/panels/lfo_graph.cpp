// The LFO panel's graph: one cycle of the selected LFO as it would sound (rise and fall included, at its current
// rate), its step bars, its random steps and its running phase; and the drawing of step values with the mouse.
#include "editor/panels/lfo_panel.h"

#include "editor/drawing_routines.h"
#include "editor/moving_area.h"
#include "editor/panels/lfo_shape.h"
#include "editor/parameter_access.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"

#include <cmath>

namespace kest
{
namespace
{
// Number of samples across one cycle. It also sets the time step in paintCurve's smoothing
// coefficient.
constexpr int curvePoints = 160;
// How long the graph blends from the old random steps to new ones.
constexpr double randomFadeMs = 180.0;

float finiteOr0 (float value) { return std::isfinite (value) ? value : 0.0f; }
} // namespace

// ---- Tick ----

void KestLfoPanel::tick()
{
    // The trail and the random preview advance on every tick, before anything is compared.
    pushPhaseTrail();
    updateRandomPreview();
    // The controls are reloaded only on every third tick.
    if (--refreshCountdown <= 0)
    {
        refreshCountdown = 3;
        loadControls();
    }
    // The readouts under the knobs change only with the controls; everything that moves is inside the graph,
    // whose screen's glow reaches a few pixels past it.
    std::vector<float> readouts { (float) rateSyncMode };
    for (const auto* slider : { &rateSlider, &shapeSlider, &riseSlider, &fallSlider })
        readouts.push_back ((float) slider->getValue());
    const bool graphMoved = shown.changed (graphState());
    const auto phase = phaseSpan();
    const bool phaseMoved = phaseShown.changed ({ phase.x, phase.trailStart });
    if (readoutsShown.changed (readouts))
        repaint();
    else if (graphMoved)
        repaint (getGraphBounds().getSmallestIntegerContainer().expanded (5));
    else if (phaseMoved)
    {
        repaintMovedArea (*this, phaseArea, phase.area);
    }
    // Stored whichever branch ran, so the next phase repaint clears the strip that is now drawn.
    phaseArea = phase.area;
}

KestLfoPanel::PhaseSpan KestLfoPanel::phaseSpan() const
{
    const auto graph = getGraphBounds();
    const float gx = graph.getX(), gw = graph.getWidth();
    const auto toX = [&] (float phase) { return gx + gw * juce::jlimit (0.0f, 1.0f, finiteOr0 (phase)); };
    // The phase the last tick took, so a repaint never draws the marker where no tick asked for a repaint.
    PhaseSpan span;
    // Index 0 of the trail is the newest phase, and the oldest is at phaseTrailCount - 1. Without
    // a trail, the feed's current value is used.
    span.x = span.trailStart = toX (phaseTrailCount > 0 ? phaseTrail[0] : feed.lfoDisplayValue (selectedLfo));
    if (phaseTrailCount > 1)
    {
        const float xo = toX (phaseTrail[(size_t) phaseTrailCount - 1]);
        // The trail only reaches back less than half the width. A jump wider than that is treated
        // as the phase wrapping: with a width of 200 px, going from 0.95 to 0.05 is a jump of 180
        // px, so no trail is drawn across the whole graph.
        if (std::abs (span.x - xo) < gw * 0.5f && std::abs (span.x - xo) > 0.0f)
            span.trailStart = xo;
    }
    // Covers the marker and the trail, widened 2 px on each side.
    span.area = juce::Rectangle<float>::leftTopRightBottom (juce::jmin (span.x, span.trailStart), graph.getY(),
                                                            juce::jmax (span.x, span.trailStart), graph.getBottom())
                    .getSmallestIntegerContainer()
                    .expanded (2, 0);
    return span;
}

void KestLfoPanel::visibilityChanged()
{
    if (! isVisible())
        return;
    // When the panel becomes visible again, the trail and the random-step state are reset, so
    // phases from while it was hidden are not drawn and the next steps are taken without a fade.
    phaseTrailCount = 0;
    randomStepsValid = false;
    randomFadeStartMs = -1.0;
}

// Everything the graph is drawn from but the running phase; while none of it moves, a tick repaints at most the
// phase's own strip.
std::vector<float> KestLfoPanel::graphState()
{
    // Includes the feed's rate, so a rate change (which alters how rise and fall shape the curve)
    // counts as a graph change.
    std::vector<float> state { feed.globalLfoRate (selectedLfo), (float) selectedLfo, (float) rateSyncMode };
    for (int i = 0; i < graphValueCount; ++i)
        state.push_back (lfoValue (i));
    if (waveform() == lfoRandom)
    {
        // While a random fade runs, the blended steps change on every tick, so each tick repaints
        // the graph until the fade ends.
        const auto steps = getShownRandomSteps();
        state.insert (state.end(), steps.begin(), steps.end());
    }
    return state;
}

float KestLfoPanel::lfoValue (int field) const
{
    // The readers are built again only when the selected LFO changes. They are built in a fixed
    // order: 4 shape fields, steps 1 … 16, then 6 timing fields, 26 in all, which the jassert
    // checks against lfoFieldCount.
    if (fieldValuesOf != selectedLfo)
    {
        fieldValuesOf = selectedLfo;
        fieldValues.clear();
        for (const auto* name : { "waveform", "shape", "attack", "release" })
            fieldValues.emplace_back (parameters, lfoParameterId (name));
        for (int k = 1; k <= 16; ++k)
            fieldValues.emplace_back (parameters, lfoParameterId ("step" + juce::String (k)));
        for (const auto* name : { "rate", "sync", "division", "triplet", "freeRun", "arpReset" })
            fieldValues.emplace_back (parameters, lfoParameterId (name));
        jassert ((int) fieldValues.size() == lfoFieldCount);
    }
    // An out-of-range field is clamped to the first or last reader.
    return fieldValues[(size_t) juce::jlimit (0, lfoFieldCount - 1, field)].plain();
}

void KestLfoPanel::pushPhaseTrail()
{
    // Shifts every entry one slot older and overwrites the oldest one; the count stops growing at
    // the trail's size.
    for (size_t i = phaseTrail.size() - 1; i > 0; --i)
        phaseTrail[i] = phaseTrail[i - 1];
    phaseTrail[0] = feed.lfoDisplayValue (selectedLfo);
    phaseTrailCount = juce::jmin (phaseTrailCount + 1, (int) phaseTrail.size());
}

void KestLfoPanel::updateRandomPreview()
{
    if (waveform() != lfoRandom)
    {
        randomStepsValid = false;
        randomFadeStartMs = -1.0;
        return;
    }
    float v[16];
    feed.globalLfoRandomSteps (selectedLfo, v);
    // A fade from the old steps to the new ones is only shown when freeRun or arpReset is on.
    // Otherwise, and on the first read, the steps are taken at once.
    const bool shared = lfoValue (freeRunField) >= 0.5f || lfoValue (arpResetField) >= 0.5f;
    if (randomStepsValid && shared)
    {
        bool differs = false;
        // Any step that is not exactly equal counts as a change, and the fade then restarts from
        // the steps shown until now.
        for (size_t k = 0; k < 16; ++k)
            differs = differs || ! (v[k] == randomSteps[k]);
        if (differs)
        {
            previousRandomSteps = randomSteps;
            std::copy (v, v + 16, randomSteps.begin());
            randomFadeStartMs = juce::Time::getMillisecondCounterHiRes();
        }
        return;
    }
    std::copy (v, v + 16, randomSteps.begin());
    randomStepsValid = true;
    randomFadeStartMs = -1.0;
}

std::array<float, 16> KestLfoPanel::getShownRandomSteps()
{
    if (randomFadeStartMs < 0.0)
        return randomSteps;
    // Elapsed time as a fraction of 180 ms: 90 ms in, t = 0.5 and each step is halfway between its
    // old and new value.
    const float t = (float) juce::jlimit (0.0, 1.0, (juce::Time::getMillisecondCounterHiRes() - randomFadeStartMs) / randomFadeMs);
    if (t >= 1.0f)
        randomFadeStartMs = -1.0;
    std::array<float, 16> faded;
    for (size_t k = 0; k < 16; ++k)
        faded[k] = previousRandomSteps[k] + (randomSteps[k] - previousRandomSteps[k]) * t;
    return faded;
}

// ---- Painting ----

void KestLfoPanel::paint (juce::Graphics& g)
{
    const auto graph = getGraphBounds();
    auto key = CachedPicture::themeKey (g, ThemePalette::of (*this));
    auto state = graphState();
    // The graph bounds join the key, so a move or resize also redraws the still picture; the phase
    // is drawn over it fresh on every paint.
    state.insert (state.end(), { graph.getX(), graph.getY(), graph.getWidth(), graph.getHeight() });
    CachedPicture::addToKey (key, state);
    still.draw (g, *this, std::move (key), [this, graph] (juce::Graphics& image) { paintStill (image, graph); });
    paintPhase (g, graph);
}

void KestLfoPanel::paintStill (juce::Graphics& g, juce::Rectangle<float> graph)
{
    const auto& palette = ThemePalette::of (*this);
    drawModulePanel (g, palette, getLocalBounds().toFloat(), palette.modulation);
    drawScreenPanel (g, palette, graph, palette.modulation);

    g.setColour (palette.grid);
    // The zero line through the centre of the graph, snapped to a whole pixel.
    g.fillRect (juce::Rectangle<float> (graph.getX(), (float) juce::roundToInt (graph.getCentreY()), graph.getWidth(), 1.0f));

    const int shownWaveform = waveform();
    if (shownWaveform == lfoSteps)
        paintSteps (g, graph);
    paintCurve (g, graph, shownWaveform);
}

void KestLfoPanel::paintSteps (juce::Graphics& g, juce::Rectangle<float> graph)
{
    const auto& palette = ThemePalette::of (*this);
    const float gx = graph.getX(), gy = graph.getY(), gw = graph.getWidth();
    // Each bar is the graph height minus 4 px, centred on bc.
    const float bh = juce::jmax (0.0f, graph.getHeight() - 4.0f), bc = gy + 2.0f + bh * 0.5f;
    for (int k = 0; k < 16; ++k)
    {
        const float v = juce::jlimit (-1.0f, 1.0f, finiteOr0 (lfoValue (firstStepField + k)));
        // 16 equal columns, each bar inset 2 px into its column.
        const float left = gx + (float) k * gw / 16.0f;
        const float bw = juce::jmax (0.0f, gx + (float) (k + 1) * gw / 16.0f - left - 4.0f);
        g.setColour (palette.modulation.withAlpha ((juce::uint8) 0x0e));
        g.fillRoundedRectangle (left + 2.0f, gy + 2.0f, bw, bh, 1.5f);
        g.setColour (palette.grid.withAlpha ((juce::uint8) 0x6b));
        g.fillRect (juce::Rectangle<float> (left + 2.0f, (float) juce::roundToInt (bc), bw, 1.0f));

        // A value of 1 fills 0.43 of the bar's height upward from the centre; for example, 43 px
        // when the bar is 100 px tall. Negative values fill downward.
        const float hv = bh * v * 0.43f;
        g.setColour (palette.modulation.withAlpha ((juce::uint8) 0x4c));
        g.fillRoundedRectangle (left + 4.0f, juce::jmin (bc - hv, bc), juce::jmax (0.0f, bw - 4.0f), std::abs (hv), 1.3f);
        g.setColour (palette.modulation.withAlpha ((juce::uint8) 0x85));
        // A 1 px line marks the outer end of the fill.
        const float edge = (float) juce::roundToInt (v >= 0.0f ? bc - hv : bc + std::abs (hv));
        g.fillRect (juce::Rectangle<float> (left + 4.0f, edge, juce::jmax (0.0f, bw - 4.0f), 1.0f));
    }
}

void KestLfoPanel::paintCurve (juce::Graphics& g, juce::Rectangle<float> graph, int shownWaveform)
{
    const float shape = finiteOr0 (lfoValue (shapeField));
    const float rise = finiteOr0 (lfoValue (riseField)), fall = finiteOr0 (lfoValue (fallField));
    // The rate has a floor of 0.01, so the coefficient never divides by zero.
    const float rate = juce::jmax (finiteOr0 (feed.globalLfoRate (selectedLfo)), 0.01f);
    float steps[16];
    for (int k = 0; k < 16; ++k)
        steps[k] = juce::jlimit (-1.0f, 1.0f, finiteOr0 (lfoValue (firstStepField + k)));
    std::array<float, 16> preview {};
    if (shownWaveform == lfoRandom)
        preview = getShownRandomSteps();

    const auto target = [&] (float p)
    {
        if (shownWaveform == lfoRandom)
            return preview[(size_t) juce::jlimit (0, 15, (int) (p * 16.0f))];
        return evaluateLfoShape (p, shownWaveform, shape, steps);
    };
    // Each of the 160 points is 1/(rate × 160) of a cycle, so a one-pole smoother moves 1 - exp(-1
    // / (rate × 160 × tau)) of the way per point. With rate 1 and tau 0.01 that is about 0.465. A
    // tau of 0.0001 or less jumps straight to the target.
    const auto coefficient = [rate] (float tau) { return tau <= 0.0001f ? 1.0f : 1.0f - std::exp (-1.0f / (rate * (float) curvePoints * tau)); };
    const float riseCoefficient = coefficient (rise), fallCoefficient = coefficient (fall);

    // Only the stretch of the curve that reaches the drawn columns is stroked; the margin keeps the stroke's ends,
    // which differ from the whole curve's, outside them.
    const auto clip = g.getClipBounds().toFloat();
    const float margin = 10.0f, from = clip.getX() - margin, to = clip.getRight() + margin;
    const float cy = graph.getCentreY(), scale = graph.getHeight() * 0.42f;
    juce::Path curve;
    // The smoother starts at the first target value, so the curve does not rise from zero at the
    // left edge.
    float b = target (0.0f);
    juce::Point<float> previous (graph.getX(), cy - b * scale);
    if (previous.x >= from)
        curve.startNewSubPath (previous);
    for (int j = 1; j <= curvePoints; ++j)
    {
        const float p = (float) j / (float) curvePoints;
        const float t = target (p);
        // A rising target uses the rise coefficient, and a falling one uses the fall coefficient.
        b += (t - b) * (t > b ? riseCoefficient : fallCoefficient);
        const juce::Point<float> point (graph.getX() + graph.getWidth() * p, cy - b * scale);
        // Uses the same clipping rule as the envelope curve: a piece is kept when it reaches the
        // margin-widened clip.
        if (point.x >= from && previous.x <= to)
        {
            if (curve.isEmpty())
                curve.startNewSubPath (previous);
            curve.lineTo (point);
        }
        previous = point;
    }
    const auto& accent = ThemePalette::of (*this).modulation;
    // The step waveform gets a slightly transparent and thicker stroke.
    if (shownWaveform == lfoSteps)
        strokeGlowPath (g, curve, accent.withAlpha ((juce::uint8) 0xeb), 1.45f);
    else
        strokeGlowPath (g, curve, accent.withAlpha (1.0f), 1.25f);
}

void KestLfoPanel::paintPhase (juce::Graphics& g, juce::Rectangle<float> graph)
{
    const auto& palette = ThemePalette::of (*this);
    const auto span = phaseSpan();
    const float x = span.x, xo = span.trailStart;
    if (xo != x)
    {
        // The trail fades from nothing at its start to a faint tint at the marker. Its few alpha levels are drawn
        // as plain bands, one a level: a gradient over the whole graph's height, 30 times a second, cost more than
        // the rest of the repaint.
        constexpr int levels = 0x17;
        for (int level = 1; level <= levels; ++level)
        {
            // The trail is split into 23 bands whose alpha equals their level (1 … 23). The last
            // band ends exactly at the marker.
            const float from = xo + (x - xo) * ((float) level - 0.5f) / (float) levels;
            const float to = level == levels ? x : xo + (x - xo) * ((float) level + 0.5f) / (float) levels;
            g.setColour (palette.modulation.withAlpha ((juce::uint8) level));
            g.fillRect (juce::Rectangle<float> (juce::jmin (from, to), graph.getY(), std::abs (to - from), graph.getHeight()));
        }
    }
    g.setColour ((palette.isLight ? palette.mutedText : juce::Colours::white).withAlpha ((juce::uint8) 0x2d));
    // The marker is a 1 px line at the rounded x.
    g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (x), graph.getY(), 1.0f, graph.getHeight()));
}

// ---- Step drawing ----

void KestLfoPanel::mouseDrag (const juce::MouseEvent& event)
{
    if (drawingSteps)
        drawStepsTo (event.position);
}

void KestLfoPanel::mouseUp (const juce::MouseEvent&)
{
    if (! drawingSteps)
        return;
    // Ends every step gesture that was begun while drawing, then stops drawing.
    touchedSteps.endAll();
    drawingSteps = false;
}

void KestLfoPanel::drawStepsTo (juce::Point<float> position)
{
    const auto graph = getGraphBounds();
    const float gx = graph.getX(), gy = graph.getY(), gw = graph.getWidth(), gh = graph.getHeight();
    if (gw <= 0.0f || gh <= 0.0f)
        return;
    // x maps to one of the 16 columns, and y maps from +1 at the top, through 0 at the centre, to
    // -1 at the bottom.
    const auto indexOf = [&] (float x) { return juce::jlimit (0, 15, (int) ((x - gx) * 16.0f / gw)); };
    const auto valueOf = [&] (float y) { return juce::jlimit (-1.0f, 1.0f, 1.0f - (y - gy) * 2.0f / gh); };

    const int e = indexOf (lastDrawPosition.x), g = indexOf (position.x);
    const float m = valueOf (lastDrawPosition.y), d = valueOf (position.y) - m;
    // Every column between the last and the new position is written, so a fast drag leaves no
    // gaps. For example, going from step 2 at 0.0 to step 5 at 0.6 writes steps 2, 3, 4 and 5 as
    // 0, 0.2, 0.4 and 0.6.
    const int n = juce::jmax (1, std::abs (g - e));
    const int direction = g >= e ? 1 : -1;
    for (int t = e;; t += direction)
    {
        setStepValue (t, (float) std::abs (t - e) / (float) n * d + m);
        if (t == g)
            break;
    }
    // The new position becomes the start of the next stroke.
    lastDrawPosition = position;
    repaint();
}

void KestLfoPanel::setStepValue (int step, float value)
{
    // Steps outside 0 … 15 and non-finite values are ignored.
    if (! juce::isPositiveAndBelow (step, 16) || ! std::isfinite (value))
        return;
    const auto field = "step" + juce::String (step + 1);
    // Nothing is written when touchedSteps.begin returns false for this step's ID.
    if (! touchedSteps.begin (lfoParameterId (field)))
        return;
    value = juce::jlimit (-1.0f, 1.0f, value);
    // The slider is updated without notification, and the parameter is written separately.
    stepSliders[(size_t) step].setValue (value, juce::dontSendNotification);
    setLfoParameter (field, value);
}
} // namespace kest
