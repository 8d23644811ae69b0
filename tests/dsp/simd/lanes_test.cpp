/*
 * Checks the four-float lane type, its integer and mask companions and the two-double pair against
 * plain scalar C++ expressions. probes() supplies edge floats, and forEachQuad spreads them into
 * 441 four-lane pairs of operands. Table-driven cases pair each lane form with a scalar lambda,
 * and expectTheScalarBits, or an inline loop of the same shape, compares each lane by its bit
 * pattern, accepting any NaN where the scalar gives NaN. Other tests fix the mask bit order (lane
 * 0 in bit 0), shuffles and paired loads on raw bit patterns, integer differences, clamps and
 * truncations, and the fixed order of lane sums.
 */
#include "dsp/simd/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// The four-lane type against the scalar arithmetic it stands for, lane by lane and bit for bit, on values that
// tell forms apart: signed zeros, infinities, NaNs, the smallest normals, halves and values near the 2^31 edge.
// The same tests run in the native build and in the portable one, so a difference between SIMDe's forms and the
// instructions they stand for shows up here before it reaches a render.
namespace kest
{
namespace
{
const float inf = std::numeric_limits<float>::infinity();
// A quiet NaN; wherever a result is NaN the tests accept any NaN, since sign and payload may
// differ between forms.
const float nan = std::numeric_limits<float>::quiet_NaN();

const std::vector<float>& probes()
{
    // Twenty-one values, so forEachQuad runs 21 × 21 = 441 quads; 2.0e9 is kept out of the
    // conversion cases by their range filters, which use a strict bound.
    static const std::vector<float> values { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -2.5f, 3.75f, 1.0e-30f,
                                             -1.0e-30f, std::numeric_limits<float>::min(), 1.0e6f, -7.0e8f,
                                             2.0e9f, inf, -inf, nan, 0.999999f, -0.999999f, 123.456f };
    return values;
}

// Copies the bytes instead of casting the pointer, so the comparison sees sign bits and payloads:
// 0.0f and -0.0f compare equal as floats but differ here.
std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// Every value of probes() in every lane position against every other, four pairs at a time.
void forEachQuad (const std::function<void (const float (&a)[4], const float (&b)[4])>& check)
{
    // The static table is built once and shared by every call, so the quads are the same in every
    // test.
    const auto& v = probes();
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
        {
            // Lanes 0 and 1 take the plain (i, j) and (j, i) pairs; lanes 2 and 3 take mixed
            // indices so each value also meets others in the upper lanes. For i = 2, j = 5: a = {
            // v[2], v[5], v[7], v[18] }, b = { v[5], v[2], v[16], v[7] }.
            const float a[4] = { v[i], v[j], v[(i + j) % n], v[(i + 3 * j + 1) % n] };
            const float b[4] = { v[j], v[i], v[(i * 7 + 2) % n], v[(j * 5 + 3) % n] };
            check (a, b);
        }
}

// One named operation in two forms; the name only labels failure messages.
struct BinaryCase
{
    const char* name;
    std::function<SimdLanes (SimdLanes, SimdLanes)> lanes;
    std::function<float (float, float)> scalar;
};

// Every case over every quad of probe values: the lanes give the scalar form's bits (any NaN for a NaN).
template <std::size_t n>
void expectTheScalarBits (const BinaryCase (&cases)[n])
{
    // Each case walks all 441 quads and checks each lane on its own against the scalar form
    // applied to that lane's two inputs.
    for (const auto& c : cases)
        forEachQuad ([&c] (const float (&a)[4], const float (&b)[4]) {
            float got[4];
            c.lanes (SimdLanes::load (a), SimdLanes::load (b)).store (got);
            for (int k = 0; k < 4; ++k)
            {
                const float expected = c.scalar (a[k], b[k]);
                // A NaN result only has to be some NaN; any other result must match bit for bit,
                // so a signed zero of the wrong sign fails.
                if (std::isnan (expected))
                    EXPECT_TRUE (std::isnan (got[k])) << c.name << " (" << a[k] << ", " << b[k] << ")";
                else
                    EXPECT_EQ (bitsOf (got[k]), bitsOf (expected)) << c.name << " (" << a[k] << ", " << b[k] << ")";
            }
        });
}

TEST (SimdLanes, ArithmeticAndMinMaxGiveTheScalarBits)
{
    // The select cases check that each comparison's mask puts the operands on the scalar ternary's
    // side, including where a NaN makes every ordered comparison false.
    const BinaryCase cases[] = {
        { "add", [] (SimdLanes a, SimdLanes b) { return a + b; }, [] (float a, float b) { return a + b; } },
        { "subtract", [] (SimdLanes a, SimdLanes b) { return a - b; }, [] (float a, float b) { return a - b; } },
        { "multiply", [] (SimdLanes a, SimdLanes b) { return a * b; }, [] (float a, float b) { return a * b; } },
        { "divide", [] (SimdLanes a, SimdLanes b) { return a / b; }, [] (float a, float b) { return a / b; } },
        // the second operand unless the comparison holds, NaN and signed zeros included
        { "min", [] (SimdLanes a, SimdLanes b) { return minOf (a, b); }, [] (float a, float b) { return minOf (a, b); } },
        { "max", [] (SimdLanes a, SimdLanes b) { return maxOf (a, b); }, [] (float a, float b) { return maxOf (a, b); } },
        { "select (a >= b)", [] (SimdLanes a, SimdLanes b) { return select (greaterEqual (a, b), a, b); },
          [] (float a, float b) { return a >= b ? a : b; } },
        { "select (a < b)", [] (SimdLanes a, SimdLanes b) { return select (lessThan (a, b), a, b); },
          [] (float a, float b) { return a < b ? a : b; } },
        { "select (a > b)", [] (SimdLanes a, SimdLanes b) { return select (greaterThan (a, b), a, b); },
          [] (float a, float b) { return a > b ? a : b; } },
        { "select (a <= b)", [] (SimdLanes a, SimdLanes b) { return select (lessEqual (a, b), a, b); },
          [] (float a, float b) { return a <= b ? a : b; } },
        { "select (a == b)", [] (SimdLanes a, SimdLanes b) { return select (equalTo (a, b), a, b); },
          [] (float a, float b) { return a == b ? a : b; } },
        { "select (not a <= b)", [] (SimdLanes a, SimdLanes b) { return select (notAtMost (a, b), a, b); },
          [] (float a, float b) { return ! (a <= b) ? a : b; } },
        { "keep where a < b", [] (SimdLanes a, SimdLanes b) { return keepWhere (lessThan (a, b), a); },
          [] (float a, float b) { return a < b ? a : 0.0f; } },
    };
    // The array size reaches the template through the reference parameter, so adding a case needs
    // no count.
    expectTheScalarBits (cases);
}

TEST (SimdLanes, OneOperandFormsGiveTheScalarBits)
{
    // applies limits a case to inputs where the scalar form is defined; captureless lambdas
    // convert to the plain function pointer.
    struct UnaryCase
    {
        const char* name;
        std::function<SimdLanes (SimdLanes)> lanes;
        std::function<float (float)> scalar;
        bool (*applies) (float);
    };
    // Used by the cases that are defined for every input.
    const auto always = [] (float) { return true; };
    // The conversions are defined only inside the 32-bit range; the wraps only where floor's result is exact.
    const auto inRange = [] (float x) { return std::fabs (x) < 2.0e9f; };
    // Keeps the forward wrap to non-negative inputs; -0.0f passes because it compares equal to
    // 0.0f.
    const auto forwardInRange = [] (float x) { return x >= 0.0f && x < 2.0e9f; };
    const UnaryCase cases[] = {
        { "abs", [] (SimdLanes x) { return absOf (x); }, [] (float x) { return std::fabs (x); }, always },
        { "sqrt", [] (SimdLanes x) { return sqrtOf (x); }, [] (float x) { return std::sqrt (x); }, always },
        { "negate", [] (SimdLanes x) { return -x; }, [] (float x) { return 0.0f - x; }, always },
        { "flip sign", [] (SimdLanes x) { return flipSign (x); }, [] (float x) { return -x; }, always },
        { "is finite", [] (SimdLanes x) { return keepWhere (isFinite (x), SimdLanes (1.0f)); },
          [] (float x) { return std::isfinite (x) ? 1.0f : 0.0f; }, always },
        { "is nan", [] (SimdLanes x) { return keepWhere (isNan (x), SimdLanes (1.0f)); },
          [] (float x) { return std::isnan (x) ? 1.0f : 0.0f; }, always },
        { "truncate", [] (SimdLanes x) { return toLanes (truncateLanes (x)); },
          [] (float x) { return (float) (int) x; }, inRange },
        { "wrap", [] (SimdLanes x) { return wrapLanes (x); }, [] (float x) { return x - std::floor (x); }, inRange },
        { "wrap with one", [] (SimdLanes x) { return SimdLanes (wrapLanes (x.v, SimdLanes (1.0f).v)); },
          [] (float x) { return x - std::floor (x); }, inRange },
        { "wrap forward", [] (SimdLanes x) { return SimdLanes (wrapForwardLanes (x.v)); },
          [] (float x) { return x - std::floor (x); }, forwardInRange },
    };
    // Only the a operand of each quad is used; the unnamed second parameter is ignored.
    for (const auto& c : cases)
        forEachQuad ([&c] (const float (&a)[4], const float (&)[4]) {
            float got[4];
            c.lanes (SimdLanes::load (a)).store (got);
            for (int k = 0; k < 4; ++k)
            {
                // Lanes outside the case's domain are computed but not checked.
                if (! c.applies (a[k]))
                    continue;
                const float expected = c.scalar (a[k]);
                if (std::isnan (expected))
                    EXPECT_TRUE (std::isnan (got[k])) << c.name << " (" << a[k] << ")";
                else
                    EXPECT_EQ (bitsOf (got[k]), bitsOf (expected)) << c.name << " (" << a[k] << ")";
            }
        });
}

TEST (SimdLanes, MasksAndIntegersCountLanesAsTheyShould)
{
    // A NaN in lane 2 makes every ordered comparison false there, which the expected masks below
    // rely on.
    const SimdLanes x = SimdLanes::set (-1.0f, 2.0f, nan, 4.0f);
    // Lane 0 is bit 0: -1 and 2 are below 3, so bits 0 and 1 are set (0b0011).
    EXPECT_EQ (laneBits (lessThan (x, SimdLanes (3.0f))), 0b0011);
    // not-at-most is true for the NaN in lane 2 as well as for 4.0 in lane 3, unlike a
    // greater-than test.
    EXPECT_EQ (laneBits (notAtMost (x, SimdLanes (3.0f))), 0b1100);
    // Masks combine with | and &: lane 0 is negative and lane 2 is NaN, giving 0b0101.
    EXPECT_EQ (laneBits (lessThan (x, SimdLanes (0.0f)) | isNan (x)), 0b0101);
    EXPECT_EQ (laneBits (greaterThan (x, SimdLanes (0.0f)) & lessThan (x, SimdLanes (3.0f))), 0b0010);
    EXPECT_FALSE (anyLane (greaterThan (x, SimdLanes (5.0f))));
    EXPECT_TRUE (anyLane (isNan (x)));
    // Integer lanes of -1 read as set mask lanes: lanes 1 and 2 give 0b0110.
    EXPECT_EQ (laneBits (asMask (SimdInts::set (0, -1, -1, 0))), 0b0110);
    EXPECT_EQ (laneBits (equalTo (SimdInts::set (3, 1, 3, 2), SimdInts (3))), 0b0101);

    // storeAligned needs the 16-byte alignment given here.
    alignas (16) std::int32_t ints[4];
    // Lanes above 1023 come down to 1023 and lower ones pass unchanged, including -5.
    minOf (SimdInts::set (-5, 1023, 1024, 2000000000), SimdInts (1023)).storeAligned (ints);
    EXPECT_EQ (ints[0], -5);
    EXPECT_EQ (ints[1], 1023);
    EXPECT_EQ (ints[2], 1023);
    EXPECT_EQ (ints[3], 1023);
    // the bits of 1.0f, masked and joined as the crusher's fast power reads them
    ((lanesAsBits (SimdLanes (1.5f)) & SimdInts (0x7FFFFF)) | SimdInts (0x3F000000)).storeAligned (ints);
    EXPECT_EQ (ints[0], 0x3F400000);
    // bitsAsLanes reinterprets the integer as float bits; comparing bits rather than values shows
    // no conversion took place.
    EXPECT_EQ (bitsOf (laneOf<0> (bitsAsLanes (SimdInts (0x3F400000)))), 0x3F400000u);
    // sameBits compares patterns, not values: NaN matches itself, though NaN == NaN is false, and
    // 0.0 and -0.0 differ, though they compare equal.
    EXPECT_TRUE (sameBits (SimdLanes (nan), SimdLanes (nan)));
    EXPECT_FALSE (sameBits (SimdLanes (0.0f), SimdLanes (-0.0f)));
}

TEST (SimdLanes, LanesMoveToWhereTheyAreAskedFor)
{
    const float eight[8] = { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    float got[8];
    // Takes the even-indexed floats of eight: 0, 2, 4, 6.
    everySecond (eight).store (got);
    EXPECT_EQ (std::vector<float> (got, got + 4), (std::vector<float> { 0.0f, 2.0f, 4.0f, 6.0f }));
    // Writes eight floats, each lane twice in turn.
    storeEachTwice (SimdLanes::set (1.0f, 2.0f, 3.0f, 4.0f), got);
    EXPECT_EQ (std::vector<float> (got, got + 8), (std::vector<float> { 1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f, 4.0f, 4.0f }));

    const SimdLanes v = SimdLanes::set (10.0f, 11.0f, 12.0f, 13.0f);
    EXPECT_EQ (laneOf<0> (v), 10.0f);
    EXPECT_EQ (laneOf<1> (v), 11.0f);
    EXPECT_EQ (laneOf<2> (v), 12.0f);
    EXPECT_EQ (laneOf<3> (v), 13.0f);

    // record i holds fields 10 i + j; field j of the four records gathered, transposed or loaded by rows
    float records[4][4];
    // Record i field j holds 10 i + j, so record 2 field 3 is 23 and every field is distinct.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            records[i][j] = (float) (10 * i + j);
    const SimdLanes r[4] = { SimdLanes::load (records[0]), SimdLanes::load (records[1]), SimdLanes::load (records[2]),
                             SimdLanes::load (records[3]) };
    const SimdLanes gathered[4] = { gatherField<0> (r[0], r[1], r[2], r[3]), gatherField<1> (r[0], r[1], r[2], r[3]),
                                    gatherField<2> (r[0], r[1], r[2], r[3]), gatherField<3> (r[0], r[1], r[2], r[3]) };
    SimdLanes t[4] = { r[0], r[1], r[2], r[3] };
    // Transposes in place: afterwards t[j] holds field j of the four records, like gathered[j].
    transposeLanes (t[0], t[1], t[2], t[3]);
    const float* const rows[4] = { records[0], records[1], records[2], records[3] };
    SimdLanes fields[4];
    // loadFields reads the four rows through pointers and gives field j of every record in
    // fields[j].
    loadFields (rows, fields);
    for (int j = 0; j < 4; ++j)
    {
        float g[4], tr[4], f[4];
        gathered[j].store (g);
        t[j].store (tr);
        fields[j].store (f);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (g[i], records[i][j]) << "gathered field " << j << " of record " << i;
            EXPECT_EQ (tr[i], records[i][j]) << "transposed field " << j << " of record " << i;
            EXPECT_EQ (f[i], records[i][j]) << "loaded field " << j << " of record " << i;
        }
    }
    // Zeroed first, so the memcmp fails if storeFields leaves any entry unwritten.
    float back[4][4] = {};
    float* const out[4] = { back[0], back[1], back[2], back[3] };
    storeFields (out, fields);
    EXPECT_EQ (std::memcmp (back, records, sizeof back), 0);
}

TEST (DoublePair, WidensComputesAndNarrowsAsTheScalarDoubles)
{
    const auto& v = probes();
    for (size_t i = 0; i < v.size(); ++i)
    {
        // The right value uses index (5 i + 1) mod n so each left value meets a different right
        // value.
        float l = v[i], r = v[(i * 5 + 1) % v.size()];
        const DoublePair x = DoublePair::widen (&l, &r);
        // The scalar line below uses the same operations in the same order, so each double result
        // must match exactly.
        const DoublePair y = x * DoublePair::set (0.1, 3.0) + DoublePair (1.0e-3) - x;
        double dl, dr;
        y.store (dl, dr);
        const double el = (double) l * 0.1 + 1.0e-3 - (double) l, er = (double) r * 3.0 + 1.0e-3 - (double) r;
        // The scalar result is NaN for infinite or NaN inputs; those lanes are not compared.
        if (! std::isnan (el))
            EXPECT_EQ (dl, el) << l;
        if (! std::isnan (er))
            EXPECT_EQ (dr, er) << r;
        float nl = 0.0f, nr = 0.0f;
        y.narrow (&nl, &nr);
        if (! std::isnan (el))
            EXPECT_EQ (bitsOf (nl), bitsOf ((float) el)) << l;
        if (! std::isnan (er))
            EXPECT_EQ (bitsOf (nr), bitsOf ((float) er)) << r;
        float four[4];
        // The second pair lands in lanes 2 and 3; -0.0 must narrow to -0.0f with its sign.
        narrowPairs (y, DoublePair::set (2.5, -0.0)).store (four);
        EXPECT_EQ (bitsOf (four[2]), bitsOf (2.5f));
        EXPECT_EQ (bitsOf (four[3]), bitsOf (-0.0f));
    }
    // Bit 0 is the left double: 1.0 >= 1.0 holds and 0.5 >= 1.0 does not, giving 0b01.
    EXPECT_EQ (greaterEqualBits (DoublePair::set (1.0, 0.5), DoublePair (1.0)), 0b01);
    // A NaN compares false, so only the right lane's bit is set.
    EXPECT_EQ (greaterEqualBits (DoublePair::set (std::nan (""), 2.0), DoublePair (1.0)), 0b10);
}

TEST (SimdLanes, SignTransfersAndFixedOrderSumsGiveTheScalarBits)
{
    forEachQuad ([] (const float (&a)[4], const float (&b)[4]) {
        float got[4];
        withSignOf (absOf (SimdLanes::load (a)), SimdLanes::load (b)).store (got);
        for (int k = 0; k < 4; ++k)
        {
            // The scalar overload of withSignOf gives the reference for each lane.
            const float expected = withSignOf (std::fabs (a[k]), b[k]);
            // a NaN keeps its payload and takes the sign as any other magnitude does
            EXPECT_EQ (bitsOf (got[k]), bitsOf (expected)) << "with sign of (" << a[k] << ", " << b[k] << ")";
        }

        // Both sum forms must add lanes 0 and 2, then 1 and 3, then the two partial sums; float
        // addition is not associative, so another order could change the last bit.
        const float expected = (a[0] + a[2]) + (a[1] + a[3]);
        // LoopLanes is held to the same order as the vector form, so either build sums
        // identically.
        const float lanes = sumLanes (SimdLanes::load (a)), loop = sumLanes (LoopLanes::load (a));
        if (std::isnan (expected))
        {
            EXPECT_TRUE (std::isnan (lanes)) << "sum of " << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3];
            EXPECT_TRUE (std::isnan (loop));
        }
        else
        {
            EXPECT_EQ (bitsOf (lanes), bitsOf (expected)) << "sum of " << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3];
            EXPECT_EQ (bitsOf (loop), bitsOf (expected));
        }
    });
}

