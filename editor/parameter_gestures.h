#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kest
{
// The change gestures one drag has opened, each at most once. Whatever ends the drag (the mouse coming up, or the
// component going away mid-drag) closes every one of them, so the host is never left with a gesture open.
class OpenGestures
{
public:
    explicit OpenGestures (juce::AudioProcessorValueTreeState& p) : parameters (p) {}
    ~OpenGestures() { endAll(); }

    // Begins the parameter's gesture unless it is open already; false for an id the tree lacks.
    bool begin (const juce::String& id);
    bool isOpen (const juce::String& id) const;
    // Ends the gestures in the order they were begun.
    void endAll();
    bool empty() const noexcept { return open.empty(); }

    OpenGestures (const OpenGestures&) = delete;
    OpenGestures& operator= (const OpenGestures&) = delete;

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::vector<juce::RangedAudioParameter*> open;
};
} // namespace kest
