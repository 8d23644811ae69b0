#pragma once

#include "processor/parameter_pointers.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>

// The raw parameter values the snapshot readers see, without a parameter tree in between: any value can be
// stored, including ones a parameter's range would never let through (NaN, out-of-range choices, -120 dB).
namespace kest::test
{
struct RawParameters
{
    std::map<juce::String, std::unique_ptr<std::atomic<float>>> values;
    ParameterPointers pointers;

    RawParameters()
    {
        bindParameterPointers (pointers,
                               [this] (const juce::String& id)
                               {
                                   auto& slot = values[id];
                                   if (slot == nullptr)
                                       slot = std::make_unique<std::atomic<float>> (0.0f);
                                   return slot.get();
                               });
    }

    // Only identifiers the engine reads exist here, so a misspelt one fails loudly.
    void set (const juce::String& id, float value)
    {
        const auto it = values.find (id);
        if (it == values.end())
            throw std::invalid_argument (("no raw parameter " + id).toStdString());
        it->second->store (value);
    }
};
} // namespace kest::test
