/*
 * Derives the averaging coefficient from the sample rate and takes the root before the shared
 * decibel conversion, which expects an amplitude.
 */
#include "RmsFollower.h"

#include "PeakFollower.h"

#include <cmath>

void RmsFollower::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0; // also catches NaN
    smoothingCoefficient = std::exp (-1.0 / (sampleRate * 0.3));
    meanSquare = 0.0;
}

float RmsFollower::levelDb() const noexcept
{
    return amplitudeToMeterDb (std::sqrt (meanSquare));
}
