#include "editor/panels/effect_value_texts.h"

#include "dsp/effect_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kest::effect_texts
{
namespace
{
// d decimals; with none, the general notation with six significant digits (279.694, 25, 1.23457e+06).
juce::String format (double x, int decimals)
{
    char text[64];
    if (decimals > 0)
        std::snprintf (text, sizeof (text), "%.*f", decimals, x);
    else
        std::snprintf (text, sizeof (text), "%g", x);
    return juce::String (text);
}

// Where a slot's time setting sits between its ends (0.001 s and 4 s), as the engine maps it.
double timePosition (double v) { return std::clamp ((v - 0.001) / 3.999, 0.0, 1.0); }

double roundHalfToEven (double x) { return std::nearbyint (x); }

const juce::String degreeSign = juce::String::charToString ((juce::juce_wchar) 0x00b0);
} // namespace

juce::String reverbSize (double v) { return format (25.0 + 465.0 * std::sqrt (timePosition (v)), 0) + " ms"; }

juce::String reverbDecay (double v)
{
    const double seconds = 0.2 * std::pow (100.0, std::clamp (v, 0.0, 1.0));
    if (seconds < 1.0)
        return format (seconds * 1000.0, 0) + " ms";
    return format (seconds, seconds < 10.0 ? 1 : 0) + " s";
}

juce::String reverbDamp (double v) { return format (v * 1500.0 + 16.0, 0) + "% damp"; }
juce::String reverbPreDelay (double v) { return format (v * 1000.0, 0) + " ms"; }
juce::String reverbWidth (double v) { return format (std::abs (v) * 100.0, 0) + "%"; }

juce::String phaserRate (double v) { return format (0.08 + 8.0 * std::sqrt (timePosition (v)), 2) + " Hz"; }
juce::String phaserFeedback (double v) { return format (v * 100.0, 0) + "%"; }
juce::String phaserRange (double v) { return format (v / 0.05 * 100.0, 0) + "%"; }
juce::String phaserBase (double v) { return format (v, 0) + " Hz"; }
juce::String phaserStereo (double v) { return format (std::abs (v) * 180.0, 0) + degreeSign; }

juce::String chorusDelay (double v)
{
    const double seconds = std::clamp (0.004 + 0.036 * std::sqrt (timePosition (v)),
                                       (double) chorusMinDelaySeconds, (double) chorusMaxDelaySeconds);
    return format (seconds * 1000.0, 1) + " ms";
}

juce::String chorusVoices (double v)
{
    const double voices = std::isfinite (v) ? std::clamp (roundHalfToEven (v * 3.2) + 1.0, 1.0, 4.0) : 1.0;
    return juce::String ((int) voices) + " voices";
}

juce::String chorusRate (double v)
{
    return format (std::clamp (v, (double) chorusMinRateHz, (double) chorusMaxRateHz), 2) + " Hz";
}

juce::String chorusDepth (double v)
{
    return format (std::clamp (v, (double) chorusMinDepthSeconds, (double) chorusMaxDepthSeconds) * 1000.0, 1) + " ms";
}

juce::String chorusStereo (double v) { return format (std::abs (v) * 180.0, 0) + degreeSign; }

juce::String divisionName (const juce::StringArray& names, double value)
{
    if (names.isEmpty())
        return {};
    const double rounded = std::isfinite (value) ? roundHalfToEven (value) : 0.0;
    return names[(int) std::clamp (rounded, 0.0, (double) (names.size() - 1))];
}
} // namespace kest::effect_texts
