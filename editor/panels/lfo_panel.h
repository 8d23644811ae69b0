#pragma once

#include "editor/cached_picture.h"
#include "editor/display_signature.h"
#include "editor/editor_tick.h"
#include "editor/parameter_access.h"
#include "editor/parameter_gestures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace kest
{
class DisplayFeed;
class SkinLayout;

// The rate readout: Hz in the free mode (two decimals below 1 Hz), the tempo division name in the synced mode
// (a slider value 0 ... 15 is division x 2 + triplet).
juce::String lfoRateText (double value, bool tempoDivision);
// Rise and fall: milliseconds below a second, seconds from a second.
juce::String lfoSmoothingText (double seconds);

// The four LFOs, one at a time, with one set of controls: selector, waveform, SYNC / FREE / ARP, rate, shape,
// rise and fall, and a graph of the selected LFO's cycle on which STEP values are drawn with the mouse. The panel
// uses no attachments: every control writes the selected LFO's parameter itself, and the panel reads that LFO
// back into its controls about every 100 ms.
class KestLfoPanel : public juce::Component
{
public:
    KestLfoPanel (juce::AudioProcessorValueTreeState& parameters, const DisplayFeed& feed);
    ~KestLfoPanel() override;

    void setSkinLayout (const SkinLayout* layout);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    // Hidden, the panel is not ticked: shown again, it starts its phase trail and random steps afresh, so the
    // first tick draws no sweep the LFO never made and no fade from steps long gone.
    void visibilityChanged() override;
    // Every editor tick: the running phase and the random steps; every third, the controls from the parameters.
    static constexpr int tickDivider = EditorTick::movingDivider;
    void tick();

    void refreshFromParameters();
    juce::String lfoParameterId (const juce::String& field) const;
    void setLfoParameter (const juce::String& field, float plainValue);

    juce::Rectangle<float> getGraphBounds() const;
    // The still part of its picture, which the editor has begin with what lies beneath the panel.
    CachedPicture& getStillPicture() noexcept { return still; }
    void drawStepsTo (juce::Point<float> position);
    void setStepValue (int step, float value);

    void selectLfo (int index);
    int getSelectedLfo() const noexcept { return selectedLfo; }
    bool isTempoDivisionMode() const noexcept { return rateSyncMode == 1; }

    // The rate readout under the rate slider, where a click in the synced mode opens the division menu.
    juce::Rectangle<int> getRateReadoutBounds() const;
    // What the division menu's answer does: nothing when it was dismissed (0), the panel is gone or another LFO
    // is selected now; otherwise the rate slider takes the division (result - 1) and writes it.
    static void divisionMenuChosen (juce::Component::SafePointer<KestLfoPanel> panel, int lfoAtClick, int result);

    // The random steps the graph shows now (cross-faded while a fade runs).
    std::array<float, 16> getShownRandomSteps();
    bool isRandomFadeRunning() const noexcept { return randomFadeStartMs >= 0.0; }

    juce::TextButton& getSelectorButton (int index) { return selectorButtons[(size_t) juce::jlimit (0, 3, index)]; }
    juce::ComboBox& getWaveformBox() noexcept { return waveformBox; }
    juce::TextButton& getSyncButton() noexcept { return syncButton; }
    juce::TextButton& getFreeButton() noexcept { return freeButton; }
    juce::TextButton& getArpButton() noexcept { return arpButton; }
    juce::Slider& getRateSlider() noexcept { return rateSlider; }
    juce::Slider& getShapeSlider() noexcept { return shapeSlider; }
    juce::Slider& getRiseSlider() noexcept { return riseSlider; }
    juce::Slider& getFallSlider() noexcept { return fallSlider; }
    juce::Slider& getStepSlider (int step) { return stepSliders[(size_t) juce::jlimit (0, 15, step)]; }

private:
    void addControls();
    // Loads the selected LFO's parameters into the controls without notification, and without a repaint.
    void loadControls();
    void showSelectedParameters();
    std::vector<float> graphState();
    // The selected LFO's parameters the ticks and the graph read, each read where it lives rather than looked up
    // by name: looking some thirty of them up every tick would cost more than everything else the tick does. The
    // graph is drawn from the first `graphValueCount` of them.
    enum LfoField
    {
        waveformField, shapeField, riseField, fallField, firstStepField,
        rateField = firstStepField + 16, syncField, divisionField, tripletField, freeRunField, arpResetField,
        lfoFieldCount, graphValueCount = rateField
    };
    float lfoValue (int field) const;
    void setRateMode (int mode);
    void rateChanged();
    void showDivisionMenu();
    int waveform() const;
    void pushPhaseTrail();
    void updateRandomPreview();
    // The panel and the graph but the running phase, drawn into `still` when what it shows changed.
    void paintStill (juce::Graphics& g, juce::Rectangle<float> graph);
    void paintSteps (juce::Graphics& g, juce::Rectangle<float> graph);
    void paintCurve (juce::Graphics& g, juce::Rectangle<float> graph, int shownWaveform);
    void paintPhase (juce::Graphics& g, juce::Rectangle<float> graph);

    juce::AudioProcessorValueTreeState& parameters;
    const DisplayFeed& feed;

    std::array<juce::TextButton, 4> selectorButtons;
    juce::ComboBox waveformBox;
    juce::TextButton syncButton { "SYNC" }, freeButton { "FREE" }, arpButton { "ARP" };
    juce::Slider rateSlider, shapeSlider, riseSlider, fallSlider;
    std::array<juce::Slider, 16> stepSliders;

    int selectedLfo = 0;
    int rateSyncMode = -1;
    int shownParametersOf = -1;
    bool refreshing = false;
    const SkinLayout* skinLayout = nullptr;

    std::array<float, 4> phaseTrail {}; // the phase over the last 100 ms: the sweep behind the marker
    int phaseTrailCount = 0;
    std::array<float, 16> randomSteps {}, previousRandomSteps {};
    bool randomStepsValid = false;
    double randomFadeStartMs = -1.0;
    int refreshCountdown = 0;
    DisplaySignature shown, readoutsShown, phaseShown;
    CachedPicture still; // the phase marker's strip, repainted 30 times a second, copies the rest from here
    mutable std::vector<PolledParameter> fieldValues; // the selected LFO's (see lfoValue)
    mutable int fieldValuesOf = -1;
    // The running phase as drawn: its marker's x, where its fading trail starts (x itself when none shows), and
    // the strip of the graph the two cover.
    struct PhaseSpan
    {
        float x = 0.0f, trailStart = 0.0f;
        juce::Rectangle<int> area;
    };
    PhaseSpan phaseSpan() const;
    juce::Rectangle<int> phaseArea;

    bool drawingSteps = false;
    // The steps a stroke has touched: their gestures stay open until the mouse comes up (or the panel goes).
    OpenGestures touchedSteps { parameters };
    juce::Point<float> lastDrawPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestLfoPanel)
};
} // namespace kest
