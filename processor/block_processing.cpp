#include "processor/plugin_processor.h"

#include "dsp/fast_math.h"
#include "processor/engine_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest
{
namespace
{
inline float raw (RawParameter p) noexcept { return p->load (std::memory_order_relaxed); }

bool anyVoiceActive (const EngineState& e) noexcept
{
    for (const auto& voice : e.voices)
        if (voice.active)
            return true;
    return false;
}

// The one-pole step leaves a value unchanged once it has reached its rest (the step rounds to nothing), and
// then every later step does too: the value is final as soon as one step keeps every bit.
inline bool settled (float value, float target, float k) noexcept
{
    const float next = value + (target - value) * k;
    return std::memcmp (&next, &value, sizeof (float)) == 0;
}

// n steps of the one-pole smoothing, stopping early at the rest.
inline float smoothOver (float value, float target, float k, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float next = value + (target - value) * k;
        if (std::memcmp (&next, &value, sizeof (float)) == 0)
            break;
        value = next;
    }
    return value;
}

// What the controller step hands to the lane packing.
struct ControllerInputs
{
    bool zonesActive = false;
    // The bend at rest at no bend: every voice's pitch ratio is exactly 1 through the range, which the oscillators
    // take without reading a buffer.
    bool unityBendRatio = false;
    // The controller inputs that hold one value through the call (bit k for input k), which the voices' matrices
    // then read once; none where any buffer moves.
    std::uint8_t heldInputs = 0;
};

// The controllers smoothed over the range into the voices' input buffers: pitch bend (and its ratio), mod wheel,
// pressure, and with MPE zones or note ids the channels' and voices' expressions.
ControllerInputs smoothControllerInputs (EngineState& e, MidiRouter& router, int n) noexcept
{
    ControllerInputs inputs;
    inputs.zonesActive = router.zonesActive();
    const float range = router.pitchBendRange();
    const bool zonesActive = inputs.zonesActive;
    bool anyNoteIdVoice = false;
    for (const auto& voice : e.voices)
        anyNoteIdVoice |= voice.active && voice.noteIdBound;

    const float k = e.controllerSmoothing;
    const bool anySounding = anyVoiceActive (e);
    bool perSample = true;
    if (e.idleShortcuts && ! anySounding)
    {
        // Nothing sounds, so nothing reads the buffers: only the smoothed values move on.
        for (int z = 0; z < 2; ++z)
            e.zoneBendValue[z] = smoothOver (e.zoneBendValue[z], router.zoneBendTarget[z], k, n);
        e.pitchBendValue = smoothOver (e.pitchBendValue, router.pitchBendTarget, k, n);
        e.modWheelValue = smoothOver (e.modWheelValue, router.modWheelTarget, k, n);
        e.channelPressureValue = smoothOver (e.channelPressureValue, router.channelPressureTarget, k, n);
        if (zonesActive)
            for (auto& record : router.channelExpression)
            {
                record.bend = smoothOver (record.bend, record.bendTarget, k, n);
                record.pressure = smoothOver (record.pressure, record.pressureTarget, k, n);
                record.brightness = smoothOver (record.brightness, record.brightnessTarget, k, n);
                record.tuning = smoothOver (record.tuning, record.tuningTarget, k, n);
            }
        perSample = false;
    }
    else if (e.idleShortcuts && ! zonesActive && ! anyNoteIdVoice && settled (e.zoneBendValue[0], router.zoneBendTarget[0], k)
             && settled (e.zoneBendValue[1], router.zoneBendTarget[1], k) && settled (e.pitchBendValue, router.pitchBendTarget, k)
             && settled (e.modWheelValue, router.modWheelTarget, k)
             && settled (e.channelPressureValue, router.channelPressureTarget, k))
    {
        // Every controller has come to rest: each sample would write the same values.
        std::fill_n (e.bendBuffer.data(), n, e.pitchBendValue);
        std::fill_n (e.modWheelBuffer.data(), n, e.modWheelValue);
        std::fill_n (e.pressureBuffer.data(), n, e.channelPressureValue);
        const float bendRatio = fastExp2 (range * e.pitchBendValue / 12.0f);
        std::fill_n (e.bendRatioBuffer.data(), n, bendRatio);
        inputs.unityBendRatio = bendRatio == 1.0f;
        inputs.heldInputs = (std::uint8_t) (1u << 0 | 1u << 1 | 1u << 2); // bend, mod wheel, pressure (the others have no buffer here)
        perSample = false;
    }

    for (int i = 0; perSample && i < n; ++i)
    {
        for (int z = 0; z < 2; ++z)
            e.zoneBendValue[z] += (router.zoneBendTarget[z] - e.zoneBendValue[z]) * k;
        e.pitchBendValue += (router.pitchBendTarget - e.pitchBendValue) * k;
        e.modWheelValue += (router.modWheelTarget - e.modWheelValue) * k;
        e.channelPressureValue += (router.channelPressureTarget - e.channelPressureValue) * k;
        e.bendBuffer[(size_t) i] = e.pitchBendValue;
        e.modWheelBuffer[(size_t) i] = e.modWheelValue;
        e.pressureBuffer[(size_t) i] = e.channelPressureValue;
        e.bendRatioBuffer[(size_t) i] = fastExp2 (range * e.pitchBendValue / 12.0f);

        if (zonesActive)
        {
            for (int c = 0; c < 16; ++c)
            {
                auto& record = router.channelExpression[c];
                smoothExpression (record, k);
                e.channelBendBuffers[c][(size_t) i] = record.bend;
                e.channelPressureBuffers[c][(size_t) i] = record.pressure;
                e.channelBrightnessBuffers[c][(size_t) i] = record.brightness;
                const int zone = router.memberZoneOf (c + 1);
                const float semitones = zone >= 0 ? router.masterPitchBendRange (zone) * e.zoneBendValue[zone]
                                                        + router.perNotePitchBendRange (zone) * record.bend
                                                  : range * record.bend;
                e.channelRatioBuffers[c][(size_t) i] = fastExp2 (semitones / 12.0f);
            }
        }

        if (anyNoteIdVoice)
        {
            for (int v = 0; v < numVoices; ++v)
            {
                const auto& voice = e.voices[v];
                if (! (voice.active && voice.noteIdBound))
                    continue;
                auto& record = router.voiceExpression[v];
                smoothExpression (record, k);
                e.voiceBendBuffers[v][(size_t) i] = record.bend;
                e.voicePressureBuffers[v][(size_t) i] = record.pressure;
                e.voiceBrightnessBuffers[v][(size_t) i] = record.brightness;
                const float semitones = record.tuningActive ? record.tuning : range * record.bend;
                e.voiceRatioBuffers[v][(size_t) i] = fastExp2 (semitones / 12.0f);
            }
        }
    }

    return inputs;
}

// The sounding voices wired to the block's inputs and packed into the two groups' lanes; returns how many sound.
int packVoiceLanes (EngineState& e, const MidiRouter& router, const ControllerInputs& inputs, int start,
                    Voice* (&lanes)[2][voicesPerGroup]) noexcept
{
    auto& s = e.snapshot;
    // Sounding voices are packed into as few groups as they fill, in voice order (a group of four costs
    // about the same whatever number of its lanes sound). Each voice renders the same whatever its lane, and
    // the groups add their lanes into the mix one after another, so the sum keeps the voice order and the
    // packing changes no bit of the output.
    static_assert (numVoices % voicesPerGroup == 0, "whole groups: the idle voices fill the last one");
    Voice* sounding[numVoices];
    Voice* idle[numVoices];
    int soundingCount = 0, idleCount = 0;
    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = e.voices[v];
        if (! voice.active)
        {
            idle[idleCount++] = &voice;
            continue;
        }
        sounding[soundingCount++] = &voice;

        applyCrossFm (voice, s.crossFm);
        for (int j = 0; j < lfoCount; ++j)
            voice.globalLfoInputs[j] = e.globalLfos.buffers[j].data() + start;
        voice.controllerInputs[0] = e.bendBuffer.data();
        voice.controllerInputs[1] = e.modWheelBuffer.data();
        voice.controllerInputs[2] = e.pressureBuffer.data();
        voice.controllerInputsHeld = inputs.heldInputs;

        const int channel = std::clamp ((int) voice.midiChannel, 1, 16);
        if (voice.noteIdBound)
        {
            voice.pitchRatioInput = e.voiceRatioBuffers[v].data();
            voice.controllerInputs[3] = e.voiceBendBuffers[v].data();
            voice.controllerInputs[4] = e.voicePressureBuffers[v].data();
            voice.controllerInputs[5] = e.voiceBrightnessBuffers[v].data();
        }
        else if (inputs.zonesActive && router.memberZoneOf (channel) >= 0)
        {
            voice.pitchRatioInput = e.channelRatioBuffers[channel - 1].data();
            voice.controllerInputs[3] = e.channelBendBuffers[channel - 1].data();
            voice.controllerInputs[4] = e.channelPressureBuffers[channel - 1].data();
            voice.controllerInputs[5] = e.channelBrightnessBuffers[channel - 1].data();
        }
        else
        {
            voice.pitchRatioInput = inputs.unityBendRatio ? nullptr : e.bendRatioBuffer.data();
            voice.controllerInputs[3] = voice.controllerInputs[4] = voice.controllerInputs[5] = nullptr;
        }
    }
    // Lanes past the sounding voices hold idle ones (eight voices leave enough of them).
    static_assert (numVoices == 2 * voicesPerGroup, "at most two groups");
    int nextIdle = 0;
    for (int g = 0; g < 2; ++g)
        for (int l = 0; l < voicesPerGroup; ++l)
        {
            const int i = g * voicesPerGroup + l;
            lanes[g][l] = i < soundingCount ? sounding[i] : idle[nextIdle++];
        }
    return soundingCount;
}

