/*
 * Finds the best instruction set that both build and CPU offer, and names the levels.
 */
#include "SimdLevel.h"

namespace
{
SimdLevel askTheCpu() noexcept
{
#if VESPERLY_SIMD_AVX
    // Also checks that the operating system saves the 256-bit registers.
    if (__builtin_cpu_supports ("avx"))
        return SimdLevel::avx;
#endif
    return VESPERLY_SIMD_SSE2 ? SimdLevel::sse2 : SimdLevel::plain;
}
} // namespace

SimdLevel simd::available() noexcept
{
    // Initialised once, thread-safely, on the first call; later calls only read the stored level.
    static const SimdLevel level = askTheCpu();
    return level;
}

const char* simd::nameOf (SimdLevel level) noexcept
{
    switch (level)
    {
        case SimdLevel::plain: return "plain";
        case SimdLevel::sse2: return "SSE2";
        case SimdLevel::avx: return "AVX";
    }
    return "?";
}
