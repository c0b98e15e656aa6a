#pragma once

#include "SvfFilter.h"

// K-weighted momentary (0.4 s) and short-term (3 s) loudness of up to two channels.
// Placeholder interface until the meter itself lands.
class LoudnessMeter
{
public:
    void prepare (double sampleRate, int channels) noexcept;
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;
    void resetState() noexcept;

    // Readings in LUFS, floored at -100.
    float momentaryLufs() const noexcept;
    float shortTermLufs() const noexcept;
};
