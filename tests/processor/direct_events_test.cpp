/*
 * Checks how host note events and note expressions, which arrive as raw records behind a shared
 * header, are turned into queued MIDI. queueDirectEvent writes into a juce::MidiBuffer either
 * note-expression messages, which parseNoteExpressionMessage reads back, or plain three-byte
 * channel messages. decode turns both kinds into Expected rows so a table of cases can be compared
 * field by field. DirectPath runs the whole path: events queued at offset 0 are copied into one
 * block's buffer and handed in order to the rig's router, whose voices and expression state the
 * later tests inspect.
 */
#include "midi_test_rig.h"

#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace kest
{
namespace
{
using test::MidiRig;
using test::Op;

// The mirrors must sit exactly where the host's records put their fields.
static_assert (sizeof (DirectEventHeader) == 16);
// Pinning every offset and size lets the tests hand raw record bytes to queueDirectEvent through a
// header pointer; a field moved or padded differently stops the build instead of shifting what the
// translator reads.
static_assert (offsetof (DirectNoteEvent, noteId) == 16 && offsetof (DirectNoteEvent, channel) == 22
               && offsetof (DirectNoteEvent, key) == 24 && offsetof (DirectNoteEvent, velocity) == 32
               && sizeof (DirectNoteEvent) == 40);
static_assert (offsetof (DirectNoteExpressionEvent, expressionId) == 16
               && offsetof (DirectNoteExpressionEvent, noteId) == 20 && offsetof (DirectNoteExpressionEvent, channel) == 26
               && offsetof (DirectNoteExpressionEvent, key) == 28 && offsetof (DirectNoteExpressionEvent, value) == 32
               && sizeof (DirectNoteExpressionEvent) == 40);

// Zero-initialised, so every field not set here is 0. Channel and key are only narrowed to 16
// bits, so values beyond MIDI such as 40 or 300, and the -1 wildcard, reach the translator
// unchanged.
DirectNoteEvent note (std::uint16_t type, int channel, int key, std::int32_t id, double velocity, std::uint32_t time = 0)
{
    DirectNoteEvent e {};
    e.header = { sizeof (DirectNoteEvent), time, 0, type, 0 };
    e.noteId = id;
    e.portIndex = 0;
    e.channel = static_cast<std::int16_t> (channel);
    e.key = static_cast<std::int16_t> (key);
    e.velocity = velocity;
    return e;
}

DirectNoteExpressionEvent expression (std::int32_t expressionId, int channel, int key, std::int32_t id, double value)
{
    DirectNoteExpressionEvent e {};
    e.header = { sizeof (DirectNoteExpressionEvent), 0, 0, directNoteExpression, 0 };
    e.expressionId = expressionId;
    e.noteId = id;
    e.channel = static_cast<std::int16_t> (channel);
    e.key = static_cast<std::int16_t> (key);
    e.value = value;
    return e;
}

// One queued message as the test expects it: a note-expression message (type > 0) or a channel message.
struct Expected
{
    int position;
    int type;              // note-expression type, 0 for a channel message
    int channel, key;      // note expression: channel 0..15 (-1 any), key (-1 any)
    std::int32_t id;
    int value;             // raw value, or the velocity byte
    int status = 0;        // channel message status
};

// A message that parses as a valid note expression keeps its type, id and raw value, with its
// any-channel and any-key flags shown as -1. Anything else is split into status (high nibble),
// channel (low nibble), key and value, so 0x92 60 100 becomes channel 2, key 60, value 100, status
// 0x90.
std::vector<Expected> decode (const juce::MidiBuffer& buffer)
{
    std::vector<Expected> out;
    for (const auto meta : buffer)
    {
        NoteExpressionMessage m;
        if (parseNoteExpressionMessage (meta.data, meta.numBytes, m) == NoteExpressionParse::valid)
            out.push_back ({ meta.samplePosition, m.type, m.anyChannel ? -1 : m.channel, m.anyKey ? -1 : m.key,
                             m.noteId, m.rawValue });
        else
        {
            EXPECT_EQ (meta.numBytes, 3);
            out.push_back ({ meta.samplePosition, 0, meta.data[0] & 0x0F, meta.data[1], 0, meta.data[2],
                             meta.data[0] & 0xF0 });
        }
    }
    return out;
}

void expectEqual (const std::vector<Expected>& got, const std::vector<Expected>& want, const char* name)
{
    // ASSERT rather than EXPECT, so a length mismatch ends the check before the loop indexes past
    // the shorter list.
    ASSERT_EQ (got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].position, want[i].position) << name << " #" << i;
        EXPECT_EQ (got[i].type, want[i].type) << name << " #" << i;
        EXPECT_EQ (got[i].channel, want[i].channel) << name << " #" << i;
        EXPECT_EQ (got[i].key, want[i].key) << name << " #" << i;
        EXPECT_EQ (got[i].id, want[i].id) << name << " #" << i;
        EXPECT_EQ (got[i].value, want[i].value) << name << " #" << i;
        EXPECT_EQ (got[i].status, want[i].status) << name << " #" << i;
    }
}

