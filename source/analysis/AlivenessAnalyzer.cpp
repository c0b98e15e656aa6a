#include "AlivenessAnalyzer.h"

#include "SimdLevel.h"
#include "SimdMath.h"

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

// The harmonic weight float (exp (e)) without the library's exp where that cannot
// change it (see SimdMath.h), for e from fastExpLowest up.
constexpr double fastExpLowest = -40.0;

inline double turnsIn (double d) noexcept
{
    return roundHalfAway (d / twoPi);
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
    matchExponent.assign (4 * twoSigmaSquared.size(), 0.0);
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
    previousSpectrum.assign (2 * n, 0.0f);
    knownPhase.assign (n, 0.0f);
    phaseFrame.assign (n, -2);
    frameIndex = 0;
    expectedAdvance.assign (n, 0.0f);
    for (auto* v : { &unitRe, &unitIm, &previousUnitRe, &previousUnitIm, &advanceCos, &advanceSin })
        v->assign (n, 0.0);
    instFrequency.assign (n, 0.0f);
    harmonicWeight.assign (n, 0.0f);
    aliveness.assign (n, 0.0f);
    medianScratch.assign (n, 0.0f);
    binList.assign (n, 0);
    largestExponent.assign (n, 0.0);
    phaseBins.assign (n, 0);
    nearBins.assign (n, 0);
    centreHz.assign (n, 0.0);
    for (int j = 0; j < numBins; ++j)
        centreHz[idx (j)] = centre (j);
    pitchSearch.prepare (sampleRate, fftSize);
    twoSigmaSquared.assign (static_cast<std::size_t> (std::max (8, pitchSearch.getMaxPitches())), 0.0);
    matchExponent.assign (4 * twoSigmaSquared.size(), 0.0);

    for (int j = 0; j < numBins; ++j)
    {
        // In this order: bins 2, 6, 10, ... advance by exactly half a turn, and the
        // rounding of the product decides which way round that is.
        const double g = (static_cast<double> (j) * twoPi * static_cast<double> (hopSize)) / static_cast<double> (fftSize);
        expectedAdvance[idx (j)] = static_cast<float> (g - std::round (g / twoPi) * twoPi);
        advanceCos[idx (j)] = std::cos (static_cast<double> (expectedAdvance[idx (j)]));
        advanceSin[idx (j)] = std::sin (static_cast<double> (expectedAdvance[idx (j)]));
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
    // and only that bucket is partially sorted. The even and the odd bins count in two
    // histograms, so that neighbours in one bucket do not wait on each other's count;
    // the walk to the middle starts at the lowest bucket. Any other value (a NaN, a
    // negative number) takes the plain selection over every bin. The histograms are all
    // zero between calls: each call clears the buckets it counted in.
    const int middle = numBins / 2;
    int* const even = medianBuckets.data();
    int* const odd = even + medianBucketCount;
    std::uint32_t lowest = infinityBits, highest = 0;
    const auto count = [&] (int* buckets, const float* value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, value, sizeof (bits));
        lowest = std::min (lowest, bits);
        highest = std::max (highest, bits);
        ++buckets[std::min (bits, infinityBits) >> medianBucketShift];
    };
    int j = 0;
    for (; j + 2 <= numBins; j += 2)
    {
        count (even, m + j);
        count (odd, m + j + 1);
    }
    if (j < numBins)
        count (even, m + j);
    const std::size_t firstCounted = lowest >> medianBucketShift;
    const std::size_t countedEnd = (std::min (highest, infinityBits) >> medianBucketShift) + 1;
    const auto clearCounted = [&]
    {
        std::fill (even + firstCounted, even + countedEnd, 0);
        std::fill (odd + firstCounted, odd + countedEnd, 0);
    };

    if (highest <= infinityBits)
    {
        int below = 0;
        std::uint32_t bucket = lowest >> medianBucketShift;
        while (below + even[bucket] + odd[bucket] <= middle)
        {
            below += even[bucket] + odd[bucket];
            ++bucket;
        }
        clearCounted();

        int inBucket = 0;
        for (j = 0; j < numBins; ++j)
        {
            std::uint32_t bits;
            std::memcpy (&bits, m + j, sizeof (bits));
            medianScratch[idx (inBucket)] = m[j];
            inBucket += (bits >> medianBucketShift) == bucket ? 1 : 0;
        }
        const auto nth = medianScratch.begin() + (middle - below);
        std::nth_element (medianScratch.begin(), nth, medianScratch.begin() + inBucket);
        return *nth;
    }

    clearCounted();
    std::copy (m, m + numBins, medianScratch.begin());
    const auto nth = medianScratch.begin() + middle;
    std::nth_element (medianScratch.begin(), nth, medianScratch.end());
    return *nth;
}

