/*
 * Draws and runs the tracker grid of 16 steps by 4 lanes. Each cell is five parameters, read
 * through raw value pointers cached in the constructor, and the header switches for the arp, wrap
 * and rate are bound by attachments. tick samples the display feed for the playing step and stamps
 * when each step starts, so its row fades over 500 ms. It then gathers everything the grid shows
 * into one list and repaints only when that list has changed. A click in the grid selects a cell
 * and field and takes the keyboard. A press anywhere else or lost focus gives the keys back, to
 * the host when the panel sits in a host window.
 */
#include "editor/panels/tracker_panel.h"

#include "dsp/tracker.h"
#include "editor/drawing_routines.h"
#include "editor/parameter_access.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "platform/window_system_keys.h"
#include "processor/display_feed.h"
#include "processor/state/parameter_ids.h"

#include <utility>

namespace kest
{
namespace
{
// In pixels, for the step numbers at the grid's left; the four lanes share the width after it.
constexpr int rowNumberWidth = 30;
constexpr double rowFadeMs = 500.0;
const char* const fieldCaptions[] { "NOTE", "OCT", "VEL", "ARP" };
// The field index used by cellValues, cellValue and the arguments of trackerCellFromRaw follows
// this order.
const char* const cellFields[] { "state", "index", "octave", "velocity", "arp" };

juce::String signedOctave (int octave) { return (octave >= 0 ? "+" : "") + juce::String (octave); }

// The digits 1 ... 9 whose bits the mask holds, ascending; higher ranks have no digit to show.
juce::String arpDigits (int mask)
{
    juce::String digits;
    for (int d = 1; d <= 9; ++d)
        if ((mask & (1 << (d - 1))) != 0)
            digits << d;
    // An empty mask shows "---", like an empty note field.
    return digits.isEmpty() ? juce::String ("---") : digits;
}
} // namespace

KestTrackerPanel::KestTrackerPanel (juce::AudioProcessorValueTreeState& p, const DisplayFeed& f)
    : parameters (p), feed (f)
{
    // The panel itself takes focus, so the grid can hold the keys.
    setWantsKeyboardFocus (true);
    for (int step = 0; step < 16; ++step)
        for (int lane = 0; lane < 4; ++lane)
            for (int field = 0; field < 5; ++field)
                cellValues[step][lane][field] = parameters.getRawParameterValue (trackerCellParameterId (step, lane, cellFields[field]));
    for (auto* button : { &arpButton, &wrapButton })
    {
        button->setClickingTogglesState (true);
        // The editor keeps the keys for its notes; a switch holding them would pass typed notes on to the grid.
        button->setMouseClickGrabsKeyboardFocus (false);
        button->setWantsKeyboardFocus (false);
        // The 'on' colour is taken from the palette at construction.
        button->setColour (juce::TextButton::buttonOnColourId, ThemePalette::of (*this).tracker);
        addAndMakeVisible (*button);
    }
    rateBox.setMouseClickGrabsKeyboardFocus (false);
    rateBox.setWantsKeyboardFocus (false);
    addAndMakeVisible (rateBox);
    // Only a click on the grid itself gives it the keys (see mouseDown).
    setMouseClickGrabsKeyboardFocus (false);

    // The attachments are made after the controls are set up.
    arpAttachment = makeButtonAttachment (parameters, "tracker_enabled", arpButton);
    wrapAttachment = makeButtonAttachment (parameters, "tracker_wrap", wrapButton);
    rateAttachment = makeComboBoxAttachment (parameters, "tracker_rate", rateBox);
}

KestTrackerPanel::~KestTrackerPanel()
{
    // Stops the global listener first, so the Desktop holds no pointer to a member that is about
    // to be destroyed.
    juce::Desktop::getInstance().removeGlobalMouseListener (&pressesElsewhere);
    // Released in reverse order of creation, while the controls still exist.
    rateAttachment.reset();
    wrapAttachment.reset();
    arpAttachment.reset();
}

void KestTrackerPanel::setSkinLayout (const SkinLayout* layout)
{
    skinLayout = layout;
    resized();
    repaint();
}

juce::String KestTrackerPanel::trackerCellParameterId (int step, int lane, const char* field)
{
    // Steps and lanes are 0-based here and 1-based in the IDs.
    return parameterIds::trackerCell (step + 1, lane + 1, field);
}

void KestTrackerPanel::setParameterValue (const juce::String& id, float value)
{
    writePlainValue (parameters, id, value);
}

// ---- Layout ----

void KestTrackerPanel::resized()
{
    const auto lookup = [this] (const char* id, juce::Rectangle<int> fallback)
    { return skinLayout != nullptr ? skinLayout->getControlBounds (id, fallback) : fallback; };

    auto header = lookup ("tracker.header", { 8, 6, juce::jmax (0, getWidth() - 16), 24 });
    arpButton.setBounds (lookup ("tracker.arp", header.withWidth (juce::jmin (60, header.getWidth()))));
    // The wrap button and rate box sit at fixed offsets from the header's left: 66 and 66 + 58 +
    // 10 = 134 px in. They stay there whatever bounds the skin gives the arp button.
    header.removeFromLeft (60);
    header.removeFromLeft (6);
    wrapButton.setBounds (header.removeFromLeft (58));
    header.removeFromLeft (10);
    rateBox.setBounds (header.removeFromLeft (88));
}

juce::Rectangle<int> KestTrackerPanel::getGridBounds() const
{
    // The default grid starts 56 px down, below the header and the caption lines, with an 8 px
    // margin.
    const juce::Rectangle<int> fallback { 8, 56, juce::jmax (0, getWidth() - 16), juce::jmax (0, getHeight() - 64) };
    return skinLayout != nullptr ? skinLayout->getControlBounds ("tracker.grid", fallback) : fallback;
}

juce::Rectangle<int> KestTrackerPanel::getCellBounds (int step, int lane) const
{
    const auto grid = getGridBounds();
    const int gx = grid.getX(), gy = grid.getY(), gw = grid.getWidth(), gh = grid.getHeight();
    // Positions multiply before dividing, so rounding does not build up down the grid, while sizes
    // are plain quotients. With gh 320, step 5 starts 100 px down and is 20 high.
    return { gx + rowNumberWidth + (gw - rowNumberWidth) * lane / 4, gy + gh * step / 16, (gw - rowNumberWidth) / 4, gh / 16 };
}

juce::Rectangle<int> KestTrackerPanel::fieldColumn (juce::Rectangle<int> cell, int field)
{
    const int w = cell.getWidth();
    // Note 36%, octave 18% and velocity 25% of the cell, each floored. The arp field takes the
    // rest up to the right edge, so the floored remainders land there: a 100-px cell splits 36,
    // 18, 25 and 21.
    const int widths[3] { juce::jmax (0, (int) (w * 0.36)), juce::jmax (0, (int) (w * 0.18)), juce::jmax (0, (int) (w * 0.25)) };
    int x = cell.getX();
    for (int f = 0; f < field; ++f)
        x += widths[f];
    const int width = field < 3 ? widths[field] : juce::jmax (0, cell.getRight() - x);
    return { x, cell.getY(), width, cell.getHeight() };
}

// ---- Mouse and tick ----

void KestTrackerPanel::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    if (! getGridBounds().contains (position))
    {
        // A press outside the grid, such as on the header, gives the keys back.
        giveGridKeysBack();
        return;
    }
    // Taken before the cell search, so a press on the grid that misses every cell, as in the
    // row-number column, still takes the keys but keeps the old selection.
    takeGridKeys();
    for (int step = 0; step < 16; ++step)
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto cell = getCellBounds (step, lane);
            if (! cell.contains (position))
                continue;
            selectedStep = step;
            selectedLane = lane;
            const float f = (float) (position.x - cell.getX()) / (float) cell.getWidth();
            // The cumulative fractions 0.36, 0.54 and 0.79 match fieldColumn's widths, up to their
            // flooring.
            selectedField = f < 0.36f ? noteField : f < 0.54f ? octaveField : f < 0.79f ? velocityField : arpField;
            typedText.clear();
            repaint();
            return;
        }
}

