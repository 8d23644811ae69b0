// The chain-order strip of the effects panel: four chips that show, and by dragging set, the order in which
// the two effect slots, the crusher and the equaliser run.
#include "editor/panels/effects_panel.h"

#include "dsp/effects.h"
#include "editor/theme_palette.h"
#include "processor/state/parameter_ids.h"

#include <algorithm>
#include <cmath>

namespace kest
{
namespace
{
// Chip captions, indexed by unit number 0 to 3.
constexpr const char* unitCaptions[4] = { "E1", "E2", "CR", "EQ" };

// Positions are 0-based here and 1-based in the parameter ids.
juce::String orderId (int position) { return parameterIds::effectsOrderPosition (position + 1); }

juce::Font captionFont() { return juce::Font (8.5f, juce::Font::bold); }

float centreX (juce::Rectangle<float> r) { return r.getX() + 0.5f * r.getWidth(); }
} // namespace

void KestEffectsPanel::readEffectsOrder()
{
    int requested[4];
    for (int p = 0; p < 4; ++p)
    {
        // Truncated to a whole unit, NaN as 0; anything out of range is repaired below like a duplicate.
        const float raw = orderValues[(size_t) p].plain();
        // Example: 2.7 reads as unit 2, -0.6 as 0 because the cast truncates toward zero, and 9 as
        // 4.
        requested[p] = std::isfinite (raw) ? (int) juce::jlimit (-1.0f, 4.0f, raw) : 0;
    }
    std::int32_t repaired[4];
    // effectOrder takes the repaired list, not the raw reads.
    repairEffectsOrder (requested, repaired);
    for (int p = 0; p < 4; ++p)
        effectOrder[(size_t) p] = repaired[p];
}

void KestEffectsPanel::writeEffectsOrder()
{
    for (int p = 0; p < 4; ++p)
        setParameterValue (orderId (p), (float) effectOrder[(size_t) p]);
}

// Returns false when the press misses every chip, so mouseDown can try the graphs next.
bool KestEffectsPanel::beginOrderDrag (juce::Point<float> position)
{
    for (int p = 0; p < 4; ++p)
    {
        const auto chip = orderChipAreas[(size_t) p];
        if (! chip.contains (position))
            continue;
        // The drag tracks the unit, not its position: dragOrder finds it again on every move.
        draggedOrderUnit = effectOrder[(size_t) p];
        dragPosition = position;
        // The grab point within the chip, so the floating chip stays where it was taken under the
        // pointer instead of jumping its corner there.
        dragOffset = position - chip.getPosition();
        orderDragActive = true;
        // Gestures open on all four positions, since a drag can swap any of them.
        for (int q = 0; q < 4; ++q)
            setGesture (orderId (q), true);
        repaint();
        return true;
    }
    return false;
}

void KestEffectsPanel::dragOrder (juce::Point<float> position)
{
    dragPosition = position;
    int i = (int) (std::find (effectOrder.begin(), effectOrder.end(), draggedOrderUnit) - effectOrder.begin());
    // Only x counts: a unit passes a neighbour once the pointer crosses that neighbour's centre.
    while (i > 0 && position.x < centreX (orderChipAreas[(size_t) (i - 1)]))
    {
        std::swap (effectOrder[(size_t) (i - 1)], effectOrder[(size_t) i]);
        --i;
    }
    // Example: with chip centres at 20, 50, 80 and 110, and the unit at position 0, a pointer at x
    // 90 passes 50 and 80 and stops at position 2.
    while (i < 3 && position.x > centreX (orderChipAreas[(size_t) (i + 1)]))
    {
        std::swap (effectOrder[(size_t) i], effectOrder[(size_t) (i + 1)]);
        ++i;
    }
    // All four positions are written on every move, inside the gestures that beginOrderDrag
    // opened.
    writeEffectsOrder();
    repaint();
}

void KestEffectsPanel::endOrderDrag()
{
    // Callable with no drag open; gestures close only when a drag had opened them.
    if (orderDragActive)
        for (int q = 0; q < 4; ++q)
            setGesture (orderId (q), false);
    // -1 tells mouseDrag and drawOrderStrip that no unit is dragged.
    draggedOrderUnit = -1;
    orderDragActive = false;
}

void KestEffectsPanel::drawOrderChip (juce::Graphics& g, juce::Rectangle<float> area, int unit, bool dragged) const
{
    const auto& palette = ThemePalette::of (*this);
    const auto fill = dragged ? palette.effects.brighter (0.2f) : palette.control;
    g.setColour (fill.withAlpha ((juce::uint8) 0xF5));
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (dragged ? palette.outline.brighter (0.2f) : palette.outline);
    g.drawRoundedRectangle (area, 3.0f, 0.8f);
    g.setColour (palette.text);
    g.setFont (captionFont());
    // Unit numbers outside 0 to 3 take the nearest caption.
    g.drawText (unitCaptions[juce::jlimit (0, 3, unit)], area, juce::Justification::centred, true);
}

void KestEffectsPanel::drawOrderStrip (juce::Graphics& g) const
{
    const auto& palette = ThemePalette::of (*this);
    g.setFont (captionFont());
    g.setColour (palette.mutedText.withAlpha ((juce::uint8) 0xEB));
    g.drawText ("DRAG EFFECT ORDER", juce::Rectangle<float> (orderArea.getX(), orderArea.getY() - 10.0f, orderArea.getWidth(), 8.0f),
                juce::Justification::centredLeft, true);

    for (int p = 0; p < 4; ++p)
    {
        const auto r = orderChipAreas[(size_t) p];
        // The dragged unit's home slot is drawn as an outlined hole, while the chip itself floats
        // at the pointer.
        if (effectOrder[(size_t) p] == draggedOrderUnit)
        {
            g.setColour (palette.background.withAlpha ((juce::uint8) 0xB8));
            g.fillRoundedRectangle (r, 3.0f);
            g.setColour (palette.effects.withAlpha ((juce::uint8) 0x75));
            g.drawRoundedRectangle (r, 3.0f, 0.8f);
        }
        else
        {
            drawOrderChip (g, r, effectOrder[(size_t) p], false);
        }
        if (p < 3)
        {
            g.setFont (captionFont());
            g.setColour (palette.mutedText.withAlpha ((juce::uint8) 0xD9));
            // A 7 px arrow right after each of the first three chips marks the order between
            // neighbours.
            g.drawText (">", juce::Rectangle<int> ((int) (r.getX() + r.getWidth()), (int) r.getY(), 7, (int) r.getHeight()),
                        juce::Justification::centred, false);
        }
    }

    if (draggedOrderUnit >= 0)
    {
        // Placed at the pointer less the grab offset and sized like the first chip; its shadow,
        // 1.5 px right and 2 px down, is drawn first.
        const auto topLeft = dragPosition - dragOffset;
        const auto size = orderChipAreas[0];
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x47));
        g.fillRoundedRectangle ({ topLeft.x + 1.5f, topLeft.y + 2.0f, size.getWidth(), size.getHeight() }, 3.5f);
        drawOrderChip (g, { topLeft.x, topLeft.y, size.getWidth(), size.getHeight() }, draggedOrderUnit, true);
    }
}
} // namespace kest
