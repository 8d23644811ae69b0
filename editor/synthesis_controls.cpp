/*
 * Builds, binds, lays out and keeps current the editor's synthesis controls: four oscillators, two
 * filters with their series switch, the amplifier envelope, and the voice mode with glide. The
 * constructor caches raw parameter pointers. build creates each control, adds it to the editor and
 * attaches it to its parameter. place positions the controls from a SynthesisLayout. Most controls
 * follow their parameters through attachments kept in vectors. The filter-mode boxes and the
 * POLY/MONO buttons instead write through handlers, and the sync methods refresh them from the
 * cached pointers.
 */
#include "editor/synthesis_controls.h"

#include "editor/look_and_feel.h"
#include "editor/parameter_access.h"
#include "editor/theme_palette.h"
#include "processor/state/parameter_ids.h"

#include "dsp/wavetable.h"

#include <cmath>

namespace kest
{
namespace
{
// How long a knob's value pop-up stays up, in milliseconds, once it is shown.
constexpr int valuePopupMilliseconds = 2000;

// Knobs show their value in a pop-up inside the editor while dragged or hovered, never in a text box.
void useValuePopup (juce::Slider& slider, juce::Component* popupParent)
{
    // This replaces any text box an earlier setUpKnob call put below the slider, so callers run
    // this after setUpKnob for the pop-up to win.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setPopupDisplayEnabled (true, true, popupParent, valuePopupMilliseconds);
}

// A parameter id that was not found leaves a null pointer, which reads as 0. The load is relaxed
// because only the latest value is needed.
float rawValue (const std::atomic<float>* value) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

// The controls count their oscillators and filters from 0.
juce::String oscillatorId (int index, const char* field) { return parameterIds::oscillator (index + 1, field); }
// For example, filterId (0, "mode") asks parameterIds::filter for filter 1's "mode".
juce::String filterId (int index, const char* field) { return parameterIds::filter (index + 1, field); }
} // namespace

// The value's whole part picks the shape, and the next shape is added while the value sits more
// than 0.01 past it. For example, 1.5 gives "NOTCH", the joining text, then "LOW"; 1.005 gives
// "NOTCH"; 3.999 gives "BELL" to "HIGH"; 4.0 gives "HIGH".
juce::String spectralMorphText (double value)
{
    static const char* const names[] { "FLAT", "NOTCH", "LOW", "BELL", "HIGH" };
    // NaN and infinities read as the first shape.
    if (! std::isfinite (value))
        return names[0];
    // The clamp keeps the later int cast in range for huge inputs.
    const double whole = std::trunc (juce::jlimit (-1.0e6, 1.0e6, value));
    // Negative values land on index 0 with next 1. Because value minus 0 is then below 0.01, they
    // read as plain "FLAT".
    const int index = whole < 0.0 ? 0 : juce::jmin ((int) whole, 4);
    const int next = whole < 0.0 ? 1 : juce::jmin (index + 1, 4);
    // Only index 4 (the last shape) has no next shape, so it is shown alone.
    if (index == next)
        return names[4];
    if (value - index > 0.01)
        return juce::String (names[index]) + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + names[next];
    return names[index];
}

// The knob takes its fill from the parent's palette, so the parent's LookAndFeel must already be
// set for the colour to follow the theme.
void setUpKnob (juce::Component& parent, juce::Slider& slider, const juce::String& suffix)
{
    const auto& palette = ThemePalette::of (parent);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 68, 18);
    slider.setTextValueSuffix (suffix);
    slider.setColour (juce::Slider::rotarySliderFillColourId, palette.synthesis);
    slider.setColour (juce::Slider::textBoxTextColourId, palette.text);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    parent.addAndMakeVisible (slider);
}

void setUpWaveformBox (juce::Component& parent, juce::ComboBox& box)
{
    const auto& palette = ThemePalette::of (parent);
    box.setComponentID (noArrowComponentId);
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::transparentBlack);
    box.setColour (juce::ComboBox::backgroundColourId, palette.control);
    // The outline takes the synthesis accent with its alpha replaced by a fixed value.
    box.setColour (juce::ComboBox::outlineColourId, palette.synthesis.withAlpha ((juce::uint8) 0x52));
    parent.addAndMakeVisible (box);
}