void AlivenessAnalyzer::processFrame (const float* m, const float* spectrum) noexcept
{
    if (numBins <= 0)
        return;

    // max (peak, m) keeps the peak against a NaN, as maxps does with the peak second; no
    // -0 gets in, so the lanes' order does not matter.
    float peakValue = 0.0f;
    int j = 0;
#if VESPERLY_SIMD_SSE2
    if (simdLevel >= SimdLevel::sse2)
    {
        __m128 even = _mm_setzero_ps(), odd = _mm_setzero_ps();
        for (; j + 8 <= numBins; j += 8)
        {
            even = _mm_max_ps (_mm_loadu_ps (m + j), even);
            odd = _mm_max_ps (_mm_loadu_ps (m + j + 4), odd);
        }
        float lanes[4];
        _mm_storeu_ps (lanes, _mm_max_ps (odd, even));
        for (const float lane : lanes)
            peakValue = std::max (peakValue, lane);
    }
#endif
    for (; j < numBins; ++j)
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

    // The phase sums first, in a pass of their own: every bin needs them.
    accumulatePhasors (spectrum);

    // Then the other factors. Those that cannot change the result are skipped with
    // margins that keep every value exact: a logarithm whose clamp is already decided,
    // the harmonic match of a bin with no level, the phase stability of a bin whose
    // other factors already make it dead.
    const int numLevelled = presenceAndLevels (m, spectrum, t, z);
    matchHarmonics (m, t, numLevelled);
    combine (m, z, numLevelled);

    std::copy (spectrum, spectrum + 2 * numBins, previousSpectrum.begin());
    unitRe.swap (previousUnitRe);
    unitIm.swap (previousUnitIm);
    ++frameIndex;
    hasPreviousFrame = true;
}

double AlivenessAnalyzer::wrappedDeviation (float phase, float previousPhase, float expectedAdvance) noexcept
{
    const double d = static_cast<double> (phase) - static_cast<double> (previousPhase) - static_cast<double> (expectedAdvance);
    return d - turnsIn (d) * twoPi;
}

void AlivenessAnalyzer::accumulatePhasors (const float* spectrum) noexcept
{
    // C <- cos (dev) + C decay, S <- sin (dev) + decay S, the decaying phasor sums, where
    // (cos dev, sin dev) is the bin's unit phasor times the conjugates of the previous
    // frame's and of the expected advance's: the angle difference without an atan2, a
    // wrap or a sine. A bin of value 0 points where atan2 puts it, at 0 or a half turn.
#if VESPERLY_SIMD_AVX
    if (simdLevel == SimdLevel::avx)
    {
        accumulatePhasorsAvx (spectrum);
        return;
    }
#endif
    if (simdLevel >= SimdLevel::sse2)
        accumulatePhasorsSse2 (spectrum);
    else
        accumulatePhasorsPlain (spectrum, 0);
}

