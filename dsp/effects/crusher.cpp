#include "crusher.h"

#include "dsp/effects/rest.h"
#include "dsp/fast_math.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>

namespace kest
{
void Crusher::prepare() noexcept
{
    heldLeft = heldRight = 0.0f;
    holdCounter = 0;
}

void Crusher::configure (bool isEnabled, const CrusherSettings& v) noexcept
{
    enabled = isEnabled;
    mix = std::isfinite (v.mix) ? v.mix : 0.0f;
    rateReduction = v.rateReduction;
    bits = v.bits;
    character = std::isfinite (v.character) ? v.character : 0.0f;
    drive = std::isfinite (v.drive) ? v.drive : 0.0f;

    // std::round rounds halves away from zero: a reduction of 2.5 holds for 3 samples.
    const float hold = std::round (v.rateReduction);
    holdLength = hold >= 1.0f ? (int) std::min (hold, 128.0f) : 1; // NaN holds for one sample

    driveGain = 12.0f * drive + 1.0f;
    positiveExponent = 0.35f * character + 0.65f;
    negativeExponent = 0.65f * character + 1.35f;

    const float roundedBits = std::round (v.bits);
    int exponent = 15; // a non-finite bit depth keeps the full resolution
    if (roundedBits == roundedBits)
        exponent = (int) std::max (1.0f, std::min (roundedBits - 1.0f, 16.0f));
    levels = (float) (1 << exponent);
    levelsReciprocal = 1.0f / levels;
    holdCounter = 0;
}

namespace
{
// Rounds halves away from zero, like std::round but without a library call; exact for |x| < 2^31. Beyond that
// (and for NaN) the truncation gives -2^31, as the four-lane form's conversion does, without an undefined cast.
inline float roundHalfAway (float x) noexcept
{
    const float t = (x > -2147483648.0f && x < 2147483648.0f) ? (float) (int) x : -2147483648.0f;
    const float d = x - t;
    return d >= 0.5f ? t + 1.0f : (d <= -0.5f ? t - 1.0f : t);
}
} // namespace

float Crusher::shapeSample (float x) const noexcept
{
    const float a = fastTanh (x * driveGain);
    const float b = std::fabs (a);
    const float c = a >= 0.0f ? fastPow (b, positiveExponent) : -fastPow (b, negativeExponent);
    return roundHalfAway (c * levels) * levelsReciprocal;
}

namespace
{
// shapeSample in four lanes, its constants held in registers. Returns false (and leaves `out` alone) if a
// lane's power falls outside the 32-bit range, where the scalar form takes the low half of a 64-bit value.
struct CrusherLanes
{
    SimdLanes drive, positiveExponent, negativeExponent, levels, levelsReciprocal;

    explicit CrusherLanes (const Crusher& c) noexcept
        : drive (c.driveGain), positiveExponent (c.positiveExponent), negativeExponent (c.negativeExponent),
          levels (c.levels), levelsReciprocal (c.levelsReciprocal)
    {
    }

