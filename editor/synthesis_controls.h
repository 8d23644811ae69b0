#pragma once

#include "editor/carrier_box_attachment.h"
#include "editor/geometry.h"
#include "editor/parameter_attachments.h"
#include "editor/widgets/filter_mode_selector.h"
#include "editor/widgets/waveform_preview.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace kest
{
struct ThemePalette;

// The value text of the spectral sliders: the shape at the value's whole part, and the next one after an arrow
// while the value lies more than 0.01 past it ("FLAT", "FLAT → NOTCH", ... "HIGH").
juce::String spectralMorphText (double value);

// A rotary knob with an editable text box below and the value suffix, added to `parent`.
void setUpKnob (juce::Component& parent, juce::Slider& slider, const juce::String& suffix);
// A carrier (or modulator) waveform box with its items from id 1, added to `parent`.
void setUpWaveformBox (juce::Component& parent, juce::ComboBox& box, bool isCarrier);

// The area an oscillator module lays its controls out in: 6 units inside the module on every side.
OutputArea oscillatorControlArea (juce::Rectangle<int> module);

// Where the synthesis controls go, canvas units; the filter-mode boxes carry no transform and are placed in
// editor pixels through `toEditorPixels`.
struct SynthesisLayout
{
    std::array<juce::Rectangle<int>, 4> oscillatorModules;
    std::array<juce::Rectangle<int>, 2> filterModules;
    OutputArea output;
    ControlLookup skin;
    std::function<juce::Rectangle<int> (juce::Rectangle<int>)> toEditorPixels;
};

// The controls of the four oscillators, the two filters with their routing switch, the amplifier envelope and the
// voice mode with glide: made, bound to their parameters, placed, shown, coloured and kept in step with the
// parameters (for the editor's timer). The editor owns one; the controls are its children.
class SynthesisControls
{
public:
    explicit SynthesisControls (juce::AudioProcessorValueTreeState& parameters);
    ~SynthesisControls();

    // Configures every control in order, binds it and adds it to the editor.
    void build (juce::Component& editor);

    struct OscillatorKnob
    {
        const char* controlId;
        const char* caption;
        juce::Slider* knob;
    };
    // The six knobs of oscillator 0 ... 3 in their row order, with their skin ids and captions.
    std::array<OscillatorKnob, 6> getOscillatorKnobTable (int oscillator);

    void place (const SynthesisLayout& layout);
    void updateVisibility (bool synthesisShown);
    // The section accents: synthesis for most, shaping for the filters, effects for the amplifier knobs.
    void recolour (const ThemePalette& palette);
    // The filter controls stay above the section panels.
    void bringFiltersToFront();

    // ---- What the editor's timer keeps current ----

    // A spectral slider works only while its oscillator plays a wavetable carrier and no noise.
    void syncSpectralEnabling();
    // POLY or MONO lit by the voice mode; LEGATO and glide enabled in mono.
    void syncVoiceMode();
    // Each mode box shows its filter's mode; its "24" switch shows for modes that cascade.
    void syncFilterModes (bool synthesisShown);
    // Lights the amplifier knob of stage 1 ... 4 (attack to release) in the theme's effects colour and dims the
    // other three; any other stage dims all four.
    void showAmpStage (int stage, juce::Colour effects);

    // ---- Handlers ----
    void filterModeChanged (int filterIndex);
    void polyButtonClicked();
    void monoButtonClicked();

    // ---- The controls ----
    std::array<juce::TextButton, 4> oscOnButtons;
    std::array<juce::ComboBox, 4> retriggerBoxes, carrierBoxes, modulatorBoxes;
    std::array<juce::Slider, 4> carrierSlopeKnobs, modulatorSlopeKnobs, octaveKnobs, fineKnobs, ratioKnobs, fmKnobs,
        spreadKnobs, levelKnobs, balanceSliders, spectralSliders;
    std::array<std::unique_ptr<WaveformPreview>, 4> waveformPreviews;

    std::array<KestFilterModeSelector, 2> filterModeSelectors;
    std::array<juce::TextButton, 2> slope24Buttons;
    std::array<juce::Slider, 2> cutoffKnobs, resonanceKnobs, driveKnobs, keyTrackKnobs, env1AmountKnobs, env2AmountKnobs,
        panKnobs;
    juce::TextButton seriesButton { "SERIES" };

    juce::Slider ampAttackKnob, ampDecayKnob, ampSustainKnob, ampReleaseKnob, ampVelocityKnob;
    juce::TextButton polyButton { "POLY" }, monoButton { "MONO" }, legatoButton { "LEGATO" };
    juce::Slider glideSlider;

private:
    void buildOscillator (juce::Component& editor, int index);
    void buildFilter (juce::Component& editor, int index);
    void buildOutput (juce::Component& editor);
    void bind (juce::Slider& slider, const juce::String& id);
    void bind (juce::Button& button, const juce::String& id);
    void bind (juce::ComboBox& box, const juce::String& id);
    void forEachFilterControl (int filter, const std::function<void (juce::Component&)>& visit);

    juce::AudioProcessorValueTreeState& parameters;
    std::array<const std::atomic<float>*, 4> noiseModes {}, carrierWaves {};
    std::array<const std::atomic<float>*, 2> filterModes {};
    const std::atomic<float>* voiceMode = nullptr;

    // After the controls, so they go first.
    std::vector<std::unique_ptr<SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<ButtonAttachment>> buttonAttachments;
    std::vector<std::unique_ptr<ComboBoxAttachment>> boxAttachments;
    std::vector<std::unique_ptr<CarrierBoxAttachment>> carrierAttachments;
};
} // namespace kest
