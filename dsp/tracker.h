#pragma once

#include "dsp/choice_rows.h"

#include <atomic>
#include <cstdint>

// The step sequencer: 16 steps x 4 lanes that play the keys the user holds. A cell names a held key by its
// rank (lowest key first) rather than a note, so the same pattern follows whatever chord is held.
//
// Everything here runs on the audio thread, except where a function says otherwise. The tracker never owns
// the voices: it drives them through TrackerVoiceOps, which the processor fills with its own operations
// (and the tests with a recorder), so no virtual call and no allocation is involved.
namespace kest
{
constexpr int trackerStepCount = 16;
constexpr int trackerLaneCount = 4;
constexpr int trackerKeyCount = 128;
constexpr int trackerVoiceCount = 8;
constexpr int trackerMaxLaneKeys = 16;

// Values of a cell's `state` field (the event choice's index).
enum TrackerCellState : int
{
    trackerCellEmpty = 0,
    trackerCellNoteOn = 1,
    trackerCellNoteOff = 2,
    numTrackerCellStates = 3
};

inline constexpr CodedChoice<TrackerCellState> trackerCellStateRows[numTrackerCellStates] {
    { trackerCellEmpty, "Empty" }, { trackerCellNoteOn, "Note On" }, { trackerCellNoteOff, "Note Off" },
};
static_assert (inCodeOrder (trackerCellStateRows));

// One cell, its raw parameter values already truncated to integers.
struct TrackerCell
{
    int state = trackerCellEmpty;
    int index = 1;       // rank of the held key, 1..16
    int octave = 0;      // -2..2
    int velocity = 100;  // percent of the key's own velocity, 0..200
    int arp = 0;         // 16-bit key mask: bit b set means rank b + 1; 0 = no arpeggio

    bool operator== (const TrackerCell& o) const noexcept
    {
        return state == o.state && index == o.index && octave == o.octave && velocity == o.velocity && arp == o.arp;
    }
    bool operator!= (const TrackerCell& o) const noexcept { return ! (*this == o); }
};

// Converts the five raw parameter values of a cell (state, index, octave, velocity, arp) by truncation.
// Non-finite values read as 0.
TrackerCell trackerCellFromRaw (float state, float index, float octave, float velocity, float arp) noexcept;

// The tracker's parameters, copied once per block from the parameter values. A default-constructed record
// holds the parameter defaults, including the default pattern: Note On at step 1 lanes 1 and 2 and at
// step 5 lane 3, velocity 96.
struct TrackerSettings
{
    bool enabled = false;       // tracker_enabled >= 0.5
    int rate = 4;               // tracker_rate, truncated; read through trackerStepBeats ("1/16")
    int length = 16;            // tracker_length: carried for completeness; the pattern is always 16 steps
    bool wrap = false;          // tracker_wrap >= 0.5
    bool mono = false;          // voiceMode >= 0.5
    bool legato = true;         // voiceLegato >= 0.5
    float glideSeconds = 0.0f;  // voiceGlide, raw
    TrackerCell cells[trackerStepCount][trackerLaneCount]; // [step 0..15][lane 0..3]

    TrackerSettings() noexcept;

    bool operator== (const TrackerSettings& o) const noexcept;
    bool operator!= (const TrackerSettings& o) const noexcept { return ! (*this == o); }
};

// The tracker's rates, by rate index: the length of one step.
struct TrackerRateRow
{
    const char* caption; // the text of its choice (a state stores the index: never reorder)
    double stepBeats;
};

constexpr int numTrackerRates = 8;
inline constexpr TrackerRateRow trackerRateRows[numTrackerRates] {
    { "1/4", 1.0 },   { "1/8T", 1.0 / 3.0 },   { "1/8", 0.5 },   { "1/16T", 1.0 / 6.0 },
    { "1/16", 0.25 }, { "1/32T", 1.0 / 12.0 }, { "1/32", 0.125 }, { "1/64", 0.0625 },
};

// Length of one step in beats for a rate index; one outside the list reads as its nearer end.
double trackerStepBeats (int rate) noexcept;

// The arpeggio tick: a 1/64 note.
constexpr double trackerArpTickBeats = 0.0625;

// The voice operations the tracker calls. Plain function pointers and a context (the processor), so the
// audio thread makes no virtual call. All pointers must be set.
struct TrackerVoiceOps
{
    void* context = nullptr;

