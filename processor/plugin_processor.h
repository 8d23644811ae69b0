#pragma once

#include "processor/direct_events.h"
#include "processor/display_feed.h"
#include "processor/engine_voices.h"
#include "processor/midi_router.h"
#include "processor/output_stage.h"
#include "processor/parameter_pointers.h"
#include "processor/switch_fade.h"
#include "processor/update_check.h"
#include "presets/preset_host.h"
#include "presets/preset_manager.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

namespace kest
{
// The engine is held through a pointer, so that the editor and the plug-in formats, which include this header,
// do not compile the engine's records and vector code; the processor's own files include engine_state.h.
struct EngineState;

class KestV2AudioProcessor : public juce::AudioProcessor,
                             public juce::AsyncUpdater,
                             public DirectEventCapabilities,
                             private PresetHost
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

    juce::AudioProcessorEditor* createEditor() override; // defined by the editor (editor/plugin_editor.cpp)
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Host state: the state document in the framework's binary XML wrapper (plugin_state.cpp).
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // setStateInformation for callers that must know the outcome (the render tool): true when the state was
    // applied, false when it was refused and everything stayed as it was.
    bool restoreState (const void* data, int sizeInBytes);

    // The largest host state the restore takes: the wrapper's header, the document at its size cap, the zero byte.
    static size_t largestStateBytes() noexcept;

    // The one road by which a state replaces the parameters (host restore, preset load): upgrades the tree,
    // makes it the parameter tree's state and then raises the restore request for the audio thread. When
    // `appliedCopy` is given it receives the state as applied.
    void applyStateTree (juce::ValueTree tree, juce::ValueTree* appliedCopy = nullptr);

    // The state upgrade over this processor's defaults and parameter ranges.
    void migrateLegacyState (juce::ValueTree& tree) const;
    void rebuildParameterNodes (juce::ValueTree& tree) const;

    // Audio thread, at the start of every block: true once after each applied state. The block then clears the
    // applied-settings flags, so the new state's oscillators, envelopes, filters and global LFOs are applied (the
    // tracker lanes stop through the tracker's own stop request, raised by the same restore).
    bool consumeStateRestoreRequest() noexcept
    {
        return settingsReapplyRequested.load (std::memory_order_relaxed)
            && settingsReapplyRequested.exchange (false, std::memory_order_acquire);
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void handleAsyncUpdate() override;

    bool supportsDirectEvent (std::uint16_t spaceId, std::uint16_t type) override;
    void handleDirectEvent (const DirectEventHeader& event, int sampleOffset) override;

    // Read by the message thread (wavetable builds) while a host thread may re-prepare.
    double getPreparedSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    // Everything the editor may read (lock-free; values of this or the previous block). The editor takes this
    // and the parameter tree, nothing else of the processor.
    DisplayFeed& displayFeed() noexcept { return feed; }
    const DisplayFeed& displayFeed() const noexcept { return feed; }

    // Whether the tracker cell (step 0 ... 15, lane 0 ... 3) would sound with the keys held now, from the cell's
    // parameters, the WRAP switch and the held keys; false out of range. Any thread, lock-free.
    bool trackerCellCanPlay (int step, int lane) const noexcept;

    // Every parameter at its default, in the parameter tree's order (the state upgrade's reference).
    const juce::ValueTree& defaultParameterState() const noexcept { return defaultState; }

    // Asks the next block to stop the tracker lanes, push every setting into the voices again and reconfigure
    // the global LFOs; raised by applyStateTree once the new state is in place (any thread).
    void requestSettingsReapply() noexcept { settingsReapplyRequested.store (true, std::memory_order_release); }

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    // The process's one update check: an editor asks it and shows the answer; the last processor to go cancels
    // a request still under way and waits for its thread.
    juce::SharedResourcePointer<UpdateCheckService> updateCheck;
    KestPresetManager presetManager { static_cast<PresetHost&> (*this) };

private:
    // Tests, benchmarks and tools look into the engine through processor/engine_probe.h; the editor never does.
    friend struct EngineProbe;

    juce::ValueTree defaultState;

    // The audio thread's pointers to the parameters it reads, bound from the layout table.
    ParameterPointers parameterPointers;

    // Display data the editor reads without locks, through the feed.
    std::atomic<bool> editorAttached { false };
    OutputMonitorData outputMonitor;

    // Audio thread only: event handling and its tables, direct events queued for the next block, output stage.
    MidiRouter midiRouter;
    juce::MidiBuffer pendingClapMidi;
    OutputStage outputStage;
    SwitchFade switchFade;
    bool lastPieceAudible = false; // the last piece was not known to be silent
    // A new state is on its way into the parameters: what sounds now fades out first.
    std::atomic<bool> stateSwitchRequested { false };

    // What the preset manager may ask of the processor (plugin_state.cpp).
    juce::ValueTree readParameterState() override;
    juce::ValueTree readDefaultParameterState() override { return defaultState.createCopy(); }
    void addParameterListener (juce::AudioProcessorListener& listener) override;
    void removeParameterListener (juce::AudioProcessorListener& listener) override;
    juce::ValueTree applyPresetState (const juce::ValueTree& tree) override;

    const juce::NormalisableRange<float>* parameterRange (const juce::String& id) const;

    // One piece of a block, effects included; true when every sample it leaves is known to be a zero.
    // `holdingOldSound`: a switch fade runs, and the piece plays on with the settings the voices and effects already
    // hold, keeping note events back for the new settings.
    bool renderPiece (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, int offset, bool lastPiece,
                      bool holdingOldSound = false);
    // renderPiece, through a switch fade when a new state arrives while something sounds (switch_fade.cpp).
    bool processPiece (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, int offset, bool lastPiece);
    // The voices over one stretch of a piece between two events, into left and right from `start` on.
    void renderStretch (float* left, float* right, int start, int numSamples) noexcept;
    void pushChangedSettings() noexcept;
    void applySettingsToVoices (bool envelopesChanged, bool ampChanged, bool filtersChanged) noexcept;
    void refreshVoiceOscillators() noexcept;
    // An offline render builds its tables itself at the next block start (renderPiece, block_processing.cpp), so
    // asks for none.
    void requestWavetableRebuild() noexcept
    {
        if (! isNonRealtime())
            triggerAsyncUpdate();
    }
    void publishDisplayData() noexcept;
    double currentTempo (bool& hostHasPosition, double& hostBeatPosition) const noexcept;

    std::unique_ptr<EngineState> engine;
    DisplayFeed feed { *this, *engine, outputMonitor, presetManager, editorAttached };
    // The voices as the router and the tracker drive them.
    EngineVoices engineVoices { *engine, midiRouter };
    // The one request by which an applied state reaches the audio thread: raised after the new state is in
    // place, taken at the start of the next block.
    std::atomic<bool> settingsReapplyRequested { false };
    std::atomic<double> sampleRate { 44100.0 };
    int maximumBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestV2AudioProcessor)
};
} // namespace kest
