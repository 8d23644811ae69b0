/*
 * Tests a MIDI router that turns raw MIDI bytes and note-expression SysEx messages into voice
 * operations. The areas covered are polyphonic allocation and stealing, mono play with legato,
 * glide and fallback, tracker mode and all-notes-off, global controllers and MPE zones, note ids
 * with their waiting expressions, malformed input, and allocation-free handling. Each test builds
 * a fresh MidiRig and drives the router through send, sendExpression or handleEvent, with tick
 * advancing time between messages. The checks read the rig's call log, router fields and voice
 * states. The log is usually cleared just before the step under test so that only that step's
 * calls are compared.
 */
#include "midi_test_rig.h"

#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kest
{
namespace
{
using test::Call;
using test::MidiRig;
using test::Op;

// Maps a 0..127 MIDI velocity to 0..1 by multiplying by 1/127, so vel (127) is 1 and vel (64) is
// about 0.504; the expected call velocities below are written with it.
constexpr float vel (int v) { return static_cast<float> (v) * (1.0f / 127.0f); }

// ---- Polyphonic allocation ---------------------------------------------------------------------------

TEST (MidiRouterPoly, AllocationTakesFreeThenLongestReleasedThenOldest)
{
    // One voice-table setup with the voice index that allocation must return; an empty brace list
    // zero-fills its array, so every flag is false and every age 0.
    struct Row
    {
        const char* name;
        bool active[8];
        bool released[8];
        std::uint64_t age[8];
        std::uint64_t releaseAge[8];
        int expected;
    };
    // Traces: "oldest" picks voice 3 because its age of 99 is the largest, so a larger age means
    // older; "longest released" picks voice 3 with a releaseAge of 70 over 40 and 50; "released
    // beats older held" picks voice 5 even though its age of 10 is the smallest; "released at this
    // very sample" picks voice 6 with a releaseAge of 0; and ~0ull at voice 1 wins only if ages
    // are compared as unsigned values.
    const Row rows[] = {
        { "first free", { 1, 1, 0, 1, 0, 1, 1, 1 }, {}, { 9, 9, 0, 9, 0, 9, 9, 9 }, {}, 2 },
        { "oldest when none released", { 1, 1, 1, 1, 1, 1, 1, 1 }, {}, { 5, 7, 3, 99, 2, 1, 98, 0 }, {}, 3 },
        { "released beats older held", { 1, 1, 1, 1, 1, 1, 1, 1 }, { 0, 0, 0, 0, 0, 1, 0, 0 },
          { 900, 800, 700, 600, 500, 10, 300, 200 }, { 0, 0, 0, 0, 0, 1, 0, 0 }, 5 },
        { "longest released", { 1, 1, 1, 1, 1, 1, 1, 1 }, { 0, 1, 0, 1, 0, 1, 0, 0 },
          { 9, 9, 9, 9, 9, 9, 9, 9 }, { 0, 40, 0, 70, 0, 50, 0, 0 }, 3 },
        { "released at this very sample still counts", { 1, 1, 1, 1, 1, 1, 1, 1 }, { 0, 0, 0, 0, 0, 0, 1, 0 },
          { 9, 9, 9, 9, 9, 9, 9, 9 }, {}, 6 },
        { "age tie goes to the lower index", { 1, 1, 1, 1, 1, 1, 1, 1 }, {}, { 4, 8, 8, 1, 8, 0, 0, 0 }, {}, 1 },
        { "release tie goes to the lower index", { 1, 1, 1, 1, 1, 1, 1, 1 }, { 0, 0, 1, 0, 1, 0, 0, 0 },
          { 9, 9, 9, 9, 9, 9, 9, 9 }, { 0, 0, 30, 0, 30, 0, 0, 0 }, 2 },
        { "ages compare unsigned", { 1, 1, 1, 1, 1, 1, 1, 1 }, {}, { 1, ~0ull, 2, 3, 4, 5, 6, 7 }, {}, 1 },
    };

    for (const auto& row : rows)
    {
        // A fresh rig for each row keeps one row's voice states and log out of the next.
        MidiRig rig;
        for (int v = 0; v < 8; ++v)
        {
            rig.voices[v].active = row.active[v];
            rig.voices[v].released = row.released[v];
            rig.voices[v].age = row.age[v];
            rig.voices[v].releaseAge = row.releaseAge[v];
        }
        auto& ops = rig.ops();
        EXPECT_EQ (rig.router.allocateVoice (ops), row.expected) << row.name;
        // The tracker gives up whatever voice is taken.
        ASSERT_EQ (rig.calls ({ Op::trackerSlot }).size(), 1u) << row.name;
        // Allocation must tell the tracker which slot it gave up, and that slot must be the voice
        // it returned.
        EXPECT_EQ (rig.calls ({ Op::trackerSlot })[0].voice, row.expected) << row.name;
    }
}

TEST (MidiRouterPoly, NinthNoteStealsTheFirstAndAReleasedVoiceIsPreferred)
{
    MidiRig rig;
    // Each note is followed by 100 ticks, so voice v plays note 60 + v and voice 0, started first,
    // has the largest age when the ninth note comes.
    for (int i = 0; i < 8; ++i)
    {
        rig.send ({ 0x90, 60 + i, 100 });
        rig.tick (100);
    }
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ (rig.voices[v].note, 60 + v);

    rig.log.clear();
    rig.send ({ 0x90, 80, 90 });
    const auto starts = rig.calls ({ Op::start });
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_EQ (starts[0].voice, 0);
    EXPECT_EQ (starts[0].note, 80);
    EXPECT_FLOAT_EQ (starts[0].velocity, vel (90));
    EXPECT_FALSE (starts[0].legato);
    // A steal is a fresh start, so it carries the rig's seed and is not legato.
    EXPECT_EQ (starts[0].seed, rig.seed);
    EXPECT_TRUE (rig.calls ({ Op::release }).empty()); // a stolen voice restarts; it is not released first
    // The channel is 1-based: status 0x90 is channel 1.
    EXPECT_EQ (rig.voices[0].midiChannel, 1);

    // Release the notes of voices 4 and 2, in that order: the 10th note takes voice 4.
    rig.tick (10);
    rig.send ({ 0x80, 64, 0 });
    rig.tick (10);
    rig.send ({ 0x90, 62, 0 }); // note-on with velocity 0 is a note-off
    rig.tick (10);
    rig.log.clear();
    // When this note arrives, voice 4 has been released for 20 ticks and voice 2 for 10, so the
    // longer release wins.
    rig.send ({ 0x90, 81, 90 });
    ASSERT_EQ (rig.calls ({ Op::start }).size(), 1u);
    EXPECT_EQ (rig.calls ({ Op::start })[0].voice, 4);
}

TEST (MidiRouterPoly, NoteOffReleasesEveryHeldVoiceOfTheKeyOnly)
{
    MidiRig rig;
    rig.send ({ 0x90, 60, 100 });
    rig.send ({ 0x91, 60, 100 }); // the same key on channel 2: without zones the channel does not matter
    rig.send ({ 0x90, 62, 100 });
    rig.log.clear();
    // Both voices playing key 60 are released, in voice order, whatever channel started them.
    rig.send ({ 0x80, 60, 64 });
    const auto releases = rig.calls ({ Op::release });
    ASSERT_EQ (releases.size(), 2u);
    EXPECT_EQ (releases[0].voice, 0);
    EXPECT_EQ (releases[1].voice, 1);
    // Voice 2 plays key 62, so a note-off for key 60 must leave it sounding.
    EXPECT_FALSE (rig.voices[2].released);

    rig.log.clear();
    rig.send ({ 0x80, 60, 64 }); // already released: nothing
    rig.send ({ 0x80, 99, 64 }); // no voice plays it: nothing
    // Note-offs that match no sounding voice produce no voice calls at all.
    EXPECT_TRUE (rig.voiceCalls().empty());
    EXPECT_EQ (rig.calls ({ Op::heldKey }).size(), 2u); // but the held-key table sees both
}

// ---- Monophonic play ---------------------------------------------------------------------------------

struct MonoStep
{
    // The raw status, key and velocity bytes of one message, then how many ticks to advance after
    // sending it.
    int status, key, velocity;
    std::uint64_t tickAfter;
};

struct MonoRow
{
    const char* name;
    bool legato;
    bool retriggeringOscillator;
    std::vector<MonoStep> steps;      // the last step is the one whose calls are checked
    std::vector<Call> expected;       // start, glide, retrigger and release calls of the last step
    // The note that voice 0 must sound after the last step, and whether it must be released.
    int soundingNote;
    bool released;
};

TEST (MidiRouterMono, DecisionTable)
{
    // Legato glides must carry this glide time; a glide without legato carries 0 and retunes at
    // once.
    constexpr float glide = 0.25f;
    // The seed that rows expect on starts caused by a note-on; the fallback row with a
    // retriggering oscillator expects 0 instead.
    const std::uint32_t seed = 4242;
    // Rows with a tickAfter of 0 send the next message at the same tick. That is why "note-off and
    // note-on at one sample" glides, while the 10 ticks in "a released voice later restarts" turn
    // the note-on into a legato start from the release tail. In "the highest held key" rows, 60
    // and 67 remain after 64 is released, so the voice glides to 67 with 67's velocity of 110.
    const MonoRow rows[] = {
        { "first note starts voice 0", true, false, { { 0x90, 60, 100, 0 } },
          { { Op::start, 0, 60, vel (100), 0, false, 0, false, seed } }, 60, false },
        { "legato: a second key glides", true, false, { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 0 } },
          { { Op::glide, 0, 64, vel (80), glide, true } }, 64, false },
        { "legato: releasing the newest glides back with the old key's velocity", true, false,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 50 }, { 0x80, 64, 0, 0 } },
          { { Op::glide, 0, 60, vel (100), glide, true } }, 60, false },
        { "legato: releasing the last key releases the voice", true, false,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 50 }, { 0x80, 64, 0, 50 }, { 0x80, 60, 0, 0 } },
          { { Op::release, 0 } }, 60, true },
        { "note-off and note-on at one sample count as legato", true, false,
          { { 0x90, 60, 100, 50 }, { 0x80, 60, 0, 0 }, { 0x90, 64, 90, 0 } },
          { { Op::glide, 0, 64, vel (90), glide, true } }, 64, false },
        { "a released voice later restarts legato from its tail", true, false,
          { { 0x90, 60, 100, 50 }, { 0x80, 60, 0, 10 }, { 0x90, 64, 90, 0 } },
          { { Op::start, 0, 64, vel (90), 0, true, 0, false, seed } }, 64, false },
        { "the highest held key follows a release", true, false,
          { { 0x90, 60, 100, 10 }, { 0x90, 67, 110, 10 }, { 0x90, 64, 120, 10 }, { 0x80, 64, 0, 0 } },
          { { Op::glide, 0, 67, vel (110), glide, true } }, 67, false },
        { "no legato: a new key retunes at once and restarts the envelopes", false, false,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 0 } },
          { { Op::glide, 0, 64, vel (80), 0, false }, { Op::retrigger, 0 } }, 64, false },
        { "no legato: releasing another key sets the sounding one again", false, false,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 50 }, { 0x80, 60, 0, 0 } },
          { { Op::glide, 0, 64, vel (80), 0, false }, { Op::retrigger, 0 } }, 64, false },
        { "a retriggering oscillator restarts the note", false, true,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 0 } },
          { { Op::start, 0, 64, vel (80), 0, false, 0, false, seed } }, 64, false },
        { "a retriggering oscillator restarts on fallback with seed 0", false, true,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 50 }, { 0x80, 64, 0, 0 } },
          { { Op::start, 0, 60, vel (100), 0, false, 0, false, 0 } }, 60, false },
        { "legato wins over a retriggering oscillator", true, true,
          { { 0x90, 60, 100, 50 }, { 0x90, 64, 80, 0 } },
          { { Op::glide, 0, 64, vel (80), glide, true } }, 64, false },
    };

    for (const auto& row : rows)
    {
        MidiRig rig;
        // A voiceMode of 1 selects mono play; voiceLegato is a 0/1 switch that the rows choose.
        rig.voiceMode = 1.0f;
        rig.voiceLegato = row.legato ? 1.0f : 0.0f;
        rig.voiceGlide = glide;
        // The first flag is tracker mode, which stays off here; the second marks the oscillator as
        // retriggering, which turns a mono key change into a full start unless legato is on.
        rig.router.beginBlock (false, row.retriggeringOscillator);

        for (size_t i = 0; i < row.steps.size(); ++i)
        {
            // The log is cleared just before the last step, so the comparison sees only that
            // step's calls and not the earlier setup.
            if (i + 1 == row.steps.size())
                rig.log.clear();
            const auto& s = row.steps[i];
            rig.send ({ s.status, s.key, s.velocity });
            rig.tick (s.tickAfter);
        }

        EXPECT_EQ (rig.voiceCalls(), row.expected) << row.name;
        EXPECT_EQ (rig.voices[0].note, row.soundingNote) << row.name;
        EXPECT_EQ (rig.voices[0].released, row.released) << row.name;
        // Mono play only ever uses voice 0; every other voice stays inactive in every row.
        for (int v = 1; v < 8; ++v)
            EXPECT_FALSE (rig.voices[v].active) << row.name;

        // Every note-on re-seeds the LFOs and rebinds channel and note id; a fallback leaves them alone.
        const bool lastIsNoteOn = (row.steps.back().status & 0xF0) == 0x90 && row.steps.back().velocity > 0;
        EXPECT_EQ (rig.calls ({ Op::lfos }).size(), lastIsNoteOn ? 1u : 0u) << row.name;
        EXPECT_EQ (rig.calls ({ Op::noteId }).size(), lastIsNoteOn ? 1u : 0u) << row.name;
    }
}

