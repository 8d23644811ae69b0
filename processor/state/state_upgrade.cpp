#include "processor/state/state_upgrade.h"

#include "processor/state/parameter_ids.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace kest
{
namespace
{
// Narrowing that cannot leave the float range by undefined conversion: out-of-range magnitudes become infinite.
float narrow (double value)
{
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (value);
}

// A decimal number as the writers produce it: sign, digits, point, exponent. Anything else ("nan", "inf",
// "0x10", "12abc", "") is not a number; the framework's lenient reading would turn some of these into NaN or
// infinity and others into a silent 0.
std::optional<double> parseDecimal (const juce::String& raw)
{
    const auto text = raw.trim();
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p)) { ++p; ++digits; }
    if (*p == '.')
    {
        ++p;
        while (juce::CharacterFunctions::isDigit (*p)) { ++p; ++digits; }
    }
    if (digits == 0)
        return std::nullopt;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        while (juce::CharacterFunctions::isDigit (*p)) { ++p; ++exponentDigits; }
        if (exponentDigits == 0)
            return std::nullopt;
    }

    if (! p.isEmpty())
        return std::nullopt;

    // Parameters are single precision: a number beyond its range (1e300) is as unusable as infinity.
    const auto value = text.getDoubleValue();
    if (! std::isfinite (narrow (value)))
        return std::nullopt;
    return value;
}

// A property as a number: nullopt when it is not a finite number.
std::optional<double> numberFrom (const juce::var& v)
{
    if (v.isString())
        return parseDecimal (v.toString());

    if (v.isInt() || v.isInt64() || v.isBool() || v.isDouble())
    {
        const auto value = static_cast<double> (v);
        if (std::isfinite (narrow (value)))
            return value;
    }
    return std::nullopt;
}

// A rule's "rounded value": narrowed to float, limited in floating point, then rounded half to even.
int roundedValue (double value, int lowest, int highest)
{
    const auto limited = juce::jlimit (static_cast<float> (lowest), static_cast<float> (highest), narrow (value));
    return static_cast<int> (std::nearbyint (limited));
}

juce::String idOf (const juce::ValueTree& child)
{
    return child.getProperty (stateIds::id).toString();
}

// A child's value for a rule: absent counts as 0; a value that is not a finite number gives nullopt, and the
// rule then leaves the child for the rebuild, which gives the parameter its default.
std::optional<double> ruleValue (const juce::ValueTree& child)
{
    if (! child.hasProperty (stateIds::value))
        return 0.0;
    return numberFrom (child.getProperty (stateIds::value));
}

// The rules read the same element of a repeated id that the rebuild keeps: the last.
juce::ValueTree lastChildWithId (const juce::ValueTree& tree, const juce::String& id)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (idOf (tree.getChild (i)) == id)
            return tree.getChild (i);
    return {};
}

void appendParam (juce::ValueTree& tree, const juce::String& id, const juce::var& value)
{
    juce::ValueTree param (stateIds::param);
    param.setProperty (stateIds::id, id, nullptr);
    param.setProperty (stateIds::value, value, nullptr);
    tree.appendChild (param, nullptr);
}

void upgradeCrossFmRange (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (idOf (child).startsWith ("xyFm"))
            if (const auto value = ruleValue (child))
                child.setProperty (stateIds::value, *value * 0.25, nullptr);
}

void upgradeMasterLevel (juce::ValueTree& tree)
{
    constexpr float lowestDb = -24.0f, highestDb = 6.0f;

    for (auto child : tree)
    {
        if (idOf (child) != "masterLevel")
            continue;

        const auto value = ruleValue (child);
        if (! value)
            continue;

        const auto gain = narrow (*value);
        auto decibels = lowestDb;
        if (gain > 0.0f)
            decibels = juce::jlimit (lowestDb, highestDb, 20.0f * std::log10 (gain));
        child.setProperty (stateIds::value, static_cast<double> (decibels), nullptr);
    }
}

void upgradeEffectOrder (juce::ValueTree& tree)
{
    static constexpr int rows[3][4] = { { 0, 1, 2, 3 }, { 2, 0, 1, 3 }, { 3, 2, 0, 1 } };

    int row = 0;
    if (const auto legacy = lastChildWithId (tree, "effectsOrder"); legacy.isValid())
        if (const auto value = ruleValue (legacy))
            row = roundedValue (*value, 0, 2);

    for (int slot = 0; slot < 4; ++slot)
        appendParam (tree, parameterIds::effectsOrderPosition (slot + 1), static_cast<double> (rows[row][slot]));

    tree.setProperty (stateIds::effectOrderSlots, true, nullptr);
}

int legacyFilterCode (int mode)
{
    switch (mode)
    {
        case 15: return 0;
        case 16: return 4;
        case 17: return 2;
        case 18: return 6;
        default: return mode;
    }
}

void upgradeFilterModes (juce::ValueTree& tree)
{
    int count = 19;
    if (tree.hasProperty (stateIds::filterModeCount))
    {
        const auto written = numberFrom (tree.getProperty (stateIds::filterModeCount));
        count = written ? static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, *written)) : 0;
    }
    const int highest = juce::jmax (count - 1, 0);

    for (auto child : tree)
    {
        const auto id = idOf (child);
        if (! (id.startsWith ("filter") && id.endsWith ("_mode")))
            continue;

        if (const auto value = ruleValue (child))
            child.setProperty (stateIds::value, legacyFilterCode (roundedValue (*value, 0, highest)), nullptr);
    }
}

