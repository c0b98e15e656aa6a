#pragma once

// Mean square of the mono fold with a 300 ms one-pole average, in double precision.
class RmsFollower
{
public:
    void prepare (double newSampleRate) noexcept;

    void update (float mono) noexcept
    {
        const double s = static_cast<double> (mono) * static_cast<double> (mono);
        meanSquare = s + (meanSquare - s) * smoothingCoefficient;
    }

    void resetMeanSquare() noexcept { meanSquare = 0.0; }

    // For a caller that runs update() itself, side by side with other recurrences.
    void setMeanSquare (double m) noexcept { meanSquare = m; }

    // RMS in dBFS, floored at -100.
    float levelDb() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getSmoothingCoefficient() const noexcept { return smoothingCoefficient; }
    double getMeanSquare() const noexcept { return meanSquare; }

private:
    double sampleRate = 44100.0;
    double smoothingCoefficient = 0.0;
    double meanSquare = 0.0;
};
