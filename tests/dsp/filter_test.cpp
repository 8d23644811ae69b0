/*
 * Tests MultimodeFilter and its four-lane kernels. Single filters get sines or impulses through
 * processSample, and their steady-state gain, ringing level and pitch are checked against analogue
 * two-pole prototypes, slopes, comb and formant shapes, and limits on state and output. The lane
 * paths are checked bit for bit against the scalar path or one another, including the state handed
 * back after releaseFilterLanes. These are processFilterLanes, processDistinctFilterLanes, plans
 * from planFilterLanes and the in-flight diode steps. A fixture keeps denormals flushed for each
 * test, and allocation counts cover the audio paths.
 */
#include "dsp/filter.h"
#include "dsp/simd/denormals.h"
#include "dsp/simd/lanes.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

namespace kest
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The engine runs every block with denormals flushed; so do these tests (it also keeps the long tails cheap).
class FilterTest : public ::testing::Test
{
protected:
    // Flushing lasts from SetUp to TearDown, so it covers exactly one test body.
    void SetUp() override { flush.emplace(); }
    void TearDown() override { flush.reset(); }
    std::optional<ScopedFlushDenormals> flush;
};

// Prepares at fs before setting parameters, the order every test here follows; drive defaults to
// 0.
std::unique_ptr<MultimodeFilter> makeFilter (double fs, int mode, float cutoff, float res, float drive = 0.0f)
{
    auto f = std::make_unique<MultimodeFilter>();
    f->prepare (fs);
    f->setParameters (mode, cutoff, res, drive);
    return f;
}

// Steady-state gain in dB of a sine through the filter (RMS of the last 50 ms against the input's).
double sineGainDb (MultimodeFilter& f, double fs, double freq, float amplitude = 0.1f)
{
    // 0.4 s of sine with the last 0.05 s measured: at 48 kHz that is 19200 samples, the last 2400
    // compared and the rest left for the filter to settle.
    const int total = (int) (0.4 * fs), tail = (int) (0.05 * fs);
    double sumOut = 0.0, sumIn = 0.0;
    for (int n = 0; n < total; ++n)
    {
        const float x = amplitude * (float) std::sin (2.0 * pi * freq * n / fs);
        const float y = f.processSample (x);
        if (n >= total - tail)
        {
            sumOut += (double) y * y;
            sumIn += (double) x * x;
        }
    }
    // The 1e-30 keeps the logarithm finite, so a silent output reads as about -300 dB instead of
    // minus infinity.
    return 10.0 * std::log10 (sumOut / sumIn + 1e-30);
}

// The analogue two-pole prototype of each output, damping q = 1/max(0.5, res).
double prototypeDb (int selector, double ratio, double res)
{
    // Resonances below 0.5 count as 0.5, so q never exceeds 2; den is the magnitude of 1 - w2 + j
    // q w. At ratio 1 and res 0.707, den is 1.414 and the low-pass reads -3 dB.
    const double q = 1.0 / std::max (0.5, res), w2 = ratio * ratio;
    const double den = std::sqrt ((1.0 - w2) * (1.0 - w2) + q * q * w2);
    double num = 1.0;
    switch (selector)
    {
        // The high-pass numerator is the magnitude of (j w)^2, which is w2.
        case svfHighPass: num = w2; break;
        // With numerator w the band-pass gain at the centre is 1 / q, the resonance itself when it
        // is at least 0.5.
        case svfBandPass: num = ratio; break;
        // Notch numerator |1 - w2|, zero at the centre.
        case svfNotch: num = std::fabs (1.0 - w2); break;
        // Low minus high gives |1 - (j w)^2| = 1 + w2, so the peak's gain at the centre is 2 / q.
        case svfPeak: num = 1.0 + w2; break;
        // Low-pass and any other selector keep numerator 1.
        default: break;
    }
    return 20.0 * std::log10 (num / den + 1e-30);
}

// Each row gives a code, the code canonicalFilterMode folds it to, and whether the mode has a
// 12/24 dB slope switch. Odd codes 1 to 9 fold onto the even code below, and 15 to 18 and 36 fold
// onto earlier codes; the rest stay as they are.
TEST (FilterModes, FoldingAndSlopeSwitch)
{
    struct Case
    {
        int code, canonical;
        bool slope;
    };
    const Case cases[] = {
        { -1, -1, false }, { 0, 0, true }, { 1, 0, true }, { 2, 2, true }, { 3, 2, true }, { 4, 4, true },
        { 5, 4, true }, { 6, 6, true }, { 7, 6, true }, { 8, 8, true }, { 9, 8, true }, { 10, 10, false },
        { 11, 11, false }, { 12, 12, false }, { 13, 13, false }, { 14, 14, false }, { 15, 0, true },
        { 16, 4, true }, { 17, 2, true }, { 18, 6, true }, { 19, 19, true }, { 23, 23, true }, { 24, 24, false },
        { 25, 25, true }, { 29, 29, true }, { 30, 30, true }, { 34, 34, true }, { 35, 35, false },
        { 36, 30, true }, { 37, 37, false }, { 38, 38, false }, { 39, 39, false }, { 40, 40, false },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ (canonicalFilterMode (c.code), c.canonical) << c.code;
        EXPECT_EQ (filterModeHasSlopeSwitch (c.code), c.slope) << c.code;
    }
}

TEST (FilterModes, OutOfRangeAndLegacyCodesAreNormalised)
{
    // The code setParameters stores need not be canonicalFilterMode's. Negative codes become 0, 39
    // and 1000 become 38, and 15 to 18 fold as before, but 36 stays 36.
    const int pairs[][2] = { { -5, 0 }, { 15, 0 }, { 16, 4 }, { 17, 2 }, { 18, 6 }, { 39, 38 }, { 1000, 38 }, { 36, 36 } };
    for (const auto& p : pairs)
    {
        MultimodeFilter f;
        f.prepare (48000.0);
        f.setParameters (p[0], 1000.0f, 1.0f, 0.0f);
        EXPECT_EQ (f.mode, p[1]) << p[0];
    }
}

TEST (FilterSettingsRecord, ModeOrSlopeAloneAsksForRecompute)
{
    // A default-constructed record is the base; each copy changes one field.
    const FilterSettings base;
    FilterSettings modeOnly = base;
    modeOnly.mode = 25;
    FilterSettings slopeOnly = base;
    slopeOnly.slope24 = true;
    FilterSettings panOnly = base;
    panOnly.pan = 0.5f;
    FilterSettings envOnly = base;
    envOnly.env2Amount = 0.25f;

    // Mode, slope and the env2 amount each ask for a recompute on their own; an identical record
    // does not.
    EXPECT_TRUE (filterSettingsNeedRecompute (base, modeOnly));
    EXPECT_TRUE (filterSettingsNeedRecompute (base, slopeOnly));
    EXPECT_TRUE (filterSettingsNeedRecompute (base, envOnly));
    EXPECT_FALSE (filterSettingsNeedRecompute (base, panOnly)); // pan gains only, no coefficients
    EXPECT_FALSE (filterSettingsNeedRecompute (base, base));
    EXPECT_TRUE (base != modeOnly);
    EXPECT_TRUE (base == FilterSettings {});
}

TEST (FilterModes, AliasCodesAreBitIdentical)
{
    // Codes 12 and 13 must sound exactly as 14, and 15 to 18 as their folded codes, at resonance 6
    // and drive 9 on the same random input.
    const int aliases[][2] = { { 12, 14 }, { 13, 14 }, { 15, 0 }, { 16, 4 }, { 17, 2 }, { 18, 6 } };
    for (const auto& a : aliases)
    {
        auto f1 = makeFilter (48000.0, a[0], 700.0f, 6.0f, 9.0f);
        auto f2 = makeFilter (48000.0, a[1], 700.0f, 6.0f, 9.0f);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int n = 0; n < 4000; ++n)
        {
            const float x = dist (rng);
            const float y1 = f1->processSample (x), y2 = f2->processSample (x);
            // memcmp compares bits, so NaN results or the sign of a zero would also have to match.
            ASSERT_EQ (std::memcmp (&y1, &y2, sizeof (float)), 0) << a[0] << " sample " << n;
        }
    }
}

TEST_F (FilterTest, SvfAndTptResponsesFollowTheTwoPolePrototype)
{
    const double fs = 48000.0, fc = 1000.0;
    struct Family
    {
        int code12, code24, selector;
    };
    // Each family gives its 12 dB code, its 24 dB code and its prototype selector.
    const Family families[] = { { 0, 1, svfLowPass }, { 2, 3, svfHighPass }, { 4, 5, svfBandPass },
                                { 6, 7, svfNotch }, { 8, 9, svfPeak } };
    // TPT codes in the same family order: low 25, high 27, band 26, notch 28, peak 29.
    const int tptCodes[] = { 25, 27, 26, 28, 29 };
    for (float res : { 0.707f, 4.0f })
        for (int fi = 0; fi < 5; ++fi)
            for (double ratio : { 0.5, 1.0, 2.0, 4.0 })
            {
                const Family& fam = families[fi];
                const double expected12 = prototypeDb (fam.selector, ratio, res);
                // The 24 dB form is read as the 12 dB response plus a second stage at resonance 1,
                // added in dB: low-pass at ratio 1 and res 0.707 gives -3.0 + 0 = -3.0 dB.
                const double expected24 = expected12 + prototypeDb (fam.selector, ratio, 1.0);
                // A notch at its centre only has to be deep.
                const bool deepNotch = fam.selector == svfNotch && ratio == 1.0;
                for (int code : { fam.code12, tptCodes[fi] })
                {
                    auto f = makeFilter (fs, code, (float) fc, res);
                    const double g = sineGainDb (*f, fs, fc * ratio);
                    // The prototype's numerator is zero at the notch centre, so there is no finite
                    // dB figure to approach.
                    if (deepNotch)
                        EXPECT_LT (g, -25.0) << code;
                    else
                        EXPECT_NEAR (g, expected12, 1.0) << "code " << code << " res " << res << " ratio " << ratio;
                }
                // The cascade gets a 1.5 dB margin, wider than the 1 dB of the single stages.
                auto f24 = makeFilter (fs, fam.code24, (float) fc, res);
                const double g24 = sineGainDb (*f24, fs, fc * ratio);
                if (deepNotch)
                    EXPECT_LT (g24, -25.0);
                else
                    EXPECT_NEAR (g24, expected24, 1.5) << "code " << fam.code24 << " res " << res << " ratio " << ratio;
            }
}