void upgradeSlopeSwitch (juce::ValueTree& tree)
{
    for (int n = 1; n <= 2; ++n)
    {
        auto mode = lastChildWithId (tree, parameterIds::filter (n, "mode"));
        if (! mode.isValid())
            continue;

        const auto value = ruleValue (mode);
        if (! value)
            continue;

        int twelveDb = -1;
        switch (roundedValue (*value, 0, 38))
        {
            case 1: twelveDb = 0; break;
            case 3: twelveDb = 2; break;
            case 5: twelveDb = 4; break;
            case 7: twelveDb = 6; break;
            case 9: twelveDb = 8; break;
            case 36: twelveDb = 30; break;
            default: break;
        }

        if (twelveDb >= 0)
        {
            mode.setProperty (stateIds::value, twelveDb, nullptr);
            appendParam (tree, parameterIds::filter (n, "slope24"), 1.0);
        }
    }

    tree.setProperty (stateIds::filterSlopeSwitch, true, nullptr);
}

// Defaults that moved after documents were written without them. A document that leaves one of these parameters
// out (an older version's, a partial preset file), or holds no number for it, was written against the default of
// its day and sounds as it did only with that value: today's default is for a new instance alone.
struct EarlierDefault
{
    const char* id;
    double value;
};
constexpr EarlierDefault earlierDefaults[] {
    { "masterLevel", 0.0 }, // the Default patch was quietened; every stored sound keeps its 0 dB
};

void keepEarlierDefaults (juce::ValueTree& tree)
{
    for (const auto& row : earlierDefaults)
    {
        auto stored = lastChildWithId (tree, row.id);
        if (! stored.isValid())
            appendParam (tree, row.id, row.value);
        else if (stored.hasProperty (stateIds::value) && ! numberFrom (stored.getProperty (stateIds::value)))
            stored.setProperty (stateIds::value, row.value, nullptr);
    }
}

// Snapped, through the 0..1 position and back, snapped again: the value a parameter holds after the tree is
// applied, so a restored state saves back the same numbers.
float legalValue (const juce::NormalisableRange<float>& range, float value)
{
    const auto snapped = range.snapToLegalValue (value);
    const auto position = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (snapped));
    return range.snapToLegalValue (range.convertFrom0to1 (position));
}
} // namespace

void migrateLegacyState (juce::ValueTree& tree, const juce::ValueTree& defaultState, const ParameterRangeLookup& rangeOf)
{
    if (! tree.isValid() || ! defaultState.isValid())
        return;

    if (! tree.hasProperty (stateIds::crossFmRange))
        upgradeCrossFmRange (tree);

    if (! tree.hasProperty (stateIds::masterLevelDb))
        upgradeMasterLevel (tree);

    if (! tree.hasProperty (stateIds::effectOrderSlots))
        upgradeEffectOrder (tree);

    upgradeFilterModes (tree);

    if (! tree.hasProperty (stateIds::filterSlopeSwitch))
        upgradeSlopeSwitch (tree);

    // After the upgrades, which would read an added level as an old linear gain.
    keepEarlierDefaults (tree);
    rebuildParameterNodes (tree, defaultState, rangeOf);
    keepStateFormatOnly (tree);
}

void rebuildParameterNodes (juce::ValueTree& tree, const juce::ValueTree& defaultState, const ParameterRangeLookup& rangeOf)
{
    if (! tree.isValid() || ! defaultState.isValid())
        return;

    // What was saved, by id; a later element replaces an earlier one. A missing "value" is kept as void.
    std::map<juce::String, std::optional<juce::var>> saved;
    for (const auto& child : tree)
        if (const auto id = idOf (child); id.isNotEmpty())
            saved[id] = child.hasProperty (stateIds::value) ? std::optional<juce::var> (child.getProperty (stateIds::value))
                                                           : std::nullopt;

    // Nothing else of a document survives: a foreign element or an empty PARAM would otherwise live on in every
    // save, however many a document brought.
    tree.removeAllChildren (nullptr);

    for (const auto& entry : defaultState)
    {
        auto copy = entry.createCopy();
        const auto id = idOf (copy);
        if (id.isEmpty())
            continue;

        if (const auto* range = rangeOf ? rangeOf (id) : nullptr)
        {
            const auto fallback = numberFrom (copy.getProperty (stateIds::value)).value_or (0.0);
            auto value = fallback;

            if (const auto found = saved.find (id); found != saved.end())
                value = found->second ? numberFrom (*found->second).value_or (fallback) : 0.0;

            auto narrowed = narrow (value);
            if (! std::isfinite (narrowed))
                narrowed = narrow (fallback);

            copy.setProperty (stateIds::value, static_cast<double> (legalValue (*range, narrowed)), nullptr);
        }

        tree.appendChild (copy, nullptr);
    }
}

void keepStateFormatOnly (juce::ValueTree& tree)
{
    static const std::array<juce::Identifier, 6> known { stateIds::uiTheme,           stateIds::crossFmRange,
                                                         stateIds::masterLevelDb,     stateIds::filterModeCount,
                                                         stateIds::filterSlopeSwitch, stateIds::effectOrderSlots };
    // Each known property is a short number; a longer text is damage or padding.
    constexpr int longestKnownText = 32;

    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        const bool isKnown = std::find (known.begin(), known.end(), name) != known.end();
        if (! isKnown || tree.getProperty (name).toString().length() > longestKnownText)
            tree.removeProperty (name, nullptr);
    }

    for (int i = tree.getNumChildren(); --i >= 0;)
        if (const auto child = tree.getChild (i); ! child.hasType (stateIds::param) || idOf (child).isEmpty())
            tree.removeChild (i, nullptr);
}
} // namespace kest
