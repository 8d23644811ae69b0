#pragma once

#include "dsp/envelope.h"
#include "dsp/filter.h"
#include "dsp/lfo.h"
#include "dsp/voice/modulation_evaluation.h"
#include "dsp/wavetable.h"

#include <atomic>
#include <cstdint>
#include <limits>

// One sounding note: four wavetable oscillators with up to three unison sub-voices each, four multi-stage
// envelopes and the amplitude envelope, four LFOs, two filters with a cascade stage each, and the voice's
// copy of the modulation matrix. A voice lives as long as the processor and is reused note after note.
// The processor owns eight of them, rendered as two groups of four lanes.
namespace kest
{
constexpr int numVoices = 8;
constexpr int voicesPerGroup = 4;
constexpr int numOscillators = 4;
constexpr int maxUnison = 3;
constexpr int numVoiceEnvelopes = 4;
constexpr int numVoiceLfos = 4;
constexpr int numVoiceFilters = 2;
constexpr int numControllerInputs = 6; // Pitch Bend, Mod Wheel, Aftertouch, MPE Pitch, MPE Pressure, MPE Timbre

struct UnisonVoice
{
    const Wavetable* table = nullptr;
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    float increment = 0.0f;
    float targetIncrement = 0.0f;
    float glideCoefficient = 1.0f;
    std::int32_t mipTarget = 0;
    std::int32_t mipCurrent = 0;
    std::int32_t mipPrevious = 0;
    float mipCrossfade = 1.0f;
    float mipCrossfadeStep = 1.0f;
    bool gliding = false;
    bool noise = false;
    std::uint32_t noiseState = 1;
    float noisePhase = 0.0f;
    float noisePrevious = 0.0f;
    float noiseNext = 0.0f;
    float noiseRate = 2.0f;
    float noiseSlope = 0.0f;
    // Frequencies strictly inside (mipCacheLow, mipCacheHigh) select mipCacheLevel for a table of rate
    // mipCacheRate; saves the division of the mip selection while the pitch moves within one level.
    float mipCacheLow = 0.0f;
    float mipCacheHigh = 0.0f;
    std::int32_t mipCacheLevel = 0;
    double mipCacheRate = 0.0;
};

struct Voice
{
    UnisonVoice unison[numOscillators][maxUnison];
    std::int32_t unisonCount[numOscillators] { 1, 1, 1, 1 };
    bool oscEnabled[numOscillators] {};
    float oscLevel[numOscillators] {};
    float filterBalance[numOscillators] { 0.5f, 0.5f, 0.5f, 0.5f };
    float balanceGain1[numOscillators] { 0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f };
    float balanceGain2[numOscillators] { 0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f };
    float unisonGain[numOscillators] { 1, 1, 1, 1 };
    float dcLastInput[numOscillators] {};
    float dcOutput[numOscillators] {};
    bool pitchModulated[numOscillators] {};
    bool pitchModAudioRate[numOscillators] {};
    bool phaseInput[numOscillators] {};
    bool staticFmInput[numOscillators] {};
    bool controlRatePitchMod = false;
    float pitchFactor[numOscillators] { 1, 1, 1, 1 };
    float pitchStep[numOscillators] {};
    std::uint8_t pitchRampCounter = 15;

    MultiStageEnvelope envelopes[numVoiceEnvelopes];
    AmpEnvelope ampEnvelope;
    float envelopeOutput[numVoiceEnvelopes] {};
    float envelopeVelocitySensitivity[numVoiceEnvelopes] {};
    bool envelopeAudioRate[numVoiceEnvelopes] {};

    Lfo lfos[numVoiceLfos];
    float lfoValue[numVoiceLfos] {};
    bool lfoUsesGlobal[numVoiceLfos] { true, true, true, true };
    bool lfoIsRandom[numVoiceLfos] {};
    bool lfoTickedPerVoice[numVoiceLfos] {};