TEST_F (FilterTest, SaturatedFamiliesMatchTheLinearOnesAtLowLevel)
{
    // Wasp and Lush are zero-delay SVFs behind soft saturation: at a small level they read like TPT (Lush x 1.12).
    const double fs = 48000.0, fc = 1000.0;
    // Each row gives the TPT, Wasp and Lush codes of one output: low, band, high and peak by the
    // TPT order above.
    const int triples[][3] = { { 25, 19, 30 }, { 26, 20, 31 }, { 27, 21, 32 }, { 29, 23, 34 } };
    for (const auto& t : triples)
        for (double ratio : { 0.5, 1.0, 2.0, 4.0 })
        {
            auto tpt = makeFilter (fs, t[0], (float) fc, 0.707f);
            auto wasp = makeFilter (fs, t[1], (float) fc, 0.707f);
            auto lush = makeFilter (fs, t[2], (float) fc, 0.707f);
            // At amplitude 0.01 the saturation barely acts; Lush's extra gain of 1.12 is 20 log10
            // 1.12, about 0.98 dB.
            const double gt = sineGainDb (*tpt, fs, fc * ratio, 0.01f);
            EXPECT_NEAR (sineGainDb (*wasp, fs, fc * ratio, 0.01f), gt, 0.5) << t[1] << " at " << ratio;
            EXPECT_NEAR (sineGainDb (*lush, fs, fc * ratio, 0.01f), gt + 20.0 * std::log10 (1.12), 1.0) << t[2] << " at " << ratio;
        }
}

TEST_F (FilterTest, LadderLowPassesFallAboutFourPolesPerOctave)
{
    const double fs = 48000.0;
    for (int code : { 14, 35 })
    {
        auto f2k = makeFilter (fs, code, 1000.0f, 0.707f);
        auto f8k = makeFilter (fs, code, 1000.0f, 0.707f);
        // 2 kHz to 8 kHz is two octaves, so the difference is halved. Four poles give about -24 dB
        // per octave, accepted between -18 and -27. Separate filters let each measurement start
        // from rest.
        const double slopePerOctave = (sineGainDb (*f8k, fs, 8000.0, 0.01f) - sineGainDb (*f2k, fs, 2000.0, 0.01f)) / 2.0;
        EXPECT_LT (slopePerOctave, -18.0) << code;
        EXPECT_GT (slopePerOctave, -27.0) << code;
    }
}

TEST_F (FilterTest, CombPeaksAndTroughs)
{
    const double fs = 48000.0;
    for (int code : { 37, 38 })
    {
        // Code 37 peaks at 500 and 1000 Hz and cancels at 250 and 750 Hz; code 38 swaps peaks and
        // troughs, so one table serves both.
        const double peaksAt[2][2] = { { 500.0, 1000.0 }, { 250.0, 750.0 } };
        const double* peaks = code == 37 ? peaksAt[0] : peaksAt[1];
        const double* troughs = code == 37 ? peaksAt[1] : peaksAt[0];
        for (int i = 0; i < 2; ++i)
        {
            auto fp = makeFilter (fs, code, 500.0f, 1.0f);
            auto ft = makeFilter (fs, code, 500.0f, 1.0f);
            // With cutoff 500 and resonance 1, each peak sits near 5.2 dB and each trough below
            // -30 dB; every measurement uses a fresh filter.
            EXPECT_NEAR (sineGainDb (*fp, fs, peaks[i]), 5.2, 1.0) << code << " peak " << peaks[i];
            EXPECT_LT (sineGainDb (*ft, fs, troughs[i]), -30.0) << code << " trough " << troughs[i];
        }
    }
    // A higher resonance raises the peaks.
    auto soft = makeFilter (fs, 37, 500.0f, 1.0f);
    auto sharp = makeFilter (fs, 37, 500.0f, 20.0f);
    // Resonance 20 must lift the 500 Hz peak by more than 20 dB over resonance 1.
    EXPECT_GT (sineGainDb (*sharp, fs, 500.0), sineGainDb (*soft, fs, 500.0) + 20.0);
}

TEST_F (FilterTest, CombDelayStaysInsideTheLine)
{
    MultimodeFilter f;
    f.prepare (48000.0);
    f.setParameters (37, 10.0f, 1.0f, 0.0f);
    // 2000 samples is 48000 / 24.
    EXPECT_FLOAT_EQ (f.combDelay, 2000.0f); // 10 Hz reads as 24 Hz
    f.setParameters (37, 23000.0f, 1.0f, 0.0f);
    // At 23 kHz the delay would be 48000 / 23000, about 2.09 samples; it must not fall below 2.
    EXPECT_GE (f.combDelay, 2.0f);

    MultimodeFilter unprepared;
    unprepared.setParameters (38, 500.0f, 1.0f, 0.0f);
    // An unprepared comb passes the sample through unchanged.
    EXPECT_EQ (unprepared.processSample (0.25f), 0.25f);
}

TEST_F (FilterTest, FormantPeaksSitOnTheVowelTableRows)
{
    // The two strong formants of the first and last rows are the loudest points within +-20 % of their centre.
    // (The weak third band sits on the second band's skirt and shows as a shoulder, not a peak.)
    const double fs = 48000.0;
    struct Case
    {
        int code;
        float cutoff;
        double f[2];
    };
    // Cutoffs of 20 Hz and 20 kHz pick the first and last rows of the vowel table; each row lists
    // its two strong formant centres.
    const Case cases[] = { { 10, 20.0f, { 270, 2290 } }, { 10, 20000.0f, { 300, 870 } },
                           { 11, 20.0f, { 310, 2790 } }, { 11, 20000.0f, { 370, 950 } } };
    for (const Case& c : cases)
        for (double centre : c.f)
        {
            double best = -1e9, bestFreq = 0.0;
            // Ratios from 0.80 to 1.20 in 0.02 steps give 21 probes; the bound 1.201 keeps 1.2 in
            // despite accumulated rounding. A fresh filter per probe keeps each gain independent.
            for (double ratio = 0.8; ratio < 1.201; ratio += 0.02)
            {
                auto f = makeFilter (fs, c.code, c.cutoff, 10.0f);
                const double g = sineGainDb (*f, fs, centre * ratio, 0.01f);
                if (g > best)
                {
                    best = g;
                    bestFreq = centre * ratio;
                }
            }
            // The loudest probe must lie within 5 % of the listed centre.
            EXPECT_NEAR (bestFreq, centre, 0.05 * centre) << c.code << " " << c.cutoff;
        }
}

// Impulse then silence; RMS and zero-crossing frequency of [from, to) seconds.
struct Ring
{
    double rms, frequency;
};

Ring ringAfterImpulse (MultimodeFilter& f, double fs, double from, double to)
{
    // Window bounds in samples; the impulse is sample 0, so the window sees only the filter's own
    // decay or ringing.
    const int a = (int) (from * fs), b = (int) (to * fs);
    double sum = 0.0;
    int crossings = 0;
    float last = 0.0f;
    for (int n = 0; n < b; ++n)
    {
        const float y = f.processSample (n == 0 ? 1.0f : 0.0f);
        if (n >= a)
        {
            sum += (double) y * y;
            // A crossing is a sign change from the previous sample, and zero counts as
            // non-negative. The window's first sample is skipped because its predecessor lies
            // outside the window.
            if ((last < 0.0f) != (y < 0.0f) && n > a)
                ++crossings;
        }
        last = y;
    }
    // Two crossings per cycle: 80 crossings over 0.2 s give 80 * 0.5 / 0.2 = 200 Hz.
    return { std::sqrt (sum / (b - a)), crossings * 0.5 / (to - from) };
}

TEST_F (FilterTest, LadderSelfOscillatesAtHighResonance)
{
    const double fs = 44100.0;
    for (double cutoff : { 200.0, 1000.0 })
    {
        auto f = makeFilter (fs, 14, (float) cutoff, 10.0f);
        // 1.3 to 1.5 s after the impulse, any level still there means the ladder keeps
        // oscillating.
        const Ring r = ringAfterImpulse (*f, fs, 1.3, 1.5);
        EXPECT_GT (r.rms, 0.05) << cutoff;
        // The pitch must be 1.07 times the cutoff, within 10 % of the cutoff: 1070 +- 100 Hz at 1
        // kHz.
        EXPECT_NEAR (r.frequency, cutoff * 1.07, cutoff * 0.1) << cutoff;
    }
    auto moderate = makeFilter (fs, 14, 1000.0f, 5.0f);
    // At resonance 5 the same ladder must fall silent.
    EXPECT_LT (ringAfterImpulse (*moderate, fs, 1.3, 1.5).rms, 1e-6);
}

