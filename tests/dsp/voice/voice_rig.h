#pragma once

#include "dsp/voice/voice_render.h"

#include <cmath>
#include <memory>
#include <vector>

// A prepared group of four voices with a bank of pure sine tables and the processor's per-note calls, for
// tests that render notes and look at what comes out.
namespace kest::test
{
struct VoiceRig
{
    double sampleRate = 48000.0;
    std::unique_ptr<WavetableBank> bank = std::make_unique<WavetableBank>();
    std::vector<Voice> voices = std::vector<Voice> (4);
    OscillatorSettings oscillators[4];
    EnvelopeSettings envelopes[4];
    AmpEnvelopeSettings amp;
    FilterSettings filters[2];
    LfoSettings lfos[4];
    ModulationSlot slots[16];
    float fm[4] {};
    // The processor's stand-ins for lanes without a sounding voice.
    std::vector<Voice> standIns = std::vector<Voice> (voicesPerGroup - 1);
    VoiceRenderOptions options;

    explicit VoiceRig (double fs = 48000.0) : sampleRate (fs)
    {
        makeDefaultEnvelopeSettings (envelopes);
        fillSine();
        for (auto& v : voices)
            prepareVoice (v, fs);
        for (auto& v : standIns)
            prepareVoice (v, fs);
        options.standIns = standIns.data();
        oscillators[0].enabled = true;
        oscillators[0].level = 1.0f;
    }

    // Every mip level a sine, so the rendered pitch is exact and easy to measure.
    void fillSine()
    {
        for (auto& table : bank->wavetables)
        {
            table.sampleRate = sampleRate;
            for (auto& level : table.tables)
                for (int k = 0; k < wavetableSize; ++k)
                    level[(size_t) k] = (float) std::sin (2.0 * 3.14159265358979323846 * k / wavetableSize);
            setWavetableGuards (table);
        }
    }

    void start (int lane, int note, float velocity = 1.0f, bool legato = false, std::uint32_t seed = 1234)
    {
        Voice& v = voices[(size_t) lane];
        configureLfos (v, lfos, 120.0);
        startNote (v, note, velocity, oscillators, *bank, fm, envelopes, amp, filters, legato, seed, slots);
        updateModulationRouting (v, slots);
    }

    Voice* group[4] { &voices[0], &voices[1], &voices[2], &voices[3] };

    // Renders `samples` in blocks of `block`, the per-block routing update included, as the processor does.
    void render (std::vector<float>& left, std::vector<float>& right, int samples, int block = 64)
    {
        render (left, right, samples, block, [] (int) {});
    }

    // The same with `beforeBlock (firstSample)` called ahead of every block, for note events between blocks.
    template <class BeforeBlock>
    void render (std::vector<float>& left, std::vector<float>& right, int samples, int block, BeforeBlock&& beforeBlock)
    {
        left.assign ((size_t) samples, 0.0f);
        right.assign ((size_t) samples, 0.0f);
        for (int done = 0; done < samples; done += block)
        {
            const int n = std::min (block, samples - done);
            beforeBlock (done);
            for (auto& v : voices)
                if (v.active)
                    updateModulationRouting (v, slots);
            renderVoices (group, *bank, left.data() + done, right.data() + done, n, options);
        }
    }

    std::vector<float> renderLeft (int samples, int block = 64)
    {
        std::vector<float> l, r;
        render (l, r, samples, block);
        return l;
    }
};

} // namespace kest::test
