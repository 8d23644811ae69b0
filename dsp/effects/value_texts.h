#pragma once

#include <string>

// What the types' value texts share: the number formats and the degree sign (UTF-8).
namespace kest::effect_texts
{
// d decimals; with none, the general notation with six significant digits (279.694, 25, 1.23457e+06).
std::string format (double x, int decimals);

inline constexpr const char* degreeSign = "\xc2\xb0";
} // namespace kest::effect_texts
