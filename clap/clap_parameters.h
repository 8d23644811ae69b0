#pragma once

#include "clap/clap_abi.h"
#include "processor/parameter_layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string>
#include <string_view>

// How the synth's parameters appear to a CLAP host: their ids, flags and module paths, and values as text.
// Values a CLAP host sees are plain values (the units the parameter shows), not normalised positions.
namespace kest::clap
{
// The id a host stores for a parameter in automation and projects: a hash of the parameter's identifier
// (32-bit FNV-1a of its bytes, top bit cleared for hosts that keep ids signed), so it never depends on where
// the parameter stands in the list. Frozen: changing it breaks every saved project.
Id parameterClapId (std::string_view identifier) noexcept;

// The position of the parameter with this id, or -1. Allocates nothing once the table is built (the first
// call builds it; the plug-in's init makes that call on the main thread).
int parameterIndexForClapId (Id id) noexcept;

// Every parameter is automatable; ints, bools and choices are stepped, bools and choices also enums.
std::uint32_t parameterInfoFlags (const ParameterSpec& spec) noexcept;

// The group a host may file the parameter under: the identifier's prefix ("osc1" for "osc1_fmAmount").
std::string parameterModule (const ParameterSpec& spec);

// The parameter's own text for a plain value (with its units label), written into buffer with a terminating
// zero and cut to capacity. False for a value that is not a number, a null buffer or no room.
bool parameterValueToText (const ParameterSpec& spec, const juce::RangedAudioParameter& parameter, double value,
                           char* buffer, std::uint32_t capacity);

// The plain value a text stands for, snapped and limited to the parameter's range; nothing for text that
// names no value of the parameter (no number, an unknown choice or switch word).
std::optional<double> parameterTextToValue (const ParameterSpec& spec, const juce::RangedAudioParameter& parameter,
                                            const char* text);
} // namespace kest::clap
