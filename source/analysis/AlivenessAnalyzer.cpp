#include "AlivenessAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

struct CoherenceFloorRow
{
    int order;
    double sampleRate;
    double floor;
};

constexpr CoherenceFloorRow coherenceFloorTable[] = { { 11, 44100.0, 0.6241 },
                                                      { 11, 48000.0, 0.6206 },
                                                      { 11, 96000.0, 0.5878 } };

inline double clamp01 (double x) noexcept { return x < 0.0 ? 0.0 : std::min (1.0, x); }

inline double smoothstep (double x) noexcept { return (3.0 - 2.0 * x) * (x * x); }

inline std::size_t idx (int i) noexcept { return static_cast<std::size_t> (i); }
} // namespace

double AlivenessAnalyzer::coherenceFloorFor (int size, double rate) noexcept
{
    int log2Size = 0;
    for (int n = size; n > 1; n /= 2)
        ++log2Size;

    double bestScore = 0.0;
    double floor = coherenceFloorTable[0].floor;
    bool first = true;
    for (const auto& row : coherenceFloorTable)
    {
        const double score = 10.0 * std::abs (row.order - log2Size) + std::abs (row.sampleRate - rate) / 48000.0;
        if (first || score < bestScore)
        {
            bestScore = score;
            floor = row.floor;
            first = false;
        }
    }
    return floor;
}

double AlivenessAnalyzer::harmonicMatch (double frequency, double fundamental, double binWidthHz) noexcept
{
    const double ratio = frequency / fundamental;
    const double h = std::round (ratio);
    if (h < 1.0)
        return 0.0;
    const double sigma = std::max (0.5 * binWidthHz / fundamental, minHarmonicWidth);
    return std::exp (-((ratio - h) * (ratio - h)) / (2.0 * sigma * sigma));
}

void AlivenessAnalyzer::prepare (double newSampleRate, int newFftSize, int newHopSize, double framesIn32ms)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    fftSize = newFftSize;
    hopSize = newHopSize;
    numBins = fftSize / 2 + 1;
    decay = std::pow (0.5, 1.0 / std::max (framesIn32ms, 0.5));
    coherenceFloor = coherenceFloorFor (fftSize, sampleRate);

    const auto n = idx (std::max (numBins, 0));
    presenceAccum.assign (n, 0.0);
    phasorCos.assign (n, 0.0);
    phasorSin.assign (n, 0.0);
    previousPhase.assign (n, 0.0f);
    expectedAdvance.assign (n, 0.0f);
    instFrequency.assign (n, 0.0f);
    harmonicWeight.assign (n, 0.0f);
    aliveness.assign (n, 0.0f);
    noisiness.assign (n, 0.0f);
    medianScratch.assign (n, 0.0f);
    phaseDeviation.assign (n, 0.0);
    pitchSearch.prepare (sampleRate, fftSize);

    for (int j = 0; j < numBins; ++j)
    {
        // In this order: bins 2, 6, 10, ... advance by exactly half a turn, and the
        // rounding of the product decides which way round that is.
        const double g = (static_cast<double> (j) * twoPi * static_cast<double> (hopSize)) / static_cast<double> (fftSize);
        expectedAdvance[idx (j)] = static_cast<float> (g - std::round (g / twoPi) * twoPi);
    }

    presenceNorm = 0.0;
    coherenceNorm = 0.0;
    hasPreviousFrame = false;
    pitchHz = 0.0;
    threshold = 0.0;
}

double AlivenessAnalyzer::centre (int bin) const noexcept
{
    return (static_cast<double> (bin) * sampleRate) / static_cast<double> (fftSize);
}

void AlivenessAnalyzer::processFrame (const float* m, const float* phase) noexcept
{
    if (numBins <= 0)
        return;

    float peakValue = 0.0f;
    for (int j = 0; j < numBins; ++j)
        peakValue = std::max (peakValue, m[j]);
    const double peak = static_cast<double> (peakValue);

    std::copy (m, m + numBins, medianScratch.begin());
    const auto middle = medianScratch.begin() + numBins / 2;
    std::nth_element (medianScratch.begin(), middle, medianScratch.end());
    const double median = static_cast<double> (*middle);

    const double t = std::max (peakFloorRatio * peak, medianFactor * median);
    const double z = std::max (peakFloorRatio * peak, median) + 1e-12;
    threshold = t;

    pitchSearch.findPitches (m);
    const auto& pitches = pitchSearch.getPitches();
    pitchHz = pitches.empty() ? 0.0 : pitches.front();

    presenceNorm = decay * presenceNorm + 1.0;

    const double halfBin = 0.5 * sampleRate / static_cast<double> (fftSize);
    if (hasPreviousFrame)
    {
        coherenceNorm = decay * coherenceNorm + 1.0;
        const double hopRadians = static_cast<double> (hopSize) * twoPi;
        for (int j = 0; j < numBins; ++j)
        {
            const double d = static_cast<double> (phase[j]) - static_cast<double> (previousPhase[idx (j)])
                             - static_cast<double> (expectedAdvance[idx (j)]);
            const double dev = d - std::round (d / twoPi) * twoPi;
            phaseDeviation[idx (j)] = dev;
            const double c = centre (j);
            const double f = dev * sampleRate / hopRadians + c;
            instFrequency[idx (j)] = static_cast<float> (std::min (std::max (f, c - halfBin), c + halfBin));
        }
    }
    else
    {
        for (int j = 0; j < numBins; ++j)
            instFrequency[idx (j)] = static_cast<float> (centre (j));
    }

    harmonicWeight[0] = 0.0f;
    const double binWidth = sampleRate / static_cast<double> (fftSize);
    for (int j = 1; j < numBins; ++j)
    {
        float weight = 0.0f;
        const double fj = (hasPreviousFrame && static_cast<double> (m[j]) > t)
                              ? static_cast<double> (instFrequency[idx (j)])
                              : centre (j);
        for (const double p : pitches)
        {
            // Ties keep the earlier fundamental; only the weight matters.
            const double g = harmonicMatch (fj, p, binWidth);
            if (g > static_cast<double> (weight))
                weight = static_cast<float> (g);
        }
        harmonicWeight[idx (j)] = weight;
    }

    for (int j = 0; j < numBins; ++j)
    {
        const double mj = static_cast<double> (m[j]) + 1e-12;

        double u = 0.0;
        if (t > 0.0)
            u = smoothstep (clamp01 ((20.0 * std::log10 (mj / t) + 3.0) / 6.0));

        presenceAccum[idx (j)] = presenceAccum[idx (j)] * decay + u;
        const double presence = presenceAccum[idx (j)] / presenceNorm;

        const double level = clamp01 (20.0 * std::log10 (mj / z) / levelRangeDb);
        const double harm = static_cast<double> (harmonicWeight[idx (j)]);

        double noisy = 0.0;
        if (hasPreviousFrame)
        {
            const double dev = phaseDeviation[idx (j)];
            phasorCos[idx (j)] = std::cos (dev) + phasorCos[idx (j)] * decay;
            phasorSin[idx (j)] = std::sin (dev) + decay * phasorSin[idx (j)];
            const double r = std::hypot (phasorCos[idx (j)], phasorSin[idx (j)]) / coherenceNorm;
            noisy = clamp01 (1.0 - clamp01 ((r - coherenceFloor) / (1.0 - coherenceFloor)));
        }
        noisiness[idx (j)] = static_cast<float> (noisy);

        aliveness[idx (j)] = static_cast<float> (clamp01 (level * harm * presence * (1.0 - noisy)));
        previousPhase[idx (j)] = phase[j];
    }
    hasPreviousFrame = true;
}
