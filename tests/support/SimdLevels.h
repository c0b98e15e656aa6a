#pragma once

#include "SimdLevel.h"

#include <vector>

// Every fast-path level this build and this CPU can run, plain first: the bit-identity
// tests run each on the same input.
inline std::vector<SimdLevel> simdLevelsToTest()
{
    std::vector<SimdLevel> levels;
    for (const SimdLevel level : { SimdLevel::plain, SimdLevel::sse2, SimdLevel::avx })
        if (static_cast<int> (level) <= static_cast<int> (simd::available()))
            levels.push_back (level);
    return levels;
}