TEST (SimdLanes, IntegerDifferencesAndInverseMasksKeepWhatTheyShould)
{
    alignas (16) std::int32_t ints[4];
    (SimdInts::set (5, 0, -7, 2000000000) - SimdInts::set (6, 0, -7, -100000000)).storeAligned (ints);
    EXPECT_EQ (std::vector<std::int32_t> (ints, ints + 4), (std::vector<std::int32_t> { -1, 0, 0, 2100000000 }));
    const SimdInts lengths = SimdInts::set (10, 20, 30, 40);
    // 9 < 10 and 0 < 40 hold in lanes 0 and 3, so keepWhereNot zeros those lanes and keeps 20 and
    // 30.
    keepWhereNot (lessThan (SimdInts::set (9, 20, 31, 0), lengths), lengths).storeAligned (ints);
    EXPECT_EQ (std::vector<std::int32_t> (ints, ints + 4), (std::vector<std::int32_t> { 0, 20, 30, 0 }));
    EXPECT_EQ (laneBits (noLanes()), 0);
    // noLanes is the empty mask, so ORing it leaves the NaN lanes 1 and 3 (0b1010).
    EXPECT_EQ (laneBits (noLanes() | isNan (SimdLanes::set (0.0f, nan, 1.0f, nan))), 0b1010);
}