void AlivenessAnalyzer::accumulatePhasorsPlain (const float* spectrum, int from) noexcept
{
    for (int j = from; j < numBins; ++j)
    {
        const auto jj = idx (j);
        const double re = static_cast<double> (spectrum[2 * jj]);
        const double im = static_cast<double> (spectrum[2 * jj + 1]);
        const double squared = re * re + im * im;
        double ur = std::copysign (1.0, re);
        double ui = 0.0;
        if (squared > 0.0)
        {
            const double inverse = 1.0 / std::sqrt (squared);
            ur = re * inverse;
            ui = im * inverse;
        }
        unitRe[jj] = ur;
        unitIm[jj] = ui;
        if (! hasPreviousFrame)
            continue;
        const double pr = previousUnitRe[jj];
        const double pi = previousUnitIm[jj];
        const double qr = ur * pr + ui * pi;
        const double qi = ui * pr - ur * pi;
        const double c = qr * advanceCos[jj] + qi * advanceSin[jj];
        const double s = qi * advanceCos[jj] - qr * advanceSin[jj];
        phasorCos[jj] = c + phasorCos[jj] * decay;
        phasorSin[jj] = s + decay * phasorSin[jj];
    }
}

void AlivenessAnalyzer::accumulatePhasorsSse2 (const float* spectrum) noexcept
{
    int j = 0;
#if VESPERLY_SIMD_SSE2
    // accumulatePhasorsPlain two bins per register, with its operations in its order.
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d d = _mm_set1_pd (decay);
    for (; j + 2 <= numBins; j += 2)
    {
        __m128d re, im;
        simd::widenComplexPair (spectrum + 2 * j, re, im);
        const __m128d squared = _mm_add_pd (_mm_mul_pd (re, re), _mm_mul_pd (im, im));
        const __m128d nonZero = _mm_cmpgt_pd (squared, zero);
        const __m128d inverse = _mm_div_pd (one, _mm_sqrt_pd (squared));
        const __m128d ur = _mm_or_pd (_mm_and_pd (nonZero, _mm_mul_pd (re, inverse)),
                                      _mm_andnot_pd (nonZero, _mm_or_pd (_mm_and_pd (re, signBit), one)));
        const __m128d ui = _mm_and_pd (nonZero, _mm_mul_pd (im, inverse));
        _mm_storeu_pd (unitRe.data() + j, ur);
        _mm_storeu_pd (unitIm.data() + j, ui);
        if (! hasPreviousFrame)
            continue;
        const __m128d pr = _mm_loadu_pd (previousUnitRe.data() + j);
        const __m128d pi = _mm_loadu_pd (previousUnitIm.data() + j);
        const __m128d ac = _mm_loadu_pd (advanceCos.data() + j);
        const __m128d as = _mm_loadu_pd (advanceSin.data() + j);
        const __m128d qr = _mm_add_pd (_mm_mul_pd (ur, pr), _mm_mul_pd (ui, pi));
        const __m128d qi = _mm_sub_pd (_mm_mul_pd (ui, pr), _mm_mul_pd (ur, pi));
        const __m128d c = _mm_add_pd (_mm_mul_pd (qr, ac), _mm_mul_pd (qi, as));
        const __m128d s = _mm_sub_pd (_mm_mul_pd (qi, ac), _mm_mul_pd (qr, as));
        _mm_storeu_pd (phasorCos.data() + j, _mm_add_pd (c, _mm_mul_pd (_mm_loadu_pd (phasorCos.data() + j), d)));
        _mm_storeu_pd (phasorSin.data() + j, _mm_add_pd (s, _mm_mul_pd (d, _mm_loadu_pd (phasorSin.data() + j))));
    }
#endif
    accumulatePhasorsPlain (spectrum, j);
}

