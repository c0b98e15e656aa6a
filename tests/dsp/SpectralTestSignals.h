#pragma once

#include "SpectralEngine.h"

#include <cmath>
#include <functional>
#include <vector>

// Signals and a frame-by-frame driver shared by the spectral engine's tests.
namespace spectral_test
{
constexpr double pi = 3.14159265358979323846;

inline std::vector<float> makeSignal (int length, const std::function<double (double t)>& at, double rate = 48000.0)
{
    std::vector<float> x (static_cast<size_t> (length));
    for (int n = 0; n < length; ++n)
        x[static_cast<size_t> (n)] = static_cast<float> (at (n / rate));
    return x;
}

// Sum of 1/h partials, h = 1 .. harmonics, every phase starting at 0.
inline double harmonicTone (double f0, int harmonics, double t)
{
    double v = 0.0;
    for (int h = 1; h <= harmonics; ++h)
        v += std::sin (2.0 * pi * h * f0 * t) / h;
    return v;
}

// Pushes the first frame's samples, then one hop per call, and invokes onFrame after
// each analysed frame (1-based) until it returns false or the signal runs out.
inline int runFrames (SpectralEngine& engine, const std::vector<float>& x, const std::function<bool (int frame)>& onFrame)
{
    const int n = 1 << 11, hop = 512;
    engine.pushSamples (x.data(), n);
    int frame = 0;
    for (size_t pos = static_cast<size_t> (n);; pos += hop)
    {
        if (engine.analyse() && ! onFrame (++frame))
            return frame;
        if (pos + hop > x.size())
            return frame;
        engine.pushSamples (x.data() + pos, hop);
    }
}
} // namespace spectral_test
