/*
 * Turns a double into display text with snprintf, as fixed decimals or, failing that, general
 * notation.
 */
#include "value_texts.h"

#include <cstdio>

namespace kest::effect_texts
{
std::string format (double x, int decimals)
{
    char text[64];
    // A negative decimal count takes the %g branch too, just as zero does.
    if (decimals > 0)
        std::snprintf (text, sizeof (text), "%.*f", decimals, x);
    else
        std::snprintf (text, sizeof (text), "%g", x);
    return text;
}
} // namespace kest::effect_texts
