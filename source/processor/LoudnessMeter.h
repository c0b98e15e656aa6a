#pragma once

#include "SvfFilter.h"

// K-weighted momentary (0.4 s) and short-term (3 s) loudness of up to two channels.
// BS.1770 measurement chain with exponential averages and no gating: a live meter,
// not an EBU-mode one.
class LoudnessMeter
{
public:
    void prepare (double sampleRate, int channels) noexcept;

    // Reads the first min (numChannels, channelCount) channels; caller guarantees
    // finite samples, at least one channel and one sample.
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Clears the filter memories and both averages; the design stays.
    void resetState() noexcept;

    // Readings in LUFS, floored at -100.
    float momentaryLufs() const noexcept;
    float shortTermLufs() const noexcept;

    // Power to LUFS with the 1e-12 term and the -100 floor.
    static float meanSquareToLufs (double meanSquare) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getChannelCount() const noexcept { return channelCount; }
    double getMomentaryCoefficient() const noexcept { return momentaryCoefficient; }
    double getShortTermCoefficient() const noexcept { return shortTermCoefficient; }
    double getMomentaryMeanSquare() const noexcept { return momentaryMeanSquare; }
    double getShortTermMeanSquare() const noexcept { return shortTermMeanSquare; }
    const SvfFilter& getShelf (int slot) const noexcept { return shelf[slot]; }
    const SvfFilter& getHighPass (int slot) const noexcept { return highPass[slot]; }

private:
    void processMono (const float* samples, int numSamples) noexcept;
    void processStereo (const float* left, const float* right, int numSamples) noexcept;

    double sampleRate = 48000.0;
    int channelCount = 2;
    double momentaryCoefficient = 0.0;
    double shortTermCoefficient = 0.0;
    double momentaryMeanSquare = 0.0;
    double shortTermMeanSquare = 0.0;
    SvfFilter shelf[2];
    SvfFilter highPass[2];
};
