#include "effects.h"

#include "fast_math.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>

namespace kest
{
const float delayDivisionBeats[numDelayDivisions] = {
    0.125f, 0.25f, 1.0f / 6.0f, 0.5f, 1.0f / 3.0f, 0.75f, 1.0f, 2.0f / 3.0f,
    1.5f, 2.0f, 4.0f / 3.0f, 3.0f, 4.0f, 8.0f / 3.0f, 6.0f, 8.0f,
};

void repairEffectsOrder (const int requested[4], std::int32_t order[4]) noexcept
{
    bool taken[4] = {};
    int search = 0;
    for (int j = 0; j < 4; ++j)
    {
        int v = requested[j];
        if (v < 0 || v > 3 || taken[v])
        {
            while (taken[search])
                ++search;
            v = search;
        }
        order[j] = v;
        taken[v] = true;
    }
}

float syncedDelaySeconds (double tempo, int division) noexcept
{
    if (! (tempo > 0.0) || ! std::isfinite (tempo))
        tempo = 120.0;
    division = std::max (0, std::min (division, numDelayDivisions - 1));
    // Halving keeps the echoes on the beat; a tempo so slow that the time is no finite float falls back to 120.
    float seconds = (float) (60.0 / tempo) * delayDivisionBeats[division];
    if (! std::isfinite (seconds))
        seconds = 0.5f * delayDivisionBeats[division];
    while (seconds > maxEffectDelaySeconds)
        seconds *= 0.5f;
    return seconds;
}

//==============================================================================
void StereoEq::prepare (double newSampleRate) noexcept
{
    sampleRate = (float) newSampleRate;
    clearStates();
}

void StereoEq::clearStates() noexcept
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.ic1 = s.ic2 = s.v1 = s.v2 = 0.0;
}

// A trapezoidal integrator's state is its output plus g times its input. Kept as it is when a band moves down,
// the old, larger g's share of it comes out through the new coefficients as a click: a band near Nyquist (g about
// 6) moved to a few kilohertz turned a quiet input into an output ten times above anything the band was playing.
// So a band moving down keeps its integrators' outputs and scales that share to the new g (what the analogue
// filter's capacitors would hold). A band moving up keeps its states as they are: scaled up too, alternating
// moves could pump the states without bound, where unscaled they never grow with zero input.
namespace
{
void rescaleIntegrators (BellSection& s, double newG) noexcept
{
    const double oldG = s.a2 / s.a1;
    if (! (newG < oldG))
        return;
    const double ratio = newG / oldG;
    s.ic1 = s.v1 + ratio * (s.ic1 - s.v1);
    s.ic2 = s.v2 + ratio * (s.ic2 - s.v2);
}
} // namespace

void StereoEq::configure (bool isEnabled, const EqBandSettings (&newBands)[2]) noexcept
{
    if (isEnabled && ! enabled)
        clearStates();
    enabled = isEnabled;
    for (int b = 0; b < 2; ++b)
    {
        bands[b] = newBands[b];
        const double fs = sampleRate;
        const double gainDb = std::isfinite (newBands[b].gain) ? newBands[b].gain : 0.0;
        double f = newBands[b].frequency;
        f = (f >= 20.0) ? std::min (f, 0.45 * fs) : 20.0; // NaN takes the lower limit
        const double q = newBands[b].q >= 0.1f ? std::min ((double) newBands[b].q, 1.0e3) : 0.1;
        const double A = std::pow (10.0, gainDb / 40.0);
        const double g = std::tan (3.14159265358979323846 * f / fs);
        const double k = 1.0 / (q * A);

        BellSection c;
        c.a1 = 1.0 / (1.0 + g * (g + k));
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        c.m1 = gainDb != 0.0 ? k * (A * A - 1.0) : 0.0; // 0 dB: the states run on, the output is the input

        for (auto& channel : sections)
        {
            BellSection& s = channel[b];
            rescaleIntegrators (s, g);
            s.a1 = c.a1;
            s.a2 = c.a2;
            s.a3 = c.a3;
            s.m1 = c.m1;
        }
    }
}

