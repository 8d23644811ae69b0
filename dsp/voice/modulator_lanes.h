#pragma once

#include "dsp/voice/group_lanes.h"

#include <cmath>
#include <cstdint>

// The envelope and LFO lanes: modulator k of the four voices held in vectors while the group steps it per sample,
// loaded from the records, stepped, and handed back at a stage end, a flush or the end of the call. The group
// modulators (group_modulators.h) step them; the control step hands them back when it must step the records.
// Plateau: a stage in which every running lane stays on its level, giving one fixed output a step.
// Moving run: samples on which every envelope is on a plateau or on a straight stage it cannot end within the run.
// Quiet: of an LFO, the samples on which no lane's phase can wrap or leave its sixteenth (no shape change to test).
namespace kest
{
namespace
{
void loadEnvelopeLanes (EnvelopeLanes& c, MultiStageEnvelope* const envelopes[4]) noexcept
{
    // The vectors are built from the records' fields directly (no arrays written lane by lane).
    const MultiStageEnvelope &a = *envelopes[0], &b = *envelopes[1], &d = *envelopes[2], &f = *envelopes[3];
    const auto sa = (std::size_t) a.stage, sb = (std::size_t) b.stage, sd = (std::size_t) d.stage, sf = (std::size_t) f.stage;
    for (int l = 0; l < 4; ++l)
        c.record[l] = envelopes[l];
    // The position fields lie side by side in each record: two transposes give them by field (running is a byte
    // followed by padding).
    static_assert (offsetof (MultiStageEnvelope, startLevel) == offsetof (MultiStageEnvelope, level) + 4
                       && offsetof (MultiStageEnvelope, samplesLeft) == offsetof (MultiStageEnvelope, level) + 16
                       && offsetof (MultiStageEnvelope, running) == offsetof (MultiStageEnvelope, samplesLeft) + 12
                       && offsetof (MultiStageEnvelope, tableCurve) >= offsetof (MultiStageEnvelope, running) + 4,
                   "the fields read together follow each other");
    __m128 levels[4], counts[4];
    fieldLanes (a, b, d, f, &MultiStageEnvelope::level, levels);       // level, startLevel, velocityScale, stage
    fieldLanes (a, b, d, f, &MultiStageEnvelope::samplesLeft, counts); // samplesLeft, loopStart, loopEnd, running
    c.samplesLeft = _mm_castps_si128 (counts[0]);
    c.level = levels[0];
    c.inverseLength = _mm_setr_ps (a.inverseLength[sa], b.inverseLength[sb], d.inverseLength[sd], f.inverseLength[sf]);
    c.startLevel = levels[1];
    c.target = _mm_setr_ps (a.scaledLevel[sa], b.scaledLevel[sb], d.scaledLevel[sd], f.scaledLevel[sf]);
    c.running = _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_and_si128 (_mm_castps_si128 (counts[3]), _mm_set1_epi32 (0xff)),
                                                   _mm_setzero_si128()));
    // A running lane whose exponent is not 1 (NaN included) reads its curve table.
    const __m128 exponent = _mm_setr_ps (a.curveExponent[sa], b.curveExponent[sb], d.curveExponent[sd], f.curveExponent[sf]);
    c.curved = _mm_and_ps (c.running, _mm_cmpneq_ps (exponent, _mm_set1_ps (1.0f)));
    c.anyCurved = _mm_movemask_ps (c.curved) != 0;
    // Only a curved lane reads its stage's curve table (the stage holds until the copy is handed back).
    if (c.anyCurved)
    {
        c.curveRow[0] = a.curveTable[sa].data();
        c.curveRow[1] = b.curveTable[sb].data();
        c.curveRow[2] = d.curveTable[sd].data();
        c.curveRow[3] = f.curveTable[sf].data();
    }
    c.allRunning = _mm_movemask_ps (c.running) == 15;
    c.decrement = _mm_and_si128 (_mm_castps_si128 (c.running), _mm_set1_epi32 (1));
    // Where the target is the start level, the step adds (target - start) x shaped, a zero of the difference's
    // sign for every shaped value a straight stage gives (0 to 1): the level is that sum at every step. Curved
    // lanes read their value from a table, so they are left to the full step.
    const __m128 zero = _mm_setzero_ps();
    const __m128 difference = _mm_sub_ps (c.target, c.startLevel);
    const __m128 flat = _mm_andnot_ps (c.curved, _mm_cmpeq_ps (difference, zero));
    c.plateau = (_mm_movemask_ps (_mm_andnot_ps (flat, c.running)) == 0);
    const __m128 flatLevel = _mm_add_ps (c.startLevel, _mm_mul_ps (difference, zero));
    c.plateauLevel = blendLanes (c.running, flatLevel, c.level);
    c.plateauOutput = _mm_and_ps (c.running, _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (zero, c.plateauLevel)));
    c.plateauSteps = 0;
    c.difference = difference;
    // A running lane ends its stage on the step that takes its samplesLeft below 1.
    const auto fewerOf = [] (__m128i x, __m128i y) {
        const __m128i above = _mm_cmpgt_epi32 (x, y);
        return blendLanes (above, y, x);
    };
    const __m128i runningLanes = _mm_castps_si128 (c.running);
    __m128i counted = blendLanes (runningLanes, c.samplesLeft, _mm_set1_epi32 (1 << 30));
    counted = fewerOf (counted, _mm_shuffle_epi32 (counted, _MM_SHUFFLE (1, 0, 3, 2)));
    counted = fewerOf (counted, _mm_shuffle_epi32 (counted, _MM_SHUFFLE (2, 3, 0, 1)));
    const int fewest = _mm_cvtsi128_si32 (counted);
    const int safeSteps = fewest > 1 ? fewest - 1 : 0;
    if (c.plateau)
    {
        // Every step of the stretch sets the level to this; the records see it only after a step, since a stage
        // end on the first step flushes and then steps the records, which set the level again.
        c.level = c.plateauLevel;
        c.plateauSteps = safeSteps;
    }
    c.plateauStart = c.plateauSteps;
    c.straightSteps = ! c.plateau && c.allRunning && ! c.anyCurved ? safeSteps : 0;
    c.unit = _mm_set1_ps (1.0f);
    c.run = nullptr;
    c.loaded = true;
}

