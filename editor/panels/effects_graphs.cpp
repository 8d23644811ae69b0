// What the effects panel paints (section headers, slot captions, the band graphs, the equaliser graph, the
// meter) and how the pointer edits the graphs' handles.
#include "editor/panels/effects_panel.h"

#include "dsp/effects/effect_types.h"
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
// Q runs from 0.2 to 12 on a log scale, and gain is held within 18 dB either way.
constexpr float minEqQ = 0.2f, maxEqQ = 12.0f, eqGainRange = 18.0f;
constexpr float eqAxisShare = 0.43f;         // +-18 dB spans 86 % of the graph's height
// Grab reach: crossovers by x distance alone, EQ handles by straight-line distance.
constexpr float crossoverGrabDistance = 9.0f, eqGrabDistance = 12.0f;
// Crossover drags stay between 30 Hz and 16 kHz, with 20 Hz to spare on each side.
constexpr float minCrossoverHz = 30.0f, maxCrossoverHz = 16000.0f, crossoverGap = 20.0f;

// Bands 0 and 1 here are 1 and 2 in the parameter ids.
juce::String eqId (int band, const char* field) { return parameterIds::equaliserBand (band + 1, field); }

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// The time, feedback and mix captions stand large over the slot's top row; the others small over the second.
constexpr bool inMainRow (int field) noexcept { return field <= slotMix; }

constexpr const char* crusherCaptions[KestEffectsPanel::numCrusherKnobs] = { "MIX", "RATE", "BITS", "CHAR", "DRIVE" };

// Log position of q between minEqQ and maxEqQ: 0.2 gives 0, 12 gives 1, and about 1.55, their
// geometric mean, gives 0.5.
float qPosition (float q) { return (std::log (q) - std::log (minEqQ)) / (std::log (maxEqQ) - std::log (minEqQ)); }
} // namespace

// ---- Mappings ----

float KestEffectsPanel::frequencyToGraphX (float frequency, juce::Rectangle<float> graph, float ratio) noexcept
{
    // 30 Hz is the left edge and 30 * ratio the right, so 30 * sqrt(ratio) lands in the middle;
    // anything below 30 Hz, and NaN, pins to the left edge.
    const float position = std::log (juce::jmax (frequency, 30.0f) / 30.0f) / std::log (ratio);
    return graph.getX() + graph.getWidth() * juce::jlimit (0.0f, 1.0f, std::isfinite (position) ? position : 0.0f);
}

float KestEffectsPanel::graphXToFrequency (float x, juce::Rectangle<float> graph, float ratio) noexcept
{
    // A graph without width has no axis: every x is its left edge.
    const float position = graph.getWidth() > 0.0f ? (x - graph.getX()) / graph.getWidth() : 0.0f;
    // Inverse of frequencyToGraphX: x in the middle gives 30 * sqrt(ratio), and x outside the
    // graph clamps to its ends.
    return 30.0f * std::pow (ratio, juce::jlimit (0.0f, 1.0f, std::isfinite (position) ? position : 0.0f));
}

float KestEffectsPanel::meterFraction (float peak) noexcept
{
    // Silence or negative peaks read as -100 dB; peaks under 0.001 are floored to -60 dB, which is
    // an empty bar.
    const float decibels = peak > 0.0f ? 20.0f * std::log10 (juce::jmax (peak, 0.001f)) : -100.0f;
    // The bar spans -60 to +6 dB: a peak of 1.0 (0 dB) fills 60 / 66, about 91 %, and 2.0 (+6 dB)
    // fills it all.
    return juce::jlimit (0.0f, 1.0f, (decibels + 60.0f) / 66.0f);
}

float KestEffectsPanel::shownValue (const juce::String& id) const { return readShownValue (parameters, id); }

float KestEffectsPanel::crossoverX (int slot, int crossover, juce::Rectangle<float> graph) const
{
    // Crossovers are numbered 0 to 2 here and 1 to 3 in the ids.
    return frequencyToGraphX (shownValue (slotId (slot, "crossover" + juce::String (crossover + 1))), graph, bandGraphRatio);
}

