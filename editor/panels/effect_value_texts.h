#pragma once

#include <juce_core/juce_core.h>

// What an effect slot's sliders show in their pop-ups for the Reverb, Phaser and Chorus types: each setting in
// the unit it plays in (a Delay's sliders keep the slider's own text). v is the slider value in the parameter's
// units. The chorus texts show the values the chorus plays, held to its limits.
namespace kest::effect_texts
{
juce::String reverbSize (double v);
juce::String reverbDecay (double v);
juce::String reverbDamp (double v);
juce::String reverbPreDelay (double v);
juce::String reverbWidth (double v);
juce::String phaserRate (double v);
juce::String phaserFeedback (double v);
juce::String phaserRange (double v);
juce::String phaserBase (double v);
juce::String phaserStereo (double v);
juce::String chorusDelay (double v);
juce::String chorusVoices (double v);
juce::String chorusRate (double v);
juce::String chorusDepth (double v);
juce::String chorusStereo (double v);

// A tempo division's name for a slider value: rounded (halves to even) and held to the list's range. Empty when
// there are no names.
juce::String divisionName (const juce::StringArray& names, double value);
} // namespace kest::effect_texts
