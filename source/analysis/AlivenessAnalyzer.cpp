#include "AlivenessAnalyzer.h"

#include "SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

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

// std::round (halves away from zero, sign of zero kept) without the library call, for
// finite values well inside the range of a 64-bit integer.
inline double roundHalfAway (double x) noexcept
{
    double r = static_cast<double> (static_cast<long long> (x));
    const double fraction = x - r; // exact
    if (fraction >= 0.5)
        r += 1.0;
    else if (fraction <= -0.5)
        r -= 1.0;
    return std::copysign (r, x);
}

// roundHalfAway (d / twoPi) without the division where it is decided: the deviations
// lie within three half turns, and the margins of 1e-12 are far above the rounding of
// the quotient. Near a half turn (and beyond 1.5 turns) the quotient is rounded itself.
constexpr double halfTurnBelow = 0.5 * twoPi * (1.0 - 1e-12);
constexpr double halfTurnAbove = 0.5 * twoPi * (1.0 + 1e-12);
constexpr double threeHalfTurnsBelow = 1.5 * twoPi * (1.0 - 1e-12);

inline double turnsIn (double d) noexcept
{
    return roundHalfAway (d / twoPi);
}

// The common cases of turnsIn without a division or a branch (so the loop over the bins
// vectorises): 0 or 1 turn, signed like d. Sets nearEdge when d lies too close to a
// half turn, or beyond 1.5 turns, to decide; then turnsIn itself must be used.
inline double turnsInFast (double d, bool& nearEdge) noexcept
{
    const double a = std::abs (d);
    const bool none = a < halfTurnBelow;
    const bool one = (a > halfTurnAbove) & (a < threeHalfTurnsBelow);
    nearEdge = ! (none | one);
    return std::copysign (one ? 1.0 : 0.0, d);
}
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

double AlivenessAnalyzer::harmonicWidthTerm (double fundamental, double binWidthHz) noexcept
{
    const double sigma = std::max (0.5 * binWidthHz / fundamental, minHarmonicWidth);
    return 2.0 * sigma * sigma;
}

double AlivenessAnalyzer::harmonicMatchWithWidth (double frequency, double fundamental, double widthTerm) noexcept
{
    const double ratio = frequency / fundamental;
    const double h = roundHalfAway (ratio);
    if (h < 1.0)
        return 0.0;
    return std::exp (-((ratio - h) * (ratio - h)) / widthTerm);
}

double AlivenessAnalyzer::harmonicMatch (double frequency, double fundamental, double binWidthHz) noexcept
{
    return harmonicMatchWithWidth (frequency, fundamental, harmonicWidthTerm (fundamental, binWidthHz));
}

double AlivenessAnalyzer::noisinessOf (int bin) const noexcept
{
    if (! (coherenceNorm > 0.0) || bin < 0 || bin >= numBins)
        return 0.0;
    const double r = std::hypot (phasorCos[idx (bin)], phasorSin[idx (bin)]) / coherenceNorm;
    return clamp01 (1.0 - clamp01 ((r - coherenceFloor) / (1.0 - coherenceFloor)));
}

void AlivenessAnalyzer::setMaxPitches (int newMaxPitches)
{
    pitchSearch.setMaxPitches (newMaxPitches);
    twoSigmaSquared.assign (static_cast<std::size_t> (std::max (8, newMaxPitches)), 0.0);
    matchExponent.assign (twoSigmaSquared.size(), 0.0);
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
    medianScratch.assign (n, 0.0f);
    deviation.assign (n, 0.0);
    levelRatio.assign (n, 0.0);
    binList.assign (n, 0);
    centreHz.assign (n, 0.0);
    for (int j = 0; j < numBins; ++j)
        centreHz[idx (j)] = centre (j);
    pitchSearch.prepare (sampleRate, fftSize);
    twoSigmaSquared.assign (static_cast<std::size_t> (std::max (8, pitchSearch.getMaxPitches())), 0.0);
    matchExponent.assign (twoSigmaSquared.size(), 0.0);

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
    simdLevel = simd::choose (simdCeiling);
    pitchHz = 0.0;
    threshold = 0.0;
}

double AlivenessAnalyzer::centre (int bin) const noexcept
{
    return (static_cast<double> (bin) * sampleRate) / static_cast<double> (fftSize);
}

