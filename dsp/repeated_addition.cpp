#include "dsp/repeated_addition.h"

#include <cmath>
#include <limits>

namespace kest
{
UniformAdditions uniformAdditions (double x, double d, int n, double ceiling) noexcept
{
    UniformAdditions run;
    if (n <= 0 || ! std::isnormal (x) || ! std::isfinite (d))
        return run;

    // |x| lies in [low, 2·low), where every double is a multiple of `ulp`.
    const int exponent = std::ilogb (x);
    const double low = std::ldexp (1.0, exponent);
    const double ulp = std::ldexp (1.0, exponent - std::numeric_limits<double>::digits + 1);
    const double units = d / ulp; // exact: a power-of-two scale
    if (! std::isfinite (units))
        return run;
    const double whole = std::round (units);
    if (std::fabs (units - whole) == 0.5)
        return run;

    // An addition adds round(d / ulp)·ulp as long as its exact sum stays in the binade: below 2·low going away from
    // zero, at or above low going towards it. The room is reckoned with two additions to spare, more than the
    // rounding of the room itself can take.
    const double magnitude = std::fabs (x), size = std::fabs (d);
    const bool awayFromZero = (d > 0.0) == (x > 0.0);
    double room = awayFromZero ? 2.0 * low - magnitude - size : magnitude - size - low;
    if (x > 0.0 && d > 0.0)
        room = std::fmin (room, ceiling - x - d);
    if (! (room > 0.0))
        return run;
    run.step = whole * ulp;
    if (run.step == 0.0)
    {
        // d is under half an ulp of x: every addition rounds back to x.
        run.count = n;
        return run;
    }
    const double fits = std::floor (room / std::fabs (run.step)) - 1.0;
    run.count = fits >= (double) n ? n : (fits > 0.0 ? (int) fits : 0);
    return run;
}

double addRepeatedly (double x, double d, int n) noexcept
{
    while (n > 0)
    {
        const auto run = uniformAdditions (x, d, n, std::numeric_limits<double>::infinity());
        if (run.count > 0)
        {
            x += (double) run.count * run.step;
            n -= run.count;
        }
        else
        {
            x += d;
            --n;
        }
    }
    return x;
}
} // namespace kest
