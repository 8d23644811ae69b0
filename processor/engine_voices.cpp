/*
 * Adapts the engine's voice array to the MIDI router and the tracker. The router calls the
 * MidiVoices overrides directly, while the tracker goes through the function-pointer table the
 * constructor fills, whose captureless lambdas cast the stored context back to this object. Every
 * note operation reads `e.snapshot`, so the block's settings must be read before any note is
 * started or glided. Starts from both sources meet in startVoiceNote, which copies in the envelope
 * curve tables, configures the LFOs and then starts the note with the current wavetable bank.
 */
#include "processor/engine_voices.h"

#include "processor/engine_state.h"

#include <algorithm>

namespace kest
{
namespace
{
// Only valid for the context stored by the constructor below, which is always an EngineVoices.
EngineVoices& voicesOf (void* context) noexcept { return *static_cast<EngineVoices*> (context); }
} // namespace

EngineVoices::EngineVoices (EngineState& engine, MidiRouter& midiRouter) noexcept : e (engine), router (midiRouter)
{
    auto& t = tracker;
    // The table keeps a raw pointer to this object; copying is deleted so the pointer never names
    // a stale copy, but the object must outlive any tracker use of the table.
    t.context = this;
    t.isActive = [] (void* c, int v) { return voicesOf (c).voiceState (v).active; };
    t.isReleased = [] (void* c, int v) { return voicesOf (c).voiceState (v).released; };
    t.allocateVoice = [] (void* c) { return voicesOf (c).allocateVoice(); };
    t.startNote = [] (void* c, int v, int note, float velocity, bool legato)
    { voicesOf (c).startTrackerNote (v, note, velocity, legato); };
    t.glideToNote = [] (void* c, int v, int note, float velocity, float glideSeconds)
    { voicesOf (c).glideTrackerNote (v, note, velocity, glideSeconds); };
    t.updatePitch = [] (void* c, int v, int note, float glideSeconds) { voicesOf (c).updatePitch (v, note, glideSeconds); };
    // Tracker retriggers take their seed from the beat position, whereas the router passes its own
    // seed.
    t.retriggerLfos = [] (void* c, int v) { voicesOf (c).retriggerLfos (v, voicesOf (c).lfoSeed()); };
    t.releaseNote = [] (void* c, int v) { voicesOf (c).releaseNote (v); };
    t.restartArpLfos = [] (void* c) { voicesOf (c).restartArpLfos(); };
}

// ---- The router's operations ----------------------------------------------------------------------------------

MidiVoiceState EngineVoices::voiceState (int v) noexcept
{
    const auto& voice = e.voices[v];
    MidiVoiceState st;
    st.active = voice.active;
    st.released = voice.released;
    st.note = voice.note;
    // Negative ages clamp to 0 before the unsigned cast; without it, an age of -5 would become
    // 2^64 - 5 and look like the oldest voice.
    st.age = (std::uint64_t) std::max<std::int64_t> (0, voice.age);
    st.releaseAge = (std::uint64_t) std::max<std::int64_t> (0, voice.releaseAge);
    st.midiChannel = voice.midiChannel;
    st.noteId = voice.noteId;
    st.noteIdBound = voice.noteIdBound;
    return st;
}

void EngineVoices::startNote (int v, int note, float velocity, bool legato, std::uint32_t seed) noexcept
{
    startVoiceNote (v, note, velocity, legato, seed);
}

void EngineVoices::glideToNote (int v, int note, float velocity, float glideSeconds, bool legato) noexcept
{
    kest::glideToNote (e.voices[v], note, velocity, e.snapshot.oscillators, e.snapshot.filters, glideSeconds, legato);
}

void EngineVoices::retriggerEnvelopes (int v) noexcept
{
    // Curve tables go in first, so the retriggered envelopes use tables that match the snapshot's
    // envelope settings.
    adoptEnvelopeCurves (e.voices[v]);
    kest::retriggerEnvelopes (e.voices[v], e.snapshot.envelopes, e.snapshot.amp);
    updateModulationRouting (e.voices[v], e.snapshot.modulation);
}

void EngineVoices::retriggerLfos (int v, std::uint32_t seed) noexcept { kest::retriggerLfos (e.voices[v], seed); }

void EngineVoices::releaseNote (int v) noexcept { kest::releaseNote (e.voices[v]); }

void EngineVoices::setMidiChannel (int v, int channel) noexcept { e.voices[v].midiChannel = channel; }

void EngineVoices::setNoteId (int v, std::int32_t id, bool bound) noexcept
{
    auto& voice = e.voices[v];
    voice.noteId = id;
    voice.noteIdBound = bound;
}

// The seed depends only on the global LFOs' beat position, so notes started at the same position
// get the same seed.
std::uint32_t EngineVoices::lfoSeed() noexcept { return positionSeed (e.globalLfos.beatPosition); }

void EngineVoices::heldKeyMidi (const std::uint8_t* data, int size) noexcept { handleTrackerMidi (e.tracker, tracker, data, size); }

int EngineVoices::highestHeldKey() noexcept { return kest::highestHeldKey (e.tracker); }

float EngineVoices::heldVelocity (int key) noexcept
{
    // Keys outside 0 to 127 return 0 without indexing the array.
    return key >= 0 && key < 128 ? e.tracker.heldVelocities[key].load (std::memory_order_relaxed) : 0.0f;
}

void EngineVoices::stopAllTrackerLanes() noexcept { kest::stopAllTrackerLanes (e.tracker, tracker); }

void EngineVoices::releaseTrackerVoiceSlot (int v) noexcept { kest::releaseTrackerVoiceSlot (e.tracker, v); }

// ---- The tracker's operations ---------------------------------------------------------------------------------

int EngineVoices::allocateVoice() noexcept { return router.allocateVoice (*this); }

void EngineVoices::startTrackerNote (int v, int note, float velocity, bool legato) noexcept
{
    startVoiceNote (v, note, velocity, legato, lfoSeed());
    auto& voice = e.voices[v];
    voice.midiChannel = 0;
    voice.noteId = -1;
    voice.noteIdBound = false;
}

void EngineVoices::glideTrackerNote (int v, int note, float velocity, float glideSeconds) noexcept
{
    // Tracker glides always pass legato as true.
    kest::glideToNote (e.voices[v], note, velocity, e.snapshot.oscillators, e.snapshot.filters, glideSeconds, true);
}

void EngineVoices::updatePitch (int v, int note, float glideSeconds) noexcept
{
    updateVoicePitch (e.voices[v], note, e.snapshot.oscillators, glideSeconds);
}

// Only LFOs with arpReset set restart; synced ones also move their start beat to the current beat
// position.
void EngineVoices::restartArpLfos() noexcept { resetGlobalLfos (e.globalLfos, e.snapshot.lfos); }

// ---- Shared ---------------------------------------------------------------------------------------------------

void EngineVoices::startVoiceNote (int v, int note, float velocity, bool legato, std::uint32_t seed) noexcept
{
    auto& s = e.snapshot;
    auto& voice = e.voices[v];
    // Curves must be adopted and the LFOs configured, at the snapshot's tempo, before startNote
    // reads them.
    adoptEnvelopeCurves (voice);
    configureLfos (voice, s.lfos, s.bpm);
    kest::startNote (voice, note, velocity, s.oscillators, e.wavetables.current(), s.crossFm, s.envelopes, s.amp, s.filters,
                     legato, seed, s.modulation);
}

void EngineVoices::adoptEnvelopeCurves (Voice& voice) noexcept
{
    // Envelope k takes the engine's k-th table; EngineState holds four, built for the settings in
    // force.
    for (int k = 0; k < numVoiceEnvelopes; ++k)
        adoptCurveTables (voice.envelopes[k], e.envelopeCurves[k]);
}
} // namespace kest
