/*
 * Sets up voices and moves them through their notes. prepareVoice fixes the rates and smoothing
 * coefficients. startNote draws the note random, restarts the per-voice LFOs, resets modulation
 * and per-oscillator state, then sets up oscillators, envelopes and filters in that order.
 * glideToNote and updateVoicePitch retune the sub-voices through retuneSubVoices. releaseNote
 * saves an undo snapshot that glideToNote restores if the note returns while releaseAge is still
 * 0. The remaining functions derive flags from settings, copy a voice as bytes, and publish the
 * newest voice's state with relaxed atomic stores.
 */
#include "dsp/voice/voice.h"

#include "dsp/fast_math.h"
#include "dsp/numeric.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kest
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Shared by every voice whose noteRandomCounter is null. Each draw adds 0x9E3779B9, an odd step,
// so the counter visits all 2^32 values before any repeats. Relaxed ordering is enough because
// only the atomicity of fetch_add matters.
std::atomic<std::uint32_t> noteRandomCounter { noteRandomCounterStart };
static_assert (std::atomic<std::uint32_t>::is_always_lock_free, "the note random counter must be lock-free");

void setNoteFrequency (Voice& voice, int note) noexcept
{
    voice.noteHz = noteFrequency (note);
    // Capped at 1: note 69 at 440 Hz gives 2500/440 ≈ 5.7, so 1; a 5000 Hz note gives 0.5.
    voice.pmScale = std::fmin (1.0f, 2500.0f / voice.noteHz);
}

// Frequency of sub-voice j of an oscillator with `count` sub-voices.
float unisonFrequency (const Voice& voice, const OscillatorSettings& settings, int count, int j) noexcept
{
    const float spread18 = settings.spread * 18.0f;
    // With three sub-voices, j = 0, 1, 2 sit at -spread18, 0 and +spread18 cents. With spread 0.5
    // that is ±9 cents. A single sub-voice is never detuned.
    const float detune = count == 1 ? 0.0f : (float) (j - 1) * spread18;
    // 2^octave, so octave -1 halves and octave 2 quadruples the frequency.
    const double octave = std::ldexp (1.0, settings.octave);
    // Cents become a ratio through 2^(cents/1200): 440 Hz with 9 cents of detune gives about 442.3
    // Hz.
    return (float) (octave * (double) voice.noteHz * std::exp2 ((double) (detune + settings.fineCents) / 1200.0));
}

std::uint32_t noiseValueBits (std::uint32_t state) noexcept { return state >> 8; }
// Keeps the top 24 bits of the state, 0 to 16777215. Dividing by 8388607.5 maps 0 to -1 and
// 16777215 to exactly +1.
float noiseValue (std::uint32_t state) noexcept { return (float) noiseValueBits (state) / 8388607.5f - 1.0f; }

void computePanGains (Voice& voice, int f) noexcept
{
    // Pan -1..1 becomes an angle of 0..π/2, so the two gains keep cos² + sin² = 1. Pan 0 gives
    // about 0.707 in both gains, stored at index f and index 2 + f.
    const double angle = ((double) voice.filterSettings[f].pan + 1.0) * pi / 4.0;
    voice.panGains[f] = (float) std::cos (angle);
    voice.panGains[2 + f] = (float) std::sin (angle);
}
} // namespace

float noteFrequency (int note) noexcept
{
    // Note 69 gives 440 Hz, and every 12 notes double it: note 81 gives 880 Hz.
    return (float) (440.0 * std::exp2 (((double) note - 69.0) / 12.0));
}

