#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// The benchmarks' live signal: eight harmonics of 196 Hz falling as 1/k, over quiet
// noise that differs between the two channels.
inline void fillHarmonicTone (juce::AudioBuffer<float>& buffer, int numSamples, long long position, double sampleRate,
                              juce::Random& random)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = static_cast<double> (position + i) / sampleRate;
        double x = 0.0;
        for (int k = 1; k <= 8; ++k)
            x += std::sin (juce::MathConstants<double>::twoPi * 196.0 * k * t) * 0.25 / k;
        const float noise = (random.nextFloat() * 2.0f - 1.0f) * 0.003f;
        buffer.setSample (0, i, static_cast<float> (x) + noise);
        buffer.setSample (1, i, static_cast<float> (x) - noise);
    }
}
