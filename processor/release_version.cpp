#include "processor/release_version.h"

#include <regex>

namespace kest
{
namespace
{
// The numeric parts, tag left off. Every part is 1 to 6 digits once isVersionText has passed.
juce::StringArray numericParts (const juce::String& text)
{
    const auto numbers = text.upToFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("+", false, false);
    return juce::StringArray::fromTokens (numbers, ".", {});
}

// Compares two digit strings as numbers of any length: no conversion that could overflow.
int compareDigits (juce::String a, juce::String b)
{
    a = a.trimCharactersAtStart ("0");
    b = b.trimCharactersAtStart ("0");
    if (a.length() != b.length())
        return a.length() < b.length() ? -1 : 1;
    return a.compare (b);
}
} // namespace

juce::String builtInVersion() { return KEST_VERSION; }

bool isVersionText (const juce::String& text)
{
    static const std::regex pattern (R"(^\d{1,6}(\.\d{1,6}){0,3}([-+][0-9A-Za-z.]{1,16})?$)");
    return std::regex_match (text.toStdString(), pattern);
}

bool isNewerVersion (const juce::String& current, const juce::String& candidate)
{
    if (! isVersionText (current) || ! isVersionText (candidate))
        return false;
    const auto ours = numericParts (current), theirs = numericParts (candidate);
    for (int i = 0; i < juce::jmax (ours.size(), theirs.size()); ++i)
    {
        const auto order = compareDigits (i < ours.size() ? ours[i] : "0", i < theirs.size() ? theirs[i] : "0");
        if (order != 0)
            return order < 0;
    }
    return false;
}
} // namespace kest
