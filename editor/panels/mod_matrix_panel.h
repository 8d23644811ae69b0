#pragma once

#include "editor/parameter_access.h"
#include "editor/parameter_attachments.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace kest
{
class SkinLayout;

// The sixteen routes of the modulation matrix, one row each: a numbered badge, the source, the destination and
// the amount, shown and typed in the destination's unit. Rows in use are lit; routes without a source or a
// destination are dimmed.
class KestModMatrixPanel : public juce::Component
{
public:
    static constexpr int routeCount = 16;

    explicit KestModMatrixPanel (juce::AudioProcessorValueTreeState& parameters);
    ~KestModMatrixPanel() override;

    // The captions the boxes show, in choice order.
    static const juce::StringArray& sourceCaptions();
    static const juce::StringArray& destinationCaptions();

    void setSkinLayout (const SkinLayout* layout);
    juce::Rectangle<int> getRoutesBounds() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Every second editor tick (66 ms): which routes are in use, as the host or a preset left them.
    static constexpr int tickDivider = 2;
    void tick();

    juce::ComboBox& getSourceBox (int route) { return sourceBoxes[(size_t) route]; }
    juce::ComboBox& getDestinationBox (int route) { return destinationBoxes[(size_t) route]; }
    juce::Slider& getAmountSlider (int route) { return amountSliders[(size_t) route]; }
    bool isRouteActive (int route) const { return routeActive[(size_t) route]; }

private:
    // Amounts such as "+18.00 st" are wider than the text box: it squeezes them rather than cutting them short,
    // also after a change of look-and-feel makes the box anew.
    struct AmountSlider : juce::Slider
    {
        void lookAndFeelChanged() override;
        void squeezeTextBox();
    };

    juce::String routeId (int route, const char* field) const;
    int choiceOf (int route, const char* field) const;
    void sourceBoxChanged (int route);
    void destinationBoxChanged (int route);
    juce::String amountText (int route, double value) const;
    double amountFromText (int route, const juce::String& text) const;

    juce::AudioProcessorValueTreeState& parameters;
    std::array<juce::ComboBox, routeCount> sourceBoxes, destinationBoxes;
    std::array<AmountSlider, routeCount> amountSliders;
    // Declared after the controls, so they go first.
    std::array<std::unique_ptr<ComboBoxAttachment>, routeCount> sourceAttachments, destinationAttachments;
    std::array<std::unique_ptr<SliderAttachment>, routeCount> amountAttachments;
    std::array<bool, routeCount> routeActive {};
    std::array<PolledParameter, routeCount> sourceValues, destinationValues;
    const SkinLayout* skinLayout = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestModMatrixPanel)
};
} // namespace kest
