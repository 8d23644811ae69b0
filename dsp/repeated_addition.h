#pragma once

// A value that has the same increment added sample after sample (an LFO's phase, the beat position), moved on by
// many samples at once to exactly the bits the additions one at a time give. Each addition rounds, so n additions
// of d are not x + n·d; but while x stays inside one binade (between two powers of two) every addition adds the same
// whole number of x's ulps, and a run of them is one exact multiplication and one exact addition.
namespace kest
{
struct UniformAdditions
{
    int count = 0;     // additions that can be taken at once
    double step = 0.0; // what each of them adds (count·step is exact, and so is x + count·step)
};

// The run of additions of d to x, at most n, that each add the same step: all of them stay inside x's binade and,
// when x and d are positive, below `ceiling`. An empty run when the next addition must be made on its own: x is
// zero, subnormal or not finite, a power of two (or the ceiling) is near, or d lies exactly half-way between two
// multiples of x's ulp (rounding to even then makes the steps alternate).
UniformAdditions uniformAdditions (double x, double d, int n, double ceiling) noexcept;

// x after `for (int i = 0; i < n; ++i) x += d;`, bit for bit, in a few steps per power of two crossed.
double addRepeatedly (double x, double d, int n) noexcept;
} // namespace kest
