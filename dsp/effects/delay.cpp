// The delay: a stereo line pair with glide, vibrato, feedback through the band EQ and ping-pong. It reads its own
// derived time, feedback and gains and the unit's mix, and hands back each sample mixed with its echoes.
#include "dsp/effect_unit.h"
#include "dsp/effects/band_eq_lanes.h"
#include "dsp/effects/effect_values.h"
#include "dsp/effects/rest.h"
#include "dsp/fast_math.h"
#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kest
{
using namespace effect_detail;

void Delay::prepare (double sampleRate, float maxSeconds)
{
    // The glide is a one-pole stepped per sample and voiced at 48 kHz: above that rate its coefficient is taken for
    // the same time constant, so that a patch keeps its sound.
    glide = sampleRate > 48000.0 ? (float) (1.0 - std::pow (1.0 - 0.0015, 48000.0 / sampleRate)) : 0.0015f;
    const size_t lineLength = (size_t) std::ceil (sampleRate * (double) maxSeconds) + 4;
    allocateLine (lineLeft, lineLength);
    allocateLine (lineRight, lineLength);
}

void Delay::reset() noexcept
{
    samplesWritten = 0;
    writePosition = 0;
}

void EffectUnit::deriveDelay (const DelaySettings& d) noexcept
{
    const float fs = sampleRate;
    const float lineLength = (float) delay.lineLeft.size();
    const float samples = d.time * fs;
    if (! (samples >= 1.0f) || lineLength < 4.0f)
        delay.targetDelay = 1.0f;
    else
        delay.targetDelay = std::min (samples, lineLength - 3.0f);
    if (! (delay.smoothedDelay > 0.0f) || ! std::isfinite (delay.smoothedDelay))
        delay.smoothedDelay = delay.targetDelay;
    delay.feedback = safeClamp (d.feedback, 0.0f, 0.985f);

    const float pan = safeClamp (d.pan, -1.0f, 1.0f, 0.0f);
    const float angle = (pan + 1.0f) * pi * 0.25f;
    delay.outputGainLeft = std::sqrt (2.0f) * std::cos (angle);
    delay.outputGainRight = std::sqrt (2.0f) * std::sin (angle);
    if (pan == 0.0f) delay.outputGainLeft = delay.outputGainRight = 1.0f;
}

namespace
{
// Where a delay read falls: the same for both lines, which share the write position.
struct DelayTap
{
    int i, next;
    float frac;
    std::int64_t age; // slot i was written this many samples ago
};

inline DelayTap delayTap (int length, std::int64_t writePosition, float delaySamples) noexcept
{
    // Double precision: the write position of an eight-second line at 192 kHz no longer has a fraction in float.
    double a = (double) writePosition - (double) delaySamples;
    if (a < 0.0) a += length;
    int i = (int) a;
    if (i >= length) i -= length;
    const float frac = (float) (a - std::floor (a));
    const int next = i + 1 >= length ? 0 : i + 1;
    std::int64_t age = writePosition - i;
    if (age <= 0) age += length;
    return { i, next, frac, age };
}

// Slots older than the last clear hold stale audio and read as 0.
inline float readTap (const float* line, const DelayTap& tap, std::int64_t samplesWritten) noexcept
{
    const float s0 = tap.age <= samplesWritten ? line[(size_t) tap.i] : 0.0f;
    const float s1 = tap.age - 1 <= samplesWritten ? line[(size_t) tap.next] : 0.0f;
    return s0 + tap.frac * (s1 - s0);
}
} // namespace

std::int64_t Delay::reach (float vibratoDepth, float sampleRate) const noexcept
{
    // A read lies at most the larger of the glide's two ends plus the vibrato behind the write; with the slot it
    // interpolates towards and rounding, three slots more.
    const double length = (double) lineLeft.size();
    const double vibrato = std::fabs ((double) vibratoDepth * (double) sampleRate);
    const double reach = std::max ((double) smoothedDelay, (double) targetDelay) + vibrato + 3.0;
    return (std::int64_t) (reach < length ? reach : length); // NaN reaches the whole line
}

int Delay::quietWriteTail (int limit) const noexcept
{
    const int length = (int) lineLeft.size(), end = (int) writePosition;
    return std::min (quietTail (lineLeft.data(), length, end, limit), quietTail (lineRight.data(), length, end, limit));
}

void EffectUnit::skipDelay (int count) noexcept
{
    // The glide runs on until a step no longer moves it, as processDelay's steps would; the vibrato's phase moves
    // only while it has a depth, as there. The lines read as silence (nothing written since they were cleared).
    float smoothed = delay.smoothedDelay > 0.0f ? delay.smoothedDelay : delay.targetDelay;
    for (int n = 0; n < count; ++n)
    {
        const float next = smoothed + (delay.targetDelay - smoothed) * delay.glide;
        if (std::memcmp (&next, &smoothed, sizeof (float)) == 0)
            break;
        smoothed = next;
    }
    delay.smoothedDelay = smoothed;
    if (delaySettingsOf (settings).vibratoDepth != 0.0f)
        modulationPhase = stepPhase (modulationPhase, modulationIncrement, count);
    delay.writePosition = (delay.writePosition + count) % (std::int64_t) delay.lineLeft.size();
}

// The running values are held in locals over the run: the line writes could otherwise alias them.
void EffectUnit::processDelay (float* left, float* right, int count) noexcept
{
    const int length = (int) delay.lineLeft.size();
    float* const lineL = delay.lineLeft.data();
    float* const lineR = delay.lineRight.data();
    const float* const table = modulationSineTable();
    const DelaySettings values = delaySettingsOf (settings);
    const float modDepth = values.vibratoDepth, rate = sampleRate;
    const double increment = modulationIncrement;
    const float target = delay.targetDelay, fb = delay.feedback, wetMix = mix;
    const float gainL = delay.outputGainLeft, gainR = delay.outputGainRight;
    const bool pingPong = values.pingPong;
    float smoothed = delay.smoothedDelay;
    const float glide = delay.glide;
    double phase = modulationPhase;
    std::int64_t position = delay.writePosition, written = delay.samplesWritten;

    for (int n = 0; n < count; ++n)
    {
        const float L = left[n], R = right[n];

        if (! (smoothed > 0.0f)) // first use after preparation: start at the target instead of gliding from 0
            smoothed = target;
        smoothed += (target - smoothed) * glide;

        float vibrato = 0.0f;
        if (modDepth != 0.0f)
        {
            phase = wrapPhase (phase + increment);
            const float x = (float) phase * 2048.0f;
            int i = (int) x;
            if (i > 2047) i = 2047;
            const float sine = table[i] + (x - (float) i) * (table[i + 1] - table[i]);
            vibrato = sine * modDepth * rate;
        }

        float d = smoothed + vibrato;
        if (! (d >= 1.0f)) d = 1.0f; // also catches NaN
        if (d > (float) (length - 3)) d = (float) (length - 3);

        const DelayTap tap = delayTap (length, position, d);
        const float wetL = applyBandEq (readTap (lineL, tap, written), bandStatesLeft);
        const float wetR = applyBandEq (readTap (lineR, tap, written), bandStatesRight);

        const size_t w = (size_t) position;
        if (pingPong)
        {
            lineL[w] = finiteOrZero (fastTanh ((L + R) * 0.5f + wetR * fb));
            lineR[w] = finiteOrZero (fastTanh (wetL * fb));
        }
        else
        {
            lineL[w] = finiteOrZero (fastTanh (wetL * fb + L));
            lineR[w] = finiteOrZero (fastTanh (wetR * fb + R));
        }
        if (++position >= length) position = 0;
        if (written < length) ++written;

        left[n] = L + (gainL * wetL - L) * wetMix;
        right[n] = R + (gainR * wetR - R) * wetMix;
    }

    delay.smoothedDelay = smoothed;
    modulationPhase = phase;
    delay.writePosition = position;
    delay.samplesWritten = written;
}

namespace
{
// fastTanh then finiteOrZero, lane by lane: the same operations as the scalar forms.
inline SimdLanes fastTanhFiniteLanes (SimdLanes x) noexcept
{
    const SimdLanes x2 = x * x;
    SimdLanes y = (x2 + SimdLanes (27.0f)) * x / (SimdLanes (9.0f) * x2 + SimdLanes (27.0f));
    y = select (lessThan (x, SimdLanes (-4.0f)), SimdLanes (-1.0f), select (greaterThan (x, SimdLanes (4.0f)), SimdLanes (1.0f), y));
    return keepWhere (lessEqual (absOf (y), SimdLanes (std::numeric_limits<float>::max())), y);
}

// The longest stretch the steady delay takes in one go, and the shortest delay (whole samples) it takes at all:
// below that the stretches would be too short to pay.
constexpr int steadyDelayStretch = 256;
constexpr int steadyDelayMinimumAge = 8;
} // namespace

// While the delay time holds still (no vibrato, the glide settled where another step no longer moves it), the
// read falls the same whole number of samples behind the write, at the same fraction, every sample. A stretch
// shorter than that distance reads nothing it writes itself, so all its reads can be taken first, four samples
// at a time, then the wet EQ, then the writes and the mix. The edges of the lines, and the sample where the first
// of the two slots read becomes one written since the last clear, go through processDelay one sample at a time.
bool EffectUnit::processSteadyDelay (float* left, float* right, int count) noexcept
{
    const DelaySettings values = delaySettingsOf (settings);
    if (! (values.vibratoDepth == 0.0f))
        return false;
    const float target = delay.targetDelay;
    const float smoothed = delay.smoothedDelay > 0.0f ? delay.smoothedDelay : target;
    const float glided = smoothed + (target - smoothed) * delay.glide;
    if (std::memcmp (&glided, &smoothed, sizeof (float)) != 0)
        return false;

    const int length = (int) delay.lineLeft.size();
    float d = glided + 0.0f; // no vibrato
    if (! (d >= 1.0f)) d = 1.0f;
    if (d > (float) (length - 3)) d = (float) (length - 3);
    const DelayTap tap = delayTap (length, delay.writePosition, d);
    if (tap.age < steadyDelayMinimumAge)
        return false;
    delay.smoothedDelay = glided;

    const int age = (int) tap.age;
    float* const lineL = delay.lineLeft.data();
    float* const lineR = delay.lineRight.data();
    const SimdLanes frac (tap.frac), fb (delay.feedback), wetMix (mix);
    const SimdLanes gainL (delay.outputGainLeft), gainR (delay.outputGainRight), half (0.5f);
    const bool pingPong = values.pingPong;
    alignas (16) float wetL[steadyDelayStretch], wetR[steadyDelayStretch];

    for (int n = 0; n < count;)
    {
        const int p = (int) delay.writePosition;
        int i = p - age;
        if (i < 0) i += length;
        const std::int64_t written = delay.samplesWritten;
        int m = std::min (std::min (count - n, steadyDelayStretch), std::min (length - p, length - 1 - i));
        m = std::min (m, age - 1);
        const bool filled = written >= age;
        if (! filled)
            m = (int) std::min<std::int64_t> (m, age - 1 - written); // both slots read stay unwritten
        if (m < 1)
        {
            processDelay (left + n, right + n, 1);
            ++n;
            continue;
        }

        float* const l = left + n;
        float* const r = right + n;
        const float* const readL = lineL + i;
        const float* const readR = lineR + i;
        const auto wetOf = [frac, filled] (const float* line) {
            const SimdLanes s0 = filled ? SimdLanes::load (line) : SimdLanes (0.0f);
            const SimdLanes s1 = filled ? SimdLanes::load (line + 1) : SimdLanes (0.0f);
            return s0 + frac * (s1 - s0);
        };
        int k = 0;
        for (; k + 4 <= m; k += 4)
        {
            wetOf (readL + k).storeAligned (wetL + k);
            wetOf (readR + k).storeAligned (wetR + k);
        }
        for (; k < m; ++k)
        {
            const float f = tap.frac;
            const float l0 = filled ? readL[k] : 0.0f, l1 = filled ? readL[k + 1] : 0.0f;
            const float r0 = filled ? readR[k] : 0.0f, r1 = filled ? readR[k + 1] : 0.0f;
            wetL[k] = l0 + f * (l1 - l0);
            wetR[k] = r0 + f * (r1 - r0);
        }

        if (bandEqEnabled)
        {
            BandEqLanes eq (*this);
            for (k = 0; k < m; ++k)
            {
                storePair (eq.process (loadPair (wetL + k, wetR + k)), wetL + k, wetR + k);
            }
            eq.store (*this);
        }

        // The writes and the mix, four samples at a time; the last few go through the same lanes, padded.
        float* const writeL = lineL + p;
        float* const writeR = lineR + p;
        const auto group = [&] (SimdLanes L, SimdLanes R, int at, float* lineValuesL, float* lineValuesR, float* outL, float* outR) {
            const SimdLanes wL = SimdLanes::loadAligned (wetL + at), wR = SimdLanes::loadAligned (wetR + at);
            if (pingPong)
            {
                fastTanhFiniteLanes ((L + R) * half + wR * fb).store (lineValuesL);
                fastTanhFiniteLanes (wL * fb).store (lineValuesR);
            }
            else
            {
                fastTanhFiniteLanes (wL * fb + L).store (lineValuesL);
                fastTanhFiniteLanes (wR * fb + R).store (lineValuesR);
            }
            (L + (gainL * wL - L) * wetMix).store (outL);
            (R + (gainR * wR - R) * wetMix).store (outR);
        };
        for (k = 0; k + 4 <= m; k += 4)
            group (SimdLanes::load (l + k), SimdLanes::load (r + k), k, writeL + k, writeR + k, l + k, r + k);
        if (k < m)
        {
            const int c = m - k;
            alignas (16) float inL[4] = {}, inR[4] = {}, lineValuesL[4], lineValuesR[4], outL[4], outR[4];
            std::copy (l + k, l + m, inL);
            std::copy (r + k, r + m, inR);
            group (SimdLanes::loadAligned (inL), SimdLanes::loadAligned (inR), k, lineValuesL, lineValuesR, outL, outR);
            std::copy (lineValuesL, lineValuesL + c, writeL + k);
            std::copy (lineValuesR, lineValuesR + c, writeR + k);
            std::copy (outL, outL + c, l + k);
            std::copy (outR, outR + c, r + k);
        }

        delay.writePosition = p + m >= length ? 0 : p + m;
        delay.samplesWritten = std::min<std::int64_t> (written + m, length);
        n += m;
    }
    return true;
}

//==============================================================================
const EffectTypeSteps delaySteps {
    [] (EffectUnit& unit, double sampleRate, float maxDelaySeconds) {
        unit.delay.prepare (sampleRate, maxDelaySeconds);
        unit.delay.smoothedDelay = 0.0f; // the glide's position belongs to the old rate
    },
    [] (EffectUnit& unit) noexcept { unit.delay.reset(); },
    [] (EffectUnit& unit) noexcept { unit.deriveDelay (delaySettingsOf (unit.settings)); },
    [] (EffectUnit& unit, float& left, float& right) noexcept { unit.processDelay (&left, &right, 1); },
    [] (EffectUnit& unit, float* left, float* right, int count) noexcept {
        if (! unit.processSteadyDelay (left, right, count))
            unit.processDelay (left, right, count);
    },
    // Slots not written since the lines were last cleared read as silence.
    [] (const EffectUnit& unit) noexcept {
        const std::int64_t reach = unit.delay.reach (delaySettingsOf (unit.settings).vibratoDepth, unit.sampleRate);
        return unit.quietSamples >= std::min (reach, unit.delay.samplesWritten);
    },
    // The lines are cleared lazily, as on a type change.
    [] (EffectUnit& unit) noexcept { unit.delay.samplesWritten = 0; },
    [] (const EffectUnit& unit, int limit) noexcept { return unit.delay.quietWriteTail (limit); },
    [] (EffectUnit& unit, int count) noexcept { unit.skipDelay (count); },
};
} // namespace kest
