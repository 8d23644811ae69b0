// Every filter mode over the cutoff, resonance and rate ranges a patch reaches, on the signal a musician plays into
// it: finite, no louder than the mode's resonance allows, bounded, and (high- and band-passes) removing what they
// should right up to Nyquist at the usual rates, as the zero-delay form does.

#include "dsp/filter.h"
#include "dsp/filter_modes.h"
#include "dsp/filters/common.h"
#include "dsp/simd/denormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sawHz = 130.8128; // C3
constexpr double seconds = 0.2, settleSeconds = 0.05;

// A band-limited saw (every harmonic below Nyquist), peak about 1: what an oscillator at full slope sends.
const std::vector<float>& sawAt (double rate)
{
    static std::map<double, std::vector<float>> saws;
    std::vector<float>& saw = saws[rate];
    if (saw.empty())
    {
        const int total = (int) (seconds * rate);
        const int harmonics = (int) (0.5 * rate / sawHz);
        std::vector<double> sum ((size_t) total, 0.0);
        for (int k = 1; k <= harmonics; ++k)
        {
            // (a rotating phasor per harmonic: exact enough for a test signal, and fast)
            const double w = 2.0 * pi * sawHz * k / rate, sign = k % 2 == 1 ? 1.0 : -1.0;
            const double cw = std::cos (w), sw = std::sin (w);
            double c = 1.0, s = 0.0;
            for (int n = 0; n < total; ++n)
            {
                sum[(size_t) n] += sign * s / k;
                const double nc = c * cw - s * sw;
                s = s * cw + c * sw;
                c = nc;
            }
        }
        saw.resize ((size_t) total);
        for (int n = 0; n < total; ++n)
            saw[(size_t) n] = (float) (2.0 / pi * sum[(size_t) n]);
    }
    return saw;
}

struct Level
{
    double rms = 0.0, peak = 0.0;
    bool finite = true;
};

Level levelOf (const std::vector<float>& signal, double rate)
{
    Level l;
    double sum = 0.0;
    const size_t from = (size_t) (settleSeconds * rate);
    for (size_t n = 0; n < signal.size(); ++n)
    {
        l.finite = l.finite && std::isfinite (signal[n]);
        if (n < from)
            continue;
        sum += (double) signal[n] * signal[n];
        l.peak = std::max (l.peak, (double) std::fabs (signal[n]));
    }
    l.rms = std::sqrt (sum / (double) (signal.size() - from));
    return l;
}

// The saw through one filter as the voice sets it up (its cutoff limited to highestCutoffHz), drive 0.
Level filtered (int mode, double rate, float cutoff, float resonance)
{
    MultimodeFilter f;
    f.prepare (rate);
    f.setParameters (mode, std::min (cutoff, highestCutoffHz (rate)), resonance, 0.0f);
    const std::vector<float>& saw = sawAt (rate);
    std::vector<float> out (saw.size());
    for (size_t n = 0; n < saw.size(); ++n)
        out[n] = f.processSample (saw[n]);
    return levelOf (out, rate);
}

// The largest gain the mode promises at this resonance: a resonant peak of about the resonance (1 where it is
// lower), doubled by the peak outputs (low plus high at the cutoff) and raised by the modes' own gains.
double promisedGain (int mode, float resonance)
{
    const double resonant = std::max (1.0, (double) resonance);
    switch (mode)
    {
        case filterSvfPeak12: case filterWaspPeak: case filterTptPeak: return 2.0 * resonant;
        case filterLushPeak: return 1.12 * 2.0 * resonant;
        case filterSvfPeak24: return 2.0 * resonant * 2.0; // the cascade stage at resonance 1
        case filterSvfLp24: case filterSvfHp24: case filterSvfBp24: case filterSvfNotch24: return 1.2 * resonant;
        case filterLushLp: case filterLushBp: case filterLushHp: case filterLushNotch: case filterLushLp24: return 1.12 * resonant;
        // Three band-passes whose sharpness the resonance sets (the middle one the sharpest), summed.
        case filterFormantMale: case filterFormantFemale: return 4.0 + 14.0 * ((resonance - 0.1) / 9.9);
        // The comb line's peaks (its feedback set by the resonance) and the dry signal beside them.
        case filterCombPositive: case filterCombNegative:
            return 0.78 / (1.0 - (0.2 + 0.795 * std::sqrt (std::clamp ((resonance - 0.1) / 19.9, 0.0, 1.0)))) + 0.58;
        case filterHuovilainenLp: return 1.6 * resonant; // its output gain at drive 0
        default: return resonant;
    }
}

bool isHighPass (int mode)
{
    return mode == filterSvfHp12 || mode == filterSvfHp24 || mode == filterLegacySvfHp12 || mode == filterWaspHp
           || mode == filterDiodeHp24 || mode == filterTptHp || mode == filterLushHp;
}
bool isBandPass (int mode)
{
    return mode == filterSvfBp12 || mode == filterSvfBp24 || mode == filterLegacySvfBp12 || mode == filterWaspBp
           || mode == filterTptBp || mode == filterLushBp;
}

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr float cutoffs[] = { 50.0f, 500.0f, 5000.0f, 12000.0f, 18000.0f, 20000.0f };
constexpr float resonances[] = { 0.1f, 0.707f, 2.0f, 10.0f };

