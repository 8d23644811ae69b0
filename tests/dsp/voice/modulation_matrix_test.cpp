#include "dsp/voice/modulation_evaluation.h"

#include "tests/dsp/voice/voice_rig.h"
#include "tests/support/flush_denormals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace kest;
using kest::test::VoiceRig;

namespace
{
using kest::test::FlushDenormals;

// Renders voice 0 of the rig one sample at a time with a mod wheel buffer, calling `check` after each sample.
void renderSamples (VoiceRig& rig, const std::vector<float>& wheel, int count, const std::function<void (int)>& check)
{
    float l = 0.0f, r = 0.0f;
    for (int n = 0; n < count; ++n)
    {
        rig.voices[0].controllerInputs[1] = wheel.data() + n;
        renderVoices (rig.group, *rig.bank, &l, &r, 1);
        check (n);
    }
}
} // namespace

TEST (ModMatrix, AmountToSemitones)
{
    const std::pair<float, float> cases[] { { 0.0f, 0.0f },   { 0.25f, 3.0f },  { 0.5f, 6.0f },   { 0.75f, 18.0f },
                                            { 1.0f, 48.0f },  { 1.5f, 48.0f },  { -0.5f, -6.0f }, { -1.0f, -48.0f },
                                            { -3.0f, -48.0f } };
    for (const auto& [amount, semitones] : cases)
        EXPECT_FLOAT_EQ (modAmountToSemitones (amount), semitones) << amount;
}

TEST (ModMatrix, RoutingClassification)
{
    struct Case
    {
        std::int32_t source, destination;
        const char* list; // the list the slot lands in
        std::function<bool (const Voice&)> flags;
    };
    const Case cases[] {
        { modSourceLfo1, modDestPitch1, "perBlock", [] (const Voice& v) { return v.pitchModulated[0] && v.controlRatePitchMod && ! v.pitchModAudioRate[0]; } },
        { modSourceOsc1, modDestPitch1 + 1, "perSample", [] (const Voice& v) { return v.pitchModAudioRate[1] && ! v.controlRatePitchMod; } },
        { modSourceOsc1 + 1, modDestResonance1 + 1, "perSample", [] (const Voice& v) { return v.audioRateFilterMod[1] && ! v.audioRateFilterMod[0]; } },
        { modSourceFilter1, modDestCutoff1, "perSample", [] (const Voice& v) { return v.audioRateFilterMod[0]; } },
        { modSourceVelocity, modDestCutoff1, "perBlock", [] (const Voice& v) { return ! v.audioRateFilterMod[0]; } },
        { modSourceEnv1 + 1, modDestCutoff1, "perBlock", [] (const Voice& v) { return v.envelopeAudioRate[1] && ! v.envelopeAudioRate[0]; } },
        { modSourceVelocity, modDestLevel1, "perSample", [] (const Voice&) { return true; } },
        { modSourceVelocity, modDestPhase1 + 2, "perSample", [] (const Voice& v) { return v.phaseInput[2]; } },
        { modSourceVelocity, modDestCrossFm1 + 2, "fm", [] (const Voice& v) { return v.phaseInput[3] && ! v.phaseInput[2]; } },
        { modSourceVelocity, modDestCrossFm1 + 1, "fm", [] (const Voice& v) { return v.phaseInput[2]; } },
        { modSourceVelocity, modDestFine1 + 2, "fine", [] (const Voice& v) { return v.pitchModulated[2] && v.controlRatePitchMod; } },
        { modSourceOsc1, modDestFine1, "fine", [] (const Voice& v) { return v.pitchModAudioRate[0] && ! v.controlRatePitchMod; } },
        { modSourceVelocity, modDestPan1 + 1, "pan", [] (const Voice&) { return true; } },
        { modSourceVelocity, modDestVolume, "volume", [] (const Voice&) { return true; } },
        { modSourceVelocity, modDestEnvRetrigger1 + 2, "retrigger", [] (const Voice& v) { return v.envelopeAudioRate[2]; } },
        { modSourceLfo1 + 2, modDestSlotAmount1 + 5, "slotAmount", [] (const Voice& v) { return v.routing.scaledCount == 1 && v.routing.scaledSlots[0] == 5; } },
        { modSourceVelocity, modDestNone, "none", [] (const Voice&) { return true; } },
        { modSourceVelocity, 47, "none", [] (const Voice&) { return true; } },
    };
    for (const Case& c : cases)
    {
        auto voice = std::make_unique<Voice>();
        prepareVoice (*voice, 48000.0);
        for (auto& u : voice->lfoUsesGlobal)
            u = false;
        ModulationSlot slots[16];
        slots[3] = { true, c.source, c.destination, 0.5f };
        // As at a note start: a newly enabled slot smooths (per sample) until the note-start reset.
        updateModulationRouting (*voice, slots);
        resetModulationForNote (*voice);
        updateModulationRouting (*voice, slots);
        const auto& r = voice->routing;
        const std::string list = c.list;
        const std::string label = std::to_string (c.source) + " -> " + std::to_string (c.destination);
        EXPECT_EQ (r.enabledCount, 1) << label;
        EXPECT_EQ (r.perBlockCount, list == "perBlock" ? 1 : 0) << label;
        EXPECT_EQ (r.perSampleCount, list == "perSample" ? 1 : 0) << label;
        EXPECT_EQ (r.controlCount, list == "perBlock" || list == "perSample" ? 1 : 0) << label;
        EXPECT_EQ (r.fmCount, list == "fm" ? 1 : 0) << label;
        EXPECT_EQ (r.fineCount, list == "fine" ? 1 : 0) << label;
        EXPECT_EQ (r.panCount, list == "pan" ? 1 : 0) << label;
        EXPECT_EQ (r.volumeCount, list == "volume" ? 1 : 0) << label;
        EXPECT_EQ (r.retriggerCount, list == "retrigger" ? 1 : 0) << label;
        EXPECT_EQ (r.slotAmountCount, list == "slotAmount" ? 1 : 0) << label;
        EXPECT_TRUE (c.flags (*voice)) << label;
        if (c.source >= modSourceLfo1 && c.source <= modSourceLfo1 + 3)
            EXPECT_TRUE (voice->lfoTickedPerVoice[c.source - modSourceLfo1]) << label;
    }
}

