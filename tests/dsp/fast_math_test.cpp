/*
 * Compares fastTanh, fastExp2 and fastPow with their std counterparts. It checks the worst error
 * over a dense sweep, exact results at chosen points and clamp edges, and fastExp2 against its own
 * table at table points. It also checks every table entry against exp2 rounded to float, and that
 * no heap allocation happens once the table has been fetched.
 */
#include "dsp/fast_math.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kest
{
namespace
{
struct ApproximationCase
{
    const char* name;
    std::function<double (double)> approx;
    std::function<double (double)> exact;
    double from, to;
    bool relative;
    double tolerance;
};

TEST (FastMath, MaximumErrorOverRange)
{
    const ApproximationCase cases[] = {
        { "fastTanh", [] (double x) { return fastTanh ((float) x); }, [] (double x) { return std::tanh (x); }, -6.0, 6.0, false, 0.025 },
        { "fastExp2", [] (double x) { return fastExp2 ((float) x); }, [] (double x) { return std::exp2 (x); }, -16.0, 16.0, true, 3.0e-5 },
        { "fastPow x^2.2", [] (double x) { return fastPow ((float) x, 2.2f); }, [] (double x) { return std::pow (x, 2.2); }, 0.01, 4.0, true, 5.0e-3 },
        { "fastPow x^0.5", [] (double x) { return fastPow ((float) x, 0.5f); }, [] (double x) { return std::pow (x, 0.5); }, 0.01, 100.0, true, 5.0e-3 },
    };

    for (const auto& c : cases)
    {
        double worst = 0.0;
        constexpr int steps = 20000;
        for (int i = 0; i <= steps; ++i)
        {
            // Steps 0 to 20000 give 20001 evenly spaced points including both ends; for fastTanh
            // the spacing is 12 / 20000 = 0.0006.
            const double x = c.from + (c.to - c.from) * i / steps;
            const double e = c.exact (x);
            // Relative error needs a nonzero exact value: exp2 is always positive and both fastPow
            // ranges start at 0.01.
            const double err = std::abs (c.approx (x) - e) / (c.relative ? std::abs (e) : 1.0);
            worst = std::max (worst, err);
        }
        EXPECT_LT (worst, c.tolerance) << c.name;
    }
}

TEST (FastMath, EdgeValues)
{
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    EXPECT_EQ (fastTanh (5.0f), 1.0f);
    EXPECT_EQ (fastTanh (-5.0f), -1.0f);
    EXPECT_FLOAT_EQ (fastTanh (1.0f), 28.0f / 36.0f);

    EXPECT_EQ (fastPow (0.0f, 2.0f), 0.0f);
    EXPECT_EQ (fastPow (-1.0f, 2.0f), 0.0f);
    EXPECT_NEAR (fastPow (3.0f, 0.0f), 1.0f, 0.01f);

    EXPECT_EQ (fastExp2 (0.0f), 1.0f);
    EXPECT_EQ (fastExp2 (16.0f), 65536.0f);
    EXPECT_EQ (fastExp2 (40.0f), 65536.0f);
    EXPECT_EQ (fastExp2 (-20.0f), fastExp2 (-16.0f));
    EXPECT_TRUE (std::isfinite (fastExp2 (std::numeric_limits<float>::quiet_NaN())));
    // Index i stands for x = i / 128 - 16, so there are 128 entries per unit of x starting at -16;
    // every 97th entry is probed.
    for (int i = 0; i < exp2TableSize; i += 97)
        EXPECT_EQ (fastExp2 ((float) i / 128.0f - 16.0f), exp2Table()[i]) << i;
}

// The table is written out rather than computed at start-up: every entry must still be exp2 rounded to float.
TEST (FastMath, Exp2TableHoldsExp2RoundedToFloat)
{
    const float* table = exp2Table();
    for (int i = 0; i < exp2TableSize; ++i)
        ASSERT_EQ (table[i], (float) std::exp2 ((double) i / 128.0 - 16.0)) << i;
}

TEST (FastMath, NoAllocationAfterFirstUse)
{
    (void) exp2Table();
    // The table is fetched before the scope opens, so its first-use setup stays out of the count.
    test::AllocationScope scope;
    // Storing into a volatile keeps every result used, so the calls cannot be optimized away.
    volatile float sink = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sink = sink + fastExp2 ((float) i * 0.01f) + fastTanh ((float) i) + fastPow (1.5f, (float) i * 0.001f);
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
} // namespace kest
