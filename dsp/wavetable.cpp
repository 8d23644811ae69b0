#include "dsp/wavetable.h"

#include <algorithm>
#include <cmath>

namespace kest
{
namespace
{
constexpr int cycle = wavetableCycleSize;
constexpr int spectrumBins = wavetableCycleSize / 2 + 1;
constexpr int bandLimitHarmonics = 1024;
constexpr double twoPi = 6.283185307179586476925;

// floor without a library call (the baseline instruction set has no rounding instruction); values this
// large are whole numbers already.
double floorOf (double x) noexcept
{
    if (! (std::abs (x) < 4.0e15))
        return x;
    const double t = (double) (std::int64_t) x;
    return t > x ? t - 1.0 : t;
}

double fractionalPart (double x) noexcept
{
    // Twice: for a tiny negative x the first pass rounds to exactly 1.
    x -= floorOf (x);
    return x - floorOf (x);
}

// sin(2*pi*turns) for |turns| < 2^50. The self-feedback shapes evaluate sines in a chain where each one
// waits for the one before, so a short polynomial (error below 1e-11, far under float resolution) beats
// the library call.
constexpr double power (double x, int n) noexcept
{
    return n == 0 ? 1.0 : x * power (x, n - 1);
}

constexpr double factorial (int n) noexcept
{
    return n <= 1 ? 1.0 : n * factorial (n - 1);
}

// Taylor coefficients of sin(2*pi*r) in r.
constexpr double sinTerm (int n) noexcept
{
    return ((n / 2) % 2 ? -1.0 : 1.0) * power (twoPi, n) / factorial (n);
}

double sinTurns (double turns) noexcept
{
    constexpr double roundingMagic = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to a whole number
    double r = turns - ((turns + roundingMagic) - roundingMagic); // -0.5..0.5
    if (r > 0.25)
        r = 0.5 - r;
    else if (r < -0.25)
        r = -0.5 - r;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    // Terms to r^17, grouped in pairs so the dependency chain stays short.
    const double p01 = sinTerm (1) + r2 * sinTerm (3);
    const double p23 = sinTerm (5) + r2 * sinTerm (7);
    const double p45 = sinTerm (9) + r2 * sinTerm (11);
    const double p67 = sinTerm (13) + r2 * sinTerm (15);
    return r * ((p01 + r4 * p23) + r8 * ((p45 + r4 * p67) + r8 * sinTerm (17)));
}

float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

float clampSlope (float slope) noexcept
{
    return std::clamp (finiteOr (slope, 0.0f), -1.0f, 1.0f);
}

double noiseStep (double x) noexcept
{
    std::uint32_t z = (std::uint32_t) (std::int64_t) x + 1831565813u;
    z ^= z >> 16;
    z *= 0x85EBCA6Bu;
    z ^= z >> 13;
    z *= 0xC2B2AE35u;
    z ^= z >> 16;
    return (double) (z >> 9) / 4194303.5 - 1.0;
}

bool isSelfFmWave (int wave) noexcept
{
    return wave == waveSine || wave == waveSquare || wave == waveTriangle;
}

// The five spectral weightings depend only on the bin, so they are computed once per process.
struct MorphWeights
{
    float w[5][wavetableCycleSize / 2];

    MorphWeights() noexcept
    {
        for (int l = 0; l < wavetableCycleSize / 2; ++l)
        {
            double g = 0.0, lp = 1.0;
            if (l > 0)
            {
                const double octaves = std::log2 ((double) l / 6.0);
                g = std::exp (-octaves * octaves * 0.5);
                const double r = (double) l / 4.0;
                lp = 1.0 / std::sqrt (1.0 + r * r * r * r);
            }
            w[0][l] = 1.0f;
            w[1][l] = (float) (1.0 - 0.9 * g);
            w[2][l] = (float) lp;
            w[3][l] = (float) (0.1 + 0.9 * g);
            w[4][l] = (float) (1.0 - lp);
        }
    }
};

const MorphWeights& morphWeights() noexcept
{
    static const MorphWeights weights;
    return weights;
}

void renderCycle (int wave, float slope, float* out) noexcept
{
    if (isSelfFmWave (wave))
        renderSelfFmShape (wave, slope, out);
    else
        for (int j = 0; j < cycle; ++j)
            out[j] = oscillatorShape (wave, slope, j);
}

// Removes the mean from a cycle in place and returns its spectrum (in the table's work buffer 1).
FftComplex* spectrumWithoutMean (Wavetable& table, float* signal) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < cycle; ++j)
        sum += signal[j];
    const float mean = (float) (sum / cycle);
    for (int j = 0; j < cycle; ++j)
        signal[j] -= mean;

