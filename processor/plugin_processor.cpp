/*
 * Builds the processor's parameter tree from the layout, binds the audio thread's pointers into it
 * and creates the engine record. Once a sample rate and block size are known, prepareToPlay sizes
 * every per-block buffer and reads the current parameters into the engine's snapshot. The
 * constructor must bind the pointers before anything reads them. prepareToPlay copies the snapshot
 * into the "last applied" copies and marks them applied, so the first block starts from settings
 * that are already in place. Wavetable rebuilds run on the message thread through the async
 * update, and direct events are queued for the next block.
 */
#include "plugin_processor.h"

#include "dsp/fast_math.h"
#include "processor/engine_state.h"

#include <cmath>
#include "processor/parameter_layout.h"

namespace kest
{
KestV2AudioProcessor::KestV2AudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("KEST_STATE"), createParameterLayout()),
      engine (std::make_unique<EngineState>())
{
    // This must come first, because the router parameters and readLfoSettings below dereference
    // these pointers. The returned count is ignored.
    bindParameterPointers (parameterPointers,
                           [this] (const juce::String& id) { return parameters.getRawParameterValue (id); });
    // All voices share the engine's one counter through this pointer.
    for (auto& voice : engine->voices)
        voice.noteRandomCounter = &engine->noteRandomCounter;
    // The router receives copies of four bound pointers, so binding has to precede this.
    midiRouter.parameters = { parameterPointers.voiceMode, parameterPointers.voiceLegato, parameterPointers.voiceGlide,
                              parameterPointers.pitchBendRange };

    // The editor shows LFO rates before the first block: synced ones at the standalone tempo.
    LfoSettings lfos[lfoCount];
    readLfoSettings (parameterPointers, lfos);
    setInitialGlobalLfoRates (engine->globalLfos, lfos, parameterPointers.standaloneTempo->load());

    // Taken right after construction, while every parameter still holds its default and before any
    // host restore.
    defaultState = parameters.copyState();
}

KestV2AudioProcessor::~KestV2AudioProcessor()
{
    // No table build may start on the message thread while the banks go away.
    cancelPendingUpdate();
}

bool KestV2AudioProcessor::trackerCellCanPlay (int step, int lane) const noexcept
{
    // Checked before indexing trackerCell, which holds 16 × 4 cells.
    if (step < 0 || step >= trackerStepCount || lane < 0 || lane >= trackerLaneCount)
        return false;
    // A null pointer reads as 0, so an unbound cell field takes that value.
    const auto load = [] (RawParameter p) { return p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f; };
    const auto& c = parameterPointers.trackerCell[step][lane];
    const auto cell = trackerCellFromRaw (load (c.state), load (c.index), load (c.octave), load (c.velocity), load (c.arp));
    // The switch counts as on at 0.5 or above.
    return kest::trackerCellCanPlay (engine->tracker, cell, load (parameterPointers.trackerWrap) >= 0.5f);
}