// Noise with the cutoff moving every 16 samples, then silence with it still moving: the tail must die out.
TEST_F (FilterTest, EveryNonOscillatingModeDecaysWhileTheCutoffMoves)
{
    for (double fs : { 44100.0, 48000.0 })
        for (int code = 0; code < filterModeCount; ++code)
            for (float res : { 0.707f, 1.0f })
            {
                auto f = makeFilter (fs, code, 18000.0f, res);
                std::mt19937 rng ((unsigned) code);
                std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
                // 0.1 s of noise, then 0.7 s of silence; the tail peak is taken over the last 0.1
                // s.
                const int loud = (int) (0.1 * fs), total = (int) (0.8 * fs);
                float tailPeak = 0.0f;
                for (int n = 0; n < total; ++n)
                {
                    // Every 16 samples the cutoff moves with sin (n * 0.001) between 16 and 18
                    // kHz, so the tail decays under changing coefficients.
                    if (n % 16 == 0)
                        f->setParameters (code, 17000.0f + 1000.0f * (float) std::sin (n * 0.001), res, 0.0f);
                    const float y = f->processSample (n < loud ? noise (rng) : 0.0f);
                    if (n >= total - (int) (0.1 * fs))
                        tailPeak = std::max (tailPeak, std::fabs (y));
                }
                // Resonances here are at most 1, and every mode's tail must fall below 1e-6.
                EXPECT_LT (tailPeak, 1e-6f) << "code " << code << " fs " << fs << " res " << res;
            }
}

TEST_F (FilterTest, HuovilainenDecaysAtHighResonanceAndClampsLowCutoffs)
{
    const double fs = 44100.0;
    auto f = makeFilter (fs, 35, 1000.0f, 10.0f);
    // Unlike the code 14 ladder above, code 35 at resonance 10 does not keep ringing.
    EXPECT_LT (ringAfterImpulse (*f, fs, 1.3, 1.5).rms, 1e-6);

    auto low = makeFilter (fs, 35, 1.0f, 3.0f);
    // 5e-4 * 44100 is 22.05 Hz; a 1 Hz cutoff must give the same coefficient as that floor.
    auto floor = makeFilter (fs, 35, (float) (5e-4 * fs), 3.0f);
    EXPECT_EQ (low->ladder.huovCoefficient, floor->ladder.huovCoefficient);
}

// A low cutoff sounds the same at a high sample rate as at 48 kHz: the filters' coefficients have lower limits,
// which at 384 kHz stood for 111 Hz (diode), 245 Hz (Wasp), 192 Hz (transistor ladder) and 24 Hz (zero-delay).
TEST_F (FilterTest, LowCutoffsSoundTheSameAtHighRates)
{
    // (the steady state of a 30 Hz filter at high resonance takes a while)
    const auto gainDb = [] (MultimodeFilter& f, double fs, double freq) {
        // The run and tail are longer than in sineGainDb: 1.5 s with the last 0.25 s measured, on
        // a quieter sine of 0.05.
        const int total = (int) (1.5 * fs), tail = (int) (0.25 * fs);
        double sumOut = 0.0, sumIn = 0.0;
        for (int n = 0; n < total; ++n)
        {
            const float x = 0.05f * (float) std::sin (2.0 * pi * freq * n / fs);
            const float y = f.processSample (x);
            if (n >= total - tail)
            {
                sumOut += (double) y * y;
                sumIn += (double) x * x;
            }
        }
        return 10.0 * std::log10 (sumOut / sumIn + 1e-30);
    };
    struct Case { int code; float cutoff, resonance; };
    const Case cases[] = { { filterDiodeLp24, 40.0f, 0.707f }, { filterDiodeLp24, 30.0f, 6.0f }, { filterWaspLp, 40.0f, 0.707f },
                           { filterWaspLp, 50.0f, 3.0f },     { filterHuovilainenLp, 30.0f, 0.707f }, { filterHuovilainenLp, 40.0f, 6.0f },
                           { filterTptLp, 20.0f, 3.0f },      { filterLushLp, 20.0f, 3.0f } };
    for (const auto& c : cases)
        for (const double ratio : { 0.5, 1.0, 2.0 })
        {
            // The reference gain is taken at 48 kHz at half, one and twice the cutoff; 96, 192 and
            // 384 kHz must each stay within 1 dB of it.
            auto reference = makeFilter (48000.0, c.code, c.cutoff, c.resonance);
            const double expected = gainDb (*reference, 48000.0, c.cutoff * ratio);
            for (const double fs : { 96000.0, 192000.0, 384000.0 })
            {
                auto f = makeFilter (fs, c.code, c.cutoff, c.resonance);
                EXPECT_NEAR (gainDb (*f, fs, c.cutoff * ratio), expected, 1.0)
                    << "code " << c.code << ", " << c.cutoff << " Hz, resonance " << c.resonance << ", at " << ratio << " x cutoff, fs " << fs;
            }
        }
}

TEST_F (FilterTest, ExtremeInputKeepsEveryStateFiniteAndBounded)
{
    for (int code = 0; code < filterModeCount; ++code)
    {
        // Resonance 20 and drive 24 dB for every code.
        auto f = makeFilter (48000.0, code, 2000.0f, 20.0f, 24.0f);
        std::mt19937 rng ((unsigned) code);
        std::uniform_real_distribution<float> dist (-100.0f, 100.0f);
        for (int n = 0; n < 4000; ++n)
        {
            // Every 64 samples the cutoff jumps to 30 + 20 * (n % 1000) Hz, from 30 Hz up to at
            // most 20010 Hz.
            if (n % 64 == 0)
                f->setParameters (code, 30.0f + (float) (n % 1000) * 20.0f, 20.0f, 24.0f);
            // Even samples are random in +-100; odd ones alternate +100 (n % 4 == 1) and -100 (n %
            // 4 == 3).
            const float y = f->processSample (n % 2 == 0 ? dist (rng) : (n % 4 == 1 ? 100.0f : -100.0f));
            ASSERT_TRUE (std::isfinite (y)) << code << " " << n;
        }
        const LadderFilter& l = f->ladder;
        // After the run the state magnitudes must stay within 12 for the Wasp states, 16 for the
        // ladder stages, and 32 for the zero-delay and Chamberlin stages.
        for (float s : { l.waspS1, l.waspS2 })
            EXPECT_LE (std::fabs (s), 12.0f) << code;
        for (float s : { l.s0, l.s1, l.s2, l.s3 })
            EXPECT_LE (std::fabs (s), 16.0f) << code;
        for (const ZdfSvf* z : { &f->tpt, &f->lush, &f->lushSecond })
            for (float s : { z->s1, z->s2 })
                EXPECT_LE (std::fabs (s), 32.0f) << code;
        for (float s : { f->stageA.low, f->stageA.band, f->stageB.low, f->stageB.band })
            EXPECT_LE (std::fabs (s), 32.0f) << code;
    }
}

// A filter's sound depends on its last settings only, however it got there: one that went through other resonances,
// drives and cutoffs first (repeats included) sounds as one given the last settings alone.
TEST_F (FilterTest, TheSoundFollowsTheLastSettingsWhateverCameBefore)
{
    struct Step
    {
        float cutoff, resonance, drive;
    };
    // The history includes a NaN resonance and a negative-zero drive; the last steps include NaN
    // cutoffs and resonances.
    const Step history[] = { { 500.0f, 0.5f, 0.0f },  { 900.0f, 0.5f, 0.0f },  { 900.0f, 7.0f, 0.0f },
                             { 1500.0f, 7.0f, 9.0f }, { 3000.0f, 7.0f, 9.0f }, { 300.0f, std::nanf (""), -0.0f },
                             { 2500.0f, 2.0f, 24.0f } };
    // (the history ends at 24 dB of drive: a last step there moves the cutoff or resonance alone, NaN included)
    const Step lasts[] = { { 4000.0f, 2.0f, 24.0f }, { 700.0f, 7.0f, 9.0f },          { 1200.0f, 0.5f, 0.0f },
                           { 800.0f, 2.0f, -0.0f },  { std::nanf (""), 2.0f, 24.0f }, { 600.0f, std::nanf (""), 24.0f } };
    for (int code : { 12, 14, 19, 21, 24, 35, 0, 3, 25, 30, 36, 10, 37 })
        for (const Step& last : lasts)
        {
            auto travelled = makeFilter (48000.0, code, 1000.0f, 1.0f);
            for (const Step& s : history)
                travelled->setParameters (code, s.cutoff, s.resonance, s.drive);
            travelled->setParameters (code, last.cutoff, last.resonance, last.drive);
            // reset clears the running state, so only what setParameters left behind can differ,
            // and exact equality demands that the history left nothing there.
            travelled->reset();
            auto direct = makeFilter (48000.0, code, last.cutoff, last.resonance, last.drive);
            for (int n = 0; n < 300; ++n)
            {
                const float x = 0.8f * (float) std::sin (n * 0.11) + (n % 37 == 0 ? 0.5f : 0.0f);
                // Exact float equality on a sine plus a click every 37 samples.
                ASSERT_EQ (travelled->processSample (x), direct->processSample (x))
                    << "code " << code << " cutoff " << last.cutoff << " resonance " << last.resonance << " sample " << n;
            }
        }
}

TEST_F (FilterTest, NonFiniteParametersNeverReachAnIndexOrAState)
{
    // NaN and both infinities are tried as cutoff and as resonance, alone and together, the last
    // call also with a NaN drive.
    const float bad[] = { std::nanf (""), INFINITY, -INFINITY };
    for (int code = 0; code < filterModeCount; ++code)
        for (float cutoffBad : bad)
            for (float resBad : bad)
            {
                auto f = makeFilter (48000.0, code, 1000.0f, 1.0f);
                f->setParameters (code, cutoffBad, 1.0f, 0.0f);
                f->setParameters (code, 800.0f, resBad, 0.0f);
                f->setParameters (code, cutoffBad, resBad, bad[0]);
                EXPECT_TRUE (std::isfinite (f->combDelay));
                EXPECT_GE (f->combDelay, 2.0f);
                // The comb delay must stay finite and within [2, line size - 2].
                EXPECT_LE (f->combDelay, (float) f->combLine.size() - 2.0f);
                // The filter must then stay finite for 500 samples after an impulse into a 0.1
                // level.
                for (int n = 0; n < 500; ++n)
                    ASSERT_TRUE (std::isfinite (f->processSample (n == 0 ? 1.0f : 0.1f))) << code;
            }
}

