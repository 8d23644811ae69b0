#include "dsp/envelope.h"
#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kest
{
namespace
{
constexpr float minimumStageTime = 0.0005f;
constexpr float attackDecayThreshold = 0.001f;
constexpr float releaseThreshold = 1.0e-4f;

float clampOr (float x, float low, float high, float fallback) noexcept
{
    if (! (x == x))
        return fallback;
    return std::clamp (x, low, high);
}

// Curve interpolation shared by the scalar step and the lane step so the two stay bit-identical.
float curveValue (const MultiStageEnvelope& envelope, int stage, float p) noexcept
{
    const float* table = envelope.curveTable[(std::size_t) stage].data();
    const float x = std::sqrt (p) * 1024.0f;
    int i = (int) x;
    if (i > 1023)
        i = 1023;
    const float a = table[i];
    return a + (table[i + 1] - a) * (x - (float) i);
}

float curveExponentOf (float curve) noexcept { return std::exp2 (-3.0f * curve); }

// log2 (k / 1024) for k = 1..1024 (entry 0 unused), built once per process: a table entry is then one exp2 of a
// product rather than a pow, about a quarter of its cost (a burst of automation can rebuild all 32 tables at once).
const std::array<double, envelopeCurveTableSize>& curveLogTable() noexcept
{
    static const auto table = [] {
        std::array<double, envelopeCurveTableSize> t {};
        for (int k = 1; k < envelopeCurveTableSize; ++k)
            t[(std::size_t) k] = std::log2 ((double) k / 1024.0);
        return t;
    }();
    return table;
}

// (k / 1024)^(2 exponent); the exponent is always above 0, so entry 0 is 0.
void fillCurveTable (std::array<float, envelopeCurveTableSize>& table, float curveExponent) noexcept
{
    const double exponent = 2.0 * (double) curveExponent;
    const auto& logs = curveLogTable();
    table[0] = 0.0f;
    for (std::size_t k = 1; k < (std::size_t) envelopeCurveTableSize; ++k)
        table[k] = (float) std::exp2 (exponent * logs[k]);
}

void buildCurveTable (MultiStageEnvelope& envelope, int stage) noexcept
{
    fillCurveTable (envelope.curveTable[(std::size_t) stage], envelope.curveExponent[(std::size_t) stage]);
    envelope.tableCurve[(std::size_t) stage] = envelope.stageCurve[(std::size_t) stage];
}

// A stage's curve as configureEnvelope keeps it.
float clampedCurve (float curve) noexcept { return clampOr (curve, -1.0f, 1.0f, 0.0f); }

// Length, reciprocal, exponent and table of one stage from its stored time and curve. A stage that is
// playing keeps its progress when its length changes, so turning a time knob on a held note does not
// make the level jump back or stall.
void updateStage (MultiStageEnvelope& envelope, int s) noexcept
{
    const auto i = (std::size_t) s;
    const std::int32_t oldLength = envelope.length[i];
    const std::int32_t newLength = envelope.stageTime[i] > 0.0f ? stageLengthInSamples (envelope.stageTime[i], envelope.sampleRate) : 0;
    envelope.length[i] = newLength;
    envelope.inverseLength[i] = newLength > 0 ? 1.0f / (float) newLength : 0.0f;

    if (envelope.running && envelope.stage == s && oldLength > 0 && newLength != oldLength)
        envelope.samplesLeft = (std::int32_t) std::llround ((double) envelope.samplesLeft * newLength / oldLength);

    envelope.curveExponent[i] = curveExponentOf (envelope.stageCurve[i]);
    if (! (envelope.tableCurve[i] == envelope.stageCurve[i]))
        buildCurveTable (envelope, s);
}
} // namespace

void makeDefaultEnvelopeSettings (EnvelopeSettings* settings)
{
    for (int k = 0; k < envelopeCount; ++k)
        settings[k] = EnvelopeSettings {};
}

std::int32_t stageLengthInSamples (float seconds, double sampleRate) noexcept
{
    const double exact = (double) seconds * sampleRate;
    if (! (exact > 0.0))
        return 1;
    if (exact >= 2147483647.0)
        return 2147483647;
    // The float time is the nearest float to the time meant; a product that lies within that float's
    // rounding of a whole number is taken to be that number rather than truncated to the one below.
    const double nearest = std::nearbyint (exact);
    const double slack = exact * 0x1p-23;
    const double samples = std::abs (exact - nearest) <= slack ? nearest : std::floor (exact);
    return std::max ((std::int32_t) 1, (std::int32_t) samples);
}

void prepareEnvelope (MultiStageEnvelope& envelope, double sampleRate)
{
    (void) curveLogTable(); // built here, never first on the audio thread
    envelope.sampleRate = std::max (sampleRate, 1.0);
    for (int s = 0; s < envelopeStageCount; ++s)
        updateStage (envelope, s);
}

void configureEnvelope (MultiStageEnvelope& envelope, const EnvelopeSettings& settings) noexcept
{
    for (int s = 0; s < envelopeStageCount; ++s)
    {
        const auto i = (std::size_t) s;
        const float minimum = s == 0 ? 0.0f : minimumStageTime;
        const float time = settings.time[i];
        envelope.stageTime[i] = time >= minimum ? time : minimum; // NaN counts as the minimum
        envelope.stageLevel[i] = s == envelopeStageCount - 1 ? 0.0f : clampOr (settings.level[i], 0.0f, 1.0f, 0.0f);
        envelope.scaledLevel[i] = envelope.stageLevel[i] * envelope.velocityScale;
        envelope.stageCurve[i] = clampedCurve (settings.curve[i]);
        updateStage (envelope, s);
    }
    envelope.loopStart = std::clamp (settings.loopStart, 1, 6);
    envelope.loopEnd = std::clamp (settings.loopEnd, envelope.loopStart, 6);
}

void refreshCurveTables (EnvelopeCurveTables& tables, const EnvelopeSettings& settings) noexcept
{
    for (std::size_t s = 0; s < (std::size_t) envelopeStageCount; ++s)
    {
        const float curve = clampedCurve (settings.curve[s]);
        if (tables.curve[s] == curve)
            continue;
        fillCurveTable (tables.table[s], curveExponentOf (curve));
        tables.curve[s] = curve;
    }
}

void adoptCurveTables (MultiStageEnvelope& envelope, const EnvelopeCurveTables& tables) noexcept
{
    for (std::size_t s = 0; s < (std::size_t) envelopeStageCount; ++s)
    {
        const float curve = tables.curve[s];
        if (curve == curve && ! (curve == envelope.tableCurve[s]))
        {
            envelope.curveTable[s] = tables.table[s];
            envelope.tableCurve[s] = curve;
        }
    }
}

void setEnvelopeVelocity (MultiStageEnvelope& envelope, float velocity, float sensitivity) noexcept
{
    envelope.velocityScale = clampOr (1.0f + (velocity - 1.0f) * sensitivity, 0.0f, 2.0f, 1.0f);
    for (int s = 0; s < envelopeStageCount; ++s)
        envelope.scaledLevel[(std::size_t) s] = envelope.stageLevel[(std::size_t) s] * envelope.velocityScale;
}

void startEnvelope (MultiStageEnvelope& envelope, bool restart) noexcept
{
    if (! restart)
        envelope.level = 0.0f;
    envelope.startLevel = envelope.level;
    envelope.stage = 0;
    envelope.samplesLeft = envelope.length[0];
    envelope.running = true;
    if (envelope.length[0] <= 0)
        nextStage (envelope);
}

void releaseEnvelope (MultiStageEnvelope& envelope) noexcept
{
    // Once past the loop the envelope is already playing out; a second release must not restart a stage.
    if (! envelope.running || envelope.stage > envelope.loopEnd)
        return;
    envelope.stage = std::min (envelope.loopEnd + 1, envelopeStageCount - 1);
    envelope.startLevel = envelope.level;
    envelope.samplesLeft = envelope.length[(std::size_t) envelope.stage];
}

void updateLevel (MultiStageEnvelope& envelope) noexcept
{
    const int s = envelope.stage;
    const auto i = (std::size_t) s;
    float p = 1.0f - (float) envelope.samplesLeft * envelope.inverseLength[i];
    p = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
    const float c = envelope.curveExponent[i] == 1.0f ? p : curveValue (envelope, s, p);
    envelope.level = envelope.startLevel + (envelope.scaledLevel[i] - envelope.startLevel) * c;
}

void nextStage (MultiStageEnvelope& envelope) noexcept
{
    envelope.level = envelope.scaledLevel[(std::size_t) envelope.stage];
    if (envelope.stage >= envelopeStageCount - 1)
    {
        envelope.running = false;
        envelope.level = 0.0f;
        return;
    }
    envelope.stage = envelope.stage == envelope.loopEnd ? envelope.loopStart : envelope.stage + 1;
    envelope.startLevel = envelope.level;
    envelope.samplesLeft = envelope.length[(std::size_t) envelope.stage];
}

namespace
{
float envelopeOutput (const MultiStageEnvelope& envelope) noexcept
{
    if (! envelope.running)
        return 0.0f;
    return envelope.level < 0.0f ? 0.0f : (envelope.level > 1.0f ? 1.0f : envelope.level);
}
} // namespace

float stepEnvelope (MultiStageEnvelope& envelope) noexcept
{
    if (! envelope.running)
        return 0.0f;
    updateLevel (envelope);
    envelope.samplesLeft -= 1;
    if (envelope.samplesLeft <= 0)
        nextStage (envelope);
    return envelopeOutput (envelope);
}

void advanceEnvelope (MultiStageEnvelope& envelope, int samples) noexcept
{
    int remaining = samples;
    // Each pass ends a stage or uses up the samples; stages 1..7 last at least one sample, so the bound
    // only guards against records edited by hand.
    for (int guard = 0; envelope.running && remaining > 0 && guard < 4 * envelopeStageCount + samples; ++guard)
    {
        const int m = std::max (0, std::min (envelope.samplesLeft, remaining));
        envelope.samplesLeft -= m;
        updateLevel (envelope);
        if (envelope.samplesLeft < 1)
            nextStage (envelope);
        remaining -= m;
    }
}

void stepEnvelopeLanesScalar (MultiStageEnvelope* const envelopes[4], float out[4]) noexcept
{
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = stepEnvelope (*envelopes[lane]);
}

void stepEnvelopeLanes (MultiStageEnvelope* const envelopes[4], float out[4]) noexcept
{
    MultiStageEnvelope& e0 = *envelopes[0];
    MultiStageEnvelope& e1 = *envelopes[1];
    MultiStageEnvelope& e2 = *envelopes[2];
    MultiStageEnvelope& e3 = *envelopes[3];
    const auto s0 = (std::size_t) e0.stage, s1 = (std::size_t) e1.stage, s2 = (std::size_t) e2.stage, s3 = (std::size_t) e3.stage;

    // Vectors are built from registers rather than from arrays written lane by lane (store forwarding).
    const SimdLanes zero (0.0f);
    const SimdLanes one (1.0f);
    const SimdLanes samplesLeft = toLanes (SimdInts::set (e0.samplesLeft, e1.samplesLeft, e2.samplesLeft, e3.samplesLeft));
    const SimdLanes inverseLength = SimdLanes::set (e0.inverseLength[s0], e1.inverseLength[s1], e2.inverseLength[s2], e3.inverseLength[s3]);
    SimdLanes p = one - samplesLeft * inverseLength;
    p = minOf (maxOf (p, zero), one);
    SimdLanes c = p;

    const bool curved0 = e0.running && e0.curveExponent[s0] != 1.0f;
    const bool curved1 = e1.running && e1.curveExponent[s1] != 1.0f;
    const bool curved2 = e2.running && e2.curveExponent[s2] != 1.0f;
    const bool curved3 = e3.running && e3.curveExponent[s3] != 1.0f;
    if (curved0 || curved1 || curved2 || curved3)
    {
        // Linear lanes read a table entry too (valid memory); their result is discarded below.
        const float* const rows[4] { e0.curveTable[s0].data(), e1.curveTable[s1].data(), e2.curveTable[s2].data(),
                                     e3.curveTable[s3].data() };
        const SimdLanes curve = curveTableLanes (rows, p);
        const SimdMask useCurve = asMask (SimdInts::set (-(int) curved0, -(int) curved1, -(int) curved2, -(int) curved3));
        c = select (useCurve, curve, p);
    }

    const SimdLanes start = KEST_FIELD_LANES (envelopes, startLevel);
    const SimdLanes target = SimdLanes::set (e0.scaledLevel[s0], e1.scaledLevel[s1], e2.scaledLevel[s2], e3.scaledLevel[s3]);
    alignas (16) float level[4];
    (start + (target - start) * c).storeAligned (level);

    for (int lane = 0; lane < 4; ++lane)
    {
        MultiStageEnvelope& e = *envelopes[lane];
        if (! e.running)
        {
            out[lane] = 0.0f;
            continue;
        }
        e.level = level[lane];
        e.samplesLeft -= 1;
        if (e.samplesLeft <= 0)
            nextStage (e);
        out[lane] = envelopeOutput (e);
    }
}

// ---- Amplitude envelope ----

void updateCoefficients (AmpEnvelope& envelope) noexcept
{
    const float fs = (float) envelope.sampleRate;
    const auto coefficient = [fs] (float seconds) {
        const float t = seconds >= minimumStageTime ? seconds : minimumStageTime; // NaN counts as the minimum
        return 1.0f - std::exp (-6.907755f / t / fs);
    };
    envelope.attackCoefficient = coefficient (envelope.attack);
    envelope.decayCoefficient = coefficient (envelope.decay);
    envelope.releaseCoefficient = coefficient (envelope.release);
    envelope.fadeCoefficient = 1.0f - std::exp (-2302.585f / fs);
}

void prepareAmpEnvelope (AmpEnvelope& envelope, double sampleRate) noexcept
{
    envelope.sampleRate = sampleRate;
    updateCoefficients (envelope);
    envelope.state = ampIdle;
    envelope.level = 0.0f;
}

void configureAmpEnvelope (AmpEnvelope& envelope, const AmpEnvelopeSettings& settings) noexcept
{
    envelope.attack = settings.attack;
    envelope.decay = settings.decay;
    envelope.sustain = settings.sustain;
    envelope.release = settings.release;
    envelope.sustainTarget = envelope.velocityGain * envelope.sustain;
    updateCoefficients (envelope);
}

void setAmpVelocity (AmpEnvelope& envelope, float velocity, float velocitySensitivity) noexcept
{
    envelope.velocityGain = 1.0f + (velocity - 1.0f) * velocitySensitivity;
    envelope.attackTarget = envelope.velocityGain;
    envelope.sustainTarget = envelope.velocityGain * envelope.sustain;
}

void startAmpEnvelope (AmpEnvelope& envelope, bool restart) noexcept
{
    envelope.state = ampAttack;
    if (restart)
    {
        envelope.attackCoefficientInUse = std::min (envelope.attackCoefficient, envelope.fadeCoefficient);
    }
    else
    {
        envelope.level = 0.0f;
        envelope.attackCoefficientInUse = envelope.attackCoefficient;
    }
}

void releaseAmpEnvelope (AmpEnvelope& envelope) noexcept
{
    if (envelope.state != ampIdle)
        envelope.state = ampRelease;
}

namespace
{
void ampTargetAndCoefficient (const AmpEnvelope& e, float& target, float& coefficient) noexcept
{
    switch (e.state)
    {
        case ampAttack: target = e.attackTarget; coefficient = e.attackCoefficientInUse; return;
        case ampDecay: target = e.sustainTarget; coefficient = e.decayCoefficient; return;
        case ampSustain: target = e.sustainTarget; coefficient = 1.0f; return;
        case ampRelease: target = 0.0f; coefficient = e.releaseCoefficient; return;
        default: target = 0.0f; coefficient = 0.0f; return;
    }
}

// State changes after the level step. A step that no longer moves the level ends the segment too: with a
// long time the one-pole's increments fall below the float resolution short of the threshold.
void finishAmpStep (AmpEnvelope& e, float previous) noexcept
{
    const bool stalled = e.level == previous;
    switch (e.state)
    {
        case ampAttack:
            if (std::abs (e.level - e.attackTarget) < attackDecayThreshold || stalled)
            {
                e.level = e.attackTarget;
                e.state = ampDecay;
            }
            break;
        case ampDecay:
            if (std::abs (e.level - e.sustainTarget) < attackDecayThreshold || stalled)
            {
                e.level = e.sustainTarget;
                e.state = ampSustain;
            }
            break;
        case ampSustain:
            e.level = e.sustainTarget;
            break;
        case ampRelease:
            if (e.level < releaseThreshold || stalled)
            {
                e.level = 0.0f;
                e.state = ampIdle;
            }
            break;
        default:
            break;
    }
}
} // namespace

float stepAmpEnvelope (AmpEnvelope& envelope) noexcept
{
    float target, coefficient;
    ampTargetAndCoefficient (envelope, target, coefficient);
    const float previous = envelope.level;
    envelope.level = envelope.level + (target - envelope.level) * coefficient;
    finishAmpStep (envelope, previous);
    return envelope.level;
}

int stepAmpEnvelopeLanesScalar (AmpEnvelope* const envelopes[4], float levels[4]) noexcept
{
    bool allSustained = true, anyIdle = false;
    for (int lane = 0; lane < 4; ++lane)
    {
        levels[lane] = stepAmpEnvelope (*envelopes[lane]);
        allSustained = allSustained && envelopes[lane]->state == ampSustain;
        anyIdle = anyIdle || envelopes[lane]->state == ampIdle;
    }
    return (allSustained ? ampLanesAllSustained : 0) | (anyIdle ? ampLanesAnyIdle : 0);
}

// Four consecutive floats of a record, from the field at `offset` on.
inline SimdLanes ampFields (const AmpEnvelope& e, std::size_t offset) noexcept
{
    float f[4];
    std::memcpy (f, reinterpret_cast<const char*> (&e) + offset, sizeof (f));
    return SimdLanes::load (f);
}

// The four stepped levels back to their records; the lanes in `finishing` take the scalar step's ending (from
// their level before the step), and `levels` then holds where each record ended up. Returns the AmpLanesFacts
// after the step: `unchangedFacts` when no lane finishes (no state moves then).
KEST_ALWAYS_INLINE int storeSteppedAmpLanes (AmpEnvelope* const envelopes[4], SimdLanes level, SimdLanes next, int finishing,
                                             float levels[4], int unchangedFacts) noexcept
{
    alignas (16) float stepped[4], previous[4];
    next.storeAligned (stepped);
    if (finishing == 0)
    {
        for (int lane = 0; lane < 4; ++lane)
            envelopes[lane]->level = stepped[lane];
        return unchangedFacts;
    }
    level.storeAligned (previous);
    bool allSustained = true, anyIdle = false;
    for (int lane = 0; lane < 4; ++lane)
    {
        AmpEnvelope& e = *envelopes[lane];
        e.level = stepped[lane];
        if ((finishing & (1 << lane)) != 0)
            finishAmpStep (e, previous[lane]);
        levels[lane] = e.level;
        allSustained = allSustained && e.state == ampSustain;
        anyIdle = anyIdle || e.state == ampIdle;
    }
    return (allSustained ? ampLanesAllSustained : 0) | (anyIdle ? ampLanesAnyIdle : 0);
}

// Four envelopes in the same segment (attack, decay or release): the general step below with the targets and
// coefficients of that segment only.
template <int State>
KEST_ALWAYS_INLINE int stepAmpSegmentLanes (AmpEnvelope* const envelopes[4], float levels[4]) noexcept
{
    static_assert (offsetof (AmpEnvelope, velocityGain) == offsetof (AmpEnvelope, level) + 4
                       && offsetof (AmpEnvelope, attackTarget) == offsetof (AmpEnvelope, level) + 8
                       && offsetof (AmpEnvelope, sustainTarget) == offsetof (AmpEnvelope, level) + 12,
                   "the level and the targets follow each other");
    AmpEnvelope &e0 = *envelopes[0], &e1 = *envelopes[1], &e2 = *envelopes[2], &e3 = *envelopes[3];
    // The level and both targets of each record in one load: half a transpose gives the level and the target.
    constexpr std::size_t levelAndTargets = offsetof (AmpEnvelope, level);
    const SimdLanes r0 = ampFields (e0, levelAndTargets), r1 = ampFields (e1, levelAndTargets),
                    r2 = ampFields (e2, levelAndTargets), r3 = ampFields (e3, levelAndTargets);
    const SimdLanes level = gatherField<0> (r0, r1, r2, r3);
    SimdLanes target, coefficient;
    if (State == ampAttack)
    {
        target = gatherField<2> (r0, r1, r2, r3);
        coefficient = KEST_FIELD_LANES (envelopes, attackCoefficientInUse);
    }
    else if (State == ampDecay)
    {
        target = gatherField<3> (r0, r1, r2, r3);
        coefficient = KEST_FIELD_LANES (envelopes, decayCoefficient);
    }
    else
    {
        target = SimdLanes (0.0f);
        coefficient = KEST_FIELD_LANES (envelopes, releaseCoefficient);
    }
    const SimdLanes next = level + (target - level) * coefficient;
    next.store (levels);
    const SimdMask stalled = equalTo (next, level);
    const SimdMask ends = State == ampRelease ? lessThan (next, SimdLanes (releaseThreshold))
                                              : lessThan (absOf (next - target), SimdLanes (attackDecayThreshold));
    const int finishing = laneBits (ends | stalled);
    // Four lanes attacking, decaying or releasing: none sustains, none is idle.
    return storeSteppedAmpLanes (envelopes, level, next, finishing, levels, 0);
}

int stepAmpEnvelopeLanes (AmpEnvelope* const envelopes[4], float levels[4]) noexcept
{
    // Held notes: a sustaining envelope's step ends on its target whatever the level was, so four of them
    // need no arithmetic.
    if (envelopes[0]->state == ampSustain && envelopes[1]->state == ampSustain && envelopes[2]->state == ampSustain
        && envelopes[3]->state == ampSustain)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            AmpEnvelope& e = *envelopes[lane];
            e.level = e.sustainTarget;
            levels[lane] = e.level;
        }
        return ampLanesAllSustained;
    }
    // Notes started together: the four in one segment.
    const std::int32_t segment = envelopes[0]->state;
    if (envelopes[1]->state == segment && envelopes[2]->state == segment && envelopes[3]->state == segment)
    {
        if (segment == ampDecay)
            return stepAmpSegmentLanes<ampDecay> (envelopes, levels);
        if (segment == ampAttack)
            return stepAmpSegmentLanes<ampAttack> (envelopes, levels);
        if (segment == ampRelease)
            return stepAmpSegmentLanes<ampRelease> (envelopes, levels);
    }
    // Each record's coefficients and its level and targets lie side by side: two loads a lane and two
    // transposes give them by field.
    static_assert (offsetof (AmpEnvelope, fadeCoefficient) == offsetof (AmpEnvelope, attackCoefficientInUse) + 4
                       && offsetof (AmpEnvelope, decayCoefficient) == offsetof (AmpEnvelope, attackCoefficientInUse) + 8
                       && offsetof (AmpEnvelope, releaseCoefficient) == offsetof (AmpEnvelope, attackCoefficientInUse) + 12
                       && offsetof (AmpEnvelope, velocityGain) == offsetof (AmpEnvelope, level) + 4
                       && offsetof (AmpEnvelope, attackTarget) == offsetof (AmpEnvelope, level) + 8
                       && offsetof (AmpEnvelope, sustainTarget) == offsetof (AmpEnvelope, level) + 12,
                   "fields read four at a time");
    AmpEnvelope &e0 = *envelopes[0], &e1 = *envelopes[1], &e2 = *envelopes[2], &e3 = *envelopes[3];
    constexpr std::size_t coefficients = offsetof (AmpEnvelope, attackCoefficientInUse);
    constexpr std::size_t levelAndTargets = offsetof (AmpEnvelope, level);
    SimdLanes attackCoefficient = ampFields (e0, coefficients), fade = ampFields (e1, coefficients),
              decayCoefficient = ampFields (e2, coefficients), releaseCoefficient = ampFields (e3, coefficients);
    transposeLanes (attackCoefficient, fade, decayCoefficient, releaseCoefficient);
    SimdLanes level = ampFields (e0, levelAndTargets), velocityGain = ampFields (e1, levelAndTargets),
              attackTarget = ampFields (e2, levelAndTargets), sustainTarget = ampFields (e3, levelAndTargets);
    transposeLanes (level, velocityGain, attackTarget, sustainTarget);
    const SimdInts state = SimdInts::set (e0.state, e1.state, e2.state, e3.state);

    // ampTargetAndCoefficient by lane masks: idle (and anything else) takes target 0 and coefficient 0.
    alignas (16) static const std::int32_t states[4][4] = { { ampAttack, ampAttack, ampAttack, ampAttack },
                                                            { ampDecay, ampDecay, ampDecay, ampDecay },
                                                            { ampSustain, ampSustain, ampSustain, ampSustain },
                                                            { ampRelease, ampRelease, ampRelease, ampRelease } };
    alignas (16) static const float constants[4][4] = { { 1.0f, 1.0f, 1.0f, 1.0f },
                                                        { -0.0f, -0.0f, -0.0f, -0.0f },
                                                        { attackDecayThreshold, attackDecayThreshold, attackDecayThreshold, attackDecayThreshold },
                                                        { releaseThreshold, releaseThreshold, releaseThreshold, releaseThreshold } };
    const auto stateIs = [&] (int k) {
        return equalTo (state, SimdInts::loadAligned (states[k]));
    };
    const SimdMask attack = stateIs (0), decay = stateIs (1), sustain = stateIs (2), release = stateIs (3);
    const SimdLanes target = keepWhere (attack, attackTarget) | keepWhere (decay | sustain, sustainTarget);
    const SimdLanes coefficient = (keepWhere (attack, attackCoefficient) | keepWhere (decay, decayCoefficient))
                                  | (keepWhere (sustain, SimdLanes::loadAligned (constants[0])) | keepWhere (release, releaseCoefficient));
    const SimdLanes next = level + (target - level) * coefficient;
    next.store (levels);

    // The lanes finishAmpStep would change: a segment that ends, and a sustaining lane (set to its target).
    const SimdMask stalled = equalTo (next, level);
    const SimdLanes threshold = SimdLanes::loadAligned (constants[2]);
    const SimdMask attackEnds = lessThan (absOf (next - attackTarget), threshold) | stalled;
    const SimdMask decayEnds = lessThan (absOf (next - sustainTarget), threshold) | stalled;
    const SimdMask releaseEnds = lessThan (next, SimdLanes::loadAligned (constants[3])) | stalled;
    const int finishing = laneBits (((attack & attackEnds) | (decay & decayEnds)) | (sustain | (release & releaseEnds)));
    // With no lane finishing none sustains (a sustaining lane always finishes), and the idle lanes stay idle.
    const bool anyIdle = anyLane (equalTo (state, SimdInts (0)));
    return storeSteppedAmpLanes (envelopes, level, next, finishing, levels, anyIdle ? ampLanesAnyIdle : 0);
}
bool loadAmpSegmentLanes (AmpSegmentLanes& c, AmpEnvelope* const envelopes[4]) noexcept
{
    const std::int32_t segment = envelopes[0]->state;
    if (! (segment == ampAttack || segment == ampDecay || segment == ampRelease) || envelopes[1]->state != segment
        || envelopes[2]->state != segment || envelopes[3]->state != segment)
        return false;
    for (int lane = 0; lane < 4; ++lane)
        c.record[lane] = envelopes[lane];
    c.level = KEST_FIELD_LANES (envelopes, level);
    // the targets and coefficients stepAmpSegmentLanes takes for the segment
    if (segment == ampAttack)
    {
        c.target = KEST_FIELD_LANES (envelopes, attackTarget);
        c.coefficient = KEST_FIELD_LANES (envelopes, attackCoefficientInUse);
    }
    else if (segment == ampDecay)
    {
        c.target = KEST_FIELD_LANES (envelopes, sustainTarget);
        c.coefficient = KEST_FIELD_LANES (envelopes, decayCoefficient);
    }
    else
    {
        c.target = SimdLanes (0.0f);
        c.coefficient = KEST_FIELD_LANES (envelopes, releaseCoefficient);
    }
    c.release = segment == ampRelease;
    c.threshold = SimdLanes (c.release ? releaseThreshold : attackDecayThreshold);
    c.loaded = true;
    return true;
}

void flushAmpSegmentLanes (AmpSegmentLanes& c) noexcept
{
    if (! c.loaded)
        return;
    alignas (16) float level[4];
    c.level.storeAligned (level);
    for (int lane = 0; lane < 4; ++lane)
        c.record[lane]->level = level[lane];
    c.loaded = false;
}

bool operator== (const AmpEnvelopeSettings& a, const AmpEnvelopeSettings& b) noexcept
{
    return a.attack == b.attack && a.decay == b.decay && a.sustain == b.sustain && a.release == b.release
        && a.velocitySensitivity == b.velocitySensitivity;
}

} // namespace kest
