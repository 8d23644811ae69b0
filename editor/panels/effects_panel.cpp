// The effects panel's controls: building and binding them, the slot rules that follow an effect's type and
// its SYNC switch, the layout from the skin, and its share of the editor tick (every tick, 33 ms).
#include "editor/panels/effects_panel.h"

#include "dsp/effects/effect_types.h"
#include "editor/look_and_feel.h"
#include "editor/panels/effect_value_texts.h"
#include "editor/parameter_access.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"
#include "processor/state/parameter_ids.h"

#include <cmath>

namespace kest
{
namespace
{
// The slot parameters' field names, in slider order.
constexpr const char* slotFields[KestEffectsPanel::numSlotSliders] = {
    "time", "feedback", "mix", "modRate", "modDepth", "phaserBase", "pan", "crossover1", "crossover2",
    "crossover3", "band1", "band2", "band3", "band4", "preDelay",
};

// The crusher knobs' parameter ids, indexed like crusherKnobs, so knob j binds to crusherIds[j].
constexpr const char* crusherIds[KestEffectsPanel::numCrusherKnobs] = {
    "crusher_mix", "crusher_rateReduction", "crusher_bits", "crusher_character", "crusher_drive",
};

// The equaliser sliders' parameter ids, band 1's frequency, gain and q and then band 2's, indexed
// like eqSliders. resized hides every one of these sliders, but they still keep their attachments.
constexpr const char* eqIds[KestEffectsPanel::numEqSliders] = {
    "eq1_frequency", "eq1_gain", "eq1_q", "eq2_frequency", "eq2_gain", "eq2_q",
};

// Makes a toggle button in the effects colour. With grabsFocus false, a click leaves keyboard
// focus where it was, which is how the lamp-style enable switches are set up.
void setUpSwitch (juce::TextButton& button, const juce::String& caption, bool grabsFocus)
{
    button.setButtonText (caption);
    button.setClickingTogglesState (true);
    if (! grabsFocus)
        button.setMouseClickGrabsKeyboardFocus (false);
    button.setColour (juce::TextButton::buttonOnColourId, ThemePalette::of (button).effects);
}

} // namespace

// The division's name comes from divisionNames. That list is filled in the constructor only when
// the division parameter is an AudioParameterChoice; otherwise it stays empty.
juce::String KestDelayDivisionSlider::getTextFromValue (double value)
{
    return effect_texts::divisionName (divisionNames, value);
}

KestEffectsPanel::KestEffectsPanel (juce::AudioProcessorValueTreeState& parameterTree, const DisplayFeed& displayFeed)
    : parameters (parameterTree), feed (displayFeed)
{
    // Order positions are 1-based in the parameter ids and 0-based in orderValues: p = 0 polls
    // position 1.
    for (int p = 0; p < 4; ++p)
        orderValues[(size_t) p] = PolledParameter (parameters, parameterIds::effectsOrderPosition (p + 1));
    const auto& palette = ThemePalette::of (*this);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto slot = (size_t) i;

        setUpSwitch (enabledButtons[slot], lampButtonText, false);
        addAndMakeVisible (enabledButtons[slot]);
        // Each slot's controls are bound to parameters named by slotId, so slot 0 uses the ids
        // numbered 1.
        enabledAttachments[slot] = makeButtonAttachment (parameters, slotId (i, "enabled"), enabledButtons[slot]);
        syncValues[slot] = PolledParameter (parameters, slotId (i, "sync"));
        typeValues[slot] = PolledParameter (parameters, slotId (i, "type"));

        auto& typeBox = typeBoxes[slot];
        typeBox.setComponentID (noArrowComponentId);
        typeBox.setJustificationType (juce::Justification::centred);
        typeBox.setColour (juce::ComboBox::backgroundColourId, palette.control);
        typeBox.setColour (juce::ComboBox::textColourId, palette.text);
        typeBox.setColour (juce::ComboBox::outlineColourId, palette.effects.withAlpha ((juce::uint8) 0x85));
        // typeBoxChanged reads the box's own selection, not the parameter, because the parameter
        // has not moved yet when the callback runs.
        typeBox.onChange = [this, i] { typeBoxChanged (i); };
        addAndMakeVisible (typeBox);
        typeAttachments[slot] = makeComboBoxAttachment (parameters, slotId (i, "type"), typeBox);

        setUpSwitch (pingButtons[slot], "PING", true);
        addAndMakeVisible (pingButtons[slot]);
        pingAttachments[slot] = makeButtonAttachment (parameters, slotId (i, "pingPong"), pingButtons[slot]);

        setUpSwitch (syncButtons[slot], "SYNC", true);
        // The click is handled from the button's toggle state, for the same reason as the type
        // box.
        syncButtons[slot].onClick = [this, i] { syncButtonClicked (i); };
        addAndMakeVisible (syncButtons[slot]);
        syncAttachments[slot] = makeButtonAttachment (parameters, slotId (i, "sync"), syncButtons[slot]);

        // slotFields[k] names the field of slider k, so slotFields must stay in the order of the
        // SlotSlider enum, or sliders bind to the wrong parameters.
        for (int k = 0; k < numSlotSliders; ++k)
        {
            const auto id = slotId (i, slotFields[k]);
            setUpEffectSlider (effectSliders[slot][(size_t) k], id);
            sliderAttachments[slot][(size_t) k] = makeSliderAttachment (parameters, id, effectSliders[slot][(size_t) k]);
        }

        const auto divisionId = slotId (i, "division");
        // The names are set before the attachment, so the first text the slider shows is a
        // division name.
        if (auto* division = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (divisionId)))
            divisionSliders[slot].divisionNames = division->choices;
        setUpEffectSlider (divisionSliders[slot], divisionId);
        divisionAttachments[slot] = makeSliderAttachment (parameters, divisionId, divisionSliders[slot]);

