#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// The benchmarks' live signal: a 196 Hz tone with eight 1/k partials over quiet noise
// (of opposite sign on the two channels), written into a two-channel block that starts
// at sample position.
inline void fillDemoBlock (juce::AudioBuffer<float>& buffer, long long position, double rate, juce::Random& random)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = static_cast<double> (position + i) / rate;
        double x = 0.0;
        for (int k = 1; k <= 8; ++k)
            x += std::sin (juce::MathConstants<double>::twoPi * 196.0 * k * t) * 0.25 / k;
        const float noise = (random.nextFloat() * 2.0f - 1.0f) * 0.003f;
        buffer.setSample (0, i, static_cast<float> (x) + noise);
        buffer.setSample (1, i, static_cast<float> (x) - noise);
    }
}