void prepareVoice (Voice& voice, double fs)
{
    voice.sampleRate = fs;
    // One-pole coefficient with a 4 ms time constant: at 48000 Hz, 1 - e^(-1/192) ≈ 0.0052, shared
    // by the four smoothers below.
    const float smoothing = (float) (1.0 - std::exp (-1.0 / (fs * 0.004)));
    voice.noteRandomGlide = smoothing;
    voice.fmSmoothing = smoothing;
    voice.cutoffSmoothing = smoothing;
    voice.resonanceSmoothing = smoothing;
    // At 48000 Hz this is e^(-0.000916) ≈ 0.99908.
    voice.dcCoefficient = (float) std::exp (-43.9823 / fs);
    for (int i = 0; i < numOscillators; ++i)
    {
        voice.dcLastInput[i] = 0.0f;
        voice.dcOutput[i] = 0.0f;
    }
    for (auto& envelope : voice.envelopes)
        prepareEnvelope (envelope, std::fmax (fs, 1.0));
    for (auto& lfo : voice.lfos)
        prepareLfo (lfo, std::fmax (1.0, fs));
    prepareAmpEnvelope (voice.ampEnvelope, fs);
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        voice.filters[f].prepare (fs);
        voice.cascadeFilters[f].prepare (fs);
    }
    // An idle amplitude envelope with `active` still set would make the allocator treat the voice as
    // sounding (a legato glide onto silence, or a stolen-voice fade-in) until its first rendered sample.
    voice.active = false;
    voice.released = false;
}

void prepareVoices (Voice* voices, int count, double sampleRate, int /*maxBlockSize*/)
{
    exp2Table();
    for (int v = 0; v < count; ++v)
        prepareVoice (voices[v], sampleRate);
}

// Copies every byte of from into to except the envelopes' curve tables and the four filters' comb
// lines, which keep to's own contents. Returns false, copying nothing, when any pair of comb lines
// differs in size.
bool copyVoiceForStandIn (Voice& to, const Voice& from) noexcept
{
    static_assert (std::is_trivially_copyable<UnisonVoice>::value && std::is_trivially_copyable<MultiStageEnvelope>::value
                       && std::is_trivially_copyable<AmpEnvelope>::value && std::is_trivially_copyable<Lfo>::value
                       && std::is_trivially_copyable<FilterSettings>::value && std::is_trivially_copyable<ModulationSlot>::value
                       && std::is_trivially_copyable<ModulationRouting>::value && std::is_trivially_copyable<ModulationState>::value
                       && std::is_standard_layout<Voice>::value,
                   "a voice is copied as bytes around its comb lines and curve tables");
    MultimodeFilter* const toFilters[] { &to.filters[0], &to.filters[1], &to.cascadeFilters[0], &to.cascadeFilters[1] };
    const MultimodeFilter* const fromFilters[] { &from.filters[0], &from.filters[1], &from.cascadeFilters[0], &from.cascadeFilters[1] };
    for (int f = 0; f < 4; ++f)
        if (toFilters[f]->combLine.size() != fromFilters[f]->combLine.size())
            return false;

    // The byte ranges left as they are, in address order (the comb lines' vectors are the voice's only members
    // that are not plain bytes).
    struct Range
    {
        std::size_t begin, end;
    };
    // One range per envelope curve table plus one per comb line of the two filters and two cascade
    // filters.
    constexpr int skipCount = numVoiceEnvelopes + 4;
    Range skip[skipCount];
    const char* const base = reinterpret_cast<const char*> (&from);
    const auto rangeOf = [base] (const void* field, std::size_t size) noexcept {
        const auto begin = (std::size_t) (static_cast<const char*> (field) - base);
        return Range { begin, begin + size };
    };
    for (int k = 0; k < numVoiceEnvelopes; ++k)
        skip[k] = rangeOf (&from.envelopes[k].curveTable, sizeof (from.envelopes[k].curveTable));
    for (int f = 0; f < 4; ++f)
        skip[numVoiceEnvelopes + f] = rangeOf (&fromFilters[f]->combLine, sizeof (fromFilters[f]->combLine));
    // Insertion sort by start address, so the copy below can walk the voice front to back. The
    // ranges are distinct members, so they do not overlap.
    for (int i = 1; i < skipCount; ++i)
        for (int j = i; j > 0 && skip[j].begin < skip[j - 1].begin; --j)
            std::swap (skip[j], skip[j - 1]);

    char* const target = reinterpret_cast<char*> (&to);
    std::size_t at = 0;
    // Copies the gap before each skipped range and then jumps past it. For ranges [100,140) and
    // [300,340) it copies [0,100), then [140,300), then, after the loop, [340, end).
    for (const Range& r : skip)
    {
        std::memcpy (target + at, base + at, r.begin - at);
        at = r.end;
    }
    std::memcpy (target + at, base + at, sizeof (Voice) - at);
    return true;
}

