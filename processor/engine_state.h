#pragma once

#include "dsp/effects.h"
#include "dsp/tracker.h"
#include "dsp/voice/voice.h"
#include "dsp/voice/voice_render.h"
#include "processor/global_lfos.h"
#include "processor/settings_snapshots.h"
#include "processor/wavetable_handover.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Everything the audio thread keeps between blocks: the voices, the table banks, the global LFOs, the effects,
// the tracker, the block's parameter snapshots and the settings last pushed into the voices. One heap object
// per processor, because the voices and the banks are large.
namespace kest
{
struct BlockSnapshot
{
    OscillatorSettings oscillators[4];
    float crossFm[4] {};
    EnvelopeSettings envelopes[4];
    AmpEnvelopeSettings amp;
    FilterSettings filters[2];
    LfoSettings lfos[4];
    ModulationSlot modulation[numModulationSlots];
    TrackerSettings tracker;
    double bpm = 120.0;
};

// The settings a block reads from the parameters before it renders, into its snapshot: the voices' (oscillators,
// cross-FM, envelopes, filters, LFOs, matrix) and, while the sequencer is on, its cells (converted only where they
// moved since `cells`). The snapshot benchmark runs this same function, so each read added here is measured there.
// Inline: the block and the benchmark run the reads as the block always has, without a call around them.
inline void readBlockSettings (const ParameterPointers& p, BlockSnapshot& s, bool trackerEnabled, TrackerCellCache& cells) noexcept
{
    readOscillatorSettings (p, s.oscillators);
    readCrossFmAmounts (p, s.crossFm);
    readEnvelopeSettings (p, s.envelopes);
    s.amp = readAmpEnvelopeSettings (p);
    readFilterSettings (p, s.filters);
    readLfoSettings (p, s.lfos);
    readModulationSlots (p, s.modulation);
    // Only the sequencer reads its cells and switches, and only while it is on.
    if (trackerEnabled)
        readTrackerSettings (p, s.tracker, cells);
}

struct EngineState
{
    Voice voices[numVoices];
    // Stand-ins for the lanes of a group that hold no sounding voice (see VoiceRenderOptions::standIns).
    Voice standInVoices[voicesPerGroup - 1];
    WavetableHandover wavetables;
    GlobalLfos globalLfos;
    EffectsEngine effects;
    TrackerState tracker;

    // The voices' note random values come from here; prepareToPlay starts it again, so that an offline render
    // gives the same values each time.
    std::uint32_t noteRandomCounter = noteRandomCounterStart;

    BlockSnapshot snapshot;
    TrackerCellCache trackerCellCache;
    OscillatorSettings lastOscillators[4];
    EnvelopeSettings lastEnvelopes[4];
    // The envelopes' curve tables for the settings in force, which every voice copies rather than builds.
    EnvelopeCurveTables envelopeCurves[4];
    AmpEnvelopeSettings lastAmp;
    FilterSettings lastFilters[2];
    bool oscillatorsApplied = false;
    bool envelopesApplied = false;

    // Global controllers, smoothed per sample while rendering.
    float controllerSmoothing = 1.0f;
    float pitchBendValue = 0.0f, modWheelValue = 0.0f, channelPressureValue = 0.0f;
    float zoneBendValue[2] {};
    std::vector<float> bendRatioBuffer, bendBuffer, modWheelBuffer, pressureBuffer;
    std::vector<float> channelRatioBuffers[16], channelBendBuffers[16], channelPressureBuffers[16], channelBrightnessBuffers[16];
    std::vector<float> voiceRatioBuffers[numVoices], voiceBendBuffers[numVoices], voicePressureBuffers[numVoices],
        voiceBrightnessBuffers[numVoices];

    // While no voice sounds, per-sample buffers nobody reads are not written; controllers at rest are not
    // stepped. Off, every block takes the full path (the reference the shortcuts are tested against).
    bool idleShortcuts = true;

    int maxBlockSize = 0;
    double sampleRate = 44100.0;

    // CPU measurement of every 8th block.
    std::uint32_t blockCounter = 0;
    bool measureThisBlock = false;
    double renderMilliseconds = 0.0;
    std::int64_t effectsNanoseconds = 0;

    // Display data the editor reads without locks.
    VoiceDisplay voiceDisplay;
    std::atomic<float> crossFmModOffsets[4] {};
    std::atomic<float> lfoDisplayPhases[4] {};

    EngineState() noexcept;
};
} // namespace kest
