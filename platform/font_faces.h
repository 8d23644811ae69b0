#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kest
{
// An installed font face: its file, its index in a collection file (".ttc" holds several), and its family.
struct FontFace
{
    juce::File file;
    int index = 0;
    juce::String family;
};

// The installed face nearest to `family` (bold or regular) with a glyph for every character of `text`, in the
// order the system's font configuration gives (its fallbacks, the user's language). Nothing when `family` has them
// all itself, when no face has them all, or when the system cannot tell. Any thread.
std::optional<FontFace> findFaceCovering (const juce::String& text, const juce::String& family, bool bold);
} // namespace kest
