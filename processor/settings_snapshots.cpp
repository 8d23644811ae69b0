/*
 * Copies the live parameter values, through the pointers in ParameterPointers, into the plain
 * settings records the engine reads, and compares envelope and filter records so a caller can tell
 * whether they changed. Every value passes through raw, which turns NaN into 0; on treats 0.5 and
 * above as set, and toInt truncates that cleaned value. Some readers also clamp indices, fold
 * filter codes, choose synced delay times, repair the effect order or convert decibels. The cached
 * tracker reader keeps each cell's last raw values, so only cells that moved are converted again.
 */
#include "settings_snapshots.h"

#include "dsp/numeric.h"

#include <cmath>
#include <cstring>

namespace kest
{
namespace
{
// A host can hand a parameter a NaN, which passes its range unchanged; it reads as 0, as it does for a choice or a
// switch. Left as it is, it would reach the voices (a NaN level or tuning makes the whole output NaN) and, in a
// table field, make every bank stale on arrival and the builds run forever.
inline float raw (RawParameter p) noexcept
{
    const float value = p->load (std::memory_order_relaxed);
    // value == value is false only for NaN, so this filters NaN alone; infinities pass through
    // unchanged.
    return value == value ? value : 0.0f;
}
// 0.49 reads as off and 0.5 as on.
inline bool on (RawParameter p) noexcept { return raw (p) >= 0.5f; }

// The NaN check runs before truncateToInt, so a NaN choice becomes 0 rather than reaching the
// conversion.
inline int toInt (RawParameter p) noexcept { return truncateToInt (raw (p)); }
} // namespace

// Checks time, level and curve of every stage, then loop points and velocity sensitivity, of all
// four envelopes, and returns false at the first difference; floats compare with ==, so a stored
// NaN would make two records differ.
bool sameEnvelopeSettings (const EnvelopeSettings a[4], const EnvelopeSettings b[4]) noexcept
{
    for (int n = 0; n < 4; ++n)
    {
        for (std::size_t s = 0; s < (std::size_t) envelopeStageCount; ++s)
            if (! (a[n].time[s] == b[n].time[s] && a[n].level[s] == b[n].level[s] && a[n].curve[s] == b[n].curve[s]))
                return false;
        if (! (a[n].loopStart == b[n].loopStart && a[n].loopEnd == b[n].loopEnd
               && a[n].velocitySensitivity == b[n].velocitySensitivity))
            return false;
    }
    return true;
}

bool sameFilterSettings (const FilterSettings a[2], const FilterSettings b[2]) noexcept
{
    // Rests entirely on FilterSettings' own operator== for each of the two filters.
    return a[0] == b[0] && a[1] == b[1];
}

void readOscillatorSettings (const ParameterPointers& p, OscillatorSettings out[4]) noexcept
{
    for (int n = 0; n < 4; ++n)
    {
        const auto& o = p.osc[n];
        auto& s = out[n];
        // The carrier is read once because it serves twice: a code at or above carrierSourceNoise
        // turns noise on, and the same code is then clamped to the last wave index.
        const int carrier = toInt (o.carrierWave);
        s.enabled = on (o.enabled);
        s.noise = carrier >= carrierSourceNoise || on (o.noiseMode);
        // Retrigger and both waves are clamped into their tables; octave and the float fields are
        // not clamped here.
        s.retrigger = clampInt (toInt (o.retrigger), 0, numPhaseResets - 1);
        s.carrierWave = clampInt (carrier, 0, numOscillatorWaves - 1);
        s.modulatorWave = clampInt (toInt (o.modulatorWave), 0, numOscillatorWaves - 1);
        s.carrierSlope = raw (o.carrierSlope);
        s.modulatorSlope = raw (o.modulatorSlope);
        s.octave = toInt (o.octave);
        s.fineCents = raw (o.fineCents);
        s.modulatorOctaves = raw (o.modulatorOctaves);
        s.fmAmount = raw (o.fmAmount);
        s.spectralMorph = raw (o.spectralMorph);
        s.spread = raw (o.spread);
        s.level = raw (o.level);
        s.filterBalance = raw (o.filterBalance);
    }
}

void readCrossFmAmounts (const ParameterPointers& p, float out[4]) noexcept
{
    for (int n = 0; n < 4; ++n)
        out[n] = raw (p.xyFm[n]);
}

void readEnvelopeSettings (const ParameterPointers& p, EnvelopeSettings out[4]) noexcept
{
    // Defaults are written first, so any EnvelopeSettings field not read below holds its default
    // instead of whatever the caller's array held.
    makeDefaultEnvelopeSettings (out);
    for (int n = 0; n < 4; ++n)
    {
        const auto& e = p.env[n];
        for (std::size_t s = 0; s < (std::size_t) envelopeStageCount; ++s)
        {
            out[n].time[s] = raw (e.stageTime[s]);
            out[n].level[s] = raw (e.stageLevel[s]);
            out[n].curve[s] = raw (e.stageCurve[s]);
        }
        // Loop points are truncated but not range-checked here.
        out[n].loopStart = toInt (e.loopStart);
        out[n].loopEnd = toInt (e.loopEnd);
        out[n].velocitySensitivity = raw (e.velocitySensitivity);
    }
}

AmpEnvelopeSettings readAmpEnvelopeSettings (const ParameterPointers& p) noexcept
{
    AmpEnvelopeSettings s;
    s.attack = raw (p.amp.attack);
    s.decay = raw (p.amp.decay);
    s.sustain = raw (p.amp.sustain);
    s.release = raw (p.amp.release);
    s.velocitySensitivity = raw (p.amp.velocitySensitivity);
    return s;
}

void foldFilterMode (int m, bool slopeSwitch, int& mode, bool& slope24) noexcept
{
    // Codes outside the table pass through unchanged with the 24 dB slope off.
    if (! isFilterModeCode (m))
    {
        mode = m;
        slope24 = false;
        return;
    }
    const auto& row = filterModeTable[m];
    mode = row.runsAs;
    // The slope is 24 dB when the switch or the code's own row asks for it, but only if the row
    // has a slope switch: a row with slope24 set gives true even with the switch off, and a row
    // without hasSlopeSwitch always gives false.
    slope24 = (slopeSwitch || row.slope24) && row.hasSlopeSwitch;
}

void readFilterSettings (const ParameterPointers& p, FilterSettings out[2]) noexcept
{
    // One routing switch serves both filters, so both records carry the same seriesRouting.
    const bool series = on (p.filterRoutingSeries);
    for (int n = 0; n < 2; ++n)
    {
        const auto& f = p.filter[n];
        // Filled in a fresh record and assigned whole, so every field of out[n] is replaced.
        FilterSettings s;
        foldFilterMode (toInt (f.mode), on (f.slope24), s.mode, s.slope24);
        s.cutoff = raw (f.cutoff);
        s.resonance = raw (f.resonance);
        s.drive = raw (f.drive);
        s.keyTrack = raw (f.keyTrack);
        s.env1Amount = raw (f.env1Amount);
        s.env2Amount = raw (f.env2Amount);
        s.pan = raw (f.pan);
        s.seriesRouting = series;
        out[n] = s;
    }
}

void readLfoSettings (const ParameterPointers& p, LfoSettings out[4]) noexcept
{
    for (int n = 0; n < 4; ++n)
    {
        const auto& l = p.lfo[n];
        auto& s = out[n];
        // Waveform and division are truncated but not clamped here.
        s.waveform = toInt (l.waveform);
        s.rate = raw (l.rate);
        s.shape = raw (l.shape);
        s.attack = raw (l.attack);
        s.release = raw (l.release);
        s.sync = on (l.sync);
        s.division = toInt (l.division);
        s.triplet = on (l.triplet);
        s.freeRun = on (l.freeRun);
        s.arpReset = on (l.arpReset);
        for (int k = 0; k < lfoStepCount; ++k)
            s.steps[(size_t) k] = raw (l.step[k]);
    }
}

void readModulationSlots (const ParameterPointers& p, ModulationSlot out[numModulationSlots]) noexcept
{
    for (int n = 0; n < numModulationSlots; ++n)
    {
        auto& s = out[n];
        s.source = toInt (p.mod[n].source);
        // The stored destination moves down by one: choice 0 becomes -1, choice 1 becomes 0.
        s.destination = toInt (p.mod[n].destination) - 1;
        // A slot is live only with a source above modSourceOff and a destination above
        // modDestNone; the amount is read even for a disabled slot.
        s.enabled = s.source > modSourceOff && s.destination > modDestNone;
        s.amount = raw (p.mod[n].amount);
    }
}

float masterGainFromDecibels (float decibels) noexcept
{
    // 10^(dB/20): 0 dB gives 1, -6 dB about 0.501; -100 and below, and NaN (the comparison is
    // false), give 0.
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

EffectsSettings readEffectsSettings (const ParameterPointers& p, double tempo) noexcept
{
    EffectsSettings s;
    for (int n = 0; n < 2; ++n)
    {
        const auto& e = p.effectSlot[n];
        auto& slot = s.slot[n];
        slot.enabled = on (e.enabled);
        // Clamped so that the effectTypeTable lookup below stays inside the table.
        slot.type = clampInt (toInt (e.type), 0, effectTypeCount - 1);
        const auto& type = effectTypeTable[slot.type];
        // Ping-pong and sync count only for types whose row reads them, so a switch left set from
        // another type has no effect.
        slot.pingPong = type.readsPingPong && on (e.pingPong);
        slot.time = (type.readsSync && on (e.sync)) ? syncedDelaySeconds (tempo, toInt (e.division)) : raw (e.time);
        slot.feedback = raw (e.feedback);
        slot.mix = raw (e.mix);
        slot.modRate = raw (e.modRate);
        slot.modDepth = raw (e.modDepth);
        slot.preDelay = raw (e.preDelay);
        slot.phaserBase = raw (e.phaserBase);
        slot.pan = raw (e.pan);

        // When the type's row names a target field, the time value is also written, through the
        // row's taper, into that member of the slot.
        if (const auto& taper = type.timeSlider; taper.target != nullptr)
            slot.*taper.target = taper.at (slot.time);

        for (int c = 0; c < 3; ++c)
            slot.crossovers[c] = raw (e.crossover[c]);
        for (int b = 0; b < 4; ++b)
            slot.bandGains[b] = raw (e.band[b]);
    }

    s.eqEnabled = on (p.eqEnabled);
    for (int b = 0; b < 2; ++b)
    {
        s.eqBands[b].frequency = raw (p.eq[b].frequency);
        s.eqBands[b].gain = raw (p.eq[b].gain);
        s.eqBands[b].q = raw (p.eq[b].q);
    }

    s.crusherEnabled = on (p.crusher.enabled);
    s.crusher.mix = raw (p.crusher.mix);
    s.crusher.rateReduction = raw (p.crusher.rateReduction);
    s.crusher.bits = raw (p.crusher.bits);
    s.crusher.character = raw (p.crusher.character);
    s.crusher.drive = raw (p.crusher.drive);

    // The four requested positions go to repairEffectsOrder, which fills s.order with the order
    // the chain uses.
    int requested[4];
    for (int j = 0; j < 4; ++j)
        requested[j] = toInt (p.effectsOrder[j]);
    repairEffectsOrder (requested, s.order);

    s.masterGain = masterGainFromDecibels (raw (p.masterLevel));
    return s;
}

namespace
{
void readTrackerSwitches (const ParameterPointers& p, TrackerSettings& out) noexcept
{
    out.enabled = on (p.trackerEnabled);
    // The rate is truncated, not clamped; voiceMode set means mono.
    out.rate = toInt (p.trackerRate);
    out.wrap = on (p.trackerWrap);
    out.mono = on (p.voiceMode);
    out.legato = on (p.voiceLegato);
    out.glideSeconds = raw (p.voiceGlide);
}
} // namespace

void readTrackerSettings (const ParameterPointers& p, TrackerSettings& out, TrackerCellCache& cache) noexcept
{
    readTrackerSwitches (p, out);
    for (int step = 0; step < trackerStepCount; ++step)
        for (int lane = 0; lane < trackerLaneCount; ++lane)
        {
            const auto& c = p.trackerCell[step][lane];
            const float now[5] = { raw (c.state), raw (c.index), raw (c.octave), raw (c.velocity), raw (c.arp) };
            float* last = cache.raw[step][lane];
            // A cell is converted when the cache was never filled or any of its five raw floats
            // differs bytewise; memcmp treats -0.0 and 0.0 as different, which costs only an extra
            // conversion.
            if (! cache.valid || std::memcmp (now, last, sizeof (now)) != 0)
            {
                // The raw values are stored before converting, so the next block compares against
                // what this block converted.
                std::memcpy (last, now, sizeof (now));
                cache.cells[step][lane] = trackerCellFromRaw (now[0], now[1], now[2], now[3], now[4]);
            }
            // Unchanged cells come from the cache, so out holds every cell each block.
            out.cells[step][lane] = cache.cells[step][lane];
        }
    // Set only after the full pass, so the first call converts every cell.
    cache.valid = true;
}

// Converts every cell each call, without a cache.
void readTrackerSettings (const ParameterPointers& p, TrackerSettings& out) noexcept
{
    readTrackerSwitches (p, out);
    for (int step = 0; step < trackerStepCount; ++step)
        for (int lane = 0; lane < trackerLaneCount; ++lane)
        {
            const auto& c = p.trackerCell[step][lane];
            out.cells[step][lane] = trackerCellFromRaw (raw (c.state), raw (c.index), raw (c.octave), raw (c.velocity), raw (c.arp));
        }
}
} // namespace kest
