/*
 * Shows one of several multi-stage envelopes as an editable graph and keeps it in step with the
 * parameter tree. selectEnvelope binds the hidden stage sliders and the velocity slider to the
 * chosen envelope's parameters, and collects the raw values that tick watches. tick repaints the
 * whole panel when those values move, and otherwise only the strips the playhead leaves and
 * enters. geometryFor turns stage times, levels and curves into pixel points, curve handles and
 * loop marker positions; painting, hit-testing in mouseDown and the drag helpers all work from it.
 * A drag writes plain parameter values, and paint draws a cached still picture with the playhead
 * and the points over it.
 */
#include "editor/panels/envelope_panel.h"

#include "editor/drawing_routines.h"
#include "editor/moving_area.h"
#include "editor/parameter_access.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"
#include "processor/state/parameter_ids.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace kest
{
namespace
{
constexpr int lastLoopStage = 6;           // the loop may span stages 1 ... 6; stage 7 always ends the envelope
// Bounds for a dragged stage time, in the same units as the time parameters. Only stage 0 may be
// dragged down to zero; every later stage keeps at least minStageTime.
constexpr float maxStageTime = 10.0f, minStageTime = 0.0005f;
// Grab radii in pixels. Handles and points are measured as distances from a point, loop markers
// only along x.
constexpr float handleGrab = 7.0f, pointGrab = 12.0f, markerGrab = 7.0f;
// Each segment is stroked as this many straight pieces, which is enough to make the power curve
// look smooth.
constexpr int piecesPerSegment = 24;
constexpr juce::uint32 darkPointColour = 0xff76e6a1;

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// Maps the curve parameter to the power applied along a segment: 0 gives 1 (a straight line), 1
// gives 2^-3 = 0.125 (a fast early move) and -1 gives 8 (a slow start). dragCurve inverts this
// formula.
float curveExponent (float curve) { return std::exp2 (-3.0f * curve); }
} // namespace

KestEnvelopePanel::KestEnvelopePanel (juce::AudioProcessorValueTreeState& parameterTree, const DisplayFeed& displayFeed)
    : parameters (parameterTree), feed (displayFeed)
{
    // The palette is read once here for the button and slider colours; painting reads it again on
    // each call.
    const auto& palette = ThemePalette::of (*this);
    for (int i = 0; i < numEnvelopes; ++i)
    {
        auto& button = envelopeButtons[(size_t) i];
        button.setButtonText ("ENV " + juce::String (i + 1));
        button.setColour (juce::TextButton::buttonOnColourId, palette.modulation);
        // The buttons do not toggle themselves; selectEnvelope sets every button's toggle state,
        // so exactly one stays lit.
        button.setClickingTogglesState (false);
        button.onClick = [this, i] { selectEnvelope (i); };
        addAndMakeVisible (button);
    }

    // The stage sliders are added but stay invisible. They exist only so that the attachments have
    // something to bind, and tests reach them through the getters.
    for (auto* sliders : { &stageTimeSliders, &stageLevelSliders, &stageCurveSliders })
        for (auto& slider : *sliders)
        {
            slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            addChildComponent (slider);
        }

    velocitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    velocitySlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Shows the value popup while the slider is dragged, hiding it 2000 ms after release.
    velocitySlider.setPopupDisplayEnabled (true, true, this, 2000);
    velocitySlider.setColour (juce::Slider::trackColourId, palette.grid);
    velocitySlider.setColour (juce::Slider::thumbColourId, palette.modulation);
    velocitySlider.setColour (juce::Slider::rotarySliderFillColourId, palette.modulation);
    addAndMakeVisible (velocitySlider);

    // Binds envelope 0, so the attachments and graphValues are never left empty after
    // construction.
    selectEnvelope (0);
}

KestEnvelopePanel::~KestEnvelopePanel()
{
    // Releases every attachment in the destructor body, before any member is destroyed.
    velocityAttachment.reset();
    for (auto* attachments : { &stageTimeAttachments, &stageLevelAttachments, &stageCurveAttachments })
        for (auto& attachment : *attachments)
            attachment.reset();
}

void KestEnvelopePanel::setSkinLayout (const SkinLayout* layout)
{
    skinLayout = layout;
    // A new layout can move the header and the graph, so the bounds are laid out again and the
    // whole panel is redrawn.
    resized();
    repaint();
}

void KestEnvelopePanel::selectEnvelope (int index)
{
    // Out-of-range indices are clamped; for example, 9 selects the last envelope.
    index = juce::jlimit (0, numEnvelopes - 1, index);
    // The old attachments go first so that no slider stays bound to the previous envelope while it
    // is rebound.
    velocityAttachment.reset();
    for (int k = 0; k < numStages; ++k)
    {
        stageTimeAttachments[(size_t) k].reset();
        stageLevelAttachments[(size_t) k].reset();
        stageCurveAttachments[(size_t) k].reset();
    }

    // Must be set before the new attachments are made, because stageParameterId reads
    // selectedEnvelope to build every ID.
    selectedEnvelope = index;
    for (int i = 0; i < numEnvelopes; ++i)
        envelopeButtons[(size_t) i].setToggleState (i == index, juce::dontSendNotification);

    for (int k = 0; k < numStages; ++k)
    {
        stageTimeAttachments[(size_t) k] = makeSliderAttachment (parameters, stageParameterId (k, "time"), stageTimeSliders[(size_t) k]);
        stageLevelAttachments[(size_t) k] = makeSliderAttachment (parameters, stageParameterId (k, "level"), stageLevelSliders[(size_t) k]);
        stageCurveAttachments[(size_t) k] = makeSliderAttachment (parameters, stageParameterId (k, "curve"), stageCurveSliders[(size_t) k]);
    }
    velocityAttachment = makeSliderAttachment (parameters, parameterIds::envelope (index + 1, "velocitySensitivity"), velocitySlider);

    // graphValues holds 26 pointers in a fixed order: the 8 times, the 8 levels, the 8 curves,
    // then loopStart and loopEnd. tick reads them in that order.
    graphValues.clear();
    for (const auto* field : { "time", "level", "curve" })
        for (int k = 0; k < numStages; ++k)
            graphValues.push_back (parameters.getRawParameterValue (stageParameterId (k, field)));
    for (const auto* field : { "loopStart", "loopEnd" })
        graphValues.push_back (parameters.getRawParameterValue (parameterIds::envelope (index + 1, field)));
    // Forgetting the last snapshot makes the next tick report a change and repaint the whole new
    // envelope. Clearing playheadShown stops that tick from repainting a strip of the old graph.
    graphShown.forget();
    playheadShown = {};
    repaint();
}

void KestEnvelopePanel::tick()
{
    std::vector<float> values;
    values.reserve (graphValues.size());
    for (const auto* value : graphValues)
        values.push_back (value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f);
    const bool graphMoved = graphShown.changed (values);
    const float played = feed.newestVoiceEnvelopeTime (selectedEnvelope);
    // Every negative time from the feed becomes -1, so "no voice" always compares equal to the
    // stored playheadTime and does not trigger a repaint.
    const float time = played >= 0.0f ? played : -1.0f;
    // Nothing to do when neither the envelope nor the playhead moved.
    if (! graphMoved && time == playheadTime)
        return;
    playheadTime = time;
    // The playhead strip is computed from the current geometry, so a change in total time also
    // moves it.
    const auto area = playheadArea (geometry(), time);
    if (graphMoved)
        repaint();
    else
    {
        // Only the playhead moved: repaintMovedArea gets the strip drawn last and the new one.
        repaintMovedArea (*this, playheadShown, area);
    }
    // Stored even after a full repaint, so the next tick knows which strip the playhead now
    // occupies.
    playheadShown = area;
}

juce::String KestEnvelopePanel::stageParameterId (int stage, const juce::String& field) const
{
    // Stages and envelopes are counted from 1 in parameter IDs but from 0 in this class.
    return parameterIds::envelopeStage (selectedEnvelope + 1, stage + 1, field.toStdString());
}

void KestEnvelopePanel::setEnvelopeParameter (const juce::String& id, float value) { writePlainValue (parameters, id, value); }

juce::Rectangle<float> KestEnvelopePanel::getGraphBounds() const
{
    // Without a skin entry, the graph is inset 8 px at the sides, starts 38 px from the top (below
    // the header) and ends 20 px above the bottom. The jmax calls keep tiny sizes from going
    // negative.
    const juce::Rectangle<int> fallback (8, 38, juce::jmax (0, getWidth() - 16), juce::jmax (0, getHeight() - 58));
    return (skinLayout != nullptr ? skinLayout->getControlBounds ("envelope.graph", fallback) : fallback).toFloat();
}

void KestEnvelopePanel::resized()
{
    const juce::Rectangle<int> fallback (8, 8, juce::jmax (0, getWidth() - 16), 22);
    auto header = skinLayout != nullptr ? skinLayout->getControlBounds ("envelope.header", fallback) : fallback;
    for (auto& button : envelopeButtons)
        button.setBounds (header.removeFromLeft (42));
    // The velocity slider takes the next 98 px. The 24 px trimmed on its left leave room for the
    // "VEL" caption that paintStill draws 23 px to the slider's left.
    velocitySlider.setBounds (header.removeFromLeft (98).withTrimmedLeft (24).reduced (1));
    // The stage sliders stay hidden even if a layout pass made them visible.
    for (auto* sliders : { &stageTimeSliders, &stageLevelSliders, &stageCurveSliders })
        for (auto& slider : *sliders)
            slider.setVisible (false);
}

// ---- Reading the envelope ----

std::array<float, KestEnvelopePanel::numStages> KestEnvelopePanel::readStageTimes() const
{
    // Values are read through readShownValue, the same reader used for levels and curves, so all
    // three describe one state.
    std::array<float, numStages> times {};
    for (int k = 0; k < numStages; ++k)
        times[(size_t) k] = readShownValue (parameters, stageParameterId (k, "time"));
    return times;
}

float KestEnvelopePanel::stageLevel (int stage) const
{
    // The last stage always falls to silence; its level parameter plays no part.
    if (stage < 0 || stage >= numStages - 1)
        return 0.0f;
    // Levels are fractions of the graph height: 0 is the bottom and 1 is the top.
    return readShownValue (parameters, stageParameterId (stage, "level"));
}

int KestEnvelopePanel::loopIndex (const char* field) const
{
    const float raw = readPlainValue (parameters, parameterIds::envelope (selectedEnvelope + 1, field));
    // The raw value is truncated and then clamped: 3.7 becomes 3, -1 becomes 0, and 50 becomes 6.
    // A non-finite value gives 0.
    return std::isfinite (raw) ? juce::jlimit (0, lastLoopStage, (int) juce::jlimit (-1.0f, 100.0f, raw)) : 0;
}

KestEnvelopePanel::Geometry KestEnvelopePanel::geometry() const { return geometryFor (readStageTimes()); }

KestEnvelopePanel::Geometry KestEnvelopePanel::geometryFor (const std::array<float, numStages>& stageTimes) const
{
    Geometry geo;
    geo.graph = getGraphBounds();
    // The floor of 0.001 keeps timeToX from dividing by zero when every stage time is 0.
    geo.totalTime = juce::jmax (0.001f, std::accumulate (stageTimes.begin(), stageTimes.end(), 0.0f));
    const float bottom = geo.graph.getBottom();
    auto levelToY = [&] (float level) { return bottom - geo.graph.getHeight() * level; };

    // The curve starts at the graph's bottom left, at level 0 at time 0.
    juce::Point<float> previous (geo.graph.getX(), bottom);
    float elapsed = 0.0f;
    for (int k = 0; k < numStages; ++k)
    {
        elapsed += stageTimes[(size_t) k];
        const juce::Point<float> point (geo.timeToX (elapsed), levelToY (stageLevel (k)));
        const float exponent = curveExponent (readShownValue (parameters, stageParameterId (k, "curve")));
        geo.points[(size_t) k] = point;
        geo.exponents[(size_t) k] = exponent;
        // The handle sits halfway across the segment in x, and at the point the power curve
        // reaches at u = 0.5. With exponent 1 that is the midpoint; with exponent 0.125, 0.5^0.125
        // ≈ 0.917 of the rise has already happened.
        geo.handles[(size_t) k] = { 0.5f * (previous.x + point.x), previous.y + (point.y - previous.y) * std::pow (0.5f, exponent) };
        previous = point;
    }

    const int loopStart = loopIndex ("loopStart"), loopEnd = loopIndex ("loopEnd");
    // loopStart N marks the start of stage N, which is the end of stage N-1. A loopStart of 0
    // marks the graph's left edge.
    geo.loopStartX = loopStart > 0 ? geo.points[(size_t) (loopStart - 1)].x : geo.graph.getX();
    // The end marker is the end of stage loopEnd, capped at stage 6. If loopEnd is below
    // loopStart, the end of stage loopStart is used instead, so the loop never has negative width.
    geo.loopEndX = geo.points[(size_t) (loopEnd < loopStart ? loopStart : juce::jmin (loopEnd, lastLoopStage))].x;
    return geo;
}

// ---- Mouse ----

void KestEnvelopePanel::mouseDown (const juce::MouseEvent& event)
{
    // Every drag target is cleared first, so a press that hits nothing leaves mouseDrag with no
    // work.
    draggedPoint = draggedCurve = draggedLoopMarker = -1;
    const auto p = event.position;
    mouseDownPosition = p;
    // The stage times at the press are kept for the whole drag. dragPoint and dragLoopMarker
    // measure against them, not against values the drag itself has changed.
    dragStageTimes = readStageTimes();
    const auto geo = geometryFor (dragStageTimes);
    // A graph without width or height has no axis to drag along.
    if (geo.graph.isEmpty())
        return;

    // Returns the nearest target strictly closer than the limit, or -1 if there is none. On equal
    // distances the lower stage wins.
    auto nearest = [&p] (const std::array<juce::Point<float>, numStages>& targets, float limit)
    {
        int found = -1;
        float best = limit;
        for (int k = 0; k < numStages; ++k)
            if (const float distance = p.getDistanceFrom (targets[(size_t) k]); distance < best)
            {
                best = distance;
                found = k;
            }
        return found;
    };

    // Hits are tried in order: handles (7 px) first, so a handle near a point stays reachable,
    // then points (12 px), then loop markers (7 px in x only). Only the first hit is kept.
    draggedCurve = nearest (geo.handles, handleGrab);
    if (draggedCurve >= 0)
        return;
    draggedPoint = nearest (geo.points, pointGrab);
    if (draggedPoint >= 0)
        return;
    // When both markers lie within reach, the start marker wins.
    if (std::abs (p.x - geo.loopStartX) < markerGrab)
        draggedLoopMarker = 0;
    else if (std::abs (p.x - geo.loopEndX) < markerGrab)
        draggedLoopMarker = 1;
    if (draggedLoopMarker >= 0)
        loopDragPosition = p;
}

void KestEnvelopePanel::mouseDrag (const juce::MouseEvent& event)
{
    const auto p = event.position;
    if (draggedLoopMarker >= 0)
        dragLoopMarker (p);
    else if (draggedCurve >= 0)
        dragCurve (p);
    else if (draggedPoint >= 0)
        dragPoint (p);
    else
        return;
    // Only a drag that changed something is repainted.
    repaint();
}

void KestEnvelopePanel::mouseUp (const juce::MouseEvent&)
{
    // Clears every target and repaints, so the highlight of the dragged item and the loop preview
    // go away.
    draggedPoint = draggedCurve = draggedLoopMarker = -1;
    repaint();
}

void KestEnvelopePanel::dragLoopMarker (juce::Point<float> p)
{
    loopDragPosition = p;
    const auto geo = geometryFor (dragStageTimes);
    const bool start = draggedLoopMarker == 0;
    // The start snaps to the start of stages 1 ... 7 (the end of stages 0 ... 6); the end to the end of 1 ... 6.
    int value = -1;
    float best = std::numeric_limits<float>::max();
    // The start marker tries stage ends 0 … 6 and stores i + 1. The end marker tries stage ends 1
    // … 6 and stores i. For example, releasing the start near the end of stage 2 sets loopStart to
    // 3.
    for (int i = start ? 0 : 1; i <= lastLoopStage; ++i)
        if (const float distance = std::abs (p.x - geo.points[(size_t) i].x); distance < best)
        {
            best = distance;
            value = start ? i + 1 : i;
        }

    const int loopStart = loopIndex ("loopStart"), loopEnd = loopIndex ("loopEnd");
    // The start is capped at the current loopEnd, and the end is raised to loopStart when it falls
    // below it, so the order of the two is kept.
    if (start)
        setEnvelopeParameter (parameterIds::envelope (selectedEnvelope + 1, "loopStart"), (float) juce::jmin (loopEnd, value));
    else
        setEnvelopeParameter (parameterIds::envelope (selectedEnvelope + 1, "loopEnd"), (float) (value >= loopStart ? juce::jmin (value, lastLoopStage) : loopStart));
}

void KestEnvelopePanel::dragCurve (juce::Point<float> p)
{
    const int k = draggedCurve;
    const auto graph = getGraphBounds();
    auto levelToY = [&graph] (float level) { return graph.getBottom() - graph.getHeight() * level; };
    // The segment runs from the previous stage's level to this stage's level. For stage 0,
    // stageLevel(-1) returns 0, the bottom.
    const float fromY = levelToY (stageLevel (k - 1)), toY = levelToY (stageLevel (k));
    // A flat segment has no shape to bend.
    if (! (std::abs (toY - fromY) > 0.001f))
        return;
    // f is how far the mouse sits along the segment's rise, clamped to 0.01 … 0.99 so the
    // logarithms stay finite.
    const float f = juce::jlimit (0.01f, 0.99f, (p.y - fromY) / (toY - fromY));
    // Inverts the handle position from geometryFor: f = 0.5^e gives e = log f / log 0.5, and curve
    // = -log2(e) / 3. For example, f = 0.5 gives e = 1 and curve 0, and f ≈ 0.917 gives e ≈ 0.125
    // and curve 1.
    const float curve = juce::jlimit (-1.0f, 1.0f, -std::log2 (std::log (f) / std::log (0.5f)) / 3.0f);
    setEnvelopeParameter (stageParameterId (k, "curve"), curve);
}

void KestEnvelopePanel::dragPoint (juce::Point<float> p)
{
    const int k = draggedPoint;
    const auto graph = getGraphBounds();
    if (graph.isEmpty())
        return;
    // The time scale stays the one of the press, so the point follows the mouse while the total changes.
    const float total = std::accumulate (dragStageTimes.begin(), dragStageTimes.end(), 0.0f);
    // The time is scaled by the total at the press: with a width of 400 px, a total of 2 s and a
    // press time of 0.5 s, a move of 100 px to the right gives 0.5 + 0.25 × 2 = 1.0 s.
    const float time = dragStageTimes[(size_t) k] + (p.x - mouseDownPosition.x) / graph.getWidth() * total;
    setEnvelopeParameter (stageParameterId (k, "time"), juce::jlimit (k == 0 ? 0.0f : minStageTime, maxStageTime, time));
    // The last stage has no level of its own to write. Elsewhere, y maps to 1 at the graph's top
    // and 0 at its bottom, and is clamped.
    if (k < numStages - 1)
        setEnvelopeParameter (stageParameterId (k, "level"),
                              juce::jlimit (0.0f, 1.0f, 1.0f - (p.y - graph.getY()) / graph.getHeight()));
}

// ---- Painting ----

void KestEnvelopePanel::paint (juce::Graphics& g)
{
    const auto geo = geometry();
    // During a loop-marker drag, the preview is drawn straight onto the panel, over what
    // still.drawBeneath provides, rather than into the cache.
    if (draggedLoopMarker >= 0)
    {
        // The drag's preview follows the mouse: nothing to keep.
        still.drawBeneath (g);
        paintStill (g, geo);
    }
    else
    {
        // The cache key covers the theme, the graph bounds, both loop positions, every point and
        // exponent, and the velocity slider's position, because the "VEL" caption follows it. A
        // change to any of these redraws the still picture.
        auto key = CachedPicture::themeKey (g, ThemePalette::of (*this));
        std::vector<float> shape { geo.graph.getX(), geo.graph.getY(), geo.graph.getWidth(), geo.graph.getHeight(),
                                   geo.loopStartX, geo.loopEndX };
        for (int k = 0; k < numStages; ++k)
            shape.insert (shape.end(), { geo.points[(size_t) k].x, geo.points[(size_t) k].y, geo.exponents[(size_t) k] });
        CachedPicture::addToKey (key, shape);
        const auto vel = velocitySlider.getBounds();
        key.insert (key.end(), { (std::uint32_t) vel.getX(), (std::uint32_t) vel.getY(), (std::uint32_t) vel.getHeight() });
        still.draw (g, *this, std::move (key), [this, &geo] (juce::Graphics& image) { paintStill (image, geo); });
    }
    // The playhead goes over the still picture and under the points and handles.
    drawPlayhead (g, geo);
    paintPoints (g, geo);
}

void KestEnvelopePanel::paintStill (juce::Graphics& g, const Geometry& geo) const
{
    const auto& palette = ThemePalette::of (*this);
    drawModulePanel (g, palette, getLocalBounds().toFloat(), palette.modulation);

    // Most repaints are the playhead's narrow strip: what lies wholly outside the repainted area is skipped.
    const auto reaches = [&g] (juce::Rectangle<float> area) { return g.clipRegionIntersects (area.getSmallestIntegerContainer().expanded (2)); };

    const auto vel = velocitySlider.getBounds();
    const juce::Rectangle<int> velCaption (vel.getX() - 23, vel.getY(), 22, vel.getHeight());
    if (reaches (velCaption.toFloat()))
    {
        g.setColour (palette.mutedText);
        g.setFont (boldFont (10.0f));
        g.drawText ("VEL", velCaption, juce::Justification::centredRight, true);
    }

    const auto graph = geo.graph;
    const float gx = graph.getX(), gy = graph.getY(), gw = graph.getWidth(), gh = graph.getHeight();
    const float bottom = graph.getBottom();
    drawScreenPanel (g, palette, graph, palette.modulation);

    if (gw > 0.0f)
    {
        g.setColour (palette.grid);
        // Three grid lines at a quarter, a half and three quarters of the height, each snapped
        // down to a whole pixel.
        for (int i = 1; i <= 3; ++i)
            g.fillRect (juce::Rectangle<float> (gx, (float) (int) (gy + gh * (float) i / 4.0f), gw, 1.0f));
    }

    // A faint tint across the loop region, at alpha 23 of 255.
    g.setColour (palette.modulation.withAlpha ((juce::uint8) 23));
    g.fillRect (juce::Rectangle<float> (geo.loopStartX, gy, geo.loopEndX - geo.loopStartX, gh));
    g.setColour (palette.modulation.withAlpha ((juce::uint8) 166));
    const auto loopCaption = juce::Rectangle<float> (geo.loopStartX, gy + 2.0f, geo.loopEndX - geo.loopStartX, 10.0f).toNearestInt();
    if (reaches (loopCaption.toFloat()))
    {
        g.setFont (boldFont (8.0f));
        g.drawText ("SUSTAIN LOOP", loopCaption, juce::Justification::centred, true);
    }
    for (const float x : { geo.loopStartX, geo.loopEndX })
        g.drawLine (x, gy, x, bottom, 1.2f);

    // The preview is drawn over the loop but under the curve.
    if (draggedLoopMarker >= 0)
        drawLoopDragPreview (g, geo);

    // Only the stretch of the curve that reaches the repainted columns is stroked; the margin keeps the stroke's
    // ends, which differ from the whole curve's, outside them.
    const auto clip = g.getClipBounds().toFloat();
    const float margin = 10.0f, from = clip.getX() - margin, to = clip.getRight() + margin;
    juce::Path curve;
    // previous follows every piece, even ones that are skipped, so the first kept piece starts its
    // subpath from the right place. corner is the end of the previous segment.
    juce::Point<float> previous (gx, bottom), corner = previous;
    if (previous.x >= from)
        curve.startNewSubPath (previous);
    for (int k = 0; k < numStages; ++k)
    {
        const auto point = geo.points[(size_t) k];
        for (int n = 1; n <= piecesPerSegment; ++n)
        {
            const float u = (float) n / (float) piecesPerSegment;
            const juce::Point<float> piece (corner.x + (point.x - corner.x) * u,
                                            corner.y + (point.y - corner.y) * std::pow (u, geo.exponents[(size_t) k]));
            // A piece is kept when it ends at or after the left margin and starts at or before the
            // right one.
            if (piece.x >= from && previous.x <= to)
            {
                if (curve.isEmpty())
                    curve.startNewSubPath (previous);
                curve.lineTo (piece);
            }
            previous = piece;
        }
        corner = point;
    }
    strokeGlowPath (g, curve, palette.modulation, 1.25f);

}

void KestEnvelopePanel::paintPoints (juce::Graphics& g, const Geometry& geo) const
{
    const auto& palette = ThemePalette::of (*this);
    const auto reaches = [&g] (juce::Rectangle<float> area) { return g.clipRegionIntersects (area.getSmallestIntegerContainer().expanded (2)); };

    // In a light theme the points use the modulation colour; otherwise they use darkPointColour. A
    // dragged item is drawn in the selected colour.
    const auto pointColour = palette.isLight ? palette.modulation : juce::Colour (darkPointColour);
    const auto selectedColour = palette.isLight ? palette.text : juce::Colours::white;
    for (int k = 0; k < numStages; ++k)
    {
        const auto point = geo.points[(size_t) k];
        g.setColour (k == draggedPoint ? selectedColour : pointColour);
        const juce::Rectangle<float> dot (point.x - 3.0f, point.y - 3.0f, 6.0f, 6.0f);
        if (reaches (dot))
        {
            // The last stage's point is a square, and every other stage's point is a circle.
            if (k == numStages - 1)
                g.fillRect (dot);
            else
                g.fillEllipse (dot);
        }

        const auto h = geo.handles[(size_t) k];
        // A handle outside the clip is skipped. The point above it has already been drawn if it
        // was reached.
        if (! reaches ({ h.x - 3.0f, h.y - 3.0f, 6.0f, 6.0f }))
            continue;
        juce::Path diamond;
        diamond.addQuadrilateral (h.x - 3.0f, h.y, h.x, h.y - 3.0f, h.x + 3.0f, h.y, h.x, h.y + 3.0f);
        g.setColour (k == draggedCurve ? selectedColour : pointColour.withAlpha ((juce::uint8) 204));
        g.fillPath (diamond);
    }
}

void KestEnvelopePanel::drawLoopDragPreview (juce::Graphics& g, const Geometry& geo) const
{
    const auto& palette = ThemePalette::of (*this);
    const auto graph = geo.graph;
    // The mouse x is clamped into the graph, so the preview line never leaves the screen.
    const float u = juce::jlimit (graph.getX(), graph.getRight(), loopDragPosition.x);
    const float m = draggedLoopMarker == 0 ? geo.loopStartX : geo.loopEndX;
    g.setColour (palette.highlight.withAlpha ((juce::uint8) 26));
    // Tints the span between the marker's current position and the mouse.
    g.fillRect (juce::Rectangle<float> (juce::jmin (u, m), graph.getY(), std::abs (u - m), graph.getHeight()));
    g.setColour (palette.highlight.withAlpha ((juce::uint8) 230));
    const float dashes[] = { 3.0f, 2.0f };
    // Dashes of 3 px followed by gaps of 2 px, with a dot 5 px below the top of the graph.
    g.drawDashedLine ({ u, graph.getY(), u, graph.getBottom() }, dashes, 2, 1.2f);
    g.fillEllipse (u - 3.0f, graph.getY() + 5.0f - 3.0f, 6.0f, 6.0f);
}

namespace
{
// The fading tail reaches this many pixels to the left of the playhead line.
constexpr float playheadTail = 20.0f;

float playheadX (const KestEnvelopePanel::Geometry& geo, float time)
{
    // Time is clamped to the envelope's total, so a voice that is still sounding past the last
    // stage stays at the right edge.
    return geo.graph.getX() + geo.graph.getWidth() * juce::jlimit (0.0f, 1.0f, time / geo.totalTime);
}
} // namespace

juce::Rectangle<int> KestEnvelopePanel::playheadArea (const Geometry& geo, float time) const
{
    // A negative or NaN time, or an empty graph, covers nothing.
    if (! (time >= 0.0f) || geo.graph.isEmpty())
        return {};
    const float x = playheadX (geo, time);
    // Example: with the graph at x = 8 and the playhead at x = 100.4, the tail starts at 80.4 and
    // the line ends at 101; the integer container is 80 … 101, which widens to 79 … 102.
    const float left = juce::jmax (x - playheadTail, geo.graph.getX());
    // A pixel beyond the tail and the line on either side: their edges are soft.
    return juce::Rectangle<float>::leftTopRightBottom (left, geo.graph.getY(), (float) juce::roundToInt (x) + 1.0f, geo.graph.getBottom())
        .getSmallestIntegerContainer()
        .expanded (1, 0);
}

// Where the last tick found the voice, not where it is now: the tick repaints the strips it knows of, so a
// playhead drawn from a newer time could land outside them and stay behind.
void KestEnvelopePanel::drawPlayhead (juce::Graphics& g, const Geometry& geo) const
{
    // Reads the time stored by tick, not a fresh value from the feed.
    const float position = playheadTime;
    if (! (position >= 0.0f))
        return;
    const auto& palette = ThemePalette::of (*this);
    const auto graph = geo.graph;
    const float x = playheadX (geo, position);
    const float top = graph.getY() + 1.0f, bottom = graph.getBottom() - 1.0f;

    const float tailLeft = juce::jmax (x - playheadTail, graph.getX());
    // Skipped when the playhead sits at the graph's left edge and has no tail, or when the graph
    // is too short.
    if (x > tailLeft && bottom > top)
    {
        // The gradient runs from fully clear at the tail's left end to alpha 23 at the line.
        g.setGradientFill ({ palette.modulation.withAlpha ((juce::uint8) 0), tailLeft, top,
                             palette.modulation.withAlpha ((juce::uint8) 23), x, top, false });
        g.fillRect (juce::Rectangle<float> (tailLeft, top, x - tailLeft, bottom - top));
    }
    if (bottom > top)
    {
        g.setColour ((palette.isLight ? palette.mutedText : juce::Colours::white).withAlpha ((juce::uint8) 43));
        // A 1 px line at the rounded x, the same column that playheadArea covers.
        g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (x), top, 1.0f, bottom - top));
    }
}
} // namespace kest
