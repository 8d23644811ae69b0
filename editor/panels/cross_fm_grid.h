#pragma once

#include "editor/display_signature.h"
#include "editor/parameter_gestures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kest
{
class DisplayFeed;

// The XY pad of the four cross-FM depths: point A sets xyFm1 (X) and xyFm2 (Y), point B xyFm3 and xyFm4. A faint
// ghost beside each point shows where modulation moves its two depths now.
class CrossFmGrid : public juce::Component
{
public:
    CrossFmGrid (juce::AudioProcessorValueTreeState& parameters, const DisplayFeed& feed);
    ~CrossFmGrid() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // Hidden, the grid is not ticked: shown again, its ghosts start where the modulation is now rather than
    // glide there from where they were left.
    void visibilityChanged() override;
    // Every editor tick: the ghosts follow the modulation, and the points a host moved.
    static constexpr int tickDivider = 1;
    void tick();

    // The plot all drawing, hit testing and dragging use: (1, 39, W - 2, H - 64), never negative.
    juce::Rectangle<float> getPlotBounds() const;
    // Where a pair's point sits, and where its ghost is drawn (null when the ghost is within 1 px of the point).
    juce::Point<float> getPointPosition (int pair) const;
    std::optional<juce::Point<float>> getGhostPosition (int pair) const;

    // Moves the smoothed offsets one tick toward these (units of xyFm1 ... xyFm4); the tick feeds the processor's.
    void followOffsets (const float offsets[4]);
    float getSmoothedOffset (int index) const noexcept { return smoothedOffsets[juce::jlimit (0, 3, index)]; }
    int getSelectedPair() const noexcept { return selectedPair; }

private:
    // A plot with no width or no height maps no position to a value.
    bool plotHasArea() const;
    void setPairFrom (juce::Point<float> position);
    float normalisedValue (int parameter) const;
    void drawMarker (juce::Graphics& g, juce::Point<float> at, juce::Colour colour, const juce::String& label) const;

    juce::AudioProcessorValueTreeState& parameters;
    const DisplayFeed& feed;
    juce::RangedAudioParameter* depthParameters[4] {};
    float smoothedOffsets[4] {};
    DisplaySignature shown;
    int selectedPair = 0;
    bool dragging = false;
    OpenGestures gestures { parameters };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossFmGrid)
};
} // namespace kest