juce::Point<float> KestEffectsPanel::eqPoint (int band) const
{
    const auto e = eqGraphArea;
    const float gain = shownValue (eqId (band, "gain"));
    // 0 dB sits at mid-height, and +18 dB lies 43 % of the height above it: in a graph 100 high
    // with its top at 0, +9 dB puts the point at y 28.5.
    return { frequencyToGraphX (shownValue (eqId (band, "frequency")), e, eqGraphRatio),
             e.getY() + 0.5f * e.getHeight() - (gain / eqGainRange) * e.getHeight() * eqAxisShare };
}

juce::Point<float> KestEffectsPanel::eqWidthHandle (int band) const
{
    const auto point = eqPoint (band);
    // The width handle sits 21 px right of the point at q 0.2 and 5 px right at q 12; dragGraph
    // maps this distance back to q.
    return { point.x + 21.0f - 16.0f * qPosition (juce::jmax (minEqQ, shownValue (eqId (band, "q")))), point.y };
}

// ---- Mouse ----

void KestEffectsPanel::mouseDown (const juce::MouseEvent& event)
{
    // A press that arrives while a drag is still open (a release lost on the way) closes that drag first.
    endOrderDrag();
    endGraphDrag();
    // Reread so that chip hit tests use the order the parameters hold now.
    readEffectsOrder();
    const auto position = event.position;
    // The order strip has first claim on a press; only a miss goes on to the graphs.
    if (beginOrderDrag (position))
        return;
    beginGraphDrag (position);
}

void KestEffectsPanel::mouseDrag (const juce::MouseEvent& event)
{
    if (draggedOrderUnit >= 0)
    {
        dragOrder (event.position);
        return;
    }
    // No graph drag was started, as after a press on empty space.
    if (dragMode == noDrag || dragIndex < 0)
        return;
    dragGraph (event.position);
    repaint();
}

void KestEffectsPanel::mouseUp (const juce::MouseEvent&)
{
    endOrderDrag();
    endGraphDrag();
    repaint();
}

bool KestEffectsPanel::beginGraphDrag (juce::Point<float> position)
{
    // Any press inside a band graph starts a drag: on a crossover if one is close enough,
    // otherwise on the band under the pointer.
    for (int i = 0; i < numSlots; ++i)
    {
        const auto graph = bandGraphAreas[(size_t) i];
        if (graph.isEmpty() || ! graph.contains (position))
            continue;
        // The test is a strict less-than, so a crossover exactly 9 px away is not grabbed.
        float best = crossoverGrabDistance;
        int nearest = -1, bandsLeft = 0;
        for (int k = 0; k < 3; ++k)
        {
            const float x = crossoverX (i, k, graph);
            const float distance = std::abs (position.x - x);
            if (distance < best)
            {
                best = distance;
                nearest = k;
            }
            // Counting crossovers left of the pointer names its band. With crossovers at x 40, 90
            // and 140, a press at 100 is 10 px from the nearest, too far, and lands in band 3; a
            // press at 95 takes crossover 2.
            if (position.x > x)
                ++bandsLeft;
        }
        dragIndex = i;
        if (nearest >= 0)
        {
            dragMode = crossoverDrag;
            dragHandle = nearest;
            gestureParameter = slotId (i, "crossover" + juce::String (nearest + 1));
        }
        else
        {
            dragMode = bandDrag;
            dragHandle = bandsLeft;
            gestureParameter = slotId (i, "band" + juce::String (bandsLeft + 1));
        }
        setGesture (gestureParameter, true);
        return true;
    }

    // Unlike the band graphs, the EQ graph starts a drag only near one of its handles.
    if (eqGraphArea.isEmpty() || ! eqGraphArea.contains (position))
        return false;
    float best = eqGrabDistance;
    int band = -1, mode = noDrag;
    for (int b = 0; b < 2; ++b)
    {
        const float toPoint = position.getDistanceFrom (eqPoint (b));
        if (toPoint < best)
        {
            best = toPoint;
            band = b;
            mode = eqPointDrag;
        }
        // Only a strictly nearer target replaces the best, so ties go to the point over its handle
        // and to band 0 over band 1.
        const float toHandle = position.getDistanceFrom (eqWidthHandle (b));
        if (toHandle < best)
        {
            best = toHandle;
            band = b;
            mode = eqWidthDrag;
        }
    }
    // Nothing lies within 12 px, so the press starts nothing.
    if (band < 0)
        return false;
    dragIndex = band;
    dragMode = mode;
    gestureParameter = eqId (band, mode == eqPointDrag ? "frequency" : "q");
    setGesture (gestureParameter, true);
    return true;
}

