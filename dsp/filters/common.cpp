// The curve tables the filters' coefficients read, built once per process, and the row moves every model's plan uses.

#include "dsp/filters/common.h"

namespace kest
{
namespace
{
struct CurveTables
{
    float sqrtCurve[filterCurveTableSize];
    float powerCurve[filterCurveTableSize];

    CurveTables() noexcept
    {
        for (int i = 0; i < filterCurveTableSize; ++i)
        {
            // Entry i holds the curve at x = i / 4096, so the 4097 entries run from x = 0 to x = 1
            // (i = 2048 gives sqrt 0.5, about 0.7071).
            const double x = (double) i / 4096.0;
            sqrtCurve[i] = (float) std::sqrt (x);
            powerCurve[i] = (float) std::pow (x, 1.35);
        }
    }
};

const CurveTables& curveTables() noexcept
{
    // A function-local static, so the tables are built on the first call and shared by every later
    // one.
    static const CurveTables tables;
    return tables;
}
} // namespace

const float* sqrtTable() noexcept { return curveTables().sqrtCurve; }
const float* powerCurveTable() noexcept { return curveTables().powerCurve; }

float readCurveTable (const float* table, float x) noexcept
{
    const float t = clampFinite (x, 0.0f, 1.0f) * 4096.0f;
    int i = (int) t;
    // At x = 1, t is 4096: capping i at 4095 keeps table[i + 1] inside the 4097 entries, and the
    // fraction 1 then gives table[4096] exactly.
    if (i > 4095)
        i = 4095;
    return table[i] + (table[i + 1] - table[i]) * (t - (float) i);
}

void takeLaneRows (float* const rows[4], simde__m128 out[4]) noexcept
{
    SimdLanes v[4];
    loadFields (rows, v);
    for (int i = 0; i < 4; ++i)
        out[i] = v[i].v;
}
void giveLaneRows (float* const rows[4], const simde__m128 in[4]) noexcept
{
    const SimdLanes v[4] = { in[0], in[1], in[2], in[3] };
    storeFields (rows, v);
}
} // namespace kest
