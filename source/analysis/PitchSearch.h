#pragma once

#include <vector>

// Up to maxPitches fundamentals per frame from a magnitude spectrum: the first by a
// three-factor harmonic product refined by a parabola through its logarithm, the
// rest greedily, as the strongest five-harmonic sums of a residual spectrum from
// which the harmonics already found are cut out. Nothing survives between frames;
// nothing is allocated per frame.
//
// The list serves the harmonic matching. The pitch a user reads is taken
// from its first entry with corrections the product alone cannot make: an estimate
// with no partial of its own beside its second or third harmonic is a subharmonic of
// a lone partial, and a partial with no harmonics is placed by its own peak, so a
// lone partial is read where it is; and an estimate with a clear peak of its own an
// octave below has slipped up from a weak fundamental, which is read instead. Where
// the first entry is a subharmonic of a lone partial, the list carries the reading in
// its place (the later entries are found from the product's estimate as before), so
// the partial matches its own fundamental and a plain sine reads as alive.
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
    // The pitch to show for the latest findPitches, in Hz; 0 when the list is empty.
    double getReading() const noexcept { return reading; }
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

    // An estimate whose own partial lies this far below the stronger of its second and
    // third harmonics (or that has no peak of its own) is a subharmonic of a lone
    // partial. A lone sine leaves its half or third at least 50 dB down; a real
    // fundamental stays within 30 dB of its harmonics.
    static constexpr double lonePartialRatio = 0.01; // -40 dB
    // A peak half an estimate's frequency down, no more than this far below the
    // estimate's own partial and standing this far above the bins two either side
    // (a partial's peak stands 16 dB or more above them; noise and leakage rarely 7),
    // is the fundamental the product slipped up from. Tones whose product slips have
    // their fundamental 10 to 25 dB under its octave.
    static constexpr double octaveBelowRatio = 0.0562;   // -25 dB
    static constexpr double octaveBelowProminence = 4.0; // 12 dB

private:
    // The best candidate bin of the harmonic product (0 when none) and its product.
    int bestProductBin (const float* magnitudes, double& product) const noexcept;
    // The estimate together with the bin the product peaked at.
    double estimateFundamental (const float* magnitudes, int& productBin) const noexcept;
    // The strongest local maximum within one bin of bin, other than bin except; 0 when none.
    int peakNear (const float* magnitudes, int bin, int except) const noexcept;
    // The frequency of bin moved towards the vertex of a parabola through the logarithms
    // of three values around it (by at most half a bin).
    double parabolaPeak (int bin, double below, double centre, double above) const noexcept;
    // The frequency of a spectral peak, refined by a parabola through the log magnitudes.
    double peakFrequency (const float* magnitudes, int bin) const noexcept;
    // The entries after the first, greedily from the residual of the product's estimate f0.
    void findFurtherPitches (const float* magnitudes, double f0) noexcept;
    // The corrected pitch; lonePartial tells whether the estimate was a subharmonic of a lone partial.
    double readingFor (const float* magnitudes, int productBin, double estimate, bool& lonePartial) const noexcept;

    static constexpr int hpsHarmonics = 3;
    static constexpr int sumHarmonics = 5;
    static constexpr int removedHarmonics = 24;

    double sampleRate = 48000.0;
    int fftSize = 0;
    int numBins = 0;
    int maxPitches = 1;
    double reading = 0.0;
    std::vector<double> pitches;
    std::vector<float> residual;
};