void KestEffectsPanel::dragGraph (juce::Point<float> position)
{
    const int i = dragIndex;
    if (dragMode == crossoverDrag || dragMode == bandDrag)
    {
        const auto graph = bandGraphAreas[(size_t) i];
        if (graph.isEmpty())
            return;
        if (dragMode == crossoverDrag)
        {
            const int k = dragHandle;
            // Crossovers keep 20 Hz from their neighbours and from the ends of the range.
            const float lower = (k > 0 ? shownValue (slotId (i, "crossover" + juce::String (k))) : minCrossoverHz) + crossoverGap;
            const float upper = (k < 2 ? shownValue (slotId (i, "crossover" + juce::String (k + 2))) : maxCrossoverHz) - crossoverGap;
            float frequency = graphXToFrequency (position.x, graph, bandGraphRatio);
            frequency = frequency < lower ? lower : juce::jmin (frequency, upper);
            setParameterValue (slotId (i, "crossover" + juce::String (k + 1)), frequency);
        }
        else
        {
            // Level is the pointer's height in the graph, 0 at the bottom and 1 at the top; the
            // emptiness check above keeps the height non-zero.
            const float level = juce::jlimit (0.0f, 1.0f, (graph.getBottom() - position.y) / graph.getHeight());
            setParameterValue (slotId (i, "band" + juce::String (dragHandle + 1)), level);
        }
        return;
    }

    const auto e = eqGraphArea;
    if (e.isEmpty())
        return;
    if (dragMode == eqPointDrag)
    {
        setParameterValue (eqId (i, "frequency"), graphXToFrequency (position.x, e, eqGraphRatio));
        // Inverts eqPoint's mapping: the pointer's height above mid-graph, over 43 % of the
        // graph's height, times 18 dB, then clamped.
        const float gain = (0.5f * e.getHeight() + e.getY() - position.y) / (eqAxisShare * e.getHeight()) * eqGainRange;
        setParameterValue (eqId (i, "gain"), juce::jlimit (-eqGainRange, eqGainRange, gain));
    }
    else if (dragMode == eqWidthDrag)
    {
        // Only the horizontal distance from the band's point counts, held to 5 to 21 px to match
        // eqWidthHandle's range.
        const float distance = juce::jlimit (5.0f, 21.0f, position.x - eqPoint (i).x);
        // Log interpolation from 12 at 5 px down to 0.2 at 21 px (16 px times 0.0625 = 1); 13 px,
        // halfway, gives about 1.55.
        const float q = std::exp (std::log (maxEqQ) + (std::log (minEqQ) - std::log (maxEqQ)) * (distance - 5.0f) * 0.0625f);
        setParameterValue (eqId (i, "q"), q);
    }
}

void KestEffectsPanel::endGraphDrag()
{
    // An empty id means no gesture is open, so this can run after any press or release.
    if (gestureParameter.isNotEmpty())
        setGesture (gestureParameter, false);
    dragMode = noDrag;
    dragIndex = -1;
    dragHandle = -1;
    gestureParameter = {};
}

// ---- Painting ----

