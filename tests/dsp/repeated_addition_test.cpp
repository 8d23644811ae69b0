#include "dsp/repeated_addition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace kest
{
namespace
{
double loopSum (double x, double d, int n)
{
    for (int i = 0; i < n; ++i)
        x += d;
    return x;
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

struct AdditionCase
{
    const char* name;
    double x, d;
    int n;
};

// Runs against the plain loop where rounding bites: through powers of two, across zero, with increments under half an
// ulp, exactly half-way between ulps (ties round to even and alternate), and larger than the value itself.
TEST (RepeatedAddition, EndsOnTheBitsOfTheLoop)
{
    const double ulpOfHalf = std::ldexp (1.0, -53);
    const AdditionCase cases[] = {
        { "a slow phase from zero", 0.0, 1.0 / 48000.0, 47999 },
        { "a phase across one half", 0.49, 3.3 / 44100.0, 20000 },
        { "a beat at 120 bpm", 3.25, 120.0 / (60.0 * 48000.0), 96000 },
        { "a beat from before zero", -0.75, 133.0 / (60.0 * 44100.0), 50000 },
        { "down towards zero", 2.0, -1.0 / 3000.0, 9000 },
        { "down across zero", 0.01, -1.0e-5, 3000 },
        { "under half an ulp", 0.75, 0.4 * ulpOfHalf, 1000 },
        { "exactly half an ulp", 0.75, 0.5 * ulpOfHalf, 1000 },
        { "one and a half ulps", 0.75, 1.5 * ulpOfHalf, 100000 },
        { "larger than the value", 1.0e-9, 0.25, 40 },
        { "a far beat", 1.0e9 + 0.5, 1.0 / 24000.0, 4096 },
        { "nothing to add", 0.3, 0.0, 10 },
        { "no additions", 0.3, 0.1, 0 },
    };
    for (const auto& c : cases)
    {
        const double expected = loopSum (c.x, c.d, c.n), got = addRepeatedly (c.x, c.d, c.n);
        EXPECT_TRUE (sameBits (got, expected)) << c.name << ": " << got << " vs " << expected;
    }

    // And over a spread of values and increments no table would think of.
    std::mt19937_64 random (59);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int trial = 0; trial < 2000; ++trial)
    {
        const double x = (unit (random) - 0.3) * std::ldexp (1.0, (int) (unit (random) * 12.0) - 6);
        const double d = (unit (random) - 0.1) * std::ldexp (1.0, -(int) (unit (random) * 30.0));
        const int n = (int) (unit (random) * 3000.0);
        const double expected = loopSum (x, d, n), got = addRepeatedly (x, d, n);
        ASSERT_TRUE (sameBits (got, expected)) << "x " << x << " d " << d << " n " << n;
    }
}

// A run never takes an addition that would leave the binade or pass the ceiling, and takes many when it may.
TEST (RepeatedAddition, ARunStopsShortOfThePowerOfTwoAndTheCeiling)
{
    const double d = 1.0 / 48000.0;
    const auto inside = uniformAdditions (0.5, d, 1000000, 1.0);
    EXPECT_GT (inside.count, 23000);
    EXPECT_LT (0.5 + inside.count * d, 1.0);
    const auto underCeiling = uniformAdditions (0.5, d, 1000000, 0.5625);
    EXPECT_GT (underCeiling.count, 2900);
    EXPECT_LT (0.5 + underCeiling.count * underCeiling.step + d, 0.5625);
    EXPECT_EQ (uniformAdditions (1.0 - d / 2.0, d, 10, 1.0).count, 0);
    EXPECT_EQ (uniformAdditions (0.0, d, 10, 1.0).count, 0);
    EXPECT_EQ (uniformAdditions (0.5, d, 7, 1.0).count, 7);
}
} // namespace
} // namespace kest
