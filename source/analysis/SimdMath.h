#pragma once

#include "SimdLevel.h"

// Estimates of exp and of a level in dB, four doubles at once, for results that are
// rounded to float at the end: each is within a bound of the exact function far below a
// float's step, so that a caller can test whether the estimate's neighbourhood (its
// bound plus the library's error) rounds to one float, and take the library's value only
// where it does not.
#if VESPERLY_SIMD_AVX
namespace simd
{
// The relative spread the callers allow around an estimate: its own bound (2^-47) plus a
// library function's (a few ulps, 2^-50), with room to spare.
constexpr double estimateTolerance = 0x1p-40;

// e^x for x in [-40, 0], within 2^-48 of it (relative): x = k ln 2 + r with |r| <= 0.35
// (k ln2hi is exact, and so is x minus it), e^r by its Taylor series to r^12 (the rest
// is below 2^-51 of it, the roundings some 2^-49) and 2^k from the exponent bits.
VESPERLY_AVX_FUNCTION VESPERLY_ALWAYS_INLINE __m256d expOfNonPositive (__m256d x) noexcept
{
    const __m256d k = _mm256_round_pd (_mm256_mul_pd (x, _mm256_set1_pd (1.4426950408889634)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (k, _mm256_set1_pd (6.93147180369123816490e-01))),
                                     _mm256_mul_pd (k, _mm256_set1_pd (1.90821492927058770002e-10)));
    double factorial = 479001600.0; // 12!
    __m256d p = _mm256_set1_pd (1.0 / factorial);
    for (int n = 11; n >= 0; --n)
    {
        factorial /= static_cast<double> (n + 1); // exact: n! is an integer below 2^53
        p = _mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (1.0 / factorial));
    }
    const __m128i biased = _mm_add_epi32 (_mm256_cvtpd_epi32 (k), _mm_set1_epi32 (1023));
    const __m128i low = _mm_slli_epi64 (_mm_cvtepi32_epi64 (biased), 52);
    const __m128i high = _mm_slli_epi64 (_mm_cvtepi32_epi64 (_mm_unpackhi_epi64 (biased, biased)), 52);
    return _mm256_mul_pd (p, _mm256_castsi256_pd (_mm256_insertf128_si256 (_mm256_castsi128_si256 (low), high, 1)));
}

// 20 log10 x for four positive normal floats, within 2^-47 of it (relative; exactly 0 at
// 1): x = 2^k m with m in [sqrt 1/2, sqrt 2) from the float's bits, ln m = 2 s (1 + s^2 / 3
// + ... + s^16 / 17) with s = (m - 1) / (m + 1), |s| < 0.172 (the rest is below 2^-50 of
// it); k ln2hi is exact, and |k ln 2 + ln m| >= 0.35 |k| keeps the sum's roundings small.
VESPERLY_AVX_FUNCTION VESPERLY_ALWAYS_INLINE __m256d decibelsOf (__m128 x) noexcept
{
    const __m128i bits = _mm_castps_si128 (x);
    const __m128 m1 = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
    const __m128 halved = _mm_cmpge_ps (m1, _mm_set1_ps (1.41421356f));
    const __m128 m = _mm_or_ps (_mm_andnot_ps (halved, m1), _mm_and_ps (halved, _mm_mul_ps (m1, _mm_set1_ps (0.5f))));
    // The exponent less 127, plus 1 where m was halved (the mask is -1 there).
    const __m128i k = _mm_sub_epi32 (_mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127)), _mm_castps_si128 (halved));
    const __m256d kd = _mm256_cvtepi32_pd (k);
    const __m256d md = _mm256_cvtps_pd (m);
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d s = _mm256_div_pd (_mm256_sub_pd (md, one), _mm256_add_pd (md, one));
    const __m256d z = _mm256_mul_pd (s, s);
    __m256d p = _mm256_set1_pd (1.0 / 17.0);
    for (int n = 15; n >= 1; n -= 2)
        p = _mm256_add_pd (_mm256_mul_pd (p, z), _mm256_set1_pd (1.0 / static_cast<double> (n)));
    const __m256d lnM = _mm256_mul_pd (_mm256_add_pd (s, s), p);
    const __m256d ln = _mm256_add_pd (_mm256_mul_pd (kd, _mm256_set1_pd (6.93147180369123816490e-01)),
                                      _mm256_add_pd (_mm256_mul_pd (kd, _mm256_set1_pd (1.90821492927058770002e-10)), lnM));
    return _mm256_mul_pd (ln, _mm256_set1_pd (8.6858896380650365530)); // 20 / ln 10
}

// How far from an estimate y of either function the library's value can lie: |y| times
// the tolerance. Where y -+ that spread round to one float, so does the library's value,
// rounding being monotonic.
VESPERLY_AVX_FUNCTION VESPERLY_ALWAYS_INLINE __m256d spreadOf (__m256d y) noexcept
{
    return _mm256_mul_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), y), _mm256_set1_pd (estimateTolerance));
}
} // namespace simd
#endif
