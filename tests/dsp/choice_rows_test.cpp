#include "dsp/effects.h"
#include "dsp/lfo.h"
#include "dsp/tracker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kest
{
namespace
{
// The length a division's text names, in beats: "n/d" is n d-th notes of a four-beat whole note, and a trailing
// "T" the triplet's two thirds of it.
double beatsNamedBy (const char* caption)
{
    char* rest = nullptr;
    const double numerator = std::strtod (caption, &rest);
    if (*rest != '/')
        return -1.0;
    const double denominator = std::strtod (rest + 1, &rest);
    const bool triplet = std::strcmp (rest, "T") == 0;
    if (*rest != '\0' && ! triplet)
        return -1.0;
    return 4.0 * numerator / denominator * (triplet ? 2.0 / 3.0 : 1.0);
}
} // namespace

// Each tempo list is one table of texts and values: a value that is not the note its text names plays the wrong
// length under the right name. Read through the engine at 60 bpm, where a beat is a second; one index past the end
// reads the last row.
TEST (TempoDivisionRows, EveryChoicePlaysTheNoteLengthItsTextNames)
{
    for (int i = 0; i <= numLfoDivisions; ++i)
    {
        const char* caption = lfoDivisionRows[i < numLfoDivisions ? i : numLfoDivisions - 1].caption;
        LfoSettings s;
        s.sync = true;
        s.division = i;
        EXPECT_FLOAT_EQ (lfoRateFor (s, 60.0), (float) (1.0 / beatsNamedBy (caption))) << "LFO division " << caption;
    }
    for (int i = 0; i <= numTrackerRates; ++i)
    {
        const char* caption = trackerRateRows[i < numTrackerRates ? i : numTrackerRates - 1].caption;
        EXPECT_DOUBLE_EQ (trackerStepBeats (i), beatsNamedBy (caption)) << "tracker rate " << caption;
    }
    for (int i = 0; i <= numDelayDivisions; ++i)
    {
        const char* caption = delayDivisionRows[i < numDelayDivisions ? i : numDelayDivisions - 1].caption;
        EXPECT_FLOAT_EQ (syncedDelaySeconds (60.0, i), (float) beatsNamedBy (caption)) << "delay division " << caption;
    }
}
} // namespace kest