TEST (SimdLanes, ShufflesAndPairedLoadsMoveBitsUntouched)
{
    // Bit patterns that an arithmetic path would change: signed zero, a NaN with a payload, a subnormal.
    float odd[8];
    // Read back through bitsOf, so any change a float path made to a pattern would show.
    const std::uint32_t patterns[8] = { 0x80000000u, 0x7fc01234u, 0x00000001u, 0xff800000u,
                                        0x3f800000u, 0xffc00077u, 0x807fffffu, 0x7f800000u };
    std::memcpy (odd, patterns, sizeof odd);
    const SimdLanes a = SimdLanes::load (odd), b = SimdLanes::load (odd + 4);
    const auto lanesOf = [] (SimdLanes x) {
        float f[4];
        x.store (f);
        return std::vector<std::uint32_t> { bitsOf (f[0]), bitsOf (f[1]), bitsOf (f[2]), bitsOf (f[3]) };
    };
    const auto of = [&patterns] (int i0, int i1, int i2, int i3) {
        return std::vector<std::uint32_t> { patterns[i0], patterns[i1], patterns[i2], patterns[i3] };
    };
    // With two sources the first two indices pick from a and the last two from b: a0, a2, b0, b2
    // are patterns 0, 2, 4, 6.
    EXPECT_EQ (lanesOf (pickLanes<0, 2, 0, 2> (a, b)), of (0, 2, 4, 6));
    EXPECT_EQ (lanesOf (pickLanes<1, 3, 1, 3> (a, b)), of (1, 3, 5, 7));
    // With one source all four indices pick from a.
    EXPECT_EQ (lanesOf (pickLanes<3, 0, 2, 1> (a)), of (3, 0, 2, 1));
    EXPECT_EQ (lanesOf (lowHalves (a, b)), of (0, 1, 4, 5));
    EXPECT_EQ (lanesOf (highHalves (a, b)), of (2, 3, 6, 7));
    EXPECT_EQ (lanesOf (interleaveLow (a, b)), of (0, 4, 1, 5));
    EXPECT_EQ (lanesOf (interleaveHigh (a, b)), of (2, 6, 3, 7));
    // Two floats from each pointer: odd[5], odd[6], then odd[1], odd[2].
    EXPECT_EQ (lanesOf (loadTwoPairs (odd + 5, odd + 1)), of (5, 6, 1, 2));

    const std::vector<std::uint32_t> zeros { 0u, 0u };
    // loadTwo fills only lanes 0 and 1; lanes 2 and 3 must come back as all-zero bits.
    auto two = lanesOf (loadTwo (odd + 3));
    EXPECT_EQ (std::vector<std::uint32_t> (two.begin(), two.begin() + 2), (std::vector<std::uint32_t> { patterns[3], patterns[4] }));
    EXPECT_EQ (std::vector<std::uint32_t> (two.begin() + 2, two.end()), zeros);
    // Two single floats from separate addresses go to lanes 0 and 1, with zeros above.
    auto pair = lanesOf (loadPair (odd + 1, odd + 6));
    EXPECT_EQ (std::vector<std::uint32_t> (pair.begin(), pair.begin() + 2), (std::vector<std::uint32_t> { patterns[1], patterns[6] }));
    EXPECT_EQ (std::vector<std::uint32_t> (pair.begin() + 2, pair.end()), zeros);

    float left = 1.0f, right = 1.0f;
    // Lanes 0 and 1 of b, which are patterns 4 and 5, go to the two addresses.
    storePair (b, &left, &right);
    EXPECT_EQ (bitsOf (left), patterns[4]);
    EXPECT_EQ (bitsOf (right), patterns[5]);
}
// The group modulator lanes' operations (dsp/voice/stages/modulator_lanes.h, group_modulators.h).
TEST (SimdLanes, ModulatorLaneFormsGiveTheScalarBits)
{
    // The scalar form of each case is written out in full, so the mask operations are checked
    // against plain comparisons.
    const BinaryCase cases[] = {
        { "select (a != b)", [] (SimdLanes a, SimdLanes b) { return select (notEqualTo (a, b), a, b); },
          [] (float a, float b) { return a != b ? a : b; } },
        { "drop where a < b", [] (SimdLanes a, SimdLanes b) { return keepWhereNot (lessThan (a, b), a); },
          [] (float a, float b) { return a < b ? 0.0f : a; } },
        { "drop mask where a < b", [] (SimdLanes a, SimdLanes b) { return select (keepWhereNot (lessThan (a, b), isFinite (a)), a, b); },
          [] (float a, float b) { return ! (a < b) && std::isfinite (a) ? a : b; } },
        { "1 | drop sign where a >= b", [] (SimdLanes a, SimdLanes b) { return SimdLanes (1.0f) | keepWhereNot (greaterEqual (a, b), SimdLanes (-0.0f)); },
          [] (float a, float b) { return a >= b ? 1.0f : -1.0f; } },
    };
    expectTheScalarBits (cases);

    alignas (16) std::int32_t ints[4];
    const SimdInts counts = SimdInts::set (7, -3, 2000000000, 0);
    (counts - SimdInts::set (8, -3, 147483647, -5)).storeAligned (ints);
    // Lane 2 is 2000000000 - 147483647 = 1852516353 and lane 3 is 0 - (-5) = 5.
    EXPECT_EQ (std::vector<std::int32_t> (ints, ints + 4), (std::vector<std::int32_t> { -1, 0, 1852516353, 5 }));
    // Mask lanes 0 and 3 take counts (7 and 0); lanes 1 and 2 take 5.
    select (asMask (SimdInts::set (-1, 0, 0, -1)), counts, SimdInts (5)).storeAligned (ints);
    EXPECT_EQ (std::vector<std::int32_t> (ints, ints + 4), (std::vector<std::int32_t> { 7, 5, 5, 0 }));
    // Rows include equal lanes and the smallest int32, written as -2147483647 - 1 because
    // 2147483648 does not fit an int literal.
    const std::int32_t lowest[][4] = { { 7, -3, 9, 0 }, { 4, 3, 2, 1 }, { 1 << 30, 1 << 30, 5, 1 << 30 }, { -1, 0, 0, -2147483647 - 1 } };
    for (const auto& row : lowest)
        EXPECT_EQ (smallestLane (SimdInts::set (row[0], row[1], row[2], row[3])), *std::min_element (row, row + 4));

    // Doubles: the quotient, the comparisons' bits (false for NaN) and the truncation to integers.
    const double dnan = std::nan ("");
    // Pairs mix signed zeros, NaN on each side, an infinity and a tiny divisor: 5.0 / -0.0 is -inf
    // and 2.0 / 1e-300 is about 2e300, still finite.
    const double pairs[][2] = { { 1.0, 3.0 }, { -0.0, 2.0 }, { 5.0, -0.0 }, { dnan, 1.0 }, { 1.0, dnan }, { 0.1, 0.1 },
                                { (double) inf, 2.0 }, { 2.0, 1.0e-300 } };
    for (const auto& p : pairs)
        for (const auto& q : pairs)
        {
            const DoublePair a = DoublePair::set (p[0], q[0]), b = DoublePair::set (p[1], q[1]);
            double l, r;
            (a / b).store (l, r);
            const double el = p[0] / p[1], er = q[0] / q[1];
            // memcmp compares the exact doubles, so a result that is right in value but carries
            // the wrong sign on zero or infinity fails.
            EXPECT_TRUE (std::isnan (el) ? std::isnan (l) : std::memcmp (&l, &el, sizeof l) == 0) << p[0] << " / " << p[1];
            EXPECT_TRUE (std::isnan (er) ? std::isnan (r) : std::memcmp (&r, &er, sizeof r) == 0) << q[0] << " / " << q[1];
            EXPECT_EQ (lessThanBits (a, b), (p[0] < p[1] ? 1 : 0) | (q[0] < q[1] ? 2 : 0)) << p[0] << " " << q[0];
            EXPECT_EQ (greaterThanBits (a, b), (p[0] > p[1] ? 1 : 0) | (q[0] > q[1] ? 2 : 0)) << p[0] << " " << q[0];
        }
    // Truncation toward zero: 15.999 gives 15, -0.5 gives 0, -2.75 gives -2; the first pair fills
    // lanes 0 and 1.
    truncatePairs (DoublePair::set (15.999, -0.5), DoublePair::set (-2.75, 3.0)).storeAligned (ints);
    EXPECT_EQ (std::vector<std::int32_t> (ints, ints + 4), (std::vector<std::int32_t> { 15, 0, -2, 3 }));
}
// ---- The group run's, filter step's and pan's forms --------------------------------------------------------------
TEST (SimdLanes, GroupRunFormsGiveTheScalarBits)
{
    const BinaryCase cases[] = {
        { "keep where not a < b", [] (SimdLanes a, SimdLanes b) { return keepWhereNot (lessThan (a, b), a); },
          [] (float a, float b) { return a < b ? 0.0f : a; } },
        // a NaN on either side differs
        { "select (a != b)", [] (SimdLanes a, SimdLanes b) { return select (notEqualTo (a, b), a, b); },
          [] (float a, float b) { return a != b ? a : b; } },
    };
    // The same NaN-tolerant bit check as expectTheScalarBits, taking a prebuilt label.
    const auto expectBits = [] (float got, float expected, const std::string& what) {
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (got)) << what;
        else
            EXPECT_EQ (bitsOf (got), bitsOf (expected)) << what;
    };
    for (const auto& c : cases)
        forEachQuad ([&] (const float (&a)[4], const float (&b)[4]) {
            float got[4];
            c.lanes (SimdLanes::load (a), SimdLanes::load (b)).store (got);
            for (int k = 0; k < 4; ++k)
                expectBits (got[k], c.scalar (a[k], b[k]), std::string (c.name) + " (" + std::to_string (a[k]) + ", " + std::to_string (b[k]) + ")");
        });

    // Each channel's lanes added to its sum one after another, as a loop over the lanes adds them; and the lanes'
    // pairs stored where asked, with nothing beside them touched.
    forEachQuad ([&] (const float (&a)[4], const float (&b)[4]) {
        // The sums start from values taken from the inputs, so adding the lanes in any other order
        // can change the result bits.
        float sums[2] = { a[2] * 0.25f, b[1] - 3.0f };
        float expectedLeft = sums[0], expectedRight = sums[1];
        // Reference order: lane 0 first, lane 3 last, each added to the running sum.
        for (int k = 0; k < 4; ++k)
        {
            expectedLeft += a[k];
            expectedRight += b[k];
        }
        addLanesInTurn (SimdLanes::load (a), SimdLanes::load (b), &sums[0], &sums[1]);
        expectBits (sums[0], expectedLeft, "left sum");
        expectBits (sums[1], expectedRight, "right sum");

        float pairs[4][3];
        // Each row has three floats; the third holds 42 so a store past the pair shows.
        for (auto& row : pairs)
            row[2] = 42.0f;
        float* const rows[4] = { pairs[0], pairs[1], pairs[2], pairs[3] };
        storeLanePairs (SimdLanes::load (a), SimdLanes::load (b), rows);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (bitsOf (pairs[k][0]), bitsOf (a[k])) << "pair " << k;
            EXPECT_EQ (bitsOf (pairs[k][1]), bitsOf (b[k])) << "pair " << k;
            EXPECT_EQ (pairs[k][2], 42.0f) << "beside pair " << k;
        }
    });
}

