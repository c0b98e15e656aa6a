// Radix2Fft::forward against FFTW's planned single-precision complex transform of
// the same length, in the same run. Compare the two times as a ratio.
#include "Radix2Fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int benchOrder = 11;
constexpr int benchSize = 1 << benchOrder;

void fillFrame (float* data, int n)
{
    for (int i = 0; i < n; ++i)
    {
        data[2 * i] = static_cast<float> (std::sin (0.05 * i) + 0.25 * std::cos (0.31 * i));
        data[2 * i + 1] = 0.0f;
    }
}

void BM_Radix2FftForward (benchmark::State& state)
{
    Radix2Fft fft;
    fft.prepare (benchOrder);
    std::vector<float> input (2 * benchSize), work (2 * benchSize);
    fillFrame (input.data(), benchSize);

    for (auto _ : state)
    {
        // Copying the frame in keeps the values bounded; FFTW's loop does the same.
        std::copy (input.begin(), input.end(), work.begin());
        fft.forward (work.data());
        benchmark::DoNotOptimize (work.data());
        benchmark::ClobberMemory();
    }
}

void BM_FftwForward (benchmark::State& state)
{
    auto* in = fftwf_alloc_complex (benchSize);
    auto* work = fftwf_alloc_complex (benchSize);
    const fftwf_plan plan = fftwf_plan_dft_1d (benchSize, work, work, FFTW_FORWARD, FFTW_MEASURE);
    fillFrame (reinterpret_cast<float*> (in), benchSize);

    for (auto _ : state)
    {
        std::copy (reinterpret_cast<float*> (in), reinterpret_cast<float*> (in) + 2 * benchSize,
                   reinterpret_cast<float*> (work));
        fftwf_execute (plan);
        benchmark::DoNotOptimize (work);
        benchmark::ClobberMemory();
    }

    fftwf_destroy_plan (plan);
    fftwf_free (work);
    fftwf_free (in);
}
} // namespace

BENCHMARK (BM_Radix2FftForward);
BENCHMARK (BM_FftwForward);
