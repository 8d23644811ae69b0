/*
 * Shows one of four LFOs at a time in one set of controls, and each control writes the selected
 * LFO's parameter directly through setLfoParameter. refreshFromParameters reads that LFO back into
 * the controls. It sets the `refreshing` flag while it does so, and the change callbacks check
 * that flag so they write nothing back. The rate slider runs in two modes: Hz over the rate
 * parameter's range, or an index over every tempo division and its triplet. In the synced mode a
 * click on the rate readout opens a menu, and its answer arrives later through divisionMenuChosen.
 * resized places everything from the skin layout or from fallback rectangles, and
 * paintOverChildren draws the captions and readout boxes over the sliders.
 */
#include "editor/panels/lfo_panel.h"

#include "editor/look_and_feel.h"
#include "editor/parameter_access.h"
#include "editor/parameter_attachments.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/parameter_layout.h"

#include "dsp/lfo.h"
#include "processor/state/parameter_ids.h"

namespace kest
{
namespace
{
// Every LFO has the same choices; the first one's stand for all.
ChoiceTexts divisionTexts() noexcept
{
    // Read once, on the first call, and kept from then on.
    static const ChoiceTexts texts = findParameterSpec ("lfo1_division")->choices;
    return texts;
}

// In tempo-division mode the rate slider runs over every division, each straight and then as a triplet.
int lastDivisionValue() noexcept { return 2 * divisionTexts().count - 1; }

int divisionValueOf (double value) { return juce::jlimit (0, lastDivisionValue(), juce::roundToInt (std::isfinite (value) ? value : 0.0)); }

// Indexed by the rate mode (0 Hz, 1 division) in setRateMode, so the mode must be 0 or 1 there.
const char* const rateModeTooltips[2] { "LFO rate in Hz", "LFO tempo division; click the readout for choices" };
} // namespace

juce::String lfoRateText (double value, bool tempoDivision)
{
    if (tempoDivision)
    {
        const int i = divisionValueOf (value);
        // Even indices are straight and odd ones are triplets. A value of 5 gives division 2's
        // text followed by "T".
        return juce::String (divisionTexts()[i / 2]) + (i % 2 == 1 ? "T" : "");
    }
    // 0.25 shows as "0.25 Hz" and 2.5 as "2.5 Hz".
    return juce::String (value, value < 1.0 ? 2 : 1) + " Hz";
}

juce::String lfoSmoothingText (double seconds)
{
    // 0.05 s shows as "50.0 ms", 0.25 s as "250 ms", and 1.5 s as "1.50 s".
    if (seconds < 1.0)
        return juce::String (seconds * 1000.0, seconds < 0.1 ? 1 : 0) + " ms";
    return juce::String (seconds, 2) + " s";
}

KestLfoPanel::KestLfoPanel (juce::AudioProcessorValueTreeState& p, const DisplayFeed& f) : parameters (p), feed (f)
{
    addControls();
    // Needs the controls built first. shownParametersOf starts at -1, so this first load also sets
    // every range and choice list.
    refreshFromParameters();
}

KestLfoPanel::~KestLfoPanel() = default;

void KestLfoPanel::addControls()
{
    for (int i = 0; i < 4; ++i)
    {
        auto& button = selectorButtons[(size_t) i];
        button.setButtonText (juce::String (i + 1));
        // Selectors never toggle themselves: loadControls lights only the selected one.
        button.setClickingTogglesState (false);
        button.onClick = [this, i] { selectLfo (i); };
        addAndMakeVisible (button);
    }

    waveformBox.setComponentID (noArrowComponentId);
    waveformBox.onChange = [this]
    {
        // A selected index of -1 means nothing is chosen, and nothing is written then.
        if (! refreshing && waveformBox.getSelectedItemIndex() >= 0)
            setLfoParameter ("waveform", (float) waveformBox.getSelectedItemIndex());
    };
    addAndMakeVisible (waveformBox);

    for (auto* button : { &syncButton, &freeButton, &arpButton })
    {
        button->setClickingTogglesState (true);
        addAndMakeVisible (*button);
    }
    syncButton.onClick = [this]
    {
        setLfoParameter ("sync", syncButton.getToggleState() ? 1.0f : 0.0f);
        // Refreshing straight away lets loadControls switch the rate slider's mode and value to
        // match the new SYNC state.
        refreshFromParameters();
    };
    // FREE and ARP exclude each other; the other button shows its cleared state at the next refresh.
    freeButton.onClick = [this]
    {
        const bool on = freeButton.getToggleState();
        setLfoParameter ("freeRun", on ? 1.0f : 0.0f);
        if (on)
            setLfoParameter ("arpReset", 0.0f);
    };
    arpButton.onClick = [this]
    {
        const bool on = arpButton.getToggleState();
        setLfoParameter ("arpReset", on ? 1.0f : 0.0f);
        if (on)
            setLfoParameter ("freeRun", 0.0f);
    };

    for (auto* slider : { &rateSlider, &shapeSlider, &riseSlider, &fallSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        // Shows the value popup while dragging, parented to this panel, and hides it 2000 ms after
        // the drag ends.
        slider->setPopupDisplayEnabled (true, true, this, 2000);
        slider->setNumDecimalPlacesToDisplay (1);
        addAndMakeVisible (*slider);
    }
    // Reads rateSyncMode on every call, so both the popup and the painted readout follow the
    // current mode.
    rateSlider.textFromValueFunction = [this] (double value) { return lfoRateText (value, rateSyncMode == 1); };
    // rateChanged checks `refreshing` itself.
    rateSlider.onValueChange = [this] { rateChanged(); };
    shapeSlider.onValueChange = [this] { if (! refreshing) setLfoParameter ("shape", (float) shapeSlider.getValue()); };

    const std::pair<juce::Slider*, const char*> smoothing[] {
        { &riseSlider, "RISE smooths upward LFO changes over this time" },
        { &fallSlider, "FALL smooths downward LFO changes over this time" },
    };
    for (const auto& [slider, tooltip] : smoothing)
    {
        slider->textFromValueFunction = [] (double value) { return lfoSmoothingText (value); };
        slider->setTooltip (tooltip);
    }
    riseSlider.onValueChange = [this] { if (! refreshing) setLfoParameter ("attack", (float) riseSlider.getValue()); };
    fallSlider.onValueChange = [this] { if (! refreshing) setLfoParameter ("release", (float) fallSlider.getValue()); };

    for (int k = 0; k < 16; ++k)
    {
        auto& slider = stepSliders[(size_t) k];
        slider.setSliderStyle (juce::Slider::LinearBarVertical);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        // The graph draws the steps and the panel takes the clicks: the sliders only carry tooltip and value.
        slider.setInterceptsMouseClicks (false, false);
        slider.setTooltip ("Drag across the STEP scope to draw values");
        slider.setAlpha (0.0f);
        slider.onValueChange = [this, k]
        {
            if (! refreshing)
                setLfoParameter ("step" + juce::String (k + 1), (float) stepSliders[(size_t) k].getValue());
        };
        addAndMakeVisible (slider);
    }
}

void KestLfoPanel::setSkinLayout (const SkinLayout* layout)
{
    skinLayout = layout;
    // Lays the controls out again at once. A null layout brings back the fallback rectangles.
    resized();
    repaint();
}

// ---- Parameters ----

juce::String KestLfoPanel::lfoParameterId (const juce::String& field) const
{
    // selectedLfo counts from 0 and parameter ids count from 1, so selectedLfo 2 writes LFO 3's
    // parameters.
    return parameterIds::lfo (selectedLfo + 1, field.toStdString());
}

void KestLfoPanel::setLfoParameter (const juce::String& field, float plainValue)
{
    writePlainValue (parameters, lfoParameterId (field), plainValue);
}

int KestLfoPanel::waveform() const
{
    // Clamped into the combo box's item range, and to 0 when the box is empty.
    return juce::jlimit (0, juce::jmax (0, waveformBox.getNumItems() - 1), truncatedPlainValue (lfoValue (waveformField)));
}

void KestLfoPanel::selectLfo (int index)
{
    selectedLfo = juce::jlimit (0, 3, index);
    // Drops the random steps and any running fade, so the graph does not fade from the previous
    // LFO's steps. A start of -1 means no fade is running.
    randomStepsValid = false;
    randomFadeStartMs = -1.0;
    refreshFromParameters();
}

void KestLfoPanel::setRateMode (int mode)
{
    rateSyncMode = mode;
    if (mode == 1)
    {
        // The division and its triplet switch, as one slider over both.
        forgetBoundParameter (rateSlider);
        // The slider then runs from 0 to the last division index in steps of 1.
        rateSlider.setNormalisableRange ({ 0.0, (double) lastDivisionValue(), 1.0 });
    }
    else
        showParameterRange (parameters, lfoParameterId ("rate"), rateSlider);
    rateSlider.setTooltip (rateModeTooltips[mode]);
}

void KestLfoPanel::rateChanged()
{
    if (refreshing)
        return;
    if (rateSyncMode == 1)
    {
        // A slider value of 5 writes division 2 and triplet 1.
        const int i = divisionValueOf (rateSlider.getValue());
        setLfoParameter ("division", (float) (i / 2));
        setLfoParameter ("triplet", (float) (i % 2));
    }
    else
        setLfoParameter ("rate", (float) rateSlider.getValue());
}

void KestLfoPanel::refreshFromParameters()
{
    // loadControls never repaints, so the repaint is done here.
    loadControls();
    repaint();
}

// The controls show the selected LFO's parameters: their ranges and choices come from those parameters.
void KestLfoPanel::showSelectedParameters()
{
    showParameterChoices (parameters, lfoParameterId ("waveform"), waveformBox);
    showParameterRange (parameters, lfoParameterId ("shape"), shapeSlider);
    showParameterRange (parameters, lfoParameterId ("attack"), riseSlider);
    showParameterRange (parameters, lfoParameterId ("release"), fallSlider);
    for (int k = 0; k < 16; ++k)
        showParameterRange (parameters, lfoParameterId ("step" + juce::String (k + 1)), stepSliders[(size_t) k]);
    // Before the first load the mode is -1, and loadControls sets it. After a change of LFO this
    // applies the new LFO's rate range again.
    if (rateSyncMode >= 0)
        setRateMode (rateSyncMode);
}

void KestLfoPanel::loadControls()
{
    // The flag is reset when the function returns, early or not. While it is set, the control
    // callbacks write no parameter.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    // Ranges and choices are reloaded only when the selection changes, not on every refresh.
    if (shownParametersOf != selectedLfo)
    {
        shownParametersOf = selectedLfo;
        showSelectedParameters();
    }
    // A switch parameter counts as on from 0.5 upwards.
    const auto on = [this] (LfoField field) { return lfoValue (field) >= 0.5f; };
    const auto finite = [] (float value) { return std::isfinite (value) ? value : 0.0f; };

    for (int i = 0; i < 4; ++i)
        selectorButtons[(size_t) i].setToggleState (i == selectedLfo, juce::dontSendNotification);
    const int shownWaveform = waveform();
    waveformBox.setSelectedItemIndex (shownWaveform, juce::dontSendNotification);
    syncButton.setToggleState (on (syncField), juce::dontSendNotification);
    freeButton.setToggleState (on (freeRunField), juce::dontSendNotification);
    arpButton.setToggleState (on (arpResetField), juce::dontSendNotification);

    // The mode follows the SYNC state that was just loaded.
    const int mode = syncButton.getToggleState() ? 1 : 0;
    if (mode != rateSyncMode)
        setRateMode (mode);
    if (mode == 1)
    {
        // Division 3 with the triplet switch on gives a slider value of 3 × 2 + 1 = 7.
        const int division = juce::jlimit (0, 7, truncatedPlainValue (lfoValue (divisionField)));
        rateSlider.setValue (division * 2 + (on (tripletField) ? 1 : 0), juce::dontSendNotification);
    }
    else
        rateSlider.setValue (finite (lfoValue (rateField)), juce::dontSendNotification);
    // The readout reads the slider's text, which follows the mode even when the value stays.
    rateSlider.updateText();

    shapeSlider.setValue (finite (lfoValue (shapeField)), juce::dontSendNotification);
    riseSlider.setValue (finite (lfoValue (riseField)), juce::dontSendNotification);
    fallSlider.setValue (finite (lfoValue (fallField)), juce::dontSendNotification);
    for (int k = 0; k < 16; ++k)
    {
        stepSliders[(size_t) k].setValue (finite (lfoValue (firstStepField + k)), juce::dontSendNotification);
        // Step sliders show only with the steps waveform, so their tooltips appear only then.
        stepSliders[(size_t) k].setVisible (shownWaveform == lfoSteps);
    }
}

// ---- The division menu ----

juce::Rectangle<int> KestLfoPanel::getRateReadoutBounds() const
{
    const auto slider = rateSlider.getBounds();
    // The same box that paintOverChildren draws: 1 px in from each side of the slider, 2 px below
    // it and 17 px tall.
    return { slider.getX() + 1, slider.getBottom() + 2, juce::jmax (0, slider.getWidth() - 2), 17 };
}

void KestLfoPanel::showDivisionMenu()
{
    juce::PopupMenu menu;
    const int current = juce::roundToInt (rateSlider.getValue());
    for (int i = 0; i <= lastDivisionValue(); ++i)
        menu.addItem (i + 1, lfoRateText (i, true), true, i == current);
    const auto target = localAreaToGlobal (getRateReadoutBounds());
    // The callback runs later. It carries a SafePointer and the LFO selected at the time of the
    // click, so divisionMenuChosen can drop an answer that no longer applies.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (target),
                        [panel = juce::Component::SafePointer<KestLfoPanel> (this), lfo = selectedLfo] (int result)
                        { divisionMenuChosen (panel, lfo, result); });
}

void KestLfoPanel::divisionMenuChosen (juce::Component::SafePointer<KestLfoPanel> panel, int lfoAtClick, int result)
{
    if (result <= 0 || panel == nullptr || panel->selectedLfo != lfoAtClick)
        return;
    // The synchronous notification calls rateChanged, which writes both the division and the
    // triplet parameters.
    panel->rateSlider.setValue (result - 1, juce::sendNotificationSync);
    panel->repaint();
}

void KestLfoPanel::mouseDown (const juce::MouseEvent& event)
{
    // The readout opens the menu only in the synced mode. In the Hz mode the click falls through.
    if (rateSyncMode == 1 && getRateReadoutBounds().contains (event.getPosition()))
    {
        showDivisionMenu();
        return;
    }
    if (waveform() == lfoSteps && getGraphBounds().contains (event.position))
    {
        drawingSteps = true;
        lastDrawPosition = event.position;
        // The first point is drawn at once, so a click without a drag also sets a step.
        drawStepsTo (event.position);
    }
}

// ---- Layout ----

void KestLfoPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto lookup = [this] (const char* id, juce::Rectangle<int> fallback)
    { return skinLayout != nullptr ? skinLayout->getControlBounds (id, fallback) : fallback; };