// A stage without oversampling runs the single-rate step: its level at 1 kHz follows every cutoff change.
TEST_F (FilterTest, TheSingleRateStageFollowsItsCutoff)
{
    ChamberlinSvf svf;
    // The sample rate is set directly, without prepare; oversample must be off so that the
    // single-rate step is the one measured.
    svf.sampleRate = 48000.0;
    ASSERT_FALSE (svf.oversample);
    struct Step
    {
        float cutoff, minLevel, maxLevel; // RMS of the low-pass output for a unit-RMS sine
    };
    // The cutoff steps through 100, 4000, 4000 again and 100 Hz. A 1 kHz sine is far above 100 Hz,
    // so the low-pass keeps under 0.03 of it, and well below 4 kHz, so 0.8 to 1.3 passes. The
    // repeated step sets the same cutoff twice and must read the same.
    const Step steps[] = { { 100.0f, 0.0f, 0.03f }, { 4000.0f, 0.8f, 1.3f }, { 4000.0f, 0.8f, 1.3f }, { 100.0f, 0.0f, 0.03f } };
    // n runs on across the steps, so the sine stays continuous at each change.
    int n = 0;
    for (const Step& step : steps)
    {
        svf.setParameters (step.cutoff, 0.707f, 0.0f);
        double sum = 0.0;
        for (int i = 0; i < 4800; ++i, ++n)
        {
            // An amplitude of sqrt(2) gives a sine of RMS 1.
            const float y = svf.processSample ((float) (std::sqrt (2.0) * std::sin (2.0 * pi * 1000.0 * n / 48000.0)));
            if (i >= 2400)
                sum += (double) y * y;
        }
        // Each step lasts 4800 samples, 0.1 s; only the second half is measured, after the change
        // has settled.
        const double level = std::sqrt (sum / 2400.0);
        EXPECT_GE (level, step.minLevel) << step.cutoff;
        EXPECT_LE (level, step.maxLevel) << step.cutoff;
    }
}

TEST_F (FilterTest, DriveZeroBypassesTheSaturatorAndLushAddsItsGain)
{
    auto svf = makeFilter (48000.0, 0, 1500.0f, 2.0f);
    // Copy of the stage after setParameters; at drive 0 the filter's output must equal this bare
    // stage exactly.
    ChamberlinSvf reference = svf->stageA;
    auto lush = makeFilter (48000.0, 31, 1500.0f, 2.0f);
    // Likewise the Lush filter must equal its ZdfSvf scaled by 1.12.
    ZdfSvf lushReference = lush->lush;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int n = 0; n < 2000; ++n)
    {
        const float x = dist (rng);
        EXPECT_EQ (svf->processSample (x), reference.processSample (x));
        EXPECT_EQ (lush->processSample (x), lushReference.processSample (x) * 1.12f);
    }

    // Just below a drive gain of 1.01 not even the gain is applied; above it the saturator bends.
    auto light = makeFilter (48000.0, 0, 1500.0f, 2.0f, 0.08f);
    float mem = 0.0f;
    // 0.08 dB is a gain of 10^(0.08/20), about 1.0093, which is under 1.01, so the input comes
    // back as is.
    EXPECT_EQ (light->saturateOutput (0.5f, mem), 0.5f);
    auto heavy = makeFilter (48000.0, 0, 1500.0f, 2.0f, 12.0f);
    mem = 0.0f;
    heavy->saturateOutput (2.0f, mem);
    const float a = heavy->saturationAmount, g = heavy->outputGain;
    // 4 / (2 sqrt(1 + 4 a^2)) equals g * x / sqrt(1 + (a x)^2) at x = 2. The curve is checked on
    // the second call, with the memory left by the first.
    const float expected = g * 4.0f / (2.0f * std::sqrt (1.0f + a * a * 4.0f));
    EXPECT_NEAR (heavy->saturateOutput (2.0f, mem), expected, 1e-6f * expected);
    // The memory holds the last input.
    EXPECT_EQ (mem, 2.0f);
}

TEST_F (FilterTest, EngineStateSurvivesModeSwitchesUntilReset)
{
    // Code 1 is the 24 dB form of family 0; 100 samples of 0.5 give its stage B state.
    auto f = makeFilter (48000.0, 1, 1000.0f, 1.0f);
    for (int n = 0; n < 100; ++n)
        f->processSample (0.5f);
    const float stageBLow = f->stageB.low;
    ASSERT_NE (stageBLow, 0.0f);
    // Switching to code 0 leaves stage B unused, and its state must stay as it was rather than be
    // cleared.
    f->setParameters (0, 1000.0f, 1.0f, 0.0f);
    for (int n = 0; n < 100; ++n)
        f->processSample (0.5f);
    EXPECT_EQ (f->stageB.low, stageBLow);

    // reset must clear the states but keep the coefficient f2 and the mode.
    const float f2 = f->stageA.f2;
    f->reset();
    EXPECT_EQ (f->stageA.low, 0.0f);
    EXPECT_EQ (f->stageB.low, 0.0f);
    EXPECT_EQ (f->stageA.f2, f2);
    EXPECT_EQ (f->mode, 0);
}

TEST (FilterPrepare, CombLineLengthFollowsTheSampleRate)
{
    // Each row pairs a rate with its expected comb line size; the line grows with the rate and
    // still has 8 entries at a 10 Hz rate.
    const double rates[][2] = { { 11025, 616 }, { 44100, 2454 }, { 48000, 2671 }, { 96000, 5337 }, { 192000, 10671 }, { 10, 8 } };
    for (const auto& r : rates)
    {
        MultimodeFilter f;
        f.prepare (r[0]);
        EXPECT_EQ ((double) f.combLine.size(), r[1]) << r[0];
    }
}

TEST (FilterPrepare, AudioPathsDoNotAllocate)
{
    // prepare runs before the scope opens, so only setParameters and processing are counted.
    MultimodeFilter filters[4];
    for (auto& f : filters)
        f.prepare (48000.0);
    MultimodeFilter* lanes[4] = { &filters[0], &filters[1], &filters[2], &filters[3] };
    test::AllocationScope scope;
    float out[4];
    const float in[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    for (int code = 0; code < filterModeCount; ++code)
    {
        for (auto& f : filters)
        {
            f.setParameters (code, 1200.0f, 2.0f, 6.0f);
            f.processSample (0.3f);
        }
        // Each code goes through scalar processing and the four-lane entry within the same scope.
        processFilterLanes (lanes, in, out);
    }
    EXPECT_EQ (scope.count(), 0u);
}

// ---- Four lanes ----------------------------------------------------------------------------------------------

struct LaneFixture
{
    std::vector<MultimodeFilter> filters;
    std::vector<MultimodeFilter> copies; // run one by one with processSample
    float cutoff[4], resonance[4], drive[4]; // the first parameters

    // Four filters with random first parameters, each copied after setup, so both sets start with
    // identical coefficients and state.
    LaneFixture (int code, unsigned seed, float driveMax)
        : filters (4), copies (4)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (int i = 0; i < 4; ++i)
        {
            // The cutoff runs from 60 Hz up eight octaves to 15360 Hz, evenly in log; resonance
            // runs from 0.2 to 9.2 and drive from 0 to driveMax.
            cutoff[i] = 60.0f * std::pow (2.0f, 8.0f * unit (rng));
            resonance[i] = 0.2f + 9.0f * unit (rng);
            drive[i] = driveMax * unit (rng);
            filters[(size_t) i].prepare (48000.0);
            filters[(size_t) i].setParameters (code, cutoff[i], resonance[i], drive[i]);
            copies[(size_t) i] = filters[(size_t) i];
        }
    }

    // Sets filter f in both sets alike, keeping them in step.
    void setParameters (int code, int f, float c, float r, float d)
    {
        filters[(size_t) f].setParameters (code, c, r, d);
        copies[(size_t) f].setParameters (code, c, r, d);
    }
};

// Which four-lane entry expectLanesMatchScalar exercises.
enum class LaneEntry
{
    shared,   // processFilterLanes
    distinct, // the entry for four different filters (the lanes must not repeat)
    planned   // a plan of four different filters, made again after every change of parameters
};