float AlivenessAnalyzer::medianOf (const float* m) noexcept
{
    // Non-negative floats sort like their bit patterns, so a histogram of the top bits
    // (exponent and three mantissa bits) finds the bucket that holds the middle rank,
    // and only that bucket is partially sorted. Any other value (a NaN) takes the
    // plain selection over every bin.
    const int middle = numBins / 2;
    std::fill (medianBuckets.begin(), medianBuckets.end(), 0);
    bool plain = false;
    for (int j = 0; j < numBins; ++j)
    {
        std::uint32_t bits;
        std::memcpy (&bits, m + j, sizeof (bits));
        plain = plain || bits > infinityBits;
        ++medianBuckets[bits > infinityBits ? 0 : bits >> medianBucketShift];
    }

    if (! plain)
    {
        int below = 0;
        std::uint32_t bucket = 0;
        while (below + medianBuckets[bucket] <= middle)
            below += medianBuckets[bucket++];

        int count = 0;
        for (int j = 0; j < numBins; ++j)
        {
            std::uint32_t bits;
            std::memcpy (&bits, m + j, sizeof (bits));
            if ((bits >> medianBucketShift) == bucket)
                medianScratch[idx (count++)] = m[j];
        }
        const auto nth = medianScratch.begin() + (middle - below);
        std::nth_element (medianScratch.begin(), nth, medianScratch.begin() + count);
        return *nth;
    }

    std::copy (m, m + numBins, medianScratch.begin());
    const auto nth = medianScratch.begin() + middle;
    std::nth_element (medianScratch.begin(), nth, medianScratch.end());
    return *nth;
}

void AlivenessAnalyzer::processFrame (const float* m, const float* phase) noexcept
{
    if (numBins <= 0)
        return;

    float peakValue = 0.0f;
    for (int j = 0; j < numBins; ++j)
        peakValue = std::max (peakValue, m[j]);
    const double peak = static_cast<double> (peakValue);
    const double median = static_cast<double> (medianOf (m));

    // T = max (0.001 peak, 6 median), the presence threshold; Z = max (0.001 peak, median) + 1e-12, the level reference.
    const double t = std::max (peakFloorRatio * peak, medianFactor * median);
    const double z = std::max (peakFloorRatio * peak, median) + 1e-12;
    threshold = t;

    pitchSearch.findPitches (m);
    const auto& pitches = pitchSearch.getPitches();
    pitchHz = pitchSearch.getReading();

    presenceNorm = decay * presenceNorm + 1.0;
    if (hasPreviousFrame)
        coherenceNorm = decay * coherenceNorm + 1.0;

    // Each fundamental's match width, once per frame rather than once per bin.
    const double binWidth = sampleRate / static_cast<double> (fftSize);
    for (std::size_t i = 0; i < pitches.size(); ++i)
        twoSigmaSquared[i] = harmonicWidthTerm (pitches[i], binWidth);

    // The phase deviations and the phase sums first, in passes of their own: every bin
    // needs them, and the library's sine and cosine run best in a tight loop.
    if (hasPreviousFrame)
    {
        phaseDeviations (phase);
        accumulatePhasors();
    }

    // Then the other factors. Those that cannot change the result are skipped with
    // margins that keep every value exact: a logarithm whose clamp is already decided,
    // the harmonic match of a bin with no level, the phase stability of a bin whose
    // other factors already make it dead.
    const int numLevelled = presenceAndLevels (m, t, z);
    matchHarmonics (m, t, numLevelled);
    combine (m, z, numLevelled);

    std::copy (phase, phase + numBins, previousPhase.begin());
    hasPreviousFrame = true;
}

void AlivenessAnalyzer::phaseDeviations (const float* phase) noexcept
{
    // dev = d - round (d / 2 pi) 2 pi, with d = phase - previous phase - expected advance.
    const bool nearEdge = simdLevel >= SimdLevel::sse2 ? phaseDeviationsSse2 (phase) : phaseDeviationsPlain (phase, 0);
    if (nearEdge)
    {
        const float* const previous = previousPhase.data();
        const float* const advance = expectedAdvance.data();
        for (int j = 0; j < numBins; ++j)
        {
            const double d = static_cast<double> (phase[j]) - static_cast<double> (previous[j]) - static_cast<double> (advance[j]);
            deviation[idx (j)] = d - turnsIn (d) * twoPi;
        }
    }
}

