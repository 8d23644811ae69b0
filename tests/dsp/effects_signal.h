#pragma once

// Small signal helpers shared by the effect tests: rendering through a unit or the chain, and measuring what
// comes out (levels at a frequency, window energies, onsets).
#include "dsp/effects.h"
#include "tests/support/flush_denormals.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace kest::test
{
struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (size_t n = 0) : left (n, 0.0f), right (n, 0.0f) {}
    size_t size() const noexcept { return left.size(); }
};

// A slot switched on with the given type and the three values every test sets; the rest at their defaults.
inline EffectSlotSettings slotOf (EffectType type, float time, float feedback, float mix)
{
    EffectSlotSettings s;
    s.enabled = true;
    s.type = type;
    s.time = time;
    s.feedback = feedback;
    s.mix = mix;
    return s;
}

inline Stereo impulse (size_t n, float amplitude = 0.1f, bool leftOnly = false)
{
    Stereo s (n);
    s.left[0] = amplitude;
    if (! leftOnly) s.right[0] = amplitude;
    return s;
}

inline Stereo sine (size_t n, double frequency, double sampleRate, float amplitude = 0.5f)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = (float) (amplitude * std::sin (2.0 * M_PI * frequency * (double) i / sampleRate));
    return s;
}

inline Stereo noise (size_t n, float amplitude = 0.3f, std::uint32_t seed = 12345u)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        s.left[i] = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        s.right[i] = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

inline void render (EffectUnit& unit, Stereo& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        unit.processSample (s.left[i], s.right[i]);
}

// Runs the chain in blocks, as the processor does.
inline void render (EffectsEngine& engine, const EffectsSettings& settings, Stereo& s, int blockSize = 512)
{
    for (size_t start = 0; start < s.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, s.size() - start);
        runEffectsChain (engine, settings, s.left.data() + start, s.right.data() + start, n);
    }
}

// Amplitude of the component at `frequency` over [from, to).
inline double amplitudeAt (const std::vector<float>& x, double frequency, double sampleRate, size_t from, size_t to)
{
    std::complex<double> acc = 0.0;
    for (size_t i = from; i < to; ++i)
        acc += (double) x[i] * std::polar (1.0, -2.0 * M_PI * frequency * (double) i / sampleRate);
    return 2.0 * std::abs (acc) / (double) (to - from);
}

inline double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        e += (double) x[i] * x[i];
    return e;
}

inline size_t firstAbove (const std::vector<float>& x, float threshold, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs (x[i]) > threshold) return i;
    return x.size();
}

inline size_t peakIndex (const std::vector<float>& x, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        if (std::fabs (x[i]) > std::fabs (x[best])) best = i;
    return best;
}

inline double toDb (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace kest::test