// A fresh note modulates at full amount from its first sample, even when the voice's copy of the slots
// was stale (it last played with the matrix empty).
TEST (ModMatrix, FreshNoteTableHasNoFadeIn)
{
    FlushDenormals ftz;
    struct Case
    {
        const char* name;
        ModulationSlot slots[2];
        std::function<float (const Voice&)> read;
        float expected;
    };
    const float velocity = 0.8f, wheel = 0.25f;
    const Case cases[] {
        { "velocity>cutoff", { { true, modSourceVelocity, modDestCutoff1, 0.5f } }, [] (const Voice& v) { return v.modulation.destinationValue[modDestCutoff1]; }, 0.4f },
        { "velocity>pitch", { { true, modSourceVelocity, modDestPitch1, 0.5f } }, [] (const Voice& v) { return v.modulation.destinationValue[modDestPitch1]; }, 6.0f * 0.8f / 12.0f },
        { "wheel>level", { { true, modSourceModWheel, modDestLevel1, 1.0f } }, [] (const Voice& v) { return v.modulation.destinationValue[modDestLevel1]; }, 0.25f },
        { "velocity>pan", { { true, modSourceVelocity, modDestPan1, 0.5f } }, [] (const Voice& v) { return v.modulation.panMod[0]; }, 0.4f },
        { "velocity>volume", { { true, modSourceVelocity, modDestVolume, -1.0f } }, [] (const Voice& v) { return v.modulation.volumeMod; }, -0.8f },
        { "velocity>fine", { { true, modSourceVelocity, modDestFine1 + 1, 1.0f } }, [] (const Voice& v) { return v.modulation.fineMod[1]; }, 0.8f },
        { "velocity>fm", { { true, modSourceVelocity, modDestCrossFm1, 0.1f } }, [] (const Voice& v) { return v.fmAmount[0]; }, 0.64f },
        { "fm clamp", { { true, modSourceVelocity, modDestCrossFm1, 1.0f }, { true, modSourceVelocity, modDestCrossFm1, 1.0f } }, [] (const Voice& v) { return v.fmAmount[0]; }, 8.0f },
        { "pitch sum clamp", { { true, modSourceVelocity, modDestPitch1, 1.0f }, { true, modSourceVelocity, modDestPitch1, 1.0f } }, [] (const Voice& v) { return v.modulation.destinationValue[modDestPitch1]; }, 4.0f },
        { "wheel scales slot", { { true, modSourceVelocity, modDestCutoff1, 0.5f }, { true, modSourceModWheel, modDestSlotAmount1, 1.0f } }, [] (const Voice& v) { return v.modulation.destinationValue[modDestCutoff1]; }, 0.5f * 0.25f * 0.8f },
    };
    for (const Case& c : cases)
    {
        VoiceRig rig;
        rig.start (0, 60);
        rig.renderLeft (128);
        releaseNote (rig.voices[0]);
        rig.renderLeft (48000); // idle now, its slot copy empty
        ASSERT_FALSE (rig.voices[0].active);

        rig.slots[0] = c.slots[0];
        rig.slots[1] = c.slots[1];
        rig.start (0, 60, velocity);
        std::vector<float> wheelBuffer (64, wheel);
        renderSamples (rig, wheelBuffer, 40, [&] (int n) { ASSERT_NEAR (c.read (rig.voices[0]), c.expected, 1e-6f) << c.name << " sample " << n; });
    }
}

TEST (ModMatrix, EnabledSlotFadesInAndReturnsToBlockRate)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.start (0, 60, 1.0f);
    rig.renderLeft (64);
    rig.slots[2] = { true, modSourceVelocity, modDestCutoff1, 1.0f };
    updateModulationRouting (rig.voices[0], rig.slots);
    const Voice& v = rig.voices[0];
    EXPECT_EQ (v.routing.perSampleCount, 1);
    std::vector<float> wheel (64, 0.0f);
    float expected = 0.0f;
    renderSamples (rig, wheel, 10, [&] (int) {
        expected += (1.0f - expected) * 0.004f;
        ASSERT_EQ (v.modulation.smoothedAmount[2], expected);
    });
    rig.renderLeft (6000, 6000);
    EXPECT_EQ (v.modulation.smoothedAmount[2], 1.0f);
    updateModulationRouting (rig.voices[0], rig.slots);
    EXPECT_EQ (v.routing.perBlockCount, 1);
    EXPECT_EQ (v.routing.perSampleCount, 0);
}

TEST (ModMatrix, BlockRateSumsRampOverSixteenSamples)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.slots[0] = { true, modSourceModWheel, modDestCutoff1, 1.0f };
    rig.start (0, 60);
    std::vector<float> wheel (128, 0.0f);
    for (size_t n = 40; n < wheel.size(); ++n)
        wheel[n] = 1.0f;
    std::vector<float> seen;
    renderSamples (rig, wheel, 80, [&] (int) { seen.push_back (rig.voices[0].modulation.destinationValue[modDestCutoff1]); });
    for (int n = 0; n < 48; ++n)
        EXPECT_EQ (seen[(size_t) n], 0.0f) << n;
    EXPECT_EQ (seen[48], 0.0625f);
    EXPECT_EQ (seen[63], 1.0f);
    EXPECT_EQ (seen[79], 1.0f);
}

TEST (ModMatrix, SlotOnSlotAndEnvelopeLevelScaling)
{
    FlushDenormals ftz;
    for (float a : { 1.0f, -1.0f, 0.5f })
        for (float w : { 0.0f, 0.5f, 1.0f })
        {
            VoiceRig rig;
            rig.slots[0] = { true, modSourceVelocity, modDestCutoff1, 1.0f };
            rig.slots[1] = { true, modSourceModWheel, modDestSlotAmount1, a };
            rig.slots[2] = { true, modSourcePitchBend, modDestSlotAmount1 + 3, a }; // bipolar: -1..1 maps to 0..1
            rig.slots[3] = { true, modSourceVelocity, modDestResonance1, 1.0f };
            rig.start (0, 60, 1.0f);
            std::vector<float> wheel (4, w), bend (4, 2.0f * w - 1.0f);
            rig.voices[0].controllerInputs[0] = bend.data();
            renderSamples (rig, wheel, 1, [] (int) {});
            const float expected = (1.0f - std::fabs (a)) + std::fabs (a) * (a < 0.0f ? 1.0f - w : w);
            EXPECT_FLOAT_EQ (rig.voices[0].modulation.amountScale[0], expected) << a << " " << w;
            EXPECT_FLOAT_EQ (rig.voices[0].modulation.amountScale[3], expected) << a << " " << w;
            EXPECT_FLOAT_EQ (rig.voices[0].modulation.destinationValue[modDestCutoff1], expected);
        }

    for (float a : { 1.0f, -1.0f, 0.5f })
    {
        VoiceRig rig;
        rig.slots[0] = { true, modSourceEnv1, modDestLevel1, a };
        rig.start (0, 60);
        rig.renderLeft (200, 200); // inside the 10 ms attack of envelope 1
        const Voice& v = rig.voices[0];
        const float e = v.envelopeOutput[0];
        ASSERT_GT (e, 0.2f);
        ASSERT_LT (e, 0.8f);
        EXPECT_FLOAT_EQ (v.modulation.levelFactor[0], (1.0f - std::fabs (a)) + std::fabs (a) * (a < 0.0f ? 1.0f - e : e)) << a;
    }
}

