#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// The version this build calls itself ("0.9.4").
juce::String builtInVersion();

// Whether a reply of the version endpoint is a version number at all: up to four dot-separated parts of 1 to 6
// digits, then optionally "-" or "+" and a short tag ("1.0.0-beta"). Error pages, long or binary bodies, "v1.0"
// and empty text are not.
bool isVersionText (const juce::String& text);

// Whether `candidate` names a later release than `current`, both version texts as above (anything else is never
// later). Parts compare as numbers, a missing part counts as 0 and the tag is ignored, so "0.10" follows
// "0.9.4" and "1.0.0-beta" follows it too.
bool isNewerVersion (const juce::String& current, const juce::String& candidate);
} // namespace kest