    bool (*isActive) (void* context, int voice) = nullptr;
    bool (*isReleased) (void* context, int voice) = nullptr;

    // The processor's polyphonic voice choice (it gives up any tracker claim on the voice it takes through
    // releaseTrackerVoiceSlot). Returns 0..7.
    int (*allocateVoice) (void* context) = nullptr;

    // A fresh note from the tracker: the voice's LFOs configured with the block's LFO settings and tempo, the
    // note started with the block's snapshots, current bank, cross-FM amounts and an LFO seed from the beat
    // position, modulation routing taken over, and the voice marked as the tracker's (MIDI channel 0, no
    // note id) so channel and note-id events never address it.
    void (*startNote) (void* context, int voice, int note, float velocity, bool legato) = nullptr;

    // Legato move of a sounding voice to a new note over glideSeconds (envelopes keep running).
    void (*glideToNote) (void* context, int voice, int note, float velocity, float glideSeconds) = nullptr;

    // Retunes a sounding voice without touching envelopes, phases, velocity or filters.
    void (*updatePitch) (void* context, int voice, int note, float glideSeconds) = nullptr;

    // Restarts the voice's own random LFOs with a seed from the beat position.
    void (*retriggerLfos) (void* context, int voice) = nullptr;

    void (*releaseNote) (void* context, int voice) = nullptr;

    // Restarts the global LFOs that ask for an arpeggiator reset, with the block's LFO settings.
    void (*restartArpLfos) (void* context) = nullptr;
};

// The tracker's state, a member of the processor. Not copyable (atomics).
struct TrackerState
{
    // Read by the tracker panel on the message thread, hence atomic.
    std::atomic<bool> heldKeys[trackerKeyCount];
    std::atomic<float> heldVelocities[trackerKeyCount];   // note-on velocity / 127 of each held key, 0 when up

    int laneVoice[trackerLaneCount];                        // 0..7, -1 none
    int laneKeyIndex[trackerLaneCount];                     // rank 1..16 of the key played, 0 none
    std::uint16_t laneMask[trackerLaneCount];               // arpeggio mask, 0 none
    std::int32_t laneArpCounter[trackerLaneCount];          // arpeggio ticks since the lane's note started
    int laneOctave[trackerLaneCount];
    int laneKeys[trackerLaneCount][trackerMaxLaneKeys];    // held keys captured when an arpeggio started
    int laneKeyCount[trackerLaneCount];
    bool trackerOwnsVoice[trackerVoiceCount];

    // The step now playing (0..15) or -1 when stopped; read by the tracker panel.
    std::atomic<int> trackerDisplayStep { -1 };

    int trackerStep = 0;                 // the next step to play
    double samplesToNextStep = 0.0;
    double samplesToNextArpStep = 0.0;
    bool trackerClockRunning = false;

    bool trackerWasEnabled = false;      // tracker_enabled as the previous block saw it
    bool trackerRestartPending = false;  // restart the arpeggiator-reset LFOs at the next advance

    // Raised by a state restore on whatever thread delivers the state; taken at the start of the next block.
    std::atomic<bool> trackerStopRequested { false };