TEST (MidiRouterMono, PolyVoicesStillSoundingAreLeftToFinish)
{
    MidiRig rig;
    rig.send ({ 0x90, 60, 100 });
    // These notes start in poly mode on voices 0 and 1, before the switch to mono.
    rig.send ({ 0x90, 62, 100 });
    rig.voiceMode = 1.0f;
    rig.log.clear();
    // The first mono note takes voice 0; voice 1 keeps sounding note 62, unreleased.
    rig.send ({ 0x90, 70, 100 });
    EXPECT_EQ (rig.voices[0].note, 70);
    EXPECT_EQ (rig.voices[1].note, 62);
    EXPECT_FALSE (rig.voices[1].released);
    for (const auto& c : rig.voiceCalls())
        EXPECT_EQ (c.voice, 0);

    // ... and their own keys still end them: a switch to mono under a held chord leaves no note hanging.
    rig.log.clear();
    rig.send ({ 0x80, 62, 0 });
    EXPECT_TRUE (rig.voices[1].released);
    EXPECT_EQ (rig.voices[0].note, 70);
    EXPECT_FALSE (rig.voices[0].released);
    // Key 60 is still held from before the switch, so releasing 70 alone does not end voice 0; the
    // test also sends the note-off for 60 before expecting the release.
    rig.send ({ 0x80, 70, 0 });
    rig.send ({ 0x80, 60, 0 });
    EXPECT_TRUE (rig.voices[0].released);
}