// Lanes listed by filter index: a repeated index is a silent voice borrowing that filter (and its input).
// (topCutoff: the highest cutoff the lanes move to; near Nyquist the SVF stages take quarter steps on some lanes)
void expectLanesMatchScalar (int code, const int lanes[4], float driveMax, LaneEntry entry = LaneEntry::shared, int samples = 800,
                             float topCutoff = 12000.0f)
{
    // The seed comes from the code and the lane layout, so each combination gets its own
    // repeatable parameters.
    LaneFixture fx (code, (unsigned) (code * 31 + lanes[0] * 7 + lanes[3]), driveMax);
    MultimodeFilter* ptrs[4];
    // Lane i points at filter lanes[i], so a repeated index puts one filter in several lanes.
    for (int i = 0; i < 4; ++i)
        ptrs[i] = &fx.filters[(size_t) lanes[i]];
    std::mt19937 rng ((unsigned) code);
    std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
    // Before the first plan, both sets run 24 samples and every filter gets new parameters: cutoff
    // 1500 + 200 f, resonance 2, half the drive.
    if (entry == LaneEntry::planned)
    {
        // A plan takes over filters that have run, with state formed under other parameters.
        for (int n = 0; n < 24; ++n)
            for (int f = 0; f < 4; ++f)
            {
                const float x = dist (rng);
                fx.filters[(size_t) f].processSample (x);
                fx.copies[(size_t) f].processSample (x);
            }
        for (int f = 0; f < 4; ++f)
            fx.setParameters (code, f, 1500.0f + 200.0f * (float) f, 2.0f, driveMax * 0.5f);
    }
    FilterLanesPlan plan;
    planFilterLanes (plan, ptrs);
    for (int n = 0; n < samples; ++n)
    {
        float perFilter[4];
        for (float& v : perFilter)
            v = dist (rng);
        float in[4], out[4];
        // Lanes sharing a filter take that filter's input.
        for (int i = 0; i < 4; ++i)
            in[i] = perFilter[lanes[i]];
        // Every 16 samples each filter takes a random cutoff in [100, topCutoff) at resonance 3,
        // and the plan is made again whichever entry is used.
        if (n % 16 == 0)
        {
            std::uniform_real_distribution<float> cut (100.0f, topCutoff);
            for (int f = 0; f < 4; ++f)
            {
                const float c = cut (rng);
                fx.filters[(size_t) f].setParameters (code, c, 3.0f, driveMax * 0.5f);
                fx.copies[(size_t) f].setParameters (code, c, 3.0f, driveMax * 0.5f);
            }
            planFilterLanes (plan, ptrs);
        }
        // The chosen entry must accept every code and lane layout here.
        const bool processed = entry == LaneEntry::planned  ? processPlannedFilterLanes (plan, in, out)
                             : entry == LaneEntry::distinct ? processDistinctFilterLanes (ptrs, in, out)
                                                            : processFilterLanes (ptrs, in, out);
        ASSERT_TRUE (processed) << code;
        float expected[4];
        // done keeps a filter shared by several lanes from stepping its copy more than once per
        // sample; every lane showing that filter must match its one result exactly.
        bool done[4] = { false, false, false, false };
        for (int i = 0; i < 4; ++i)
        {
            const int f = lanes[i];
            if (! done[f])
            {
                expected[f] = fx.copies[(size_t) f].processSample (perFilter[f]);
                done[f] = true;
            }
            ASSERT_EQ (out[i], expected[f]) << "code " << code << " lane " << i << " sample " << n;
        }
    }
    // The checks on state handed back apply to plans only.
    if (entry != LaneEntry::planned)
        return;
    // New parameters (back to the first ones) reach the filters while the plan holds their state, as when the lanes
    // leave the plan right after a control step; then the state the plan held goes back to the filters: they go
    // on as the copies do.
    for (int f = 0; f < 4; ++f)
        fx.setParameters (code, f, fx.cutoff[f], fx.resonance[f], fx.drive[f]);
    // After release the filters must go on exactly as the copies for 32 samples, with the
    // parameters set while the plan held them.
    releaseFilterLanes (plan);
    for (int n = 0; n < 32; ++n)
        for (int f = 0; f < 4; ++f)
        {
            const float x = dist (rng);
            ASSERT_EQ (fx.filters[(size_t) f].processSample (x), fx.copies[(size_t) f].processSample (x))
                << "code " << code << " filter " << f << " after the plan, sample " << n;
        }
}

// A diode-ladder sample taken a few stages at a time (with other work between, in the renderer) must give the
// plan's sample to the bit, and leave the same state, however it is cut: including samples whose state leaves
// its limits, where the stages taken without the clamp are taken again with it.
TEST (DiodeLanesInFlight, EqualsThePlansSampleHoweverItIsCut)
{
    // Each list splits one sample into calls of stepDiodeLanes, with totals from 0 to 9 stages and
    // one zero step. Whatever the split, finishDiodeLanes must give the whole sample.
    const std::vector<int> cuts[] { { 1, 1, 1, 1, 1, 1, 1, 1 }, { 3, 3, 2 }, { 8 }, {}, { 5 }, { 2, 0, 7 } };
    for (const auto& cut : cuts)
    {
        // Two identical fixtures with the same seed: one runs whole samples through its plan, the
        // other runs in flight.
        LaneFixture whole (filterDiodeLp24, 17u, 1.0f), stepped (filterDiodeLp24, 17u, 1.0f);
        MultimodeFilter* a[4];
        MultimodeFilter* b[4];
        for (int i = 0; i < 4; ++i)
        {
            a[i] = &whole.filters[(size_t) i];
            b[i] = &stepped.filters[(size_t) i];
        }
        FilterLanesPlan planA, planB;
        planFilterLanes (planA, a);
        planFilterLanes (planB, b);
        std::mt19937 rng (5u);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        bool limited = false; // some sample's state reached a limit
        int inFlight = 0;
        for (int n = 0; n < 600; ++n)
        {
            // quiet, loud, a few samples that are not numbers (which the clamp holds to the state's limits), quiet
            const float gain = n >= 200 && n < 400 ? 400.0f : 0.7f;
            // Samples 200 to 399 are 400 times louder, pushing states to their limits; samples 300
            // to 302 carry inf, -inf, NaN and 1e30.
            const float inf = std::numeric_limits<float>::infinity();
            const SimdLanes in = n >= 300 && n < 303
                                     ? SimdLanes::set (inf, -inf, std::nanf (""), 1e30f)
                                     : SimdLanes::set (gain * dist (rng), gain * dist (rng), gain * dist (rng), gain * dist (rng));
            // The vector overload processes expected in place.
            simde__m128 expected = in;
            ASSERT_TRUE (processPlannedFilterLanes (planA, expected));
            // A fresh flight record for every sample; when begin declines, the sample goes through
            // the plan whole.
            DiodeLanesInFlight flight;
            simde__m128 got = in;
            // (a plan's first sample takes the filters' state first: that one runs whole)
            if (beginDiodeLanes (flight, planB, in))
            {
                for (int stages : cut)
                    stepDiodeLanes (flight, stages);
                got = finishDiodeLanes (flight);
                // finishDiodeLanes must leave the flight record without a plan.
                EXPECT_EQ (flight.plan, nullptr);
                ++inFlight;
            }
            else
                ASSERT_TRUE (processPlannedFilterLanes (planB, got));
            alignas (16) float e[4], g[4], state[4][4];
            SimdLanes (expected).storeAligned (e);
            SimdLanes (got).storeAligned (g);
            for (int k = 0; k < 4; ++k)
                SimdLanes (planA.state[0][k]).storeAligned (state[k]);
            for (int l = 0; l < 4; ++l)
            {
                // Bits are compared, so NaN lanes can match too.
                ASSERT_EQ (std::memcmp (&e[l], &g[l], sizeof (float)), 0) << "sample " << n << " lane " << l;
                // limited is set when any state lane sits at exactly +-16, the bound the clamp
                // holds.
                for (int k = 0; k < 4; ++k)
                    limited = limited || std::fabs (state[k][l]) == 16.0f;
            }
            // The two plans' states must be bitwise equal after every sample, not only their
            // outputs.
            ASSERT_EQ (std::memcmp (planA.state[0], planB.state[0], sizeof planA.state[0]), 0) << "state after sample " << n;
        }
        EXPECT_TRUE (limited) << "some state held at its limits";
        // 600 samples minus the first gives 599 in flight.
        EXPECT_EQ (inFlight, 599) << "every sample after the first taken in flight";
    }
    // Another filter's plan is not taken in flight.
    LaneFixture svf (filterSvfLp24, 3u, 0.0f);
    MultimodeFilter* c[4] { &svf.filters[0], &svf.filters[1], &svf.filters[2], &svf.filters[3] };
    FilterLanesPlan plan;
    planFilterLanes (plan, c);
    DiodeLanesInFlight flight;
    // An SVF cascade plan refuses in-flight processing and leaves the record without a plan.
    EXPECT_FALSE (beginDiodeLanes (flight, plan, SimdLanes (0.1f)));
    EXPECT_EQ (flight.plan, nullptr);
}

TEST_F (FilterTest, FourLanesEqualTheScalarPathForEveryCode)
{
    const int distinct[4] = { 0, 1, 2, 3 };
    const int repeated[4] = { 2, 1, 2, 3 };     // lane 0 silent, borrowing lane 2's voice
    const int oneVoice[4] = { 3, 3, 3, 3 };     // three silent lanes
    for (int code = 0; code < filterModeCount; ++code)
    {
        // For each code, three layouts run at drive 0 and 18 through the shared entry. The
        // distinct and planned entries then run at both drives, and finally cutoffs go up to 21
        // kHz.
        for (const int* lanes : { distinct, repeated, oneVoice })
            for (float drive : { 0.0f, 18.0f })
                expectLanesMatchScalar (code, lanes, drive);
        for (float drive : { 0.0f, 18.0f })
            for (LaneEntry entry : { LaneEntry::distinct, LaneEntry::planned })
                expectLanesMatchScalar (code, distinct, drive, entry);
        // Cutoffs up to Nyquist: some lanes take quarter steps, some not.
        expectLanesMatchScalar (code, repeated, 0.0f, LaneEntry::shared, 800, 21000.0f);
        expectLanesMatchScalar (code, distinct, 0.0f, LaneEntry::planned, 800, 21000.0f);
    }
}