// The groups that hold sounding voices, added into the channels.
void renderVoiceGroups (EngineState& e, Voice* const (&lanes)[2][voicesPerGroup], int soundingCount, float* left,
                        float* right, int start, int n) noexcept
{
    const auto& bank = e.wavetables.current();
    VoiceRenderOptions options;
    options.standIns = e.standInVoices;
    if (soundingCount > voicesPerGroup)
        renderVoicePair (lanes[0], lanes[1], bank, left + start, right + start, n, options, options);
    else if (soundingCount > 0)
        renderVoices (lanes[0], bank, left + start, right + start, n, options);
}

// The random LFOs' seeds the display shows: the newest held voice's.
void publishLfoDisplaySeeds (EngineState& e) noexcept
{
    const int newestHeld = newestVoiceIndex (e.voices, numVoices, true);
    if (newestHeld >= 0)
        for (int l = 0; l < lfoCount; ++l)
        {
            const auto& settings = e.globalLfos.settings[l];
            if (settings.waveform == lfoRandom && ! runsGlobally (settings))
                e.globalLfos.displaySeeds[l].store (e.voices[newestHeld].lfos[l].randomSeed, std::memory_order_relaxed);
        }
}
} // namespace

double KestV2AudioProcessor::currentTempo (bool& hostHasPosition, double& hostBeatPosition) const noexcept
{
    hostHasPosition = false;
    bool hostHasTempo = false;
    double hostTempo = 0.0;
    if (auto* host = getPlayHead())
    {
        if (const auto position = host->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                hostHasTempo = true;
                hostTempo = *bpm;
            }
            if (const auto ppq = position->getPpqPosition())
            {
                hostHasPosition = usableBeatPosition (*ppq);
                hostBeatPosition = *ppq;
            }
        }
    }
    return chooseTempo (hostHasTempo, hostTempo, parameterPointers.standaloneTempo);
}

