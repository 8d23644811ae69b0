#include "dsp/mod_matrix.h"

#include "dsp/voice.h"

#include <cmath>
#include <xmmintrin.h>

namespace kest
{
namespace
{
// NaN goes to the lower limit, so a broken input never becomes a NaN state or index.
inline float clampf (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : (x > hi ? hi : x); }

// clampf on four lanes, to the bit for limits other than 0 (maxps returns its second operand for a NaN or an
// equal pair, minps likewise; only the sign of a zero at a zero limit could differ).
inline __m128 clampLanes (__m128 x, __m128 lo, __m128 hi) noexcept { return _mm_min_ps (_mm_max_ps (x, lo), hi); }
inline void clampInPlace (float* x, float lo, float hi) noexcept
{
    _mm_storeu_ps (x, clampLanes (_mm_loadu_ps (x), _mm_set1_ps (lo), _mm_set1_ps (hi)));
}

inline bool isPitchDestination (std::int32_t d) noexcept { return d >= 0 && d <= 3; }

inline float sourceValue (const Voice& voice, int slot, int n) noexcept
{
    const std::int32_t s = voice.modSlots[slot].source;
    switch (s)
    {
        case 1: case 2: case 3: case 4:
            return voice.envelopeOutput[s - 1];
        case 5: case 6: case 7: case 8:
        {
            const int k = s - 5;
            if (voice.lfoUsesGlobal[k])
                return voice.globalLfoInputs[k] != nullptr ? voice.globalLfoInputs[k][n] : 0.0f;
            return voice.lfoValue[k];
        }
        case 9: case 10: case 11: case 12:
            return voice.oscillatorOutput[s - 9];
        case 13: case 14:
            return voice.filterOutput[s - 13];
        case 15:
            return voice.velocity;
        case 16: case 17: case 18: case 19: case 20: case 21:
        {
            const float* in = voice.controllerInputs[s - 16];
            return in != nullptr ? in[n] : 0.0f;
        }
        case 22:
            return voice.noteRandom;
        default:
            return 0.0f;
    }
}

// How a slot's source is read once the routing has decoded it: a float of the voice, a per-sample buffer
// the voice holds a pointer to (bound again before every render call, null reading 0), or an LFO, which
// may switch between its own value and the shared buffer without a routing change.
enum : std::int8_t
{
    sourceNone = 0,
    sourceField,
    sourceBuffer,
    sourceLfo
};

// Control slot actions.
enum : std::int8_t
{
    controlAdd = 0,
    controlPitch,
    controlLevel
};

// Offsets rather than pointers, so that a copied voice reads its own fields.
inline std::int32_t offsetInVoice (const Voice& voice, const void* field) noexcept
{
    return (std::int32_t) (static_cast<const char*> (field) - reinterpret_cast<const char*> (&voice));
}

void decodeSource (const Voice& voice, std::int32_t s, std::int8_t& kind, std::int32_t& offset) noexcept
{
    kind = sourceField;
    offset = 0;
    if (s >= 1 && s <= 4)
        offset = offsetInVoice (voice, &voice.envelopeOutput[s - 1]);
    else if (s >= 5 && s <= 8)
    {
        kind = sourceLfo;
        offset = s - 5;
    }
    else if (s >= 9 && s <= 12)
        offset = offsetInVoice (voice, &voice.oscillatorOutput[s - 9]);
    else if (s == 13 || s == 14)
        offset = offsetInVoice (voice, &voice.filterOutput[s - 13]);
    else if (s == 15)
        offset = offsetInVoice (voice, &voice.velocity);
    else if (s >= 16 && s <= 21)
    {
        kind = sourceBuffer;
        offset = offsetInVoice (voice, &voice.controllerInputs[s - 16]);
    }
    else if (s == 22)
        offset = offsetInVoice (voice, &voice.noteRandom);
    else
        kind = sourceNone;
}

// The value sourceValue gives for the slot, without its decoding.
inline float readSource (const Voice& voice, const ModulationRouting& r, int slot, int n) noexcept
{
    const int kind = r.sourceKind[slot];
    const std::int32_t offset = r.sourceOffset[slot];
    const char* base = reinterpret_cast<const char*> (&voice);
    if (kind == sourceField)
        return *reinterpret_cast<const float*> (base + offset);
    const float* in;
    if (kind == sourceLfo)
    {
        if (! voice.lfoUsesGlobal[offset])
            return voice.lfoValue[offset];
        in = voice.globalLfoInputs[offset];
    }
    else if (kind == sourceBuffer)
        in = *reinterpret_cast<const float* const*> (base + offset);
    else
        return 0.0f;
    return in != nullptr ? in[n] : 0.0f;
}
} // namespace

bool operator== (const ModulationSlot& a, const ModulationSlot& b) noexcept
{
    return a.enabled == b.enabled && a.source == b.source && a.destination == b.destination && a.amount == b.amount;
}

bool isBipolarSource (std::int32_t source) noexcept
{
    return (source >= 5 && source <= 14) || source == 16 || source == 19 || source == 22;
}

float modAmountToSemitones (float x) noexcept
{
    const float a = std::fabs (x) < 1.0f ? std::fabs (x) : 1.0f;
    const float b = a - 0.5f > 0.0f ? a - 0.5f : 0.0f;
    const float r = 12.0f * a + 144.0f * b * b;
    return x < 0.0f ? -r : r;
}

void updateModulationRouting (Voice& voice, const ModulationSlot slots[numModulationSlots]) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;
    bool routingChanged = false;

