#pragma once

// Which instruction sets the DSP fast paths may use: decided here and nowhere else.
//
// A unit with a fast path compiles its plain path always, an SSE2 path where the
// build targets x86-64 (every such CPU has SSE2), and 256-bit paths in functions
// marked VESPERLY_AVX_FUNCTION where the compiler can emit them for a single function
// (GCC and clang) and their spills cannot fault. Win64 keeps the stack only 16-byte
// aligned and GCC does not realign it for a 32-byte spill, so there an aligned spill
// can fault: on Windows the 256-bit paths are built only where the build has the
// assembler emit every vector move in its unaligned form and says so with
// VESPERLY_UNALIGNED_VECTOR_MOVES (packaging/windows/VesperlyWindows.cmake, for every
// unit that includes this header). Each unit takes its level at prepare: the lower of
// its ceiling (for tests, which run every level on the same input) and what the build
// and the CPU have. Every level gives the same bits.

#if defined(__x86_64__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VESPERLY_SIMD_SSE2 1
#else
 #define VESPERLY_SIMD_SSE2 0
#endif

#if VESPERLY_SIMD_SSE2 && (defined(__GNUC__) || defined(__clang__)) \
    && (! defined(_WIN32) || defined(VESPERLY_UNALIGNED_VECTOR_MOVES))
 #include <immintrin.h>
 #define VESPERLY_SIMD_AVX 1
 #define VESPERLY_AVX_FUNCTION __attribute__ ((target ("avx")))
 // For helpers that must be compiled inside the AVX function that calls them.
 #define VESPERLY_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#else
 #define VESPERLY_SIMD_AVX 0
 #define VESPERLY_ALWAYS_INLINE inline
#endif

enum class SimdLevel
{
    plain,
    sse2,
    avx
};

namespace simd
{
// The highest level this build has code for.
constexpr SimdLevel compiled = VESPERLY_SIMD_AVX ? SimdLevel::avx : (VESPERLY_SIMD_SSE2 ? SimdLevel::sse2 : SimdLevel::plain);

// The highest level both the build and this CPU have. The CPU is asked once, on the
// first call (make it from prepare, not from the audio thread).
SimdLevel available() noexcept;

// The level a unit runs at: its ceiling, or less where the build or the CPU lack it.
inline SimdLevel choose (SimdLevel ceiling) noexcept
{
    const SimdLevel best = available();
    return static_cast<int> (ceiling) < static_cast<int> (best) ? ceiling : best;
}

const char* nameOf (SimdLevel level) noexcept;
} // namespace simd

#if VESPERLY_SIMD_AVX
namespace simd
{
// Where mask (a comparison's all-ones or all-zeros lanes) is set, b, elsewhere a: as
// _mm256_blendv_pd, which GCC turns into a branch per lane where AVX2 is not enabled.
VESPERLY_AVX_FUNCTION VESPERLY_ALWAYS_INLINE __m256d select (__m256d a, __m256d b, __m256d mask) noexcept
{
    return _mm256_or_pd (_mm256_andnot_pd (mask, a), _mm256_and_pd (mask, b));
}

// Four complex floats (re, im, ...) widened to double: the real parts, the imaginary parts.
VESPERLY_AVX_FUNCTION VESPERLY_ALWAYS_INLINE void widenComplexQuad (const float* values, __m256d& re, __m256d& im) noexcept
{
    const __m128 v0 = _mm_loadu_ps (values);
    const __m128 v1 = _mm_loadu_ps (values + 4);
    re = _mm256_cvtps_pd (_mm_shuffle_ps (v0, v1, _MM_SHUFFLE (2, 0, 2, 0)));
    im = _mm256_cvtps_pd (_mm_shuffle_ps (v0, v1, _MM_SHUFFLE (3, 1, 3, 1)));
}
} // namespace simd
#endif

#if VESPERLY_SIMD_SSE2
namespace simd
{
// Two complex floats (re, im, re, im) widened to double: both real parts, both imaginary parts.
inline void widenComplexPair (const float* values, __m128d& re, __m128d& im) noexcept
{
    const __m128 v = _mm_loadu_ps (values);
    const __m128d first = _mm_cvtps_pd (v);
    const __m128d second = _mm_cvtps_pd (_mm_movehl_ps (v, v));
    re = _mm_unpacklo_pd (first, second);
    im = _mm_unpackhi_pd (first, second);
}
} // namespace simd
#endif
