#include "editor/parameter_access.h"

#include <cmath>

namespace kest
{
float readPlainValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    if (const auto* value = parameters.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}

float readShownValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    const auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return 0.0f;
    const auto& range = parameter->getNormalisableRange();
    const float raw = readPlainValue (parameters, id);
    if (! std::isfinite (raw))
        return range.convertFrom0to1 (parameter->getDefaultValue());
    return juce::jlimit (range.start, range.end, raw);
}

bool writePlainValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return false;
    const auto& range = parameter->getNormalisableRange();
    const float legal = range.snapToLegalValue (juce::jlimit (range.start, range.end, plainValue));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (legal));
    return true;
}
} // namespace kest