bool AlivenessAnalyzer::phaseDeviationsPlain (const float* phase, int from) noexcept
{
    // The common turn counts without a division; true when a bin needs the exact one.
    const float* const previous = previousPhase.data();
    const float* const advance = expectedAdvance.data();
    double* const dev = deviation.data();
    bool anyNearEdge = false;
    for (int j = from; j < numBins; ++j)
    {
        const double d = static_cast<double> (phase[j]) - static_cast<double> (previous[j]) - static_cast<double> (advance[j]);
        bool nearEdge;
        dev[j] = d - turnsInFast (d, nearEdge) * twoPi;
        anyNearEdge |= nearEdge;
    }
    return anyNearEdge;
}

bool AlivenessAnalyzer::phaseDeviationsSse2 (const float* phase) noexcept
{
#if VESPERLY_SIMD_SSE2
    // phaseDeviationsPlain two bins per register, with its operations in its order.
    const float* const previous = previousPhase.data();
    const float* const advance = expectedAdvance.data();
    double* const dev = deviation.data();
    bool anyNearEdge = false;
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d one = _mm_set1_pd (1.0);
    int j = 0;
    for (; j + 2 <= numBins; j += 2)
    {
        const auto loadTwo = [] (const float* p)
        { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)))); };
        const __m128d d = _mm_sub_pd (_mm_sub_pd (loadTwo (phase + j), loadTwo (previous + j)), loadTwo (advance + j));
        const __m128d a = _mm_andnot_pd (signBit, d);
        const __m128d none = _mm_cmplt_pd (a, _mm_set1_pd (halfTurnBelow));
        const __m128d oneTurn = _mm_and_pd (_mm_cmpgt_pd (a, _mm_set1_pd (halfTurnAbove)),
                                            _mm_cmplt_pd (a, _mm_set1_pd (threeHalfTurnsBelow)));
        anyNearEdge |= _mm_movemask_pd (_mm_or_pd (none, oneTurn)) != 3;
        const __m128d turns = _mm_or_pd (_mm_and_pd (oneTurn, one), _mm_and_pd (d, signBit));
        _mm_storeu_pd (dev + j, _mm_sub_pd (d, _mm_mul_pd (turns, _mm_set1_pd (twoPi))));
    }
    const bool restNearEdge = phaseDeviationsPlain (phase, j);
    return anyNearEdge || restNearEdge;
#else
    return phaseDeviationsPlain (phase, 0);
#endif
}

void AlivenessAnalyzer::accumulatePhasors() noexcept
{
    // C <- cos (dev) + C decay, S <- sin (dev) + decay S: the decaying phasor sums.
    for (int j = 0; j < numBins; ++j)
    {
        const auto jj = idx (j);
        const double wrapped = deviation[jj]; // one load, so the compiler pairs sin and cos
        phasorCos[jj] = std::cos (wrapped) + phasorCos[jj] * decay;
        phasorSin[jj] = std::sin (wrapped) + decay * phasorSin[jj];
    }
}

int AlivenessAnalyzer::presenceAndLevels (const float* m, double t, double z) noexcept
{
    // Instantaneous frequencies, presence, and the list of bins with a level above 0
    // (the only ones matched to harmonics). Lists rather than branches: which bins
    // stand above the reference is as good as random from bin to bin.
    const double halfBin = 0.5 * sampleRate / static_cast<double> (fftSize);
    const double hopRadians = static_cast<double> (hopSize) * twoPi;

    // Bounds on mj that settle the clamps without a division: r = mj / Z is certainly
    // above 100.001 over 100.01 Z; r = mj / T is certainly below 0.7 under 0.69 T and
    // above 1.42 over 1.43 T.
    const double levelOneBound = 100.01 * z;
    const double presenceZeroBound = 0.69 * t;
    const double presenceOneBound = 1.43 * t;

    int numLevelled = 0;
    for (int j = 0; j < numBins; ++j)
    {
        const auto jj = idx (j);
        const double c = centreHz[jj];
        const double mj = static_cast<double> (m[j]) + 1e-12;
        const bool aboveThreshold = static_cast<double> (m[j]) > t;

        // f = clamp (dev fs / (2 pi hop) + centre, centre -+ half a bin), only for bins above T.
        if (hasPreviousFrame && aboveThreshold)
        {
            const double f = deviation[jj] * sampleRate / hopRadians + c;
            instFrequency[jj] = static_cast<float> (std::min (std::max (f, c - halfBin), c + halfBin));
        }
        else
        {
            instFrequency[jj] = static_cast<float> (c);
        }

        // clamp (20 log10 (r) / 40) with r = mj / Z: 0 up to r = 1, 1 from r = 100. Here
        // only whether it is above 0; its value waits until it can matter.
        const double overReference = mj / z;
        levelRatio[jj] = overReference;
        harmonicWeight[jj] = 0.0f;
        aliveness[jj] = 0.0f;
        binList[idx (numLevelled)] = j;
        numLevelled += (j > 0 && (mj > levelOneBound || overReference > 1.0)) ? 1 : 0;

        // u = smoothstep (clamp ((20 log10 (r) + 3) / 6)) with r = mj / T: 0 below -3 dB,
        // 1 above +3 dB; P <- P decay + u.
        double u = 0.0;
        if (t > 0.0 && mj >= presenceZeroBound)
        {
            if (mj > presenceOneBound)
                u = 1.0;
            else
            {
                const double overThreshold = mj / t;
                if (overThreshold > 1.42)
                    u = 1.0;
                else if (overThreshold >= 0.7)
                    u = smoothstep (clamp01 ((20.0 * std::log10 (overThreshold) + 3.0) / 6.0));
            }
        }
        presenceAccum[jj] = presenceAccum[jj] * decay + u;
    }
    return numLevelled;
}