#if VESPERLY_SIMD_AVX
VESPERLY_AVX_FUNCTION void AlivenessAnalyzer::accumulatePhasorsAvx (const float* spectrum) noexcept
{
    // The same, four bins per register.
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d d = _mm256_set1_pd (decay);
    int j = 0;
    for (; j + 4 <= numBins; j += 4)
    {
        __m256d re, im;
        simd::widenComplexQuad (spectrum + 2 * j, re, im);
        const __m256d squared = _mm256_add_pd (_mm256_mul_pd (re, re), _mm256_mul_pd (im, im));
        const __m256d nonZero = _mm256_cmp_pd (squared, zero, _CMP_GT_OQ);
        const __m256d inverse = _mm256_div_pd (one, _mm256_sqrt_pd (squared));
        const __m256d ur = simd::select (_mm256_or_pd (_mm256_and_pd (re, signBit), one), _mm256_mul_pd (re, inverse), nonZero);
        const __m256d ui = _mm256_and_pd (nonZero, _mm256_mul_pd (im, inverse));
        _mm256_storeu_pd (unitRe.data() + j, ur);
        _mm256_storeu_pd (unitIm.data() + j, ui);
        if (! hasPreviousFrame)
            continue;
        const __m256d pr = _mm256_loadu_pd (previousUnitRe.data() + j);
        const __m256d pi = _mm256_loadu_pd (previousUnitIm.data() + j);
        const __m256d ac = _mm256_loadu_pd (advanceCos.data() + j);
        const __m256d as = _mm256_loadu_pd (advanceSin.data() + j);
        const __m256d qr = _mm256_add_pd (_mm256_mul_pd (ur, pr), _mm256_mul_pd (ui, pi));
        const __m256d qi = _mm256_sub_pd (_mm256_mul_pd (ui, pr), _mm256_mul_pd (ur, pi));
        const __m256d c = _mm256_add_pd (_mm256_mul_pd (qr, ac), _mm256_mul_pd (qi, as));
        const __m256d s = _mm256_sub_pd (_mm256_mul_pd (qi, ac), _mm256_mul_pd (qr, as));
        _mm256_storeu_pd (phasorCos.data() + j, _mm256_add_pd (c, _mm256_mul_pd (_mm256_loadu_pd (phasorCos.data() + j), d)));
        _mm256_storeu_pd (phasorSin.data() + j, _mm256_add_pd (s, _mm256_mul_pd (d, _mm256_loadu_pd (phasorSin.data() + j))));
    }
    accumulatePhasorsPlain (spectrum, j);
}
#endif


// Bounds on mj that settle the clamps without a division: r = mj / Z is certainly
// above 100.001 over 100.01 Z; r = mj / T is certainly below 0.7 under 0.69 T and
// above 1.42 over 1.43 T.
constexpr double levelOneOverReference = 100.01;
constexpr double presenceZeroOverThreshold = 0.69;
constexpr double presenceOneOverThreshold = 1.43;

float AlivenessAnalyzer::instantaneousFrequency (const float* spectrum, int bin) noexcept
{
    // f = clamp (dev fs / (2 pi hop) + centre, centre -+ half a bin). A steady partial
    // stays above T: its phase of the previous frame is known.
    const auto jj = idx (bin);
    const double c = centreHz[jj];
    const double halfBin = 0.5 * sampleRate / static_cast<double> (fftSize);
    const double hopRadians = static_cast<double> (hopSize) * twoPi;
    const float phase = std::atan2 (spectrum[2 * jj + 1], spectrum[2 * jj]);
    const float previous = phaseFrame[jj] == frameIndex - 1 ? knownPhase[jj]
                                                            : std::atan2 (previousSpectrum[2 * jj + 1], previousSpectrum[2 * jj]);
    knownPhase[jj] = phase;
    phaseFrame[jj] = frameIndex;
    const double dev = wrappedDeviation (phase, previous, expectedAdvance[jj]);
    const double f = dev * sampleRate / hopRadians + c;
    return static_cast<float> (std::min (std::max (f, c - halfBin), c + halfBin));
}