        // Sync goes first: applySync consults shownType, which reads the stored type while
        // typeCache is still -1. The type pass then lays the slot out through resized.
        updateSyncControls (i);
        updateTypeControls (i);
    }

    setUpSwitch (crusherEnabledButton, lampButtonText, false);
    addAndMakeVisible (crusherEnabledButton);
    crusherEnabledAttachment = makeButtonAttachment (parameters, "crusher_enabled", crusherEnabledButton);

    for (size_t j = 0; j < crusherKnobs.size(); ++j)
    {
        setUpEffectSlider (crusherKnobs[j], crusherIds[j]);
        // This must follow setUpEffectSlider, which sets every slider to the linear style.
        crusherKnobs[j].setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        crusherAttachments[j] = makeSliderAttachment (parameters, crusherIds[j], crusherKnobs[j]);
    }

    setUpSwitch (eqEnabledButton, lampButtonText, false);
    addAndMakeVisible (eqEnabledButton);
    eqEnabledAttachment = makeButtonAttachment (parameters, "eq_enabled", eqEnabledButton);

    for (size_t j = 0; j < eqSliders.size(); ++j)
    {
        setUpEffectSlider (eqSliders[j], eqIds[j]);
        eqAttachments[j] = makeSliderAttachment (parameters, eqIds[j], eqSliders[j]);
    }

    // The master slider is set up by hand rather than through setUpEffectSlider, so its pop-up can
    // have no parent.
    masterSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    masterSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // No parent: the pop-up is a window of its own, so it may reach beyond the panel.
    masterSlider.setPopupDisplayEnabled (true, true, nullptr, 2000);
    masterSlider.setTextValueSuffix (" dB");
    masterSlider.setColour (juce::Slider::rotarySliderOutlineColourId, palette.grid);
    masterSlider.setColour (juce::Slider::rotarySliderFillColourId, palette.effects);
    addAndMakeVisible (masterSlider);
    // The parameter's own text, with the suffix after it.
    masterAttachment = makeSliderAttachment (parameters, "masterLevel", masterSlider);

    setUpSwitch (limitButton, "LIMIT", true);
    // The tooltip text is all the panel says about the limiter; the limiter itself is only a
    // switch here.
    limitButton.setTooltip ("Safety limiter: 7 ms gain attack, 100 ms release, then gentle output soft clipping.");
    addAndMakeVisible (limitButton);
    limitAttachment = makeButtonAttachment (parameters, "limiterEnabled", limitButton);
}