void KestEffectsPanel::paint (juce::Graphics& g)
{
    // The static picture is laid first, and the live parts are drawn over it.
    drawBackground (g);

    // The meter repaints alone every 50 ms; everything else is skipped when it lies outside the repaint.
    if (g.clipRegionIntersects (meterArea.getSmallestIntegerContainer()))
        drawMeter (g);
    const auto areas = sectionAreas();
    for (int i = 0; i < numSlots; ++i)
    {
        const auto graph = bandGraphAreas[(size_t) i];
        // The slot's test covers its section plus its band graph grown 12 px up and down, which
        // takes in the bands caption drawn 10 px above the graph.
        const auto slotArea = (i == 0 ? areas.effect1 : areas.effect2).getUnion (graph.getSmallestIntegerContainer().expanded (0, 12));
        if (g.clipRegionIntersects (slotArea))
        {
            drawSlotCaptions (g, i);
            drawBandGraph (g, graph, i);
        }
    }
    // Grown 4 px on every side to take in handle circles near the edge.
    if (g.clipRegionIntersects (eqGraphArea.getSmallestIntegerContainer().expanded (4)))
        drawEqGraph (g);
    if (g.clipRegionIntersects (orderArea.getSmallestIntegerContainer().expanded (40, 12)))
        drawOrderStrip (g);
}

void KestEffectsPanel::drawBackground (juce::Graphics& g)
{
    // drawStaticParts is handed over as the drawing routine, with a key taken from the graphics
    // context and the palette.
    stillParts.draw (g, *this, CachedPicture::themeKey (g, ThemePalette::of (*this)),
                     [this] (juce::Graphics& still) { drawStaticParts (still); });
}

void KestEffectsPanel::drawStaticParts (juce::Graphics& g) const
{
    const auto& palette = ThemePalette::of (*this);
    drawModulePanel (g, palette, getLocalBounds().toFloat(), palette.effects);

    const auto areas = sectionAreas();
    drawSectionHeader (g, areas.effect1, "EFFECT 1");
    drawSectionHeader (g, areas.effect2, "EFFECT 2");
    drawSectionHeader (g, areas.crush, "CRUSH");
    drawSectionHeader (g, areas.eq, "EQ");
    drawSectionHeader (g, areas.output, "OUTPUT");

    const auto master = masterSlider.getBounds();
    g.setColour (palette.mutedText.withAlpha ((juce::uint8) 0xEB));
    g.setFont (boldFont (8.5f));
    g.drawText ("VOLUME", juce::Rectangle<int> (master.getX(), master.getY() - 11, master.getWidth(), 9),
                juce::Justification::centredLeft, true);

    g.setColour (palette.mutedText);
    g.setFont (boldFont (10.0f));
    for (int j = 0; j < numCrusherKnobs; ++j)
    {
        const auto k = crusherKnobs[(size_t) j].getBounds();
        g.drawText (crusherCaptions[j], juce::Rectangle<int> (k.getX(), k.getBottom() - 3, k.getWidth(), 12),
                    juce::Justification::centred, true);
    }

    for (const auto& graph : bandGraphAreas)
        drawScreenPanel (g, palette, graph, palette.effects);
    drawScreenPanel (g, palette, eqGraphArea, palette.effects);
    if (eqGraphArea.getWidth() > 0.0f)
    {
        g.setColour (palette.grid);
        // The 0 dB line, at the same mid-height that eqPoint and the response curve use.
        g.drawHorizontalLine (juce::roundToInt (eqGraphArea.getY() + 0.5f * eqGraphArea.getHeight()), eqGraphArea.getX(),
                              eqGraphArea.getRight());
    }
}

void KestEffectsPanel::drawSectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& caption) const
{
    const auto& palette = ThemePalette::of (*this);
    drawHeaderStrip (g, palette, area.toFloat(), palette.effects);
    g.setColour (palette.text);
    g.setFont (boldFont (9.5f));
    g.drawText (caption, juce::Rectangle<int> (area.getX() + 6, area.getY() + 6, juce::jmax (0, area.getWidth() - 12), 12),
                juce::Justification::centredLeft, true);
}

