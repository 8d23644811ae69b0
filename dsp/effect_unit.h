#pragma once

#include <cstdint>
#include <vector>

// One effect slot: a stereo processor that holds the state of all four effect types at once, so that switching
// the type on the audio thread never allocates. Every line is sized in prepare().
namespace kest
{
enum EffectType : std::int32_t
{
    effectDelay = 0,
    effectReverb = 1,
    effectPhaser = 2,
    effectChorus = 3
};

// The ranges the chorus plays its settings in; values beyond them play as the nearest limit.
inline constexpr float chorusMinDelaySeconds = 0.006f, chorusMaxDelaySeconds = 0.04f;
inline constexpr float chorusMinDepthSeconds = 0.0002f, chorusMaxDepthSeconds = 0.012f;
inline constexpr float chorusMinRateHz = 0.03f, chorusMaxRateHz = 8.0f;

// The values of one effect slot. The same fields serve every type, each with a meaning of its own:
//   time        delay time (s) | reverb size 0.025..0.49 | -                | chorus base delay (s)
//   feedback    feedback       | decay                   | feedback         | voices (1..4)
//   modRate     vibrato (Hz)   | -                       | sweep rate       | sweep rate
//   modDepth    vibrato (s)    | damping                 | sweep range      | sweep depth (s)
//   preDelay    -              | pre-delay (s)           | -                | -
//   phaserBase  -              | -                       | base frequency   | -
//   pan         output pan     | width (|pan|)           | stereo phase     | stereo phase
// The crossovers and band gains shape the delay's feedback loop and every other type's wet output.
struct EffectSlotSettings
{
    bool enabled = false;
    std::int32_t type = effectDelay;
    bool pingPong = false;
    float time = 0.375f;
    float feedback = 0.35f;
    float mix = 0.25f;
    float modRate = 0.25f;
    float modDepth = 0.0f;
    float preDelay = 0.0f;
    float phaserBase = 700.0f;
    float pan = 0.0f;
    float crossovers[3] = { 250.0f, 1000.0f, 4500.0f };
    float bandGains[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
};

// Exact, field by field: a NaN never compares equal, so a slot holding one is re-applied every block.
bool operator== (const EffectSlotSettings& a, const EffectSlotSettings& b) noexcept;
inline bool operator!= (const EffectSlotSettings& a, const EffectSlotSettings& b) noexcept { return ! (a == b); }

constexpr int modulationSineTableSize = 2049;

// sin(2 pi i / 2048) for i = 0..2048; built once per process (thread-safe static).
const float* modulationSineTable() noexcept;

// The comb lines' samples; their write positions and delays live in `Reverb`, lane by lane, so that four combs
// are read at once.
struct ReverbCombLine
{
    std::vector<float> line;
};

struct ReverbAllpass
{
    std::vector<float> line;
    int length = 0; // of the line
    int writePosition = 0;
    int delay = 1;
    float gain = 0.62f;
};

struct Reverb
{
    static constexpr int numCombs = 8;

    float sampleRate = 44100.0f;
    float feedbackGain = 0.72f;
    float damping = 0.25f;
    float width = 1.0f;
    float modulationDepth = 0.25f;
    float preDelay = 0.0f; // samples
    int preDelayWhole = 0;  // its whole samples and fraction, for the reads
    float preDelayFraction = 0.0f;
    int preDelayPosition = 0;
    std::vector<float> preDelayLeft, preDelayRight;
    ReverbCombLine combs[numCombs];
    alignas (16) int combLengths[numCombs] = {};
    alignas (16) int combWritePositions[numCombs] = {};
    alignas (16) float combDelays[numCombs] = { 1, 1, 1, 1, 1, 1, 1, 1 }; // samples
    alignas (16) float combMaxDistances[numCombs] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    ReverbAllpass allpasses[2][2]; // [channel][stage]
    alignas (16) float combValues[numCombs] = {};
    alignas (16) float dampingStates[numCombs] = {};
    alignas (16) float lfoPhases[numCombs] = {};
    alignas (16) float lfoIncrements[numCombs] = {};

