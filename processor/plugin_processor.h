#pragma once

#include "processor/direct_events.h"
#include "processor/midi_router.h"
#include "processor/output_stage.h"
#include "processor/parameter_pointers.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

namespace kest
{
class KestV2AudioProcessor : public juce::AudioProcessor,
                             public juce::AsyncUpdater,
                             public DirectEventCapabilities
{
public:
    KestV2AudioProcessor();
    ~KestV2AudioProcessor() override;

    const juce::String getName() const override { return "Kest V2"; }
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return true; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void handleAsyncUpdate() override;

    bool supportsDirectEvent (std::uint16_t spaceId, std::uint16_t type) override;
    void handleDirectEvent (const DirectEventHeader& event, int sampleOffset) override;

    // Read by the message thread (wavetable builds) while a host thread may re-prepare.
    double getPreparedSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    juce::ValueTree defaultState;

    ParameterPointers paramValues;
    TrackerCellPointers trackerCellParams {};
    int numCachedParameterPointers = 0;

    // Display data the editor reads without locks.
    std::atomic<bool> editorAttached { false };
    OutputMonitorData outputMonitor;

    // Audio thread only: event handling and its tables, direct events queued for the next block, output stage.
    MidiRouter midiRouter;
    juce::MidiBuffer pendingClapMidi;
    OutputStage outputStage;

private:
    std::atomic<double> sampleRate { 44100.0 };
    int maximumBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestV2AudioProcessor)
};
} // namespace kest
