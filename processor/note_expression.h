#pragma once

#include <cstdint>

namespace juce { class MidiMessage; }

// Per-note expressions (tuning, pressure, brightness) and the system-exclusive "KSMP" message that carries
// them, together with note-id announcements and note ends, inside an ordinary MIDI buffer.
namespace kest
{
// The expression record of one MIDI channel or one voice. Events set the targets; the renderer moves the
// smoothed values towards them sample by sample.
struct NoteExpressionSlot
{
    float bendTarget = 0.0f;       // -1..1
    float bend = 0.0f;
    float pressureTarget = 0.0f;   // 0..1
    float pressure = 0.0f;
    float brightnessTarget = 0.0f; // 0..1
    float brightness = 0.0f;
    float tuningTarget = 0.0f;     // semitones
    float tuning = 0.0f;
    bool tuningActive = false;     // the pitch follows `tuning` instead of `bend`
};

enum NoteExpressionKind : int
{
    noteExpressionTuning = 2,
    noteExpressionPressure = 4,
    noteExpressionBrightness = 5,
};

// Writes one expression (value 0..1 as carried by the message) into a record. Tuning maps 0..1 to -120..+120
// semitones and also sets the bend target, in units of pitchBendRange semitones. Unknown kinds do nothing.
void applyExpression (NoteExpressionSlot& record, int kind, float value, float pitchBendRange) noexcept;

// One smoothing step of every value towards its target: value += (target - value) * coefficient.
void smoothExpression (NoteExpressionSlot& record, float coefficient) noexcept;

// An expression that arrived for a note id before any voice carried that id.
struct PendingExpression
{
    std::int32_t noteId = -1; // -1: free
    NoteExpressionSlot expression;
};

enum NoteExpressionMessageType : int
{
    noteExpressionAnnounce = 1,        // the next note-on on channel and key carries the note id
    noteExpressionEndWithNoteOff = 2,  // release the note; the plain note-off that follows is swallowed
    noteExpressionById = 3,            // expression for the note id, kind in the key byte
    noteExpressionEnd = 4,             // release the note; no plain note-off follows
    noteExpressionSetTuning = 5,
    noteExpressionSetPressure = 6,
    noteExpressionSetBrightness = 7,
};

// The message, byte by byte:
//   0      0xF0
//   1      0x7D (non-commercial manufacturer id)
//   2..5   "KSMP"
//   6      type 1..7
//   7      scope: bits 0-3 the channel 0..15, 0x10 any channel, 0x20 any key
//   8      key 0..127 (type 3: the expression kind)
//   9..13  note id as five 7-bit groups, least significant first (the last group holds the top 4 bits)
//   14     value, upper 7 bits
//   15     value, lower 7 bits
//   16     0xF7
// Every body byte stays below 0x80, as SysEx data must: a MIDI buffer ends a SysEx at the first 0xF7, so an
// id carried as raw bytes (247, -9, ...) would cut the message short.
constexpr int noteExpressionMessageSize = 17;
constexpr int noteExpressionAnyChannel = 0x10;
constexpr int noteExpressionAnyKey = 0x20;
constexpr int noteExpressionValueSteps = 16383;

struct NoteExpressionMessage
{
    int type = 0;
    int channel = 0;        // 0..15
    int key = 0;            // 0..127 (type 3: the expression kind)
    bool anyChannel = false;
    bool anyKey = false;
    std::int32_t noteId = -1;
    int rawValue = 0;       // 0..16383
    float value = 0.0f;     // rawValue / 16383
};

// The value 0..1 as the message carries it: nearest step, ties to even, clamped; NaN reads as 0.
int encodeNoteExpressionValue (double value) noexcept;

// Fills the 17 bytes of a message (a caller-owned array, so the audio thread can queue it without a
// temporary heap object). channel -1 means any channel and key -1 any key; other values are clamped to
// 0..15 and 0..127.
void writeNoteExpressionMessage (std::uint8_t* out, int type, int channel, int key, std::int32_t noteId,
                                 double value) noexcept;

// The same as a framework message (allocates: SysEx data lives on the heap).
juce::MidiMessage makeNoteExpressionSysEx (int type, int channel, int key, std::int32_t noteId, double value);

enum class NoteExpressionParse
{
    notNoteExpression, // any other message, including a SysEx of another length or header
    invalid,           // a note-expression message that must be consumed without effect
    valid,
};

// Reads a complete SysEx message as stored in a MIDI buffer (0xF0 ... 0xF7).
NoteExpressionParse parseNoteExpressionMessage (const std::uint8_t* data, int size, NoteExpressionMessage& out) noexcept;
} // namespace kest
