#pragma once

#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"
#include "tests/support/state_documents.h"

#include <cmath>
#include <utility>
#include <vector>

// Shared by the state tests: building state trees and blobs, and reading parameters back.
namespace kest::test
{
using Attributes = std::vector<std::pair<const char*, const char*>>;

inline const Attributes allMarkers { { "kestCrossFmRange", "8" },     { "kestMasterLevelDb", "1" },
                                     { "kestFilterModeCount", "39" }, { "kestFilterSlopeSwitch", "1" },
                                     { "kestEffectOrderSlots", "1" } };

// A state tree as a document would give it: text properties, one "PARAM" per (id, value) in the given order.
inline juce::ValueTree makeStateTree (const Attributes& rootAttributes, const Attributes& params)
{
    juce::ValueTree tree (stateIds::stateType);
    for (const auto& [name, value] : rootAttributes)
        tree.setProperty (juce::Identifier (name), juce::String (value), nullptr);
    for (const auto& [id, value] : params)
    {
        juce::ValueTree param (stateIds::param);
        param.setProperty (stateIds::id, juce::String (id), nullptr);
        if (value != nullptr)
            param.setProperty (stateIds::value, juce::String (value), nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}

// The value of the last child with this id, NaN when there is none.
inline double paramValue (const juce::ValueTree& tree, const juce::String& id)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).getProperty (stateIds::id).toString() == id)
            return static_cast<double> (tree.getChild (i).getProperty (stateIds::value));
    return std::nan ("");
}

inline juce::MemoryBlock wrapStateTree (const juce::ValueTree& tree)
{
    return wrapStateText (tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()));
}

inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restoreState (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Every parameter's plain value, in the host's order.
inline std::vector<float> plainValues (KestV2AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back (processor.parameters.getRawParameterValue (ranged->paramID)->load());
    return values;
}

inline void setPlain (KestV2AudioProcessor& processor, const juce::String& id, float plain)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

inline float plain (KestV2AudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}
} // namespace kest::test
