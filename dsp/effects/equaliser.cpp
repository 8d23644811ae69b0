#include "equaliser.h"

#include "dsp/effects/rest.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>

namespace kest
{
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

bool settle (StereoEq& eq, bool inputQuiet) noexcept
{
    if (! eq.enabled || restOnSilentRun (eq, 1))
        return true;
    if (! inputQuiet)
        return false;
    // With zero input a band's next output is m1 v1, and |v1| is at most |ic1| + |ic2| (a1 and a2 lie within 0..1);
    // the states never grow from there. Bounded by the floor with the input passed through added, for both.
    for (const auto& channel : eq.sections)
        for (const auto& s : channel)
            if (! ((1.0 + std::fabs (s.m1)) * (std::fabs (s.ic1) + std::fabs (s.ic2)) <= (double) restFloor))
                return false;
    eq.clearStates();
    return true;
}

bool restOnSilentRun (const StereoEq& eq, int n) noexcept
{
    if (! eq.enabled || n <= 0)
        return true;
    for (const auto& channel : eq.sections)
        for (const auto& s : channel)
            if (! (s.ic1 == 0.0 && s.ic2 == 0.0 && s.v1 == 0.0 && s.v2 == 0.0))
                return false;
    return true;
}
} // namespace kest