void StereoEq::process (float& left, float& right) noexcept
{
    if (! enabled)
        return;

    float* values[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        double x = *values[ch];
        for (auto& s : sections[ch])
        {
            const double v3 = x - s.ic2;
            const double v1 = s.a1 * s.ic1 + s.a2 * v3;
            const double v2 = (s.ic2 + s.a2 * s.ic1) + s.a3 * v3;
            s.ic1 = 2.0 * v1 - s.ic1;
            s.ic2 = 2.0 * v2 - s.ic2;
            s.v1 = v1;
            s.v2 = v2;
            x = x + s.m1 * v1;
        }
        *values[ch] = (float) x;
    }
}

//==============================================================================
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

//==============================================================================
void prepareEffectsEngine (EffectsEngine& engine, double sampleRate, int maxBlockSize)
{
    for (auto& unit : engine.units)
        unit.prepare (sampleRate, maxEffectDelaySeconds);
    engine.eq.prepare (sampleRate);
    engine.crusher.prepare();
    engine.maxBlockSize = maxBlockSize;
    // Everything that depends on the rate is re-derived by the next block, whether or not a setting moved.
    engine.settingsApplied = false;
}

namespace
{
bool sameEq (const EffectsSettings& a, const EffectsSettings& b) noexcept
{
    if (a.eqEnabled != b.eqEnabled) return false;
    for (int i = 0; i < 2; ++i)
        if (! (a.eqBands[i].frequency == b.eqBands[i].frequency && a.eqBands[i].gain == b.eqBands[i].gain
               && a.eqBands[i].q == b.eqBands[i].q))
            return false;
    return true;
}

bool sameCrusher (const EffectsSettings& a, const EffectsSettings& b) noexcept
{
    const auto& x = a.crusher;
    const auto& y = b.crusher;
    return a.crusherEnabled == b.crusherEnabled && x.mix == y.mix && x.rateReduction == y.rateReduction
           && x.bits == y.bits && x.character == y.character && x.drive == y.drive;
}

void buildActiveList (EffectsEngine& engine, const EffectsSettings& settings) noexcept
{
    engine.activeCount = 0;
    for (const std::int32_t id : settings.order)
    {
        bool on = false;
        switch (id)
        {
            case unitEffectSlot1:
            case unitEffectSlot2: on = settings.slot[id].enabled; break;
            case unitCrusher: on = settings.crusherEnabled; break;
            case unitEqualiser: on = settings.eqEnabled; break;
            default: break; // unknown identifiers are skipped
        }
        if (on && engine.activeCount < 4)
            engine.activeUnits[engine.activeCount++] = id;
    }
}
} // namespace

