/*
 * Resolves the audio thread's parameter pointers by building each parameter id from a group
 * prefix, an instance number counted from 1 and a field name, then storing whatever the lookup
 * returns for that id. A local bind helper does every store, counts it and, when a visitor is
 * given, reports the id together with its pointer. The groups are bound in one fixed order:
 * oscillators, envelopes, amp, filters, LFOs, cross FM, modulation slots, delays, EQ, crusher,
 * effects order, master, voice, tracker globals and finally the tracker cells. The return value
 * counts bindings, not successful lookups.
 */
#include "parameter_pointers.h"

#include <juce_core/juce_core.h>

namespace kest
{
int bindParameterPointers (ParameterPointers& p, TrackerCellPointers& cells, const RawParameterLookup& lookup,
                           const std::function<void (const juce::String&, RawParameter)>& visit)
{
    // Counts every call to bind, including ones whose lookup returned null.
    int count = 0;
    auto bind = [&] (RawParameter& target, const juce::String& id)
    {
        // The lookup's result is stored unchecked, so an id the lookup does not know leaves
        // whatever it returned for that id in the slot.
        target = lookup (id);
        ++count;
        // The visitor is optional; an empty std::function is skipped.
        if (visit)
            visit (id, target);
    };

    for (int n = 0; n < 4; ++n)
    {
        // Instance numbers in ids start at 1: n = 0 gives "osc1_", so o.level binds "osc1_level".
        const auto pre = "osc" + juce::String (n + 1) + "_";
        auto& o = p.osc[n];
        bind (o.enabled, pre + "enabled");
        bind (o.retrigger, pre + "retrigger");
        bind (o.noiseMode, pre + "noiseMode");
        bind (o.carrierWave, pre + "carrierWave");
        bind (o.modulatorWave, pre + "modulatorWave");
        bind (o.carrierSlope, pre + "carrierSlope");
        bind (o.modulatorSlope, pre + "modulatorSlope");
        bind (o.octave, pre + "octave");
        bind (o.fineCents, pre + "fineCents");
        bind (o.modulatorOctaves, pre + "modulatorOctaves");
        bind (o.fmAmount, pre + "fmAmount");
        bind (o.spectralMorph, pre + "spectralMorph");
        bind (o.spread, pre + "spread");
        bind (o.level, pre + "level");
        bind (o.filterBalance, pre + "filterBalance");
    }

    for (int n = 0; n < 4; ++n)
    {
        const auto pre = "env" + juce::String (n + 1) + "_";
        auto& e = p.env[n];
        for (int s = 0; s < 8; ++s)
        {
            // Example: n = 1, s = 2 gives "env2_stage3_time", "env2_stage3_level" and
            // "env2_stage3_curve".
            const auto stage = pre + "stage" + juce::String (s + 1) + "_";
            bind (e.stageTime[s], stage + "time");
            bind (e.stageLevel[s], stage + "level");
            bind (e.stageCurve[s], stage + "curve");
        }
        bind (e.loopStart, pre + "loopStart");
        bind (e.loopEnd, pre + "loopEnd");
        bind (e.velocitySensitivity, pre + "velocitySensitivity");
    }

    // The amp envelope is a single instance, so its ids carry no number.
    bind (p.amp.attack, "amp_attack");
    bind (p.amp.decay, "amp_decay");
    bind (p.amp.sustain, "amp_sustain");
    bind (p.amp.release, "amp_release");
    bind (p.amp.velocitySensitivity, "amp_velocitySensitivity");

    for (int n = 0; n < 2; ++n)
    {
        const auto pre = "filter" + juce::String (n + 1) + "_";
        auto& f = p.filter[n];
        bind (f.mode, pre + "mode");
        bind (f.slope24, pre + "slope24");
        bind (f.cutoff, pre + "cutoff");
        bind (f.resonance, pre + "resonance");
        bind (f.drive, pre + "drive");
        bind (f.keyTrack, pre + "keyTrack");
        bind (f.env1Amount, pre + "env1Amount");
        bind (f.env2Amount, pre + "env2Amount");
        bind (f.pan, pre + "pan");
    }

    bind (p.filterRoutingSeries, "filterRoutingSeries");

    for (int n = 0; n < 4; ++n)
    {
        const auto pre = "lfo" + juce::String (n + 1) + "_";
        auto& l = p.lfo[n];
        bind (l.waveform, pre + "waveform");
        bind (l.rate, pre + "rate");
        bind (l.shape, pre + "shape");
        bind (l.attack, pre + "attack");
        bind (l.release, pre + "release");
        bind (l.sync, pre + "sync");
        bind (l.division, pre + "division");
        bind (l.triplet, pre + "triplet");
        bind (l.freeRun, pre + "freeRun");
        bind (l.arpReset, pre + "arpReset");
        // Step ids have no separator before the number: LFO 1, s = 15 gives "lfo1_step16".
        for (int s = 0; s < 16; ++s)
            bind (l.step[s], pre + "step" + juce::String (s + 1));
    }

    // These ids have no underscore: "xyFm1" ... "xyFm4".
    for (int n = 0; n < 4; ++n)
        bind (p.xyFm[n], "xyFm" + juce::String (n + 1));

    // Sixteen slots of three ids each, from "mod1_source" up to "mod16_amount".
    for (int n = 0; n < 16; ++n)
    {
        const auto pre = "mod" + juce::String (n + 1) + "_";
        bind (p.mod[n].source, pre + "source");
        bind (p.mod[n].destination, pre + "destination");
        bind (p.mod[n].amount, pre + "amount");
    }

    for (int n = 0; n < 2; ++n)
    {
        const auto pre = "delay" + juce::String (n + 1) + "_";
        auto& d = p.delay[n];
        bind (d.enabled, pre + "enabled");
        bind (d.type, pre + "type");
        bind (d.pingPong, pre + "pingPong");
        bind (d.time, pre + "time");
        bind (d.sync, pre + "sync");
        bind (d.division, pre + "division");
        bind (d.feedback, pre + "feedback");
        bind (d.mix, pre + "mix");
        bind (d.modRate, pre + "modRate");
        bind (d.modDepth, pre + "modDepth");
        bind (d.preDelay, pre + "preDelay");
        bind (d.phaserBase, pre + "phaserBase");
        bind (d.pan, pre + "pan");
        // Sub-indices are also counted from 1: "delay2_crossover3", "delay1_band4".
        for (int c = 0; c < 3; ++c)
            bind (d.crossover[c], pre + "crossover" + juce::String (c + 1));
        for (int b = 0; b < 4; ++b)
            bind (d.band[b], pre + "band" + juce::String (b + 1));
    }

    // The EQ switch is a single global id, while the two bands take the prefixes "eq1_" and
    // "eq2_".
    bind (p.eqEnabled, "eq_enabled");
    for (int n = 0; n < 2; ++n)
    {
        const auto pre = "eq" + juce::String (n + 1) + "_";
        bind (p.eq[n].frequency, pre + "frequency");
        bind (p.eq[n].gain, pre + "gain");
        bind (p.eq[n].q, pre + "q");
    }

    bind (p.crusher.enabled, "crusher_enabled");
    bind (p.crusher.mix, "crusher_mix");
    bind (p.crusher.rateReduction, "crusher_rateReduction");
    bind (p.crusher.bits, "crusher_bits");
    bind (p.crusher.character, "crusher_character");
    bind (p.crusher.drive, "crusher_drive");

    for (int n = 0; n < 4; ++n)
        bind (p.effectsOrder[n], "effectsOrder" + juce::String (n + 1));

    bind (p.masterLevel, "masterLevel");
    bind (p.limiterEnabled, "limiterEnabled");

    bind (p.voiceMode, "voiceMode");
    bind (p.voiceLegato, "voiceLegato");
    bind (p.voiceGlide, "voiceGlide");
    bind (p.pitchBendRange, "pitchBendRange");

    bind (p.trackerEnabled, "tracker_enabled");
    bind (p.trackerRate, "tracker_rate");
    bind (p.trackerWrap, "tracker_wrap");
    bind (p.standaloneTempo, "standaloneTempo");

    // Step is the outer loop and lane the inner one, matching cells[step][lane]. For example, s =
    // 0, c = 3 gives "tracker_s1_c4_state". This adds 16 × 4 × 5 = 320 bindings.
    for (int s = 0; s < 16; ++s)
        for (int c = 0; c < 4; ++c)
        {
            const auto pre = "tracker_s" + juce::String (s + 1) + "_c" + juce::String (c + 1) + "_";
            auto& cell = cells[s][c];
            bind (cell.state, pre + "state");
            bind (cell.index, pre + "index");
            bind (cell.octave, pre + "octave");
            bind (cell.velocity, pre + "velocity");
            bind (cell.arp, pre + "arp");
        }

    // Every loop bound is fixed, so this is 735 on every call: 415 before the tracker cells plus
    // 320 for the cells.
    return count;
}
} // namespace kest
