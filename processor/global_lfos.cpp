#include "global_lfos.h"
#include "dsp/repeated_addition.h"
#include "dsp/simd/lanes.h"

#include <cmath>
#include <type_traits>

namespace kest
{
namespace
{
// The global LFOs reckon the rate they publish and their beat grid's step in float; the voices' LFOs reckon theirs
// in double (lfoRateFor). The division's row is exact in both.
inline float cyclesPerBeatFor (const LfoSettings& s) noexcept
{
    return (s.triplet ? 1.5f : 1.0f) * (float) lfoDivisionRow (s.division).cyclesPerBeat;
}

// Places a synced LFO at the phase the beat position gives; a Random one also on its cycle's seed.
void placeOnBeatGrid (Lfo& lfo, double beat, double startBeat, float cyclesPerBeat) noexcept
{
    const double b = (beat - startBeat) * (double) cyclesPerBeat;
    const double c = std::floor (b);
    lfo.phase = b - c;
    if (lfo.waveform == lfoRandom)
    {
        // The cycle number converts through a 64-bit wrap so huge or negative positions stay defined.
        const auto cycle = (std::uint32_t) (std::uint64_t) (std::int64_t) (std::fabs (c) < 9.0e18 ? c : 0.0);
        const std::uint32_t seed = 16u * cycle;
        if (seed != lfo.randomSeed)
        {
            lfo.randomSeed = seed;
            lfo.cycleStarted = true;
        }
        int segment = (int) (lfo.phase * 16.0);
        segment = segment < 0 ? 0 : (segment > 15 ? 15 : segment);
        lfo.segment = segment;
        lfo.randomValue = randomStep (lfo.randomSeed + (std::uint32_t) segment);
    }
}
} // namespace

namespace
{
// A global LFO the four-lane path can run: free-running (not synced) and a waveform whose value is a
// pure function of the phase with no per-sample draws.
inline bool laneFitsFastPath (const LfoSettings& s, const Lfo& lfo) noexcept
{
    return ! s.sync && (lfo.waveform == lfoSine || lfo.waveform == lfoTriangle || lfo.waveform == lfoSquare);
}

inline SimdMask laneMask (bool a, bool b, bool c, bool d) noexcept
{
    return asMask (SimdInts::set (a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0));
}

// The global LFOs as four SIMD lanes, sample by sample: the same operations, in the same order and
// precision, as `advance` followed by the smoothing, so every phase and output matches the one-LFO-at-a-time
// loop bit for bit. Lanes that do not run globally are computed but never written back. The variants drop
// the work no global lane needs (saw ramps, other waveforms than the sine, smoothing), which also keeps
// the loop's vectors in registers.
struct LaneSetup
{
    SimdMask isSine, isTriangle, isDown, isUp;
    SimdLanes apex, riseSlope, fallSlope, negShape, rise, fall;
    DoublePair inc01, inc23;
    double inc[lfoCount];
    bool global[lfoCount];
    int wrapLanes;
};

template <bool ramps, bool waves, bool smoothing>
void runLanes (GlobalLfos& g, const LaneSetup& u, int startSample, int numSamples, bool writeBuffers, int& wrapped) noexcept
{
    auto& l = g.lfos.lfos;
    const DoublePair one (1.0);
    DoublePair phase01 = DoublePair::set (l[0].phase, l[1].phase);
    DoublePair phase23 = DoublePair::set (l[2].phase, l[3].phase);
    SimdLanes output = SimdLanes::set (l[0].output, l[1].output, l[2].output, l[3].output);
    double beat = g.beatPosition;
    const double beatStep = g.beatsPerSample;
    const SimdLanes oneF (1.0f);
    float* buffers[lfoCount];
    for (int j = 0; j < lfoCount; ++j)
        buffers[j] = u.global[j] ? g.buffers[j].data() : nullptr;

    const auto sample = [&] (int k, auto checkWrap)
    {
        phase01 = phase01 + u.inc01;
        phase23 = phase23 + u.inc23;
        const int over = checkWrap ? (greaterEqualBits (phase01, one) | (greaterEqualBits (phase23, one) << 2)) & u.wrapLanes : 0;
        if (over != 0)
        {
            double p[lfoCount];
            phase01.store (p);
            phase23.store (p + 2);
            for (int j = 0; j < lfoCount; ++j)
                if ((over >> j) & 1)
                    p[j] -= std::floor (p[j]);
            phase01 = DoublePair::load (p);
            phase23 = DoublePair::load (p + 2);
            wrapped |= over;
        }

        const SimdLanes p = narrowPairs (phase01, phase23);
        const SimdLanes rising = p * u.riseSlope - oneF;
        const SimdLanes falling = oneF - (p - u.apex) * u.fallSlope;
        SimdLanes r = select (lessThan (p, u.apex), rising, falling);
        if (ramps)
        {
            const SimdLanes twoP = SimdLanes (2.0f) * p;
            r = select (u.isDown, oneF - twoP, select (u.isUp, twoP - oneF, r));
        }

        const SimdLanes x = r * SimdLanes (1.5707963705062866f);
        const SimdLanes x2 = x * x;
        SimdLanes s = x2 / SimdLanes (362880.0f) - SimdLanes (1.0f / 5040.0f);
        s = s * x2 + SimdLanes (1.0f / 120.0f);
        s = s * x2 - SimdLanes (1.0f / 6.0f);
        s = (s * x2 + oneF) * x;
        SimdLanes raw = s;
        if (waves)
        {
            const SimdLanes square = select (greaterEqual (r, u.negShape), oneF, SimdLanes (-1.0f));
            raw = select (u.isSine, s, select (u.isTriangle, r, square));
        }

        if (smoothing)
            output = output + (raw - output) * select (greaterThan (raw, output), u.rise, u.fall);
        else
            // Both coefficients are 1 in every lane: the product is the difference itself.
            output = output + (raw - output);

        if (writeBuffers)
        {
            alignas (16) float o[lfoCount];
            output.storeAligned (o);
            for (int j = 0; j < lfoCount; ++j)
                if (buffers[j] != nullptr)
                    buffers[j][k] = o[j];
        }
        beat += beatStep;
    };

    // Between wraps the phase check is left out: a bound with ample margin for rounding says how many samples
    // no lane can reach 1 in, and only the sample after them is checked.
    const int end = startSample + numSamples;
    for (int k = startSample; k < end;)
    {
        int quiet = end - k;
        double p[lfoCount];
        phase01.store (p);
        phase23.store (p + 2);
        for (int j = 0; j < lfoCount; ++j)
        {
            if (! u.global[j] || ! (u.inc[j] > 0.0))
                continue;
            const double room = (1.0 - p[j]) / u.inc[j] * (1.0 - 1.0e-6) - 2.0;
            if (room < (double) quiet)
                quiet = room > 0.0 ? (int) room : 0;
        }
        for (const int stop = k + quiet; k < stop; ++k)
            sample (k, std::false_type {});
        if (k < end)
            sample (k++, std::true_type {});
    }

    g.beatPosition = beat;
    double p[lfoCount];
    phase01.store (p);
    phase23.store (p + 2);
    alignas (16) float o[lfoCount];
    output.storeAligned (o);
    for (int j = 0; j < lfoCount; ++j)
    {
        if (! u.global[j])
            continue;
        l[(size_t) j].phase = p[j];
        l[(size_t) j].output = o[j];
    }
}

void advanceLanes (GlobalLfos& g, const bool global[lfoCount], int startSample, int numSamples, bool writeBuffers) noexcept
{
    auto& l = g.lfos.lfos;
    LaneSetup u;
    bool isSine[lfoCount], isTriangle[lfoCount];
    bool rampDown[lfoCount], rampUp[lfoCount];
    bool ramps = false, waves = false, smoothing = false;
    u.wrapLanes = 0;
    for (int j = 0; j < lfoCount; ++j)
    {
        const auto& lfo = l[(size_t) j];
        u.global[j] = global[j];
        isSine[j] = lfo.waveform == lfoSine;
        isTriangle[j] = lfo.waveform == lfoTriangle;
        rampDown[j] = lfo.rampKind < 0;
        rampUp[j] = lfo.rampKind > 0;
        if (! global[j])
            continue;
        u.wrapLanes |= 1 << j;
        ramps |= lfo.rampKind != 0;
        waves |= lfo.waveform != lfoSine;
        smoothing |= ! (lfo.riseCoefficient == 1.0f && lfo.fallCoefficient == 1.0f);
        // The seed is published once; it cannot change without a Random draw.
        if (l[(size_t) j].cycleStarted)
        {
            l[(size_t) j].cycleStarted = false;
            g.displaySeeds[j].store (lfo.randomSeed, std::memory_order_relaxed);
        }
    }
    u.isSine = laneMask (isSine[0], isSine[1], isSine[2], isSine[3]);
    u.isTriangle = laneMask (isTriangle[0], isTriangle[1], isTriangle[2], isTriangle[3]);
    u.isDown = laneMask (rampDown[0], rampDown[1], rampDown[2], rampDown[3]);
    u.isUp = laneMask (rampUp[0], rampUp[1], rampUp[2], rampUp[3]);
    u.apex = SimdLanes::set (l[0].apex, l[1].apex, l[2].apex, l[3].apex);
    u.riseSlope = SimdLanes::set (l[0].riseSlope, l[1].riseSlope, l[2].riseSlope, l[3].riseSlope);
    u.fallSlope = SimdLanes::set (l[0].fallSlope, l[1].fallSlope, l[2].fallSlope, l[3].fallSlope);
    u.negShape = SimdLanes::set (-l[0].shape, -l[1].shape, -l[2].shape, -l[3].shape);
    u.rise = SimdLanes::set (l[0].riseCoefficient, l[1].riseCoefficient, l[2].riseCoefficient, l[3].riseCoefficient);
    u.fall = SimdLanes::set (l[0].fallCoefficient, l[1].fallCoefficient, l[2].fallCoefficient, l[3].fallCoefficient);

    // The increment is the same division every sample would make.
    double inc[lfoCount];
    for (int j = 0; j < lfoCount; ++j)
        inc[j] = global[j] ? (double) l[(size_t) j].rate / l[(size_t) j].sampleRate : 0.0;
    for (int j = 0; j < lfoCount; ++j)
        u.inc[j] = inc[j];
    u.inc01 = DoublePair::set (inc[0], inc[1]);
    u.inc23 = DoublePair::set (inc[2], inc[3]);

    int wrapped = 0;
    const int variant = (ramps ? 4 : 0) | (waves ? 2 : 0) | (smoothing ? 1 : 0);
    switch (variant)
    {
        case 0: runLanes<false, false, false> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        case 1: runLanes<false, false, true> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        case 2: runLanes<false, true, false> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        case 3: runLanes<false, true, true> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        case 4: runLanes<true, false, false> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        case 5: runLanes<true, false, true> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        case 6: runLanes<true, true, false> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
        default: runLanes<true, true, true> (g, u, startSample, numSamples, writeBuffers, wrapped); break;
    }
    for (int j = 0; j < lfoCount; ++j)
        if ((wrapped >> j) & 1)
            l[(size_t) j].segment = 0;
}

// One sample of global LFO j, its raw value: a synced LFO is placed on the beat `beat`, a free one advances.
inline float rawSample (GlobalLfos& g, int j, double beat) noexcept
{
    auto& lfo = g.lfos.lfos[(size_t) j];
    if (! g.settings[j].sync)
        return advance (lfo);
    placeOnBeatGrid (lfo, beat, g.startBeat[j], g.cyclesPerBeat[j]);
    return currentValue (lfo);
}

// One global LFO sample by sample from the beat position `beat`: the reference every faster way is held to.
// `out`, when given, takes the n outputs.
void stepGlobalLfo (GlobalLfos& g, int j, double beat, int n, float* out) noexcept
{
    auto& lfo = g.lfos.lfos[(size_t) j];
    for (int k = 0; k < n; ++k)
    {
        const float output = smoothLfoOutput (lfo, rawSample (g, j, beat));
        if (out != nullptr)
            out[k] = output;
        if (lfo.cycleStarted)
        {
            lfo.cycleStarted = false;
            g.displaySeeds[j].store (lfo.randomSeed, std::memory_order_relaxed);
        }
        beat += g.beatsPerSample;
    }
}

// The last samples of a resting LFO are stepped one by one, for the output the smoothing ends on.
constexpr int restTail = 16;

// Without rise or fall the smoothing step is o + (raw − o), which lands exactly on raw whenever raw − o is exact: when
// raw is zero, or (Sterbenz) when o lies within a factor of two of raw. Such an o is near the previous sample's raw:
// a step from any |o| ≤ 2 ends within 2.4e-7 of its raw (two roundings). So when every value that close to
// `previous` is within a factor of two of `raw`, the output after `raw` is raw itself, whatever it was before.
bool outputLandsOnRaw (float previous, float raw) noexcept
{
    if (raw == 0.0f)
        return true;
    constexpr double nearness = 1.0e-6;
    const double r = std::fabs ((double) raw);
    const double p = raw > 0.0f ? (double) previous : -(double) previous;
    return p - nearness >= 0.5 * r && p + nearness <= 2.0 * r;
}

// One global LFO over n samples nobody hears, moved to exactly the state n samples of stepGlobalLfo leave, without
// stepping them all: the phase (or the beat it is placed on) jumps ahead exactly, and only the last samples are
// stepped, for the output. False, with the LFO untouched, when the output cannot be told that way (rise or fall
// smoothing, whose output depends on every sample; values that leap about in the last samples).
bool restGlobalLfo (GlobalLfos& g, int j, double beat, int n) noexcept
{
    auto& lfo = g.lfos.lfos[(size_t) j];
    if (! (lfo.riseCoefficient == 1.0f && lfo.fallCoefficient == 1.0f))
        return false;

    const Lfo before = lfo;
    const bool synced = g.settings[j].sync;
    const int skipped = n > restTail ? n - restTail : 0;
    bool cycleStarted = lfo.cycleStarted;
    if (skipped > 0)
    {
        if (! synced)
            skipSamples (lfo, skipped);
        beat = addRepeatedly (beat, g.beatsPerSample, skipped);
    }

    // The output is known from the start only if no sample was skipped.
    bool outputKnown = skipped == 0;
    float previous = 0.0f;
    for (int k = skipped; k < n; ++k)
    {
        const float rawValue = rawSample (g, j, beat);
        cycleStarted = cycleStarted || lfo.cycleStarted;
        lfo.cycleStarted = false;
        if (outputKnown)
            smoothLfoOutput (lfo, rawValue);
        else if (k > skipped && outputLandsOnRaw (previous, rawValue))
        {
            lfo.output = rawValue == 0.0f ? 0.0f : rawValue; // o − o is +0, whatever the sign of o
            outputKnown = true;
        }
        previous = rawValue;
        beat += g.beatsPerSample;
    }
    if (! outputKnown)
    {
        lfo = before;
        return false;
    }
    // The seed of every cycle begun would have been published in turn; the last one stays.
    if (cycleStarted)
        g.displaySeeds[j].store (lfo.randomSeed, std::memory_order_relaxed);
    return true;
}

// The LFOs marked in `which` sample by sample, four SIMD lanes at a time where they fit, and the beat with them.
void stepGlobalLfos (GlobalLfos& g, const bool which[lfoCount], int startSample, int numSamples, bool writeBuffers) noexcept
{
    bool lanesFit = g.fastPath;
    for (int j = 0; j < lfoCount; ++j)
        lanesFit = lanesFit && (! which[j] || laneFitsFastPath (g.settings[j], g.lfos.lfos[(size_t) j]));
    if (lanesFit && numSamples > 0)
    {
        advanceLanes (g, which, startSample, numSamples, writeBuffers);
        return;
    }

    for (int j = 0; j < lfoCount; ++j)
        if (which[j])
            stepGlobalLfo (g, j, g.beatPosition, std::max (0, numSamples), writeBuffers ? g.buffers[j].data() + startSample : nullptr);
    for (int k = 0; k < numSamples; ++k)
        g.beatPosition += g.beatsPerSample;
}
} // namespace

double chooseTempo (bool hostHasTempo, double hostTempo, const std::atomic<float>* standaloneTempo) noexcept
{
    if (hostHasTempo && hostTempo >= 1.0 && hostTempo <= 1000.0)
        return hostTempo;
    if (standaloneTempo != nullptr)
    {
        const double t = standaloneTempo->load (std::memory_order_relaxed);
        if (std::isfinite (t) && t > 0.0)
            return t;
    }
    return 120.0;
}

bool usableBeatPosition (double ppq) noexcept
{
    return std::isfinite (ppq) && std::fabs (ppq) < 1.0e12;
}

void setInitialGlobalLfoRates (GlobalLfos& g, const LfoSettings settings[lfoCount], double tempo) noexcept
{
    for (int i = 0; i < lfoCount; ++i)
        g.rates[i].store (settings[i].sync ? cyclesPerBeatFor (settings[i]) * (float) (tempo / 60.0) : settings[i].rate,
                          std::memory_order_relaxed);
}

void prepareGlobalLfos (GlobalLfos& g, double sampleRate, int maxBlockSize, const LfoSettings settings[lfoCount], double tempo)
{
    g.sampleRate = sampleRate;
    g.beatPosition = 0.0;
    g.beatsPerSample = 0.0;
    for (int i = 0; i < lfoCount; ++i)
    {
        g.startBeat[i] = 0.0;
        auto& lfo = g.lfos.lfos[(size_t) i];
        prepareLfo (lfo, sampleRate);
        restartLfo (lfo, 0);
        g.buffers[i].assign ((size_t) std::max (1, maxBlockSize), 0.0f);
        g.settings[i] = settings[i];
    }
    g.configured = false;
    configureGlobalLfos (g, settings, tempo);
}

void updateBeatPosition (GlobalLfos& g, double tempo, bool hostHasPosition, double hostBeatPosition) noexcept
{
    g.beatsPerSample = tempo / (std::max (g.sampleRate, 1.0) * 60.0);
    if (hostHasPosition && usableBeatPosition (hostBeatPosition))
        g.beatPosition = hostBeatPosition;
}

void configureGlobalLfos (GlobalLfos& g, const LfoSettings settings[lfoCount], double tempo) noexcept
{
    for (int i = 0; i < lfoCount; ++i)
    {
        const auto& next = settings[i];
        const auto& old = g.settings[i];
        const bool tempoChanged = next.sync && tempo != g.tempo;
        if (g.configured && ! tempoChanged && next == old)
            continue;

        const bool syncSwitchedOn = next.sync && ! (g.configured && old.sync);
        const bool freeRunSwitchedOn = next.sync && next.freeRun && ! (g.configured && old.freeRun);
        const bool becameGlobalRandom = next.waveform == lfoRandom && runsGlobally (next)
                                        && ! (g.configured && old.waveform == lfoRandom && runsGlobally (old));
        if (syncSwitchedOn || freeRunSwitchedOn)
            g.startBeat[i] = 0.0;

        g.cyclesPerBeat[i] = cyclesPerBeatFor (next);
        const float rate = next.sync ? g.cyclesPerBeat[i] * (float) (tempo / 60.0) : next.rate;
        g.rates[i].store (rate, std::memory_order_relaxed);

        auto& lfo = g.lfos.lfos[(size_t) i];
        configure (lfo, next.waveform, rate, next.shape, next.attack, next.release, next.steps.data());

        if (becameGlobalRandom && next.sync)
        {
            placeOnBeatGrid (lfo, g.beatPosition, g.startBeat[i], g.cyclesPerBeat[i]);
            lfo.cycleStarted = true;
            lfo.randomCounter = lfo.randomSeed + (std::uint32_t) lfo.segment + 1u;
            lfo.output = lfo.randomValue;
        }
        g.settings[i] = next;
    }
    g.tempo = tempo;
    g.configured = true;
}

void advanceGlobalLfos (GlobalLfos& g, int startSample, int numSamples, bool writeBuffers) noexcept
{
    bool global[lfoCount];
    bool anyGlobal = false;
    for (int j = 0; j < lfoCount; ++j)
        anyGlobal |= (global[j] = runsGlobally (g.settings[j]));

    if (! anyGlobal)
    {
        g.beatPosition += g.beatsPerSample * (double) std::max (0, numSamples);
        return;
    }

    if (! writeBuffers && g.restWhileUnheard && numSamples > 0)
    {
        // The LFOs that cannot jump ahead step as they would otherwise; the beat moves on once, for all.
        const double beat = g.beatPosition;
        bool stepping[lfoCount];
        bool anyStepping = false;
        for (int j = 0; j < lfoCount; ++j)
            anyStepping |= (stepping[j] = global[j] && ! restGlobalLfo (g, j, beat, numSamples));
        if (anyStepping)
            stepGlobalLfos (g, stepping, startSample, numSamples, false);
        g.beatPosition = addRepeatedly (beat, g.beatsPerSample, numSamples);
    }
    else
    {
        stepGlobalLfos (g, global, startSample, numSamples, writeBuffers);
    }

    for (int j = 0; j < lfoCount; ++j)
        g.displayPhases[j].store ((float) g.lfos.lfos[(size_t) j].phase, std::memory_order_relaxed);
}

void resetGlobalLfos (GlobalLfos& g, const LfoSettings settings[lfoCount]) noexcept
{
    for (int i = 0; i < lfoCount; ++i)
    {
        if (! settings[i].arpReset)
            continue;
        if (settings[i].sync)
            g.startBeat[i] = g.beatPosition;
        restartLfo (g.lfos.lfos[(size_t) i], 0);
    }
}

void randomStepsForSeed (std::uint32_t seed, float out[16]) noexcept
{
    for (int m = 0; m < 16; ++m)
        out[m] = randomStep (seed + (std::uint32_t) m);
}
} // namespace kest