    for (int k = 0; k < numModulationSlots; ++k)
    {
        const auto& now = slots[k];
        const auto& was = voice.modSlots[k];
        if (now.enabled != was.enabled || now.source != was.source || now.destination != was.destination)
        {
            if (now.enabled && ! was.enabled)
            {
                st.smoothedAmount[k] = 0.0f;
                st.smoothingActive[k] = true;
            }
            else if (! now.enabled && was.enabled)
            {
                st.smoothingActive[k] = false;
            }
            routingChanged = true;
        }
        if (now.amount != was.amount && now.enabled)
            st.smoothingActive[k] = true;
    }

    for (int k = 0; k < numModulationSlots; ++k)
        voice.modSlots[k] = slots[k];

    if (routingChanged)
    {
        r = ModulationRouting {};
        for (int f = 0; f < numVoiceFilters; ++f)
            voice.audioRateFilterMod[f] = false;
        for (int i = 0; i < numOscillators; ++i)
        {
            voice.pitchModulated[i] = false;
            voice.pitchModAudioRate[i] = false;
            voice.phaseInput[i] = false;
        }
        voice.controlRatePitchMod = false;

        bool destinationSeen[numControlDestinations] {};
        bool slotScaled[numModulationSlots] {};

        for (int k = 0; k < numModulationSlots; ++k)
        {
            const auto& slot = voice.modSlots[k];
            if (! slot.enabled)
                continue;
            const std::int32_t s = slot.source;
            const std::int32_t d = slot.destination;
            const bool audioRate = isAudioRateSource (s);
            r.enabledSlots[r.enabledCount++] = k;
            decodeSource (voice, s, r.sourceKind[k], r.sourceOffset[k]);
            r.sourceBipolar[k] = isBipolarSource (s);
            r.target[k] = (std::int8_t) (d >= 43 ? d - 43 : d >= 39 ? d - 39 : d >= 38 ? 0 : d >= 36 ? d - 36 : d >= 32 ? d - 32 : d >= 16 ? d - 16 : d);
            r.controlOp[k] = isPitchDestination (d) ? controlPitch : (d >= 8 && d <= 11 && s >= 1 && s <= 4 ? controlLevel : controlAdd);

            if (d >= 0 && d <= 15)
            {
                r.controlSlots[r.controlCount++] = k;
                if (! destinationSeen[d])
                {
                    destinationSeen[d] = true;
                    r.activeDestinations[r.activeDestinationCount++] = d;
                    r.activeGroups = (std::uint8_t) (r.activeGroups | (1u << (d >> 2)));
                }
                if (d <= 3)
                {
                    voice.pitchModulated[d] = true;
                    if (audioRate)
                        voice.pitchModAudioRate[d] = true;
                    else
                        voice.controlRatePitchMod = true;
                }
                else if (d >= 12)
                {
                    voice.phaseInput[d - 12] = true;
                }
                else if (d <= 7 && audioRate)
                {
                    voice.audioRateFilterMod[(d - 4) % 2] = true;
                }
            }
            else if (d >= 16 && d <= 31)
            {
                r.slotAmountSlots[r.slotAmountCount++] = k;
                if (! slotScaled[d - 16])
                {
                    slotScaled[d - 16] = true;
                    r.scaledSlots[r.scaledCount++] = d - 16;
                }
            }
            else if (d >= 32 && d <= 35)
            {
                r.fmSlots[r.fmCount++] = k;
                voice.phaseInput[d == 32 ? 1 : (d == 33 ? 2 : 3)] = true;
            }
            else if (d == 36 || d == 37)
            {
                r.panSlots[r.panCount++] = k;
            }
            else if (d == 38)
            {
                r.volumeSlots[r.volumeCount++] = k;
            }
            else if (d >= 39 && d <= 42)
            {
                r.fineSlots[r.fineCount++] = k;
                voice.pitchModulated[d - 39] = true;
                if (audioRate)
                    voice.pitchModAudioRate[d - 39] = true;
                else
                    voice.controlRatePitchMod = true;
            }
            else if (d >= 43 && d <= 46)
            {
                r.retriggerSlots[r.retriggerCount++] = k;
            }
        }

        for (int k = 0; k < numModulationSlots; ++k)
        {
            st.amountScale[k] = 1.0f;
            st.destinationValue[k] = 0.0f;
            st.rampValue[k] = 0.0f;
            st.rampStep[k] = 0.0f;
            st.retriggerPrevious[k] = false;
        }
        st.rampsPrimed = false;
        // Restart the 16-sample rhythm too, so that per-block destinations are primed on the next sample
        // instead of reading 0 until the next multiple of 16.
        st.modulationCounter = 15;
    }

