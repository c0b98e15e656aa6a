/*
 * Turns one magnitude spectrum into a short list of fundamentals and a separate displayed pitch.
 * findPitches takes the harmonic-product estimate, corrects it against peaks of the untouched
 * input, and then, if more entries are wanted, works on a residual copy from which each accepted
 * pitch is cut before the next search. prepare has to run first, because it sets the bin count and
 * sizes the residual that the searches index.
 */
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
    // The floor of 8 leaves room for the first entry, which findPitches appends even when
    // maxPitches is 0. Reserving can allocate, so it is done here and not per frame.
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

int PitchSearch::bestProductBin (const float* m, double& best) const noexcept
{
    best = 0.0;
    // Keeps the third harmonic of a candidate and of its upper neighbour in range: 2049 bins give
    // 682, so candidates end at 681 and 3 * 682 = 2046 is still a valid bin.
    const int top = (numBins - 1) / hpsHarmonics;
    if (top < 3)
        return 0;

    int b = 0;
    for (int i = 2; i < top; ++i)
    {
        const double p = harmonicProduct (m, i);
        // The strict comparison keeps the lowest of equal bins and leaves b at 0 for a silent
        // frame.
        if (p > best)
        {
            best = p;
            b = i;
        }
    }
    return b >= 2 && best > 0.0 ? b : 0;
}

double PitchSearch::estimateFundamental (const float* m) const noexcept
{
    int b = 0;
    return estimateFundamental (m, b);
}

double PitchSearch::estimateFundamental (const float* m, int& b) const noexcept
{
    double best = 0.0;
    b = bestProductBin (m, best);
    if (b == 0)
        return 0.0;

    return parabolaPeak (b, harmonicProduct (m, b - 1), best, harmonicProduct (m, b + 1));
}

double PitchSearch::parabolaPeak (int bin, double below, double centre, double above) const noexcept
{
    // The small offset keeps the logarithm finite when a bin is zero.
    const double lBelow = std::log (below + 1e-12);
    const double lAbove = std::log (above + 1e-12);
    const double lCentre = std::log (centre + 1e-12);
    const double den = lBelow - 2.0 * lCentre + lAbove;
    double offset = 0.0;
    // Three equal values make the denominator zero, and the bin centre is kept. Logarithms of 0, 2
    // and 1 give 0.5 * (0 - 1) / -3, about 0.17 bins upwards.
    if (std::abs (den) > 1e-12)
        offset = std::clamp (0.5 * (lBelow - lAbove) / den, -0.5, 0.5);

    return (static_cast<double> (bin) + offset) * sampleRate / static_cast<double> (fftSize);
}

int PitchSearch::peakNear (const float* m, int bin, int except) const noexcept
{
    // Local maxima only: the skirt of a partial a bin or two away is not a partial.
    int found = 0;
    // The limits keep both neighbours readable. Since k starts at 1, an except of 0 excludes
    // nothing and a result of 0 can mean no peak.
    for (int k = std::max (bin - 1, 1); k <= std::min (bin + 1, numBins - 2); ++k)
        if (k != except && m[k] >= m[k - 1] && m[k] >= m[k + 1] && m[k] > 0.0f && (found == 0 || m[k] > m[found]))
            found = k;
    return found;
}

double PitchSearch::peakFrequency (const float* m, int bin) const noexcept
{
    return parabolaPeak (bin, static_cast<double> (m[bin - 1]), static_cast<double> (m[bin]), static_cast<double> (m[bin + 1]));
}