// The oscillator reads take a lane's integer and a mask as lane values; both must be the bits, nothing converted.
TEST (SimdLanes, IntegerLanesAndMasksAsLanesKeepTheirBits)
{
    // The extremes and -1 check that extraction reads the integer lane directly.
    const SimdInts ints = SimdInts::set (-2147483647 - 1, 0, 4095, -1);
    EXPECT_EQ (laneOf<0> (ints), -2147483647 - 1);
    EXPECT_EQ (laneOf<1> (ints), 0);
    EXPECT_EQ (laneOf<2> (ints), 4095);
    EXPECT_EQ (laneOf<3> (ints), -1);

    // Masks from comparisons with NaN, signed zeros and infinities, against the scalar comparison.
    forEachQuad ([] (const float (&a)[4], const float (&b)[4]) {
        float got[4];
        // A true lane must come back as all-ones bits and a false one as zero, with no conversion
        // to 1.0f.
        maskAsLanes (lessThan (SimdLanes::load (a), SimdLanes::load (b))).store (got);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (bitsOf (got[k]), a[k] < b[k] ? 0xffffffffu : 0u) << a[k] << " < " << b[k];
    });
    float got[4];
    // -nan has its sign bit set and must still test as NaN.
    maskAsLanes (isNan (SimdLanes::set (nan, -0.0f, inf, -nan))).store (got);
    EXPECT_EQ (std::vector<std::uint32_t> ({ bitsOf (got[0]), bitsOf (got[1]), bitsOf (got[2]), bitsOf (got[3]) }),
               (std::vector<std::uint32_t> { 0xffffffffu, 0u, 0u, 0xffffffffu }));
}
// ---- The oscillator stage's helpers ----
TEST (SimdLanes, OscillatorStageHelpersGiveTheScalarResults)
{
    // not-equal is true where either operand is not a number, as the scalar != is
    forEachQuad ([] (const float (&a)[4], const float (&b)[4]) {
        // notEqualTo is the scalar !=, so a NaN on either side sets the bit.
        const int bits = laneBits (notEqualTo (SimdLanes::load (a), SimdLanes::load (b)));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ ((bits >> k & 1) != 0, a[k] != b[k]) << a[k] << " != " << b[k];
    });
    // signed integer comparison: the phase test reads negative bit patterns (-0, negative NaNs) as below 0
    const std::int32_t ints[] = { -2147483647 - 1, -1, 0, 1, 0x3f800000, 2147483647 };
    // Lanes 2 and 3 compare a value with itself, so their bits stay clear; only bits 0 and 1 can
    // be set.
    for (std::int32_t x : ints)
        for (std::int32_t y : ints)
            EXPECT_EQ (laneBits (greaterThan (SimdInts::set (x, y, x, y), SimdInts::set (y, x, x, y))),
                       (x > y ? 1 : 0) | (y > x ? 2 : 0))
                << x << " > " << y;
    // 48000.0 equals itself and NaN equals nothing, giving 0b01.
    EXPECT_EQ (equalBits (DoublePair::set (48000.0, std::nan ("")), DoublePair (48000.0)), 0b01);
    // -0.0 == 0.0 holds, so both bits are set.
    EXPECT_EQ (equalBits (DoublePair::set (-0.0, 44100.0), DoublePair::set (0.0, 44100.0)), 0b11);

    // The third float must not reach lane 2; loadTwo fills lanes 2 and 3 with zero bits.
    const float two[3] = { -0.0f, nan, 7.0f };
    float got[4];
    loadTwo (two).store (got);
    EXPECT_EQ (bitsOf (got[0]), bitsOf (-0.0f));
    EXPECT_TRUE (std::isnan (got[1]));
    EXPECT_EQ (bitsOf (got[2]), 0u);
    EXPECT_EQ (bitsOf (got[3]), 0u);

    // Zeroed, so the third float of each record shows whether the store touched it.
    float records[4][3] = {};
    float* const rows[4] = { records[0], records[1], records[2], records[3] };
    storeLanePairs (SimdLanes::set (0.0f, 1.0f, 2.0f, 3.0f), SimdLanes::set (10.0f, 11.0f, 12.0f, -0.0f), rows);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (records[k][0], (float) k);
        EXPECT_EQ (records[k][1], k == 3 ? 0.0f : 10.0f + (float) k);
        EXPECT_EQ (records[k][2], 0.0f) << "the third float is left alone";
    }
    // The EXPECT_EQ above treats -0.0f as equal to 0.0f; this bit check confirms the sign
    // survived.
    EXPECT_EQ (bitsOf (records[3][1]), bitsOf (-0.0f));

    // clamped to [0, 9] (values past 16 bits saturate first), then times 2^11 + 1
    const std::int32_t levels[] = { -2147483647 - 1, -70000, -1, 0, 1, 8, 9, 10, 40000, 2147483647 };
    for (std::int32_t x : levels)
        for (std::int32_t y : levels)
        {
            SimdInts forA, forB;
            // forA gets x, y, 0, 9 and forB gets y, x, 3, -5, so each value is checked in both
            // outputs and in two lanes.
            clampedRowOffsets<11> (SimdInts::set (x, y, 0, 9), SimdInts::set (y, x, 3, -5), 9, forA, forB);
            alignas (16) std::int32_t a[4], b[4];
            forA.storeAligned (a);
            forB.storeAligned (b);
            // The clamp to [0, 9] is followed by multiplying by 2^11 + 1 = 2049: 40000 gives
            // 18441, 8 gives 16392, -70000 gives 0.
            const auto expected = [] (std::int32_t v) { return (v < 0 ? 0 : (v > 9 ? 9 : v)) * 2049; };
            const std::int32_t wantA[4] = { expected (x), expected (y), 0, 9 * 2049 }, wantB[4] = { expected (y), expected (x), 3 * 2049, 0 };
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_EQ (a[k], wantA[k]) << x << ", " << y << " lane " << k;
                EXPECT_EQ (b[k], wantB[k]) << x << ", " << y << " lane " << k;
            }
        }
}
} // namespace
} // namespace kest