double AlivenessAnalyzer::presenceIndicator (double mj, double t) noexcept
{
    // u = smoothstep (clamp ((20 log10 (r) + 3) / 6)) with r = mj / T: 0 below -3 dB,
    // 1 above +3 dB.
    if (t > 0.0 && mj >= presenceZeroOverThreshold * t)
    {
        if (mj > presenceOneOverThreshold * t)
            return 1.0;
        const double overThreshold = mj / t;
        if (overThreshold > 1.42)
            return 1.0;
        if (overThreshold >= 0.7)
            return smoothstep (clamp01 ((20.0 * std::log10 (overThreshold) + 3.0) / 6.0));
    }
    return 0.0;
}

int AlivenessAnalyzer::presenceAndLevels (const float* m, const float* spectrum, double t, double z) noexcept
{
    // Instantaneous frequencies (bin centres below T), presence, and the list of bins
    // with a level above 0 (the only ones matched to harmonics). Lists rather than
    // branches: which bins stand above the reference is as good as random from bin to bin.
    int j = 0, numLevelled = 0;
#if VESPERLY_SIMD_AVX
    if (simdLevel == SimdLevel::avx)
        j = presenceAndLevelsAvx (m, spectrum, t, z, numLevelled);
#endif
    const double levelOneBound = levelOneOverReference * z;
    for (; j < numBins; ++j)
    {
        const auto jj = idx (j);
        const double mj = static_cast<double> (m[j]) + 1e-12;
        const bool aboveThreshold = static_cast<double> (m[j]) > t;
        instFrequency[jj] = hasPreviousFrame && aboveThreshold ? instantaneousFrequency (spectrum, j) : static_cast<float> (centreHz[jj]);

        // clamp (20 log10 (r) / 40) with r = mj / Z: 0 up to r = 1, 1 from r = 100. Here
        // only whether it is above 0; its value waits until it can matter.
        const double overReference = mj / z;
        harmonicWeight[jj] = 0.0f;
        aliveness[jj] = 0.0f;
        binList[idx (numLevelled)] = j;
        numLevelled += (j > 0 && (mj > levelOneBound || overReference > 1.0)) ? 1 : 0;

        // P <- P decay + u.
        presenceAccum[jj] = presenceAccum[jj] * decay + presenceIndicator (mj, t);
    }
    return numLevelled;
}

