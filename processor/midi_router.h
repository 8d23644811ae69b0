#pragma once

#include "processor/direct_events.h"
#include "processor/note_expression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

// What every incoming event does to the voices: notes in polyphonic and monophonic play, the voice choice,
// pitch bend, modulation wheel, channel and polyphonic pressure, MPE zones, all-notes-off, note ids and
// per-note expressions. The router keeps the tables and expression records; the voices themselves belong to
// the processor and are driven through MidiVoices.
namespace kest
{
constexpr int midiVoiceCount = 8;
constexpr int midiChannelCount = 16;
constexpr int midiKeyCount = 128;
constexpr int pendingExpressionCount = 8;
constexpr std::int32_t noNoteId = INT32_MIN; // an empty entry of the note-id table

// What the router needs to know of one voice.
struct MidiVoiceState
{
    bool active = false;
    bool released = false;
    int note = -1;
    std::uint64_t age = 0;        // samples since the note started
    std::uint64_t releaseAge = 0; // samples since the release; 0 when released at this very sample
    int midiChannel = 0;          // 1..16; 0 for notes the tracker started
    std::int32_t noteId = -1;
    bool noteIdBound = false;
};

// The voices as the router drives them. Voice indices are 0..7. EngineVoices (processor/engine_voices.h) is the
// one that sounds: each operation there works on the engine's voices with the block's settings snapshots; the
// router's tests put recorded stand-ins behind it. One virtual call per operation, a few per event.
class MidiVoices
{
public:
    virtual MidiVoiceState voiceState (int voice) noexcept = 0;

    // A fresh note: the voice's LFOs configured with the block's LFO settings and tempo, the note started with
    // the block's snapshots and current bank (legato: the voice continues from a released note), then the
    // block's modulation routing taken over.
    virtual void startNote (int voice, int note, float velocity, bool legato, std::uint32_t lfoSeed) noexcept = 0;
    // Moves a sounding voice to a new note over glideSeconds (0: at once), with the block's oscillator and
    // filter settings.
    virtual void glideToNote (int voice, int note, float velocity, float glideSeconds, bool legato) noexcept = 0;
    // Restarts the envelopes from their present levels, then takes over the block's modulation routing.
    virtual void retriggerEnvelopes (int voice) noexcept = 0;
    virtual void retriggerLfos (int voice, std::uint32_t seed) noexcept = 0;
    virtual void releaseNote (int voice) noexcept = 0;

    virtual void setMidiChannel (int voice, int midiChannel) noexcept = 0;
    virtual void setNoteId (int voice, std::int32_t noteId, bool bound) noexcept = 0;

    // The LFO seed for a note starting now, from the beat position the global LFOs have reached.
    virtual std::uint32_t lfoSeed() noexcept = 0;

    // Held-key bookkeeping of the tracker: every channel message that passes the MPE note filter, as three
    // bytes (status, data 1, data 2; data 2 is 0 for two-byte messages).
    virtual void heldKeyMidi (const std::uint8_t* data, int size) noexcept = 0;
    virtual int highestHeldKey() noexcept = 0;          // -1 when none
    virtual float heldVelocity (int key) noexcept = 0; // 0..1
    virtual void stopAllTrackerLanes() noexcept = 0;
    // The allocator is about to reuse a voice: the tracker gives up its claim on it.
    virtual void releaseTrackerVoiceSlot (int voice) noexcept = 0;

protected:
    ~MidiVoices() = default;
};

// Parameters the router reads as raw values while it handles an event; a null pointer reads as the default.
struct MidiRouterParameters
{
    const std::atomic<float>* voiceMode = nullptr;      // >= 0.5: mono (default poly)
    const std::atomic<float>* voiceLegato = nullptr;    // >= 0.5: legato (default on)
    const std::atomic<float>* voiceGlide = nullptr;     // seconds (default 0)
    const std::atomic<float>* pitchBendRange = nullptr; // semitones (default 2)
};

class MidiRouter
{
public:
    MidiRouter() noexcept;
    MidiRouter (const MidiRouter&) = delete;
    MidiRouter& operator= (const MidiRouter&) = delete;

    MidiRouterParameters parameters;

    // ---- Lifecycle ----------------------------------------------------------------------------------
    // From prepareToPlay (no block runs): forgets expressions waiting for notes that never came.
    void prepare() noexcept;
    // The same on the audio thread, for a block that takes over a restored state.
    void clearPendingExpressions() noexcept;
    // From a state restore, on whatever thread delivers it: the next block forgets the waiting expressions.
    void requestPendingExpressionReset() noexcept { pendingResetRequested.store (true, std::memory_order_release); }

    // Start of every block, before its first event. trackerOn: raw tracker_enabled >= 0.5 at the block's start;
    // retriggeringOscillator: some enabled oscillator has retrigger "ALWAYS" or "LEGATO" in the block's snapshot.
    void beginBlock (bool trackerOn, bool retriggeringOscillator) noexcept;

    // ---- Events -------------------------------------------------------------------------------------
    // One event of the block, as the MIDI buffer stores it. Malformed messages (too short, a data byte with its
    // top bit set, a stray data byte, system messages other than a note-expression SysEx) change nothing.
    void handleEvent (MidiVoices& voices, const std::uint8_t* data, int size) noexcept;
    void handleEvent (MidiVoices& voices, const juce::MidiMessage& message) noexcept;

