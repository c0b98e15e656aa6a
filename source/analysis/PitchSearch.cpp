#include "PitchSearch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

void PitchSearch::prepare (double newSampleRate, int newFftSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    fftSize = newFftSize;
    numBins = fftSize / 2 + 1;
    residual.assign (static_cast<std::size_t> (std::max (numBins, 0)), 0.0f);
    pitches.clear();
    pitches.reserve (static_cast<std::size_t> (std::max (8, maxPitches)));
}

void PitchSearch::setMaxPitches (int newMaxPitches)
{
    maxPitches = newMaxPitches;
    pitches.reserve (static_cast<std::size_t> (std::max (8, maxPitches)));
}

double PitchSearch::harmonicProduct (const float* m, int bin) const noexcept
{
    const int last = numBins - 1;
    double product = static_cast<double> (m[std::min (bin, last)]);
    for (int h = 2; h <= hpsHarmonics; ++h)
        product *= static_cast<double> (m[std::min (h * bin, last)]);
    return product;
}

double PitchSearch::harmonicSum (int bin) const noexcept
{
    double sum = 0.0;
    for (int h = 1; h <= sumHarmonics && h * bin < numBins; ++h)
        sum += static_cast<double> (residual[static_cast<std::size_t> (h * bin)]);
    return sum;
}

double PitchSearch::estimateFundamental (const float* m) const noexcept
{
    const int top = (numBins - 1) / hpsHarmonics;
    if (top < 3)
        return 0.0;

    double best = 0.0;
    int b = 0;
    for (int i = 2; i < top; ++i)
    {
        const double p = harmonicProduct (m, i);
        if (p > best)
        {
            best = p;
            b = i;
        }
    }
    if (b < 2 || ! (best > 0.0))
        return 0.0;

    const double below = std::log (harmonicProduct (m, b - 1) + 1e-12);
    const double above = std::log (harmonicProduct (m, b + 1) + 1e-12);
    const double centre = std::log (best + 1e-12);
    const double den = below - 2.0 * centre + above;
    double offset = 0.0;
    if (std::abs (den) > 1e-12)
        offset = std::clamp (0.5 * (below - above) / den, -0.5, 0.5);

    return (static_cast<double> (b) + offset) * sampleRate / static_cast<double> (fftSize);
}

int PitchSearch::bestHarmonicSumBin() const noexcept
{
    const int top = (numBins - 1) / 2;
    if (top <= 2)
        return 0;

    double best = 0.0;
    int found = 0;
    for (int j = 2; j < top; ++j)
    {
        const double s = harmonicSum (j);
        if (s > best)
        {
            best = s;
            found = j;
        }
    }
    return found;
}

void PitchSearch::removeHarmonics (double frequency) noexcept
{
    const double binsPerHz = static_cast<double> (fftSize) / sampleRate;
    for (int h = 1; h <= removedHarmonics; ++h)
    {
        const long idx = std::lround ((static_cast<double> (h) * frequency) * binsPerHz);
        if (idx >= numBins)
            break;
        const long from = std::max (idx - 2, 0L);
        const long to = std::min (idx + 2, static_cast<long> (numBins) - 1);
        for (long k = from; k <= to; ++k)
            residual[static_cast<std::size_t> (k)] = 0.0f;
    }
}

void PitchSearch::findPitches (const float* m) noexcept
{
    pitches.clear();

    const double f0 = estimateFundamental (m);
    if (! (f0 > 0.0))
        return;
    pitches.push_back (f0);
    if (maxPitches < 2)
        return;

    const double binsPerHz = static_cast<double> (fftSize) / sampleRate;
    std::copy (m, m + numBins, residual.begin());

    const int d = static_cast<int> (std::max (2L, std::lround (binsPerHz * f0)));
    const double reference = harmonicSum (d);
    removeHarmonics (f0);

    while (static_cast<int> (pitches.size()) < maxPitches)
    {
        const int g = bestHarmonicSumBin();
        if (g < 2)
            break;
        if (harmonicSum (g) < 0.2 * reference)
            break;
        const double f = static_cast<double> (g) * sampleRate / static_cast<double> (fftSize);
        pitches.push_back (f);
        removeHarmonics (f);
    }
}