// samplesLeft after the steps counted down on a level stretch.
inline void settleEnvelopeCountdown (EnvelopeLanes& c) noexcept
{
    const int taken = c.plateauStart - c.plateauSteps;
    c.samplesLeft = _mm_sub_epi32 (c.samplesLeft, _mm_and_si128 (_mm_castps_si128 (c.running), _mm_set1_epi32 (taken)));
    c.plateauStart = c.plateauSteps = 0;
}

void flushEnvelopeLanes (EnvelopeLanes& c) noexcept
{
    if (! c.loaded)
        return;
    if (c.run != nullptr)
        *c.run = 0;
    settleEnvelopeCountdown (c);
    alignas (16) std::int32_t left[4];
    alignas (16) float level[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (left), c.samplesLeft);
    _mm_store_ps (level, c.level);
    for (int l = 0; l < 4; ++l)
    {
        // Lanes that are not running were never stepped: their records are as they were.
        if (! c.record[l]->running)
            continue;
        c.record[l]->samplesLeft = left[l];
        c.record[l]->level = level[l];
    }
    c.loaded = false;
}

// The full step below with every lane running, no curve and no lane ending (the caller counts it).
KEST_ALWAYS_INLINE __m128 stepStraightEnvelopeLanes (EnvelopeLanes& c) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = c.unit;
    __m128 p = _mm_sub_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (c.samplesLeft), c.inverseLength));
    p = _mm_min_ps (_mm_max_ps (p, zero), one);
    c.level = _mm_add_ps (c.startLevel, _mm_mul_ps (c.difference, p));
    c.samplesLeft = _mm_sub_epi32 (c.samplesLeft, _mm_set1_epi32 (1));
    return _mm_min_ps (one, _mm_max_ps (zero, c.level));
}

