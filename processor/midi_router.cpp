/*
 * Turns raw MIDI bytes, note-expression SysEx and host direct note events into actions on
 * MidiVoices. The byte path runs through handleEvent: it validates the message, hands SysEx to
 * parseNoteExpressionSysEx, feeds controllers to the MPE zone layout, routes bend, pressure and
 * brightness to per-channel, per-zone, per-voice or global targets, records which keys were begun
 * on which channel, updates the held keys, and only then calls handleNoteOn or handleNoteOff.
 * queueDirectEvent works the other way round: it encodes a host note event as an announce or end
 * message followed by a plain note message in a MidiBuffer, so that when the buffer is replayed
 * noteIdTable already holds the id when the note-on binds it. Expressions that arrive before their
 * note are parked in pendingExpressions until bindPendingNoteId claims them. beginBlock must run
 * before each block's events, and prepare clears the per-note state.
 */
#include "processor/midi_router.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kest
{
namespace
{
// Scales a 7-bit data byte to 0..1: 127 gives 1.0 and 64 about 0.504.
constexpr float inv127 = 1.0f / 127.0f;

bool validVoice (int voice) noexcept { return voice >= 0 && voice < midiVoiceCount; }

// Number of bytes a channel message needs, by its status byte.
int channelMessageLength (int status) noexcept
{
    // Program change (0xC0) and channel pressure (0xD0) carry a single data byte, so with the
    // status byte they are 2 long; every other channel kind is 3, e.g. 0xD3 gives 2 and 0x92 gives
    // 3.
    const int kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}
} // namespace

float pitchBendFromData (int data1, int data2) noexcept
{
    // data2 is the high seven bits and data1 the low seven. The centre value 8192 gives 0 and the
    // top value 16383 gives 8191/8191 = 1. The bottom value 0 gives -8192/8191, just below -1,
    // which the clamp brings back to -1.
    return std::clamp (static_cast<float> (data2 * 128 + data1 - 8192) / 8191.0f, -1.0f, 1.0f);
}

// Pressure is read from data1 because channel pressure has only one data byte. Anything other than
// bend or pressure falls to the default and is taken as brightness from data2; the only caller
// passes nothing but bend, pressure and controller 74.
void applyMpeChannelMessage (NoteExpressionSlot& record, int status, int data1, int data2) noexcept
{
    switch (status & 0xF0)
    {
        case 0xE0: record.bendTarget = pitchBendFromData (data1, data2); break;
        case 0xD0: record.pressureTarget = static_cast<float> (data1) * inv127; break;
        default: record.brightnessTarget = static_cast<float> (data2) * inv127; break;
    }
}

// No key starts with an announced id, and no note-off starts out marked to be swallowed.
MidiRouter::MidiRouter() noexcept
{
    for (auto& row : noteIdTable)
        std::fill (std::begin (row), std::end (row), noNoteId);
    for (auto& row : swallowNoteOff)
        std::fill (std::begin (row), std::end (row), false);
}

void MidiRouter::clearPendingExpressions() noexcept
{
    for (auto& p : pendingExpressions)
        p = PendingExpression {};
}

// noteIdTable and swallowNoteOff are not touched here, only the reset flag, the parked expressions
// and the begun-note map.
void MidiRouter::prepare() noexcept
{
    pendingResetRequested.store (false, std::memory_order_relaxed);
    clearPendingExpressions();
    forgetBegunNotes();
}

// The two flags are cached for handleNoteOn and handleNoteOff during the block. A reset raised
// through pendingResetRequested is taken exactly once, because exchange clears it, and the parked
// expressions are dropped here on the thread that uses them.
void MidiRouter::beginBlock (bool trackerIsOn, bool anyRetriggeringOscillator) noexcept
{
    trackerOn = trackerIsOn;
    retriggeringOscillator = anyRetriggeringOscillator;
    if (pendingResetRequested.exchange (false, std::memory_order_acquire))
        clearPendingExpressions();
}

bool MidiRouter::readSwitch (const std::atomic<float>* p, bool fallback) const noexcept
{
    // A switch parameter reads as on at 0.5 or above; a missing parameter gives the fallback.
    return p != nullptr ? p->load (std::memory_order_relaxed) >= 0.5f : fallback;
}

float MidiRouter::glideSeconds() const noexcept
{
    const float g = parameters.voiceGlide != nullptr ? parameters.voiceGlide->load (std::memory_order_relaxed) : 0.0f;
    // Negative glide times and NaN both fail the comparison and come out as 0, which means no
    // glide.
    return g > 0.0f ? g : 0.0f;
}

float MidiRouter::pitchBendRange() const noexcept
{
    // Falls back to 2.0 when the parameter is missing.
    return parameters.pitchBendRange != nullptr ? parameters.pitchBendRange->load (std::memory_order_relaxed) : 2.0f;
}

// ---- MPE ------------------------------------------------------------------------------------------------

bool MidiRouter::zonesActive() const noexcept
{
    return mpeZoneLayout.getLowerZone().isActive() || mpeZoneLayout.getUpperZone().isActive();
}

int MidiRouter::memberZoneOf (int channel) const noexcept
{
    // Gives 0 for a member of the lower zone, 1 for the upper and -1 for neither; the lower zone
    // is checked first.
    if (mpeZoneLayout.getLowerZone().isUsingChannelAsMemberChannel (channel))
        return 0;
    if (mpeZoneLayout.getUpperZone().isUsingChannelAsMemberChannel (channel))
        return 1;
    return -1;
}

bool MidiRouter::isMpeMemberChannel (int channel) const noexcept
{
    return memberZoneOf (channel) >= 0;
}

bool MidiRouter::isMpeMasterChannel (int channel) const noexcept
{
    return (channel == 1 && mpeZoneLayout.getLowerZone().isActive())
        || (channel == 16 && mpeZoneLayout.getUpperZone().isActive());
}

// The zone layout stores a range from a pitch-bend-range message without limiting it, so limit it here.
float MidiRouter::masterPitchBendRange (int zone) const noexcept
{
    const auto z = zone == 0 ? mpeZoneLayout.getLowerZone() : mpeZoneLayout.getUpperZone();
    // For example, a range of 200 received in a message becomes 96, and a negative one becomes 0.
    return static_cast<float> (std::clamp (z.masterPitchbendRange, 0, 96));
}

float MidiRouter::perNotePitchBendRange (int zone) const noexcept
{
    const auto z = zone == 0 ? mpeZoneLayout.getLowerZone() : mpeZoneLayout.getUpperZone();
    return static_cast<float> (std::clamp (z.perNotePitchbendRange, 0, 96));
}

void MidiRouter::handleMpeExpressionMessage (int status, int data1, int data2) noexcept
{
    // A message on a member channel changes only that channel's record. A message on an active
    // zone's master channel (1 for lower, 16 for upper) is handled below, and anything else is
    // ignored.
    const int channel = (status & 0x0F) + 1;
    if (isMpeMemberChannel (channel))
    {
        applyMpeChannelMessage (channelExpression[channel - 1], status, data1, data2);
        return;
    }

    int zone = -1;
    if (channel == 1 && mpeZoneLayout.getLowerZone().isActive())
        zone = 0;
    else if (channel == 16 && mpeZoneLayout.getUpperZone().isActive())
        zone = 1;
    if (zone < 0)
        return;

    if ((status & 0xF0) == 0xE0)
    {
        // A master-channel bend goes to the zone's own bend target and is not copied to the member
        // channels.
        zoneBendTarget[zone] = pitchBendFromData (data1, data2);
        return;
    }

    const auto z = zone == 0 ? mpeZoneLayout.getLowerZone() : mpeZoneLayout.getUpperZone();
    // Master pressure and brightness are copied into every member channel's record. min and max
    // let the loop run upward whichever end the zone reports first, and the bounds keep c inside
    // 1..midiChannelCount.
    const int first = std::min (z.getFirstMemberChannel(), z.getLastMemberChannel());
    const int last = std::max (z.getFirstMemberChannel(), z.getLastMemberChannel());
    for (int c = std::max (first, 1); c <= std::min (last, midiChannelCount); ++c)
        applyMpeChannelMessage (channelExpression[c - 1], status, data1, data2);
}

// ---- Voices ---------------------------------------------------------------------------------------------

int MidiRouter::allocateVoice (MidiVoices& voices) noexcept
{
    // Voices are chosen in three tiers. First comes the lowest-numbered inactive voice. Next comes
    // the released voice with the largest releaseAge; a tie keeps the lower index because the
    // comparison is strict. Last comes the voice with the largest age. For example, if all voices
    // are active and only 2 and 5 are released, with ages 10 and 40, voice 5 is taken.
    int chosen = -1;
    MidiVoiceState states[midiVoiceCount];
    for (int v = 0; v < midiVoiceCount; ++v)
    {
        states[v] = voices.voiceState (v);
        if (chosen < 0 && ! states[v].active)
            chosen = v;
    }

    if (chosen < 0)
    {
        for (int v = 0; v < midiVoiceCount; ++v)
            if (states[v].released && (chosen < 0 || states[v].releaseAge > states[chosen].releaseAge))
                chosen = v;
    }

    if (chosen < 0)
    {
        chosen = 0;
        for (int v = 1; v < midiVoiceCount; ++v)
            if (states[v].age > states[chosen].age)
                chosen = v;
    }

    // Reached on every tier, so the chosen slot is always passed to releaseTrackerVoiceSlot before
    // it is returned.
    voices.releaseTrackerVoiceSlot (chosen);
    return chosen;
}

void MidiRouter::bindPendingNoteId (MidiVoices& voices, int voice, int channel, int key) noexcept
{
    if (! validVoice (voice))
        return;

    // Clamping keeps the table index in range whatever the caller passes.
    channel = std::clamp (channel, 1, midiChannelCount);
    key = std::clamp (key, 0, midiKeyCount - 1);
    const std::int32_t id = noteIdTable[channel - 1][key];
    // The announced id is used up here, so a later plain note on the same channel and key does not
    // inherit it.
    noteIdTable[channel - 1][key] = noNoteId;

    // Expression from the voice's previous note is cleared before a parked record may replace it.
    voiceExpression[voice] = NoteExpressionSlot {};

    if (id == noNoteId)
    {
        // Without an announced id the voice is left unbound. Note expressions, poly aftertouch and
        // id releases all skip voices that are not bound.
        voices.setNoteId (voice, -1, false);
        return;
    }

    voices.setNoteId (voice, id, true);
    // A negative id is bound but never parked, because parking only happens for ids of 0 or more.
    if (id < 0)
        return;

    for (auto& p : pendingExpressions)
    {
        if (p.noteId == id)
        {
            voiceExpression[voice] = p.expression;
            p = PendingExpression {};
            break;
        }
    }
}

void MidiRouter::applyNoteExpression (MidiVoices& voices, std::int32_t noteId, int channel, int key, int kind,
                                      float value) noexcept
{
    // Any other kind is dropped.
    if (kind != noteExpressionTuning && kind != noteExpressionPressure && kind != noteExpressionBrightness)
        return;

    const float range = pitchBendRange();

    // An id is delivered to the single active voice bound to it; when no such voice exists yet, it
    // is parked.
    if (noteId >= 0)
    {
        for (int v = 0; v < midiVoiceCount; ++v)
        {
            const auto s = voices.voiceState (v);
            if (s.active && s.noteIdBound && s.noteId == noteId)
            {
                applyExpression (voiceExpression[v], kind, value, range);
                return;
            }
        }

        // Park it. The id's own entry first, so that all early expressions of one note end up in one record.
        PendingExpression* entry = nullptr;
        for (auto& p : pendingExpressions)
            if (p.noteId == noteId)
            {
                entry = &p;
                break;
            }
        if (entry == nullptr)
            for (auto& p : pendingExpressions)
                if (p.noteId < 0)
                {
                    entry = &p;
                    *entry = PendingExpression {};
                    entry->noteId = noteId;
                    break;
                }
        // When every slot is in use by other ids, the expression is dropped. A slot counts as free
        // while its noteId is negative.
        if (entry != nullptr)
            applyExpression (entry->expression, kind, value, range);
        return;
    }

    // Without an id, a channel below 1 or a key below 0 matches any, as direct events use -1 for "all".
    for (int v = 0; v < midiVoiceCount; ++v)
    {
        const auto s = voices.voiceState (v);
        if (s.active && s.noteIdBound && (channel < 1 || s.midiChannel == channel) && (key < 0 || s.note == key))
            applyExpression (voiceExpression[v], kind, value, range);
    }
}

int MidiRouter::releaseNoteById (MidiVoices& voices, std::int32_t noteId, int channel, int key) noexcept
{
    int matched = 0;
    for (int v = 0; v < midiVoiceCount; ++v)
    {
        const auto s = voices.voiceState (v);
        if (! s.active || ! s.noteIdBound)
            continue;
        // An id of 0 or more matches that id on any channel and key. A negative id matches a bound
        // voice with a negative id on the same channel and key. Every match is released, and the
        // count tells the caller whether anything ended.
        const bool match = noteId >= 0 ? s.noteId == noteId
                                        : (s.noteId < 0 && s.midiChannel == channel && s.note == key);
        if (match)
        {
            voices.releaseNote (v);
            ++matched;
        }
    }
    return matched;
}

bool MidiRouter::parseNoteExpressionSysEx (MidiVoices& voices, const std::uint8_t* data, int size) noexcept
{
    NoteExpressionMessage m;
    // Only a message that is not note expression returns false. An invalid one is consumed and
    // ignored. m.channel is 0-based and indexes the tables directly, which is why 1 is added where
    // a MIDI channel number is needed.
    const auto result = parseNoteExpressionMessage (data, size, m);
    if (result == NoteExpressionParse::notNoteExpression)
        return false;
    if (result == NoteExpressionParse::invalid)
        return true;

    const bool wildcard = m.anyChannel || m.anyKey;
    switch (m.type)
    {
        case noteExpressionAnnounce:
            // A wildcard announce has no single table cell to fill, so it is ignored.
            if (! wildcard)
                noteIdTable[m.channel][m.key] = m.noteId;
            break;
        case noteExpressionEndWithNoteOff:
            // Only when a voice actually ended is the plain note-off that queueDirectEvent puts
            // right after this message marked to be swallowed. If nothing matched, that note-off
            // goes through normally.
            if (! wildcard && releaseNoteById (voices, m.noteId, m.channel + 1, m.key) > 0)
                swallowNoteOff[m.channel][m.key] = true;
            break;
        case noteExpressionEnd:
            if (! wildcard)
            {
                releaseNoteById (voices, m.noteId, m.channel + 1, m.key);
                // No plain note-off follows: the held keys learn of the end here, or mono play would fall back
                // to the key, and the tracker play it, for good.
                if (m.noteId >= 0)
                    forgetKeysOfNoteId (voices, m.noteId);
            }
            break;
        case noteExpressionById:
            // For this message type the key field carries the expression kind.
            applyNoteExpression (voices, m.noteId, -1, -1, m.key, m.value);
            break;
        case noteExpressionSetTuning:
        case noteExpressionSetPressure:
        case noteExpressionSetBrightness:
        {
            const int kind = m.type == noteExpressionSetTuning     ? noteExpressionTuning
                           : m.type == noteExpressionSetPressure   ? noteExpressionPressure
                                                                   : noteExpressionBrightness;
            applyNoteExpression (voices, m.noteId, m.anyChannel ? -1 : m.channel + 1, m.anyKey ? -1 : m.key, kind, m.value);
            break;
        }
        default: break;
    }
    return true;
}

// Scans all 16 × 128 begun keys. Each key started under the id is cleared and fed to the held keys
// as a velocity-0 note-off on its 0-based channel.
void MidiRouter::forgetKeysOfNoteId (MidiVoices& voices, std::int32_t noteId) noexcept
{
    for (int c = 0; c < midiChannelCount; ++c)
        for (int k = 0; k < midiKeyCount; ++k)
            if (noteBegun[c][k] && noteBegunId[c][k] == noteId)
            {
                noteBegun[c][k] = false;
                noteBegunId[c][k] = noNoteId;
                const std::uint8_t noteOff[3] = { static_cast<std::uint8_t> (0x80 | c), static_cast<std::uint8_t> (k), 0 };
                voices.heldKeyMidi (noteOff, 3);
            }
}

void MidiRouter::forgetBegunNotes() noexcept
{
    // Only the flags are cleared. noteBegunId is read only where noteBegun is true, so stale ids
    // there are harmless.
    std::fill (&noteBegun[0][0], &noteBegun[0][0] + midiChannelCount * midiKeyCount, false);
}

void MidiRouter::releaseAllVoices (MidiVoices& voices) noexcept
{
    for (int v = 0; v < midiVoiceCount; ++v)
    {
        const auto s = voices.voiceState (v);
        // Voices already released are skipped so that their releases are not restarted.
        if (s.active && ! s.released)
            voices.releaseNote (v);
    }
}

void MidiRouter::handleNoteOn (MidiVoices& voices, int channel, int key, float velocity) noexcept
{
    if (trackerOn)
        return;

    // One seed is read up front and shared by startNote and retriggerLfos, so a new voice and its
    // LFOs agree.
    const std::uint32_t seed = voices.lfoSeed();

    if (! readSwitch (parameters.voiceMode, false))
    {
        // In polyphonic mode the voice takes its channel and its announced id after it has
        // started.
        const int voice = allocateVoice (voices);
        voices.startNote (voice, key, velocity, false, seed);
        voices.setMidiChannel (voice, channel);
        bindPendingNoteId (voices, voice, channel, key);
        return;
    }

    const auto s = voices.voiceState (0);
    const bool legato = readSwitch (parameters.voiceLegato, true);
    // With legato, a voice that is held, or whose releaseAge is still 0, glides to the new key.
    // Without legato, a held voice jumps at once and restarts its envelopes, unless an oscillator
    // retriggers. Every other case starts the note, passing true when it cuts into a release.
    if (s.active && (! s.released || s.releaseAge == 0) && legato)
    {
        voices.glideToNote (0, key, velocity, glideSeconds(), true);
    }
    else if (s.active && ! s.released && ! retriggeringOscillator)
    {
        voices.glideToNote (0, key, velocity, 0.0f, false);
        voices.retriggerEnvelopes (0);
    }
    else
    {
        voices.startNote (0, key, velocity, s.active && s.released, seed);
    }

    // Reached on all three mono branches: the LFOs restart, and the channel and id follow the
    // newest key.
    voices.retriggerLfos (0, seed);
    voices.setMidiChannel (0, channel);
    bindPendingNoteId (voices, 0, channel, key);
}

void MidiRouter::handleNoteOff (MidiVoices& voices, int channel, int key) noexcept
{
    if (trackerOn)
        return;

    const bool mono = readSwitch (parameters.voiceMode, false);
    // Mono play uses voice 0 alone, so the other voices can only be sounding from polyphonic play before a switch
    // to mono: their keys still end them, or they would hold for good.
    const bool byChannel = zonesActive();
    // Under zones a voice answers its own channel's note-off, or any channel's where its own channel has no such
    // note begun: mono play's fallback to a key held on another channel leaves it so, and a switch to polyphonic
    // play would otherwise leave it sounding for good.
    const auto answers = [&] (const MidiVoiceState& s) noexcept {
        const bool ownChannel = s.midiChannel >= 1 && s.midiChannel <= midiChannelCount;
        // Without zones a voice answers any channel. A channel outside 1..midiChannelCount never
        // satisfies the last test, so no out-of-range index is read.
        return ! byChannel || s.midiChannel == channel || (ownChannel && ! noteBegun[s.midiChannel - 1][key]);
    };
    // In mono mode voice 0 is skipped here and handled by the fallback below.
    for (int v = mono ? 1 : 0; v < midiVoiceCount; ++v)
    {
        const auto s = voices.voiceState (v);
        if (s.active && ! s.released && s.note == key && answers (s))
            voices.releaseNote (v);
    }
    if (! mono)
        return;

    const auto s = voices.voiceState (0);
    // heldKeyMidi has already seen this note-off in handleEvent, so the released key is no longer
    // among the held keys. A result of -1 means none is held, and voice 0 is released.
    const int held = voices.highestHeldKey();
    if (held < 0 || held >= midiKeyCount)
    {
        if (s.active && ! s.released)
            voices.releaseNote (0);
        return;
    }

    // Monophonic fallback: the voice moves to the highest key still held, whichever key was let go.
    const float heldVelocity = voices.heldVelocity (held);
    // Unlike note-on, a voice already in release does not glide here but restarts through
    // startNote, with seed 0.
    if (s.active && ! s.released && readSwitch (parameters.voiceLegato, true))
    {
        voices.glideToNote (0, held, heldVelocity, glideSeconds(), true);
    }
    else if (s.active && ! s.released && ! retriggeringOscillator)
    {
        voices.glideToNote (0, held, heldVelocity, 0.0f, false);
        voices.retriggerEnvelopes (0);
    }
    else
    {
        voices.startNote (0, held, heldVelocity, s.active && s.released, 0u);
    }
}

void MidiRouter::handleEvent (MidiVoices& voices, const juce::MidiMessage& message) noexcept
{
    handleEvent (voices, message.getRawData(), message.getRawDataSize());
}

void MidiRouter::handleEvent (MidiVoices& voices, const std::uint8_t* data, int size) noexcept
{
    // Null or empty input is ignored.
    if (data == nullptr || size <= 0)
        return;

    const int status = data[0];
    if (status == 0xF0)
    {
        parseNoteExpressionSysEx (voices, data, size);
        return; // any other SysEx has no effect
    }
    // This test passes only status bytes from 0x80 to 0xEF.
    if (status < 0x80 || status >= 0xF0)
        return; // a stray data byte, or a system message: nothing here reacts to it

    const int length = channelMessageLength (status);
    if (size < length)
        return;
    const int d1 = data[1];
    const int d2 = length == 3 ? data[2] : 0;
    // Data bytes must be 7-bit. This rejects, for example, 0x90 0x80, and keeps d1 below 128
    // wherever it is used as a key index.
    if (d1 > 127 || d2 > 127)
        return;

    const int kind = status & 0xF0;
    const int channel = (status & 0x0F) + 1;
    const bool noteOn = kind == 0x90 && d2 > 0;
    // A note-on with velocity 0 counts as a note-off, as in the MIDI standard.
    const bool noteOff = kind == 0x80 || (kind == 0x90 && d2 == 0);

    bool swallowed = false;
    // The mark is used up by the first note-off on that key. A swallowed note-off still updates
    // noteBegun and the held keys, and only handleNoteOff is skipped.
    if (noteOff && swallowNoteOff[channel - 1][d1])
    {
        swallowNoteOff[channel - 1][d1] = false;
        swallowed = true;
    }

    // Only controllers configure zones; building the message for anything else would be wasted work.
    if (kind == 0xB0)
        mpeZoneLayout.processNextMidiEvent (juce::MidiMessage (status, d1, d2));
    // This is read after the layout has seen the controller, so a message that creates or removes
    // a zone already governs its own routing.
    const bool zones = zonesActive();

    if (zones)
    {
        if (kind == 0xE0 || kind == 0xD0 || (kind == 0xB0 && d1 == 74))
            handleMpeExpressionMessage (status, d1, d2);
    }
    else
    {
        // Without zones, bend, mod wheel (controller 1) and channel pressure are global, whatever
        // the channel.
        if (kind == 0xE0)
            pitchBendTarget = pitchBendFromData (d1, d2);
        else if (kind == 0xB0 && d1 == 1)
            modWheelTarget = static_cast<float> (d2) * inv127;
        else if (kind == 0xD0)
            channelPressureTarget = static_cast<float> (d1) * inv127;
    }

    // Poly aftertouch reaches only id-bound voices on the same channel and key, in both modes.
    if (kind == 0xA0)
    {
        for (int v = 0; v < midiVoiceCount; ++v)
        {
            const auto s = voices.voiceState (v);
            if (s.active && s.noteIdBound && s.midiChannel == channel && s.note == d1)
                voiceExpression[v].pressureTarget = static_cast<float> (d2) * inv127;
        }
    }

    // A note begun on a channel before a zone layout left it out (or made it a master channel) still ends with its
    // own note-off, as if the layout had not changed; else its voice and held key would stay for good.
    if (zones && (noteOn || noteOff) && ! isMpeMemberChannel (channel) && ! (noteOff && noteBegun[channel - 1][d1]))
        return;
    // noteBegun is updated only after the zone filter, so it records the notes that actually
    // reached the voices.
    if (noteOn || noteOff)
    {
        noteBegun[channel - 1][d1] = noteOn;
        noteBegunId[channel - 1][d1] = noteOn ? noteIdTable[channel - 1][d1] : noNoteId;
    }
    else if (kind == 0xB0 && (d1 == 120 || d1 == 123))
        forgetBegunNotes();

    const std::uint8_t normalised[3] = { static_cast<std::uint8_t> (status), static_cast<std::uint8_t> (d1),
                                         static_cast<std::uint8_t> (d2) };
    // The held keys are updated before the note handlers run, because handleNoteOff's mono
    // fallback reads the highest held key.
    voices.heldKeyMidi (normalised, 3);

    // Controllers 120 and 123 (all sound off and all notes off) release every voice and stop the
    // tracker lanes, on top of clearing the begun notes above.
    if (noteOn)
        handleNoteOn (voices, channel, d1, static_cast<float> (d2) * inv127);
    else if (noteOff)
    {
        if (! swallowed)
            handleNoteOff (voices, channel, d1);
    }
    else if (kind == 0xB0 && (d1 == 120 || d1 == 123))
    {
        releaseAllVoices (voices);
        voices.stopAllTrackerLanes();
    }
}

// ---- Direct events --------------------------------------------------------------------------------------

bool supportsDirectNoteEvent (std::uint16_t spaceId, std::uint16_t type) noexcept
{
    // Only space 0 with one of the four note types is accepted, matching what queueDirectEvent
    // handles.
    return spaceId == 0
        && (type == directNoteOn || type == directNoteOff || type == directNoteChoke || type == directNoteExpression);
}

namespace
{
int velocityByte (double velocity) noexcept
{
    // NaN and values at or below 0 give 0. Values above 1 are capped, and the rest are rounded,
    // e.g. 0.5 gives lround(63.5) = 64.
    if (! (velocity > 0.0))
        return 0;
    return static_cast<int> (std::lround (std::min (velocity, 1.0) * 127.0));
}

void addNoteExpression (juce::MidiBuffer& pending, int position, int type, int channel, int key, std::int32_t noteId,
                        double value)
{
    std::uint8_t bytes[noteExpressionMessageSize];
    writeNoteExpressionMessage (bytes, type, channel, key, noteId, value);
    pending.addEvent (bytes, noteExpressionMessageSize, position);
}

void addChannelMessage (juce::MidiBuffer& pending, int position, int status, int data1, int data2)
{
    const std::uint8_t bytes[3] = { static_cast<std::uint8_t> (status), static_cast<std::uint8_t> (data1),
                                    static_cast<std::uint8_t> (data2) };
    pending.addEvent (bytes, 3, position);
}
} // namespace

void queueDirectEvent (juce::MidiBuffer& pending, const DirectEventHeader& event, int blockOffset)
{
    if (event.spaceId != 0)
        return;

    // The event time becomes an offset into this block. For example, time 1030 with block offset
    // 1024 gives 6, and time 1000 gives 0 instead of a negative position.
    const auto position = static_cast<int> (std::clamp<std::int64_t> (
        static_cast<std::int64_t> (event.time) - blockOffset, 0, std::numeric_limits<int>::max()));

    if (event.type == directNoteOn || event.type == directNoteOff || event.type == directNoteChoke)
    {
        // Events shorter than the struct are ignored, so the copy never reads past what the host
        // supplied.
        if (event.size < sizeof (DirectNoteEvent))
            return;
        DirectNoteEvent note;
        std::memcpy (&note, &event, sizeof (note));

        const bool hasKey = note.channel >= 0 && note.key >= 0;
        if (hasKey)
        {
            // Channel and key are capped at 15 and 127 to fit the SysEx fields and the status and
            // data bytes.
            const int c = std::min<int> (note.channel, 15);
            const int k = std::min<int> (note.key, 127);
            if (event.type == directNoteOn)
            {
                // The announce is added before the note-on at the same position, and MidiBuffer
                // keeps events with equal times in the order they were added, so noteIdTable holds
                // the id when handleNoteOn binds it.
                addNoteExpression (pending, position, noteExpressionAnnounce, c, k, note.noteId, 0.0);
                // A velocity of 0 would make the note-on a note-off, and leave the announcement waiting for
                // some later note.
                addChannelMessage (pending, position, 0x90 | c, k, std::max (1, velocityByte (note.velocity)));
            }
            else
            {
                // Choke takes the same path as note-off: the end message releases the id's voice,
                // and the note-off after it is then swallowed.
                addNoteExpression (pending, position, noteExpressionEndWithNoteOff, c, k, note.noteId, 0.0);
                addChannelMessage (pending, position, 0x80 | c, k, velocityByte (note.velocity));
            }
        }
        else if (event.type != directNoteOn && note.noteId >= 0)
        {
            // With only an id, channel and key are placeholders: releaseNoteById ignores them for
            // an id of 0 or more.
            addNoteExpression (pending, position, noteExpressionEnd, 0, 0, note.noteId, 0.0);
        }
        else if (event.type != directNoteOn)
        {
            // Neither a key nor an id: -1 is a wildcard, and hosts end every note (or every note of a key or a
            // channel) this way, on stop or panic. Plain note-offs for what the wildcard covers, or MIDI's
            // all-notes-off for everything, so voices, held keys and the step sequencer end as they would for MIDI.
            const int velocity = velocityByte (note.velocity);
            if (note.channel < 0 && note.key < 0)
                addChannelMessage (pending, position, 0xB0, 123, 0);
            else if (note.key >= 0)
                for (int c = 0; c < 16; ++c)
                    addChannelMessage (pending, position, 0x80 | c, std::min<int> (note.key, 127), velocity);
            else
                for (int k = 0; k < 128; ++k)
                    addChannelMessage (pending, position, 0x80 | std::min<int> (note.channel, 15), k, velocity);
        }
        return;
    }

    if (event.type == directNoteExpression)
    {
        if (event.size < sizeof (DirectNoteExpressionEvent))
            return;
        DirectNoteExpressionEvent e;
        std::memcpy (&e, &event, sizeof (e));

        int type = 0;
        double value = 0.0;
        switch (e.expressionId)
        {
            // Tuning is mapped linearly, so that -120 gives 0, 0 gives 0.5, 12 gives 0.55 and 120
            // gives 1; anything beyond is clamped below.
            case directExpressionTuning: type = noteExpressionSetTuning; value = e.value / 240.0 + 0.5; break;
            case directExpressionPressure: type = noteExpressionSetPressure; value = e.value; break;
            case directExpressionBrightness: type = noteExpressionSetBrightness; value = e.value; break;
            default: return;
        }
        // A NaN from the host becomes 0 rather than passing through the clamp.
        value = std::isnan (value) ? 0.0 : std::clamp (value, 0.0, 1.0);

        // -1 in channel or key means every channel or key; the message carries that as its scope.
        const int c = e.channel < 0 ? -1 : std::min<int> (e.channel, 15);
        const int k = e.key < 0 ? -1 : std::min<int> (e.key, 127);
        addNoteExpression (pending, position, type, c, k, e.noteId, value);
    }
}
} // namespace kest