bool KestV2AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void KestV2AudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    (void) exp2Table();
    // A rate of zero or below falls back to 44100 Hz.
    const double fs = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    sampleRate.store (fs, std::memory_order_relaxed);
    // The size is at least 1, so none of the buffers below is ever empty.
    maximumBlockSize = juce::jmax (1, samplesPerBlock);
    auto& e = *engine;
    e.sampleRate = fs;
    e.maxBlockSize = maximumBlockSize;

    resetTrackerTiming (e.tracker);
    e.tracker.trackerDisplayStep.exchange (-1);
    stopAllTrackerLanes (e.tracker, engineVoices.trackerOps());

    prepareVoices (e.voices, numVoices, fs, maximumBlockSize);
    e.noteRandomCounter = noteRandomCounterStart;
    prepareVoices (e.standInVoices, voicesPerGroup - 1, fs, maximumBlockSize);

    // Every per-block buffer is sized and zeroed to the maximum block size here, so a block up to
    // that size needs no resizing.
    const auto size = (size_t) maximumBlockSize;
    for (auto* v : { &e.bendRatioBuffer, &e.bendBuffer, &e.modWheelBuffer, &e.pressureBuffer })
        v->assign (size, 0.0f);
    for (int c = 0; c < 16; ++c)
        for (auto* v : { &e.channelRatioBuffers[c], &e.channelBendBuffers[c], &e.channelPressureBuffers[c], &e.channelBrightnessBuffers[c] })
            v->assign (size, 0.0f);
    for (int v = 0; v < numVoices; ++v)
        for (auto* b : { &e.voiceRatioBuffers[v], &e.voiceBendBuffers[v], &e.voicePressureBuffers[v], &e.voiceBrightnessBuffers[v] })
            b->assign (size, 0.0f);

    // Room for the direct events of a block, so queueing them never allocates on the audio thread.
    pendingClapMidi.ensureSize (static_cast<size_t> (maximumBlockSize) * 32);
    midiRouter.prepare();
    // A one-pole coefficient with a 3 ms time constant. At 48000 Hz: 1 − exp(−1 / 144) ≈ 0.00692.
    e.controllerSmoothing = (float) (1.0 - std::exp (-1.0 / (0.003 * fs)));

    prepareEffectsEngine (e.effects, fs, maximumBlockSize);
    prepareOutputStage (outputStage, outputMonitor, fs);
    prepareSwitchFade (switchFade, fs);
    lastPieceAudible = false;

    // The snapshot is read from the live parameters, then copied into the last* copies below with
    // the applied flags set.
    auto& s = e.snapshot;
    readOscillatorSettings (parameterPointers, s.oscillators);
    readEnvelopeSettings (parameterPointers, s.envelopes);
    for (int k = 0; k < numVoiceEnvelopes; ++k)
        refreshCurveTables (e.envelopeCurves[k], s.envelopes[k]);
    s.amp = readAmpEnvelopeSettings (parameterPointers);
    readFilterSettings (parameterPointers, s.filters);

    // Built here, synchronously, so tables exist before the first block.
    buildCurrentWavetableBank (e.wavetables, s.oscillators, fs);

    std::copy (std::begin (s.oscillators), std::end (s.oscillators), e.lastOscillators);
    std::copy (std::begin (s.envelopes), std::end (s.envelopes), e.lastEnvelopes);
    e.lastAmp = s.amp;
    std::copy (std::begin (s.filters), std::end (s.filters), e.lastFilters);
    e.oscillatorsApplied = true;

    readLfoSettings (parameterPointers, s.lfos);
    bool hasPosition = false;
    double position = 0.0;
    // Only the tempo is used here; the position outputs are discarded.
    prepareGlobalLfos (e.globalLfos, fs, maximumBlockSize, s.lfos, currentTempo (hasPosition, position));
    e.envelopesApplied = true;
}

void KestV2AudioProcessor::releaseResources()
{
    // Stops the tracker lanes and clears the display step, as prepareToPlay does.
    stopAllTrackerLanes (engine->tracker, engineVoices.trackerOps());
    engine->tracker.trackerDisplayStep.exchange (-1);
}

void KestV2AudioProcessor::handleAsyncUpdate()
{
    // Reads the oscillator settings live and builds with the prepared rate, which is read
    // atomically because a host thread may re-prepare meanwhile.
    OscillatorSettings live[4];
    readOscillatorSettings (parameterPointers, live);
    buildIdleWavetableBank (engine->wavetables, live, sampleRate.load (std::memory_order_relaxed));
}

bool KestV2AudioProcessor::supportsDirectEvent (std::uint16_t spaceId, std::uint16_t type)
{
    return supportsDirectNoteEvent (spaceId, type);
}

void KestV2AudioProcessor::handleDirectEvent (const DirectEventHeader& event, int sampleOffset)
{
    // Queued into pendingClapMidi, whose room prepareToPlay reserves at 32 events per sample of
    // the maximum block size.
    queueDirectEvent (pendingClapMidi, event, sampleOffset);
}
} // namespace kest

// The JUCE entry point: each call creates a new processor, which the plug-in wrapper owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kest::KestV2AudioProcessor();
}
