#pragma once

#include "dsp/effects/effect_slot.h"
#include "editor/cached_picture.h"
#include "editor/display_signature.h"
#include "editor/parameter_access.h"
#include "editor/parameter_attachments.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace kest
{
class DisplayFeed;
class SkinLayout;

// A slider over the sixteen tempo divisions of a synced delay; it shows the division's name.
class KestDelayDivisionSlider : public juce::Slider
{
public:
    juce::String getTextFromValue (double value) override;

    // The names by choice index, taken from the division parameter.
    juce::StringArray divisionNames;
};

// The "effects" section: two effect slots (Delay, Reverb, Phaser or Chorus), the crusher, the two-band
// equaliser with its graph, and the output block with the chain-order strip, master level, limiter switch and
// peak meter. Split by concern: effects_panel.cpp (controls, layout, tick), effects_chain_strip.cpp (the
// chain order), effects_graphs.cpp (painting, the band and equaliser graphs, the meter, handle dragging).
class KestEffectsPanel : public juce::Component
{
public:
    static constexpr int numSlots = 2, numSlotSliders = 15, numCrusherKnobs = 5, numEqSliders = 6;

    // Slot slider indices, in the order of the slot's parameter fields.
    enum SlotSlider
    {
        timeSlider, feedbackSlider, mixSlider, modRateSlider, modDepthSlider, phaserBaseSlider, panSlider,
        crossover1Slider, crossover2Slider, crossover3Slider, band1Slider, band2Slider, band3Slider, band4Slider,
        preDelaySlider
    };

    // The slider of each of the slot's shared fields, in field order (dsp/effects/effect_slot.h).
    static constexpr int fieldSliders[slotFieldCount] = {
        timeSlider, feedbackSlider, mixSlider, modRateSlider, modDepthSlider, phaserBaseSlider, panSlider, preDelaySlider,
    };

    // Graph drags.
    enum DragMode { noDrag = 0, crossoverDrag = 1, bandDrag = 2, eqPointDrag = 3, eqWidthDrag = 4 };

    KestEffectsPanel (juce::AudioProcessorValueTreeState& parameters, const DisplayFeed& feed);
    ~KestEffectsPanel() override;

    void setSkinLayout (const SkinLayout* layout);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    // Every editor tick (33 ms): the meter when its peaks moved, and type, sync and order changes that arrive
    // from the host.
    static constexpr int tickDivider = 1;
    void tick();

    void updateTypeControls (int slot);
    void updateSyncControls (int slot);

    void setParameterValue (const juce::String& id, float value);

    void readEffectsOrder();
    void writeEffectsOrder();

    // ---- What tests and the editor look at ----
    juce::Slider& getEffectSlider (int slot, int index) { return effectSliders[(size_t) slot][(size_t) index]; }
    KestDelayDivisionSlider& getDivisionSlider (int slot) { return divisionSliders[(size_t) slot]; }
    juce::TextButton& getEnabledButton (int slot) { return enabledButtons[(size_t) slot]; }
    juce::ComboBox& getTypeBox (int slot) { return typeBoxes[(size_t) slot]; }
    juce::TextButton& getPingButton (int slot) { return pingButtons[(size_t) slot]; }
    juce::TextButton& getSyncButton (int slot) { return syncButtons[(size_t) slot]; }
    juce::Slider& getCrusherKnob (int index) { return crusherKnobs[(size_t) index]; }
    juce::Slider& getMasterSlider() { return masterSlider; }
    juce::TextButton& getLimitButton() { return limitButton; }
    const std::array<int, 4>& getEffectOrder() const noexcept { return effectOrder; }
    juce::Rectangle<float> getOrderChipArea (int position) const { return orderChipAreas[(size_t) position]; }
    juce::Rectangle<float> getBandGraphArea (int slot) const { return bandGraphAreas[(size_t) slot]; }
    juce::Rectangle<float> getEqGraphArea() const noexcept { return eqGraphArea; }
    juce::Rectangle<float> getMeterArea() const noexcept { return meterArea; }
    int getDragMode() const noexcept { return dragMode; }
    int getDragIndex() const noexcept { return dragIndex; }
    int getDragHandle() const noexcept { return dragHandle; }
    bool isOrderDragRunning() const noexcept { return draggedOrderUnit >= 0; }

    // The graphs' frequency axes: 30 Hz at the left edge, 30 Hz x ratio at the right.
    static constexpr float bandGraphRatio = 16000.0f / 30.0f;
    static constexpr float eqGraphRatio = 600.0f;
    static float frequencyToGraphX (float frequency, juce::Rectangle<float> graph, float ratio) noexcept;
    static float graphXToFrequency (float x, juce::Rectangle<float> graph, float ratio) noexcept;
    // The meter's fill for a linear peak: -60 dB empty, +6 dB full.
    static float meterFraction (float peak) noexcept;
    // The equaliser graph's level axis (+-18 dB over 86 % of its height) and its width-handle position.
    juce::Point<float> eqPoint (int band) const;
    juce::Point<float> eqWidthHandle (int band) const;

private:
    DisplaySignature meterShown;
    struct SectionAreas
    {
        juce::Rectangle<int> effect1, effect2, crush, eq, output;
    };
    // The five areas from the skin, with the same fallbacks for layout and painting.
    SectionAreas sectionAreas() const;
    juce::Rectangle<int> controlBounds (const juce::String& id, juce::Rectangle<int> fallback) const;
    // The parameter id of a slot's field: the ids still call the slots "delay1" and "delay2".
    static juce::String slotId (int slot, const juce::String& field);

    void setUpEffectSlider (juce::Slider& slider, const juce::String& id);
    void typeBoxChanged (int slot);
    void syncButtonClicked (int slot);
    // The slot's type as stored (held to the four types), and as the controls show it now.
    int slotType (int slot) const;
    int shownType (int slot) const;
    void applyType (int slot, int type);
    void applySync (int slot, bool synced);
    void layoutEffectSlot (int slot, juce::Rectangle<int> area);
    juce::Rectangle<int> effectControlRect (int slot, juce::Rectangle<int> area, const juce::String& name,
                                            juce::Rectangle<int> fallback) const;

    // Chain order (effects_chain_strip.cpp).
    bool beginOrderDrag (juce::Point<float> position);
    void dragOrder (juce::Point<float> position);
    void endOrderDrag();
    void drawOrderStrip (juce::Graphics&) const;
    void drawOrderChip (juce::Graphics&, juce::Rectangle<float> area, int unit, bool dragged) const;

    // Graphs (effects_graphs.cpp).
    bool beginGraphDrag (juce::Point<float> position);
    void dragGraph (juce::Point<float> position);
    void endGraphDrag();
    // What only the layout and the theme change: the panel, the section headers, the fixed captions and the
    // graphs' screens, kept as an image at the device scale and painted again only when one of those moved.
    void drawStaticParts (juce::Graphics&) const;
    void drawBackground (juce::Graphics&);
    void drawSectionHeader (juce::Graphics&, juce::Rectangle<int> area, const juce::String& caption) const;
    void drawSlotCaptions (juce::Graphics&, int slot) const;
    void drawBandGraph (juce::Graphics&, juce::Rectangle<float> area, int slot) const;
    void drawEqGraph (juce::Graphics&) const;
    void drawMeter (juce::Graphics&) const;
    float crossoverX (int slot, int crossover, juce::Rectangle<float> graph) const;

    void setGesture (const juce::String& id, bool starting);
    // A parameter's value as the graphs draw it: held to its range, the default when it is not a number.
    float shownValue (const juce::String& id) const;

    juce::AudioProcessorValueTreeState& parameters;
    const DisplayFeed& feed;

    std::array<juce::TextButton, numSlots> enabledButtons;
    std::array<juce::ComboBox, numSlots> typeBoxes;
    std::array<juce::TextButton, numSlots> pingButtons;
    std::array<juce::TextButton, numSlots> syncButtons;
    std::array<std::array<juce::Slider, numSlotSliders>, numSlots> effectSliders;
    std::array<KestDelayDivisionSlider, numSlots> divisionSliders;
    std::array<std::unique_ptr<ButtonAttachment>, numSlots> enabledAttachments;
    std::array<std::unique_ptr<ComboBoxAttachment>, numSlots> typeAttachments;
    std::array<std::unique_ptr<ButtonAttachment>, numSlots> pingAttachments;
    std::array<std::unique_ptr<ButtonAttachment>, numSlots> syncAttachments;
    std::array<std::array<std::unique_ptr<SliderAttachment>, numSlotSliders>, numSlots> sliderAttachments;
    std::array<std::unique_ptr<SliderAttachment>, numSlots> divisionAttachments;
    std::array<bool, numSlots> syncCache { false, false };
    std::array<int, numSlots> typeCache { -1, -1 };
    // What the tick reads, looked up once.
    std::array<PolledParameter, numSlots> syncValues, typeValues;
    std::array<PolledParameter, 4> orderValues;

    juce::TextButton crusherEnabledButton, eqEnabledButton;
    std::array<juce::Slider, numCrusherKnobs> crusherKnobs;
    std::array<juce::Slider, numEqSliders> eqSliders;
    std::unique_ptr<ButtonAttachment> crusherEnabledAttachment, eqEnabledAttachment;
    std::array<std::unique_ptr<SliderAttachment>, numCrusherKnobs> crusherAttachments;
    std::array<std::unique_ptr<SliderAttachment>, numEqSliders> eqAttachments;

    juce::Slider masterSlider;
    juce::TextButton limitButton;
    std::unique_ptr<SliderAttachment> masterAttachment;
    std::unique_ptr<ButtonAttachment> limitAttachment;

    juce::Rectangle<float> meterArea, orderArea;
    std::array<juce::Rectangle<float>, 4> orderChipAreas;
    std::array<int, 4> effectOrder { 0, 1, 2, 3 };
    juce::Point<float> dragPosition, dragOffset;
    std::array<juce::Rectangle<float>, numSlots> bandGraphAreas;
    juce::Rectangle<float> eqGraphArea;
    int dragMode = noDrag;
    int dragIndex = -1;
    int dragHandle = -1;
    int draggedOrderUnit = -1;
    bool orderDragActive = false;
    juce::String gestureParameter; // the parameter whose gesture a graph drag opened; empty when none

    const SkinLayout* skinLayout = nullptr;

    CachedPicture stillParts; // the frame, headers and captions: only the graphs and the meter change with sound

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestEffectsPanel)
};
} // namespace kest
