/*
 * Implements the two-bank wavetable handover. buildIdleWavetableBank fills the bank not being
 * played and publishes its index in readyBankIndex. adoptReadyWavetableBank compares that bank's
 * build settings and rate with the current ones, then either switches currentBankIndex or rejects
 * it, and empties the slot in both cases. buildCurrentWavetableBank and
 * rebuildStaleCurrentWavetableBank rebuild the current bank in place and record what it was built
 * from.
 */
#include "wavetable_handover.h"

namespace kest
{
namespace
{
void buildBank (WavetableBank& bank, const OscillatorSettings settings[4], double sampleRate) noexcept
{
    for (int i = 0; i < 4; ++i)
        buildWavetable (bank.wavetables[(size_t) i], settings[i], sampleRate);
}
} // namespace

bool buildIdleWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept
{
    // A bank still waits in the slot, and building now could overwrite it while the audio thread
    // adopts it.
    if (h.readyBankIndex.load (std::memory_order_acquire) >= 0)
        return false;

    // If the current bank is 0, the build goes into bank 1, and the other way round.
    const int idle = 1 - h.currentBankIndex.load (std::memory_order_acquire);
    buildBank (h.banks[(std::size_t) idle], settings, sampleRate);
    for (int i = 0; i < 4; ++i)
        h.builtSettings[i] = settings[i];
    h.builtSampleRate = sampleRate;
    // The release store follows the bank and builtSettings writes, so an acquire load that sees
    // the index also sees them.
    h.readyBankIndex.store (idle, std::memory_order_release);
    return true;
}

AdoptionResult adoptReadyWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept
{
    const int ready = h.readyBankIndex.load (std::memory_order_acquire);
    if (ready < 0)
        return AdoptionResult::nothingReady;

    // The rates are compared exactly: a bank built at 44100 while running at 48000 is
    // staleRejected.
    bool matches = h.builtSampleRate == sampleRate;
    for (int i = 0; i < 4 && matches; ++i)
        matches = settings[i].sameWavetableAs (h.builtSettings[i]);

    if (matches)
    {
        for (int i = 0; i < 4; ++i)
            h.currentSettings[i] = h.builtSettings[i];
        h.currentSampleRate = h.builtSampleRate;
        // The current index is stored before the slot is freed below, so a builder that sees the
        // slot free derives the idle bank from the new index.
        h.currentBankIndex.store (ready, std::memory_order_release);
    }

    h.readyBankIndex.store (-1, std::memory_order_release);
    return matches ? AdoptionResult::adopted : AdoptionResult::staleRejected;
}

void buildCurrentWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept
{
    buildBank (h.banks[(std::size_t) h.currentBankIndex.load (std::memory_order_relaxed)], settings, sampleRate);
    for (int i = 0; i < 4; ++i)
        h.currentSettings[i] = settings[i];
    h.currentSampleRate = sampleRate;
}

// The bank is rebuilt only when a sample rate or a table setting differs from those the current
// bank was built with.
bool rebuildStaleCurrentWavetableBank (WavetableHandover& h, const OscillatorSettings settings[4], double sampleRate) noexcept
{
    bool matches = h.currentSampleRate == sampleRate;
    for (int i = 0; i < 4 && matches; ++i)
        matches = settings[i].sameWavetableAs (h.currentSettings[i]);
    if (matches)
        return false;
    buildCurrentWavetableBank (h, settings, sampleRate);
    return true;
}
} // namespace kest