TEST (ModMatrix, RetriggerFiresOncePerRisingEdge)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.envelopes[0].time[0] = 0.5f;
    rig.slots[0] = { true, modSourceModWheel, modDestEnvRetrigger1, 1.0f };
    rig.start (0, 60);
    std::vector<float> wheel (400, 0.0f);
    for (size_t n = 100; n < 200; ++n)
        wheel[n] = 1.0f;
    for (size_t n = 300; n < 400; ++n)
        wheel[n] = 1.0f;
    const Voice& v = rig.voices[0];
    const int length = v.envelopes[0].length[0];
    renderSamples (rig, wheel, 400, [&] (int n) {
        const int sinceEdge = n >= 300 ? n - 300 : (n >= 100 ? n - 100 : n + 1);
        ASSERT_EQ (v.envelopes[0].stage, 0) << n;
        ASSERT_EQ (v.envelopes[0].samplesLeft, length - sinceEdge) << n;
    });
}

namespace
{
// The matrix evaluated plainly, slot by slot through modulationSourceValue, from the voice's lists and state.
void plainModulation (Voice& v, int n)
{
    auto& st = v.modulation;
    const auto& r = v.routing;
    const auto source = [&] (int k) { return modulationSourceValue (v, k, n); };
    const auto destination = [&] (int k) { return v.modSlots[k].destination; };
    for (int e = 0; e < r.scaledCount; ++e)
        st.amountScale[r.scaledSlots[e]] = 1.0f;
    for (int e = 0; e < r.slotAmountCount; ++e)
    {
        const int k = r.slotAmountSlots[e];
        const float a = st.smoothedAmount[k];
        float x = source (k);
        if (isBipolarSource (v.modSlots[k].source))
            x = x * 0.5f + 0.5f;
        x = ! (x >= 0.0f) ? 0.0f : (x > 1.0f ? 1.0f : x);
        if (a < 0.0f)
            x = 1.0f - x;
        st.amountScale[destination (k) - modDestSlotAmount1] *= (1.0f - std::fabs (a)) + std::fabs (a) * x;
    }
    for (int k = 0; k < numModulationSlots; ++k)
        st.effectiveAmount[k] = st.amountScale[k] * st.smoothedAmount[k];
    const auto term = [&] (int k) {
        const int d = destination (k);
        return d <= modDestPitch1 + 3 ? modAmountToSemitones (st.effectiveAmount[k]) * source (k) / 12.0f : st.effectiveAmount[k] * source (k);
    };
    st.modulationCounter = (std::uint8_t) (st.modulationCounter + 1);
    if ((st.modulationCounter & 15) == 0)
    {
        float sum[numControlDestinations] {};
        for (int e = 0; e < r.perBlockCount; ++e)
            sum[destination (r.perBlockSlots[e])] += term (r.perBlockSlots[e]);
        for (int e = 0; e < r.activeDestinationCount; ++e)
        {
            const int d = r.activeDestinations[e];
            st.rampStep[d] = st.rampsPrimed ? (sum[d] - st.rampValue[d]) * 0.0625f : 0.0f;
            st.rampValue[d] = st.rampsPrimed ? st.rampValue[d] : sum[d];
        }
        st.rampsPrimed = true;
    }
    const auto clamp = [] (float x, float limit) { return ! (x >= -limit) ? -limit : (x > limit ? limit : x); };
    float level[4] { 1.0f, 1.0f, 1.0f, 1.0f }, fm[4] { v.fmBase[0], v.fmBase[1], v.fmBase[2], v.fmBase[3] };
    float pan[2] {}, volume = 0.0f, fine[4] {};
    for (int d = 0; d < numControlDestinations; ++d)
        st.destinationValue[d] = st.rampsPrimed ? (st.rampValue[d] += st.rampStep[d]) : st.rampValue[d];
    for (int e = 0; e < r.perSampleCount; ++e)
    {
        const int k = r.perSampleSlots[e], d = destination (k), s = v.modSlots[k].source;
        const float a = st.effectiveAmount[k];
        if (d >= modDestLevel1 && d <= modDestLevel1 + 3 && s >= modSourceEnv1 && s <= modSourceEnv1 + 3)
            level[d - modDestLevel1] *= (1.0f - std::fabs (a)) + std::fabs (a) * (a < 0.0f ? 1.0f - source (k) : source (k));
        else
            st.destinationValue[d] += term (k);
    }
    for (int k = 0; k < numModulationSlots; ++k)
    {
        const int d = destination (k);
        if (! v.modSlots[k].enabled)
            continue;
        if (d >= modDestCrossFm1 && d <= modDestCrossFm1 + 3)
            fm[d - modDestCrossFm1] += source (k) * st.effectiveAmount[k] * 8.0f;
        else if (d == modDestPan1 || d == modDestPan1 + 1)
            pan[d - modDestPan1] += source (k) * st.effectiveAmount[k];
        else if (d == modDestVolume)
            volume += source (k) * st.effectiveAmount[k];
        else if (d >= modDestFine1 && d <= modDestFine1 + 3)
            fine[d - modDestFine1] += source (k) * st.effectiveAmount[k];
        else if (d >= modDestEnvRetrigger1 && d <= modDestEnvRetrigger1 + 3)
        {
            const bool positive = source (k) * st.effectiveAmount[k] > 0.0f;
            if (positive && ! st.retriggerPrevious[k])
                startEnvelope (v.envelopes[d - modDestEnvRetrigger1], true);
            st.retriggerPrevious[k] = positive;
        }
    }
    for (int d = 0; d < numControlDestinations; ++d)
        st.destinationValue[d] = clamp (st.destinationValue[d], 4.0f);
    for (int i = 0; i < 4; ++i)
    {
        st.levelFactor[i] = level[i];
        v.fmAmount[i] = clamp (fm[i], 8.0f);
        st.fineMod[i] = clamp (fine[i], 1.0f);
    }
    st.panMod[0] = clamp (pan[0], 1.0f);
    st.panMod[1] = clamp (pan[1], 1.0f);
    st.volumeMod = clamp (volume, 1.0f);
}

bool sameBits (const float* a, const float* b, int count) { return std::memcmp (a, b, sizeof (float) * (size_t) count) == 0; }
} // namespace

