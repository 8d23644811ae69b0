#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A new state (a preset, a host's restore) taken while something sounds: the old sound fades out over a few
// milliseconds on the settings it was playing with, then stops, and the new settings start from silence. Cutting
// it off, or switching its settings under it, would click. Notes that arrive during the fade wait for its end, so
// they start with the new settings. Audio thread only; nothing here allocates.
namespace kest
{
constexpr double switchFadeSeconds = 0.005;

struct SwitchFade
{
    int length = 1;    // samples of a whole fade at the prepared rate
    int remaining = 0; // samples still to fade; 0 when no fade is under way

    // Note-ons and note-offs that came during the fade, in order: handed to the voices once it has ended.
    struct HeldNote
    {
        std::uint8_t bytes[3];
    };
    std::array<HeldNote, 256> heldNotes {};
    int heldNoteCount = 0;

    bool active() const noexcept { return remaining > 0; }
};

// From prepareToPlay: the length for the rate; no fade under way, nothing held.
void prepareSwitchFade (SwitchFade& fade, double sampleRate) noexcept;

void startSwitchFade (SwitchFade& fade) noexcept;

// Multiplies the next numSamples (at most `remaining`) by the fade's falling half cosine, which ends at 0 on its
// last sample. right may be null.
void applySwitchFade (SwitchFade& fade, float* left, float* right, int numSamples) noexcept;

// Keeps a note-on or note-off (a velocity-0 note-on included) for the end of the fade: true when kept. Any other
// message, or a note once the store is full, is false: the caller handles it at once.
bool holdBackNote (SwitchFade& fade, const std::uint8_t* data, int size) noexcept;

// Hands the held notes to `handle`, in order, and forgets them.
template <typename Handler>
void releaseHeldNotes (SwitchFade& fade, Handler&& handle) noexcept
{
    for (int i = 0; i < fade.heldNoteCount; ++i)
        handle (fade.heldNotes[(std::size_t) i].bytes, 3);
    fade.heldNoteCount = 0;
}
} // namespace kest