// For example, a module at (100, 40) with width 200 gives origin (106, 46) and width 188. A module
// narrower than 12 gives width 0, never a negative one.
OutputArea oscillatorControlArea (juce::Rectangle<int> module)
{
    return { module.getPosition() + juce::Point<int> (6, 6), juce::jmax (module.getWidth() - 12, 0) };
}

// These pointers are looked up once and read by the sync methods on every timer tick.
SynthesisControls::SynthesisControls (juce::AudioProcessorValueTreeState& tree) : parameters (tree)
{
    for (int n = 0; n < 4; ++n)
    {
        noiseModes[(size_t) n] = parameters.getRawParameterValue (oscillatorId (n, "noiseMode"));
        carrierWaves[(size_t) n] = parameters.getRawParameterValue (oscillatorId (n, "carrierWave"));
    }
    for (int n = 0; n < 2; ++n)
        filterModes[(size_t) n] = parameters.getRawParameterValue (filterId (n, "mode"));
    voiceMode = parameters.getRawParameterValue ("voiceMode");
}

SynthesisControls::~SynthesisControls() = default;

// The attachment is kept for as long as this object lives. If the factory returns none, the
// control stays unbound.
void SynthesisControls::bind (juce::Slider& slider, const juce::String& id)
{
    if (auto attachment = makeSliderAttachment (parameters, id, slider))
        sliderAttachments.push_back (std::move (attachment));
}

void SynthesisControls::bind (juce::Button& button, const juce::String& id)
{
    if (auto attachment = makeButtonAttachment (parameters, id, button))
        buttonAttachments.push_back (std::move (attachment));
}

void SynthesisControls::bind (juce::ComboBox& box, const juce::String& id)
{
    if (auto attachment = makeComboBoxAttachment (parameters, id, box))
        boxAttachments.push_back (std::move (attachment));
}

void SynthesisControls::build (juce::Component& editor)
{
    // Oscillators go first, then filters, then the output section; the editor's child order
    // follows this order.
    for (int n = 0; n < 4; ++n)
        buildOscillator (editor, n);
    for (int n = 0; n < 2; ++n)
        buildFilter (editor, n);
    buildOutput (editor);
}

void SynthesisControls::buildOscillator (juce::Component& editor, int index)
{
    // index must be 0 to 3, the size of every per-oscillator array.
    const auto n = (size_t) index;

    auto& onButton = oscOnButtons[n];
    onButton.setButtonText (lampButtonText);
    onButton.setClickingTogglesState (true);
    // The editor keeps the keyboard focus for the computer-keyboard notes.
    onButton.setWantsKeyboardFocus (false);
    onButton.setMouseClickGrabsKeyboardFocus (false);
    editor.addAndMakeVisible (onButton);
    // Bound to the 1-based "enabled" parameter. For example, index 0 binds oscillator 1's
    // "enabled".
    bind (onButton, oscillatorId (index, "enabled"));

    retriggerBoxes[n].setComponentID (noArrowComponentId);
    editor.addAndMakeVisible (retriggerBoxes[n]);
    bind (retriggerBoxes[n], oscillatorId (index, "retrigger"));

    setUpWaveformBox (editor, carrierBoxes[n]);
    setUpWaveformBox (editor, modulatorBoxes[n]);
    // The carrier box is filled from the parameter's choices. It is then bound through its own
    // attachment, which takes the 1-based oscillator number, rather than through bind.
    showParameterChoices (parameters, oscillatorId (index, "carrierWave"), carrierBoxes[n]);
    if (auto attachment = CarrierBoxAttachment::make (parameters, index + 1, carrierBoxes[n]))
        carrierAttachments.push_back (std::move (attachment));
    bind (modulatorBoxes[n], oscillatorId (index, "modulatorWave"));

    // The ratio knob carries the " oct" suffix because it is bound to "modulatorOctaves" below.
    const std::pair<juce::Slider*, const char*> knobs[] {
        { &ratioKnobs[n], " oct" }, { &carrierSlopeKnobs[n], "" }, { &modulatorSlopeKnobs[n], "" },
        { &octaveKnobs[n], " oct" }, { &fineKnobs[n], " ct" }, { &fmKnobs[n], "" },
        { &spreadKnobs[n], "" }, { &levelKnobs[n], "" }, { &balanceSliders[n], "" },
    };
    for (const auto& [knob, suffix] : knobs)
        setUpKnob (editor, *knob, suffix);
    // The balance slider is made linear after setUpKnob, which set every slider here to rotary.
    balanceSliders[n].setSliderStyle (juce::Slider::LinearHorizontal);
    // This runs after setUpKnob so the pop-up's NoTextBox replaces the text box that setUpKnob put
    // below each knob.
    for (const auto& knob : knobs)
        useValuePopup (*knob.first, &editor);

    bind (carrierSlopeKnobs[n], oscillatorId (index, "carrierSlope"));
    bind (modulatorSlopeKnobs[n], oscillatorId (index, "modulatorSlope"));
    bind (octaveKnobs[n], oscillatorId (index, "octave"));
    bind (fineKnobs[n], oscillatorId (index, "fineCents"));
    bind (ratioKnobs[n], oscillatorId (index, "modulatorOctaves"));
    bind (fmKnobs[n], oscillatorId (index, "fmAmount"));
    bind (spreadKnobs[n], oscillatorId (index, "spread"));
    bind (levelKnobs[n], oscillatorId (index, "level"));
    bind (balanceSliders[n], oscillatorId (index, "filterBalance"));

    auto& spectral = spectralSliders[n];
    // setUpKnob supplies the theme colour and adds the slider to the editor; the style, pop-up and
    // value text are then overridden.
    setUpKnob (editor, spectral, {});
    spectral.setName ("Oscillator " + juce::String (index + 1) + " spectrum");
    spectral.setSliderStyle (juce::Slider::LinearHorizontal);
    spectral.setTooltip ("Spectrum: untouched, notch, low-pass, bell, high-pass (wavetable oscillators)");
    useValuePopup (spectral, &editor);
    bind (spectral, oscillatorId (index, "spectralMorph"));
    // After the binding, which installs the parameter's own text.
    spectral.textFromValueFunction = [] (double value) { return spectralMorphText (value); };

    // Each preview is made here, so before build the pointers are null; place and updateVisibility
    // check for that.
    waveformPreviews[n] = std::make_unique<WaveformPreview> (parameters, index);
    editor.addAndMakeVisible (*waveformPreviews[n]);
}