void AlivenessAnalyzer::matchHarmonics (const float* m, double t, int numLevelled) noexcept
{
    // harm = max over fundamentals of exp (-(r - round r)^2 / (2 sigma^2)), r = f / f0,
    // at the instantaneous frequency above T and the bin centre below.
    const auto& pitches = pitchSearch.getPitches();
    for (int k = 0; k < numLevelled; ++k)
    {
        const int j = binList[idx (k)];
        const auto jj = idx (j);
        const bool aboveThreshold = static_cast<double> (m[j]) > t;
        const double fj = (hasPreviousFrame && aboveThreshold) ? static_cast<double> (instFrequency[jj]) : centreHz[jj];
        harmonicWeight[jj] = bestHarmonicMatch (fj, pitches.data(), pitches.size());
    }
}

void AlivenessAnalyzer::combine (const float* m, double z, int numLevelled) noexcept
{
    // aliveness = clamp (level x harm x P / presenceNorm x (1 - noisiness)). Zero when the
    // match, the presence or the stability is zero, whatever the level, so the level's
    // logarithm comes last; the other bins keep aliveness 0.
    const double levelOneBound = 100.01 * z;
    for (int k = 0; k < numLevelled; ++k)
    {
        const int j = binList[idx (k)];
        const auto jj = idx (j);
        const float weight = harmonicWeight[jj];
        if (weight == 0.0f || presenceAccum[jj] == 0.0)
            continue;
        const double noisy = hasPreviousFrame ? noisinessOf (j) : 0.0;
        if (noisy == 1.0)
            continue;
        const double overReference = levelRatio[jj];
        const bool levelIsOne = static_cast<double> (m[j]) + 1e-12 > levelOneBound || overReference > 100.001;
        const double level = levelIsOne ? 1.0 : clamp01 (20.0 * std::log10 (overReference) / levelRangeDb);
        const double product = (level * static_cast<double> (weight)) * (presenceAccum[jj] / presenceNorm);
        aliveness[jj] = static_cast<float> (clamp01 (product * (1.0 - noisy)));
    }
}

float AlivenessAnalyzer::bestHarmonicMatch (double frequency, const double* fundamentals, std::size_t count) noexcept
{
    // The weight kept is the float of the largest match (a later, larger match replaces
    // an earlier one, and rounding to float keeps the order). So exp is evaluated only
    // for the exponents within 1e-12 of the largest: any other lies so far below it that
    // its exponential is smaller whatever the last-bit error, and cannot win. A
    // fundamental above twice the frequency does not match: exponent -infinity.
    double largest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i)
    {
        const double ratio = frequency / fundamentals[i];
        const double h = roundHalfAway (ratio);
        matchExponent[i] = h < 1.0 ? -std::numeric_limits<double>::infinity()
                                   : -((ratio - h) * (ratio - h)) / twoSigmaSquared[i];
        largest = std::max (largest, matchExponent[i]);
    }
    if (largest == -std::numeric_limits<double>::infinity())
        return 0.0f;

    float weight = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Ties keep the earlier fundamental; only the weight matters.
        if (matchExponent[i] >= largest - 1e-12)
        {
            const double g = std::exp (matchExponent[i]);
            if (g > static_cast<double> (weight))
                weight = static_cast<float> (g);
        }
    }
    return weight;
}
