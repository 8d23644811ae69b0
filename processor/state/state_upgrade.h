#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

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

// The range of a parameter by identifier, or null when the identifier is not a parameter.
using ParameterRangeLookup = std::function<const juce::NormalisableRange<float>* (const juce::String& id)>;

// Brings a state tree written by this or any older version to the current form, in place: the cross-FM scale,
// the master level in decibels, the effect order in four slots, the filter mode codes and the separate 24 dB
// slope switches, each keyed on the absence of its marker; then rebuilds the parameter list. `defaultState`
// holds every parameter at its default, in the parameter tree's order. Does nothing when either tree is invalid.
void migrateLegacyState (juce::ValueTree& tree, const juce::ValueTree& defaultState, const ParameterRangeLookup& rangeOf);

// Replaces the tree's children that carry an "id" by exactly one "PARAM" per entry of `defaultState`, in its
// order, holding the saved value (the last one when an id repeats) made legal for the parameter, or the default
// when the parameter was not saved or its value is not a finite number. Children without "id" stay ahead.
void rebuildParameterNodes (juce::ValueTree& tree, const juce::ValueTree& defaultState, const ParameterRangeLookup& rangeOf);
} // namespace kest
