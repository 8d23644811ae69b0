#pragma once

#include "dsp/voice/stages/group_lanes.h"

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
// Four consecutive 32-bit fields of four records, from `first` of each on, turned into one vector per field.
template <class Record, class Field>
KEST_ALWAYS_INLINE void recordFieldLanes (const Record& a, const Record& b, const Record& c, const Record& d, Field Record::*first,
                                          SimdLanes (&out)[4]) noexcept
{
    static_assert (sizeof (Field) == 4, "32-bit fields");
    const float* const rows[4] { reinterpret_cast<const float*> (&(a.*first)), reinterpret_cast<const float*> (&(b.*first)),
                                 reinterpret_cast<const float*> (&(c.*first)), reinterpret_cast<const float*> (&(d.*first)) };
    loadFields (rows, out);
}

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
    SimdLanes levels[4], counts[4];
    recordFieldLanes (a, b, d, f, &MultiStageEnvelope::level, levels);       // level, startLevel, velocityScale, stage
    recordFieldLanes (a, b, d, f, &MultiStageEnvelope::samplesLeft, counts); // samplesLeft, loopStart, loopEnd, running
    c.samplesLeft = lanesAsBits (counts[0]);
    const SimdLanes startLevel = levels[1];
    const SimdLanes target = SimdLanes::set (a.scaledLevel[sa], b.scaledLevel[sb], d.scaledLevel[sd], f.scaledLevel[sf]);
    c.level = levels[0];
    c.inverseLength = SimdLanes::set (a.inverseLength[sa], b.inverseLength[sb], d.inverseLength[sd], f.inverseLength[sf]);
    c.startLevel = startLevel;
    c.target = target;
    const SimdMask running = lessThan (SimdInts (0), lanesAsBits (counts[3]) & SimdInts (0xff));
    // A running lane whose exponent is not 1 (NaN included) reads its curve table.
    const SimdLanes exponent = SimdLanes::set (a.curveExponent[sa], b.curveExponent[sb], d.curveExponent[sd], f.curveExponent[sf]);
    const SimdMask curved = running & notEqualTo (exponent, SimdLanes (1.0f));
    c.running = running.m;
    c.curved = curved.m;
    c.anyCurved = anyLane (curved);
    // Only a curved lane reads its stage's curve table (the stage holds until the copy is handed back).
    if (c.anyCurved)
    {
        c.curveRow[0] = a.curveTable[sa].data();
        c.curveRow[1] = b.curveTable[sb].data();
        c.curveRow[2] = d.curveTable[sd].data();
        c.curveRow[3] = f.curveTable[sf].data();
    }
    c.allRunning = laneBits (running) == 15;
    c.decrement = keepWhere (running, SimdInts (1));
    // Where the target is the start level, the step adds (target - start) x shaped, a zero of the difference's
    // sign for every shaped value a straight stage gives (0 to 1): the level is that sum at every step. Curved
    // lanes read their value from a table, so they are left to the full step.
    const SimdLanes zero (0.0f);
    const SimdLanes difference = target - startLevel;
    const SimdMask flat = keepWhereNot (curved, equalTo (difference, zero));
    c.plateau = ! anyLane (keepWhereNot (flat, running));
    const SimdLanes flatLevel = startLevel + difference * zero;
    const SimdLanes plateauLevel = select (running, flatLevel, levels[0]);
    c.plateauLevel = plateauLevel;
    c.plateauOutput = keepWhere (running, minOf (SimdLanes (1.0f), maxOf (zero, plateauLevel)));
    c.plateauSteps = 0;
    c.difference = difference;
    // A running lane ends its stage on the step that takes its samplesLeft below 1.
    const int fewest = smallestLane (select (running, lanesAsBits (counts[0]), SimdInts (1 << 30)));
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
    c.unit = SimdLanes (1.0f);
    c.run = nullptr;
    c.loaded = true;
}