void KestEffectsPanel::drawSlotCaptions (juce::Graphics& g, int slot) const
{
    const auto& palette = ThemePalette::of (*this);
    // Captions follow the type the slot shows, taken from that type's row in the table.
    const auto& row = effectTypeTable[shownType (slot)];
    const auto& sliders = effectSliders[(size_t) slot];

    for (int field = 0; field < slotFieldCount; ++field)
    {
        const char* text = row.fields[field].caption;
        // A null caption leaves that field unlabelled for this type.
        if (text == nullptr)
            continue;
        const int slider = fieldSliders[field];
        const auto s = sliders[(size_t) slider].getBounds().toFloat();
        if (inMainRow (field))
        {
            // The time caption is centred over its slider less 44 px at the right.
            const float width = slider == timeSlider ? juce::jmax (0.0f, s.getWidth() - 44.0f) : s.getWidth();
            g.setColour (palette.effects.withAlpha ((juce::uint8) 0xF2));
            g.setFont (boldFont (10.0f));
            g.drawText (text, juce::Rectangle<float> (s.getX(), s.getY() + 0.5f * s.getHeight() - 15.0f, width, 10.0f),
                        juce::Justification::centred, true);
        }
        else
        {
            g.setColour (palette.mutedText.withAlpha ((juce::uint8) 0xE0));
            g.setFont (boldFont (8.5f));
            g.drawText (text, juce::Rectangle<float> (s.getX(), s.getY() + 0.5f * s.getHeight() - 13.0f, s.getWidth(), 9.0f),
                        juce::Justification::centred, true);
        }
    }

    const auto graph = bandGraphAreas[(size_t) slot];
    g.setColour (palette.mutedText.withAlpha ((juce::uint8) 0xE0));
    g.setFont (boldFont (8.5f));
    // The bands caption fills the 10 px just above the graph.
    g.drawText (row.bandsCaption,
                juce::Rectangle<int> ((int) graph.getX(), (int) graph.getY() - 10, (int) graph.getWidth(), 10),
                juce::Justification::centred, true);
}

void KestEffectsPanel::drawBandGraph (juce::Graphics& g, juce::Rectangle<float> graph, int slot) const
{
    const auto& palette = ThemePalette::of (*this);
    float x[3];
    for (int k = 0; k < 3; ++k)
        x[k] = crossoverX (slot, k, graph);
    const float bottom = graph.getBottom();
    const auto colour = palette.isLight ? palette.effects : palette.effects.brighter (0.18f);

    // Four bands run between the graph's edges and the three crossovers, each filled up to its
    // level (0 to 1 of the height) with a line on top.
    for (int j = 0; j < 4; ++j)
    {
        const float left = j == 0 ? graph.getX() : x[j - 1];
        const float right = j == 3 ? graph.getRight() : x[j];
        const float level = shownValue (slotId (slot, "band" + juce::String (j + 1)));
        const float top = bottom - graph.getHeight() * level;
        g.setColour (colour.withAlpha ((juce::uint8) 0x47));
        // Inset 1 px on each side but never narrower than 1 px, so touching or crossed crossovers
        // still leave a sliver.
        g.fillRect (left + 1.0f, top, juce::jmax (1.0f, right - left - 2.0f), bottom - top);
        g.setColour (colour.withAlpha ((juce::uint8) 0xF5));
        g.drawLine (left + 2.0f, top, right - 2.0f, top, 1.0f);
    }

    const auto dot = (palette.isLight ? palette.effects : palette.effects.brighter (0.24f)).withAlpha ((juce::uint8) 0xC7);
    for (int k = 0; k < 3; ++k)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x85));
        g.drawLine (x[k], graph.getY() + 2.0f, x[k], bottom - 2.0f, 0.85f);
        g.setColour (dot);
        g.fillEllipse (x[k] - 2.1f, graph.getY() + 0.5f * graph.getHeight() - 2.1f, 4.2f, 4.2f);
    }
}

