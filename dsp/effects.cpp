#include "effects.h"

#include "fast_math.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>
#include <xmmintrin.h>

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
    __m128 drive, positiveExponent, negativeExponent, levels, levelsReciprocal;

    explicit CrusherLanes (const Crusher& c) noexcept
        : drive (_mm_set1_ps (c.driveGain)), positiveExponent (_mm_set1_ps (c.positiveExponent)),
          negativeExponent (_mm_set1_ps (c.negativeExponent)), levels (_mm_set1_ps (c.levels)),
          levelsReciprocal (_mm_set1_ps (c.levelsReciprocal))
    {
    }

    bool shape (__m128 input, float* out) const noexcept
    {
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), signMask = _mm_set1_ps (-0.0f);
        const __m128 x = _mm_mul_ps (input, drive);

        // fastTanh
        const __m128 x2 = _mm_mul_ps (x, x);
        __m128 a = _mm_div_ps (_mm_mul_ps (_mm_add_ps (x2, _mm_set1_ps (27.0f)), x),
                               _mm_add_ps (_mm_mul_ps (_mm_set1_ps (9.0f), x2), _mm_set1_ps (27.0f)));
        const __m128 below = _mm_cmplt_ps (x, _mm_set1_ps (-4.0f)), above = _mm_cmpgt_ps (x, _mm_set1_ps (4.0f));
        a = _mm_or_ps (_mm_andnot_ps (_mm_or_ps (below, above), a),
                       _mm_or_ps (_mm_and_ps (below, _mm_set1_ps (-1.0f)), _mm_and_ps (above, one)));

        // fastPow (|a|, the exponent of a's sign)
        const __m128 b = _mm_andnot_ps (signMask, a);
        const __m128 positive = _mm_cmpge_ps (a, zero);
        const __m128 exponent = _mm_or_ps (_mm_and_ps (positive, positiveExponent), _mm_andnot_ps (positive, negativeExponent));
        const __m128i i = _mm_castps_si128 (b);
        const __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (i, _mm_set1_epi32 (0x7FFFFF)), _mm_set1_epi32 (0x3F000000)));
        __m128 log2a = _mm_sub_ps (_mm_mul_ps (_mm_cvtepi32_ps (i), _mm_set1_ps (1.1920929e-7f)), _mm_set1_ps (124.22552f));
        log2a = _mm_sub_ps (log2a, _mm_mul_ps (_mm_set1_ps (1.4980303f), m));
        log2a = _mm_sub_ps (log2a, _mm_div_ps (_mm_set1_ps (1.72588f), _mm_add_ps (_mm_set1_ps (0.35208872f), m)));
        const __m128 p = _mm_mul_ps (log2a, exponent);
        const __m128 offset = _mm_and_ps (_mm_cmplt_ps (p, zero), one);
        const __m128 low = _mm_cmplt_ps (p, _mm_set1_ps (-126.0f));
        const __m128 c = _mm_or_ps (_mm_and_ps (low, _mm_set1_ps (-126.0f)), _mm_andnot_ps (low, p));
        const __m128 z = _mm_add_ps (_mm_sub_ps (c, _mm_cvtepi32_ps (_mm_cvttps_epi32 (c))), offset);
        __m128 scaled = _mm_add_ps (_mm_add_ps (c, _mm_set1_ps (121.274055f)),
                                    _mm_div_ps (_mm_set1_ps (27.728024f), _mm_sub_ps (_mm_set1_ps (4.8425255f), z)));
        scaled = _mm_mul_ps (_mm_sub_ps (scaled, _mm_mul_ps (_mm_set1_ps (1.4901291f), z)), _mm_set1_ps (8388608.0f));
        if (_mm_movemask_ps (_mm_or_ps (_mm_cmpge_ps (scaled, _mm_set1_ps (2147483648.0f)), _mm_cmpunord_ps (scaled, scaled))) != 0)
            return false;
        const __m128 power = _mm_and_ps (_mm_and_ps (_mm_castsi128_ps (_mm_cvttps_epi32 (scaled)), _mm_cmpgt_ps (scaled, zero)),
                                         _mm_cmpgt_ps (b, zero));
        const __m128 shaped = _mm_or_ps (_mm_and_ps (positive, power), _mm_andnot_ps (positive, _mm_xor_ps (power, signMask)));

        // roundHalfAway (shaped x levels) / levels
        const __m128 v = _mm_mul_ps (shaped, levels);
        const __m128 t = _mm_cvtepi32_ps (_mm_cvttps_epi32 (v));
        const __m128 d = _mm_sub_ps (v, t);
        const __m128 up = _mm_cmpge_ps (d, _mm_set1_ps (0.5f));
        const __m128 down = _mm_andnot_ps (up, _mm_cmple_ps (d, _mm_set1_ps (-0.5f)));
        const __m128 rounded = _mm_or_ps (_mm_or_ps (_mm_and_ps (up, _mm_add_ps (t, one)), _mm_and_ps (down, _mm_sub_ps (t, one))),
                                          _mm_andnot_ps (_mm_or_ps (up, down), t));
        _mm_storeu_ps (out, _mm_mul_ps (rounded, levelsReciprocal));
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
        if (! lanes.shape (_mm_loadu_ps (in + i), out + i))
            for (int k = 0; k < 4; ++k)
                out[i + k] = shapeSample (in[i + k]);
    for (; i < n; i += 4)
    {
        const int count = std::min (4, n - i);
        alignas (16) float x[4] = {}, y[4];
        std::copy (in + i, in + i + count, x);
        if (! lanes.shape (_mm_load_ps (x), y))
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
                _mm_store_ps (takenLeft + k, _mm_shuffle_ps (_mm_loadu_ps (left + t), _mm_loadu_ps (left + t + 4), _MM_SHUFFLE (2, 0, 2, 0)));
                _mm_store_ps (takenRight + k, _mm_shuffle_ps (_mm_loadu_ps (right + t), _mm_loadu_ps (right + t + 4), _MM_SHUFFLE (2, 0, 2, 0)));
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
                const __m128 l = _mm_load_ps (shapedLeft + k), r = _mm_load_ps (shapedRight + k);
                float* const toLeft = heldLeft + first + 2 * k;
                float* const toRight = heldRight + first + 2 * k;
                _mm_storeu_ps (toLeft, _mm_unpacklo_ps (l, l));
                _mm_storeu_ps (toLeft + 4, _mm_unpackhi_ps (l, l));
                _mm_storeu_ps (toRight, _mm_unpacklo_ps (r, r));
                _mm_storeu_ps (toRight + 4, _mm_unpackhi_ps (r, r));
            }
        }
        else
        {
            // A take fills its samples four at a time; what it writes beyond them the next take (or nothing)
            // overwrites.
            for (k = 0; k < count; ++k)
            {
                const __m128 l = _mm_set1_ps (shapedLeft[k]), r = _mm_set1_ps (shapedRight[k]);
                for (int j = first + k * hold, end = std::min (n, j + hold); j < end; j += 4)
                {
                    _mm_storeu_ps (heldLeft + j, l);
                    _mm_storeu_ps (heldRight + j, r);
                }
            }
        }
    }
    crusher.heldLeft = heldLeft[n - 1];
    crusher.heldRight = heldRight[n - 1];

    const __m128 mix = _mm_set1_ps (crusher.mix);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        _mm_storeu_ps (left + i, _mm_add_ps (l, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (heldLeft + i), l), mix)));
        _mm_storeu_ps (right + i, _mm_add_ps (r, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (heldRight + i), r), mix)));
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
        __m128d a1, a2, a3, m1, ic1, ic2, v1, v2;
    };
    const auto load = [&eq] (int b) {
        const BellSection &l = eq.sections[0][b], &r = eq.sections[1][b];
        return Band { _mm_setr_pd (l.a1, r.a1), _mm_setr_pd (l.a2, r.a2), _mm_setr_pd (l.a3, r.a3), _mm_setr_pd (l.m1, r.m1),
                      _mm_setr_pd (l.ic1, r.ic1), _mm_setr_pd (l.ic2, r.ic2), _mm_setr_pd (l.v1, r.v1), _mm_setr_pd (l.v2, r.v2) };
    };
    Band bands[2] = { load (0), load (1) };
    const __m128d two = _mm_set1_pd (2.0);
    const auto section = [two] (Band& s, __m128d x) {
        const __m128d v3 = _mm_sub_pd (x, s.ic2);
        const __m128d v1 = _mm_add_pd (_mm_mul_pd (s.a1, s.ic1), _mm_mul_pd (s.a2, v3));
        const __m128d v2 = _mm_add_pd (_mm_add_pd (s.ic2, _mm_mul_pd (s.a2, s.ic1)), _mm_mul_pd (s.a3, v3));
        s.ic1 = _mm_sub_pd (_mm_mul_pd (two, v1), s.ic1);
        s.ic2 = _mm_sub_pd (_mm_mul_pd (two, v2), s.ic2);
        s.v1 = v1;
        s.v2 = v2;
        return _mm_add_pd (x, _mm_mul_pd (s.m1, v1));
    };
    for (int i = 0; i < n; ++i)
    {
        const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        const __m128 y = _mm_cvtpd_ps (section (bands[1], section (bands[0], x)));
        _mm_store_ss (left + i, y);
        _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    for (int b = 0; b < 2; ++b)
    {
        const auto store = [] (__m128d v, double& l, double& r) {
            _mm_storel_pd (&l, v);
            _mm_storeh_pd (&r, v);
        };
        BellSection &l = eq.sections[0][b], &r = eq.sections[1][b];
        store (bands[b].ic1, l.ic1, r.ic1);
        store (bands[b].ic2, l.ic2, r.ic2);
        store (bands[b].v1, l.v1, r.v1);
        store (bands[b].v2, l.v2, r.v2);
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
