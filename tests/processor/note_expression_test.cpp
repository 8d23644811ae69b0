/*
 * These tests check the note-expression codec and slot. Messages are written, parsed back and
 * compared field by field. The 14-bit value encoding is checked at its edges, and scope bits are
 * shown to carry any-channel and any-key. Malformed input is split into not-a-message and invalid,
 * and applyExpression is shown to write only a slot's targets.
 */
#include "processor/note_expression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace kest
{
namespace
{
// Every message goes into a framework MIDI buffer and back out, the way it travels from the direct-event
// queue into a block: the buffer is where a stray 0xF7 would cut it short.
TEST (NoteExpressionCodec, RoundTripsThroughAMidiBufferForEveryIdTypeAndValue)
{
    // Zero, small and negative ids and both int32 extremes, so every id group is exercised.
    const std::int32_t ids[] = { 0, 7, 247, -1, -9, INT_MAX, INT_MIN, 0x7F7F7F7F, -0x0F0F0F10 };
    // 12.0 / 240.0 + 0.5 is +12 semitones, with value 0.5 meaning no offset on a 240-semitone
    // span.
    const double values[] = { 0.0, 0.5, 1.0, 12.0 / 240.0 + 0.5 };
    const struct { int type, channel, key; } shapes[] = {
        { noteExpressionAnnounce, 0, 60 }, { noteExpressionEndWithNoteOff, 15, 127 }, { noteExpressionById, 0, 5 },
        { noteExpressionEnd, 0, 0 }, { noteExpressionSetTuning, 3, 64 }, { noteExpressionSetPressure, 9, 1 },
        { noteExpressionSetBrightness, 12, 100 },
    };

    for (const auto& shape : shapes)
        for (auto id : ids)
            for (auto value : values)
            {
                SCOPED_TRACE (testing::Message() << "type " << shape.type << " id " << id << " value " << value);
                juce::MidiBuffer buffer;
                // Both builders go into the same buffer, at samples 17 and 18, so both must
                // survive the merge and parse alike, giving seen == 2.
                buffer.addEvent (makeNoteExpressionSysEx (shape.type, shape.channel, shape.key, id, value), 17);
                std::uint8_t raw[noteExpressionMessageSize];
                writeNoteExpressionMessage (raw, shape.type, shape.channel, shape.key, id, value);
                buffer.addEvent (raw, noteExpressionMessageSize, 18);

                juce::MidiBuffer merged; // the block merges the queue with addEvents
                // Copies every event in samples 0 to 63 with no time shift, so both messages carry
                // over.
                merged.addEvents (buffer, 0, 64, 0);

                int seen = 0;
                for (const auto meta : merged)
                {
                    ++seen;
                    ASSERT_EQ (meta.numBytes, noteExpressionMessageSize);
                    // Every byte between the first and the last must be a data byte below 0x80.
                    // Otherwise the buffer could end the message early.
                    for (int i = 1; i < meta.numBytes - 1; ++i)
                        EXPECT_LT (meta.data[i], 0x80) << "body byte " << i;

                    NoteExpressionMessage m;
                    ASSERT_EQ (parseNoteExpressionMessage (meta.data, meta.numBytes, m), NoteExpressionParse::valid);
                    EXPECT_EQ (m.type, shape.type);
                    EXPECT_EQ (m.channel, shape.channel);
                    EXPECT_EQ (m.key, shape.key);
                    EXPECT_FALSE (m.anyChannel);
                    EXPECT_FALSE (m.anyKey);
                    EXPECT_EQ (m.noteId, id);
                    EXPECT_EQ (m.rawValue, encodeNoteExpressionValue (value));
                    // Half a step of 16383, the most that rounding can move a value.
                    EXPECT_NEAR (m.value, value, 0.5 / 16383.0);
                }
                EXPECT_EQ (seen, 2);
            }
}

TEST (NoteExpressionCodec, ValueEncoding)
{
    // Out-of-range input clamps to 0 or 16383, and NaN gives 0. For example, 0.55 * 16383 =
    // 9010.65 rounds to 9011.
    const struct { double value; int raw; } rows[] = {
        { 0.0, 0 }, { 1.0, 16383 }, { 12.0 / 240.0 + 0.5, 9011 }, // +12 semitones
        { 0.5, 8192 },                                             // 8191.5: ties go to the even step
        { -0.2, 0 }, { 7.0, 16383 }, { std::nan (""), 0 }, { HUGE_VAL, 16383 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (encodeNoteExpressionValue (row.value), row.raw) << row.value;

    // The +12 semitone tuning arrives as about +12.005 semitones.
    EXPECT_NEAR ((9011.0 / 16383.0 - 0.5) * 240.0, 12.005, 0.001);
}

TEST (NoteExpressionCodec, ScopeBitsCarryAnyChannelAndAnyKey)
{
    std::uint8_t raw[noteExpressionMessageSize];
    // A channel or key of -1 sets its any flag and parses back as 0. Out-of-range values clamp to
    // 15 and 127.
    const struct { int channel, key; bool anyChannel, anyKey; int wantChannel, wantKey; } rows[] = {
        { -1, 60, true, false, 0, 60 }, { 4, -1, false, true, 4, 0 }, { -1, -1, true, true, 0, 0 },
        { 99, 300, false, false, 15, 127 }, // clamped
    };
    for (const auto& row : rows)
    {
        writeNoteExpressionMessage (raw, noteExpressionSetPressure, row.channel, row.key, 3, 0.25);
        NoteExpressionMessage m;
        ASSERT_EQ (parseNoteExpressionMessage (raw, noteExpressionMessageSize, m), NoteExpressionParse::valid);
        EXPECT_EQ (m.anyChannel, row.anyChannel);
        EXPECT_EQ (m.anyKey, row.anyKey);
        EXPECT_EQ (m.channel, row.wantChannel);
        EXPECT_EQ (m.key, row.wantKey);
    }
}

TEST (NoteExpressionCodec, MalformedMessagesAreRecognisedOrRejected)
{
    std::uint8_t good[noteExpressionMessageSize];
    writeNoteExpressionMessage (good, noteExpressionSetTuning, 2, 60, 1234, 0.5);

    struct Row
    {
        const char* name;
        int index;          // byte to change, -1 none
        std::uint8_t value;
        int size;
        NoteExpressionParse expected;
    };
    // Size 17 is the whole message. A short message or a foreign header (byte 1, byte 5) is not a
    // note expression at all. A matching header with a bad type, scope, key, id group, value or
    // end byte is invalid.
    const Row rows[] = {
        { "intact", -1, 0, 17, NoteExpressionParse::valid },
        { "one byte short", -1, 0, 16, NoteExpressionParse::notNoteExpression },
        { "header only", -1, 0, 6, NoteExpressionParse::notNoteExpression },
        { "empty", -1, 0, 0, NoteExpressionParse::notNoteExpression },
        { "other manufacturer", 1, 0x7E, 17, NoteExpressionParse::notNoteExpression },
        { "other letters", 5, 'Q', 17, NoteExpressionParse::notNoteExpression },
        { "type 0", 6, 0, 17, NoteExpressionParse::invalid },
        { "type 8", 6, 8, 17, NoteExpressionParse::invalid },
        { "scope above its bits", 7, 0x40, 17, NoteExpressionParse::invalid },
        { "key with top bit", 8, 0x80, 17, NoteExpressionParse::invalid },
        { "id group with top bit", 10, 0x90, 17, NoteExpressionParse::invalid },
        { "last id group above 4 bits", 13, 0x10, 17, NoteExpressionParse::invalid },
        { "value with top bit", 14, 0xFF, 17, NoteExpressionParse::invalid },
        { "no end byte", 16, 0x00, 17, NoteExpressionParse::invalid },
    };
    for (const auto& row : rows)
    {
        std::uint8_t bytes[noteExpressionMessageSize];
        std::copy (std::begin (good), std::end (good), bytes);
        if (row.index >= 0)
            bytes[row.index] = row.value;
        NoteExpressionMessage m;
        EXPECT_EQ (parseNoteExpressionMessage (bytes, row.size, m), row.expected) << row.name;
    }
    NoteExpressionMessage m;
    // A null pointer is treated like a foreign message, even with a full size.
    EXPECT_EQ (parseNoteExpressionMessage (nullptr, 17, m), NoteExpressionParse::notNoteExpression);
}

TEST (NoteExpressionSlot, ApplyWritesTargetsOnly)
{
    // The expected targets follow from these rows. Value 0.55 is +12 semitones, which is 6 bend
    // ranges and is clamped to a bend target of 1. +1 semitone gives 0.5. Pressure 3 clamps to 1
    // and brightness -1 to 0. Kind 3 changes nothing.
    const struct { int kind; float value; float tuning, bend, pressure, brightness; bool tuningActive; } rows[] = {
        { noteExpressionTuning, 0.55f, 12.0f, 1.0f, 0, 0, true },       // beyond the 2-semitone bend range
        { noteExpressionTuning, 0.5f + 1.0f / 240.0f, 1.0f, 0.5f, 0, 0, true },
        { noteExpressionTuning, 0.5f, 0.0f, 0.0f, 0, 0, true },
        { noteExpressionPressure, 0.7f, 0, 0, 0.7f, 0, false },
        { noteExpressionPressure, 3.0f, 0, 0, 1.0f, 0, false },
        { noteExpressionBrightness, -1.0f, 0, 0, 0, 0.0f, false },
        { noteExpressionBrightness, 0.25f, 0, 0, 0, 0.25f, false },
        { 3, 0.9f, 0, 0, 0, 0, false }, // unknown kind
    };
    for (const auto& row : rows)
    {
        NoteExpressionSlot slot;
        applyExpression (slot, row.kind, row.value, 2.0f);
        EXPECT_NEAR (slot.tuningTarget, row.tuning, 1e-4f) << row.kind;
        EXPECT_NEAR (slot.bendTarget, row.bend, 1e-4f) << row.kind;
        EXPECT_FLOAT_EQ (slot.pressureTarget, row.pressure);
        EXPECT_FLOAT_EQ (slot.brightnessTarget, row.brightness);
        EXPECT_EQ (slot.tuningActive, row.tuningActive);
        // Only targets move: the current tuning and bend stay at zero.
        EXPECT_EQ (slot.tuning, 0.0f);
        EXPECT_EQ (slot.bend, 0.0f);
    }

    // With a zero bend range, a tuning of 0.4 (-24 semitones) still gives a bend target of exactly
    // -1.
    NoteExpressionSlot zeroRange;
    applyExpression (zeroRange, noteExpressionTuning, 0.4f, 0.0f);
    EXPECT_EQ (zeroRange.bendTarget, -1.0f);
}
} // namespace
} // namespace kest