void KestV2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    auto& e = *engine;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    e.blockCounter += 1;
    e.measureThisBlock = (e.blockCounter & 7u) == 0;
    BlockTiming timing;
    if (e.measureThisBlock)
    {
        timing.blockStart = monotonicNanoseconds();
        e.renderMilliseconds = 0.0;
        e.effectsNanoseconds = 0;
    }

    buffer.clear();
    if (numChannels == 0 || numSamples < 0 || e.maxBlockSize <= 0)
        return;

    if (! pendingClapMidi.isEmpty())
    {
        // A block without samples still takes every queued event, so a note-off there is not lost.
        midi.addEvents (pendingClapMidi, 0, numSamples > 0 ? numSamples : -1, 0);
        pendingClapMidi.clear();
    }
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : left;

    // A host block longer than announced is taken in pieces the per-sample buffers can hold. A call without
    // samples still runs once: its events (a note-off, say) are handled like those of any other block.
    bool silent = true;
    for (int offset = 0; offset == 0 || offset < numSamples; offset += e.maxBlockSize)
    {
        const int length = std::min (e.maxBlockSize, numSamples - offset);
        silent = processPiece (left + offset, right == left ? nullptr : right + offset, length, midi, offset,
                               offset + length >= numSamples)
              && silent;
    }

    // Output stage over the whole block: limiter or peak scan, meters, scope, CPU readouts.
    if (e.measureThisBlock)
    {
        // The effects ran inside each piece; count them with the output stage that follows.
        timing.renderEnd = monotonicNanoseconds() - e.effectsNanoseconds;
        timing.renderMilliseconds = e.renderMilliseconds;
    }
    runOutputStage (outputStage, outputMonitor, buffer, raw (parameterPointers.limiterEnabled) >= 0.5f, e.measureThisBlock,
                    timing, e.sampleRate, silent);
    publishDisplayData();
}