namespace
{
// The chain works through a block in runs of this length, on copies of the two channels: each unit then takes
// a whole run at a time, and a one-channel buffer (right == left) still gives every unit two inputs.
constexpr int chainRunLength = 256;

// Crusher::processSample over a run: the samples the hold takes are found first and shaped together.
void processCrusherRun (Crusher& crusher, float* left, float* right, int n) noexcept
{
    // The counter counts down once a sample and a sample is taken when it has fallen below one, after which it
    // restarts at holdLength - 1: the takes fall on first, first + hold, first + 2 hold ...
    const std::int32_t counter = crusher.holdCounter;
    const int hold = std::max (1, (int) crusher.holdLength);
    const int first = counter < 1 ? 0 : (counter < n ? (int) counter : n);
    const int count = first < n ? (n - 1 - first) / hold + 1 : 0;
    const int last = count > 0 ? first + (count - 1) * hold : -1;
    crusher.holdCounter = last < 0 ? counter - n : (std::int32_t) (hold - 1 - (n - 1 - last));

    // The held value of every sample laid out first, so the mix runs four samples at a time. The taken samples
    // are shaped channel by channel (the shaping takes each value on its own).
    alignas (16) float heldLeft[chainRunLength + 8], heldRight[chainRunLength + 8];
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
        alignas (16) float takenLeft[chainRunLength], takenRight[chainRunLength];
        alignas (16) float shapedLeft[chainRunLength + 4], shapedRight[chainRunLength + 4];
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

// Left and right side by side in one register per band; each lane does the operations of StereoEq::process in the
// same order.
void processEqRun (StereoEq& eq, float* left, float* right, int n) noexcept
{
    if (! eq.enabled || n <= 0)
        return;

    struct Band
    {
        DoublePair a1, a2, a3, m1, ic1, ic2, v1, v2;
    };
    const auto load = [&eq] (int b) {
        const BellSection &l = eq.sections[0][b], &r = eq.sections[1][b];
        return Band { DoublePair::set (l.a1, r.a1), DoublePair::set (l.a2, r.a2), DoublePair::set (l.a3, r.a3),
                      DoublePair::set (l.m1, r.m1), DoublePair::set (l.ic1, r.ic1), DoublePair::set (l.ic2, r.ic2),
                      DoublePair::set (l.v1, r.v1), DoublePair::set (l.v2, r.v2) };
    };
    Band bands[2] = { load (0), load (1) };
    const DoublePair two (2.0);
    const auto section = [two] (Band& s, DoublePair x) {
        const DoublePair v3 = x - s.ic2;
        const DoublePair v1 = s.a1 * s.ic1 + s.a2 * v3;
        const DoublePair v2 = (s.ic2 + s.a2 * s.ic1) + s.a3 * v3;
        s.ic1 = two * v1 - s.ic1;
        s.ic2 = two * v2 - s.ic2;
        s.v1 = v1;
        s.v2 = v2;
        return x + s.m1 * v1;
    };
    for (int i = 0; i < n; ++i)
        section (bands[1], section (bands[0], DoublePair::widen (left + i, right + i))).narrow (left + i, right + i);

    for (int b = 0; b < 2; ++b)
    {
        BellSection &l = eq.sections[0][b], &r = eq.sections[1][b];
        bands[b].ic1.store (l.ic1, r.ic1);
        bands[b].ic2.store (l.ic2, r.ic2);
        bands[b].v1.store (l.v1, r.v1);
        bands[b].v2.store (l.v2, r.v2);
    }
}

// Runs the active units over the block, one run of chainRunLength samples at a time, and stores the result
// times the gain through the locals, so a one-channel buffer gets the gain once.
void processActiveUnits (EffectsEngine& engine, const std::int32_t* active, int count, float gain, float* left,
                         float* right, int numSamples) noexcept
{
    alignas (16) float runLeft[chainRunLength], runRight[chainRunLength];
    for (int start = 0; start < numSamples; start += chainRunLength)
    {
        const int n = std::min (chainRunLength, numSamples - start);
        std::copy (left + start, left + start + n, runLeft);
        std::copy (right + start, right + start + n, runRight);
        for (int k = 0; k < count; ++k)
        {
            switch (active[k])
            {
                case unitEffectSlot1: engine.units[0].processBlock (runLeft, runRight, n); break;
                case unitEffectSlot2: engine.units[1].processBlock (runLeft, runRight, n); break;
                case unitCrusher: processCrusherRun (engine.crusher, runLeft, runRight, n); break;
                default: processEqRun (engine.eq, runLeft, runRight, n); break;
            }
        }
        for (int i = 0; i < n; ++i)
        {
            const float l = runLeft[i] * gain, r = runRight[i] * gain;
            left[start + i] = l;
            right[start + i] = r;
        }
    }
}
} // namespace

void runEffectsChain (EffectsEngine& engine, const EffectsSettings& settings, float* left, float* right,
                      int numSamples) noexcept
{
    const bool force = ! engine.settingsApplied;
    for (int s = 0; s < 2; ++s)
        if (force || settings.slot[s] != engine.lastApplied.slot[s])
            engine.units[s].applySettings (settings.slot[s]);

    if (force || ! sameEq (settings, engine.lastApplied))
        engine.eq.configure (settings.eqEnabled, settings.eqBands);

    if (force || ! sameCrusher (settings, engine.lastApplied))
        engine.crusher.configure (settings.crusherEnabled, settings.crusher);

    engine.lastApplied = settings;
    engine.settingsApplied = true;
    buildActiveList (engine, settings);

    if (left == nullptr || numSamples <= 0)
        return;
    if (right == nullptr)
        right = left;

    const float gain = settings.masterGain;

    if (engine.activeCount == 0)
    {
        if (gain != 1.0f)
        {
            for (int i = 0; i < numSamples; ++i)
                left[i] *= gain;
            if (right != left)
                for (int i = 0; i < numSamples; ++i)
                    right[i] *= gain;
        }
        return;
    }

    processActiveUnits (engine, engine.activeUnits, engine.activeCount, gain, left, right, numSamples);
}
} // namespace kest