    TrackerState() noexcept;
    TrackerState (const TrackerState&) = delete;
    TrackerState& operator= (const TrackerState&) = delete;
};

// ---- Held keys ---------------------------------------------------------------------------------------

// Number of held keys. Any thread.
int heldKeyCount (const TrackerState& t) noexcept;

// Fills keys (room for 128) with the held keys in ascending order and returns their number. Any thread.
int collectHeldKeys (const TrackerState& t, int* keys) noexcept;

// The highest held key, -1 when none. Any thread.
int highestHeldKey (const TrackerState& t) noexcept;

// Held-key bookkeeping for one MIDI message given by its status and two data bytes; called for every event
// that passes the MPE note filter, whether the tracker is on or off. Note numbers outside 0..127 are ignored.
void handleTrackerMidi (TrackerState& t, const TrackerVoiceOps& ops, int status, int data1, int data2) noexcept;

// The same for a raw message of size bytes (shorter messages read missing bytes as 0).
void handleTrackerMidi (TrackerState& t, const TrackerVoiceOps& ops, const std::uint8_t* data, int size) noexcept;

// ---- Pattern logic -----------------------------------------------------------------------------------

// The rank chosen from a key mask (low 16 bits), 0 for none. Pure: any thread (the tracker panel calls it
// with counter 0 and the current number of held keys to colour cells).
int pickMaskedKey (std::uint32_t mask, std::int32_t counter, int heldCount, bool wrap) noexcept;

// Whether a cell would play with the keys held now (true for cells that are not Note On); false for a step
// outside 0..15 or a column outside 0..3. Any thread.
bool trackerCellCanPlay (const TrackerState& t, const TrackerSettings& s, int step, int column) noexcept;

// The same for one cell given directly (the tracker panel reads its cells from the parameters).
bool trackerCellCanPlay (const TrackerState& t, const TrackerCell& cell, bool wrap) noexcept;

// True when some arpeggiating lane still has an active voice.
bool anyTrackerLaneSounding (const TrackerState& t, const TrackerVoiceOps& ops) noexcept;

// Per-block advance, after the block has been rendered, while the tracker is on. Due steps are played at
// the block's end, so the tracker never lags the tempo by more than the block.
void advanceTrackerBlock (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s,
                          int numSamples, double sampleRate, double bpm) noexcept;

// Plays the current step and moves to the next.
void advanceTrackerStep (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s) noexcept;

// One arpeggio tick over all lanes.
void retriggerLaneMasks (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s) noexcept;

// ---- Stopping and voice ownership --------------------------------------------------------------------

void stopTrackerLane (TrackerState& t, const TrackerVoiceOps& ops, int lane) noexcept;

// As stopTrackerLane, except that an arpeggiating lane with an active voice only releases the voice and
// keeps its values and the voice's ownership.
void noteOffTrackerLane (TrackerState& t, const TrackerVoiceOps& ops, int lane) noexcept;

// Stops every lane and releases every sounding voice the tracker started.
void stopAllTrackerLanes (TrackerState& t, const TrackerVoiceOps& ops) noexcept;

// The allocator is about to reuse voice v: the tracker gives up its claim without releasing the voice.
void releaseTrackerVoiceSlot (TrackerState& t, int voice) noexcept;

void storeLaneKeys (TrackerState& t, int lane, const int* keys, int count) noexcept;

// Step 0, both clocks at 0, the arpeggio clock not running.
void resetTrackerTiming (TrackerState& t) noexcept;

// ---- Block road and cross-thread stop ----------------------------------------------------------------

// Any thread (the state restore): asks the audio thread to stop all lanes before its next block renders,
// and shows no playing step from now on.
void requestTrackerStop (TrackerState& t) noexcept;

// Audio thread: carries out a pending stop request; returns whether there was one.
bool takeTrackerStopRequest (TrackerState& t, const TrackerVoiceOps& ops) noexcept;

// Audio thread, at the start of a block before any event: takes a pending stop request, then handles the
// switch-on edge (every sounding voice released, all lanes stopped, timing reset, arpeggiator LFO restart
// requested).
void beginTrackerBlock (TrackerState& t, const TrackerVoiceOps& ops, bool trackerEnabled) noexcept;

// Audio thread, after the whole block has been rendered: advances the tracker while it is on; when it is off
// stops the lanes once after the switch-off and shows no playing step.
void finishTrackerBlock (TrackerState& t, const TrackerVoiceOps& ops, const TrackerSettings& s, bool trackerEnabled,
                         int numSamples, double sampleRate, double bpm) noexcept;
} // namespace kest