void KestEffectsPanel::drawEqGraph (juce::Graphics& g) const
{
    const auto& palette = ThemePalette::of (*this);
    const auto e = eqGraphArea;
    float frequency[2], gain[2], q[2];
    for (int b = 0; b < 2; ++b)
    {
        // Frequency is floored at 30 Hz, so log2 below stays finite for a zero value.
        frequency[b] = juce::jmax (shownValue (eqId (b, "frequency")), 30.0f);
        gain[b] = shownValue (eqId (b, "gain"));
        q[b] = juce::jmax (shownValue (eqId (b, "q")), 0.25f);
    }
    juce::Path response;
    // 81 samples, spaced evenly in log frequency from 30 Hz to 30 * eqGraphRatio.
    for (int i = 0; i <= 80; ++i)
    {
        const float t = (float) i / 80.0f;
        const float f = 30.0f * std::pow (eqGraphRatio, t);
        float sum = 0.0f;
        for (int b = 0; b < 2; ++b)
        {
            const float octaves = std::log2 (f / frequency[b]);
            // Each band is a bell in octaves, gain times exp(-octaves squared times q): one octave
            // off with q 1 shows about 37 % of the gain.
            sum += gain[b] * std::exp (-(octaves * octaves) * q[b]);
        }
        // Clamped to the plotted 18 dB either way, so peaks stacked from both bands stay inside
        // the graph.
        sum = juce::jlimit (-eqGainRange, eqGainRange, sum);
        const juce::Point<float> point (e.getX() + t * e.getWidth(),
                                        e.getY() + 0.5f * e.getHeight() - (sum / eqGainRange) * e.getHeight() * eqAxisShare);
        if (i == 0)
            response.startNewSubPath (point);
        else
            response.lineTo (point);
    }
    strokeGlowPath (g, response, palette.effects, 0.95f);

    for (int b = 0; b < 2; ++b)
    {
        const auto p = eqPoint (b);
        const auto h = eqWidthHandle (b);
        // Band 0 uses the effects colour and band 1 the intermodulation colour; each line joins a
        // point to its width handle.
        g.setColour (b == 0 ? palette.effects : palette.intermodulation);
        g.drawLine ({ p, h }, 1.0f);
        g.drawEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f, 1.5f);
        g.fillEllipse (h.x - 2.5f, h.y - 2.5f, 5.0f, 5.0f);
    }
}

void KestEffectsPanel::drawMeter (juce::Graphics& g) const
{
    const auto& palette = ThemePalette::of (*this);
    const auto m = meterArea;
    // Two rows, one per channel, share the height less a 2 px gap and are at least 2 px each: a 14
    // px meter gives rows 6 px high at y 0 and 8.
    const float rowH = juce::jmax (2.0f, (juce::jmax (0.0f, m.getHeight()) - 2.0f) * 0.5f);
    const float step = rowH + 2.0f;
    const float x0 = m.getX() + 3.5f;
    const float width = juce::jmax (0.0f, m.getWidth() - 3.0f) - 4.0f;
    const float corner = 0.5f * rowH;
    const auto background = withScaledSaturation (palette.background, 0.24f).darker (0.08f);
    const auto outline = withScaledSaturation (palette.outline, 0.24f).withAlpha ((juce::uint8) 0x6B);

    for (int c = 0; c < 2; ++c)
    {
        // Relaxed loads are enough here, since each row reads one level and needs no ordering with
        // other data.
        const float peak = feed.outputMonitor().peakLevels[c].load (std::memory_order_relaxed);
        const float y0 = m.getY() + (float) c * step;
        const juce::Rectangle<float> row (x0, y0, width, rowH);
        g.setColour (background);
        g.fillRoundedRectangle (row, corner);
        g.setColour (outline);
        g.drawRoundedRectangle (row, corner, 0.7f);

        // A fixed colour at or above full scale, a brighter effects colour from 0.89 (about -1
        // dB), and the plain effects colour below that.
        const auto level = peak >= 1.0f ? juce::Colour (0xffff4500)
                         : peak >= 0.89f ? palette.effects.brighter (0.4f)
                                         : palette.effects;
        g.setColour (level.withAlpha ((juce::uint8) 0xEB));
        // Bar length comes from meterFraction, with the bar inset 0.45 px at top and bottom.
        g.fillRect (x0, y0 + 0.45f, meterFraction (peak) * juce::jmax (0.0f, width), juce::jmax (1.0f, rowH - 0.9f));
    }
}
} // namespace kest
