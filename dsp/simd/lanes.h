#pragma once

// The engine's one four-lane type. `SimdLanes` runs on the machine's vector unit through SIMDe (native SSE on
// x86-64, NEON on ARM, a plain form elsewhere or where SIMDE_NO_NATIVE asks for it); `LoopLanes` is the same
// interface as a plain four-iteration loop, and `float` the one-lane case. Kernels are templates over the value
// type, so a kernel's plain twin is the same text instantiated with LoopLanes: one operation order, the same bits.

#include "dsp/simd/simde.h"

#include <cmath>
#include <cstdint>

namespace kest
{
// ---- Scalar value type -------------------------------------------------------------------------------------
inline float select (bool m, float a, float b) noexcept { return m ? a : b; }
inline bool greaterEqual (float a, float b) noexcept { return a >= b; }
inline bool lessThan (float a, float b) noexcept { return a < b; }
inline float minOf (float a, float b) noexcept { return a < b ? a : b; }
inline float maxOf (float a, float b) noexcept { return a > b ? a : b; }
inline float absOf (float a) noexcept { return std::fabs (a); }
inline bool isFinite (float a) noexcept { return (a - a) == 0.0f; }
inline float sqrtOf (float a) noexcept { return std::sqrt (a); }

// ---- Four lanes, plain loop --------------------------------------------------------------------------------
struct LoopMask
{
    bool m[4];
};

struct LoopLanes
{
    float v[4];