float noteRandomFromCounter (std::uint32_t c) noexcept
{
    // Integer mixing by xor-shifts and odd multipliers, so that consecutive counters give
    // unrelated bits.
    std::uint32_t h = c ^ (c >> 16);
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // The top 24 bits scaled by 2^-23 minus 1 fall in [-1, 1 - 2^-23]: 0 gives -1 and 2^23 gives
    // 0.
    return (float) (h >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

void drawNoteRandom (Voice& voice, bool keepCurrent) noexcept
{
    std::uint32_t c;
    // A voice with its own counter steps it with a plain read and write instead of the shared
    // atomic; both paths step by the same odd constant.
    if (voice.noteRandomCounter != nullptr)
    {
        c = *voice.noteRandomCounter;
        *voice.noteRandomCounter = c + 0x9E3779B9u;
    }
    else
        c = noteRandomCounter.fetch_add (0x9E3779B9u, std::memory_order_relaxed);
    const float x = noteRandomFromCounter (c);
    voice.freshNoteRandom = x;
    // keepCurrent only refreshes freshNoteRandom and leaves the value the voice is using
    // untouched.
    if (! keepCurrent)
        voice.noteRandom = x;
}

void setupOscillators (Voice& voice, const OscillatorSettings settings[numOscillators], const WavetableBank& bank,
                       bool resetPhases) noexcept
{
    const float fs = (float) voice.sampleRate;
    for (int i = 0; i < numOscillators; ++i)
    {
        const auto& s = settings[i];
        voice.filterBalance[i] = s.filterBalance;
        voice.oscEnabled[i] = s.enabled;
        if (! s.enabled)
            continue;

        const float spread18 = s.spread * 18.0f;
        // Three sub-voices once the spread exceeds 1e-4 cents, otherwise one; spread 0 gives a
        // single sub-voice.
        const int count = spread18 > 1.0e-4f ? 3 : 1;
        voice.unisonCount[i] = count;
        const Wavetable* table = &bank.wavetables[(size_t) i];

        for (int j = 0; j < count; ++j)
        {
            auto& u = voice.unison[i][j];
            const float frequency = unisonFrequency (voice, s, count, j);
            const int mip = selectMipLevel (*table, frequency);
            u.table = table;
            u.sampleRate = fs;
            // A mip crossfade lasts about 1.5 ms: at 48000 Hz that is 72 samples, a step of about
            // 0.0139. The fmax keeps the step at or below 1 at very low rates.
            u.mipCrossfadeStep = 1.0f / std::fmax (1.0f, 0.0015f * fs);
            if (! resetPhases && u.gliding)
            {
                // A settings change while the pitch glides retargets the glide instead of ending it.
                u.targetIncrement = frequency / fs;
                u.mipTarget = mip;
            }
            else
            {
                // A jump: the increment and all three mip fields take the new values at once, and
                // the crossfade is complete.
                u.increment = u.targetIncrement = frequency / fs;
                u.mipTarget = u.mipCurrent = u.mipPrevious = mip;
                u.mipCrossfade = 1.0f;
                u.gliding = false;
            }

            // Here both ALWAYS and LEGATO reset the phase whenever resetPhases is set.
            // retuneSubVoices instead spares LEGATO on legato notes.
            const bool phaseReset = resetPhases && (s.retrigger == phaseResetAlways || s.retrigger == phaseResetLegato);
            if (phaseReset)
                u.phase = 0.0f;

            const bool noiseWasOn = u.noise;
            u.noiseSlope = s.carrierSlope;
            u.noise = s.noise;
            // 2·2^(4·slope): slope 0 gives 2, slope 1 gives 32.
            u.noiseRate = 2.0f * std::exp2 (4.0f * s.carrierSlope);
            // The noise generator restarts on a phase reset or when noise has just been switched
            // on. Its seed mixes note, oscillator and sub-voice and is forced odd: note 60, i 0, j
            // 1 gives 161.
            if (phaseReset || (u.noise && ! noiseWasOn))
            {
                u.noisePhase = 0.0f;
                const std::uint32_t seed = ((std::uint32_t) voice.note + 17u * (std::uint32_t) i + 101u * (std::uint32_t) j) | 1u;
                u.noiseState = seed * 389569705u + 1196435762u;
                u.noisePrevious = noiseValue (seed * 1664525u + 1013904223u);
                u.noiseNext = noiseValue (u.noiseState);
            }
        }

        voice.oscLevel[i] = s.level;
        // Constant-power balance: balance 0 gives gains 1 and 0, balance 1 gives 0 and 1, balance
        // 0.5 about 0.707 each.
        voice.balanceGain1[i] = (float) std::cos ((double) s.filterBalance * pi / 2.0);
        voice.balanceGain2[i] = (float) std::sin ((double) s.filterBalance * pi / 2.0);
        // Three sub-voices sum at a third each, so spreading does not raise the level.
        voice.unisonGain[i] = 1.0f / (float) count;
    }
}

void configureEnvelopes (Voice& voice, const EnvelopeSettings settings[numVoiceEnvelopes]) noexcept
{
    for (int k = 0; k < numVoiceEnvelopes; ++k)
    {
        configureEnvelope (voice.envelopes[k], settings[k]);
        voice.envelopeVelocitySensitivity[k] = settings[k].velocitySensitivity;
    }
}

void configureAmpEnvelope (Voice& voice, const AmpEnvelopeSettings& ampSettings) noexcept
{
    configureAmpEnvelope (voice.ampEnvelope, ampSettings);
    // Reads voice.velocity, so the caller must set it first, as startNote does.
    setAmpVelocity (voice.ampEnvelope, voice.velocity, ampSettings.velocitySensitivity);
}

void configureLfos (Voice& voice, const LfoSettings settings[numVoiceLfos], double bpm) noexcept
{
    for (int i = 0; i < numVoiceLfos; ++i)
    {
        const auto& s = settings[i];
        voice.lfoIsRandom[i] = s.waveform == lfoRandom;
        // Free-running or arp-reset LFOs run on the global LFO; their per-voice Lfo is left
        // unconfigured.
        if (s.freeRun || s.arpReset)
        {
            voice.lfoUsesGlobal[i] = true;
            continue;
        }
        voice.lfoUsesGlobal[i] = false;
        configure (voice.lfos[i], s, bpm);
    }
    // Must follow the loop, since it reads the lfoUsesGlobal and lfoIsRandom flags just set.
    updateLfoUsage (voice);
}

void retriggerLfos (Voice& voice, std::uint32_t seed) noexcept
{
    for (int i = 0; i < numVoiceLfos; ++i)
    {
        // Only per-voice random LFOs restart. Xoring i·lfoSeedSpacing into the seed gives each LFO
        // its own sequence from one seed.
        if (voice.lfoUsesGlobal[i] || voice.lfos[i].waveform != lfoRandom)
            continue;
        restartLfo (voice.lfos[i], seed ^ ((std::uint32_t) i * lfoSeedSpacing));
        voice.lfoValue[i] = voice.lfos[i].output;
    }
}

void configureFilters (Voice& voice, const FilterSettings settings[numVoiceFilters]) noexcept
{
    const bool wasConfigured = voice.filtersConfigured;
    bool envelopeAmountsChanged = false;
    const float maxCutoff = highestCutoffHz (voice.sampleRate);

    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const auto& next = settings[f];
        const auto& previous = voice.filterSettings[f];
        // Key tracking scales the cutoff by 2^((note-60)·keyTrack/12): keyTrack 1 on note 72
        // doubles it, and note 60 leaves it unchanged.
        const float tracked = std::exp2 ((float) (voice.note - 60) * next.keyTrack / 12.0f) * next.cutoff;
        // The target is kept as log2 Hz after clamping to 20 Hz..maxCutoff; 1000 Hz becomes about
        // 9.97.
        const float target = std::log2 (clampf (tracked, 20.0f, maxCutoff));

        const bool needsRecompute = filterSettingsNeedRecompute (previous, next);
        const bool targetMoved = std::fabs (target - voice.cutoffTarget[f]) > 1.0e-5f;
        const bool panChanged = previous.pan != next.pan;
        envelopeAmountsChanged = envelopeAmountsChanged || previous.env1Amount != next.env1Amount
                                 || previous.env2Amount != next.env2Amount;

        voice.filterSettings[f] = next;
        voice.cutoffTarget[f] = target;

        // On the first configuration after a fresh note, the smoothed values jump to their targets
        // instead of gliding from the previous note's values.
        if (! wasConfigured)
        {
            voice.cutoffSmoothed[f] = target;
            // Clamped to ±16 before fastExp2.
            voice.cutoffHz[f] = fastExp2 (clampf (target, -16.0f, 16.0f));
            voice.resonanceSmoothed[f] = next.resonance;
            voice.driveSmoothed[f] = next.drive;
        }
        if (! wasConfigured || targetMoved || needsRecompute)
            voice.filterDirty[f] = true;
        if (! wasConfigured || panChanged)
            computePanGains (voice, f);
    }
    voice.seriesRouting = settings[0].seriesRouting;
    voice.filtersConfigured = true;
    // Envelope usage depends on the filters' envelope amounts, so it is recomputed only when these
    // can have changed.
    if (! wasConfigured || envelopeAmountsChanged)
        updateEnvelopeUsage (voice);
}

void startNote (Voice& voice, int note, float velocity, const OscillatorSettings oscillatorSettings[numOscillators],
                const WavetableBank& bank, const float fmAmounts[4], const EnvelopeSettings envelopeSettings[numVoiceEnvelopes],
                const AmpEnvelopeSettings& ampSettings, const FilterSettings filterSettings[numVoiceFilters], bool legato,
                std::uint32_t lfoSeed, const ModulationSlot* modulationSlots) noexcept
{
    // True for a legato note or a stolen voice still sounding. It keeps the current note random,
    // restarts the envelopes in restart mode and leaves the filters' state alone.
    const bool restart = legato || voice.active;

    voice.note = note;
    voice.velocity = velocity;
    voice.active = true;
    voice.released = false;
    voice.age = 0;
    voice.releaseAge = 0;

    drawNoteRandom (voice, restart);

    setNoteFrequency (voice, note);
    for (int i = 0; i < 4; ++i)
        voice.fmBase[i] = fmAmounts[i];

    for (int i = 0; i < numVoiceLfos; ++i)
    {
        if (voice.lfoUsesGlobal[i])
            continue;
        // Non-random LFOs restart with seed 0; random ones get their own seed, as in
        // retriggerLfos.
        const std::uint32_t seed = voice.lfoIsRandom[i] ? lfoSeed ^ ((std::uint32_t) i * lfoSeedSpacing) : 0u;
        voice.lfoValue[i] = restartLfo (voice.lfos[i], seed);
    }

    if (! legato)
    {
        // An idle voice gets no per-block routing updates, so its copy of the slots may be stale: bring it up
        // to date first, or the reset below would start from old amounts and fade changed slots in.
        if (modulationSlots != nullptr)
            updateModulationRouting (voice, modulationSlots);
        resetModulationForNote (voice);
        if (modulationSlots != nullptr)
            updateModulationRouting (voice, modulationSlots); // re-split now that nothing is smoothing

        // Clears the oscillators' per-note state so that a fresh note starts from silence and unit
        // pitch.
        for (int i = 0; i < numOscillators; ++i)
        {
            voice.pmInputSmoothed[i] = 0.0f;
            voice.dcLastInput[i] = 0.0f;
            voice.dcOutput[i] = 0.0f;
            voice.oscillatorOutput[i] = 0.0f;
            voice.pitchFactor[i] = 1.0f;
            voice.pitchStep[i] = 0.0f;
        }
        voice.filterOutput[0] = voice.filterOutput[1] = 0.0f;
        voice.pitchRampCounter = 15;
        voice.filterControlCounter = 0;
        voice.envelopeControlCounter = 0;
        // Makes configureFilters below jump its smoothed values to the new targets.
        voice.filtersConfigured = false;
        voice.panRampCounter = 15;
        voice.panRampPrimed = false;
    }

    setupOscillators (voice, oscillatorSettings, bank, true);
    configureEnvelopes (voice, envelopeSettings);
    configureAmpEnvelope (voice, ampSettings);
    // Runs after voice.note is set, since key tracking reads it.
    configureFilters (voice, filterSettings);

    for (int k = 0; k < numVoiceEnvelopes; ++k)
    {
        // Velocity is applied before the start so the first stage already uses it.
        setEnvelopeVelocity (voice.envelopes[k], velocity, voice.envelopeVelocitySensitivity[k]);
        startEnvelope (voice.envelopes[k], restart);
    }

    startAmpEnvelope (voice.ampEnvelope, restart);
    if (! restart)
        for (int f = 0; f < numVoiceFilters; ++f)
        {
            voice.filters[f].reset();
            voice.cascadeFilters[f].reset();
        }
}

namespace
{
// Every running sub-voice aims at the voice's note frequency: a glide over glideSeconds, or a jump that also
// settles its mip level. With resetPhases, the oscillators whose retrigger setting asks for it (ALWAYS, and
// LEGATO on a note that is not legato) start their cycle again.
void retuneSubVoices (Voice& voice, const OscillatorSettings settings[numOscillators], float glideSeconds, bool resetPhases,
                      bool legato) noexcept
{
    const double fs = voice.sampleRate;
    for (int i = 0; i < numOscillators; ++i)
    {
        if (! voice.oscEnabled[i])
            continue;
        const int count = voice.unisonCount[i];
        for (int j = 0; j < count; ++j)
        {
            auto& u = voice.unison[i][j];
            const float frequency = unisonFrequency (voice, settings[i], count, j);
            u.targetIncrement = (float) (frequency / fs);
            // With no table, the mip level falls back to 0.
            u.mipTarget = u.table != nullptr ? selectMipLevel (*u.table, frequency) : 0;
            // Glides only when the glide time exceeds 0.1 ms and the increment actually moves. For
            // 0.1 s at 48000 Hz the per-sample coefficient is 1 - e^(-1/4800) ≈ 0.000208.
            if (glideSeconds > 1.0e-4f && std::fabs (u.targetIncrement - u.increment) > 1.0e-9f)
            {
                u.gliding = true;
                u.glideCoefficient = (float) (1.0 - std::exp (-1.0 / ((double) glideSeconds * fs)));
            }
            else
            {
                // A jump also settles the mip level, so no crossfade follows.
                u.increment = u.targetIncrement;
                u.gliding = false;
                u.mipCurrent = u.mipPrevious = u.mipTarget;
                u.mipCrossfade = 1.0f;
                u.glideCoefficient = 1.0f;
            }
            if (resetPhases
                && (settings[i].retrigger == phaseResetAlways || (settings[i].retrigger == phaseResetLegato && ! legato)))
                u.phase = 0.0f;
        }
    }
}
} // namespace

void glideToNote (Voice& voice, int note, float velocity, const OscillatorSettings settings[numOscillators],
                  const FilterSettings filterSettings[numVoiceFilters], float glideSeconds, bool legato) noexcept
{
    voice.velocity = velocity;
    voice.note = note;
    // A legato note keeps its note random; otherwise a fresh one is drawn, keeping the current
    // value if the voice is still active.
    if (! legato)
        drawNoteRandom (voice, voice.active);

    if (voice.released)
    {
        // A note-on that follows the note-off takes the release back, or the new note would keep fading
        // with the release time while its key is held.
        if (voice.releaseAge == 0)
        {
            for (int k = 0; k < numVoiceEnvelopes; ++k)
            {
                auto& e = voice.envelopes[k];
                const auto& u = voice.releaseUndo[k];
                e.stage = u.stage;
                e.samplesLeft = u.samplesLeft;
                e.startLevel = u.startLevel;
                e.running = u.running;
            }
            voice.ampEnvelope.state = voice.releaseUndoAmpState;
        }
        else
        {
            for (auto& e : voice.envelopes)
                startEnvelope (e, true);
            startAmpEnvelope (voice.ampEnvelope, true);
        }
    }
    voice.released = false;
    setNoteFrequency (voice, note);
    retuneSubVoices (voice, settings, glideSeconds, true, legato);
    configureFilters (voice, filterSettings);
}

void updateVoicePitch (Voice& voice, int note, const OscillatorSettings settings[numOscillators], float glideSeconds) noexcept
{
    // Retunes without touching phases; the legato argument only matters when phases are reset.
    voice.note = note;
    setNoteFrequency (voice, note);
    retuneSubVoices (voice, settings, glideSeconds, false, true);
}

void retriggerEnvelopes (Voice& voice, const EnvelopeSettings envelopeSettings[numVoiceEnvelopes],
                         const AmpEnvelopeSettings& ampSettings) noexcept
{
    configureEnvelopes (voice, envelopeSettings);
    configureAmpEnvelope (voice, ampSettings);
    for (int k = 0; k < numVoiceEnvelopes; ++k)
    {
        setEnvelopeVelocity (voice.envelopes[k], voice.velocity, voice.envelopeVelocitySensitivity[k]);
        startEnvelope (voice.envelopes[k], true);
    }
    startAmpEnvelope (voice.ampEnvelope, true);
}

void releaseNote (Voice& voice) noexcept
{
    // An inactive or already released voice is left alone, so the undo snapshot always holds the
    // state from before the first release.
    if (! voice.active || voice.released)
        return;
    voice.released = true;
    voice.releaseAge = 0;
    for (int k = 0; k < numVoiceEnvelopes; ++k)
    {
        auto& e = voice.envelopes[k];
        // Saves what releaseEnvelope changes, for glideToNote to put back.
        voice.releaseUndo[k] = { e.stage, e.samplesLeft, e.startLevel, e.running };
        releaseEnvelope (e);
    }
    voice.releaseUndoAmpState = voice.ampEnvelope.state;
    releaseAmpEnvelope (voice.ampEnvelope);
}

void applyCrossFm (Voice& voice, const float crossFm[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        voice.fmBase[i] = crossFm[i];
    // Oscillator 0 takes no static FM input. Oscillators 1 and 2 take theirs from crossFm[0] and
    // [1], and oscillator 3 from [2] or [3]. Any amount above 1e-7 in magnitude counts.
    voice.staticFmInput[0] = false;
    voice.staticFmInput[1] = std::fabs (crossFm[0]) > 1.0e-7f;
    voice.staticFmInput[2] = std::fabs (crossFm[1]) > 1.0e-7f;
    voice.staticFmInput[3] = std::fabs (crossFm[2]) > 1.0e-7f || std::fabs (crossFm[3]) > 1.0e-7f;
}

void updateEnvelopeUsage (Voice& voice) noexcept
{
    for (auto& flag : voice.envelopeAudioRate)
        flag = false;
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        // A non-zero env1 or env2 amount on any filter puts that envelope at audio rate.
        if (voice.filterSettings[f].env1Amount != 0.0f)
            voice.envelopeAudioRate[0] = true;
        if (voice.filterSettings[f].env2Amount != 0.0f)
            voice.envelopeAudioRate[1] = true;
    }
    for (int k = 0; k < numModulationSlots; ++k)
    {
        const auto& slot = voice.modSlots[k];
        if (! slot.enabled)
            continue;
        // Both ranges index envelopeAudioRate by their offset from the range's first entry.
        if (envelopeSources.holds (slot.source))
            voice.envelopeAudioRate[slot.source - envelopeSources.first] = true;
        if (retriggerDestinations.holds (slot.destination))
            voice.envelopeAudioRate[slot.destination - retriggerDestinations.first] = true;
    }
}

void updateLfoUsage (Voice& voice) noexcept
{
    for (int k = 0; k < numVoiceLfos; ++k)
        voice.lfoTickedPerVoice[k] = ! voice.lfoUsesGlobal[k] && voice.lfoIsRandom[k];
    for (int k = 0; k < numModulationSlots; ++k)
    {
        const auto& slot = voice.modSlots[k];
        if (slot.enabled && slot.source >= lfoSources.first && slot.source <= lfoSources.last && ! voice.lfoUsesGlobal[slot.source - lfoSources.first])
            voice.lfoTickedPerVoice[slot.source - lfoSources.first] = true;
    }
}

// Returns -1 when no voice is active. With heldFirst, a held voice beats any released one;
// otherwise the smaller age wins, and because the comparison is strict, ties keep the lower index.
int newestVoiceIndex (const Voice* voices, int count, bool heldFirst) noexcept
{
    int best = -1;
    for (int v = 0; v < count; ++v)
    {
        if (! voices[v].active)
            continue;
        if (best < 0)
        {
            best = v;
            continue;
        }
        const Voice& a = voices[v];
        const Voice& b = voices[best];
        if (heldFirst && a.released != b.released)
        {
            if (! a.released)
                best = v;
            continue;
        }
        if (a.age < b.age)
            best = v;
    }
    return best;
}

float envelopeTimePosition (const MultiStageEnvelope& e) noexcept
{
    // The stage is clamped to 0..7 before indexing the per-stage arrays.
    const int stage = e.stage < 0 ? 0 : (e.stage > 7 ? 7 : e.stage);
    float position = 0.0f;
    for (int s = 0; s < stage; ++s)
        position += e.stageTime[(size_t) s];
    if (e.running)
        position += (1.0f - (float) e.samplesLeft * e.inverseLength[(size_t) stage]) * e.stageTime[(size_t) stage];
    return std::fmax (position, 0.0f);
}

void publishVoiceDisplay (const Voice* voices, int count, VoiceDisplay& display) noexcept
{
    // Each field is stored on its own with relaxed ordering, so a reader on another thread may see
    // fields from different calls.
    const int newest = newestVoiceIndex (voices, count, false);
    display.newestVoice.store (newest, std::memory_order_relaxed);
    display.newestHeldVoice.store (newestVoiceIndex (voices, count, true), std::memory_order_relaxed);
    display.newestAmpState.store (newest < 0 ? -1 : voices[newest].ampEnvelope.state, std::memory_order_relaxed);
    for (int e = 0; e < numVoiceEnvelopes; ++e)
    {
        // With no active voice, the display gets output 0, time -1 and amplitude state -1.
        float output = 0.0f, time = -1.0f;
        if (newest >= 0)
        {
            const auto& env = voices[newest].envelopes[e];
            output = env.running ? clampf (env.level, 0.0f, 1.0f) : 0.0f;
            time = envelopeTimePosition (env);
        }
        display.newestEnvelopeOutput[e].store (output, std::memory_order_relaxed);
        display.newestEnvelopeTime[e].store (time, std::memory_order_relaxed);
    }
}
} // namespace kest