// ---- Tracker and all-notes-off -----------------------------------------------------------------------

TEST (MidiRouterTracker, TrackerOnStartsNoVoiceButKeepsHeldKeysAndAllNotesOffStillReleases)
{
    MidiRig rig;
    rig.send ({ 0x90, 50, 100 });
    rig.send ({ 0x90, 52, 100 });
    // Tracker mode turns on after voices 0 and 1 already sound notes 50 and 52.
    rig.router.beginBlock (true, false);
    rig.log.clear();

    // With the tracker on, a note-on starts no voice but still marks its key as held.
    rig.send ({ 0x90, 60, 100 });
    EXPECT_TRUE (rig.voiceCalls().empty());
    EXPECT_TRUE (rig.held[60]);
    // The note-off for 50 releases no voice while the tracker is on, yet it still clears the key
    // from the held table.
    rig.send ({ 0x80, 50, 0 });
    EXPECT_TRUE (rig.voiceCalls().empty());
    EXPECT_FALSE (rig.held[50]);

    // All Sound Off (120) runs after All Notes Off (123) has already released both voices, so it
    // makes no voice calls; both controllers stop the lanes once and clear held keys.
    for (int cc : { 123, 120 })
    {
        rig.log.clear();
        rig.send ({ 0xB5, cc, 0 }); // any channel
        const std::vector<Call> expected = cc == 123 ? std::vector<Call> { { Op::release, 0 }, { Op::release, 1 } }
                                                     : std::vector<Call> {}; // both already released
        EXPECT_EQ (rig.voiceCalls(), expected) << cc;
        EXPECT_EQ (rig.calls ({ Op::stopLanes }).size(), 1u) << cc;
        EXPECT_FALSE (rig.held[60]);
    }
}

// ---- Controllers and MPE -----------------------------------------------------------------------------

void enableLowerZone (MidiRig& rig, int members, int perNoteRange = -1)
{
    // Sends the RPN messages that juce builds for a lower zone through the router. A negative
    // perNoteRange means 48 semitones, and the master range is always 2. Calling it with 0 members
    // removes the zone.
    for (const auto meta : juce::MPEMessages::setLowerZone (members, perNoteRange >= 0 ? perNoteRange : 48, 2))
    {
        auto& ops = rig.ops();
        rig.router.handleEvent (ops, meta.data, meta.numBytes);
    }
}

TEST (MidiRouterControllers, PitchBendModWheelAndPressureWithoutZones)
{
    // Pitch bend is 14 bits, with d1 as the low 7 bits and d2 as the high 7, centred on 8192 and
    // scaled by 8191. For example, d2 = 0x60 gives 12288, which is 4096 above centre, hence
    // 4096/8191. A raw value of 0 would be -8192/8191, so its expected -1 shows the result is held
    // at -1, the same as a raw value of 1.
    const struct { int d1, d2; float bend; } bends[] = {
        { 0x00, 0x00, -1.0f }, { 0x00, 0x40, 0.0f }, { 0x7F, 0x7F, 1.0f }, { 0x01, 0x00, -8191.0f / 8191.0f },
        { 0x00, 0x60, 4096.0f / 8191.0f },
    };
    for (const auto& b : bends)
    {
        MidiRig rig;
        // Channel 4: without zones the channel of a bend does not matter, and the global target
        // moves.
        rig.send ({ 0xE3, b.d1, b.d2 });
        EXPECT_FLOAT_EQ (rig.router.pitchBendTarget, b.bend) << b.d1 << " " << b.d2;
    }

    MidiRig rig;
    rig.send ({ 0xB0, 1, 127 });
    // Channel pressure carries a single data byte.
    rig.send ({ 0xD4, 64 });
    rig.send ({ 0xB0, 74, 99 }); // no zone: brightness has no effect anywhere
    EXPECT_FLOAT_EQ (rig.router.modWheelTarget, 1.0f);
    EXPECT_FLOAT_EQ (rig.router.channelPressureTarget, vel (64));
    for (const auto& c : rig.router.channelExpression)
        EXPECT_EQ (c.brightnessTarget, 0.0f);
    for (const auto& v : rig.router.voiceExpression)
        EXPECT_EQ (v.brightnessTarget, 0.0f);
}

