/*
 * Turns expression values into channel or voice records, smooths them towards their targets, and
 * writes and reads the 17-byte "KSMP" SysEx. writeNoteExpressionMessage and
 * parseNoteExpressionMessage mirror each other, so a message written by one reads back through the
 * other with the same fields. Parsing sorts each message into one of three results so that callers
 * can tell a foreign message from a malformed one that must still be consumed.
 */
#include "processor/note_expression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace kest
{
namespace
{
// Copied at the start of every written message and matched byte for byte on parse.
constexpr std::uint8_t header[6] = { 0xF0, 0x7D, 'K', 'S', 'M', 'P' };

float clampUnit (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; // NaN reads as 0
}
} // namespace

void applyExpression (NoteExpressionSlot& record, int kind, float value, float pitchBendRange) noexcept
{
    switch (kind)
    {
        case noteExpressionTuning:
        {
            record.tuningActive = true;
            // Maps 0..1 to -120..+120 semitones: 0.75 gives +60, and with a range of 2 the bend
            // target clamps to 1. With a range of 0 or less the bend goes to full scale by the
            // tuning's sign.
            record.tuningTarget = (value - 0.5f) * 240.0f;
            // The bend follows the tuning so that modulation by "MPE Pitch" agrees with what is heard.
            if (pitchBendRange > 0.0f)
                record.bendTarget = std::clamp (record.tuningTarget / pitchBendRange, -1.0f, 1.0f);
            else
                record.bendTarget = record.tuningTarget > 0.0f ? 1.0f : (record.tuningTarget < 0.0f ? -1.0f : 0.0f);
            break;
        }
        case noteExpressionPressure: record.pressureTarget = clampUnit (value); break;
        case noteExpressionBrightness: record.brightnessTarget = clampUnit (value); break;
        default: break;
    }
}

void smoothExpression (NoteExpressionSlot& r, float coefficient) noexcept
{
    // A one-pole step: coefficient 1 jumps straight to the target, and 0 holds the present value.
    r.bend += (r.bendTarget - r.bend) * coefficient;
    r.pressure += (r.pressureTarget - r.pressure) * coefficient;
    r.brightness += (r.brightnessTarget - r.brightness) * coefficient;
    r.tuning += (r.tuningTarget - r.tuning) * coefficient;
}

int encodeNoteExpressionValue (double value) noexcept
{
    const double scaled = value * noteExpressionValueSteps;
    // The negated test also catches NaN along with zero and negative values.
    if (! (scaled > 0.0))
        return 0;
    // For example, 0.5 scales to 8191.5, which rounds to the even 8192.
    if (scaled >= noteExpressionValueSteps)
        return noteExpressionValueSteps;
    return static_cast<int> (std::nearbyint (scaled)); // the default rounding mode: ties to even
}

void writeNoteExpressionMessage (std::uint8_t* out, int type, int channel, int key, std::int32_t noteId,
                                 double value) noexcept
{
    std::copy (std::begin (header), std::end (header), out);
    out[6] = static_cast<std::uint8_t> (std::clamp (type, 0, 127));

    // A negative channel sets only the any-channel bit and leaves bits 0-3 at 0. A negative key
    // sets the any-key bit and writes key byte 0.
    int scope = 0;
    if (channel < 0)
        scope |= noteExpressionAnyChannel;
    else
        scope |= std::min (channel, 15);
    if (key < 0)
        scope |= noteExpressionAnyKey;
    out[7] = static_cast<std::uint8_t> (scope);
    out[8] = static_cast<std::uint8_t> (std::clamp (key, 0, 127));

    // An id of -1 becomes 0xFFFFFFFF and is written as four 0x7F groups and a last group of 0x0F.
    const auto id = static_cast<std::uint32_t> (noteId);
    for (int group = 0; group < 5; ++group)
        out[9 + group] = static_cast<std::uint8_t> ((id >> (7 * group)) & 0x7Fu);

    const int v = encodeNoteExpressionValue (value);
    // v is at most 16383 (0x3FFF), so both bytes stay below 0x80.
    out[14] = static_cast<std::uint8_t> (v >> 7);
    out[15] = static_cast<std::uint8_t> (v & 0x7F);
    out[16] = 0xF7;
}

juce::MidiMessage makeNoteExpressionSysEx (int type, int channel, int key, std::int32_t noteId, double value)
{
    std::uint8_t bytes[noteExpressionMessageSize];
    writeNoteExpressionMessage (bytes, type, channel, key, noteId, value);
    return juce::MidiMessage (bytes, noteExpressionMessageSize);
}

NoteExpressionParse parseNoteExpressionMessage (const std::uint8_t* data, int size, NoteExpressionMessage& out) noexcept
{
    if (data == nullptr || size != noteExpressionMessageSize || ! std::equal (std::begin (header), std::end (header), data))
        return NoteExpressionParse::notNoteExpression;

    // Covers bytes 6 to 15; the closing byte 16 is checked below.
    for (int i = 6; i < noteExpressionMessageSize - 1; ++i)
        if (data[i] >= 0x80)
            return NoteExpressionParse::invalid;

    const int type = data[6];
    const int scope = data[7];
    // Scope bits above 0x20 are rejected, and a last id group above 0x0F would carry bits past 32.
    if (data[16] != 0xF7 || type < noteExpressionAnnounce || type > noteExpressionSetBrightness || scope >= 0x40
        || data[13] > 0x0F)
        return NoteExpressionParse::invalid;

    std::uint32_t id = 0;
    for (int group = 0; group < 5; ++group)
        id |= static_cast<std::uint32_t> (data[9 + group]) << (7 * group);

    out.type = type;
    out.channel = scope & 0x0F;
    out.key = data[8];
    out.anyChannel = (scope & noteExpressionAnyChannel) != 0;
    out.anyKey = (scope & noteExpressionAnyKey) != 0;
    out.noteId = static_cast<std::int32_t> (id);
    out.rawValue = data[14] * 128 + data[15];
    out.value = static_cast<float> (out.rawValue) / static_cast<float> (noteExpressionValueSteps);
    return NoteExpressionParse::valid;
}
} // namespace kest
