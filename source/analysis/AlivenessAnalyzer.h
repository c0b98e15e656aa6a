#pragma once

#include "PitchSearch.h"
#include "SimdLevel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Per-bin aliveness of one spectral frame after another: the product of the bin's
// level above the frame's reference, its match to a harmonic of the fundamentals
// found, its presence over the last 32 ms and the stability of its phase advance.
// Running averages decay with a 32 ms half-life. Nothing is allocated per frame.
class AlivenessAnalyzer
{
public:
    void prepare (double sampleRate, int fftSize, int hopSize, double framesIn32ms);
    void setMaxPitches (int newMaxPitches);

    // The highest fast path processFrame may take (see SimdLevel.h); tests lower it to
    // check the others. Takes effect at the next prepare.
    void setSimdCeiling (SimdLevel ceiling) noexcept { simdCeiling = ceiling; }
    SimdLevel getSimdLevel() const noexcept { return simdLevel; }

    // numBins magnitudes (of the unscaled FFT of the windowed frame) and the same bins
    // as complex values, interleaved (re, im, re, im, ...): the FFT's output. A bin's
    // phase is atan2 (im, re).
    void processFrame (const float* magnitudes, const float* spectrum) noexcept;

    // The phase stability at or below which a bin counts as fully noisy, picked from a
    // small table by the nearest FFT order and sample rate.
    static double coherenceFloorFor (int fftSize, double sampleRate) noexcept;

    // How closely a frequency sits on a harmonic of a fundamental, 0..1: a Gaussian in
    // harmonic number, half a bin wide (at least 0.06); 0 below half the fundamental.
    static double harmonicMatch (double frequency, double fundamental, double binWidthHz) noexcept;

    // 0 when the bin's phase advances steadily, 1 when it is no steadier than noise, from
    // the running phase sums after the latest frame; 0 until two frames have been seen.
    double noisinessOf (int bin) const noexcept;

    // The wrapped phase deviation of a bin from the float phases of two frames' values,
    // as the instantaneous frequency takes it: d - round (d / 2 pi) 2 pi with
    // d = phase - previous phase - expected advance.
    static double wrappedDeviation (float phase, float previousPhase, float expectedAdvance) noexcept;