    // The note-expression message: true when the message is one and has been consumed.
    bool parseNoteExpressionSysEx (MidiVoices& voices, const std::uint8_t* data, int size) noexcept;

    // The voice for a new polyphonic note: the first free one, else the one released longest, else the oldest
    // (ties to the lower index). Also used by the tracker.
    int allocateVoice (MidiVoices& voices) noexcept;

    // Binds the note id announced for channel (1..16) and key to a voice that has just started a note.
    void bindPendingNoteId (MidiVoices& voices, int voice, int channel, int key) noexcept;

    // One expression (kind, value 0..1) for the voices of a note. noteId >= 0 addresses that note, and parks
    // the expression when no voice carries the id yet. With a negative id, channel (1..16, < 1 any) and key
    // (0..127, < 0 any) pick every voice with a note id that matches.
    void applyNoteExpression (MidiVoices& voices, std::int32_t noteId, int channel, int key, int kind,
                              float value) noexcept;

    // ---- MPE ----------------------------------------------------------------------------------------
    bool zonesActive() const noexcept;
    bool isMpeMemberChannel (int channel) const noexcept;
    bool isMpeMasterChannel (int channel) const noexcept;
    // 0 when the channel is a member channel of the lower zone, 1 of the upper zone, -1 otherwise.
    int memberZoneOf (int channel) const noexcept;
    // Pitch-bend ranges in semitones of zone 0 (lower) or 1 (upper), limited to 0..96.
    float masterPitchBendRange (int zone) const noexcept;
    float perNotePitchBendRange (int zone) const noexcept;

    float pitchBendRange() const noexcept;

    // ---- State the renderer reads -------------------------------------------------------------------
    NoteExpressionSlot channelExpression[midiChannelCount]; // MIDI channels 1..16 at index 0..15
    NoteExpressionSlot voiceExpression[midiVoiceCount];
    PendingExpression pendingExpressions[pendingExpressionCount];
    std::int32_t noteIdTable[midiChannelCount][midiKeyCount];
    bool swallowNoteOff[midiChannelCount][midiKeyCount];
    juce::MPEZoneLayout mpeZoneLayout;

    // Targets of the controllers while no MPE zone is active, and of the zones' master bends.
    float pitchBendTarget = 0.0f;       // -1..1
    float modWheelTarget = 0.0f;        // 0..1
    float channelPressureTarget = 0.0f; // 0..1
    float zoneBendTarget[2] = { 0.0f, 0.0f };

private:
    void handleMpeExpressionMessage (int status, int data1, int data2) noexcept;
    int releaseNoteById (MidiVoices& voices, std::int32_t noteId, int channel, int key) noexcept;
    void handleNoteOn (MidiVoices& voices, int channel, int key, float velocity) noexcept;
    void handleNoteOff (MidiVoices& voices, int channel, int key) noexcept;
    void releaseAllVoices (MidiVoices& voices) noexcept;
    // The held keys let go of the notes begun with this id (an end by id alone, which no plain note-off follows).
    void forgetKeysOfNoteId (MidiVoices& voices, std::int32_t noteId) noexcept;
    void forgetBegunNotes() noexcept; // all notes off, all sound off, preparation
    bool readSwitch (const std::atomic<float>* p, bool fallback) const noexcept;
    float glideSeconds() const noexcept;

    bool trackerOn = false;
    bool retriggeringOscillator = false;
    // The notes begun and not yet ended, by channel and key: a note-off ends its own note whatever MPE zone
    // layout came in between. With the note id each was announced with (noNoteId for none), so that a note ended
    // by its id alone lets its key go as well.
    bool noteBegun[midiChannelCount][midiKeyCount] {};
    std::int32_t noteBegunId[midiChannelCount][midiKeyCount] {};
    std::atomic<bool> pendingResetRequested { false };
};

// Writes one expression from a MIDI channel message into a record: pitch bend into the bend target, channel
// pressure into the pressure target, anything else (controller 74) into the brightness target.
void applyMpeChannelMessage (NoteExpressionSlot& record, int status, int data1, int data2) noexcept;

// Pitch-bend data bytes as -1..1 (0x2000 is the centre; both ends clamp to full scale).
float pitchBendFromData (int data1, int data2) noexcept;

// ---- Direct (CLAP) events --------------------------------------------------------------------------
// Mirrors of the two event records the direct path reads; field order, widths and alignment follow the public
// CLAP ABI, so the host's event pointer can be read in place.
struct DirectNoteEvent
{
    DirectEventHeader header;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double velocity;
};

struct DirectNoteExpressionEvent
{
    DirectEventHeader header;
    std::int32_t expressionId;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

enum DirectEventType : std::uint16_t
{
    directNoteOn = 0,
    directNoteOff = 1,
    directNoteChoke = 2,
    directNoteExpression = 4,
};

enum DirectExpressionId : std::int32_t
{
    directExpressionTuning = 2,
    directExpressionBrightness = 5,
    directExpressionPressure = 6,
};

bool supportsDirectNoteEvent (std::uint16_t spaceId, std::uint16_t type) noexcept;

// Turns one direct event into messages in the pending buffer (merged into the next block): a note-id
// announcement before each note-on, a note end before each note-off, and note-expression messages. blockOffset
// is where the block the event falls into starts in the host's buffer. Events of other types, too short for
// their type, or without a channel and key where one is needed, are ignored. Allocates nothing while the
// buffer has room.
void queueDirectEvent (juce::MidiBuffer& pending, const DirectEventHeader& event, int blockOffset);
} // namespace kest
