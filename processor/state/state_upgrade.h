#pragma once

#include "processor/state/state_ids.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace kest
{
// The range of a parameter by identifier, or null when the identifier is not a parameter.
using ParameterRangeLookup = std::function<const juce::NormalisableRange<float>* (const juce::String& id)>;

// Brings a state tree written by this or any older version to the current form, in place: the cross-FM scale,
// the master level in decibels, the effect order in four slots, the filter mode codes and the separate 24 dB
// slope switches, each keyed on the absence of its marker; gives a parameter whose default has moved since, where
// the document holds no value for it, the default the document was written against (the master level's 0 dB);
// then rebuilds the parameter list and keeps only what the format holds (keepStateFormatOnly). `defaultState`
// holds every parameter at its default, in the parameter tree's order. Does nothing when either tree is invalid.
void migrateLegacyState (juce::ValueTree& tree, const juce::ValueTree& defaultState, const ParameterRangeLookup& rangeOf);

// Replaces the tree's children by exactly one "PARAM" per entry of `defaultState`, in its
// order, holding the saved value (the last one when an id repeats) made legal for the parameter, or the default
// when the parameter was not saved or its value is not a finite number. Every other child goes.
void rebuildParameterNodes (juce::ValueTree& tree, const juce::ValueTree& defaultState, const ParameterRangeLookup& rangeOf);

// Removes from the tree what the state format does not hold: root properties other than the theme and the version
// markers (and those with a text longer than any number), and children other than "PARAM" elements with an id.
// A document from outside brings nothing further into the live state, its reference copy and every later save.
void keepStateFormatOnly (juce::ValueTree& tree);
} // namespace kest
