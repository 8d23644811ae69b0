/*
 * Drives a step sequencer that turns held MIDI keys into notes on synth voices through the
 * TrackerVoiceOps callback table. handleTrackerMidi records which keys are held and at what
 * velocity. beginTrackerBlock and finishTrackerBlock bracket each audio block, and the latter runs
 * a step clock and an arpeggio tick clock that call advanceTrackerStep and retriggerLaneMasks.
 * Each step reads one row of cells, one per lane, picks a held key by rank or by an arp bit mask,
 * and starts, glides or releases voices. TrackerState keeps per-lane voice, rank, mask and
 * captured keys, plus trackerOwnsVoice so voices the tracker started can be released later. A stop
 * can be requested through an atomic flag and is carried out at the start of the next block.
 */
#include "dsp/tracker.h"

#include "dsp/numeric.h"

#include <cmath>
#include <initializer_list>

namespace kest
{
namespace
{
// A step or tick budget per block. Honest settings never come near it (1/64 at 300 BPM is 2400 samples at
// 192 kHz); it only keeps an absurd tempo or sample rate from turning one block into a long loop.
constexpr int maxStepsPerBlock = trackerStepCount;
// Caps arp ticks per block in the same way that maxStepsPerBlock caps steps.
constexpr int maxArpTicksPerBlock = 64;

// A NaN fails the first comparison and so comes out as 0.
float clampUnit (float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

bool validVoice (int v) noexcept { return v >= 0 && v < trackerVoiceCount; }

// For example, key 60 at octave 1 gives 72, and key 120 at octave 2 gives 144, which is clamped to
// 127.
int noteFor (int key, int octave) noexcept
{
    // Octaves come from parameters (-2..2) but are clamped here too so a wild value cannot overflow.
    return clampInt (key + 12 * clampInt (octave, -10, 10), 0, 127);
}

// The cell's percent scales the key's 0..1 MIDI velocity. For example, 96 with a held velocity of
// 100/127 gives about 0.756; percents above 100 can reach 1 and are clamped.
float velocityFor (const TrackerState& t, int key, int percent) noexcept
{
    return clampUnit ((float) percent * t.heldVelocities[key].load (std::memory_order_relaxed) * 0.01f);
}

// Leaves laneOctave, the captured key values and trackerOwnsVoice alone; callers that release a
// voice clear ownership themselves.
void clearLane (TrackerState& t, int lane) noexcept
{
    t.laneVoice[lane] = -1;
    t.laneKeyIndex[lane] = 0;
    t.laneMask[lane] = 0;
    t.laneArpCounter[lane] = 0;
    t.laneKeyCount[lane] = 0;
}

// Marks the voice as tracker-owned. Only arp lanes (non-zero mask) capture the held keys,
// truncated to trackerMaxLaneKeys, so the arp keeps cycling over that snapshot after the keys
// change.
void recordLaneNote (TrackerState& t, int lane, int voice, int rank, std::uint16_t mask, int octave,
                     const int* held, int heldCount) noexcept
{
    t.laneVoice[lane] = voice;
    t.trackerOwnsVoice[voice] = true;
    t.laneKeyIndex[lane] = rank;
    t.laneMask[lane] = mask;
    t.laneArpCounter[lane] = 0;
    t.laneOctave[lane] = octave;
    if (mask != 0)
        storeLaneKeys (t, lane, held, heldCount < trackerMaxLaneKeys ? heldCount : trackerMaxLaneKeys);
}

void stopSequencer (TrackerState& t, const TrackerVoiceOps& ops) noexcept
{
    stopAllTrackerLanes (t, ops);
    resetTrackerTiming (t);
    t.trackerDisplayStep.exchange (-1);
}

void playMonophonicStep (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s, int step,
                         const int* held, int heldCount) noexcept
{
    // Lanes 2-4 only carry voices in polyphonic play. After a switch to mono they would otherwise keep
    // their voices sounding with nobody left to release them.
    for (int lane = 1; lane < trackerLaneCount; ++lane)
        if (validVoice (t.laneVoice[lane]))
            stopTrackerLane (t, ops, lane);

    // Every column is scanned and a later playable cell overwrites an earlier one, so the
    // rightmost playable note-on wins.
    bool chosen = false, noteOff = false;
    int chosenRank = 0, chosenNote = 0, chosenOctave = 0;
    float chosenVelocity = 0.0f;
    std::uint16_t chosenMask = 0;

    for (int column = 0; column < trackerLaneCount; ++column)
    {
        const TrackerCell& cell = s.cells[step][column];
        if (cell.state == trackerCellNoteOff)
        {
            noteOff = true;
            continue;
        }
        if (cell.state != trackerCellNoteOn)
            continue;

        // Only the low 16 bits of arp form the mask; counter 0 picks the first bit whose rank can
        // play.
        const auto mask = (std::uint16_t) (cell.arp & 0xFFFF);
        int r = mask != 0 ? pickMaskedKey (mask, 0, heldCount, s.wrap) : cell.index;
        // A rank of 0, or no keys held, forces a note-off only when lane 0 is not arpeggiating; a
        // running arp is left alone.
        if (r <= 0 || heldCount == 0)
        {
            if (t.laneMask[0] == 0)
                noteOff = true;
            continue;
        }
        if (r > heldCount)
        {
            if (! s.wrap)
            {
                noteOff = true;
                continue;
            }
            // Wrap example: rank 5 with 3 keys held gives (4 % 3) + 1 = 2.
            r = (r - 1) % heldCount + 1;
        }

        const int key = held[r - 1];
        chosen = true;
        chosenRank = r;
        chosenMask = mask;
        chosenOctave = cell.octave;
        chosenNote = noteFor (key, cell.octave);
        chosenVelocity = velocityFor (t, key, cell.velocity);
    }

    // With no note chosen, a note-off cell or an unplayable rank releases lane 0; otherwise
    // whatever lane 0 plays keeps sounding.
    if (! chosen)
    {
        if (noteOff)
            noteOffTrackerLane (t, ops, 0);
        return;
    }

    // Voice 0 is about to take the note; a lane left on another voice by polyphonic play gives it up.
    for (int lane = 0; lane < trackerLaneCount; ++lane)
    {
        if (validVoice (t.laneVoice[lane]) && t.laneVoice[lane] != 0)
            stopTrackerLane (t, ops, lane);
        t.laneVoice[lane] = -1;
        t.laneKeyIndex[lane] = 0;
        t.laneMask[lane] = 0;
    }

    void* ctx = ops.context;
    // Legato applies only while voice 0 is active and not yet released. An arp cell just moves the
    // pitch, since later ticks keep moving it; a plain cell glides with its new velocity and
    // restarts the LFOs.
    if (ops.isActive (ctx, 0) && ! ops.isReleased (ctx, 0) && s.legato)
    {
        if (chosenMask != 0)
        {
            ops.updatePitch (ctx, 0, chosenNote, s.glideSeconds);
        }
        else
        {
            ops.glideToNote (ctx, 0, chosenNote, chosenVelocity, s.glideSeconds);
            ops.retriggerLfos (ctx, 0);
        }
    }
    else
    {
        ops.startNote (ctx, 0, chosenNote, chosenVelocity, ops.isReleased (ctx, 0));
        if (chosenMask == 0)
            ops.retriggerLfos (ctx, 0);
    }

    // In mono play lane 0 always records voice 0.
    recordLaneNote (t, 0, 0, chosenRank, chosenMask, chosenOctave, held, heldCount);
}

void playPolyphonicStep (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s, int step,
                         const int* held, int heldCount) noexcept
{
    void* ctx = ops.context;
    for (int lane = 0; lane < trackerLaneCount; ++lane)
    {
        // In polyphonic play each column drives the lane of the same index.
        const TrackerCell& cell = s.cells[step][lane];
        if (cell.state == trackerCellNoteOff)
        {
            noteOffTrackerLane (t, ops, lane);
            continue;
        }
        if (cell.state != trackerCellNoteOn)
            continue;

        const auto mask = (std::uint16_t) (cell.arp & 0xFFFF);
        int r = mask != 0 ? pickMaskedKey (mask, 0, heldCount, s.wrap) : cell.index;

        if (r > 0 && heldCount > 0)
        {
            if (r > heldCount)
            {
                if (! s.wrap)
                {
                    stopTrackerLane (t, ops, lane);
                    continue;
                }
                r = (r - 1) % heldCount + 1;
            }

            // The lane's old voice is released before a new one is allocated, so it cannot stay
            // owned with no lane pointing at it.
            stopTrackerLane (t, ops, lane);
            const int voice = ops.allocateVoice (ctx);
            // If allocation fails, the lane stays empty because it was already stopped.
            if (! validVoice (voice))
                continue;
            // The allocator gives up the tracker's claim itself; doing it here as well keeps two lanes from
            // ever sharing a voice whatever the allocator does.
            releaseTrackerVoiceSlot (t, voice);

            const int key = held[r - 1];
            ops.startNote (ctx, voice, noteFor (key, cell.octave), velocityFor (t, key, cell.velocity), false);
            recordLaneNote (t, lane, voice, r, mask, cell.octave, held, heldCount);
        }
        else if (t.laneMask[lane] == 0)
        {
            // A plain lane with nothing playable stops; an arp lane does not.
            stopTrackerLane (t, ops, lane);
        }
        // An arpeggiating lane keeps running on the keys it captured.
    }
}
} // namespace

// Truncates raw float parameter values into the cell's integer fields.
TrackerCell trackerCellFromRaw (float state, float index, float octave, float velocity, float arp) noexcept
{
    TrackerCell c;
    c.state = truncateToInt (state);
    c.index = truncateToInt (index);
    c.octave = truncateToInt (octave);
    c.velocity = truncateToInt (velocity);
    c.arp = truncateToInt (arp);
    return c;
}

// Default pattern: column n plays held rank n+1, and three cells start as note-ons at velocity 96
// (step 0 columns 0 and 1, step 4 column 2).
TrackerSettings::TrackerSettings() noexcept
{
    for (int step = 0; step < trackerStepCount; ++step)
        for (int lane = 0; lane < trackerLaneCount; ++lane)
            cells[step][lane].index = lane + 1;

    for (auto* c : { &cells[0][0], &cells[0][1], &cells[4][2] })
    {
        c->state = trackerCellNoteOn;
        c->velocity = 96;
    }
}

// Compares every setting and every cell; glideSeconds is compared exactly.
bool TrackerSettings::operator== (const TrackerSettings& o) const noexcept
{
    if (enabled != o.enabled || rate != o.rate || length != o.length || wrap != o.wrap || mono != o.mono
        || legato != o.legato || glideSeconds != o.glideSeconds)
        return false;
    for (int step = 0; step < trackerStepCount; ++step)
        for (int lane = 0; lane < trackerLaneCount; ++lane)
            if (cells[step][lane] != o.cells[step][lane])
                return false;
    return true;
}

// An out-of-range rate is clamped to the first or last row of the rate table.
double trackerStepBeats (int rate) noexcept
{
    static constexpr auto stepBeats = columnOf (trackerRateRows, &TrackerRateRow::stepBeats);
    return stepBeats[(std::size_t) clampInt (rate, 0, numTrackerRates - 1)];
}

TrackerState::TrackerState() noexcept
{
    for (int k = 0; k < trackerKeyCount; ++k)
    {
        heldKeys[k].store (false, std::memory_order_relaxed);
        heldVelocities[k].store (0.0f, std::memory_order_relaxed);
    }
    for (int lane = 0; lane < trackerLaneCount; ++lane)
    {
        laneVoice[lane] = -1;
        laneKeyIndex[lane] = 0;
        laneMask[lane] = 0;
        laneArpCounter[lane] = 0;
        laneOctave[lane] = 0;
        laneKeyCount[lane] = 0;
        for (int i = 0; i < trackerMaxLaneKeys; ++i)
            laneKeys[lane][i] = 0;
    }
    for (bool& owns : trackerOwnsVoice)
        owns = false;
}

// Scans the whole key table with relaxed loads on each call.
int heldKeyCount (const TrackerState& t) noexcept
{
    int n = 0;
    for (const auto& k : t.heldKeys)
        n += k.load (std::memory_order_relaxed) ? 1 : 0;
    return n;
}

// keys must hold room for trackerKeyCount entries. Keys are written in ascending order, so rank 1
// is the lowest held key.
int collectHeldKeys (const TrackerState& t, int* keys) noexcept
{
    int n = 0;
    for (int k = 0; k < trackerKeyCount; ++k)
        if (t.heldKeys[k].load (std::memory_order_relaxed))
            keys[n++] = k;
    return n;
}

int highestHeldKey (const TrackerState& t) noexcept
{
    for (int k = trackerKeyCount - 1; k >= 0; --k)
        if (t.heldKeys[k].load (std::memory_order_relaxed))
            return k;
    return -1;
}

// The channel nibble is ignored. A note-on with velocity 0 falls through to the note-off branch,
// and CC 120 and 123 clear every key.
void handleTrackerMidi (TrackerState& t, const TrackerVoiceOps& ops, int status, int data1, int data2) noexcept
{
    const int type = status & 0xF0;
    const bool isNote = type == 0x80 || type == 0x90;
    // A malformed message can carry any byte as its note number; it must not reach past the key table.
    if (isNote && (data1 < 0 || data1 >= trackerKeyCount))
        return;

    const int before = heldKeyCount (t);

    if (type == 0x90 && data2 > 0)
    {
        // The first key after none stops the sequencer, which resets timing so the pattern begins
        // again at step 0.
        if (before == 0)
            stopSequencer (t, ops);
        t.heldKeys[data1].exchange (true);
        t.heldVelocities[data1].exchange ((float) clampInt (data2, 0, 127) * (1.0f / 127.0f));
    }
    else if (isNote)
    {
        t.heldKeys[data1].exchange (false);
        t.heldVelocities[data1].exchange (0.0f);
    }
    else if (type == 0xB0 && (data1 == 120 || data1 == 123))
    {
        for (int k = 0; k < trackerKeyCount; ++k)
        {
            t.heldKeys[k].exchange (false);
            t.heldVelocities[k].exchange (0.0f);
        }
    }

    const int after = heldKeyCount (t);
    // Releasing the last key stops everything unless an arp lane is still sounding on its captured
    // keys.
    if (before > 0 && after == 0 && ! anyTrackerLaneSounding (t, ops))
        stopSequencer (t, ops);
    else if (before == 0 && after > 0)
        t.trackerRestartPending = true;

    // A lane playing the third held key stops once fewer than three are held.
    for (int lane = 0; lane < trackerLaneCount; ++lane)
        if (t.laneMask[lane] == 0 && t.laneKeyIndex[lane] > after)
            stopTrackerLane (t, ops, lane);
}

// Missing data bytes read as 0, so a note-on shorter than three bytes is handled as a note-off.
void handleTrackerMidi (TrackerState& t, const TrackerVoiceOps& ops, const std::uint8_t* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return;
    handleTrackerMidi (t, ops, data[0], size > 1 ? data[1] : 0, size > 2 ? data[2] : 0);
}

// Bit b of the mask stands for rank b+1, and counter chooses which candidate is tried first. For
// example, mask 0b1010 gives {2,4}; with counter 3 rank 4 is tried first, and with 3 keys held it
// returns 2 without wrap or 1 with wrap.
int pickMaskedKey (std::uint32_t mask, std::int32_t counter, int heldCount, bool wrap) noexcept
{
    mask &= 0xFFFFu;
    if (mask == 0 || heldCount <= 0)
        return 0;

    int candidates[16];
    int n = 0;
    for (int b = 0; b < 16; ++b)
        if ((mask >> b) & 1u)
            candidates[n++] = b + 1;

    // Keeps the start index non-negative for negative counters. For example, counter -1 with n=2
    // gives 1.
    const int start = (int) (((std::int64_t) counter % n + n) % n);
    for (int i = 0; i < n; ++i)
    {
        const int r = candidates[(start + i) % n];
        if (r <= heldCount)
            return r;
        if (wrap)
            return (r - 1) % heldCount + 1;
    }
    // Reached only without wrap, when every candidate rank exceeds the held count.
    return 0;
}

bool trackerCellCanPlay (const TrackerState& t, const TrackerSettings& s, int step, int column) noexcept
{
    if (step < 0 || step >= trackerStepCount || column < 0 || column >= trackerLaneCount)
        return false;
    return trackerCellCanPlay (t, s.cells[step][column], s.wrap);
}

// Off and empty cells always count as playable. A note-on only needs some held key and a positive
// rank.
bool trackerCellCanPlay (const TrackerState& t, const TrackerCell& cell, bool wrap) noexcept
{
    if (cell.state != trackerCellNoteOn)
        return true;
    const int held = heldKeyCount (t);
    const auto mask = (std::uint32_t) (cell.arp & 0xFFFF);
    const int r = mask != 0 ? pickMaskedKey (mask, 0, held, wrap) : cell.index;
    return held > 0 && r > 0;
}

// Only arp lanes count, so a plain note does not keep the sequencer alive once its keys are
// released.
bool anyTrackerLaneSounding (const TrackerState& t, const TrackerVoiceOps& ops) noexcept
{
    for (int lane = 0; lane < trackerLaneCount; ++lane)
        if (t.laneMask[lane] != 0 && validVoice (t.laneVoice[lane]) && ops.isActive (ops.context, t.laneVoice[lane]))
            return true;
    return false;
}

void advanceTrackerBlock (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s,
                          int numSamples, double sampleRate, double bpm) noexcept
{
    // With nothing held and no arp sounding, the sequencer stops and its clocks reset.
    if (heldKeyCount (t) == 0 && ! anyTrackerLaneSounding (t, ops))
    {
        stopSequencer (t, ops);
        return;
    }

    if (t.trackerRestartPending)
    {
        ops.restartArpLfos (ops.context);
        t.trackerRestartPending = false;
    }

    // For example, 120 BPM at 48 kHz gives 24000 samples per beat.
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    if (! (samplesPerBeat > 0.0) || ! std::isfinite (samplesPerBeat) || numSamples < 0)
        return; // no usable tempo: hold the clocks where they are rather than poison them

    // Step clock. Every step that fell due inside the block is played at its end, so the tracker keeps
    // the tempo on average with any block size and never owes more than the part of a step still to come.
    const double stepLength = samplesPerBeat * trackerStepBeats (s.rate);
    // After a reset samplesToNextStep is 0, so step 0 plays at the end of the first block.
    t.samplesToNextStep -= numSamples;
    for (int played = 0; t.samplesToNextStep <= 0.0; ++played)
    {
        if (played == maxStepsPerBlock)
        {
            // Keep the step grid but drop the rest of the debt.
            t.samplesToNextStep = stepLength + std::fmod (t.samplesToNextStep, stepLength);
            break;
        }
        advanceTrackerStep (t, ops, s);
        t.samplesToNextStep += stepLength;
    }

    // On the first running block the tick clock is only armed, so the first arp retrigger comes
    // one full tick after the first note.
    const double tick = samplesPerBeat * trackerArpTickBeats;
    if (t.trackerClockRunning)
    {
        t.samplesToNextArpStep -= numSamples;
        for (int ticks = 0; t.samplesToNextArpStep <= 0.0; ++ticks)
        {
            if (ticks == maxArpTicksPerBlock)
            {
                t.samplesToNextArpStep = tick + std::fmod (t.samplesToNextArpStep, tick);
                break;
            }
            retriggerLaneMasks (t, ops, s);
            t.samplesToNextArpStep += tick;
        }
    }
    else
    {
        t.samplesToNextArpStep = tick;
        t.trackerClockRunning = true;
    }
}

void advanceTrackerStep (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s) noexcept
{
    // Brings any out-of-range step back into 0..trackerStepCount-1 before it is published for
    // display.
    const int step = ((t.trackerStep % trackerStepCount) + trackerStepCount) % trackerStepCount;
    t.trackerStep = step;
    t.trackerDisplayStep.exchange (step);

    // Sized to the whole key table because collectHeldKeys may fill it.
    int held[trackerKeyCount];
    const int heldCount = collectHeldKeys (t, held);

    if (s.mono)
        playMonophonicStep (t, ops, s, step, held, heldCount);
    else
        playPolyphonicStep (t, ops, s, step, held, heldCount);

    t.trackerStep = (step + 1) % trackerStepCount;
}

// Each active arp lane advances its counter and moves to the next rank among its captured keys,
// not the keys held now. When no rank fits, the lane releases its voice and clears.
void retriggerLaneMasks (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s) noexcept
{
    for (int lane = 0; lane < trackerLaneCount; ++lane)
    {
        const int voice = t.laneVoice[lane];
        if (t.laneMask[lane] == 0 || ! validVoice (voice) || ! ops.isActive (ops.context, voice))
            continue;

        // Incrementing through unsigned keeps the counter wrapping without signed overflow.
        t.laneArpCounter[lane] = (std::int32_t) ((std::uint32_t) t.laneArpCounter[lane] + 1u);
        const int r = pickMaskedKey (t.laneMask[lane], t.laneArpCounter[lane], t.laneKeyCount[lane], s.wrap);
        if (r != 0)
        {
            ops.updatePitch (ops.context, voice, noteFor (t.laneKeys[lane][r - 1], t.laneOctave[lane]), 0.0f);
            t.laneKeyIndex[lane] = r;
        }
        else
        {
            ops.releaseNote (ops.context, voice);
            t.trackerOwnsVoice[voice] = false;
            clearLane (t, lane);
        }
    }
}

// Safe to call repeatedly; an empty lane is just cleared again.
void stopTrackerLane (TrackerState& t, const TrackerVoiceOps& ops, int lane) noexcept
{
    if (lane < 0 || lane >= trackerLaneCount)
        return;
    const int voice = t.laneVoice[lane];
    if (validVoice (voice))
    {
        ops.releaseNote (ops.context, voice);
        t.trackerOwnsVoice[voice] = false;
    }
    clearLane (t, lane);
}

// An arp lane whose voice is still active only releases the note and keeps its record, so it still
// counts as sounding until the voice ends.
void noteOffTrackerLane (TrackerState& t, const TrackerVoiceOps& ops, int lane) noexcept
{
    if (lane < 0 || lane >= trackerLaneCount)
        return;
    const int voice = t.laneVoice[lane];
    if (t.laneMask[lane] != 0 && validVoice (voice) && ops.isActive (ops.context, voice))
    {
        ops.releaseNote (ops.context, voice);
        return;
    }
    stopTrackerLane (t, ops, lane);
}

// The second pass releases voices still marked as owned that no lane records any longer, such as
// voice 0 after the mono step cleared the lanes.
void stopAllTrackerLanes (TrackerState& t, const TrackerVoiceOps& ops) noexcept
{
    for (int lane = 0; lane < trackerLaneCount; ++lane)
        stopTrackerLane (t, ops, lane);

    for (int v = 0; v < trackerVoiceCount; ++v)
    {
        if (t.trackerOwnsVoice[v] && ops.isActive (ops.context, v) && ! ops.isReleased (ops.context, v))
            ops.releaseNote (ops.context, v);
        t.trackerOwnsVoice[v] = false;
    }
}

// Forgets the tracker's claim and the lanes on this voice without releasing any sound; the arp
// counter is left as it was.
void releaseTrackerVoiceSlot (TrackerState& t, int voice) noexcept
{
    if (! validVoice (voice))
        return;
    t.trackerOwnsVoice[voice] = false;
    for (int lane = 0; lane < trackerLaneCount; ++lane)
    {
        if (t.laneVoice[lane] != voice)
            continue;
        t.laneVoice[lane] = -1;
        t.laneKeyIndex[lane] = 0;
        t.laneMask[lane] = 0;
        t.laneKeyCount[lane] = 0;
    }
}

// Copies at most trackerMaxLaneKeys keys; a negative count stores none.
void storeLaneKeys (TrackerState& t, int lane, const int* keys, int count) noexcept
{
    if (lane < 0 || lane >= trackerLaneCount)
        return;
    count = clampInt (count, 0, trackerMaxLaneKeys);
    t.laneKeyCount[lane] = count;
    for (int i = 0; i < count; ++i)
        t.laneKeys[lane][i] = keys[i];
}

// Zeroed timers make the next advance play a step at once; a stopped tick clock is re-armed on its
// first block.
void resetTrackerTiming (TrackerState& t) noexcept
{
    t.trackerStep = 0;
    t.samplesToNextStep = 0.0;
    t.samplesToNextArpStep = 0.0;
    t.trackerClockRunning = false;
}

// The release store pairs with the acquire-release exchange in takeTrackerStopRequest. The display
// step is cleared at once.
void requestTrackerStop (TrackerState& t) noexcept
{
    t.trackerStopRequested.store (true, std::memory_order_release);
    t.trackerDisplayStep.exchange (-1);
}

bool takeTrackerStopRequest (TrackerState& t, const TrackerVoiceOps& ops) noexcept
{
    // The exchange clears the flag, so each request stops the lanes only once.
    if (! t.trackerStopRequested.exchange (false, std::memory_order_acq_rel))
        return false;
    stopAllTrackerLanes (t, ops);
    t.trackerDisplayStep.exchange (-1);
    return true;
}

void beginTrackerBlock (TrackerState& t, const TrackerVoiceOps& ops, bool trackerEnabled) noexcept
{
    takeTrackerStopRequest (t, ops);

    // On the block where the tracker becomes enabled, every sounding voice is released, including
    // ones it did not start, so the pattern begins from silence.
    if (trackerEnabled && ! t.trackerWasEnabled)
    {
        for (int v = 0; v < trackerVoiceCount; ++v)
            if (ops.isActive (ops.context, v) && ! ops.isReleased (ops.context, v))
                ops.releaseNote (ops.context, v);
        stopSequencer (t, ops);
        t.trackerRestartPending = true;
    }
}

void finishTrackerBlock (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s, bool trackerEnabled,
                         int numSamples, double sampleRate, double bpm) noexcept
{
    if (trackerEnabled)
    {
        advanceTrackerBlock (t, ops, s, numSamples, sampleRate, bpm);
    }
    else
    {
        // Lanes are stopped only on the block where the tracker turns off; the display is cleared
        // on every disabled block.
        if (t.trackerWasEnabled)
            stopAllTrackerLanes (t, ops);
        t.trackerDisplayStep.exchange (-1);
    }
    // Must run after the work above so the next beginTrackerBlock compares against this block's
    // state.
    t.trackerWasEnabled = trackerEnabled;
}
} // namespace kest
