#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The editor's one way to read and write a parameter by id outside the framework's attachments.
namespace kest
{
// The parameter's current plain value (a choice's index, a switch's 0 or 1); 0 for an id the tree lacks.
float readPlainValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id);

// The plain value truncated toward zero, as choices, switches and counts are read: a value that is not a number
// reads 0, and one beyond the range of int reads the nearest int; 0 for an id the tree lacks. Current also inside
// a change callback of the parameter. Callers still clamp before using it as an index.
int readTruncatedValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id);
// The same truncation of a plain value read elsewhere (a polled parameter's).
int truncatedPlainValue (float plainValue) noexcept;

// A parameter's plain value looked up once by id and then read where it lives, for the editor's ticks: looking a
// parameter up by name builds its id and searches the tree each time, which over a few dozen parameters 30 times a
// second cost more than everything else an idle tick does. Reads 0 for an id the tree lacks.
class PolledParameter
{
public:
    PolledParameter() = default;
    PolledParameter (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
        : value (parameters.getRawParameterValue (id))
    {
    }
    float plain() const noexcept { return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f; }

private:
    const std::atomic<float>* value = nullptr;
};

// The plain value as a display draws it: held to the parameter's range, and its default when the stored value
// is not a number (a broken host or preset value). 0 for an id the tree lacks.
float readShownValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id);

// Snaps a plain value to the parameter's legal values, converts it with the parameter's own range and sets
// it, notifying the host. An unknown id or a value that is not finite is dropped: returns false and writes
// nothing. Opens no gesture; callers that drag bracket their writes themselves.
bool writePlainValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue);

// The same for a value already normalised to 0..1 (held to that range); a value that is not finite is dropped.
bool writeNormalisedValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float normalisedValue);
} // namespace kest