// The per-sample pass reads decoded sources: it must give the plain evaluation's bits whatever the sources are
// bound to (shared LFO buffers, null inputs, an LFO changing mode between blocks) and in a copied voice.
TEST (ModMatrix, MatchesThePlainEvaluationBitForBit)
{
    FlushDenormals ftz;
    struct Case
    {
        const char* name;
        std::vector<ModulationSlot> slots;
    };
    const Case cases[] {
        { "controllers, some unbound", { { true, modSourcePitchBend, modDestCutoff1, 0.7f }, { true, modSourceAftertouch, modDestPitch1, -0.4f },
                                         { true, modSourceMpePitch, modDestPan1 + 1, 0.9f }, { true, modSourceMpePressure, modDestVolume, -0.6f },
                                         { true, modSourceMpeTimbre, modDestFine1 + 3, 1.0f }, { true, modSourceModWheel, modDestLevel1, 0.5f } } },
        { "LFOs shared and own", { { true, modSourceLfo1, modDestPitch1 + 2, 0.3f }, { true, modSourceLfo1 + 1, modDestResonance1, -0.8f },
                                   { true, modSourceLfo1 + 2, modDestCrossFm1 + 1, 0.2f }, { true, modSourceLfo1 + 3, modDestPhase1 + 3, 0.5f } } },
        // (slots land at odd indices: the first at 1, the second at 3 and so on)
        { "slot on slot", { { true, modSourceVelocity, modDestCutoff1 + 1, 0.9f }, { true, modSourcePitchBend, modDestSlotAmount1 + 1, -0.7f },
                            { true, modSourceModWheel, modDestSlotAmount1 + 1, 0.4f }, { true, modSourceLfo1, modDestSlotAmount1 + 11, -1.0f },
                            { true, modSourceEnv1 + 1, modDestPan1, 0.6f }, { true, modSourceNoteRandom, modDestCutoff1 + 1, -0.5f } } },
        { "audio rate and levels", { { true, modSourceOsc1, modDestPitch1, 0.05f }, { true, modSourceFilter1 + 1, modDestCutoff1, 0.3f },
                                     { true, modSourceEnv1 + 2, modDestLevel1 + 1, -0.6f }, { true, modSourceOsc1 + 2, modDestLevel1 + 1, 0.4f },
                                     { true, modSourceOsc1 + 3, modDestCrossFm1 + 3, -0.9f }, { true, modSourceOff, modDestCutoff1, 1.0f },
                                     { true, 40, modDestFine1, 1.0f } } },
        { "retriggers", { { true, modSourceLfo1, modDestEnvRetrigger1, 1.0f }, { true, modSourceModWheel, modDestEnvRetrigger1 + 2, -0.5f },
                          { true, modSourceLfo1 + 1, modDestVolume, 2.0f } } },
    };
    std::vector<float> buffers[10];
    for (auto& b : buffers)
        b.resize (64);
    for (const Case& c : cases)
    {
        auto voice = std::make_unique<Voice>();
        prepareVoice (*voice, 48000.0);
        for (int k = 0; k < 4; ++k)
            voice->lfoUsesGlobal[k] = k % 2 == 0;
        ModulationSlot slots[16];
        for (size_t k = 0; k < c.slots.size(); ++k)
            slots[2 * k + 1] = c.slots[k];
        updateModulationRouting (*voice, slots);
        resetModulationForNote (*voice);
        updateModulationRouting (*voice, slots);
        auto copy = std::make_unique<Voice> (*voice); // the pass runs in the copy
        std::uint32_t seed = 1;
        const auto next = [&seed] { // mostly within -1.2..1.2, now and then far out, to reach every clamp
            seed = seed * 1664525u + 1013904223u;
            return ((float) (seed >> 8) / 8388608.0f * 2.4f - 1.2f) * ((seed >> 29) == 0 ? 20.0f : 1.0f);
        };
        for (int s = 0; s < 400; ++s)
        {
            const int n = s % 64;
            if (n == 0) // a new render call: inputs bound again, some of them to nothing
            {
                for (auto& b : buffers)
                    for (auto& x : b)
                        x = next();
                for (int k = 0; k < 4; ++k)
                    voice->globalLfoInputs[k] = (s / 64 + k) % 3 == 0 ? nullptr : buffers[k].data();
                for (int k = 0; k < 6; ++k)
                    voice->controllerInputs[k] = (s / 64 + k) % 4 == 0 ? nullptr : buffers[4 + k].data();
                if (s == 192)
                    voice->lfoUsesGlobal[0] = ! voice->lfoUsesGlobal[0];
            }
            for (int k = 0; k < 4; ++k)
            {
                voice->envelopeOutput[k] = next();
                voice->lfoValue[k] = next();
                voice->oscillatorOutput[k] = next();
                voice->envelopes[k].samplesLeft = -1; // a retrigger shows as a restarted envelope
            }
            voice->filterOutput[0] = next();
            voice->filterOutput[1] = next();
            copy->velocity = voice->velocity = next();
            copy->noteRandom = voice->noteRandom = next();
            std::memcpy (copy->lfoUsesGlobal, voice->lfoUsesGlobal, sizeof voice->lfoUsesGlobal);
            std::memcpy (copy->globalLfoInputs, voice->globalLfoInputs, sizeof voice->globalLfoInputs);
            std::memcpy (copy->controllerInputs, voice->controllerInputs, sizeof voice->controllerInputs);
            std::memcpy (copy->envelopeOutput, voice->envelopeOutput, sizeof voice->envelopeOutput);
            std::memcpy (copy->lfoValue, voice->lfoValue, sizeof voice->lfoValue);
            std::memcpy (copy->oscillatorOutput, voice->oscillatorOutput, sizeof voice->oscillatorOutput);
            std::memcpy (copy->filterOutput, voice->filterOutput, sizeof voice->filterOutput);
            for (int k = 0; k < 4; ++k)
                copy->envelopes[k].samplesLeft = -1;

            applyModulation (*copy, n);
            plainModulation (*voice, n);
            const auto& a = copy->modulation;
            const auto& b = voice->modulation;
            const bool same = sameBits (a.amountScale, b.amountScale, 16) && sameBits (a.effectiveAmount, b.effectiveAmount, 16)
                              && sameBits (a.destinationValue, b.destinationValue, 16) && sameBits (a.rampValue, b.rampValue, 16)
                              && sameBits (a.rampStep, b.rampStep, 16) && sameBits (a.levelFactor, b.levelFactor, 4)
                              && sameBits (a.panMod, b.panMod, 2) && sameBits (&a.volumeMod, &b.volumeMod, 1)
                              && sameBits (a.fineMod, b.fineMod, 4) && sameBits (copy->fmAmount, voice->fmAmount, 4)
                              && std::memcmp (a.retriggerPrevious, b.retriggerPrevious, sizeof a.retriggerPrevious) == 0;
            ASSERT_TRUE (same) << c.name << ", sample " << s;
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (copy->envelopes[k].samplesLeft, voice->envelopes[k].samplesLeft) << c.name << ", sample " << s;
        }
    }
}