TEST_F (FilterTest, DifferentModesAreDeclinedWithoutTouchingState)
{
    MultimodeFilter filters[4];
    for (int i = 0; i < 4; ++i)
    {
        filters[i].prepare (48000.0);
        // Lane 3 runs code 25 while the others run code 1, so the shared entry must decline; 50
        // samples give each filter some state first.
        filters[i].setParameters (i == 3 ? 25 : 1, 1000.0f, 2.0f, 6.0f);
        for (int n = 0; n < 50; ++n)
            filters[i].processSample (0.3f);
    }
    // Snapshots taken before the call; each filter is later stepped beside its snapshot to show
    // that nothing moved.
    MultimodeFilter before[4] = { filters[0], filters[1], filters[2], filters[3] };
    MultimodeFilter* ptrs[4] = { &filters[0], &filters[1], &filters[2], &filters[3] };
    const float in[4] = { 0.5f, -0.5f, 0.25f, 0.1f };
    float out[4];
    EXPECT_FALSE (processFilterLanes (ptrs, in, out));

    // A cascade stage that cannot join the kernel is refused before stage A moves.
    filters[3].setParameters (1, 1000.0f, 2.0f, 6.0f);
    before[3] = filters[3];
    // All lanes now share code 1, but lane 2's stage B no longer oversamples, and that must be
    // refused as well.
    filters[2].stageB.oversample = false;
    before[2] = filters[2];
    EXPECT_FALSE (processFilterLanes (ptrs, in, out));
    // Over 20 samples, each filter and its snapshot must give identical outputs.
    for (int i = 0; i < 4; ++i)
        for (int n = 0; n < 20; ++n)
            ASSERT_EQ (filters[i].processSample (0.2f), before[i].processSample (0.2f)) << i;
}

// The plan picks a kernel made for the usual SVF stages (and Lush, formant, diode high-pass and comb filters);
// stages set up otherwise (by their parameters, or as a caller may set the records) take a general one. Both must
// give processDistinctFilterLanes's results, state included.
TEST_F (FilterTest, PlannedLanesMatchTheDistinctPathForEveryKindOfSvfStage)
{
    struct Case
    {
        const char* name;
        int code;
        void (*tweak) (MultimodeFilter&, int lane, int n);
        // The default rate is 48 kHz; the comb rows lower it to 4000.
        double sampleRate = 48000.0;
    };
    // tweak runs after each setParameters on both sets, with the lane and the sample index, to set
    // up stages as parameters alone may not.
    const Case cases[] = {
        { "cubic term on one lane", 0, [] (MultimodeFilter& f, int lane, int) { f.stageA.cubicAmount = lane == 2 ? 0.05f : 0.0f; } },
        { "saturating stages", 4, [] (MultimodeFilter& f, int, int) { f.stageA.saturate = true; } },
        { "unsanitized stages", 2, [] (MultimodeFilter& f, int, int) { f.stageA.sanitize = false; } },
        { "sanitizing ends as the plan ends", 1, [] (MultimodeFilter& f, int, int n) { f.stageA.sanitize = n < 400; } },
        { "cascade stage with its own selector", 1, [] (MultimodeFilter& f, int, int) { f.stageB.selector = svfHighPass; } },
        { "usual peak cascade", 9, [] (MultimodeFilter&, int, int) {} },
        { "usual notch cascade", 7, [] (MultimodeFilter&, int, int) {} },
        { "usual high-pass", 2, [] (MultimodeFilter&, int, int) {} },
        // Near Nyquist a stage takes quarter steps: on some lanes, and on and off as the cutoff moves.
        { "high-pass cascade near Nyquist on some lanes", 3,
          [] (MultimodeFilter& f, int lane, int n) { if (lane % 2 == 1) f.setParameters (3, n % 32 < 16 ? 21000.0f : 9000.0f, 0.7f, 0.0f); } },
        { "peak cascade near Nyquist on every lane", 9,
          [] (MultimodeFilter& f, int lane, int) { f.setParameters (9, 15000.0f + 1500.0f * (float) lane, 0.7f, 0.0f); } },
        { "diode high-pass near Nyquist on some lanes", 24,
          [] (MultimodeFilter& f, int lane, int n) { if (lane != 2) f.setParameters (24, n % 32 < 16 ? 20000.0f : 6000.0f, 0.7f, 0.0f); } },
        // Lush filters: a lane whose damping is not saturated, or whose input is not driven, takes the linear form.
        { "Lush, one lane without damping saturation", 30,
          [] (MultimodeFilter& f, int lane, int n) { if (lane == 2) f.setParameters (30, 500.0f + 40.0f * (float) (n % 7), 0.1f, 0.0f); } },
        { "Lush, one lane's input undriven", 31, [] (MultimodeFilter& f, int lane, int) { if (lane == 0) f.lush.inputDrive = 0.0f; } },
        { "Lush with a second stage, one of them unsaturated", 36,
          [] (MultimodeFilter& f, int lane, int) { if (lane == 1) f.lushSecond.saturationNegative = 0.0f; } },
        { "usual Lush peak", 34, [] (MultimodeFilter&, int, int) {} },
        // Formant filters: three saturating band-pass stages each.
        { "usual male formant", 10, [] (MultimodeFilter&, int, int) {} },
        { "usual female formant", 11, [] (MultimodeFilter&, int, int) {} },
        { "formant band without saturation", 10, [] (MultimodeFilter& f, int, int) { f.formantBands[1].saturate = false; } },
        { "formant band with a cubic term on one lane", 11,
          [] (MultimodeFilter& f, int lane, int) { f.formantBands[0].cubicAmount = lane == 2 ? 0.05f : 0.0f; } },
        { "formant bands sanitizing until the plan ends", 10,
          [] (MultimodeFilter& f, int, int n) { for (ChamberlinSvf& band : f.formantBands) band.sanitize = n < 400; } },
        // The diode high-pass: a clipper and two high-pass stages.
        { "usual diode high-pass", 24, [] (MultimodeFilter&, int, int) {} },
        { "diode high-pass without its clipper's bound on the loud lane", 24,
          [] (MultimodeFilter& f, int lane, int) { if (lane == 3) f.ladder.asymmetry = 0.0f; } },
        { "diode high-pass stage with a cubic term on one lane", 24,
          [] (MultimodeFilter& f, int lane, int) { f.ladder.highPass2.cubicAmount = lane == 1 ? 0.05f : 0.0f; } },
        { "diode high-pass stages sanitizing until the plan ends", 24,
          [] (MultimodeFilter& f, int, int n) { f.ladder.highPass1.sanitize = f.ladder.highPass2.sanitize = n < 400; } },
        // Comb filters: their lines read and written in place, their write positions held (short lines, so that the
        // positions wrap).
        { "usual positive comb", 37, [] (MultimodeFilter&, int, int) {}, 4000.0 },
        { "usual negative comb", 38, [] (MultimodeFilter&, int, int) {}, 4000.0 },
        { "comb saturating on some lanes", 37,
          [] (MultimodeFilter& f, int lane, int n) { if (lane == 1) f.setParameters (37, 900.0f + 30.0f * (float) (n % 5), 4.0f, 0.0f); },
          4000.0 },
    };
    for (const Case& c : cases)
        for (float drive : { 0.0f, 12.0f })
        {
            MultimodeFilter planned[4], distinct[4];
            MultimodeFilter* p[4] = { &planned[0], &planned[1], &planned[2], &planned[3] };
            MultimodeFilter* d[4] = { &distinct[0], &distinct[1], &distinct[2], &distinct[3] };
            // Both sets get the same parameters and tweak: cutoff 300 + 700 (i + n % 5), resonance
            // 1.5 + i, and the case's drive.
            auto configure = [&] (int n) {
                for (int i = 0; i < 4; ++i)
                    for (MultimodeFilter* f : { p[i], d[i] })
                    {
                        f->setParameters (c.code, 300.0f + 700.0f * (float) (i + n % 5), 1.5f + (float) i, drive);
                        c.tweak (*f, i, n);
                    }
            };
            for (int i = 0; i < 4; ++i)
            {
                planned[i].prepare (c.sampleRate);
                distinct[i].prepare (c.sampleRate);
            }
            configure (0);
            FilterLanesPlan plan;
            float unused[4];
            const float silence[4] {};
            ASSERT_FALSE (processPlannedFilterLanes (plan, silence, unused)) << "a plan not yet made declines";
            planFilterLanes (plan, p);
            for (int n = 0; n < 400; ++n)
            {
                // Lanes are set up again and replanned at n % 16 == 15, so a sanitize flag tied to
                // n < 400 last changes at n = 399.
                if (n % 16 == 15)
                {
                    configure (n);
                    planFilterLanes (plan, p);
                }
                const float x = 0.9f * (float) std::sin (n * 0.07);
                const float in[4] = { x, -x, 0.5f * x, 50.0f + 10.0f * x }; // the last drives the state to its limits
                float outP[4], outD[4];
                ASSERT_TRUE (processPlannedFilterLanes (plan, in, outP));
                ASSERT_TRUE (processDistinctFilterLanes (d, in, outD));
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ (outP[i], outD[i]) << c.name << " drive " << drive << " lane " << i << " sample " << n;
            }
            // New settings planned, then the plan ends before another sample.
            configure (400);
            // A plan made for new settings and released before any sample must still leave the
            // stages bit-equal to the distinct filters.
            planFilterLanes (plan, p);
            releaseFilterLanes (plan);
            for (int i = 0; i < 4; ++i)
            {
                // Compared field by field with memcmp: both Chamberlin stages and both diode
                // high-pass stages, the three formant bands, the formant saturator, both Lush
                // stages, the output saturator, and the comb line with its write position.
                const ChamberlinSvf* pairs[4][2] = { { &planned[i].stageA, &distinct[i].stageA }, { &planned[i].stageB, &distinct[i].stageB },
                                                     { &planned[i].ladder.highPass1, &distinct[i].ladder.highPass1 },
                                                     { &planned[i].ladder.highPass2, &distinct[i].ladder.highPass2 } };
                for (const auto& pair : pairs)
                    for (auto field : { &ChamberlinSvf::low, &ChamberlinSvf::high, &ChamberlinSvf::band, &ChamberlinSvf::notch })
                        ASSERT_EQ (0, std::memcmp (&(pair[0]->*field), &(pair[1]->*field), sizeof (float))) << c.name << " lane " << i;
                for (int b = 0; b < 3; ++b)
                    for (auto field : { &ChamberlinSvf::low, &ChamberlinSvf::high, &ChamberlinSvf::band, &ChamberlinSvf::notch })
                        ASSERT_EQ (0, std::memcmp (&(planned[i].formantBands[b].*field), &(distinct[i].formantBands[b].*field), sizeof (float)))
                            << c.name << " lane " << i << " band " << b;
                ASSERT_EQ (0, std::memcmp (&planned[i].formantSaturatorMemory, &distinct[i].formantSaturatorMemory, sizeof (float))) << c.name;
                const ZdfSvf* zdfPairs[2][2] = { { &planned[i].lush, &distinct[i].lush }, { &planned[i].lushSecond, &distinct[i].lushSecond } };
                for (const auto& pair : zdfPairs)
                    for (auto field : { &ZdfSvf::s1, &ZdfSvf::s2, &ZdfSvf::v, &ZdfSvf::previousInput })
                        ASSERT_EQ (0, std::memcmp (&(pair[0]->*field), &(pair[1]->*field), sizeof (float))) << c.name << " lane " << i;
                ASSERT_EQ (0, std::memcmp (&planned[i].saturatorMemory, &distinct[i].saturatorMemory, sizeof (float))) << c.name;
                ASSERT_EQ (planned[i].combWritePosition, distinct[i].combWritePosition) << c.name;
                ASSERT_EQ (0, std::memcmp (planned[i].combLine.data(), distinct[i].combLine.data(), planned[i].combLine.size() * sizeof (float)))
                    << c.name;
            }
            // Each filter then runs alone and must keep matching for 16 samples.
            for (int n = 0; n < 16; ++n)
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ (planned[i].processSample (0.2f), distinct[i].processSample (0.2f)) << c.name << " after the plan";
        }
}