    r.smoothingCount = 0;
    for (int e = 0; e < r.enabledCount; ++e)
    {
        const int k = r.enabledSlots[e];
        if (st.smoothingActive[k])
            r.smoothingSlots[r.smoothingCount++] = k;
    }

    bool amountModulated[numModulationSlots] {};
    for (int e = 0; e < r.enabledCount; ++e)
    {
        const int d = voice.modSlots[r.enabledSlots[e]].destination;
        if (d >= 16 && d <= 31)
            amountModulated[d - 16] = true;
    }

    bool member[numModulationSlots] {};
    r.perSampleCount = 0;
    r.perBlockCount = 0;
    r.perSampleGroups = 0;
    for (int c = 0; c < r.controlCount; ++c)
    {
        const int k = r.controlSlots[c];
        const auto& slot = voice.modSlots[k];
        if (slot.destination > 7 || isAudioRateSource (slot.source) || amountModulated[k] || st.smoothingActive[k])
        {
            r.perSampleSlots[r.perSampleCount++] = k;
            if (r.controlOp[k] != controlLevel)
                r.perSampleGroups = (std::uint8_t) (r.perSampleGroups | (1u << (slot.destination >> 2)));
        }
        else
        {
            r.perBlockSlots[r.perBlockCount++] = k;
            member[k] = true;
        }
    }

    bool splitChanged = false;
    for (int k = 0; k < numModulationSlots; ++k)
        splitChanged = splitChanged || member[k] != st.perBlockMember[k];
    if (splitChanged)
    {
        for (int k = 0; k < numModulationSlots; ++k)
        {
            st.perBlockMember[k] = member[k];
            st.rampValue[k] = 0.0f;
            st.rampStep[k] = 0.0f;
        }
        st.modulationCounter = 15;
        st.rampsPrimed = false;
    }
    st.amountsCurrent = false;

    updateEnvelopeUsage (voice);
    updateLfoUsage (voice);
}

void resetModulationForNote (Voice& voice) noexcept
{
    auto& st = voice.modulation;
    for (int k = 0; k < numModulationSlots; ++k)
    {
        st.smoothedAmount[k] = voice.modSlots[k].amount;
        st.smoothingActive[k] = false;
        st.amountScale[k] = 1.0f;
        st.effectiveAmount[k] = 0.0f;
        st.destinationValue[k] = 0.0f;
        st.rampValue[k] = 0.0f;
        st.rampStep[k] = 0.0f;
    }
    st.modulationCounter = 15;
    st.rampsPrimed = false;
    st.amountsCurrent = false;
    voice.routing.smoothingCount = 0;
}

float modulationSourceValue (const Voice& voice, int slot, int n) noexcept
{
    return sourceValue (voice, slot, n);
}