void SynthesisControls::buildFilter (juce::Component& editor, int index)
{
    const auto n = (size_t) index;

    auto& selector = filterModeSelectors[n];
    // Item ids are the menu rows plus 1, because a ComboBox treats id 0 as "nothing selected". For
    // example, row 0 gets id 1.
    for (size_t row = 0; row < filterModeMenuRows.size(); ++row)
        selector.addItem (filterModeMenuRows[row].caption, (int) row + 1);
    selector.popupMenuBuilder = fillFilterModeMenu;
    selector.setComponentID (noArrowComponentId);
    editor.addAndMakeVisible (selector);
    // The mode box has no attachment: a user's choice is written by filterModeChanged, and the box
    // is refreshed from the parameter by syncFilterModes.
    selector.onChange = [this, index] { filterModeChanged (index); };

    auto& slope = slope24Buttons[n];
    slope.setButtonText ("24");
    slope.setClickingTogglesState (true);
    slope.setTooltip ("Cascade this filter character for a 24 dB/oct slope.");
    editor.addAndMakeVisible (slope);
    bind (slope, filterId (index, "slope24"));

    struct FilterKnob
    {
        juce::Slider& knob;
        const char* suffix;
        const char* field;
    };
    const FilterKnob knobs[] {
        { cutoffKnobs[n], " Hz", "cutoff" },     { resonanceKnobs[n], "", "resonance" },
        { driveKnobs[n], " dB", "drive" },       { keyTrackKnobs[n], "", "keyTrack" },
        { env1AmountKnobs[n], "", "env1Amount" }, { env2AmountKnobs[n], "", "env2Amount" },
        { panKnobs[n], "", "pan" },
    };
    // Each knob is styled and given its pop-up before any binding, in the same order as for the
    // oscillators.
    for (const auto& knob : knobs)
    {
        setUpKnob (editor, knob.knob, knob.suffix);
        useValuePopup (knob.knob, &editor);
    }
    for (const auto& knob : knobs)
        bind (knob.knob, filterId (index, knob.field));
}