// ---- Who has the keys ----

void KestTrackerPanel::takeGridKeys()
{
    // Added only when the grid did not hold the keys, so it is registered once per take.
    if (! gridHasKeys)
        juce::Desktop::getInstance().addGlobalMouseListener (&pressesElsewhere);
    gridHasKeys = true;
    // Typing into the grid is asking for the keys: in a host's window too.
    takeKeysFromHost (*this);
    repaint();
}

// To the nearest enclosing component that takes the keys (the editor, for its note keyboard); in a host's window,
// back to the host.
void KestTrackerPanel::giveGridKeysBack()
{
    // The previous flag decides below whether there was anything to give back.
    const bool hadKeys = std::exchange (gridHasKeys, false);
    juce::Desktop::getInstance().removeGlobalMouseListener (&pressesElsewhere);
    typedText.clear();
    // Only a grid that had the keys hands them to the host. Otherwise, when focus is in this panel
    // or a child, it goes to the nearest ancestor that wants keyboard focus. If the panel still
    // has focus after that, it gives it away.
    if (hadKeys && sitsInHostWindow (*this))
        giveKeysBackToHost (*this);
    else if (hasKeyboardFocus (true))
    {
        for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
            if (parent->getWantsKeyboardFocus())
            {
                parent->grabKeyboardFocus();
                break;
            }
        if (hasKeyboardFocus (true))
            giveAwayKeyboardFocus();
    }
    if (hadKeys)
        repaint();
}