KestEffectsPanel::~KestEffectsPanel()
{
    // A panel closed in the middle of a drag still ends every gesture it opened, or the host would keep the
    // parameters marked as being edited.
    endOrderDrag();
    endGraphDrag();
}

// The layout is borrowed, not owned. nullptr returns every control to the fallback rectangles, and
// resized also forgets the cached background.
void KestEffectsPanel::setSkinLayout (const SkinLayout* layout)
{
    skinLayout = layout;
    resized();
    repaint();
}

void KestEffectsPanel::setUpEffectSlider (juce::Slider& slider, const juce::String& id)
{
    const auto& palette = ThemePalette::of (*this);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Unlike the master slider, these pop-ups are drawn inside the panel.
    slider.setPopupDisplayEnabled (true, true, this, 2000);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, palette.grid);
    slider.setColour (juce::Slider::rotarySliderFillColourId, palette.effects);
    slider.setColour (juce::Slider::trackColourId, palette.grid);
    slider.setColour (juce::Slider::thumbColourId, palette.effects);
    showParameterRange (parameters, id, slider);
    addAndMakeVisible (slider);
}


void KestEffectsPanel::setParameterValue (const juce::String& id, float value) { writePlainValue (parameters, id, value); }

// Slots are 0-based here and 1-based in the ids: slot 1 with field "mix" asks effectSlot (2,
// "mix").
juce::String KestEffectsPanel::slotId (int slot, const juce::String& field)
{
    return parameterIds::effectSlot (slot + 1, field.toStdString());
}