    MultimodeFilter filters[numVoiceFilters];
    MultimodeFilter cascadeFilters[numVoiceFilters];
    FilterSettings filterSettings[numVoiceFilters];
    bool seriesRouting = false;
    float cutoffTarget[numVoiceFilters] {};
    float cutoffSmoothed[numVoiceFilters] {};
    float cutoffHz[numVoiceFilters] {};
    float resonanceSmoothed[numVoiceFilters] {};
    float driveSmoothed[numVoiceFilters] {};
    bool filterDirty[numVoiceFilters] {};
    // What the control step last passed to each filter's setParameters (the filter's rate with it): a control
    // tick that would pass the same again leaves the filter as it is.
    struct FilterCall
    {
        double sampleRate = 0.0;
        std::int32_t mode = -1;
        float cutoff = 0.0f, resonance = 0.0f, drive = 0.0f;
        bool valid = false;
    };
    FilterCall lastFilterCall[numVoiceFilters];
    float panGains[4] { 0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f }; // f1 L, f2 L, f1 R, f2 R
    float panGainsRamped[4] {};
    float panGainSteps[4] {};
    std::uint8_t panRampCounter = 15;
    // The pan angle of each filter the ramp last aimed at and its gains (cos, sin), so that an angle that
    // stays put costs no cosine and sine; NaN until the first ramp (an angle is never NaN).
    float panAngle[numVoiceFilters] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
    float panTarget[4] {}; // f1 L, f2 L, f1 R, f2 R
    bool panRampPrimed = false; // the first ramp of a note starts at its target instead of at 0

    double sampleRate = 44100.0;
    float dcCoefficient = 0.998f;
    float velocity = 1.0f;
    float noteRandom = 0.0f;
    // The counter the note random values come from: the processor's own, which its preparation resets, so that a
    // render does not depend on what other instances or earlier renders drew (null: the process-wide counter).
    std::uint32_t* noteRandomCounter = nullptr;
    float freshNoteRandom = 0.0f;
    float noteRandomGlide = 1.0f;
    float noteHz = 0.0f;
    float fmBase[4] {};
    float fmAmount[4] {};

    ModulationSlot modSlots[numModulationSlots];
    ModulationRouting routing;

    const float* globalLfoInputs[numVoiceLfos] {};
    const float* pitchRatioInput = nullptr;
    const float* controllerInputs[numControllerInputs] {};

    std::int32_t midiChannel = 0;
    std::int32_t noteId = -1;
    bool noteIdBound = false;
    // Bit k: controllerInputs[k] holds one value through the present render call (a controller at rest), which the
    // matrix may then read once. Set with the inputs for every call; a bit left set over a buffer that moves would
    // freeze it.
    std::uint8_t controllerInputsHeld = 0;

    float oscillatorOutput[numOscillators] {};
    float filterOutput[numVoiceFilters] {};

    ModulationState modulation;

    float pmInputSmoothed[numOscillators] {};
    float fmSmoothing = 1.0f;
    float cutoffSmoothing = 1.0f;
    float resonanceSmoothing = 1.0f;
    float pmScale = 1.0f;
    // Unsigned so that a note held for days wraps instead of overflowing; only the low four bits are read.
    std::uint32_t filterControlCounter = 0;
    std::uint32_t envelopeControlCounter = 0;
    bool filtersConfigured = false;
    bool audioRateFilterMod[numVoiceFilters] {};

    std::int32_t note = -1;
    bool active = false;
    bool released = false;
    std::int64_t age = 0;
    std::int64_t releaseAge = 0;

