#pragma once

#include "processor/choice_lists.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <string_view>
#include <vector>

namespace kest
{

enum class ParameterKind
{
    Float,  // juce::AudioParameterFloat
    Int,    // juce::AudioParameterInt, step 1
    Bool,   // juce::AudioParameterBool, stored as 0 or 1
    Choice, // juce::AudioParameterChoice, stored as the index into its texts
};

/** Why a parameter exists although the engine never reads it (a parameter without an audio-thread pointer). Such a
    parameter is created, saved, restored and compared like every other and changes nothing audible. */
enum class InertReason
{
    none,                 // the engine reads it through its pointer
    envelopeLoopSwitch,   // env<n>_loopEnabled: an envelope loops by its loop start and end alone
    modulationSlotSwitch, // mod<n>_enabled: a slot is on exactly when it has a source and a destination
    trackerLength,        // tracker_length: the pattern always runs 16 steps
    legacyCrossFeedback,  // delay<n>_crossFeedback: the cross feedback of an older delay, no longer heard
    legacyEffectsOrder,   // effectsOrder: the older three-way order, read only by the state upgrade
};

/** The plain description of one parameter: everything the layout builds it from, readable without
    creating any JUCE parameter object (state upgrade, the CLAP layer, preset comparison). */
struct ParameterSpec
{
    int index = 0;           // position in the host's list, 0 ... numParameters - 1
    std::string id;          // the key in the parameter tree, host state and preset files
    std::string caption;     // the name a host shows: unique, it names the instance first ("Osc 2 level")
    ParameterKind kind = ParameterKind::Float;
    float minValue = 0.0f;   // plain values; bools 0 ... 1, choices 0 ... count - 1
    float maxValue = 1.0f;
    float step = 0.0f;       // 0 = continuous; ints, bools and choices have 1
    float skew = 1.0f;       // already resolved where the range is given by a centre value
    float centre = 0.0f;     // the value at normalised 0.5 when hasCentre, else unused
    bool hasCentre = false;
    float defaultValue = 0.0f; // plain value (bool 0/1, choice index)
    std::string label;       // units label, empty for most
    ChoiceTexts choices;     // choice texts, empty unless kind == Choice
    int pointerSlot = -1;    // where the audio thread's pointer lives: the index of the slot in ParameterPointers
                             // (read as an array of pointers), or -1 for an inert parameter
    InertReason inert = InertReason::none; // none exactly when pointerSlot >= 0

    /** Normalised position 0 ... 1 to plain value, snapped to the step and clamped to the range, the way
        the parameter tree stores a value the host sets. */
    float snappedValueFrom0to1 (float normalised) const noexcept;
    /** Any plain value to the value the parameter tree would store: snapped and clamped. */
    float snapToLegalValue (float plainValue) const noexcept;
    /** Plain value to normalised position: snapped and clamped first, as the parameters do. */
    float convertTo0to1 (float plainValue) const noexcept;
};

inline constexpr int numParameters = 759;

/** All parameters in the order of creation, which is the order hosts list them. Built once, immutable. */
const std::vector<ParameterSpec>& parameterSpecs();

/** The description with this identifier, or nullptr. Identifiers are case-sensitive. */
const ParameterSpec* findParameterSpec (std::string_view id);

/** The index of the parameter with this identifier, or -1. */
int parameterIndex (std::string_view id);

/** The range a parameter of this description is created with (ints, bools and choices: 0/min ... max, step 1). */
juce::NormalisableRange<float> makeNormalisableRange (const ParameterSpec& spec);

/** Creates a fresh set of all parameters, in order, for a processor's parameter tree to own. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace kest
