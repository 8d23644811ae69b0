#pragma once

#include <atomic>
#include <functional>

namespace juce { class String; }

namespace kest
{
using RawParameter = std::atomic<float>*;

// Pointers to the raw values of every parameter the engine reads, resolved once at construction so the audio
// thread reads plain atomics and never looks anything up. The record names no parameter: each row of the layout
// table (parameter_layout.cpp) says which of these pointers is its own, and bindParameterPointers fills them from
// the table. The record holds nothing but pointers.
struct ParameterPointers
{
    struct Oscillator
    {
        RawParameter enabled, retrigger, noiseMode, carrierWave, modulatorWave, carrierSlope, modulatorSlope, octave,
            fineCents, modulatorOctaves, fmAmount, spectralMorph, spread, level, filterBalance;
    };
    struct Envelope
    {
        RawParameter stageTime[8], stageLevel[8], stageCurve[8];
        RawParameter loopStart, loopEnd, velocitySensitivity;
    };
    struct AmpEnvelope
    {
        RawParameter attack, decay, sustain, release, velocitySensitivity;
    };
    struct Filter
    {
        RawParameter mode, slope24, cutoff, resonance, drive, keyTrack, env1Amount, env2Amount, pan;
    };
    struct Lfo
    {
        RawParameter waveform, rate, shape, attack, release, sync, division, triplet, freeRun, arpReset;
        RawParameter step[16];
    };
    struct ModulationSlot
    {
        RawParameter source, destination, amount;
    };
    struct EffectSlot
    {
        RawParameter enabled, type, pingPong, time, sync, division, feedback, mix, modRate, modDepth, preDelay,
            phaserBase, pan, crossover[3], band[4];
    };
    struct EqBand
    {
        RawParameter frequency, gain, q;
    };
    struct Crusher
    {
        RawParameter enabled, mix, rateReduction, bits, character, drive;
    };
    struct TrackerCell
    {
        RawParameter state, index, octave, velocity, arp;
    };

    Oscillator osc[4] {};
    Envelope env[4] {};
    AmpEnvelope amp {};
    Filter filter[2] {};
    RawParameter filterRoutingSeries = nullptr;
    Lfo lfo[4] {};
    // The cross-FM amounts of the paths 1>2, 1>3, 2>4, 3>4, named as their ids ("xyFm1" ... "xyFm4"), after the
    // XY pad that sets them; the engine calls them crossFm.
    RawParameter xyFm[4] {};
    ModulationSlot mod[16] {};
    EffectSlot effectSlot[2] {};
    RawParameter eqEnabled = nullptr;
    EqBand eq[2] {};
    Crusher crusher {};
    RawParameter effectsOrder[4] {};
    RawParameter masterLevel = nullptr, limiterEnabled = nullptr;
    RawParameter voiceMode = nullptr, voiceLegato = nullptr, voiceGlide = nullptr, pitchBendRange = nullptr;
    RawParameter trackerEnabled = nullptr, trackerRate = nullptr, trackerWrap = nullptr, standaloneTempo = nullptr;
    // Tracker cells by step (16), then lane (4).
    TrackerCell trackerCell[16][4] {};
};

// The record is walked as an array of pointers (every slot bound exactly once, tested).
inline constexpr int parameterPointerSlots = static_cast<int> (sizeof (ParameterPointers) / sizeof (RawParameter));
static_assert (sizeof (ParameterPointers) % sizeof (RawParameter) == 0, "the pointer record holds only pointers");

using RawParameterLookup = std::function<RawParameter (const juce::String& id)>;

// Fills every pointer of the record from the layout table, in the table's order: each row that names a slot gets
// `lookup (its id)`. Rows the engine does not read (the table says why) are not looked up. Returns the number of
// lookups.
int bindParameterPointers (ParameterPointers& pointers, const RawParameterLookup& lookup);
} // namespace kest