    // Header: left to right the selectors and the waveform box, then from the right end FREE, ARP and SYNC; each
    // takes what is left of its width, so on a narrow header the last ones shrink first.
    const auto header = lookup ("lfo.header", { 10, 10, juce::jmax (0, w - 20), 22 });
    int remaining = header.getWidth();
    // Gives each part what it asks for, or whatever width is left. In a header 100 wide, the
    // selectors take 24 + 4 + 24 + 4 + 24 + 4 = 84, the fourth selector gets 16, and everything
    // after it gets width 0.
    const auto take = [&remaining] (int wanted)
    {
        const int width = juce::jmin (remaining, wanted);
        remaining -= width;
        return width;
    };
    int left = header.getX();
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            left += take (4);
        const int width = take (24);
        selectorButtons[(size_t) i].setBounds (left, header.getY(), width, header.getHeight());
        left += width;
    }
    left += take (8);
    waveformBox.setBounds (left, header.getY(), take (70), header.getHeight());

    int right = header.getRight();
    // Placed from the right end leftwards, so SYNC ends up leftmost of the three.
    for (auto* button : { &freeButton, &arpButton, &syncButton })
    {
        if (button != &freeButton)
            right -= take (4);
        const int width = take (button == &arpButton ? 48 : 58);
        right -= width;
        button->setBounds (right, header.getY(), width, header.getHeight());
    }

    // u is the height below 42 px. The row is at most 60 tall and its bottom sits at 32 + u, which
    // is 10 px above the panel's bottom whenever the panel is at least 42 tall.
    const int u = juce::jmax (0, h - 42), rowHeight = juce::jmin (u, 60);
    const auto row = lookup ("lfo.controls", { 10, 32 + u - rowHeight, juce::jmax (0, w - 20), rowHeight });
    const int rw = row.getWidth();
    // Rate takes a quarter, shape a third of the rest, rise half of what is then left, fall the remainder.
    int cellWidths[4] {};
    int rest = rw;
    for (int c = 0; c < 4; ++c)
    {
        const int divisor[] { 4, 3, 2, 1 };
        // With rw = 403 the cells are 100, 101, 101 and 101: rounding leftovers go to the later
        // cells.
        cellWidths[c] = c == 0 ? juce::jmin (rw, rw / 4) : rest / divisor[c];
        rest -= cellWidths[c];
    }
    int cellLeft = row.getX();
    juce::Slider* const rowSliders[4] { &rateSlider, &shapeSlider, &riseSlider, &fallSlider };
    for (int c = 0; c < 4; ++c)
    {
        // The 13 px above each slider leaves room for its caption, and the slider itself is 16
        // tall.
        rowSliders[c]->setBounds (cellLeft + 2, row.getY() + 13, juce::jmax (0, cellWidths[c] - 4), 16);
        cellLeft += cellWidths[c];
    }

    const auto graph = getGraphBounds().toNearestInt();
    int columnLeft = graph.getX(), columnsLeft = graph.getWidth();
    for (auto& slider : stepSliders)
    {
        // Each column is a sixteenth of the graph, rounded down. In a graph 170 wide the columns
        // are 10 px each and the last 10 px stay empty.
        const int width = juce::jmin (columnsLeft, graph.getWidth() / 16);
        slider.setBounds (columnLeft + 1, graph.getY(), juce::jmax (0, width - 2), juce::jmax (0, graph.getHeight()));
        columnLeft += width;
        columnsLeft -= width;
    }
}

