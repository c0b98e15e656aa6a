#include "LoudnessMeter.h"

#include <cmath>

namespace
{
    constexpr double shelfFrequency = 1500.0;
    constexpr double shelfDamping = 1.4144271570014144; // 1 / 0.707
    constexpr double highPassFrequency = 38.0;
    constexpr double highPassDamping = 2.0;             // Q 0.5: two coincident poles
}

void LoudnessMeter::prepare (double newSampleRate, int channels) noexcept
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 48000.0; // also catches NaN
    sampleRate = rate;
    channelCount = channels < 1 ? 1 : (channels > 2 ? 2 : channels);

    const double a = std::pow (10.0, 0.1); // +4 dB shelf: a * a

    for (int slot = 0; slot < 2; ++slot)
    {
        shelf[slot].designHighShelf (rate, shelfFrequency, shelfDamping, a);
        highPass[slot].designHighPass (rate, highPassFrequency, highPassDamping);
    }

    momentaryCoefficient = 1.0 - std::exp (-1.0 / (rate * 0.4));
    shortTermCoefficient = 1.0 - std::exp (-1.0 / (rate * 3.0));
    momentaryMeanSquare = 0.0;
    shortTermMeanSquare = 0.0;
}

template <int count>
void LoudnessMeter::processChannels (const float* const* channels, int numSamples) noexcept
{
    // Work on local copies so the memories stay in registers across the loop.
    SvfFilter s[count], h[count];
    const float* in[count];
    for (int c = 0; c < count; ++c)
    {
        s[c] = shelf[c];
        h[c] = highPass[c];
        in[c] = channels[c];
    }

    double momentary = momentaryMeanSquare, shortTerm = shortTermMeanSquare;
    const double mc = momentaryCoefficient, sc = shortTermCoefficient;

    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0.0;
        for (int c = 0; c < count; ++c)
        {
            const float y1 = static_cast<float> (s[c].tick (static_cast<double> (in[c][i])));
            const float y2 = static_cast<float> (h[c].tick (static_cast<double> (y1)));
            sum = sum + static_cast<double> (y2) * static_cast<double> (y2);
        }
        momentary = (sum - momentary) * mc + momentary;
        shortTerm = (sum - shortTerm) * sc + shortTerm;
    }

    for (int c = 0; c < count; ++c)
    {
        shelf[c] = s[c];
        highPass[c] = h[c];
    }
    momentaryMeanSquare = momentary;
    shortTermMeanSquare = shortTerm;
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int count = numChannels < channelCount ? numChannels : channelCount;
    if (count >= 2)
        processChannels<2> (channels, numSamples);
    else if (count == 1)
        processChannels<1> (channels, numSamples);
}

void LoudnessMeter::resetState() noexcept
{
    for (int slot = 0; slot < 2; ++slot)
    {
        shelf[slot].resetState();
        highPass[slot].resetState();
    }
    momentaryMeanSquare = 0.0;
    shortTermMeanSquare = 0.0;
}

float LoudnessMeter::meanSquareToLufs (double meanSquare) noexcept
{
    const double lufs = 10.0 * std::log10 (meanSquare + 1e-12) - 0.691;
    return (std::isfinite (lufs) && lufs > -100.0) ? static_cast<float> (lufs) : -100.0f;
}

float LoudnessMeter::momentaryLufs() const noexcept { return meanSquareToLufs (momentaryMeanSquare); }
float LoudnessMeter::shortTermLufs() const noexcept { return meanSquareToLufs (shortTermMeanSquare); }