// Four voices' matrices evaluated at once give each voice's own evaluation to the bit, sample by sample and in
// the state handed back at the end of each call: with sources held through a call (velocity) or gliding within
// it (note random) next to changing ones on the same outputs, slots scaling held sources, controller and LFO buffers shared by the
// four, distinct or missing, and the four 16-sample rhythms apart; for light routings too (no slot at all, one to three slots
// aimed at per-block destinations), and with the lanes handed back in the middle of some calls and taken again.
TEST (ModMatrix, FourVoicesAtOnceMatchEachVoiceBitForBit)
{
    FlushDenormals ftz;
    const std::vector<std::vector<ModulationSlot>> cases {
        { { true, modSourceVelocity, modDestPhase1, 0.6f }, { true, modSourceLfo1, modDestPhase1 + 1, -0.7f },
          { true, modSourceEnv1 + 1, modDestPhase1 + 2, 0.5f }, { true, modSourceLfo1 + 1, modDestPhase1 + 3, 0.9f },
          { true, modSourceNoteRandom, modDestFine1 + 1, 0.8f }, { true, modSourceVelocity, modDestVolume, -0.4f },
          { true, modSourceLfo1 + 2, modDestFine1, 0.3f }, { true, modSourceNoteRandom, modDestCrossFm1 + 1, 0.7f },
          { true, modSourcePitchBend, modDestPan1 + 1, -0.6f }, { true, modSourceVelocity, modDestPan1, 0.2f } },
        { { true, modSourceVelocity, modDestCutoff1 + 1, 0.9f }, { true, modSourceModWheel, modDestSlotAmount1, -0.5f },
          { true, modSourceVelocity, modDestLevel1, 0.4f }, { true, modSourceEnv1, modDestLevel1 + 1, -0.8f },
          { true, modSourceNoteRandom, modDestPitch1 + 2, 0.6f }, { true, modSourceOff, modDestResonance1, 1.0f },
          { true, modSourceLfo1 + 3, modDestSlotAmount1 + 2, 0.7f } },
        { { true, modSourceOsc1, modDestCrossFm1, 0.6f }, { true, modSourceOsc1 + 1, modDestCrossFm1 + 1, -0.3f },
          { true, modSourceOsc1 + 2, modDestCrossFm1 + 2, 0.9f }, { true, modSourceVelocity, modDestCrossFm1 + 3, 0.5f },
          { true, modSourceFilter1, modDestCutoff1, 0.4f }, { true, modSourceOsc1 + 1, modDestPitch1, 0.05f },
          { true, modSourceEnv1, modDestLevel1, 0.5f }, { true, modSourceEnv1 + 1, modDestLevel1 + 2, -0.6f },
          { true, modSourceEnv1 + 2, modDestLevel1 + 3, 0.9f } },
        { { true, modSourceLfo1, modDestCutoff1, 0.5f }, { true, modSourceLfo1 + 1, modDestPan1, -0.9f },
          { true, modSourceModWheel, modDestSlotAmount1, 0.6f }, { true, modSourceAftertouch, modDestVolume, 0.8f },
          { true, modSourceMpeTimbre, modDestFine1 + 2, -0.7f }, { true, modSourceLfo1 + 2, modDestPitch1 + 3, 0.3f },
          { true, modSourceVelocity, modDestSlotAmount1 + 1, -0.4f } },
        {},
        { { true, modSourceEnv1 + 1, modDestResonance1, 0.7f } },
        { { true, modSourceLfo1, modDestCutoff1, 0.2f }, { true, modSourceLfo1 + 1, modDestPitch1 + 1, 0.02f } },
        { { true, modSourceLfo1 + 3, modDestCutoff1 + 1, -0.6f }, { true, modSourceEnv1, modDestPitch1, 0.3f },
          { true, modSourceVelocity, modDestResonance1 + 1, 0.5f } },
        // envelopes and the voices' own LFOs into every kind of per-sample output, with amounts that hold (each scaled
        // by a velocity): outputs written by one step and by two, from 0, from 1 and from a ramp
        { { true, modSourceEnv1, modDestPhase1, 0.6f }, { true, modSourceLfo1 + 1, modDestPhase1, -0.7f },
          { true, modSourceEnv1 + 1, modDestPitch1, 0.5f }, { true, modSourceVelocity, modDestSlotAmount1 + 2, 0.4f },
          { true, modSourceEnv1 + 2, modDestLevel1, 0.7f }, { true, modSourceEnv1 + 3, modDestLevel1, -0.5f },
          { true, modSourceLfo1 + 1, modDestCrossFm1, 0.3f }, { true, modSourceEnv1, modDestPan1, 0.8f },
          { true, modSourceLfo1 + 3, modDestVolume, -0.6f }, { true, modSourceLfo1 + 3, modDestFine1 + 1, 0.9f },
          { true, modSourceEnv1 + 1, modDestCutoff1, 0.5f }, { true, modSourceLfo1 + 3, modDestPhase1 + 1, 0.4f },
          { true, modSourceEnv1 + 2, modDestPitch1, -0.3f }, { true, modSourceVelocity, modDestSlotAmount1 + 12, -0.8f },
          { true, modSourceLfo1 + 1, modDestCutoff1, 0.6f }, { true, modSourceVelocity, modDestSlotAmount1 + 14, 0.7f } },
    };
    std::uint32_t seed = 7;
    const auto next = [&seed] { // mostly within -1.2..1.2, now and then far out, to reach every clamp
        seed = seed * 1664525u + 1013904223u;
        return ((float) (seed >> 8) / 8388608.0f * 2.4f - 1.2f) * ((seed >> 29) == 0 ? 20.0f : 1.0f);
    };
    std::vector<float> buffers[4][10];
    for (auto& lane : buffers)
        for (auto& b : lane)
            b.resize (48);

    // Every case three times, the second and third time deferring: the outputs stay in the lanes, read there every
    // sample, and reach the records every third sample and at the flush; the third time the envelopes and LFOs are read
    // from rows of modulators, as the render hands them over. All that for voices whose 16-sample rhythms lie apart
    // (each lane ticks alone), and again for two of them sharing a rhythm (two lanes tick together).
    const int rhythms[2][4] { { 1, 6, 11, 16 }, { 1, 4, 1, 9 } };
    for (size_t run = 0; run < 6 * cases.size(); ++run)
    {
        const bool defer = run / cases.size() % 3 != 0;
        const bool rows = run / cases.size() % 3 == 2;
        const size_t c = run % cases.size();
        const int* const rhythm = rhythms[run / (3 * cases.size())];
        SCOPED_TRACE (rhythm[0] == rhythm[2] ? "two lanes tick together" : "each lane ticks alone");
        ModulationSlot slots[16];
        for (size_t k = 0; k < cases[c].size(); ++k)
            slots[k] = cases[c][k];
        std::unique_ptr<Voice> lanes[4], plain[4];
        Voice* group[4];
        for (int l = 0; l < 4; ++l)
        {
            lanes[l] = std::make_unique<Voice>();
            prepareVoice (*lanes[l], 48000.0);
            for (int k = 0; k < 4; ++k)
                lanes[l]->lfoUsesGlobal[k] = k % 2 == 0;
            updateModulationRouting (*lanes[l], slots);
            resetModulationForNote (*lanes[l]);
            updateModulationRouting (*lanes[l], slots);
            plain[l] = std::make_unique<Voice> (*lanes[l]);
            group[l] = lanes[l].get();
        }
        const auto setSources = [&] (int l, const std::function<void (Voice&)>& set) {
            set (*lanes[l]);
            set (*plain[l]);
        };
        for (int l = 0; l < 4; ++l)
            for (int n = 0; n < rhythm[l]; ++n)
            {
                applyModulation (*lanes[l], 0);
                applyModulation (*plain[l], 0);
            }

        for (int call = 0; call < 8; ++call)
        {
            for (auto& lane : buffers)
                for (auto& b : lane)
                    for (auto& x : b)
                        x = next();
            float randomTargets[4];
            for (int l = 0; l < 4; ++l)
            {
                const float velocity = next(), noteRandom = next();
                randomTargets[l] = next();
                float fmBase[4];
                for (auto& x : fmBase)
                    x = 4.0f * next();
                setSources (l, [&] (Voice& v) {
                    updateModulationRouting (v, slots); // as every block does: the amounts are to be taken again
                    v.velocity = velocity;
                    v.noteRandom = noteRandom;
                    std::memcpy (v.fmBase, fmBase, sizeof fmBase);
                    for (int k = 0; k < 4; ++k) // shared by the four, one each, missing in one lane or in all
                    {
                        const int binding = (call + k) % 4;
                        v.globalLfoInputs[k] = binding == 3 || (binding == 2 && l == 1) ? nullptr : buffers[binding == 1 ? l : 0][k].data();
                    }
                    for (int k = 0; k < 6; ++k)
                    {
                        const int binding = (call + k) % 4;
                        v.controllerInputs[k] = binding == 3 || (binding == 2 && l == 2) ? nullptr : buffers[binding == 1 ? l : 0][4 + k].data();
                    }
                });
            }
            // What the lanes hand back to each voice: the running state and the outputs as the voice's own evaluation left them.
            const auto checkHandedBack = [&] (const char* when) {
                for (int l = 0; l < 4; ++l)
                {
                    const auto& a = lanes[l]->modulation;
                    const auto& b = plain[l]->modulation;
                    const bool same = sameBits (a.amountScale, b.amountScale, 16) && sameBits (a.effectiveAmount, b.effectiveAmount, 16)
                                      && sameBits (a.rampValue, b.rampValue, 16) && sameBits (a.rampStep, b.rampStep, 16)
                                      && a.modulationCounter == b.modulationCounter && a.rampsPrimed == b.rampsPrimed
                                      && a.amountsCurrent == b.amountsCurrent;
                    ASSERT_TRUE (same) << "case " << c << ", call " << call << ", lane " << l << ", " << when;
                    const bool outputs = sameBits (a.destinationValue, b.destinationValue, 16) && sameBits (a.levelFactor, b.levelFactor, 4)
                                         && sameBits (a.panMod, b.panMod, 2) && sameBits (&a.volumeMod, &b.volumeMod, 1)
                                         && sameBits (a.fineMod, b.fineMod, 4) && sameBits (lanes[l]->fmAmount, plain[l]->fmAmount, 4);
                    ASSERT_TRUE (outputs) << "case " << c << ", call " << call << ", lane " << l << ", deferring " << defer << ", " << when;
                }
            };
            const int handedBackAt = call % 2 == 1 ? 3 + 4 * call : -1; // (the lanes take the state again on the next sample)
            ModulationLanes held;
            for (int n = 0; n < 40; ++n)
            {
                alignas (16) float modulators[8][4]; // the envelopes' outputs, then the LFOs' values, lane by lane
                for (int l = 0; l < 4; ++l)
                {
                    float values[14];
                    for (auto& x : values)
                        x = next();
                    setSources (l, [&] (Voice& v) {
                        v.noteRandom += (randomTargets[l] - v.noteRandom) * 0.05f; // gliding, as after a legato start
                        std::memcpy (v.envelopeOutput, values, sizeof v.envelopeOutput);
                        std::memcpy (v.lfoValue, values + 4, sizeof v.lfoValue);
                        std::memcpy (v.oscillatorOutput, values + 8, sizeof v.oscillatorOutput);
                        std::memcpy (v.filterOutput, values + 12, sizeof v.filterOutput);
                    });
                    for (int m = 0; m < 8; ++m)
                        modulators[m][l] = values[m];
                }
                applyModulationLanes (held, group, n, rows ? modulators : nullptr, defer);
                ASSERT_TRUE (held.loaded) << "case " << c << ": the four did not run as lanes";
                alignas (16) float laneOutputs[16 + 4 + 4 + 4 + 1][4];
                if (defer)
                {
                    for (int d = 0; d < 16; ++d)
                        SimdLanes (modulationLaneDestination (held, d)).storeAligned (laneOutputs[d]);
                    for (int i = 0; i < 4; ++i)
                    {
                        SimdLanes (modulationLaneLevelFactor (held, i)).storeAligned (laneOutputs[16 + i]);
                        SimdLanes (modulationLaneFmAmount (held, i)).storeAligned (laneOutputs[20 + i]);
                        SimdLanes (modulationLaneFineMod (held, i)).storeAligned (laneOutputs[24 + i]);
                    }
                    SimdLanes (modulationLaneVolumeMod (held)).storeAligned (laneOutputs[28]);
                    if (n % 3 == 2)
                        storeModulationLaneOutputs (held, group);
                }
                for (int l = 0; l < 4; ++l)
                {
                    applyModulation (*plain[l], n);
                    const auto& a = lanes[l]->modulation;
                    const auto& b = plain[l]->modulation;
                    if (defer)
                    {
                        bool fromLanes = true;
                        for (int d = 0; d < 16; ++d)
                            fromLanes = fromLanes && sameBits (&laneOutputs[d][l], &b.destinationValue[d], 1);
                        for (int i = 0; i < 4; ++i)
                            fromLanes = fromLanes && sameBits (&laneOutputs[16 + i][l], &b.levelFactor[i], 1)
                                     && sameBits (&laneOutputs[20 + i][l], &plain[l]->fmAmount[i], 1)
                                     && sameBits (&laneOutputs[24 + i][l], &b.fineMod[i], 1);
                        fromLanes = fromLanes && sameBits (&laneOutputs[28][l], &b.volumeMod, 1);
                        ASSERT_TRUE (fromLanes) << "case " << c << ", call " << call << ", sample " << n << ", lane " << l;
                        if (n % 3 != 2 && n != 0)
                            continue; // (the records wait)
                    }
                    const bool same = sameBits (a.destinationValue, b.destinationValue, 16) && sameBits (a.levelFactor, b.levelFactor, 4)
                                      && sameBits (a.panMod, b.panMod, 2) && sameBits (&a.volumeMod, &b.volumeMod, 1)
                                      && sameBits (a.fineMod, b.fineMod, 4) && sameBits (lanes[l]->fmAmount, plain[l]->fmAmount, 4);
                    ASSERT_TRUE (same) << "case " << c << ", call " << call << ", sample " << n << ", lane " << l << ", deferring " << defer;
                }
                if (n == handedBackAt)
                {
                    flushModulationLanes (held, group);
                    ASSERT_NO_FATAL_FAILURE (checkHandedBack ("within the call"));
                }
            }
            flushModulationLanes (held, group);
            ASSERT_NO_FATAL_FAILURE (checkHandedBack ("at the end of the call"));
        }
    }
}