#if VESPERLY_SIMD_AVX
VESPERLY_AVX_FUNCTION int AlivenessAnalyzer::presenceAndLevelsAvx (const float* m, const float* spectrum, double t, double z,
                                                                   int& numLevelled) noexcept
{
    // The plain loop four bins per register, with its operations, and without a branch
    // or a call: the bins above T and those near it (a presence between 0 and 1) are
    // listed and finished one by one afterwards. r = mj / Z > 1 is decided without the
    // division: not when mj <= Z (r <= 1), certainly when mj > Z (1 + 2^-50) (then r is
    // above 1 + 2^-53, the smallest quotient rounded above 1); only a bin between the two
    // (or a NaN) takes it. Returns the bins done.
    const __m256d tiny = _mm256_set1_pd (1e-12);
    const __m256d thresholdLevel = _mm256_set1_pd (t);
    const __m256d reference = _mm256_set1_pd (z);
    const __m256d clearlyAboveReference = _mm256_set1_pd (z * (1.0 + 0x1p-50));
    const __m256d levelOneBound = _mm256_set1_pd (levelOneOverReference * z);
    const __m256d presenceZeroBound = _mm256_set1_pd (presenceZeroOverThreshold * t);
    const __m256d presenceOneBound = _mm256_set1_pd (presenceOneOverThreshold * t);
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d d = _mm256_set1_pd (decay);
    // The presence is 0 throughout while T is not above 0; the phases wait for a previous frame.
    const __m256d presenceOn = _mm256_castsi256_pd (_mm256_set1_epi64x (t > 0.0 ? -1 : 0));
    const __m256d phasesOn = _mm256_castsi256_pd (_mm256_set1_epi64x (hasPreviousFrame ? -1 : 0));
    int* const levelled = binList.data();
    int* const above = phaseBins.data();
    int* const near = nearBins.data();
    int numAbove = 0, numNear = 0, count = numLevelled;
    int j = 0;
    for (; j + 4 <= numBins; j += 4)
    {
        const auto jj = idx (j);
        const __m256d mv = _mm256_cvtps_pd (_mm_loadu_ps (m + j));
        const __m256d mj = _mm256_add_pd (mv, tiny);
        _mm_storeu_ps (instFrequency.data() + j, _mm256_cvtpd_ps (_mm256_loadu_pd (centreHz.data() + j)));
        _mm_storeu_ps (harmonicWeight.data() + j, _mm_setzero_ps());
        _mm_storeu_ps (aliveness.data() + j, _mm_setzero_ps());

        const int aboveLanes = _mm256_movemask_pd (_mm256_and_pd (phasesOn, _mm256_cmp_pd (mv, thresholdLevel, _CMP_GT_OQ)));
        const __m256d clearlyAbove = _mm256_cmp_pd (mj, clearlyAboveReference, _CMP_GT_OQ);
        int levelledLanes = _mm256_movemask_pd (_mm256_or_pd (_mm256_cmp_pd (mj, levelOneBound, _CMP_GT_OQ), clearlyAbove));
        const int unsure = _mm256_movemask_pd (_mm256_andnot_pd (clearlyAbove, _mm256_cmp_pd (mj, reference, _CMP_NLE_UQ)));
        if (unsure != 0)
            levelledLanes |= _mm256_movemask_pd (_mm256_cmp_pd (_mm256_div_pd (mj, reference), one, _CMP_GT_OQ));
        if (j == 0)
            levelledLanes &= ~1;

        // u is 0 under 0.69 T and 1 over 1.43 T; between them the plain indicator, later.
        const __m256d full = _mm256_and_pd (presenceOn, _mm256_cmp_pd (mj, presenceOneBound, _CMP_GT_OQ));
        const int nearLanes = _mm256_movemask_pd (_mm256_andnot_pd (full, _mm256_and_pd (presenceOn, _mm256_cmp_pd (mj, presenceZeroBound, _CMP_GE_OQ))));
        const __m256d u = _mm256_and_pd (full, one);
        _mm256_storeu_pd (presenceAccum.data() + jj, _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (presenceAccum.data() + jj), d), u));

        for (int lane = 0; lane < 4; ++lane)
        {
            levelled[count] = j + lane;
            count += (levelledLanes >> lane) & 1;
            above[numAbove] = j + lane;
            numAbove += (aboveLanes >> lane) & 1;
            near[numNear] = j + lane;
            numNear += (nearLanes >> lane) & 1;
        }
    }
    numLevelled = count;

    for (int k = 0; k < numAbove; ++k)
        instFrequency[idx (above[k])] = instantaneousFrequency (spectrum, above[k]);
    // P decay + 0 is P decay exactly (P >= 0), so adding u now gives P decay + u.
    for (int k = 0; k < numNear; ++k)
    {
        const auto jj = idx (near[k]);
        presenceAccum[jj] = presenceAccum[jj] + presenceIndicator (static_cast<double> (m[jj]) + 1e-12, t);
    }
    return j;
}
#endif

void AlivenessAnalyzer::matchHarmonics (const float* m, double t, int numLevelled) noexcept
{
    // harm = max over fundamentals of exp (-(r - round r)^2 / (2 sigma^2)), r = f / f0,
    // at the instantaneous frequency above T and the bin centre below.
    const auto& pitches = pitchSearch.getPitches();
    int k = 0;
#if VESPERLY_SIMD_AVX
    if (simdLevel == SimdLevel::avx)
        k = matchHarmonicsAvx (m, t, numLevelled);
#endif
    for (; k < numLevelled; ++k)
    {
        const int j = binList[idx (k)];
        harmonicWeight[idx (j)] = bestHarmonicMatch (matchFrequency (m, t, j), pitches.data(), pitches.size());
    }
}