// An unknown id does nothing. Callers pair a start with an end on the same id.
void KestEffectsPanel::setGesture (const juce::String& id, bool starting)
{
    if (auto* parameter = parameters.getParameter (id))
    {
        if (starting)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}

int KestEffectsPanel::slotType (int slot) const
{
    // Out of range shows as the nearest type, not a number as the first.
    const float raw = typeValues[(size_t) slot].plain();
    constexpr int lastType = effectTypeCount - 1;
    // The inner clamp keeps the float inside int range before the cast. The cast truncates toward
    // zero, and the outer clamp picks the nearest type. With four types: 2.7 gives 2, -0.5 gives
    // 0, and 9 is held to 4 and then to 3. NaN gives effectDelay.
    return std::isfinite (raw) ? juce::jlimit (0, lastType, (int) juce::jlimit (-1.0f, (float) effectTypeCount, raw)) : (int) effectDelay;
}

// The parameter tells its attachments before its raw value moves, so a control's callback takes the control's
// own new state; the tick reads the raw values.
void KestEffectsPanel::typeBoxChanged (int slot)
{
    // ComboBox ids start at 1 and 0 means no selection. That makes selected -1, which falls back
    // to the stored type.
    const int selected = typeBoxes[(size_t) slot].getSelectedId() - 1;
    applyType (slot, selected >= 0 && selected < effectTypeCount ? selected : slotType (slot));
}

void KestEffectsPanel::syncButtonClicked (int slot) { applySync (slot, syncButtons[(size_t) slot].getToggleState()); }

void KestEffectsPanel::updateTypeControls (int slot) { applyType (slot, slotType (slot)); }

// The sync parameter counts as on from 0.5 up.
void KestEffectsPanel::updateSyncControls (int slot) { applySync (slot, syncValues[(size_t) slot].plain() >= 0.5f); }

// typeCache is written first, so shownType already returns the new type when resized lays the slot
// out.
void KestEffectsPanel::applyType (int slot, int type)
{
    auto& sliders = effectSliders[(size_t) slot];
    typeCache[(size_t) slot] = type;

    // Each field's slider shows the type's text and tooltip for it; the mix slider keeps the parameter's own text,
    // whatever the type.
    const auto& row = effectTypeTable[type];
    for (int field = 0; field < slotFieldCount; ++field)
    {
        if (field == slotMix)
            continue;
        auto& slider = sliders[(size_t) fieldSliders[field]];
        const auto& meaning = row.fields[field];
        // The function is cleared first, so a field the new type gives no text drops the previous
        // type's text.
        slider.textFromValueFunction = nullptr;
        if (meaning.text != nullptr)
            slider.textFromValueFunction = [text = meaning.text] (double value) { return juce::String (text (value)); };
        slider.setTooltip (meaning.tooltip != nullptr ? juce::String (meaning.tooltip) : juce::String());
    }

    // layoutEffectSlot (through resized) shows exactly the controls this type uses.
    resized();
    repaint();
}

// Only visibility changes here, with no layout pass. The division slider already sits where
// layoutEffectSlot put it, in the time slider's place unless the skin moves it.
void KestEffectsPanel::applySync (int slot, bool synced)
{
    syncCache[(size_t) slot] = synced;
    const bool showsDivision = effectTypeTable[shownType (slot)].readsSync && synced;
    effectSliders[(size_t) slot][timeSlider].setVisible (! showsDivision);
    divisionSliders[(size_t) slot].setVisible (showsDivision);
}

// typeCache holds -1 until the first applyType, and then the stored type is used.
int KestEffectsPanel::shownType (int slot) const
{
    const int type = typeCache[(size_t) slot];
    return type < 0 ? slotType (slot) : type;
}

juce::Rectangle<int> KestEffectsPanel::controlBounds (const juce::String& id, juce::Rectangle<int> fallback) const
{
    return skinLayout != nullptr ? skinLayout->getControlBounds (id, fallback) : fallback;
}

KestEffectsPanel::SectionAreas KestEffectsPanel::sectionAreas() const
{
    const int width = getWidth();
    // Sections start 32 px down and stop 13 px above the bottom. For a height of 245, slotHeight
    // is 200, the crusher is 97 high at y 32, the equaliser starts at y 134 and is 98 high, and
    // both together with the 5 px gap fill the 200.
    const int slotHeight = juce::jmax (0, getHeight() - 45);
    const int crushHeight = juce::jmax (0, (slotHeight - 5) / 2);
    const int eqTop = 32 + (slotHeight + 5) / 2;
    return {
        controlBounds ("effects.delay1", { 7, 32, 262, slotHeight }),
        controlBounds ("effects.delay2", { 275, 32, 262, slotHeight }),
        controlBounds ("effects.crush", { 543, 32, 212, crushHeight }),
        controlBounds ("effects.eq", { 543, eqTop, 212, juce::jmax (0, slotHeight - (slotHeight + 5) / 2) }),
        controlBounds ("effects.output", { 761, 32, juce::jmax (0, width - 768), slotHeight }),
    };
}

void KestEffectsPanel::resized()
{
    stillParts.forget(); // the layout moved: the background is painted again at the next paint
    const auto areas = sectionAreas();
    layoutEffectSlot (0, areas.effect1);
    layoutEffectSlot (1, areas.effect2);

    const auto crush = areas.crush;
    crusherEnabledButton.setBounds (controlBounds ("effects.crush.enabled", { crush.getX() + 48, crush.getY() + 1, 34, 13 }));
    // Five knobs share the crusher's width less 10 px. A width of 212 gives a step of 40, so the
    // knobs start 5, 45, 85, 125 and 165 px in and each is 37 wide.
    const int knobStep = (crush.getWidth() - 10) / 5;
    const int knobTop = juce::jmax (16, crush.getHeight() / 4);
    for (int j = 0; j < numCrusherKnobs; ++j)
        crusherKnobs[(size_t) j].setBounds (crush.getX() + 5 + j * knobStep, crush.getY() + knobTop, juce::jmax (0, knobStep - 3),
                                            juce::jmax (15, crush.getHeight() - 14 - knobTop));

    const auto eq = areas.eq;
    eqEnabledButton.setBounds (controlBounds ("effects.eq.enabled", { eq.getX() + 24, eq.getY() + 1, 34, 13 }));
    for (auto& slider : eqSliders)
        slider.setVisible (false);
    eqGraphArea = juce::Rectangle<int> (eq.getX() + 5, eq.getY() + 19, juce::jmax (0, eq.getWidth() - 10),
                                        juce::jmax (0, eq.getHeight() - 27)).toFloat();

    const auto out = areas.output;
    orderArea = controlBounds ("effects.order", { out.getX() + 6, out.getY() + 22, juce::jmax (0, juce::jmin (220, out.getWidth() - 12)), 18 })
                    .toFloat();
    // Four chips with three 7 px gaps fill the strip. A width of 220 gives chips 49.75 wide at
    // offsets 0, 56.75, 113.5 and 170.25, the last one ending at 220. Below 18 px the chips stop
    // shrinking and run past the strip.
    const float chipWidth = juce::jmax (18.0f, (orderArea.getWidth() - 21.0f) * 0.25f);
    for (int p = 0; p < 4; ++p)
        orderChipAreas[(size_t) p] = { orderArea.getX() + (float) p * (chipWidth + 7.0f), orderArea.getY(), chipWidth,
                                       orderArea.getHeight() };

    masterSlider.setBounds (controlBounds ("effects.master", { out.getX() + 6, out.getY() + 54, juce::jmax (0, out.getWidth() - 12), 14 }));
    meterArea = controlBounds ("effects.meter", { out.getX() + 6, out.getY() + 72, juce::jmax (0, out.getWidth() - 12), 10 }).toFloat();
    limitButton.setBounds (controlBounds ("effects.limiter", { out.getX() + out.getWidth() - 48, out.getY() + 36, 42, 13 }));
}

// The skin describes only slot 1, plus the "enabled" entry under its old delay1 name.
juce::Rectangle<int> KestEffectsPanel::effectControlRect (int slot, juce::Rectangle<int> area, const juce::String& name,
                                                         juce::Rectangle<int> fallback) const
{
    // Both slots read slot 1's entries: slot 2 repeats slot 1's arrangement relative to its own area.
    const juce::String id = name == "enabled" ? juce::String ("effects.delay1.enabled") : "effects.effect1." + name;
    if (slot == 0)
        return controlBounds (id, fallback);
    // With slot 1 at x 7 and slot 2 at x 275, the shift is -268. Slot 2's fallback is moved into
    // slot 1's frame, looked up, and moved back by +268. With no skin entry, the fallback comes
    // back unchanged.
    const auto shift = sectionAreas().effect1.getPosition() - area.getPosition();
    return controlBounds (id, fallback + shift) - shift;
}

void KestEffectsPanel::layoutEffectSlot (int slot, juce::Rectangle<int> area)
{
    auto& sliders = effectSliders[(size_t) slot];
    const auto& row = effectTypeTable[shownType (slot)];
    // A type that does not read sync shows the time slider whatever the stored SYNC switch says.
    const bool synced = row.readsSync && syncCache[(size_t) slot];
    // A field's control shows where the type reads the field.
    const auto reads = [&row] (SlotField field) { return row.fields[field].caption != nullptr; };
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // An area 262 wide gives thirds of 83 and quarters of 62. A height of 200 gives a first row 40
    // px down and rows 40 high.
    const int third = (w - 12) / 3, quarter = (w - 12) / 4;
    const int rowY = y + juce::jmax (18, h / 5), rowH = juce::jmax (13, h / 5);

    struct Placement
    {
        juce::Component* control;
        const char* name;
        juce::Rectangle<int> fallback;
        bool visible;
    };
    // preDelay shares modRate's fallback rectangle, and the type table's captions decide which of
    // the two shows.
    const Placement placements[] = {
        { &enabledButtons[(size_t) slot], "enabled", { x + w - 40, y + 1, 34, 13 }, true },
        { &typeBoxes[(size_t) slot], "type", { x + 56, y + 1, 72, 15 }, true },
        { &sliders[timeSlider], "time", { x + 6, rowY, third - 4, rowH - 2 }, reads (slotTime) && ! synced },
        { &syncButtons[(size_t) slot], "sync", { x + 136, y + 1, 42, 13 }, row.readsSync },
        { &sliders[feedbackSlider], "feedback", { x + 6 + third, rowY, third - 4, rowH - 2 }, reads (slotFeedback) },
        { &sliders[mixSlider], "mix", { x + 6 + 2 * third, rowY, third - 4, rowH - 2 }, reads (slotMix) },
        { &sliders[modRateSlider], "modRate", { x + 6, rowY + rowH, quarter - 4, rowH - 2 }, reads (slotModRate) },
        { &sliders[modDepthSlider], "modDepth", { x + 6 + quarter, rowY + rowH, quarter - 4, rowH - 2 }, reads (slotModDepth) },
        { &sliders[phaserBaseSlider], "phaserBase", { x + 6 + 2 * quarter, rowY + rowH, quarter - 4, rowH - 2 }, reads (slotPhaserBase) },
        { &sliders[panSlider], "pan", { x + 6 + 3 * quarter, rowY + rowH, quarter - 4, rowH - 2 }, reads (slotPan) },
        { &sliders[preDelaySlider], "preDelay", { x + 6, rowY + rowH, quarter - 4, rowH - 2 }, reads (slotPreDelay) },
        { &pingButtons[(size_t) slot], "pingPong", { x + 2 * quarter + 6, rowY + rowH + 2, quarter - 4, rowH - 6 }, row.readsPingPong },
    };
    // Every placement sets both bounds and visibility, so a type change hides the controls the old
    // type used.
    for (const auto& placement : placements)
    {
        placement.control->setBounds (effectControlRect (slot, area, placement.name, placement.fallback));
        placement.control->setVisible (placement.visible);
    }
    // The synced delay's division takes the time slider's place unless the skin puts it elsewhere.
    auto& division = divisionSliders[(size_t) slot];
    division.setBounds (effectControlRect (slot, area, "division", sliders[timeSlider].getBounds()));
    division.setVisible (synced);

    // The crossover and band sliders are never shown; they keep their attachments, and the band
    // graph takes the space below the two rows.
    for (int k = crossover1Slider; k <= band4Slider; ++k)
        sliders[(size_t) k].setVisible (false);

    // For the 262 by 200 example, the graph starts 124 px down and is 73 high, and it never gets
    // shorter than 12.
    bandGraphAreas[(size_t) slot] = juce::Rectangle<int> (x + 6, rowY + 2 * rowH + 4, juce::jmax (0, w - 12),
                                                          juce::jmax (12, y + h - 7 - rowY - 2 * rowH)).toFloat();
}

void KestEffectsPanel::tick()
{
    const auto& peaks = feed.outputMonitor().peakLevels;
    // Only the meter's rectangle is repainted, and only when meterShown reports that the two
    // channel peaks differ from those last shown.
    if (meterShown.changed ({ peaks[0].load (std::memory_order_relaxed), peaks[1].load (std::memory_order_relaxed) }))
        repaint (meterArea.getSmallestIntegerContainer());

    bool changed = false;
    for (int i = 0; i < numSlots; ++i)
    {
        // The cache was already updated by the panel's own clicks, so this catches only changes
        // made elsewhere, such as by the host or an automation.
        if ((syncValues[(size_t) i].plain() >= 0.5f) != syncCache[(size_t) i])
        {
            updateSyncControls (i);
            changed = true;
        }
        if (slotType (i) != typeCache[(size_t) i])
        {
            updateTypeControls (i);
            changed = true;
        }
    }

    // A copy, so a change made by readEffectsOrder can be noticed below.
    const auto orderBefore = effectOrder;
    // While a chip is being dragged, the stored order is not read back, so the strip keeps the
    // order the drag shows.
    if (draggedOrderUnit < 0)
        readEffectsOrder();

    // During an order drag the whole panel is repainted on every tick, so the dragged chip follows
    // the mouse.
    if (changed || effectOrder != orderBefore || draggedOrderUnit >= 0)
        repaint();
}
} // namespace kest