TEST (MidiRouterMpe, LowerZoneRouting)
{
    MidiRig rig;
    // The router starts with no zone until RPN messages set one.
    EXPECT_FALSE (rig.router.zonesActive());
    enableLowerZone (rig, 15);
    ASSERT_TRUE (rig.router.zonesActive());

    // With 15 members, channel 1 is the lower zone's master and channels 2 to 16 are its members;
    // zone 0 is the lower zone.
    EXPECT_TRUE (rig.router.isMpeMasterChannel (1));
    EXPECT_FALSE (rig.router.isMpeMasterChannel (16));
    EXPECT_FALSE (rig.router.isMpeMemberChannel (1));
    for (int c = 2; c <= 16; ++c)
    {
        EXPECT_TRUE (rig.router.isMpeMemberChannel (c)) << c;
        EXPECT_EQ (rig.router.memberZoneOf (c), 0) << c;
    }
    // These are enableLowerZone's defaults: 2 semitones for the master, 48 per note.
    EXPECT_EQ (rig.router.masterPitchBendRange (0), 2.0f);
    EXPECT_EQ (rig.router.perNotePitchBendRange (0), 48.0f);

    // A note on the master channel is dropped before the held keys see it.
    rig.log.clear();
    rig.send ({ 0x90, 60, 100 });
    EXPECT_TRUE (rig.log.empty());

    rig.send ({ 0x91, 60, 100 }); // channel 2
    rig.send ({ 0x92, 60, 100 }); // channel 3, same key
    // Each voice records the member channel that started it, which later note-offs match against.
    EXPECT_EQ (rig.voices[0].midiChannel, 2);
    EXPECT_EQ (rig.voices[1].midiChannel, 3);

    // A raw message and the targets expected after it. The rows act on one rig in turn, so each
    // row's values include the effects of the rows before it; for example, zoneBend stays 1 after
    // the first row.
    struct Row
    {
        const char* name;
        std::vector<int> bytes;
        float zoneBend, bendCh2, bendCh3, pressureCh2, pressureCh16, brightnessCh2, brightnessCh3;
    };
    // "member pressure" sets channel 2 back to 0 while channel 16 keeps the 1 from the master row;
    // likewise, CC74 on channel 3 sets only channel 3's brightness until the master row fills in
    // channel 2.
    const Row rows[] = {
        { "master bend sets the zone's bend", { 0xE0, 0x7F, 0x7F }, 1, 0, 0, 0, 0, 0, 0 },
        { "member bend sets its channel only", { 0xE1, 0x00, 0x00 }, 1, -1, 0, 0, 0, 0, 0 },
        { "master pressure reaches every member", { 0xD0, 127 }, 1, -1, 0, 1, 1, 0, 0 },
        { "member pressure its channel only", { 0xD1, 0 }, 1, -1, 0, 0, 1, 0, 0 },
        { "CC74 on a member channel", { 0xB2, 74, 127 }, 1, -1, 0, 0, 1, 0, 1 },
        { "CC74 on the master reaches every member", { 0xB0, 74, 127 }, 1, -1, 0, 0, 1, 1, 1 },
    };
    for (const auto& row : rows)
    {
        // Three bytes cover the longest message in the rows; two-byte pressure messages pass their
        // own size.
        std::uint8_t data[3];
        for (size_t i = 0; i < row.bytes.size(); ++i)
            data[i] = static_cast<std::uint8_t> (row.bytes[i]);
        auto& ops = rig.ops();
        rig.router.handleEvent (ops, data, static_cast<int> (row.bytes.size()));

        // The records are indexed by channel minus one, so ch[1] is channel 2 and ch[15] is
        // channel 16.
        const auto& ch = rig.router.channelExpression;
        EXPECT_FLOAT_EQ (rig.router.zoneBendTarget[0], row.zoneBend) << row.name;
        EXPECT_FLOAT_EQ (ch[1].bendTarget, row.bendCh2) << row.name;
        EXPECT_FLOAT_EQ (ch[2].bendTarget, row.bendCh3) << row.name;
        EXPECT_FLOAT_EQ (ch[1].pressureTarget, row.pressureCh2) << row.name;
        EXPECT_FLOAT_EQ (ch[15].pressureTarget, row.pressureCh16) << row.name;
        EXPECT_FLOAT_EQ (ch[1].brightnessTarget, row.brightnessCh2) << row.name;
        EXPECT_FLOAT_EQ (ch[2].brightnessTarget, row.brightnessCh3) << row.name;
        EXPECT_EQ (ch[0].bendTarget, 0.0f) << row.name; // the master channel's own record is never used
        // While a zone is active the global controllers stay where they were.
        EXPECT_EQ (rig.router.pitchBendTarget, 0.0f) << row.name;
        EXPECT_EQ (rig.router.channelPressureTarget, 0.0f) << row.name;
    }

    rig.send ({ 0xB3, 1, 127 }); // the modulation wheel has no effect with a zone
    EXPECT_EQ (rig.router.modWheelTarget, 0.0f);

    // Note-offs under zones match the channel as well as the key.
    rig.log.clear();
    // Channel 3 key 60 matches only voice 1; voice 0 plays the same key on channel 2 and keeps
    // sounding.
    rig.send ({ 0x82, 60, 0 });
    ASSERT_EQ (rig.calls ({ Op::release }).size(), 1u);
    EXPECT_EQ (rig.calls ({ Op::release })[0].voice, 1);

    // Removing the zone brings back plain MIDI.
    enableLowerZone (rig, 0);
    EXPECT_FALSE (rig.router.zonesActive());
    rig.send ({ 0xB3, 1, 127 });
    EXPECT_FLOAT_EQ (rig.router.modWheelTarget, 1.0f);
}

// Notes begun on a channel that a later zone layout leaves out, or makes the master channel, still end with their
// own note-offs; a note-off on such a channel ends no note of another channel.
TEST (MidiRouterMpe, NotesBegunBeforeALayoutLeftTheirChannelOutStillEnd)
{
    MidiRig rig;
    rig.send ({ 0x90, 60, 100 }); // channel 1, no zone yet
    enableLowerZone (rig, 3);     // channel 1 is now the master, 2 to 4 the members
    rig.send ({ 0x93, 62, 100 }); // channel 4
    enableLowerZone (rig, 1);     // channel 2 alone is a member now
    rig.send ({ 0x91, 64, 100 }); // channel 2
    ASSERT_EQ (rig.voices[0].midiChannel, 1);
    ASSERT_EQ (rig.voices[1].midiChannel, 4);
    ASSERT_EQ (rig.voices[2].midiChannel, 2);

    rig.log.clear();
    rig.send ({ 0x80, 64, 0 }); // channel 1: key 64 was begun on channel 2 only
    EXPECT_TRUE (rig.log.empty()); // dropped before the held keys
    EXPECT_TRUE (rig.held[64]);
    // Channel 1 became the master and channel 4 left the zone, yet these note-offs still end the
    // notes begun there.
    rig.send ({ 0x80, 60, 0 });
    rig.send ({ 0x83, 62, 0 });
    EXPECT_TRUE (rig.voices[0].released);
    EXPECT_TRUE (rig.voices[1].released);
    // Voice 2's key 64 was begun on channel 2, so the earlier note-off on channel 1 ended nothing.
    EXPECT_FALSE (rig.voices[2].released);
    EXPECT_FALSE (rig.held[60]);
    EXPECT_FALSE (rig.held[62]);

    // Once ended, a second note-off on a channel outside the zones is dropped again.
    rig.log.clear();
    // Key 60 on channel 1 has already ended, so nothing is left to match and the message is
    // dropped before the held keys.
    rig.send ({ 0x80, 60, 0 });
    EXPECT_TRUE (rig.log.empty());
}

