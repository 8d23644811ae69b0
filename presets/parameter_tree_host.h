#pragma once

#include "presets/preset_host.h"
#include "processor/state/state_ids.h"

namespace kest
{
// A PresetHost over a bare parameter tree, for a manager of its own beside a processor's (tests, benchmarks,
// tools that list or save presets in another folder). It applies a tree as it is: no upgrade, nothing kept.
class ParameterTreeHost : public PresetHost
{
public:
    explicit ParameterTreeHost (juce::AudioProcessorValueTreeState& tree) : parameters (tree) {}

    juce::ValueTree readParameterState() override { return parameters.copyState(); }
    juce::ValueTree readDefaultParameterState() override
    {
        auto tree = parameters.copyState();
        for (auto child : tree)
            if (auto* parameter = parameters.getParameter (child.getProperty (stateIds::id).toString()))
                child.setProperty (stateIds::value, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        return tree;
    }
    void addParameterListener (juce::AudioProcessorListener& listener) override { parameters.processor.addListener (&listener); }
    void removeParameterListener (juce::AudioProcessorListener& listener) override { parameters.processor.removeListener (&listener); }

    juce::ValueTree applyPresetState (const juce::ValueTree& tree) override
    {
        if (! tree.isValid())
            return {};
        parameters.replaceState (tree.createCopy());
        return parameters.copyState();
    }

private:
    juce::AudioProcessorValueTreeState& parameters;
};
} // namespace kest
