// The character comb (Character Comb + and -): a fractional delay line of about a cutoff's period with saturated
// feedback. This file: its line, its scalar step and its plan kernels (the lines stay in the records, read and
// written lane by lane; the write positions are held in the plan).

#include "dsp/filter.h"

#include "dsp/filters/filter_model.h"

#include <algorithm>
#include <cmath>

namespace kest
{
int combLineLength (double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 8;
    const double rounded = std::nearbyint (sampleRate / 18.0); // default rounding mode: half to even
    const int length = (int) rounded + 4;
    return length > 8 ? length : 8;
}

float MultimodeFilter::processComb (float x) noexcept
{
    const int length = (int) combLine.size();
    if (length == 0)
        return x;
    float a = (float) combWritePosition - combDelay;
    while (a < 0.0f)
        a += (float) length;
    int i = (int) a;
    const float frac = a - (float) i;
    i %= length;
    const int j = i + 1 == length ? 0 : i + 1;
    const float b = combLine[(size_t) i] + (combLine[(size_t) j] - combLine[(size_t) i]) * frac;
    float fed = b;
    if (combSaturation >= 0.001f)
    {
        fed = b / (std::fabs (b) * (3.2f * combSaturation + 0.45f) + 1.0f);
        x = x / (std::fabs (x) * 0.45f * combSaturation + 1.0f);
    }
    combLine[(size_t) combWritePosition] = combSign * combFeedback * fed + x;
    if (++combWritePosition >= length)
        combWritePosition = 0;
    return combSign * 0.78f * b + 0.58f * x;
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
namespace
{
// processComb for four comb filters, lane by lane where the lines are read and written and in lanes for the rest.
// saturation: 0 where no lane saturates, 1 where every lane does, 2 where some do.
template <int saturation>
simde__m128 plannedComb (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    FilterLanesPlan::CombLanes& c = plan.comb;
    const SimdLanes zero (0.0f);
    SimdLanes a = toLanes (c.position) - SimdLanes (c.delay);
    for (SimdMask below = lessThan (a, zero); anyLane (below); below = lessThan (a, zero))
        a = select (below, a + SimdLanes (c.length), a);
    const SimdInts whole = truncateLanes (a);
    const SimdLanes frac = a - toLanes (whole);
    alignas (16) std::int32_t index[4];
    alignas (16) float early[4], late[4];
    whole.storeAligned (index);
    for (int l = 0; l < 4; ++l)
    {
        const int length = c.lengths[l];
        const int i = index[l] < length ? index[l] : index[l] % length;
        const int j = i + 1 == length ? 0 : i + 1;
        early[l] = c.lines[l][i];
        late[l] = c.lines[l][j];
    }
    const SimdLanes e = SimdLanes::load (early);
    const SimdLanes b = e + (SimdLanes::load (late) - e) * frac;
    SimdLanes fed = b, x (in);
    if (saturation != 0)
    {
        const SimdLanes one (1.0f);
        const SimdLanes shapedFed = b / (absOf (b) * SimdLanes (c.fedShape) + one);
        const SimdLanes shapedX = x / (absOf (x) * SimdLanes (0.45f) * SimdLanes (c.saturation) + one);
        const SimdMask saturates { c.saturates };
        fed = saturation == 1 ? shapedFed : select (saturates, shapedFed, fed);
        x = saturation == 1 ? shapedX : select (saturates, shapedX, x);
    }
    alignas (16) float written[4];
    alignas (16) std::int32_t position[4];
    (SimdLanes (c.signFeedback) * fed + x).store (written);
    SimdInts (c.position).storeAligned (position);
    for (int l = 0; l < 4; ++l)
        c.lines[l][position[l]] = written[l];
    const SimdInts next = SimdInts (c.position) + SimdInts (1);
    c.position = keepWhere (lessThan (next, SimdInts (c.lengthInt)), next);
    return (SimdLanes (c.signOutput) * b + SimdLanes (0.58f) * x).v;
}
} // namespace

Kernel planComb (FilterLanesPlan& plan, MultimodeFilter* const f[4]) noexcept
{
    FilterLanesPlan::CombLanes& c = plan.comb;
    for (int i = 0; i < 4; ++i)
    {
        c.lines[i] = f[i]->combLine.data();
        c.lengths[i] = (int) f[i]->combLine.size();
    }
    const SimdInts lengths = SimdInts::set (c.lengths[0], c.lengths[1], c.lengths[2], c.lengths[3]);
    c.lengthInt = lengths;
    c.length = toLanes (lengths);
    c.delay = KEST_FIELD_LANES (f, combDelay);
    const SimdLanes sign = KEST_FIELD_LANES (f, combSign);
    c.signFeedback = (sign * KEST_FIELD_LANES (f, combFeedback)).v;
    c.signOutput = (sign * SimdLanes (0.78f)).v;
    const SimdLanes saturation = KEST_FIELD_LANES (f, combSaturation);
    c.saturation = saturation.v;
    c.fedShape = (SimdLanes (3.2f) * saturation + SimdLanes (0.45f)).v;
    const SimdMask saturates = greaterEqual (saturation, SimdLanes (0.001f));
    c.saturates = saturates.m;
    switch (laneBits (saturates))
    {
        case 0: return plannedComb<0>;
        case 0xf: return plannedComb<1>;
        default: return plannedComb<2>;
    }
}

// Four comb filters with delay lines (a filter not prepared has none).
bool combLanesAccepted (MultimodeFilter* const filters[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (filters[i]->combLine.empty())
            return false;
    return true;
}

// ---- The comb filter's row --------------------------------------------------------------------------------------

bool combFits (const PlanCandidates& c, bool&) noexcept
{
    return combLanesAccepted (c.filters);
}

// The write positions alone: the lines stay in the records.
void moveCombState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    MultimodeFilter* const* f = plan.filters;
    if (move == HeldMove::take)
    {
        plan.comb.position = SimdInts::set (f[0]->combWritePosition, f[1]->combWritePosition, f[2]->combWritePosition,
                                             f[3]->combWritePosition);
        return;
    }
    alignas (16) int position[4];
    SimdInts (plan.comb.position).storeAligned (position);
    for (int i = 0; i < 4; ++i)
        f[i]->combWritePosition = position[i];
}
} // namespace filterplan

// ---- The comb model -----------------------------------------------------------------------------------------

namespace
{
// Allocates the line.
void prepareComb (MultimodeFilter& f, double sampleRate)
{
    f.combLine.assign ((size_t) combLineLength (sampleRate), 0.0f);
}

void resetComb (MultimodeFilter& f) noexcept
{
    for (float& s : f.combLine)
        s = 0.0f;
    f.combWritePosition = 0;
}

void updateComb (MultimodeFilter& f, int m, bool, float cutoff, float resonance, float driveDb) noexcept
{
    const double sampleRate = f.sampleRate;
    const float limited = cutoff < 24.0f ? 24.0f : std::min (cutoff, (float) (0.42 * sampleRate));
    float delay = (float) (sampleRate / (double) limited);
    const float longest = (float) ((int) f.combLine.size() - 2);
    // A delay outside the line (or non-finite) would read outside it.
    delay = delay >= 2.0f ? std::min (delay, longest) : 2.0f;
    f.combDelay = clampFinite (delay, 2.0f, std::max (2.0f, longest));
    f.combFeedback = 0.2f + 0.795f * std::sqrt (clampFinite ((resonance - 0.1f) / 19.9f, 0.0f, 1.0f));
    f.combSign = m == filterCombPositive ? 1.0f : -1.0f;
    f.combSaturation = clampFinite (driveDb / 24.0f, 0.0f, 1.0f);
}

float stepComb (MultimodeFilter& f, int, float x) noexcept
{
    return f.processComb (x);
}
} // namespace

const FilterModelRow combModel { prepareComb, resetComb, updateComb, stepComb, filtermodel::stepEachFilter<false>, filtermodel::stepEachFilter<true>,
                                 { filterplan::combFits, filterplan::planComb, filterplan::regatherPlannedRows,
                                   filterplan::moveCombState } };
} // namespace kest