    void prepare (float newSampleRate);
    void reset() noexcept;
    // Reads `preDelay` samples behind the slot written last (the current input), interpolating linearly.
    float readPreDelay (std::vector<float>& line) noexcept;
};

// Advances the LFOs of combs first..first+3 and reads those combs (modulated, interpolated) into
// reverb.combValues: the plain four-iteration twin of the SSE kernel, which gives the same bits.
void readReverbCombs4Scalar (Reverb& reverb, int first) noexcept;

// One sample of the eight combs: read, damp, guard the loop energy, feed back through the reflection
// (mean - q) with the diffused input, compress and write. Returns the comb values summed with sign patterns A
// and B. The SSE kernel and its plain twin give the same bits (sums are taken in the same fixed order).
void processReverbCombs (Reverb& reverb, float diffusedLeft, float diffusedRight, float& sumA, float& sumB) noexcept;
void processReverbCombsScalar (Reverb& reverb, float diffusedLeft, float diffusedRight, float& sumA, float& sumB) noexcept;

struct Chorus
{
    static constexpr int sineTableSize = 1025;

    float sampleRate = 44100.0f;
    // The phases in double: a float phase rounds a slow increment at a high rate to its ulp (6e-8 above 0.5).
    double increment = 0.0;
    float baseDelay = 900.0f;
    float depth = 140.0f;
    int taps = 2;
    float spread = 0.0f;
    int writePosition = 0;
    std::vector<float> left, right;
    double tapPhases[4] = {};
    float sineTable[sineTableSize] = {};

    void reset() noexcept;
};

struct EffectUnit
{
    static constexpr int phaserTableSize = 257;
    static constexpr int reverbChunkLength = 64; // the longest run the reverb takes in one go

    EffectSlotSettings settings;
    std::vector<float> lineLeft, lineRight;
    std::int64_t writePosition = 0;
    std::int64_t delaySamplesWritten = 0; // since the delay lines were last cleared (at most their length)
    bool audioStateClear = false; // nothing has run since the audio state was last cleared
    float sampleRate = 44100.0f;
    // In double for the reason Chorus gives.
    double modulationPhase = 0.0;
    double modulationIncrement = 0.0;
    float targetDelay = 1.0f;
    float smoothedDelay = 0.0f;
    float delayGlide = 0.0015f; // the per-sample step of smoothedDelay towards targetDelay (see prepare)
    float feedback = 0.35f;
    float mix = 0.25f; // the copied mix, a non-finite one taken as 0 (dry)
    float outputGainLeft = 1.0f, outputGainRight = 1.0f;
    float crossoverCoefficients[3] = {};
    bool bandEqEnabled = false;
    float bandGains[4] = { 1.0f, 1.0f, 1.0f, 1.0f }; // the copied gains, a non-finite one taken as 1
    float bandStatesLeft[3] = {}, bandStatesRight[3] = {};
    float phaserStates[2][4] = {};
    float phaserFeedbackStates[2] = {};
    float phaserTable[phaserTableSize] = {};
    float phaserTableRange = -1.0f, phaserTableBase = -1.0f;
    int phaserTableBuilds = 0; // how often the coefficient table was rebuilt (it is only rebuilt on a change)
    Reverb reverb;
    Chorus chorus;

    // Sizes every line for maxDelaySeconds at this rate, clears all state and re-derives the copied settings
    // for the new rate, so the unit is consistent straight after preparation. Allocates: never call while
    // audio runs.
    void prepare (double newSampleRate, float maxDelaySeconds);
    void reset() noexcept;
    // Takes a slot whose values differ from the unit's copy. Clears the unit's audio state when the type
    // changes or the unit is switched on, so no old audio is replayed.
    void applySettings (const EffectSlotSettings& slot) noexcept;
    void updateCrossovers() noexcept;
    // One stereo sample in place. A disabled or unprepared unit leaves it unchanged.
    void processSample (float& left, float& right) noexcept;
    // A run of samples in place (left and right must be distinct buffers), the same bits as processSample
    // sample by sample.
    void processBlock (float* left, float* right, int count) noexcept;

    float readDelay (const std::vector<float>& line, float delaySamples) const noexcept;
    float applyBandEq (float x, float* states) const noexcept;
    float phaserLfo (float phase) const noexcept;

private:
    void clearAudioState() noexcept;
    void deriveFromSettings() noexcept;
    // The delay over a run of samples (one for processSample).
    void processDelay (float* left, float* right, int count) noexcept;
    // processDelay over a run while the delay time holds still, with the same bits; false (nothing done) when it
    // does not.
    bool processSteadyDelay (float* left, float* right, int count) noexcept;
    void processReverb (float& left, float& right) noexcept;
    void processReverbChunk (float* left, float* right, int count) noexcept;
    void processPhaser (float& left, float& right) noexcept;
    void processChorus (float& left, float& right) noexcept;
};
} // namespace kest