void SynthesisControls::buildOutput (juce::Component& editor)
{
    seriesButton.setClickingTogglesState (true);
    editor.addAndMakeVisible (seriesButton);
    // The series switch has its own attachment factory. Its attachment is kept with the other
    // button attachments, so it lives as long as they do.
    if (auto attachment = makeSeriesButtonAttachment (parameters, seriesButton))
        buttonAttachments.push_back (std::move (attachment));

    struct AmpKnob
    {
        juce::Slider& knob;
        const char* suffix;
        const char* id;
    };
    const AmpKnob ampKnobs[] {
        { ampAttackKnob, " s", "amp_attack" },   { ampDecayKnob, " s", "amp_decay" },
        { ampSustainKnob, "", "amp_sustain" },   { ampReleaseKnob, " s", "amp_release" },
        { ampVelocityKnob, "", "amp_velocitySensitivity" },
    };
    for (const auto& amp : ampKnobs)
    {
        setUpKnob (editor, amp.knob, amp.suffix);
        useValuePopup (amp.knob, &editor);
    }
    for (const auto& amp : ampKnobs)
        bind (amp.knob, amp.id);

    // POLY, MONO and LEGATO toggle on click. Only LEGATO is bound to a parameter; POLY and MONO
    // act through the handlers set below.
    for (auto* button : { &polyButton, &monoButton, &legatoButton })
    {
        button->setClickingTogglesState (true);
        editor.addAndMakeVisible (*button);
    }
    polyButton.onClick = [this] { polyButtonClicked(); };
    monoButton.onClick = [this] { monoButtonClicked(); };
    bind (legatoButton, "voiceLegato");

    // Its pop-up is a window of its own on the desktop.
    glideSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The glide slider skips setUpKnob, so it gets no palette colour and is not given a text box,
    // unlike the other knobs.
    useValuePopup (glideSlider, nullptr);
    glideSlider.setTextValueSuffix (" s");
    editor.addAndMakeVisible (glideSlider);
    bind (glideSlider, "voiceGlide");
}

std::array<SynthesisControls::OscillatorKnob, 6> SynthesisControls::getOscillatorKnobTable (int oscillator)
{
    // Out-of-range numbers clamp to the nearest oscillator. For example, 7 gives oscillator 3 and
    // -1 gives oscillator 0.
    const auto n = (size_t) juce::jlimit (0, 3, oscillator);
    return { { { "osc.octave", "OCT", &octaveKnobs[n] },
               { "osc.fine", "FINE", &fineKnobs[n] },
               { "osc.ratio", "RATIO", &ratioKnobs[n] },
               { "osc.fm", "FM", &fmKnobs[n] },
               { "osc.spread", "SPREAD", &spreadKnobs[n] },
               { "osc.level", "LEVEL", &levelKnobs[n] } } };
}

void SynthesisControls::forEachFilterControl (int filter, const std::function<void (juce::Component&)>& visit)
{
    // Nothing here clamps filter, so callers must pass 0 or 1.
    const auto n = (size_t) filter;
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &filterModeSelectors[n], &slope24Buttons[n], &cutoffKnobs[n], &resonanceKnobs[n], &driveKnobs[n],
             &keyTrackKnobs[n], &env1AmountKnobs[n], &env2AmountKnobs[n], &panKnobs[n] })
        visit (*control);
}

