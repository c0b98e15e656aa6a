// Radix2Fft::forward against FFTW's planned single-precision complex transform of
// the same length, in the same run. Compare the two times as a ratio.
#include "Radix2Fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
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
// The two transforms taking turns in short rounds, the ratio the median of the rounds'
// ratios: a round is a few hundred microseconds, so whatever else the machine does
// (another process, a frequency change) falls on both sides alike, or on one round
// that the median leaves out. The separate benchmarks above run a tenth of a second
// apart or more, and a loaded machine can move their ratio by a quarter.
void BM_FftVsFftwTakingTurns (benchmark::State& state)
{
    constexpr int callsPerRound = 32;
    constexpr int rounds = 301;

    Radix2Fft fft;
    fft.prepare (benchOrder);
    std::vector<float> input (2 * benchSize), ours (2 * benchSize);
    fillFrame (input.data(), benchSize);

    auto* theirs = fftwf_alloc_complex (benchSize);
    const fftwf_plan plan = fftwf_plan_dft_1d (benchSize, theirs, theirs, FFTW_FORWARD, FFTW_MEASURE);
    auto* const theirsFloats = reinterpret_cast<float*> (theirs);

    using Clock = std::chrono::steady_clock;
    const auto timeRound = [] (auto&& transform)
    {
        const auto start = Clock::now();
        for (int i = 0; i < callsPerRound; ++i)
            transform();
        return std::chrono::duration<double> (Clock::now() - start).count();
    };
    const auto runOurs = [&]
    {
        std::copy (input.begin(), input.end(), ours.begin());
        fft.forward (ours.data());
        benchmark::DoNotOptimize (ours.data());
        benchmark::ClobberMemory();
    };
    const auto runTheirs = [&]
    {
        std::copy (input.begin(), input.end(), theirsFloats);
        fftwf_execute (plan);
        benchmark::DoNotOptimize (theirs);
        benchmark::ClobberMemory();
    };

    std::vector<double> ratios (rounds);
    double median = 0.0;
    for (auto _ : state)
    {
        for (int r = 0; r < rounds; ++r)
        {
            // Alternate which goes first, so neither always finds the caches warm.
            double ourTime = 0.0, theirTime = 0.0;
            if (r % 2 == 0)
            {
                ourTime = timeRound (runOurs);
                theirTime = timeRound (runTheirs);
            }
            else
            {
                theirTime = timeRound (runTheirs);
                ourTime = timeRound (runOurs);
            }
            ratios[static_cast<std::size_t> (r)] = ourTime / theirTime;
        }
        std::nth_element (ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
        median = ratios[rounds / 2];
    }
    state.counters["ratio"] = median;

    fftwf_destroy_plan (plan);
    fftwf_free (theirs);
}
} // namespace

BENCHMARK (BM_Radix2FftForward);
BENCHMARK (BM_FftwForward);
BENCHMARK (BM_FftVsFftwTakingTurns)->Iterations (1)->Unit (benchmark::kMillisecond);