// Mono play under a zone falls back to a key held on another channel and keeps its own channel; after a switch to
// polyphonic play that key's note-off still ends it. A key held on two channels still ends only its own voice.
TEST (MidiRouterMpe, AMonoFallbackVoiceEndsWithItsKeyAfterASwitchToPoly)
{
    MidiRig rig;
    enableLowerZone (rig, 15);
    rig.voiceMode = 1.0f;
    rig.send ({ 0x91, 60, 100 }); // channel 2
    rig.send ({ 0x92, 64, 100 }); // channel 3
    // The fallback moves the note to key 60 but leaves the voice on channel 3, not channel 2 where
    // key 60 was pressed.
    rig.send ({ 0x82, 64, 0 });   // voice 0 falls back to 60, still on channel 3
    ASSERT_EQ (rig.voices[0].note, 60);
    ASSERT_EQ (rig.voices[0].midiChannel, 3);
    rig.voiceMode = 0.0f;
    rig.send ({ 0x93, 60, 100 }); // channel 4, the same key
    // Voice 0 sounds key 60 because of channel 2's key, so this note-off ends it although the
    // voice itself is on channel 3.
    rig.send ({ 0x81, 60, 0 });   // channel 2 up
    EXPECT_TRUE (rig.voices[0].released);
    EXPECT_FALSE (rig.voices[1].released); // channel 4's note goes on
    rig.send ({ 0x83, 60, 0 });
    EXPECT_TRUE (rig.voices[1].released);
}

TEST (MidiRouterMpe, UpperZoneAndConfiguredRanges)
{
    MidiRig rig;
    // An upper zone with 3 members, a per-note range of 24 and a master range of 7: channel 16 is
    // the master and channels 13 to 15 are the members of zone 1.
    for (const auto meta : juce::MPEMessages::setUpperZone (3, 24, 7))
    {
        auto& ops = rig.ops();
        rig.router.handleEvent (ops, meta.data, meta.numBytes);
    }
    ASSERT_TRUE (rig.router.zonesActive());
    EXPECT_TRUE (rig.router.isMpeMasterChannel (16));
    EXPECT_FALSE (rig.router.isMpeMasterChannel (1));
    for (int c = 1; c <= 16; ++c)
        EXPECT_EQ (rig.router.memberZoneOf (c), (c >= 13 && c <= 15) ? 1 : -1) << c;
    EXPECT_EQ (rig.router.perNotePitchBendRange (1), 24.0f);
    EXPECT_EQ (rig.router.masterPitchBendRange (1), 7.0f);

    // Pitch bend at its minimum on the master channel 16 moves only zone 1's bend.
    rig.send ({ 0xEF, 0x00, 0x00 });
    EXPECT_FLOAT_EQ (rig.router.zoneBendTarget[1], -1.0f);
    // Pressure on the upper master reaches its members 13 to 15; every other channel stays at 0.
    rig.send ({ 0xDF, 127 });
    for (int c = 1; c <= 16; ++c)
        EXPECT_FLOAT_EQ (rig.router.channelExpression[c - 1].pressureTarget, (c >= 13 && c <= 15) ? 1.0f : 0.0f) << c;

    // A pitch-bend range beyond what MPE allows is held to 96 semitones.
    const std::uint8_t rpn[][3] = { { 0xBF, 101, 0 }, { 0xBF, 100, 0 }, { 0xBF, 6, 127 }, { 0xBF, 38, 0 } };
    for (const auto& m : rpn)
    {
        auto& ops = rig.ops();
        rig.router.handleEvent (ops, m, 3);
    }
    EXPECT_EQ (rig.router.masterPitchBendRange (1), 96.0f);
}

TEST (MidiRouterPressure, PolyPressureReachesOnlyVoicesWithNoteIds)
{
    MidiRig rig;
    // sendExpression takes a 0-based channel, so channel 0 here matches status 0x90.
    rig.sendExpression (noteExpressionAnnounce, 0, 60, 11, 0.0);
    rig.send ({ 0x90, 60, 100 }); // voice 0, id 11
    rig.send ({ 0x91, 60, 100 }); // voice 1, channel 2, no id
    rig.send ({ 0xA0, 60, 127 });
    // Poly pressure on voice 1's channel and key changes nothing, because that voice has no note
    // id.
    rig.send ({ 0xA1, 60, 127 });
    EXPECT_FLOAT_EQ (rig.router.voiceExpression[0].pressureTarget, 1.0f);
    EXPECT_EQ (rig.router.voiceExpression[1].pressureTarget, 0.0f);
    // Poly pressure is matched by key, so key 61 leaves voice 0's pressure as it was.
    rig.send ({ 0xA0, 61, 10 }); // another key
    EXPECT_FLOAT_EQ (rig.router.voiceExpression[0].pressureTarget, 1.0f);
}

// ---- Note ids ----------------------------------------------------------------------------------------

TEST (MidiRouterNoteIds, AnnouncementBindsToTheNextNoteOnOfItsChannelAndKey)
{
    MidiRig rig;
    // Negative, maximal and zero ids all bind. After each note-on consumes its announcement, the
    // table slot returns to noNoteId, ready for the next pass.
    for (std::int32_t id : { 247, -9, INT32_MAX, 0 })
    {
        rig.sendExpression (noteExpressionAnnounce, 4, 60, id, 0.0);
        EXPECT_EQ (rig.router.noteIdTable[4][60], id);
        rig.send ({ 0x94, 60, 100 });
        EXPECT_EQ (rig.router.noteIdTable[4][60], noNoteId);
        const auto ids = rig.calls ({ Op::noteId });
        ASSERT_FALSE (ids.empty());
        EXPECT_EQ (ids.back().id, id);
        EXPECT_TRUE (ids.back().bound);
        rig.log.clear();
    }

    // Without an announcement the voice carries no id.
    rig.send ({ 0x94, 61, 100 });
    ASSERT_EQ (rig.calls ({ Op::noteId }).size(), 1u);
    EXPECT_EQ (rig.calls ({ Op::noteId })[0].id, -1);
    EXPECT_FALSE (rig.calls ({ Op::noteId })[0].bound);

    // An announcement for another key waits for its own key.
    rig.sendExpression (noteExpressionAnnounce, 4, 70, 5, 0.0);
    // Key 71 on the right channel and key 70 on channel 6 both miss the announcement for channel 5
    // key 70, so it still waits.
    rig.send ({ 0x94, 71, 100 });
    rig.send ({ 0x95, 70, 100 });
    EXPECT_EQ (rig.router.noteIdTable[4][70], 5);
}