void SynthesisControls::place (const SynthesisLayout& layout)
{
    const auto& skin = layout.skin;
    // Every skin rectangle is resolved for the width of the module it belongs to.
    const auto rect = [&skin] (const char* id, int a) { return controlBounds (id, a, skin); };

    for (int index = 0; index < 4; ++index)
    {
        const auto n = (size_t) index;
        const auto area = oscillatorControlArea (layout.oscillatorModules[n]);
        const auto origin = area.origin;
        const int a = area.width;

        // Each control is placed relative to its module's inset origin, in canvas units.
        oscOnButtons[n].setBounds (placePlain (origin, rect ("osc.enable", a)));
        retriggerBoxes[n].setBounds (placePlain (origin, rect ("osc.retrigger", a)));
        carrierBoxes[n].setBounds (placePlain (origin, rect ("osc.carrierWave", a)));
        modulatorBoxes[n].setBounds (placePlain (origin, rect ("osc.modulatorWave", a)));
        if (waveformPreviews[n] != nullptr)
            waveformPreviews[n]->setBounds (placePlain (origin, rect ("osc.preview", a)));
        spectralSliders[n].setBounds (placeSpectralSlider (origin, rect ("osc.spectral", a)));
        carrierSlopeKnobs[n].setBounds (placeSlopeKnob (origin, rect ("osc.carrierSlope", a)));
        modulatorSlopeKnobs[n].setBounds (placeSlopeKnob (origin, rect ("osc.modulatorSlope", a)));
        // Six of the oscillator knobs are placed through the shared knob table, so the table's
        // order and skin ids decide where they go.
        for (const auto& knob : getOscillatorKnobTable (index))
            knob.knob->setBounds (placeKnob (origin, rect (knob.controlId, a)));
        balanceSliders[n].setBounds (placeBalanceSlider (origin, rect ("osc.route", a)));
    }

    for (int index = 0; index < 2; ++index)
    {
        const auto n = (size_t) index;
        const auto module = layout.filterModules[n];
        const auto origin = module.getPosition();
        const int a = module.getWidth();
        // Only the mode boxes are converted to editor pixels, because they carry no transform of
        // their own.
        filterModeSelectors[n].setBounds (layout.toEditorPixels (placePlain (origin, rect ("filter.mode", a))));
        slope24Buttons[n].setBounds (placePlain (origin, rect ("filter.slope", a)));
        const std::pair<juce::Slider*, const char*> knobs[] {
            { &cutoffKnobs[n], "filter.cutoff" }, { &resonanceKnobs[n], "filter.resonance" },
            { &driveKnobs[n], "filter.drive" },   { &keyTrackKnobs[n], "filter.keyTrack" },
            { &env1AmountKnobs[n], "filter.env1" }, { &env2AmountKnobs[n], "filter.env2" },
            { &panKnobs[n], "filter.pan" },
        };
        for (const auto& [knob, id] : knobs)
            knob->setBounds (placePlain (origin, rect (id, a)));
    }

    const auto routing = layout.filterModules[1];
    // The series switch uses the second filter module as its frame.
    seriesButton.setBounds (placePlain (routing.getPosition(), rect ("filter.series", routing.getWidth())));

    const auto amp = ampKnobBounds (layout.output, skin);
    juce::Slider* ampKnobs[] { &ampAttackKnob, &ampDecayKnob, &ampSustainKnob, &ampReleaseKnob, &ampVelocityKnob };
    // The bounds from ampKnobBounds go to the knobs in attack, decay, sustain, release, velocity
    // order.
    for (size_t j = 0; j < amp.size(); ++j)
        ampKnobs[j]->setBounds (amp[j]);
    const auto voice = voiceButtonBounds (layout.output, skin);
    // The three voice rectangles are taken in POLY, MONO, LEGATO order.
    polyButton.setBounds (voice[0]);
    monoButton.setBounds (voice[1]);
    legatoButton.setBounds (voice[2]);
    glideSlider.setBounds (placePlain (layout.output.origin, rect ("output.glide", layout.output.width)));
}

void SynthesisControls::updateVisibility (bool synthesisShown)
{
    // Each oscillator control follows synthesisShown, and so does its preview once one has been
    // made.
    for (size_t n = 0; n < 4; ++n)
    {
        for (juce::Component* control : std::initializer_list<juce::Component*> {
                 &oscOnButtons[n], &retriggerBoxes[n], &carrierBoxes[n], &modulatorBoxes[n], &carrierSlopeKnobs[n],
                 &modulatorSlopeKnobs[n], &octaveKnobs[n], &fineKnobs[n], &ratioKnobs[n], &fmKnobs[n], &spreadKnobs[n],
                 &levelKnobs[n], &balanceSliders[n], &spectralSliders[n] })
            control->setVisible (synthesisShown);
        if (waveformPreviews[n] != nullptr)
            waveformPreviews[n]->setVisible (synthesisShown);
    }
    for (int n = 0; n < 2; ++n)
        forEachFilterControl (n, [synthesisShown] (juce::Component& control) { control.setVisible (synthesisShown); });
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &seriesButton, &ampAttackKnob, &ampDecayKnob, &ampSustainKnob, &ampReleaseKnob, &ampVelocityKnob,
             &polyButton, &monoButton, &legatoButton, &glideSlider })
        control->setVisible (synthesisShown);
    // This runs last so the "24" switches end up visible only for modes that cascade, overriding
    // the blanket setVisible above.
    syncFilterModes (synthesisShown);
}

void SynthesisControls::recolour (const ThemePalette& palette)
{
    for (int n = 0; n < 2; ++n)
        forEachFilterControl (n, [&palette] (juce::Component& control) { applyThemeColours (control, palette.shaping); });
    applyThemeColours (seriesButton, palette.shaping);
    // Only the five amplifier knobs are recoloured with the effects accent; glide and the voice
    // buttons keep their colours.
    for (auto* knob : { &ampAttackKnob, &ampDecayKnob, &ampSustainKnob, &ampReleaseKnob, &ampVelocityKnob })
        applyThemeColours (*knob, palette.effects);
}