double AlivenessAnalyzer::matchFrequency (const float* m, double t, int bin) const noexcept
{
    const bool aboveThreshold = static_cast<double> (m[bin]) > t;
    return (hasPreviousFrame && aboveThreshold) ? static_cast<double> (instFrequency[idx (bin)]) : centreHz[idx (bin)];
}

#if VESPERLY_SIMD_AVX
VESPERLY_AVX_FUNCTION int AlivenessAnalyzer::matchHarmonicsAvx (const float* m, double t, int numLevelled) noexcept
{
    // bestHarmonicMatch's exponents for four bins at once, with its operations in its
    // order, then the weights: a lone largest exponent's exponential four lanes at once
    // (below), any other lane by weightOfLargest. Returns the bins done.
    const auto& pitches = pitchSearch.getPitches();
    const std::size_t count = pitches.size();
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d half = _mm256_set1_pd (0.5);
    const __m256d minusInfinity = _mm256_set1_pd (-std::numeric_limits<double>::infinity());
    const __m256d thresholdLevel = _mm256_set1_pd (t);
    const __m256d phasesOn = _mm256_castsi256_pd (_mm256_set1_epi64x (hasPreviousFrame ? -1 : 0));
    int k = 0;
    for (; k + 4 <= numLevelled; k += 4)
    {
        const int* const j = binList.data() + k;
        // matchFrequency's choice without a branch.
        const __m256d level = _mm256_set_pd (static_cast<double> (m[j[3]]), static_cast<double> (m[j[2]]), static_cast<double> (m[j[1]]),
                                             static_cast<double> (m[j[0]]));
        const __m256d inst = _mm256_set_pd (static_cast<double> (instFrequency[idx (j[3])]), static_cast<double> (instFrequency[idx (j[2])]),
                                            static_cast<double> (instFrequency[idx (j[1])]), static_cast<double> (instFrequency[idx (j[0])]));
        const __m256d centres = _mm256_set_pd (centreHz[idx (j[3])], centreHz[idx (j[2])], centreHz[idx (j[1])], centreHz[idx (j[0])]);
        const __m256d f = simd::select (centres, inst, _mm256_and_pd (phasesOn, _mm256_cmp_pd (level, thresholdLevel, _CMP_GT_OQ)));
        __m256d largest = minusInfinity;
        for (std::size_t i = 0; i < count; ++i)
        {
            const __m256d ratio = _mm256_div_pd (f, _mm256_set1_pd (pitches[i]));
            // roundHalfAway: the truncation, a step away from zero from a half on, the sign of the ratio.
            __m256d h = _mm256_round_pd (ratio, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256d fraction = _mm256_sub_pd (ratio, h);
            h = _mm256_add_pd (h, _mm256_and_pd (_mm256_cmp_pd (fraction, half, _CMP_GE_OQ), one));
            h = _mm256_sub_pd (h, _mm256_and_pd (_mm256_cmp_pd (fraction, _mm256_xor_pd (half, signBit), _CMP_LE_OQ), one));
            h = _mm256_or_pd (_mm256_andnot_pd (signBit, h), _mm256_and_pd (signBit, ratio));
            const __m256d off = _mm256_sub_pd (ratio, h);
            const __m256d exponent = _mm256_div_pd (_mm256_xor_pd (_mm256_mul_pd (off, off), signBit), _mm256_set1_pd (twoSigmaSquared[i]));
            const __m256d e = simd::select (exponent, minusInfinity, _mm256_cmp_pd (h, one, _CMP_LT_OQ));
            _mm256_storeu_pd (matchExponent.data() + 4 * i, e);
            largest = _mm256_max_pd (e, largest);
        }

        // A lane whose largest exponent stands alone (no other within 1e-12) and lies in
        // [-40, 0] has the weight float (exp (largest)), worked out in the pass below;
        // any other lane takes weightOfLargest now. Positions left to the pass below keep
        // their largest exponent, the others 1 (above any exponent).
        const __m256d within = _mm256_sub_pd (largest, _mm256_set1_pd (1e-12));
        __m256d candidates = _mm256_setzero_pd();
        for (std::size_t i = 0; i < count; ++i)
            candidates = _mm256_add_pd (candidates, _mm256_and_pd (_mm256_cmp_pd (_mm256_loadu_pd (matchExponent.data() + 4 * i), within, _CMP_GE_OQ), one));
        const __m256d alone = _mm256_and_pd (_mm256_cmp_pd (candidates, one, _CMP_EQ_OQ),
                                             _mm256_cmp_pd (largest, _mm256_set1_pd (fastExpLowest), _CMP_GE_OQ));
        _mm256_storeu_pd (largestExponent.data() + k, simd::select (one, largest, alone));
        const int others = ~_mm256_movemask_pd (alone) & 15;
        if (others != 0)
        {
            double largestOf[4];
            _mm256_storeu_pd (largestOf, largest);
            for (int lane = 0; lane < 4; ++lane)
                if ((others >> lane) & 1)
                    harmonicWeight[idx (j[lane])] = weightOfLargest (matchExponent.data() + lane, 4, count, largestOf[lane]);
        }
    }

    // The weights of the lone largest exponents: from expOfExponent where the rounding
    // test settles them, from the library's exp otherwise (the one candidate's weight).
    for (int b = 0; b < k; b += 4)
    {
        const __m256d largest = _mm256_loadu_pd (largestExponent.data() + b);
        const __m256d alone = _mm256_cmp_pd (largest, _mm256_setzero_pd(), _CMP_LE_OQ);
        const __m256d g = simd::expOfNonPositive (simd::select (_mm256_setzero_pd(), largest, alone));
        const __m128 low = _mm256_cvtpd_ps (_mm256_sub_pd (g, simd::spreadOf (g)));
        const __m128 high = _mm256_cvtpd_ps (_mm256_add_pd (g, simd::spreadOf (g)));
        const int aloneLanes = _mm256_movemask_pd (alone);
        const int settled = _mm_movemask_ps (_mm_cmpeq_ps (low, high)) & aloneLanes;
        float weights[4];
        _mm_storeu_ps (weights, low);
        const int* const j = binList.data() + b;
        for (int lane = 0; lane < 4; ++lane)
            if ((settled >> lane) & 1)
                harmonicWeight[idx (j[lane])] = weights[lane];
        if (settled != aloneLanes)
            for (int lane = 0; lane < 4; ++lane)
                if (((aloneLanes & ~settled) >> lane) & 1)
                {
                    const double e = std::exp (largestExponent[idx (b + lane)]);
                    harmonicWeight[idx (j[lane])] = e > 0.0 ? static_cast<float> (e) : 0.0f;
                }
    }
    return k;
}
#endif

void AlivenessAnalyzer::combine (const float* m, double z, int numLevelled) noexcept
{
    // aliveness = clamp (level x harm x P / presenceNorm x (1 - noisiness)). Zero when the
    // match, the presence or the stability is zero, whatever the level, so the level's
    // logarithm comes last; the other bins keep aliveness 0.
    const double levelOneBound = levelOneOverReference * z;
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
        const double mj = static_cast<double> (m[j]) + 1e-12;
        const double overReference = mj / z;
        const bool levelIsOne = mj > levelOneBound || overReference > 100.001;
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
    return weightOfLargest (matchExponent.data(), 1, count, largest);
}

float AlivenessAnalyzer::weightOfLargest (const double* exponents, std::size_t stride, std::size_t count, double largest) noexcept
{
    if (largest == -std::numeric_limits<double>::infinity())
        return 0.0f;

    float weight = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Ties keep the earlier fundamental; only the weight matters.
        const double e = exponents[i * stride];
        if (e >= largest - 1e-12)
        {
            const double g = std::exp (e);
            if (g > static_cast<double> (weight))
                weight = static_cast<float> (g);
        }
    }
    return weight;
}