    FftComplex* spectrum = table.work[1].data();
    performRealForward (table.fft, signal, spectrum);
    return spectrum;
}

// Removes the mean and every harmonic above 1024.
void bandLimit (Wavetable& table, float* signal) noexcept
{
    FftComplex* spectrum = spectrumWithoutMean (table, signal);
    for (int l = bandLimitHarmonics + 1; l < spectrumBins; ++l)
        spectrum[l] = FftComplex {};
    performRealInverse (table.fft, spectrum, signal);
}

float interpolateCycle (const float* signal, double position) noexcept
{
    const int i = (int) position & (cycle - 1);
    const float frac = (float) (position - floorOf (position));
    const float a = signal[i];
    const float b = signal[(i + 1) & (cycle - 1)];
    return a + (b - a) * frac;
}
} // namespace

Wavetable::Wavetable()
{
    prepareRealFft (fft, wavetableFftOrder);
    prepareRealFft (levelFft, wavetableFftOrder - 1);
    for (auto& level : tables)
        level.fill (0.0f);
    for (auto& buffer : work)
        buffer.fill (FftComplex {});
}

float oscillatorShape (int wave, float slope, int j) noexcept
{
    const double g = (double) j / cycle;
    const double s = ((double) slope + 1.0) * 0.5;
    const double a = std::clamp (s, 0.001, 0.999);
    const double h = fractionalPart (a * 0.5 + g);

    switch (wave)
    {
        case waveSaw:
            return (float) (h < a ? 2.0 * h / a - 1.0 : 1.0 - 2.0 * (h - a) / (1.0 - a));

        case waveNoiseWave:
        {
            const double u = std::exp2 (8.0 * s);
            const double n = std::clamp (floorOf (u), 1.0, 256.0);
            const double lower = noiseStep (n * g);
            const double upper = noiseStep (std::min (n + 1.0, 256.0) * g);
            return (float) (lower + (upper - lower) * (u - n));
        }

        case waveSine2:
        {
            const double w = h < a ? 0.5 * h / a : 0.5 + 0.5 * (h - a) / (1.0 - a);
            return (float) sinTurns (w - 0.25);
        }

        case waveSquare2:
            return g < a ? 1.0f : -1.0f;

        default:
            return (float) sinTurns (g);
    }
}

void renderSelfFmShape (int wave, float slope, float* out) noexcept
{
    const double x = (double) std::clamp (slope, -1.0f, 1.0f) * 0.74;

    if (wave != waveSquare && wave != waveTriangle)
    {
        const double d = -0.22 * x;
        double e = 0.0;
        for (int j = 0; j < cycle; ++j)
        {
            e = sinTurns (d * e + (double) j / cycle);
            out[j] = (float) e;
        }
        return;
    }

    // Two feedback sines, the second offset by c, difference taken after the feedback has settled.
    const double d = 0.22, b = -0.25, c = 0.5 + 0.495 * x;
    double e = 0.0, f = 0.0;
    for (int pass = 0; pass < 5; ++pass)
        for (int j = 0; j < cycle; ++j)
        {
            const double g = (double) j / cycle;
            e = sinTurns (d * e + g + b);
            f = sinTurns (fractionalPart (g + c) + d * f + b);
            if (pass == 4)
                out[j] = (float) ((e - f) * 0.5);
        }

    if (wave == waveTriangle)
    {
        // Integrate the square into a triangle, centre it and bring its peak to 1.
        double mean = 0.0;
        for (int j = 0; j < cycle; ++j)
            mean += out[j];
        mean /= cycle;

        double running = 0.0, outMean = 0.0;
        for (int j = 0; j < cycle; ++j)
        {
            running += (double) out[j] - mean;
            out[j] = (float) running;
            outMean += running;
        }
        outMean /= cycle;

        float peak = 0.0f;
        for (int j = 0; j < cycle; ++j)
        {
            out[j] = (float) ((double) out[j] - outMean);
            peak = std::max (peak, std::abs (out[j]));
        }
        if (peak > 1.0e-5f)
            for (int j = 0; j < cycle; ++j)
                out[j] /= peak;
    }
}