void KestTrackerPanel::PressesElsewhere::mouseDown (const juce::MouseEvent& press)
{
    const auto* pressed = press.originalComponent;
    // A press on this panel's grid area keeps the keys; mouseDown handles it.
    if (pressed == &panel && panel.getGridBounds().contains (press.getEventRelativeTo (&panel).getPosition()))
        return;
    // The panel's own presses outside the grid arrive through its mouseDown.
    if (pressed != &panel)
        panel.giveGridKeysBack();
}

void KestTrackerPanel::focusGained (FocusChangeType)
{
    // So the frame around the selected cell shows or hides.
    repaint();
}

void KestTrackerPanel::focusLost (FocusChangeType)
{
    // Focus moving to a child keeps the keys; only focus leaving the panel and all its children
    // gives them back.
    if (! hasKeyboardFocus (true))
        giveGridKeysBack();
}

void KestTrackerPanel::tick()
{
    const int step = feed.trackerDisplayStep();
    // Stamped once each time the shown step changes; rowFade counts from this stamp, so a step
    // shown for 200 ms fades over the remaining 300 ms. An out-of-range step stamps nothing but is
    // still remembered.
    if (juce::isPositiveAndBelow (step, 16) && step != lastDisplayedStep)
        stepStartTimes[step] = juce::Time::getMillisecondCounterHiRes();
    lastDisplayedStep = step;

    // Typed text no longer matches a cell whose parameters changed since the last key.
    if (typedText.isNotEmpty() && selectedCellValues() != typedCellValues)
    {
        typedText.clear();
        repaint();
    }

    // What the grid shows: the playing row, the rows still fading, every cell and whether it can sound.
    auto& state = tickState;
    // The same list is refilled each tick.
    state.clear();
    state.push_back ((float) step);
    const double now = juce::Time::getMillisecondCounterHiRes();
    for (int s = 0; s < 16; ++s)
        state.push_back (std::round ((float) rowFade (s, now) * 64.0f));
    for (int s = 0; s < 16; ++s)
        for (int lane = 0; lane < 4; ++lane)
        {
            for (int field = 0; field < 5; ++field)
                state.push_back (cellValue (s, lane, field));
            state.push_back (feed.trackerCellCanPlay (s, lane) ? 1.0f : 0.0f);
        }
    // The list holds 1 + 16 + 16·4·6 = 401 values; a repaint happens only when shown reports a
    // change.
    if (shown.changed (state))
        repaint();
}

float KestTrackerPanel::cellValue (int step, int lane, int field) const
{
    const auto* value = cellValues[step][lane][field];
    // The value is only read for display; a null pointer reads as 0.
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

std::array<float, 5> KestTrackerPanel::selectedCellValues() const
{
    std::array<float, 5> values {};
    for (int field = 0; field < 5; ++field)
        values[(size_t) field] = cellValue (selectedStep, selectedLane, field);
    return values;
}

double KestTrackerPanel::rowFade (int step, double now) const
{
    // 1 at the stamp, falling to 0 after 500 ms: 125 ms after it gives 0.75.
    return juce::jlimit (0.0, 1.0, (rowFadeMs - (now - stepStartTimes[step])) / rowFadeMs);
}

// ---- Painting ----

void KestTrackerPanel::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    const auto grid = getGridBounds();
    {
        // The row bands cover the rows, so the panel's gradient is not drawn under them when they are opaque.
        juce::Graphics::ScopedSaveState state (g);
        if (palette.trackerPanel.isOpaque())
            g.excludeClipRegion ({ grid.getX(), grid.getY(), grid.getWidth(), grid.getHeight() / 16 * 16 });
        drawModulePanel (g, palette, getLocalBounds().toFloat(), palette.tracker);
    }

    g.setColour (palette.tracker.withAlpha ((juce::uint8) 184));
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto cell = getCellBounds (0, lane);
        g.setFont (textFont);
        // The lane title sits 25 px above the grid and the field captions 14 px above it.
        g.drawText ("CH " + juce::String (lane + 1), cell.getX(), grid.getY() - 25, cell.getWidth(), 10, juce::Justification::centred, true);
        g.setFont (captionFont);
        for (int field = 0; field < 4; ++field)
        {
            const auto column = fieldColumn (cell, field);
            g.drawText (fieldCaptions[field], column.getX(), grid.getY() - 14, column.getWidth(), 10, juce::Justification::centred, true);
        }
    }

    const int playing = feed.trackerDisplayStep();
    const double now = juce::Time::getMillisecondCounterHiRes();
    for (int step = 0; step < 16; ++step)
    {
        const auto row = getCellBounds (step, 0);
        const juce::Rectangle<int> band { grid.getX(), row.getY(), grid.getWidth(), row.getHeight() };
        auto bandColour = palette.trackerPanel;
        // The playing row is moved 18% toward the tracker colour, and fading rows by 18% times
        // their fade: 9% at half fade.
        if (step == playing)
            bandColour = palette.trackerPanel.interpolatedWith (palette.tracker, 0.18f);
        else if (const double fade = rowFade (step, now); fade > 0.0)
            bandColour = palette.trackerPanel.interpolatedWith (palette.tracker, (float) (0.18 * fade));
        g.setColour (bandColour);
        g.fillRect (band);

        g.setFont (textFont);
        g.setColour (step == playing ? palette.tracker : palette.mutedText.withAlpha ((juce::uint8) 209));
        // Steps are numbered from 00, zero-padded to two digits.
        g.drawText (juce::String (step).paddedLeft ('0', 2), grid.getX(), row.getY(), rowNumberWidth, row.getHeight(),
                    juce::Justification::centred, true);

        for (int lane = 0; lane < 4; ++lane)
            paintCell (g, step, lane, getCellBounds (step, lane));
    }
}

