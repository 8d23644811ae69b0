/*
 * MidiRig runs a real MidiRouter against eight recorded voices. send and sendExpression pass bytes
 * to router.handleEvent with RecordedVoices as the MidiVoices. Each voice operation updates the
 * voices array fields that voiceState hands back, and appends a Call to log. heldKeyMidi keeps the
 * held-key table that highestHeldKey and heldVelocity answer from. tick ages active voices between
 * events, and calls or voiceCalls filter the log in arrival order.
 */
#pragma once

#include "processor/midi_router.h"

#include <initializer_list>
#include <vector>

// Eight recorded stand-in voices behind MidiVoices. They keep the fields the router reads and log every call,
// so a test can say exactly which voice operation an event led to.
namespace kest::test
{
// Each kind names one RecordedVoices operation: lfos is retriggerLfos, channel is setMidiChannel,
// noteId is setNoteId, and trackerSlot is releaseTrackerVoiceSlot.
enum class Op
{
    start, glide, retrigger, lfos, release, channel, noteId, heldKey, stopLanes, trackerSlot
};

// Defaults let a call be built from only its leading fields. setMidiChannel stores the channel in
// id.
struct Call
{
    Op op;
    int voice = -1;
    int note = -1;
    float velocity = 0.0f;
    float glide = 0.0f;
    bool legato = false;
    std::int32_t id = 0;
    bool bound = false;
    std::uint32_t seed = 0;

    // Every field is compared, so an expected Call must match velocity and glide exactly, not just
    // approximately.
    bool operator== (const Call& o) const
    {
        return op == o.op && voice == o.voice && note == o.note && velocity == o.velocity && glide == o.glide
            && legato == o.legato && id == o.id && bound == o.bound && seed == o.seed;
    }
};

struct MidiRig
{
    MidiVoiceState voices[midiVoiceCount];
    std::vector<Call> log;
    bool held[midiKeyCount] {};
    float heldVel[midiKeyCount] {};
    // Returned as is by lfoSeed(), so a test controls the seed the router is handed.
    std::uint32_t seed = 4242;
    // When false, heldKeyMidi still updates the held table but logs nothing, which keeps heldKey
    // entries out of an exact log comparison.
    bool logHeldKeys = true;

    MidiRouter router;
    // Their addresses go into router.parameters, so a test changes mode, legato, glide or bend
    // range by storing into these atomics.
    std::atomic<float> voiceMode { 0.0f }, voiceLegato { 1.0f }, voiceGlide { 0.0f }, bendRange { 2.0f };

    MidiRig()
    {
        log.reserve (4096);
        router.parameters = { &voiceMode, &voiceLegato, &voiceGlide, &bendRange };
        // Opens a block once before any event, so a test can send straight after construction.
        router.beginBlock (false, false);
    }

    // The router's voices: each operation keeps the fields the router reads and logs the call.
    struct RecordedVoices final : MidiVoices
    {
        explicit RecordedVoices (MidiRig& rig) : r (rig) {}
        MidiRig& r;