// Four voices evaluated as lanes call after call, next to the same four evaluated one by one: each call checks
// every sample's outputs against the plain ones, and tells whether the lanes ran.
class FourVoiceCalls : public ::testing::Test
{
protected:
    void start (const ModulationSlot* slots)
    {
        for (int l = 0; l < 4; ++l)
        {
            lanes[l] = std::make_unique<Voice>();
            prepareVoice (*lanes[l], 48000.0);
            updateModulationRouting (*lanes[l], slots);
            resetModulationForNote (*lanes[l]);
            updateModulationRouting (*lanes[l], slots);
            for (int i = 0; i < 4; ++i)
                lanes[l]->fmBase[i] = 0.5f * (float) (i - l);
            plain[l] = std::make_unique<Voice> (*lanes[l]);
            group[l] = lanes[l].get();
            taken[l] = slots;
        }
        for (auto& x : input)
            x = next();
    }

    // One render call: every voice takes its slots first, as every block does. The controllers in `bound` (bit k for
    // input k) read a buffer, the others have none; those in `resting` hold one value through the call, and the
    // voices are told so.
    bool call (unsigned bound, int length = samples, unsigned resting = 0)
    {
        const float rest = next();
        for (auto& x : steady)
            x = rest;
        for (int l = 0; l < 4; ++l)
        {
            updateModulationRouting (*lanes[l], taken[l]);
            updateModulationRouting (*plain[l], taken[l]);
            for (int k = 0; k < numControllerInputs; ++k)
                lanes[l]->controllerInputs[k] = plain[l]->controllerInputs[k]
                    = (bound >> k & 1u) == 0 ? nullptr : ((resting >> k & 1u) != 0 ? steady : input);
            lanes[l]->controllerInputsHeld = plain[l]->controllerInputsHeld = (std::uint8_t) resting;
        }
        ModulationLanes held;
        bool ranAsLanes = false;
        for (int n = 0; n < length; ++n)
        {
            for (int l = 0; l < 4; ++l)
                for (int k = 0; k < 4; ++k)
                {
                    plain[l]->lfoValue[k] = lanes[l]->lfoValue[k] = next();
                    plain[l]->envelopeOutput[k] = lanes[l]->envelopeOutput[k] = next();
                }
            applyModulationLanes (held, group, n);
            ranAsLanes = ranAsLanes || held.loaded;
            for (int l = 0; l < 4; ++l)
            {
                applyModulation (*plain[l], n);
                const auto& a = lanes[l]->modulation;
                const auto& b = plain[l]->modulation;
                const bool same = sameBits (a.destinationValue, b.destinationValue, 16) && sameBits (a.panMod, b.panMod, 2)
                                  && sameBits (&a.volumeMod, &b.volumeMod, 1) && sameBits (a.fineMod, b.fineMod, 4)
                                  && sameBits (a.levelFactor, b.levelFactor, 4) && sameBits (lanes[l]->fmAmount, plain[l]->fmAmount, 4);
                EXPECT_TRUE (same) << "sample " << n << ", lane " << l;
                if (! same)
                    return ranAsLanes;
            }
        }
        flushModulationLanes (held, group);
        for (int l = 0; l < 4; ++l)
        {
            const auto& a = lanes[l]->modulation;
            const auto& b = plain[l]->modulation;
            EXPECT_TRUE (a.modulationCounter == b.modulationCounter && a.rampsPrimed == b.rampsPrimed
                         && sameBits (a.rampValue, b.rampValue, 16) && sameBits (a.rampStep, b.rampStep, 16))
                << "handed back, lane " << l;
        }
        return ranAsLanes;
    }