TEST (MidiRouterNoteIds, NoteEndsByIdAndTheSwallowedNoteOff)
{
    MidiRig rig;
    rig.sendExpression (noteExpressionAnnounce, 0, 60, 247, 0.0);
    rig.send ({ 0x90, 60, 100 }); // voice 0, id 247
    // Voice 1 has the same key and channel but no id, so only a plain note-off can reach it.
    rig.send ({ 0x90, 60, 100 }); // voice 1, same key, no id
    rig.sendExpression (noteExpressionAnnounce, 0, 62, 7, 0.0);
    rig.send ({ 0x90, 62, 100 }); // voice 2, id 7

    // Type 2 releases by id and swallows the plain note-off, which would release voice 1 as well.
    rig.log.clear();
    rig.sendExpression (noteExpressionEndWithNoteOff, 0, 60, 247, 0.0);
    // The flag is set per channel and key; the next plain note-off on channel 1 key 60 consumes
    // it.
    EXPECT_TRUE (rig.router.swallowNoteOff[0][60]);
    rig.send ({ 0x80, 60, 0 });
    EXPECT_FALSE (rig.router.swallowNoteOff[0][60]);
    EXPECT_EQ (rig.voiceCalls(), (std::vector<Call> { { Op::release, 0 } }));
    EXPECT_FALSE (rig.voices[1].released);
    EXPECT_EQ (rig.calls ({ Op::heldKey }).size(), 1u); // the held-key table still sees the note-off

    // Type 2 that matches nothing swallows nothing: the plain note-off releases by key.
    rig.log.clear();
    rig.sendExpression (noteExpressionEndWithNoteOff, 0, 60, 999, 0.0);
    EXPECT_FALSE (rig.router.swallowNoteOff[0][60]);
    rig.send ({ 0x80, 60, 0 });
    // Voice 0 is already released, so matching by key now reaches voice 1 alone.
    EXPECT_EQ (rig.voiceCalls(), (std::vector<Call> { { Op::release, 1 } }));

    // Type 4 releases by id alone.
    rig.log.clear();
    // Only the id matters for this type; the channel and key of 0 set no swallow flag.
    rig.sendExpression (noteExpressionEnd, 0, 0, 7, 0.0);
    EXPECT_EQ (rig.voiceCalls(), (std::vector<Call> { { Op::release, 2 } }));
    EXPECT_FALSE (rig.router.swallowNoteOff[0][0]);
}

TEST (MidiRouterNoteIds, NegativeIdsEndByChannelAndKey)
{
    MidiRig rig;
    // Id -1 is announced and still binds, unlike a note with no announcement at all.
    rig.sendExpression (noteExpressionAnnounce, 2, 60, -1, 0.0);
    rig.send ({ 0x92, 60, 100 }); // voice 0: channel 3, id -1, bound
    rig.sendExpression (noteExpressionAnnounce, 3, 60, -1, 0.0);
    rig.send ({ 0x93, 60, 100 }); // voice 1: channel 4
    rig.log.clear();
    // With a negative id, the end matches by channel and key: channel 3 key 60 is voice 0, while
    // voice 1 on channel 4 keeps sounding; the plain note-off is still swallowed.
    rig.sendExpression (noteExpressionEndWithNoteOff, 2, 60, -1, 0.0);
    EXPECT_EQ (rig.voiceCalls(), (std::vector<Call> { { Op::release, 0 } }));
    EXPECT_TRUE (rig.router.swallowNoteOff[2][60]);
}

TEST (MidiRouterNoteIds, MonoEndByIdReleasesVoiceZeroWithoutFallback)
{
    MidiRig rig;
    rig.voiceMode = 1.0f;
    rig.sendExpression (noteExpressionAnnounce, 0, 60, 1, 0.0);
    rig.send ({ 0x90, 60, 100 });
    rig.sendExpression (noteExpressionAnnounce, 0, 64, 2, 0.0);
    rig.send ({ 0x90, 64, 100 });
    rig.tick (10);
    rig.log.clear();
    // Key 60 is still held, but ending 64 by id releases voice 0 outright, and the swallowed
    // note-off that follows adds no fallback glide or start.
    rig.sendExpression (noteExpressionEndWithNoteOff, 0, 64, 2, 0.0);
    rig.send ({ 0x80, 64, 0 });
    EXPECT_EQ (rig.voiceCalls(), (std::vector<Call> { { Op::release, 0 } }));
    EXPECT_TRUE (rig.voices[0].released);
}

// A note ended by its id alone (no plain note-off follows, as a CLAP host may send) lets its key go too: mono play
// then never falls back to it, and once every note has ended the voice stays released.
TEST (MidiRouterNoteIds, AnEndByIdAloneLetsItsKeyGo)
{
    MidiRig rig;
    rig.voiceMode = 1.0f;
    rig.sendExpression (noteExpressionAnnounce, 0, 60, 1, 0.0);
    rig.send ({ 0x90, 60, 100 });
    rig.sendExpression (noteExpressionAnnounce, 3, 64, 2, 0.0); // channel 4
    rig.send ({ 0x93, 64, 100 });
    rig.tick (10);
    // Only the id is used, and id 1 is key 60 on channel 1, so that key leaves the held table.
    rig.sendExpression (noteExpressionEnd, 0, 0, 1, 0.0);
    EXPECT_FALSE (rig.held[60]);
    EXPECT_TRUE (rig.held[64]);
    EXPECT_FALSE (rig.voices[0].released); // 64 still sounds

    rig.log.clear();
    rig.sendExpression (noteExpressionEnd, 0, 0, 2, 0.0);
    EXPECT_FALSE (rig.held[64]);
    EXPECT_TRUE (rig.voices[0].released);
    // A later stray note-off finds no key left to fall back to.
    rig.send ({ 0x80, 70, 0 });
    EXPECT_TRUE (rig.voices[0].released);
    // Every call after the second end is a release; no fallback start or glide has appeared.
    for (const auto& c : rig.voiceCalls())
        EXPECT_EQ (c.op, Op::release);
}

TEST (MidiRouterNoteIds, ExpressionsReachTheirVoiceOrWaitForIt)
{
    MidiRig rig;
    rig.sendExpression (noteExpressionAnnounce, 0, 60, 5, 0.0);
    rig.send ({ 0x90, 60, 100 });
    // The value 0.5 becomes the voice's pressure target directly.
    rig.sendExpression (noteExpressionSetPressure, 0, 60, 5, 0.5);
    EXPECT_NEAR (rig.router.voiceExpression[0].pressureTarget, 0.5f, 1e-4f);

    // A tuning for id 9 before its note waits, and applies from the note's start.
    rig.sendExpression (noteExpressionSetTuning, 0, 64, 9, 12.0 / 240.0 + 0.5);
    EXPECT_EQ (rig.router.pendingExpressions[0].noteId, 9);
    rig.sendExpression (noteExpressionAnnounce, 0, 64, 9, 0.0);
    rig.send ({ 0x90, 64, 100 });
    EXPECT_TRUE (rig.router.voiceExpression[1].tuningActive);
    EXPECT_NEAR (rig.router.voiceExpression[1].tuningTarget, 12.005f, 0.001f);
    EXPECT_FLOAT_EQ (rig.router.voiceExpression[1].bendTarget, 1.0f);
    // Once applied at the note's start, the waiting entry is freed again.
    EXPECT_EQ (rig.router.pendingExpressions[0].noteId, -1);

    // Type 3 with a negative id reaches every voice with an id.
    rig.sendExpression (noteExpressionById, 0, noteExpressionBrightness, -1, 0.75);
    EXPECT_NEAR (rig.router.voiceExpression[0].brightnessTarget, 0.75f, 1e-4f);
    EXPECT_NEAR (rig.router.voiceExpression[1].brightnessTarget, 0.75f, 1e-4f);

    // A restarted voice starts from a cleared record.
    rig.send ({ 0x80, 60, 0 });
    // Marking voice 0 inactive makes it the first free voice, so the next note-on reuses its
    // record.
    rig.voices[0].active = false;
    rig.send ({ 0x90, 67, 100 });
    EXPECT_EQ (rig.router.voiceExpression[0].pressureTarget, 0.0f);
    EXPECT_EQ (rig.router.voiceExpression[0].brightnessTarget, 0.0f);
}