        // Returns the stored state by value, so the router sees the fields that the recorded
        // operations and tick maintain.
        MidiVoiceState voiceState (int v) noexcept override { return r.voices[v]; }
        // Resets age and releaseAge so tick counts the new note from zero.
        void startNote (int v, int note, float vel, bool legato, std::uint32_t lfoSeed) noexcept override
        {
            auto& s = r.voices[v];
            s.active = true;
            s.released = false;
            s.note = note;
            s.age = 0;
            s.releaseAge = 0;
            r.log.push_back ({ Op::start, v, note, vel, 0.0f, legato, 0, false, lfoSeed });
        }
        // Leaves active and age untouched: a glide reuses the sounding voice.
        void glideToNote (int v, int note, float vel, float glide, bool legato) noexcept override
        {
            r.voices[v].note = note;
            r.voices[v].released = false;
            r.log.push_back ({ Op::glide, v, note, vel, glide, legato });
        }
        void retriggerEnvelopes (int v) noexcept override { r.log.push_back ({ Op::retrigger, v }); }
        void retriggerLfos (int v, std::uint32_t lfoSeed) noexcept override
        {
            Call call { Op::lfos, v };
            call.seed = lfoSeed;
            r.log.push_back (call);
        }
        // Only the first release of an active voice restarts releaseAge. A repeated release is
        // still logged.
        void releaseNote (int v) noexcept override
        {
            auto& s = r.voices[v];
            if (s.active && ! s.released)
            {
                s.released = true;
                s.releaseAge = 0;
            }
            r.log.push_back ({ Op::release, v });
        }
        void setMidiChannel (int v, int channel) noexcept override
        {
            r.voices[v].midiChannel = channel;
            Call call { Op::channel, v };
            call.id = channel;
            r.log.push_back (call);
        }
        void setNoteId (int v, std::int32_t id, bool bound) noexcept override
        {
            r.voices[v].noteId = id;
            r.voices[v].noteIdBound = bound;
            Call call { Op::noteId, v };
            call.id = id;
            call.bound = bound;
            r.log.push_back (call);
        }
        std::uint32_t lfoSeed() noexcept override { return r.seed; }
        // Messages under three bytes are ignored without a log entry. A note-on with velocity 0
        // counts as a note-off. Controllers 120 and 123 clear every held flag but leave heldVel as
        // it was. The log stores d[1] as the note, even for a controller.
        void heldKeyMidi (const std::uint8_t* d, int size) noexcept override
        {
            if (size < 3)
                return;
            const int kind = d[0] & 0xF0;
            if (kind == 0x90 && d[2] > 0)
            {
                r.held[d[1]] = true;
                r.heldVel[d[1]] = d[2] / 127.0f;
            }
            else if (kind == 0x80 || kind == 0x90)
            {
                r.held[d[1]] = false;
                r.heldVel[d[1]] = 0.0f;
            }
            else if (kind == 0xB0 && (d[1] == 120 || d[1] == 123))
            {
                for (int k = 0; k < midiKeyCount; ++k)
                    r.held[k] = false;
            }
            if (r.logHeldKeys)
                r.log.push_back ({ Op::heldKey, -1, d[1] });
        }
        // Scans from the top key down, so the highest held key wins. Returns -1 when nothing is
        // held.
        int highestHeldKey() noexcept override
        {
            for (int k = midiKeyCount - 1; k >= 0; --k)
                if (r.held[k])
                    return k;
            return -1;
        }
        float heldVelocity (int key) noexcept override { return r.heldVel[key]; }
        void stopAllTrackerLanes() noexcept override { r.log.push_back ({ Op::stopLanes }); }
        void releaseTrackerVoiceSlot (int v) noexcept override { r.log.push_back ({ Op::trackerSlot, v }); }
    };
    RecordedVoices recorded { *this };

    MidiVoices& ops() { return recorded; }

    // Each int is truncated to a byte in a stack buffer of 32, and the count passed is the number
    // given.
    void send (std::initializer_list<int> bytes)
    {
        std::uint8_t data[32];
        int n = 0;
        for (int b : bytes)
            data[n++] = static_cast<std::uint8_t> (b);
        router.handleEvent (ops(), data, n);
    }

    void sendExpression (int type, int channel, int key, std::int32_t id, double value)
    {
        std::uint8_t data[noteExpressionMessageSize];
        writeNoteExpressionMessage (data, type, channel, key, id, value);
        router.handleEvent (ops(), data, noteExpressionMessageSize);
    }

    // Time passes for the voices.
    void tick (std::uint64_t samples)
    {
        // Only active voices age, and releaseAge grows only after release. For example, release
        // then tick(64) twice gives releaseAge 128.
        for (auto& s : voices)
            if (s.active)
            {
                s.age += samples;
                if (s.released)
                    s.releaseAge += samples;
            }
    }

    // The calls of the given kinds since the log was last cleared.
    std::vector<Call> calls (std::initializer_list<Op> kinds) const
    {
        // Keeps log order. A kind listed twice copies each matching call twice.
        std::vector<Call> out;
        for (const auto& c : log)
            for (auto k : kinds)
                if (c.op == k)
                    out.push_back (c);
        return out;
    }

    // Note operations only: channel, note id, LFO, held-key and tracker calls are left out.
    std::vector<Call> voiceCalls() const { return calls ({ Op::start, Op::glide, Op::retrigger, Op::release }); }
};
} // namespace kest::test