    const std::vector<float>& getAliveness() const noexcept { return aliveness; }
    double getPitchHz() const noexcept { return pitchHz; }
    const std::vector<double>& getPitches() const noexcept { return pitchSearch.getPitches(); }
    // Bins at or below the frame's reference level are not matched and read 0.
    const std::vector<float>& getHarmonicWeight() const noexcept { return harmonicWeight; }
    // Instantaneous frequency of bins above the threshold, bin centre for the others.
    const std::vector<float>& getInstFrequency() const noexcept { return instFrequency; }
    const std::vector<float>& getExpectedAdvance() const noexcept { return expectedAdvance; }
    const std::vector<double>& getPresenceAccum() const noexcept { return presenceAccum; }
    const std::vector<double>& getPhasorCos() const noexcept { return phasorCos; }
    const std::vector<double>& getPhasorSin() const noexcept { return phasorSin; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumBins() const noexcept { return numBins; }
    double getDecay() const noexcept { return decay; }
    double getCoherenceFloor() const noexcept { return coherenceFloor; }
    double getPresenceNorm() const noexcept { return presenceNorm; }
    double getCoherenceNorm() const noexcept { return coherenceNorm; }
    double getThreshold() const noexcept { return threshold; }
    int getMaxPitches() const noexcept { return pitchSearch.getMaxPitches(); }
    bool getHasPreviousFrame() const noexcept { return hasPreviousFrame; }
    PitchSearch& getPitchSearch() noexcept { return pitchSearch; }

private:
    double centre (int bin) const noexcept;
    static double harmonicWidthTerm (double fundamental, double binWidthHz) noexcept;
    static double harmonicMatchWithWidth (double frequency, double fundamental, double widthTerm) noexcept;
    float medianOf (const float* magnitudes) noexcept;

    // The steps of processFrame, in order, each with its formula where it is defined;
    // t is the frame's presence threshold, z its level reference.
    void accumulatePhasors (const float* spectrum) noexcept;
    void accumulatePhasorsPlain (const float* spectrum, int from) noexcept;
    void accumulatePhasorsSse2 (const float* spectrum) noexcept;
#if VESPERLY_SIMD_AVX
    VESPERLY_AVX_FUNCTION void accumulatePhasorsAvx (const float* spectrum) noexcept;
#endif
    int presenceAndLevels (const float* magnitudes, const float* spectrum, double t, double z) noexcept;
#if VESPERLY_SIMD_AVX
    VESPERLY_AVX_FUNCTION int presenceAndLevelsAvx (const float* magnitudes, const float* spectrum, double t, double z,
                                                    int& numLevelled) noexcept;
#endif
    float instantaneousFrequency (const float* spectrum, int bin) noexcept;
    static double presenceIndicator (double mj, double t) noexcept;
    void matchHarmonics (const float* magnitudes, double t, int numLevelled) noexcept;
    double matchFrequency (const float* magnitudes, double t, int bin) const noexcept;
#if VESPERLY_SIMD_AVX
    VESPERLY_AVX_FUNCTION int matchHarmonicsAvx (const float* magnitudes, double t, int numLevelled) noexcept;
#endif
    void combine (const float* magnitudes, double z, int numLevelled) noexcept;
    float bestHarmonicMatch (double frequency, const double* fundamentals, std::size_t count) noexcept;
    static float weightOfLargest (const double* exponents, std::size_t stride, std::size_t count, double largest) noexcept;

    static constexpr std::uint32_t infinityBits = 0x7f800000u;
    static constexpr int medianBucketShift = 20;

    double sampleRate = 48000.0;
    int fftSize = 0;
    int hopSize = 0;
    int numBins = 0;
    double decay = 0.5;
    const double medianFactor = 6.0;
    const double levelRangeDb = 40.0;
    static constexpr double minHarmonicWidth = 0.06;
    const double peakFloorRatio = 0.001;
    double coherenceFloor = 0.6206;
    double presenceNorm = 0.0;
    double coherenceNorm = 0.0;
    bool hasPreviousFrame = false;
    double pitchHz = 0.0;
    double threshold = 0.0;
    SimdLevel simdCeiling = SimdLevel::avx;
    SimdLevel simdLevel = SimdLevel::plain;

    std::vector<double> presenceAccum, phasorCos, phasorSin;
    std::vector<float> previousSpectrum; // the previous frame's bins, interleaved
    std::vector<float> expectedAdvance;
    // Each bin's value over its magnitude, in this frame and the previous one; and the
    // unit phasor of the expected advance, (cos, sin) of the float advance.
    std::vector<double> unitRe, unitIm, previousUnitRe, previousUnitIm, advanceCos, advanceSin;
    // The phases worked out (for the instantaneous frequency), and the frame of each.
    std::vector<float> knownPhase;
    std::vector<std::int64_t> phaseFrame;
    std::int64_t frameIndex = 0;
    std::vector<float> instFrequency, harmonicWeight, aliveness;
    std::vector<float> medianScratch;
    static constexpr std::size_t medianBucketCount = (infinityBits >> medianBucketShift) + 1;
    std::array<int, 2 * medianBucketCount> medianBuckets {}; // the even bins' counts, then the odd bins
    std::vector<int> binList;   // bins with a level above 0 in this frame
    std::vector<int> phaseBins; // bins above T, for their instantaneous frequency
    std::vector<int> nearBins;  // bins with a presence between 0 and 1
    std::vector<double> centreHz;
    std::vector<double> twoSigmaSquared; // per fundamental, room for maxPitches
    std::vector<double> matchExponent;   // per fundamental, scratch of four bins
    std::vector<double> largestExponent; // per listed bin, the AVX match's lone largest exponent
    PitchSearch pitchSearch;
};