    bool shape (SimdLanes input, float* out) const noexcept
    {
        const SimdLanes zero (0.0f), one (1.0f);
        const SimdLanes x = input * drive;

        // fastTanh
        const SimdLanes x2 = x * x;
        SimdLanes a = (x2 + SimdLanes (27.0f)) * x / (SimdLanes (9.0f) * x2 + SimdLanes (27.0f));
        a = select (lessThan (x, SimdLanes (-4.0f)), SimdLanes (-1.0f), select (greaterThan (x, SimdLanes (4.0f)), one, a));

        // fastPow (|a|, the exponent of a's sign)
        const SimdLanes b = absOf (a);
        const SimdMask positive = greaterEqual (a, zero);
        const SimdLanes exponent = select (positive, positiveExponent, negativeExponent);
        const SimdInts i = lanesAsBits (b);
        const SimdLanes m = bitsAsLanes ((i & SimdInts (0x7FFFFF)) | SimdInts (0x3F000000));
        SimdLanes log2a = toLanes (i) * SimdLanes (1.1920929e-7f) - SimdLanes (124.22552f);
        log2a = log2a - SimdLanes (1.4980303f) * m;
        log2a = log2a - SimdLanes (1.72588f) / (SimdLanes (0.35208872f) + m);
        const SimdLanes p = log2a * exponent;
        const SimdLanes offset = keepWhere (lessThan (p, zero), one);
        const SimdLanes c = select (lessThan (p, SimdLanes (-126.0f)), SimdLanes (-126.0f), p);
        const SimdLanes z = (c - toLanes (truncateLanes (c))) + offset;
        SimdLanes scaled = (c + SimdLanes (121.274055f)) + SimdLanes (27.728024f) / (SimdLanes (4.8425255f) - z);
        scaled = (scaled - SimdLanes (1.4901291f) * z) * SimdLanes (8388608.0f);
        if (anyLane (greaterEqual (scaled, SimdLanes (2147483648.0f)) | isNan (scaled)))
            return false;
        const SimdLanes power = keepWhere (greaterThan (b, zero), keepWhere (greaterThan (scaled, zero), bitsAsLanes (truncateLanes (scaled))));
        const SimdLanes shaped = select (positive, power, flipSign (power));

        // roundHalfAway (shaped x levels) / levels
        const SimdLanes v = shaped * levels;
        const SimdLanes t = toLanes (truncateLanes (v));
        const SimdLanes d = v - t;
        const SimdLanes rounded = select (greaterEqual (d, SimdLanes (0.5f)), t + one,
                                          select (lessEqual (d, SimdLanes (-0.5f)), t - one, t));
        (rounded * levelsReciprocal).store (out);
        return true;
    }
};
} // namespace

void Crusher::shapeSamples (const float* in, float* out, int n) const noexcept
{
    const CrusherLanes lanes (*this);
    int i = 0;
    // Whole groups straight from and to the buffers; only the last, partial group goes through a padded copy.
    for (; i + 4 <= n; i += 4)
        if (! lanes.shape (SimdLanes::load (in + i), out + i))
            for (int k = 0; k < 4; ++k)
                out[i + k] = shapeSample (in[i + k]);
    for (; i < n; i += 4)
    {
        const int count = std::min (4, n - i);
        alignas (16) float x[4] = {}, y[4];
        std::copy (in + i, in + i + count, x);
        if (! lanes.shape (SimdLanes::loadAligned (x), y))
            for (int k = 0; k < count; ++k)
                y[k] = shapeSample (x[k]);
        std::copy (y, y + count, out + i);
    }
}

void Crusher::processSample (float& left, float& right) noexcept
{
    const std::int32_t c = holdCounter;
    holdCounter = c - 1;
    if (c < 1)
    {
        heldLeft = shapeSample (left);
        heldRight = shapeSample (right);
        holdCounter = holdLength - 1;
    }
    left += (heldLeft - left) * mix;
    right += (heldRight - right) * mix;
}

namespace
{
// Where the takes of a run of n samples fall. The counter counts down once a sample and a sample is taken when it
// has fallen below one, after which it restarts at holdLength - 1: the takes fall on first, first + hold,
// first + 2 hold ... (count of them), and the counter ends the run at `after`.
struct HoldTakes
{
    int hold, first, count;
    std::int32_t after;
};

HoldTakes holdTakes (const Crusher& crusher, int n) noexcept
{
    const std::int32_t counter = crusher.holdCounter;
    const int hold = std::max (1, (int) crusher.holdLength);
    const int first = counter < 1 ? 0 : (counter < n ? (int) counter : n);
    const int count = first < n ? (n - 1 - first) / hold + 1 : 0;
    const int last = count > 0 ? first + (count - 1) * hold : -1;
    return { hold, first, count, last < 0 ? counter - n : (std::int32_t) (hold - 1 - (n - 1 - last)) };
}
} // namespace

bool restOnSilentRun (Crusher& crusher, int n) noexcept
{
    if (! (isExactZero (crusher.heldLeft) && isExactZero (crusher.heldRight)))
        return false;
    crusher.holdCounter = holdTakes (crusher, n).after;
    return true;
}

// Crusher::processSample over a run: the samples the hold takes are found first and shaped together.
void processCrusherRun (Crusher& crusher, float* left, float* right, int n) noexcept
{
    const auto [hold, first, count, after] = holdTakes (crusher, n);
    crusher.holdCounter = after;

    // The held value of every sample laid out first, so the mix runs four samples at a time. The taken samples
    // are shaped channel by channel (the shaping takes each value on its own).
    alignas (16) float heldLeft[crusherRunLength + 8], heldRight[crusherRunLength + 8];
    const int firstTake = count > 0 ? first : n;
    std::fill (heldLeft, heldLeft + firstTake, crusher.heldLeft);
    std::fill (heldRight, heldRight + firstTake, crusher.heldRight);
    if (hold == 1)
    {
        // Every sample from the first take on is a take: shaped straight into place.
        crusher.shapeSamples (left + firstTake, heldLeft + firstTake, count);
        crusher.shapeSamples (right + firstTake, heldRight + firstTake, count);
    }
    else if (count > 0)
    {
        alignas (16) float takenLeft[crusherRunLength], takenRight[crusherRunLength];
        alignas (16) float shapedLeft[crusherRunLength + 4], shapedRight[crusherRunLength + 4];
        int k = 0;
        if (hold == 2)
            for (; k + 4 <= count && first + 2 * k + 8 <= n; k += 4)
            {
                const int t = first + 2 * k;
                everySecond (left + t).storeAligned (takenLeft + k);
                everySecond (right + t).storeAligned (takenRight + k);
            }
        for (; k < count; ++k)
        {
            takenLeft[k] = left[first + k * hold];
            takenRight[k] = right[first + k * hold];
        }
        crusher.shapeSamples (takenLeft, shapedLeft, count);
        crusher.shapeSamples (takenRight, shapedRight, count);

        if (hold == 2)
        {
            // Each shaped value twice; what lands beyond the run is never read.
            for (k = 0; k < count; k += 4)
            {
                storeEachTwice (SimdLanes::loadAligned (shapedLeft + k), heldLeft + first + 2 * k);
                storeEachTwice (SimdLanes::loadAligned (shapedRight + k), heldRight + first + 2 * k);
            }
        }
        else
        {
            // A take fills its samples four at a time; what it writes beyond them the next take (or nothing)
            // overwrites.
            for (k = 0; k < count; ++k)
            {
                const SimdLanes l (shapedLeft[k]), r (shapedRight[k]);
                for (int j = first + k * hold, end = std::min (n, j + hold); j < end; j += 4)
                {
                    l.store (heldLeft + j);
                    r.store (heldRight + j);
                }
            }
        }
    }
    crusher.heldLeft = heldLeft[n - 1];
    crusher.heldRight = heldRight[n - 1];

    const SimdLanes mix (crusher.mix);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const SimdLanes l = SimdLanes::load (left + i), r = SimdLanes::load (right + i);
        (l + (SimdLanes::loadAligned (heldLeft + i) - l) * mix).store (left + i);
        (r + (SimdLanes::loadAligned (heldRight + i) - r) * mix).store (right + i);
    }
    for (; i < n; ++i)
    {
        left[i] += (heldLeft[i] - left[i]) * crusher.mix;
        right[i] += (heldRight[i] - right[i]) * crusher.mix;
    }
}
} // namespace kest
