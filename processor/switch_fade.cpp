/*
 * Fades out the sound of the old settings when a new state arrives mid-sound, and holds note
 * messages until the fade is over. prepareSwitchFade sizes a fade, startSwitchFade arms it, and
 * applySwitchFade scales rendered samples by a falling half cosine while it counts `remaining`
 * down. processPiece ties these together. It takes a pending switch request, renders the span
 * still fading with the old settings and applies the gain. Once `remaining` reaches zero it idles
 * every voice, clears the effects and renders the rest of the piece by a plain call to itself.
 */
#include "processor/switch_fade.h"

#include "processor/engine_state.h"
#include "processor/plugin_processor.h"

#include <algorithm>
#include <cmath>

namespace kest
{
void prepareSwitchFade (SwitchFade& fade, double sampleRate) noexcept
{
    // At 48000 Hz this is lround(240.0) = 240 samples. The floor of 1 keeps the division in
    // applySwitchFade nonzero: at 50 Hz, lround(0.25) is 0, and this gives 1.
    fade.length = std::max (1, (int) std::lround (switchFadeSeconds * sampleRate));
    // A fade or held notes left over from before the prepare are dropped.
    fade.remaining = 0;
    fade.heldNoteCount = 0;
}

void startSwitchFade (SwitchFade& fade) noexcept { fade.remaining = fade.length; }

void applySwitchFade (SwitchFade& fade, float* left, float* right, int numSamples) noexcept
{
    const int n = std::min (numSamples, fade.remaining);
    // With step = pi / length, position `length` gives cos(pi) = -1, so the gain is 0.
    const double step = 3.14159265358979323846 / fade.length;
    for (int i = 0; i < n; ++i)
    {
        // Position 1 ... length: the gain leaves 1 without a corner and reaches exactly 0 on the last sample.
        const int position = fade.length - fade.remaining + i + 1;
        // For length 240, position 1 gives a gain of about 0.99996, position 120 gives 0.5 and
        // position 240 gives 0.
        const auto gain = (float) (0.5 + 0.5 * std::cos (step * position));
        left[i] *= gain;
        if (right != nullptr)
            right[i] *= gain;
    }
    // A fade split across pieces resumes where it stopped: with 240 remaining and a 100-sample
    // piece, 140 are left, and the next piece starts at position 101.
    fade.remaining -= n;
}

bool holdBackNote (SwitchFade& fade, const std::uint8_t* data, int size) noexcept
{
    // This takes three-byte messages only, with a status high nibble of 8 (note-off) or 9
    // (note-on) on any channel.
    if (size != 3 || ((data[0] & 0xf0) != 0x80 && (data[0] & 0xf0) != 0x90))
        return false;
    if (fade.heldNoteCount >= (int) fade.heldNotes.size())
        return false;
    // The post-increment appends, so the notes keep their arrival order.
    std::copy (data, data + 3, fade.heldNotes[(size_t) fade.heldNoteCount++].bytes);
    return true;
}

namespace
{
// As the amplitude envelope's end leaves a voice: idle, free for the next note.
void silenceVoice (Voice& voice) noexcept
{
    voice.ampEnvelope.state = ampIdle;
    voice.ampEnvelope.level = 0.0f;
    voice.active = false;
    voice.released = false;
}
} // namespace

bool KestV2AudioProcessor::processPiece (float* left, float* right, int numSamples, const juce::MidiBuffer& midi,
                                         int offset, bool lastPiece)
{
    auto& e = *engine;
    // The relaxed load skips the read-modify-write when nothing is pending. The exchange clears
    // the flag, so each request is seen once.
    const bool newState = stateSwitchRequested.load (std::memory_order_relaxed)
                       && stateSwitchRequested.exchange (false, std::memory_order_acquire);
    // A switch while nothing sounds starts no fade; the new settings simply apply.
    bool audible = lastPieceAudible;
    for (const auto& voice : e.voices)
        audible = audible || voice.active;
    // A request that arrives during a fade does not restart it.
    if (newState && audible && ! switchFade.active())
        startSwitchFade (switchFade);

    if (! switchFade.active())
    {
        const bool silent = renderPiece (left, right, numSamples, midi, offset, lastPiece);
        lastPieceAudible = ! silent;
        return silent;
    }

    // The old sound, on its own settings, through the rest of the fade or the whole piece.
    const int fading = std::min (numSamples, switchFade.remaining);
    // lastPiece is passed on only when the fade covers the whole piece. Otherwise the call below
    // renders the piece's end.
    const bool silent = renderPiece (left, right, fading, midi, offset, lastPiece && fading == numSamples, true);
    applySwitchFade (switchFade, left, right, fading);
    if (switchFade.active())
        return silent;

    // The fade has just ended. Voices and effect tails of the old sound are cut here, at zero
    // gain, so nothing of it carries into the new settings.
    for (auto& voice : e.voices)
        silenceVoice (voice);
    clearEffectsAudio (e.effects);
    lastPieceAudible = false;
    if (fading == numSamples)
        return silent;

    // Pointers and offset advance by the faded count, so MIDI timing stays aligned. Here the
    // voices are idle and lastPieceAudible is false, so even a fresh request starts no fade, and
    // this call takes the plain path.
    const bool restSilent = processPiece (left + fading, right != nullptr ? right + fading : nullptr,
                                          numSamples - fading, midi, offset + fading, lastPiece);
    return silent && restSilent;
}
} // namespace kest