    // What a note-off changed, so that a note-on landing on the same sample can take it back.
    struct ReleaseUndo
    {
        std::int32_t stage = 0;
        std::int32_t samplesLeft = 0;
        float startLevel = 0.0f;
        bool running = false;
    };
    ReleaseUndo releaseUndo[numVoiceEnvelopes];
    std::int32_t releaseUndoAmpState = 0;
};

// Preparation for a sample rate (the processor's prepare step, never on the audio thread).
void prepareVoice (Voice& voice, double sampleRate);
// Every voice of the processor's array; also builds the shared lookup tables so that the audio thread never
// does. A voice keeps no per-block buffers, so the block size only bounds what renderVoices is given.
void prepareVoices (Voice* voices, int count, double sampleRate, int maxBlockSize);

// Makes `to` a stand-in for `from` in a group's lane that holds no sounding voice, so that the group renders
// as four sounding lanes and discards that lane's output. Copies everything rendering reads and steps, but not
// the envelopes' curve tables (about 130 KB: the stand-in reads its own, which shape only what is never heard)
// and not the filters' comb lines (it keeps its own, so nothing allocates). Both prepared at the same rate;
// returns false, changing nothing, when their comb lines differ in length.
bool copyVoiceForStandIn (Voice& to, const Voice& from) noexcept;

// Frequency of a MIDI note, computed in double precision.
float noteFrequency (int note) noexcept;

void startNote (Voice& voice, int note, float velocity, const OscillatorSettings oscillatorSettings[numOscillators],
                const WavetableBank& bank, const float fmAmounts[4], const EnvelopeSettings envelopeSettings[numVoiceEnvelopes],
                const AmpEnvelopeSettings& ampSettings, const FilterSettings filterSettings[numVoiceFilters], bool legato,
                std::uint32_t lfoSeed, const ModulationSlot* modulationSlots = nullptr) noexcept;

void setupOscillators (Voice& voice, const OscillatorSettings oscillatorSettings[numOscillators], const WavetableBank& bank,
                       bool resetPhases) noexcept;

void glideToNote (Voice& voice, int note, float velocity, const OscillatorSettings oscillatorSettings[numOscillators],
                  const FilterSettings filterSettings[numVoiceFilters], float glideSeconds, bool legato) noexcept;

// Retunes a sounding voice to another note and nothing else: its envelopes (released or not), phases, velocity
// and filters stay as they are. The tracker's arpeggio moves a voice through its keys so.
void updateVoicePitch (Voice& voice, int note, const OscillatorSettings oscillatorSettings[numOscillators], float glideSeconds) noexcept;

void retriggerEnvelopes (Voice& voice, const EnvelopeSettings envelopeSettings[numVoiceEnvelopes],
                         const AmpEnvelopeSettings& ampSettings) noexcept;

void releaseNote (Voice& voice) noexcept;

// The four cross-FM amounts (paths 1>2, 1>3, 2>4, 3>4: the parameters "xyFm1".."xyFm4") as the processor refreshes
// them before every render call: fmBase and the static FM input flags of oscillators 2 to 4.
void applyCrossFm (Voice& voice, const float crossFm[4]) noexcept;

void drawNoteRandom (Voice& voice, bool keepCurrent) noexcept;
// Where every note random counter starts.
constexpr std::uint32_t noteRandomCounterStart = 1831565813u;
// The value drawNoteRandom derives from one value of the counter.
float noteRandomFromCounter (std::uint32_t counter) noexcept;

void configureEnvelopes (Voice& voice, const EnvelopeSettings envelopeSettings[numVoiceEnvelopes]) noexcept;
// Amplitude settings into a sounding voice (times, sustain and the velocity gain, without restarting it).
void configureAmpEnvelope (Voice& voice, const AmpEnvelopeSettings& ampSettings) noexcept;
void configureLfos (Voice& voice, const LfoSettings lfoSettings[numVoiceLfos], double beatsPerMinute) noexcept;
void retriggerLfos (Voice& voice, std::uint32_t seed) noexcept;
void configureFilters (Voice& voice, const FilterSettings filterSettings[numVoiceFilters]) noexcept;

void updateEnvelopeUsage (Voice& voice) noexcept;
void updateLfoUsage (Voice& voice) noexcept;

// Display values the editor reads from the message thread; written once per block by the audio thread.
struct VoiceDisplay
{
    std::atomic<std::int32_t> newestVoice { -1 };          // plain rule: smallest age among active voices
    std::atomic<std::int32_t> newestAmpState { -1 };
    std::atomic<float> newestEnvelopeOutput[numVoiceEnvelopes] {};
    std::atomic<float> newestEnvelopeTime[numVoiceEnvelopes] {};
    std::atomic<std::int32_t> newestHeldVoice { -1 };      // held-first rule
};

// Index of the newest active voice (-1 when none). heldFirst: a held voice beats a released one.
int newestVoiceIndex (const Voice* voices, int count, bool heldFirst) noexcept;
// Time position in seconds of a multi-stage envelope along its stage timeline.
float envelopeTimePosition (const MultiStageEnvelope& envelope) noexcept;
void publishVoiceDisplay (const Voice* voices, int count, VoiceDisplay& display) noexcept;
} // namespace kest