// stepEnvelopeLanes on the vector copy (the same arithmetic); returns false, changing nothing, when a running
// lane ends its stage on this sample (the records take that one).
KEST_ALWAYS_INLINE bool stepCachedEnvelopeLanes (EnvelopeLanes& c, __m128& out) noexcept
{
    if (c.plateauSteps > 0)
    {
        --c.plateauSteps;
        out = c.plateauOutput;
        return true;
    }
    if (c.straightSteps > 0)
    {
        --c.straightSteps;
        out = stepStraightEnvelopeLanes (c);
        return true;
    }
    if (c.plateauStart != 0)
        settleEnvelopeCountdown (c);
    const __m128i one32 = _mm_set1_epi32 (1);
    const bool all = c.allRunning;
    const __m128i left = _mm_sub_epi32 (c.samplesLeft, c.decrement);
    const __m128 ended = _mm_castsi128_ps (_mm_cmplt_epi32 (left, one32));
    if (_mm_movemask_ps (_mm_and_ps (c.running, ended)) != 0)
        return false;
    if (c.plateau)
    {
        c.level = c.plateauLevel;
        c.samplesLeft = left;
        out = c.plateauOutput;
        return true;
    }
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps (1.0f);
    __m128 p = _mm_sub_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (c.samplesLeft), c.inverseLength));
    p = _mm_min_ps (_mm_max_ps (p, zero), one);
    __m128 shaped = p;
    if (c.anyCurved)
    {
        const __m128 curve = curveTableLanes (c.curveRow, p);
        shaped = blendLanes (c.curved, curve, p);
    }
    const __m128 level = _mm_add_ps (c.startLevel, _mm_mul_ps (_mm_sub_ps (c.target, c.startLevel), shaped));
    c.level = all ? level : blendLanes (c.running, level, c.level);
    c.samplesLeft = left;
    // clamp (level, 0, 1) as the envelope output does, 0 where not running. maxps and minps give their second
    // operand unless the comparison holds, so NaN passes and -0 stays -0, as in the envelope's own clamp.
    const __m128 clamped = _mm_min_ps (one, _mm_max_ps (zero, c.level));
    out = all ? clamped : _mm_and_ps (c.running, clamped);
    return true;
}

void loadLfoLanes (LfoLanes& c, Lfo* const lfos[4]) noexcept
{
    const Lfo &a = *lfos[0], &b = *lfos[1], &e = *lfos[2], &d = *lfos[3];
    const int waveform = a.waveform;
    if (! (waveform == lfoSine || waveform == lfoTriangle || waveform == lfoSquare || waveform == lfoRandom)
        || b.waveform != waveform || e.waveform != waveform || d.waveform != waveform)
    {
        c.unsuitable = true;
        return;
    }
    // The fields a tick reads lie side by side in each record: three transposes give them by field (the row
    // after shape is padding, read and dropped).
    static_assert (offsetof (Lfo, rate) == offsetof (Lfo, waveform) + 4 && offsetof (Lfo, shape) == offsetof (Lfo, waveform) + 8
                       && offsetof (Lfo, phase) >= offsetof (Lfo, waveform) + 16
                       && offsetof (Lfo, randomValue) == offsetof (Lfo, output) + 4
                       && offsetof (Lfo, riseCoefficient) == offsetof (Lfo, output) + 8
                       && offsetof (Lfo, fallCoefficient) == offsetof (Lfo, output) + 12
                       && offsetof (Lfo, riseSlope) == offsetof (Lfo, apex) + 4
                       && offsetof (Lfo, fallSlope) == offsetof (Lfo, apex) + 8
                       && offsetof (Lfo, rampKind) == offsetof (Lfo, apex) + 12,
                   "the fields read together follow each other");
    __m128 settings[4], state[4], slopes[4];
    fieldLanes (a, b, e, d, &Lfo::waveform, settings); // waveform, rate, shape, padding
    fieldLanes (a, b, e, d, &Lfo::output, state);      // output, randomValue, riseCoefficient, fallCoefficient
    fieldLanes (a, b, e, d, &Lfo::apex, slopes);       // apex, riseSlope, fallSlope, rampKind
    c.randomValue = state[1];
    c.segment = _mm_setr_epi32 (a.segment, b.segment, e.segment, d.segment);
    for (int l = 0; l < 4; ++l)
        c.record[l] = lfos[l];
    c.waveform = waveform;
    c.phase01 = _mm_setr_pd (a.phase, b.phase);
    c.phase23 = _mm_setr_pd (e.phase, d.phase);
    const __m128 rate = settings[1];
    c.increment01 = _mm_div_pd (_mm_cvtps_pd (rate), _mm_setr_pd (a.sampleRate, b.sampleRate));
    c.increment23 = _mm_div_pd (_mm_cvtps_pd (_mm_movehl_ps (rate, rate)), _mm_setr_pd (e.sampleRate, d.sampleRate));
    c.output = state[0];
    c.apex = slopes[0];
    c.riseSlope = slopes[1];
    c.fallSlope = slopes[2];
    const __m128i kind = _mm_castps_si128 (slopes[3]);
    c.fallingSaw = _mm_castsi128_ps (_mm_cmplt_epi32 (kind, _mm_setzero_si128()));
    c.risingSaw = _mm_castsi128_ps (_mm_cmpgt_epi32 (kind, _mm_setzero_si128()));
    c.anySaw = _mm_movemask_ps (_mm_or_ps (c.fallingSaw, c.risingSaw)) != 0;
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    c.squareThreshold = _mm_xor_ps (settings[2], signBit); // -shape
    c.quiet = 0;
    c.riseCoefficient = state[2];
    c.fallCoefficient = state[3];
    c.unsmoothed = _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (c.riseCoefficient, one), _mm_cmpeq_ps (c.fallCoefficient, one))) == 15;
    c.run = nullptr;
    c.runKind = ! c.anySaw && c.unsmoothed ? waveform : -1;
    c.unit = one;
    c.two = _mm_set1_ps (2.0f);
    c.signBit = signBit;
    if (waveform == lfoSine) // only the sine's value reads these
    {
        c.halfPi = _mm_set1_ps (1.5707963705062866f);
        c.sine9 = _mm_set1_ps (362880.0f);
        c.sine7 = _mm_set1_ps (1.0f / 5040.0f);
        c.sine5 = _mm_set1_ps (1.0f / 120.0f);
        c.sine3 = _mm_set1_ps (1.0f / 6.0f);
    }
    c.loaded = true;
}