    float next()
    {
        seed = seed * 1664525u + 1013904223u;
        return (float) (seed >> 8) / 8388608.0f * 2.4f - 1.2f;
    }

    static constexpr int samples = 20;
    std::unique_ptr<Voice> lanes[4], plain[4];
    Voice* group[4] {};
    const ModulationSlot* taken[4] {};
    float input[samples] {}; // what every bound controller reads
    float steady[samples] {}; // what a resting one reads
    std::uint32_t seed = 3;
};

// The four voices run as lanes exactly while their routings agree, whichever voice's routing was rebuilt last and
// however often: a voice taking other lists, and taking the shared ones back, is seen at once, call after call; and
// all four taking other lists at once are evaluated by those. The same for voices without any enabled slot, which run
// as lanes only all four together (from the first sample on: they have no ramps to prime).
TEST_F (FourVoiceCalls, RunAsLanesOnlyWhileTheirRoutingsAgree)
{
    FlushDenormals ftz;
    ModulationSlot shared[16], other[16], none[16], disabled[16];
    shared[0] = { true, modSourceLfo1, modDestCutoff1, 0.5f };
    shared[1] = { true, modSourceEnv1 + 1, modDestPan1, 0.4f };
    shared[2] = { true, modSourceLfo1 + 1, modDestFine1, -0.3f };
    shared[3] = { true, modSourceEnv1 + 2, modDestVolume, -0.5f };
    shared[4] = { true, modSourceEnv1, modDestLevel1 + 1, 0.6f };
    std::copy (shared, shared + 16, other);
    other[1].destination = modDestPan1 + 1; // the same slot aimed elsewhere: new lists, no fade-in
    std::copy (shared, shared + 16, disabled);
    for (auto& slot : disabled)
        slot.enabled = false; // sources, destinations and amounts left set
    start (shared);
    struct Call
    {
        int voice;                   // the voice taking new slots before the call (-1: none, 4: all four)
        const ModulationSlot* takes; // which slots it takes
        bool lanesExpected;
        int length = samples;
    };
    // (a voice taking new lists leaves its first sample to itself, and the four run as lanes from the second; slots
    // enabled again fade in, which the lanes leave to the voices)
    const Call calls[] { { -1, shared, true },  { 2, other, false },  { 2, shared, true },   { -1, shared, true }, { 2, other, false },
                         { 0, other, false },   { 2, shared, false }, { 0, shared, true },   { 3, other, false },  { 3, shared, true },
                         { 1, shared, true },   { 4, other, true },   { -1, shared, true },  { 4, shared, true },
                         { 4, none, true, 1 },  { -1, none, true },   { 2, shared, false },  { 2, none, true },    { 3, other, false },
                         { 3, none, true },     { 0, disabled, true }, { 1, other, false },  { 3, other, false },  { 4, disabled, true },
                         { 4, shared, false },  { 1, none, false } };
    for (size_t c = 0; c < std::size (calls); ++c)
    {
        for (int l = 0; l < 4; ++l)
            if (calls[c].voice == l || calls[c].voice == 4)
                taken[l] = calls[c].takes;
        EXPECT_EQ (call (~0u, calls[c].length), calls[c].lanesExpected) << "call " << c;
    }
}