void applyModulation (Voice& voice, int n) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;

    // Without an enabled slot every sum below is empty: only the tick rhythm and the neutral outputs remain.
    if (r.enabledCount == 0)
    {
        st.modulationCounter = (std::uint8_t) (st.modulationCounter + 1);
        if ((st.modulationCounter & 15) == 0)
            st.rampsPrimed = true;
        for (int i = 0; i < 4; ++i)
        {
            st.levelFactor[i] = 1.0f;
            voice.fmAmount[i] = clampf (voice.fmBase[i], -8.0f, 8.0f);
            st.fineMod[i] = 0.0f;
        }
        st.panMod[0] = st.panMod[1] = 0.0f;
        st.volumeMod = 0.0f;
        return;
    }

    // 1. amount smoothing
    const bool smoothing = r.smoothingCount > 0;
    if (smoothing)
    {
        int kept = 0;
        for (int e = 0; e < r.smoothingCount; ++e)
        {
            const int k = r.smoothingSlots[e];
            const float target = voice.modSlots[k].amount;
            if (std::fabs (target - st.smoothedAmount[k]) < 1.0e-5f)
            {
                st.smoothedAmount[k] = target;
                st.smoothingActive[k] = false;
            }
            else
            {
                st.smoothedAmount[k] += (target - st.smoothedAmount[k]) * 0.004f;
                r.smoothingSlots[kept++] = k;
            }
        }
        r.smoothingCount = kept;
    }

    // 2.-3. slot-on-slot scaling
    for (int e = 0; e < r.scaledCount; ++e)
        st.amountScale[r.scaledSlots[e]] = 1.0f;
    for (int e = 0; e < r.slotAmountCount; ++e)
    {
        const int k = r.slotAmountSlots[e];
        const float a = st.smoothedAmount[k];
        float v = readSource (voice, r, k, n);
        if (r.sourceBipolar[k])
            v = v * 0.5f + 0.5f;
        v = clampf (v, 0.0f, 1.0f);
        if (a < 0.0f)
            v = 1.0f - v;
        const float absA = std::fabs (a);
        st.amountScale[r.target[k]] *= (1.0f - absA) + absA * v;
    }

    // 4. effective amounts. After a change of amounts or routing (or while smoothing) every slot at once (a
    // disabled slot's amount is never read, and one pass over sixteen lanes costs less than walking the
    // list of enabled ones); otherwise only the scaled slots have new factors.
    if (smoothing || ! st.amountsCurrent)
    {
        for (int k = 0; k < numModulationSlots; ++k)
            st.effectiveAmount[k] = st.amountScale[k] * st.smoothedAmount[k];
        st.amountsCurrent = true;
    }
    else
    {
        for (int e = 0; e < r.scaledCount; ++e)
        {
            const int k = r.scaledSlots[e];
            st.effectiveAmount[k] = st.amountScale[k] * st.smoothedAmount[k];
        }
    }

    // 5.-7. per-block sums, ramped linearly over the 16 samples that follow each tick. Only destinations some
    // control slot aims at are read; every other ramp is 0 and stays 0 (routing and split changes clear them).
    st.modulationCounter = (std::uint8_t) (st.modulationCounter + 1);
    if ((st.modulationCounter & 15) == 0)
    {
        float sum[numControlDestinations] {};
        for (int e = 0; e < r.perBlockCount; ++e)
        {
            const int k = r.perBlockSlots[e];
            const int d = r.target[k];
            const float v = readSource (voice, r, k, n);
            if (r.controlOp[k] == controlPitch)
                sum[d] += modAmountToSemitones (st.effectiveAmount[k]) * v / 12.0f;
            else
                sum[d] += st.effectiveAmount[k] * v;
        }
        for (int e = 0; e < r.activeDestinationCount; ++e)
        {
            const int d = r.activeDestinations[e];
            if (st.rampsPrimed)
                st.rampStep[d] = (sum[d] - st.rampValue[d]) * 0.0625f;
            else
            {
                st.rampValue[d] = sum[d];
                st.rampStep[d] = 0.0f;
            }
        }
        st.rampsPrimed = true;
    }
    // Four destinations at a time. A group no control slot aims at keeps ramp, step and value 0, so it is
    // skipped; a group no per-sample slot adds to is clamped right away (the clamp keeps a 0 at 0).
    const __m128 lo = _mm_set1_ps (-4.0f), hi = _mm_set1_ps (4.0f);
    for (int g = 0; g < numControlDestinations / 4; ++g)
    {
        if ((r.activeGroups & (1u << g)) == 0)
            continue;
        __m128 x = _mm_loadu_ps (st.rampValue + 4 * g);
        if (st.rampsPrimed)
        {
            x = _mm_add_ps (x, _mm_loadu_ps (st.rampStep + 4 * g));
            _mm_storeu_ps (st.rampValue + 4 * g, x);
        }
        _mm_storeu_ps (st.destinationValue + 4 * g, (r.perSampleGroups & (1u << g)) != 0 ? x : clampLanes (x, lo, hi));
    }

    // 8.-9. per-sample control slots
    float levelFactor[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    for (int e = 0; e < r.perSampleCount; ++e)
    {
        const int k = r.perSampleSlots[e];
        const int d = r.target[k];
        const float a = st.effectiveAmount[k];
        const int op = r.controlOp[k];
        if (op == controlPitch)
        {
            st.destinationValue[d] += modAmountToSemitones (a) * readSource (voice, r, k, n) / 12.0f;
        }
        else if (op == controlLevel)
        {
            float env = voice.envelopeOutput[voice.modSlots[k].source - 1];
            if (a < 0.0f)
                env = 1.0f - env;
            const float absA = std::fabs (a);
            levelFactor[d - 8] *= (1.0f - absA) + absA * env;
        }
        else
        {
            st.destinationValue[d] += a * readSource (voice, r, k, n);
        }
    }
    for (int i = 0; i < numOscillators; ++i)
        st.levelFactor[i] = levelFactor[i];

    // 10. clamp what the per-sample slots added to
    for (int g = 0; g < numControlDestinations / 4; ++g)
        if ((r.perSampleGroups & (1u << g)) != 0)
            clampInPlace (st.destinationValue + 4 * g, -4.0f, 4.0f);

    // 11.-12. cross-FM, pan, volume and fine tune, summed in locals (stores of partial vectors followed
    // by whole-vector loads stall the store forwarding)
    float fm[4] { voice.fmBase[0], voice.fmBase[1], voice.fmBase[2], voice.fmBase[3] };
    for (int e = 0; e < r.fmCount; ++e)
    {
        const int k = r.fmSlots[e];
        fm[r.target[k]] += readSource (voice, r, k, n) * st.effectiveAmount[k] * 8.0f;
    }
    _mm_storeu_ps (voice.fmAmount, clampLanes (_mm_loadu_ps (fm), _mm_set1_ps (-8.0f), _mm_set1_ps (8.0f)));

    // An empty sum is 0, which the clamps keep.
    if (r.panCount > 0)
    {
        float pan[2] {};
        for (int e = 0; e < r.panCount; ++e)
        {
            const int k = r.panSlots[e];
            pan[r.target[k]] += readSource (voice, r, k, n) * st.effectiveAmount[k];
        }
        st.panMod[0] = clampf (pan[0], -1.0f, 1.0f);
        st.panMod[1] = clampf (pan[1], -1.0f, 1.0f);
    }
    else
    {
        st.panMod[0] = st.panMod[1] = 0.0f;
    }

    float volume = 0.0f;
    for (int e = 0; e < r.volumeCount; ++e)
    {
        const int k = r.volumeSlots[e];
        volume += readSource (voice, r, k, n) * st.effectiveAmount[k];
    }
    st.volumeMod = r.volumeCount > 0 ? clampf (volume, -1.0f, 1.0f) : 0.0f;

    if (r.fineCount > 0)
    {
        float fine[4] {};
        for (int e = 0; e < r.fineCount; ++e)
        {
            const int k = r.fineSlots[e];
            fine[r.target[k]] += readSource (voice, r, k, n) * st.effectiveAmount[k];
        }
        _mm_storeu_ps (st.fineMod, clampLanes (_mm_loadu_ps (fine), _mm_set1_ps (-1.0f), _mm_set1_ps (1.0f)));
    }
    else
    {
        for (int i = 0; i < numOscillators; ++i)
            st.fineMod[i] = 0.0f;
    }

    // 13. envelope retrigger on a rising edge of source x amount
    for (int e = 0; e < r.retriggerCount; ++e)
    {
        const int k = r.retriggerSlots[e];
        const bool positive = readSource (voice, r, k, n) * st.effectiveAmount[k] > 0.0f;
        if (positive && ! st.retriggerPrevious[k])
            startEnvelope (voice.envelopes[r.target[k]], true);
        st.retriggerPrevious[k] = positive;
    }
}
} // namespace kest