juce::Rectangle<float> KestLfoPanel::getGraphBounds() const
{
    // The fallback graph fills the panel with 10 px side margins, between the header and the
    // control row.
    const juce::Rectangle<int> fallback { 10, 38, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 112) };
    return (skinLayout != nullptr ? skinLayout->getControlBounds ("lfo.graph", fallback) : fallback).toFloat();
}

// ---- Captions and readouts ----

void KestLfoPanel::paintOverChildren (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    const std::pair<juce::Slider*, const char*> readouts[] {
        { &rateSlider, "RATE" }, { &shapeSlider, "SHAPE" }, { &riseSlider, "RISE" }, { &fallSlider, "FALL" },
    };
    // A light theme uses the screen background. A dark theme darkens the panel background to 80 %
    // in each channel and keeps its alpha.
    const auto boxColour = palette.isLight ? palette.screenBackground
                                           : juce::Colour ((juce::uint8) (palette.background.getRed() * 0.8f),
                                                           (juce::uint8) (palette.background.getGreen() * 0.8f),
                                                           (juce::uint8) (palette.background.getBlue() * 0.8f),
                                                           palette.background.getAlpha());
    // Shrinks each channel's distance to 255 by the factor 0.862069, so a channel of 100 becomes
    // 255 − 155 × 0.862069, about 121.
    const auto brighten = [] (juce::uint8 c) { return (juce::uint8) (255.0f - (255.0f - (float) c) * 0.862069f); };
    const auto& accent = palette.modulation;
    const auto textColour = palette.isLight ? accent
                                            : juce::Colour (brighten (accent.getRed()), brighten (accent.getGreen()),
                                                            brighten (accent.getBlue()), accent.getAlpha());

    const juce::Font captionFont (9.0f), readoutFont (11.0f, juce::Font::bold);
    for (const auto& [slider, caption] : readouts)
    {
        const auto b = slider->getBounds();
        // Most repaints are the graph's: the readouts around the knobs are left as they are.
        if (! g.clipRegionIntersects (b.withTop (b.getY() - 12).withBottom (b.getBottom() + 20)))
            continue;
        g.setColour (palette.mutedText);
        g.setFont (captionFont);
        // The caption sits 12 px above the slider and is 10 px tall.
        g.drawText (caption, b.getX(), b.getY() - 12, b.getWidth(), 10, juce::Justification::centred, true);

        // Matches getRateReadoutBounds, so the rate readout's click area is exactly the box drawn
        // here.
        const juce::Rectangle<float> box { (float) b.getX() + 1.0f, (float) b.getBottom() + 2.0f, (float) juce::jmax (0, b.getWidth() - 2), 17.0f };
        g.setColour (boxColour);
        g.fillRoundedRectangle (box, 2.5f);
        g.setColour (accent.withAlpha ((juce::uint8) 0x12));
        g.fillRoundedRectangle ({ (float) b.getX() + 2.0f, (float) b.getBottom() + 3.0f, (float) juce::jmax (0, b.getWidth() - 4), 15.0f }, 1.5f);
        g.setColour (accent.withAlpha ((juce::uint8) 0x6b));
        g.drawRoundedRectangle (box, 2.5f, 0.8f);

        // Shape shows its raw value to one decimal. The other sliders use their
        // textFromValueFunction, so rate follows its mode.
        const auto text = slider == &shapeSlider ? juce::String (slider->getValue(), 1) : slider->getTextFromValue (slider->getValue());
        g.setFont (readoutFont);
        g.setColour (accent.withAlpha ((juce::uint8) 0x29));
        // A faint copy drawn 0.6 px lower, before the main text is drawn on top of it.
        g.drawText (text, box.translated (0.0f, 0.6f), juce::Justification::centred, true);
        g.setColour (textColour);
        g.drawText (text, box, juce::Justification::centred, true);
    }
}
} // namespace kest