// Only event space 0 is accepted, and within it only types 0, 1, 2 and 4; a nonzero space fails
// whatever the type.
TEST (DirectEvents, SupportedTypes)
{
    const struct { std::uint16_t space, type; bool expected; } rows[] = {
        { 0, 0, true }, { 0, 1, true }, { 0, 2, true }, { 0, 3, false }, { 0, 4, true }, { 0, 5, false },
        { 0, 10, false }, { 1, 0, false }, { 7, 4, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (supportsDirectNoteEvent (row.space, row.type), row.expected) << row.space << "/" << row.type;
}

TEST (DirectEvents, TranslationTable)
{
    struct Row
    {
        const char* name;
        std::vector<std::uint8_t> event; // the event record's bytes
        int offset;
        std::vector<Expected> expected;
    };
    auto bytesOf = [] (const auto& e)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*> (&e);
        return std::vector<std::uint8_t> (p, p + sizeof (e));
    };
    // Takes the record by value, so only the copy's space or size changes before its bytes are
    // taken.
    auto withSpace = [&bytesOf] (auto e, std::uint16_t space)
    {
        e.header.spaceId = space;
        return bytesOf (e);
    };
    auto withSize = [&bytesOf] (auto e, std::uint32_t size)
    {
        e.header.size = size;
        return bytesOf (e);
    };

    // Plain note-offs for a wildcard: one key on all sixteen channels (channel -1), or all 128 keys of one channel.
    auto offsAt = [] (int position, int velocity, int key, int channel)
    {
        // A key of 0 or more gives that key's note-off on channels 0 to 15; key -1 gives all 128
        // keys on the given channel. offsAt (0, 64, 64, -1) is 16 messages of status 0x80, key 64,
        // velocity 64.
        std::vector<Expected> offs;
        for (int i = 0; i < (key >= 0 ? 16 : 128); ++i)
            offs.push_back ({ position, 0, key >= 0 ? i : channel, key >= 0 ? key : i, 0, velocity, 0x80 });
        return offs;
    };

    // Worked numbers: time 30 with offset 10 lands at 20, and time 5 with offset 10 clamps to 0.
    // Velocity 100/127 gives 100, 0.5 rounds to 64, 3.0 clamps to 127, and 0.001 or 0.0 on a
    // note-on still gives 1. Channel 40 and key 300 clamp to 15 and 127. Pressure 1.5 clamps to
    // 16383, brightness 0.5 gives 8192, tuning +12 gives 9011, and tuning -500 and NaN give 0. A
    // note-on is preceded by a type 1 message and a note-off or choke by a type 2 one.
    const Row rows[] = {
        { "note on: announcement, then the note", bytesOf (note (directNoteOn, 2, 60, 247, 100.0 / 127.0, 30)), 10,
          { { 20, 1, 2, 60, 247, 0 }, { 20, 0, 2, 60, 0, 100, 0x90 } } },
        { "a tiny velocity still sounds", bytesOf (note (directNoteOn, 0, 60, 1, 0.001)), 0,
          { { 0, 1, 0, 60, 1, 0 }, { 0, 0, 0, 60, 0, 1, 0x90 } } },
        { "velocity 0 still sounds", bytesOf (note (directNoteOn, 0, 60, 1, 0.0)), 0,
          { { 0, 1, 0, 60, 1, 0 }, { 0, 0, 0, 60, 0, 1, 0x90 } } },
        { "velocity above 1", bytesOf (note (directNoteOn, 0, 60, 1, 3.0)), 0,
          { { 0, 1, 0, 60, 1, 0 }, { 0, 0, 0, 60, 0, 127, 0x90 } } },
        { "channel and key beyond MIDI are limited", bytesOf (note (directNoteOn, 40, 300, -9, 1.0)), 0,
          { { 0, 1, 15, 127, -9, 0 }, { 0, 0, 15, 127, 0, 127, 0x90 } } },
        { "an event before the block starts lands at 0", bytesOf (note (directNoteOn, 0, 60, 1, 1.0, 5)), 10,
          { { 0, 1, 0, 60, 1, 0 }, { 0, 0, 0, 60, 0, 127, 0x90 } } },
        { "note on without a channel", bytesOf (note (directNoteOn, -1, 60, 1, 1.0)), 0, {} },
        { "note on without a key", bytesOf (note (directNoteOn, 0, -1, 1, 1.0)), 0, {} },
        { "note off: note end, then the note-off", bytesOf (note (directNoteOff, 1, 64, 7, 0.5)), 0,
          { { 0, 2, 1, 64, 7, 0 }, { 0, 0, 1, 64, 0, 64, 0x80 } } },
        { "a choke releases like a note off", bytesOf (note (directNoteChoke, 1, 64, 7, 0.0)), 0,
          { { 0, 2, 1, 64, 7, 0 }, { 0, 0, 1, 64, 0, 0, 0x80 } } },
        { "note off by id alone", bytesOf (note (directNoteOff, 0, -1, 7, 0.0)), 0, { { 0, 4, 0, 0, 7, 0 } } },
        { "choke by id alone", bytesOf (note (directNoteChoke, -1, -1, 247, 0.0)), 0, { { 0, 4, 0, 0, 247, 0 } } },
        { "note off of every note: all notes off", bytesOf (note (directNoteOff, -1, -1, -1, 0.5)), 0,
          { { 0, 0, 0, 123, 0, 0, 0xB0 } } },
        { "choke of every note: all notes off", bytesOf (note (directNoteChoke, -1, -1, -1, 0.0, 30)), 10,
          { { 20, 0, 0, 123, 0, 0, 0xB0 } } },
        { "note off of a key on any channel", bytesOf (note (directNoteOff, -1, 64, -1, 0.5)), 0, offsAt (0, 64, 64, -1) },
        { "choke of a key beyond MIDI on any channel", bytesOf (note (directNoteChoke, -1, 300, -1, 0.0)), 0,
          offsAt (0, 0, 127, -1) },
        { "note off of every key on a channel", bytesOf (note (directNoteOff, 3, -1, -1, 0.0)), 0, offsAt (0, 0, -1, 3) },
        { "tuning +12 semitones", bytesOf (expression (directExpressionTuning, 0, 60, 5, 12.0)), 0,
          { { 0, 5, 0, 60, 5, 9011 } } },
        { "tuning beyond the range", bytesOf (expression (directExpressionTuning, 0, 60, 5, -500.0)), 0,
          { { 0, 5, 0, 60, 5, 0 } } },
        { "pressure", bytesOf (expression (directExpressionPressure, 3, 61, 5, 1.5)), 0, { { 0, 6, 3, 61, 5, 16383 } } },
        { "brightness", bytesOf (expression (directExpressionBrightness, 3, 61, -1, 0.5)), 0,
          { { 0, 7, 3, 61, -1, 8192 } } },
        { "wildcard channel", bytesOf (expression (directExpressionPressure, -1, 61, -1, 1.0)), 0,
          { { 0, 6, -1, 61, -1, 16383 } } },
        { "wildcard key", bytesOf (expression (directExpressionPressure, 4, -1, -1, 1.0)), 0,
          { { 0, 6, 4, -1, -1, 16383 } } },
        { "NaN value", bytesOf (expression (directExpressionPressure, 0, 1, 2, std::nan (""))), 0,
          { { 0, 6, 0, 1, 2, 0 } } },
        { "volume is not used", bytesOf (expression (0, 0, 60, 5, 1.0)), 0, {} },
        { "pan is not used", bytesOf (expression (1, 0, 60, 5, 1.0)), 0, {} },
        { "vibrato is not used", bytesOf (expression (3, 0, 60, 5, 1.0)), 0, {} },
        { "another event space", withSpace (note (directNoteOn, 0, 60, 1, 1.0), 1), 0, {} },
        { "a note event too short for its type", withSize (note (directNoteOn, 0, 60, 1, 1.0), 16), 0, {} },
        { "an expression too short for its type", withSize (expression (directExpressionTuning, 0, 60, 1, 1.0), 36),
          0, {} },
    };

    // A fresh buffer for each row keeps rows from seeing each other's messages. The bytes are read
    // through a header pointer, so the too-short rows pass only if the header's size is checked
    // against the type.
    for (const auto& row : rows)
    {
        juce::MidiBuffer pending;
        queueDirectEvent (pending, *reinterpret_cast<const DirectEventHeader*> (row.event.data()), row.offset);
        expectEqual (decode (pending), row.expected, row.name);
    }

    // Any other type is ignored.
    juce::MidiBuffer pending;
    // The record is a full note record, so only the type decides whether anything is queued; types
    // 3 and 9 must queue nothing.
    auto other = note (directNoteOn, 0, 60, 1, 1.0);
    other.header.type = 3; // note end (host-bound)
    queueDirectEvent (pending, other.header, 0);
    other.header.type = 9;
    queueDirectEvent (pending, other.header, 0);
    EXPECT_TRUE (pending.isEmpty());
}

// The whole path: direct events queued, merged into a block's buffer, then handled by the router.
struct DirectPath
{
    MidiRig rig;
    juce::MidiBuffer pending;

    DirectPath() { pending.ensureSize (4096); }

    template <typename Event>
    void queue (const Event& e)
    {
        queueDirectEvent (pending, e.header, 0);
    }

    void runBlock()
    {
        juce::MidiBuffer block;
        // Only messages at sample positions 0 to 511 are copied. They reach the router in buffer
        // order, so a note's announcement arrives before the note itself.
        block.addEvents (pending, 0, 512, 0);
        pending.clear();
        auto& ops = rig.ops();
        for (const auto meta : block)
            rig.router.handleEvent (ops, meta.data, meta.numBytes);
    }
};

TEST (DirectEvents, NotesEndByIdEvenWhenTheIdContainsTheSysExEndByte)
{
    // 247 and 503 have 0xF7 as their low byte, 0x0000F7F7 has it twice, and INT32_MAX and 0 are
    // the extremes; each must come through the note-expression message intact.
    for (std::int32_t id : { 247, 503, 0x0000F7F7, INT32_MAX, 0 })
    {
        DirectPath path;
        path.queue (note (directNoteOn, 0, 60, id, 0.8));
        // The second note's id differs only in its last bit (247 becomes 246), so the off must
        // match the whole id.
        path.queue (note (directNoteOn, 0, 62, id ^ 1, 0.8));
        path.runBlock();
        ASSERT_TRUE (path.rig.voices[0].active);
        EXPECT_EQ (path.rig.voices[0].noteId, id);
        EXPECT_TRUE (path.rig.voices[0].noteIdBound);

        path.queue (note (directNoteOff, -1, -1, id, 0.0)); // the host names only the id
        path.runBlock();
        EXPECT_TRUE (path.rig.voices[0].released) << id;
        EXPECT_FALSE (path.rig.voices[1].released) << id;
    }
}

TEST (DirectEvents, NoteOffReleasesOnceAndATinyVelocityLeavesNoAnnouncementBehind)
{
    DirectPath path;
    path.queue (note (directNoteOn, 0, 60, -9, 0.001));
    path.runBlock();
    ASSERT_TRUE (path.rig.voices[0].active);
    EXPECT_EQ (path.rig.voices[0].noteId, -9);
    // The type 1 announcement was consumed by its note-on, so key 60 on channel 0 holds no pending
    // id afterwards.
    EXPECT_EQ (path.rig.router.noteIdTable[0][60], noNoteId);

    // A second note on the same key without an id (from plain MIDI) is left alone by the direct note-off.
    auto& ops = path.rig.ops();
    // A plain note-on for channel 0, key 60, velocity 100, with no id. The log is cleared so that
    // only calls caused by the direct note-off are compared.
    const std::uint8_t on[3] = { 0x90, 60, 100 };
    path.rig.router.handleEvent (ops, on, 3);
    path.rig.log.clear();
    path.queue (note (directNoteOff, 0, 60, -9, 0.0));
    path.runBlock();
    // There is exactly one call, so voice 0 is released once. The id-less note on the same key is
    // left alone even though the note-off also carries channel 0 and key 60.
    EXPECT_EQ (path.rig.voiceCalls(), (std::vector<test::Call> { { Op::release, 0 } }));
}

TEST (DirectEvents, ExpressionsBeforeTheNoteAndWildcardsAfterIt)
{
    DirectPath path;
    path.queue (expression (directExpressionTuning, 0, 60, 31, 12.0)); // before its note: parked
    path.queue (note (directNoteOn, 0, 60, 31, 1.0));
    path.queue (note (directNoteOn, 1, 60, 32, 1.0));
    path.queue (note (directNoteOn, 1, 61, 33, 1.0));
    path.runBlock();
    const auto& ex = path.rig.router.voiceExpression;
    EXPECT_TRUE (ex[0].tuningActive);
    // The parked tuning was applied when note 31 started on voice 0. The target is near 12 rather
    // than exactly 12 because it comes back from the raw value the message carries (9011 for +12).
    EXPECT_NEAR (ex[0].tuningTarget, 12.005f, 0.001f);

    // Wildcard channel on key 60: voices 0 and 1 take it, and voice 2, on key 61, stays at 0.
    path.queue (expression (directExpressionPressure, -1, 60, -1, 1.0));
    path.runBlock();
    EXPECT_FLOAT_EQ (ex[0].pressureTarget, 1.0f);
    EXPECT_FLOAT_EQ (ex[1].pressureTarget, 1.0f);
    EXPECT_EQ (ex[2].pressureTarget, 0.0f);

    // Channel 1 with any key: voices 1 and 2 take it, and voice 0, on channel 0, stays at 0.
    path.queue (expression (directExpressionBrightness, 1, -1, -1, 1.0));
    path.runBlock();
    EXPECT_EQ (ex[0].brightnessTarget, 0.0f);
    EXPECT_FLOAT_EQ (ex[1].brightnessTarget, 1.0f);
    EXPECT_FLOAT_EQ (ex[2].brightnessTarget, 1.0f);
}

// A host ends notes with -1 as a wildcard (on stop or panic): every note, or a key's on every channel.
TEST (DirectEvents, WildcardNoteOffsAndChokesEndWhatTheyCover)
{
    struct Case
    {
        const char* name;
        std::uint16_t type;
        int channel, key;
        bool releasedAfter[4]; // the voices of (0, 60, id 5), (0, 64), (3, 60, id 9), (5, 67)
    };
    // Every-note cases release all four voices, including the id-less and the plain-MIDI ones. Key
    // 60 on any channel reaches voices 0 and 2, and key 67 reaches only voice 3.
    const Case cases[] = {
        { "note off of every note", directNoteOff, -1, -1, { true, true, true, true } },
        { "choke of every note", directNoteChoke, -1, -1, { true, true, true, true } },
        { "note off of key 60 on any channel", directNoteOff, -1, 60, { true, false, true, false } },
        { "choke of key 67 on any channel", directNoteChoke, -1, 67, { false, false, false, true } },
    };
    for (const auto& c : cases)
    {
        DirectPath path;
        path.queue (note (directNoteOn, 0, 60, 5, 0.8));
        path.queue (note (directNoteOn, 0, 64, -1, 0.8));
        path.queue (note (directNoteOn, 3, 60, 9, 0.8));
        path.runBlock();
        auto& ops = path.rig.ops();
        const std::uint8_t plainOn[3] = { 0x95, 67, 100 }; // from plain MIDI, no id
        path.rig.router.handleEvent (ops, plainOn, 3);
        for (int v = 0; v < 4; ++v)
            ASSERT_TRUE (path.rig.voices[(size_t) v].active && ! path.rig.voices[(size_t) v].released) << c.name << " " << v;

        // Id -1 together with a channel and/or key of -1 is the wildcard form; velocity 0 is used
        // for both note-off and choke.
        path.queue (note (c.type, c.channel, c.key, -1, 0.0));
        path.runBlock();
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ (path.rig.voices[(size_t) v].released, c.releasedAfter[v]) << c.name << ", voice " << v;
    }
}

TEST (DirectEvents, QueueingIntoAReservedBufferAllocatesNothing)
{
    juce::MidiBuffer pending;
    pending.ensureSize (512 * 32);
    const auto on = note (directNoteOn, 0, 60, 247, 0.5, 3);
    const auto off = note (directNoteOff, 0, 60, 247, 0.5, 9);
    const auto tune = expression (directExpressionTuning, 0, 60, 247, 1.0);

    // The three wildcard forms expand differently: one all-notes-off message, 16 note-offs for a
    // key on every channel, and 128 for every key of a channel.
    const auto everyNote = note (directNoteChoke, -1, -1, -1, 0.0);
    const auto keyOnEveryChannel = note (directNoteOff, -1, 60, -1, 0.0);
    const auto channelOfEveryKey = note (directNoteOff, 2, -1, -1, 0.0);

    // Allocations are counted only from here on; building the records and reserving the buffer
    // above may allocate.
    test::AllocationScope scope;
    for (int i = 0; i < 20; ++i)
    {
        queueDirectEvent (pending, on.header, 0);
        queueDirectEvent (pending, tune.header, 0);
        queueDirectEvent (pending, off.header, 0);
    }
    queueDirectEvent (pending, everyNote.header, 0);
    queueDirectEvent (pending, keyOnEveryChannel.header, 0);
    queueDirectEvent (pending, channelOfEveryKey.header, 0);
    pending.clear(); // keeps its storage
    queueDirectEvent (pending, on.header, 0);
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
} // namespace kest
