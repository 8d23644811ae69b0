/*
 * Maps the synth's parameters to CLAP ids, flags and module groups, and converts a parameter's
 * plain values to text and back. Ids come from hashing identifiers. A sorted table, built once
 * from parameterSpecs(), turns an id back into an index by binary search. Text conversion goes
 * through the framework parameter's getText and getValueForText, after the host's text has been
 * checked.
 */
#include "clap/clap_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kest::clap
{
namespace
{
// The longest host text parameterTextToValue accepts; longer text yields nothing.
constexpr std::size_t maximumValueTextBytes = 1024;

// Pairs of (clap id, parameter index), built on first use as a function-local static and sorted by
// id, then by index, so parameterIndexForClapId can binary-search it.
const std::vector<std::pair<Id, int>>& idTable()
{
    static const std::vector<std::pair<Id, int>> table = []
    {
        std::vector<std::pair<Id, int>> t;
        const auto& specs = parameterSpecs();
        t.reserve (specs.size());
        for (const auto& spec : specs)
            t.emplace_back (parameterClapId (spec.id), spec.index);
        std::sort (t.begin(), t.end());
        return t;
    }();
    return table;
}

// True when the text starts with a finite number. "-3 dB" parses -3 and passes. "dB" leaves end at
// the start and fails. "inf" parses but is not finite, so it fails.
bool hasLeadingNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double parsed = std::strtod (utf8.c_str(), &end);
    return end != utf8.c_str() && std::isfinite (parsed);
}
} // namespace

Id parameterClapId (std::string_view identifier) noexcept
{
    std::uint32_t hash = 2166136261u;
    for (const char c : identifier)
    {
        hash ^= static_cast<unsigned char> (c);
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

int parameterIndexForClapId (Id id) noexcept
{
    const auto& table = idTable();
    // (id, -1) sorts before every entry of that id with a non-negative index, so lower_bound lands
    // on the first of them. When two identifiers hash alike, the lower index wins.
    const auto it = std::lower_bound (table.begin(), table.end(), std::make_pair (id, -1));
    return it != table.end() && it->first == id ? it->second : -1;
}

std::uint32_t parameterInfoFlags (const ParameterSpec& spec) noexcept
{
    std::uint32_t flags = paramIsAutomatable;
    switch (spec.kind)
    {
        case ParameterKind::Float: break;
        case ParameterKind::Int: flags |= paramIsStepped; break;
        case ParameterKind::Bool:
        case ParameterKind::Choice: flags |= paramIsStepped | paramIsEnum; break;
    }
    return flags;
}

std::string parameterModule (const ParameterSpec& spec)
{
    // With no underscore the module is empty, so "gain" is filed under no group.
    const auto underscore = spec.id.find ('_');
    return underscore == std::string::npos ? std::string() : spec.id.substr (0, underscore);
}

bool parameterValueToText (const ParameterSpec& spec, const juce::RangedAudioParameter& parameter, double value,
                           char* buffer, std::uint32_t capacity)
{
    if (buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    // The value is first held to the spec's range, so 25 for a 0-to-20 parameter prints as 20.
    const auto plain = std::clamp (value, static_cast<double> (spec.minValue), static_cast<double> (spec.maxValue));
    auto text = parameter.getText (parameter.convertTo0to1 (static_cast<float> (plain)), 0);
    // Only float parameters get the units label; ints, bools and choices show the parameter's text
    // alone.
    if (spec.kind == ParameterKind::Float && ! spec.label.empty())
        text << " " << juce::String (spec.label);

    const auto utf8 = text.toStdString();
    // The cut leaves room for the zero: with capacity 8, "440.0 Hz" becomes "440.0 H".
    const auto length = std::min<size_t> (utf8.size(), capacity - 1);
    std::memcpy (buffer, utf8.data(), length);
    buffer[length] = '\0';
    return true;
}

std::optional<double> parameterTextToValue (const ParameterSpec& spec, const juce::RangedAudioParameter& parameter,
                                            const char* text)
{
    if (text == nullptr)
        return std::nullopt;

    // The host's text may be in another encoding, and JUCE overruns its own copy of a string that is not UTF-8.
    // No value's text comes near the length limit.
    const auto bytes = std::strlen (text);
    if (bytes > maximumValueTextBytes || ! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (bytes)))
        return std::nullopt;

    const auto trimmed = juce::String::fromUTF8 (text, static_cast<int> (bytes)).trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    switch (spec.kind)
    {
        case ParameterKind::Float:
        case ParameterKind::Int:
        {
            if (! hasLeadingNumber (trimmed))
                return std::nullopt;
            // The framework reads the text as a normalised position, which is turned back into
            // plain units and snapped to a legal value of the spec.
            const auto plain = parameter.convertFrom0to1 (parameter.getValueForText (trimmed));
            return static_cast<double> (spec.snapToLegalValue (plain));
        }

        case ParameterKind::Bool:
        {
            for (const auto* word : { "on", "yes", "true", "1" })
                if (trimmed.equalsIgnoreCase (word))
                    return 1.0;
            for (const auto* word : { "off", "no", "false", "0" })
                if (trimmed.equalsIgnoreCase (word))
                    return 0.0;
            return std::nullopt;
        }

        case ParameterKind::Choice:
        {
            // Choices match by name, ignoring case, and the value is the choice's position: a
            // match on the second choice gives 1.
            for (int i = 0; i < spec.choices.count; ++i)
                if (trimmed.equalsIgnoreCase (juce::String::fromUTF8 (spec.choices[i])))
                    return static_cast<double> (i);
            return std::nullopt;
        }
    }

    // Reached only for a kind outside the four cases above.
    return std::nullopt;
}
} // namespace kest::clap