double PitchSearch::readingFor (const float* m, int b, double estimate, bool& lonePartial) const noexcept
{
    lonePartial = false;
    const auto level = [m] (int k) { return k > 0 ? static_cast<double> (m[k]) : 0.0; };

    // The estimate's own partial and the strongest of its second and third harmonics,
    // which may lie above the candidate range.
    int partial = peakNear (m, b, 0);
    int harmonic = 0;
    for (int h = 2; h <= hpsHarmonics; ++h)
    {
        // Excluding the partial matters at low bins: for b = 2 the searches cover bins 1 to 3 and
        // 3 to 5, so bin 3 could otherwise serve as both.
        const int k = peakNear (m, h * b, partial);
        if (level (k) > level (harmonic))
            harmonic = k;
    }

    double result = estimate;
    // A missing partial has level 0, so it takes this branch whenever a harmonic peak exists.
    if (harmonic > 0 && level (partial) < lonePartialRatio * level (harmonic))
    {
        // A subharmonic of a lone partial: the partial is the pitch.
        partial = harmonic;
        result = peakFrequency (m, partial);
        lonePartial = true;
    }
    else if (partial > 0 && level (harmonic) < lonePartialRatio * level (partial))
    {
        // A partial without harmonics: its own peak places it better than the product.
        result = peakFrequency (m, partial);
    }
    // Without a partial the level ratio below would compare against 0 and accept weak peaks.
    if (partial == 0)
        return result;

    // An octave slip: a clear peak of its own half the frequency down.
    const long half = std::lround (0.5 * result * static_cast<double> (fftSize) / sampleRate);
    if (half >= 2)
    {
        const int k = peakNear (m, static_cast<int> (half), 0);
        const int last = numBins - 1;
        const double around = std::max (level (std::max (k - 2, 1)), level (std::min (k + 2, last)));
        // With the partial at 1.0, a peak of 0.1 passes the ratio, and passes the prominence test
        // only if both bins around it are below 0.025.
        if (k > 0 && level (k) >= octaveBelowRatio * level (partial) && level (k) > octaveBelowProminence * around)
            result = peakFrequency (m, k);
    }
    return result;
}

int PitchSearch::bestHarmonicSumBin() const noexcept
{
    const int top = (numBins - 1) / 2;
    if (top <= 2)
        return 0;

    double best = 0.0;
    int found = 0;
    const float* const r = residual.data();
    for (int j = 2; j < top; ++j)
    {
        // All five terms in range: the same sum, in the same order, without the checks.
        const double s = sumHarmonics * j < numBins
                             ? 0.0 + static_cast<double> (r[j]) + static_cast<double> (r[2 * j]) + static_cast<double> (r[3 * j])
                                   + static_cast<double> (r[4 * j]) + static_cast<double> (r[5 * j])
                             : harmonicSum (j);
        // A residual with nothing left never beats 0, so the result is 0 and the caller's loop
        // ends.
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
        // Each harmonic is rounded from the exact frequency, so the error does not grow with h: a
        // fundamental at bin 100.4 has its tenth harmonic cut around 1004, not 1000.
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
    reading = 0.0;

    int productBin = 0;
    const double f0 = estimateFundamental (m, productBin);
    // Written as a negation so that a NaN estimate is rejected too.
    if (! (f0 > 0.0))
        return;
    pitches.push_back (f0);
    bool lonePartial = false;
    reading = readingFor (m, productBin, f0, lonePartial);
    if (maxPitches >= 2)
        findFurtherPitches (m, f0);
    // Replaced last, because the further search works from f0. An octave correction alone changes
    // the reading but not the list.
    if (lonePartial)
        pitches.front() = reading;
}

void PitchSearch::findFurtherPitches (const float* m, double f0) noexcept
{
    const double binsPerHz = static_cast<double> (fftSize) / sampleRate;
    std::copy (m, m + numBins, residual.begin());

    const int d = static_cast<int> (std::max (2L, std::lround (binsPerHz * f0)));
    // Measured before the harmonics are removed, since afterwards these bins are zero.
    const double reference = harmonicSum (d);
    removeHarmonics (f0);

    while (static_cast<int> (pitches.size()) < maxPitches)
    {
        const int g = bestHarmonicSumBin();
        if (g < 2)
            break;
        // Later notes need a fifth of the first one's sum: against a reference of 10, a best sum
        // of 1.9 ends the search.
        if (harmonicSum (g) < 0.2 * reference)
            break;
        const double f = static_cast<double> (g) * sampleRate / static_cast<double> (fftSize);
        pitches.push_back (f);
        // Clears bin g and its multiples, so the same bin cannot win again.
        removeHarmonics (f);
    }
}
