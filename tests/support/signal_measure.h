#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Measurements of rendered audio that tests share: what a listener would notice (pitch, level, silence).
namespace kest::test
{
// Fundamental frequency from the spacing of upward zero crossings (linearly interpolated) over [from, to);
// good to a fraction of a cent for a steady tone with one crossing per period. 0 when there are too few.
inline double zeroCrossingFrequency (const float* x, std::size_t from, std::size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    }
    return count > 0 ? sampleRate * count / (last - first) : 0.0;
}

inline double zeroCrossingFrequency (const std::vector<float>& x, std::size_t from, std::size_t to, double sampleRate)
{
    return zeroCrossingFrequency (x.data(), from, to < x.size() ? to : x.size(), sampleRate);
}

inline double centsBetween (double frequency, double reference) { return 1200.0 * std::log2 (frequency / reference); }

inline double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    to = to < x.size() ? to : x.size();
    for (std::size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

inline float peakAbs (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float p = 0.0f;
    to = to < x.size() ? to : x.size();
    for (std::size_t i = from; i < to; ++i)
        p = std::fabs (x[i]) > p ? std::fabs (x[i]) : p;
    return p;
}

// Amplitude of the component at frequency hz over [from, to), Hann-windowed (a sine of amplitude a reads about
// a when hz is its frequency and the window holds many periods). Neighbouring tones further away than a few
// bins (sampleRate / (to - from)) leak little into it.
inline double toneAmplitude (const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double sampleRate)
{
    to = to < x.size() ? to : x.size();
    if (to <= from + 1)
        return 0.0;
    const double n = (double) (to - from);
    const double twoPi = 6.283185307179586;
    const double w = twoPi * hz / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double k = (double) (i - from);
        const double window = 0.5 - 0.5 * std::cos (twoPi * k / (n - 1.0));
        re += window * x[i] * std::cos (w * k);
        im -= window * x[i] * std::sin (w * k);
        windowSum += window;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline bool allFinite (const std::vector<float>& x)
{
    for (float v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}
} // namespace kest::test
