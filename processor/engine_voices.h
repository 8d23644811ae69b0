#pragma once

#include "dsp/tracker.h"
#include "processor/midi_router.h"

// The engine's eight voices as the MIDI router and the tracker drive them: every note operation takes the block's
// settings snapshots, current wavetable bank and beat position from the engine. Audio thread only.
namespace kest
{
struct EngineState;
struct Voice;

class EngineVoices final : public MidiVoices
{
public:
    EngineVoices (EngineState& engine, MidiRouter& router) noexcept;
    EngineVoices (const EngineVoices&) = delete;
    EngineVoices& operator= (const EngineVoices&) = delete;

    // ---- The router's operations (MidiVoices) -------------------------------------------------------------
    MidiVoiceState voiceState (int voice) noexcept override;
    void startNote (int voice, int note, float velocity, bool legato, std::uint32_t lfoSeed) noexcept override;
    void glideToNote (int voice, int note, float velocity, float glideSeconds, bool legato) noexcept override;
    void retriggerEnvelopes (int voice) noexcept override;
    void retriggerLfos (int voice, std::uint32_t seed) noexcept override;
    void releaseNote (int voice) noexcept override;
    void setMidiChannel (int voice, int midiChannel) noexcept override;
    void setNoteId (int voice, std::int32_t noteId, bool bound) noexcept override;
    std::uint32_t lfoSeed() noexcept override;
    void heldKeyMidi (const std::uint8_t* data, int size) noexcept override;
    int highestHeldKey() noexcept override;
    float heldVelocity (int key) noexcept override;
    void stopAllTrackerLanes() noexcept override;
    void releaseTrackerVoiceSlot (int voice) noexcept override;

    // ---- The tracker's operations ------------------------------------------------------------------------
    // The engine room's tracker calls its voices through function pointers (TrackerVoiceOps); each one here
    // forwards to the member of the same name below.
    const TrackerVoiceOps& trackerOps() const noexcept { return tracker; }

    int allocateVoice() noexcept;
    // A fresh note marked as the tracker's (MIDI channel 0, no note id), so channel and note-id events never
    // address it.
    void startTrackerNote (int voice, int note, float velocity, bool legato) noexcept;
    void glideTrackerNote (int voice, int note, float velocity, float glideSeconds) noexcept;
    void updatePitch (int voice, int note, float glideSeconds) noexcept;
    void restartArpLfos() noexcept;

    // Before a voice's envelopes take the snapshot's settings: the curve tables built for them, copied in.
    void adoptEnvelopeCurves (Voice& voice) noexcept;

private:
    // A fresh note in a voice with this block's snapshots (notes from MIDI and from the tracker alike).
    void startVoiceNote (int voice, int note, float velocity, bool legato, std::uint32_t seed) noexcept;

    EngineState& e;
    MidiRouter& router;
    TrackerVoiceOps tracker;
};
} // namespace kest