TEST (MidiRouterNoteIds, ParkingHoldsEightIdsAndDropsTheNinth)
{
    MidiRig rig;
    // Ids 100 to 107 fill all eight waiting entries; key 0 is irrelevant because waiting
    // expressions are keyed by id.
    for (int id = 100; id < 108; ++id)
        rig.sendExpression (noteExpressionSetPressure, 0, 0, id, 0.5);
    rig.sendExpression (noteExpressionSetPressure, 0, 0, 108, 0.5);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (rig.router.pendingExpressions[i].noteId, 100 + i);

    rig.sendExpression (noteExpressionAnnounce, 0, 60, 108, 0.0);
    rig.send ({ 0x90, 60, 100 });
    // Id 108 found no free entry, so its note starts with a cleared record and no pressure.
    EXPECT_EQ (rig.router.voiceExpression[0].pressureTarget, 0.0f);
}

TEST (MidiRouterNoteIds, OneIdNeverOccupiesTwoParkingEntries)
{
    MidiRig rig;
    for (int id : { 1, 2, 3 })
        rig.sendExpression (noteExpressionSetPressure, 0, 0, id, 0.5);
    rig.sendExpression (noteExpressionAnnounce, 0, 60, 1, 0.0);
    // Ids 1, 2 and 3 sit in entries 0 to 2; id 1's note-on applies entry 0 and frees it.
    rig.send ({ 0x90, 60, 100 }); // frees entry 0, which now comes before id 3's entry
    rig.sendExpression (noteExpressionSetTuning, 0, 0, 3, 0.5 + 2.0 / 240.0);
    // The tuning for id 3 must merge into entry 2, which already holds id 3, and not take the free
    // entry 0 that comes first.
    EXPECT_EQ (rig.router.pendingExpressions[0].noteId, -1);

    rig.sendExpression (noteExpressionAnnounce, 0, 62, 3, 0.0);
    rig.send ({ 0x90, 62, 100 });
    const auto& record = rig.router.voiceExpression[1];
    // The note receives both the pressure parked first and the tuning merged later, and no entry
    // keeps id 3.
    EXPECT_NEAR (record.pressureTarget, 0.5f, 1e-4f);
    EXPECT_TRUE (record.tuningActive);
    EXPECT_NEAR (record.tuningTarget, 2.0f, 0.01f);
    for (const auto& p : rig.router.pendingExpressions)
        EXPECT_NE (p.noteId, 3);
}

TEST (MidiRouterNoteIds, WaitingExpressionsAreForgottenOnPrepareAndOnRestore)
{
    MidiRig rig;
    rig.sendExpression (noteExpressionSetPressure, 0, 0, 9, 0.5);
    // prepare clears waiting expressions at once.
    rig.router.prepare();
    EXPECT_EQ (rig.router.pendingExpressions[0].noteId, -1);

    rig.sendExpression (noteExpressionSetPressure, 0, 0, 9, 0.5);
    // The request is deferred: entries stay until the next beginBlock, which clears both the id
    // and the stored record.
    rig.router.requestPendingExpressionReset();
    EXPECT_EQ (rig.router.pendingExpressions[0].noteId, 9); // only the next block clears them
    rig.router.beginBlock (false, false);
    EXPECT_EQ (rig.router.pendingExpressions[0].noteId, -1);
    EXPECT_EQ (rig.router.pendingExpressions[0].expression.pressureTarget, 0.0f);
}

TEST (MidiRouterNoteIds, WildcardExpressionsReachEveryMatchingVoice)
{
    MidiRig rig;
    const struct { int channel, key; } notes[] = { { 0, 60 }, { 1, 60 }, { 1, 62 }, { 2, 64 } };
    for (const auto& n : notes)
    {
        rig.sendExpression (noteExpressionAnnounce, n.channel, n.key, -1, 0.0);
        rig.send ({ 0x90 | n.channel, n.key, 100 });
    }
    // Channel 4 has no announcement, so voice 4 carries no id.
    rig.send ({ 0x93, 60, 100 }); // voice 4: no id, never addressed by expressions

    // Channel -1 and key -1 are wildcards; a voice matches when its channel and key fit the given
    // values, but only voices with an id are ever reached, so voice 4 stays 0 in every row.
    const struct { const char* name; int channel, key; bool expected[5]; } rows[] = {
        { "any channel, key 60", -1, 60, { 1, 1, 0, 0, 0 } },
        { "channel 2, any key", 1, -1, { 0, 1, 1, 0, 0 } },
        { "channel 3, key 64", 2, 64, { 0, 0, 0, 1, 0 } },
        { "any channel, any key", -1, -1, { 1, 1, 1, 1, 0 } },
    };
    for (const auto& row : rows)
    {
        // Records are cleared between rows so a match in one row cannot show up in the next.
        for (auto& r : rig.router.voiceExpression)
            r = NoteExpressionSlot {};
        rig.sendExpression (noteExpressionSetBrightness, row.channel, row.key, -1, 1.0);
        for (int v = 0; v < 5; ++v)
            EXPECT_EQ (rig.router.voiceExpression[v].brightnessTarget, row.expected[v] ? 1.0f : 0.0f)
                << row.name << " voice " << v;
    }
}

// ---- Bad input ---------------------------------------------------------------------------------------

std::vector<float> fingerprint (const MidiRig& rig)
{
    // Flattens every router field the tests can reach, including the full 16 × 128 note-id and
    // swallow tables, plus each voice's state into one float list, so that two snapshots can be
    // compared with ==.
    std::vector<float> f;
    const auto& r = rig.router;
    auto addSlot = [&f] (const NoteExpressionSlot& s)
    {
        f.insert (f.end(), { s.bendTarget, s.pressureTarget, s.brightnessTarget, s.tuningTarget, s.tuningActive ? 1.0f : 0.0f });
    };
    for (const auto& s : r.channelExpression)
        addSlot (s);
    for (const auto& s : r.voiceExpression)
        addSlot (s);
    for (const auto& p : r.pendingExpressions)
    {
        f.push_back (static_cast<float> (p.noteId));
        addSlot (p.expression);
    }
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 128; ++k)
        {
            f.push_back (static_cast<float> (r.noteIdTable[c][k]));
            f.push_back (r.swallowNoteOff[c][k] ? 1.0f : 0.0f);
        }
    f.insert (f.end(), { r.pitchBendTarget, r.modWheelTarget, r.channelPressureTarget, r.zoneBendTarget[0],
                         r.zoneBendTarget[1], r.zonesActive() ? 1.0f : 0.0f });
    for (const auto& v : rig.voices)
        f.insert (f.end(), { v.active ? 1.0f : 0.0f, v.released ? 1.0f : 0.0f, static_cast<float> (v.note),
                             static_cast<float> (v.midiChannel), static_cast<float> (v.noteId) });
    return f;
}

