/*
 * Reads and writes parameters by id for the editor, and keeps no state between calls. Each
 * function looks the parameter up first and returns a neutral result for an id the tree lacks: 0,
 * or false for the writers. Reads come either from the tree's raw value in plain units, or from
 * the parameter object's normalised value converted back to plain. Writes hold the value to the
 * parameter's range before setting it, and the host is notified.
 */
#include "editor/parameter_access.h"

#include <cmath>
#include <limits>

namespace kest
{
float readPlainValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    // The raw value is the plain value held in an atomic; an unknown id gives a null pointer here
    // and the function reads 0.
    if (const auto* value = parameters.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}

int readTruncatedValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    const auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return 0;
    // The parameter's own value: it is current also inside the parameter's change callbacks (an attachment's),
    // where the tree's raw value still holds the old one.
    return truncatedPlainValue (parameter->convertFrom0to1 (parameter->getValue()));
}

int truncatedPlainValue (float value) noexcept
{
    // A NaN compares false with every bound below and would reach the cast, so it is caught first.
    if (std::isnan (value))
        return 0;
    // Casting a float outside int's range to int is undefined, so both ends saturate before the
    // cast: 3e9 reads the largest int.
    if (value >= 2147483520.0f)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    // Truncation goes toward zero: 2.9 reads 2, and -2.9 reads -2.
    return (int) value;
}

float readShownValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    const auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return 0.0f;
    const auto& range = parameter->getNormalisableRange();
    const float raw = readPlainValue (parameters, id);
    // A NaN or infinite stored value shows as the default, which is converted from the parameter's
    // normalised default into plain units.
    if (! std::isfinite (raw))
        return range.convertFrom0to1 (parameter->getDefaultValue());
    // Finite values are held to the range: a raw 12 in a 0..7 range shows as 7.
    return juce::jlimit (range.start, range.end, raw);
}

bool writePlainValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return false;
    const auto& range = parameter->getNormalisableRange();
    // The value is clamped first, then snapped to the interval's nearest step: with interval 1
    // over 0..10, a value of 10.6 becomes 10, and 3.6 becomes 4.
    const float legal = range.snapToLegalValue (juce::jlimit (range.start, range.end, plainValue));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (legal));
    return true;
}

bool writeNormalisedValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float normalisedValue)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr || ! std::isfinite (normalisedValue))
        return false;
    // A value of 1.3 is written as 1, and -0.2 as 0.
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalisedValue));
    return true;
}
} // namespace kest
