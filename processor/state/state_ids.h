#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kest
{
// The state document: root "KEST_STATE", one "PARAM" child per parameter with "id" and "value" (plain units).
namespace stateIds
{
inline const juce::Identifier stateType { "KEST_STATE" };
inline const juce::Identifier param { "PARAM" };
inline const juce::Identifier id { "id" };
inline const juce::Identifier value { "value" };
inline const juce::Identifier presetName { "kestPresetName" };
inline const juce::Identifier presetReferenceXml { "kestPresetReferenceXml" };
inline const juce::Identifier uiTheme { "uiTheme" };

// Version markers: what the writer knew. Their absence tells the reader which upgrades a document needs.
inline const juce::Identifier crossFmRange { "kestCrossFmRange" };
inline const juce::Identifier masterLevelDb { "kestMasterLevelDb" };
inline const juce::Identifier filterModeCount { "kestFilterModeCount" };
inline const juce::Identifier filterSlopeSwitch { "kestFilterSlopeSwitch" };
inline const juce::Identifier effectOrderSlots { "kestEffectOrderSlots" };
} // namespace stateIds

// Sets the five markers with the values this version writes, in their fixed order (an existing attribute keeps
// its place). Every writer of a state document (host state, its reference copy, preset files) calls this.
void stampVersionMarkers (juce::XmlElement& element);
void stampVersionMarkers (juce::ValueTree& tree);
} // namespace kest