TEST (MidiRouterBadInput, MalformedMessagesChangeNothing)
{
    std::uint8_t ksmp[noteExpressionMessageSize];
    // A valid announcement message serves as the base for every malformed KSMP row below.
    writeNoteExpressionMessage (ksmp, noteExpressionAnnounce, 0, 60, 5, 0.0);
    const std::vector<int> announce (std::begin (ksmp), std::end (ksmp));
    // modified copies the base with one byte replaced; truncated keeps only its first size bytes.
    auto modified = [&announce] (int index, int value)
    {
        auto m = announce;
        m[static_cast<size_t> (index)] = value;
        return m;
    };
    auto truncated = [&announce] (int size) { return std::vector<int> (announce.begin(), announce.begin() + size); };

    // The old 16-byte form with the id as four raw bytes.
    const std::vector<int> oldForm = { 0xF0, 0x7D, 'K', 'S', 'M', 'P', 1, 0, 60, 5, 0, 0, 0, 0, 0, 0xF7 };

    // Byte 6 holds the type, byte 7 the channel, byte 8 the key, and bytes 11 to 13 id groups,
    // going by the row names; types 0 and 8 are rejected, and an announcement must name one real
    // channel and key, not a wildcard.
    const struct { const char* name; std::vector<int> bytes; } rows[] = {
        { "empty", {} },
        { "lone note-on status", { 0x90 } },
        { "note-on without velocity", { 0x90, 60 } },
        { "pitch bend one byte short", { 0xE0, 0x10 } },
        { "channel pressure without value", { 0xD0 } },
        { "key with its top bit set", { 0x90, 0xBC, 100 } },
        { "velocity with its top bit set", { 0x90, 60, 0xE4 } },
        { "controller value above 127", { 0xB0, 1, 0x90 } },
        { "controller number above 127", { 0xB0, 0xFB, 0 } },
        { "stray data bytes (running status)", { 0x3C, 0x64 } },
        { "clock", { 0xF8 } },
        { "reset", { 0xFF } },
        { "song position", { 0xF2, 1, 2 } },
        { "foreign SysEx", { 0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7 } },
        { "short KSMP", truncated (9) },
        { "KSMP without its end", truncated (16) },
        { "old 16-byte KSMP", oldForm },
        { "KSMP type 0", modified (6, 0) },
        { "KSMP type 8", modified (6, 8) },
        { "KSMP channel byte out of range", modified (7, 0x40) },
        { "KSMP announcement for any channel", modified (7, noteExpressionAnyChannel) },
        { "KSMP announcement for any key", modified (7, noteExpressionAnyKey) },
        { "KSMP key byte above 127", modified (8, 0xC0) },
        { "KSMP id group above 127", modified (11, 0xA0) },
        { "KSMP last id group too wide", modified (13, 0x7F) },
    };

    for (const auto& row : rows)
    {
        MidiRig rig;
        // Two sounding voices give malformed input something it could wrongly release or change.
        rig.send ({ 0x90, 60, 100 });
        rig.send ({ 0x90, 61, 100 });
        rig.log.clear();
        const auto before = fingerprint (rig);

        // The buffer is zero-filled and large enough for every row, so reading it past a row's
        // length stays within bounds.
        std::uint8_t data[32] {};
        for (size_t i = 0; i < row.bytes.size(); ++i)
            data[i] = static_cast<std::uint8_t> (row.bytes[i]);
        auto& ops = rig.ops();
        // The message goes in twice: first with a null pointer for the empty row, then with a
        // non-null buffer, so that both forms of empty input are covered.
        rig.router.handleEvent (ops, row.bytes.empty() ? nullptr : data, static_cast<int> (row.bytes.size()));
        rig.router.handleEvent (ops, data, static_cast<int> (row.bytes.size()));

        // Neither pass may log any call or change any part of the fingerprint.
        EXPECT_TRUE (rig.log.empty()) << row.name;
        EXPECT_EQ (fingerprint (rig), before) << row.name;
    }
}

// ---- Allocation --------------------------------------------------------------------------------------

TEST (MidiRouterAllocation, PlainMidiAndNoteExpressionsAllocateNothing)
{
    MidiRig rig;
    rig.logHeldKeys = false;
    auto& ops = rig.ops();

    // The three SysEx messages are built before the allocation scope opens, so building them is
    // not counted.
    std::uint8_t ksmp[3][noteExpressionMessageSize];
    writeNoteExpressionMessage (ksmp[0], noteExpressionAnnounce, 0, 72, 247, 0.0);
    writeNoteExpressionMessage (ksmp[1], noteExpressionSetTuning, 0, 72, 247, 0.6);
    writeNoteExpressionMessage (ksmp[2], noteExpressionEndWithNoteOff, 0, 72, 247, 0.0);

    // The set covers note-on, pitch bend, mod wheel, channel pressure, poly pressure, CC74,
    // note-off and a velocity-0 note-on.
    const std::uint8_t plain[][3] = {
        { 0x90, 60, 100 }, { 0x90, 64, 100 }, { 0xE0, 0x00, 0x50 }, { 0xB0, 1, 64 }, { 0xD0, 30, 0 },
        { 0xA0, 60, 40 }, { 0xB0, 74, 10 }, { 0x80, 60, 0 }, { 0x90, 67, 0 },
    };

    // Allocations are counted from here on, and the test expects none.
    test::AllocationScope scope;
    for (int round = 0; round < 4; ++round)
    {
        for (const auto& m : plain)
            rig.router.handleEvent (ops, m, (m[0] & 0xF0) == 0xD0 ? 2 : 3);
        // The announcement and tuning for id 247 arrive before the note-on of key 72, so the
        // tuning waits, and then applies at that note's start.
        for (int i = 0; i < 2; ++i)
            rig.router.handleEvent (ops, ksmp[i], noteExpressionMessageSize);
        const std::uint8_t on[3] = { 0x90, 72, 90 }, off[3] = { 0x80, 72, 0 };
        rig.router.handleEvent (ops, on, 3);
        // The end by id sets the swallow flag, and the plain note-off right after consumes it.
        rig.router.handleEvent (ops, ksmp[2], noteExpressionMessageSize);
        rig.router.handleEvent (ops, off, 3);
        const std::uint8_t allOff[3] = { 0xB0, 123, 0 };
        rig.router.handleEvent (ops, allOff, 3);
        // Four rounds reuse the waiting entries, swallow flags and voices that the first round set
        // up, so steady-state handling is measured as well as the first use.
        rig.tick (64);
    }
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
} // namespace kest