void SynthesisControls::bringFiltersToFront()
{
    for (int n = 0; n < 2; ++n)
        forEachFilterControl (n, [] (juce::Component& control) { control.toFront (false); });
}

void SynthesisControls::syncSpectralEnabling()
{
    for (size_t n = 0; n < 4; ++n)
        spectralSliders[n].setEnabled (rawValue (noiseModes[n]) < 0.5f && rawValue (carrierWaves[n]) < (float) carrierSourceNoise);
}

void SynthesisControls::syncVoiceMode()
{
    // The voice mode counts as mono from 0.5 up.
    const bool mono = rawValue (voiceMode) >= 0.5f;
    // dontSendNotification keeps these updates from firing the onClick handlers, which would
    // otherwise write the voice mode back.
    polyButton.setToggleState (! mono, juce::dontSendNotification);
    monoButton.setToggleState (mono, juce::dontSendNotification);
    legatoButton.setEnabled (mono);
    glideSlider.setEnabled (mono);
}

void SynthesisControls::syncFilterModes (bool synthesisShown)
{
    for (size_t n = 0; n < 2; ++n)
    {
        const float mode = rawValue (filterModes[n]);
        // Setting or reading the selected id walks the menu's items looking for it; the id the box holds is read
        // as it is.
        const int id = menuIndexForRawFilterMode (mode);
        // The box is only set when its id differs, so a box already showing the right mode is left
        // alone.
        if ((int) filterModeSelectors[n].getSelectedIdAsValue().getValue() != id)
            filterModeSelectors[n].setSelectedId (id, juce::dontSendNotification);
        // The switch's visibility is re-derived from the current mode on every call, and it stays
        // hidden whenever the synthesis section is.
        slope24Buttons[n].setVisible (synthesisShown && isSlopeSwitchVisible (mode, false, 0));
    }
}

void SynthesisControls::showAmpStage (int stage, juce::Colour effects)
{
    juce::Slider* knobs[] { &ampAttackKnob, &ampDecayKnob, &ampSustainKnob, &ampReleaseKnob };
    for (int knobStage = 1; knobStage <= 4; ++knobStage)
    {
        // The lit knob gets 1.35 times the accent brightness and the others 0.78 times, capped at
        // 1. For example, a brightness of 0.6 gives 0.81 lit and 0.468 dimmed; 0.8 gives 1.0 lit.
        const float brightness = juce::jmin (effects.getBrightness() * (stage == knobStage ? 1.35f : 0.78f), 1.0f);
        // The velocity knob is never touched here.
        auto* knob = knobs[knobStage - 1];
        knob->setColour (juce::Slider::rotarySliderFillColourId,
                         juce::Colour::fromHSV (effects.getHue(), effects.getSaturation(), brightness, effects.getFloatAlpha()));
        knob->repaint();
    }
}

void SynthesisControls::filterModeChanged (int filterIndex)
{
    // The index is clamped, so a value outside 0 to 1 acts on the nearest filter.
    const auto n = (size_t) juce::jlimit (0, 1, filterIndex);
    const int code = filterModeForMenuIndex (filterModeSelectors[n].getSelectedId());
    // A selected menu id that maps to no mode (a negative code) writes nothing.
    if (code < 0)
        return;
    auto* parameter = parameters.getParameter (filterId ((int) n, "mode"));
    if (parameter == nullptr)
        return;
    // Wrapping the write in a gesture lets the host record it as one user edit.
    parameter->beginChangeGesture();
    writePlainValue (parameters, parameter->paramID, (float) code);
    parameter->endChangeGesture();
}

void SynthesisControls::polyButtonClicked()
{
    // Clicking a lit POLY toggles it off, and then nothing is written; the next syncVoiceMode
    // lights it again from the unchanged voice mode.
    if (polyButton.getToggleState())
        writePlainValue (parameters, "voiceMode", 0.0f);
}

void SynthesisControls::monoButtonClicked()
{
    // This works the same way for MONO: only a click that leaves the button lit writes mono (1).
    if (monoButton.getToggleState())
        writePlainValue (parameters, "voiceMode", 1.0f);
}
} // namespace kest