class FilterResponse : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { flush.emplace(); }
    void TearDown() override { flush.reset(); }
    std::optional<ScopedFlushDenormals> flush;
};

// One mode per test; the rows within it are named in every failure.
TEST_P (FilterResponse, StaysFiniteBoundedAndAsLoudAsItsResonanceAllows)
{
    const int mode = GetParam();
    for (double rate : rates)
    {
        const Level dry = levelOf (sawAt (rate), rate);
        for (float cutoff : cutoffs)
            for (float resonance : resonances)
            {
                const std::string row = std::string (filterModeTable[mode].name) + " at " + std::to_string ((int) rate)
                                        + " Hz, cutoff " + std::to_string ((int) cutoff) + " Hz, resonance "
                                        + std::to_string (resonance);
                const Level wet = filtered (mode, rate, cutoff, resonance);
                ASSERT_TRUE (wet.finite) << row;
                const double promised = promisedGain (mode, resonance);
                // The saw's jump (twice its peak) passes a high-pass whole: peaks may reach it, and no further than
                // the resonance lifts them.
                EXPECT_LE (wet.peak, 1.8 * promised * dry.peak) << row << ": peaks above the saw's jump";
                if (resonance <= 0.707f)
                    EXPECT_LE (wet.rms, 1.1 * promised * dry.rms) << row << ": louder than the unfiltered saw";
                // Near Nyquist a high- or band-pass leaves little of a low note: no more than three times what the
                // zero-delay form leaves.
                if ((isHighPass (mode) || isBandPass (mode)) && cutoff >= 0.25 * rate)
                {
                    const Level reference = filtered (isHighPass (mode) ? filterTptHp : filterTptBp, rate, cutoff, resonance);
                    EXPECT_LE (wet.rms, 3.0 * reference.rms) << row << ": leaks against the zero-delay form's "
                                                             << reference.rms;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryMode, FilterResponse, ::testing::Range (0, filterModeCount),
                          [] (const ::testing::TestParamInfo<int>& info) {
                              std::string name = filterModeTable[info.param].name;
                              for (char& c : name)
                                  if (! std::isalnum ((unsigned char) c))
                                      c = '_';
                              return std::to_string (info.param) + "_" + name;
                          });
} // namespace
} // namespace kest

namespace kest
{
namespace
{
// A stage whose cutoff moves across the bound where it starts (or stops) taking quarter steps carries its state on:
// under a steady tone of level 1, from the sample of the move on it stays within 0.18 of a stage that sat at the
// new cutoff all along (the two forms' responses differ a little there; the rest would be a click). Its band state
// runs ahead of its low state by half a step, a quarter of a sample for one form and an eighth for the other:
// taken over as it stands, the state put a resonant stage off by 0.22 (low-pass) to 0.39 (peak) at the move.
struct CrossingCase
{
    const char* name;
    int code;
    float resonance;
};

TEST (FilterCrossingQuarterSteps, CarriesItsStateAcrossTheBound)
{
    constexpr double rate = 44100.0;
    const CrossingCase cases[] = {
        { "SVF LP 12", filterSvfLp12, 2.0f }, { "SVF HP 12", filterSvfHp12, 2.0f }, { "SVF BP 12", filterSvfBp12, 2.0f },
        { "SVF Notch 12", filterSvfNotch12, 2.0f }, { "SVF Peak 12", filterSvfPeak12, 2.0f }, { "SVF LP 12 at 0.707", filterSvfLp12, 0.707f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The bound: the lowest cutoff at which the stage takes quarter steps.
        float bound = 0.0f;
        for (float cutoff = 1000.0f; cutoff < 0.5f * (float) rate && bound == 0.0f; cutoff *= 1.0005f)
        {
            MultimodeFilter probe;
            probe.prepare (rate);
            probe.setParameters (c.code, cutoff, c.resonance, 0.0f);
            if (probe.stageA.quarterSteps != 0.0f)
                bound = cutoff;
        }
        ASSERT_GT (bound, 0.0f);
        double largestStep = 0.0;
        for (bool sine : { true, false })
            for (float toneHz : { 110.0f, 440.0f, 0.5f * bound, 0.9f * bound, bound, 1.1f * bound })
                for (bool upward : { true, false })
                {
                    const float from = upward ? 0.998f * bound : 1.002f * bound, to = upward ? 1.002f * bound : 0.998f * bound;
                    MultimodeFilter moving, settled;
                    moving.prepare (rate);
                    settled.prepare (rate);
                    moving.setParameters (c.code, from, c.resonance, 0.0f);
                    settled.setParameters (c.code, to, c.resonance, 0.0f);
                    for (int n = 0; n < 3000; ++n)
                    {
                        if (n == 1500)
                            moving.setParameters (c.code, to, c.resonance, 0.0f);
                        const double phase = std::fmod (n * (double) toneHz / rate, 1.0);
                        const float x = sine ? (float) std::sin (2.0 * pi * phase) : (float) (2.0 * phase - 1.0);
                        const float a = moving.processSample (x), b = settled.processSample (x);
                        if (n >= 1500)
                            largestStep = std::max (largestStep, (double) std::fabs (a - b));
                    }
                }
        EXPECT_LT (largestStep, 0.18) << "at the bound " << bound << " Hz";
    }
}
} // namespace
} // namespace kest