void flushLfoLanes (LfoLanes& c) noexcept
{
    if (! c.loaded)
        return;
    if (c.run != nullptr)
        *c.run = 0;
    alignas (16) double phase[4];
    alignas (16) float output[4];
    _mm_store_pd (phase, c.phase01);
    _mm_store_pd (phase + 2, c.phase23);
    _mm_store_ps (output, c.output);
    for (int l = 0; l < 4; ++l)
    {
        c.record[l]->phase = phase[l];
        c.record[l]->output = output[l];
    }
    c.loaded = false;
}

template <int Waveform, bool MaySaw = true>
KEST_ALWAYS_INLINE __m128 periodicLfoValueOf (const LfoLanes& c, __m128d p01, __m128d p23) noexcept;

// currentValue of the periodic waveforms at the new phases.
inline __m128 periodicLfoValue (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    if (c.waveform == lfoSine)
        return periodicLfoValueOf<lfoSine> (c, p01, p23);
    if (c.waveform == lfoTriangle)
        return periodicLfoValueOf<lfoTriangle> (c, p01, p23);
    return periodicLfoValueOf<lfoSquare> (c, p01, p23);
}

// The triangle with its apex (or the ramp of a lane with a ramp shape) at the new phases, from -1 to 1: the
// periodic waveforms are made from it.
template <bool MaySaw>
KEST_ALWAYS_INLINE __m128 lfoShapeLanes (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    const __m128 p = _mm_movelh_ps (_mm_cvtpd_ps (p01), _mm_cvtpd_ps (p23));
    const __m128 unit = c.unit;
    const __m128 two = c.two;
    const __m128 rise = _mm_sub_ps (_mm_mul_ps (p, c.riseSlope), unit);
    const __m128 fall = _mm_sub_ps (unit, _mm_mul_ps (_mm_sub_ps (p, c.apex), c.fallSlope));
    const __m128 rising = _mm_cmplt_ps (p, c.apex);
    __m128 r = blendLanes (rising, rise, fall);
    if (MaySaw && c.anySaw)
    {
        r = blendLanes (c.fallingSaw, _mm_sub_ps (unit, _mm_mul_ps (two, p)), r);
        r = blendLanes (c.risingSaw, _mm_sub_ps (_mm_mul_ps (two, p), unit), r);
    }
    return r;
}