void KestTrackerPanel::paintCell (juce::Graphics& g, int step, int lane, juce::Rectangle<int> cell)
{
    const auto& palette = ThemePalette::of (*this);
    // The five raw values are passed in cellFields order.
    const auto values = trackerCellFromRaw (cellValue (step, lane, 0), cellValue (step, lane, 1), cellValue (step, lane, 2),
                                            cellValue (step, lane, 3), cellValue (step, lane, 4));
    const bool noteOn = values.state == trackerCellNoteOn, noteOff = values.state == trackerCellNoteOff;
    const bool canSound = feed.trackerCellCanPlay (step, lane);

    auto fill = palette.trackerCell;
    if (noteOn)
        fill = palette.trackerCell.interpolatedWith (palette.tracker, canSound ? 0.22f : 0.12f);
    else if (noteOff)
        fill = palette.trackerHeld;
    g.setColour (fill);
    g.fillRect (cell.reduced (1));

    g.setColour (palette.tracker.withAlpha ((juce::uint8) 56));
    // The field dividers are drawn only when the cell is more than 4 px high.
    if (cell.getHeight() - 4 > 0)
        for (int field = 1; field < 4; ++field)
            g.fillRect (fieldColumn (cell, field).getX(), cell.getY() + 2, 1, cell.getHeight() - 4);

    const bool selected = step == selectedStep && lane == selectedLane;
    if (selected)
    {
        g.setColour (palette.tracker.withAlpha ((juce::uint8) 242));
        g.drawRect (fieldColumn (cell, selectedField).reduced (1), 1);
        // The grid has the keys: the whole cell is framed, so the user sees where typing goes.
        if (gridHasKeys && hasKeyboardFocus (false))
        {
            g.setColour (palette.tracker);
            g.drawRect (cell, 2);
        }
    }

    g.setFont (textFont);
    if (noteOn)
        g.setColour (canSound ? palette.text : palette.mutedText.withAlpha ((juce::uint8) 209));
    else if (noteOff)
        g.setColour (palette.warning.withAlpha ((juce::uint8) 224));
    else
        g.setColour (palette.mutedText.withAlpha ((juce::uint8) 173));

    // Typed text stands in the selected field in place of its value, which may read differently meanwhile
    // (the arp digits sorted, the octave's sign).
    const bool showsTypedText = selected && selectedField > noteField && typedText.isNotEmpty();
    const auto write = [&] (int field, const juce::String& text)
    {
        if (! (showsTypedText && field == selectedField))
            g.drawText (text, fieldColumn (cell, field), juce::Justification::centred, true);
    };
    if (noteOn)
    {
        write (noteField, juce::String (values.index));
        write (octaveField, signedOctave (values.octave));
        write (velocityField, juce::String (values.velocity) + "%");
        write (arpField, arpDigits (values.arp));
    }
    else
    {
        // Only the note field is written for a note-off cell ("OFF") or an empty one ("---").
        write (noteField, noteOff ? "OFF" : "---");
    }

    if (showsTypedText)
    {
        g.setColour (palette.tracker);
        // Drawn in the tracker colour, 2 px inside the field.
        g.drawText (typedText, fieldColumn (cell, selectedField).reduced (2), juce::Justification::centred, true);
    }
}
} // namespace kest