bool KestV2AudioProcessor::renderPiece (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, int offset,
                                        bool lastPiece, bool holdingOldSound)
{
    auto& e = *engine;
    auto& s = e.snapshot;
    float* renderRight = right != nullptr ? right : left;

    // A restored state: push every setting again and forget expressions parked for notes of the old state (the
    // tracker takes its own stop request in beginTrackerBlock below). Not while the old sound fades out: it plays
    // on with the settings the voices and effects already hold.
    if (! holdingOldSound && consumeStateRestoreRequest())
    {
        e.oscillatorsApplied = false;
        e.envelopesApplied = false;
        e.globalLfos.configured = false;
        midiRouter.clearPendingExpressions();
    }

    const bool trackerEnabled = holdingOldSound ? e.tracker.trackerWasEnabled : raw (parameterPointers.trackerEnabled) >= 0.5f;
    if (! holdingOldSound)
    {
        beginTrackerBlock (e.tracker, engineVoices.trackerOps(), trackerEnabled);
        readBlockSettings (parameterPointers, s, trackerEnabled, e.trackerCellCache);
    }

    bool hostHasPosition = false;
    double hostBeatPosition = 0.0;
    s.bpm = currentTempo (hostHasPosition, hostBeatPosition);
    // The host's position belongs to the start of its block; later pieces keep counting from there.
    updateBeatPosition (e.globalLfos, s.bpm, hostHasPosition && offset == 0, hostBeatPosition);

    if (holdingOldSound)
    {
        // The old sound keeps its tables, its routing and its LFOs to the end of its fade.
    }
    else if (isNonRealtime())
    {
        // An offline render does not wait for the message thread: the tables follow the settings in this block.
        if (rebuildStaleCurrentWavetableBank (e.wavetables, s.oscillators, e.sampleRate))
            refreshVoiceOscillators();
    }
    else
    {
        switch (adoptReadyWavetableBank (e.wavetables, s.oscillators, e.sampleRate))
        {
            case AdoptionResult::adopted: refreshVoiceOscillators(); break;
            case AdoptionResult::staleRejected: requestWavetableRebuild(); break;
            case AdoptionResult::nothingReady: break;
        }
    }

    if (! holdingOldSound)
    {
        for (auto& voice : e.voices)
            if (voice.active)
            {
                updateModulationRouting (voice, s.modulation);
                configureLfos (voice, s.lfos, s.bpm);
            }
        configureGlobalLfos (e.globalLfos, s.lfos, s.bpm);

        pushChangedSettings();
    }

    bool retriggering = false;
    for (const auto& o : s.oscillators)
        retriggering |= o.enabled && o.retrigger != phaseResetFree;
    midiRouter.beginBlock (trackerEnabled, retriggering);
    // Notes that came while an old sound faded out start now, with the new settings.
    if (! holdingOldSound)
        releaseHeldNotes (switchFade, [this] (const std::uint8_t* data, int size) { midiRouter.handleEvent (engineVoices, data, size); });

    int rendered = 0;
    const int pieceEnd = offset + numSamples;
    for (const auto meta : midi)
    {
        const int position = meta.samplePosition;
        if (position < offset && offset > 0)
            continue; // handled by an earlier piece
        if (position >= pieceEnd && ! lastPiece)
            break;
        const int local = position - offset;
        const int target = local < rendered ? rendered : std::min (local, numSamples);
        advanceGlobalLfos (e.globalLfos, rendered, target - rendered, anyVoiceActive (e) || ! e.idleShortcuts);
        renderStretch (left, renderRight, rendered, target - rendered);
        if (! (holdingOldSound && holdBackNote (switchFade, meta.data, meta.numBytes)))
            midiRouter.handleEvent (engineVoices, meta.data, meta.numBytes);
        rendered = target;
    }
    advanceGlobalLfos (e.globalLfos, rendered, numSamples - rendered, anyVoiceActive (e) || ! e.idleShortcuts);
    renderStretch (left, renderRight, rendered, numSamples - rendered);

    if (! holdingOldSound)
        finishTrackerBlock (e.tracker, engineVoices.trackerOps(), s.tracker, trackerEnabled, numSamples, e.sampleRate, s.bpm);

    if (editorAttached.load (std::memory_order_relaxed))
    {
        const Voice* first = nullptr;
        for (const auto& voice : e.voices)
            if (voice.active)
            {
                first = &voice;
                break;
            }
        for (int i = 0; i < 4; ++i)
            e.crossFmModOffsets[i].store (first != nullptr ? first->fmAmount[i] - s.crossFm[i] : 0.0f, std::memory_order_relaxed);
    }

    const std::int64_t effectsStart = e.measureThisBlock ? monotonicNanoseconds() : 0;
    const auto effectsSettings = holdingOldSound ? e.effects.lastApplied : readEffectsSettings (parameterPointers, s.bpm);
    const bool silent = runEffectsChain (e.effects, effectsSettings, left, right, numSamples);
    if (e.measureThisBlock)
        e.effectsNanoseconds += monotonicNanoseconds() - effectsStart;
    return silent;
}