// The sine's polynomial at x (x2 = x x).
KEST_ALWAYS_INLINE __m128 sineLanes (const LfoLanes& c, __m128 x, __m128 x2) noexcept
{
    __m128 y = _mm_sub_ps (_mm_div_ps (x2, c.sine9), c.sine7);
    y = _mm_add_ps (_mm_mul_ps (y, x2), c.sine5);
    y = _mm_sub_ps (_mm_mul_ps (y, x2), c.sine3);
    y = _mm_add_ps (_mm_mul_ps (y, x2), c.unit);
    return _mm_mul_ps (y, x);
}

// The same for a waveform known in advance (and, without MaySaw, no lane with a ramp shape).
template <int Waveform, bool MaySaw>
KEST_ALWAYS_INLINE __m128 periodicLfoValueOf (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    const __m128 r = lfoShapeLanes<MaySaw> (c, p01, p23);
    if (Waveform == lfoSine)
    {
        const __m128 x = _mm_mul_ps (r, c.halfPi);
        return sineLanes (c, x, _mm_mul_ps (x, x));
    }
    if (Waveform == lfoTriangle)
        return r;
    const __m128 high = _mm_cmpge_ps (r, c.squareThreshold);
    // -1 is 1 with the sign bit set.
    return _mm_or_ps (c.unit, _mm_andnot_ps (high, c.signBit));
}

// The sine's argument for the sample after the one at phases p01, p23 (see LfoLanes::nextX).
template <bool MaySaw = true>
KEST_ALWAYS_INLINE void primeNextSineLanes (LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    const __m128 x = _mm_mul_ps (lfoShapeLanes<MaySaw> (c, _mm_add_pd (p01, c.increment01), _mm_add_pd (p23, c.increment23)), c.halfPi);
    c.nextX = x;
}

// How many samples after one at phases p (each below its limit: 1, or for the random waveform the end of its
// sixteenth) certainly stay below the limits. Every step adds the increment once and rounds by at most half an ulp
// of a result below 1, 2^-54: j steps add at most j (increment + 2^-52). The count is taken a little short of
// what that allows; a lane whose increment is not a positive finite number allows none.
KEST_NEVER_INLINE int quietLfoSamples (const LfoLanes& c, __m128d p01, __m128d p23) noexcept
{
    // Two lanes a vector; every comparison is false for NaN, as in a lane-by-lane test.
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    __m128d limit01 = one, limit23 = one;
    if (c.waveform == lfoRandom)
    {
        const __m128i next = _mm_add_epi32 (c.segment, _mm_set1_epi32 (1));
        const __m128d sixteen = _mm_set1_pd (16.0);
        limit01 = _mm_div_pd (_mm_cvtepi32_pd (next), sixteen);
        limit23 = _mm_div_pd (_mm_cvtepi32_pd (_mm_srli_si128 (next, 8)), sixteen);
    }
    const auto allowed = [&] (__m128d inc, __m128d phase, __m128d limit) {
        return _mm_and_pd (_mm_and_pd (_mm_cmpgt_pd (inc, zero), _mm_cmplt_pd (inc, one)),
                           _mm_and_pd (_mm_cmpge_pd (phase, zero), _mm_cmplt_pd (phase, limit)));
    };
    if ((_mm_movemask_pd (allowed (c.increment01, p01, limit01)) & _mm_movemask_pd (allowed (c.increment23, p23, limit23))) != 3)
        return 0;
    const __m128d epsilon = _mm_set1_pd (0x1p-52), margin = _mm_set1_pd (1.0 - 1.0e-6), two = _mm_set1_pd (2.0);
    const auto steps = [&] (__m128d inc, __m128d phase, __m128d limit) {
        return _mm_sub_pd (_mm_mul_pd (_mm_div_pd (_mm_sub_pd (limit, phase), _mm_add_pd (inc, epsilon)), margin), two);
    };
    // The steps are finite here, so the fewest does not depend on the order taken.
    __m128d quiet = _mm_min_pd (steps (c.increment01, p01, limit01), steps (c.increment23, p23, limit23));
    quiet = _mm_min_sd (quiet, _mm_unpackhi_pd (quiet, quiet));
    quiet = _mm_min_sd (quiet, _mm_set_sd (4096.0));
    return _mm_comigt_sd (quiet, zero) ? _mm_cvttsd_si32 (quiet) : 0;
}