    LoopLanes() noexcept = default;
    LoopLanes (float s) noexcept : v { s, s, s, s } {}
    static LoopLanes load (const float* p) noexcept
    {
        LoopLanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = p[i];
        return r;
    }
    static LoopLanes set (float a, float b, float c, float d) noexcept
    {
        LoopLanes r;
        r.v[0] = a;
        r.v[1] = b;
        r.v[2] = c;
        r.v[3] = d;
        return r;
    }
    void store (float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
};

#define KEST_LOOP_BINARY(op)                                                                                         \
    inline LoopLanes operator op (LoopLanes a, LoopLanes b) noexcept                                                 \
    {                                                                                                                \
        LoopLanes r;                                                                                                 \
        for (int i = 0; i < 4; ++i)                                                                                  \
            r.v[i] = a.v[i] op b.v[i];                                                                               \
        return r;                                                                                                    \
    }
KEST_LOOP_BINARY (+)
KEST_LOOP_BINARY (-)
KEST_LOOP_BINARY (*)
KEST_LOOP_BINARY (/)
#undef KEST_LOOP_BINARY

inline LoopLanes operator- (LoopLanes a) noexcept { return LoopLanes (0.0f) - a; }

inline LoopLanes select (LoopMask m, LoopLanes a, LoopLanes b) noexcept
{
    LoopLanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = m.m[i] ? a.v[i] : b.v[i];
    return r;
}
inline LoopMask greaterEqual (LoopLanes a, LoopLanes b) noexcept
{
    LoopMask r;
    for (int i = 0; i < 4; ++i)
        r.m[i] = a.v[i] >= b.v[i];
    return r;
}
inline LoopMask lessThan (LoopLanes a, LoopLanes b) noexcept
{
    LoopMask r;
    for (int i = 0; i < 4; ++i)
        r.m[i] = a.v[i] < b.v[i];
    return r;
}
inline LoopLanes minOf (LoopLanes a, LoopLanes b) noexcept
{
    LoopLanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline LoopLanes maxOf (LoopLanes a, LoopLanes b) noexcept
{
    LoopLanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline LoopLanes absOf (LoopLanes a) noexcept
{
    LoopLanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = std::fabs (a.v[i]);
    return r;
}
inline LoopLanes sqrtOf (LoopLanes a) noexcept
{
    LoopLanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = std::sqrt (a.v[i]);
    return r;
}
inline LoopMask isFinite (LoopLanes a) noexcept
{
    LoopMask r;
    for (int i = 0; i < 4; ++i)
        r.m[i] = (a.v[i] - a.v[i]) == 0.0f;
    return r;
}

// ---- Four lanes, SIMD --------------------------------------------------------------------------------------
struct SimdMask
{
    simde__m128 m;
};

struct SimdLanes
{
    simde__m128 v;

    SimdLanes() noexcept = default;
    SimdLanes (simde__m128 x) noexcept : v (x) {}
    SimdLanes (float s) noexcept : v (simde_mm_set1_ps (s)) {}
    static SimdLanes load (const float* p) noexcept { return simde_mm_loadu_ps (p); }
    // p on a 16-byte boundary: the load may then fold into the instruction that uses it.
    static SimdLanes loadAligned (const float* p) noexcept { return simde_mm_load_ps (p); }
    static SimdLanes set (float a, float b, float c, float d) noexcept { return simde_mm_setr_ps (a, b, c, d); }
    void store (float* p) const noexcept { simde_mm_storeu_ps (p, v); }
    void storeAligned (float* p) const noexcept { simde_mm_store_ps (p, v); }
    // Code that holds the register itself (records, older kernels) takes the lanes as they are.
    operator simde__m128() const noexcept { return v; }
};

// Four 32-bit integers: indices and lengths that travel beside four lanes of samples.
struct SimdInts
{
    simde__m128i v;

    SimdInts() noexcept = default;
    SimdInts (simde__m128i x) noexcept : v (x) {}
    SimdInts (int s) noexcept : v (simde_mm_set1_epi32 (s)) {}
    static SimdInts set (int a, int b, int c, int d) noexcept { return simde_mm_setr_epi32 (a, b, c, d); }
    static SimdInts loadAligned (const std::int32_t* p) noexcept
    {
        return simde_mm_load_si128 (reinterpret_cast<const simde__m128i*> (p));
    }
    void storeAligned (std::int32_t* p) const noexcept { simde_mm_store_si128 (reinterpret_cast<simde__m128i*> (p), v); }
    operator simde__m128i() const noexcept { return v; }
};

// Towards zero, as a cast to int does.
inline SimdInts truncateLanes (SimdLanes x) noexcept { return simde_mm_cvttps_epi32 (x.v); }
inline SimdLanes toLanes (SimdInts i) noexcept { return simde_mm_cvtepi32_ps (i.v); }
inline SimdInts minOf (SimdInts a, SimdInts b) noexcept { return simde_mm_min_epi32 (a.v, b.v); }

inline SimdLanes operator+ (SimdLanes a, SimdLanes b) noexcept { return simde_mm_add_ps (a.v, b.v); }
inline SimdLanes operator- (SimdLanes a, SimdLanes b) noexcept { return simde_mm_sub_ps (a.v, b.v); }
inline SimdLanes operator* (SimdLanes a, SimdLanes b) noexcept { return simde_mm_mul_ps (a.v, b.v); }
inline SimdLanes operator/ (SimdLanes a, SimdLanes b) noexcept { return simde_mm_div_ps (a.v, b.v); }
inline SimdLanes operator- (SimdLanes a) noexcept { return simde_mm_sub_ps (simde_mm_setzero_ps(), a.v); }

inline SimdMask greaterEqual (SimdLanes a, SimdLanes b) noexcept { return { simde_mm_cmpge_ps (a.v, b.v) }; }
inline SimdMask lessThan (SimdLanes a, SimdLanes b) noexcept { return { simde_mm_cmplt_ps (a.v, b.v) }; }
inline SimdMask greaterThan (SimdLanes a, SimdLanes b) noexcept { return { simde_mm_cmpgt_ps (a.v, b.v) }; }
inline SimdMask equalTo (SimdLanes a, SimdLanes b) noexcept { return { simde_mm_cmpeq_ps (a.v, b.v) }; }
// minps/maxps return the second operand unless the comparison holds: the same as the scalar ?: forms above.
inline SimdLanes minOf (SimdLanes a, SimdLanes b) noexcept { return simde_mm_min_ps (a.v, b.v); }
inline SimdLanes maxOf (SimdLanes a, SimdLanes b) noexcept { return simde_mm_max_ps (a.v, b.v); }
inline SimdLanes absOf (SimdLanes a) noexcept
{
    return simde_mm_and_ps (a.v, simde_mm_castsi128_ps (simde_mm_set1_epi32 (0x7fffffff)));
}
inline SimdLanes sqrtOf (SimdLanes a) noexcept { return simde_mm_sqrt_ps (a.v); }
inline SimdMask isFinite (SimdLanes a) noexcept { return { simde_mm_cmpeq_ps (simde_mm_sub_ps (a.v, a.v), simde_mm_setzero_ps()) }; }

// Masks combine lane by lane; anyLane asks whether some lane is set.
inline SimdMask operator| (SimdMask a, SimdMask b) noexcept { return { simde_mm_or_ps (a.m, b.m) }; }
inline bool anyLane (SimdMask m) noexcept { return simde_mm_movemask_ps (m.m) != 0; }
// Not (a <= b): a above b, or either not a number.
// SIMDe (0.7) forms cmpnle as cmpgt, which is false where a lane is not a number: the instruction is taken where
// it exists, and the same truth formed elsewhere.
inline SimdMask notAtMost (SimdLanes a, SimdLanes b) noexcept
{
#if defined(SIMDE_X86_SSE_NATIVE)
    return { _mm_cmpnle_ps (a.v, b.v) };
#else
    return { simde_mm_or_ps (simde_mm_cmpgt_ps (a.v, b.v), simde_mm_cmpunord_ps (a.v, b.v)) };
#endif
}
inline SimdMask isNan (SimdLanes a) noexcept { return { simde_mm_cmpunord_ps (a.v, a.v) }; }

inline SimdMask operator& (SimdMask a, SimdMask b) noexcept { return { simde_mm_and_ps (a.m, b.m) }; }
// One bit per lane, lane 0 lowest.
inline int laneBits (SimdMask m) noexcept { return simde_mm_movemask_ps (m.m); }
// Bit by bit: joins values kept (keepWhere) under masks that do not overlap.
inline SimdLanes operator| (SimdLanes a, SimdLanes b) noexcept { return simde_mm_or_ps (a.v, b.v); }

// Integers that are each all ones or all zeros (-1 or 0), taken as a mask.
inline SimdMask asMask (SimdInts i) noexcept { return { simde_mm_castsi128_ps (i.v) }; }
inline SimdMask equalTo (SimdInts a, SimdInts b) noexcept { return { simde_mm_castsi128_ps (simde_mm_cmpeq_epi32 (a.v, b.v)) }; }

// The same field of four records each held as four consecutive floats (r0..r3): field j of each, in order.
template <int j>
inline SimdLanes gatherField (SimdLanes r0, SimdLanes r1, SimdLanes r2, SimdLanes r3) noexcept
{
    static_assert (j >= 0 && j < 4, "a field of four");
    if constexpr (j == 0)
        return simde_mm_movelh_ps (simde_mm_unpacklo_ps (r0.v, r1.v), simde_mm_unpacklo_ps (r2.v, r3.v));
    else if constexpr (j == 1)
        return simde_mm_movehl_ps (simde_mm_unpacklo_ps (r2.v, r3.v), simde_mm_unpacklo_ps (r0.v, r1.v));
    else if constexpr (j == 2)
        return simde_mm_movelh_ps (simde_mm_unpackhi_ps (r0.v, r1.v), simde_mm_unpackhi_ps (r2.v, r3.v));
    else
        return simde_mm_movehl_ps (simde_mm_unpackhi_ps (r2.v, r3.v), simde_mm_unpackhi_ps (r0.v, r1.v));
}

// Rows to columns: four records of four fields become four fields of four lanes, in place.
inline void transposeLanes (SimdLanes& a, SimdLanes& b, SimdLanes& c, SimdLanes& d) noexcept
{
    SIMDE_MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
}

// Lane k as a float.
template <int k>
inline float laneOf (SimdLanes x) noexcept
{
    static_assert (k >= 0 && k < 4, "a lane of four");
    if constexpr (k == 0)
        return simde_mm_cvtss_f32 (x.v);
    else if constexpr (k == 1)
        return simde_mm_cvtss_f32 (simde_mm_shuffle_ps (x.v, x.v, SIMDE_MM_SHUFFLE (1, 1, 1, 1)));
    else if constexpr (k == 2)
        return simde_mm_cvtss_f32 (simde_mm_movehl_ps (x.v, x.v));
    else
        return simde_mm_cvtss_f32 (simde_mm_shuffle_ps (x.v, x.v, SIMDE_MM_SHUFFLE (3, 3, 3, 3)));
}

// Whether every lane of a holds the same bits as b's (so +0 and -0 differ, and a NaN can equal itself).
inline bool sameBits (SimdLanes a, SimdLanes b) noexcept
{
    return simde_mm_movemask_ps (simde_mm_castsi128_ps (simde_mm_cmpeq_epi32 (simde_mm_castps_si128 (a.v), simde_mm_castps_si128 (b.v))))
        == 0xf;
}

// Bits, not values: the lanes' bit patterns as integers and back.
inline SimdInts lanesAsBits (SimdLanes x) noexcept { return simde_mm_castps_si128 (x.v); }
inline SimdLanes bitsAsLanes (SimdInts i) noexcept { return simde_mm_castsi128_ps (i.v); }
inline SimdInts operator& (SimdInts a, SimdInts b) noexcept { return simde_mm_and_si128 (a.v, b.v); }
inline SimdInts operator| (SimdInts a, SimdInts b) noexcept { return simde_mm_or_si128 (a.v, b.v); }

// x where the mask is set, +0 elsewhere.
inline SimdLanes keepWhere (SimdMask m, SimdLanes x) noexcept { return simde_mm_and_ps (m.m, x.v); }
// The sign bit turned over (so a NaN or zero changes sign too).
inline SimdLanes flipSign (SimdLanes x) noexcept { return simde_mm_xor_ps (x.v, simde_mm_set1_ps (-0.0f)); }
inline SimdMask lessEqual (SimdLanes a, SimdLanes b) noexcept { return { simde_mm_cmple_ps (a.v, b.v) }; }

// Samples 0, 2, 4 and 6 of the eight from p on.
inline SimdLanes everySecond (const float* p) noexcept
{
    return simde_mm_shuffle_ps (simde_mm_loadu_ps (p), simde_mm_loadu_ps (p + 4), SIMDE_MM_SHUFFLE (2, 0, 2, 0));
}
// Each lane twice, in order, into the eight floats from p on.
inline void storeEachTwice (SimdLanes x, float* p) noexcept
{
    simde_mm_storeu_ps (p, simde_mm_unpacklo_ps (x.v, x.v));
    simde_mm_storeu_ps (p + 4, simde_mm_unpackhi_ps (x.v, x.v));
}

// ---- Two doubles -----------------------------------------------------------------------------------------------
// Two values side by side at double precision (left and right, or two of four lanes), for state that needs it.
struct DoublePair
{
    simde__m128d v;

    DoublePair() noexcept = default;
    DoublePair (simde__m128d x) noexcept : v (x) {}
    DoublePair (double s) noexcept : v (simde_mm_set1_pd (s)) {}
    static DoublePair set (double left, double right) noexcept { return simde_mm_setr_pd (left, right); }
    static DoublePair load (const double* p) noexcept { return simde_mm_loadu_pd (p); }
    void store (double* p) const noexcept { simde_mm_storeu_pd (p, v); }
    // Two floats, widened.
    static DoublePair widen (const float* left, const float* right) noexcept
    {
        return simde_mm_cvtps_pd (simde_mm_unpacklo_ps (simde_mm_load_ss (left), simde_mm_load_ss (right)));
    }
    // Narrowed to floats, each rounded once.
    void narrow (float* left, float* right) const noexcept
    {
        const simde__m128 y = simde_mm_cvtpd_ps (v);
        simde_mm_store_ss (left, y);
        simde_mm_store_ss (right, simde_mm_shuffle_ps (y, y, SIMDE_MM_SHUFFLE (1, 1, 1, 1)));
    }
    void store (double& left, double& right) const noexcept
    {
        simde_mm_storel_pd (&left, v);
        simde_mm_storeh_pd (&right, v);
    }
    // Code that holds the register itself takes the pair as it is, as SimdLanes allows.
    operator simde__m128d() const noexcept { return v; }
};

inline DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return simde_mm_add_pd (a.v, b.v); }
inline DoublePair operator- (DoublePair a, DoublePair b) noexcept { return simde_mm_sub_pd (a.v, b.v); }
inline DoublePair operator* (DoublePair a, DoublePair b) noexcept { return simde_mm_mul_pd (a.v, b.v); }

// One bit per lane (lane 0 lowest) where a >= b.
inline int greaterEqualBits (DoublePair a, DoublePair b) noexcept { return simde_mm_movemask_pd (simde_mm_cmpge_pd (a.v, b.v)); }

// Two pairs narrowed to floats, each rounded once: low's two in lanes 0 and 1, high's in 2 and 3.
inline SimdLanes narrowPairs (DoublePair low, DoublePair high) noexcept
{
    return simde_mm_movelh_ps (simde_mm_cvtpd_ps (low.v), simde_mm_cvtpd_ps (high.v));
}

// ---- Four consecutive fields of four records <-> four lane values -----------------------------------------------
// rows[i] points at four consecutive floats of record i; field j of every record lands in out[j].
inline void loadFields (const float* const rows[4], LoopLanes (&out)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            out[j].v[i] = rows[i][j];
}
inline void storeFields (float* const rows[4], const LoopLanes (&in)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            rows[i][j] = in[j].v[i];
}
inline void loadFields (const float* const rows[4], SimdLanes (&out)[4]) noexcept
{
    simde__m128 r0 = simde_mm_loadu_ps (rows[0]), r1 = simde_mm_loadu_ps (rows[1]), r2 = simde_mm_loadu_ps (rows[2]), r3 = simde_mm_loadu_ps (rows[3]);
    SIMDE_MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}
inline void storeFields (float* const rows[4], const SimdLanes (&in)[4]) noexcept
{
    simde__m128 r0 = in[0].v, r1 = in[1].v, r2 = in[2].v, r3 = in[3].v;
    SIMDE_MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    simde_mm_storeu_ps (rows[0], r0);
    simde_mm_storeu_ps (rows[1], r1);
    simde_mm_storeu_ps (rows[2], r2);
    simde_mm_storeu_ps (rows[3], r3);
}

// ---- One field of four records -> four lanes --------------------------------------------------------------------
// Lane l takes `field` of records[l], for any four pointers and any field expression after the arrow:
//   KEST_FIELD_LANES (unison, phase)    KEST_FIELD_LANES (voices, modulation.fineMod[i])
// A macro rather than a function, so that the compiler meets the very expression a hand-written set gives and lays
// out the hot loops that use it as before.
#define KEST_FIELD_LANES(records, field) \
    ::kest::SimdLanes::set ((records)[0]->field, (records)[1]->field, (records)[2]->field, (records)[3]->field)

// ---- One slot of each of four rows -> four lanes ---------------------------------------------------------------
// Lane l takes rows[l][index[l]]: four lines or tables, each read at an index of its own.
inline SimdLanes gatherLanes (const float* const rows[4], const int index[4]) noexcept
{
    return SimdLanes::set (rows[0][index[0]], rows[1][index[1]], rows[2][index[2]], rows[3][index[3]]);
}

// ---- Raw registers ---------------------------------------------------------------------------------------------
// a where mask is set, b elsewhere; mask lanes are all ones or all zeros (a comparison's result). Three logic
// operations even where SSE4.1 is there: its blend wants the mask in one fixed register without AVX's encoding,
// and the moves that takes made the voice engine slower.
inline simde__m128 blendLanes (simde__m128 mask, simde__m128 a, simde__m128 b) noexcept
{
    return simde_mm_or_ps (simde_mm_and_ps (mask, a), simde_mm_andnot_ps (mask, b));
}

inline simde__m128i blendLanes (simde__m128i mask, simde__m128i a, simde__m128i b) noexcept
{
    return simde_mm_or_si128 (simde_mm_and_si128 (mask, a), simde_mm_andnot_si128 (mask, b));
}

inline SimdLanes select (SimdMask m, SimdLanes a, SimdLanes b) noexcept { return blendLanes (m.m, a.v, b.v); }

// ---- Phase wrap ------------------------------------------------------------------------------------------------
// floor for |x| < 2^31, the same value std::floor gives there (the SSE2 form gives +0 for -0).
// The phase wraps sit on the chain that carries one oscillator's output into the next one's phase, where SSE4.1's
// single rounding instruction is about 8 cycles shorter than the SSE2 conversion pair and its fix-up.
inline simde__m128 floorLanes (simde__m128 x) noexcept
{
#if defined(SIMDE_X86_SSE4_1_NATIVE) || ! defined(SIMDE_X86_SSE2_NATIVE)
    return simde_mm_floor_ps (x);
#else
    const simde__m128 t = simde_mm_cvtepi32_ps (simde_mm_cvttps_epi32 (x));
    return simde_mm_sub_ps (t, simde_mm_and_ps (simde_mm_cmpgt_ps (t, x), simde_mm_set1_ps (1.0f)));
#endif
}

// x - floor (x): a phase wrapped into [0, 1).
inline simde__m128 wrapLanes (simde__m128 x) noexcept { return simde_mm_sub_ps (x, floorLanes (x)); }

// The same with the 1 in every lane given (an operand where the caller keeps it).
inline simde__m128 wrapLanes (simde__m128 x, simde__m128 one) noexcept
{
#if defined(SIMDE_X86_SSE4_1_NATIVE) || ! defined(SIMDE_X86_SSE2_NATIVE)
    (void) one;
    return wrapLanes (x);
#else
    const simde__m128 t = simde_mm_cvtepi32_ps (simde_mm_cvttps_epi32 (x));
    return simde_mm_sub_ps (x, simde_mm_sub_ps (t, simde_mm_and_ps (simde_mm_cmpgt_ps (t, x), one)));
#endif
}

// wrapLanes where no lane is below 0 (NaN allowed): there the truncation is the floor, and the result is again not
// below 0.
inline simde__m128 wrapForwardLanes (simde__m128 x) noexcept
{
#if defined(SIMDE_X86_SSE4_1_NATIVE) || ! defined(SIMDE_X86_SSE2_NATIVE)
    return simde_mm_sub_ps (x, simde_mm_round_ps (x, SIMDE_MM_FROUND_TO_ZERO | SIMDE_MM_FROUND_NO_EXC));
#else
    return simde_mm_sub_ps (x, simde_mm_cvtepi32_ps (simde_mm_cvttps_epi32 (x)));
#endif
}

inline SimdLanes wrapLanes (SimdLanes x) noexcept { return wrapLanes (x.v); }

// ---- Integer lanes -----------------------------------------------------------------------------------------------
inline SimdInts operator+ (SimdInts a, SimdInts b) noexcept { return simde_mm_add_epi32 (a.v, b.v); }
inline SimdMask lessThan (SimdInts a, SimdInts b) noexcept { return { simde_mm_castsi128_ps (simde_mm_cmplt_epi32 (a.v, b.v)) }; }
// x where the mask is set, 0 elsewhere.
inline SimdInts keepWhere (SimdMask m, SimdInts x) noexcept { return simde_mm_and_si128 (simde_mm_castps_si128 (m.m), x.v); }
// Sixteen bytes from anywhere, as four integers.
inline SimdInts loadInts (const void* p) noexcept { return simde_mm_loadu_si128 (static_cast<const simde__m128i*> (p)); }
// The same from a 16-byte boundary.
inline SimdInts loadIntsAligned (const void* p) noexcept { return simde_mm_load_si128 (static_cast<const simde__m128i*> (p)); }
inline void storeIntsAligned (SimdInts x, void* p) noexcept { simde_mm_store_si128 (static_cast<simde__m128i*> (p), x.v); }
// Eight bytes from low, then eight from high (each from anywhere).
inline SimdInts loadWordPair (const void* low, const void* high) noexcept
{
    return simde_mm_unpacklo_epi64 (simde_mm_loadl_epi64 (static_cast<const simde__m128i*> (low)),
                                    simde_mm_loadl_epi64 (static_cast<const simde__m128i*> (high)));
}
// Lanes 0 and 2 of a, then lanes 0 and 2 of b.
inline SimdInts everySecond (SimdInts a, SimdInts b) noexcept
{
    return simde_mm_castps_si128 (
        simde_mm_shuffle_ps (simde_mm_castsi128_ps (a.v), simde_mm_castsi128_ps (b.v), SIMDE_MM_SHUFFLE (2, 0, 2, 0)));
}
// One bit per byte (byte 0 lowest) where a's byte equals b's.
inline int byteEqualBits (SimdInts a, SimdInts b) noexcept { return simde_mm_movemask_epi8 (simde_mm_cmpeq_epi8 (a.v, b.v)); }

// ---- Moving lanes about, and the effects' few others ----------------------------------------------------------
// Integer lanes less each other, and x where the mask is not set (0 elsewhere).
inline SimdInts operator- (SimdInts a, SimdInts b) noexcept { return simde_mm_sub_epi32 (a.v, b.v); }
inline SimdInts keepWhereNot (SimdMask m, SimdInts x) noexcept { return simde_mm_andnot_si128 (simde_mm_castps_si128 (m.m), x.v); }
// A mask with no lane set: the start of an accumulation with |.
inline SimdMask noLanes() noexcept { return { simde_mm_setzero_ps() }; }

// The magnitude of m with the sign of x; m's own sign bit must be clear.
inline float withSignOf (float m, float x) noexcept { return std::copysign (m, x); }
inline SimdLanes withSignOf (SimdLanes m, SimdLanes x) noexcept
{
    return simde_mm_or_ps (m.v, simde_mm_and_ps (simde_mm_set1_ps (-0.0f), x.v));
}

// The four lanes summed in one fixed order, (v0 + v2) + (v1 + v3), so a sum taken elsewhere can match its bits.
inline float sumLanes (LoopLanes v) noexcept { return (v.v[0] + v.v[2]) + (v.v[1] + v.v[3]); }
inline float sumLanes (SimdLanes v) noexcept
{
    const simde__m128 pairs = simde_mm_add_ps (v.v, simde_mm_movehl_ps (v.v, v.v));
    return simde_mm_cvtss_f32 (simde_mm_add_ss (pairs, simde_mm_shuffle_ps (pairs, pairs, 1)));
}

// Lanes i0, i1 of a, then lanes i2, i3 of b.
template <int i0, int i1, int i2, int i3>
inline SimdLanes pickLanes (SimdLanes a, SimdLanes b) noexcept
{
    static_assert (i0 >= 0 && i0 < 4 && i1 >= 0 && i1 < 4 && i2 >= 0 && i2 < 4 && i3 >= 0 && i3 < 4, "lanes of four");
    return simde_mm_shuffle_ps (a.v, b.v, SIMDE_MM_SHUFFLE (i3, i2, i1, i0));
}
// Lanes i0..i3 of x.
template <int i0, int i1, int i2, int i3>
inline SimdLanes pickLanes (SimdLanes x) noexcept { return pickLanes<i0, i1, i2, i3> (x, x); }
// Lanes 0 and 1 of a, then 0 and 1 of b; and lanes 2 and 3 of a, then 2 and 3 of b.
inline SimdLanes lowHalves (SimdLanes a, SimdLanes b) noexcept { return simde_mm_movelh_ps (a.v, b.v); }
inline SimdLanes highHalves (SimdLanes a, SimdLanes b) noexcept { return simde_mm_movehl_ps (b.v, a.v); }
// a0 b0 a1 b1, and a2 b2 a3 b3.
inline SimdLanes interleaveLow (SimdLanes a, SimdLanes b) noexcept { return simde_mm_unpacklo_ps (a.v, b.v); }
inline SimdLanes interleaveHigh (SimdLanes a, SimdLanes b) noexcept { return simde_mm_unpackhi_ps (a.v, b.v); }

// Two consecutive floats from p (anywhere) in lanes 0 and 1, zeros above.
inline SimdLanes loadTwo (const float* p) noexcept
{
    return simde_mm_castsi128_ps (simde_mm_loadl_epi64 (reinterpret_cast<const simde__m128i*> (p)));
}
// Two consecutive floats from low in lanes 0 and 1, two from high in lanes 2 and 3 (each from anywhere).
inline SimdLanes loadTwoPairs (const float* low, const float* high) noexcept
{
    return simde_mm_loadh_pi (simde_mm_loadl_pi (simde_mm_setzero_ps(), reinterpret_cast<const simde__m64*> (low)),
                              reinterpret_cast<const simde__m64*> (high));
}
// *left in lane 0 and *right in lane 1, zeros above: a stereo sample side by side.
inline SimdLanes loadPair (const float* left, const float* right) noexcept
{
    return simde_mm_unpacklo_ps (simde_mm_load_ss (left), simde_mm_load_ss (right));
}
// Lane 0 to *left, lane 1 to *right.
inline void storePair (SimdLanes x, float* left, float* right) noexcept
{
    simde_mm_store_ss (left, x.v);
    simde_mm_store_ss (right, simde_mm_shuffle_ps (x.v, x.v, 1));
}

// ---- For the group's modulator lanes (dsp/voice/stages/modulator_lanes.h, group_modulators.h) ----------------------
// Not a == b: true where either is not a number.
inline SimdMask notEqualTo (SimdLanes a, SimdLanes b) noexcept { return { simde_mm_cmpneq_ps (a.v, b.v) }; }
// x's lanes where the mask is clear, clear lanes elsewhere.
inline SimdMask keepWhereNot (SimdMask m, SimdMask x) noexcept { return { simde_mm_andnot_ps (m.m, x.m) }; }
inline SimdInts select (SimdMask m, SimdInts a, SimdInts b) noexcept { return blendLanes (simde_mm_castps_si128 (m.m), a.v, b.v); }
// The smallest of the four integers.
inline int smallestLane (SimdInts x) noexcept
{
    x = minOf (x, SimdInts (simde_mm_shuffle_epi32 (x.v, SIMDE_MM_SHUFFLE (1, 0, 3, 2))));
    x = minOf (x, SimdInts (simde_mm_shuffle_epi32 (x.v, SIMDE_MM_SHUFFLE (2, 3, 0, 1))));
    return simde_mm_cvtsi128_si32 (x.v);
}
inline DoublePair operator/ (DoublePair a, DoublePair b) noexcept { return simde_mm_div_pd (a.v, b.v); }
// One bit per lane (lane 0 lowest) where a < b, and where a > b.
inline int lessThanBits (DoublePair a, DoublePair b) noexcept { return simde_mm_movemask_pd (simde_mm_cmplt_pd (a.v, b.v)); }
inline int greaterThanBits (DoublePair a, DoublePair b) noexcept { return simde_mm_movemask_pd (simde_mm_cmpgt_pd (a.v, b.v)); }
// Two pairs truncated towards zero, as a cast to int does: low's two in lanes 0 and 1, high's in 2 and 3.
inline SimdInts truncatePairs (DoublePair low, DoublePair high) noexcept
{
    return simde_mm_unpacklo_epi64 (simde_mm_cvttpd_epi32 (low.v), simde_mm_cvttpd_epi32 (high.v));
}

// ---- For dsp/voice/group_run.cpp and stages/ (filter_step.h, pan_output.h, group_lanes.h) ------------------------
// x where the mask is clear, +0 elsewhere.
inline SimdLanes keepWhereNot (SimdMask m, SimdLanes x) noexcept { return simde_mm_andnot_ps (m.m, x.v); }
// Lanes 0 to 3 of left added to *leftSum in turn, and right's to *rightSum: ((s + x0) + x1) + x2) + x3, as a loop
// over the lanes adds them, both channels side by side.
inline void addLanesInTurn (SimdLanes left, SimdLanes right, float* leftSum, float* rightSum) noexcept
{
    const simde__m128 pairs01 = simde_mm_unpacklo_ps (left.v, right.v), pairs23 = simde_mm_unpackhi_ps (left.v, right.v);
    simde__m128 sums = simde_mm_unpacklo_ps (simde_mm_load_ss (leftSum), simde_mm_load_ss (rightSum));
    sums = simde_mm_add_ps (sums, pairs01);
    sums = simde_mm_add_ps (sums, simde_mm_movehl_ps (pairs01, pairs01));
    sums = simde_mm_add_ps (sums, pairs23);
    sums = simde_mm_add_ps (sums, simde_mm_movehl_ps (pairs23, pairs23));
    simde_mm_store_ss (leftSum, sums);
    simde_mm_store_ss (rightSum, simde_mm_shuffle_ps (sums, sums, SIMDE_MM_SHUFFLE (1, 1, 1, 1)));
}
// Lane l of a and of b, side by side, into the two floats from p[l] on.
inline void storeLanePairs (SimdLanes a, SimdLanes b, float* const p[4]) noexcept
{
    const simde__m128 pairs01 = simde_mm_unpacklo_ps (a.v, b.v), pairs23 = simde_mm_unpackhi_ps (a.v, b.v);
    simde_mm_storel_pi (reinterpret_cast<simde__m64*> (p[0]), pairs01);
    simde_mm_storeh_pi (reinterpret_cast<simde__m64*> (p[1]), pairs01);
    simde_mm_storel_pi (reinterpret_cast<simde__m64*> (p[2]), pairs23);
    simde_mm_storeh_pi (reinterpret_cast<simde__m64*> (p[3]), pairs23);
}

// ---- For the oscillator reads and the lane helpers of the voice stages (dsp/voice/oscillator_reads.*, lane_math.h,
// stage_lanes.h) ----------------------------------------------------------------------------------------------
// The mask's lanes as values: all ones where set, all zeros elsewhere (a NaN where set, +0 elsewhere).
inline SimdLanes maskAsLanes (SimdMask m) noexcept { return m.m; }
// Integer lane k.
template <int k>
inline int laneOf (SimdInts x) noexcept
{
    static_assert (k >= 0 && k < 4, "a lane of four");
    if constexpr (k == 0)
        return simde_mm_cvtsi128_si32 (x.v);
    else
        return simde_mm_cvtsi128_si32 (simde_mm_shuffle_epi32 (x.v, k));
}
// ---- For the sub-voices' lanes (dsp/voice/stages/sub_voice_lanes.h) ------------------------------------------------
inline SimdMask greaterThan (SimdInts a, SimdInts b) noexcept { return { simde_mm_castsi128_ps (simde_mm_cmpgt_epi32 (a.v, b.v)) }; }
// One bit per lane (lane 0 lowest) where a == b.
inline int equalBits (DoublePair a, DoublePair b) noexcept { return simde_mm_movemask_pd (simde_mm_cmpeq_pd (a.v, b.v)); }
// Each lane of a and of b clamped to [0, high] (past 16 bits first saturated to them), then times 2^Shift + 1, in
// 16-bit arithmetic: for offsets that stay below 2^15. a's results in forA, b's in forB.
template <int Shift>
inline void clampedRowOffsets (SimdInts a, SimdInts b, int high, SimdInts& forA, SimdInts& forB) noexcept
{
    const simde__m128i zero = simde_mm_setzero_si128();
    const simde__m128i levels = simde_mm_min_epi16 (simde_mm_max_epi16 (simde_mm_packs_epi32 (a.v, b.v), zero),
                                                    simde_mm_set1_epi16 ((short) high));
    const simde__m128i offsets = simde_mm_add_epi16 (simde_mm_slli_epi16 (levels, Shift), levels);
    forA = simde_mm_unpacklo_epi16 (offsets, zero);
    forB = simde_mm_unpackhi_epi16 (offsets, zero);
}
} // namespace kest
