#pragma once

// Peak envelope of the block's larger channel magnitude: a 0.1 ms attack and a
// 320 ms release, computed per sample in double precision.
class PeakFollower
{
public:
    void prepare (double newSampleRate) noexcept;

    // x is a magnitude (never negative).
    void update (double x) noexcept
    {
        const double coefficient = x > envelope ? attackCoefficient : releaseCoefficient;
        envelope = x + coefficient * (envelope - x);
    }

    void resetEnvelope() noexcept { envelope = 0.0; }

    // For a caller that runs update() itself, side by side with other recurrences.
    void setEnvelope (double e) noexcept { envelope = e; }

    // The envelope in dBFS, floored at -100; -100 for silence or a non-finite envelope.
    float levelDb() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getAttackCoefficient() const noexcept { return attackCoefficient; }
    double getReleaseCoefficient() const noexcept { return releaseCoefficient; }
    double getEnvelope() const noexcept { return envelope; }

private:
    double sampleRate = 44100.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double envelope = 0.0;
};

// Converts a linear amplitude to dBFS with the meters' floor: -100 for zero,
// negative, tiny or non-finite amplitudes. No upper limit.
float amplitudeToMeterDb (double amplitude) noexcept;
