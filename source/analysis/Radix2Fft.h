#pragma once

#include "SimdLevel.h"

#include <vector>

// In-place iterative radix-2 decimation-in-time forward FFT on interleaved
// single-precision complex values (re, im, re, im, ...). Tables are built in
// prepare(); forward() allocates nothing. The fast path only rearranges the loops
// (bit reversal fused with the first two passes, then two or three passes per sweep on
// four butterflies per SSE register, or eight per AVX register where the processor has
// it): every butterfly does
// the same float operations as the plain loop, so the results are bit-identical.
class Radix2Fft
{
public:
    // A negative order counts as 0 (one point).
    void prepare (int order);

    // The highest fast path forward() may take (see SimdLevel.h); tests lower it to
    // check the others. Takes effect at the next prepare.
    void setSimdCeiling (SimdLevel ceiling) noexcept { simdCeiling = ceiling; }
    SimdLevel getSimdLevel() const noexcept { return simdLevel; }

    // Transforms getSize() complex values in place: X[k] = sum x[n] e^(-2 pi i k n / N),
    // unscaled, natural order.
    void forward (float* data) const noexcept;

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return size; }
    const std::vector<int>& getBitReverse() const noexcept { return bitReverse; }
    // max (1, N/2) complex entries, interleaved: (cos, sin) of k * (-2 pi) / N.
    const std::vector<float>& getTwiddles() const noexcept { return twiddles; }

private:
    void forwardPlain (float* data) const noexcept;

    int order = 0;
    int size = 0;
    std::vector<int> bitReverse;
    std::vector<float> twiddles;

    // From span 8 up, each pass's twiddles in the order its butterflies read them,
    // in chunks of four real parts then four imaginary parts.
    std::vector<float> passTwiddles;
    // The same, regrouped for the 256-bit sweeps (eight real, then eight imaginary).
    std::vector<float> wideTwiddles;
    // Spans 8 to 32 of the four-wide table with each chunk of four doubled, for the first
    // 256-bit sweep, whose two halves are two blocks.
    std::vector<float> pairTwiddles;
    SimdLevel simdCeiling = SimdLevel::avx;
    SimdLevel simdLevel = SimdLevel::plain;

    // For the fused first stage: middles equal to their mirror image, and the other
    // (middle, mirror) pairs, each pair once.
    std::vector<int> selfMirroredMiddles;
    std::vector<int> mirroredPairs;
};
