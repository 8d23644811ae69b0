/*
 * Binds editor controls to parameters by id. Every binder first stores the id as a property on the
 * control, then gives the control the parameter's range or choice texts, and only then makes the
 * framework attachment, and only if the tree has that parameter. boundParameterId reads the stored
 * id back later. A second property marks combo boxes filled with captions of their own. The
 * helpers in the anonymous namespace are shared by every make function, and the tempo and series
 * makers only pass fixed ids.
 */
#include "editor/parameter_attachments.h"

#include "editor/test_probes.h"

namespace kest
{
namespace
{
// The property keys on the control's own property set; the id stays there until
// forgetBoundParameter removes it or the control goes.
const juce::Identifier parameterIdProperty { "kestParameterId" };
const juce::Identifier ownCaptionsProperty { "kestOwnCaptions" };

// The id goes on the control before the parameter is looked up, so a misspelt one shows on the control too.
void markBound (juce::Component& control, const juce::String& parameterId)
{
    control.getProperties().set (parameterIdProperty, parameterId);
}

// The framework's attachments assert and bind nothing for an unknown id; leaving the control unbound is the same
// outcome without the assertion.
template <typename Attachment, typename Control>
std::unique_ptr<Attachment> attach (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, Control& control)
{
    // An unknown id yields nullptr, so callers hold a unique_ptr that may be empty.
    if (parameters.getParameter (parameterId) == nullptr)
        return nullptr;
    return std::make_unique<Attachment> (parameters, parameterId, control);
}

void fillBox (juce::ComboBox& box, const juce::StringArray& captions)
{
    // Cleared without notification, so emptying the box sends no change to its listeners.
    box.clear (juce::dontSendNotification);
    // Item ids start at 1 because a ComboBox id of 0 means no selection: three choices get ids 1,
    // 2 and 3, one more than their index.
    box.addItemList (captions, 1);
}
} // namespace

juce::String boundParameterId (const juce::Component& control)
{
    // A control that was never marked reads an empty var here, so it returns an empty string.
    return control.getProperties()[parameterIdProperty].toString();
}

void forgetBoundParameter (juce::Component& control)
{
    control.getProperties().remove (parameterIdProperty);
}

bool showsOwnCaptions (const juce::ComboBox& box)
{
    // An unmarked box reads a void var, which converts to false.
    return (bool) box.getProperties()[ownCaptionsProperty];
}

juce::StringArray parameterChoiceTexts (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId)
{
    // The cast gives null both for a missing parameter and for one that is not a choice, and both
    // return an empty list.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (parameterId)))
        return choice->choices;
    return {};
}

void showParameterRange (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, juce::Slider& slider)
{
    // The mark stays on the slider even when the lookup below fails.
    markBound (slider, parameterId);
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    // Start, end, interval and skew are copied and widened to double, so the slider's steps and
    // skewed travel match the parameter's.
    slider.setNormalisableRange ({ (double) range.start, (double) range.end, (double) range.interval,
                                   (double) range.skew, range.symmetricSkew });
}

void showParameterChoices (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, juce::ComboBox& box)
{
    markBound (box, parameterId);
    // An unknown or non-choice id leaves the box marked, cleared and empty.
    fillBox (box, parameterChoiceTexts (parameters, parameterId));
}

std::unique_ptr<SliderAttachment> makeSliderAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                        const juce::String& parameterId, juce::Slider& slider)
{
    showParameterRange (parameters, parameterId, slider);
    // The range is set first, so the slider already covers the parameter's range when the
    // attachment gives it its current value.
    return attach<SliderAttachment> (parameters, parameterId, slider);
}

std::unique_ptr<ButtonAttachment> makeButtonAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                        const juce::String& parameterId, juce::Button& button)
{
    markBound (button, parameterId);
    return attach<ButtonAttachment> (parameters, parameterId, button);
}

std::unique_ptr<ComboBoxAttachment> makeComboBoxAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                            const juce::String& parameterId, juce::ComboBox& box)
{
    showParameterChoices (parameters, parameterId, box);
    return attach<ComboBoxAttachment> (parameters, parameterId, box);
}

std::unique_ptr<ComboBoxAttachment> makeComboBoxAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                            const juce::String& parameterId, juce::ComboBox& box,
                                                            const juce::StringArray& captions)
{
    markBound (box, parameterId);
    // This flag lets showsOwnCaptions tell such boxes apart from those showing the parameter's own
    // choice texts.
    box.getProperties().set (ownCaptionsProperty, true);
    fillBox (box, captions);
    return attach<ComboBoxAttachment> (parameters, parameterId, box);
}

std::unique_ptr<SliderAttachment> makeTempoAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Slider& slider)
{
    // This id is fixed: a tree without it leaves the slider marked but unbound.
    return makeSliderAttachment (parameters, "standaloneTempo", slider);
}

std::unique_ptr<ButtonAttachment> makeSeriesButtonAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Button& button)
{
    return makeButtonAttachment (parameters, "filterRoutingSeries", button);
}
} // namespace kest