// Every kind of plan is found for four filters of its model: a kind whose row never fits (or another row fitting
// first) would still sound right through the general step, only slower. Filters in two modes take no model's kernel.
TEST_F (FilterTest, EveryPlanKindIsFoundForFourFiltersOfItsModel)
{
    struct Case
    {
        // Four codes, the plan kind expected for them, and whether that plan is a cascade.
        int codes[4];
        FilterPlanKind kind;
        bool cascade;
    };
    const Case cases[] = {
        { { filterSvfLp12, filterSvfLp12, filterSvfLp12, filterSvfLp12 }, FilterPlanKind::svf, false },
        { { filterSvfBp24, filterSvfBp24, filterSvfBp24, filterSvfBp24 }, FilterPlanKind::svf, true },
        { { filterDiodeLp24, filterDiodeLp24, filterDiodeLp24, filterDiodeLp24 }, FilterPlanKind::diodeLadder, false },
        { { filterLadder24, filterLadder24, filterLadder24, filterLadder24 }, FilterPlanKind::diodeLadder, false },
        { { filterWaspNotch, filterWaspNotch, filterWaspNotch, filterWaspNotch }, FilterPlanKind::wasp, false },
        { { filterTptPeak, filterTptPeak, filterTptPeak, filterTptPeak }, FilterPlanKind::linearZeroDelaySvf, false },
        { { filterHuovilainenLp, filterHuovilainenLp, filterHuovilainenLp, filterHuovilainenLp }, FilterPlanKind::transistorLadder, false },
        { { filterLushHp, filterLushHp, filterLushHp, filterLushHp }, FilterPlanKind::lush, false },
        { { filterLushLp24, filterLushLp24, filterLushLp24, filterLushLp24 }, FilterPlanKind::lush, true },
        { { filterFormantMale, filterFormantMale, filterFormantMale, filterFormantMale }, FilterPlanKind::formant, false },
        { { filterDiodeHp24, filterDiodeHp24, filterDiodeHp24, filterDiodeHp24 }, FilterPlanKind::diodeHighPass, true },
        { { filterCombPositive, filterCombPositive, filterCombPositive, filterCombPositive }, FilterPlanKind::comb, false },
        { { filterSvfLp12, filterSvfLp12, filterSvfHp12, filterSvfLp12 }, FilterPlanKind::distinct, false },
        { { filterWaspLp, filterWaspLp, filterWaspLp, filterDiodeLp24 }, FilterPlanKind::distinct, false },
    };
    for (const Case& c : cases)
    {
        MultimodeFilter filters[4];
        MultimodeFilter* p[4] = { &filters[0], &filters[1], &filters[2], &filters[3] };
        for (int i = 0; i < 4; ++i)
        {
            filters[i].prepare (48000.0);
            // Cutoffs of 300, 1000, 1700 and 2400 Hz, resonance 1.5 and drive 6 dB.
            filters[i].setParameters (c.codes[i], 300.0f + 700.0f * (float) i, 1.5f, 6.0f);
        }
        FilterLanesPlan plan;
        planFilterLanes (plan, p);
        EXPECT_EQ ((int) plan.kind, (int) c.kind) << "code " << c.codes[0];
        // A distinct plan is only checked for its kind.
        if (c.kind == FilterPlanKind::distinct)
            continue;
        EXPECT_EQ (plan.cascade, c.cascade) << "code " << c.codes[0];
        float out[4];
        const float in[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
        // A plan of any other kind must process a sample; releasing it then hands the state back.
        EXPECT_TRUE (processPlannedFilterLanes (plan, in, out)) << "code " << c.codes[0];
        releaseFilterLanes (plan);
    }
}

// Voices tick on their own samples: a plan made again after one lane's parameters moved (the same filters, the same
// mode) must sound as a plan made from nothing for the same filters, bit for bit, in every kind a plan holds. The
// cutoff moves at every tick, the resonance and the drive now and then, and one lane leaves the mode for a while.
// (Lanes checked together: equal outputs, acceptance, and the state given back.)
TEST_F (FilterTest, APlanMadeAgainAfterOneLaneMovedEqualsAFreshPlan)
{
    struct Case
    {
        const char* name;
        // otherCode is the mode lane 2 switches to for a while.
        int code, otherCode;
    };
    const Case cases[] = {
        { "diode ladder", filterDiodeLp24, filterSvfLp12 },   { "SVF", filterSvfLp12, filterSvfHp12 },
        { "SVF cascade", filterSvfBp24, filterSvfBp12 },      { "Wasp", filterWaspBp, filterWaspLp },
        { "linear zero-delay SVF", filterTptNotch, filterTptLp }, { "transistor ladder", filterHuovilainenLp, filterLadder24 },
        { "Lush", filterLushPeak, filterLushLp },             { "Lush cascade", filterLushLp24, filterLushLp },
        { "formant", filterFormantFemale, filterFormantMale }, { "diode high-pass", filterDiodeHp24, filterDiodeLp24 },
        { "comb", filterCombNegative, filterCombPositive },
    };
    for (const Case& c : cases)
    {
        MultimodeFilter again[4], fresh[4];
        MultimodeFilter* a[4] = { &again[0], &again[1], &again[2], &again[3] };
        MultimodeFilter* f[4] = { &fresh[0], &fresh[1], &fresh[2], &fresh[3] };
        float resonance[4], drive[4];
        for (int i = 0; i < 4; ++i)
        {
            resonance[i] = 0.8f + 1.3f * (float) i;
            drive[i] = 0.0f;
            for (MultimodeFilter* x : { a[i], f[i] })
            {
                x->prepare (48000.0);
                x->setParameters (c.code, 400.0f + 900.0f * (float) i, resonance[i], drive[i]);
            }
        }
        FilterLanesPlan planAgain, planFresh;
        planFilterLanes (planAgain, a);
        planFilterLanes (planFresh, f);
        for (int n = 0; n < 1200; ++n)
        {
            // One tick every four samples, taking the lanes in turn.
            if (n % 4 == 3)
            {
                // One lane ticks; its filter in both sets takes the same parameters (now and then none does, and
                // the lanes are planned again all the same).
                const int tick = n / 4;
                const int lane = tick % 4;
                // Every third tick changes the ticking lane's resonance to 0.3 + 0.7 (tick % 11),
                // between 0.3 and 7.3.
                if (tick % 3 == 0)
                    resonance[lane] = 0.3f + 0.7f * (float) (tick % 11);
                // Every fifth tick sets the ticking lane's drive to 2.5 to 17.5 dB. It sets 0
                // instead when tick / 50 is odd, as for ticks 50 to 99 and 150 to 199.
                if (tick % 5 == 0) // (undriven in every lane for a while: the output saturator is bypassed)
                    drive[lane] = (tick / 50) % 2 == 1 ? 0.0f : 2.5f * (float) (1 + tick % 7);
                // Settings lane 2 takes during ticks 120 to 159 use otherCode.
                const int code = lane == 2 && tick >= 120 && tick < 160 ? c.otherCode : c.code;
                // Cutoff 80 * 2^(k / 2) with k = (7 tick + 3 lane) % 16: from 80 Hz up to about
                // 14.5 kHz in half-octave steps.
                const float cutoff = 80.0f * std::pow (2.0f, 0.5f * (float) ((tick * 7 + lane * 3) % 16));
                // Every sixth tick sets nothing, yet both plans are still made again.
                if (tick % 6 != 5)
                {
                    a[lane]->setParameters (code, cutoff, resonance[lane], drive[lane]);
                    f[lane]->setParameters (code, cutoff, resonance[lane], drive[lane]);
                }
                // planAgain is remade over its previous contents; planFresh is released, emptied
                // and built from nothing.
                planFilterLanes (planAgain, a);
                releaseFilterLanes (planFresh);
                planFresh = FilterLanesPlan {};
                planFilterLanes (planFresh, f);
            }
            const float x = 0.8f * (float) std::sin (0.05 * n) + (n % 97 == 0 ? 3.0f : 0.0f);
            const float in[4] = { x, -0.5f * x, 0.25f + x, 4.0f * x };
            float outAgain[4], outFresh[4];
            // Both plans must agree on whether they accept.
            const bool accepted = processPlannedFilterLanes (planAgain, in, outAgain);
            ASSERT_EQ (accepted, processPlannedFilterLanes (planFresh, in, outFresh)) << c.name << " sample " << n;
            if (! accepted) // lanes in two modes: one by one, as the voices do then
                for (int i = 0; i < 4; ++i)
                {
                    outAgain[i] = again[i].processSample (in[i]);
                    outFresh[i] = fresh[i].processSample (in[i]);
                }
            // All four outputs are compared bitwise at once.
            ASSERT_EQ (0, std::memcmp (outAgain, outFresh, sizeof outAgain)) << c.name << " sample " << n;
        }
        releaseFilterLanes (planAgain);
        releaseFilterLanes (planFresh);
        // The state given back goes on alike.
        for (int n = 0; n < 32; ++n)
            for (int i = 0; i < 4; ++i)
            {
                const float ya = again[i].processSample (0.3f), yf = fresh[i].processSample (0.3f);
                ASSERT_EQ (0, std::memcmp (&ya, &yf, sizeof ya)) << c.name << " lane " << i << " after the plans, sample " << n;
            }
    }
}

TEST_F (FilterTest, ADrivenVoiceSoundsTheSameAloneOrWithABorrowedLane)
{
    // Voice 1 alone (lanes 1,1,1,1) against voice 1 in lane 2 with lane 0 borrowing it: identical output.
    for (int code : { 0, 3, 10, 25, 30, 14 })
    {
        // Drive 18 dB. alone fills all four lanes with one filter; grouped takes lanes 0 and 2
        // with the same input, and other takes lanes 1 and 3 at 0.3.
        auto alone = makeFilter (48000.0, code, 900.0f, 4.0f, 18.0f);
        auto grouped = makeFilter (48000.0, code, 900.0f, 4.0f, 18.0f);
        auto other = makeFilter (48000.0, code, 2000.0f, 2.0f, 18.0f);
        MultimodeFilter* a[4] = { alone.get(), alone.get(), alone.get(), alone.get() };
        MultimodeFilter* g[4] = { grouped.get(), other.get(), grouped.get(), other.get() };
        for (int n = 0; n < 500; ++n)
        {
            const float x = 0.8f * (float) std::sin (n * 0.05);
            const float inA[4] = { x, x, x, x }, inG[4] = { x, 0.3f, x, 0.3f };
            float outA[4], outG[4];
            ASSERT_TRUE (processFilterLanes (a, inA, outA));
            ASSERT_TRUE (processFilterLanes (g, inG, outG));
            // A filter repeated in lanes must advance once per sample, so lanes 0 and 2 of the
            // group both match the lone filter.
            ASSERT_EQ (outA[0], outG[2]) << code << " " << n;
            ASSERT_EQ (outG[0], outG[2]) << code << " " << n;
        }
    }
}

// ---- SSE kernels against their plain-loop twins -----------------------------------------------------------------

template <class T>
bool sameBits (const T& a, const T& b)
{
    // Bitwise, so identical NaNs compare equal and -0 differs from +0.
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

float wild (std::mt19937& rng)
{
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    const float v = d (rng);
    // The cube keeps values under 5 whenever |v| is below 0.5, while the extremes reach +-40.
    return v * v * v * 40.0f; // mostly small, sometimes far beyond the tanh clamp
}

TEST (FilterKernels, SseKernelsEqualTheirLoopTwinsBitForBit)
{
    std::mt19937 rng (11);
    for (int trial = 0; trial < 300; ++trial)
    {
        // Trials cycle through every code.
        const int code = trial % filterModeCount;
        MultimodeFilter base[4];
        for (auto& f : base)
        {
            f.prepare (44100.0);
            // Cutoff 40 Hz to 15040 Hz, resonance 0.1 to 20.1 and drive 0 to 40, then random
            // states in the stages the kernels run.
            f.setParameters (code, 40.0f + 15000.0f * std::fabs (wild (rng)) / 40.0f, 0.1f + std::fabs (wild (rng)) / 2.0f,
                             std::fabs (wild (rng)));
            for (ChamberlinSvf* s : { &f.stageA, &f.formantBands[1], &f.ladder.highPass1 })
            {
                s->low = wild (rng);
                s->band = wild (rng);
            }
            f.stageA.saturate = trial % 3 == 0;
            f.lush.s1 = wild (rng);
            f.lush.v = wild (rng);
            f.ladder.s3 = wild (rng) * 0.3f;
            f.ladder.waspS1 = wild (rng) * 0.3f;
            f.ladder.huovState[3] = wild (rng) * 0.3f;
        }
        // Every seventh trial the fourth lane's input is NaN.
        const float in[4] = { wild (rng), wild (rng), wild (rng), trial % 7 == 0 ? std::nanf ("") : wild (rng) };

        // Two identical copies: a goes through the SSE kernels, b through their loop twins.
        MultimodeFilter a[4] = { base[0], base[1], base[2], base[3] }, b[4] = { base[0], base[1], base[2], base[3] };
        float outA[4], outB[4];
        {
            ChamberlinSvf* sa[4] = { &a[0].stageA, &a[1].stageA, &a[2].stageA, &a[3].stageA };
            ChamberlinSvf* sb[4] = { &b[0].stageA, &b[1].stageA, &b[2].stageA, &b[3].stageA };
            // Acceptance must agree; the outputs of this call are compared only after all the
            // kernels have run.
            ASSERT_EQ (processSvfLanes (sa, in, outA), processSvfLanesLoop (sb, in, outB));
            ChamberlinSvf* fa[4] = { &a[0].formantBands[1], &a[1].formantBands[1], &a[2].formantBands[1], &a[3].formantBands[1] };
            ChamberlinSvf* fb[4] = { &b[0].formantBands[1], &b[1].formantBands[1], &b[2].formantBands[1], &b[3].formantBands[1] };
            float fo[4], fp[4];
            ASSERT_TRUE (processSvfLanes (fa, in, fo));
            ASSERT_TRUE (processSvfLanesLoop (fb, in, fp));
            ASSERT_TRUE (sameBits (fo, fp));
        }
        {
            ZdfSvf* za[4] = { &a[0].lush, &a[1].lush, &a[2].lush, &a[3].lush };
            ZdfSvf* zb[4] = { &b[0].lush, &b[1].lush, &b[2].lush, &b[3].lush };
            float zo[4], zp[4];
            ASSERT_EQ (processZdfSvfLanes (za, in, zo), processZdfSvfLanesLoop (zb, in, zp));
            ASSERT_TRUE (sameBits (zo, zp)) << trial;
        }
        {
            LadderFilter* la[4] = { &a[0].ladder, &a[1].ladder, &a[2].ladder, &a[3].ladder };
            LadderFilter* lb[4] = { &b[0].ladder, &b[1].ladder, &b[2].ladder, &b[3].ladder };
            float lo[4], lp[4];
            // Ladder outputs are compared only when both accepted.
            const bool ra = processLadderLanes (la, in, lo), rb = processLadderLanesLoop (lb, in, lp);
            ASSERT_EQ (ra, rb);
            if (ra)
                ASSERT_TRUE (sameBits (lo, lp)) << trial;
            // The Wasp kernel runs for each mode from 19 to 23 on the same records, with state
            // carried from one mode to the next.
            for (int mode = 19; mode <= 23; ++mode)
            {
                ASSERT_TRUE (processWaspLanes (la, in, lo, mode));
                ASSERT_TRUE (processWaspLanesLoop (lb, in, lp, mode));
                ASSERT_TRUE (sameBits (lo, lp)) << trial;
            }
        }
        if (! sameBits (outA, outB))
            FAIL() << "SVF lanes differ, trial " << trial;
        for (int i = 0; i < 4; ++i)
        {
            for (auto field : { &ChamberlinSvf::low, &ChamberlinSvf::high, &ChamberlinSvf::band, &ChamberlinSvf::notch })
                ASSERT_TRUE (sameBits (a[i].stageA.*field, b[i].stageA.*field)) << trial;
            ASSERT_TRUE (sameBits (a[i].lush.s1, b[i].lush.s1) && sameBits (a[i].lush.s2, b[i].lush.s2)
                         && sameBits (a[i].lush.v, b[i].lush.v)) << trial;
            // The whole huovState array is compared at once.
            ASSERT_TRUE (sameBits (a[i].ladder.huovState, b[i].ladder.huovState)) << trial;
            ASSERT_TRUE (sameBits (a[i].ladder.s3, b[i].ladder.s3)) << trial;
        }
    }
}

TEST (FilterKernels, LushKernelDeclinesRepeatedFiltersUntouched)
{
    MultimodeFilter f[3];
    for (auto& x : f)
    {
        x.prepare (48000.0);
        x.setParameters (30, 800.0f, 2.0f, 6.0f);
        x.processSample (0.4f);
    }
    // Lanes 0 and 2 hold the same record, which the kernel must refuse.
    ZdfSvf* lanes[4] = { &f[0].lush, &f[1].lush, &f[0].lush, &f[2].lush };
    // Field by field: the record's padding bytes are never set, so its bytes cannot be compared whole.
    const auto fields = [] (const ZdfSvf& z) {
        return std::make_tuple (z.lush, z.sampleRate, z.mode, z.g, z.k, z.s1, z.s2, z.v, z.previousInput, z.inputDrive,
                                z.inputGain, z.saturationPositive, z.saturationNegative);
    };
    const auto before = fields (f[0].lush);
    const float in[4] = { 0.1f, 0.2f, 0.1f, 0.3f };
    float out[4];
    // The call must decline and leave every field of f[0].lush unchanged.
    EXPECT_FALSE (processZdfSvfLanes (lanes, in, out));
    EXPECT_TRUE (before == fields (f[0].lush));
}
} // namespace
} // namespace kest