// samplesLeft after the steps counted down on a level stretch.
inline void settleEnvelopeCountdown (EnvelopeLanes& c) noexcept
{
    const int taken = c.plateauStart - c.plateauSteps;
    c.samplesLeft = SimdInts (c.samplesLeft) - keepWhere (SimdMask { c.running }, SimdInts (taken));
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
    SimdInts (c.samplesLeft).storeAligned (left);
    SimdLanes (c.level).storeAligned (level);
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
KEST_ALWAYS_INLINE SimdLanes stepStraightEnvelopeLanes (EnvelopeLanes& c) noexcept
{
    const SimdLanes zero (0.0f);
    const SimdLanes one = c.unit;
    const SimdInts samplesLeft = c.samplesLeft;
    SimdLanes p = one - toLanes (samplesLeft) * SimdLanes (c.inverseLength);
    p = minOf (maxOf (p, zero), one);
    const SimdLanes level = SimdLanes (c.startLevel) + SimdLanes (c.difference) * p;
    c.level = level;
    c.samplesLeft = samplesLeft - SimdInts (1);
    return minOf (one, maxOf (zero, level));
}

// stepEnvelopeLanes on the vector copy (the same arithmetic); returns false, changing nothing, when a running
// lane ends its stage on this sample (the records take that one).
KEST_ALWAYS_INLINE bool stepCachedEnvelopeLanes (EnvelopeLanes& c, SimdLanes& out) noexcept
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
    const bool all = c.allRunning;
    const SimdMask running { c.running };
    const SimdInts left = SimdInts (c.samplesLeft) - SimdInts (c.decrement);
    if (anyLane (running & lessThan (left, SimdInts (1))))
        return false;
    if (c.plateau)
    {
        c.level = c.plateauLevel;
        c.samplesLeft = left;
        out = c.plateauOutput;
        return true;
    }
    const SimdLanes zero (0.0f);
    const SimdLanes one (1.0f);
    SimdLanes p = one - toLanes (SimdInts (c.samplesLeft)) * SimdLanes (c.inverseLength);
    p = minOf (maxOf (p, zero), one);
    SimdLanes shaped = p;
    if (c.anyCurved)
    {
        const SimdLanes curve = curveTableLanes (c.curveRow, p);
        shaped = select (SimdMask { c.curved }, curve, p);
    }
    const SimdLanes startLevel = c.startLevel;
    const SimdLanes stepped = startLevel + (SimdLanes (c.target) - startLevel) * shaped;
    const SimdLanes level = all ? stepped : select (running, stepped, SimdLanes (c.level));
    c.level = level;
    c.samplesLeft = left;
    // clamp (level, 0, 1) as the envelope output does, 0 where not running. maxps and minps give their second
    // operand unless the comparison holds, so NaN passes and -0 stays -0, as in the envelope's own clamp.
    const SimdLanes clamped = minOf (one, maxOf (zero, level));
    out = all ? clamped : keepWhere (running, clamped);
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
    SimdLanes settings[4], state[4], slopes[4];
    recordFieldLanes (a, b, e, d, &Lfo::waveform, settings); // waveform, rate, shape, padding
    recordFieldLanes (a, b, e, d, &Lfo::output, state);      // output, randomValue, riseCoefficient, fallCoefficient
    recordFieldLanes (a, b, e, d, &Lfo::apex, slopes);       // apex, riseSlope, fallSlope, rampKind
    c.randomValue = state[1];
    c.segment = SimdInts::set (a.segment, b.segment, e.segment, d.segment);
    for (int l = 0; l < 4; ++l)
        c.record[l] = lfos[l];
    c.waveform = waveform;
    c.phase01 = DoublePair::set (a.phase, b.phase).v;
    c.phase23 = DoublePair::set (e.phase, d.phase).v;
    c.increment01 = (DoublePair::widen (&a.rate, &b.rate) / DoublePair::set (a.sampleRate, b.sampleRate)).v;
    c.increment23 = (DoublePair::widen (&e.rate, &d.rate) / DoublePair::set (e.sampleRate, d.sampleRate)).v;
    c.output = state[0];
    c.apex = slopes[0];
    c.riseSlope = slopes[1];
    c.fallSlope = slopes[2];
    const SimdInts kind = lanesAsBits (slopes[3]);
    const SimdMask fallingSaw = lessThan (kind, SimdInts (0));
    const SimdMask risingSaw = lessThan (SimdInts (0), kind);
    c.fallingSaw = fallingSaw.m;
    c.risingSaw = risingSaw.m;
    c.anySaw = anyLane (fallingSaw | risingSaw);
    const SimdLanes one (1.0f);
    c.squareThreshold = flipSign (settings[2]); // -shape
    c.quiet = 0;
    c.riseCoefficient = state[2];
    c.fallCoefficient = state[3];
    c.unsmoothed = laneBits (equalTo (state[2], one) & equalTo (state[3], one)) == 15;
    c.run = nullptr;
    c.runKind = ! c.anySaw && c.unsmoothed ? waveform : -1;
    c.unit = one;
    c.two = SimdLanes (2.0f);
    c.signBit = SimdLanes (-0.0f);
    if (waveform == lfoSine) // only the sine's value reads these
    {
        c.halfPi = SimdLanes (1.5707963705062866f);
        c.sine9 = SimdLanes (362880.0f);
        c.sine7 = SimdLanes (1.0f / 5040.0f);
        c.sine5 = SimdLanes (1.0f / 120.0f);
        c.sine3 = SimdLanes (1.0f / 6.0f);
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
    DoublePair (c.phase01).store (phase);
    DoublePair (c.phase23).store (phase + 2);
    SimdLanes (c.output).storeAligned (output);
    for (int l = 0; l < 4; ++l)
    {
        c.record[l]->phase = phase[l];
        c.record[l]->output = output[l];
    }
    c.loaded = false;
}

template <int Waveform, bool MaySaw = true>
KEST_ALWAYS_INLINE SimdLanes periodicLfoValueOf (const LfoLanes& c, DoublePair p01, DoublePair p23) noexcept;

// currentValue of the periodic waveforms at the new phases.
KEST_ALWAYS_INLINE SimdLanes periodicLfoValue (const LfoLanes& c, DoublePair p01, DoublePair p23) noexcept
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
KEST_ALWAYS_INLINE SimdLanes lfoShapeLanes (const LfoLanes& c, DoublePair p01, DoublePair p23) noexcept
{
    const SimdLanes p = narrowPairs (p01, p23);
    const SimdLanes unit = c.unit;
    const SimdLanes two = c.two;
    const SimdLanes apex = c.apex;
    const SimdLanes rise = p * SimdLanes (c.riseSlope) - unit;
    const SimdLanes fall = unit - (p - apex) * SimdLanes (c.fallSlope);
    SimdLanes r = select (lessThan (p, apex), rise, fall);
    if (MaySaw && c.anySaw)
    {
        r = select (SimdMask { c.fallingSaw }, unit - two * p, r);
        r = select (SimdMask { c.risingSaw }, two * p - unit, r);
    }
    return r;
}

// The sine's polynomial at x (x2 = x x).
KEST_ALWAYS_INLINE SimdLanes sineLanes (const LfoLanes& c, SimdLanes x, SimdLanes x2) noexcept
{
    SimdLanes y = x2 / SimdLanes (c.sine9) - SimdLanes (c.sine7);
    y = y * x2 + SimdLanes (c.sine5);
    y = y * x2 - SimdLanes (c.sine3);
    y = y * x2 + SimdLanes (c.unit);
    return y * x;
}

// The same for a waveform known in advance (and, without MaySaw, no lane with a ramp shape).
template <int Waveform, bool MaySaw>
KEST_ALWAYS_INLINE SimdLanes periodicLfoValueOf (const LfoLanes& c, DoublePair p01, DoublePair p23) noexcept
{
    const SimdLanes r = lfoShapeLanes<MaySaw> (c, p01, p23);
    if (Waveform == lfoSine)
    {
        const SimdLanes x = r * SimdLanes (c.halfPi);
        return sineLanes (c, x, x * x);
    }
    if (Waveform == lfoTriangle)
        return r;
    const SimdMask high = greaterEqual (r, SimdLanes (c.squareThreshold));
    // -1 is 1 with the sign bit set.
    return SimdLanes (c.unit) | keepWhereNot (high, SimdLanes (c.signBit));
}

// The sine's argument for the sample after the one at phases p01, p23 (see LfoLanes::nextX).
template <bool MaySaw = true>
KEST_ALWAYS_INLINE void primeNextSineLanes (LfoLanes& c, DoublePair p01, DoublePair p23) noexcept
{
    const SimdLanes x = lfoShapeLanes<MaySaw> (c, p01 + DoublePair (c.increment01), p23 + DoublePair (c.increment23)) * SimdLanes (c.halfPi);
    c.nextX = x;
}

// How many samples after one at phases p (each below its limit: 1, or for the random waveform the end of its
// sixteenth) certainly stay below the limits. Every step adds the increment once and rounds by at most half an ulp
// of a result below 1, 2^-54: j steps add at most j (increment + 2^-52). The count is taken a little short of
// what that allows; a lane whose increment is not a positive finite number allows none.
KEST_NEVER_INLINE int quietLfoSamples (const LfoLanes& c, DoublePair p01, DoublePair p23) noexcept
{
    // Two lanes a pair; every comparison is false for NaN, as in a lane-by-lane test.
    const DoublePair zero (0.0), one (1.0);
    const DoublePair increment01 = c.increment01, increment23 = c.increment23;
    DoublePair limit01 = one, limit23 = one;
    if (c.waveform == lfoRandom)
    {
        alignas (16) std::int32_t next[4];
        (SimdInts (c.segment) + SimdInts (1)).storeAligned (next);
        const DoublePair sixteen (16.0);
        limit01 = DoublePair::set (next[0], next[1]) / sixteen;
        limit23 = DoublePair::set (next[2], next[3]) / sixteen;
    }
    const auto allowed = [&] (DoublePair inc, DoublePair phase, DoublePair limit) {
        return greaterThanBits (inc, zero) & lessThanBits (inc, one) & greaterEqualBits (phase, zero) & lessThanBits (phase, limit);
    };
    if ((allowed (increment01, p01, limit01) & allowed (increment23, p23, limit23)) != 3)
        return 0;
    const DoublePair epsilon (0x1p-52), margin (1.0 - 1.0e-6), two (2.0);
    const auto steps = [&] (DoublePair inc, DoublePair phase, DoublePair limit) {
        return (limit - phase) / (inc + epsilon) * margin - two;
    };
    // The steps are finite here, so the fewest does not depend on the order taken.
    double s0, s1, s2, s3;
    steps (increment01, p01, limit01).store (s0, s1);
    steps (increment23, p23, limit23).store (s2, s3);
    const double q0 = s0 < s2 ? s0 : s2, q1 = s1 < s3 ? s1 : s3;
    double quiet = q0 < q1 ? q0 : q1;
    quiet = quiet < 4096.0 ? quiet : 4096.0;
    return quiet > 0.0 ? (int) quiet : 0;
}

// smoothLfoOutput of four lanes: the output moves towards raw by the rise or the fall coefficient (unsmoothed: by
// the whole way, kept as the same sum so the bits match).
KEST_ALWAYS_INLINE SimdLanes smoothLfoLanes (const LfoLanes& c, SimdLanes raw, bool unsmoothed) noexcept
{
    const SimdLanes o = c.output;
    if (unsmoothed)
        return o + (raw - o);
    const SimdLanes coefficient = select (greaterThan (raw, o), SimdLanes (c.riseCoefficient), SimdLanes (c.fallCoefficient));
    return o + (raw - o) * coefficient;
}

// tickCachedLfoLanes on a sample known to be quiet in every lane (within a group run, which took its samples off
// the quiet count when it started).
// Plain: no lane with a ramp shape, and unsmoothed.
template <int Waveform, bool Plain>
KEST_ALWAYS_INLINE SimdLanes tickQuietLfoLanes (LfoLanes& c) noexcept
{
    const DoublePair p01 = DoublePair (c.phase01) + DoublePair (c.increment01);
    const DoublePair p23 = DoublePair (c.phase23) + DoublePair (c.increment23);
    SimdLanes raw;
    if (Waveform == lfoSine)
    {
        const SimdLanes x = c.nextX;
        raw = sineLanes (c, x, x * x);
        primeNextSineLanes<! Plain> (c, p01, p23); // (the last sample of a run primes one that is not taken)
    }
    else
    {
        raw = Waveform == lfoRandom ? SimdLanes (c.randomValue) : periodicLfoValueOf<Waveform, ! Plain> (c, p01, p23);
    }
    c.phase01 = p01.v;
    c.phase23 = p23.v;
    c.output = smoothLfoLanes (c, raw, Plain || c.unsmoothed);
    return c.output;
}

KEST_NEVER_INLINE SimdLanes tickQuietShapedLfoLanes (LfoLanes& c) noexcept
{
    switch (c.waveform)
    {
        case lfoSine: return tickQuietLfoLanes<lfoSine, false> (c);
        case lfoTriangle: return tickQuietLfoLanes<lfoTriangle, false> (c);
        case lfoSquare: return tickQuietLfoLanes<lfoSquare, false> (c);
        default: return tickQuietLfoLanes<lfoRandom, false> (c);
    }
}

KEST_ALWAYS_INLINE SimdLanes tickQuietLfoLanes (LfoLanes& c) noexcept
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
inline bool tickCachedLfoLanes (LfoLanes& c, SimdLanes& out) noexcept
{
    const DoublePair p01 = DoublePair (c.phase01) + DoublePair (c.increment01);
    const DoublePair p23 = DoublePair (c.phase23) + DoublePair (c.increment23);
    if (c.quiet > 0)
    {
        --c.quiet;
    }
    else
    {
        const DoublePair one (1.0);
        if ((greaterEqualBits (p01, one) | greaterEqualBits (p23, one)) != 0)
            return false;
        if (c.waveform == lfoRandom)
        {
            const DoublePair sixteen (16.0);
            const SimdInts segment = truncatePairs (p01 * sixteen, p23 * sixteen);
            if (byteEqualBits (segment, c.segment) != 0xffff)
                return false;
        }
        c.quiet = quietLfoSamples (c, p01, p23);
    }
    const SimdLanes raw = c.waveform == lfoRandom ? SimdLanes (c.randomValue) : periodicLfoValue (c, p01, p23);
    c.phase01 = p01.v;
    c.phase23 = p23.v;
    c.output = smoothLfoLanes (c, raw, c.unsmoothed);
    out = c.output;
    return true;
}
} // namespace
} // namespace kest
