/*
 * Checks the mip-mapped wavetable builder and the level selector by reading harmonic amplitudes
 * off each built level with a real FFT. The fixture owns one Wavetable, one RealFft and a spectrum
 * buffer. SetUp prepares the transform, build forwards a BuildCase to buildWavetable, and
 * harmonics turns one level's row into amplitudes per harmonic. Tests cover the band limit of each
 * level, the choice of level against Nyquist, the series of basic shapes, phase-modulation
 * sidebands, spectral-morph weights, guard samples, unusable settings, equality of settings and
 * allocation during a build.
 */
#include "dsp/wavetable.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace kest
{
namespace
{
// One set of buildWavetable arguments; name appears only in failure messages.
struct BuildCase
{
    const char* name;
    int carrierWave;
    int modulatorWave;
    float carrierSlope;
    float modulatorSlope;
    float modulatorOctaves;
    float fmAmount;
    float spectralMorph;
};

// Carrier shapes across their slope range, plus modulation and morph settings, including a modulator that
// does not close within the cycle.
const BuildCase buildCases[] = {
    { "sine", waveSine, waveSine, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "sine fed back", waveSine, waveSine, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "saw", waveSaw, waveSine, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "saw falling", waveSaw, waveSine, -0.6f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "square", waveSquare, waveSine, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "square narrow", waveSquare, waveSine, -0.9f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "noise wave", waveNoiseWave, waveSine, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "sine 2", waveSine2, waveSine, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "square 2", waveSquare2, waveSine, -0.4f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "triangle", waveTriangle, waveSine, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "sine fm by saw", waveSine, waveSaw, 0.0f, 0.5f, 1.0f, 0.7f, 0.0f },
    { "saw fm off-cycle", waveSaw, waveSquare, 0.9f, 0.0f, 1.37f, 1.0f, 0.0f },
    { "square fm by noise", waveSquare, waveNoiseWave, 0.0f, 1.0f, 2.0f, 0.5f, 0.0f },
    { "saw morph notch", waveSaw, waveSine, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f },
    { "triangle morph blend", waveTriangle, waveTriangle, 0.0f, -0.3f, -1.5f, 0.4f, 2.6f },
    { "saw morph highpass", waveSaw, waveSine, 1.0f, 0.0f, 0.0f, 0.0f, 4.0f },
};

class WavetableTest : public ::testing::Test
{
protected:
    std::unique_ptr<Wavetable> table = std::make_unique<Wavetable>();
    RealFft analysis;
    // A real forward transform of wavetableSize samples yields wavetableSize / 2 + 1 bins, DC
    // through Nyquist.
    std::vector<FftComplex> spectrum = std::vector<FftComplex> (wavetableSize / 2 + 1);

    // Order 11 is a 2048-point transform, matching the harmonic index range 0..1024 that harmonics
    // returns.
    void SetUp() override { prepareRealFft (analysis, 11); }

    void build (const BuildCase& c, double sampleRate = 44100.0)
    {
        buildWavetable (*table, c.carrierWave, c.modulatorWave, c.carrierSlope, c.modulatorSlope, c.modulatorOctaves,
                        c.fmAmount, sampleRate, c.spectralMorph);
    }

    // Amplitude of each harmonic of a level (index = harmonic number, 0..1024).
    std::vector<double> harmonics (int level)
    {
        performRealForward (analysis, table->tables[(std::size_t) level].data(), spectrum.data());
        std::vector<double> a (spectrum.size());
        // Scaling by 2 / wavetableSize makes a unit sine at harmonic n read 1.0 at a[n]. DC would
        // read doubled, but the tests start at n = 1.
        for (std::size_t n = 0; n < spectrum.size(); ++n)
            a[n] = std::abs (spectrum[n]) * 2.0 / wavetableSize;
        return a;
    }
};

TEST_F (WavetableTest, EveryLevelStopsAtItsHarmonicBudget)
{
    // For each case and each level: some harmonic must exceed 1e-4, and everything above the
    // level's harmonic budget must be more than 100 dB below the peak (a ratio of 1e-5).
    for (const auto& c : buildCases)
    {
        build (c);
        for (int level = 0; level < wavetableLevels; ++level)
        {
            const auto a = harmonics (level);
            double peak = 0.0, above = 0.0;
            for (std::size_t n = 1; n < a.size(); ++n)
            {
                peak = std::max (peak, a[n]);
                if ((int) n > mipLevelHarmonics (level))
                    above = std::max (above, a[n]);
            }
            EXPECT_GT (peak, 1e-4) << c.name << " level " << level;
            EXPECT_LT (above, 1e-5 * peak) << c.name << " level " << level;
        }
    }
}

TEST_F (WavetableTest, SelectedLevelKeepsEveryPartialBelowNyquist)
{
    // The saw has energy in every harmonic it keeps, so the highest nonzero harmonic shows the
    // level's real limit.
    build (buildCases[2]); // saw: energy in every harmonic the level keeps
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        // Only the rate used for selection changes; the rows are still those built at 44100 Hz.
        table->sampleRate = sampleRate;
        std::vector<std::vector<double>> levels;
        for (int level = 0; level < wavetableLevels; ++level)
            levels.push_back (harmonics (level));

        // Fundamentals climb in 3.1% steps from 8 Hz to just below Nyquist.
        for (double f = 8.0; f < sampleRate * 0.5; f *= 1.031)
        {
            const int level = selectMipLevel (*table, f);
            const auto& a = levels[(std::size_t) level];
            // highest is the last harmonic above 1e-6, the level's real top partial.
            int highest = 0;
            for (std::size_t n = 1; n < a.size(); ++n)
                if (a[n] > 1e-6)
                    highest = (int) n;
            // Except at the top level, that partial must sit at or below Nyquist. Also,
            // floor(Nyquist / f) * f is the highest harmonic of f that fits, and the level before
            // must hold more harmonics than that, so choosing it would alias.
            if (level < wavetableLevels - 1)
                EXPECT_LE (highest * f, sampleRate * 0.5) << sampleRate << " Hz, note " << f << " Hz, level " << level;
            // The level is the richest one that fits: the one before it would alias.
            if (level > 0)
                EXPECT_GT (mipLevelHarmonics (level - 1) * f, std::floor (sampleRate * 0.5 / f) * f) << f;
        }
    }
}

TEST_F (WavetableTest, MipSelectionBoundaries)
{
    // 21.55 and 21.56 Hz sit on either side of the lowest level's switch point at 44100 Hz.
    // Nyquist and above both give level 10, and 0 Hz or a sub-audio fundamental give level 0.
    const struct
    {
        double sampleRate, frequency;
        int level;
    } cases[] = { { 44100, 440, 5 }, { 44100, 21.55, 0 }, { 44100, 21.56, 1 }, { 44100, 22050, 10 }, { 44100, 30000, 10 },
                  { 96000, 440, 4 }, { 44100, 0.2, 0 }, { 44100, 0.0, 0 }, { 48000, 1000, 6 } };
    for (const auto& c : cases)
    {
        table->sampleRate = c.sampleRate;
        EXPECT_EQ (selectMipLevel (*table, c.frequency), c.level) << c.sampleRate << " " << c.frequency;
    }
}

TEST_F (WavetableTest, ShapesGiveTheirHarmonicSeries)
{
    struct SeriesCase
    {
        const char* name;
        BuildCase build;
        // Each expected amplitude is a ratio to harmonic 1, so the overall gain of a shape does
        // not matter.
        double (*expected) (int n); // relative to harmonic 1
        double tolerance;
    };
    // The saw falls as 1/n, the 50% pulse has odd harmonics at 1/n and none at even ones, and the
    // two sines hold a single partial. The sine tolerance is far tighter because its ratios are
    // exactly 0.
    const SeriesCase cases[] = {
        { "saw 1/n", { "", waveSaw, 0, 1.0f, 0, 0, 0, 0 }, [] (int n) { return 1.0 / n; }, 0.01 },
        { "pulse 50%: odd 1/n", { "", waveSquare2, 0, 0.0f, 0, 0, 0, 0 }, [] (int n) { return n % 2 ? 1.0 / n : 0.0; }, 0.01 },
        { "sine: one partial", { "", waveSine, 0, 0.0f, 0, 0, 0, 0 }, [] (int n) { return n == 1 ? 1.0 : 0.0; }, 1e-5 },
        { "sine 2 at slope 0: one partial", { "", waveSine2, 0, 0.0f, 0, 0, 0, 0 }, [] (int n) { return n == 1 ? 1.0 : 0.0; }, 1e-5 },
    };
    for (const auto& c : cases)
    {
        build (c.build);
        for (int level : { 0, 3, 5 })
        {
            const auto a = harmonics (level);
            // Only harmonics the level keeps are checked, and at most 24 of them.
            for (int n = 1; n <= std::min (24, mipLevelHarmonics (level)); ++n)
                EXPECT_NEAR (a[(std::size_t) n] / a[1], c.expected (n), c.tolerance) << c.name << " level " << level << " harmonic " << n;
        }
    }
}

TEST_F (WavetableTest, PureSineIsTheSameUnitSineAtEveryLevel)
{
    build (buildCases[0]);
    // Every seventh sample of every level must match sin(2 pi k / N) to 2e-6, so no level rescales
    // or shifts the pure sine.
    for (int level = 0; level < wavetableLevels; ++level)
        for (int k = 0; k < wavetableSize; k += 7)
            ASSERT_NEAR (table->tables[(std::size_t) level][(std::size_t) k], std::sin (2.0 * M_PI * k / wavetableSize), 2e-6)
                << "level " << level << " sample " << k;
}

TEST_F (WavetableTest, PhaseModulationGivesBesselSidebands)
{
    // A sine modulating a sine one octave up by a quarter cycle: index pi/2, odd harmonics only,
    // harmonic 1 + 2k carrying J_k and harmonic |1 - 2k| carrying J_k for k < 0.
    build ({ "", waveSine, waveSine, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f });
    // With modulation index pi/2, harmonic 1 + 2k carries J_k.
    const double beta = M_PI / 2.0;
    // Negative orders use J_-k = (-1)^k J_k, which flips the sign for odd k.
    const auto j = [beta] (int k) { return std::cyl_bessel_j ((double) std::abs (k), beta) * ((k < 0 && (k & 1)) ? -1.0 : 1.0); };
    const auto a = harmonics (0);
    for (int n = 1; n <= 9; ++n)
    {
        double expected = 0.0;
        if (n % 2)
        {
            // A negative frequency folds onto harmonic n with its sign flipped. For example, n = 3
            // gives up = 1 and down = -2, so the expected value is |J_1 - J_2|. n = 1 gives |J_0 +
            // J_1|.
            const int up = (n - 1) / 2, down = -(n + 1) / 2;        // 1 + 2k = n and 1 + 2k = -n
            expected = std::abs (j (up) - j (down));                // sin(-x) = -sin(x)
        }
        // Even harmonics are expected to be 0, since n % 2 leaves expected at 0 for them.
        EXPECT_NEAR (a[(std::size_t) n], expected, 2e-3) << "harmonic " << n;
    }
}

TEST_F (WavetableTest, SpectralMorphWeightsHarmonics)
{
    const BuildCase saw { "", waveSaw, 0, 1.0f, 0, 0, 0, 0 };
    // The unmorphed saw is the reference; each morph must scale its harmonics by a weight.
    build (saw);
    const auto flat = harmonics (0);

    // g is a Gaussian bump in octaves centred on harmonic 6, where g is 1. lp is a fourth-order
    // low-pass shape that equals 1/sqrt(2) at harmonic 4.
    const auto g = [] (int l) { const double o = std::log2 (l / 6.0); return std::exp (-o * o / 2.0); };
    const auto lp = [] (int l) { const double r = l / 4.0; return 1.0 / std::sqrt (1.0 + r * r * r * r); };
    const struct
    {
        float morph;
        // Morph 1 is a notch at harmonic 6, 2 a low-pass, 3 a bump, and 4 a high-pass. 1.5 is the
        // even blend of 1 and 2, and 9 gives the same weights as 4.
        double (*weight) (int l, double (*g) (int), double (*lp) (int));
    } cases[] = {
        { 1.0f, [] (int l, auto g, auto) { return 1.0 - 0.9 * g (l); } },
        { 2.0f, [] (int l, auto, auto lp) { return lp (l); } },
        { 3.0f, [] (int l, auto g, auto) { return 0.1 + 0.9 * g (l); } },
        { 4.0f, [] (int l, auto, auto lp) { return 1.0 - lp (l); } },
        { 1.5f, [] (int l, auto g, auto lp) { return 0.5 * (1.0 - 0.9 * g (l)) + 0.5 * lp (l); } },
        { 9.0f, [] (int l, auto, auto lp) { return 1.0 - lp (l); } },
    };
    for (const auto& c : cases)
    {
        build ({ "", waveSaw, 0, 1.0f, 0, 0, 0, c.morph });
        const auto a = harmonics (0);
        for (int n = 1; n <= 40; ++n)
            EXPECT_NEAR (a[(std::size_t) n] / flat[(std::size_t) n], c.weight (n, +g, +lp), 2e-4) << "morph " << c.morph << " harmonic " << n;
    }
}

TEST_F (WavetableTest, NoiseWaveStepsAndLimit)
{
    // Slope +1: 256 steps, at most 128 harmonics, the same for every build.
    build ({ "", waveNoiseWave, 0, 1.0f, 0, 0, 0, 0 });
    // A copy of every row, compared below with a later build of the same settings.
    const auto first = table->tables;
    const auto a = harmonics (0);
    double peak = 0.0, above = 0.0;
    for (int n = 1; n <= 1024; ++n)
        (n <= 128 ? peak : above) = std::max (n <= 128 ? peak : above, a[(std::size_t) n]);
    EXPECT_GT (peak, 0.01);
    EXPECT_LT (above, 1e-6 * peak);

    // A different build in between must not change what the noise wave builds next, so its steps
    // are the same every time.
    build ({ "", waveSaw, 0, 0.0f, 0, 0, 0, 0 });
    build ({ "", waveNoiseWave, 0, 1.0f, 0, 0, 0, 0 });
    EXPECT_TRUE (first == table->tables);

    // Slope -1: one step per cycle is a constant, which the mean removal leaves silent.
    build ({ "", waveNoiseWave, 0, -1.0f, 0, 0, 0, 0 });
    // Every level must stay within 1e-6 of zero.
    for (int level = 0; level < wavetableLevels; ++level)
        for (float v : table->tables[(std::size_t) level])
            ASSERT_LT (std::abs (v), 1e-6f);
}

TEST_F (WavetableTest, UnusableSettingsStillBuildFiniteTables)
{
    const float nan = std::nanf ("");
    const float inf = INFINITY;
    // NaN and infinity in every float argument, then wave ids 99 and -5 with huge values. Only
    // finiteness of the result is checked, not any particular shape.
    buildWavetable (*table, waveSaw, waveSine, nan, inf, inf, nan, 48000.0, nan);
    buildWavetable (*table, 99, -5, 7.0f, -7.0f, 1e9f, 1e6f, 48000.0, 1e9f);
    for (const auto& level : table->tables)
        for (float v : level)
            ASSERT_TRUE (std::isfinite (v));
}

// The oscillators read each row's guard as the neighbour of its last sample, so after every build the
// guard must hold the row's first sample; a stale one would put a step into the end of every cycle.
TEST_F (WavetableTest, EveryRowsGuardHoldsItsFirstSample)
{
    // memcmp compares bits, so a guard must equal the first sample exactly, down to NaN payloads
    // and signed zeros.
    const auto expectGuards = [this] (const char* after) {
        for (int level = 0; level < wavetableLevels; ++level)
        {
            const auto& row = table->tables[(std::size_t) level];
            EXPECT_EQ (0, std::memcmp (&row[wavetableSize], &row[0], sizeof (float))) << after << " level " << level;
        }
    };
    // 12345 is an arbitrary value that is never the first sample of any row in these builds.
    const auto poisonGuards = [this] {
        for (auto& row : table->tables)
            row[(std::size_t) wavetableSize] = 12345.0f;
    };
    // A freshly constructed table already meets the guard rule.
    expectGuards ("construction");
    // Each build case runs at two rates after the guards are spoiled, so each build must rewrite
    // the guards itself.
    for (double sampleRate : { 44100.0, 96000.0 })
        for (const auto& c : buildCases) // each build replaces the one before
        {
            poisonGuards(); // a build that leaves the guards alone must not pass by the old ones being right
            build (c, sampleRate);
            expectGuards (c.name);
        }
    poisonGuards();
    buildWavetable (*table, waveSaw, waveSine, std::nanf (""), INFINITY, INFINITY, std::nanf (""), 48000.0, 1e9f);
    expectGuards ("unusable settings");

    // Rows written directly, as a test rig does, then sealed.
    poisonGuards();
    // Values k + 1 make each row's first sample (1) differ from its last, so a guard copied from
    // the wrong end would fail.
    for (auto& row : table->tables)
        for (int k = 0; k < wavetableSize; ++k)
            row[(std::size_t) k] = (float) (k + 1);
    setWavetableGuards (*table);
    expectGuards ("direct fill");
}

TEST_F (WavetableTest, BuildAllocatesNothing)
{
    build (buildCases[12]); // first build outside the scope: process-wide weight tables
    test::AllocationScope allocations;
    // Every case at a new rate must reuse the table's own storage; AllocationScope counts
    // allocations made while it lives.
    for (const auto& c : buildCases)
        build (c, 96000.0);
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (OscillatorSettings, SameWavetableComparesTheSevenTableFields)
{
    // level, fineCents, enabled and noise differ between a and b, yet the two still compare equal.
    OscillatorSettings a, b;
    b.level = 0.5f;
    b.fineCents = 10.0f;
    b.enabled = true;
    b.noise = true;
    EXPECT_TRUE (a.sameWavetableAs (b));
    // Each lambda changes one of the seven table fields, and each change alone must break
    // equality. The unary + gives all the lambdas one function-pointer type, so the braced list
    // can deduce a single element type.
    for (auto change : { +[] (OscillatorSettings& s) { s.carrierWave = 2; }, +[] (OscillatorSettings& s) { s.modulatorWave = 1; },
                         +[] (OscillatorSettings& s) { s.carrierSlope = 0.1f; }, +[] (OscillatorSettings& s) { s.modulatorSlope = -0.1f; },
                         +[] (OscillatorSettings& s) { s.modulatorOctaves = 1.0f; }, +[] (OscillatorSettings& s) { s.fmAmount = 0.2f; },
                         +[] (OscillatorSettings& s) { s.spectralMorph = 3.0f; } })
    {
        OscillatorSettings c = a;
        change (c);
        EXPECT_FALSE (a.sameWavetableAs (c));
    }
}
} // namespace
} // namespace kest