// tickCachedLfoLanes on a sample known to be quiet in every lane (within a group run, which took its samples off
// the quiet count when it started).
// Plain: no lane with a ramp shape, and unsmoothed.
template <int Waveform, bool Plain>
KEST_ALWAYS_INLINE __m128 tickQuietLfoLanes (LfoLanes& c) noexcept
{
    const __m128d p01 = _mm_add_pd (c.phase01, c.increment01);
    const __m128d p23 = _mm_add_pd (c.phase23, c.increment23);
    __m128 raw;
    if (Waveform == lfoSine)
    {
        const __m128 x = c.nextX;
        raw = sineLanes (c, x, _mm_mul_ps (x, x));
        primeNextSineLanes<! Plain> (c, p01, p23); // (the last sample of a run primes one that is not taken)
    }
    else
    {
        raw = Waveform == lfoRandom ? c.randomValue : periodicLfoValueOf<Waveform, ! Plain> (c, p01, p23);
    }
    c.phase01 = p01;
    c.phase23 = p23;
    const __m128 o = c.output;
    if (Plain || c.unsmoothed)
    {
        c.output = _mm_add_ps (o, _mm_sub_ps (raw, o));
    }
    else
    {
        const __m128 up = _mm_cmpgt_ps (raw, o);
        const __m128 coefficient = blendLanes (up, c.riseCoefficient, c.fallCoefficient);
        c.output = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (raw, o), coefficient));
    }
    return c.output;
}

KEST_NEVER_INLINE __m128 tickQuietShapedLfoLanes (LfoLanes& c) noexcept
{
    switch (c.waveform)
    {
        case lfoSine: return tickQuietLfoLanes<lfoSine, false> (c);
        case lfoTriangle: return tickQuietLfoLanes<lfoTriangle, false> (c);
        case lfoSquare: return tickQuietLfoLanes<lfoSquare, false> (c);
        default: return tickQuietLfoLanes<lfoRandom, false> (c);
    }
}

KEST_ALWAYS_INLINE __m128 tickQuietLfoLanes (LfoLanes& c) noexcept
{
    switch (c.runKind)
    {
        case lfoSine: return tickQuietLfoLanes<lfoSine, true> (c);
        case lfoTriangle: return tickQuietLfoLanes<lfoTriangle, true> (c);
        case lfoSquare: return tickQuietLfoLanes<lfoSquare, true> (c);
        case lfoRandom: return tickQuietLfoLanes<lfoRandom, true> (c);
        default: return tickQuietShapedLfoLanes (c);
    }
}

// advance, currentValue and smoothLfoOutput of four lanes (the arithmetic of step() and tickLfoLanes); returns
// false, changing nothing, when a phase wraps or a random lane reaches a new sixteenth on this sample (the
// records take that one: it draws).
inline bool tickCachedLfoLanes (LfoLanes& c, __m128& out) noexcept
{
    const __m128d p01 = _mm_add_pd (c.phase01, c.increment01);
    const __m128d p23 = _mm_add_pd (c.phase23, c.increment23);
    if (c.quiet > 0)
    {
        --c.quiet;
    }
    else
    {
        const __m128d one = _mm_set1_pd (1.0);
        if ((_mm_movemask_pd (_mm_cmpge_pd (p01, one)) | _mm_movemask_pd (_mm_cmpge_pd (p23, one))) != 0)
            return false;
        if (c.waveform == lfoRandom)
        {
            const __m128d sixteen = _mm_set1_pd (16.0);
            const __m128i segment = _mm_unpacklo_epi64 (_mm_cvttpd_epi32 (_mm_mul_pd (p01, sixteen)),
                                                        _mm_cvttpd_epi32 (_mm_mul_pd (p23, sixteen)));
            if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (segment, c.segment)) != 0xffff)
                return false;
        }
        c.quiet = quietLfoSamples (c, p01, p23);
    }
    const __m128 raw = c.waveform == lfoRandom ? c.randomValue : periodicLfoValue (c, p01, p23);
    c.phase01 = p01;
    c.phase23 = p23;
    const __m128 o = c.output;
    if (c.unsmoothed)
    {
        c.output = _mm_add_ps (o, _mm_sub_ps (raw, o));
    }
    else
    {
        const __m128 up = _mm_cmpgt_ps (raw, o);
        const __m128 coefficient = blendLanes (up, c.riseCoefficient, c.fallCoefficient);
        c.output = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (raw, o), coefficient));
    }
    out = c.output;
    return true;
}
} // namespace
} // namespace kest
