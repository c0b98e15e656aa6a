#pragma once

#include <vector>

// Up to maxPitches fundamentals per frame from a magnitude spectrum: the first by a
// three-factor harmonic product refined by a parabola through its logarithm, the
// rest greedily, as the strongest five-harmonic sums of a residual spectrum from
// which the harmonics already found are cut out. Nothing survives between frames;
// nothing is allocated per frame.
class PitchSearch
{
public:
    void prepare (double sampleRate, int fftSize);
    // Reserves room so that findPitches never grows the list (at least 8 entries).
    void setMaxPitches (int newMaxPitches);

    // Rebuilds the list from numBins magnitudes.
    void findPitches (const float* magnitudes) noexcept;

    // The harmonic-product estimate in Hz, 0 when there is none.
    double estimateFundamental (const float* magnitudes) const noexcept;
    // The first bin with the largest positive five-harmonic sum of the residual, 0 when none.
    int bestHarmonicSumBin() const noexcept;
    // Zeroes two bins either side of each of the first 24 harmonics of frequency in the residual.
    void removeHarmonics (double frequency) noexcept;

    double harmonicProduct (const float* magnitudes, int bin) const noexcept;
    double harmonicSum (int bin) const noexcept;

    const std::vector<double>& getPitches() const noexcept { return pitches; }
    std::vector<float>& getResidual() noexcept { return residual; }
    int getMaxPitches() const noexcept { return maxPitches; }
    int getNumBins() const noexcept { return numBins; }

private:
    static constexpr int hpsHarmonics = 3;
    static constexpr int sumHarmonics = 5;
    static constexpr int removedHarmonics = 24;

    double sampleRate = 48000.0;
    int fftSize = 0;
    int numBins = 0;
    int maxPitches = 1;
    std::vector<double> pitches;
    std::vector<float> residual;
};
