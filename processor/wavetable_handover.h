#pragma once

#include "dsp/wavetable.h"

#include <atomic>
#include <memory>

// Two complete banks of oscillator tables: the voices play the current one while the message thread builds
// the other; the audio thread switches over at a block start once the new bank is ready and still matches.
//
// Ordering that keeps the builder off the bank being played: the audio thread stores the new current index
// *before* it frees the ready slot, and the builder starts only after it has seen the slot free, deriving the
// idle bank from the current index it reads then. Only the builder fills the slot and only the audio thread
// empties it, so while the builder works no adoption can be in flight.
namespace kest
{
struct WavetableHandover
{
    std::unique_ptr<WavetableBank[]> banks { new WavetableBank[2] };
    std::atomic<int> currentBankIndex { 0 };
    std::atomic<int> readyBankIndex { -1 };
    OscillatorSettings builtSettings[4];
    double builtSampleRate = 0.0;
    // What the current bank was built from (audio thread only: written by the in-place builds and the adoption).
    OscillatorSettings currentSettings[4];
    double currentSampleRate = 0.0;

    const WavetableBank& current() const noexcept { return banks[(size_t) currentBankIndex.load (std::memory_order_relaxed)]; }
};

// Message thread. Returns false when a finished bank still waits (the request is dropped; the audio thread
// asks again if that bank turns out stale).
bool buildIdleWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept;

enum class AdoptionResult
{
    nothingReady,
    adopted,
    staleRejected
};

// Audio thread, at a block start. A bank built from other table settings or at another sample rate is
// rejected; the caller then requests a new build.
AdoptionResult adoptReadyWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept;

// prepareToPlay, while no block runs: builds the current bank in place. A bank still waiting from before is
// left alone; built for the old rate, it is rejected at its adoption.
void buildCurrentWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept;

// Audio thread of an offline render (the host's non-realtime mode), at a block start: when the current bank was not
// built from these table settings at this rate, builds it in place, now, and returns true (the voices then take
// it up again). So an offline render has the tables of its settings from the block they change on, whatever the
// message thread does or when: two renders of the same input give the same bits. The message thread only ever
// builds the other bank.
bool rebuildStaleCurrentWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept;
} // namespace kest
