/*
 * Formats a modulation route's amount for display and parses typed text back. The unit is picked
 * by the index range the destination falls in, and the source matters only for level routes fed by
 * an envelope. Parsing maps pitch semitones back to an amount, with a linear part up to 6 and a
 * square-root part up to 48; every other destination takes the number as it is. Both results end
 * clamped to -1..1.
 */
#include "editor/panels/mod_amount_text.h"

#include "dsp/voice/modulation_slots.h"

#include <cmath>

namespace kest
{
namespace
{
bool isPitch (int d) { return d >= 1 && d <= 4; }
bool isLevel (int d) { return d >= 9 && d <= 12; }
bool isPhase (int d) { return d >= 13 && d <= 16; }
bool isRouteAmount (int d) { return d >= 17 && d <= 32; }
bool isFmDepth (int d) { return d >= 33 && d <= 36; }
bool isFineTune (int d) { return d >= 40 && d <= 43; }
bool isRetrigger (int d) { return d >= 44 && d <= 47; }
bool isEnvelope (int s) { return s >= 1 && s <= 4; }

juce::String fixed (double value, int decimals)
{
    // A negative zero would print "-0.00" behind a "+".
    return juce::String (value == 0.0 ? 0.0 : value, decimals);
}

juce::String signedFixed (double value, int decimals) { return (value >= 0.0 ? "+" : "") + fixed (value, decimals); }
} // namespace

juce::String modAmountText (int d, int s, double amount)
{
    if (isPitch (d))
        return signedFixed (modAmountToSemitones ((float) amount), 2) + " st";
    if (isFineTune (d))
        return signedFixed (amount, 2) + " st";
    if (isRetrigger (d))
        return amount >= 0.0 ? "POS GATE" : "NEG GATE";
    if (isLevel (d) && isEnvelope (s))
        return (amount >= 0.0 ? "ENV x " : "INV x ") + fixed (std::abs (amount), 2);
    if (isPhase (d))
        return signedFixed (amount * 0.25, 3) + " cy";
    if (isRouteAmount (d))
        return signedFixed (amount, 2) + " amt";
    if (isFmDepth (d))
        return signedFixed (amount * 8.0, 2) + " FM";
    return signedFixed (amount, 2);
}

double modAmountFromText (int d, const juce::String& text)
{
    const double n = text.retainCharacters ("-0123456789.").getDoubleValue();
    if (std::isnan (n))
        return 0.0;
    double value = n;
    if (isPitch (d))
    {
        const double sign = n < 0.0 ? -1.0 : 1.0;
        const double t = juce::jmin (48.0, std::abs (n));
        // Up to 6 st the amount is t / 12, so 6 st gives 0.5, where both parts meet: (sqrt(144) +
        // 132) / 288 = 0.5. At the 48 st cap: (sqrt(24336) + 132) / 288 = (156 + 132) / 288 = 1.
        value = t <= 6.0 ? sign * t / 12.0 : sign * (std::sqrt (576.0 * t - 3312.0) + 132.0) / 288.0;
    }
    return juce::jlimit (-1.0, 1.0, value);
}
} // namespace kest