void buildWavetable (Wavetable& wavetable, int carrierWave, int modulatorWave, float carrierSlope, float modulatorSlope,
                     float modulatorOctaves, float fmAmount, double sampleRate, float spectralMorph) noexcept
{
    // Host values reach here unchecked; non-finite ones would turn into table indices.
    carrierSlope = clampSlope (carrierSlope);
    modulatorSlope = clampSlope (modulatorSlope);
    modulatorOctaves = std::clamp (finiteOr (modulatorOctaves, 0.0f), -16.0f, 16.0f);
    fmAmount = finiteOr (fmAmount, 0.0f);
    spectralMorph = finiteOr (spectralMorph, 0.0f);

    wavetable.sampleRate = sampleRate;
    const double ratio = std::exp2 ((double) modulatorOctaves);

    float carrier[cycle];
    renderCycle (carrierWave, carrierSlope, carrier);
    bandLimit (wavetable, carrier);

    float* modulated = reinterpret_cast<float*> (wavetable.work[0].data());
    if (fmAmount != 0.0f)
    {
        float modulator[cycle];
        renderCycle (modulatorWave, modulatorSlope, modulator);
        bandLimit (wavetable, modulator);

        const double depth = 0.25 * (double) fmAmount;
        for (int k = 0; k < cycle; ++k)
        {
            const double p = fractionalPart (ratio * k / cycle) * cycle;
            const double m = interpolateCycle (modulator, p);
            const double q = fractionalPart ((double) k / cycle + depth * m) * cycle;
            modulated[k] = interpolateCycle (carrier, q);
        }
    }
    else
    {
        // Without modulation every read lands exactly on a sample of the carrier.
        std::copy (carrier, carrier + cycle, modulated);
    }

    FftComplex* spectrum = spectrumWithoutMean (wavetable, modulated);

    if (spectralMorph > 0.0f)
    {
        const float m = std::min (spectralMorph, 4.0f);
        const int segment = std::min ((int) m, 3);
        const float t = m - (float) segment;
        const float* from = morphWeights().w[segment];
        const float* to = morphWeights().w[segment + 1];
        for (int l = 1; l < cycle / 2; ++l)
            spectrum[l] *= (1.0f - t) * from[l] + t * to[l];
    }

    int limit = cycle / 2;
    if (carrierWave == waveNoiseWave)
    {
        // Half the number of noise steps: more would only describe the stairs' edges.
        const double steps = std::exp2 (8.0 * ((double) carrierSlope + 1.0) * 0.5);
        limit = std::max (1, (int) std::floor (steps * 0.5));
    }

    // Level l keeps harmonics 0..keep; its table is every second sample of the 4096-point inverse, which is
    // the 2048-point inverse of the same bins at half the scale.
    FftComplex* levelSpectrum = wavetable.work[2].data();
    const int levelBins = wavetableSize / 2 + 1;
    for (int level = 0; level < wavetableLevels; ++level)
    {
        const int keep = std::min (mipLevelHarmonics (level), limit);
        for (int l = 0; l <= keep; ++l)
            levelSpectrum[l] = spectrum[l] * 0.5f;
        for (int l = keep + 1; l < levelBins; ++l)
            levelSpectrum[l] = FftComplex {};
        performRealInverse (wavetable.levelFft, levelSpectrum, wavetable.tables[(std::size_t) level].data());
    }
    setWavetableGuards (wavetable);
}

int selectMipLevel (const Wavetable& wavetable, double frequencyHz) noexcept
{
    const double harmonicsBelowNyquist = std::floor (wavetable.sampleRate * 0.5 / std::max (1.0, frequencyHz));
    for (int level = 0; level < wavetableLevels; ++level)
        if ((double) mipLevelHarmonics (level) <= harmonicsBelowNyquist)
            return level;
    return wavetableLevels - 1;
}
bool operator== (const OscillatorSettings& a, const OscillatorSettings& b) noexcept
{
    return a.enabled == b.enabled && a.noise == b.noise && a.retrigger == b.retrigger && a.carrierWave == b.carrierWave
        && a.modulatorWave == b.modulatorWave && a.carrierSlope == b.carrierSlope && a.modulatorSlope == b.modulatorSlope
        && a.octave == b.octave && a.fineCents == b.fineCents && a.modulatorOctaves == b.modulatorOctaves
        && a.fmAmount == b.fmAmount && a.spectralMorph == b.spectralMorph && a.spread == b.spread && a.level == b.level
        && a.filterBalance == b.filterBalance;
}

} // namespace kest
