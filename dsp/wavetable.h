#pragma once

#include "dsp/choice_rows.h"
#include "dsp/fft.h"

#include <array>
#include <cstdint>

// Band-limited single-cycle tables for the oscillators. A table set is built from a carrier cycle that a
// modulator cycle phase-modulates, reshaped by the spectral morph, then cut into mip levels that each
// keep fewer harmonics, so a voice can pick the richest level that stays below Nyquist.
namespace kest
{
constexpr int wavetableLevels = 11;
constexpr int wavetableSize = 2048;      // samples per stored level
// A stored level's row: its samples, then a guard holding a copy of the first. The sample after the last
// one is then always the next in memory, so an interpolating read takes a sample and its neighbour in one
// load without a test for the row's end.
constexpr int wavetableRowSize = wavetableSize + 1;
constexpr int wavetableCycleSize = 4096; // samples of the cycles the builder works on
constexpr int wavetableFftOrder = 12;

// Waveform numbers of the carrier and modulator choice lists; the carrier source "NOISE" is no waveform
// but sets OscillatorSettings::noise.
enum OscillatorWave : std::int32_t
{
    waveSine = 0,
    waveSaw = 1,
    waveSquare = 2,
    waveNoiseWave = 3,
    waveSine2 = 4,
    waveSquare2 = 5,
    waveTriangle = 6,
    carrierSourceNoise = 7
};

constexpr int numOscillatorWaves = 7; // the waveforms a table is built from: the modulator's list
constexpr int numCarrierSources = 8;  // those and the noise generator: the carrier's list

struct OscillatorWaveRow
{
    OscillatorWave code;
    const char* carrierCaption;   // its text in the carrier list (a state stores the index: never reorder)
    const char* modulatorCaption; // its text in the modulator list, or nullptr where it is none of its choices
};

inline constexpr OscillatorWaveRow oscillatorWaveRows[numCarrierSources] {
    { waveSine, "Sine", "Sine" },
    { waveSaw, "Saw", "Saw" },
    { waveSquare, "Square", "Square" },
    { waveNoiseWave, "Noise Wave", "Noise" },
    { waveSine2, "Sine 2", "Sine 2" },
    { waveSquare2, "Square 2", "Square 2" },
    { waveTriangle, "Triangle", "Triangle" },
    { carrierSourceNoise, "NOISE", nullptr },
};
static_assert (inCodeOrder (oscillatorWaveRows));
static_assert (
    [] {
        for (int i = 0; i < numCarrierSources; ++i)
            if ((oscillatorWaveRows[i].modulatorCaption != nullptr) != (i < numOscillatorWaves))
                return false;
        return true;
    }(),
    "the modulator's list is the waveforms, the carrier's list the waveforms and then the rest");

// When a note restarts an oscillator's cycle (the phase reset choice's index).
enum OscillatorPhaseReset : std::int32_t
{
    phaseResetFree = 0,
    phaseResetAlways = 1,
    phaseResetLegato = 2
};
constexpr int numPhaseResets = 3;

// FREE never restarts the cycle, ALWAYS at every note, LEGATO at a note that starts a phrase (not at one that glides
// on from a held note).
inline constexpr CodedChoice<OscillatorPhaseReset> phaseResetRows[numPhaseResets] {
    { phaseResetFree, "FREE" }, { phaseResetAlways, "ALWAYS" }, { phaseResetLegato, "LEGATO" },
};
static_assert (inCodeOrder (phaseResetRows));

struct OscillatorSettings
{
    bool enabled = false;
    bool noise = false;
    std::int32_t retrigger = phaseResetAlways;
    std::int32_t carrierWave = 0;
    std::int32_t modulatorWave = 0;
    float carrierSlope = 0.0f;
    float modulatorSlope = 0.0f;
    std::int32_t octave = 0;
    float fineCents = 0.0f;
    float modulatorOctaves = 0.0f;
    float fmAmount = 0.0f;
    float spectralMorph = 0.0f;
    float spread = 0.0f;
    float level = 0.0f;
    float filterBalance = 0.5f;

    // True when the seven fields a table is built from are equal (floats compared exactly).
    bool sameWavetableAs (const OscillatorSettings& other) const noexcept
    {
        return carrierWave == other.carrierWave && modulatorWave == other.modulatorWave
            && carrierSlope == other.carrierSlope && modulatorSlope == other.modulatorSlope
            && modulatorOctaves == other.modulatorOctaves && fmAmount == other.fmAmount
            && spectralMorph == other.spectralMorph;
    }
};

// Number of harmonics a mip level keeps: 1023, 512, 256, ... 2, 1.
constexpr int mipLevelHarmonics (int level) noexcept
{
    const int keep = 1024 >> level;
    return level == 0 ? keep - 1 : (keep < 1 ? 1 : keep);
}

struct Wavetable
{
    Wavetable();

    RealFft fft;      // 4096 points: band-limiting the cycles and the spectrum of the modulated cycle
    RealFft levelFft; // 2048 points: one inverse per mip level, straight into the decimated table
    std::array<std::array<float, wavetableRowSize>, wavetableLevels> tables; // see wavetableRowSize
    // Time signal, spectrum and per-level spectrum copy.
    std::array<std::array<FftComplex, wavetableCycleSize>, 3> work;
    double sampleRate = 44100.0;
};

struct WavetableBank
{
    std::array<Wavetable, 4> wavetables; // oscillators 1 to 4
};

// One sample of the carrier/modulator shape generator for the waves that are not self-feedback sines
// (Saw, Noise Wave, Sine 2, Square 2; anything else is a plain sine), at phase j/4096.
float oscillatorShape (int wave, float slope, int j) noexcept;

// The self-feedback sines behind Sine, Square and Triangle: fills 4096 samples.
void renderSelfFmShape (int wave, float slope, float* out) noexcept;

// Rebuilds all levels and their guards. Allocates nothing.
void buildWavetable (Wavetable& wavetable, int carrierWave, int modulatorWave, float carrierSlope, float modulatorSlope,
                     float modulatorOctaves, float fmAmount, double sampleRate, float spectralMorph) noexcept;

// Copies every level's first sample into its guard. Anything that writes table samples other than
// buildWavetable calls it afterwards: the oscillators read the guard as the last sample's neighbour.
inline void setWavetableGuards (Wavetable& wavetable) noexcept
{
    for (auto& row : wavetable.tables)
        row[(std::size_t) wavetableSize] = row[0];
}

inline void buildWavetable (Wavetable& wavetable, const OscillatorSettings& settings, double sampleRate) noexcept
{
    buildWavetable (wavetable, settings.carrierWave, settings.modulatorWave, settings.carrierSlope, settings.modulatorSlope,
                    settings.modulatorOctaves, settings.fmAmount, sampleRate, settings.spectralMorph);
}

// The richest level whose harmonics all stay below Nyquist at the table's sample rate for this
// fundamental; frequencies below 1 Hz count as 1 Hz. Returns 0..10.
int selectMipLevel (const Wavetable& wavetable, double frequencyHz) noexcept;
// All fifteen fields, floats exactly (a NaN never equals anything, so it counts as a change every block).
bool operator== (const OscillatorSettings& a, const OscillatorSettings& b) noexcept;
inline bool operator!= (const OscillatorSettings& a, const OscillatorSettings& b) noexcept { return ! (a == b); }

} // namespace kest
