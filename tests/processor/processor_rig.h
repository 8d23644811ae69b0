/*
 * Construction already prepares the processor, so set, setSlots and the render calls can follow at
 * once; a later prepare resets the rate and block size that block() and seconds() use. The
 * rendered samples collect in left and right across every block, blocks and seconds call and are
 * never cleared, so a test reads one continuous signal. activeVoices looks through EngineProbe at
 * the engine's voices without processing anything.
 */
#pragma once

#include "processor/engine_probe.h"
#include "processor/plugin_processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <vector>

// Drives a processor the way a host does: prepare, set parameters, hand it blocks with MIDI, keep the output.
namespace kest::test
{
struct ProcessorRig
{
    KestV2AudioProcessor processor;
    double sampleRate;
    int blockSize;
    std::vector<float> left, right;

    ProcessorRig (double fs = 48000.0, int block = 512) : sampleRate (fs), blockSize (block) { prepare (fs, block); }

    void prepare (double fs, int block)
    {
        sampleRate = fs;
        blockSize = block;
        // Zero inputs and two outputs are declared before prepareToPlay so the processor's channel
        // counts match the two-channel buffers that block() hands it.
        processor.setPlayConfigDetails (0, 2, fs, block);
        processor.prepareToPlay (fs, block);
    }

    void set (const juce::String& id, float plainValue)
    {
        // The cast to RangedAudioParameter gives access to convertTo0to1, which maps a plain value
        // such as a choice index into the normalized 0–1 value that setValueNotifyingHost takes;
        // the jassert catches an unknown id in debug builds.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Modulation slots 1, 2, ... as the editor sets them: source and destination by choice index (destination 0
    // is "none"), each slot enabled.
    struct SlotChoice
    {
        int source, destination;
        float amount;
    };

    void setSlots (std::initializer_list<SlotChoice> slots)
    {
        // Numbering starts at 1 and follows list order, so the first SlotChoice writes mod1_
        // parameters and the second writes mod2_ parameters.
        int number = 1;
        for (const auto& slot : slots)
        {
            const juce::String prefix ("mod" + juce::String (number++) + "_");
            set (prefix + "enabled", 1.0f);
            set (prefix + "source", (float) slot.source);
            set (prefix + "destination", (float) slot.destination);
            set (prefix + "amount", slot.amount);
        }
    }

    // One block; its output is appended to left/right.
    void block (juce::MidiBuffer midi, int numSamples = -1)
    {
        // A negative count means one full block, so block(midi) renders blockSize samples and
        // block(midi, 100) renders 100.
        const int n = numSamples < 0 ? blockSize : numSamples;
        juce::AudioBuffer<float> buffer (2, n);
        processor.processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }

    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block ({});
    }

    // Rounds up to whole blocks: 1.0 s at 48000 Hz with 512-sample blocks is 93.75, so 94 blocks,
    // or 48128 samples, are rendered.
    void seconds (double duration) { blocks ((int) std::ceil (duration * sampleRate / blockSize)); }

    static juce::MidiBuffer noteOn (int note, int sample = 0, juce::uint8 velocity = 100, int channel = 1)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), sample);
        return midi;
    }

    static juce::MidiBuffer noteOff (int note, int sample = 0, int channel = 1)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOff (channel, note), sample);
        return midi;
    }

    int activeVoices() const
    {
        int n = 0;
        for (const auto& v : EngineProbe::engine (processor).voices)
            n += v.active ? 1 : 0;
        return n;
    }
};
} // namespace kest::test