// From call to call the same routing's sources may hold through a call (a controller with no input) or move
// within it: the lanes follow whichever it is in every call, for slots and for the slots scaling them, each
// changing while the other stays.
TEST_F (FourVoiceCalls, FollowWhichSourcesHoldFromCallToCall)
{
    FlushDenormals ftz;
    ModulationSlot slots[16];
    slots[0] = { true, modSourceEnv1 + 1, modDestPan1, 0.4f };
    slots[1] = { true, modSourceModWheel, modDestPan1 + 1, 0.5f };
    slots[2] = { true, modSourceAftertouch, modDestSlotAmount1, -0.6f }; // scales slot 0
    slots[3] = { true, modSourceLfo1, modDestCutoff1, 0.3f };
    start (slots);
    const unsigned wheel = 1u << (modSourceModWheel - modSourcePitchBend), touch = 1u << (modSourceAftertouch - modSourcePitchBend);
    for (const unsigned bound : { wheel | touch, touch, wheel | touch, wheel, wheel | touch, 0u, wheel, 0u, touch })
        EXPECT_TRUE (call (bound)) << "inputs bound: " << bound;
}

// A controller at rest through a call, where the voices are told so, is taken once for the call; in the next call the
// same controller moving is followed sample by sample again, whichever slot reads it (a destination, a per-sample
// output, another slot's amount), and whichever of two controllers rests while the other moves.
TEST_F (FourVoiceCalls, TakeAControllerAtRestOnceAndFollowItAgainWhenItMoves)
{
    FlushDenormals ftz;
    ModulationSlot slots[16];
    slots[0] = { true, modSourceLfo1, modDestCutoff1, 0.3f };
    slots[1] = { true, modSourceModWheel, modDestSlotAmount1, 0.5f }; // scales slot 0
    slots[2] = { true, modSourceAftertouch, modDestPan1 + 1, -0.6f };
    slots[3] = { true, modSourceModWheel, modDestResonance1, 0.4f };
    slots[4] = { true, modSourceAftertouch, modDestLevel1 + 1, 0.7f };
    slots[5] = { true, modSourcePitchBend, modDestPitch1, 0.2f }; // per block: its ticks read every sample anyway
    start (slots);
    const unsigned bend = 1u, wheel = 1u << (modSourceModWheel - modSourcePitchBend), touch = 1u << (modSourceAftertouch - modSourcePitchBend);
    const unsigned all = bend | wheel | touch;
    struct Call
    {
        unsigned bound, resting;
    };
    const Call calls[] { { all, all }, { all, 0u },    { all, all },   { all, wheel }, { all, touch }, { all, wheel },
                         { all, 0u },  { all, all },   { touch, all }, { all, touch }, { wheel, wheel }, { all, 0u } };
    for (size_t c = 0; c < std::size (calls); ++c)
        EXPECT_TRUE (call (calls[c].bound, samples, calls[c].resting)) << "call " << c;
}
