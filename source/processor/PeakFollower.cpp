/*
 * Derives the envelope's per-sample coefficients from the sample rate and converts amplitudes to
 * floored decibels.
 */
#include "PeakFollower.h"

#include <cmath>

namespace
{
double validSampleRate (double rate) noexcept
{
    return rate > 0.0 ? rate : 44100.0; // also catches NaN
}
} // namespace

float amplitudeToMeterDb (double amplitude) noexcept
{
    double d = -100.0;

    if (amplitude > 0.0)
    {
        d = 20.0 * std::log10 (amplitude);
        if (d < -100.0)
            d = -100.0;
    }

    // An infinite amplitude makes d infinite and lands on the floor, as NaN does by failing the
    // test above; 0.5 gives about -6.02.
    if (std::isfinite (d) && d > -100.0)
        return static_cast<float> (d);

    return -100.0f;
}

void PeakFollower::prepare (double newSampleRate) noexcept
{
    sampleRate = validSampleRate (newSampleRate);
    attackCoefficient = std::exp (-1.0 / (sampleRate * 0.0001));
    releaseCoefficient = std::exp (-1.0 / (sampleRate * 0.32));
    envelope = 0.0;
}

float PeakFollower::levelDb() const noexcept
{
    return amplitudeToMeterDb (envelope);
}