void KestV2AudioProcessor::pushChangedSettings() noexcept
{
    auto& e = *engine;
    auto& s = e.snapshot;

    bool oscillatorsEqual = e.oscillatorsApplied;
    bool tablesEqual = e.oscillatorsApplied;
    for (int i = 0; i < 4; ++i)
    {
        oscillatorsEqual = oscillatorsEqual && s.oscillators[i] == e.lastOscillators[i];
        tablesEqual = tablesEqual && s.oscillators[i].sameWavetableAs (e.lastOscillators[i]);
    }
    if (! oscillatorsEqual)
    {
        if (! tablesEqual)
            requestWavetableRebuild();
        refreshVoiceOscillators();
        std::copy (std::begin (s.oscillators), std::end (s.oscillators), e.lastOscillators);
        e.oscillatorsApplied = true;
    }

    const bool envelopesChanged = ! e.envelopesApplied || ! sameEnvelopeSettings (s.envelopes, e.lastEnvelopes);
    const bool ampChanged = s.amp != e.lastAmp;
    const bool filtersChanged = ! e.envelopesApplied || ! sameFilterSettings (s.filters, e.lastFilters);
    if (envelopesChanged)
        for (int k = 0; k < numVoiceEnvelopes; ++k)
            refreshCurveTables (e.envelopeCurves[k], s.envelopes[k]);
    if (envelopesChanged || ampChanged || filtersChanged)
    {
        applySettingsToVoices (envelopesChanged, ampChanged, filtersChanged);
        std::copy (std::begin (s.envelopes), std::end (s.envelopes), e.lastEnvelopes);
        e.lastAmp = s.amp;
        std::copy (std::begin (s.filters), std::end (s.filters), e.lastFilters);
        e.envelopesApplied = true;
    }
}

void KestV2AudioProcessor::applySettingsToVoices (bool envelopesChanged, bool ampChanged, bool filtersChanged) noexcept
{
    auto& e = *engine;
    for (auto& voice : e.voices)
    {
        if (! voice.active)
            continue;
        if (envelopesChanged)
        {
            engineVoices.adoptEnvelopeCurves (voice);
            configureEnvelopes (voice, e.snapshot.envelopes);
        }
        if (ampChanged)
            configureAmpEnvelope (voice, e.snapshot.amp);
        if (filtersChanged)
            configureFilters (voice, e.snapshot.filters);
    }
}

void KestV2AudioProcessor::refreshVoiceOscillators() noexcept
{
    auto& e = *engine;
    for (auto& voice : e.voices)
        if (voice.active)
            setupOscillators (voice, e.snapshot.oscillators, e.wavetables.current(), false);
}

void KestV2AudioProcessor::renderStretch (float* left, float* right, int start, int n) noexcept
{
    if (n <= 0)
        return;
    auto& e = *engine;
    const std::int64_t renderStart = e.measureThisBlock ? monotonicNanoseconds() : 0;

    const ControllerInputs inputs = smoothControllerInputs (e, midiRouter, n);
    Voice* lanes[2][voicesPerGroup];
    const int soundingCount = packVoiceLanes (e, midiRouter, inputs, start, lanes);
    renderVoiceGroups (e, lanes, soundingCount, left, right, start, n);

    if (e.measureThisBlock)
        e.renderMilliseconds += elapsedMilliseconds (renderStart, monotonicNanoseconds());

    publishLfoDisplaySeeds (e);
}

void KestV2AudioProcessor::publishDisplayData() noexcept
{
    auto& e = *engine;
    publishVoiceDisplay (e.voices, numVoices, e.voiceDisplay);
    const int newestHeld = e.voiceDisplay.newestHeldVoice.load (std::memory_order_relaxed);
    for (int i = 0; i < lfoCount; ++i)
    {
        const bool global = runsGlobally (e.globalLfos.settings[i]);
        const double phase = (global || newestHeld < 0) ? e.globalLfos.lfos.lfos[(size_t) i].phase
                                                         : e.voices[newestHeld].lfos[i].phase;
        e.lfoDisplayPhases[i].store ((float) phase, std::memory_order_relaxed);
    }
}

EngineState::EngineState() noexcept = default;
} // namespace kest
