#pragma once

#include "editor/cached_picture.h"
#include "editor/display_signature.h"
#include "editor/editor_tick.h"
#include "editor/parameter_attachments.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace kest
{
class DisplayFeed;
class SkinLayout;

// The envelope section: one of the four 8-stage looping envelopes at a time, chosen with "ENV 1" ... "ENV 4",
// drawn as a graph whose stage points, curve handles and sustain-loop markers the mouse drags, with the
// velocity sensitivity after "VEL" and a playhead where the newest sounding voice is along the envelope.
class KestEnvelopePanel : public juce::Component
{
public:
    static constexpr int numEnvelopes = 4, numStages = 8;

    KestEnvelopePanel (juce::AudioProcessorValueTreeState& parameters, const DisplayFeed& feed);
    ~KestEnvelopePanel() override;

    void setSkinLayout (const SkinLayout* layout);
    void selectEnvelope (int index);
    int getSelectedEnvelope() const noexcept { return selectedEnvelope; }

    // "env<E>_stage<S>_<field>" of the selected envelope, stage counted from 0.
    juce::String stageParameterId (int stage, const juce::String& field) const;
    juce::Rectangle<float> getGraphBounds() const;
    // The still part of its picture, which the editor has begin with what lies beneath the panel.
    CachedPicture& getStillPicture() noexcept { return still; }
    void setEnvelopeParameter (const juce::String& id, float value);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    // Every other editor tick: the graph again when the envelope's parameters moved (the host, a preset), and the
    // playhead's own strip while a voice plays the envelope shown (once more when it stops, to clear it).
    static constexpr int tickDivider = EditorTick::movingDivider;
    void tick();

    // Where the graph's parts are, from the parameters now (or, with stage times given, from those).
    struct Geometry
    {
        juce::Rectangle<float> graph;
        float totalTime = 0.001f;
        std::array<juce::Point<float>, numStages> points;  // end of each stage
        std::array<juce::Point<float>, numStages> handles; // curve handle of each segment
        std::array<float, numStages> exponents {};          // u^e of each segment
        float loopStartX = 0.0f, loopEndX = 0.0f;
        float timeToX (float seconds) const noexcept { return graph.getX() + graph.getWidth() * seconds / totalTime; }
    };
    Geometry geometry() const;

    // ---- What tests and the editor look at ----
    juce::TextButton& getEnvelopeButton (int index) { return envelopeButtons[(size_t) index]; }
    juce::Slider& getStageTimeSlider (int stage) { return stageTimeSliders[(size_t) stage]; }
    juce::Slider& getStageLevelSlider (int stage) { return stageLevelSliders[(size_t) stage]; }
    juce::Slider& getStageCurveSlider (int stage) { return stageCurveSliders[(size_t) stage]; }
    juce::Slider& getVelocitySlider() { return velocitySlider; }
    int getDraggedPoint() const noexcept { return draggedPoint; }
    int getDraggedCurve() const noexcept { return draggedCurve; }
    int getDraggedLoopMarker() const noexcept { return draggedLoopMarker; }

private:
    Geometry geometryFor (const std::array<float, numStages>& stageTimes) const;
    std::array<float, numStages> readStageTimes() const;
    float stageLevel (int stage) const;
    int loopIndex (const char* field) const;
    void dragLoopMarker (juce::Point<float> position);
    void dragCurve (juce::Point<float> position);
    void dragPoint (juce::Point<float> position);
    void drawPlayhead (juce::Graphics&, const Geometry&) const;
    // What the playhead at `time` (negative: none) covers, in whole pixels; empty when it draws nothing.
    juce::Rectangle<int> playheadArea (const Geometry&, float time) const;
    void drawLoopDragPreview (juce::Graphics&, const Geometry&) const;
    // Everything under the playhead (the panel, the screen, the loop, the curve), drawn into `still` when the
    // envelope changes; the points and handles go over the playhead.
    void paintStill (juce::Graphics&, const Geometry&) const;
    void paintPoints (juce::Graphics&, const Geometry&) const;

    juce::AudioProcessorValueTreeState& parameters;
    const DisplayFeed& feed;

    std::array<juce::TextButton, numEnvelopes> envelopeButtons;
    std::array<juce::Slider, numStages> stageTimeSliders, stageLevelSliders, stageCurveSliders;
    juce::Slider velocitySlider;
    std::array<std::unique_ptr<SliderAttachment>, numStages> stageTimeAttachments, stageLevelAttachments,
        stageCurveAttachments;
    std::unique_ptr<SliderAttachment> velocityAttachment;

    int selectedEnvelope = 0;
    int draggedPoint = -1;
    int draggedCurve = -1;
    int draggedLoopMarker = -1;
    std::array<float, numStages> dragStageTimes {};
    juce::Point<float> mouseDownPosition, loopDragPosition;

    const SkinLayout* skinLayout = nullptr;

    // The selected envelope's parameters the graph is drawn from, the values it was last drawn with, and the
    // playhead last drawn (see tick).
    std::vector<std::atomic<float>*> graphValues;
    DisplaySignature graphShown;
    CachedPicture still;
    float playheadTime = -1.0f;
    juce::Rectangle<int> playheadShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestEnvelopePanel)
};
} // namespace kest
